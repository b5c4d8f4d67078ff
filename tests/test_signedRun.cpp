// Patch runs of a launcher with a mirror key, on the worker's own thread against a real loopback
// mirror whose manifests the real minisign signs: which manifest the worker takes for the list
// it read whatever order an upload took, what it says about the release it keeps, and the
// overall status line of a run that left listed files out.
#include "engine/base/contentHash.h"
#include "engine/base/log.h"
#include "engine/run/patcher.h"
#include "fixtures.h"
#include "logRecords.h"
#include "patcherProbe.h"
#include "scratch.h"
#include "testServer.h"
#include "testSettings.h"

#include <httplib.h>

#include <QtTest>

#include <map>
#include <mutex>

namespace {

// Also the reference point for the request order that manifestIsFoundByTheList checks: the
// manifest must be the very next path asked for after this one.
const QString kListPath = QStringLiteral("/vantor-patch/patchlist");

// A loopback mirror whose files are set once it runs (its URL goes into the list).
class Mirror {
public:
    Mirror()
    {
        // One handler takes every GET and looks the path up when the request arrives, so put() may
        // add or replace a file while the server runs. It captures this, so the Mirror has to stay
        // at its address.
        server_.http().Get(
            ".*", [this](const httplib::Request &request, httplib::Response &response) {
                // The server answers on its own threads while the test thread may be in put(), so
                // both sides lock around the map. The lock lasts until the body has been copied
                // into the response.
                std::lock_guard<std::mutex> lock(mutex_);
                const auto found = files_.find(request.path);
                // A path that was never put answers 404. This is how a test expresses a file that
                // is not uploaded: it leaves out the put().
                response.status = found == files_.end() ? 404 : 200;
                response.set_content(found == files_.end() ? std::string("missing") : found->second,
                    "application/octet-stream");
            });
    }
    bool start() { return server_.start(); }
    void put(const QString &path, const QByteArray &body)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        files_[path.toStdString()] = body.toStdString();
    }
    QString url(const QString &path) const { return server_.url(path); }
    QStringList requested() const { return server_.requestedPaths(); }

private:
    TestServer server_;
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
};

// Manifest lines and addressedPath() both take their hash text from here, so the name of a
// manifest and the list hash inside it agree by construction.
QByteArray hexHash(const QByteArray &bytes)
{
    return contentHash::toHex(contentHash::ofBytes(bytes));
}

// One release of the mirror: its list and the manifest made for it.
struct Release {
    // The exact bytes to serve. The manifest holds their size and hash, and addressedPath() hashes
    // them again, so a change after SignedRig::release() breaks both.
    QByteArray list;
    QByteArray manifest;
    QByteArray signature;
    // The path depends on nothing but the list's bytes. Releases 100 and 200 have different lists,
    // so their manifests lie side by side here, while under the fixed name one replaces the other.
    QString addressedPath() const
    {
        return QStringLiteral("/vantor-patch/manifest/") + QString::fromLatin1(hexHash(list))
            + QStringLiteral(".manifest");
    }
};

// The mirror, the client folder, the worker's log and what the worker emits.
struct SignedRig {
    Mirror mirror;
    ScratchFolder folder;
    Logger log;
    PatcherCommunication comm;
    EmissionRecorder recorder { &comm };
    // Held by reference: the key belongs to the test object and must outlive the rig, since
    // release() signs with it.
    const MinisignKey &key;
    // The settings of the rig's workers; start() points them at the mirror and its key.
    RunSettings settings = loopbackSettings();

    explicit SignedRig(const MinisignKey &key)
        : key(key)
    {
        // Opened before any worker exists, because run() hands this log to the worker. records()
        // reads the same file back.
        log.open(folder.file(QStringLiteral("patch.log")));
    }
    bool start()
    {
        if (!mirror.start())
            return false;
        // The mirror's URL exists only once its server runs. For the same reason release() must be
        // called after start(), as it writes that URL into the list.
        settings.patchFileUrls = QStringList { mirror.url(kListPath) };
        settings.mirrorPublicKey = key.publicKeyLine();
        return true;
    }
    // A release listing these files (name, content), of which the manifest covers only those
    // not in uncovered.
    Release release(qint64 number, const std::map<QString, QByteArray> &files,
        const QStringList &uncovered = {}) const
    {
        // The parts are made in the order they depend on each other: the list first, then the
        // manifest with the list's size and hash, then the signature over the finished manifest.
        Release made;
        // The two self-update URLs point at port 1 of this machine, not at the mirror; only
        // PatchUrl leads to it. Version 7 has to stay the same here, in the manifest and in the
        // signed comment.
        made.list = "Version\t7\nNewPatchUrl\thttp://127.0.0.1:1/p\nNewScriptUrl\thttp://"
                    "127.0.0.1:1/s\nPatchUrl\t"
            + mirror.url(QStringLiteral("/vantor-patch/")).toUtf8() + "\n";
        // Collected apart from the list, because the manifest's header needs the size and hash of
        // the whole list, which are known only after the loop.
        QByteArray fileLines;
        for (const auto &file : files) {
            // Every file goes into the list, also an uncovered one; only its manifest line is left
            // out. For kFilesA the manifest line has the name readme, the size 11 (nine characters
            // and the line end) and the hash of those bytes.
            made.list += file.first.toUtf8() + '\t' + crcText(file.second).toUtf8() + '\n';
            if (!uncovered.contains(file.first))
                fileLines += "file\t" + file.first.toUtf8() + '\t'
                    + QByteArray::number(file.second.size()) + '\t' + hexHash(file.second)
                    + "\t-\t-\n";
        }
        made.manifest = "vantor-manifest 1\nversion\t7\nrelease\t" + QByteArray::number(number)
            + "\npatchlist\t" + QByteArray::number(made.list.size()) + '\t' + hexHash(made.list)
            + '\n' + fileLines;
        // The comment given to the signature repeats version and release, for release 200
        // "vantor-manifest version:7 release:200". It must name the same numbers as the manifest's
        // header.
        made.signature = key.sign(
            made.manifest, QStringLiteral("vantor-manifest version:7 release:%1").arg(number));
        return made;
    }
    void putFiles(const std::map<QString, QByteArray> &files)
    {
        // The files go into the folder that PatchUrl names, under their listed names and
        // uncompressed.
        for (const auto &file : files)
            mirror.put(QStringLiteral("/vantor-patch/") + file.first, file.second);
    }
    bool run()
    {
        // A fresh worker for each call, working on a copy or view of the rig's settings as start()
        // left them. The logger is set before the thread starts, so the first records are not
        // lost.
        Patcher patcher(&comm, settings);
        patcher.setLogger(log);
        patcher.start();
        const bool finished = recorder.waitForFinished(20000);
        // After 20 seconds without the finished signal the worker is asked to stop, because a
        // QThread must not be destroyed while it still runs. The caller then gets false.
        if (!finished)
            patcher.requestInterruption();
        patcher.wait(5000);
        // Delivers what is still queued for this thread, so the recorder is up to date before a
        // test looks at it.
        QCoreApplication::processEvents();
        return finished;
    }
    QStringList records() const { return summarizeLog(folder.file(QStringLiteral("patch.log"))); }
    QString lastStatus() const
    {
        // With no status recorded the index is -1, for which value() returns an empty string
        // instead of asserting, so the comparison in the test fails with a readable message.
        const QStringList totals = recorder.of(QStringLiteral("statusTotal"));
        return totals.value(totals.size() - 1);
    }
};

// Compares beginnings only, because some records end in text that differs from run to run, such as
// a URL with the mirror's port.
bool anyStartsWith(const QStringList &lines, const QString &start)
{
    for (const QString &line : lines)
        if (line.startsWith(start))
            return true;
    return false;
}

// Both releases hold the same file name with different content, so the content of readme after a
// run tells which release was installed.
const std::map<QString, QByteArray> kFilesA { { QStringLiteral("readme"), "release A\r\n" } };
const std::map<QString, QByteArray> kFilesB { { QStringLiteral("readme"), "release B, new\r\n" } };

// Which manifests lie where on the mirror while the worker reads it.
enum class Upload {
    Complete, // list B, its manifest under both names
    StaleFixedName, // list B, its addressed manifest; a cache still serves A's fixed-name copy
    ListNotYetUploaded, // manifests of B uploaded first: list A and its kept addressed manifest
    EarlierBuildsMirror, // list B and only the fixed-name manifest (a tool of an earlier build)
    ListBeforeManifests, // list B uploaded first: no addressed manifest, A's fixed-name copy
    SignatureMissing, // list B and its addressed manifest without signature
};

} // namespace

// Needed to carry an Upload through a test data column and QFETCH. The macro specializes a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Upload)

class SignedRunTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void manifestIsFoundByTheList_data();
    void manifestIsFoundByTheList();
    void unknownAcceptedReleaseIsNamed_data();
    void unknownAcceptedReleaseIsNamed();
    void filesLeftOutMakeTheRunIncomplete_data();
    void filesLeftOutMakeTheRunIncomplete();

private:
    // One key for all test functions: each rig signs with it and gives its public half to the
    // worker.
    MinisignKey key;
};

void SignedRunTest::initTestCase()
{
    // A failure in initTestCase makes Qt Test skip the test functions, so a machine without
    // minisign gets this one message instead of a failure for each row.
    QVERIFY2(key.valid(), "minisign is needed (scripts/deps.sh installs it)");
}

void SignedRunTest::manifestIsFoundByTheList_data()
{
    QTest::addColumn<Upload>("upload");
    QTest::addColumn<QString>("expected"); // a record of the run
    QTest::addColumn<QByteArray>("readme"); // after the run
    const QString verifiedB
        = QStringLiteral("INFO verifyManifest Manifest release 200 of version 7 verified");
    // The text ends inside the parenthesis, where the reason follows, as only the beginning of a
    // record is compared. LIST stands in for the list's URL, whose port is not known while the
    // rows are made.
    const QString refused
        = QStringLiteral("CRITICAL abort Unable to download patchlist: patchlist from %1 "
                         "refused (%2");
    QTest::newRow("list and manifests uploaded")
        << Upload::Complete << verifiedB << kFilesB.at("readme");
    QTest::newRow("stale fixed-name copy in a cache")
        << Upload::StaleFixedName << verifiedB << kFilesB.at("readme");
    // The fixed name already holds B's manifest, which does not fit list A. The run must still
    // succeed with release 100, through the manifest stored under the hash of list A.
    QTest::newRow("manifests uploaded, old list still served")
        << Upload::ListNotYetUploaded
        << QStringLiteral("INFO verifyManifest Manifest release 100 of version 7 verified")
        << kFilesA.at("readme");
    // Without a manifest under the list's hash the worker records that and goes on: the run still
    // ends with B's readme.
    QTest::newRow("mirror of an earlier build: fixed name only")
        << Upload::EarlierBuildsMirror
        << QStringLiteral("INFO fetchManifest No manifest for this patchlist at ")
        << kFilesB.at("readme");
    // The only manifest there is A's, whose list hash cannot fit list B. The run is refused and
    // the local readme stays.
    QTest::newRow("list uploaded before its manifests")
        << Upload::ListBeforeManifests
        << refused.arg(
               QStringLiteral("LIST"), QStringLiteral("the patchlist does not match its manifest"))
        << QByteArray("local\r\n");
    // B's complete pair also lies under the fixed name, yet the run is refused: a manifest found
    // under the list's hash but lacking its signature does not make the worker fall back.
    QTest::newRow("addressed manifest without its signature")
        << Upload::SignatureMissing
        << refused.arg(QStringLiteral("LIST"), QStringLiteral("no manifest signature: "))
        << QByteArray("local\r\n");
}

void SignedRunTest::manifestIsFoundByTheList()
{
    QFETCH(Upload, upload);
    QFETCH(QString, expected);
    QFETCH(QByteArray, readme);
    SignedRig rig(key);
    QVERIFY(rig.start());
    // Differs from both releases, so finding it unchanged afterwards proves that nothing was
    // installed.
    rig.folder.write(QStringLiteral("readme"), "local\r\n");
    const Release a = rig.release(100, kFilesA);
    const Release b = rig.release(200, kFilesB);
    const QString fixed = QStringLiteral("/vantor-patch/patchlist.manifest");
    // Without the last argument the signature goes up with its manifest; SignatureMissing passes
    // false to leave it out.
    const auto putPair = [&](const QString &path, const Release &release, bool signature = true) {
        rig.mirror.put(path, release.manifest);
        if (signature)
            rig.mirror.put(path + ".minisig", release.signature);
    };
    const bool listA = upload == Upload::ListNotYetUploaded;
    rig.mirror.put(kListPath, listA ? a.list : b.list);
    rig.putFiles(listA ? kFilesA : kFilesB);
    switch (upload) {
    case Upload::Complete:
        putPair(b.addressedPath(), b);
        putPair(fixed, b);
        break;
    case Upload::StaleFixedName:
        putPair(b.addressedPath(), b);
        putPair(fixed, a);
        break;
    case Upload::ListNotYetUploaded:
        putPair(a.addressedPath(), a);
        putPair(b.addressedPath(), b);
        putPair(fixed, b);
        break;
    case Upload::EarlierBuildsMirror:
        putPair(fixed, b);
        break;
    case Upload::ListBeforeManifests:
        putPair(fixed, a);
        break;
    case Upload::SignatureMissing:
        putPair(b.addressedPath(), b, false);
        putPair(fixed, b);
        break;
    }
    QVERIFY(rig.run());
    // The port is known now, so the placeholder becomes the real URL. Rows without LIST are left
    // as they are.
    expected.replace(QStringLiteral("LIST"), rig.mirror.url(kListPath));
    QVERIFY2(anyStartsWith(rig.records(), expected),
        qPrintable(expected + "\nnot in:\n" + rig.records().join('\n')));
    QCOMPARE(rig.folder.read(QStringLiteral("readme")), readme);
    // The manifest named after the list is asked for first, always.
    const QStringList asked = rig.mirror.requested();
    const Release &served = listA ? a : b;
    // With the list at position 0 the manifest must be at 1. If neither was requested, indexOf
    // gives -1 for both, and -1 is not 0, so the check fails then too.
    QVERIFY2(asked.indexOf(served.addressedPath()) == asked.indexOf(kListPath) + 1,
        qPrintable(asked.join(' ')));
}

void SignedRunTest::unknownAcceptedReleaseIsNamed_data()
{
    // The marker "-" is needed because an empty file is a case of its own and must not be confused
    // with a missing one.
    QTest::addColumn<QByteArray>("releaseFile"); // "-": none
    QTest::addColumn<QString>("warning"); // empty: none
    QTest::newRow("missing")
        << QByteArray("-")
        << QStringLiteral("WARNING verifyManifest VantorZerith.release is missing: no release "
                          "accepted before is known, any signed release is taken");
    QTest::newRow("garbled")
        << QByteArray("1x0\r\n")
        << QStringLiteral("WARNING verifyManifest VantorZerith.release is garbled: the release "
                          "accepted before is unknown, any signed release is taken");
    QTest::newRow("empty") << QByteArray("")
                           << QStringLiteral("WARNING verifyManifest VantorZerith.release is "
                                             "garbled: the release accepted before is unknown, "
                                             "any signed release is taken");
    // This number has 19 digits and would still fit a signed 64-bit integer, so the row tests the
    // limit on digits, not an overflow.
    QTest::newRow("more digits than a release has")
        << QByteArray("1000000000000000000\r\n")
        << QStringLiteral("WARNING verifyManifest VantorZerith.release is garbled: the release "
                          "accepted before is unknown, any signed release is taken");
    // 150 lies below the mirror's release 200, so the run goes on and no warning is expected.
    QTest::newRow("as the launcher writes it") << QByteArray("150\r\n") << QString();
}

void SignedRunTest::unknownAcceptedReleaseIsNamed()
{
    QFETCH(QByteArray, releaseFile);
    QFETCH(QString, warning);
    SignedRig rig(key);
    QVERIFY(rig.start());
    if (releaseFile != "-")
        rig.folder.write(QStringLiteral("VantorZerith.release"), releaseFile);
    const Release b = rig.release(200, kFilesB);
    rig.mirror.put(kListPath, b.list);
    rig.putFiles(kFilesB);
    rig.mirror.put(b.addressedPath(), b.manifest);
    rig.mirror.put(b.addressedPath() + ".minisig", b.signature);
    QVERIFY(rig.run());
    QStringList warnings = rig.records().filter(QRegularExpression(QStringLiteral("^WARNING")));
    // The whole list of warnings is compared, so a second warning, or one of another kind, fails
    // the row as well.
    QCOMPARE(warnings, warning.isEmpty() ? QStringList() : QStringList { warning });
    // The release verified now is the floor from here on.
    QCOMPARE(rig.folder.read(QStringLiteral("VantorZerith.release")), QByteArray("200\r\n"));
    QCOMPARE(rig.lastStatus(), QStringLiteral("Update done. Press Start to play!"));
}

void SignedRunTest::filesLeftOutMakeTheRunIncomplete_data()
{
    QTest::addColumn<QStringList>("uncovered");
    QTest::addColumn<QString>("status");
    // One and two files are separate rows because the sentence changes: "1 file was" against "2
    // files were".
    QTest::newRow("one file") << QStringList { QStringLiteral("b.txt") }
                              << QStringLiteral("Update incomplete: 1 file was not in the signed "
                                                "manifest. See patch.log.");
    QTest::newRow("two files")
        << QStringList { QStringLiteral("a.txt"), QStringLiteral("c.txt") }
        << QStringLiteral(
               "Update incomplete: 2 files were not in the signed manifest. See patch.log.");
}

void SignedRunTest::filesLeftOutMakeTheRunIncomplete()
{
    QFETCH(QStringList, uncovered);
    QFETCH(QString, status);
    SignedRig rig(key);
    QVERIFY(rig.start());
    const std::map<QString, QByteArray> files { { QStringLiteral("a.txt"), "a" },
        { QStringLiteral("b.txt"), "b" }, { QStringLiteral("c.txt"), "c" } };
    const Release release = rig.release(200, files, uncovered);
    rig.mirror.put(kListPath, release.list);
    rig.putFiles(files);
    rig.mirror.put(release.addressedPath(), release.manifest);
    rig.mirror.put(release.addressedPath() + ".minisig", release.signature);
    QVERIFY(rig.run());
    // A file missing from the manifest must not be written at all, and its absence must not keep
    // the covered ones from being installed.
    for (const auto &file : files)
        QCOMPARE(QFile::exists(rig.folder.file(file.first)), !uncovered.contains(file.first));
    QCOMPARE(rig.lastStatus(), status);
    // The covered files are in place and the game can still be started.
    const QStringList events = rig.recorder.events;
    // Only the last five emissions are compared, in order: the status comes before the buttons are
    // enabled, and finished comes last.
    QCOMPARE(events.mid(events.size() - 5),
        (QStringList { QStringLiteral("statusTotal ") + status, QStringLiteral("progressTotal 100"),
            QStringLiteral("progressCurrent 100"), QStringLiteral("enableButtons"),
            QStringLiteral("finished") }));
}

QTEST_GUILESS_MAIN(SignedRunTest)
#include "test_signedRun.moc"
