#include "engine/abortStatus.h"

#include <algorithm>
#include <optional>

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

const char kInUseStart[] = "File in use: another program holds ";
const char kInUseEnd[] = " open; close that program and start the launcher again";
// The longest file name the status line shows whole beside its words.
constexpr int kMaxShownNameLength = 24;

// The file's last part, as the player sees it in the folder, with its middle cut when long.
QString shownName(const QString &name)
{
    const int separator
        = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString last = name.mid(separator + 1);
    if (last.size() <= kMaxShownNameLength)
        return last;
    const int tail = (kMaxShownNameLength - 3) / 2;
    const int head = kMaxShownNameLength - 3 - tail;
    return last.left(head) + QStringLiteral("...") + last.right(tail);
}

std::optional<QString> heldFileOf(const QString &reason)
{
    const QLatin1String start(kInUseStart);
    const QLatin1String end(kInUseEnd);
    if (!reason.startsWith(start) || !reason.endsWith(end)
        || reason.size() <= start.size() + end.size())
        return std::nullopt;
    return reason.mid(start.size(), reason.size() - start.size() - end.size());
}

} // namespace

QString fileInUseReason(const QString &name)
{
    return QLatin1String(kInUseStart) + name + QLatin1String(kInUseEnd);
}

QString abortStatusText(const QString &reason)
{
    if (const std::optional<QString> held = heldFileOf(reason))
        return QStringLiteral("Update failed: close the program using %1.").arg(shownName(*held));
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
