/*
 * Works out which temporary files a run may leave behind and deletes those that are on disk.
 * candidatesBeside lists files by their endings, namesFor and ofTheLauncher build the exact names,
 * and removeOurs deletes only what appears in both, so other files with such an ending stay. The
 * paths are compared as text, so both sides must spell them alike, with forward slashes. Staging
 * files are handled apart, straight from their targets' names.
 */
#include "engine/run/leftovers.h"

#include "engine/files/replacingFile.h"
#include "engine/formats/chunkedForm.h"
#include "engine/formats/clientFolderNames.h"
#include "engine/formats/mirrorFormat.h"

#include <QDir>
#include <QFile>

namespace leftovers {

namespace {

const QString &kPart = clientFolder::kPartSuffix;

// A name that is fetched (written under a temporary name) and, when compressed, unpacked
// (into a target written under a temporary name too).
void addFetchedName(const QString &fetched, QStringList &names)
{
    names << fetched + kPart;
    // Empty for a name that is not compressed, which then adds only its temporary name. The
    // finished target is not listed, so it is not removed.
    const QString target = mirrorFormat::targetNameFor(fetched);
    if (!target.isEmpty())
        names << fetched << target + kPart;
}

} // namespace

QString folderOf(const QString &path)
{
    // "a/b/c" gives "a/b"; a bare "c" gives an empty string, which candidatesBeside takes as the
    // current folder.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QStringList candidatesBeside(const QStringList &files)
{
    // The current folder is searched even when no file lies in it, and the set keeps a shared
    // folder from being listed twice.
    QSet<QString> folders { QString() };
    for (const QString &file : files)
        folders.insert(folderOf(QDir::cleanPath(file)));
    // Every name of ours ends in one of these.
    const QStringList patterns { QStringLiteral("*") + kPart,
        QStringLiteral("*") + mirrorFormat::kCompressedSuffix };
    QStringList candidates;
    for (const QString &folder : folders) {
        const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
        for (const QString &name :
            dir.entryList(patterns, QDir::Files | QDir::Hidden | QDir::System))
            candidates << (folder.isEmpty() ? name : folder + QLatin1Char('/') + name);
    }
    return candidates;
}

QStringList namesFor(const QString &listedPath, const clientFiles::CheckRules &rules)
{
    const QStringList queued = clientFiles::queuedNamesFor(listedPath, rules);
    QStringList names;
    // A queued path gets its temporary name in the loop below; one that is fetched under another
    // name gets it here.
    if (!queued.contains(listedPath))
        names << listedPath + kPart;
    for (const QString &name : queued)
        addFetchedName(name, names);
    return names;
}

QStringList ofTheLauncher(const QString &updateProgram, const QString &updateScript)
{
    QStringList names;
    for (const QString &file : { updateProgram, updateScript })
        addFetchedName(QDir::fromNativeSeparators(file) + mirrorFormat::kCompressedSuffix, names);
    names << clientFolder::kAcceptedReleaseFile + kPart;
    return names;
}

QStringList removeOurs(const QStringList &candidates, const QSet<QString> &ours)
{
    QStringList removed;
    // The set is asked first, so nothing else is deleted. A file that cannot be removed is merely
    // missing from the result.
    for (const QString &path : candidates)
        if (ours.contains(path) && QFile::remove(path))
            removed << path;
    // The folders came from a set without a fixed order; sorting makes the result repeatable.
    removed.sort();
    return removed;
}

QStringList removeStagingFilesOf(const QStringList &targets)
{
    QStringList removed;
    for (const QString &target : targets) {
        const QString staging = target + chunkedForm::kStagingSuffix;
        if (QFileInfo(staging).isFile() && QFile::remove(staging))
            removed << staging;
    }
    return removed;
}

} // namespace leftovers
