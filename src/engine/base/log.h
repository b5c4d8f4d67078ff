#pragma once

#include "engine/base/failure.h"

#include <QFile>
#include <QString>
#include <mutex>

// The program's one log, "patch.log": one record a line, four TAB-separated
// fields (time, level, operation, message), CR LF, in the system's ANSI code
// page, flushed per record. Written from the window's and the worker's thread;
// a mutex keeps every record whole.
//
// What a record says may come from a mirror, so it is bounded: control
// characters are written as "\xNN" (a CR or an escape sequence cannot forge a
// record or reach a terminal), a message longer than kMaxMessageLength is cut
// with a marker, and once the file holds kMaxLogBytes only ERROR and CRITICAL
// records are written (a run writes few of them), after one WARNING that says so.
class Logger {
public:
    enum class Level { Debug, Info, Warning, Error, Critical };

    static constexpr int kMaxMessageLength = 4096; // characters
    static constexpr qint64 kMaxLogBytes = 16 * 1024 * 1024;

    Logger() = default;
    Logger(const Logger &) = delete;
    Logger &operator=(const Logger &) = delete;

    // Creates the file anew. False when it cannot be created. A link under the name is not
    // written through but replaced by a file of the log's own; replacedLink (may be null) then
    // says so, for the caller's record.
    bool open(const QString &path, bool *replacedLink = nullptr);

    void write(Level level, const char *operation, const QString &message);
    // An ERROR record for the failure being handled (call inside a catch
    // block), followed by lines with the failure's type, message and origin.
    void writeErrorWithTrace(const char *operation, const QString &message);
    // The same record and trace lines for a failure that was met without raising it.
    void writeErrorWithTrace(
        const char *operation, const QString &message, const FailureReport &failure);

    static QByteArray formatRecord(Level level, const char *operation, const QString &message);
    // The message as a record shows it: cut to kMaxMessageLength with a marker, control
    // characters escaped.
    static QString boundedMessage(const QString &message);

private:
    void append(Level level, const char *operation, const QString &message, const QString &trace);

    std::mutex mutex_; // std::mutex: thread checkers see it, unlike QMutex inside Qt
    QFile file_;
    qint64 written_ = 0;
    bool budgetSpent_ = false;
};

// The log that the window and the worker are handed may be absent (tests);
// records then go nowhere.
inline void logRecord(
    Logger *logger, Logger::Level level, const char *operation, const QString &message)
{
    if (logger)
        logger->write(level, operation, message);
}
inline void logErrorWithTrace(Logger *logger, const char *operation, const QString &message)
{
    if (logger)
        logger->writeErrorWithTrace(operation, message);
}
inline void logErrorWithTrace(
    Logger *logger, const char *operation, const QString &message, const FailureReport &failure)
{
    if (logger)
        logger->writeErrorWithTrace(operation, message, failure);
}
inline void logRecord(
    Logger &logger, Logger::Level level, const char *operation, const QString &message)
{
    logger.write(level, operation, message);
}
inline void logErrorWithTrace(Logger &logger, const char *operation, const QString &message)
{
    logger.writeErrorWithTrace(operation, message);
}
inline void logErrorWithTrace(
    Logger &logger, const char *operation, const QString &message, const FailureReport &failure)
{
    logger.writeErrorWithTrace(operation, message, failure);
}

// The operation field is given by each record's writer: a name of the step that writes it, which
// stays when the code is renamed or moved. The trace of an ERROR record names the place in the
// code (function, file and line) instead.
#define LOG_DEBUG(logger, operation, message)                                                      \
    logRecord((logger), Logger::Level::Debug, (operation), (message))
#define LOG_INFO(logger, operation, message)                                                       \
    logRecord((logger), Logger::Level::Info, (operation), (message))
#define LOG_WARNING(logger, operation, message)                                                    \
    logRecord((logger), Logger::Level::Warning, (operation), (message))
#define LOG_CRITICAL(logger, operation, message)                                                   \
    logRecord((logger), Logger::Level::Critical, (operation), (message))
#define LOG_ERROR_TRACE(logger, operation, message)                                                \
    logErrorWithTrace((logger), (operation), (message))
// An ERROR record whose trace gives reason as the failure, raised where this is written.
#define LOG_ERROR_REASON(logger, operation, message, reason)                                       \
    logErrorWithTrace(                                                                             \
        (logger), (operation), (message), describeFailure((reason), __FILE__, __LINE__, __func__))
