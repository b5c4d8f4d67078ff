/*
 * Derives and recognises the names in a mirror by string work alone, without opening files.
 * extensionOf is the base for baseNameOf, mirrorNameFor and packNameFor, so a change to what
 * counts as an extension also changes which files travel compressed and which pack belongs to an
 * index. The manifest names are built and recognised here too, and both sides have to stay in
 * step. Comparisons are case-sensitive throughout.
 */
#include "engine/formats/mirrorFormat.h"

#include "engine/base/contentHash.h"
#include "engine/formats/clientFolderNames.h"

#include <QRegularExpression>

#include <algorithm>

namespace mirrorFormat {

const QStringList &controlKeys()
{
    static const QStringList keys
        = { kVersionKey, kNewPatchUrlKey, kNewScriptUrlKey, kPatchUrlKey };
    return keys;
}

bool isControlKey(const QString &key)
{
    return controlKeys().contains(key);
}

QStringList neverListed()
{
    // The folder last: listedNames matches it apart.
    return { clientFolder::kLogFile, clientFolder::kLockFile, clientFolder::kRunLockFile,
        kUpdateProgram, kUpdateScript, kClientSettingsFile, kClientErrorLog,
        clientFolder::kAcceptedReleaseFile, kScreenshotFolder + QStringLiteral("/*") };
}

QStringList launcherProgramFiles()
{
    return { QStringLiteral("vantor-patcher.exe"), QStringLiteral("Qt5*.dll"),
        QStringLiteral("libgcc_s_seh-1.dll"), QStringLiteral("libstdc++-6.dll"),
        QStringLiteral("libwinpthread-1.dll"), QStringLiteral("platforms/*"),
        QStringLiteral("imageformats/*"), QStringLiteral("styles/*") };
}

bool travelsCompressed(const QString &extension, const QString &packExtension)
{
    return extension == QLatin1String(".exe") || extension == QLatin1String(".dll")
        || extension == QLatin1String(".bat") || extension == packExtension;
}

QString extensionOf(const QString &name)
{
    // Without a separator both searches give -1 and the component starts at 0. A name without a
    // dot gives dot = -1, which the test below catches; in "a.b/c" the dot at 1 lies before the
    // component start at 4, so there is no extension.
    const int componentStart
        = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < componentStart)
        return QString();
    for (int i = componentStart; i < dot; ++i) {
        if (name.at(i) != QLatin1Char('.'))
            return name.mid(dot);
    }
    return QString(); // only dots (or nothing) before it: ".vnx", "..vnx"
}

QString baseNameOf(const QString &name)
{
    // Cuts by length from the end, so folders stay: "a/b.vnx" gives "a/b", and a name without an
    // extension comes back whole.
    return name.left(name.size() - extensionOf(name).size());
}

QString mirrorNameFor(const QString &name, const QString &packExtension)
{
    if (travelsCompressed(extensionOf(name), packExtension))
        return name + kCompressedSuffix;
    return name;
}

QString targetNameFor(const QString &compressedName)
{
    // A name that is only ".bz" would leave an empty target, so it is refused like one without the
    // suffix.
    if (!compressedName.endsWith(kCompressedSuffix)
        || compressedName.size() == kCompressedSuffix.size())
        return QString();
    return compressedName.left(compressedName.size() - kCompressedSuffix.size());
}

QString packNameFor(const QString &indexName, const QString &packExtension)
{
    return baseNameOf(indexName) + packExtension;
}

QString updateTrustedComment(const QString &fileRole, int version)
{
    return updateTrustedComment(fileRole, QString::number(version));
}

QString updateTrustedComment(const QString &fileRole, const QString &version)
{
    // The two-argument arg fills both places in one pass, so a "%2" inside version would not be
    // taken for a place to fill.
    return QStringLiteral("vantor-update version:%1 file:%2").arg(version, fileRole);
}

QString addressedManifestName(const QByteArray &listBytes)
{
    return kManifestFolder + QLatin1Char('/')
        + QString::fromLatin1(contentHash::toHex(contentHash::ofBytes(listBytes)))
        + kManifestSuffix;
}

bool isAddressedManifestName(const QString &fileName)
{
    // 64 digits are the 256 bits of the hash at four bits each. The pattern is anchored at both
    // ends, so neither a longer name nor one with a folder in it matches.
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}\\.manifest")));
    return form.match(fileName).hasMatch();
}

QString fixedManifestName()
{
    return kPatchListName + kManifestSuffix;
}

bool isSignedMirrorFile(const QString &name)
{
    // One signature suffix is taken off first, so a manifest and its ".minisig" are recognised by
    // the same tests. The release record is compared by its full name, as it has no signature of
    // its own.
    QString file = name;
    if (file.endsWith(kSignatureSuffix))
        file.chop(kSignatureSuffix.size());
    if (file == fixedManifestName() || name == kReleaseRecordFile)
        return true;
    const QString folder = kManifestFolder + QLatin1Char('/');
    return file.startsWith(folder) && isAddressedManifestName(file.mid(folder.size()));
}

QString besideList(const QString &listUrl, const QString &name)
{
    // A URL without "/" gives -1 + 1 = 0 characters, leaving just the name; "x/patchlist" with
    // "patchlist.manifest" gives "x/patchlist.manifest".
    return listUrl.left(listUrl.lastIndexOf(QLatin1Char('/')) + 1) + name;
}

} // namespace mirrorFormat
