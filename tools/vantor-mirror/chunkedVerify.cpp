#include "chunkedVerify.h"

#include "engine/base/contentHash.h"
#include "engine/files/clientFiles.h"
#include "engine/formats/chunkedForm.h"

#include <libdeflate.h>
#include <sodium.h>

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <vector>

namespace {

// Whether a file is in the manifest at its size and hash; a problem otherwise.
void checkCovered(const mirrorManifest::Manifest &manifest, const QString &name, qint64 size,
    const std::optional<contentHash::Digest> &hash, QStringList &problems)
{
    const mirrorManifest::Entry *entry = mirrorManifest::entryFor(manifest, name);
    if (!entry) {
        problems << QStringLiteral("UNSIGNED %1: not in the manifest; launchers with a mirror key "
                                   "never use it")
                        .arg(name);
        return;
    }
    if (size != entry->file.size || !hash || *hash != entry->file.hash)
        problems << QStringLiteral("FORGED %1: its size or hash is not the manifest's").arg(name);
}

void checkCovered(const mirrorManifest::Manifest &manifest, const QString &name,
    const QString &path, QStringList &problems)
{
    checkCovered(manifest, name, QFileInfo(path).size(), contentHash::ofFile(path), problems);
}

std::optional<chunkedForm::Index> readIndex(
    const chunkedForm::Entry &entry, const QString &path, QString *error)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly) || in.size() > chunkedForm::maxIndexBytes(entry.size)) {
        *error = QStringLiteral("cannot be read or is larger than an index of the file");
        return std::nullopt;
    }
    const QByteArray bytes = in.readAll();
    if (contentHash::ofBytes(bytes)
        != *chunkedForm::hashInName(entry.indexName, chunkedForm::kIndexExtension)) {
        *error = QStringLiteral("its bytes do not have the hash of its name");
        return std::nullopt;
    }
    std::optional<chunkedForm::Index> index = chunkedForm::parseIndex(bytes, error);
    if (index && index->fileSize != entry.size) {
        *error = QStringLiteral("it is of %1 bytes, the file of %2")
                     .arg(index->fileSize)
                     .arg(entry.size);
        return std::nullopt;
    }
    return index;
}

// Every chunk of the data file unpacked and checked, then the whole. Empty when all holds.
QString checkData(
    const chunkedForm::Entry &entry, const chunkedForm::Index &index, const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot be read");
    if (contentHash::ofFile(path)
        != chunkedForm::hashInName(entry.dataName, chunkedForm::kDataExtension))
        return QStringLiteral("its bytes do not have the hash of its name");
    chunkedForm::ChunkUnpacker unpacker;
    std::vector<char> packed(static_cast<size_t>(chunkedForm::maxPackedChunkSize()));
    std::vector<char> plain(static_cast<size_t>(chunkedForm::kMaxChunkSize));
    crypto_generichash_state whole;
    crypto_generichash_init(&whole, nullptr, 0, contentHash::kDigestSize);
    quint32 crc = 0;
    for (size_t i = 0; i < index.chunks.size(); ++i) {
        const chunkedForm::Chunk &chunk = index.chunks[i];
        if (in.read(packed.data(), chunk.packedSize) != qint64(chunk.packedSize))
            return QStringLiteral("ends before chunk %1").arg(i);
        if (!unpacker.unpack(packed.data(), chunk.packedSize, plain.data(), chunk.size)
            || chunkedForm::chunkHashOf(plain.data(), chunk.size) != chunk.hash)
            return QStringLiteral("chunk %1 does not unpack to its size and hash").arg(i);
        crypto_generichash_update(
            &whole, reinterpret_cast<const unsigned char *>(plain.data()), chunk.size);
        crc = quint32(libdeflate_crc32(crc, plain.data(), chunk.size));
    }
    if (!in.atEnd())
        return QStringLiteral("holds bytes after its last chunk");
    contentHash::Digest digest;
    crypto_generichash_final(&whole, digest.data(), digest.size());
    if (clientFiles::crc32Text(crc) != entry.crc || digest != entry.hash)
        return QStringLiteral("its chunks do not add up to the file's CRC-32 and hash");
    return QString();
}

void checkEntry(const chunkedForm::Entry &entry, const PatchList &list,
    const mirrorManifest::Manifest *manifest, const FetchMirrorFile &fetch, QStringList &problems)
{
    const std::optional<QString> listed = list.value(entry.name);
    if (!listed) {
        problems << QStringLiteral("CHUNKS %1: a chunked form of a file the list does not name")
                        .arg(entry.name);
        return;
    }
    if (clientFiles::cleanFileVersion(*listed) != entry.crc) {
        problems << QStringLiteral("STALE %1: the list says %2, its chunked form is of %3")
                        .arg(entry.name, clientFiles::cleanFileVersion(*listed), entry.crc);
        return;
    }
    QString indexPath;
    QString error = fetch(entry.indexName, &indexPath);
    if (!error.isEmpty()) {
        problems << QStringLiteral("MISSING %1 (%2)").arg(entry.indexName, error);
        return;
    }
    if (manifest)
        checkCovered(*manifest, entry.indexName, indexPath, problems);
    const std::optional<chunkedForm::Index> index = readIndex(entry, indexPath, &error);
    if (!index) {
        problems << QStringLiteral("BROKEN %1: %2").arg(entry.indexName, error);
        return;
    }
    QString dataPath;
    error = fetch(entry.dataName, &dataPath);
    if (!error.isEmpty()) {
        problems << QStringLiteral("MISSING %1 (%2)").arg(entry.dataName, error);
        return;
    }
    if (manifest)
        checkCovered(*manifest, entry.dataName, dataPath, problems);
    error = checkData(entry, *index, dataPath);
    if (!error.isEmpty())
        problems << QStringLiteral("BROKEN %1: %2").arg(entry.dataName, error);
}

} // namespace

void verifyChunkedForms(const std::optional<QByteArray> &sideFile, const PatchList &list,
    const mirrorManifest::Manifest *manifest, const FetchMirrorFile &fetch, QStringList &problems,
    QTextStream &out)
{
    if (!sideFile)
        return;
    QString error;
    const std::optional<chunkedForm::SideFile> side = chunkedForm::parseSideFile(*sideFile, &error);
    if (!side) {
        problems
            << QStringLiteral("CHUNKS %1 malformed: %2").arg(chunkedForm::sideFileName(), error);
        return;
    }
    if (manifest)
        checkCovered(*manifest, chunkedForm::sideFileName(), sideFile->size(),
            contentHash::ofBytes(*sideFile), problems);
    for (const auto &item : *side)
        checkEntry(item.second, list, manifest, fetch, problems);
    out << "Checked " << side->size() << " chunked forms\n";
}
