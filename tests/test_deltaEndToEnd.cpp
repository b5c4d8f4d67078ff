// Delta updates of the real launcher: a client that holds the last release of a pack updates it
// from the chunks it lacks through nginx and `vantor-mirror serve` (also from a signed mirror);
// a launcher killed in the middle of a chunked fetch goes on from its staging file when started
// again; and a mirror whose side file a launcher never reads serves the whole ".bz" as before.
#include "childProcess.h"
#include "engine/formats/chunkedForm.h"
#include "fixtures.h"
#include "launcherProcess.h"
#include "loopbackMirrors.h"
#include "rangeMirror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <csignal>

namespace {

const int kPort = VANTOR_E2E_PORT;
const QString kMirrorKey = QStringLiteral(VANTOR_E2E_MIRROR_KEY);
const int kRunLimitMs = 30000;

QString mirrorPrefix()
{
    return QStringLiteral("http://127.0.0.1:%1/vantor-patch/").arg(kPort);
}

// The launcher's records of one start, once its run has ended (or it was killed).
struct Run {
    QString problem;
    QStringList summary;
};

} // namespace

class DeltaEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void updatesAPackFromTheChunksItLacks_data();
    void updatesAPackFromTheChunksItLacks();
    void aKilledFetchGoesOnFromItsStagingFile();
    void withoutTheSideFileTheWholeBzArrives();

private:
    QString mirror() const { return scratch_->file(QStringLiteral("mirror")); }
    QString client() const { return scratch_->file(QStringLiteral("client")); }
    QString inClient(const QString &name) const { return QDir(client()).filePath(name); }
    // Writes a release of the client into source and builds the mirror from it.
    bool release(const QByteArray &pack, const QByteArray &index, const QString &signKey = {});
    Run runLauncher(const QString &program = {}, const std::function<bool()> &killWhen = {});

    VirtualDisplay display_;
    void *displayHeld_ = nullptr;
    std::unique_ptr<ScratchFolder> scratch_;
    QByteArray oldPack_ = assetPack(5 * 1024 * 1024, 11);
    QByteArray newPack_ = nextRelease(oldPack_);
};

void DeltaEndToEndTest::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX only: the Windows launcher's delta update is tests/wine, under Wine");
#else
    signal(SIGPIPE, SIG_IGN); // the range mirror writes to connections a killed launcher left
#endif
    for (const QString &program : { QStringLiteral("Xvfb"), QStringLiteral("nginx") })
        if (!haveProgram(program))
            QFAIL(qPrintable(program + QStringLiteral(" is needed (scripts/deps.sh installs it)")));
    QTcpServer probe;
    QVERIFY2(probe.listen(QHostAddress::LocalHost, quint16(kPort)),
        qPrintable(QStringLiteral("port %1 is taken").arg(kPort)));
    probe.close();
    QString error;
    QVERIFY2(display_.start(&error), qPrintable(error));
    displayHeld_ = holdDisplayOpen(display_.name());
    QVERIFY(displayHeld_);
}

void DeltaEndToEndTest::cleanupTestCase()
{
    releaseDisplay(displayHeld_);
}

void DeltaEndToEndTest::init()
{
    scratch_ = std::make_unique<ScratchFolder>();
    // nginx's workers may run as another user: the mirror must be readable to them.
    QFile::setPermissions(scratch_->path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadOther | QFileDevice::ExeOther);
    copyLauncherResources(client());
}

bool DeltaEndToEndTest::release(
    const QByteArray &pack, const QByteArray &index, const QString &signKey)
{
    const QString source = scratch_->file(QStringLiteral("release"));
    if (!writeFile(QDir(source).filePath(QStringLiteral("pack/ui.vnp")), pack)
        || !writeFile(QDir(source).filePath(QStringLiteral("pack/ui.vnx")), index)
        || !writeFile(QDir(source).filePath(QStringLiteral("readme.txt")), "read me"))
        return false;
    QStringList arguments { QStringLiteral("build"), source, mirror(), QStringLiteral("--version"),
        QStringLiteral("7"), QStringLiteral("--patch-url"), mirrorPrefix() };
    if (!signKey.isEmpty())
        arguments << QStringLiteral("--sign") << signKey;
    const ProcessResult built
        = runProcess(QStringLiteral(VANTOR_MIRROR_TOOL), arguments, kRunLimitMs);
    return built.ended && built.exitCode == 0;
}

Run DeltaEndToEndTest::runLauncher(const QString &program, const std::function<bool()> &killWhen)
{
    Run run;
    LauncherProcess launcher(display_, client(), program);
    launcher.launch();
    if (!launcher.waitForStarted(5000)) {
        run.problem = QStringLiteral("the launcher did not start");
        return run;
    }
    const QString logPath = launcher.logPath();
    const auto ended = [&] {
        return (killWhen && killWhen())
            || (runHasEnded(readLogRecords(logPath)) && display_.hasWindow(kWindowTitle));
    };
    if (launcher.endedWhileWaiting(ended, kRunLimitMs, 50))
        run.problem = QStringLiteral("the launcher ended by itself");
    else if (killWhen && killWhen())
        launcher.kill(); // as a power cut or the task manager ends it
    else if (!runHasEnded(readLogRecords(logPath)))
        run.problem = QStringLiteral("the run did not end in time");
    else {
        // finished is emitted right after the run's last record; give the window a moment to
        // apply it, so that closing needs no answer (a loaded machine, a sanitizer build).
        QThread::msleep(300);
        if (!display_.closeWindow(kWindowTitle) || !launcher.waitForFinished(10000))
            run.problem = QStringLiteral("the launcher did not end after its window was closed");
    }
    launcher.finish(run.problem);
    run.summary = summarizeLog(logPath);
    return run;
}

void DeltaEndToEndTest::updatesAPackFromTheChunksItLacks_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<bool>("signedMirror");
    QTest::newRow("nginx") << Server::Nginx << false;
    QTest::newRow("vantor-mirror serve") << Server::MirrorTool << false;
    QTest::newRow("signed, nginx") << Server::Nginx << true;
}

void DeltaEndToEndTest::updatesAPackFromTheChunksItLacks()
{
    QFETCH(Server, server);
    QFETCH(bool, signedMirror);
    const QString key = signedMirror ? kMirrorKey + QStringLiteral(".sec") : QString();
    if (signedMirror && !QFileInfo(key).isFile())
        QSKIP("the build made no mirror key: minisign was missing at configure time");
    // The last release, as the player has it.
    QVERIFY(release(oldPack_, "index 1", key));
    QVERIFY(writeFile(inClient(QStringLiteral("pack/ui.vnp")), oldPack_));
    QVERIFY(writeFile(inClient(QStringLiteral("pack/ui.vnx")), "index 1"));
    QVERIFY(writeFile(inClient(QStringLiteral("readme.txt")), "read me"));
    QVERIFY(release(newPack_, "index 2", key));
    QString error;
    LoopbackMirror served(kPort);
    QVERIFY2(served.start(server, mirror(), &error), qPrintable(error));

    const Run run = runLauncher(signedMirror ? QStringLiteral(VANTOR_SIGNED_PATCHER) : QString());
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    const QStringList delta = run.summary.filter(QStringLiteral(" deltaUpdate "));
    QCOMPARE(delta.size(), 1);
    QVERIFY2(delta[0].startsWith(
                 QStringLiteral("INFO deltaUpdate Updating pack/ui.vnp: 0.")), // under 1 MB
        qPrintable(run.summary.join(QLatin1Char('\n'))));
    QVERIFY(delta[0].endsWith(QStringLiteral(" chunks reused")));
    QVERIFY(run.summary.contains(QStringLiteral("INFO run Patching done!")));
    QVERIFY(readFile(inClient(QStringLiteral("pack/ui.vnp"))) == newPack_);
    QCOMPARE(readFile(inClient(QStringLiteral("pack/ui.vnx"))), QByteArray("index 2"));
    QVERIFY(!QFile::exists(inClient(QStringLiteral("pack/ui.vnp.vantor-delta"))));
    QVERIFY(!QFile::exists(inClient(QStringLiteral("pack/ui.vnp.bz"))));
}

// A fresh install fetches the whole data file in one range; killed half way, the next start
// keeps the chunks in the staging file and fetches only the rest.
void DeltaEndToEndTest::aKilledFetchGoesOnFromItsStagingFile()
{
    QVERIFY(release(newPack_, "index 2"));
    const qint64 dataSize = QDir(mirror() + QStringLiteral("/chunks"))
                                .entryInfoList({ QStringLiteral("*.vzd") })
                                .value(0)
                                .size();
    QVERIFY(dataSize > 0);
    const QString staging = inClient(QStringLiteral("pack/ui.vnp.vantor-delta"));
    qint64 sentBeforeKill = 0;
    {
        RangeMirror slow(mirror(), Ranges::Right);
        slow.setPace(2 * 1024 * 1024);
        QVERIFY(slow.start(kPort));
        const Run killed
            = runLauncher({}, [&] { return QFileInfo(staging).size() > newPack_.size() / 2; });
        QVERIFY2(killed.problem.isEmpty(), qPrintable(killed.problem));
        sentBeforeKill = slow.bytesSent();
    }
    QVERIFY(QFileInfo(staging).size() > newPack_.size() / 2);
    QVERIFY(!QFile::exists(inClient(QStringLiteral("pack/ui.vnp"))));

    RangeMirror fast(mirror(), Ranges::Right);
    QVERIFY(fast.start(kPort));
    const Run resumed = runLauncher();
    QVERIFY2(resumed.problem.isEmpty(), qPrintable(resumed.problem));
    QVERIFY2(
        resumed.summary.filter(QStringLiteral("INFO deltaUpdate Resuming pack/ui.vnp: ")).size()
            == 1,
        qPrintable(resumed.summary.join(QLatin1Char('\n'))));
    QVERIFY(readFile(inClient(QStringLiteral("pack/ui.vnp"))) == newPack_);
    QVERIFY(!QFile::exists(staging));
    QCOMPARE(fast.requestsFor(QStringLiteral(".vnp.bz")), 0);
    // Both starts together cross the data file about once (the list and the index aside).
    const qint64 both = sentBeforeKill + fast.bytesSent();
    QVERIFY2(both < dataSize * 11 / 10 + 64 * 1024,
        qPrintable(QStringLiteral("%1 bytes for a data file of %2").arg(both).arg(dataSize)));
}

// What a launcher that knows nothing of chunked forms meets: the same list and the same ".bz"
// files; the chunk folder beside them changes nothing.
void DeltaEndToEndTest::withoutTheSideFileTheWholeBzArrives()
{
    QVERIFY(release(newPack_, "index 2"));
    QVERIFY(QFile::remove(mirror() + QStringLiteral("/patchlist.chunks")));
    QVERIFY(writeFile(inClient(QStringLiteral("pack/ui.vnp")), oldPack_));
    RangeMirror served(mirror(), Ranges::Right);
    QVERIFY(served.start(kPort));
    const Run run = runLauncher();
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    QCOMPARE(run.summary.filter(QStringLiteral(" deltaUpdate ")),
        QStringList { QStringLiteral("DEBUG deltaUpdate No chunked forms from "
                                     "%1patchlist.chunks: HTTP status 404")
                          .arg(mirrorPrefix()) });
    QCOMPARE(served.requestsFor(QStringLiteral("/vantor-patch/pack/ui.vnp.bz")), 1);
    QCOMPARE(served.requestsFor(QStringLiteral(".vzd")), 0);
    QVERIFY(readFile(inClient(QStringLiteral("pack/ui.vnp"))) == newPack_);
}

QTEST_GUILESS_MAIN(DeltaEndToEndTest)
#include "test_deltaEndToEnd.moc"
