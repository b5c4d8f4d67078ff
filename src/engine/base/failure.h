#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

// A failure raised by the program itself. It remembers where it was raised so
// that the log's ERROR records and the last-resort box can say so.
class Failure : public std::runtime_error {
public:
    Failure(const QString &message, const char *file, int line, const char *function);

    QString message() const;
    QString where() const; // "function (file:line)"

private:
    const char *file_;
    int line_;
    const char *function_;
};

#define VANTOR_FAIL(message) throw Failure((message), __FILE__, __LINE__, __func__)

// What the log and the last-resort box say about a caught failure.
struct FailureReport {
    QString type; // e.g. "Failure", "std::bad_alloc"
    QString message; // the failure's own text
    QString where; // one line: where it was raised, or "unknown location"
};

// Describes the exception being handled (call only inside a catch block).
FailureReport describeCurrentFailure();
// Describes a failure that the program met without raising it, as if it had been raised with
// VANTOR_FAIL at the given place: the log's trace then reads the same.
FailureReport describeFailure(
    const QString &reason, const char *file, int line, const char *function);
