#include "engine/clientFiles.h"

#include "engine/mirrorFormat.h"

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

bool isSeparator(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

// The name of a component without an NTFS stream part ("name:stream:type").
QStringView withoutStream(QStringView component)
{
    const qsizetype colon = component.indexOf(QLatin1Char(':'));
    return colon < 0 ? component : component.left(colon);
}

// Windows drops trailing dots and spaces from path components, and NTFS reads a ':' as the
// start of a stream name, so ".. ", "...", ". ." and "..::$INDEX_ALLOCATION" can end up as the
// parent folder. A single "." (and ". ") stays the current folder and is harmless.
bool actsAsParentOnWindows(QStringView component)
{
    const QStringView name = withoutStream(component);
    int dots = 0;
    for (const QChar c : name) {
        if (c == QLatin1Char('.'))
            ++dots;
        else if (c != QLatin1Char(' '))
            return false;
    }
    return dots >= 2;
}

bool isDeviceDigit(QChar c)
{
    // Windows counts the superscripts 1 to 3 among the digits of COM and LPT ports.
    return (c >= QLatin1Char('1') && c <= QLatin1Char('9')) || c == QChar(0x00B9)
        || c == QChar(0x00B2) || c == QChar(0x00B3);
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$ in any letter case, with or without an
// extension or stream, with spaces around: Windows opens the device instead of a file, in any
// folder (writing to COM1 can block, to CON it goes to a console).
bool namesWindowsDevice(QStringView component)
{
    QStringView name = withoutStream(component);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name = name.left(dot);
    name = name.trimmed();
    const auto is = [&name](const char *word) {
        return name.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    };
    if (is("CON") || is("PRN") || is("AUX") || is("NUL") || is("CONIN$") || is("CONOUT$"))
        return true;
    if (name.size() != 4 || !isDeviceDigit(name.at(3)))
        return false;
    const QStringView port = name.left(3);
    return port.compare(QLatin1String("COM"), Qt::CaseInsensitive) == 0
        || port.compare(QLatin1String("LPT"), Qt::CaseInsensitive) == 0;
}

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

bool leadsOutOfWorkingFolder(const QString &name)
{
    if (!name.isEmpty() && isSeparator(name.at(0)))
        return true; // rooted, and "\\?\", "\\.\" and UNC forms
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        return true;
    int componentStart = 0;
    for (int i = 0; i <= name.size(); ++i) {
        if (i == name.size() || isSeparator(name.at(i))) {
            const QStringView component = QStringView(name).mid(componentStart, i - componentStart);
            if (component == QLatin1String("..") || actsAsParentOnWindows(component)
                || namesWindowsDevice(component))
                return true;
            componentStart = i + 1;
        }
    }
    return false;
}

bool namesWindowsDeviceIn(const QString &name)
{
    int componentStart = 0;
    for (int i = 0; i <= name.size(); ++i) {
        if (i == name.size() || isSeparator(name.at(i))) {
            if (namesWindowsDevice(QStringView(name).mid(componentStart, i - componentStart)))
                return true;
            componentStart = i + 1;
        }
    }
    return false;
}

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
    return leadsOutOfWorkingFolder(name);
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
