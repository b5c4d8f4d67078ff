#pragma once

#include <QString>

// What the window's overall status line says when a run ends through abort: that the update
// failed and, in a few words a player understands, why. The log keeps the full reason.
QString abortStatusText(const QString &reason);

// What the overall status line says when a run ended without failing but left listed files
// out because the signed manifest does not cover them (count of them, above 0).
QString incompleteStatusText(int notInManifest);

// The reason of a run that another program's hold on a client file ends (it cannot be read, or
// the new file cannot be put in its place): a local failure, which no further fetch mends.
// "File in use: another program holds NAME open; close that program and start the launcher
// again". Its status names the file too: "Update failed: close the program using NAME.", with
// the name's last part, shortened in the middle when it would not fit the line.
QString fileInUseReason(const QString &name);
