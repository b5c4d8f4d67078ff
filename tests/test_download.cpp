// File fetch and extraction: the report computation, downloadFile's attempts, records and
// emissions against a real loopback server, and bz2Decompress on fixtures made by the real
// bzip2 tools. The previous file must survive every failure.
#include "engine/base/log.h"
#include "engine/files/bzip2File.h"
#include "engine/formats/mirrorFormat.h"
#include "engine/net/downloadReport.h"
#include "engine/run/patcher.h"
#include "engine/run/signedFormCheck.h"
#include "fixtures.h"
#include "logRecords.h"
#include "patcherProbe.h"
#include "scratch.h"
#include "testServer.h"
#include "testSettings.h"

#include <httplib.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>

Q_DECLARE_METATYPE(downloadReport::Speed)

namespace {

// A worker driven from the test thread, with its channel, recorder and log in a scratch folder.
struct Rig {
    // Members are destroyed in reverse order, so the worker goes first and the folder last. The
    // recorder and the worker are built with the address of comm, and the log file lies inside the
    // folder, so keep this order.
    ScratchFolder folder;
    Logger log;
    PatcherCommunication comm;
    EmissionRecorder recorder { &comm };
    Patcher patcher;

    // A worker with the built-in settings, or with the given ones.
    explicit Rig(const RunSettings &settings = RunSettings::builtIn())
        : patcher(&comm, settings)
    {
        // Called from the constructor body because it needs the folder, the log and the worker to
        // be complete.
        open();
    }
    // Places the scratch folder under the given directory, which lets a test run the worker on a
    // volume it has mounted itself.
    explicit Rig(const QString &under)
        : folder(under)
        , patcher(&comm, RunSettings::builtIn())
    {
        open();
    }
    void open()
    {
        // The log must be open before setLogger, whose own line is then the first in the file.
        // records() relies on that when it drops the first line without looking at it.
        log.open(folder.file(QStringLiteral("patch.log")));
        patcher.setLogger(log);
    }
    // The log without the "Logger -> Patcher" line of setLogger.
    QStringList records() const
    {
        // Read back from the file, not from memory, so the tests compare what was really written.
        // open() must have run, since removeFirst needs a list that is not empty.
        QStringList lines = summarizeLog(folder.file(QStringLiteral("patch.log")));
        lines.removeFirst();
        return lines;
    }
    // Runs a step; true when it ended the run through abort.
    template <typename Step> bool aborts(Step step)
    {
        // Only Patcher::Aborted counts as the expected end of a run. Another exception type leaves
        // this helper and is not mistaken for an abort.
        try {
            step();
        } catch (const Patcher::Aborted &) {
            return true;
        }
        return false;
    }
    // Paths relative to the scratch folder, without the log that is there in each run. Comparing
    // the whole list shows a forgotten temporary file as well as a missing result.
    QStringList leftoverFiles() const
    {
        QStringList files = filesUnder(folder.path());
        files.removeAll(QStringLiteral("patch.log"));
        return files;
    }
};

// Looks the program up in the search path, so a test can skip itself where the tool is absent.
bool haveTool(const QString &name)
{
    return !QStandardPaths::findExecutable(name).isEmpty();
}

constexpr qint64 kMiB = 1024 * 1024;

// A small tmpfs mounted for one test; not mounted where the test may not mount (no root, a
// container without the privilege).
class TmpfsMount {
public:
    explicit TmpfsMount(qint64 bytes)
    {
        // The chain stops at the first failure: without a valid temporary folder no mount is
        // tried, and mounted_ then stays false. Tests must ask mounted() before using path(),
        // which would otherwise name a folder on the ordinary disk.
        mounted_ = dir_.isValid()
            && run(QStringLiteral("mount"),
                { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                    QStringLiteral("size=%1").arg(bytes), QStringLiteral("tmpfs"), dir_.path() });
    }
    ~TmpfsMount()
    {
        // Runs before dir_ is destroyed, so the temporary folder is an ordinary empty one again
        // when it is removed. What has files open on the volume must be gone by then, so declare
        // the mount before such objects.
        if (mounted_)
            run(QStringLiteral("umount"), { dir_.path() });
    }
    bool mounted() const { return mounted_; }
    QString path() const { return dir_.path(); }

private:
    // True only for a program that started, ended by itself within 10 seconds and returned 0. A
    // missing mount program or a refused mount both give false, which the tests turn into a skip.
    static bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }
    QTemporaryDir dir_;
    bool mounted_ = false;
};

// Answers every request with one of the replies that fill a disk: a length far beyond any
// disk, a body without a length that goes on (bounded: 128 MiB at most), or a fixture.
RawServer::Script diskFillingReply(const QString &kind, const QByteArray &fixture)
{
    // Both values are captured by copy, because the script runs for a connection long after this
    // function has returned and its reference parameters may be gone.
    return [kind, fixture](RawConnection &connection) {
        connection.readRequestHead();
        if (kind == QLatin1String("length")) {
            // Announces 10,000,000,000 bytes but sends 4096 and then keeps the connection open. A
            // client that waited for the body instead of judging the length would sit through the
            // 5 second pause.
            connection.send(rawReplyHead("Content-Length: 10000000000\r\n") + sampleData(4096));
            connection.pause(5000);
        } else if (kind == QLatin1String("endless")) {
            connection.send(rawReplyHead("Connection: close\r\n"));
            // 2048 pieces of 64 KiB make the 128 MiB bound. The loop also ends as soon as a send
            // fails, which is how it stops once the client has hung up.
            const QByteArray piece = sampleData(64 * 1024);
            for (int i = 0; i < 2048 && connection.send(piece); ++i) { }
        } else {
            // Reached by the remaining kinds, "bomb" and "fixture": a complete and correct reply
            // whose length is that of the fixture.
            connection.send(rawReplyHead(QByteArray("Content-Length: ")
                                + QByteArray::number(fixture.size()) + "\r\n")
                + fixture);
        }
    };
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order of
// declaration. A slot named like another with "_data" added is no test of its own: it fills the
// table, and its partner runs once for each row.
class DownloadTest : public QObject {
    Q_OBJECT

private slots:
    void speedAndUnit_data();
    void speedAndUnit();
    void percentage_data();
    void percentage();
    void throttleBoundsTheRateAndKeepsTheLastReport();
    void queuedFileForms_data();
    void queuedFileForms();
    void signedFormCheck_data();
    void signedFormCheck();

    void fetchesWithoutLogLinesAtTheFirstAttempt();
    void retriesLogTheirNumbersAndCanSucceed();
    void everyAttemptFailingKeepsThePreviousFile_data();
    void everyAttemptFailingKeepsThePreviousFile();
    void whatStandsInTheFilesPlace_data();
    void whatStandsInTheFilesPlace();
    void slowDripReportsEveryChunkAndEndsOnItsLastValues();
    void fastTransferReportsAtABoundedRateAndEndsAt100();
    void replyWithoutLengthOrEmptyMakesNoReports_data();
    void replyWithoutLengthOrEmptyMakesNoReports();
    void upperCaseBzIsStoredAsIs();
    void fetchedBzIsUnpackedAndRemoved();

    void unpacksWhatTheRealToolsWrite_data();
    void unpacksWhatTheRealToolsWrite();
    void failedExtractionKeepsThePreviousTarget_data();
    void failedExtractionKeepsThePreviousTarget();

    void fullDiskEndsTheRunAtOnce_data();
    void fullDiskEndsTheRunAtOnce();
    void realSmallDiskBoundsWhatIsWritten();
    void smallVolumeTakesAFileThatFits();

    void interruptedTransferEndsPromptlyAndQuietly();
};

void DownloadTest::speedAndUnit_data()
{
    // The columns are the bytes moved, the time they took and the text expected for the speed. The
    // rows sit on both sides of each unit limit, as the change of unit comes above 1024 and not at
    // it.
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("1024 B/s stays in B") << qint64(1024) << 1.0 << "1024.000 B";
    // 1025 / 1024 is 1.00098, shown with three decimals as 1.001.
    QTest::newRow("1025 B/s is KB") << qint64(1025) << 1.0 << "1.001 KB";
    QTest::newRow("1024*1024 B/s stays in KB") << qint64(1024 * 1024) << 1.0 << "1024.000 KB";
    QTest::newRow("one more is MB") << qint64(1024 * 1024 + 1) << 1.0 << "1.000 MB";
    QTest::newRow("rounded down before scaling") << qint64(1500) << 1.0 << "1.465 KB";
    // 1023 bytes in 2 seconds are 511.5 per second. The expected 511.000 shows that the fraction
    // is dropped and not rounded up.
    QTest::newRow("1023 bytes in 2 s") << qint64(1023) << 2.0 << "511.000 B";
    // The factor is made a qint64 first, so the product is computed in 64 bits: 5 GiB does not fit
    // an int. 5 GiB is 5120 MiB, and the number grows instead of the unit.
    QTest::newRow("no larger unit than MB")
        << qint64(5) * 1024 * 1024 * 1024 << 1.0 << "5120.000 MB";
    QTest::newRow("whole bytes per second") << qint64(1000) << 3.0 << "333.000 B";
}

void DownloadTest::speedAndUnit()
{
    QFETCH(qint64, bytes);
    QFETCH(double, seconds);
    QFETCH(QString, text);
    // The result is optional, so it is checked before it is dereferenced in the comparisons below.
    const std::optional<downloadReport::Speed> speed = downloadReport::speedOf(bytes, seconds);
    QVERIFY(speed);
    // Formatted here with three decimals on its own, so a wrong number or unit is told apart from
    // a wrong sentence, which the next comparison covers.
    QCOMPARE(QString::asprintf("%.3f %s", speed->value, speed->unit), text);
    QCOMPARE(downloadReport::downloadingText(QStringLiteral("a/b.vnx"), *speed),
        QStringLiteral("Downloading a/b.vnx. Speed %1/s").arg(text));
    // No measurable time: no report at all.
    QVERIFY(!downloadReport::speedOf(bytes, 0.0));
}

void DownloadTest::percentage_data()
{
    QTest::addColumn<qint64>("part");
    QTest::addColumn<qint64>("whole");
    QTest::addColumn<int>("percent");
    // Exact arithmetic gives 58, but 29 / 50 held in a double and multiplied by 100 is
    // 57.99999999999999, which is cut to 57. The next row is the same case: 0.29 times 100 falls
    // just under 29. Computing in integers would change both results.
    QTest::newRow("29 of 50") << qint64(29) << qint64(50) << 57;
    QTest::newRow("29 of 100") << qint64(29) << qint64(100) << 28;
    QTest::newRow("1 of 3") << qint64(1) << qint64(3) << 33;
    // 66.67 becomes 66: the fraction is cut, so 100 is not shown before the transfer is complete.
    QTest::newRow("2 of 3") << qint64(2) << qint64(3) << 66;
    QTest::newRow("all") << qint64(3) << qint64(3) << 100;
    // 5000 of 1024 would be 488 percent. The result is limited to 100, the top of the progress
    // range.
    QTest::newRow("more than announced") << qint64(5000) << qint64(1024) << 100;
    // 3 GiB and 4 GiB both exceed a signed 32-bit int, so this row fails if a size is narrowed on
    // the way. The casts come first so that the products themselves do not overflow.
    QTest::newRow("past 2 GiB") << qint64(3) * 1024 * 1024 * 1024 << qint64(4) * 1024 * 1024 * 1024
                                << 75;
}

void DownloadTest::percentage()
{
    QFETCH(qint64, part);
    QFETCH(qint64, whole);
    QFETCH(int, percent);
    QCOMPARE(downloadReport::percentOf(part, whole), percent);
}

void DownloadTest::throttleBoundsTheRateAndKeepsTheLastReport()
{
    // The times are passed in as plain milliseconds since the transfer began, so the test needs no
    // clock and no waiting. 50 is the least distance between two emitted reports.
    downloadReport::Throttle throttle(50);
    // The speed is the same in all of them. The percentage serves as a serial number that tells
    // which report came out.
    const auto report = [](int percent) { return downloadReport::Report { { 1, "B" }, percent }; };
    QVERIFY(!throttle.offer(report(1), 10)); // the transfer began 10 ms ago
    // Exactly 50 ms is enough: the limit is inclusive, and the first interval is counted from time
    // 0.
    QVERIFY(throttle.offer(report(2), 50));
    QVERIFY(!throttle.offer(report(3), 60));
    QVERIFY(!throttle.offer(report(4), 99));
    QVERIFY(throttle.offer(report(5), 100)); // 50 ms after the last emitted one
    QVERIFY(!throttle.takePending()); // emitting clears what was held back
    // Reports 6 and 7 are both held back after the emission at 100. The second replaces the first,
    // which the check of the percentage below proves.
    QVERIFY(!throttle.offer(report(6), 110));
    QVERIFY(!throttle.offer(report(7), 120));
    // At 149 only 49 ms have passed since the emission at 100, so nothing is due yet.
    QVERIFY(!throttle.takeDue(149));
    const std::optional<downloadReport::Report> due = throttle.takeDue(150);
    QVERIFY(due); // no further chunk came, yet the held-back report is not kept longer
    QCOMPARE(due->percent, 7); // the latest held back, not the first
    // 199 is 49 ms after 150. Had taking the due report not moved the mark, this offer would be 99
    // ms after the last emission and would go through.
    QVERIFY(!throttle.offer(report(8), 199)); // taking it counted as emitting at 150
    QVERIFY(throttle.offer(report(9), 200));
    QVERIFY(!throttle.offer(report(10), 210));
    const std::optional<downloadReport::Report> pending = throttle.takePending();
    QVERIFY(pending); // at the transfer's end, whatever the time
    QCOMPARE(pending->percent, 10);
    // Taking the pending report empties the slot, so the last values cannot be emitted twice.
    QVERIFY(!throttle.takePending());
}

// Where a queued file lands, what the records show and what is requested, whether it is
// unpacked, and which of its manifest entry's forms the body must have.
void DownloadTest::queuedFileForms_data()
{
    QTest::addColumn<QString>("origin"); // "list", "url" or "self-update"
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("entry"); // "", "packed" (with a packed form) or "plain"
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("requestUrl");
    QTest::addColumn<bool>("unpack");
    QTest::addColumn<QString>(
        "arriving"); // the entry's form the body must have: "", "packed", "file"
    // The address is only text here. Nothing is requested in this test, so no server has to listen
    // on that port.
    const QString m = QStringLiteral("http://127.0.0.1:1/m/");
    QTest::newRow("listed compressed file, signed")
        << "list"
        << "pack/ui.vnp.bz"
        << "packed"
        << "pack/ui.vnp.bz" << m + "pack/ui.vnp.bz" << m + "pack/ui.vnp.bz" << true << "packed";
    // The three spellings differ on purpose. The name and the recorded URL keep the backslash and
    // the raw characters, the path gets a forward slash, and only the requested URL is escaped:
    // the blank becomes %20 and the percent sign %25.
    QTest::newRow("listed name with backslash, blank and percent")
        << "list"
        << "data\\a b%.txt"
        << ""
        << "data/a b%.txt" << m + "data\\a b%.txt" << m + "data/a%20b%25.txt" << false << "";
    // The entry offers no packed form, so the arriving bytes are checked against the file's own
    // form even though the name ends in ".bz" and unpacking is still asked for.
    QTest::newRow("signed .bz whose entry has no packed form")
        << "list"
        << "x.dll.bz"
        << "plain"
        << "x.dll.bz" << m + "x.dll.bz" << m + "x.dll.bz" << true << "file";
    // The opposite case: the entry does have a packed form, but the name lacks ".bz", so the plain
    // form is the one that must arrive.
    QTest::newRow("signed plain file")
        << "list"
        << "readme"
        << "packed"
        << "readme" << m + "readme" << m + "readme" << false << "file";
    QTest::newRow("upper-case .BZ is stored as it is")
        << "url"
        << "DATA.BZ"
        << ""
        << "DATA.BZ" << m + "DATA.BZ" << m + "DATA.BZ" << false << "";
    // The URL has a folder that the name lacks, which shows that the two are passed separately.
    // There is no manifest entry, so no form is expected.
    QTest::newRow("self-update file")
        << "self-update"
        << "newpatch.exe.bz"
        << ""
        << "newpatch.exe.bz" << m + "u/newpatch.exe.bz" << m + "u/newpatch.exe.bz" << true << "";
}

void DownloadTest::queuedFileForms()
{
    QFETCH(QString, origin);
    QFETCH(QString, name);
    QFETCH(QString, entry);
    QFETCH(QString, url);
    mirrorManifest::Entry signedEntry;
    // An entry with a plain form only. The "packed" rows add the second form below.
    signedEntry.file.size = 1;
    if (entry == QLatin1String("packed"))
        signedEntry.packed = mirrorManifest::Form { 2, {} };
    // Null stands for an unsigned file. Both form queries must then return null as well.
    const mirrorManifest::Entry *given = entry.isEmpty() ? nullptr : &signedEntry;
    const QString m = QStringLiteral("http://127.0.0.1:1/m/");
    // fromMirror builds the URL from the mirror's base and the name, while the other two take the
    // finished URL. That is why the "list" rows can check the URL as a result.
    const QueuedFile file = origin == QLatin1String("list") ? QueuedFile::fromMirror(m, name, given)
        : origin == QLatin1String("url")                    ? QueuedFile::fromUrl(url, name, given)
                                                            : QueuedFile::ofSelfUpdate(url, name);
    QCOMPARE(file.name, name);
    // QTEST compares with the column of that name in the current row, so these expected values
    // need no QFETCH.
    QTEST(file.path, "path");
    QCOMPARE(file.url, url);
    QTEST(file.requestUrl, "requestUrl");
    QTEST(file.unpack, "unpack");
    // Compares addresses: the queued file refers to the caller's entry and makes no copy, so the
    // entry must live as long as the queued file is used.
    QCOMPARE(file.signedEntry, given);
    QFETCH(QString, arriving);
    // Points into the optional itself, because arrivingForm() is expected to return the address of
    // the entry's own form and not of an equal one.
    const mirrorManifest::Form *expected = arriving == QLatin1String("packed")
        ? &*signedEntry.packed
        : arriving == QLatin1String("file") ? &signedEntry.file
                                            : nullptr;
    QCOMPARE(file.arrivingForm(), expected);
    // The unpacked form is the entry's plain form whenever there is an entry, also in the "readme"
    // row where nothing is unpacked.
    QCOMPARE(file.unpackedForm(), given ? &signedEntry.file : nullptr);
}

// The signed form's checks in the order a fetch meets them: the announced length, each piece,
// then the whole; the reason of the first that refuses.
void DownloadTest::signedFormCheck_data()
{
    // Each refusing row gets past the checks before the one it aims at. A body with the wrong
    // length therefore has no announced length, or the first check would already refuse it.
    QTest::addColumn<qint64>("announced"); // -1: no length announced
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("reason"); // empty: the body is the manifest's "abcdef"
    QTest::newRow("the manifest's body") << qint64(6) << QByteArray("abcdef") << "";
    QTest::newRow("no length announced") << qint64(-1) << QByteArray("abcdef") << "";
    QTest::newRow("another length announced") << qint64(
        7) << QByteArray("abcdefg") << "the mirror announces 7 bytes, the signed manifest 6";
    // Arrives as pieces of 4 and 3 bytes. The second brings the sum to 7, above 6, so add()
    // refuses before the whole is looked at.
    QTest::newRow("a longer body")
        << qint64(-1) << QByteArray("abcdefg") << "more than the 6 bytes of the signed manifest";
    // Too few bytes can be noticed only at the end: both pieces are accepted and checkWhole()
    // finds 5 of 6.
    QTest::newRow("a shorter body") << qint64(-1) << QByteArray("abcde") << "5 bytes of 6";
    // Length and count agree, so the hash alone tells this body from the right one.
    QTest::newRow("another body of that size")
        << qint64(6) << QByteArray("abcdeX") << "another hash";
}

void DownloadTest::signedFormCheck()
{
    QFETCH(qint64, announced);
    QFETCH(QByteArray, body);
    const QByteArray expected("abcdef");
    SignedFormCheck check({ expected.size(), contentHash::ofBytes(expected) });
    // The table's -1 is turned into an empty optional, the form in which a missing Content-Length
    // is passed.
    Outcome outcome
        = check.checkAnnounced(announced < 0 ? std::nullopt : std::optional<qint64>(announced));
    // The loop stops at the first refusal, so a later step cannot overwrite its reason. For
    // "abcdefg" the pieces start at 0 and 4.
    for (int at = 0; outcome.ok() && at < body.size(); at += 4) // pieces of 4 bytes
        outcome = check.add(body.constData() + at, size_t(std::min(4, int(body.size()) - at)));
    if (outcome.ok())
        outcome = check.checkWhole();
    // An outcome that is ok has an empty reason, so one comparison covers accepted and refused
    // bodies.
    QTEST(outcome.reason(), "reason");
}

void DownloadTest::fetchesWithoutLogLinesAtTheFirstAttempt()
{
    TestServer server; // declared first: it stops after the worker closed its connection
    Rig rig;
    const QByteArray body = sampleData(3000);
    server.serve(QStringLiteral("/f/readme"), body);
    QVERIFY(server.start());
    // An older file of the same name, so the fetch has to replace it and not merely create one.
    rig.folder.write(QStringLiteral("deep/er/readme"), "old");
    QVERIFY(!rig.aborts([&] {
        rig.patcher.downloadFile(QueuedFile::fromUrl(
            server.url(QStringLiteral("/f/readme")), QStringLiteral("deep/er/readme")));
    }));
    QCOMPARE(rig.folder.read(QStringLiteral("deep/er/readme")), body);
    // A first attempt that succeeds is not recorded: the records begin with a repetition.
    QCOMPARE(rig.records(), QStringList());
    QCOMPARE(rig.recorder.events.first(), QStringLiteral("progressCurrent 0"));
    // The transfer may be over within one reporting interval. The 100 must still come, since the
    // last held-back report is emitted at the end.
    QCOMPARE(rig.recorder.of(QStringLiteral("progressCurrent")).last(), QStringLiteral("100"));
    QCOMPARE(rig.leftoverFiles(), QStringList { QStringLiteral("deep/er/readme") });

    // Folders that are missing are made; backslashes separate folders as well.
    QVERIFY(!rig.aborts([&] {
        rig.patcher.downloadFile(QueuedFile::fromUrl(
            server.url(QStringLiteral("/f/readme")), QStringLiteral("new\\folder/readme")));
    }));
    QCOMPARE(rig.folder.read(QStringLiteral("new/folder/readme")), body);
}

void DownloadTest::retriesLogTheirNumbersAndCanSucceed()
{
    TestServer server; // declared first: it stops after the worker closed its connection
    Rig rig;
    // Atomic because the handler runs on the server's side, outside the test thread.
    std::atomic<int> calls { 0 };
    server.http().Get("/flaky", [&](const httplib::Request &, httplib::Response &response) {
        // The first two requests get 503 and the third gets the file. The error replies have a
        // body too, which must not end up in data.txt.
        if (++calls <= 2) {
            response.status = 503;
            response.set_content("<html>busy</html>", "text/html");
        } else {
            response.set_content("content", "text/plain");
        }
    });
    QVERIFY(server.start());
    const QString url = server.url(QStringLiteral("/flaky"));
    QVERIFY(!rig.aborts(
        [&] { rig.patcher.downloadFile(QueuedFile::fromUrl(url, QStringLiteral("data.txt"))); }));
    QCOMPARE(rig.folder.read(QStringLiteral("data.txt")), QByteArray("content"));
    // Three requests make two lines: the first request has none, and the numbers count the failed
    // attempts before the repetition.
    QCOMPARE(rig.records(),
        (QStringList {
            QStringLiteral("INFO downloadFile Downloading data.txt from %1, attempt 1").arg(url),
            QStringLiteral("INFO downloadFile Downloading data.txt from %1, attempt 2")
                .arg(url) }));
    // Three zeros in a row: each attempt starts the bar again, and the two error bodies moved it
    // not at all.
    QCOMPARE(rig.recorder.of(QStringLiteral("progressCurrent")).mid(0, 3),
        (QStringList { "0", "0", "0" }));
}

void DownloadTest::everyAttemptFailingKeepsThePreviousFile_data()
{
    // The second column is the number of connections the server must see, not the number of
    // attempts. There are five attempts in every row, but some end before a connection is made.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("requests");
    QTest::newRow("error status with an HTML body") << "status" << 5;
    QTest::newRow("body cut mid-way") << "cut" << 5;
    QTest::newRow("stall past the limit") << "stall" << 5;
    QTest::newRow("malformed reply") << "garbage" << 5;
    QTest::newRow("refused connection") << "refused" << 0;
    QTest::newRow("a folder under the name") << "folder" << 0;
    // The move into place fails: the full-size temporary file must not stay behind.
    QTest::newRow("a folder takes the name during the transfer") << "becomes folder" << 1;
}

void DownloadTest::everyAttemptFailingKeepsThePreviousFile()
{
    QFETCH(QString, kind);
    QFETCH(int, requests);
    RunSettings settings = loopbackSettings();
    // Short, so that five stalled attempts take about one second in total. It must stay well under
    // the server's pause of 5000 ms, or the pause would end the attempt instead.
    settings.stallTimeoutMs = 200;
    Rig rig(settings);
    const QString local = QStringLiteral("pack/ui.vnx");
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(rig.folder.file(local)));
    else
        rig.folder.write(local, "previous content");

    // The absolute path is made here and copied into the script, which changes the file system
    // while the worker is waiting for its reply.
    const QString target = rig.folder.file(local);
    RawServer raw([kind, target](RawConnection &connection) {
        connection.readRequestHead();
        // The request has been read, so the worker's check before the transfer is already past.
        // The swap is therefore met at the move into place. The later attempts find the folder at
        // once and do not connect, which gives 1 connection.
        if (kind == QLatin1String("becomes folder")) {
            QFile::remove(target);
            QDir().mkpath(target);
            connection.send(rawReplyHead("Content-Length: 5000\r\n") + sampleData(5000));
        } else if (kind == QLatin1String("status")) {
            // 22 is the exact length of the body, so this reply is complete and only its status
            // makes it a failure.
            connection.send(rawReplyHead("Content-Length: 22\r\n", 404) + "<html>not found</html>");
        } else if (kind == QLatin1String("cut")) {
            // 1500 of 4096 announced bytes, after which the script ends. The shortfall has to be
            // noticed from the length.
            connection.send(rawReplyHead("Content-Length: 4096\r\n") + sampleData(1500));
        } else if (kind == QLatin1String("stall")) {
            connection.send(rawReplyHead("Content-Length: 4096\r\n") + sampleData(1024));
            connection.pause(5000);
        } else if (kind == QLatin1String("garbage")) {
            connection.send("this is no HTTP reply\r\n\r\n");
        } else {
            // Left for "folder" and "refused", where no request is expected. It is a valid reply,
            // so a request that came all the same would show in the connection count and not pass
            // as one more failed transfer.
            connection.send(rawReplyHead("Content-Length: 3\r\n") + "new");
        }
    });
    QVERIFY(raw.start());
    // An escaped character in the URL must reach the records unchanged.
    QString url = raw.url(QStringLiteral("/pack/ui%3Avnx"));
    // The URL is built before the server stops, so it still names the port that was in use.
    if (kind == QLatin1String("refused")) {
        raw.stop(); // nothing listens on that port any more
    }

    QVERIFY(rig.aborts([&] { rig.patcher.downloadFile(QueuedFile::fromUrl(url, local)); }));
    QCOMPARE(raw.connectionCount(), requests);

    QStringList expected;
    // Five attempts give four lines. The three values go into one arg() call on purpose: the URL
    // contains "%3A", and with chained calls the later one would take that "%3" for its own place
    // marker and spoil the URL.
    for (int attempt = 1; attempt <= 4; ++attempt)
        expected << QStringLiteral("INFO downloadFile Downloading %1 from %2, attempt %3")
                        .arg(local, url, QString::number(attempt));
    expected << QStringLiteral("ERROR downloadFile Unable to download: %1").arg(url)
             << QStringLiteral("CRITICAL abort Unable to download: %1").arg(url);
    QCOMPARE(rig.records(), expected);

    // Five attempts, each starting at 0; the run then ends with the emissions of abort.
    const QStringList events = rig.recorder.events;
    // Counts attempts on the worker's side, so it is 5 even where the server saw fewer
    // connections.
    QCOMPARE(events.count(QStringLiteral("progressCurrent 0")), 5);
    // Only the last three are compared, since the kinds that deliver some data may report progress
    // before them.
    QCOMPARE(events.mid(events.size() - 3),
        (QStringList { QStringLiteral("statusTotal Update failed: a download failed. See "
                                      "patch.log."),
            QStringLiteral("enableButtons"), QStringLiteral("finished") }));
    for (const QString &event : events)
        QVERIFY2(!event.contains(QLatin1String("Extracting")), qPrintable(event));

    // Matches both "folder" and "becomes folder". In these rows the previous file is not there to
    // compare: a folder stands in its place.
    if (!kind.contains(QLatin1String("folder"))) {
        QCOMPARE(rig.folder.read(local), QByteArray("previous content"));
        QCOMPARE(rig.leftoverFiles(), QStringList { local });
    } else {
        QVERIFY(QFileInfo(rig.folder.file(local)).isDir());
        // Folders are not listed, so an empty list means that no temporary file was left beside
        // the folder or in it.
        QCOMPARE(rig.leftoverFiles(), QStringList());
    }
}

// Before the transfer: a folder that must be made, a leftover temporary file of a killed run
// (replaced), and what keeps the file from being written (the log's trace says which).
void DownloadTest::whatStandsInTheFilesPlace_data()
{
    // At most one of the first two columns is set in a row. With both empty, the fetch starts in a
    // folder that lacks "pack".
    QTest::addColumn<QString>("folder"); // made before the fetch
    QTest::addColumn<QString>("file"); // written before the fetch
    QTest::addColumn<QString>("reason"); // empty: the fetch succeeds
    QTest::newRow("missing folders") << QString() << QString() << QString();
    // The target's name with the suffix of the temporary file. The fetch must write over it and
    // not fail because it exists.
    QTest::newRow("a leftover temporary file")
        << QString() << QStringLiteral("pack/ui.vnx.vantor-part") << QString();
    QTest::newRow("a folder under the name") << QStringLiteral(
        "pack/ui.vnx") << QString() << QStringLiteral("a folder stands under the name pack/ui.vnx");
    // "pack" is a plain file here, so the folder of the same name cannot be made and the target
    // has nowhere to go.
    QTest::newRow("a file where the folder goes")
        << QString() << QStringLiteral("pack") << QStringLiteral("cannot create the folder pack");
}

void DownloadTest::whatStandsInTheFilesPlace()
{
    QFETCH(QString, folder);
    QFETCH(QString, file);
    QFETCH(QString, reason);
    TestServer server;
    Rig rig;
    const QByteArray body = sampleData(3000);
    server.serve(QStringLiteral("/ui.vnx"), body);
    QVERIFY(server.start());
    if (!folder.isEmpty())
        QVERIFY(QDir().mkpath(rig.folder.file(folder)));
    if (!file.isEmpty())
        rig.folder.write(file, "stale");
    const QString local = QStringLiteral("pack/ui.vnx");

    const bool aborted = rig.aborts([&] {
        rig.patcher.downloadFile(QueuedFile::fromUrl(server.url(QStringLiteral("/ui.vnx")), local));
    });
    // An empty reason means success, so the column also decides whether an abort is expected.
    QCOMPARE(aborted, !reason.isEmpty());
    if (reason.isEmpty()) {
        QCOMPARE(rig.folder.read(local), body);
        // With the leftover row this proves that the stale temporary file was used up and not left
        // beside the new file.
        QCOMPARE(rig.leftoverFiles(), QStringList { local });
    } else {
        // Searched in the raw log and not in records(), because the reason stands in the trace of
        // a record.
        QVERIFY(rig.folder.read(QStringLiteral("patch.log")).contains(reason.toUtf8()));
        // What stood in the way must still be there: the fetch does not clear its path by deleting
        // a file it did not make.
        QCOMPARE(rig.leftoverFiles(), file.isEmpty() ? QStringList() : QStringList { file });
    }
}

void DownloadTest::slowDripReportsEveryChunkAndEndsOnItsLastValues()
{
    Rig rig;
    const QByteArray body = sampleData(10 * 1024);
    RawServer raw([&body](RawConnection &connection) {
        connection.readRequestHead();
        connection.send(rawReplyHead("Content-Length: 10240\r\n"));
        for (int i = 0; i < 10; ++i) {
            // pause() returning false ends the script early, so the server does not go on sending
            // to a test that is over.
            if (!connection.pause(70))
                return;
            connection.send(body.mid(i * 1024, 1024));
        }
    });
    QVERIFY(raw.start());
    QVERIFY(!rig.aborts([&] {
        rig.patcher.downloadFile(
            QueuedFile::fromUrl(raw.url(QStringLiteral("/drip.bin")), QStringLiteral("drip.bin")));
    }));
    QCOMPARE(rig.folder.read(QStringLiteral("drip.bin")), body);
    // Chunks 70 ms apart are all reported: status then progress, 10 % per chunk.
    QStringList expectedProgress { "0" };
    // One leading 0 and ten steps make 11 values. Each chunk is 1024 of 10240 bytes, exactly 10
    // percent.
    for (int percent = 10; percent <= 100; percent += 10)
        expectedProgress << QString::number(percent);
    QCOMPARE(rig.recorder.of(QStringLiteral("progressCurrent")), expectedProgress);
    const QStringList statuses = rig.recorder.of(QStringLiteral("statusCurrent"));
    // One fewer than the progress values, as the opening 0 comes without a status.
    QCOMPARE(statuses.size(), 10);
    // The speed depends on the machine, so only its form is checked: three decimals and one of the
    // three units.
    const QRegularExpression shape(
        QStringLiteral("^Downloading drip\\.bin\\. Speed \\d+\\.\\d{3} (B|KB|MB)/s$"));
    for (const QString &status : statuses)
        QVERIFY2(shape.match(status).hasMatch(), qPrintable(status));
    // Event 0 is the opening progress. From then on the pairs put a status at each odd index and
    // its progress at the even one after it.
    for (int i = 1; i < rig.recorder.events.size(); i += 2)
        QVERIFY(rig.recorder.events[i].startsWith(QLatin1String("statusCurrent ")));
}

void DownloadTest::fastTransferReportsAtABoundedRateAndEndsAt100()
{
    TestServer server; // declared first: it stops after the worker closed its connection
    Rig rig;
    // The extra 100 bytes leave a last chunk that is not full, so the end of the transfer does not
    // fall on a round size.
    const QByteArray body = sampleData(4 * 1024 * 1024 + 100);
    server.serve(QStringLiteral("/big.vnx"), body);
    QVERIFY(server.start());
    QVERIFY(!rig.aborts([&] {
        rig.patcher.downloadFile(
            QueuedFile::fromUrl(server.url(QStringLiteral("/big.vnx")), QStringLiteral("big.vnx")));
    }));
    QCOMPARE(rig.folder.read(QStringLiteral("big.vnx")), body);
    const QStringList progress = rig.recorder.of(QStringLiteral("progressCurrent"));
    // Rounds up: 4194404 bytes are 4096 full chunks and a rest, together 4097.
    const int chunks = (body.size() + 1023) / 1024;
    // One report per chunk would be 4097 pairs; the bound lets through far fewer.
    QVERIFY2(progress.size() < chunks / 2, qPrintable(QString::number(progress.size())));
    QCOMPARE(progress.last(), QStringLiteral("100"));
    // Equal neighbours are allowed, since two reports may fall within the same percent. Going
    // backwards would mean reports out of order or a restarted attempt.
    int previous = 0;
    for (const QString &value : progress) {
        QVERIFY(value.toInt() >= previous);
        previous = value.toInt();
    }
    // One lone progress at the start, then a status and a progress for each further value. With 5
    // progress values that is 1 + 2 * 4 = 9 events.
    QCOMPARE(rig.recorder.events.size(), 1 + 2 * (progress.size() - 1));
}

void DownloadTest::replyWithoutLengthOrEmptyMakesNoReports_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("body");
    // The length stays unknown until the connection closes, so there is no whole from which a
    // percentage could be formed.
    QTest::newRow("body ended by closing")
        << QByteArray("Connection: close\r\n") << sampleData(5000);
    // One chunk of 5 bytes and the closing chunk of size 0. This body is the wire form, so the
    // stored file must differ from it.
    QTest::newRow("chunked body") << QByteArray("Transfer-Encoding: chunked\r\n")
                                  << QByteArray("5\r\nhello\r\n0\r\n\r\n");
    // A length is known but it is 0, which would be a division by zero in a percentage. The result
    // is an empty file and not a failure.
    QTest::newRow("Content-Length 0") << QByteArray("Content-Length: 0\r\n") << QByteArray();
}

void DownloadTest::replyWithoutLengthOrEmptyMakesNoReports()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    Rig rig;
    RawServer raw([&](RawConnection &connection) {
        connection.readRequestHead();
        connection.send(rawReplyHead(head) + body);
    });
    QVERIFY(raw.start());
    rig.folder.write(QStringLiteral("notes.txt"), "previous");
    QVERIFY(!rig.aborts([&] {
        rig.patcher.downloadFile(QueuedFile::fromUrl(
            raw.url(QStringLiteral("/notes.txt")), QStringLiteral("notes.txt")));
    }));
    // For the chunked row the framing must be gone from the file. In the other two rows the body
    // is stored byte for byte.
    const QByteArray expected = head.contains("chunked") ? QByteArray("hello") : body;
    QCOMPARE(rig.folder.read(QStringLiteral("notes.txt")), expected);
    // The complete list: no status, and no closing 100 either.
    QCOMPARE(rig.recorder.events, QStringList { QStringLiteral("progressCurrent 0") });
}

void DownloadTest::upperCaseBzIsStoredAsIs()
{
    TestServer server; // declared first: it stops after the worker closed its connection
    Rig rig;
    // The body is no bzip2 data, so an attempt to unpack it would abort the run and fail the test.
    server.serve(QStringLiteral("/DATA.BZ"), "not unpacked");
    QVERIFY(server.start());
    QVERIFY(!rig.aborts([&] {
        rig.patcher.downloadFile(
            QueuedFile::fromUrl(server.url(QStringLiteral("/DATA.BZ")), QStringLiteral("DATA.BZ")));
    }));
    QCOMPARE(rig.folder.read(QStringLiteral("DATA.BZ")), QByteArray("not unpacked"));
    QCOMPARE(rig.records(), QStringList());
}

void DownloadTest::fetchedBzIsUnpackedAndRemoved()
{
    if (!haveTool(QStringLiteral("bzip2")))
        QSKIP("bzip2 is not installed");
    TestServer server; // declared first: it stops after the worker closed its connection
    Rig rig;
    const QByteArray content = sampleData(200000);
    // Compressed by the real tool, so the test does not depend on the program's own idea of the
    // format.
    server.serve(
        QStringLiteral("/m/pack/x.vnp.bz"), compressWith(QStringLiteral("bzip2"), content));
    server.serve(
        QStringLiteral("/m/newpatch.exe.bz"), compressWith(QStringLiteral("bzip2"), "exe"));
    QVERIFY(server.start());
    rig.folder.write(QStringLiteral("pack/x.vnp"), "old pack");
    QVERIFY(!rig.aborts([&] {
        rig.patcher.downloadFile(QueuedFile::fromUrl(
            server.url(QStringLiteral("/m/pack/x.vnp.bz")), QStringLiteral("pack/x.vnp.bz")));
    }));
    QCOMPARE(rig.folder.read(QStringLiteral("pack/x.vnp")), content);
    // Neither the fetched ".bz" nor a temporary file remains beside the unpacked one.
    QCOMPARE(rig.leftoverFiles(), QStringList { QStringLiteral("pack/x.vnp") });
    QCOMPARE(rig.recorder.of(QStringLiteral("statusCurrent")).last(),
        QStringLiteral("Extracting pack/x.vnp.bz..."));
    // The one record belongs to the extraction. The fetch before it succeeded at once and
    // therefore adds none.
    QCOMPARE(rig.records(),
        QStringList { QStringLiteral("DEBUG bz2Decompress Decompressing pack/x.vnp.bz") });

    // A self-update file, always to be unpacked, on a name that ends in ".bz" is unpacked once.
    QVERIFY(!rig.aborts([&] {
        rig.patcher.downloadFile(QueuedFile::ofSelfUpdate(
            server.url(QStringLiteral("/m/newpatch.exe.bz")), QStringLiteral("newpatch.exe.bz")));
    }));
    QCOMPARE(rig.folder.read(QStringLiteral("newpatch.exe")), QByteArray("exe"));
    QVERIFY(!QFile::exists(rig.folder.file(QStringLiteral("newpatch.exe.bz"))));
    // Counts the status over the whole recording. Two would mean that the suffix and the
    // self-update origin had each started an extraction.
    QCOMPARE(
        rig.recorder.events.count(QStringLiteral("statusCurrent Extracting newpatch.exe.bz...")),
        1);
}

void DownloadTest::unpacksWhatTheRealToolsWrite_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("size");
    QTest::newRow("bzip2") << "bzip2" << QStringList() << 300000;
    // Compressing nothing still gives a valid stream, so the result is an empty file. A ".bz" file
    // of 0 bytes is a different case and is refused.
    QTest::newRow("bzip2 of an empty file") << "bzip2" << QStringList() << 0;
    // "-1" selects blocks of 100 kB, so 700000 bytes need several of them within the compressed
    // file.
    QTest::newRow("lbzip2, several blocks") << "lbzip2" << QStringList { "-1" } << 700000;
    // pbzip2 writes one stream per block: concatenated streams must be unpacked whole.
    QTest::newRow("pbzip2, concatenated streams") << "pbzip2" << QStringList { "-b1" } << 700000;
}

void DownloadTest::unpacksWhatTheRealToolsWrite()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(int, size);
#ifdef Q_OS_WIN
    // Skipped by name before the search for the tool, so the message gives the real reason on
    // Windows.
    if (tool != QLatin1String("bzip2"))
        QSKIP("lbzip2 and pbzip2 are POSIX programs: the Windows toolchain builds only bzip2");
#endif
    if (!haveTool(tool))
        QSKIP("the tool is not installed");
    Rig rig;
    const QByteArray content = sampleData(size, 7);
    const QByteArray compressed = compressWith(tool, content, arguments);
    QVERIFY(!compressed.isEmpty());
    if (tool == QLatin1String("pbzip2"))
        QVERIFY(compressed.indexOf("BZh", 10) > 0); // the fixture really holds several streams
    // Put in place by hand, without a fetch: this test calls the extraction step directly.
    rig.folder.write(QStringLiteral("data/file.dll.bz"), compressed);
    rig.folder.write(QStringLiteral("data/file.dll"), "previous");
    QVERIFY(!rig.aborts([&] { rig.patcher.bz2Decompress(QStringLiteral("data/file.dll.bz")); }));
    QCOMPARE(rig.folder.read(QStringLiteral("data/file.dll")), content);
    QCOMPARE(rig.leftoverFiles(), QStringList { QStringLiteral("data/file.dll") });
    // bz2Decompress emits nothing on success. The "Extracting" status seen after a fetch comes
    // from downloadFile, so calling this step alone leaves the recorder empty.
    QCOMPARE(rig.recorder.events, QStringList());
}

void DownloadTest::failedExtractionKeepsThePreviousTarget_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("why"); // what the ERROR record's trace says
    // Shared by the rows whose first bytes are no stream header.
    const QString noStream
        = QStringLiteral("no bzip2 stream found (the file does not start with \"BZh\")");
    QTest::newRow("truncated stream") << "x.vnp.bz"
                                      << "truncate"
                                      << "bzip2 stream ends before its end mark";
    QTest::newRow("garbage") << "x.vnp.bz"
                             << "garbage" << noStream;
    // What a mirror sends for a missing file, stored under the .bz name.
    QTest::newRow("HTML error page") << "x.vnp.bz"
                                     << "html" << noStream;
    // A complete stream followed by other bytes is refused, whereas a further stream in that place
    // is accepted, as the pbzip2 row shows.
    QTest::newRow("garbage after the stream") << "x.vnp.bz"
                                              << "trailing"
                                              << "data after the end of the bzip2 stream";
    QTest::newRow("empty file") << "x.vnp.bz"
                                << "empty"
                                << "no bzip2 stream found (the file is empty)";
    QTest::newRow("one flipped byte") << "x.vnp.bz"
                                      << "flip"
                                      << "invalid bzip2 data";
    QTest::newRow("compressed file missing") << "x.vnp.bz"
                                             << "missing"
                                             << "cannot read compressed file";
    // Here the path is the target itself. Without a suffix to remove there is no name to unpack
    // to, and the file must not be touched.
    QTest::newRow("no .bz to take away") << "x.vnp"
                                         << "none"
                                         << "does not end in .bz";
}

void DownloadTest::failedExtractionKeepsThePreviousTarget()
{
    QFETCH(QString, path);
    QFETCH(QString, damage);
    QFETCH(QString, why);
    if (!haveTool(QStringLiteral("bzip2")))
        QSKIP("bzip2 is not installed");
    Rig rig;
    QByteArray compressed = compressWith(QStringLiteral("bzip2"), sampleData(100000, 3));
    QVERIFY(!compressed.isEmpty());
    // Half of the data keeps a valid header, so the failure comes in mid-stream, after output may
    // already have been written.
    if (damage == QLatin1String("truncate"))
        compressed.truncate(compressed.size() / 2);
    else if (damage == QLatin1String("garbage"))
        compressed = "this is not bzip2 at all, just text";
    else if (damage == QLatin1String("html"))
        compressed = "<!DOCTYPE html>\r\n<html><head><title>404 Not Found</title></head>\r\n"
                     "<body><h1>Not Found</h1></body></html>\r\n";
    else if (damage == QLatin1String("trailing"))
        compressed += "trailing junk";
    else if (damage == QLatin1String("empty"))
        compressed.clear();
    else if (damage == QLatin1String("flip"))
        compressed[compressed.size() / 2] = char(compressed[compressed.size() / 2] ^ 0x55);
    const QString target = QStringLiteral("x.vnp");
    // Two rows write no compressed file: "missing" needs it absent, and for "none" the path is the
    // target, which the next write fills.
    if (damage != QLatin1String("missing") && path != target)
        rig.folder.write(path, compressed);
    rig.folder.write(target, "previous pack");

    QVERIFY(rig.aborts([&] { rig.patcher.bz2Decompress(path); }));
    QCOMPARE(rig.folder.read(target), QByteArray("previous pack"));
    // Neither the compressed file nor a temporary file is left; the previous target stays.
    QCOMPARE(rig.leftoverFiles(), QStringList { target });
    // The complete list of emissions: the step itself adds nothing before those of the abort.
    QCOMPARE(rig.recorder.events,
        (QStringList { QStringLiteral("statusTotal Update failed: a file could not be unpacked. "
                                      "See patch.log."),
            QStringLiteral("enableButtons"), QStringLiteral("finished") }));
    // Only the last two records are compared, so lines logged before the failure do not matter
    // here.
    const QStringList records = rig.records();
    QCOMPARE(records.mid(records.size() - 2),
        (QStringList { QStringLiteral("ERROR bz2Decompress Unable to extract %1").arg(path),
            QStringLiteral("CRITICAL abort Unable to extract %1").arg(path) }));
    // The record before the last is the ERROR one, as just compared. Its trace holds the cause,
    // while the message names only the file.
    const QList<LogRecord> logged = readLogRecords(rig.folder.file(QStringLiteral("patch.log")));
    const QString trace = logged.at(logged.size() - 2).trace.join(QLatin1Char('\n'));
    QVERIFY2(trace.contains(why), qPrintable(trace));
}

void DownloadTest::fullDiskEndsTheRunAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("local");
    // A fetch can run out of space in two places, so the record must name the operation that
    // stopped and the file that it was writing.
    QTest::addColumn<QString>("writer"); // the operation that refuses, and the name it gives
    QTest::addColumn<QString>("full");
    QTest::newRow("Content-Length far beyond the free space") << "length"
                                                              << "big.vnx"
                                                              << "downloadFile"
                                                              << "big.vnx";
    QTest::newRow("endless body without a length") << "endless"
                                                   << "big.vnx"
                                                   << "downloadFile"
                                                   << "big.vnx";
    // The compressed file itself is small enough to arrive. The space runs out while unpacking, so
    // the name given is the target without ".bz".
    QTest::newRow("bzip2 bomb") << "bomb"
                                << "pack/big.vnp.bz"
                                << "bz2Decompress"
                                << "pack/big.vnp";
}

void DownloadTest::fullDiskEndsTheRunAtOnce()
{
    QFETCH(QString, kind);
    QFETCH(QString, local);
    QFETCH(QString, writer);
    QFETCH(QString, full);
    // 200 MiB once unpacked, against the 4 MiB that the simulated disk offers. An empty result
    // means that the tool is missing.
    const QByteArray bomb = kind == QLatin1String("bomb") ? bzip2Bomb(200 * kMiB) : QByteArray();
    if (kind == QLatin1String("bomb") && bomb.isEmpty())
        QSKIP("bzip2 is not installed");
    RawServer raw(diskFillingReply(kind, bomb));
    QVERIFY(raw.start());
    Rig rig;
    // Replaces the worker's question about free space for this folder, so the real disk is neither
    // filled nor relevant.
    rig.patcher.setDiskSpaceQuery(smallDisk(rig.folder.path(), 4 * kMiB));
    // targetNameFor gives an empty name for a file that is not unpacked. "big.vnx" is then its own
    // target, while "pack/big.vnp.bz" leads to "pack/big.vnp". That is the file which must
    // survive.
    const QString previous
        = mirrorFormat::targetNameFor(local).isEmpty() ? local : mirrorFormat::targetNameFor(local);
    rig.folder.write(previous, "previous content");

    QElapsedTimer clock;
    clock.start();
    QVERIFY(rig.aborts([&] {
        rig.patcher.downloadFile(QueuedFile::fromUrl(raw.url(QStringLiteral("/x")), local));
    }));
    // Less than the 5 seconds for which the "length" reply holds the connection, so the refusal
    // must come from the announced length and not from waiting.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(raw.connectionCount(), 1); // a full disk is not retried

    const QString reason = QStringLiteral("not enough disk space for %1").arg(full);
    const QStringList records = rig.records();
    QCOMPARE(records.mid(records.size() - 2),
        (QStringList { QStringLiteral("ERROR %1 %2").arg(writer, reason),
            QStringLiteral("CRITICAL abort %1").arg(reason) }));
    // The word appears in the lines of repeated attempts, so this confirms on the log's side what
    // the connection count showed.
    for (const QString &record : records)
        QVERIFY2(!record.contains(QLatin1String("attempt")), qPrintable(record));
    QCOMPARE(rig.folder.read(previous), QByteArray("previous content"));
    QCOMPARE(rig.leftoverFiles(), QStringList { previous });
}

void DownloadTest::realSmallDiskBoundsWhatIsWritten()
{
    // A 40 MiB volume keeps 5 % of it, 2 MiB, in reserve: 38 MiB may be written.
    TmpfsMount disk(40 * kMiB);
    if (!disk.mounted())
        QSKIP("a tmpfs cannot be mounted here");
    const QByteArray bomb = bzip2Bomb(200 * kMiB);
    if (bomb.isEmpty())
        QSKIP("bzip2 is not installed");
    RawServer bombServer(diskFillingReply(QStringLiteral("bomb"), bomb));
    RawServer lengthServer(diskFillingReply(QStringLiteral("length"), QByteArray()));
    // 8 MiB against the 38 MiB that may be written. It fits only if the two failed runs before it
    // gave their space back.
    const QByteArray fits = sampleData(int(8 * kMiB));
    RawServer fitsServer(diskFillingReply(QStringLiteral("fixture"), fits));
    QVERIFY(bombServer.start() && lengthServer.start() && fitsServer.start());
    // Asks the same platform function for the real volume, so the check below measures actual use
    // and not a list of names.
    const auto freeBytes = [&] { return platform::diskSpace(disk.path())->available; };
    // Taken before the rig exists, so its log counts as used space in the comparison.
    const qint64 emptyDisk = freeBytes();
    {
        // The block ends the rig, with its log file on the volume, while the volume is still
        // mounted and the servers are still running.
        Rig rig(disk.path());
        QVERIFY(rig.aborts([&] {
            rig.patcher.downloadFile(QueuedFile::fromUrl(
                bombServer.url(QStringLiteral("/x.vnp.bz")), QStringLiteral("x.vnp.bz")));
        }));
        // The same worker is used again after an abort, so a failed run must not leave a state
        // that spoils the next one.
        QVERIFY(rig.aborts([&] {
            rig.patcher.downloadFile(QueuedFile::fromUrl(
                lengthServer.url(QStringLiteral("/big.vnx")), QStringLiteral("big.vnx")));
        }));
        QVERIFY(rig.records().contains(
            QStringLiteral("CRITICAL abort not enough disk space for x.vnp")));
        QVERIFY(rig.records().contains(
            QStringLiteral("CRITICAL abort not enough disk space for big.vnx")));
        QCOMPARE(rig.leftoverFiles(), QStringList());
        // Allows 1 MiB for the log. A partly written file kept open after its removal would not be
        // listed but would still show here.
        QVERIFY(freeBytes() > emptyDisk - kMiB); // only the log is left
        QVERIFY(!rig.aborts([&] {
            rig.patcher.downloadFile(QueuedFile::fromUrl(
                fitsServer.url(QStringLiteral("/fits.vnx")), QStringLiteral("fits.vnx")));
        }));
        QCOMPARE(rig.folder.read(QStringLiteral("fits.vnx")), fits);
    }
}

// A volume smaller than the usual 64 MiB reserve still takes an update that fits: 6 bytes on a
// 50 MiB volume with 49 MiB free.
void DownloadTest::smallVolumeTakesAFileThatFits()
{
    TmpfsMount disk(50 * kMiB);
    if (!disk.mounted())
        QSKIP("a tmpfs cannot be mounted here");
    // Uses up 1 MiB, so that free space and total size differ on this volume.
    QVERIFY(writeFile(QDir(disk.path()).filePath(QStringLiteral("taken")), sampleData(int(kMiB))));
    RawServer server(diskFillingReply(QStringLiteral("fixture"), QByteArray("a text")));
    QVERIFY(server.start());
    Rig rig(disk.path());
    QVERIFY(!rig.aborts([&] {
        rig.patcher.downloadFile(
            QueuedFile::fromUrl(server.url(QStringLiteral("/a.txt")), QStringLiteral("a.txt")));
    }));
    QCOMPARE(rig.folder.read(QStringLiteral("a.txt")), QByteArray("a text"));
    // No record at all: the file was taken at the first attempt, with no refusal for lack of
    // space.
    QCOMPARE(rig.records(), QStringList());
}

void DownloadTest::interruptedTransferEndsPromptlyAndQuietly()
{
    // No Rig here, since the worker has to run in its own thread while the test thread interrupts
    // it.
    ScratchFolder folder;
    folder.write(QStringLiteral("client.dll"), "previous");
    // Set by the server's script and read by the test thread, hence atomic. It marks the moment
    // from which the transfer is silent.
    std::atomic<bool> sent { false };
    RawServer raw([&](RawConnection &connection) {
        connection.readRequestHead();
        // 20000 of 100000 bytes, which is the 20 percent awaited below.
        connection.send(rawReplyHead("Content-Length: 100000\r\n") + sampleData(20000));
        sent = true;
        connection.pause(10000);
    });
    QVERIFY(raw.start());
    PatcherCommunication comm;
    EmissionRecorder recorder(&comm);
    RunSettings settings = loopbackSettings();
    settings.stallTimeoutMs = 60000; // the stall limit must not be what ends it
    // The step runs once the thread is started. It refers to the server by reference, which is
    // declared earlier and so outlives the worker.
    StepPatcher worker(&comm, settings, [&](Patcher &patcher) {
        patcher.downloadFile(QueuedFile::fromUrl(
            raw.url(QStringLiteral("/client.dll")), QStringLiteral("client.dll")));
    });
    worker.start();
    QElapsedTimer waited;
    waited.start();
    // qWait keeps the event loop running, so emissions from the worker's thread can be delivered
    // to the recorder meanwhile. The 5 second limit keeps a broken connection from hanging the
    // test.
    while (!sent && waited.elapsed() < 5000)
        QTest::qWait(10);
    QVERIFY(sent);
    // What arrived before the silence is shown without waiting for more data.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(QStringLiteral("progressCurrent 20")), 2000);
    QVERIFY(recorder.of(QStringLiteral("statusCurrent"))
                .last()
                .startsWith(QLatin1String("Downloading client.dll. Speed ")));
    QElapsedTimer stopping;
    stopping.start();
    worker.requestInterruption();
    // wait() returns false after 2 seconds, so a worker stuck in its read fails here. The server's
    // pause of 10 seconds is too long to have ended the transfer by itself.
    QVERIFY(worker.wait(2000));
    QVERIFY2(stopping.elapsed() < 1000, qPrintable(QString::number(stopping.elapsed())));
    // Tells an interrupted step from one that returned or aborted, either of which would also have
    // ended the thread.
    QVERIFY(worker.interrupted);
    // Delivers emissions still queued from the worker's thread. Without this the two checks for
    // absent events could pass merely because the events had not arrived yet.
    QCoreApplication::processEvents();
    QVERIFY(!recorder.events.contains(QStringLiteral("finished")));
    QVERIFY(!recorder.events.contains(QStringLiteral("enableButtons")));
    QCOMPARE(folder.read(QStringLiteral("client.dll")), QByteArray("previous"));
    // The 20000 bytes received so far are gone too: an interruption cleans up its temporary file
    // as a failure does.
    QCOMPARE(filesUnder(folder.path()), QStringList { QStringLiteral("client.dll") });
}

// Provides main() with a QCoreApplication and no GUI, which is enough for the event loop and the
// queued signals used above. The ".moc" include after it is needed because the Q_OBJECT class is
// defined in a source file.
QTEST_GUILESS_MAIN(DownloadTest)
#include "test_download.moc"
