// The signed mirror manifest: its strict format, its signature made by the real minisign (and
// what must not stand in for it), its binding of the patch list, and the hash that fetches
// take while receiving, against the real b2sum.
#include "engine/base/contentHash.h"
#include "engine/formats/mirrorManifest.h"
#include "fixtures.h"
#include "scratch.h"

#include <QProcess>
#include <QtTest>

namespace {

using mirrorManifest::Manifest;

// The text ends in a newline and its Version line says 8, the same as sampleManifest's version.
// bindsTheExactListBytesAndVersion relies on both: it changes these bytes or the manifest's
// version, one at a time.
const QByteArray kList("Version\t8\nNewPatchUrl\thttp://m/newpatch.exe\nNewScriptUrl\t"
                       "http://m/newpatch.bat\nPatchUrl\thttp://m/\nreadme\t0d4a1185\n");

// Builds one entry without a packed form and one with it, so that tests can tell the two cases
// apart. The tests read back the numbers 8, 200, 3 and 40, so a change here must be made there
// too.
Manifest sampleManifest()
{
    Manifest manifest;
    manifest.version = 8;
    manifest.release = 200;
    // Size and hash are both taken from kList itself, so editing the list keeps this pair in step.
    manifest.patchList = { kList.size(), contentHash::ofBytes(kList) };
    manifest.files[QStringLiteral("readme")].file = { 3, contentHash::ofBytes("hi\n") };
    mirrorManifest::Entry &exe = manifest.files[QStringLiteral("bin/zerithclient.exe")];
    exe.file = { 5, contentHash::ofBytes("12345") };
    // 40 is not the length of "compressed". The tests here only carry the size along and never
    // compare it with real packed bytes.
    exe.packed = mirrorManifest::Form { 40, contentHash::ofBytes("compressed") };
    return manifest;
}

// 64 lower-case hex digits, the length of a 256-bit hash. It has the right form but belongs to no
// content, which is enough for tests that only parse.
const QByteArray kHash(64, 'a');

// Puts a well-formed header before the given file lines, so a row that breaks only its file line
// can be refused only for that line. The caller supplies the line ends.
QByteArray manifestWith(const QByteArray &fileLines)
{
    return "vantor-manifest 1\nversion\t8\nrelease\t200\npatchlist\t10\t" + kHash + "\n"
        + fileLines;
}

// b2sum's 256-bit BLAKE2b of a file, as hex.
QByteArray b2sum(const QString &path)
{
    QProcess tool;
    tool.start(QStringLiteral("b2sum"), { QStringLiteral("-l"), QStringLiteral("256"), path });
    // A tool that cannot start, runs past 30 seconds or exits with an error gives an empty result,
    // which the caller catches by checking for 64 characters.
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
        return QByteArray();
    // The tool prints the hash first and the file name after it. 256 bits at 4 bits a digit make
    // 64 characters, so the name is cut off.
    return tool.readAllStandardOutput().left(64);
}

} // namespace

// Qt Test runs the private slots in the order declared. The one ending in _data is not a test
// itself but fills the table for the slot of the same name.
class MirrorManifestTest : public QObject {
    Q_OBJECT

private slots:
    void roundTripsThroughItsText();
    void refusesWhatIsOutOfForm_data();
    void refusesWhatIsOutOfForm();
    void signatureBindsRoleAndRelease();
    void bindsTheExactListBytesAndVersion();
    void coversQueuedNamesByTheirListedName();
    void backgroundHashIsBlake2b256();
};

void MirrorManifestTest::roundTripsThroughItsText()
{
    const Manifest manifest = sampleManifest();
    const QByteArray text = mirrorManifest::serialize(manifest);
    QString error;
    const std::optional<Manifest> parsed = mirrorManifest::parse(text, &error);
    QVERIFY2(parsed, qPrintable(error));
    // Comparing the text written again covers every field that serialize puts out. The checks
    // after it pin single values, which a mistake shared by both directions could otherwise hide.
    QCOMPARE(mirrorManifest::serialize(*parsed), text);
    QCOMPARE(parsed->release, qint64(200));
    QVERIFY(!parsed->files.at(QStringLiteral("readme")).packed);
    QCOMPARE(parsed->files.at(QStringLiteral("bin/zerithclient.exe")).packed->size, qint64(40));
}

void MirrorManifestTest::refusesWhatIsOutOfForm_data()
{
    QTest::addColumn<QByteArray>("text");
    const QByteArray file = "file\treadme\t3\t" + kHash + "\t-\t-\n";
    QTest::newRow("valid, for reference") << manifestWith(file); // parses; see below
    QTest::newRow("no last line end") << manifestWith(file).chopped(1);
    QTest::newRow("CR LF lines") << QByteArray(manifestWith(file)).replace("\n", "\r\n");
    QTest::newRow("other format")
        << QByteArray(manifestWith(file)).replace("manifest 1", "manifest 2");
    QTest::newRow("release missing")
        << QByteArray(manifestWith(file)).replace("release\t200\n", "");
    // The pattern with its tab and line end matches only the version line, as no other line ends
    // in a lone 8.
    QTest::newRow("version with sign") << QByteArray(manifestWith(file)).replace("\t8\n", "\t+8\n");
    // Ten digits, but above 4294967295, so the value does not fit in 32 bits.
    QTest::newRow("version too big")
        << QByteArray(manifestWith(file)).replace("\t8\n", "\t9999999999\n");
    QTest::newRow("leading zero") << manifestWith("file\treadme\t03\t" + kHash + "\t-\t-\n");
    QTest::newRow("upper-case hash")
        << manifestWith("file\treadme\t3\t" + kHash.toUpper() + "\t-\t-\n");
    // 62 digits are still whole bytes, 31 of them, so decoding the hex alone would not reveal the
    // error; the length has to be checked.
    QTest::newRow("short hash") << manifestWith("file\treadme\t3\t" + kHash.left(62) + "\t-\t-\n");
    QTest::newRow("five fields") << manifestWith("file\treadme\t3\t" + kHash + "\t-\n");
    // The last two fields are the packed size and hash. They must be both given or both "-"; here
    // there is a size of 4 and no hash.
    QTest::newRow("half a packed form") << manifestWith("file\treadme\t3\t" + kHash + "\t4\t-\n");
    QTest::newRow("repeated name") << manifestWith(file + file);
    QTest::newRow("name leads out") << manifestWith("file\t../x.dll\t3\t" + kHash + "\t-\t-\n");
    QTest::newRow("device name") << manifestWith("file\tNUL\t3\t" + kHash + "\t-\t-\n");
    QTest::newRow("empty name") << manifestWith("file\t\t3\t" + kHash + "\t-\t-\n");
    // The byte C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte.
    QTest::newRow("not UTF-8") << manifestWith("file\t\xc3\x28\t3\t" + kHash + "\t-\t-\n");
    QTest::newRow("blank line") << manifestWith(file + "\n");
    QTest::newRow("too large") << manifestWith(QByteArray(int(mirrorManifest::kMaxBytes), 'x'));
}

void MirrorManifestTest::refusesWhatIsOutOfForm()
{
    QFETCH(QByteArray, text);
    QString error;
    const bool parsed = mirrorManifest::parse(text, &error).has_value();
    // The row's name decides the expected result, so renaming the valid row in the table means
    // changing this string as well.
    QCOMPARE(parsed, QByteArray(QTest::currentDataTag()) == "valid, for reference");
    // An error text must be set exactly when parsing fails, and stay empty when it succeeds.
    QCOMPARE(error.isEmpty(), parsed);
}

void MirrorManifestTest::signatureBindsRoleAndRelease()
{
    const MinisignKey key;
    const MinisignKey otherKey;
    QVERIFY(key.valid() && otherKey.valid());
    const QByteArray text = mirrorManifest::serialize(sampleManifest());
    const QString comment = mirrorManifest::trustedComment(8, 200);
    QCOMPARE(comment, QStringLiteral("vantor-manifest version:8 release:200"));
    const Result<Manifest> verified
        = mirrorManifest::verify(text, key.sign(text, comment), key.publicKeyLine());
    QCOMPARE(verified.reason(), QString());
    QVERIFY(verified.ok());
    QCOMPARE(verified->release, qint64(200));

    // Each row is verified with the first key, and the exact reason matters, since it shows which
    // check refused. The edited manifest says release 900 while its signed comment says 200, yet
    // the expected answer is a bad signature, not a comment mismatch. The garbage row is properly
    // signed, so only its format can stop it.
    const struct {
        const char *what;
        QByteArray text;
        QByteArray signature;
        QString reason;
    } refused[] = {
        { "another key", text, otherKey.sign(text, comment),
            QStringLiteral("manifest signature: key id mismatch") },
        { "a self-update signature", text,
            key.sign(text, QStringLiteral("vantor-update version:8 file:newpatch.exe")),
            QStringLiteral("manifest signature: trusted comment mismatch") },
        { "an older release's comment", text,
            key.sign(text, mirrorManifest::trustedComment(8, 199)),
            QStringLiteral("manifest signature: trusted comment mismatch") },
        { "an edited manifest", QByteArray(text).replace("release\t200", "release\t900"),
            key.sign(text, comment), QStringLiteral("manifest signature: bad signature") },
        { "no signature", text, QByteArray(),
            QStringLiteral("manifest signature: malformed signature") },
        { "signed garbage", "garbage\n", key.sign("garbage\n", comment),
            QStringLiteral("malformed manifest: not a manifest of format 1") },
    };
    for (const auto &row : refused)
        QVERIFY2(mirrorManifest::verify(row.text, row.signature, key.publicKeyLine()).reason()
                == row.reason,
            row.what);
}

void MirrorManifestTest::bindsTheExactListBytesAndVersion()
{
    Manifest manifest = sampleManifest();
    QVERIFY(mirrorManifest::checkPatchList(manifest, kList).ok());
    const QString differs = QStringLiteral("the patchlist does not match its manifest");
    // The replacement keeps the length, so only the hash can notice this change; the extra line
    // end tried next changes the size as well.
    QCOMPARE(mirrorManifest::checkPatchList(manifest, QByteArray(kList).replace("0d4a", "0d4b"))
                 .reason(),
        differs);
    QCOMPARE(mirrorManifest::checkPatchList(manifest, kList + "\n").reason(), differs);
    // The size and hash still match the list, so the check gets as far as comparing the versions,
    // 9 against the list's 8.
    manifest.version = 9; // a manifest whose version is not the list's
    QCOMPARE(mirrorManifest::checkPatchList(manifest, kList).reason(),
        QStringLiteral("the patchlist's Version is not the manifest's 9"));
}

void MirrorManifestTest::coversQueuedNamesByTheirListedName()
{
    const Manifest manifest = sampleManifest();
    // The name with .bz leads to the entry listed without it and selects the packed form, hence 40
    // and not the plain size of 5.
    QCOMPARE(
        mirrorManifest::transferredForm(manifest, QStringLiteral("bin/zerithclient.exe.bz"))->size,
        qint64(40));
    QCOMPARE(mirrorManifest::transferredForm(manifest, QStringLiteral("readme"))->size, qint64(3));
    QVERIFY(!mirrorManifest::entryFor(manifest, QStringLiteral("readme.bz"))); // not packed
    // Neither this name nor the one without .bz is listed. The next line shows that names are
    // compared with their case.
    QVERIFY(!mirrorManifest::entryFor(manifest, QStringLiteral("pack/ui.vnp.bz")));
    QVERIFY(!mirrorManifest::entryFor(manifest, QStringLiteral("README")));
}

void MirrorManifestTest::backgroundHashIsBlake2b256()
{
#ifdef Q_OS_WIN
    QSKIP("b2sum is a POSIX program (coreutils): the Windows toolchain builds none");
#endif
    ScratchFolder folder;
    // Sizes around the hasher's 1 MiB blocks, added in uneven pieces.
    for (const int size : { 0, 1, (1 << 20) - 1, 1 << 20, (1 << 20) + 1, (19 << 19) + 3 }) {
        const QByteArray data = sampleData(size, unsigned(size));
        folder.write(QStringLiteral("data"), data);
        contentHash::BackgroundHasher hasher;
        // 70001 does not divide a block evenly: fourteen pieces reach 980014 and the fifteenth
        // would end at 1050015, past the border at 1048576. For the larger sizes a piece therefore
        // has to be split between two blocks.
        for (int at = 0; at < size; at += 70001)
            hasher.add(data.constData() + at, size_t(std::min(70001, size - at)));
        QCOMPARE(hasher.bytesAdded(), qint64(size));
        const QByteArray expected = b2sum(folder.file(QStringLiteral("data")));
        // Stops here when b2sum gave nothing, so that a failed tool is not reported as a wrong
        // hash.
        QCOMPARE(expected.size(), 64);
        QCOMPARE(contentHash::toHex(hasher.finish()), expected);
        QCOMPARE(contentHash::toHex(*contentHash::ofFile(folder.file(QStringLiteral("data")))),
            expected);
        QCOMPARE(contentHash::toHex(contentHash::ofBytes(data)), expected);
    }
}

// Runs with a core application and no GUI, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(MirrorManifestTest)
#include "test_mirrorManifest.moc"
