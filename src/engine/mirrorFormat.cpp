#include "engine/mirrorFormat.h"

#include "engine/clientFiles.h"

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
    return { kLogFile, kLockFile, kRunLockFile, kUpdateProgram, kUpdateScript, kClientSettingsFile,
        kClientErrorLog, kAcceptedReleaseFile, kScreenshotFolder + QStringLiteral("/*") };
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

QString mirrorNameFor(const QString &name, const QString &packExtension)
{
    if (travelsCompressed(clientFiles::extensionOf(name), packExtension))
        return name + kCompressedSuffix;
    return name;
}

QString targetNameFor(const QString &compressedName)
{
    if (!compressedName.endsWith(kCompressedSuffix)
        || compressedName.size() == kCompressedSuffix.size())
        return QString();
    return compressedName.left(compressedName.size() - kCompressedSuffix.size());
}

QString packNameFor(const QString &indexName, const QString &packExtension)
{
    return clientFiles::baseNameOf(indexName) + packExtension;
}

QString updateTrustedComment(const QString &fileRole, int version)
{
    return updateTrustedComment(fileRole, QString::number(version));
}

QString updateTrustedComment(const QString &fileRole, const QString &version)
{
    return QStringLiteral("vantor-update version:%1 file:%2").arg(version, fileRole);
}

} // namespace mirrorFormat
