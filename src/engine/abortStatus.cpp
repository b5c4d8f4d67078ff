#include "engine/abortStatus.h"

namespace {

struct ReasonStatus {
    const char *reasonStart; // how the reasons of one kind begin
    const char *status;
};

// The reasons that abort is given, by kind. A reason of a kind not listed here still says that
// the update failed.
const ReasonStatus kStatusByReason[] = {
    { "Unable to download patchlist", "Update failed: no patch server answered. See patch.log." },
    { "Invalid patchlist", "Update failed: the patch list is invalid. See patch.log." },
    { "Unable to download: ", "Update failed: a download failed. See patch.log." },
    { "Unable to extract ", "Update failed: a file could not be unpacked. See patch.log." },
    { "Self-update refused", "Update failed: the new patcher was refused. See patch.log." },
    { "Unable to run ", "Update failed: the update script did not run. See patch.log." },
    { "Unable to read ", "Update failed: a client file is unreadable. See patch.log." },
    { "Unable to lock ", "Update failed: the client folder cannot be locked. See patch.log." },
};

const char kDiskFull[] = "not enough disk space";

} // namespace

QString abortStatusText(const QString &reason)
{
    // A full disk may end a fetch, an extraction or the self-update: it is named wherever it
    // stands in the reason, as the player can mend it.
    if (reason.contains(QLatin1String(kDiskFull), Qt::CaseInsensitive))
        return QStringLiteral("Update failed: not enough disk space. See patch.log.");
    for (const ReasonStatus &kind : kStatusByReason) {
        if (reason.startsWith(QLatin1String(kind.reasonStart)))
            return QString::fromLatin1(kind.status);
    }
    return QStringLiteral("Update failed. See patch.log.");
}

QString incompleteStatusText(int notInManifest)
{
    if (notInManifest == 1)
        return QStringLiteral(
            "Update incomplete: 1 file was not in the signed manifest. See patch.log.");
    return QStringLiteral(
        "Update incomplete: %1 files were not in the signed manifest. See patch.log.")
        .arg(notInManifest);
}
