#pragma once

#include "engine/base/contentHash.h"
#include "engine/base/outcome.h"
#include "engine/formats/mirrorManifest.h"

#include <QString>

#include <optional>

// Signed builds: whether what arrives, a fetched body or an unpacked file, is the form that
// the signed manifest gives it. The manifest's size bounds it as it arrives, and its hash is
// taken on a thread of its own meanwhile, so that the check costs no pass of its own. The
// reasons are the last part of the run's record ("x does not match the signed manifest: ...").
class SignedFormCheck {
public:
    explicit SignedFormCheck(const mirrorManifest::Form &expected)
        : expected_(expected)
    {
    }

    qint64 expectedSize() const { return expected_.size; }
    // The length that a reply announces, before its body: another size than the manifest's
    // is refused.
    Outcome checkAnnounced(std::optional<qint64> length) const;
    // A piece as it arrives: refused when it goes beyond the manifest's size, else hashed.
    Outcome add(const char *data, size_t size);
    // Once everything has arrived: the size of all that was added, then the hash. Call once.
    Outcome checkWhole();

private:
    mirrorManifest::Form expected_;
    qint64 arrived_ = 0; // also the bytes of a refused piece
    contentHash::BackgroundHasher hasher_;
};
