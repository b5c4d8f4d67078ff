// The real Windows launcher as a player on Windows meets it, run under Wine:
// the cross-built vantor-patcher.exe lies in a client folder beside the DLLs,
// plug-ins and resources of the ready folder that scripts/build-windows lays
// out, and runs on the virtual display of scripts/test-windows against the
// Linux `vantor-mirror serve` and nginx on 127.0.0.1, with self-updates signed
// by minisign and run through cmd.exe. Each case reads patch.log, checks the
// client's files by their CRC-32, and closes the window as Windows does when
// the player clicks its close button (WM_CLOSE); the exit status must be 0.
// This program runs on Linux and starts the Windows programs through wine.
#include "childProcess.h"
#include "fixtures.h"
#include "launcherProcess.h"
#include "logRecords.h"
#include "loopbackMirrors.h"
#include "loopbackProxy.h"
#include "realServers.h"
#include "releaseMirror.h"
#include "scratch.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTextCodec>
#include <QThread>
#include <QtTest>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

const int kPort = VANTOR_WINE_PORT;
const QString kReadyFolder = QStringLiteral(VANTOR_WINE_READY_FOLDER);
const QString kPatcher = QStringLiteral(VANTOR_WINE_PATCHER);
const QString kHelpers = QStringLiteral(VANTOR_WINE_HELPERS);
const QString kKey = QStringLiteral(VANTOR_WINE_KEY);
const QString kSecretKey = kKey + QStringLiteral(".sec");
const QString kLauncherName = QStringLiteral("vantor-patcher.exe");
const QString kDone = QStringLiteral("INFO run Patching done!");
const QString kUserExit = QStringLiteral("INFO closeEvent User exit");

// Names as players' clients hold them: blanks, accents, CJK, also on compressed kinds.
Release namedRelease()
{
    return sampleRelease()
        + Release {
              { QStringLiteral("my docs/read me.txt"), sample(900, 6) },
              { QStringLiteral("Données/carte été.txt"), sample(1200, 7) },
              { QStringLiteral("lib/moteur réseau.dll"), sample(30000, 8) },
              { QStringLiteral("音楽/テーマ曲.dat"), sample(2500, 9) },
              { QStringLiteral("pack/地図 a.vnp"), sample(50000, 10) },
              { QStringLiteral("pack/地図 a.vnx"), sample(300, 11) },
          };
}

// A file deeper than Windows' old limit of 260 characters, wherever the client lies.
QString longName()
{
    QString name = QStringLiteral("deep");
    for (int i = 0; i < 12; ++i)
        name += QStringLiteral("/folder-with-a-long-name-%1").arg(i, 2, 10, QLatin1Char('0'));
    return name + QStringLiteral("/the-file-at-the-bottom.txt");
}

// A Windows program of the helpers, run to its end under wine.
ProcessResult runWindowsHelper(const QString &exe, const QStringList &arguments)
{
    return runProcess(
        QStringLiteral("wine"), QStringList { QDir(kHelpers).filePath(exe) } + arguments, 30000);
}

QStringList xdotool(const QStringList &arguments)
{
    const ProcessResult run = runProcess(QStringLiteral("xdotool"), arguments, 10000);
    return run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The X windows that Wine shows for a Windows window of this title.
QStringList windowsTitled(const QString &title)
{
    return xdotool({ QStringLiteral("search"), QStringLiteral("--name"),
        QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$') });
}

// Answers a box as the player does at the keyboard: focus it, press the key. False when no
// box of that title is open.
bool answerBox(const QString &title, const QString &key)
{
    const QStringList windows = windowsTitled(title);
    for (const QString &window : windows) {
        xdotool({ QStringLiteral("windowfocus"), window });
        QThread::msleep(200);
        xdotool({ QStringLiteral("key"), key });
    }
    return !windows.isEmpty();
}

// The launcher as a Windows process under wine, in its client folder. Killed if it still runs
// when the object goes.
class WineLauncher : public QProcess {
public:
    explicit WineLauncher(const QString &clientDir)
        : logPath_(QDir(clientDir).filePath(QStringLiteral("patch.log")))
    {
        setWorkingDirectory(clientDir);
    }
    ~WineLauncher() override
    {
        if (state() != QProcess::NotRunning) {
            kill();
            waitForFinished(5000);
        }
    }
    void launch(const QStringList &arguments = {})
    {
        start(QStringLiteral("wine"), QStringList { kLauncherName } + arguments);
        closeWriteChannel(); // a player's launcher has no input
    }
    QString logPath() const { return logPath_; }

private:
    QString logPath_;
};

// Closes the launcher's window with WM_CLOSE, as its close button does.
bool closeLauncherWindow()
{
    const ProcessResult closed
        = runWindowsHelper(QStringLiteral("vantor-closewindow.exe"), { kWindowTitle });
    return closed.ended && closed.exitCode == 0;
}

struct LauncherRun {
    QString problem; // empty when the run ended and the window closed at once
    int exitCode = -1;
    QStringList summary;
};

// Starts the launcher, waits (bounded) for its run to end in patch.log, then closes its window.
LauncherRun runLauncher(const QString &clientDir, const QStringList &arguments = {})
{
    LauncherRun run;
    WineLauncher launcher(clientDir);
    launcher.launch(arguments);
    if (!launcher.waitForStarted(10000)) {
        run.problem = QStringLiteral("wine did not start");
        return run;
    }
    QElapsedTimer timer;
    timer.start();
    bool ended = false;
    while (timer.elapsed() < 60000 && !ended) {
        ended = runHasEnded(readLogRecords(launcher.logPath()))
            && !windowsTitled(kWindowTitle).isEmpty();
        if (!ended && launcher.waitForFinished(100))
            break;
    }
    if (launcher.state() == QProcess::NotRunning) {
        run.problem = QStringLiteral("the launcher ended before its window was closed");
    } else if (!ended) {
        const QStringList logged = summarizeLog(launcher.logPath());
        run.problem = QStringLiteral("the run did not end within 60 s; the log ends with: ")
            + logged.mid(logged.size() - 3).join(QStringLiteral(" | "));
    } else {
        QThread::msleep(300); // finished is emitted right after the run's last record
        if (!closeLauncherWindow())
            run.problem = QStringLiteral("no window to close");
        else if (!launcher.waitForFinished(10000))
            run.problem = QStringLiteral("the launcher did not end after its window was closed");
    }
    if (launcher.state() != QProcess::NotRunning) {
        launcher.kill();
        launcher.waitForFinished(5000);
    }
    run.exitCode = launcher.exitStatus() == QProcess::NormalExit ? launcher.exitCode() : -1;
    if (!run.problem.isEmpty())
        run.problem += QStringLiteral("; wine said: ")
            + QString::fromLocal8Bit(launcher.readAllStandardError()).right(1500);
    run.summary = summarizeLog(launcher.logPath());
    return run;
}

// The last records of a run, for a failure's message.
QByteArray lastRecords(const QStringList &summary)
{
    return summary.mid(summary.size() - 4).join(QLatin1Char('\n')).toLocal8Bit();
}

// The traces of the ERROR records in the client's patch.log, for a failure's message.
QByteArray errorTraces(const QString &clientDir)
{
    QStringList traces;
    for (const LogRecord &record :
        readLogRecords(QDir(clientDir).filePath(QStringLiteral("patch.log"))))
        if (record.level == QLatin1String("ERROR"))
            traces << record.trace;
    return traces.join(QLatin1Char('\n')).toLocal8Bit();
}

QString needsUpdate(const QString &name, const QByteArray &serverContent, const QString &local)
{
    return QStringLiteral("INFO updateFiles %1 needs an update! (server: %2 - local: %3)")
        .arg(name, crcText(serverContent), local);
}

QByteArray windows1252(const QString &text)
{
    return QTextCodec::codecForName("Windows-1252")->fromUnicode(text);
}

// The user's proxy setting in the prefix's registry, as Internet Options writes it: the plain
// values and the binary DefaultConnectionSettings (version, counter, flags 1 direct | 2 fixed
// proxy, then the proxy, the bypass list and the script address after their lengths), which is
// the one that Wine's WinHTTP reads. An empty server removes the setting.
bool setSystemProxy(const QString &server, const QString &bypass, const QString &folder)
{
    const QString settings
        = QStringLiteral("[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                         "Internet Settings]\r\n");
    QString reg = QStringLiteral("REGEDIT4\r\n\r\n") + settings;
    if (server.isEmpty()) {
        reg += QStringLiteral("\"ProxyEnable\"=-\r\n\"ProxyServer\"=-\r\n\"ProxyOverride\"=-\r\n");
    } else {
        reg += QStringLiteral("\"ProxyEnable\"=dword:00000001\r\n\"ProxyServer\"=\"%1\"\r\n"
                              "\"ProxyOverride\"=\"%2\"\r\n")
                   .arg(server, bypass);
    }
    QByteArray blob;
    const auto dword = [&](quint32 number) {
        for (int i = 0; i < 4; ++i)
            blob.append(char((number >> (8 * i)) & 0xff));
    };
    dword(0x46);
    dword(1);
    dword(server.isEmpty() ? 0x1 : 0x3);
    for (const QByteArray &part : { server.toLatin1(), bypass.toLatin1(), QByteArray() }) {
        dword(quint32(part.size()));
        blob += part;
    }
    blob += QByteArray(32, '\0');
    QStringList bytes;
    for (const char byte : blob)
        bytes << QStringLiteral("%1").arg(quint8(byte), 2, 16, QLatin1Char('0'));
    reg += QStringLiteral("\r\n") + settings.left(settings.size() - 3)
        + QStringLiteral("\\Connections]\r\n\"DefaultConnectionSettings\"=hex:")
        + bytes.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    const QString file = QDir(folder).filePath(QStringLiteral("proxy.reg"));
    if (!writeFile(file, reg.toLatin1()))
        return false;
    const ProcessResult imported = runProcess(QStringLiteral("wine"),
        { QStringLiteral("reg"), QStringLiteral("import"),
            QStringLiteral("Z:") + QDir::toNativeSeparators(file) },
        30000);
    return imported.ended && imported.exitCode == 0;
}

// The screen's DPI in the prefix (Control Panel > Display > Scale: 96 is 100 %), as the
// programs started from now on see it.
bool setScreenDpi(int dpi, const QString &folder)
{
    const QString file = QDir(folder).filePath(QStringLiteral("dpi.reg"));
    const QString reg
        = QStringLiteral("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"
                         "\"LogPixels\"=dword:%1\r\n")
              .arg(dpi, 8, 16, QLatin1Char('0'));
    if (!writeFile(file, reg.toLatin1()))
        return false;
    const ProcessResult imported = runProcess(QStringLiteral("wine"),
        { QStringLiteral("reg"), QStringLiteral("import"),
            QStringLiteral("Z:") + QDir::toNativeSeparators(file) },
        30000);
    return imported.ended && imported.exitCode == 0;
}

} // namespace

class WineEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void fullPatchThenNothingToFetch_data();
    void fullPatchThenNothingToFetch();
    void logIsInTheAnsiCodePage();
    void repairChecksPackFiles();
    void signedSelfUpdateRunsThroughCmd();
    void tamperedSelfUpdateIsRefused();
    void shippedUpdateScriptInstallsTheNextLauncher();
    void cleanRemovesUpdateFiles();
    void lastResortBoxIsAnswered();
    void unwritableFolderShowsTheBox();
    void hardLinkedLogIsReplaced();
    void heldTargetIsReplacedOnceReleased();
    void pathsLongerThan260Characters();
    void systemProxySettingCarriesTheRun();
    void windowFollowsTheScreenScale_data();
    void windowFollowsTheScreenScale();
    void closeDuringStalledTransferEndsPromptly();
    void namesWindowsCannotHoldArePassedOver();
    void heldFileEndsTheRunOnce();
    void readOnlyFilesAreReplaced();
    void deltaUpdateOfAPack_data();
    void deltaUpdateOfAPack();

private:
    QString source() const { return scratch_->file(QStringLiteral("source")); }
    QString mirror() const { return scratch_->file(QStringLiteral("mirror")); }
    QString client() const { return scratch_->file(QStringLiteral("client")); }
    QString inClient(const QString &name) const { return QDir(client()).filePath(name); }

    void writeRelease(const Release &release) const;
    void installRelease(const Release &release) const;
    bool buildMirror(int version, const QStringList &extra = {}, QString *error = nullptr) const;
    void verifyClient(const Release &release) const;
    QStringList clientFiles() const; // the client's files, without the launcher's own
    bool writeSelfUpdate(const QByteArray &script, QString *error) const;

    std::unique_ptr<ScratchFolder> scratch_;
    QSet<QString> launcherFiles_;
};

void WineEndToEndTest::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("WINEPREFIX"),
        "run through scripts/test-windows, which sets up the display and the Wine prefix");
    for (const QString &program : { QStringLiteral("wine"), QStringLiteral("nginx"),
             QStringLiteral("minisign"), QStringLiteral("xdotool") })
        QVERIFY2(haveProgram(program), qPrintable(program + QStringLiteral(" is needed")));
    QVERIFY2(QFileInfo(kPatcher).isFile(), qPrintable(kPatcher + QStringLiteral(" is missing")));
    QVERIFY2(QFileInfo(kSecretKey).isFile(), "the Windows build made no update key");
    QDirIterator it(kReadyFolder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        launcherFiles_ << QDir(kReadyFolder).relativeFilePath(it.next());
    QVERIFY2(launcherFiles_.contains(QStringLiteral("platforms/qwindows.dll")),
        "the ready folder has no platforms/qwindows.dll");
    QTcpServer probe;
    QVERIFY2(probe.listen(QHostAddress::LocalHost, quint16(kPort)),
        qPrintable(QStringLiteral("port %1 is taken").arg(kPort)));
}

// A client folder holding the ready folder, with the test build of the launcher in its place.
void WineEndToEndTest::init()
{
    scratch_ = std::make_unique<ScratchFolder>();
    QFile::setPermissions(scratch_->path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadOther | QFileDevice::ExeOther);
    for (const QString &name : launcherFiles_) {
        const QString to = inClient(name);
        QVERIFY(QDir().mkpath(QFileInfo(to).path()));
        QVERIFY(
            QFile::copy(name == kLauncherName ? kPatcher : QDir(kReadyFolder).filePath(name), to));
    }
}

void WineEndToEndTest::writeRelease(const Release &release) const
{
    QVERIFY(::writeRelease(source(), release));
}

void WineEndToEndTest::installRelease(const Release &release) const
{
    QVERIFY(::writeRelease(client(), release));
}

bool WineEndToEndTest::buildMirror(int version, const QStringList &extra, QString *error) const
{
    return ::buildMirror(source(), mirror(), kPort, version, extra, error);
}

QStringList WineEndToEndTest::clientFiles() const
{
    QStringList names;
    for (const QString &name : filesUnder(client()))
        if (!launcherFiles_.contains(name) && name != QLatin1String("patch.log")
            && name != QLatin1String("VantorZerith.lock")
            && name != QLatin1String("VantorZerith.run.lock"))
            names << name;
    return names;
}

void WineEndToEndTest::verifyClient(const Release &release) const
{
    QStringList names;
    for (const auto &file : release) {
        QVERIFY2(readFile(inClient(file.first)) == file.second,
            qPrintable(file.first + QStringLiteral(" differs")));
        names << file.first;
    }
    names.sort();
    QCOMPARE(clientFiles(), names); // nothing half-written or compressed left behind
}

void WineEndToEndTest::fullPatchThenNothingToFetch_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<bool>("named");
    QTest::newRow("nginx") << Server::Nginx << false;
    QTest::newRow("vantor-mirror serve") << Server::MirrorTool << false;
    QTest::newRow("blanks, accents and CJK, nginx") << Server::Nginx << true;
    QTest::newRow("blanks, accents and CJK, vantor-mirror serve") << Server::MirrorTool << true;
}

void WineEndToEndTest::fullPatchThenNothingToFetch()
{
    QFETCH(Server, server);
    QFETCH(bool, named);
    const Release release = named ? namedRelease() : sampleRelease();
    writeRelease(release);
    QString error;
    QVERIFY2(buildMirror(7, {}, &error), qPrintable(error));
    LoopbackMirror served(kPort);
    QVERIFY2(served.start(server, mirror(), &error), qPrintable(error));

    const LauncherRun first = runLauncher(client());
    QVERIFY2(first.problem.isEmpty(), qPrintable(first.problem));
    QCOMPARE(first.exitCode, 0);
    QVERIFY2(first.summary.contains(kDone), lastRecords(first.summary).constData());
    QCOMPARE(first.summary.last(), kUserExit);
    verifyClient(release);
    if (!named) {
        const QString missing = QStringLiteral("Not found");
        QStringList expected; // a pack comes with its index, unannounced
        for (const auto &file : release)
            if (!file.first.endsWith(QLatin1String(".vnp")))
                expected << needsUpdate(file.first, file.second, missing);
        QCOMPARE(
            workerRecords(first.summary).filter(QStringLiteral(" needs an update! ")), expected);
        QCOMPARE(workerRecords(first.summary).filter(QStringLiteral("DEBUG bz2Decompress")),
            (QStringList { QStringLiteral("DEBUG bz2Decompress Decompressing lib/engine.dll.bz"),
                QStringLiteral("DEBUG bz2Decompress Decompressing pack/ui.vnp.bz"),
                QStringLiteral("DEBUG bz2Decompress Decompressing zerithclient.exe.bz") }));
    }

    // Nothing differs now: nothing is fetched, no file is written again.
    const QDateTime longAgo = QDateTime::currentDateTime().addDays(-3);
    for (const auto &file : release) {
        QFile written(inClient(file.first));
        QVERIFY(written.open(QIODevice::ReadWrite));
        QVERIFY(written.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }
    const LauncherRun second = runLauncher(client());
    QVERIFY2(second.problem.isEmpty(), qPrintable(second.problem));
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(
        workerRecords(second.summary).filter(QStringLiteral(" needs an update! ")), QStringList());
    QVERIFY(second.summary.contains(kDone));
    for (const auto &file : release)
        QVERIFY2(qAbs(QFileInfo(inClient(file.first)).lastModified().secsTo(longAgo)) < 2,
            qPrintable(file.first + QStringLiteral(" was written again")));
    verifyClient(release);
}

// The log is in the system's ANSI code page (Windows-1252 here): an accented name that the
// check finds outdated comes out in that code page, not in UTF-8.
void WineEndToEndTest::logIsInTheAnsiCodePage()
{
    const QString name = QStringLiteral("Données/carte été.txt");
    writeRelease({ { name, QByteArray("the new map") } });
    QString error;
    QVERIFY2(buildMirror(7, {}, &error), qPrintable(error));
    NginxMirror nginx(mirror(), kPort);
    QVERIFY2(nginx.start(&error), qPrintable(error));
    QVERIFY(writeFile(inClient(name), "the old map"));

    const LauncherRun run = runLauncher(client());
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    QCOMPARE(run.exitCode, 0);
    const QByteArray log = readFile(inClient(QStringLiteral("patch.log")));
    const QByteArray line
        = windows1252(QStringLiteral("%1 needs an update! (server: %2 - local: %3)\r\n")
                          .arg(name, crcText("the new map"), crcText("the old map")));
    const int at = log.indexOf("needs an update!");
    QVERIFY2(log.contains(line),
        (log.mid(log.lastIndexOf('\t', at) + 1, 90).toHex(' ') + " vs " + line.toHex(' '))
            .constData());
    QVERIFY(!log.contains(name.toUtf8()));
}

void WineEndToEndTest::repairChecksPackFiles()
{
    const Release release = sampleRelease();
    writeRelease(release);
    QString error;
    QVERIFY2(buildMirror(7, {}, &error), qPrintable(error));
    NginxMirror nginx(mirror(), kPort);
    QVERIFY2(nginx.start(&error), qPrintable(error));
    installRelease(release);
    QByteArray damaged = release.value(3).second; // pack/ui.vnp, same size
    damaged[1000] = char(damaged[1000] ^ 0x55);
    QVERIFY(writeFile(inClient(QStringLiteral("pack/ui.vnp")), damaged));

    const LauncherRun normal = runLauncher(client());
    QVERIFY2(normal.problem.isEmpty(), qPrintable(normal.problem));
    QCOMPARE(normal.exitCode, 0);
    QCOMPARE(
        workerRecords(normal.summary).filter(QStringLiteral(" needs an update! ")), QStringList());
    QCOMPARE(readFile(inClient(QStringLiteral("pack/ui.vnp"))), damaged);

    const LauncherRun repair = runLauncher(client(), { QStringLiteral("repair") });
    QVERIFY2(repair.problem.isEmpty(), qPrintable(repair.problem));
    QCOMPARE(repair.exitCode, 0);
    QVERIFY(repair.summary.contains(QStringLiteral("INFO main Repairing client")));
    QCOMPARE(workerRecords(repair.summary).filter(QStringLiteral(" needs an update! ")),
        QStringList { needsUpdate(
            QStringLiteral("pack/ui.vnp"), release.value(3).second, crcText(damaged)) });
    verifyClient(release);
}

// A new patcher and its script, signed with the launcher's update key.
bool WineEndToEndTest::writeSelfUpdate(const QByteArray &script, QString *error) const
{
    const QString update = scratch_->file(QStringLiteral("update"));
    const QString patcher = QDir(update).filePath(QStringLiteral("newpatch.exe"));
    const QString batch = QDir(update).filePath(QStringLiteral("newpatch.bat"));
    if (!writeFile(patcher, sample(40000, 12)) || !writeFile(batch, script)
        || !sign(patcher, updateComment(8, QStringLiteral("newpatch.exe")), kSecretKey)
        || !sign(batch, updateComment(8, QStringLiteral("newpatch.bat")), kSecretKey)) {
        *error = QStringLiteral("cannot write or sign the update files");
        return false;
    }
    return buildMirror(8,
        { QStringLiteral("--patcher"), patcher, QStringLiteral("--patcher-url"),
            mirrorPrefix(kPort) + QStringLiteral("update/newpatch.exe"), QStringLiteral("--script"),
            batch, QStringLiteral("--script-url"),
            mirrorPrefix(kPort) + QStringLiteral("update/newpatch.bat") },
        error);
}

// Run by cmd.exe in the client folder: a pause (the stand-in program), then a marker of what
// the script saw.
const QByteArray kUpdateScript
    = "@echo off\r\n"
      "wait-a-moment.exe\r\n"
      "if exist newpatch.exe (set exe=yes) else (set exe=no)\r\n"
      "if exist zerithclient.exe (set client=yes) else (set client=no)\r\n"
      "echo args=[%*] exe=%exe% client=%client%> update-marker.txt\r\n";

void WineEndToEndTest::signedSelfUpdateRunsThroughCmd()
{
    const Release release = sampleRelease();
    writeRelease(release);
    QString error;
    QVERIFY2(writeSelfUpdate(kUpdateScript, &error), qPrintable(error));
    NginxMirror nginx(mirror(), kPort);
    QVERIFY2(nginx.start(&error), qPrintable(error));
    QVERIFY(QFile::copy(QDir(kHelpers).filePath(QStringLiteral("vantor-standin.exe")),
        inClient(QStringLiteral("wait-a-moment.exe"))));

    const LauncherRun run = runLauncher(client());
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    QCOMPARE(run.exitCode, 0);
    const QStringList worker = workerRecords(run.summary);
    QVERIFY2(worker.contains(QStringLiteral("INFO updateMySelf New version available: 8")),
        lastRecords(worker).constData());
    QVERIFY(worker.contains(QStringLiteral("DEBUG bz2Decompress Decompressing newpatch.bat.bz")));
    QVERIFY(worker.contains(kDone));
    // cmd.exe ran the script in the client folder, without arguments, once both files had
    // passed and before the client's files were fetched.
    QCOMPARE(readFile(inClient(QStringLiteral("update-marker.txt"))),
        QByteArray("args=[] exe=yes client=no\r\n"));
    QCOMPARE(readFile(inClient(QStringLiteral("newpatch.bat"))), kUpdateScript);
    QVERIFY(QFile::remove(inClient(QStringLiteral("wait-a-moment.exe"))));
    QVERIFY(QFile::remove(inClient(QStringLiteral("wait-a-moment.exe.ran"))));
    QVERIFY(QFile::remove(inClient(QStringLiteral("update-marker.txt"))));
    QVERIFY(QFile::remove(inClient(QStringLiteral("newpatch.exe"))));
    QVERIFY(QFile::remove(inClient(QStringLiteral("newpatch.bat"))));
    verifyClient(release);
}

void WineEndToEndTest::tamperedSelfUpdateIsRefused()
{
    writeRelease(sampleRelease());
    QString error;
    QVERIFY2(writeSelfUpdate(kUpdateScript, &error), qPrintable(error));
    // The script changed on the mirror after it was signed.
    QVERIFY(writeFile(QDir(mirror()).filePath(QStringLiteral("update/newpatch.bat.bz")),
        bzip2("@echo tampered> update-marker.txt\r\n")));
    NginxMirror nginx(mirror(), kPort);
    QVERIFY2(nginx.start(&error), qPrintable(error));

    const LauncherRun run = runLauncher(client());
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    QCOMPARE(run.exitCode, 0);
    const QStringList worker = workerRecords(run.summary);
    QVERIFY2(worker.last().startsWith(QLatin1String("CRITICAL abort "))
            && worker.last().contains(QLatin1String("newpatch.bat")),
        lastRecords(worker).constData());
    QVERIFY(!QFile::exists(inClient(QStringLiteral("update-marker.txt"))));
    for (const auto &file : sampleRelease())
        QVERIFY2(!QFile::exists(inClient(file.first)),
            qPrintable(file.first + QStringLiteral(" was fetched")));
}

// The whole self-update as operators ship it: the next launcher and packaging/newpatch.bat,
// signed by vantor-mirror build --update-key. The script moves the running launcher aside,
// puts the new one in its place and starts it; the new launcher waits for the old run, then
// finds its own version listed and nothing to fetch.
void WineEndToEndTest::shippedUpdateScriptInstallsTheNextLauncher()
{
    const Release release = sampleRelease();
    writeRelease(release);
    const QString update = scratch_->file(QStringLiteral("update"));
    const QByteArray next = readFile(QStringLiteral(VANTOR_WINE_NEXT_PATCHER));
    QVERIFY(!next.isEmpty());
    QVERIFY(writeFile(QDir(update).filePath(QStringLiteral("newpatch.exe")), next));
    QVERIFY(QFile::copy(QStringLiteral(VANTOR_SOURCE_ROOT "/packaging/newpatch.bat"),
        QDir(update).filePath(QStringLiteral("newpatch.bat"))));
    QString error;
    QVERIFY2(
        buildMirror(8,
            { QStringLiteral("--patcher"), QDir(update).filePath(QStringLiteral("newpatch.exe")),
                QStringLiteral("--patcher-url"),
                mirrorPrefix(kPort) + QStringLiteral("update/newpatch.exe"),
                QStringLiteral("--script"), QDir(update).filePath(QStringLiteral("newpatch.bat")),
                QStringLiteral("--script-url"),
                mirrorPrefix(kPort) + QStringLiteral("update/newpatch.bat"),
                QStringLiteral("--update-key"), kSecretKey },
            &error),
        qPrintable(error));
    NginxMirror nginx(mirror(), kPort);
    QVERIFY2(nginx.start(&error), qPrintable(error));

    WineLauncher old(client());
    old.launch();
    QVERIFY(old.waitForStarted(10000));
    // Both runs write to one patch.log: the new launcher empties it as it starts, and the old
    // run, if not over yet, goes on appending to it. The new run comes after the old one's end.
    const QString newRun = QStringLiteral("INFO run Current version 8, server version 8");
    const auto bothDone = [&] {
        const QStringList summary = summarizeLog(old.logPath());
        const int at = summary.indexOf(newRun);
        return summary.contains(QStringLiteral("INFO main Version: 1.8")) && at >= 0
            && summary.indexOf(kDone, at) > at && windowsTitled(kWindowTitle).size() == 2;
    };
    const bool done = waitUntil(bothDone, 90000);
    const QStringList summary = summarizeLog(old.logPath());
    for (int i = 0; i < 2 && closeLauncherWindow(); ++i)
        QThread::msleep(500);
    QVERIFY(old.waitForFinished(10000));
    QVERIFY2(waitUntil([] { return windowsTitled(kWindowTitle).isEmpty(); }, 10000),
        "the new launcher did not end after its window was closed");
    QVERIFY2(done, qPrintable(summary.join(QLatin1Char('\n'))));
    QCOMPARE(old.exitCode(), 0);

    QCOMPARE(readFile(inClient(kLauncherName)), next);
    QCOMPARE(readFile(inClient(QStringLiteral("vantor-patcher.old.exe"))), readFile(kPatcher));
    QVERIFY(!QFile::exists(inClient(QStringLiteral("newpatch.exe"))));
    QVERIFY(QFile::remove(inClient(QStringLiteral("vantor-patcher.old.exe"))));
    QVERIFY(QFile::remove(inClient(QStringLiteral("newpatch.bat"))));
    verifyClient(release);
}

void WineEndToEndTest::cleanRemovesUpdateFiles()
{
    const Release release = sampleRelease();
    writeRelease(release);
    QString error;
    QVERIFY2(buildMirror(7, {}, &error), qPrintable(error));
    ToolMirror served(kPort);
    QVERIFY2(served.start(mirror(), &error), qPrintable(error));
    installRelease(release);
    QVERIFY(writeFile(inClient(QStringLiteral("newpatch.exe")), "old patcher"));
    QVERIFY(writeFile(inClient(QStringLiteral("newpatch.bat")), "@exit 0\r\n"));

    const LauncherRun run = runLauncher(client(), { QStringLiteral("clean") });
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.summary.contains(QStringLiteral("INFO main Cleaning stuff")));
    QVERIFY(run.summary.contains(kDone));
    verifyClient(release); // newpatch.exe and newpatch.bat are gone
}

// "clean" while another program holds newpatch.exe: the deletion fails, the last-resort
// MessageBoxW comes up, the player answers it and the program ends with status 0.
void WineEndToEndTest::lastResortBoxIsAnswered()
{
    QVERIFY(writeFile(inClient(QStringLiteral("newpatch.exe")), "in use"));
    QProcess holder;
    holder.setWorkingDirectory(client());
    holder.start(QStringLiteral("wine"),
        { QDir(kHelpers).filePath(QStringLiteral("vantor-holdfile.exe")),
            QStringLiteral("newpatch.exe"), QStringLiteral("30000") });
    auto stopHolder = qScopeGuard([&holder] {
        holder.kill();
        holder.waitForFinished(5000);
    });
    QVERIFY(waitUntil(
        [&] { return QFile::exists(inClient(QStringLiteral("newpatch.exe.held"))); }, 15000));

    WineLauncher launcher(client());
    launcher.launch({ QStringLiteral("clean") });
    QVERIFY(launcher.waitForStarted(10000));
    QVERIFY2(
        waitUntil([] { return !windowsTitled(QStringLiteral("Critical Error")).isEmpty(); }, 20000),
        "no Critical Error box");
    QVERIFY(windowsTitled(kWindowTitle).isEmpty()); // no window was built
    QVERIFY(answerBox(QStringLiteral("Critical Error"), QStringLiteral("Return")));
    QVERIFY2(launcher.waitForFinished(10000), "the answered box did not end the program");
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    const QList<LogRecord> records = readLogRecords(launcher.logPath());
    QVERIFY(!records.isEmpty());
    QCOMPARE(records.last().level, QStringLiteral("ERROR"));
    QCOMPARE(records.last().message, QStringLiteral("Global Exception catched."));
    QVERIFY(records.last()
                .trace.join(QLatin1Char(' '))
                .contains(QStringLiteral("Unable to delete newpatch.exe")));
    QVERIFY(QFile::exists(inClient(QStringLiteral("newpatch.exe"))));
}

// A client folder the launcher may not write (immutable here, as a protected program folder or
// a read-only share is to a player): the real MessageBoxW names the folder and says what to
// do; answered, the program ends with status 0, and no window and no log are made.
void WineEndToEndTest::unwritableFolderShowsTheBox()
{
    if (QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("+i"), client() }) != 0)
        QSKIP("this file system cannot make a folder immutable");
    auto writable = qScopeGuard([this] {
        QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("-i"), client() });
    });
    WineLauncher launcher(client());
    launcher.launch();
    QVERIFY(launcher.waitForStarted(10000));
    QVERIFY2(waitUntil([] { return !windowsTitled(QStringLiteral("Error")).isEmpty(); }, 20000),
        "no Error box");
    const ProcessResult box
        = runWindowsHelper(QStringLiteral("vantor-boxtext.exe"), { QStringLiteral("Error") });
    // As Windows names the Linux folder: on drive Z:, with backslashes.
    const QString folder
        = QStringLiteral("Z:") + QString(client()).replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString text = QString(box.out).remove(QLatin1Char('\r'));
    QVERIFY2(text.startsWith(QStringLiteral("The launcher cannot write to its folder:\n") + folder
                 + QStringLiteral("\n\nMove the game to a folder that belongs to you, or give "
                                  "this folder write access, then start the launcher "
                                  "again.\n\n(VantorZerith.lock: ")),
        qPrintable(QString::fromLatin1(text.toUtf8().toPercentEncoding(" :\\()."))));
    QVERIFY(windowsTitled(kWindowTitle).isEmpty());
    QVERIFY(answerBox(QStringLiteral("Error"), QStringLiteral("Return")));
    QVERIFY2(launcher.waitForFinished(10000), "the answered box did not end the program");
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    QVERIFY(!QFile::exists(launcher.logPath()));
}

// patch.log that is a second name of a player's file: the log is a file of its own, the
// player's file keeps its content, and the log says so.
void WineEndToEndTest::hardLinkedLogIsReplaced()
{
    const QString playersFile = scratch_->file(QStringLiteral("player's notes.txt"));
    QVERIFY(writeFile(playersFile, "the player's own"));
    QCOMPARE(QProcess::execute(
                 QStringLiteral("ln"), { playersFile, inClient(QStringLiteral("patch.log")) }),
        0);

    const LauncherRun run = runLauncher(client()); // no mirror: the run ends at once
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(readFile(playersFile), QByteArray("the player's own"));
    QVERIFY2(run.summary.contains(QStringLiteral(
                 "WARNING main patch.log was a link: replaced by a file of its own")),
        lastRecords(run.summary).constData());
}

// A client file that another program holds open (reading, sharing it for reading only) while
// the launcher replaces it: held from before the run until a second after the new file has
// arrived, so that the move onto it meets the hold; the move waits for the holder and succeeds.
void WineEndToEndTest::heldTargetIsReplacedOnceReleased()
{
    const Release release = sampleRelease();
    writeRelease(release);
    QString error;
    QVERIFY2(buildMirror(7, {}, &error), qPrintable(error));
    NginxMirror nginx(mirror(), kPort);
    QVERIFY2(nginx.start(&error), qPrintable(error));
    installRelease(release);
    QVERIFY(writeFile(
        inClient(QStringLiteral("lib/engine.dll")), "the old engine, loaded by the game"));

    QProcess holder;
    holder.setWorkingDirectory(client());
    holder.start(QStringLiteral("wine"),
        { QDir(kHelpers).filePath(QStringLiteral("vantor-holdfile.exe")),
            QStringLiteral("lib\\engine.dll"), QStringLiteral("1000"),
            QStringLiteral("lib\\engine.dll.bz") });
    auto stopHolder = qScopeGuard([&holder] {
        holder.kill();
        holder.waitForFinished(5000);
    });
    QVERIFY(waitUntil(
        [&] { return QFile::exists(inClient(QStringLiteral("lib/engine.dll.held"))); }, 15000));

    const LauncherRun run = runLauncher(client());
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.summary.contains(kDone),
        (lastRecords(run.summary) + '\n' + errorTraces(client())).constData());
    QVERIFY(holder.waitForFinished(10000));
    verifyClient(release);
}

void WineEndToEndTest::pathsLongerThan260Characters()
{
    const Release release = { { longName(), sample(5000, 13) },
        { longName() + QStringLiteral(".exe"), sample(7000, 14) } };
    QVERIFY2(QDir::toNativeSeparators(inClient(longName())).size() > 260,
        "the client path is not long enough");
    writeRelease(release);
    QString error;
    QVERIFY2(buildMirror(7, {}, &error), qPrintable(error));
    NginxMirror nginx(mirror(), kPort);
    QVERIFY2(nginx.start(&error), qPrintable(error));

    const LauncherRun first = runLauncher(client());
    QVERIFY2(first.problem.isEmpty(), qPrintable(first.problem));
    QCOMPARE(first.exitCode, 0);
    QVERIFY2(first.summary.contains(kDone), lastRecords(first.summary).constData());
    verifyClient(release);
    // Read back by the check: nothing to fetch the second time.
    const LauncherRun second = runLauncher(client());
    QVERIFY2(second.problem.isEmpty(), qPrintable(second.problem));
    QCOMPARE(
        workerRecords(second.summary).filter(QStringLiteral(" needs an update! ")), QStringList());
}

// A player who set a proxy in Windows: every request of the run goes through it. (The bypass
// list, a proxy script and the variables ahead of the setting: test_proxy, also under Wine.)
void WineEndToEndTest::systemProxySettingCarriesTheRun()
{
    QVERIFY2(haveProgram(QStringLiteral("tinyproxy")), "tinyproxy is needed");
    const Release release { { QStringLiteral("readme"), QByteArray("Welcome!\r\n") },
        { QStringLiteral("lib/engine.dll"), sample(60000, 2) } };
    writeRelease(release);
    QString error;
    QVERIFY2(buildMirror(7, {}, &error), qPrintable(error));
    ToolMirror served(kPort);
    QVERIFY2(served.start(mirror(), &error), qPrintable(error));
    LoopbackProxy proxy;
    QVERIFY2(proxy.start(&error), qPrintable(error));
    QVERIFY(setSystemProxy(proxy.address(), QStringLiteral("<local>"), scratch_->path()));
    const LauncherRun run = runLauncher(client());
    QVERIFY(setSystemProxy(QString(), QString(), scratch_->path()));

    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    QVERIFY2(run.summary.contains(kDone), lastRecords(run.summary).constData());
    verifyClient(release);
    const QStringList expected { // sorted
        QStringLiteral("GET %1lib/engine.dll.bz HTTP/1.1").arg(mirrorPrefix(kPort)),
        QStringLiteral("GET %1patchlist HTTP/1.1").arg(mirrorPrefix(kPort)),
        // the side file of chunked forms, asked for once a compressed file is queued
        QStringLiteral("GET %1patchlist.chunks HTTP/1.1").arg(mirrorPrefix(kPort)),
        QStringLiteral("GET %1readme HTTP/1.1").arg(mirrorPrefix(kPort))
    };
    QStringList requests = proxy.requests();
    requests.sort();
    QCOMPARE(requests, expected);
    QCOMPARE(run.summary.filter(QStringLiteral(" proxyFor ")),
        QStringList { QStringLiteral("INFO proxyFor Connecting to 127.0.0.1:%1 through the proxy "
                                     "http://%2 set by the system's proxy setting")
                          .arg(kPort)
                          .arg(proxy.address()) });
}

void WineEndToEndTest::windowFollowsTheScreenScale_data()
{
    QTest::addColumn<int>("dpi");
    QTest::newRow("100 %") << 96;
    QTest::newRow("125 %") << 120;
    QTest::newRow("150 %") << 144;
    QTest::newRow("200 %") << 192;
}

// Players' laptops at 125 to 200 %: the real launcher's window covers 1024x576 logical pixels
// (its client area grows with the scale), and in the same window, built by the screenshot tool
// on Windows' own platform, every text fits its control, the longest status line too.
void WineEndToEndTest::windowFollowsTheScreenScale()
{
    QFETCH(int, dpi);
    QVERIFY(setScreenDpi(dpi, scratch_->path()));
    struct Restore {
        QString folder;
        ~Restore() { setScreenDpi(96, folder); }
    } restore { scratch_->path() };
    const QSize expected(1024 * dpi / 96, 576 * dpi / 96);

    // No mirror answers: the run ends at once with the longest status line.
    WineLauncher launcher(client());
    launcher.launch();
    QVERIFY(launcher.waitForStarted(10000));
    QVERIFY2(waitUntil([&] { return runHasEnded(readLogRecords(launcher.logPath())); }, 30000),
        "the run did not end");
    QVERIFY(waitUntil([] { return !windowsTitled(kWindowTitle).isEmpty(); }, 10000));
    const ProcessResult measured
        = runWindowsHelper(QStringLiteral("vantor-windowsize.exe"), { kWindowTitle });
    QVERIFY(closeLauncherWindow());
    QVERIFY(launcher.waitForFinished(10000));
    QCOMPARE(measured.exitCode, 0);
    QCOMPARE(measured.out.trimmed(),
        QStringLiteral("%1 %2 %3").arg(expected.width()).arg(expected.height()).arg(dpi));

    // The tool lies in the client folder, beside the launcher's DLLs and plug-ins.
    const QString tool = inClient(QStringLiteral("vantor-screenshot.exe"));
    QVERIFY(QFile::copy(QStringLiteral(VANTOR_WINE_SCREENSHOT), tool));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINEQT_QPA_PLATFORM"), QStringLiteral("windows"));
    QProcess screenshot;
    screenshot.setProcessEnvironment(environment);
    screenshot.setWorkingDirectory(client());
    screenshot.start(QStringLiteral("wine"),
        { QStringLiteral("vantor-screenshot.exe"), QStringLiteral("window.png"),
            QStringLiteral("resources"), QStringLiteral("--status"),
            QStringLiteral("Update failed: no patch server answered. See patch.log."),
            QStringLiteral("--layout"), QStringLiteral("layout.txt") });
    screenshot.closeWriteChannel();
    QVERIFY2(screenshot.waitForFinished(30000) && screenshot.exitCode() == 0,
        screenshot.readAllStandardError().right(1500).constData());
    // CR LF line ends on Windows.
    const QStringList report = QString::fromUtf8(readFile(inClient(QStringLiteral("layout.txt"))))
                                   .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(report.value(0),
        QStringLiteral("window 1024 576 %1 %2").arg(expected.width()).arg(expected.height()));
    QVERIFY(report.size() >= 8); // two status lines, the version, four languages
    for (const QString &line : report.mid(1)) {
        const QStringList fields = line.split(QLatin1Char(' '));
        QVERIFY2(fields.size() >= 5 && fields[3].toInt() <= fields[2].toInt(), qPrintable(line));
    }
    QCOMPARE(QImage(inClient(QStringLiteral("window.png"))).size(), expected);
}

void WineEndToEndTest::closeDuringStalledTransferEndsPromptly()
{
    const QByteArray prefix = mirrorPrefix(kPort).toUtf8();
    StallingMirror stalling("Version\t7\nNewPatchUrl\t" + prefix + "newpatch.exe\nNewScriptUrl\t"
            + prefix + "newpatch.bat\nPatchUrl\t" + prefix + "\nstalled.dat\t"
            + crcText("the new content").toUtf8() + "\n",
        kPort);
    QVERIFY(stalling.start());
    QVERIFY(writeFile(inClient(QStringLiteral("stalled.dat")), "the previous content"));

    WineLauncher launcher(client());
    launcher.launch();
    QVERIFY(launcher.waitForStarted(10000));
    QVERIFY2(
        waitUntil([&] { return stalling.stalledAsked() && !windowsTitled(kWindowTitle).isEmpty(); },
            30000),
        "the run never reached the stalled file");

    // Answered No: the run goes on.
    QVERIFY(closeLauncherWindow());
    QVERIFY2(waitUntil([] { return !windowsTitled(kQuestionTitle).isEmpty(); }, 10000),
        "closing during the run asked no question");
    QVERIFY(answerBox(kQuestionTitle, QStringLiteral("n")));
    QVERIFY(waitUntil([] { return windowsTitled(kQuestionTitle).isEmpty(); }, 5000));
    QVERIFY(!launcher.waitForFinished(500));

    // Answered Yes: the program ends at once, though the transfer still hangs.
    QVERIFY(closeLauncherWindow());
    QVERIFY(waitUntil([] { return !windowsTitled(kQuestionTitle).isEmpty(); }, 10000));
    QElapsedTimer ending;
    ending.start();
    QVERIFY(answerBox(kQuestionTitle, QStringLiteral("y")));
    QVERIFY2(launcher.waitForFinished(3000), "the launcher did not end promptly");
    qInfo("ended %lld ms after the answer", ending.elapsed());
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    const QStringList summary = summarizeLog(launcher.logPath());
    QCOMPARE(summary.count(kUserExit), 1);
    QCOMPARE(summary.last(), kUserExit);
    QCOMPARE(readFile(inClient(QStringLiteral("stalled.dat"))), QByteArray("the previous content"));
    QCOMPARE(clientFiles(), QStringList { QStringLiteral("stalled.dat") });
}

// A list that names files Windows cannot hold and the launcher's own program files (as a
// mirror of another tool could): each is passed over with its WARNING, the rest is patched.
void WineEndToEndTest::namesWindowsCannotHoldArePassedOver()
{
    const Release release = { { QStringLiteral("a.txt"), QByteArray("a") },
        { QStringLiteral("z.txt"), QByteArray("z") } };
    writeRelease(release);
    QString error;
    QVERIFY2(buildMirror(7, {}, &error), qPrintable(error));
    const QString listPath = QDir(mirror()).filePath(QStringLiteral("patchlist"));
    const QStringList skipped { QStringLiteral("q<x.txt"), QStringLiteral("b?/c.txt"),
        QStringLiteral("readme."), QStringLiteral("a.txt:stream"), QStringLiteral("Qt5Widgets.dll"),
        QStringLiteral("platforms/qwindows.dll") };
    QByteArray entries;
    for (const QString &name : skipped)
        entries += name.toUtf8() + '\t' + crcText("from the mirror").toUtf8() + '\n';
    QByteArray list = readFile(listPath);
    const int z = list.indexOf("\nz.txt\t");
    QVERIFY(z > 0);
    list.insert(z + 1, entries); // between a.txt and z.txt
    QVERIFY(writeFile(listPath, list));
    NginxMirror nginx(mirror(), kPort);
    QVERIFY2(nginx.start(&error), qPrintable(error));

    const LauncherRun run = runLauncher(client());
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.summary.contains(kDone), lastRecords(run.summary).constData());
    const QString unholdable = QStringLiteral("WARNING updateFiles Skipping %1: Windows cannot "
                                              "hold this name (< > : \" | ? * or a dot or blank "
                                              "ending a part)");
    const QString launchers = QStringLiteral("WARNING updateFiles Skipping %1: the launcher's own "
                                             "program files change only through its self-update");
    QCOMPARE(run.summary.filter(QStringLiteral("WARNING ")),
        (QStringList { unholdable.arg(skipped[0]), unholdable.arg(skipped[1]),
            unholdable.arg(skipped[2]), unholdable.arg(skipped[3]), launchers.arg(skipped[4]),
            launchers.arg(skipped[5]) }));
    verifyClient(release);
    for (const QString &own :
        { QStringLiteral("Qt5Widgets.dll"), QStringLiteral("platforms/qwindows.dll") })
        QVERIFY2(
            readFile(inClient(own)) == readFile(QDir(kReadyFolder).filePath(own)), qPrintable(own));
}

// A client file that another program holds open (sharing it for reading only) all through the
// run: it is fetched once, its move into place fails after the retry, and the run ends naming
// the file; it is not fetched again, and no later file is.
void WineEndToEndTest::heldFileEndsTheRunOnce()
{
    const Release release = { { QStringLiteral("a.txt"), QByteArray("the new a") },
        { QStringLiteral("z.txt"), QByteArray("z") } };
    writeRelease(release);
    QString error;
    QVERIFY2(buildMirror(7, {}, &error), qPrintable(error));
    NginxMirror nginx(mirror(), kPort);
    QVERIFY2(nginx.start(&error), qPrintable(error));
    QVERIFY(writeFile(inClient(QStringLiteral("a.txt")), "the old a, in use"));

    QProcess holder;
    holder.setWorkingDirectory(client());
    holder.start(QStringLiteral("wine"),
        { QDir(kHelpers).filePath(QStringLiteral("vantor-holdfile.exe")), QStringLiteral("a.txt"),
            QStringLiteral("60000") });
    auto stopHolder = qScopeGuard([&holder] {
        holder.kill();
        holder.waitForFinished(5000);
    });
    QVERIFY(
        waitUntil([&] { return QFile::exists(inClient(QStringLiteral("a.txt.held"))); }, 15000));

    const LauncherRun run = runLauncher(client());
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    QCOMPARE(run.exitCode, 0);
    const QString reason = QStringLiteral("File in use: another program holds a.txt open; close "
                                          "that program and start the launcher again");
    const QStringList worker = workerRecords(run.summary);
    QCOMPARE(worker.mid(worker.size() - 2),
        (QStringList { QStringLiteral("ERROR downloadFile ") + reason,
            QStringLiteral("CRITICAL abort ") + reason }));
    QCOMPARE(worker.filter(QStringLiteral(" attempt ")), QStringList());
    QCOMPARE(worker.filter(QStringLiteral(" needs an update! ")).size(), 2);
    QCOMPARE(readFile(inClient(QStringLiteral("a.txt"))), QByteArray("the old a, in use"));
    QVERIFY(!QFile::exists(inClient(QStringLiteral("z.txt"))));
}

// Windows refuses to replace a file with the read-only attribute (Wine maps a file without
// write permission to it); the launcher takes the attribute off first.
void WineEndToEndTest::readOnlyFilesAreReplaced()
{
    const Release release = { { QStringLiteral("a.txt"), QByteArray("the new a") },
        { QStringLiteral("lib/engine.dll"), sample(20000, 15) } };
    writeRelease(release);
    QString error;
    QVERIFY2(buildMirror(7, {}, &error), qPrintable(error));
    NginxMirror nginx(mirror(), kPort);
    QVERIFY2(nginx.start(&error), qPrintable(error));
    for (const auto &file : release) {
        QVERIFY(writeFile(inClient(file.first), "the old, read-only file"));
        QVERIFY(QFile::setPermissions(inClient(file.first),
            QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup));
    }

    const LauncherRun run = runLauncher(client());
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.summary.contains(kDone),
        (lastRecords(run.summary) + '\n' + errorTraces(client())).constData());
    verifyClient(release);
}

void WineEndToEndTest::deltaUpdateOfAPack_data()
{
    QTest::addColumn<Server>("server");
    QTest::newRow("nginx") << Server::Nginx;
    QTest::newRow("vantor-mirror serve") << Server::MirrorTool;
}

// A client with the last release of a large pack fetches only the chunks it lacks.
void WineEndToEndTest::deltaUpdateOfAPack()
{
    QFETCH(Server, server);
    Release release = sampleRelease();
    const QByteArray oldPack = assetPack(5 * 1024 * 1024, 11);
    release[3].second = oldPack; // pack/ui.vnp
    writeRelease(release);
    QString error;
    QVERIFY2(buildMirror(7, {}, &error), qPrintable(error));
    installRelease(release);
    release[3].second = nextRelease(oldPack);
    release[4].second = sample(700, 40); // its index changes with it
    writeRelease(release);
    QVERIFY2(buildMirror(7, {}, &error), qPrintable(error));
    LoopbackMirror served(kPort);
    QVERIFY2(served.start(server, mirror(), &error), qPrintable(error));

    const LauncherRun run = runLauncher(client());
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    QCOMPARE(run.exitCode, 0);
    const QStringList delta = run.summary.filter(QStringLiteral(" deltaUpdate "));
    QCOMPARE(delta.size(), 1);
    QVERIFY2(delta[0].startsWith(QStringLiteral("INFO deltaUpdate Updating pack/ui.vnp: 0.")),
        lastRecords(run.summary));
    QVERIFY(run.summary.contains(kDone));
    verifyClient(release);
}

QTEST_GUILESS_MAIN(WineEndToEndTest)
#include "test_wineEndToEnd.moc"
