#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// What an earlier run that was killed (or lost its power) left of the launcher's own files:
// temporary ".vantor-part" files and compressed ".bz" files that were never unpacked, and
// staging files of chunked fetches that are no longer wanted (those still wanted let the
// next fetch go on where the last one stopped).
namespace leftovers {

// Removes, in the folders that hold the given files (paths relative to the working folder,
// "/" separated) and in the working folder itself, every ".vantor-part" file and those ".bz"
// files that are named in ourCompressed (paths in the same form). One listing per folder,
// whatever the number of files. Gives the paths removed, sorted.
QStringList removeFromFoldersOf(const QStringList &files, const QSet<QString> &ourCompressed);

// Removes every ".vantor-part" file under a folder, its sub-folders included (symbolic links
// are not followed). Gives the paths removed, relative to the folder, sorted.
QStringList removePartFilesUnder(const QString &folder);

// Removes the staging files of chunked fetches (".vantor-delta") of the given target files
// (paths relative to the working folder), where they exist. Gives the paths removed.
QStringList removeStagingFilesOf(const QStringList &targets);

} // namespace leftovers
