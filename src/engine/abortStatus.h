#pragma once

#include <QString>

// What the window's overall status line says when a run ends through abort: that the update
// failed and, in a few words a player understands, why. The log keeps the full reason.
QString abortStatusText(const QString &reason);

// What the overall status line says when a run ended without failing but left listed files
// out because the signed manifest does not cover them (count of them, above 0).
QString incompleteStatusText(int notInManifest);
