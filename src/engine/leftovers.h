#pragma once

#include "engine/clientFiles.h"

#include <QSet>
#include <QString>
#include <QStringList>

// What an earlier run that was killed (or lost its power) left of the launcher's own files:
// temporary ".vantor-part" files and compressed ".bz" files that were never unpacked. Only
// names that the launcher itself writes count: a file of another program that happens to end
// in ".vantor-part" or ".bz" is never touched.
namespace leftovers {

// The names that a run writes for a listed file (a path relative to the working folder, "/"
// separated) besides the file itself: the temporary file of every name it fetches or unpacks
// for it (NAME.vantor-part), and each compressed NAME.bz that it unpacks.
QStringList namesFor(const QString &listedPath, const clientFiles::CheckRules &rules);

// The launcher's own leftovers that belong to no listed file: the self-update's compressed
// files and the temporary files of both its files, and the temporary file of the accepted
// release.
QStringList ofTheLauncher();

// Removes those of the given names (paths relative to the working folder, "/" separated) that
// lie in their folder as files. One listing per folder, whatever the number of names. Gives
// the paths removed, sorted.
QStringList removeExisting(const QSet<QString> &names);

} // namespace leftovers
