#pragma once

#include "engine/files/clientFiles.h"

#include <QSet>
#include <QString>
#include <QStringList>

// What an earlier run that was killed (or lost its power) left of the launcher's own files:
// temporary ".vantor-part" files and compressed ".bz" files that were never unpacked, and
// staging files of chunked fetches that are no longer wanted (those still wanted let the
// next fetch go on where the last one stopped). Only names that the launcher itself writes
// count: a file of another program that happens to end in ".vantor-part" or ".bz" is never
// touched.
namespace leftovers {

// The files that may be leftovers, in the folders that hold the given files (paths relative
// to the working folder, "/" separated) and in the working folder itself: those whose names
// end in ".vantor-part" or ".bz". One listing per folder, whatever the number of files.
QStringList candidatesBeside(const QStringList &files);

// The folder part of a path relative to the working folder ("" for the working folder).
QString folderOf(const QString &path);

// The names that a run writes for a listed file (a path relative to the working folder, "/"
// separated) besides the file itself: the temporary file of every name it fetches or unpacks
// for it (NAME.vantor-part), and each compressed NAME.bz that it unpacks.
QStringList namesFor(const QString &listedPath, const clientFiles::CheckRules &rules);

// The launcher's own leftovers that belong to no listed file: the self-update's compressed
// files and the temporary files of both its files (the program and the script, as the run's
// settings name them), and the temporary file of the accepted release.
QStringList ofTheLauncher(const QString &updateProgram, const QString &updateScript);

// Removes the candidates that are among ours (both as above). Gives the paths removed, sorted.
QStringList removeOurs(const QStringList &candidates, const QSet<QString> &ours);

// Removes the staging files of chunked fetches (".vantor-delta") of the given target files
// (paths relative to the working folder), where they exist. Gives the paths removed.
QStringList removeStagingFilesOf(const QStringList &targets);

} // namespace leftovers
