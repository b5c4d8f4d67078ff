#include "engine/files/diskSpace.h"

#include <algorithm>

namespace diskSpace {

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kMinReserve = 64 * kMiB;
constexpr qint64 kMaxReserve = 1024 * kMiB;
// The reserve is at most the volume's size divided by this (5 %).
constexpr qint64 kMaxReserveShare = 20;

} // namespace

Query systemQuery()
{
    return [](const QString &folder) { return platform::diskSpace(folder); };
}

qint64 reserveFor(qint64 total)
{
    const qint64 usual = std::clamp(total / 100, kMinReserve, kMaxReserve);
    if (total <= 0)
        return usual;
    return std::min(usual, total / kMaxReserveShare);
}

Guard::Guard(const QString &folder, const QString &name, Query query)
    : folder_(folder)
    , name_(name)
    , query_(std::move(query))
{
}

bool Guard::admits(qint64 length)
{
    if (!readFigures() || length <= room_)
        return true;
    return refuse(length);
}

bool Guard::allows(qint64 bytes)
{
    const bool due = !haveReading_ || sinceReading_ >= kRecheckBytes
        || (known_ && sinceReading_ + bytes > room_);
    if (due)
        readFigures();
    if (!known_ || sinceReading_ + bytes <= room_) {
        sinceReading_ += bytes;
        return true;
    }
    return refuse(bytes);
}

bool Guard::ranOut()
{
    if (!readFigures() || room_ > 0)
        return false;
    refuse(0);
    return true;
}

QString Guard::reason() const
{
    return QStringLiteral("not enough disk space for %1").arg(name_);
}

QString Guard::detail() const
{
    return detail_;
}

bool Guard::readFigures()
{
    const std::optional<platform::DiskSpace> figures = query_ ? query_(folder_) : std::nullopt;
    haveReading_ = true;
    sinceReading_ = 0;
    known_ = figures.has_value();
    if (known_) {
        reserve_ = reserveFor(figures->total);
        room_ = figures->available - reserve_;
    }
    return known_;
}

bool Guard::refuse(qint64 needed)
{
    refused_ = true;
    detail_ = QStringLiteral("%1 more bytes to write in %2, %3 bytes free there beyond the %4 "
                             "bytes kept in reserve")
                  .arg(needed)
                  .arg(folder_)
                  .arg(std::max<qint64>(room_ - sinceReading_, 0))
                  .arg(reserve_);
    return false;
}

} // namespace diskSpace
