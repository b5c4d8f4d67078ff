#include "engine/base/log.h"

#include "engine/base/controlCharacters.h"
#include "engine/base/failure.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QTextCodec>

#include <algorithm>

namespace {

const char *levelName(Logger::Level level)
{
    switch (level) {
    case Logger::Level::Debug:
        return "DEBUG";
    case Logger::Level::Info:
        return "INFO";
    case Logger::Level::Warning:
        return "WARNING";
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

bool alwaysWritten(Logger::Level level)
{
    return level == Logger::Level::Error || level == Logger::Level::Critical;
}

} // namespace

QString Logger::boundedMessage(const QString &message)
{
    if (message.size() <= kMaxMessageLength)
        return controlCharacters::escaped(message);
    int keep = kMaxMessageLength;
    if (message.at(keep - 1).isHighSurrogate())
        --keep; // never half a character
    return controlCharacters::escaped(message.left(keep))
        + QStringLiteral(" [... %1 more characters cut]").arg(message.size() - keep);
}

bool Logger::open(const QString &path, bool *replacedLink)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    written_ = 0;
    budgetSpent_ = false;
    file_.close();
    file_.setFileName(path);
    // Unbuffered: each record reaches the file in one write, so another
    // program can read the log while we run. Appending: a second launcher
    // started in this folder empties the log too, and both then add whole
    // records at its end instead of writing over each other.
    const platform::OwnFile opened = platform::openEmptiedForAppend(file_);
    if (replacedLink)
        *replacedLink = opened == platform::OwnFile::ReplacedLink;
    return opened != platform::OwnFile::Failed;
}

QByteArray Logger::formatRecord(Level level, const char *operation, const QString &message)
{
    const QString time
        = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss,zzz"));
    QByteArray record = toAnsi(time);
    record += '\t';
    record += levelName(level);
    record += '\t';
    record += operation;
    record += '\t';
    record += toAnsi(boundedMessage(message));
    record += "\r\n";
    return record;
}

void Logger::write(Level level, const char *operation, const QString &message)
{
    append(level, operation, message, QString());
}

void Logger::writeErrorWithTrace(const char *operation, const QString &message)
{
    writeErrorWithTrace(operation, message, describeCurrentFailure());
}

void Logger::writeErrorWithTrace(
    const char *operation, const QString &message, const FailureReport &failure)
{
    append(Level::Error, operation, message,
        QStringLiteral("Traceback: %1: %2\r\n  raised in %3\r\n")
            .arg(boundedMessage(failure.type), boundedMessage(failure.message),
                boundedMessage(failure.where)));
}

void Logger::append(
    Level level, const char *operation, const QString &message, const QString &trace)
{
    // Stamped under the lock, so the times in the file never run backwards.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!file_.isOpen())
        return;
    if (budgetSpent_ && !alwaysWritten(level))
        return;
    const QByteArray record = formatRecord(level, operation, message) + toAnsi(trace);
    if (!budgetSpent_ && written_ + record.size() > kMaxLogBytes && !alwaysWritten(level)) {
        budgetSpent_ = true;
        written_ += file_.write(formatRecord(Level::Warning, operation,
            QStringLiteral("The log holds %1 bytes: further DEBUG, INFO and WARNING records of "
                           "this run are left out")
                .arg(written_)));
        return;
    }
    // One write per record; a record that cannot be written is dropped.
    written_ += std::max<qint64>(0, file_.write(record));
}
