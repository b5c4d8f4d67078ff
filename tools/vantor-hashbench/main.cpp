// Measures the local side of the client file check on a generated client folder.
//
//   vantor-hashbench generate FOLDER FILES BYTES LIST
//       writes FILES files of varied sizes, BYTES in all, under FOLDER and the list of their
//       names and CRC-32 texts (TAB-separated, like the patch list) to LIST
//   vantor-hashbench check LIST [THREADS]
//       the check pass over LIST in the working folder, every listed file compared (repair
//       mode), through clientFiles::localVersions
//   vantor-hashbench crc zlib|libdeflate LIST
//       one thread reading every listed file in 1 MiB blocks through the named CRC-32
//
// Each measuring command prints one line "seconds S files N bytes B differing D".
#include "engine/files/clientFiles.h"
#include "engine/run/config.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

struct ListedFile {
    QString name;
    QString version;
};

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

int usage()
{
    std::fprintf(stderr,
        "usage: vantor-hashbench generate FOLDER FILES BYTES LIST\n"
        "       vantor-hashbench check LIST [THREADS]\n"
        "       vantor-hashbench crc zlib|libdeflate LIST\n");
    return 2;
}

// Cheap reproducible bytes: the data only has to be incompressible enough to be real work.
class ByteStream {
public:
    void fill(std::vector<char> &block, size_t size)
    {
        auto *words = reinterpret_cast<quint64 *>(block.data());
        for (size_t i = 0; i < (size + 7) / 8; ++i) {
            state_ ^= state_ << 13;
            state_ ^= state_ >> 7;
            state_ ^= state_ << 17;
            words[i] = state_;
        }
    }
    quint64 next() { return state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL; }

private:
    quint64 state_ = 0x9e3779b97f4a7c15ULL;
};

// Sizes spread over four orders of magnitude (log-uniform), scaled to the wanted total.
std::vector<qint64> variedSizes(int files, qint64 total, ByteStream &random)
{
    std::vector<double> weights(static_cast<size_t>(files));
    double sum = 0;
    for (double &weight : weights) {
        weight = std::pow(10.0, 4.0 * double(random.next() >> 11) / double(1ULL << 53));
        sum += weight;
    }
    std::vector<qint64> sizes;
    qint64 assigned = 0;
    for (double weight : weights) {
        sizes.push_back(qint64(double(total) * weight / sum));
        assigned += sizes.back();
    }
    sizes.back() += total - assigned;
    return sizes;
}

QString nameOf(int index)
{
    static const char *const extensions[] = { ".vnp", ".vnx", ".dll", ".exe", ".dat", ".txt" };
    return QStringLiteral("pack%1/file%2%3")
        .arg(index % 16)
        .arg(index)
        .arg(QLatin1String(extensions[index % 6]));
}

int generate(const QString &folder, int files, qint64 total, const QString &listPath)
{
    QFile list(listPath);
    if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    ByteStream random;
    std::vector<char> block(1 << 20);
    const std::vector<qint64> sizes = variedSizes(files, total, random);
    for (int i = 0; i < files; ++i) {
        const QString name = nameOf(i);
        const QString path = folder + QLatin1Char('/') + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        quint32 crc = 0;
        for (qint64 left = sizes[size_t(i)]; left > 0;) {
            const size_t piece = size_t(std::min<qint64>(left, qint64(block.size())));
            random.fill(block, piece);
            crc = quint32(libdeflate_crc32(crc, block.data(), piece));
            if (file.write(block.data(), qint64(piece)) != qint64(piece))
                return 1;
            left -= qint64(piece);
        }
        list.write((name + QLatin1Char('\t') + clientFiles::crc32Text(crc) + QStringLiteral("\r\n"))
                       .toUtf8());
    }
    return 0;
}

std::vector<ListedFile> readList(const QString &listPath)
{
    std::vector<ListedFile> listed;
    QFile list(listPath);
    if (!list.open(QIODevice::ReadOnly))
        return listed;
    for (const QByteArray &line : list.readAll().split('\n')) {
        const int tab = line.indexOf('\t');
        if (tab > 0)
            listed.push_back(
                { QString::fromUtf8(line.left(tab)), QString::fromUtf8(line.mid(tab + 1)) });
    }
    return listed;
}

qint64 totalBytes(const std::vector<ListedFile> &listed)
{
    qint64 bytes = 0;
    for (const ListedFile &file : listed)
        bytes += QFileInfo(file.name).size();
    return bytes;
}

void report(qint64 nanoseconds, const std::vector<ListedFile> &listed, int differing)
{
    out() << QStringLiteral("seconds %1 files %2 bytes %3 differing %4\n")
                 .arg(double(nanoseconds) / 1e9, 0, 'f', 3)
                 .arg(listed.size())
                 .arg(totalBytes(listed))
                 .arg(differing);
    out().flush();
}

int check(const QString &listPath, int threads)
{
    const std::vector<ListedFile> listed = readList(listPath);
    if (listed.empty())
        return 1;
    QElapsedTimer timer;
    timer.start();
    QStringList names;
    QStringList versions;
    const clientFiles::CheckRules repair { Config::ePackExtension, Config::eIndexExtension, true };
    for (const ListedFile &file : listed) {
        if (clientFiles::isPassedOver(file.name, repair))
            continue;
        names << file.name;
        versions << clientFiles::cleanFileVersion(file.version);
    }
    const auto local = threads > 0 ? clientFiles::localVersions(names, {}, threads)
                                   : clientFiles::localVersions(names);
    int differing = 0;
    for (int i = 0; i < names.size(); ++i)
        differing += (!local[size_t(i)] || *local[size_t(i)] != versions[i]) ? 1 : 0;
    report(timer.nsecsElapsed(), listed, differing);
    return 0;
}

int crcWith(const QString &library, const QString &listPath)
{
    const bool zlib = library == QLatin1String("zlib");
    if (!zlib && library != QLatin1String("libdeflate"))
        return usage();
    const std::vector<ListedFile> listed = readList(listPath);
    std::vector<char> block(1 << 20);
    QElapsedTimer timer;
    timer.start();
    int differing = 0;
    for (const ListedFile &listedFile : listed) {
        QFile file(listedFile.name);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            ++differing;
            continue;
        }
        quint32 crc = 0;
        for (qint64 got; (got = file.read(block.data(), qint64(block.size()))) > 0;) {
            const auto *bytes = reinterpret_cast<const unsigned char *>(block.data());
            crc = zlib ? quint32(crc32(crc, bytes, uInt(got)))
                       : quint32(libdeflate_crc32(crc, bytes, size_t(got)));
        }
        differing
            += clientFiles::crc32Text(crc) != clientFiles::cleanFileVersion(listedFile.version);
    }
    report(timer.nsecsElapsed(), listed, differing);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 5 && args[0] == QLatin1String("generate"))
        return generate(args[1], args[2].toInt(), args[3].toLongLong(), args[4]);
    if ((args.size() == 2 || args.size() == 3) && args[0] == QLatin1String("check"))
        return check(args[1], args.size() == 3 ? args[2].toInt() : 0);
    if (args.size() == 3 && args[0] == QLatin1String("crc"))
        return crcWith(args[1], args[2]);
    return usage();
}
