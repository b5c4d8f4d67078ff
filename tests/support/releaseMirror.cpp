#include "releaseMirror.h"

#include "childProcess.h"
#include "fixtures.h"
#include "scratch.h"

#include <QDir>

namespace {

const int kToolLimitMs = 60000; // for minisign and the mirror tool

} // namespace

const Release &sampleRelease()
{
    static const Release files = {
        { QStringLiteral("data/maps/intro.txt"), sample(3000, 1) },
        { QStringLiteral("empty.dat"), QByteArray() },
        { QStringLiteral("lib/engine.dll"), sample(60000, 2) },
        { QStringLiteral("pack/ui.vnp"), sample(300000, 3) },
        { QStringLiteral("pack/ui.vnx"), sample(700, 4) },
        { QStringLiteral("readme"), QByteArray("Welcome to VantorZerith!\r\n") },
        { QStringLiteral("zerithclient.exe"), sample(200000, 5) },
    };
    return files;
}

QString mirrorPrefix(int port)
{
    return QStringLiteral("http://127.0.0.1:%1/vantor-patch/").arg(port);
}

bool writeRelease(const QString &folder, const Release &release)
{
    for (const auto &file : release)
        if (!writeFile(QDir(folder).filePath(file.first), file.second))
            return false;
    return true;
}

bool buildMirror(const QString &source, const QString &mirror, int port, int version,
    const QStringList &extra, QString *error)
{
    const ProcessResult build = runProcess(QStringLiteral(VANTOR_MIRROR_TOOL),
        QStringList { QStringLiteral("build"), source, mirror, QStringLiteral("--version"),
            QString::number(version), QStringLiteral("--patch-url"), mirrorPrefix(port) }
            + extra,
        kToolLimitMs);
    if (error)
        *error = build.out + build.err;
    return build.ended && build.exitCode == 0;
}

bool sign(const QString &file, const QString &trustedComment, const QString &secretKey)
{
    const ProcessResult signing = runProcess(QStringLiteral("minisign"),
        { QStringLiteral("-S"), QStringLiteral("-s"), secretKey, QStringLiteral("-m"), file,
            QStringLiteral("-t"), trustedComment },
        kToolLimitMs);
    return signing.ended && signing.exitCode == 0;
}

QString updateComment(int version, const QString &file)
{
    return QStringLiteral("vantor-update version:%1 file:%2").arg(QString::number(version), file);
}

bool isWorkerRecord(const QString &summaryLine)
{
    static const QStringList workerOperations
        = { QStringLiteral("run"), QStringLiteral("updateMySelf"), QStringLiteral("updateFiles"),
              QStringLiteral("downloadString"), QStringLiteral("downloadFile"),
              QStringLiteral("bz2Decompress"), QStringLiteral("abort") };
    return workerOperations.contains(summaryLine.section(QLatin1Char(' '), 1, 1));
}

QStringList workerRecords(const QStringList &summary)
{
    QStringList records;
    for (const QString &line : summary)
        if (isWorkerRecord(line))
            records << line;
    return records;
}
