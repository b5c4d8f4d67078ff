#include "logRecords.h"

#include <QFile>

QList<LogRecord> readLogRecords(const QString &path)
{
    QList<LogRecord> records;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return records;
    const QList<QByteArray> lines = in.readAll().split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() >= 4) {
            const int messageStart = fields[0].size() + fields[1].size() + fields[2].size() + 3;
            records.append({ QString::fromLocal8Bit(fields[0]), QString::fromLocal8Bit(fields[1]),
                QString::fromLocal8Bit(fields[2]), QString::fromLocal8Bit(line.mid(messageStart)),
                {} });
        } else if (!records.isEmpty()) {
            records.last().trace << QString::fromLocal8Bit(line);
        }
    }
    return records;
}

QStringList summarizeLog(const QString &path)
{
    QStringList summary;
    for (const LogRecord &record : readLogRecords(path))
        summary << record.level + QLatin1Char(' ') + record.function + QLatin1Char(' ')
                + record.message;
    return summary;
}
