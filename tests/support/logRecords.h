#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One record of patch.log, split into its four fields; trace lines that
// follow an ERROR record are kept in trace.
struct LogRecord {
    QString time;
    QString level;
    QString function;
    QString message;
    QStringList trace;
};

QList<LogRecord> readLogRecords(const QString &path);
// "LEVEL function message" for each record, for compact comparisons.
QStringList summarizeLog(const QString &path);
