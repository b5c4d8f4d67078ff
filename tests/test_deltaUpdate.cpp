// Delta updates: the chunker cuts by content, the index and the side file refuse what does not
// add up, and the worker brings a pack up to date from the chunks it lacks through a real
// loopback server; whatever the server does wrong, the previous file stays and the whole ".bz"
// is fetched the usual way.
#include "childProcess.h"
#include "engine/base/contentHash.h"
#include "engine/base/log.h"
#include "engine/formats/chunkedForm.h"
#include "engine/run/patcher.h"
#include "fixtures.h"
#include "logRecords.h"
#include "mirrorToolProcess.h"
#include "patcherProbe.h"
#include "rangeMirror.h"
#include "scratch.h"
#include "testSettings.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <random>
#include <set>

namespace {

// An int, so products such as 5 * 1024 * kKiB (5,242,880) are worked out in int and have to stay
// below 2 GiB.
constexpr int kKiB = 1024;

// The set keeps each distinct hash once, while sizes gets one entry per chunk in the order the cut
// reports them. A pack with repeated chunks therefore gives more sizes than hashes.
QSet<QByteArray> chunkHashes(const QByteArray &data, std::vector<size_t> *sizes = nullptr)
{
    QSet<QByteArray> hashes;
    // QBuffer wants a pointer to a non-const QByteArray, which the const parameter cannot give.
    // The copy shares the bytes, and it has to outlive the buffer that points to it.
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    chunkedForm::cut(buffer, [&](const char *bytes, size_t size) {
        const chunkedForm::ChunkHash hash = chunkedForm::chunkHashOf(bytes, size);
        // This constructor copies the bytes, so the set does not point into the local hash, which
        // is gone when the callback returns.
        hashes.insert(QByteArray(reinterpret_cast<const char *>(hash.data()), int(hash.size())));
        if (sizes)
            sizes->push_back(size);
        return true;
    });
    return hashes;
}

// Each test makes its own rig, calls prepare() and then runs update() once or more. The order of
// the fields matters: newPack is derived from oldPack and recorder takes the address of comm, so
// each must follow what it is built from. With folder first, it is destroyed last, after the log
// that writes into it.
struct DeltaRig {
    ScratchFolder folder;
    QByteArray oldPack = assetPack(5 * 1024 * kKiB, 7);
    QByteArray newPack = nextRelease(oldPack);
    Logger log;
    PatcherCommunication comm;
    EmissionRecorder recorder { &comm };

    // The new release's mirror in "mirror/", the old release's client in "client/".
    bool prepare()
    {
        folder.write(QStringLiteral("release/pack/ui.vnp"), newPack);
        folder.write(QStringLiteral("release/pack/ui.vnx"), "index 2");
        // The patch address given here is a placeholder on port 1: the server's real port is known
        // only once a test has started it. update() passes the real address to updateFiles()
        // itself.
        const ProcessResult built = runMirrorTool({ QStringLiteral("build"),
            folder.file(QStringLiteral("release")), folder.file(QStringLiteral("mirror")),
            QStringLiteral("--version"), QStringLiteral("7"), QStringLiteral("--patch-url"),
            QStringLiteral("http://127.0.0.1:1/vantor-patch/") });
        if (built.exitCode != 0)
            return false;
        // From here on the new release exists on disk only as the mirror built from it. The
        // client's old files then go straight under the scratch folder, beside "mirror/".
        QDir(folder.file(QStringLiteral("release"))).removeRecursively();
        folder.write(QStringLiteral("pack/ui.vnp"), oldPack);
        folder.write(QStringLiteral("pack/ui.vnx"), "index 1");
        log.open(folder.file(QStringLiteral("patch.log")));
        return true;
    }
    QString mirror() const { return folder.file(QStringLiteral("mirror")); }
    // One check and fetch pass against the server; true when it ended through abort.
    bool update(RangeMirror &server)
    {
        // A new Patcher for each pass, so a second update() on the same rig carries over only what
        // is on disk, the log and the recorded signals.
        Patcher patcher(&comm, loopbackSettings());
        patcher.setLogger(log);
        patcher.patchList()
            = patcher.getPatchFile(server.url(QStringLiteral("/vantor-patch/patchlist")));
        // Takes the settings out of the list before updateFiles() works through it. The values
        // returned are not needed, since the address to fetch from is given explicitly below.
        for (const QString &key : { QStringLiteral("Version"), QStringLiteral("NewPatchUrl"),
                 QStringLiteral("NewScriptUrl"), QStringLiteral("PatchUrl") })
            patcher.getRemove(key);
        // Only an abort becomes a return value. An exception of another type leaves update() and
        // reaches the test.
        try {
            patcher.updateFiles(server.url(QStringLiteral("/vantor-patch/")));
        } catch (const Patcher::Aborted &) {
            return true;
        }
        return false;
    }
    // Reads the log again on each call, so after a second update() the records of both passes are
    // in it.
    QStringList records() const { return summarizeLog(folder.file(QStringLiteral("patch.log"))); }
    QStringList recordsOf(const QString &operation) const
    {
        // A record reads "LEVEL operation message", so section 1 between spaces is the operation:
        // "INFO deltaUpdate Updating pack/ui.vnp: ..." gives "deltaUpdate". The whole word is
        // compared, so a mention of it in a message does not count.
        QStringList found;
        for (const QString &record : records())
            if (record.section(QLatin1Char(' '), 1, 1) == operation)
                found << record;
        return found;
    }
};

// A side file naming an index made here (named by its own hash, as the mirror names it).
void replaceIndex(const DeltaRig &rig, const QByteArray &index)
{
    // The name is computed from the altered bytes, so name and content agree and a test that uses
    // this index reaches the checks on what the index says.
    const QString indexName = chunkedForm::indexNameFor(contentHash::ofBytes(index));
    QVERIFY(writeFile(rig.mirror() + QLatin1Char('/') + indexName, index));
    std::optional<chunkedForm::SideFile> side = chunkedForm::parseSideFile(
        readFile(rig.mirror() + QStringLiteral("/patchlist.chunks")), nullptr);
    // A failed QVERIFY returns from this helper only: the test is marked as failed, but its caller
    // goes on. The check has to come before at(), which throws when the pack has no entry.
    QVERIFY(side && side->count(QStringLiteral("pack/ui.vnp")));
    side->at(QStringLiteral("pack/ui.vnp")).indexName = indexName;
    QVERIFY(writeFile(
        rig.mirror() + QStringLiteral("/patchlist.chunks"), chunkedForm::serializeSideFile(*side)));
}

// Needs a mirror built by prepare(), with an entry for pack/ui.vnp: both parse results are used
// without a check. The index comes back by value, so a caller may alter it freely and hand it to
// replaceIndex().
chunkedForm::Index mirrorIndex(const DeltaRig &rig)
{
    const std::optional<chunkedForm::SideFile> side = chunkedForm::parseSideFile(
        readFile(rig.mirror() + QStringLiteral("/patchlist.chunks")), nullptr);
    return *chunkedForm::parseIndex(readFile(rig.mirror() + QLatin1Char('/')
                                        + side->at(QStringLiteral("pack/ui.vnp")).indexName),
        nullptr);
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in "_data" fills the
// table for the slot of the same name, which then runs once per row.
class DeltaUpdateTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void boundariesFollowTheContent();
    void refusesIndexesThatDoNotAddUp_data();
    void refusesIndexesThatDoNotAddUp();
    void refusesMalformedSideFiles_data();
    void refusesMalformedSideFiles();
    void fetchesOnlyTheChangedChunks();
    void aPackAlreadyUpToDateIsLeftInPlace();
    void aStagingFileNoLongerWantedIsRemoved();
    void aHostileSideFileIsRefusedWhole();
    void serverFaultsKeepThePreviousFileAndFallBack_data();
    void serverFaultsKeepThePreviousFileAndFallBack();
    void aCutRangeGoesOnFromTheStagingFile();
};

// Runs once before the first test. By default SIGPIPE ends the whole process; once ignored, a
// write to a closed connection fails with an error instead.
void DeltaUpdateTest::initTestCase()
{
#ifndef Q_OS_WIN
    // The test's own server writes to connections that the launcher may have closed.
    signal(SIGPIPE, SIG_IGN);
#endif
}

void DeltaUpdateTest::boundariesFollowTheContent()
{
    const QByteArray pack = assetPack(3 * 1024 * kKiB, 3);
    QByteArray shifted = pack;
    // Cuts at fixed offsets would shift every chunk after this point by 777 bytes and change its
    // hash, so only cutting by content can keep the chunks that follow.
    shifted.insert(1000 * kKiB, QByteArray(777, 'i'));
    std::vector<size_t> sizes;
    const QSet<QByteArray> before = chunkHashes(pack, &sizes);
    const QSet<QByteArray> after = chunkHashes(shifted);
    // An insertion moves only the boundaries near it: nearly every chunk stays.
    QVERIFY2(QSet<QByteArray>(before).intersect(after).size() >= before.size() - 3,
        qPrintable(QStringLiteral("%1 of %2 chunks kept")
                       .arg(QSet<QByteArray>(before).intersect(after).size())
                       .arg(before.size())));
    // The last chunk is left out because the end of the data may cut it shorter than 16 KiB.
    // Writing i + 1 < size() also holds for an empty list, where size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < sizes.size(); ++i)
        QVERIFY(sizes[i] >= size_t(16 * kKiB) && sizes[i] <= size_t(256 * kKiB));
    // 3 MiB is 12 chunks of 256 KiB or 192 of 16 KiB. A count strictly between shows that the cuts
    // do not all fall at one of the limits.
    QVERIFY(sizes.size() > 3 * 1024 / 256 && sizes.size() < 3 * 1024 / 16);
}

void DeltaUpdateTest::refusesIndexesThatDoNotAddUp_data()
{
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<QString>("reason");
    chunkedForm::Index good;
    good.fileSize = 3000;
    // Each chunk is given as size, packed size and an empty hash. The sizes 1000 + 2000 make the
    // fileSize of 3000.
    good.chunks = { { 1000, 500, {} }, { 2000, 900, {} } };
    // The unaltered index has to parse, otherwise the rows below could be refused for a reason
    // other than the one each of them introduces.
    QVERIFY(chunkedForm::parseIndex(chunkedForm::serializeIndex(good), nullptr));

    chunkedForm::Index lying = good;
    lying.fileSize = 3001;
    QTest::newRow("sizes that do not add up") << chunkedForm::serializeIndex(lying) << "add up";
    chunkedForm::Index huge = good;
    huge.chunks[0].size = 256 * kKiB + 1;
    // 262145 + 2000 = 264145 keeps the sum right, so only the limit on a chunk's size is left to
    // refuse this index.
    huge.fileSize = huge.chunks[0].size + 2000;
    QTest::newRow("a chunk beyond the largest")
        << chunkedForm::serializeIndex(huge) << "out of bounds";
    chunkedForm::Index bomb = good;
    bomb.chunks[1].packedSize = 0x7fffffff;
    QTest::newRow("a compressed size beyond any chunk")
        << chunkedForm::serializeIndex(bomb) << "out of bounds";
    chunkedForm::Index empty = good;
    empty.chunks[0].size = 0;
    // The total follows the emptied chunk, 0 + 2000, so the sum still holds and the zero size
    // itself has to be refused.
    empty.fileSize = 2000;
    QTest::newRow("an empty chunk") << chunkedForm::serializeIndex(empty) << "out of bounds";
    QByteArray millions = chunkedForm::serializeIndex(good);
    // Overwrites the chunk count, stored from byte 12 with the lowest byte first: 00 00 40 is
    // 0x400000, or 4,194,304. The data still holds two chunks, so the expected message shows that
    // the count is held against the limit before it is held against the length.
    millions[12] = '\x00';
    millions[13] = '\x00';
    millions[14] = '\x40'; // 4 million chunks
    QTest::newRow("millions of chunks") << millions << "more than 262144 chunks";
    QTest::newRow("cut short") << chunkedForm::serializeIndex(good).chopped(1)
                               << "bytes for 2 chunks";
    QTest::newRow("another format") << QByteArray("VZI2") + QByteArray(40, '\0') << "format 1";
}

void DeltaUpdateTest::refusesIndexesThatDoNotAddUp()
{
    QFETCH(QByteArray, index);
    QFETCH(QString, reason);
    QString error;
    QVERIFY(!chunkedForm::parseIndex(index, &error));
    // Checking the reason as well keeps a row from passing when the index is turned down by some
    // other check than the one it is meant for.
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void DeltaUpdateTest::refusesMalformedSideFiles_data()
{
    QTest::addColumn<QByteArray>("side");
    const QByteArray hash(64, 'a');
    // Seven fields separated by tabs, the last two naming the index file and the data file. Each
    // bad row below is made from this line or from the format line before it.
    const QByteArray line = "file\tpack/ui.vnp\t5000000\t0badc0de\t" + hash + "\tchunks/" + hash
        + ".vzi\tchunks/" + hash + ".vzd\n";
    QVERIFY(chunkedForm::parseSideFile("vantor-chunks 1\n" + line, nullptr));
    QTest::newRow("another format") << QByteArray("vantor-chunks 2\n") + line;
    QTest::newRow("a repeated name") << QByteArray("vantor-chunks 1\n") + line + line;
    QTest::newRow("a name out of the folder")
        << QByteArray("vantor-chunks 1\n") + QByteArray(line).replace("pack/ui.vnp", "../ui.vnp");
    // replace() changes every match, so both the index name and the data name point out of the
    // folder. It also works in place, hence the copy of the line, which the other rows still need.
    QTest::newRow("a chunk file elsewhere")
        << QByteArray("vantor-chunks 1\n") + QByteArray(line).replace("chunks/a", "../../a");
    QTest::newRow("no line end") << QByteArray("vantor-chunks 1\n") + line.chopped(1);
    QTest::newRow("a size that is not a number")
        << QByteArray("vantor-chunks 1\n") + QByteArray(line).replace("5000000", "-5");
}

void DeltaUpdateTest::refusesMalformedSideFiles()
{
    QFETCH(QByteArray, side);
    // Only the refusal is checked here. aHostileSideFileIsRefusedWhole() also checks the message
    // for one such file.
    QVERIFY(!chunkedForm::parseSideFile(side, nullptr));
}

void DeltaUpdateTest::fetchesOnlyTheChangedChunks()
{
    DeltaRig rig;
    QVERIFY(rig.prepare());
    RangeMirror server(rig.mirror(), Ranges::Right);
    QVERIFY(server.start());
    QVERIFY(!rig.update(server));

    QVERIFY2(rig.folder.read(QStringLiteral("pack/ui.vnp")) == rig.newPack,
        qPrintable(rig.records().join(QLatin1Char('\n'))));
    QCOMPARE(rig.folder.read(QStringLiteral("pack/ui.vnx")), QByteArray("index 2"));
    // The content alone would also be right after a fetch of the whole ".bz". No request for it
    // shows that the pack came from chunks.
    QCOMPARE(server.requestsFor(QStringLiteral(".vnp.bz")), 0);
    QVERIFY(!QFile::exists(rig.folder.file(QStringLiteral("pack/ui.vnp.vantor-delta"))));
    const QStringList delta = rig.recordsOf(QStringLiteral("deltaUpdate"));
    // One record means that no attempt was resumed and no failure was reported. It also has to be
    // checked before delta[0] is read.
    QCOMPARE(delta.size(), 1);
    QVERIFY2(
        QRegularExpression(QStringLiteral("^INFO deltaUpdate Updating pack/ui.vnp: 0\\.[0-9] MB "
                                          "of 5\\.3 MB to fetch, [0-9]+ of [0-9]+ chunks reused$"))
            .match(delta[0])
            .hasMatch(),
        qPrintable(delta[0]));
    // Five edits touch a few chunks of about 64 KiB each: under a tenth of the pack.
    QVERIFY2(server.bytesSent() < rig.newPack.size() / 10,
        qPrintable(QString::number(server.bytesSent())));
    // The bar counts the bytes to fetch and ends full.
    QCOMPARE(rig.recorder.of(QStringLiteral("progressCurrent")).last(), QStringLiteral("100"));
}

// Only the index changed: the pack on disk is the new one, which the cut shows; nothing is
// fetched or written.
void DeltaUpdateTest::aPackAlreadyUpToDateIsLeftInPlace()
{
    DeltaRig rig;
    QVERIFY(rig.prepare());
    rig.folder.write(QStringLiteral("pack/ui.vnp"), rig.newPack);
    const QDateTime written
        = QFileInfo(rig.folder.file(QStringLiteral("pack/ui.vnp"))).lastModified();
    RangeMirror server(rig.mirror(), Ranges::Right);
    QVERIFY(server.start());
    // Has to stay between taking the time stamp and the update: a rewrite of the pack then gets a
    // later time than the one noted, even if it writes the same bytes.
    QTest::qWait(20);
    QVERIFY(!rig.update(server));

    QCOMPARE(server.requestsFor(QStringLiteral(".vzd")), 0);
    QCOMPARE(server.requestsFor(QStringLiteral(".vnp.bz")), 0);
    QCOMPARE(QFileInfo(rig.folder.file(QStringLiteral("pack/ui.vnp"))).lastModified(), written);
    QCOMPARE(rig.folder.read(QStringLiteral("pack/ui.vnx")), QByteArray("index 2"));
    const QStringList delta = rig.recordsOf(QStringLiteral("deltaUpdate"));
    QCOMPARE(delta.size(), 1);
    // The \1 repeats the first number, so the line matches only when as many chunks are reused as
    // there are in total.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^INFO deltaUpdate Updating pack/ui.vnp: 0\\.0 MB of "
                                          "5\\.3 MB to fetch, ([0-9]+) of \\1 chunks reused$"))
            .match(delta[0])
            .hasMatch(),
        qPrintable(delta[0]));
    QVERIFY(!QFile::exists(rig.folder.file(QStringLiteral("pack/ui.vnp.vantor-delta"))));
}

// A staging file that a killed run left beside a file that needs no update any more.
void DeltaUpdateTest::aStagingFileNoLongerWantedIsRemoved()
{
    DeltaRig rig;
    QVERIFY(rig.prepare());
    rig.folder.write(QStringLiteral("pack/ui.vnp"), rig.newPack);
    rig.folder.write(QStringLiteral("pack/ui.vnx"), "index 2");
    // These bytes are a true beginning of the new pack, so the file is removed because nothing
    // needs it, not because its content is bad.
    rig.folder.write(QStringLiteral("pack/ui.vnp.vantor-delta"), rig.newPack.left(100000));
    RangeMirror server(rig.mirror(), Ranges::Right);
    QVERIFY(server.start());
    QVERIFY(!rig.update(server));

    QVERIFY(!QFile::exists(rig.folder.file(QStringLiteral("pack/ui.vnp.vantor-delta"))));
    QVERIFY(rig.records().contains(
        QStringLiteral("INFO updateFiles Removed leftover pack/ui.vnp.vantor-delta")));
    // With both client files up to date, the side file is not even asked for.
    QCOMPARE(server.requestsFor(QStringLiteral(".chunks")), 0);
}

// Millions of entries or a line out of form: no delta in this run, every file the usual way.
void DeltaUpdateTest::aHostileSideFileIsRefusedWhole()
{
    DeltaRig rig;
    QVERIFY(rig.prepare());
    QByteArray side = rig.folder.read(QStringLiteral("mirror/patchlist.chunks"));
    // Only three fields, added after an entry that is still in order. The correct entry for
    // pack/ui.vnp must not be used either, as the requests counted below show.
    side += "file\tpack/other.vnp\tmany\n";
    rig.folder.write(QStringLiteral("mirror/patchlist.chunks"), side);
    RangeMirror server(rig.mirror(), Ranges::Right);
    QVERIFY(server.start());
    QVERIFY(!rig.update(server));

    QCOMPARE(rig.folder.read(QStringLiteral("pack/ui.vnp")), rig.newPack);
    QCOMPARE(server.requestsFor(QStringLiteral(".vzi")), 0);
    QCOMPARE(server.requestsFor(QStringLiteral(".vnp.bz")), 1);
    // The whole list is compared, so the refusal is the only delta record of the run. The added
    // line is the third, after the format line and the single entry the mirror tool wrote.
    QCOMPARE(rig.recordsOf(QStringLiteral("deltaUpdate")),
        QStringList {
            QStringLiteral("WARNING deltaUpdate Refused %1: line 3: not a file line of 7 fields")
                .arg(server.url(QStringLiteral("/vantor-patch/patchlist.chunks"))) });
}

void DeltaUpdateTest::serverFaultsKeepThePreviousFileAndFallBack_data()
{
    QTest::addColumn<Ranges>("ranges");
    QTest::addColumn<QString>("index"); // "", "sizes lie" or "packed sizes lie"
    QTest::addColumn<QString>("reason");
    QTest::newRow("206 at another offset") << Ranges::WrongOffset << ""
                                           << "Content-Range \"bytes ";
    QTest::newRow("200 ignoring Range") << Ranges::IgnoresRange << ""
                                        << "HTTP status 200 to a range request";
    QTest::newRow("416") << Ranges::Unsatisfiable << ""
                         << "HTTP status 416 to a range request";
    QTest::newRow("cut in every range") << Ranges::CutInRange << ""
                                        << "range ";
    QTest::newRow("a chunk with other bytes") << Ranges::WrongBytes << ""
                                              << "does not unpack to its size and hash";
    QTest::newRow("an index whose sizes do not add up") << Ranges::Right << "sizes lie"
                                                        << "the chunks add up to";
    QTest::newRow("an index whose compressed sizes lie") << Ranges::Right << "packed sizes lie"
                                                         << "";
}

// Each case with the ".bz" missing too: the run ends after the usual five attempts, and the
// previous file is as it was.
void DeltaUpdateTest::serverFaultsKeepThePreviousFileAndFallBack()
{
    QFETCH(Ranges, ranges);
    QFETCH(QString, index);
    QFETCH(QString, reason);
    DeltaRig rig;
    QVERIFY(rig.prepare());
    if (!index.isEmpty()) {
        chunkedForm::Index lying = mirrorIndex(rig);
        if (index == QLatin1String("sizes lie"))
            lying.fileSize += 1;
        else
            for (chunkedForm::Chunk &chunk : lying.chunks)
                chunk.packedSize = std::min<quint32>(
                    chunk.packedSize * 2, quint32(chunkedForm::maxPackedChunkSize()));
        replaceIndex(rig, chunkedForm::serializeIndex(lying));
    }
    // Kept in memory before the file is removed, so that the second half of the test can put the
    // same ".bz" back.
    const QByteArray packed = readFile(rig.mirror() + QStringLiteral("/pack/ui.vnp.bz"));
    QVERIFY(QFile::remove(rig.mirror() + QStringLiteral("/pack/ui.vnp.bz")));
    RangeMirror server(rig.mirror(), ranges);
    // Far more cuts than the run makes requests, so in the CutInRange row no attempt gets a whole
    // range.
    server.cutFirst(1000000);
    QVERIFY(server.start());

    QVERIFY(rig.update(server));
    QCOMPARE(rig.folder.read(QStringLiteral("pack/ui.vnp")), rig.oldPack);
    QCOMPARE(server.requestsFor(QStringLiteral(".vnp.bz")), 5);
    const QStringList delta = rig.recordsOf(QStringLiteral("deltaUpdate"));
    // last() needs a list that is not empty, so this check must come first.
    QVERIFY(!delta.isEmpty());
    QVERIFY2(
        delta.last().startsWith(QStringLiteral("WARNING deltaUpdate Delta update of pack/ui.vnp "
                                               "failed, fetching pack/ui.vnp.bz instead: "))
            && delta.last().contains(reason),
        qPrintable(delta.join(QLatin1Char('\n'))));
    QVERIFY(rig.records().contains(
        QStringLiteral("CRITICAL abort Unable to download: %1")
            .arg(server.url(QStringLiteral("/vantor-patch/pack/ui.vnp.bz")))));

    // With the ".bz" back, the same mirror brings the new release the usual way.
    QVERIFY(writeFile(rig.mirror() + QStringLiteral("/pack/ui.vnp.bz"), packed));
    // The server keeps its fault in this second pass, so the new pack can only arrive through the
    // restored ".bz". The pass also has to clear away a staging file the failed one may have left.
    QVERIFY(!rig.update(server));
    QCOMPARE(rig.folder.read(QStringLiteral("pack/ui.vnp")), rig.newPack);
    QVERIFY(!QFile::exists(rig.folder.file(QStringLiteral("pack/ui.vnp.vantor-delta"))));
}

// A transfer cut in the middle of a range goes on in the next attempt from the chunks that
// reached the staging file, and a run killed with a staging file left goes on from it too.
void DeltaUpdateTest::aCutRangeGoesOnFromTheStagingFile()
{
    DeltaRig rig;
    QVERIFY(rig.prepare());
    rig.oldPack.clear(); // a fresh install: every chunk is fetched, in one range
    // This is what makes the client lack the pack: prepare() has already written it to disk, and
    // clearing the rig's field does not touch the file.
    QVERIFY(QFile::remove(rig.folder.file(QStringLiteral("pack/ui.vnp"))));
    RangeMirror server(rig.mirror(), Ranges::CutInRange);
    // The first two ranges are cut and the third goes through, which gives the three ".vzd"
    // requests counted below and stays within what the patcher puts up with before it falls back.
    server.cutFirst(2);
    QVERIFY(server.start());
    QVERIFY(!rig.update(server));

    QCOMPARE(rig.folder.read(QStringLiteral("pack/ui.vnp")), rig.newPack);
    QCOMPARE(server.requestsFor(QStringLiteral(".vnp.bz")), 0);
    QCOMPARE(server.requestsFor(QStringLiteral(".vzd")), 3);
    // Half, then half of the rest, then the rest: each byte of the data file crossed once,
    // but for the chunks cut in two.
    const qint64 data = QFileInfo(rig.mirror() + QLatin1Char('/')
        + chunkedForm::parseSideFile(
            readFile(rig.mirror() + QStringLiteral("/patchlist.chunks")), nullptr)
              ->at(QStringLiteral("pack/ui.vnp"))
              .dataName)
                            .size();
    // The allowance is three chunks of the largest size, 786,432 bytes in all.
    QVERIFY2(server.bytesSent() < data + 3 * 256 * kKiB,
        qPrintable(QString::number(server.bytesSent())));
    const QStringList delta = rig.recordsOf(QStringLiteral("deltaUpdate"));
    // Checked before delta[1] is read. The second record must already speak of resuming, so the
    // first cut did not make the fetch start over.
    QCOMPARE(delta.size(), 5);
    QVERIFY(delta[1].startsWith(QStringLiteral("INFO deltaUpdate Resuming pack/ui.vnp: ")));
}

// Makes a main() with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(DeltaUpdateTest)
#include "test_deltaUpdate.moc"
