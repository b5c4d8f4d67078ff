// The real launcher as a player meets it: the executable runs in a client
// folder of its own, on a display of its own, against real servers (nginx and
// the operators' `vantor-mirror serve`) holding a mirror that `vantor-mirror
// build` made, with self-updates signed by minisign. Each case reads patch.log
// record by record, checks the client's files by their CRC-32 and closes the
// window the way a window manager does when the player clicks its close
// button; the process must then end with exit status 0.
#include "childProcess.h"
#include "fixtures.h"
#include "launcherProcess.h"
#include "loopbackMirrors.h"
#include "platform/platform.h"
#include "releaseMirror.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const int kPort = VANTOR_E2E_PORT;
const QString kKey = QStringLiteral(VANTOR_E2E_KEY);
const QString kSecretKey = kKey + QStringLiteral(".sec");
const QString kAny = QStringLiteral("*"); // any function column
const int kToolLimitMs = 30000; // for minisign and the mirror tool

QString patchListUrl()
{
    return mirrorPrefix(kPort) + QStringLiteral("patchlist");
}

QByteArray releasedContent(const QString &name)
{
    for (const auto &file : sampleRelease())
        if (file.first == name)
            return file.second;
    return QByteArray();
}

// The mirror folder served by cpp-httplib on the launcher's port, for two launchers in one
// folder: every reply is noted as it begins and as it ends ("begin NAME", "end NAME", in
// order), one file can come slowly, and a file's reply can change while the mirror runs (an
// update host that moved on between two launchers' fetches).
class FolderMirror {
public:
    explicit FolderMirror(const QString &dir)
        : dir_(dir)
    {
    }
    ~FolderMirror() { stop(); }

    // The body of NAME (a path under the mirror folder) takes about totalMs to arrive.
    void setSlow(const QString &name, int totalMs)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slowMs_[name] = totalMs;
    }
    // From now on NAME is answered with this body.
    void replace(const QString &name, const QByteArray &body)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        replaced_[name] = body;
    }

    bool start()
    {
        server_.Get("/vantor-patch/(.*)",
            [this](const httplib::Request &request, httplib::Response &reply) {
                answer(QString::fromStdString(request.matches[1]), reply);
            });
        server_.set_socket_options([](auto sock) {
            int yes = 1;
            setsockopt(
                sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&yes), sizeof yes);
        });
        if (!server_.bind_to_port("127.0.0.1", kPort))
            return false;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        return true;
    }

    void stop()
    {
        stopping_ = true;
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }

    QStringList events() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    bool saw(const QString &event) const { return events().contains(event); }
    int count(const QString &event) const { return events().count(event); }
    // Whether the second patch list was asked for only after the first run's last file was in.
    bool secondListAfter(const QString &lastFile) const
    {
        const int in = position(QStringLiteral("end ") + lastFile);
        return in >= 0 && position(QStringLiteral("begin patchlist"), 2) > in;
    }

private:
    // Where in the order the nth (from 1) such event stands; -1 when there was none.
    int position(const QString &event, int nth = 1) const
    {
        const QStringList all = events();
        int from = -1;
        for (int i = 0; i < nth; ++i)
            if ((from = all.indexOf(event, from + 1)) < 0)
                return -1;
        return from;
    }

    void note(const QString &event)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_ << event;
    }

    void answer(const QString &name, httplib::Response &reply)
    {
        note(QStringLiteral("begin ") + name);
        auto body = std::make_shared<std::string>();
        int totalMs = 0;
        bool found = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            totalMs = slowMs_.value(name);
            if (replaced_.contains(name)) {
                *body = replaced_.value(name).toStdString();
            } else {
                QFile file(QDir(dir_).filePath(name));
                found = !name.contains(QLatin1String("..")) && file.open(QIODevice::ReadOnly);
                *body = file.readAll().toStdString();
            }
        }
        if (!found || body->empty()) {
            reply.status = found ? 200 : 404;
            reply.set_content(std::string(), "application/octet-stream");
            note(QStringLiteral("end ") + name);
            return;
        }
        const size_t pieces = (body->size() + 1023) / 1024;
        const auto pause = std::chrono::microseconds(qint64(totalMs) * 1000 / qint64(pieces));
        reply.set_content_provider(
            body->size(), "application/octet-stream",
            [this, body, pause](size_t offset, size_t, httplib::DataSink &sink) {
                if (pause.count() > 0 && !stopping_)
                    std::this_thread::sleep_for(pause);
                return sink.write(
                    body->data() + offset, std::min<size_t>(1024, body->size() - offset));
            },
            [this, name](bool) { note(QStringLiteral("end ") + name); });
    }

    QString dir_;
    httplib::Server server_;
    std::thread thread_;
    std::atomic<bool> stopping_ { false };
    mutable std::mutex mutex_;
    QHash<QString, int> slowMs_;
    QHash<QString, QByteArray> replaced_;
    QStringList events_;
};

// Answers the launcher's question box by a key press (its buttons' mnemonics:
// "y" for Yes, "n" for No), as the player would. False when no box is open.
bool answerQuestion(const QString &display, const QString &key)
{
    QProcess search;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    search.setProcessEnvironment(environment);
    search.start(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--name"),
            QLatin1Char('^') + kQuestionTitle + QLatin1Char('$') });
    if (!search.waitForFinished(5000))
        return false;
    const QStringList windows = QString::fromLatin1(search.readAllStandardOutput())
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &window : windows) {
        QProcess press;
        press.setProcessEnvironment(environment);
        press.start(QStringLiteral("xdotool"),
            { QStringLiteral("key"), QStringLiteral("--window"), window, key });
        press.waitForFinished(5000);
    }
    return !windows.isEmpty();
}

// What one start of the launcher left behind.
struct LauncherRun {
    QString problem; // empty when the process started, ran and ended by itself
    int exitCode = -1;
    QString out;
    QList<LogRecord> records;
    QStringList summary; // "LEVEL function message"
};

// Starts the launcher in the client folder, waits (bounded) for its run to
// end in patch.log, then closes its window as the player does.
LauncherRun runLauncher(
    const VirtualDisplay &display, const QString &clientDir, const QStringList &arguments = {})
{
    LauncherRun run;
    LauncherProcess launcher(display, clientDir);
    const QString logPath = launcher.logPath();
    launcher.launch(arguments);
    if (!launcher.waitForStarted(5000)) {
        run.problem = QStringLiteral("the launcher did not start");
        return run;
    }

    // waitForFinished doubles as the pause: it also notices a launcher that ended by itself.
    const auto readyToClose
        = [&] { return runHasEnded(readLogRecords(logPath)) && display.hasWindow(kWindowTitle); };
    if (launcher.endedWhileWaiting(readyToClose, 30000, 50)) {
        run.problem = QStringLiteral("the launcher ended before its window was closed");
    } else if (!runHasEnded(readLogRecords(logPath))) {
        const QStringList logged = summarizeLog(logPath);
        run.problem = QStringLiteral("the run did not end within 30 s; the log ends with: ")
            + logged.mid(logged.size() - 3).join(QStringLiteral(" | "));
    } else {
        // finished is emitted right after the run's last record; give the
        // window a moment to apply it, so that closing needs no answer.
        QThread::msleep(300);
        if (!display.closeWindow(kWindowTitle))
            run.problem = QStringLiteral("no window to close");
        else if (!launcher.waitForFinished(10000))
            run.problem = display.hasWindow(kQuestionTitle)
                ? QStringLiteral("closing after the run's end asked a question")
                : QStringLiteral("the launcher did not end after its window was closed");
    }
    launcher.finish(run.problem);
    run.exitCode = launcher.exitCode();
    run.out = QString::fromLocal8Bit(launcher.readAllStandardOutput());
    run.records = readLogRecords(logPath);
    run.summary = summarizeLog(logPath);
    return run;
}

QStringList windowRecords(const QStringList &summary)
{
    QStringList records;
    for (const QString &line : summary)
        if (!isWorkerRecord(line))
            records << line;
    return records;
}

QString record(const QString &level, const QString &function, const QString &message)
{
    return level + QLatin1Char(' ') + function + QLatin1Char(' ') + message;
}

// The start-up's own records may carry any function name.
bool sameRecord(const QString &expected, const QString &actual)
{
    const QString function = expected.section(QLatin1Char(' '), 1, 1);
    if (function != kAny)
        return expected == actual;
    return expected.section(QLatin1Char(' '), 0, 0) == actual.section(QLatin1Char(' '), 0, 0)
        && expected.section(QLatin1Char(' '), 2) == actual.section(QLatin1Char(' '), 2);
}

bool sameRecords(const QStringList &expected, const QStringList &actual)
{
    if (expected.size() != actual.size())
        return false;
    for (int i = 0; i < expected.size(); ++i)
        if (!sameRecord(expected[i], actual[i]))
            return false;
    return true;
}

// The first record that differs, with a few around it; both lists in full
// go to the test's output.
QString firstDifference(const QStringList &expected, const QStringList &actual)
{
    int at = 0;
    while (at < expected.size() && at < actual.size() && sameRecord(expected[at], actual[at]))
        ++at;
    qInfo().noquote() << "expected records:\n " << expected.join(QStringLiteral("\n  "));
    qInfo().noquote() << "written records:\n " << actual.join(QStringLiteral("\n  "));
    return QStringLiteral("record %1 differs (%2 expected, %3 written)\nexpected: %4\nwritten:  %5")
        .arg(at + 1)
        .arg(expected.size())
        .arg(actual.size())
        .arg(expected.value(at, QStringLiteral("(none)")),
            actual.value(at, QStringLiteral("(none)")));
}

// Variadic, since the expected list is often written with braces.
#define COMPARE_RECORDS(actual, ...)                                                               \
    do {                                                                                           \
        const QStringList actualRecords = (actual);                                                \
        const QStringList expectedRecords = (__VA_ARGS__);                                         \
        if (!sameRecords(expectedRecords, actualRecords))                                          \
            QFAIL(qPrintable(firstDifference(expectedRecords, actualRecords)));                    \
    } while (false)

// What the start-up and the window write for a run closed after its end.
QStringList windowRecordsFor(const QStringList &argumentRecords = {})
{
    return QStringList { record(QStringLiteral("INFO"), kAny,
                             QStringLiteral("VantorZerith Patcher log:")),
        record(QStringLiteral("INFO"), kAny, QStringLiteral("Version: 1.7")) }
    + argumentRecords
        + QStringList { record(QStringLiteral("DEBUG"), kAny, QStringLiteral("Loading UI")),
              record(QStringLiteral("DEBUG"), QStringLiteral("setLogger"),
                  QStringLiteral("Logger -> Window")),
              record(QStringLiteral("DEBUG"), QStringLiteral("createInterface"),
                  QStringLiteral("Creating UI")),
              record(QStringLiteral("DEBUG"), QStringLiteral("initialize"),
                  QStringLiteral("Patching thread start")),
              record(QStringLiteral("INFO"), QStringLiteral("setLogger"),
                  QStringLiteral("Logger -> Patcher")),
              record(QStringLiteral("DEBUG"), kAny, QStringLiteral("Showing UI")),
              record(QStringLiteral("INFO"), QStringLiteral("closeEvent"),
                  QStringLiteral("User exit")) };
}

QString info(const QString &function, const QString &message)
{
    return record(QStringLiteral("INFO"), function, message);
}

QStringList listFetched(int serverVersion)
{
    return { info(QStringLiteral("run"), QStringLiteral("Downloading patchlist...")),
        info(QStringLiteral("run"),
            QStringLiteral("Downloading patchlist from da ") + patchListUrl()),
        info(QStringLiteral("run"), QStringLiteral("Patchlist downloaded!")),
        info(QStringLiteral("run"), QStringLiteral("Checking patcher updates.")),
        info(QStringLiteral("run"),
            QStringLiteral("Current version 7, server version %1").arg(serverVersion)) };
}

QStringList clientCheckStarts()
{
    return { info(QStringLiteral("run"), QStringLiteral("Checking client updates.")),
        info(QStringLiteral("updateFiles"), QStringLiteral("Checking file version")) };
}

QString needsUpdate(const QString &name, const QString &local)
{
    return info(QStringLiteral("updateFiles"),
        QStringLiteral("%1 needs an update! (server: %2 - local: %3)")
            .arg(name, crcText(releasedContent(name)), local));
}

QString decompressing(const QString &path)
{
    return record(QStringLiteral("DEBUG"), QStringLiteral("bz2Decompress"),
        QStringLiteral("Decompressing ") + path);
}

const QString kPatchingDone = info(QStringLiteral("run"), QStringLiteral("Patching done!"));

// The worker's records of a full patch into an empty folder: every file is
// "Not found"; the pack comes with its index, compressed files are unpacked.
QStringList fullPatchRecords()
{
    const QString missing = QStringLiteral("Not found");
    return clientCheckStarts()
        + QStringList { needsUpdate(QStringLiteral("data/maps/intro.txt"), missing),
              needsUpdate(QStringLiteral("empty.dat"), missing),
              needsUpdate(QStringLiteral("lib/engine.dll"), missing),
              needsUpdate(QStringLiteral("pack/ui.vnx"), missing),
              needsUpdate(QStringLiteral("readme"), missing),
              needsUpdate(QStringLiteral("zerithclient.exe"), missing),
              decompressing(QStringLiteral("lib/engine.dll.bz")),
              decompressing(QStringLiteral("pack/ui.vnp.bz")),
              decompressing(QStringLiteral("zerithclient.exe.bz")), kPatchingDone };
}

QStringList noUpdateRecords()
{
    return listFetched(7)
        + QStringList { info(
            QStringLiteral("updateMySelf"), QStringLiteral("No new version available!")) };
}

// The client's files apart from the launcher's own and its resources.
QStringList clientFilesIn(const QString &folder)
{
    QStringList names;
    for (const QString &name : filesUnder(folder))
        if (!name.startsWith(QLatin1String("resources/")) && name != QLatin1String("patch.log")
            && name != QLatin1String("VantorZerith.lock")
            && name != QLatin1String("VantorZerith.run.lock"))
            names << name;
    return names;
}

QStringList releasedNames()
{
    QStringList names;
    for (const auto &file : sampleRelease())
        names << file.first;
    return names;
}

QHash<QString, QString> listedVersions(const QString &patchList)
{
    QHash<QString, QString> versions;
    for (const QByteArray &line : readFile(patchList).split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() >= 2)
            versions.insert(QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]));
    }
    return versions;
}

const QString kWaiting = QStringLiteral("Waiting for another launcher in this folder...");

// A process that is not this one's child is gone when no process has its id, or only its
// unreaped zombie is left.
bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const int close = line.lastIndexOf(')');
        return close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'Z';
    }
#ifdef Q_OS_WIN
    return true; // these cases run on an X display only
#else
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
#endif
}

bool launcherEnded(LauncherProcess &launcher)
{
    return launcher.state() == QProcess::NotRunning || launcher.waitForFinished(10);
}

// Closes a launcher's window once its run is over, as a player would: while the run goes on,
// closing asks, and the answer No leaves it running to be tried again a moment later. True
// when the process then ended.
bool closeOnceRunIsOver(
    const VirtualDisplay &display, qint64 pid, const std::function<bool()> &ended)
{
    for (int attempt = 0; attempt < 30 && !ended(); ++attempt) {
        if (!display.closeWindowOf(pid, kWindowTitle)) {
            QThread::msleep(300);
            continue;
        }
        waitUntil([&] { return ended() || display.hasWindow(kQuestionTitle); }, 3000);
        if (display.hasWindow(kQuestionTitle)) {
            answerQuestion(display.name(), QStringLiteral("n"));
            waitUntil([&] { return !display.hasWindow(kQuestionTitle); }, 3000);
            QThread::msleep(300);
        }
    }
    return waitUntil(ended, 5000);
}

// Closes the window of a launcher whose run is over: it must end without a question.
QString closeIdleLauncher(const VirtualDisplay &display, LauncherProcess &launcher)
{
    QThread::msleep(300); // finished comes right after the run's end: let the window apply it
    if (!display.closeWindowOf(launcher.processId(), kWindowTitle))
        return QStringLiteral("no window to close");
    if (!launcher.waitForFinished(10000))
        return display.hasWindow(kQuestionTitle)
            ? QStringLiteral("closing after the run's end asked a question")
            : QStringLiteral("the launcher did not end after its window was closed");
    return QString();
}

bool hasRecord(const QString &logPath, const QString &summaryLine)
{
    return summarizeLog(logPath).contains(summaryLine);
}

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void fullPatchThenNothingToFetch_data();
    void fullPatchThenNothingToFetch();
    void namesThatNeedEncodingRoundTrip_data();
    void namesThatNeedEncodingRoundTrip();
    void repairChecksPackFiles();
    void signedSelfUpdateRunsScriptThenPatches();
    void refusedSelfUpdateRunsNothing_data();
    void refusedSelfUpdateRunsNothing();
    void mirrorDownAbortsRun_data();
    void mirrorDownAbortsRun();
    void cleanRemovesUpdateFilesOnly();
    void closeDuringRunAsksThenAbandonsRun();
    void secondLauncherWaitsForTheFirstRun();
    void secondLauncherCannotSwapTheCheckedScript();
    void cleanWaitsForTheRunningPatch();
    void closingAWaitingWindowIsPrompt();
    void selfUpdateChainEndsWithoutDeadlock_data();
    void selfUpdateChainEndsWithoutDeadlock();

private:
    // A scratch area: source/ (the release), mirror/, client/ (the player's).
    QString source() const { return scratch_->file(QStringLiteral("source")); }
    QString mirror() const { return scratch_->file(QStringLiteral("mirror")); }
    QString client() const { return scratch_->file(QStringLiteral("client")); }
    QString inClient(const QString &name) const { return QDir(client()).filePath(name); }

    void writeRelease() const;
    void installRelease() const; // an up-to-date client, copied by hand
    bool buildMirror(int version, const QStringList &extra = {}, QString *error = nullptr) const;
    void prepareClientFolder() const;
    void verifyClientIsReleased() const;
    // Signed with minisign beside the files, or by the mirror tool itself (--update-key).
    enum class Signer { Minisign, MirrorTool };
    bool writeSelfUpdate(const QString &scriptBody, QString *error,
        const QByteArray &patcherContent = {}, Signer signer = Signer::Minisign) const;

    VirtualDisplay display_;
    void *displayHeld_ = nullptr;
    std::unique_ptr<ScratchFolder> scratch_;
};

void EndToEndTest::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX only: runs the Linux launcher on Xvfb against nginx; the Windows launcher's "
          "end-to-end run is tests/wine, under Wine");
#endif
    for (const QString &program : { QStringLiteral("Xvfb"), QStringLiteral("nginx"),
             QStringLiteral("minisign"), QStringLiteral("bzip2") })
        if (!haveProgram(program))
            QFAIL(qPrintable(program + QStringLiteral(" is needed (scripts/deps.sh installs it)")));
    QVERIFY2(QFileInfo(kSecretKey).isFile(),
        "the build made no update key: minisign was missing at configure time");
    QTcpServer probe;
    QVERIFY2(probe.listen(QHostAddress::LocalHost, quint16(kPort)),
        qPrintable(QStringLiteral("port %1 is taken; configure with another "
                                  "VANTOR_E2E_PORT")
                       .arg(kPort)));
    probe.close();
    QString error;
    QVERIFY2(display_.start(&error), qPrintable(error));
    displayHeld_ = holdDisplayOpen(display_.name());
    QVERIFY2(displayHeld_, "cannot connect to the virtual display");
}

void EndToEndTest::cleanupTestCase()
{
    releaseDisplay(displayHeld_);
}

void EndToEndTest::init()
{
    scratch_ = std::make_unique<ScratchFolder>();
    // nginx's workers may run as another user: the mirror must be readable to them.
    QFile::setPermissions(scratch_->path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadOther | QFileDevice::ExeOther);
    writeRelease();
    prepareClientFolder();
}

void EndToEndTest::writeRelease() const
{
    QVERIFY(::writeRelease(source(), sampleRelease()));
}

void EndToEndTest::installRelease() const
{
    QVERIFY(::writeRelease(client(), sampleRelease()));
}

bool EndToEndTest::buildMirror(int version, const QStringList &extra, QString *error) const
{
    return ::buildMirror(source(), mirror(), kPort, version, extra, error);
}

// The launcher's resources lie beside it in every client folder.
void EndToEndTest::prepareClientFolder() const
{
    copyLauncherResources(client());
}

void EndToEndTest::verifyClientIsReleased() const
{
    const QHash<QString, QString> listed
        = listedVersions(QDir(mirror()).filePath(QStringLiteral("patchlist")));
    for (const auto &file : sampleRelease()) {
        const QByteArray content = readFile(inClient(file.first));
        QVERIFY2(content == file.second, qPrintable(file.first + QStringLiteral(" differs")));
        QCOMPARE(crcText(content), listed.value(file.first));
    }
}

// A new patcher and its script, signed with the launcher's update key; the
// script leaves a marker that tells what it saw when it ran.
bool EndToEndTest::writeSelfUpdate(const QString &scriptBody, QString *error,
    const QByteArray &patcherContent, Signer signer) const
{
    const QString release = scratch_->file(QStringLiteral("update"));
    const QString patcher = QDir(release).filePath(QStringLiteral("newpatch.exe"));
    const QString script = QDir(release).filePath(QStringLiteral("newpatch.bat"));
    const bool minisign = signer == Signer::Minisign;
    if (!writeFile(patcher, patcherContent.isEmpty() ? sample(40000, 9) : patcherContent)
        || !writeFile(script, scriptBody.toUtf8())
        || (minisign
            && !sign(patcher, updateComment(8, QStringLiteral("newpatch.exe")), kSecretKey))
        || (minisign
            && !sign(script, updateComment(8, QStringLiteral("newpatch.bat")), kSecretKey))) {
        *error = QStringLiteral("cannot write or sign the update files");
        return false;
    }
    QStringList update { QStringLiteral("--patcher"), patcher, QStringLiteral("--patcher-url"),
        mirrorPrefix(kPort) + QStringLiteral("update/newpatch.exe"), QStringLiteral("--script"),
        script, QStringLiteral("--script-url"),
        mirrorPrefix(kPort) + QStringLiteral("update/newpatch.bat") };
    if (!minisign)
        update << QStringLiteral("--update-key") << kSecretKey;
    return buildMirror(8, update, error);
}

// The script runs through the shell here; it waits a second so that a
// launcher that did not wait for it would already be fetching client files.
const QString kMarkingScript = QStringLiteral(
    "sleep 1\n"
    "if [ -f newpatch.exe ]; then exe=yes; else exe=no; fi\n"
    "if [ -e zerithclient.exe ]; then client=yes; else client=no; fi\n"
    "printf 'args=%s exe=%s client=%s\\n' \"$#\" \"$exe\" \"$client\" > update-marker.txt\n");

void EndToEndTest::fullPatchThenNothingToFetch_data()
{
    QTest::addColumn<Server>("server");
    QTest::newRow("nginx") << Server::Nginx;
    QTest::newRow("vantor-mirror serve") << Server::MirrorTool;
}

void EndToEndTest::fullPatchThenNothingToFetch()
{
    QFETCH(Server, server);
    QString error;
    QVERIFY2(buildMirror(7, {}, &error), qPrintable(error));
    LoopbackMirror served(kPort);
    QVERIFY2(served.start(server, mirror(), &error), qPrintable(error));

    const LauncherRun first = runLauncher(display_, client());
    QVERIFY2(first.problem.isEmpty(), qPrintable(first.problem));
    QCOMPARE(first.exitCode, 0);
    QVERIFY(first.out.startsWith(QLatin1String("Lock acquired.")));
    COMPARE_RECORDS(windowRecords(first.summary), windowRecordsFor());
    COMPARE_RECORDS(workerRecords(first.summary), noUpdateRecords() + fullPatchRecords());
    QCOMPARE(first.summary.last(), info(QStringLiteral("closeEvent"), QStringLiteral("User exit")));
    verifyClientIsReleased();
    QCOMPARE(clientFilesIn(client()), releasedNames()); // no .bz left behind

    // Nothing differs now: nothing is fetched, so no file is written again.
    const QDateTime longAgo = QDateTime::currentDateTime().addDays(-3);
    for (const QString &name : releasedNames()) {
        QFile file(inClient(name));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }
    const LauncherRun second = runLauncher(display_, client());
    QVERIFY2(second.problem.isEmpty(), qPrintable(second.problem));
    QCOMPARE(second.exitCode, 0);
    COMPARE_RECORDS(windowRecords(second.summary), windowRecordsFor());
    COMPARE_RECORDS(workerRecords(second.summary),
        noUpdateRecords() + clientCheckStarts() + QStringList { kPatchingDone });
    for (const QString &name : releasedNames())
        QVERIFY2(qAbs(QFileInfo(inClient(name)).lastModified().secsTo(longAgo)) < 2,
            qPrintable(name + QStringLiteral(" was written again")));
    verifyClientIsReleased();
}

void EndToEndTest::namesThatNeedEncodingRoundTrip_data()
{
    fullPatchThenNothingToFetch_data();
}

// Names as real clients carry them reach the launcher's folder byte for byte, through each
// server, from a mirror that the operators' tool built; the tool's verify fetches them too.
// (No "?": the tool refuses names that cannot be files on Windows.)
void EndToEndTest::namesThatNeedEncodingRoundTrip()
{
    QFETCH(Server, server);
    const QStringList names { "Game Data/intro movie.txt", "a+b&c=d.txt", "100%.txt", "%41%2F.txt",
        "h#1.txt", "q=x,1;y.txt", QStringLiteral("caf\u00e9/cr\u00e8me.txt"),
        QStringLiteral("\u6f22\u5b57/\u30c7\u30fc\u30bf.txt"), "Game Data/lib/with space.dll" };
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(writeFile(QDir(source()).filePath(names[i]), sample(2000 + i, 20 + i)));
    QString error;
    QVERIFY2(buildMirror(7, {}, &error), qPrintable(error));
    LoopbackMirror served(kPort);
    QVERIFY2(served.start(server, mirror(), &error), qPrintable(error));

    const LauncherRun run = runLauncher(display_, client());
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(workerRecords(run.summary).last(), kPatchingDone);
    verifyClientIsReleased();
    for (int i = 0; i < names.size(); ++i)
        QVERIFY2(readFile(inClient(names[i])) == sample(2000 + i, 20 + i),
            qPrintable(names[i] + QStringLiteral(" differs")));
    QStringList expected = releasedNames() + names;
    expected.sort();
    QCOMPARE(clientFilesIn(client()), expected);

    const ProcessResult verify = runProcess(QStringLiteral(VANTOR_MIRROR_TOOL),
        { QStringLiteral("verify"), patchListUrl() }, kToolLimitMs);
    QVERIFY2(verify.ended && verify.exitCode == 0, qPrintable(verify.out + verify.err));
}

void EndToEndTest::repairChecksPackFiles()
{
    QString error;
    QVERIFY2(buildMirror(7, {}, &error), qPrintable(error));
    NginxMirror nginx(mirror(), kPort);
    QVERIFY2(nginx.start(&error), qPrintable(error));
    installRelease();
    // A damaged pack of the same size.
    QByteArray damaged = releasedContent(QStringLiteral("pack/ui.vnp"));
    damaged[1000] = char(damaged[1000] ^ 0x55);
    QVERIFY(writeFile(inClient(QStringLiteral("pack/ui.vnp")), damaged));
    const QString damagedCrc = crcText(damaged);

    // A normal run does not look at pack files: the damage stays unseen.
    const LauncherRun normal = runLauncher(display_, client());
    QVERIFY2(normal.problem.isEmpty(), qPrintable(normal.problem));
    QCOMPARE(normal.exitCode, 0);
    COMPARE_RECORDS(workerRecords(normal.summary),
        noUpdateRecords() + clientCheckStarts() + QStringList { kPatchingDone });
    QCOMPARE(readFile(inClient(QStringLiteral("pack/ui.vnp"))), damaged);

    // Repair compares every pack file on its own; a changed index comes alone.
    QVERIFY(writeFile(inClient(QStringLiteral("pack/ui.vnx")), "changed index"));
    const LauncherRun repair = runLauncher(display_, client(), { QStringLiteral("repair") });
    QVERIFY2(repair.problem.isEmpty(), qPrintable(repair.problem));
    QCOMPARE(repair.exitCode, 0);
    COMPARE_RECORDS(windowRecords(repair.summary),
        windowRecordsFor({ info(kAny, QStringLiteral("repair")),
            info(kAny, QStringLiteral("Repairing client")) }));
    COMPARE_RECORDS(workerRecords(repair.summary),
        noUpdateRecords() + clientCheckStarts()
            + QStringList { needsUpdate(QStringLiteral("pack/ui.vnp"), damagedCrc),
                needsUpdate(QStringLiteral("pack/ui.vnx"), crcText("changed index")),
                decompressing(QStringLiteral("pack/ui.vnp.bz")), kPatchingDone });
    verifyClientIsReleased();
    QCOMPARE(clientFilesIn(client()), releasedNames());
}

void EndToEndTest::signedSelfUpdateRunsScriptThenPatches()
{
    QString error;
    QVERIFY2(writeSelfUpdate(kMarkingScript, &error), qPrintable(error));
    NginxMirror nginx(mirror(), kPort);
    QVERIFY2(nginx.start(&error), qPrintable(error));

    const LauncherRun run = runLauncher(display_, client());
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    QCOMPARE(run.exitCode, 0);
    COMPARE_RECORDS(windowRecords(run.summary), windowRecordsFor());
    COMPARE_RECORDS(workerRecords(run.summary),
        listFetched(8)
            + QStringList { info(QStringLiteral("updateMySelf"),
                                QStringLiteral("New version available: 8")),
                decompressing(QStringLiteral("newpatch.exe.bz")),
                decompressing(QStringLiteral("newpatch.bat.bz")) }
            + fullPatchRecords());

    // The script ran once both files had passed, with no arguments, in the
    // client folder, and the launcher waited for it before the file check.
    QCOMPARE(readFile(inClient(QStringLiteral("update-marker.txt"))),
        QByteArray("args=0 exe=yes client=no\n"));
    QCOMPARE(readFile(inClient(QStringLiteral("newpatch.exe"))), sample(40000, 9));
    QCOMPARE(readFile(inClient(QStringLiteral("newpatch.bat"))), kMarkingScript.toUtf8());
    verifyClientIsReleased();

    // A pause of a second comes before the script, which itself takes one.
    QDateTime unpacked, checking;
    for (const LogRecord &logged : run.records) {
        const QDateTime at
            = QDateTime::fromString(logged.time, QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
        if (logged.message == QLatin1String("Decompressing newpatch.bat.bz"))
            unpacked = at;
        if (logged.message == QLatin1String("Checking client updates."))
            checking = at;
    }
    QVERIFY(unpacked.isValid() && checking.isValid());
    QVERIFY2(unpacked.msecsTo(checking) >= 1900,
        qPrintable(QStringLiteral("%1 ms between the unpacked script and the file check")
                       .arg(unpacked.msecsTo(checking))));
}

void EndToEndTest::refusedSelfUpdateRunsNothing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("refusedFile");
    QTest::newRow("patcher changed after signing") << "patcher changed"
                                                   << "newpatch.exe";
    QTest::newRow("script changed after signing") << "script changed"
                                                  << "newpatch.bat";
    QTest::newRow("signature of an older release") << "old signature"
                                                   << "newpatch.exe";
    QTest::newRow("script signed by another key") << "foreign key"
                                                  << "newpatch.bat";
    QTest::newRow("patcher without signature") << "no signature"
                                               << "newpatch.exe";
}

void EndToEndTest::refusedSelfUpdateRunsNothing()
{
    QFETCH(QString, fault);
    QFETCH(QString, refusedFile);
    QString error;
    QVERIFY2(writeSelfUpdate(kMarkingScript, &error), qPrintable(error));
    const QDir served(mirror());
    const QString update = scratch_->file(QStringLiteral("update"));
    if (fault == QLatin1String("patcher changed")) {
        QVERIFY(writeFile(
            served.filePath(QStringLiteral("update/newpatch.exe.bz")), bzip2(sample(40000, 10))));
    } else if (fault == QLatin1String("script changed")) {
        QVERIFY(writeFile(served.filePath(QStringLiteral("update/newpatch.bat.bz")),
            bzip2("echo tampered > update-marker.txt\n")));
    } else if (fault == QLatin1String("old signature")) {
        const QString patcher = QDir(update).filePath(QStringLiteral("newpatch.exe"));
        QVERIFY(sign(patcher, updateComment(7, QStringLiteral("newpatch.exe")), kSecretKey));
        QVERIFY(QFile::remove(served.filePath(QStringLiteral("update/newpatch.exe.minisig"))));
        QVERIFY(QFile::copy(patcher + QStringLiteral(".minisig"),
            served.filePath(QStringLiteral("update/newpatch.exe.minisig"))));
    } else if (fault == QLatin1String("foreign key")) {
        const QString foreign = scratch_->file(QStringLiteral("foreign"));
        const ProcessResult made = runProcess(QStringLiteral("minisign"),
            { QStringLiteral("-G"), QStringLiteral("-f"), QStringLiteral("-W"),
                QStringLiteral("-p"), foreign + QStringLiteral(".pub"), QStringLiteral("-s"),
                foreign + QStringLiteral(".sec") },
            kToolLimitMs);
        QVERIFY(made.ended && made.exitCode == 0);
        const QString script = QDir(update).filePath(QStringLiteral("newpatch.bat"));
        QVERIFY(sign(script, updateComment(8, QStringLiteral("newpatch.bat")),
            foreign + QStringLiteral(".sec")));
        QVERIFY(QFile::remove(served.filePath(QStringLiteral("update/newpatch.bat.minisig"))));
        QVERIFY(QFile::copy(script + QStringLiteral(".minisig"),
            served.filePath(QStringLiteral("update/newpatch.bat.minisig"))));
    } else {
        QVERIFY(QFile::remove(served.filePath(QStringLiteral("update/newpatch.exe.minisig"))));
    }
    NginxMirror nginx(mirror(), kPort);
    QVERIFY2(nginx.start(&error), qPrintable(error));

    const LauncherRun run = runLauncher(display_, client());
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    QCOMPARE(run.exitCode, 0);
    COMPARE_RECORDS(windowRecords(run.summary), windowRecordsFor());
    const QStringList worker = workerRecords(run.summary);
    COMPARE_RECORDS(worker.mid(0, worker.size() - 1),
        listFetched(8)
            + QStringList {
                info(QStringLiteral("updateMySelf"), QStringLiteral("New version available: 8")),
                decompressing(QStringLiteral("newpatch.exe.bz")),
                decompressing(QStringLiteral("newpatch.bat.bz")) });
    // The run ends there, with a reason that names the refused file only.
    const QString otherFile = refusedFile == QLatin1String("newpatch.exe")
        ? QStringLiteral("newpatch.bat")
        : QStringLiteral("newpatch.exe");
    QVERIFY2(worker.last().startsWith(QLatin1String("CRITICAL abort "))
            && worker.last().contains(refusedFile) && !worker.last().contains(otherFile),
        qPrintable(worker.last()));
    QVERIFY(!QFile::exists(inClient(QStringLiteral("update-marker.txt"))));
    for (const QString &name : releasedNames())
        QVERIFY2(!QFile::exists(inClient(name)), qPrintable(name + QStringLiteral(" was fetched")));
}

void EndToEndTest::mirrorDownAbortsRun_data()
{
    QTest::addColumn<bool>("serverUp");
    QTest::newRow("nothing listening") << false;
    QTest::newRow("mirror without patch list") << true;
}

void EndToEndTest::mirrorDownAbortsRun()
{
    QFETCH(bool, serverUp);
    QVERIFY(QDir().mkpath(mirror()));
    QVERIFY(writeFile(QDir(mirror()).filePath(QStringLiteral("readme")), "not a list"));
    NginxMirror nginx(mirror(), kPort);
    QString error;
    if (serverUp)
        QVERIFY2(nginx.start(&error), qPrintable(error));

    const LauncherRun run = runLauncher(display_, client());
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    QCOMPARE(run.exitCode, 0);
    COMPARE_RECORDS(windowRecords(run.summary), windowRecordsFor());
    COMPARE_RECORDS(workerRecords(run.summary),
        (QStringList { info(QStringLiteral("run"), QStringLiteral("Downloading patchlist...")),
            info(QStringLiteral("run"),
                QStringLiteral("Downloading patchlist from da ") + patchListUrl()),
            record(QStringLiteral("ERROR"), QStringLiteral("downloadString"),
                QStringLiteral("Unable to download ") + patchListUrl()),
            record(QStringLiteral("CRITICAL"), QStringLiteral("abort"),
                QStringLiteral("Unable to download patchlist")) }));
    for (const LogRecord &logged : run.records)
        if (logged.level == QLatin1String("ERROR"))
            QVERIFY2(!logged.trace.isEmpty(), "the ERROR record has no trace");
    QVERIFY(clientFilesIn(client()).isEmpty());
}

void EndToEndTest::cleanRemovesUpdateFilesOnly()
{
    QString error;
    QVERIFY2(buildMirror(7, {}, &error), qPrintable(error));
    ToolMirror served(kPort);
    QVERIFY2(served.start(mirror(), &error), qPrintable(error));
    installRelease();
    QVERIFY(writeFile(inClient(QStringLiteral("newpatch.exe")), "old patcher"));
    QVERIFY(writeFile(inClient(QStringLiteral("newpatch.bat")), "exit 0\n"));
    // A damaged pack that only a repair would notice: "repair" as the second
    // argument must not turn repair mode on.
    QByteArray damaged = releasedContent(QStringLiteral("pack/ui.vnp"));
    damaged[5] = char(damaged[5] ^ 1);
    QVERIFY(writeFile(inClient(QStringLiteral("pack/ui.vnp")), damaged));

    const LauncherRun run
        = runLauncher(display_, client(), { QStringLiteral("clean"), QStringLiteral("repair") });
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    QCOMPARE(run.exitCode, 0);
    COMPARE_RECORDS(windowRecords(run.summary),
        windowRecordsFor(
            { info(kAny, QStringLiteral("clean")), info(kAny, QStringLiteral("Cleaning stuff")) }));
    COMPARE_RECORDS(workerRecords(run.summary),
        noUpdateRecords() + clientCheckStarts() + QStringList { kPatchingDone });
    QVERIFY(!QFile::exists(inClient(QStringLiteral("newpatch.exe"))));
    QVERIFY(!QFile::exists(inClient(QStringLiteral("newpatch.bat"))));
    QCOMPARE(readFile(inClient(QStringLiteral("pack/ui.vnp"))), damaged);
    QCOMPARE(clientFilesIn(client()), releasedNames());
}

void EndToEndTest::closeDuringRunAsksThenAbandonsRun()
{
    if (!haveProgram(QStringLiteral("xdotool")))
        QFAIL("xdotool is needed (scripts/deps.sh installs it)");
    StallingMirror stalling("Version\t7\n"
                            "NewPatchUrl\t"
            + mirrorPrefix(kPort).toUtf8()
            + "newpatch.exe\n"
              "NewScriptUrl\t"
            + mirrorPrefix(kPort).toUtf8()
            + "newpatch.bat\n"
              "PatchUrl\t"
            + mirrorPrefix(kPort).toUtf8()
            + "\n"
              "stalled.dat\t"
            + crcText("the new content").toUtf8() + "\n",
        kPort);
    QVERIFY(stalling.start());
    QVERIFY(writeFile(inClient(QStringLiteral("stalled.dat")), "the previous content"));

    LauncherProcess launcher(display_, client()); // killed on the way out if it still runs
    launcher.launch();
    QVERIFY(launcher.waitForStarted(5000));
    QVERIFY2(waitUntil([&] { return stalling.stalledAsked() && display_.hasWindow(kWindowTitle); },
                 15000),
        "the run never reached the stalled file");
    const QString logPath = inClient(QStringLiteral("patch.log"));

    // Answered No: the window stays, the run goes on, nothing is logged.
    QVERIFY(display_.closeWindow(kWindowTitle));
    QVERIFY2(waitUntil([&] { return display_.hasWindow(kQuestionTitle); }, 5000),
        "closing during the run asked no question");
    QVERIFY(answerQuestion(display_.name(), QStringLiteral("n")));
    QVERIFY(waitUntil([&] { return !display_.hasWindow(kQuestionTitle); }, 5000));
    QVERIFY(!launcher.waitForFinished(500));
    QVERIFY(display_.hasWindow(kWindowTitle));
    QVERIFY(!summarizeLog(logPath).contains(
        info(QStringLiteral("closeEvent"), QStringLiteral("User exit"))));

    // Answered Yes: the program ends at once, though the transfer still hangs.
    QVERIFY(display_.closeWindow(kWindowTitle));
    QVERIFY(waitUntil([&] { return display_.hasWindow(kQuestionTitle); }, 5000));
    QVERIFY(answerQuestion(display_.name(), QStringLiteral("y")));
    QVERIFY2(launcher.waitForFinished(5000), "the launcher did not end promptly");
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);

    const QStringList summary = summarizeLog(logPath);
    QCOMPARE(summary.count(info(QStringLiteral("closeEvent"), QStringLiteral("User exit"))), 1);
    QCOMPARE(summary.last(), info(QStringLiteral("closeEvent"), QStringLiteral("User exit")));
    COMPARE_RECORDS(workerRecords(summary),
        noUpdateRecords() + clientCheckStarts()
            + QStringList { info(QStringLiteral("updateFiles"),
                QStringLiteral("stalled.dat needs an update! (server: %1 - local: %2)")
                    .arg(crcText("the new content"), crcText("the previous content"))) });
    // The file being fetched keeps its previous content, and nothing half-written is left.
    QCOMPARE(readFile(inClient(QStringLiteral("stalled.dat"))), QByteArray("the previous content"));
    QCOMPARE(clientFilesIn(client()), QStringList { QStringLiteral("stalled.dat") });
}

// Two players' launchers in one folder, the second started while the first fetches its last
// file slowly: the second waits, says so, and fetches nothing until the first run is over;
// then it finds the folder up to date. Side by side, the second's fetch of the same file used
// to cut the first one's short.
void EndToEndTest::secondLauncherWaitsForTheFirstRun()
{
    QString error;
    QVERIFY2(buildMirror(7, {}, &error), qPrintable(error));
    FolderMirror served(mirror());
    served.setSlow(QStringLiteral("zerithclient.exe.bz"), 4000);
    QVERIFY(served.start());

    LauncherProcess first(display_, client());
    first.launch();
    QVERIFY(first.waitForStarted(5000));
    QVERIFY2(
        waitUntil([&] { return served.saw(QStringLiteral("begin zerithclient.exe.bz")); }, 15000),
        "the first run never reached its last file");
    LauncherProcess second(display_, client());
    second.launch();
    QVERIFY(second.waitForStarted(5000));
    // The first run writes no record while its file comes, so the log is the second's own.
    QVERIFY2(waitUntil(
                 [&] { return hasRecord(second.logPath(), info(QStringLiteral("run"), kWaiting)); },
                 3000),
        qPrintable(summarizeLog(second.logPath()).join(QStringLiteral(" | "))));
    QVERIFY(!hasRecord(
        second.logPath(), info(QStringLiteral("run"), QStringLiteral("Downloading patchlist..."))));
    QVERIFY(!served.saw(QStringLiteral("end zerithclient.exe.bz")));

    const QString list = QStringLiteral("begin patchlist");
    QVERIFY2(waitUntil([&] { return served.count(list) == 2; }, 20000),
        "the second launcher never fetched its patch list");
    QVERIFY2(served.secondListAfter(QStringLiteral("zerithclient.exe.bz")),
        qPrintable(served.events().join(QStringLiteral(" | "))));
    QString problem = closeIdleLauncher(display_, first);
    first.finish(problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(first.exitCode(), 0);
    QVERIFY(
        closeOnceRunIsOver(display_, second.processId(), [&] { return launcherEnded(second); }));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(
        QString::fromLocal8Bit(second.readAllStandardOutput()), QStringLiteral("Lock acquired.\n"));

    // Each file came once, for the first run; the second found the folder up to date.
    for (const QString &name : { QStringLiteral("data/maps/intro.txt"),
             QStringLiteral("lib/engine.dll.bz"), QStringLiteral("zerithclient.exe.bz") })
        QCOMPARE(served.count(QStringLiteral("begin ") + name), 1);
    verifyClientIsReleased();
    QCOMPARE(clientFilesIn(client()), releasedNames());
}

// "clean" started while another launcher fetches its last file slowly: it waits for that run,
// saying so, and touches none of its files (the fetch is not started over, the update files
// stay); once the run is over it cleans, and its own run finds the folder up to date.
void EndToEndTest::cleanWaitsForTheRunningPatch()
{
    QString error;
    QVERIFY2(buildMirror(7, {}, &error), qPrintable(error));
    FolderMirror served(mirror());
    served.setSlow(QStringLiteral("zerithclient.exe.bz"), 4000);
    QVERIFY(served.start());
    QVERIFY(writeFile(inClient(QStringLiteral("newpatch.exe")), "old patcher"));
    QVERIFY(writeFile(inClient(QStringLiteral("newpatch.bat")), "exit 0\n"));
    const QString part = inClient(QStringLiteral("zerithclient.exe.bz.vantor-part"));

    LauncherProcess first(display_, client());
    first.launch();
    QVERIFY(first.waitForStarted(5000));
    QVERIFY2(waitUntil(
                 [&] {
                     return served.saw(QStringLiteral("begin zerithclient.exe.bz"))
                         && QFile::exists(part);
                 },
                 15000),
        "the first run never reached its last file");
    LauncherProcess cleaning(display_, client());
    cleaning.launch({ QStringLiteral("clean") });
    QVERIFY(cleaning.waitForStarted(5000));
    QVERIFY2(
        waitUntil(
            [&] { return hasRecord(cleaning.logPath(), info(QStringLiteral("main"), kWaiting)); },
            3000),
        qPrintable(summarizeLog(cleaning.logPath()).join(QStringLiteral(" | "))));
    QThread::msleep(300);
    QVERIFY(!served.saw(QStringLiteral("end zerithclient.exe.bz")));
    QVERIFY(QFile::exists(part));
    QVERIFY(QFile::exists(inClient(QStringLiteral("newpatch.exe"))));
    QVERIFY(QFile::exists(inClient(QStringLiteral("newpatch.bat"))));

    QVERIFY2(waitUntil(
                 [&] {
                     return !QFile::exists(inClient(QStringLiteral("newpatch.exe")))
                         && served.count(QStringLiteral("begin patchlist")) == 2;
                 },
                 20000),
        "clean did not go on after the run");
    QVERIFY(!QFile::exists(inClient(QStringLiteral("newpatch.bat"))));
    QVERIFY2(served.secondListAfter(QStringLiteral("zerithclient.exe.bz")),
        qPrintable(served.events().join(QStringLiteral(" | "))));
    QString problem = closeIdleLauncher(display_, first);
    first.finish(problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(first.exitCode(), 0);
    QVERIFY(closeOnceRunIsOver(
        display_, cleaning.processId(), [&] { return launcherEnded(cleaning); }));
    QCOMPARE(cleaning.exitCode(), 0);

    QCOMPARE(served.count(QStringLiteral("begin zerithclient.exe.bz")), 1);
    verifyClientIsReleased();
    QCOMPARE(clientFilesIn(client()), releasedNames());
}

// The update host moves on to an unsigned script just after the first launcher has checked
// its own; a second launcher started then used to unpack that script over the checked one
// inside the first one's pause before running it. Now the second waits for the first run to
// end, the script that runs is the checked one, and the second refuses what it fetched.
void EndToEndTest::secondLauncherCannotSwapTheCheckedScript()
{
    const QString signedScript = QStringLiteral("echo signed >> update-marker.txt\n");
    QString error;
    QVERIFY2(writeSelfUpdate(signedScript, &error), qPrintable(error));
    FolderMirror served(mirror());
    served.setSlow(QStringLiteral("zerithclient.exe.bz"), 2000);
    QVERIFY(served.start());

    LauncherProcess first(display_, client());
    first.launch();
    QVERIFY(first.waitForStarted(5000));
    QVERIFY2(
        waitUntil(
            [&] { return served.saw(QStringLiteral("end update/newpatch.bat.minisig")); }, 15000),
        "the first run never checked its update");
    served.replace(
        QStringLiteral("update/newpatch.bat.bz"), bzip2("echo unsigned >> update-marker.txt\n"));
    // A later check of the script takes its time, so that a script unpacked beside the first
    // run would still lie there, unchecked, when the first run's pause ends.
    served.setSlow(QStringLiteral("update/newpatch.bat.minisig"), 3000);
    LauncherProcess second(display_, client());
    second.launch();
    QVERIFY(second.waitForStarted(5000));

    QVERIFY2(
        waitUntil([&] { return served.saw(QStringLiteral("end zerithclient.exe.bz")); }, 20000),
        "the first run never reached its last file");
    QVERIFY2(waitUntil([&] { return served.count(QStringLiteral("begin patchlist")) == 2; }, 20000),
        "the second launcher never fetched its patch list");
    // The script that ran is the one that was checked, and nothing of the second run reached
    // the mirror before the first run's last file was in.
    QCOMPARE(readFile(inClient(QStringLiteral("update-marker.txt"))), QByteArray("signed\n"));
    QVERIFY2(served.secondListAfter(QStringLiteral("zerithclient.exe.bz")),
        qPrintable(served.events().join(QStringLiteral(" | "))));
    QString problem = closeIdleLauncher(display_, first);
    first.finish(problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // The second run fetched the changed script, refused it and ran nothing.
    QVERIFY(waitUntil(
        [&] { return served.count(QStringLiteral("end update/newpatch.bat.minisig")) == 2; },
        20000));
    QVERIFY(
        closeOnceRunIsOver(display_, second.processId(), [&] { return launcherEnded(second); }));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(readFile(inClient(QStringLiteral("update-marker.txt"))), QByteArray("signed\n"));
    QVERIFY(!QFile::exists(inClient(QStringLiteral("newpatch.bat"))));
    QVERIFY(readFile(second.logPath()).contains("newpatch.bat failed the authenticity check"));
    verifyClientIsReleased();
}

// A launcher that waits for another one's run (held here by the test itself) fetches nothing;
// closing its window asks as during any run, and Yes ends the program at once.
void EndToEndTest::closingAWaitingWindowIsPrompt()
{
    if (!haveProgram(QStringLiteral("xdotool")))
        QFAIL("xdotool is needed (scripts/deps.sh installs it)");
    platform::FileLock otherRun;
    QVERIFY(otherRun.lock(inClient(QStringLiteral("VantorZerith.run.lock"))));
    LauncherProcess launcher(display_, client());
    launcher.launch();
    QVERIFY(launcher.waitForStarted(5000));
    const QString waiting = info(QStringLiteral("run"), kWaiting);
    QVERIFY(waitUntil(
        [&] { return hasRecord(launcher.logPath(), waiting) && display_.hasWindow(kWindowTitle); },
        10000));
    QVERIFY(!launcher.waitForFinished(1000)); // it goes on waiting

    QVERIFY(display_.closeWindow(kWindowTitle));
    QVERIFY2(waitUntil([&] { return display_.hasWindow(kQuestionTitle); }, 5000),
        "closing a waiting window asked no question");
    QVERIFY(answerQuestion(display_.name(), QStringLiteral("y")));
    QElapsedTimer closing;
    closing.start();
    QVERIFY2(launcher.waitForFinished(3000), "the waiting launcher did not end promptly");
    QVERIFY2(closing.elapsed() < 1500, qPrintable(QString::number(closing.elapsed())));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    const QStringList summary = summarizeLog(launcher.logPath());
    COMPARE_RECORDS(windowRecords(summary), windowRecordsFor());
    COMPARE_RECORDS(workerRecords(summary), QStringList { waiting });
}

void EndToEndTest::selfUpdateChainEndsWithoutDeadlock_data()
{
    QTest::addColumn<bool>("scriptWaitsForNewLauncher");
    QTest::newRow("script starts the new launcher and ends") << false;
    QTest::newRow("script waits for the new launcher") << true;
}

// The old launcher runs from the client folder, fetches the next version and its script
// (signed by vantor-mirror build --update-key), which moves it over the old launcher, starts
// it, deletes itself and ends (or waits for the new launcher). The new launcher waits while the old
// run goes on, then finds its own version listed and the folder up to date. A script that waits for
// the new launcher keeps the old run waiting until the player closes the new window, which stays
// prompt.
void EndToEndTest::selfUpdateChainEndsWithoutDeadlock()
{
    QFETCH(bool, scriptWaitsForNewLauncher);
    const QByteArray next = readFile(QStringLiteral(VANTOR_E2E_NEXT_PATCHER));
    QVERIFY(!next.isEmpty());
    const QString script = QStringLiteral("mv -f newpatch.exe VantorZerith.exe\n"
                                          "chmod +x VantorZerith.exe\n"
                                          "./VantorZerith.exe >/dev/null 2>&1 &\n"
                                          "echo $! > new-launcher.pid\n"
                                          "rm -f newpatch.bat\n")
        + (scriptWaitsForNewLauncher ? QStringLiteral("wait $!\n") : QString());
    QString error;
    QVERIFY2(writeSelfUpdate(script, &error, next, Signer::MirrorTool), qPrintable(error));
    // Not named like the question box's title, which Qt gives a window of the program's name.
    const QString oldLauncher = inClient(QStringLiteral("VantorZerith.exe"));
    QVERIFY(QFile::copy(QStringLiteral(VANTOR_E2E_PATCHER), oldLauncher));
    FolderMirror served(mirror());
    served.setSlow(QStringLiteral("zerithclient.exe.bz"), 3000);
    QVERIFY(served.start());

    LauncherProcess old(display_, client());
    old.launch({}, oldLauncher);
    QVERIFY(old.waitForStarted(5000));
    qint64 newPid = 0;
    QVERIFY2(waitUntil(
                 [&] {
                     return (newPid = readFile(inClient(QStringLiteral("new-launcher.pid")))
                                          .trimmed()
                                          .toLongLong())
                         > 0;
                 },
                 20000),
        "the update script never started the new launcher");
    const auto newEnded = [&] { return processGone(newPid); };
    QVERIFY2(
        waitUntil(
            [&] { return hasRecord(old.logPath(), info(QStringLiteral("run"), kWaiting)); }, 5000),
        "the new launcher does not say that it waits");

    if (scriptWaitsForNewLauncher) {
        // The old run stays in the script's wait: no client file is fetched.
        QThread::msleep(1500);
        QVERIFY(!served.saw(QStringLiteral("begin data/maps/intro.txt")));
        QVERIFY(display_.closeWindowOf(newPid, kWindowTitle));
        QVERIFY2(waitUntil([&] { return display_.hasWindow(kQuestionTitle); }, 5000),
            "closing the waiting window asked no question");
        QVERIFY(answerQuestion(display_.name(), QStringLiteral("y")));
        QVERIFY2(waitUntil(newEnded, 3000), "the waiting launcher did not end promptly");
    }
    QVERIFY2(
        waitUntil([&] { return served.saw(QStringLiteral("end zerithclient.exe.bz")); }, 20000),
        "the old run did not go on after the script");
    if (!scriptWaitsForNewLauncher) {
        const QString list = QStringLiteral("begin patchlist");
        QVERIFY2(waitUntil([&] { return served.count(list) == 2; }, 20000),
            "the new launcher never fetched its patch list");
        QVERIFY2(served.secondListAfter(QStringLiteral("zerithclient.exe.bz")),
            qPrintable(served.events().join(QStringLiteral(" | "))));
    }
    QString problem = closeIdleLauncher(display_, old);
    old.finish(problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(old.exitCode(), 0);
    QVERIFY(closeOnceRunIsOver(display_, newPid, newEnded));

    // The new launcher is the next version: it found nothing to update itself with.
    QCOMPARE(served.count(QStringLiteral("begin update/newpatch.exe.bz")), 1);
    QCOMPARE(served.count(QStringLiteral("begin patchlist")), scriptWaitsForNewLauncher ? 1 : 2);
    QCOMPARE(readFile(oldLauncher), next);
    QVERIFY(!QFile::exists(inClient(QStringLiteral("newpatch.exe"))));
    QVERIFY(!QFile::exists(inClient(QStringLiteral("newpatch.bat"))));
    verifyClientIsReleased();
}

QTEST_GUILESS_MAIN(EndToEndTest)
#include "test_endToEnd.moc"
