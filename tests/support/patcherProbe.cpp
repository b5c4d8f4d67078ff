#include "patcherProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>

EmissionRecorder::EmissionRecorder(PatcherCommunication *comm)
{
    const auto add = [this](const QString &line) { events << line; };
    connect(comm, &PatcherCommunication::progressTotal, this,
        [add](int v) { add(QStringLiteral("progressTotal %1").arg(v)); });
    connect(comm, &PatcherCommunication::progressCurrent, this,
        [add](int v) { add(QStringLiteral("progressCurrent %1").arg(v)); });
    connect(comm, &PatcherCommunication::statusTotal, this,
        [add](const QString &t) { add(QStringLiteral("statusTotal ") + t); });
    connect(comm, &PatcherCommunication::statusCurrent, this,
        [add](const QString &t) { add(QStringLiteral("statusCurrent ") + t); });
    connect(comm, &PatcherCommunication::enableButtons, this,
        [add] { add(QStringLiteral("enableButtons")); });
    connect(comm, &PatcherCommunication::disableButtons, this,
        [add] { add(QStringLiteral("disableButtons")); });
    connect(
        comm, &PatcherCommunication::finished, this, [add] { add(QStringLiteral("finished")); });
}

QStringList EmissionRecorder::of(const QString &signal) const
{
    QStringList values;
    const QString prefix = signal + QLatin1Char(' ');
    for (const QString &line : events) {
        if (line.startsWith(prefix))
            values << line.mid(prefix.size());
        else if (line == signal)
            values << QString();
    }
    return values;
}

bool EmissionRecorder::waitForFinished(int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!events.contains(QStringLiteral("finished")) && waited.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return events.contains(QStringLiteral("finished"));
}

void StepPatcher::run()
{
    try {
        step_(*this);
    } catch (const Patcher::Interrupted &) {
        interrupted = true;
    } catch (const Patcher::Aborted &) {
        aborted = true;
    }
}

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

QStringList filesUnder(const QString &folder, QDir::Filters extra)
{
    QStringList names;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | extra,
        QDirIterator::Subdirectories);
    const QDir base(folder);
    while (it.hasNext())
        names << base.relativeFilePath(it.next());
    names.sort();
    return names;
}

QByteArray bzip2Bomb(qint64 unpackedBytes)
{
    QProcess shell;
    shell.start(QStringLiteral("sh"),
        { QStringLiteral("-c"),
            QStringLiteral("head -c %1 /dev/zero | bzip2 -9").arg(unpackedBytes) });
    if (!shell.waitForFinished(60000) || shell.exitCode() != 0)
        return QByteArray();
    return shell.readAllStandardOutput();
}

diskSpace::Query smallDisk(const QString &folder, qint64 room)
{
    return [folder, room](const QString &) -> std::optional<platform::DiskSpace> {
        const qint64 total = qint64(1) << 30;
        qint64 used = 0;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            used += it.fileInfo().size();
        }
        return platform::DiskSpace { diskSpace::reserveFor(total) + room - used, total };
    };
}

MinisignKey::MinisignKey()
{
    const QString pub = dir_.filePath(QStringLiteral("key.pub"));
    const QString sec = dir_.filePath(QStringLiteral("key.sec"));
    QProcess minisign;
    minisign.start(QStringLiteral("minisign"),
        { QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), pub,
            QStringLiteral("-s"), sec });
    if (!minisign.waitForFinished(10000) || minisign.exitCode() != 0)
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
    QProcess minisign;
    minisign.start(QStringLiteral("minisign"),
        { QStringLiteral("-S"), QStringLiteral("-s"), dir_.filePath(QStringLiteral("key.sec")),
            QStringLiteral("-m"), message, QStringLiteral("-x"), signature, QStringLiteral("-t"),
            trustedComment });
    if (!minisign.waitForFinished(10000) || minisign.exitCode() != 0)
        return QByteArray();
    QFile in(signature);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}
