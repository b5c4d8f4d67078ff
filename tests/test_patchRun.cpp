// Whole patch runs on the worker's own thread against a real loopback mirror: the order of
// emissions and records, the mirror loop, the client file check and its download queue, the
// abort in the middle of the fetches, the signed self-update and the values a run cannot use.
#include "engine/base/log.h"
#include "engine/files/clientFiles.h"
#include "engine/formats/mirrorFormat.h"
#include "engine/run/abortStatus.h"
#include "engine/run/patcher.h"
#include "fileHold.h"
#include "fixtures.h"
#include "logRecords.h"
#include "patcherProbe.h"
#include "platform/platform.h"
#include "scratch.h"
#include "testServer.h"
#include "testSettings.h"

#include <httplib.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Lets AbortKind be a column type in the status table further down.
Q_DECLARE_METATYPE(AbortKind)

namespace {

const QString kListPath = QStringLiteral("/vantor-patch/patchlist");

// A loopback mirror whose files can be changed while it runs.
class Mirror {
public:
    // One handler answers every GET by looking the path up at that moment, so a later put() takes
    // effect while the server runs. An unknown path gets a 404 with an HTML body.
    Mirror()
    {
        server_.http().Get(
            ".*", [this](const httplib::Request &request, httplib::Response &response) {
                // The lock is held through the hook and the lookup. A hook must therefore not call
                // put() or setOnRequest(): the mutex is not recursive and the server's thread
                // would block on itself.
                std::lock_guard<std::mutex> lock(mutex_);
                if (onRequest_)
                    onRequest_(QString::fromStdString(request.path));
                // httplib has already undone the percent-encoding of the path, so the map is keyed
                // by plain names.
                const auto found = files_.find(request.path);
                if (found == files_.end()) {
                    response.status = 404;
                    response.set_content("<html>missing</html>", "text/html");
                    return;
                }
                response.status = found->second.first;
                response.set_content(found->second.second, "application/octet-stream");
            });
    }
    bool start() { return server_.start(); }
    void put(const QString &path, const QByteArray &body, int status = 200)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second put() for the same path replaces both status and body, which lets a test set up
        // a good mirror first and spoil one file afterwards.
        files_[path.toStdString()] = { status, body.toStdString() };
    }
    // Called with each request's path before it is answered, on the server's thread.
    void setOnRequest(const std::function<void(const QString &)> &onRequest)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        onRequest_ = onRequest;
    }
    QString url(const QString &path) const { return server_.url(path); }
    // Paths asked for under prefix, in order, without the prefix.
    QStringList requestsUnder(const QString &prefix) const
    {
        // Repeats are kept, so a test can count how often a file was asked for. With the prefix
        // "/" every request is listed, without its leading slash.
        QStringList paths;
        for (const QString &path : server_.requestedPaths()) {
            if (path.startsWith(prefix))
                paths << path.mid(prefix.size());
        }
        return paths;
    }

private:
    TestServer server_;
    std::mutex mutex_;
    // Path to status and body, as UTF-8 bytes. Guarded by mutex_, since the test's thread writes
    // it and the server's thread reads it.
    std::map<std::string, std::pair<int, std::string>> files_;
    std::function<void(const QString &)> onRequest_;
};

// Holds what a run needs. comm stands before recorder because the recorder is built with its
// address, and start() must come before base() or run(), since the URLs are those of the running
// mirror.
struct RunRig {
    Mirror mirror; // before the worker: it stops after the worker's connection is gone
    ScratchFolder folder;
    Logger log;
    PatcherCommunication comm;
    EmissionRecorder recorder { &comm };
    // The settings of the rig's workers; start() points them at the mirror.
    RunSettings settings = loopbackSettings();

    RunRig() { log.open(folder.file(QStringLiteral("patch.log"))); }
    bool start()
    {
        if (!mirror.start())
            return false;
        // A test that wants other mirrors sets patchFileUrls after this call, which would
        // otherwise overwrite them.
        settings.patchFileUrls = QStringList { mirror.url(kListPath) };
        return true;
    }
    // Ends with a slash, so a listed name can be appended to it as it is.
    QString base() const { return mirror.url(QStringLiteral("/m/")); }
    // A worker of this rig: its settings and its log.
    void prepare(Patcher &patcher) { patcher.setLogger(log); }
    // A whole run on the worker's thread; true when it ended with finished.
    bool run(int timeoutMs = 20000, const std::function<void(Patcher &)> &setUp = {})
    {
        // The worker gets the settings when it is made, so changes to rig.settings have to be
        // finished before run() is called. setUp is for what is set on the worker itself.
        Patcher patcher(&comm, settings);
        prepare(patcher);
        if (setUp)
            setUp(patcher);
        patcher.start();
        // False means that the time ran out. The worker is then asked to stop, because a QThread
        // must not be destroyed while it is still running.
        const bool finished = recorder.waitForFinished(timeoutMs);
        if (!finished)
            patcher.requestInterruption();
        // finished is emitted from inside the run, so the thread may need a moment more to end;
        // the worker is a local object and goes away on return.
        patcher.wait(5000);
        // Hands over emissions that are still queued for this thread, so the recorder holds all of
        // them before a test compares.
        QCoreApplication::processEvents();
        return finished;
    }
    QStringList records() const
    {
        QStringList lines = summarizeLog(folder.file(QStringLiteral("patch.log")));
        // The record that setLogger writes is the same for every worker, so it is left out and the
        // tests list only what the run itself recorded.
        lines.removeAll(QStringLiteral("INFO setLogger Logger -> Patcher"));
        return lines;
    }
    // With no records the index is -1, for which value() gives an empty string instead of failing.
    QString lastRecord() const { return records().value(records().size() - 1); }
};

// The six emissions that close a successful run, in order. Tests compare them as a block, so an
// added or reordered emission has to be entered here.
const QStringList kNormalEnd { QStringLiteral("statusCurrent Idle."),
    QStringLiteral("statusTotal Update done. Press Start to play!"),
    QStringLiteral("progressTotal 100"), QStringLiteral("progressCurrent 100"),
    QStringLiteral("enableButtons"), QStringLiteral("finished") };

bool endsNormally(const QStringList &events)
{
    // A list with fewer than six events cannot match, so a run that stopped early fails the
    // comparison.
    return events.mid(events.size() - kNormalEnd.size()) == kNormalEnd;
}

// An abort says on the overall status line why the update failed, then gives the Start button
// back and ends the run.
bool endsWithAbort(const QStringList &events, const QString &status)
{
    const QStringList abortEnd { QStringLiteral("statusTotal ") + status,
        QStringLiteral("enableButtons"), QStringLiteral("finished") };
    // The count guards against a run that ends twice, for instance by emitting finished once from
    // the abort and again on the way out.
    return events.mid(events.size() - abortEnd.size()) == abortEnd
        && events.count(QStringLiteral("finished")) == 1 && !endsNormally(events);
}

const QString kInvalidListStatus
    = QStringLiteral("Update failed: the patch list is invalid. See patch.log.");

} // namespace

// Each test builds its own rig with its own mirror, folder and log, so the tests do not depend on
// their order. Only the signing key is shared.
class PatchRunTest : public QObject {
    Q_OBJECT

private slots:
    void runWithNothingToDo();
    void mirrorLoop_data();
    void mirrorLoop();
    void downloadQueue_data();
    void downloadQueue();
    void hostileNamesArePassedOver_data();
    void hostileNamesArePassedOver();
    void namesReachTheMirrorPercentEncoded();
    void listWithTooManyEntriesIsRefused();
    void fileVersions_data();
    void fileVersions();
    void abortDuringTheThirdOfFiveFetches();
    void leftoversOfKilledRunsAreRemoved();
    void abortStatusNamesTheKindOfFailure_data();
    void abortStatusNamesTheKindOfFailure();
    void unusableValues_data();
    void unusableValues();
    void heldClientFileEndsTheRunOnce_data();
    void heldClientFileEndsTheRunOnce();
    void readOnlyClientFilesAreReplaced();
    void selfUpdateRunsTheSignedScriptAndGoesOn();
    void forgedSelfUpdateIsRefused_data();
    void forgedSelfUpdateIsRefused();
    void unreadableSelfUpdateFileIsNoForgery();
    void interruptionEndsTheWaitForTheScript();
    void runWaitsWhileAnotherHoldsTheFolder();
    void interruptionEndsTheWaitForTheFolder();
    void unusableRunLockAbortsTheRun();
    void runLockThatIsALinkIsReplaced();
    void workersKeepTheirOwnSettings();

private:
    // One key pair serves all self-update tests. They ask valid() first and skip themselves when
    // it is false.
    MinisignKey key;
};

// The plainest run: the version is the launcher's own and the one listed file is current. The
// events and records are compared in full, so this test pins their order.
void PatchRunTest::runWithNothingToDo()
{
    RunRig rig;
    QVERIFY(rig.start());
    rig.folder.write(QStringLiteral("readme"), "read me");
    // Port 1 on the loopback address has no server, so the two update URLs would fail if they were
    // fetched. With version 7 on both sides they must stay untouched.
    rig.mirror.put(kListPath,
        QStringLiteral("Version\t7\r\nNewPatchUrl\thttp://127.0.0.1:1/p\r\n"
                       "NewScriptUrl\thttp://127.0.0.1:1/s\r\n"
                       "PatchUrl\t%1\r\nreadme\t%2\r\n")
            .arg(rig.base(), crcOf("read me"))
            .toUtf8());
    QVERIFY(rig.run());
    QCOMPARE(rig.recorder.events,
        (QStringList { "disableButtons", "statusTotal Checking updates.",
            "statusCurrent Obtaining version file.", "statusTotal Checking patcher updates.",
            "statusTotal Checking client updates.", "statusTotal Checking file version",
            "statusCurrent Idle.", "statusTotal Update done. Press Start to play!",
            "progressTotal 100", "progressCurrent 100", "enableButtons", "finished" }));
    QCOMPARE(rig.records(),
        (QStringList { "INFO run Downloading patchlist...",
            "INFO run Downloading patchlist from da " + rig.mirror.url(kListPath),
            "INFO run Patchlist downloaded!", "INFO run Checking patcher updates.",
            "INFO run Current version 7, server version 7",
            "INFO updateMySelf No new version available!", "INFO run Checking client updates.",
            "INFO updateFiles Checking file version", "INFO run Patching done!" }));
    // The update URLs were taken out of the list, so they were not checked as files either.
    QCOMPARE(rig.mirror.requestsUnder(QStringLiteral("/")),
        QStringList { QStringLiteral("vantor-patch/patchlist") });
}

// Each row gives the mirrors in the order in which they are tried, and whether the run finds a
// list in the end.
void PatchRunTest::mirrorLoop_data()
{
    QTest::addColumn<QStringList>("mirrors"); // paths on the mirror, "refused" for a dead port
    QTest::addColumn<bool>("found");
    QTest::newRow("failing, empty, blank and good")
        << QStringList { "/error", "/empty", "/blank", "/good" } << true;
    // A mirror that would fail stands behind the good one; a request to it would leave a record
    // that the test does not expect.
    QTest::newRow("good first: the rest untried") << QStringList { "/good", "/error" } << true;
    QTest::newRow("refused connection then good") << QStringList { "refused", "/good" } << true;
    QTest::newRow("none yields a list") << QStringList { "/error", "/empty", "/blank" } << false;
    // An empty list of mirrors ends in the same abort as a list of mirrors that all fail.
    QTest::newRow("no mirrors at all") << QStringList {} << false;
}

void PatchRunTest::mirrorLoop()
{
    QFETCH(QStringList, mirrors);
    QFETCH(bool, found);
    RunRig rig;
    QVERIFY(rig.start());
    // The body is a usable list, so only the status 500 makes this mirror fail.
    rig.mirror.put(QStringLiteral("/error"), "Version\t7\n", 500);
    rig.mirror.put(QStringLiteral("/empty"), QByteArray());
    // The download succeeds but gives a table without entries, and the run goes on to the next
    // mirror as it does for an empty body.
    rig.mirror.put(QStringLiteral("/blank"), "\r\n   \r\nno tab\r\n");
    // The prefix leads to a dead port, which does no harm because the list names no file to fetch.
    rig.mirror.put(QStringLiteral("/good"), "Version\t7\nPatchUrl\thttp://127.0.0.1:1/\n");
    QStringList urls;
    for (const QString &mirror : mirrors)
        urls << (mirror == QLatin1String("refused") ? QStringLiteral("http://127.0.0.1:1/list")
                                                    : rig.mirror.url(mirror));
    // Replaces the single URL that start() put in.
    rig.settings.patchFileUrls = urls;
    QVERIFY(rig.run());

    // Builds the records the loop has to write: one line for each mirror tried, followed by an
    // ERROR only for a bad status or a refused connection. "/empty" and "/blank" are passed over
    // without an error record.
    QStringList expected { QStringLiteral("INFO run Downloading patchlist...") };
    for (const QString &url : urls) {
        expected << QStringLiteral("INFO run Downloading patchlist from da ") + url;
        if (url.endsWith(QLatin1String("/error")) || url.endsWith(QLatin1String("/list")))
            expected << QStringLiteral("ERROR downloadString Unable to download ") + url;
        // The first good mirror ends the loop, so no line is expected for the ones after it.
        if (url.endsWith(QLatin1String("/good")))
            break;
    }
    const QStringList records = rig.records();
    QCOMPARE(records.mid(0, expected.size()), expected);
    if (found) {
        QCOMPARE(records.value(expected.size()), QStringLiteral("INFO run Patchlist downloaded!"));
        QVERIFY(endsNormally(rig.recorder.events));
    } else {
        // Compares everything after the mirror lines, so the abort must be the one record left.
        QCOMPARE(records.mid(expected.size()),
            QStringList { QStringLiteral("CRITICAL abort Unable to download patchlist") });
        QCOMPARE(rig.recorder.events,
            (QStringList { "disableButtons", "statusTotal Checking updates.",
                "statusCurrent Obtaining version file.",
                "statusTotal Update failed: no patch server answered. See patch.log.",
                "enableButtons", "finished" }));
    }
}

// The queue column holds the exact requests in order. A ".bz" name there means that the file is
// fetched packed and unpacked into the name without that ending.
void PatchRunTest::downloadQueue_data()
{
    QTest::addColumn<QStringList>("listed"); // names; each listed with a version that differs
    QTest::addColumn<bool>("repair");
    QTest::addColumn<QStringList>("queue");
    // One listed index gives two fetches: "pack/ui.vnx" first brings "pack/ui.vnp.bz" and then
    // itself, so the new index never arrives before its pack.
    QTest::newRow("index file brings its pack first")
        << QStringList { "pack/ui.vnx" } << false
        << QStringList { "pack/ui.vnp.bz", "pack/ui.vnx" };
    // Only the last extension is exchanged: "a/b.c.vnx" turns into "a/b.c.vnp.bz", not
    // "a/b.vnp.bz".
    QTest::newRow("dots in the base name")
        << QStringList { "a/b.c.vnx" } << false << QStringList { "a/b.c.vnp.bz", "a/b.c.vnx" };
    QTest::newRow("compressed kinds") << QStringList { "x.dll", "y.exe", "z.bat" } << false
                                      << QStringList { "x.dll.bz", "y.exe.bz", "z.bat.bz" };
    // The extensions are compared with their letter case. "Game.EXE" is fetched unpacked under its
    // own name, and "data.VNP" is an ordinary file, not a pack to pass over.
    QTest::newRow("letter case counts") << QStringList { "Game.EXE", "data.VNP" } << false
                                        << QStringList { "Game.EXE", "data.VNP" };
    // A name that is only a dot and letters has no extension, and a dot in a folder's name is none
    // either, so all three are fetched plainly.
    QTest::newRow("no extension") << QStringList { "readme", "pack/.vnx", "data.old/readme" }
                                  << false
                                  << QStringList { "readme", "pack/.vnx", "data.old/readme" };
    // Outside a repair a listed pack is not compared by itself; its index is what brings it.
    QTest::newRow("pack file alone is passed over")
        << QStringList { "pack/ui.vnp" } << false << QStringList {};
    // In a repair the pack is compared on its own and the index no longer brings it, so the pack
    // is still fetched once and not twice.
    QTest::newRow("repair: pack compared, index alone") << QStringList { "pack/ui.vnp",
        "pack/ui.vnx" } << true << QStringList { "pack/ui.vnp.bz", "pack/ui.vnx" };
    QTest::newRow("names leading out are refused") << QStringList { "../x.dll", "C:/x.exe",
        "\\x.dll", "a/../b", "/abs" } << false << QStringList {};
    // getRemove leaves an entry with an empty value in the table, so its key goes through the
    // check like any file name and is fetched.
    QTest::newRow("control entry left behind by an empty value")
        << QStringList { "NewScriptUrl" } << false << QStringList { "NewScriptUrl" };
    QTest::newRow("table order kept") << QStringList { "b.txt", "a.dll",
        "c/ui.vnx" } << false << QStringList { "b.txt", "a.dll.bz", "c/ui.vnp.bz", "c/ui.vnx" };
}

void PatchRunTest::downloadQueue()
{
    QFETCH(QStringList, listed);
    QFETCH(bool, repair);
    QFETCH(QStringList, queue);
    // The test itself needs the bzip2 program to make the packed bodies.
    if (QStandardPaths::findExecutable(QStringLiteral("bzip2")).isEmpty())
        QSKIP("bzip2 is not installed");
    RunRig rig;
    QVERIFY(rig.start());
    rig.settings.clientRepair = repair;
    const QByteArray packed = bzip2("unpacked");
    // Only the expected names are put on the mirror. Anything else the worker asked for would get
    // a 404.
    for (const QString &name : queue)
        rig.mirror.put(QStringLiteral("/m/") + name,
            name.endsWith(QLatin1String(".bz")) ? packed : ("plain " + name).toUtf8());
    PatchList table;
    // None of the listed files exists in the folder, so each version differs from the local one,
    // the empty one included.
    for (const QString &name : listed)
        table.insertOrReplace(
            name, name == QLatin1String("NewScriptUrl") ? QString() : QStringLiteral("0badc0de"));
    Patcher patcher(&rig.comm, rig.settings);
    rig.prepare(patcher);
    patcher.patchList() = table;
    // Called directly on this thread, without a run around it: no list download, no run lock and
    // no self-update take part.
    patcher.updateFiles(rig.base());

    QCOMPARE(rig.mirror.requestsUnder(QStringLiteral("/m/")), queue);
    const int total = queue.size();
    QStringList overall;
    // The percentage is cut, not rounded: a queue of three gives 33, 66 and 100. An empty queue
    // gives no progress at all.
    for (int position = 1; position <= total; ++position)
        overall << QString::number(int(position * 100.0 / total));
    QCOMPARE(rig.recorder.of(QStringLiteral("progressTotal")), overall);
    for (const QString &name : queue) {
        // "x.dll.bz" is looked for as "x.dll", with the unpacked bytes in it.
        const QString local = name.endsWith(QLatin1String(".bz")) ? name.chopped(3) : name;
        QCOMPARE(rig.folder.read(local),
            name.endsWith(QLatin1String(".bz")) ? QByteArray("unpacked")
                                                : ("plain " + name).toUtf8());
    }
    // Nothing was written outside the client folder.
    QVERIFY(!QFile::exists(rig.folder.file(QStringLiteral("../x.dll"))));
    QVERIFY(!QFile::exists(rig.folder.file(QStringLiteral("../x.dll.bz"))));
    QVERIFY(!QFile::exists(QStringLiteral("/abs")));
}

// Each row pairs the listed names with the only requests allowed and with the exact warnings for
// the rest, so a name can neither be fetched unnoticed nor be dropped without a record.
void PatchRunTest::hostileNamesArePassedOver_data()
{
    QTest::addColumn<QStringList>("listed"); // each with a version that differs
    QTest::addColumn<QStringList>("fetched"); // asked for under the mirror prefix, in order
    QTest::addColumn<QStringList>("warnings"); // the check pass's WARNING messages, in order
    const QString nul = QStringLiteral("game") + QChar(0) + QStringLiteral(".exe");
    // shown is the name as it stands in the log: a control character is written out as an escape,
    // so a name cannot break a record apart.
    const auto control = [](const QString &shown) {
        return QStringLiteral("Skipping %1: the name holds a control character").arg(shown);
    };
    // The second name holds a CR and a tab and would look like the start of another record if it
    // were written as it is; the warning shows them as \x0d and \x09.
    QTest::newRow("control characters")
        << QStringList { nul, "a\rINFO\tforged.txt", "\x1b[2Jclear.txt", "del\x7f.txt",
               "unit\x1f.txt", "kept.txt" }
        << QStringList { "kept.txt" }
        << QStringList { control("game\\x00.exe"), control("a\\x0dINFO\\x09forged.txt"),
               control("\\x1b[2Jclear.txt"), control("del\\x7f.txt"), control("unit\\x1f.txt") };
    QTest::newRow("C1, bidirectional controls and separators")
        << QStringList { QStringLiteral("nel\u0085.txt"), QStringLiteral("csi\u009b2J.txt"),
               QStringLiteral("doc\u202etxt.exe"), QStringLiteral("iso\u2066x\u2069.txt"),
               QStringLiteral("rlm\u200f.txt"), QStringLiteral("line\u2028.txt"),
               QStringLiteral("para\u2029.txt"), QStringLiteral("caf\u00e9\u00a0.txt") }
        << QStringList { QStringLiteral("caf\u00e9\u00a0.txt") }
        << QStringList { control("nel\\x85.txt"), control("csi\\x9b2J.txt"),
               control("doc\\u202etxt.exe"), control("iso\\u2066x\\u2069.txt"),
               control("rlm\\u200f.txt"), control("line\\u2028.txt"), control("para\\u2029.txt") };
    const auto own = [](const QString &name) {
        return QStringLiteral(
            "Skipping %1: the launcher and the player keep their own files under this name")
            .arg(name);
    };
    // The names vary in letter case, in slash or backslash, in a trailing dot or blank and in an
    // added ".bz", since each of these could still end up at the launcher's or the player's own
    // file.
    const QStringList ownNames { "patch.log", "PATCH.LOG", "patch.log.bz", "VantorZerith.lock",
        "VantorZerith.run.lock", "zerith.cfg ", "syserr.txt.", "screenshot/shot0001.jpg",
        "Screenshot\\a.bmp", "newpatch.exe", "newpatch.bat.bz", "NewPatch.Exe." };
    QStringList ownWarnings;
    for (const QString &name : ownNames)
        ownWarnings << own(name);
    // The two allowed names come close on purpose: one only begins like the screenshot folder, and
    // the other is a patch.log in a subfolder.
    QTest::newRow("the launcher's and the player's own files")
        << ownNames + QStringList { "screenshots.txt", "data/patch.log" }
        << QStringList { "screenshots.txt", "data/patch.log" } << ownWarnings;
    // name is the later spelling that is passed over, first the one that came earlier in the list
    // and is kept.
    const auto same = [](const QString &name, const QString &first) {
        return QStringLiteral("Skipping %1: on Windows it is the same file as %2").arg(name, first);
    };
    // Windows itself cannot hold a name with a part that ends in a dot or a blank.
    const bool windows = platform::followsWindowsNaming();
    const auto unholdable = [](const QString &name) {
        return QStringLiteral("Skipping %1: Windows cannot hold this name (< > : \" | ? * or a "
                              "dot or blank ending a part)")
            .arg(name);
    };
    // The first spelling wins and later ones are passed over, whether they differ in letter case,
    // slashes or trailing dots and blanks. "data/map.txt2" is a different file. On Windows two of
    // the names are already refused for their ending, so their reason differs.
    QTest::newRow("one file on Windows")
        << QStringList { "Data/Map.txt", "data/map.txt", "data\\map.txt", "data/map.txt.",
               "data /map.txt ", "DATA/MAP.TXT", "data/map.txt2", "x.dll", "X.DLL" }
        << QStringList { "Data/Map.txt", "data/map.txt2", "x.dll.bz" }
        << QStringList { same("data/map.txt", "Data/Map.txt"),
               same("data\\map.txt", "Data/Map.txt"),
               windows ? unholdable("data/map.txt.") : same("data/map.txt.", "Data/Map.txt"),
               windows ? unholdable("data /map.txt ") : same("data /map.txt ", "Data/Map.txt"),
               same("DATA/MAP.TXT", "Data/Map.txt"), same("X.DLL", "x.dll") };
    // Valid file names elsewhere, which a launcher there patches.
    const QStringList notOnWindows { "q<x.txt", "a>b.txt", "ab:stream", "a.txt::$DATA", "pipe|.txt",
        "quote\".txt", "star*.txt", "what?.txt", "dot./x.txt", "blank /x.txt", "readme.",
        "ends in a blank " };
    QStringList unholdableWarnings;
    for (const QString &name : notOnWindows)
        unholdableWarnings << unholdable(name);
    // The expectation depends on the platform: on Windows only "kept.txt" is fetched and the
    // others are warned about, elsewhere all of them are fetched without a warning.
    QTest::newRow("names Windows cannot hold")
        << notOnWindows + QStringList { "kept.txt" }
        << (windows ? QStringList {} : notOnWindows) + QStringList { "kept.txt" }
        << (windows ? unholdableWarnings : QStringList {});
    const auto launcher = [](const QString &name) {
        return QStringLiteral(
            "Skipping %1: the launcher's own program files change only through its self-update")
            .arg(name);
    };
    // Program, libraries and plugin folders, again in varied letter case and with varied endings.
    // They are refused even though ".exe" and ".dll" files are otherwise fetched.
    const QStringList launcherNames { "vantor-patcher.exe", "VANTOR-PATCHER.EXE.", "Qt5Widgets.dll",
        "qt5core.DLL", "Qt5Gui.dll.bz", "libstdc++-6.dll", "libgcc_s_seh-1.dll",
        "libwinpthread-1.dll", "platforms/qwindows.dll", "Styles\\qwindowsvistastyle.dll",
        "imageformats/qico.dll" };
    QStringList launcherWarnings;
    for (const QString &name : launcherNames)
        launcherWarnings << launcher(name);
    // The rule covers only the places the launcher loads from: a Qt library in a data folder, a
    // "Qt5" name that is no library and a folder that merely ends in "platforms" are all fetched.
    QTest::newRow("the launcher's program files")
        << launcherNames + QStringList { "data/Qt5Widgets.dll", "Qt5.txt", "myplatforms/a.txt" }
        << QStringList { "data/Qt5Widgets.dll.bz", "Qt5.txt", "myplatforms/a.txt" }
        << launcherWarnings;
    // Full case mapping turns the sharp s into "ss" and would make the two names equal. They are
    // compared letter by letter, so both are fetched.
    QTest::newRow("letters that only full case mapping joins stay apart")
        << QStringList { QStringLiteral("stra\u00dfe.txt"), "strasse.txt" }
        << QStringList { QStringLiteral("stra\u00dfe.txt"), "strasse.txt" } << QStringList {};
    const QString longest(1024, QLatin1Char('n'));
    // 1025 characters, one over the limit. The name that is kept has only 200, because file
    // systems commonly hold no more than 255 in one part of a path.
    const QString tooLong = longest + QLatin1Char('n');
    QTest::newRow("name length")
        << QStringList { tooLong, longest.left(200) } << QStringList { longest.left(200) }
        << QStringList {
               QStringLiteral("Skipping %1: the name is longer than 1024 characters").arg(tooLong)
           };
    // One name climbs out of the folder, the other is a Windows device name, which stays a device
    // with an extension added. Both are refused on every platform.
    QTest::newRow("names leading out are named")
        << QStringList { "../x.dll", "NUL.txt" } << QStringList {}
        << QStringList {
               "Skipping ../x.dll: the name leads out of the client folder or onto a device",
               "Skipping NUL.txt: the name leads out of the client folder or onto a device"
           };
}

void PatchRunTest::hostileNamesArePassedOver()
{
    QFETCH(QStringList, listed);
    QFETCH(QStringList, fetched);
    QFETCH(QStringList, warnings);
    if (QStandardPaths::findExecutable(QStringLiteral("bzip2")).isEmpty())
        QSKIP("bzip2 is not installed");
    RunRig rig;
    QVERIFY(rig.start());
    const QByteArray packed = bzip2("from the mirror");
    PatchList table;
    for (const QString &name : listed) {
        QString path = name;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // Each name is offered plain and packed, the refused ones too. If the worker asked for a
        // refused name it would be served and written, so the checks below do not pass merely
        // because of a 404.
        rig.mirror.put(QStringLiteral("/m/") + path, "from the mirror");
        rig.mirror.put(QStringLiteral("/m/") + path + QStringLiteral(".bz"), packed);
        table.insertOrReplace(name, QStringLiteral("0badc0de"));
    }
    const QByteArray playersSettings = "LOCALE 2\r\n";
    // The player's file is there before the pass, and one row lists "zerith.cfg " with a trailing
    // blank; its bytes must be the same afterwards.
    rig.folder.write(QStringLiteral("zerith.cfg"), playersSettings);
    Patcher patcher(&rig.comm, rig.settings);
    patcher.setLogger(rig.log);
    patcher.patchList() = table;
    patcher.updateFiles(rig.base());

    QCOMPARE(rig.mirror.requestsUnder(QStringLiteral("/m/")), fetched);
    QStringList written;
    for (const QString &record : rig.records()) {
        // A record reads "WARNING updateFiles Skipping ...", so the section from the third word on
        // is the message.
        if (record.startsWith(QLatin1String("WARNING ")))
            written << record.section(QLatin1Char(' '), 2);
        // Checked for every record, not just the warnings: a CR from a listed name must not reach
        // the log as it is.
        QVERIFY2(!record.contains(QLatin1Char('\r')), qPrintable(record));
    }
    QCOMPARE(written, warnings);
    QVERIFY(rig.records().contains(QStringLiteral("INFO updateFiles Checking file version")));
    QCOMPARE(rig.folder.read(QStringLiteral("zerith.cfg")), playersSettings);
    // A name cut short at its NUL would have been written as "game".
    QVERIFY(!QFile::exists(rig.folder.file(QStringLiteral("game"))));
    QVERIFY(!QFileInfo(rig.folder.file(QStringLiteral("screenshot"))).exists());
}

// Each name reaches the mirror as the same bytes, through a URL that libcurl takes and whose
// "#" and "?" are not read as the end of the path; the records show the names as listed.
void PatchRunTest::namesReachTheMirrorPercentEncoded()
{
    RunRig rig;
    QVERIFY(rig.start());
    // Each name tests one way to go astray: "%41.txt" would arrive as "A.txt" if its percent sign
    // were not encoded, "#" and "?" would end the path, and a backslash has to become a slash.
    QStringList names { "Game Data/intro movie.txt", "100%.txt", "%41.txt", "q?x=1.txt",
        "h#frag.txt", "a+b&c=d;e,f.txt", QStringLiteral("caf\u00e9/na\u00efve.txt"),
        QStringLiteral("\u6f22\u5b57/\u30c7\u30fc\u30bf.txt"), "tilde~under_score-.txt",
        "back\\slash.txt" };
#ifdef Q_OS_WIN
    names.removeAll(QStringLiteral("q?x=1.txt")); // no Windows file name holds a "?"
#endif
    PatchList table;
    QStringList paths;
    for (const QString &name : names) {
        QString path = name;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        paths << path;
        // Every body is the listed name itself, so a file that was answered with another one's
        // content shows up in the comparison.
        rig.mirror.put(QStringLiteral("/m/") + path, name.toUtf8());
        table.insertOrReplace(name, QStringLiteral("0badc0de"));
    }
    // Listed last, so the names before it have all been fetched when this one ends the pass.
    table.insertOrReplace(QStringLiteral("not there #1.txt"), QStringLiteral("0badc0de"));
    Patcher patcher(&rig.comm, rig.settings);
    patcher.setLogger(rig.log);
    patcher.patchList() = table;
    // Without a run around it, updateFiles lets the abort out as an exception, and the test has to
    // catch it. Coming back normally would mean that the missing file was overlooked.
    try {
        patcher.updateFiles(rig.base());
        QFAIL("the missing file did not end the run");
    } catch (const Patcher::Aborted &) {
    }
    const QString missing = rig.base() + QStringLiteral("not there #1.txt");
    QStringList requested = paths;
    // The missing file is asked for five times before the worker gives up; the other names appear
    // once each.
    for (int attempt = 0; attempt < 5; ++attempt)
        requested << QStringLiteral("not there #1.txt");
    QCOMPARE(rig.mirror.requestsUnder(QStringLiteral("/m/")), requested);
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(rig.folder.read(paths[i]), names[i].toUtf8());
    const QStringList records = rig.records();
    // The records give the URL as the list spells it, with its blank and "#", not in the encoded
    // form that was sent.
    for (int attempt = 1; attempt <= 4; ++attempt)
        QVERIFY(records.contains(
            QStringLiteral("INFO downloadFile Downloading not there #1.txt from %1, attempt %2")
                .arg(missing)
                .arg(attempt)));
    QCOMPARE(records.last(), QStringLiteral("CRITICAL abort Unable to download: ") + missing);
}

// Checks the limit from both sides: exactly 50000 entries are accepted and one more refuses the
// whole list.
void PatchRunTest::listWithTooManyEntriesIsRefused()
{
    RunRig rig;
    QVERIFY(rig.start());
    QByteArray list
        = "Version\t7\nNewPatchUrl\tx\nNewScriptUrl\tx\nPatchUrl\t" + rig.base().toUtf8() + '\n';
    // Four control entries and f4 to f49999, which are 49996 more, make exactly 50000.
    for (int i = 4; i < 50000; ++i)
        list += "f" + QByteArray::number(i) + "\t0\n";
    list += "f4\t1\n"; // a repeated key adds no entry
    rig.mirror.put(kListPath, list);
    // Only this list has the 50001st entry. The repeated f4 in both shows that entries are
    // counted, not lines.
    rig.mirror.put(QStringLiteral("/vantor-patch/bigger"), list + "one-more\t0\n");
    const QString bigger = rig.mirror.url(QStringLiteral("/vantor-patch/bigger"));
    PatcherCommunication comm;
    Patcher patcher(&comm, rig.settings);
    patcher.setLogger(rig.log);
    // The refused list is fetched first, so its ERROR is still the last record only if the
    // accepted list adds none.
    QVERIFY(!patcher.getPatchFile(bigger));
    const std::optional<PatchList> accepted = patcher.getPatchFile(rig.mirror.url(kListPath));
    QVERIFY(accepted);
    QCOMPARE(accepted->size(), 50000);
    const QList<LogRecord> records = readLogRecords(rig.folder.file(QStringLiteral("patch.log")));
    QCOMPARE(records.last().message, QStringLiteral("Unable to download ") + bigger);
    // The message only says that the download failed; the limit is named in the trace.
    QVERIFY(records.last()
                .trace.join(QLatin1Char(' '))
                .contains(QLatin1String("the patch list has more than 50000 entries")));
}

void PatchRunTest::fileVersions_data()
{
    QTest::addColumn<QByteArray>("content"); // "<none>": no file
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("local"); // empty: up to date, else the local version logged
    // cbf43926 is the well-known CRC-32 check value of the digits 1 to 9, so this row pins the
    // checksum itself.
    QTest::newRow("check value") << QByteArray("123456789") << "cbf43926"
                                 << "";
    // parsePatchList leaves the CR in the value, so the comparison has to strip it, or every file
    // of a CR LF list would be fetched in each run.
    QTest::newRow("CR of a CR LF list") << QByteArray("123456789") << "cbf43926\r"
                                        << "";
    QTest::newRow("white space around") << QByteArray("123456789") << " \tcbf43926 "
                                        << "";
    // Local versions are written in lower case and compared as text, so this file counts as
    // outdated although the number is the same.
    QTest::newRow("upper-case hex never matches") << QByteArray("123456789") << "CBF43926"
                                                  << "cbf43926";
    // The CRC-32 of no bytes is 0, so an empty file that exists is up to date here. The next row
    // has the same version and no file, and is fetched.
    QTest::newRow("empty file") << QByteArray() << "00000000"
                                << "";
    QTest::newRow("missing file") << QByteArray("<none>") << "00000000"
                                  << "Not found";
    // A file that is not there has the text "Not found" as its version. A list with that same text
    // matches it, so nothing is fetched.
    QTest::newRow("missing file listed as Not found") << QByteArray("<none>") << "Not found"
                                                      << "";
}

void PatchRunTest::fileVersions()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, listed);
    QFETCH(QString, local);
    RunRig rig;
    QVERIFY(rig.start());
    if (content != "<none>")
        rig.folder.write(QStringLiteral("data.txt"), content);
    rig.mirror.put(QStringLiteral("/m/data.txt"), "fresh");
    PatchList table;
    table.insertOrReplace(QStringLiteral("data.txt"), listed);
    Patcher patcher(&rig.comm, rig.settings);
    rig.prepare(patcher);
    patcher.patchList() = table;
    patcher.updateFiles(rig.base());
    QStringList expected { QStringLiteral("INFO updateFiles Checking file version") };
    if (!local.isEmpty())
        expected << QStringLiteral("INFO updateFiles data.txt needs an update! (server: %1 - "
                                   "local: %2)")
                        .arg(clientFiles::cleanFileVersion(listed), local);
    QCOMPARE(rig.records(), expected);
    // One request when the versions differ, none when they match.
    QCOMPARE(rig.mirror.requestsUnder(QStringLiteral("/m/")).size(), local.isEmpty() ? 0 : 1);
}

// A file in the middle of the queue cannot be fetched: the ones before it stay, the ones after it
// are never asked for, and the run ends with an abort.
void PatchRunTest::abortDuringTheThirdOfFiveFetches()
{
    RunRig rig;
    QVERIFY(rig.start());
    QString list = QStringLiteral("Version\t7\nPatchUrl\t%1\n").arg(rig.base());
    for (int i = 1; i <= 5; ++i) {
        list += QStringLiteral("f%1.txt\t0badc0de\n").arg(i);
        // f3.txt is listed but not on the mirror, so it is answered with a 404.
        if (i != 3)
            rig.mirror.put(QStringLiteral("/m/f%1.txt").arg(i), "content");
    }
    rig.mirror.put(kListPath, list.toUtf8());
    QVERIFY(rig.run());
    const QStringList events = rig.recorder.events;
    QVERIFY(
        endsWithAbort(events, QStringLiteral("Update failed: a download failed. See patch.log.")));
    // With five files each step is 20. The 60 is sent before the third fetch, so it appears
    // although that fetch fails.
    QCOMPARE(rig.recorder.of(QStringLiteral("progressTotal")), (QStringList { "20", "40", "60" }));
    // The bar stays at the third file; the status line says the update failed there.
    const QStringList totals = rig.recorder.of(QStringLiteral("statusTotal"));
    QCOMPARE(totals.mid(totals.size() - 2),
        (QStringList {
            "Updating client: file 3 of 5", "Update failed: a download failed. See patch.log." }));
    // Five requests for f3.txt in a row and none for f4.txt or f5.txt.
    QCOMPARE(rig.mirror.requestsUnder(QStringLiteral("/m/")),
        (QStringList { "f1.txt", "f2.txt", "f3.txt", "f3.txt", "f3.txt", "f3.txt", "f3.txt" }));
    QCOMPARE(rig.lastRecord(),
        QStringLiteral("CRITICAL abort Unable to download: %1f3.txt").arg(rig.base()));
    QVERIFY(!rig.records().contains(QStringLiteral("INFO run Patching done!")));
}

// Every listed file is current, so nothing is fetched and whatever disappears was removed by the
// check pass itself.
void PatchRunTest::leftoversOfKilledRunsAreRemoved()
{
    RunRig rig;
    QVERIFY(rig.start());
    const QStringList listed { "a/x.dll", "pack/ui.vnx", "readme" };
    QString list = QStringLiteral("Version\t7\nPatchUrl\t%1\n").arg(rig.base());
    for (const QString &name : listed) {
        rig.folder.write(name, "up to date");
        list += QStringLiteral("%1\t%2\n").arg(name, crcOf("up to date"));
    }
    rig.mirror.put(kListPath, list.toUtf8());
    // What killed runs leave under the launcher's own names: temporary files of listed files,
    // of the self-update and of the accepted release, and compressed files never unpacked.
    const QStringList ours { "VantorZerith.release.vantor-part", "a/x.dll.bz",
        "a/x.dll.bz.vantor-part", "a/x.dll.vantor-part", "newpatch.bat.bz.vantor-part",
        "newpatch.exe.bz", "newpatch.exe.vantor-part", "pack/ui.vnp.bz",
        "pack/ui.vnp.bz.vantor-part", "pack/ui.vnx.vantor-part", "readme.vantor-part" };
    // Not the launcher's: .bz files it never fetches, temporary names of files that are not
    // listed (beside listed ones, too), and folders the list does not reach.
    const QStringList others { "a/player.bz", "readme.bz", "elsewhere/y.vantor-part",
        "notes.txt.vantor-part", "a/player.txt.vantor-part", "pack/other.vnp.bz.vantor-part",
        "readme.txt.vantor-part" };
    for (const QString &name : ours + others)
        rig.folder.write(name, "left");

    QVERIFY(rig.run());
    QVERIFY(endsNormally(rig.recorder.events));
    // What must be left: the log and the lock of this run, the listed files and everything that is
    // not the launcher's. The sum is sorted before it is compared.
    QStringList expected = QStringList { "patch.log", "VantorZerith.run.lock" } + listed + others;
    expected.sort();
    QCOMPARE(filesUnder(rig.folder.path()), expected);
    QStringList removed;
    for (const QString &record : rig.records()) {
        if (record.startsWith(QLatin1String("INFO updateFiles Removed leftover ")))
            removed << record.mid(int(strlen("INFO updateFiles Removed leftover ")));
    }
    // ours is written in sorted order, upper case before lower, and the records have to name the
    // removed files in that order.
    QCOMPARE(removed, ours);
    QCOMPARE(rig.mirror.requestsUnder(QStringLiteral("/m/")), QStringList());
}

// heldFile matters for a held file only and is empty in the other rows. The texts are what the
// player reads, so they are compared word for word.
void PatchRunTest::abortStatusNamesTheKindOfFailure_data()
{
    QTest::addColumn<AbortKind>("kind");
    QTest::addColumn<QString>("heldFile");
    QTest::addColumn<QString>("status");
    QTest::newRow("no patch list") << AbortKind::NoPatchList << ""
                                   << "Update failed: no patch server answered. See patch.log.";
    QTest::newRow("invalid list") << AbortKind::InvalidPatchList << "" << kInvalidListStatus;
    QTest::newRow("download failed for good") << AbortKind::DownloadFailed << ""
                                              << "Update failed: a download failed. See patch.log.";
    QTest::newRow("extraction") << AbortKind::ExtractFailed << ""
                                << "Update failed: a file could not be unpacked. See patch.log.";
    QTest::newRow("self-update refused")
        << AbortKind::SelfUpdateRefused << ""
        << "Update failed: the new patcher was refused. See patch.log.";
    QTest::newRow("update script not started")
        << AbortKind::ScriptNotRun << ""
        << "Update failed: the update script did not run. See patch.log.";
    QTest::newRow("unreadable client file")
        << AbortKind::FileUnreadable << ""
        << "Update failed: a client file is unreadable. See patch.log.";
    QTest::newRow("folder not locked")
        << AbortKind::FolderNotLocked << ""
        << "Update failed: the client folder cannot be locked. See patch.log.";
    QTest::newRow("full disk") << AbortKind::DiskFull << ""
                               << "Update failed: not enough disk space. See patch.log.";
    QTest::newRow("file held") << AbortKind::FileInUse << "zerithclient.exe"
                               << "Update failed: close the program using zerithclient.exe.";
    // A backslash separates folders here as a slash does, so only the last part is shown.
    QTest::newRow("file held in a folder") << AbortKind::FileInUse << "lib\\engine.dll"
                                           << "Update failed: close the program using engine.dll.";
    // A long name keeps its first 11 and last 10 characters with "..." between them, 24 in all, so
    // the extension stays readable. The folder is dropped before that.
    QTest::newRow("long held name shortened")
        << AbortKind::FileInUse << "data/a-very-long-file-name-of-the-game.pack"
        << "Update failed: close the program using a-very-long...-game.pack.";
    // The file's name repeats the words of the full-disk status; the text must follow from the
    // kind and not from words in a message.
    QTest::newRow("held name with the words of another kind")
        << AbortKind::FileInUse << "not enough disk space.txt"
        << "Update failed: close the program using not enough ... space.txt.";
    QTest::newRow("a kind not named") << AbortKind::Unexpected << ""
                                      << "Update failed. See patch.log.";
}

void PatchRunTest::abortStatusNamesTheKindOfFailure()
{
    QFETCH(AbortKind, kind);
    QFETCH(QString, heldFile);
    QFETCH(QString, status);
    QCOMPARE(abortStatusText(kind, heldFile), status);
}

// reason is the key that the abort must name. Each row leaves out or spoils one control value, and
// some rows show when a missing value does not matter.
void PatchRunTest::unusableValues_data()
{
    QTest::addColumn<QString>("list"); // MIRROR: the mirror prefix
    QTest::addColumn<QString>("reason"); // empty: the run ends normally
    QTest::newRow("Version missing") << "PatchUrl\tMIRROR\n"
                                     << "Version";
    QTest::newRow("Version empty") << "Version\t\nPatchUrl\tMIRROR\n"
                                   << "Version";
    QTest::newRow("Version not a number") << "Version\tseven\nPatchUrl\tMIRROR\n"
                                          << "Version";
    // Blanks, a plus sign and the CR are accepted around the number, so this is read as 7 and no
    // update is due.
    QTest::newRow("Version with a sign and spaces") << "Version\t +7 \r\nPatchUrl\tMIRROR\r\n"
                                                    << "";
    // 8 is newer than the launcher's 7, so both update URLs are needed. With version 7 they may be
    // left out.
    QTest::newRow("update due without NewPatchUrl")
        << "Version\t8\nNewScriptUrl\thttp://127.0.0.1:1/s\nPatchUrl\tMIRROR\n"
        << "NewPatchUrl";
    QTest::newRow("update due without NewScriptUrl")
        << "Version\t8\nNewPatchUrl\thttp://127.0.0.1:1/p\nPatchUrl\tMIRROR\n"
        << "NewScriptUrl";
    // The prefix is needed only when a file has to be fetched, so a list without it is fine as
    // long as nothing differs.
    QTest::newRow("no PatchUrl, nothing to fetch") << "Version\t7\n"
                                                   << "";
    QTest::newRow("no PatchUrl, a file to fetch") << "Version\t7\nnew.txt\t0badc0de\n"
                                                  << "PatchUrl";
    // The empty value is not taken out of the table, so "PatchUrl" is then checked as a file, is
    // not found, and would need the very prefix that is missing.
    QTest::newRow("empty PatchUrl stays as a file entry") << "Version\t7\nPatchUrl\t\n"
                                                          << "PatchUrl";
}

void PatchRunTest::unusableValues()
{
    QFETCH(QString, list);
    QFETCH(QString, reason);
    RunRig rig;
    QVERIFY(rig.start());
    // The rows cannot hold the prefix themselves, because the mirror's address is known only once
    // it has started.
    rig.mirror.put(kListPath, QString(list).replace(QLatin1String("MIRROR"), rig.base()).toUtf8());
    QVERIFY(rig.run());
    if (reason.isEmpty()) {
        QVERIFY(endsNormally(rig.recorder.events));
    } else {
        QVERIFY(endsWithAbort(rig.recorder.events, kInvalidListStatus));
        QVERIFY2(rig.lastRecord().startsWith(QLatin1String("CRITICAL abort ")),
            qPrintable(rig.lastRecord()));
        QVERIFY2(rig.lastRecord().contains(reason), qPrintable(rig.lastRecord()));
    }
    // Holds for the good rows too: the list has no file to fetch there, and in the bad ones the
    // run ends before the first fetch.
    QCOMPARE(rig.mirror.requestsUnder(QStringLiteral("/m/")), QStringList());
}

void PatchRunTest::heldClientFileEndsTheRunOnce_data()
{
    QTest::addColumn<QString>("name");
    // Kept as an int, which a test column can carry without registering the enum.
    QTest::addColumn<int>("sharing"); // FileHold::Sharing
    QTest::addColumn<QStringList>("fetched");
    QTest::addColumn<QString>("writer"); // the ERROR record's operation; empty: none
    // The checksum cannot be read, so the run ends in the check pass and asks the mirror for
    // nothing.
    QTest::newRow("held unreadable: the check")
        << "a.txt" << int(FileHold::Sharing::Nothing) << QStringList {} << QString();
    // The check can read the file and finds it outdated; the fetch succeeds, and only putting the
    // new file in place fails.
    QTest::newRow("held open for reading: the move into place")
        << "a.txt" << int(FileHold::Sharing::ReadOnly) << QStringList { "a.txt" } << "downloadFile";
    // A DLL arrives packed, so the step that fails is the unpacking and the ERROR comes from
    // there.
    QTest::newRow("a held DLL: the move of the unpacked file")
        << "lib/engine.dll" << int(FileHold::Sharing::ReadOnly)
        << QStringList { "lib/engine.dll.bz" } << "bz2Decompress";
}

// A client file that another program holds (the game, a tool) ends the run at once, naming the
// file: neither the check nor a fetch is tried again for it, and no later file is fetched.
void PatchRunTest::heldClientFileEndsTheRunOnce()
{
    QFETCH(QString, name);
    QFETCH(int, sharing);
    QFETCH(QStringList, fetched);
    QFETCH(QString, writer);
#ifndef Q_OS_WIN
    QSKIP("Windows only: a POSIX program cannot hold a file against others");
#endif
    if (QStandardPaths::findExecutable(QStringLiteral("bzip2")).isEmpty())
        QSKIP("bzip2 is not installed");
    RunRig rig;
    QVERIFY(rig.start());
    rig.folder.write(name, "the old file, in use");
    rig.mirror.put(QStringLiteral("/m/") + name, "the new file");
    rig.mirror.put(QStringLiteral("/m/") + name + QStringLiteral(".bz"), bzip2("the new file"));
    // Listed after the held file and missing locally, so it would be fetched if the run went on.
    rig.mirror.put(QStringLiteral("/m/z.txt"), "z");
    rig.mirror.put(kListPath,
        QStringLiteral("Version\t7\nPatchUrl\t%1\n%2\t%3\nz.txt\t%4\n")
            .arg(rig.base(), name, crcOf("the new file"), crcOf("z"))
            .toUtf8());
    FileHold hold;
    QVERIFY(hold.hold(rig.folder.file(name), FileHold::Sharing(sharing)));
    QVERIFY(rig.run());
    // Let go before the file is read below, which a hold that shares nothing would prevent.
    hold.release();

    const QString reason = QStringLiteral(
        "File in use: another program holds %1 open; close that program and start the launcher "
        "again")
                               .arg(name);
    QCOMPARE(fileInUseReason(name), reason);
    QCOMPARE(rig.mirror.requestsUnder(QStringLiteral("/m/")), fetched);
    const QStringList records = rig.records();
    QCOMPARE(records.last(), QStringLiteral("CRITICAL abort ") + reason);
    // The failing step records the reason first and the abort repeats it, so the two records stand
    // next to each other at the end.
    if (!writer.isEmpty())
        QCOMPARE(
            records.value(records.size() - 2), QStringLiteral("ERROR %1 %2").arg(writer, reason));
    // A retry of a download names its attempt, so the word must not occur.
    for (const QString &record : records)
        QVERIFY2(!record.contains(QLatin1String("attempt")), qPrintable(record));
    QVERIFY(endsWithAbort(rig.recorder.events,
        QStringLiteral("Update failed: close the program using %1.")
            .arg(QFileInfo(name).fileName())));
    QCOMPARE(rig.folder.read(name), QByteArray("the old file, in use"));
    // Just the untouched file, the log and the run lock; the fetched copy has to be cleared away
    // when the move fails.
    QStringList left { name, QStringLiteral("patch.log"), QStringLiteral("VantorZerith.run.lock") };
    left.sort();
    QCOMPARE(filesUnder(rig.folder.path()), left); // nothing temporary or compressed stays
}

// Windows refuses to replace a file with the read-only attribute (Qt sets it for a file
// without write permission); the launcher takes it off first. A POSIX rename replaces it as
// it is.
void PatchRunTest::readOnlyClientFilesAreReplaced()
{
    if (QStandardPaths::findExecutable(QStringLiteral("bzip2")).isEmpty())
        QSKIP("bzip2 is not installed");
    RunRig rig;
    QVERIFY(rig.start());
    QString list = QStringLiteral("Version\t7\nPatchUrl\t%1\n").arg(rig.base());
    // The two names take the two ways into place: the text file is moved there as downloaded, the
    // DLL after unpacking.
    for (const QString &name : { QStringLiteral("a.txt"), QStringLiteral("lib/engine.dll") }) {
        rig.folder.write(name, "read-only");
        QVERIFY(QFile::setPermissions(rig.folder.file(name),
            QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup
                | QFileDevice::ReadOther));
        // Both forms are offered; the worker picks the one that fits the extension.
        rig.mirror.put(QStringLiteral("/m/") + name, "new " + name.toUtf8());
        rig.mirror.put(
            QStringLiteral("/m/") + name + QStringLiteral(".bz"), bzip2("new " + name.toUtf8()));
        list += QStringLiteral("%1\t%2\n").arg(name, crcOf("new " + name.toUtf8()));
    }
    rig.mirror.put(kListPath, list.toUtf8());
    QVERIFY(rig.run());
    QVERIFY2(endsNormally(rig.recorder.events), qPrintable(rig.lastRecord()));
    QCOMPARE(rig.folder.read(QStringLiteral("a.txt")), QByteArray("new a.txt"));
    QCOMPARE(rig.folder.read(QStringLiteral("lib/engine.dll")), QByteArray("new lib/engine.dll"));
}

namespace {

// The script does not use this program, so newpatch.exe is still there afterwards and can be
// compared byte by byte.
const QByteArray kNewPatcher = "new patcher program";
// The update script: run by cmd.exe on Windows, by the shell elsewhere.
#ifdef Q_OS_WIN
const QByteArray kScript = "@echo ran> marker.txt\r\n";
// cmd.exe writes a blank in front of ">" into the file as well, so the script has none there and
// the marker is exactly this line.
const QByteArray kScriptMarker = "ran\r\n";
#else
const QByteArray kScript = "echo ran > marker.txt\n";
const QByteArray kScriptMarker = "ran\n";
#endif

// Serves a signed self-update for version 8 under /up/.
void putSelfUpdate(RunRig &rig, const MinisignKey &key)
{
    // The files travel packed, but the signatures are made over the unpacked bytes. Their trusted
    // comment ties each one to its file name and to version 8.
    rig.mirror.put(QStringLiteral("/up/newpatch.exe.bz"), bzip2(kNewPatcher));
    rig.mirror.put(QStringLiteral("/up/newpatch.bat.bz"), bzip2(kScript));
    rig.mirror.put(QStringLiteral("/up/newpatch.exe.minisig"),
        key.sign(
            kNewPatcher, mirrorFormat::updateTrustedComment(QStringLiteral("newpatch.exe"), 8)));
    rig.mirror.put(QStringLiteral("/up/newpatch.bat.minisig"),
        key.sign(kScript, mirrorFormat::updateTrustedComment(QStringLiteral("newpatch.bat"), 8)));
    // Lists control entries only, so after the self-update the client check has nothing to fetch.
    rig.mirror.put(kListPath,
        QStringLiteral("Version\t8\nNewPatchUrl\t%1\nNewScriptUrl\t%2\n"
                       "PatchUrl\t%3\n")
            .arg(rig.mirror.url(QStringLiteral("/up/newpatch.exe")),
                rig.mirror.url(QStringLiteral("/up/newpatch.bat")), rig.base())
            .toUtf8());
    // Changes the rig's settings, so it has to be called before the worker is made.
    rig.settings.updatePublicKey = key.publicKeyLine();
}

} // namespace

// A good update from end to end: fetch, unpack, check both signatures, pause, run the script, then
// go on with the client files in the same run.
void PatchRunTest::selfUpdateRunsTheSignedScriptAndGoesOn()
{
    if (!key.valid() || QStandardPaths::findExecutable(QStringLiteral("bzip2")).isEmpty())
        QSKIP("minisign or bzip2 is not installed");
    RunRig rig;
    QVERIFY(rig.start());
    putSelfUpdate(rig, key);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(rig.run());
    QVERIFY(clock.elapsed() >= 1000); // the pause before the script
    QCOMPARE(rig.folder.read(QStringLiteral("marker.txt")), kScriptMarker);
    QCOMPARE(rig.folder.read(QStringLiteral("newpatch.exe")), kNewPatcher);
    QVERIFY(!QFile::exists(rig.folder.file(QStringLiteral("newpatch.exe.bz"))));
    QVERIFY(!QFile::exists(rig.folder.file(QStringLiteral("newpatch.bat.bz"))));
    const QStringList totals = rig.recorder.of(QStringLiteral("statusTotal"));
    // If the announcement were missing, the index would be -1 and the comparisons with its
    // neighbours would fail as well.
    const int announced = totals.indexOf(QStringLiteral("New version available: 8"));
    QCOMPARE(totals.value(announced - 1), QStringLiteral("Checking patcher updates."));
    QCOMPARE(totals.value(announced + 1), QStringLiteral("Checking client updates."));
    QVERIFY(endsNormally(rig.recorder.events));
    QVERIFY(rig.records().contains(QStringLiteral("INFO updateMySelf New version available: 8")));
    // Both files come first and the signatures after them; unreadableSelfUpdateFileIsNoForgery
    // relies on this order.
    QCOMPARE(rig.mirror.requestsUnder(QStringLiteral("/up/")),
        (QStringList { "newpatch.exe.bz", "newpatch.bat.bz", "newpatch.exe.minisig",
            "newpatch.bat.minisig" }));
}

// refused lists the files whose check must fail. The last two rows fail before any signature is
// checked, so they name none and expect another reason.
void PatchRunTest::forgedSelfUpdateIsRefused_data()
{
    QTest::addColumn<QString>("forgery");
    QTest::addColumn<QStringList>("refused"); // the files named in the reason
    QTest::addColumn<QString>("reason"); // how the last record begins
    QTest::addColumn<QString>("status");
    const QString refusal = QStringLiteral("CRITICAL abort Self-update refused: ");
    const QString refusedStatus
        = QStringLiteral("Update failed: the new patcher was refused. See patch.log.");
    QTest::newRow("tampered program")
        << "tampered" << QStringList { "newpatch.exe" } << refusal << refusedStatus;
    QTest::newRow("script signed by another key")
        << "wrong key" << QStringList { "newpatch.bat" } << refusal << refusedStatus;
    QTest::newRow("signature missing")
        << "missing" << QStringList { "newpatch.exe" } << refusal << refusedStatus;
    // The signature is genuine and made with the right key, but for version 7; the version in its
    // trusted comment gives it away.
    QTest::newRow("signature of another version replayed")
        << "replayed" << QStringList { "newpatch.exe" } << refusal << refusedStatus;
    // The signature does cover the script's bytes; only the file name in its trusted comment is
    // wrong.
    QTest::newRow("program's signature on the script")
        << "swapped" << QStringList { "newpatch.bat" } << refusal << refusedStatus;
    // Without a key neither file can be verified, so both are named, and the update is refused
    // instead of being accepted unchecked.
    QTest::newRow("no public key built in")
        << "no key" << QStringList { "newpatch.exe", "newpatch.bat" } << refusal << refusedStatus;
    // Unpacked before any check: the disk bound holds for the update's files too.
    QTest::newRow("program unpacks to 200 MiB on a small disk")
        << "bomb" << QStringList()
        << QStringLiteral("CRITICAL abort not enough disk space for newpatch.exe")
        << QStringLiteral("Update failed: not enough disk space. See patch.log.");
    // The program has already been unpacked when the script's download fails, so the test also
    // shows that it is removed again.
    QTest::newRow("script missing on the mirror, program fetched")
        << "no script" << QStringList() << QStringLiteral("CRITICAL abort Unable to download: ")
        << QStringLiteral("Update failed: a download failed. See patch.log.");
}

void PatchRunTest::forgedSelfUpdateIsRefused()
{
    QFETCH(QString, forgery);
    QFETCH(QStringList, refused);
    QFETCH(QString, reason);
    QFETCH(QString, status);
    if (!key.valid() || QStandardPaths::findExecutable(QStringLiteral("bzip2")).isEmpty())
        QSKIP("minisign or bzip2 is not installed");
    RunRig rig;
    QVERIFY(rig.start());
    // Sets up a good update first; each branch then spoils a single part, so nothing else can
    // cause the refusal.
    putSelfUpdate(rig, key);
    const QString exeSig = QStringLiteral("/up/newpatch.exe.minisig");
    const QString batSig = QStringLiteral("/up/newpatch.bat.minisig");
    if (forgery == QLatin1String("tampered")) {
        // Still a valid bzip2 file, so it unpacks and only the signature can tell the difference.
        rig.mirror.put(QStringLiteral("/up/newpatch.exe.bz"), bzip2(kNewPatcher + " and more"));
    } else if (forgery == QLatin1String("wrong key")) {
        MinisignKey other;
        rig.mirror.put(batSig,
            other.sign(
                kScript, mirrorFormat::updateTrustedComment(QStringLiteral("newpatch.bat"), 8)));
    } else if (forgery == QLatin1String("missing")) {
        rig.mirror.put(exeSig, "<html>missing</html>", 404);
    } else if (forgery == QLatin1String("replayed")) {
        rig.mirror.put(exeSig,
            key.sign(kNewPatcher,
                mirrorFormat::updateTrustedComment(QStringLiteral("newpatch.exe"), 7)));
    } else if (forgery == QLatin1String("swapped")) {
        rig.mirror.put(batSig,
            key.sign(
                kScript, mirrorFormat::updateTrustedComment(QStringLiteral("newpatch.exe"), 8)));
    } else if (forgery == QLatin1String("no key")) {
        rig.settings.updatePublicKey.clear();
    } else if (forgery == QLatin1String("bomb")) {
        rig.mirror.put(QStringLiteral("/up/newpatch.exe.bz"), bzip2Bomb(200 * 1024 * 1024));
    } else if (forgery == QLatin1String("no script")) {
        rig.mirror.put(QStringLiteral("/up/newpatch.bat.bz"), "<html>missing</html>", 404);
    }
    // Every row runs with 4 MiB of free space. The genuine files are far smaller, so the bound
    // stops only the 200 MiB program.
    QVERIFY(rig.run(20000, [&](Patcher &patcher) {
        patcher.setDiskSpaceQuery(smallDisk(rig.folder.path(), 4 * 1024 * 1024));
    }));
    QVERIFY(endsWithAbort(rig.recorder.events, status));
    // A refused update ends the whole run; the client files are not patched by the old launcher
    // afterwards.
    QVERIFY(!rig.recorder.events.contains(QStringLiteral("statusTotal Checking client updates.")));
    QVERIFY(!QFile::exists(rig.folder.file(QStringLiteral("marker.txt")))); // the script never ran
    const QString last = rig.lastRecord();
    QVERIFY2(last.startsWith(reason), qPrintable(last));
    for (const QString &file : { QStringLiteral("newpatch.exe"), QStringLiteral("newpatch.bat") }) {
        const bool isRefused = refused.contains(file);
        // Each file is reported with "failed" exactly when it is expected, so a good file is not
        // blamed along with a bad one. The full-disk reason names newpatch.exe too, but without
        // that word.
        QVERIFY2(last.contains(file + QLatin1String(" failed")) == isRefused, qPrintable(last));
    }
    // Neither update file, nor a compressed or temporary copy of one, is left; the run lock
    // stays, as it always does.
    QCOMPARE(filesUnder(rig.folder.path()),
        (QStringList { QStringLiteral("VantorZerith.run.lock"), QStringLiteral("patch.log") }));
}

// A checked file that is gone (a virus scanner took it, a user deleted it) is not called a
// forgery: the reason says that it could not be read.
void PatchRunTest::unreadableSelfUpdateFileIsNoForgery()
{
    if (!key.valid() || QStandardPaths::findExecutable(QStringLiteral("bzip2")).isEmpty())
        QSKIP("minisign or bzip2 is not installed");
    RunRig rig;
    QVERIFY(rig.start());
    putSelfUpdate(rig, key);
    // Both files are in place when the first signature is asked for.
    const QString script = rig.folder.file(QStringLiteral("newpatch.bat"));
    // The hook runs on the server's thread before the signature is answered, so the script is gone
    // before the worker checks it. The path is captured by value and the mirror is not touched, as
    // its lock is held.
    rig.mirror.setOnRequest([script](const QString &path) {
        if (path == QLatin1String("/up/newpatch.exe.minisig"))
            QFile::remove(script);
    });
    QVERIFY(rig.run());
    QVERIFY(endsWithAbort(rig.recorder.events,
        QStringLiteral("Update failed: the new patcher was refused. See patch.log.")));
    QCOMPARE(rig.lastRecord(),
        QStringLiteral("CRITICAL abort Self-update refused: cannot read newpatch.bat"));
    QVERIFY(!QFile::exists(rig.folder.file(QStringLiteral("marker.txt"))));
    // The program was readable, but it is removed too: a refused update leaves neither of its
    // files.
    QVERIFY(!QFile::exists(rig.folder.file(QStringLiteral("newpatch.exe"))));
}

// An interruption must cut short both waits of the self-update, the pause before the script and
// the script itself, and the run must not go on to the client files.
void PatchRunTest::interruptionEndsTheWaitForTheScript()
{
    if (!key.valid() || QStandardPaths::findExecutable(QStringLiteral("bzip2")).isEmpty())
        QSKIP("minisign or bzip2 is not installed");
    RunRig rig;
    QVERIFY(rig.start());
    putSelfUpdate(rig, key);
#ifdef Q_OS_WIN
    // Two seconds of the stand-in program's pauses.
    QVERIFY(QFile::copy(QStringLiteral(VANTOR_STANDIN_PROGRAM),
        rig.folder.file(QStringLiteral("wait-a-moment.exe"))));
    // The line is repeated ten times, so the script lasts two seconds in all.
    const QByteArray slowScript = QByteArray("@wait-a-moment.exe\r\n").repeated(10);
#else
    // Lets go of the test's output at once: it outlives the test by a moment.
    const QByteArray slowScript = "exec >/dev/null 2>&1\nsleep 2\n";
#endif
    rig.mirror.put(QStringLiteral("/up/newpatch.bat.bz"), bzip2(slowScript));
    // The new script needs a signature of its own; with the one from putSelfUpdate it would be
    // refused and never start.
    rig.mirror.put(QStringLiteral("/up/newpatch.bat.minisig"),
        key.sign(
            slowScript, mirrorFormat::updateTrustedComment(QStringLiteral("newpatch.bat"), 8)));
    // The pause lasts about one second and the script two more. 300 ms falls into the pause, 1500
    // ms into the script.
    for (const int stopAfterMs : { 300, 1500 }) { // during the pause, then during the script
        // The recorder is shared by both rounds, so events of the first must not count in the
        // second.
        rig.recorder.events.clear();
        Patcher patcher(&rig.comm, rig.settings);
        rig.prepare(patcher);
        patcher.start();
        QTest::qWait(stopAfterMs);
        QVERIFY(!patcher.isFinished());
        QElapsedTimer stopping;
        stopping.start();
        patcher.requestInterruption();
        QVERIFY(patcher.wait(3000));
        // Left alone, the run would need about 2.7 s more in the first round and 1.5 s in the
        // second, so ending within one second shows that the wait was really cut short.
        QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
        QCoreApplication::processEvents();
        // An interrupted run ends without reporting it, unlike an abort, which gives the buttons
        // back and emits finished.
        QVERIFY(!rig.recorder.events.contains(QStringLiteral("finished")));
        QVERIFY(
            !rig.recorder.events.contains(QStringLiteral("statusTotal Checking client updates.")));
    }
}

namespace {

// The same text is used for the status line and for the log record.
const QString kWaiting = QStringLiteral("Waiting for another launcher in this folder...");

// Processes events until the worker has said that it waits, for at most two seconds.
bool saysItWaits(EmissionRecorder &recorder)
{
    QElapsedTimer waited;
    waited.start();
    // Events have to be processed here, because the worker's emissions reach the recorder through
    // this thread's event loop.
    while (!recorder.events.contains(QStringLiteral("statusTotal ") + kWaiting)
        && waited.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return recorder.events.contains(QStringLiteral("statusTotal ") + kWaiting);
}

} // namespace

// Another run holds the folder (a FileLock of this process excludes the worker's as another
// process's does): the worker says so, fetches nothing, and runs in full once it is free.
void PatchRunTest::runWaitsWhileAnotherHoldsTheFolder()
{
    RunRig rig;
    QVERIFY(rig.start());
    rig.mirror.put(
        kListPath, QStringLiteral("Version\t7\r\nPatchUrl\t%1\r\n").arg(rig.base()).toUtf8());
    platform::FileLock otherRun;
    // Taken before the worker starts, so the worker finds the folder held at its first look.
    QVERIFY(otherRun.lock(rig.settings.runLockPath));

    Patcher patcher(&rig.comm, rig.settings);
    patcher.setLogger(rig.log);
    patcher.start();
    QVERIFY(saysItWaits(rig.recorder));
    QTest::qWait(600); // several looks at the lock
    // The waiting text appears once although the lock is looked at repeatedly, and nothing else is
    // sent meanwhile.
    QCOMPARE(rig.recorder.events,
        (QStringList {
            QStringLiteral("disableButtons"), QStringLiteral("statusTotal ") + kWaiting }));
    QVERIFY(rig.mirror.requestsUnder(QStringLiteral("/")).isEmpty());

    // From here on the worker can take the lock and goes through its whole run.
    QVERIFY(otherRun.unlock());
    QVERIFY(rig.recorder.waitForFinished(5000));
    QVERIFY(patcher.wait(2000));
    QCoreApplication::processEvents();
    // The first two events belong to the wait; directly after them the run begins with its usual
    // first lines.
    QCOMPARE(rig.recorder.events.mid(2, 2),
        (QStringList { "statusTotal Checking updates.", "statusCurrent Obtaining version file." }));
    QVERIFY(endsNormally(rig.recorder.events));
    const QStringList records = rig.records();
    QCOMPARE(records.mid(0, 2),
        (QStringList { "INFO run " + kWaiting, "INFO run Downloading patchlist..." }));
    QCOMPARE(records.last(), QStringLiteral("INFO run Patching done!"));
    // The run held the folder until its end only.
    platform::FileLock next;
    // Only one holder is possible at a time, so getting the lock at once shows that the worker has
    // let go of it.
    QCOMPARE(next.tryLock(rig.settings.runLockPath), platform::FileLock::Attempt::Locked);
}

// Stopping during the wait ends the thread quietly: the two events of the wait stay the only ones,
// and the mirror is never asked.
void PatchRunTest::interruptionEndsTheWaitForTheFolder()
{
    RunRig rig;
    QVERIFY(rig.start());
    platform::FileLock otherRun;
    QVERIFY(otherRun.lock(rig.settings.runLockPath));
    Patcher patcher(&rig.comm, rig.settings);
    patcher.setLogger(rig.log);
    patcher.start();
    QVERIFY(saysItWaits(rig.recorder));
    QElapsedTimer stopping;
    stopping.start();
    patcher.requestInterruption();
    QVERIFY(patcher.wait(3000));
    // The other run still holds the lock, so the worker cannot have ended by getting it.
    QVERIFY2(stopping.elapsed() < 500, qPrintable(QString::number(stopping.elapsed())));
    QCoreApplication::processEvents();
    QCOMPARE(rig.recorder.events,
        (QStringList {
            QStringLiteral("disableButtons"), QStringLiteral("statusTotal ") + kWaiting }));
    QCOMPARE(rig.records(), QStringList { "INFO run " + kWaiting });
    QVERIFY(rig.mirror.requestsUnder(QStringLiteral("/")).isEmpty());
}

// A lock that cannot be opened is different from one that is held: the run does not wait but
// aborts at once, before the patch list is fetched.
void PatchRunTest::unusableRunLockAbortsTheRun()
{
    RunRig rig;
    QVERIFY(rig.start());
    QVERIFY(QDir().mkdir(rig.settings.runLockPath)); // cannot be opened as a file
    QVERIFY(rig.run());
    QCOMPARE(rig.recorder.events,
        (QStringList { "disableButtons",
            "statusTotal Update failed: the client folder cannot be locked. See patch.log.",
            "enableButtons", "finished" }));
    QCOMPARE(
        rig.records(), QStringList { "CRITICAL abort Unable to lock " + rig.settings.runLockPath });
    QVERIFY(rig.mirror.requestsUnder(QStringLiteral("/")).isEmpty());
}

// A run lock that is a link (here to a name outside the folder) is not followed: the file is
// not made there, a lock file of the folder's own takes the link's place, and a record says so.
void PatchRunTest::runLockThatIsALinkIsReplaced()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX only: symbolic links need a privilege on Windows");
#endif
    QTemporaryDir elsewhere;
    // The target does not exist. Opening the lock through the link would create it there, which
    // the check on this path would reveal.
    const QString nowhere = elsewhere.filePath(QStringLiteral("made by the run lock"));
    RunRig rig;
    QVERIFY(rig.start());
    rig.mirror.put(
        kListPath, QStringLiteral("Version\t7\nPatchUrl\t%1\n").arg(rig.base()).toUtf8());
    QVERIFY(QFile::link(nowhere, rig.settings.runLockPath));
    QVERIFY(rig.run());
    QVERIFY(endsNormally(rig.recorder.events));
    QVERIFY(!QFileInfo::exists(nowhere));
    // Checked together with the next line, because isFile() follows links and would by itself
    // accept a link to a file.
    QVERIFY(QFileInfo(rig.settings.runLockPath).isFile());
    QVERIFY(!QFileInfo(rig.settings.runLockPath).isSymLink());
    QCOMPARE(rig.records().value(0),
        QStringLiteral(
            "WARNING run VantorZerith.run.lock was a link: replaced by a file of its own"));
}

// Two workers of one process, each made with settings of its own, run at the same time: each
// reads its own mirror, compares with its own version and holds its own run lock.
void PatchRunTest::workersKeepTheirOwnSettings()
{
    RunRig rig;
    QVERIFY(rig.start());
    // recorder needs comm, so it comes after it. patcher stands last and is destroyed first, while
    // the log and comm it uses still exist.
    struct Worker {
        Worker(const QString &name, int version)
            : name(name)
            , version(version)
        {
        }
        QString name;
        int version;
        Logger log;
        PatcherCommunication comm;
        EmissionRecorder recorder { &comm };
        std::unique_ptr<Patcher> patcher;
    };
    // The lists say version 7. Worker b's own 9 is newer than that, so neither of them starts a
    // self-update.
    Worker workers[2] { { QStringLiteral("a"), 7 }, { QStringLiteral("b"), 9 } };
    for (Worker &worker : workers) {
        const QString list = QStringLiteral("/%1/patchlist").arg(worker.name);
        const QString file = worker.name + QStringLiteral(".txt");
        // Each worker gets a list at its own path with one file of its own, so requests, records
        // and files can be told apart.
        rig.mirror.put(list,
            QStringLiteral("Version\t7\nPatchUrl\t%1\n%2\t%3\n")
                .arg(rig.base(), file, crcOf(file.toUtf8()))
                .toUtf8());
        rig.mirror.put(QStringLiteral("/m/") + file, file.toUtf8());
        // A copy for each worker; the changes below must not reach the other one or the rig.
        RunSettings settings = rig.settings;
        settings.patchFileUrls = QStringList { rig.mirror.url(list) };
        settings.currentVersion = worker.version;
        // With a common lock the second worker would wait for the first and the two would not run
        // side by side.
        settings.runLockPath = worker.name + QStringLiteral(".run.lock");
        worker.log.open(rig.folder.file(worker.name + QStringLiteral(".log")));
        worker.patcher = std::make_unique<Patcher>(&worker.comm, settings);
        worker.patcher->setLogger(worker.log);
    }
    // A loop of its own, so that both workers are running before the test waits for either of
    // them.
    for (Worker &worker : workers)
        worker.patcher->start();
    for (Worker &worker : workers) {
        QVERIFY(worker.recorder.waitForFinished(20000));
        QVERIFY(endsNormally(worker.recorder.events));
        const QStringList records
            = summarizeLog(rig.folder.file(worker.name + QStringLiteral(".log")));
        QVERIFY(records.contains(QStringLiteral("INFO run Downloading patchlist from da ")
            + rig.mirror.url(QStringLiteral("/%1/patchlist").arg(worker.name))));
        QVERIFY(records.contains(
            QStringLiteral("INFO run Current version %1, server version 7").arg(worker.version)));
        // The waiting record would show that the workers had shared a lock.
        QVERIFY(!records.contains(QStringLiteral("INFO run ") + kWaiting));
        // Exactly one request for each list, so no worker read the other's.
        QCOMPARE(rig.mirror.requestsUnder(QStringLiteral("/%1/").arg(worker.name)),
            QStringList { QStringLiteral("patchlist") });
        QCOMPARE(
            rig.folder.read(worker.name + QStringLiteral(".txt")), worker.name.toUtf8() + ".txt");
    }
}

// The runs need an event loop but no windows, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(PatchRunTest)
#include "test_patchRun.moc"
