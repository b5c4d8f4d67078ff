#include "engine/files/clientFiles.h"

#include "engine/formats/listedNames.h"
#include "engine/formats/mirrorFormat.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace clientFiles {

const QString kNotFound = QStringLiteral("Not found");

namespace {

constexpr qint64 kHashBlockSize = 1 << 20;
// More threads than this only fight over the disk; with the page cache warm, four of them
// already hash faster than the kernel can copy the data for a single reader.
constexpr int kMaxHashingThreads = 4;

std::optional<quint32> crc32Through(
    QFile &file, char *block, qint64 blockSize, const std::function<bool()> &stop)
{
    quint32 crc = 0;
    for (;;) {
        if (stop && stop())
            return std::nullopt;
        const qint64 got = file.read(block, blockSize);
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return crc;
        crc = quint32(libdeflate_crc32(crc, block, size_t(got)));
    }
}

std::optional<QString> localVersionOf(
    const QString &name, const FileHasher &hash, const std::function<bool()> &stop)
{
    // A folder under the name, or nothing at all, is a missing file.
    if (!QFileInfo(name).isFile())
        return kNotFound;
    return hash(name, stop);
}

// Hands the caller's stop function to several hashing threads: one call at a time, and once
// it has said stop the answer is kept, so no thread asks again.
class SharedStop {
public:
    explicit SharedStop(const std::function<bool()> &stop)
        : stop_(stop)
    {
    }

    bool operator()()
    {
        if (stopped_.load(std::memory_order_acquire))
            return true;
        if (!stop_)
            return false;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopped_.load(std::memory_order_relaxed) && stop_())
            stopped_.store(true, std::memory_order_release);
        return stopped_.load(std::memory_order_relaxed);
    }

private:
    const std::function<bool()> &stop_;
    std::mutex mutex_;
    std::atomic<bool> stopped_ { false };
};

// Takes the next name off the shared counter until none is left, so that threads that drew
// small files go on with others while one hashes a large one.
void hashNames(const QStringList &names, const FileHasher &hash, std::atomic<int> &next,
    std::vector<std::optional<QString>> &results, SharedStop &stop)
{
    const std::function<bool()> askStop = [&stop] { return stop(); };
    for (;;) {
        const int index = next.fetch_add(1, std::memory_order_relaxed);
        if (index >= names.size())
            return;
        if (stop())
            return; // results of the names not done stay nullopt
        results[size_t(index)] = localVersionOf(names.at(index), hash, askStop);
    }
}

} // namespace

QString cleanFileVersion(const QString &raw)
{
    QString version = raw.trimmed();
    version.remove(QLatin1Char('\r'));
    version.remove(QLatin1Char('\n'));
    return version;
}

bool isPassedOver(const QString &name, const CheckRules &rules)
{
    if (!rules.repair && name.endsWith(rules.packExtension))
        return true;
    return listedNames::leadsOutOfWorkingFolder(name);
}

QStringList queuedNamesFor(const QString &name, const CheckRules &rules)
{
    const QString extension = mirrorFormat::extensionOf(name);
    if (mirrorFormat::travelsCompressed(extension, rules.packExtension))
        return { name + mirrorFormat::kCompressedSuffix };
    if (extension == rules.indexExtension && !rules.repair) {
        // The pack file goes first: the index file is of no use without it.
        const QString pack = mirrorFormat::packNameFor(name, rules.packExtension);
        return { pack + mirrorFormat::kCompressedSuffix, name };
    }
    return { name };
}

QString crc32Text(quint32 crc)
{
    return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0'));
}

std::optional<quint32> fileCrc32(const QString &path, const std::function<bool()> &stop)
{
    QFile file(path);
    // Unbuffered: the reads go straight into the block instead of through Qt's buffer.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    // A block no larger than the file, uninitialised: a small file costs a small allocation.
    const qint64 blockSize = std::clamp<qint64>(file.size(), 1, kHashBlockSize);
    const std::unique_ptr<char[]> block(new char[size_t(blockSize)]);
    return crc32Through(file, block.get(), blockSize, stop);
}

std::optional<QString> fileCrc32Text(const QString &path, const std::function<bool()> &stop)
{
    const std::optional<quint32> crc = fileCrc32(path, stop);
    if (!crc)
        return std::nullopt;
    return crc32Text(*crc);
}

int hashingThreadsFor(int nameCount)
{
    const int cores = std::max(1, QThread::idealThreadCount());
    return std::max(1, std::min({ nameCount, cores, kMaxHashingThreads }));
}

std::vector<std::optional<QString>> localVersions(
    const QStringList &names, const std::function<bool()> &stop)
{
    return localVersions(names, stop, fileCrc32Text, hashingThreadsFor(names.size()));
}

std::vector<std::optional<QString>> localVersions(
    const QStringList &names, const std::function<bool()> &stop, int threads)
{
    return localVersions(names, stop, fileCrc32Text, threads);
}

std::vector<std::optional<QString>> localVersions(
    const QStringList &names, const std::function<bool()> &stop, const FileHasher &hash)
{
    return localVersions(names, stop, hash, hashingThreadsFor(names.size()));
}

std::vector<std::optional<QString>> localVersions(const QStringList &names,
    const std::function<bool()> &stop, const FileHasher &hash, int threads)
{
    std::vector<std::optional<QString>> results(size_t(names.size()));
    std::atomic<int> next { 0 };
    SharedStop sharedStop(stop);
    std::vector<std::thread> helpers;
    for (int i = 1; i < std::min<int>(threads, names.size()); ++i) {
        try {
            helpers.emplace_back(hashNames, std::cref(names), std::cref(hash), std::ref(next),
                std::ref(results), std::ref(sharedStop));
        } catch (const std::system_error &) {
            break; // fewer threads then; the calling thread hashes too
        }
    }
    hashNames(names, hash, next, results, sharedStop);
    for (std::thread &helper : helpers)
        helper.join();
    return results;
}

} // namespace clientFiles
