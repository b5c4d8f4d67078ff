#include "engine/net/downloadReport.h"

#include <cmath>

namespace downloadReport {

std::optional<Speed> speedOf(qint64 bytes, double seconds)
{
    if (!(seconds > 0))
        return std::nullopt;
    Speed speed { std::floor(static_cast<double>(bytes) / seconds), "B" };
    if (speed.value > 1024) {
        speed.value /= 1024;
        speed.unit = "KB";
        if (speed.value > 1024) {
            speed.value /= 1024;
            speed.unit = "MB";
        }
    }
    return speed;
}

int percentOf(qint64 part, qint64 whole)
{
    if (whole <= 0)
        return 100;
    const double percent = static_cast<double>(part) / static_cast<double>(whole) * 100.0;
    return percent >= 100.0 ? 100 : static_cast<int>(percent);
}

QString downloadingText(const QString &localName, const Speed &speed)
{
    return QString::asprintf(
        "Downloading %s. Speed %.3f %s/s", localName.toUtf8().constData(), speed.value, speed.unit);
}

bool Throttle::offer(const Report &report, qint64 nowMs)
{
    if (nowMs - lastEmittedMs_ < intervalMs_) {
        pending_ = report;
        return false;
    }
    lastEmittedMs_ = nowMs;
    pending_.reset();
    return true;
}

std::optional<Report> Throttle::takeDue(qint64 nowMs)
{
    if (!pending_ || nowMs - lastEmittedMs_ < intervalMs_)
        return std::nullopt;
    lastEmittedMs_ = nowMs;
    return takePending();
}

std::optional<Report> Throttle::takePending()
{
    std::optional<Report> report = pending_;
    pending_.reset();
    return report;
}

} // namespace downloadReport
