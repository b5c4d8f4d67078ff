#pragma once

#include <QString>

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
