#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The signed manifests in a mirror folder: the one named after each of the last few lists, the
// copy under the fixed name for launchers of earlier builds, and the tool's record of the
// highest release the folder has held, so that a removed or unreadable manifest does not let a
// release go backwards.
namespace manifestStore {

// The highest release the mirror folder has held: its record, the fixed-name manifest and
// every addressed one, whichever is highest; 0 for a folder that held none. nullopt, with the
// reason, when the record is there but cannot be read or is garbled.
std::optional<qint64> highestRelease(const QString &mirrorDir, QString *error);

// Writes the manifest and its signature under the name made from the list's bytes and under
// the fixed name, records the release, and removes the addressed manifests beyond the newest
// mirrorFormat::kManifestsKept. All before the list is written. Empty on success, else why not.
QString store(const QString &mirrorDir, const QByteArray &listBytes, const QByteArray &manifest,
    const QByteArray &signature, qint64 release);

// For an unsigned build: removes every manifest and its signature (the record stays, so a
// later signed build still counts on from it). Whether there was one.
bool removeManifests(const QString &mirrorDir);

} // namespace manifestStore
