#pragma once

#include <QString>

// The launcher's own names in the client folder: what its runs write there beside the client's
// files. A mirror never lists them (mirrorFormat::neverListed); what the mirror itself holds
// and how it names it is mirrorFormat's.
namespace clientFolder {

inline const QString kLogFile = QStringLiteral("patch.log");
// Held by the launcher from its start to its end (the start-up lock).
inline const QString kLockFile = QStringLiteral("VantorZerith.lock");
// Held by a launcher for the whole of its patch run, so that one run at a time patches a folder.
inline const QString kRunLockFile = QStringLiteral("VantorZerith.run.lock");
// The highest signed-manifest release this client folder has accepted (see mirrorManifest).
inline const QString kAcceptedReleaseFile = QStringLiteral("VantorZerith.release");
// A file being written lies under its target's name with this appended until it replaces the
// target whole (ReplacingFile); a killed run leaves it behind (leftovers).
inline const QString kPartSuffix = QStringLiteral(".vantor-part");

} // namespace clientFolder
