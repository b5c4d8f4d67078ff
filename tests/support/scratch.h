#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A scratch client folder that is the working folder while the object lives.
class ScratchFolder {
public:
    ScratchFolder();
    // A scratch folder inside an existing folder (e.g. on a chosen file system).
    explicit ScratchFolder(const QString &under);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    QString path() const { return dir_.path(); }
    QString file(const QString &name) const { return dir_.filePath(name); }
    void write(const QString &name, const QByteArray &content) const;
    QByteArray read(const QString &name) const;

private:
    QTemporaryDir dir_;
    QString previous_;
};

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
