#pragma once

#include <QString>

#include <optional>
#include <utility>

// How an engine operation ended: done, failed with a reason (a short text for the log's trace),
// or stopped because the run was asked to end. A default Outcome is a success.
class Outcome {
public:
    enum class Kind { Ok, Failed, Stopped };

    Outcome() = default;
    static Outcome success() { return Outcome(); }
    static Outcome failure(const QString &reason) { return Outcome(Kind::Failed, reason); }
    static Outcome stop() { return Outcome(Kind::Stopped, QStringLiteral("stopped")); }

    Kind kind() const { return kind_; }
    bool ok() const { return kind_ == Kind::Ok; }
    bool failed() const { return kind_ == Kind::Failed; }
    bool stopped() const { return kind_ == Kind::Stopped; }
    // Why it failed or stopped; empty on success.
    const QString &reason() const { return reason_; }

private:
    Outcome(Kind kind, const QString &reason)
        : kind_(kind)
        , reason_(reason)
    {
    }

    Kind kind_ = Kind::Ok;
    QString reason_;
};

// An Outcome that carries a value on success: an operation that gives something or says why
// not. Made from the value, or from an Outcome that failed or stopped:
//
//     Result<Manifest> verify(...)
//     {
//         if (...)
//             return Outcome::failure(QStringLiteral("bad signature"));
//         return manifest;
//     }
//
// Outcome is the form without a value.
template <typename T> class Result {
public:
    Result(T value)
        : value_(std::move(value))
    {
    }
    // Not a success: a success without its value has no meaning.
    Result(Outcome notDone)
        : outcome_(notDone.ok() ? Outcome::failure(QStringLiteral("no value")) : std::move(notDone))
    {
    }
    static Result failure(const QString &reason) { return Outcome::failure(reason); }
    static Result stop() { return Outcome::stop(); }

    bool ok() const { return outcome_.ok(); }
    bool failed() const { return outcome_.failed(); }
    bool stopped() const { return outcome_.stopped(); }
    const QString &reason() const { return outcome_.reason(); }
    // The outcome without the value, to hand on.
    const Outcome &outcome() const { return outcome_; }

    // Only after ok().
    const T &value() const & { return *value_; }
    T &value() & { return *value_; }
    T &&value() && { return std::move(*value_); }
    const T &operator*() const & { return *value_; }
    T &operator*() & { return *value_; }
    const T *operator->() const { return &*value_; }
    T *operator->() { return &*value_; }

private:
    Outcome outcome_;
    std::optional<T> value_;
};
