#include "manifestStore.h"

#include "engine/formats/mirrorFormat.h"
#include "engine/formats/mirrorManifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr qint64 kMaxRecordBytes = 64;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.flush()
        && out.commit();
}

// The release a manifest file names; nullopt when it cannot be read as a manifest.
std::optional<qint64> releaseOf(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly) || in.size() > mirrorManifest::kMaxBytes)
        return std::nullopt;
    const std::optional<mirrorManifest::Manifest> manifest
        = mirrorManifest::parse(in.readAll(), nullptr);
    return manifest ? std::optional<qint64>(manifest->release) : std::nullopt;
}

QDir manifestFolder(const QString &mirrorDir)
{
    return QDir(QDir(mirrorDir).filePath(mirrorFormat::kManifestFolder));
}

// The addressed manifests of the folder with their releases (-1 for one that cannot be read).
std::vector<std::pair<qint64, QString>> addressedManifests(const QString &mirrorDir)
{
    std::vector<std::pair<qint64, QString>> found;
    const QDir folder = manifestFolder(mirrorDir);
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
        if (mirrorFormat::isAddressedManifestName(name))
            found.emplace_back(
                releaseOf(folder.filePath(name)).value_or(-1), folder.filePath(name));
    return found;
}

bool removeWithSignature(const QString &path)
{
    const bool removed = QFile::remove(path);
    QFile::remove(path + mirrorFormat::kSignatureSuffix);
    return removed;
}

} // namespace

namespace manifestStore {

std::optional<qint64> highestRelease(const QString &mirrorDir, QString *error)
{
    qint64 highest = 0;
    const QString record = QDir(mirrorDir).filePath(mirrorFormat::kReleaseRecordFile);
    if (QFileInfo::exists(record)) {
        QFile in(record);
        if (!in.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(record, in.errorString());
            return std::nullopt;
        }
        const QByteArray text = in.read(kMaxRecordBytes + 1).trimmed();
        bool ok = !text.isEmpty() && text.size() <= mirrorManifest::kMaxReleaseDigits;
        for (const char c : text)
            ok = ok && c >= '0' && c <= '9';
        if (!ok) {
            *error = QStringLiteral("%1 is garbled").arg(record);
            return std::nullopt;
        }
        highest = text.toLongLong();
    }
    const QString fixed = QDir(mirrorDir).filePath(mirrorFormat::fixedManifestName());
    highest = std::max(highest, releaseOf(fixed).value_or(0));
    for (const auto &manifest : addressedManifests(mirrorDir))
        highest = std::max(highest, manifest.first);
    return highest;
}

QString store(const QString &mirrorDir, const QByteArray &listBytes, const QByteArray &manifest,
    const QByteArray &signature, qint64 release)
{
    const QDir mirror(mirrorDir);
    const QString addressed = mirror.filePath(mirrorFormat::addressedManifestName(listBytes));
    const QString fixed = mirror.filePath(mirrorFormat::fixedManifestName());
    if (!QDir().mkpath(QFileInfo(addressed).path()))
        return QStringLiteral("cannot create %1").arg(QFileInfo(addressed).path());
    // The signature first: a launcher that finds the manifest finds its signature too.
    for (const QString &path : { addressed, fixed })
        if (!writeFile(path + mirrorFormat::kSignatureSuffix, signature)
            || !writeFile(path, manifest))
            return QStringLiteral("cannot write %1").arg(path);
    const QString record = mirror.filePath(mirrorFormat::kReleaseRecordFile);
    if (!writeFile(record, QByteArray::number(release) + '\n'))
        return QStringLiteral("cannot write %1").arg(record);

    // This build's manifest stays; of the others the newest releases, up to the number kept.
    std::vector<std::pair<qint64, QString>> others = addressedManifests(mirrorDir);
    others.erase(std::remove_if(others.begin(), others.end(),
                     [&](const auto &manifest) { return manifest.second == addressed; }),
        others.end());
    std::sort(others.begin(), others.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    for (size_t i = size_t(mirrorFormat::kManifestsKept) - 1; i < others.size(); ++i)
        removeWithSignature(others[i].second);
    return QString();
}

bool removeManifests(const QString &mirrorDir)
{
    bool removed = removeWithSignature(QDir(mirrorDir).filePath(mirrorFormat::fixedManifestName()));
    for (const auto &manifest : addressedManifests(mirrorDir))
        removed = removeWithSignature(manifest.second) || removed;
    return removed;
}

} // namespace manifestStore
