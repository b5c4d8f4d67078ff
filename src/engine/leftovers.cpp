#include "engine/leftovers.h"

#include "engine/clientFolderNames.h"
#include "engine/replacingFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace leftovers {

namespace {

const QString kPartPattern = QStringLiteral("*") + clientFolder::kPartSuffix;

QString folderOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

} // namespace

QStringList removeFromFoldersOf(const QStringList &files, const QSet<QString> &ourCompressed)
{
    QSet<QString> folders { QString() };
    for (const QString &file : files)
        folders.insert(folderOf(QDir::cleanPath(file)));
    QStringList removed;
    const QStringList patterns { kPartPattern, QStringLiteral("*.bz") };
    for (const QString &folder : folders) {
        const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
        const QStringList names
            = dir.entryList(patterns, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &name : names) {
            const QString path = folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
            const bool ours
                = name.endsWith(clientFolder::kPartSuffix) || ourCompressed.contains(path);
            if (ours && QFile::remove(path))
                removed << path;
        }
    }
    removed.sort();
    return removed;
}

QStringList removePartFilesUnder(const QString &folder)
{
    const QDir root(folder);
    QStringList removed;
    QDirIterator it(folder, { kPartPattern }, QDir::Files | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFile::remove(path))
            removed << root.relativeFilePath(path);
    }
    removed.sort();
    return removed;
}

} // namespace leftovers
