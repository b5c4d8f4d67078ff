/*
 * Words the short texts shown for a run that failed or left files out. abortStatusText picks a
 * fixed sentence by kind; FileInUse alone takes a file name, cut to length by shownName.
 * fileInUseReason gives the longer wording and leaves the name as it was passed. The functions
 * keep no state between calls.
 */
#include "engine/run/abortStatus.h"

#include <algorithm>

namespace {

// The longest file name the status line shows whole beside its words.
constexpr int kMaxShownNameLength = 24;

// The file's last part, as the player sees it in the folder, with its middle cut when long.
QString shownName(const QString &name)
{
    // Either separator may come last, and lastIndexOf gives -1 for one that is absent. A bare name
    // therefore yields -1, and separator + 1 starts the copy at its first character.
    const int separator
        = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString last = name.mid(separator + 1);
    if (last.size() <= kMaxShownNameLength)
        return last;
    // The three dots count towards the limit: 24 - 3 leaves 21, so tail is 10 and head is 11, and
    // 11 + 3 + 10 gives 24 again. The odd character goes to the head.
    const int tail = (kMaxShownNameLength - 3) / 2;
    const int head = kMaxShownNameLength - 3 - tail;
    return last.left(head) + QStringLiteral("...") + last.right(tail);
}

} // namespace

QString fileInUseReason(const QString &name)
{
    return QStringLiteral(
        "File in use: another program holds %1 open; close that program and start the launcher "
        "again")
        .arg(name);
}

QString abortStatusText(AbortKind kind, const QString &heldFile)
{
    switch (kind) {
    case AbortKind::NoPatchList:
        return QStringLiteral("Update failed: no patch server answered. See patch.log.");
    case AbortKind::InvalidPatchList:
        return QStringLiteral("Update failed: the patch list is invalid. See patch.log.");
    case AbortKind::DownloadFailed:
        return QStringLiteral("Update failed: a download failed. See patch.log.");
    case AbortKind::ExtractFailed:
        return QStringLiteral("Update failed: a file could not be unpacked. See patch.log.");
    case AbortKind::SelfUpdateRefused:
        return QStringLiteral("Update failed: the new patcher was refused. See patch.log.");
    case AbortKind::ScriptNotRun:
        return QStringLiteral("Update failed: the update script did not run. See patch.log.");
    case AbortKind::FileUnreadable:
        return QStringLiteral("Update failed: a client file is unreadable. See patch.log.");
    case AbortKind::FolderNotLocked:
        return QStringLiteral("Update failed: the client folder cannot be locked. See patch.log.");
    case AbortKind::DiskFull:
        return QStringLiteral("Update failed: not enough disk space. See patch.log.");
    case AbortKind::FileInUse:
        return QStringLiteral("Update failed: close the program using %1.")
            .arg(shownName(heldFile));
    // Leaves the switch for the general sentence below, which also serves a value outside the
    // enumerators.
    case AbortKind::Unexpected:
        break;
    }
    return QStringLiteral("Update failed. See patch.log.");
}

QString incompleteStatusText(int notInManifest)
{
    // Only 1 takes the singular; 0 would read as a plural.
    if (notInManifest == 1)
        return QStringLiteral(
            "Update incomplete: 1 file was not in the signed manifest. See patch.log.");
    return QStringLiteral(
        "Update incomplete: %1 files were not in the signed manifest. See patch.log.")
        .arg(notInManifest);
}
