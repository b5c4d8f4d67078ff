#pragma once

#include <QString>

// What the window's overall status line says when a run ends through abort: that the update
// failed and, in a few words a player understands, why. The log keeps the full reason.
QString abortStatusText(const QString &reason);
