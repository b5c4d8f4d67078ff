#include "engine/leftovers.h"

#include "engine/config.h"
#include "engine/mirrorFormat.h"
#include "engine/replacingFile.h"

#include <QDir>
#include <QFile>
#include <QHash>

namespace leftovers {

namespace {

const QString kPart = QLatin1String(kPartSuffix);

QString folderOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

// A name that is fetched (written under a temporary name) and, when compressed, unpacked
// (into a target written under a temporary name too).
void addFetchedName(const QString &fetched, QStringList &names)
{
    names << fetched + kPart;
    const QString target = mirrorFormat::targetNameFor(fetched);
    if (!target.isEmpty())
        names << fetched << target + kPart;
}

} // namespace

QStringList namesFor(const QString &listedPath, const clientFiles::CheckRules &rules)
{
    QStringList names { listedPath + kPart };
    for (const QString &queued : clientFiles::queuedNamesFor(listedPath, rules))
        addFetchedName(queued, names);
    names.removeDuplicates();
    return names;
}

QStringList ofTheLauncher()
{
    QStringList names;
    for (const QString &file : { Config::tempPatchFilePath, Config::tempPatchScriptPath })
        addFetchedName(QDir::fromNativeSeparators(file) + mirrorFormat::kCompressedSuffix, names);
    names << mirrorFormat::kAcceptedReleaseFile + kPart;
    return names;
}

QStringList removeExisting(const QSet<QString> &names)
{
    QHash<QString, QSet<QString>> byFolder;
    for (const QString &name : names) {
        const QString path = QDir::cleanPath(name);
        byFolder[folderOf(path)].insert(path);
    }
    // Every name of ours ends in one of these.
    const QStringList patterns { QStringLiteral("*") + kPart,
        QStringLiteral("*") + mirrorFormat::kCompressedSuffix };
    QStringList removed;
    for (auto folder = byFolder.cbegin(); folder != byFolder.cend(); ++folder) {
        const QDir dir(folder.key().isEmpty() ? QStringLiteral(".") : folder.key());
        const QStringList present
            = dir.entryList(patterns, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &entry : present) {
            const QString path
                = folder.key().isEmpty() ? entry : folder.key() + QLatin1Char('/') + entry;
            if (folder.value().contains(path) && QFile::remove(path))
                removed << path;
        }
    }
    removed.sort();
    return removed;
}

} // namespace leftovers
