/*
 * Decides whether more bytes fit on a folder's volume while a reserve stays free. A Guard asks its
 * CachedQuery for a recent reading and takes a new one when there is none or when it would refuse.
 * Guards sharing a query also share its single reading, and allows() charges the bytes it lets
 * through to it.
 */
#include "engine/files/diskSpace.h"

#include <QFileInfo>

#include <algorithm>

namespace diskSpace {

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kMinReserve = 64 * kMiB;
constexpr qint64 kMaxReserve = 1024 * kMiB;
// The reserve is at most the volume's size divided by this (5 %).
constexpr qint64 kMaxReserveShare = 20;

QString absoluteFolder(const QString &folder)
{
    return QFileInfo(folder).absoluteFilePath();
}

} // namespace

Query systemQuery()
{
    return [](const QString &folder) { return platform::diskSpace(folder); };
}

qint64 reserveFor(qint64 total)
{
    // 50 GiB gives 512 MiB and 500 GiB is capped at 1 GiB. For 1 GiB the 64 MiB minimum is cut to
    // 5 %, about 51 MiB.
    const qint64 usual = std::clamp(total / 100, kMinReserve, kMaxReserve);
    // Without this return, the share of an unknown size would bring the reserve down to 0.
    if (total <= 0)
        return usual;
    return std::min(usual, total / kMaxReserveShare);
}

CachedQuery::Reading *CachedQuery::recentFor(const QString &folder)
{
    // Only one reading is kept, so guards alternating between two folders read afresh each time.
    if (!last_ || last_->folder != folder || last_->allowedSince >= kRecheckBytes
        || last_->age.hasExpired(kRecheckMs))
        return nullptr;
    return &*last_;
}

CachedQuery::Reading &CachedQuery::read(const QString &folder)
{
    // Made absolute here rather than by every guard's caller: readings are few, files many.
    const std::optional<platform::DiskSpace> figures
        = query_ ? query_(absoluteFolder(folder)) : std::nullopt;
    // Starts allowedSince at 0 again, as new figures already reflect what has been written. A
    // query without figures is kept as a reading too, with known false.
    last_ = Reading {};
    last_->folder = folder;
    last_->known = figures.has_value();
    if (last_->known) {
        last_->reserve = reserveFor(figures->total);
        // Goes negative when less than the reserve is free, and then even 0 bytes are refused.
        last_->room = figures->available - last_->reserve;
    }
    last_->age.start();
    return *last_;
}

Guard::Guard(const QString &folder, const QString &name, CachedQuery &query)
    : folder_(folder)
    , name_(name)
    , query_(&query)
{
}

Guard::Guard(const QString &folder, const QString &name, Query query)
    : folder_(folder)
    , name_(name)
    , own_(std::make_unique<CachedQuery>(std::move(query)))
    , query_(own_.get())
{
}

bool Guard::admits(qint64 length)
{
    CachedQuery::Reading *reading = query_->recentFor(folder_);
    if (!reading || !hasRoom(*reading, length))
        reading = &query_->read(folder_);
    // Charges nothing to the reading; the bytes are counted as allows() passes them.
    return hasRoom(*reading, length) || refuse(*reading, length);
}

bool Guard::allows(qint64 bytes)
{
    CachedQuery::Reading *reading = query_->recentFor(folder_);
    if (!reading || !hasRoom(*reading, bytes))
        reading = &query_->read(folder_);
    if (!hasRoom(*reading, bytes))
        return refuse(*reading, bytes);
    reading->allowedSince += bytes;
    return true;
}

bool Guard::ranOut()
{
    // Skips the cached reading, which may predate what filled the disk.
    const CachedQuery::Reading &reading = query_->read(folder_);
    if (!reading.known || reading.room > 0)
        return false;
    refuse(reading, 0);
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

bool Guard::hasRoom(const CachedQuery::Reading &reading, qint64 bytes)
{
    return !reading.known || reading.allowedSince + bytes <= reading.room;
}

bool Guard::refuse(const CachedQuery::Reading &reading, qint64 needed)
{
    // Stays set from the first refusal on, while detail_ describes the latest one.
    refused_ = true;
    detail_ = QStringLiteral("%1 more bytes to write in %2, %3 bytes free there beyond the %4 "
                             "bytes kept in reserve")
                  .arg(needed)
                  .arg(absoluteFolder(folder_))
                  .arg(std::max<qint64>(reading.room - reading.allowedSince, 0))
                  .arg(reading.reserve);
    return false;
}

} // namespace diskSpace
