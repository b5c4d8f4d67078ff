#pragma once

#include <QString>

#include <optional>

// What a file fetch shows while it runs: the transfer speed with its unit, the percentage of
// the announced length, and how often these reports may reach the window.
namespace downloadReport {

struct Speed {
    double value = 0; // in the unit below
    const char *unit = "B"; // "B", "KB" or "MB"
};

// Whole bytes per second over the elapsed time, scaled once to "KB" when above 1024 and once
// more to "MB" when still above 1024. Absent when no time has elapsed: that chunk has no report.
std::optional<Speed> speedOf(qint64 bytes, double seconds);

// part / whole in double precision, times 100, truncated toward zero, capped at 100.
int percentOf(qint64 part, qint64 whole);

// "Downloading %s. Speed %.3f %s/s"
QString downloadingText(const QString &localName, const Speed &speed);

// One chunk's report as the fetch computes it.
struct Report {
    Speed speed;
    int percent = 0;
};

// Reports of one transfer reach the window at a bounded rate: a report is emitted when at
// least the interval has passed since the last emitted one, or since the transfer began for
// the first. The latest report that was held back stays pending: it is emitted once its time
// has come even if no further chunk arrives, and the transfer ends on it.
class Throttle {
public:
    explicit Throttle(qint64 intervalMs = 50)
        : intervalMs_(intervalMs)
    {
    }

    // Offers the report computed at nowMs (counted from the transfer's start); true when it is
    // to be emitted now.
    bool offer(const Report &report, qint64 nowMs);
    // The held-back report once its time has come (as offer() would judge it at nowMs), so a
    // report is not held back while no further chunk arrives; taking it counts as emitting.
    std::optional<Report> takeDue(qint64 nowMs);
    // The held-back report, if one is left, whatever the time; taking it clears it.
    std::optional<Report> takePending();

private:
    qint64 intervalMs_;
    qint64 lastEmittedMs_ = 0;
    std::optional<Report> pending_;
};

} // namespace downloadReport
