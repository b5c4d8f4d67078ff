#include "fixtures.h"

#include "minisignTool.h"

#include "engine/files/clientFiles.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <libdeflate.h>

#include <algorithm>
#include <random>

QByteArray compressWith(const QString &tool, const QByteArray &data, const QStringList &arguments)
{
    QProcess process;
    process.start(tool, QStringList { QStringLiteral("-c") } + arguments);
    if (!process.waitForStarted(5000))
        return QByteArray();
    process.write(data);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(1000);
        return QByteArray();
    }
    return process.readAllStandardOutput();
}

QByteArray sampleData(int size, unsigned seed)
{
    QByteArray data;
    data.reserve(size);
    unsigned state = seed * 2654435761u + 1;
    while (data.size() < size) {
        state = state * 1103515245u + 12345u;
        // Words from a small alphabet: compressible, yet every block differs.
        const int word = 1 + int((state >> 16) % 7);
        for (int i = 0; i < word && data.size() < size; ++i)
            data.append(char('a' + ((state >> (i + 3)) % 26)));
        if (data.size() < size)
            data.append(' ');
    }
    return data;
}

QByteArray sample(int size, unsigned seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 state = seed * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        data[i] = char("VantorZerith client data "[(state >> 24) % 25]);
    }
    return data;
}

QByteArray bzip2(const QByteArray &data)
{
    return compressWith(QStringLiteral("bzip2"), data);
}

MinisignKey::MinisignKey()
{
    const QString pub = dir_.filePath(QStringLiteral("key.pub"));
    const QString sec = dir_.filePath(QStringLiteral("key.sec"));
    if (!runMinisign({ QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), pub,
                         QStringLiteral("-s"), sec },
            dir_.path(), 10000))
        return;
    QFile file(pub);
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = file.readAll().split('\n');
        if (lines.size() >= 2)
            publicKeyLine_ = QString::fromLatin1(lines[1].trimmed());
    }
}

QByteArray MinisignKey::sign(const QByteArray &content, const QString &trustedComment) const
{
    static int serial = 0;
    const QString message = dir_.filePath(QStringLiteral("message%1").arg(++serial));
    const QString signature = message + QStringLiteral(".minisig");
    QFile out(message);
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
        return QByteArray();
    out.close();
    if (!runMinisign({ QStringLiteral("-S"), QStringLiteral("-s"),
                         dir_.filePath(QStringLiteral("key.sec")), QStringLiteral("-m"), message,
                         QStringLiteral("-x"), signature, QStringLiteral("-t"), trustedComment },
            dir_.path(), 10000))
        return QByteArray();
    QFile in(signature);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

QString crcText(const QByteArray &data)
{
    const quint32 crc = quint32(libdeflate_crc32(0, data.constData(), size_t(data.size())));
    return QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0'));
}

QString crcOf(const QByteArray &data)
{
    QTemporaryFile file;
    file.open();
    file.write(data);
    file.flush();
    return clientFiles::crc32Text(*clientFiles::fileCrc32(file.fileName()));
}

QByteArray bzip2Bomb(qint64 unpackedBytes)
{
#ifdef Q_OS_WIN
    // No shell and no /dev/zero: the zeros go into bzip2 a block at a time.
    QProcess tool;
    tool.start(QStringLiteral("bzip2"), { QStringLiteral("-9"), QStringLiteral("-c") });
    if (!tool.waitForStarted(5000))
        return QByteArray();
    const QByteArray zeros(1 << 20, '\0');
    for (qint64 left = unpackedBytes; left > 0; left -= zeros.size()) {
        tool.write(zeros.constData(), std::min<qint64>(left, zeros.size()));
        if (!tool.waitForBytesWritten(30000))
            return QByteArray();
    }
    tool.closeWriteChannel();
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        return QByteArray();
    return tool.readAllStandardOutput();
#endif
    QProcess shell;
    shell.start(QStringLiteral("sh"),
        { QStringLiteral("-c"),
            QStringLiteral("head -c %1 /dev/zero | bzip2 -9").arg(unpackedBytes) });
    if (!shell.waitForFinished(60000) || shell.exitCode() != 0)
        return QByteArray();
    return shell.readAllStandardOutput();
}

QByteArray assetPack(int bytes, unsigned seed)
{
    constexpr int kKiB = 1024;
    std::mt19937 random(seed);
    QByteArray pack;
    for (int asset = 0; pack.size() < bytes; ++asset) {
        const int size = std::min(bytes - pack.size(), int(16 * kKiB + random() % (112 * kKiB)));
        if (asset % 2) {
            QByteArray noise(size, Qt::Uninitialized);
            for (char &c : noise)
                c = char(random());
            pack += noise;
        } else {
            pack += sampleData(size, seed + unsigned(asset));
        }
    }
    return pack;
}

QByteArray nextRelease(const QByteArray &pack)
{
    constexpr int kKiB = 1024;
    QByteArray next = pack;
    for (int at : { 300 * kKiB, 2100 * kKiB, 4000 * kKiB })
        next.replace(at, 3000, QByteArray(3000, 'x'));
    next.insert(1200 * kKiB, assetPack(20 * kKiB, 99));
    return next;
}
