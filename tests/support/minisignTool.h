#pragma once

#include <QString>
#include <QStringList>

// Runs the real minisign to its end (bounded by limitMs) in a working folder; true when it ended
// with status 0. Its -p, -s, -m and -x arguments are file paths. Under Wine, where Windows has
// no minisign of its own, the machine's Linux minisign runs through Wine's `start /unix`, with
// those paths in their Linux form.
bool runMinisign(const QStringList &arguments, const QString &folder, int limitMs);

// True when runMinisign can run minisign here.
bool haveMinisign();
