#include "engine/log.h"

#include "engine/failure.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QTextCodec>

namespace {

const char *levelName(Logger::Level level)
{
    switch (level) {
    case Logger::Level::Debug:
        return "DEBUG";
    case Logger::Level::Info:
        return "INFO";
    case Logger::Level::Error:
        return "ERROR";
    case Logger::Level::Critical:
        return "CRITICAL";
    }
    return "INFO";
}

QByteArray toAnsi(const QString &text)
{
    // The locale codec is the ANSI code page on Windows.
    return QTextCodec::codecForLocale()->fromUnicode(text);
}

} // namespace

bool Logger::open(const QString &path)
{
    QMutexLocker lock(&mutex_);
    file_.setFileName(path);
    // Unbuffered: each record reaches the file in one write, so another
    // program can read the log while we run.
    return file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
}

QByteArray Logger::formatRecord(Level level, const char *function, const QString &message)
{
    const QString time
        = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss,zzz"));
    QByteArray record = toAnsi(time);
    record += '\t';
    record += levelName(level);
    record += '\t';
    record += function;
    record += '\t';
    record += toAnsi(message);
    record += "\r\n";
    return record;
}

void Logger::write(Level level, const char *function, const QString &message)
{
    append(level, function, message, QString());
}

void Logger::writeErrorWithTrace(const char *function, const QString &message)
{
    writeErrorWithTrace(function, message, describeCurrentFailure());
}

void Logger::writeErrorWithTrace(
    const char *function, const QString &message, const FailureReport &failure)
{
    append(Level::Error, function, message,
        QStringLiteral("Traceback: %1: %2\r\n  raised in %3\r\n")
            .arg(failure.type, failure.message, failure.where));
}

void Logger::append(Level level, const char *function, const QString &message, const QString &trace)
{
    // Stamped under the lock, so the times in the file never run backwards.
    QMutexLocker lock(&mutex_);
    if (!file_.isOpen())
        return;
    // One write per record; a record that cannot be written is dropped.
    file_.write(formatRecord(level, function, message) + toAnsi(trace));
}
