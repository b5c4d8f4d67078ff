#pragma once

#include <QString>

// Why a run ended through abort, in the kinds that the window tells apart. The log keeps the
// full reason; rewording it leaves the window's text alone.
enum class AbortKind {
    NoPatchList, // no mirror gave a list that could be taken
    InvalidPatchList,
    DownloadFailed,
    ExtractFailed,
    SelfUpdateRefused,
    ScriptNotRun, // the update script could not be started
    FileUnreadable,
    FolderNotLocked, // the run lock could not be taken
    DiskFull,
    FileInUse, // another program holds a client file
    Unexpected, // what no kind names: the update failed all the same
};

// What the window's overall status line says when a run ends through abort: that the update
// failed and, in a few words a player understands, why. heldFile: for FileInUse, the client
// file that another program holds, named by its last part ("Update failed: close the program
// using NAME."), shortened in the middle when it would not fit the line.
QString abortStatusText(AbortKind kind, const QString &heldFile = QString());

// What the overall status line says when a run ended without failing but left listed files
// out because the signed manifest does not cover them (count of them, above 0).
QString incompleteStatusText(int notInManifest);

// The reason of a run that another program's hold on a client file ends (it cannot be read, or
// the new file cannot be put in its place): a local failure, which no further fetch mends.
// "File in use: another program holds NAME open; close that program and start the launcher
// again".
QString fileInUseReason(const QString &name);
