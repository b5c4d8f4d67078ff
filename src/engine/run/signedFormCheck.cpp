#include "engine/run/signedFormCheck.h"

Outcome SignedFormCheck::checkAnnounced(std::optional<qint64> length) const
{
    if (length && *length != expected_.size)
        return Outcome::failure(
            QStringLiteral("the mirror announces %1 bytes, the signed manifest %2")
                .arg(*length)
                .arg(expected_.size));
    return Outcome::success();
}

Outcome SignedFormCheck::add(const char *data, size_t size)
{
    arrived_ += qint64(size);
    if (arrived_ > expected_.size)
        return Outcome::failure(
            QStringLiteral("more than the %1 bytes of the signed manifest").arg(expected_.size));
    hasher_.add(data, size);
    return Outcome::success();
}

Outcome SignedFormCheck::checkWhole()
{
    if (arrived_ != expected_.size)
        return Outcome::failure(QStringLiteral("%1 bytes of %2").arg(arrived_).arg(expected_.size));
    if (hasher_.finish() != expected_.hash)
        return Outcome::failure(QStringLiteral("another hash"));
    return Outcome::success();
}
