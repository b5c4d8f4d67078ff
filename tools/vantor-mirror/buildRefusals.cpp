#include "buildRefusals.h"

#include "engine/formats/mirrorFormat.h"
#include "engine/run/config.h"

#include <QDir>
#include <QFileInfo>

QStringList packsChangedWithoutIndex(const QStringList &names,
    const std::vector<std::optional<QString>> &versions, const QHash<QString, QString> &previous)
{
    QHash<QString, QString> current;
    for (int i = 0; i < names.size() && size_t(i) < versions.size(); ++i)
        if (versions[size_t(i)])
            current.insert(names[i], *versions[size_t(i)]);
    QStringList traps;
    for (const QString &index : names) {
        if (mirrorFormat::extensionOf(index) != Config::eIndexExtension || !previous.contains(index)
            || previous.value(index) != current.value(index))
            continue;
        const QString pack = mirrorFormat::packNameFor(index, Config::ePackExtension);
        if (current.contains(pack) && previous.value(pack) != current.value(pack))
            traps << QStringLiteral("%1 changed since the last build but its index %2 did not: "
                                    "launchers fetch a pack only with its index, so players "
                                    "would keep the old pack; change the index with its pack")
                         .arg(pack, index);
    }
    return traps;
}

namespace {

// The path as the system finds it: the deepest part that exists with its links resolved, the
// rest (folders still to be made) appended as written.
QString resolvedPath(const QString &path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    while (!QFileInfo::exists(existing) && !QDir(existing).isRoot()) {
        missing.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).absolutePath();
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = existing;
    for (const QString &part : missing)
        resolved = QDir(resolved).filePath(part);
    return QDir::cleanPath(resolved);
}

} // namespace

QString mirrorFolderProblem(const QString &clientDir, const QString &mirrorDir)
{
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity sensitivity = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity sensitivity = Qt::CaseSensitive;
#endif
    const QString client = resolvedPath(clientDir);
    const QString mirror = resolvedPath(mirrorDir);
    if (mirror.compare(client, sensitivity) == 0)
        return QStringLiteral("the mirror folder must not be the client folder: the tool would "
                              "write its .bz files and the list among the client's files");
    const QString clientPrefix
        = client.endsWith(QLatin1Char('/')) ? client : client + QLatin1Char('/');
    if (mirror.startsWith(clientPrefix, sensitivity))
        return QStringLiteral("the mirror folder must not lie inside the client folder");
    return QString();
}
