#include "chunkedBuild.h"

#include "engine/base/contentHash.h"
#include "engine/formats/chunkedForm.h"
#include "engine/formats/mirrorFormat.h"
#include "engine/run/config.h"

#include <sodium.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryFile>
#include <QTextStream>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

class Blake2b256 {
public:
    Blake2b256() { crypto_generichash_init(&state_, nullptr, 0, contentHash::kDigestSize); }
    void add(const char *data, size_t size)
    {
        crypto_generichash_update(&state_, reinterpret_cast<const unsigned char *>(data), size);
    }
    contentHash::Digest finish()
    {
        contentHash::Digest digest;
        crypto_generichash_final(&state_, digest.data(), digest.size());
        return digest;
    }

private:
    crypto_generichash_state state_;
};

struct Job {
    QString name;
    QString path;
    QString crc;
};

// Chunks compressed on a few threads a batch at a time, handed on in order: a single large
// pack, the common case, then does not wait for one core.
class BatchPacker {
public:
    using Packed = std::function<bool(const QByteArray &raw, const QByteArray &packed)>;
    BatchPacker(int threads, Packed onPacked)
        : onPacked_(std::move(onPacked))
    {
        for (int t = 0; t < std::max(1, threads); ++t)
            packers_.push_back(std::make_unique<chunkedForm::ChunkPacker>());
    }
    bool add(const char *data, size_t size)
    {
        raw_.push_back(QByteArray(data, int(size)));
        return raw_.size() < kBatch || flush();
    }
    bool flush()
    {
        std::vector<QByteArray> packed(raw_.size());
        std::atomic<size_t> next { 0 };
        std::vector<std::thread> workers;
        for (auto &packer : packers_)
            workers.emplace_back([&, packer = packer.get()] {
                for (size_t i = next++; i < raw_.size(); i = next++)
                    packed[i] = packer->pack(raw_[i].constData(), size_t(raw_[i].size()));
            });
        for (std::thread &worker : workers)
            worker.join();
        bool ok = true;
        for (size_t i = 0; i < raw_.size() && ok; ++i)
            ok = !packed[i].isEmpty() && onPacked_(raw_[i], packed[i]);
        raw_.clear();
        return ok;
    }

private:
    static constexpr size_t kBatch = 128; // 8 MiB on average
    Packed onPacked_;
    std::vector<std::unique_ptr<chunkedForm::ChunkPacker>> packers_;
    std::vector<QByteArray> raw_;
};

// One file's chunked form, written into the chunks folder, compressed on that many threads.
// Empty on success.
QString buildOne(const Job &job, const QString &mirrorDir, int threads, chunkedForm::Entry *entry)
{
    const QDir folder(QDir(mirrorDir).filePath(chunkedForm::kFolder));
    QFile in(job.path);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1").arg(job.path);
    QTemporaryFile data(folder.filePath(QStringLiteral("building-XXXXXX")));
    if (!data.open())
        return QStringLiteral("cannot write in %1").arg(folder.path());
    chunkedForm::Index index;
    Blake2b256 fileHash;
    Blake2b256 dataHash;
    BatchPacker packer(threads, [&](const QByteArray &raw, const QByteArray &packed) {
        if (index.chunks.size() >= size_t(chunkedForm::kMaxChunks))
            return false;
        fileHash.add(raw.constData(), size_t(raw.size()));
        dataHash.add(packed.constData(), size_t(packed.size()));
        index.chunks.push_back({ quint32(raw.size()), quint32(packed.size()),
            chunkedForm::chunkHashOf(raw.constData(), size_t(raw.size())) });
        index.fileSize += raw.size();
        return data.write(packed) == packed.size();
    });
    const bool cut = chunkedForm::cut(
        in, [&](const char *bytes, size_t size) { return packer.add(bytes, size); });
    const bool written = cut && packer.flush();
    if (!cut || !written || !data.flush())
        return QStringLiteral("cannot cut %1 into chunks").arg(job.path);
    entry->name = job.name;
    entry->size = index.fileSize;
    entry->crc = job.crc;
    entry->hash = fileHash.finish();
    entry->dataName = chunkedForm::dataNameFor(dataHash.finish());
    const QByteArray indexBytes = chunkedForm::serializeIndex(index);
    entry->indexName = chunkedForm::indexNameFor(contentHash::ofBytes(indexBytes));
    const QString dataPath = QDir(mirrorDir).filePath(entry->dataName);
    data.close();
    // The same bytes may lie there already (an identical file elsewhere, an earlier build).
    if (!QFileInfo(dataPath).isFile()) {
        data.setAutoRemove(false); // it keeps its new name
        // Readable by the web server, like the files it writes by their own names.
        data.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        if (!data.rename(dataPath)) {
            data.remove();
            return QStringLiteral("cannot write %1").arg(dataPath);
        }
    }
    QSaveFile indexFile(QDir(mirrorDir).filePath(entry->indexName));
    if (!indexFile.open(QIODevice::WriteOnly) || indexFile.write(indexBytes) != indexBytes.size()
        || !indexFile.commit())
        return QStringLiteral("cannot write %1").arg(indexFile.fileName());
    return QString();
}

chunkedForm::SideFile presentSideFile(const QString &mirrorDir)
{
    QFile in(QDir(mirrorDir).filePath(chunkedForm::sideFileName()));
    if (!in.open(QIODevice::ReadOnly) || in.size() > chunkedForm::kMaxSideFileBytes)
        return {};
    return chunkedForm::parseSideFile(in.readAll(), nullptr).value_or(chunkedForm::SideFile());
}

bool holdsChunkFiles(const QString &mirrorDir, const chunkedForm::Entry &entry)
{
    const QDir dir(mirrorDir);
    return QFileInfo(dir.filePath(entry.indexName)).isFile()
        && QFileInfo(dir.filePath(entry.dataName)).isFile();
}

void removeUnnamedChunkFiles(const QString &mirrorDir, const QSet<QString> &kept)
{
    QDir folder(QDir(mirrorDir).filePath(chunkedForm::kFolder));
    for (const QString &file : folder.entryList(QDir::Files)) {
        const QString name = chunkedForm::kFolder + QLatin1Char('/') + file;
        if (chunkedForm::isMirrorOwnName(name) && !kept.contains(name))
            folder.remove(file);
    }
}

} // namespace

ChunkedForms buildChunkedForms(const QStringList &names, const QStringList &paths,
    const std::vector<std::optional<QString>> &versions, const QString &mirrorDir, int jobs,
    QTextStream &out)
{
    ChunkedForms result;
    const chunkedForm::SideFile present = presentSideFile(mirrorDir);
    chunkedForm::SideFile side;
    std::vector<Job> work;
    for (int i = 0; i < names.size(); ++i) {
        if (!chunkedForm::offersChunkedForm(
                names[i], QFileInfo(paths[i]).size(), Config::ePackExtension))
            continue;
        const QString &crc = *versions[size_t(i)];
        const auto old = present.find(names[i]);
        if (old != present.end() && old->second.crc == crc
            && holdsChunkFiles(mirrorDir, old->second)) {
            side[names[i]] = old->second;
            ++result.reused;
            continue;
        }
        work.push_back({ names[i], paths[i], crc });
    }
    QDir().mkpath(QDir(mirrorDir).filePath(chunkedForm::kFolder));

    const int cores = jobs > 0 ? jobs : int(std::max(1u, std::thread::hardware_concurrency()));
    const int threads = std::max(1, std::min(int(work.size()), cores));
    const int perFile = std::max(1, cores / threads);
    std::atomic<size_t> next { 0 };
    std::mutex lock;
    auto build = [&] {
        for (size_t i = next++; i < work.size(); i = next++) {
            chunkedForm::Entry entry;
            const QString error = buildOne(work[i], mirrorDir, perFile, &entry);
            std::lock_guard<std::mutex> guard(lock);
            if (!error.isEmpty()) {
                result.errors << error;
                continue;
            }
            side[entry.name] = entry;
            ++result.built;
            out << QStringLiteral("[chunks %1/%2] %3\n")
                       .arg(result.built)
                       .arg(work.size())
                       .arg(entry.name);
            out.flush();
        }
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(build);
    for (std::thread &worker : workers)
        worker.join();

    QSet<QString> kept;
    for (const chunkedForm::SideFile *file :
        { &present, const_cast<const chunkedForm::SideFile *>(&side) })
        for (const auto &item : *file)
            kept << item.second.indexName << item.second.dataName;
    if (result.errors.isEmpty())
        removeUnnamedChunkFiles(mirrorDir, kept);
    for (const auto &item : side)
        result.mirrorNames << item.second.indexName << item.second.dataName;
    result.mirrorNames.removeDuplicates();
    result.sideFile = chunkedForm::serializeSideFile(side);
    return result;
}
