// The operators' tool: a mirror it builds is what the launcher expects, it is
// incremental, it refuses names the launcher would refuse, and verify finds a
// mirror out of step with its list; a command line it does not understand builds nothing.
#include "childProcess.h"
#include "engine/base/contentHash.h"
#include "engine/files/bzip2File.h"
#include "fixtures.h"
#include "loopbackMirrors.h"
#include "minisignTool.h"
#include "mirrorToolProcess.h"
#include "scratch.h"

#include <QTcpServer>
#include <QtTest>

#include <random>

namespace {

// Runs build, verify and serve as an operator would and checks the mirror from the launcher's
// side: the exact list, the packed files, the signatures and the record of releases. The helpers
// differ in one point: build() fixes Version 7 and takes extra options, buildVersion() varies the
// Version, and buildWithUpdate() also ships a signed launcher. Most tests make a good client with
// writeClient(), spoil one thing and expect a refusal that leaves the mirror as it was. Tests have
// their own folders but share one signing key.
const QString kPrefix = QStringLiteral("http://127.0.0.1:1/vantor-patch/");

// The extra options come after the complete command line, so a test adds just what it is about.
// The mirror folder stays the same, which makes a second call a rebuild.
ProcessResult build(const ScratchFolder &folder, const QStringList &extra = {})
{
    return runMirrorTool(
        QStringList { QStringLiteral("build"), folder.file(QStringLiteral("client")),
            folder.file(QStringLiteral("mirror")), QStringLiteral("--version"), QStringLiteral("7"),
            QStringLiteral("--patch-url"), kPrefix }
        + extra);
}

// Of the eight files four belong in the list: zerithclient.exe, the pack, its index and readme.
// The other four are a player's settings, logs and pictures, and the tool must leave them out
// without an option.
void writeClient(const ScratchFolder &folder)
{
    folder.write(QStringLiteral("client/zerithclient.exe"), QByteArray(5000, 'e'));
    folder.write(QStringLiteral("client/pack/ui.vnp"), QByteArray(70000, 'p'));
    folder.write(QStringLiteral("client/pack/ui.vnx"), "index");
    folder.write(QStringLiteral("client/readme"), "read me");
    folder.write(QStringLiteral("client/zerith.cfg"), "LOCALE\t1\r\n"); // the player's own
    // The same files as Windows names them: never listed either.
    folder.write(QStringLiteral("client/PATCH.LOG"), "old log");
    folder.write(QStringLiteral("client/Screenshot/shot0001.jpg"), "shot");
    // Windows drops a dot at the end of a name, so this is syserr.txt there and has to be treated
    // as that file.
    folder.write(QStringLiteral("client/syserr.txt."), "errors");
}

// Both constants are paths without an ending; the tests add .sec for the secret and .pub for the
// public half.
const QString kUpdateKey = QStringLiteral(VANTOR_E2E_KEY);
const QString kMirrorKey = QStringLiteral(VANTOR_E2E_MIRROR_KEY);

// A build of version with a new launcher and its script, signed by the tool with secretKey.
ProcessResult buildWithUpdate(const ScratchFolder &folder, int version,
    const QString &secretKey = kUpdateKey + QStringLiteral(".sec"),
    const QString &mirror = QStringLiteral("mirror"))
{
    // The new launcher lies in a folder beside the client and not in it, so it reaches the mirror
    // through --patcher and --script and does not become a line of the list.
    folder.write(QStringLiteral("update/newpatch.exe"), sample(30000, 4));
    folder.write(QStringLiteral("update/newpatch.bat"), "@echo off\r\n");
    return runMirrorTool({ QStringLiteral("build"), folder.file(QStringLiteral("client")),
        folder.file(mirror), QStringLiteral("--version"), QString::number(version),
        QStringLiteral("--patch-url"), kPrefix, QStringLiteral("--patcher"),
        folder.file(QStringLiteral("update/newpatch.exe")), QStringLiteral("--patcher-url"),
        kPrefix + QStringLiteral("update/newpatch.exe"), QStringLiteral("--script"),
        folder.file(QStringLiteral("update/newpatch.bat")), QStringLiteral("--script-url"),
        kPrefix + QStringLiteral("update/newpatch.bat"), QStringLiteral("--update-key"),
        secretKey });
}

// The same build without a launcher update and with a free choice of Version, which is what the
// tests of refused Versions need.
ProcessResult buildVersion(const ScratchFolder &folder, int version)
{
    return runMirrorTool({ QStringLiteral("build"), folder.file(QStringLiteral("client")),
        folder.file(QStringLiteral("mirror")), QStringLiteral("--version"),
        QString::number(version), QStringLiteral("--patch-url"), kPrefix });
}

} // namespace

class MirrorToolTest : public QObject {
    Q_OBJECT

private slots:
    void buildWritesListAndFilesAsLaunchersFetchThem();
    void rebuildSkipsUnchangedFiles();
    void aFailedWriteLeavesNoTruncatedFile();
    void refusesNamesLaunchersCannotUse_data();
    void refusesNamesLaunchersCannotUse();
    void verifyFindsMissingAndStaleFiles();
    void buildRefusesAVersionWithoutItsUpdate_data();
    void buildRefusesAVersionWithoutItsUpdate();
    void buildSignsTheUpdateAsMinisignDoes();
    void verifyChecksTheSelfUpdate_data();
    void verifyChecksTheSelfUpdate();
    void commandLines_data();
    void commandLines();
    void signedReleasesOnlyGrow_data();
    void signedReleasesOnlyGrow();
    void signedBuildKeepsTheLastManifests();
    void buildRefusesLinksOutOfTheClientFolder();
    void serveRefusesControlCharactersInPaths_data();
    void serveRefusesControlCharactersInPaths();

private:
    // One key for the whole run, since Qt Test calls the slots on a single object. Its making can
    // fail, so a test asks valid() before it signs.
    MinisignKey key;
};

void MirrorToolTest::buildWritesListAndFilesAsLaunchersFetchThem()
{
    ScratchFolder folder;
    writeClient(folder);
    const ProcessResult run = build(folder);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    const QByteArray list = folder.read(QStringLiteral("mirror/patchlist"));
    // Written out byte for byte, because launchers read this format. Without --patcher and
    // --script the two update addresses are made from the patch address and the default names. The
    // files follow in sorted order with the checksum of the client's bytes, not of the packed
    // ones, and the four private files are absent.
    const QByteArray expected = "Version\t7\n"
                                "NewPatchUrl\t"
        + kPrefix.toUtf8()
        + "newpatch.exe\n"
          "NewScriptUrl\t"
        + kPrefix.toUtf8()
        + "newpatch.bat\n"
          "PatchUrl\t"
        + kPrefix.toUtf8()
        + "\n"
          "pack/ui.vnp\t"
        + crcOf(QByteArray(70000, 'p')).toUtf8()
        + "\n"
          "pack/ui.vnx\t"
        + crcOf("index").toUtf8()
        + "\n"
          "readme\t"
        + crcOf("read me").toUtf8()
        + "\n"
          "zerithclient.exe\t"
        + crcOf(QByteArray(5000, 'e')).toUtf8() + "\n";
    QCOMPARE(list, expected);

    // Compressed files unpack to the client's bytes; the others lie as they are.
    QVERIFY(!QFile::exists(folder.file(QStringLiteral("mirror/pack/ui.vnp"))));
    // The launcher's own extraction is used here, so the test covers the path a real download
    // takes. An empty reason means it worked.
    QCOMPARE(bzip2File::extractFile(folder.file(QStringLiteral("mirror/pack/ui.vnp.bz")),
                 folder.file(QStringLiteral("unpacked")))
                 .reason(),
        QString());
    QCOMPARE(folder.read(QStringLiteral("unpacked")), QByteArray(70000, 'p'));
    QVERIFY(QFile::exists(folder.file(QStringLiteral("mirror/zerithclient.exe.bz"))));
    QCOMPARE(folder.read(QStringLiteral("mirror/readme")), QByteArray("read me"));
    // One of the names left out of the list; it must not lie on the mirror under its own name
    // either.
    QVERIFY(!QFile::exists(folder.file(QStringLiteral("mirror/zerith.cfg"))));
}

// Tells from the time stamp of the packed file that it was left alone: content alone would be the
// same after compressing it again.
void MirrorToolTest::rebuildSkipsUnchangedFiles()
{
    ScratchFolder folder;
    writeClient(folder);
    QCOMPARE(build(folder).exitCode, 0);
    const QString packed = folder.file(QStringLiteral("mirror/pack/ui.vnp.bz"));
    const QDateTime packedAt = QFileInfo(packed).lastModified();
    folder.write(QStringLiteral("client/readme"), "read me, version 2");
    // Lets the clock move on, so that a file written again would carry a later time than the one
    // noted above.
    QTest::qWait(20);

    const ProcessResult run = build(folder);
    QCOMPARE(run.exitCode, 0);
    // Four files are in the list and readme alone has changed, so one is written and three are
    // not.
    QVERIFY2(run.out.contains(QStringLiteral("1 written, 3 unchanged")), qPrintable(run.out));
    QCOMPARE(QFileInfo(packed).lastModified(), packedAt);
    QCOMPARE(folder.read(QStringLiteral("mirror/readme")), QByteArray("read me, version 2"));
}

// A disk that fills while the tool writes (here: a file size limit, which binds root too)
// must fail the build, never leave a cut file in the mirror or a list that names it.
void MirrorToolTest::aFailedWriteLeavesNoTruncatedFile()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX only: the failing write comes from a file size limit set by bash's ulimit");
#endif
    ScratchFolder folder;
    writeClient(folder);
    // A kind of file that goes to the mirror uncompressed. Its 12288 bytes exceed the limit of
    // 8192, while the pack of 70000 equal bytes packs far below it.
    folder.write(QStringLiteral("client/data/big.bin"), QByteArray(12 * 1024, 'b'));
    QByteArray noise(12 * 1024, '\0'); // does not compress below the limit
    // A fixed seed gives the same noise in each run, so the size of the packed file does not vary.
    std::mt19937 random(7);
    for (char &byte : noise)
        byte = char(random());
    folder.write(QStringLiteral("client/data/big.dll"), noise);
    // bash counts ulimit -f in blocks of 1024 bytes, so 8 means 8192. Passing the limit would
    // normally kill the process with SIGXFSZ; the trap ignores that signal, exec hands this on to
    // the tool, and the write fails with an error the tool has to handle. $0 is the tool and $@
    // its arguments.
    const QString limited = QStringLiteral("trap '' XFSZ; ulimit -f 8; exec \"$0\" \"$@\"");
    const ProcessResult run = runProcess(QStringLiteral("bash"),
        QStringList { QStringLiteral("-c"), limited, QStringLiteral(VANTOR_MIRROR_TOOL),
            QStringLiteral("build"), folder.file(QStringLiteral("client")),
            folder.file(QStringLiteral("mirror")), QStringLiteral("--version"), QStringLiteral("7"),
            QStringLiteral("--patch-url"), kPrefix, QStringLiteral("--jobs"), QStringLiteral("1") },
        60000);
    QVERIFY(run.ended);
    QVERIFY2(run.exitCode != 0, qPrintable(run.out));
    QVERIFY(!QFile::exists(folder.file(QStringLiteral("mirror/patchlist"))));
    // Both ways of writing are checked, the plain copy and the compressed file. Neither may exist
    // under its final name after the failed build.
    for (const QString &name :
        { QStringLiteral("mirror/data/big.bin"), QStringLiteral("mirror/data/big.dll.bz") })
        QVERIFY2(!QFile::exists(folder.file(name)), qPrintable(name));
}

// Each row adds one file to a client that would build without it, so the refusal can only come
// from that name. The second column is a part of the error message that tells the reasons apart.
void MirrorToolTest::refusesNamesLaunchersCannotUse_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("control key") << "Version"
                                 << "control key";
    QTest::newRow("backslash") << "a\\b.txt"
                               << "backslash";
    QTest::newRow("tab") << "a\tb"
                         << "tab";
    QTest::newRow("unpacked on arrival") << "old.bz"
                                         << ".bz";
    QTest::newRow("side file of chunked forms") << "patchlist.chunks"
                                                << "chunked forms";
    // The pack of an index is the file with the same stem and .vnp. Here pack/lone.vnp is missing,
    // so launchers would have nothing to fetch with it.
    QTest::newRow("index without pack") << "pack/lone.vnx"
                                        << "no pack file";
    QTest::newRow("the fixed-name manifest") << "patchlist.manifest"
                                             << "the mirror's manifest or its release record";
    // Matches the form of the names that a signed build gives its manifests: 64 hexadecimal digits
    // in the folder manifest. A client file there could be mistaken for one.
    QTest::newRow("an addressed manifest's signature")
        << "manifest/" + QString(64, QLatin1Char('a')) + ".manifest.minisig"
        << "the mirror's manifest or its release record";
    QTest::newRow("the release record") << "vantor-mirror.release"
                                        << "the mirror's manifest or its release record";
    // Printed as it is, this name would clear the operator's screen, since ESC [ 2 J is a terminal
    // command.
    QTest::newRow("escape") << "\x1b[2J.txt"
                            << "control character";
    QTest::newRow("delete") << "del\x7f.txt"
                            << "control character";
    QTest::newRow("Windows device") << "CON.txt"
                                    << "CON.txt is a Windows device name (CON, PRN, AUX, NUL, "
                                       "COM1-9, LPT1-9), which Windows opens instead of a file";
    // U+009B is the single character that stands for ESC [ on some terminals, so a check for
    // characters below 32 would miss it.
    QTest::newRow("C1 control") << QStringLiteral("csi\u009b2J.txt") << "control character";
    // U+202E turns the direction of what follows: the name ends in txt.exe but is shown as
    // docexe.txt.
    QTest::newRow("right-to-left override")
        << QStringLiteral("doc\u202etxt.exe") << "control character";
    QTest::newRow("isolate") << QStringLiteral("a\u2067b.txt") << "control character";
    QTest::newRow("line separator") << QStringLiteral("a\u2028b.txt") << "control character";
    // Five folders of 250 letters and a slash make 1255 characters, and "last" brings it to 1259,
    // above 1024. A single folder name stays below the 255 that common file systems allow, so the
    // client can hold it.
    QTest::newRow("longer than launchers take")
        << QString(QString(250, QLatin1Char('d')) + QLatin1Char('/')).repeated(5) + "last"
        << "longer than 1024 characters";
    // Valid names here, but no file on Windows.
    QTest::newRow("less-than sign") << "q<x.txt"
                                    << "q<x.txt cannot be a file on Windows";
    // The bad character is in the folder and not in the file name, so each part of the path has to
    // be checked.
    QTest::newRow("question mark in a folder") << "what?/a.txt"
                                               << "cannot be a file on Windows";
    // On NTFS the colon separates a file from a stream inside it, so this would write into a.txt
    // and make no file of that name.
    QTest::newRow("NTFS stream") << "a.txt:stream"
                                 << "cannot be a file on Windows";
    QTest::newRow("folder ending in a blank") << "data /a.txt"
                                              << "cannot be a file on Windows";
    // A file of this name would replace a library the running launcher has loaded, which the next
    // two rows show for a plug-in and for the program itself.
    QTest::newRow("launcher's Qt DLL") << "Qt5Widgets.dll"
                                       << "Qt5Widgets.dll is one of the launcher's own program "
                                          "files";
    QTest::newRow("launcher's plug-in") << "platforms/qwindows.dll"
                                        << "launcher's own program files";
    QTest::newRow("launcher itself") << "vantor-patcher.exe"
                                     << "launcher's own program files";
    // Each collides with a file of writeClient() on Windows.
    QTest::newRow("letter case") << "README"
                                 << "readme is the same file on Windows as README";
    // Windows drops the dot, so both names lead to one file and the second download would
    // overwrite the first.
    QTest::newRow("trailing dot") << "readme."
                                  << "readme. is the same file on Windows as readme";
    // The clash is in the folder here. The dot sorts before the slash, so pack./ui.vnx comes first
    // in the list and is the name at the end of the message.
    QTest::newRow("trailing dot of a folder") << "pack./ui.vnx"
                                              << "the same file on Windows as pack./ui.vnx";
}

void MirrorToolTest::refusesNamesLaunchersCannotUse()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
#ifdef Q_OS_WIN
    // Names that only a POSIX client folder can hold: Windows takes a backslash for a separator,
    // has no control characters below 32 in names, no two names apart by letter case, no trailing
    // dot.
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    // These rows cannot even be set up on Windows: writing the file would fail or would make a
    // file of another name.
    if (QStringList { "backslash", "tab", "escape", "letter case", "trailing dot",
            "trailing dot of a folder", "Windows device", "less-than sign",
            "question mark in a folder", "NTFS stream", "folder ending in a blank" }
            .contains(tag))
        QSKIP("POSIX only: no Windows folder can hold this name");
#endif
    ScratchFolder folder;
    writeClient(folder);
    folder.write(QStringLiteral("client/") + name, "x");
    const ProcessResult run = build(folder);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    // The mirror was empty before, so a refusal must leave it without a list; one that names the
    // bad file would reach launchers.
    QVERIFY(!QFile::exists(folder.file(QStringLiteral("mirror/patchlist"))));
}

void MirrorToolTest::verifyFindsMissingAndStaleFiles()
{
    ScratchFolder folder;
    writeClient(folder);
    QCOMPARE(build(folder).exitCode, 0);
    const QString mirror = folder.file(QStringLiteral("mirror"));
    // The mirror has to pass as built. Otherwise the findings below could come from something
    // other than the two changes.
    ProcessResult run = runMirrorTool({ QStringLiteral("verify"), mirror });
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));

    // Makes one problem of each kind, a packed file that is gone and a plain one with other
    // content, and leaves the list alone.
    QVERIFY(QFile::remove(folder.file(QStringLiteral("mirror/pack/ui.vnp.bz"))));
    folder.write(QStringLiteral("mirror/readme"), "changed behind the list's back");
    run = runMirrorTool({ QStringLiteral("verify"), mirror });
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.contains(QStringLiteral("MISSING pack/ui.vnp.bz")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("STALE readme")), qPrintable(run.out));
    // Both problems are counted in a single run, so verify goes on after the first one.
    QVERIFY2(run.out.contains(QStringLiteral("2 problems")), qPrintable(run.out));
}

// The tool compares the Version with two numbers: 7, which it is built with, and the Version of
// the mirror's last build. Going above either one without an update is refused.
void MirrorToolTest::buildRefusesAVersionWithoutItsUpdate_data()
{
    QTest::addColumn<int>("previous"); // the Version of the mirror's last build; 0: none
    QTest::addColumn<bool>("previousUpdate"); // whether that build shipped a launcher update
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("refusal"); // empty: it builds
    QTest::newRow("above the tool's launcher version")
        << 0 << false << 8
        << "error: --version 8 is above 7, the launcher version this tool is built with: every "
           "launcher of version 7 would try to update itself and stop; give the new launcher "
           "and its script (--patcher, --patcher-url, --script, --script-url), signed with "
           "--update-key or beside them as FILE.minisig";
    QTest::newRow("the tool's launcher version") << 0 << false << 7 << "";
    // 6 is below the tool's own 7, so the first rule lets it pass. The last build had 5, and
    // launchers of Version 5 would look for an update that is not there.
    QTest::newRow("above the mirror's last Version")
        << 5 << false << 6
        << "error: --version 6 is above 5, the Version of the mirror's last build";
    // The number does not rise here. But the last build offered an update, and building the same
    // Version without it would take that away from launchers still below 6.
    QTest::newRow("the last Version, whose update the mirror holds")
        << 6 << true << 6
        << "error: the mirror's last build of Version 6 shipped a launcher update";
    QTest::newRow("the last Version, without an update") << 6 << false << 6 << "";
    // Going down is allowed: launchers of Version 7 have no reason to update themselves to 6.
    QTest::newRow("below the last Version") << 7 << false << 6 << "";
}

// A Version that launchers would update themselves to needs its update in the same build:
// without it every launcher below it stops at "Unable to download".
void MirrorToolTest::buildRefusesAVersionWithoutItsUpdate()
{
    QFETCH(int, previous);
    QFETCH(bool, previousUpdate);
    QFETCH(int, version);
    QFETCH(QString, refusal);
    // Fails instead of skipping, since the key is made with the test build and its absence means a
    // broken setup.
    QVERIFY2(QFileInfo(kUpdateKey + QStringLiteral(".sec")).isFile(), "no test update key");
    ScratchFolder folder;
    writeClient(folder);
    if (previous > 0) {
        const ProcessResult before
            = previousUpdate ? buildWithUpdate(folder, previous) : buildVersion(folder, previous);
        QVERIFY2(before.exitCode == 0, qPrintable(before.err));
    }
    // In the rows without an earlier build there is no list yet, and the comparison at the end
    // then says that none was written.
    const QByteArray listBefore = folder.read(QStringLiteral("mirror/patchlist"));

    const ProcessResult run = buildVersion(folder, version);
    if (refusal.isEmpty()) {
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY(folder.read(QStringLiteral("mirror/patchlist"))
                    .startsWith("Version\t" + QByteArray::number(version) + "\n"));
    } else {
        // A refused Version is a mistake in the command line, hence 2. The message is compared
        // from its start, so no other error may come before it.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.startsWith(refusal), qPrintable(run.err));
        QCOMPARE(folder.read(QStringLiteral("mirror/patchlist")), listBefore);
    }
}

// --update-key writes the signatures that launchers of that version take, in minisign's own
// format.
void MirrorToolTest::buildSignsTheUpdateAsMinisignDoes()
{
    if (!haveMinisign())
        QSKIP("minisign is needed to check the signatures");
    ScratchFolder folder;
    writeClient(folder);
    const ProcessResult run = buildWithUpdate(folder, 8);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    for (const QString &role : { QStringLiteral("newpatch.exe"), QStringLiteral("newpatch.bat") }) {
        const QString signature
            = folder.file(QStringLiteral("mirror/update/") + role + QStringLiteral(".minisig"));
        // The comment has to fill a whole line, thus the line feeds on both sides. It ties the
        // signature to one version and one file name, so that an old signature or that of the
        // other file does not fit.
        QVERIFY(folder.read(QStringLiteral("mirror/update/") + role + QStringLiteral(".minisig"))
                    .contains(
                        "\ntrusted comment: vantor-update version:8 file:" + role.toUtf8() + "\n"));
        // Checks the signature against the file given to the tool and not the .bz on the mirror:
        // it covers the unpacked bytes, which are what a launcher runs.
        QVERIFY2(runMinisign({ QStringLiteral("-V"), QStringLiteral("-p"),
                                 kUpdateKey + QStringLiteral(".pub"), QStringLiteral("-m"),
                                 folder.file(QStringLiteral("update/") + role),
                                 QStringLiteral("-x"), signature },
                     folder.path(), 30000),
            qPrintable(role));
    }
}

// The second column decides how much verify can know. Without a key it still fetches, unpacks and
// reads the trusted comments; with the update key it checks the signatures too.
void MirrorToolTest::verifyChecksTheSelfUpdate_data()
{
    QTest::addColumn<QString>("change"); // what happens to the mirror after its build
    QTest::addColumn<QString>("key"); // verify's: "update" (--update-pubkey), "mirror" (--pubkey)
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("as built") << ""
                              << "update" << 0
                              << "Self-update to version 8: both files unpack and hold for the "
                                 "update key";
    QTest::newRow("as built, no key given")
        << ""
        << "" << 0 << "(signatures not checked without --update-pubkey)";
    QTest::newRow("update deleted") << "delete"
                                    << "" << 1
                                    << "UPDATE newpatch.exe: cannot fetch " + kPrefix
            + "update/newpatch.exe.bz (missing); launchers below version 8 stop there";
    QTest::newRow("signed with the mirror key")
        << "mirror key"
        << "update" << 1
        << "UPDATE newpatch.exe: its signature does not hold for the update key: key id mismatch";
    // Only the mirror key is given, so the signature cannot be checked against the right one. The
    // tool recognizes the mirror key as the signer and says so, which names the operator's mix-up.
    QTest::newRow("signed with the mirror key, only that key given")
        << "mirror key"
        << "mirror" << 1
        << "UPDATE newpatch.exe: its signature is made with the mirror key; launchers take only "
           "the update key's (key id mismatch)";
    // The signature is made with the right key but for version 7, and the list says 8. No key is
    // needed to see that, as the trusted comment is plain text.
    QTest::newRow("signature of another version")
        << "version 7"
        << "" << 1
        << "UPDATE newpatch.exe: the trusted comment of its signature reads \"vantor-update "
           "version:7 file:newpatch.exe\"; launchers take only \"vantor-update version:8 "
           "file:newpatch.exe\"";
    // The launcher itself is whole in this row, so the finding must name the script.
    QTest::newRow("script does not unpack")
        << "broken"
        << "update" << 1
        << "UPDATE newpatch.bat: " + kPrefix + "update/newpatch.bat.bz does not unpack";
    // A build without an update still writes the two default addresses, directly below the prefix
    // and not in update/. With the update key given, verify expects files there and finds none.
    QTest::newRow("no update, key given")
        << "no update"
        << "update" << 1
        << "UPDATE newpatch.bat: cannot fetch " + kPrefix + "newpatch.bat.bz (missing)";
}

// verify checks the self-update as launchers below the list's Version fetch it: both files,
// unpacked, their signatures' trusted comments and, with the update key, the signatures.
void MirrorToolTest::verifyChecksTheSelfUpdate()
{
    QFETCH(QString, change);
    QFETCH(QString, key);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QVERIFY2(QFileInfo(kUpdateKey + QStringLiteral(".sec")).isFile(), "no test update key");
    ScratchFolder folder;
    writeClient(folder);
    const ProcessResult built = change == QLatin1String("no update") ? buildVersion(folder, 7)
                                                                     : buildWithUpdate(folder, 8);
    QVERIFY2(built.exitCode == 0, qPrintable(built.err));
    const QString exeSignature = QStringLiteral("mirror/update/newpatch.exe.minisig");
    if (change == QLatin1String("delete")) {
        QVERIFY(QDir(folder.file(QStringLiteral("mirror/update"))).removeRecursively());
    } else if (change == QLatin1String("mirror key") || change == QLatin1String("version 7")) {
        // Both cases borrow a signature from a second mirror. It differs in one point each time:
        // the mirror key with version 8, or the update key with version 7.
        const bool mirrorKey = change == QLatin1String("mirror key");
        const ProcessResult other = buildWithUpdate(folder, mirrorKey ? 8 : 7,
            (mirrorKey ? kMirrorKey : kUpdateKey) + QStringLiteral(".sec"),
            QStringLiteral("other"));
        QVERIFY2(other.exitCode == 0, qPrintable(other.err));
        // Only the signature of the launcher is replaced. The files and the script's signature
        // stay as built, which is why the expected finding names newpatch.exe.
        folder.write(
            exeSignature, folder.read(QStringLiteral("other/update/newpatch.exe.minisig")));
    } else if (change == QLatin1String("broken")) {
        folder.write(QStringLiteral("mirror/update/newpatch.bat.bz"), "not bzip2");
    }

    QStringList arguments { QStringLiteral("verify"), folder.file(QStringLiteral("mirror")) };
    // An empty key adds no option, so those rows run the checks that need none.
    if (key == QLatin1String("update"))
        arguments << QStringLiteral("--update-pubkey") << kUpdateKey + QStringLiteral(".pub");
    else if (key == QLatin1String("mirror"))
        arguments << QStringLiteral("--pubkey") << kMirrorKey + QStringLiteral(".pub");
    const ProcessResult run = runMirrorTool(arguments);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
    QVERIFY2(run.out.contains(said), qPrintable(run.out));
}

void MirrorToolTest::commandLines_data()
{
    // CLIENT and MIRROR stand for the folders of the case; the client is one that builds.
    const QStringList buildable { QStringLiteral("build"), QStringLiteral("CLIENT"),
        QStringLiteral("MIRROR"), QStringLiteral("--version"), QStringLiteral("7"),
        QStringLiteral("--patch-url"), kPrefix };
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("named"); // what the error message names; empty for help

    QTest::newRow("--help") << QStringList { QStringLiteral("--help") } << 0 << QString();
    QTest::newRow("-h") << QStringList { QStringLiteral("-h") } << 0 << QString();
    QTest::newRow("help") << QStringList { QStringLiteral("help") } << 0 << QString();
    // The rest of this line is complete and would build a mirror. Help must win, and the test then
    // finds no mirror folder.
    QTest::newRow("help among build options")
        << buildable + QStringList { QStringLiteral("--help") } << 0 << QString();
    QTest::newRow("typo of an option")
        << buildable + QStringList { QStringLiteral("--jbos"), QStringLiteral("8") } << 2
        << QStringLiteral("--jbos");
    QTest::newRow("option this version lacks")
        << buildable + QStringList { QStringLiteral("--expires"), QStringLiteral("30") } << 2
        << QStringLiteral("--expires");
    // serve knows --port but build does not, so options are checked per command and not against
    // one common list.
    QTest::newRow("option of another command")
        << buildable + QStringList { QStringLiteral("--port"), QStringLiteral("8080") } << 2
        << QStringLiteral("--port");
    QTest::newRow("short option") << buildable
            + QStringList { QStringLiteral("-j"), QStringLiteral("2") }
                                  << 2 << QStringLiteral("-j");
    QTest::newRow("value missing at the end")
        << buildable + QStringList { QStringLiteral("--jobs") } << 2
        << QStringLiteral("--jobs needs a value");
    // What follows --version is another option and must not be taken as its value; otherwise the
    // message would complain about a number or about the address.
    QTest::newRow("value missing before the next option") << QStringList { QStringLiteral("build"),
        QStringLiteral("CLIENT"), QStringLiteral("MIRROR"), QStringLiteral("--version"),
        QStringLiteral("--patch-url"), kPrefix } << 2 << QStringLiteral("--version needs a value");
    // The line already holds --version 7. Neither value may win in silence, since the operator
    // could not tell which one was built.
    QTest::newRow("option given twice")
        << buildable + QStringList { QStringLiteral("--version"), QStringLiteral("8") } << 2
        << QStringLiteral("--version");
    QTest::newRow("stray argument")
        << buildable + QStringList { QStringLiteral("stray") } << 2 << QStringLiteral("stray");
    QTest::newRow("stray argument to verify") << QStringList { QStringLiteral("verify"),
        QStringLiteral("MIRROR"), QStringLiteral("stray") }
                                              << 2 << QStringLiteral("stray");
    QTest::newRow("unknown command") << QStringList { QStringLiteral("biuld"),
        QStringLiteral("CLIENT"), QStringLiteral("MIRROR") }
                                     << 2 << QStringLiteral("biuld");
    QTest::newRow("no command") << QStringList() << 2 << QStringLiteral("no command");
}

// Help is the usage on standard output and exit status 0; any word the tool does not
// understand is named on standard error, with the usage, and exit status 2. Either way no
// mirror is built, also when the rest of the line would build one.
void MirrorToolTest::commandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, named);
    ScratchFolder folder;
    writeClient(folder);
    // The pattern covers a whole argument, so letters inside a path or an address are left as they
    // are.
    arguments.replaceInStrings(
        QRegularExpression(QStringLiteral("^CLIENT$")), folder.file(QStringLiteral("client")));
    arguments.replaceInStrings(
        QRegularExpression(QStringLiteral("^MIRROR$")), folder.file(QStringLiteral("mirror")));

    const ProcessResult run = runMirrorTool(arguments);
    QCOMPARE(run.exitCode, exitCode);
    // Help goes to standard output and the usage after an error to standard error; below, the
    // other stream has to be empty.
    const QString usage = exitCode == 0 ? run.out : run.err;
    QVERIFY2(usage.contains(QStringLiteral("usage:\n  vantor-mirror build")),
        qPrintable(run.out + run.err));
    if (exitCode == 0) {
        QCOMPARE(run.err, QString());
    } else {
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.startsWith(QStringLiteral("error: ")) && run.err.contains(named),
            qPrintable(run.err));
    }
    // Looks at the folder and not just at the list: a refused command line must not even create
    // the directory.
    QVERIFY(!QFileInfo::exists(folder.file(QStringLiteral("mirror"))));
}

namespace {

// The release line of a manifest file; -1 when it has none.
qint64 releaseIn(const QString &manifestPath)
{
    // "release" and its tab are 8 characters, so "release\t7" gives 7. A line with nothing after
    // the tab gives 0, which differs from the -1 of a manifest without the line.
    for (const QByteArray &line : readFile(manifestPath).split('\n'))
        if (line.startsWith("release\t"))
            return line.mid(8).toLongLong();
    return -1;
}

// Removes both the fixed-name manifest and the addressed ones but not vantor-mirror.release. The
// tests use this to see whether the record alone holds the floor.
void removeManifests(const ScratchFolder &folder)
{
    QFile::remove(folder.file(QStringLiteral("mirror/patchlist.manifest")));
    QFile::remove(folder.file(QStringLiteral("mirror/patchlist.manifest.minisig")));
    QDir(folder.file(QStringLiteral("mirror/manifest"))).removeRecursively();
}

} // namespace

void MirrorToolTest::signedReleasesOnlyGrow_data()
{
    QTest::addColumn<QString>("damage"); // what happens to the mirror after release 200
    QTest::addColumn<QStringList>("next"); // the next build's options; KEY: the secret key
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("named"); // on standard error; empty when it builds
    // The number comes right after these three, at index 3, and the test reads it back from there;
    // an option put in front would shift it.
    const QStringList release { QStringLiteral("--sign"), QStringLiteral("KEY"),
        QStringLiteral("--release") };
    // This is 10 to the power of 18, one above the highest number taken. It is refused as an
    // argument, with 2, before the mirror's own release matters.
    QTest::newRow("19 digits, which launchers refuse")
        << QString() << release + QStringList { QStringLiteral("1000000000000000000") } << 2
        << QStringLiteral("error: --release takes a whole number from 0 to 999999999999999999 "
                          "and goes with --sign");
    QTest::newRow("18 digits") << QString()
                               << release + QStringList { QStringLiteral("999999999999999999") }
                               << 0 << QString();
    QTest::newRow("the same release")
        << QString() << release + QStringList { QStringLiteral("200") } << 1
        << QStringLiteral("error: --release 200 is not above the "
                          "mirror's release 200");
    QTest::newRow("lower, after the manifests were removed")
        << QStringLiteral("remove manifests") << release + QStringList { QStringLiteral("150") }
        << 1 << QStringLiteral("error: --release 150 is not above the mirror's release 200");
    // The files are there but give no release, so the 200 has to come from the record.
    QTest::newRow("lower, after the manifests were garbled")
        << QStringLiteral("garble manifests") << release + QStringList { QStringLiteral("150") }
        << 1 << QStringLiteral("error: --release 150 is not above the mirror's release 200");
    // 300 would be above 200, yet it is refused: with the record unreadable the tool cannot know
    // that, and it does not fall back on the manifests.
    QTest::newRow("the record garbled")
        << QStringLiteral("garble record") << release + QStringList { QStringLiteral("300") } << 1
        << QStringLiteral("vantor-mirror.release is garbled, so the highest release this mirror "
                          "folder has held is not known; --allow-release-reset builds anyway");
    // The way out for an operator who means it: 150 is below the 200 of the record, and the option
    // lets the build go on.
    QTest::newRow("lower, with the reset asked for")
        << QStringLiteral("remove manifests")
        << release + QStringList { QStringLiteral("150"), QStringLiteral("--allow-release-reset") }
        << 0 << QString();
    QTest::newRow("the reset without --sign")
        << QString() << QStringList { QStringLiteral("--allow-release-reset") } << 2
        << QStringLiteral("error: --allow-release-reset goes with --sign");
}

// A release that launchers may have accepted stays the floor of the mirror folder, whatever
// became of its manifests, until the operator resets it by name.
void MirrorToolTest::signedReleasesOnlyGrow()
{
    QFETCH(QString, damage);
    QFETCH(QStringList, next);
    QFETCH(int, exitCode);
    QFETCH(QString, named);
    QVERIFY2(key.valid(), "minisign is needed (scripts/deps.sh installs it)");
    ScratchFolder folder;
    writeClient(folder);
    const ProcessResult first = build(folder,
        { QStringLiteral("--sign"), key.secretKeyFile(), QStringLiteral("--release"),
            QStringLiteral("200") });
    QVERIFY2(first.exitCode == 0, qPrintable(first.err));
    // The record is the number and a line feed and nothing else, which makes a damaged one easy to
    // recognize.
    QCOMPARE(folder.read(QStringLiteral("mirror/vantor-mirror.release")), QByteArray("200\n"));
    // Collected before the damage is done. The pattern ends in "manifest", so it takes the
    // fixed-name copy and the addressed one and leaves out the signatures and the list.
    const QStringList manifests = filesUnder(folder.file(QStringLiteral("mirror")))
                                      .filter(QRegularExpression(QStringLiteral("manifest$")));
    if (damage == QLatin1String("remove manifests"))
        removeManifests(folder);
    for (const QString &manifest : manifests)
        if (damage == QLatin1String("garble manifests"))
            folder.write(QStringLiteral("mirror/") + manifest, "vantor-manifest 1\nrelease\t");
    if (damage == QLatin1String("garble record"))
        folder.write(QStringLiteral("mirror/vantor-mirror.release"), "2x0\n");
    // Gives the next build another list than the first, so that a look at the list tells whether
    // that build was written.
    folder.write(QStringLiteral("client/readme"), "read me, next release");

    next.replaceInStrings(QRegularExpression(QStringLiteral("^KEY$")), key.secretKeyFile());
    const ProcessResult run = build(folder, next);
    QCOMPARE(run.exitCode, exitCode);
    if (!named.isEmpty())
        QVERIFY2(run.err.contains(named), qPrintable(run.err));
    // Refused: the list and the manifest stay those of release 200.
    const qint64 expected = exitCode == 0 ? next[3].toLongLong() : 200;
    // Checked where the manifests were not touched; in the other rows a refused build leaves a
    // missing or garbled one behind.
    if (damage.isEmpty())
        QCOMPARE(releaseIn(folder.file(QStringLiteral("mirror/patchlist.manifest"))), expected);
    // The old checksum of readme is in the list exactly when the build was refused. One comparison
    // covers both outcomes.
    QCOMPARE(folder.read(QStringLiteral("mirror/patchlist")).contains(crcOf("read me").toUtf8()),
        exitCode != 0);
    // After a reset the record goes down with the release, from 200 to 150, and 150 is the new
    // floor.
    if (exitCode == 0)
        QCOMPARE(folder.read(QStringLiteral("mirror/vantor-mirror.release")),
            QByteArray::number(expected) + '\n');
}

// Each signed build adds the manifest named after its list and keeps the newest five; the
// fixed-name copy is the newest. An unsigned build removes them all but not the record.
void MirrorToolTest::signedBuildKeepsTheLastManifests()
{
    QVERIFY2(key.valid(), "minisign is needed (scripts/deps.sh installs it)");
    ScratchFolder folder;
    writeClient(folder);
    for (int release = 1; release <= 7; ++release) {
        // A manifest is named after the hash of its list, so the list has to change each time;
        // equal lists would share one name and there would be nothing to clear away.
        folder.write(QStringLiteral("client/readme"), "read me " + QByteArray::number(release));
        const ProcessResult run = build(folder,
            { QStringLiteral("--sign"), key.secretKeyFile(), QStringLiteral("--release"),
                QString::number(release) });
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    }
    const QString list = folder.file(QStringLiteral("mirror/patchlist"));
    // Works out the name as a launcher can: hash the bytes of the list it has received and ask for
    // that name.
    const QString addressed = folder.file(QStringLiteral("mirror/manifest/")
        + QString::fromLatin1(contentHash::toHex(contentHash::ofBytes(readFile(list))))
        + QStringLiteral(".manifest"));
    QCOMPARE(readFile(addressed), folder.read(QStringLiteral("mirror/patchlist.manifest")));
    QCOMPARE(readFile(addressed + ".minisig"),
        folder.read(QStringLiteral("mirror/patchlist.manifest.minisig")));
    const QStringList kept = filesUnder(folder.file(QStringLiteral("mirror/manifest")));
    // Signatures are counted apart from manifests, so one left without its manifest would show up.
    QCOMPARE(
        kept.filter(QRegularExpression(QStringLiteral("^[0-9a-f]{64}\\.manifest$"))).size(), 5);
    QCOMPARE(kept.filter(QRegularExpression(QStringLiteral("\\.manifest\\.minisig$"))).size(), 5);
    QList<qint64> releases;
    for (const QString &name : kept)
        if (name.endsWith(QLatin1String(".manifest")))
            releases << releaseIn(folder.file(QStringLiteral("mirror/manifest/") + name));
    // The names are hashes, and their order says nothing about the age of a release, hence the
    // sorting.
    std::sort(releases.begin(), releases.end());
    // Of seven releases the newest five remain, so 1 and 2 are gone.
    QCOMPARE(releases, (QList<qint64> { 3, 4, 5, 6, 7 }));
    // The standard tool agrees with the addressed manifest's signature.
    QVERIFY(runMinisign({ QStringLiteral("-V"), QStringLiteral("-p"),
                            QFileInfo(key.secretKeyFile()).path() + QStringLiteral("/key.pub"),
                            QStringLiteral("-m"), addressed },
        folder.path(), 10000));
    const ProcessResult verify = runMirrorTool({ QStringLiteral("verify"),
        folder.file(QStringLiteral("mirror")), QStringLiteral("--pubkey"),
        QFileInfo(key.secretKeyFile()).path() + QStringLiteral("/key.pub") });
    QVERIFY2(verify.exitCode == 0, qPrintable(verify.out + verify.err));
    // A fixed-name copy of another list is what launchers of earlier builds would refuse.
    const QString fixed = folder.file(QStringLiteral("mirror/patchlist.manifest"));
    // Changes one digit in the fixed-name copy and leaves the addressed manifest whole. verify
    // must look at both to notice it.
    QVERIFY(writeFile(fixed, readFile(addressed).replace("release\t7\n", "release\t6\n")));
    const ProcessResult stale = runMirrorTool({ QStringLiteral("verify"),
        folder.file(QStringLiteral("mirror")), QStringLiteral("--pubkey"),
        QFileInfo(key.secretKeyFile()).path() + QStringLiteral("/key.pub") });
    QCOMPARE(stale.exitCode, 1);
    QVERIFY2(stale.out.contains(QStringLiteral("MANIFEST patchlist.manifest is not the list's "
                                               "manifest: launchers of earlier builds refuse "
                                               "this mirror\n")),
        qPrintable(stale.out));

    // The list is the same as before, but this build is unsigned, so no manifest may remain to
    // vouch for it.
    QCOMPARE(build(folder).exitCode, 0);
    QVERIFY(filesUnder(folder.file(QStringLiteral("mirror/manifest"))).isEmpty());
    QVERIFY(!QFile::exists(folder.file(QStringLiteral("mirror/patchlist.manifest"))));
    // With the manifests gone only the record still knows release 7, and 6 must be refused because
    // of it.
    const ProcessResult lower = build(folder,
        { QStringLiteral("--sign"), key.secretKeyFile(), QStringLiteral("--release"),
            QStringLiteral("6") });
    QCOMPARE(lower.exitCode, 1);
    QVERIFY2(lower.err.contains(QStringLiteral("--release 6 is not above the mirror's release 7")),
        qPrintable(lower.err));
}

void MirrorToolTest::buildRefusesLinksOutOfTheClientFolder()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX only: symbolic links made by QFile::link");
#endif
    ScratchFolder folder;
    writeClient(folder);
    // Lies beside the client folder and stands for something an operator would not want on a
    // public server.
    folder.write(QStringLiteral("secret/key.txt"), "the operator's own");
    QVERIFY(QDir().mkpath(folder.file(QStringLiteral("client/data"))));
    QVERIFY(QFile::link(folder.file(QStringLiteral("secret/key.txt")),
        folder.file(QStringLiteral("client/data/leak.txt"))));
    // The relative target counts from the folder of the link, so ../readme in client/data is
    // client/readme, which is inside.
    QVERIFY(QFile::link(
        QStringLiteral("../readme"), folder.file(QStringLiteral("client/data/readme"))));
    const ProcessResult run = build(folder);
    QCOMPARE(run.exitCode, 1);
    // The temporary folder may itself be reached through a link, and the message gives the
    // resolved path, so the expected one is resolved too.
    const QString secret
        = QFileInfo(folder.file(QStringLiteral("secret/key.txt"))).canonicalFilePath();
    // The whole of standard error is compared: the one bad link is named, and the link that stays
    // inside causes no complaint.
    QCOMPARE(run.err,
        QStringLiteral("error: data/leak.txt is a link to %1, outside the client folder\n")
            .arg(secret));
    QVERIFY(!QFileInfo::exists(folder.file(QStringLiteral("mirror/patchlist"))));

    // A link that stays inside is published with its target's content.
    QFile::remove(folder.file(QStringLiteral("client/data/leak.txt")));
    const ProcessResult inside = build(folder);
    QVERIFY2(inside.exitCode == 0, qPrintable(inside.err));
    QCOMPARE(folder.read(QStringLiteral("mirror/data/readme")), QByteArray("read me"));
}

// The first two rows show that ordinary names and encoded blanks still work. The others hide a
// character in percent encoding, so the check has to come after decoding.
void MirrorToolTest::serveRefusesControlCharactersInPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("a listed name") << QStringLiteral("a.txt") << 200;
    QTest::newRow("a blank, encoded") << QStringLiteral("a%20b.txt") << 200;
    // A path handled as a C string would end at the NUL, and a.txt would be sent for a name that
    // ends in .html.
    QTest::newRow("NUL before a suffix") << QStringLiteral("a.txt%00.html") << 400;
    QTest::newRow("NUL at the end") << QStringLiteral("a.txt%00") << 400;
    QTest::newRow("line feed") << QStringLiteral("a.txt%0A") << 400;
    QTest::newRow("escape") << QStringLiteral("a%1B.txt") << 400;
    QTest::newRow("delete") << QStringLiteral("a.txt%7F") << 400;
}

void MirrorToolTest::serveRefusesControlCharactersInPaths()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    ScratchFolder folder;
    folder.write(QStringLiteral("mirror/a.txt"), "listed");
    folder.write(QStringLiteral("mirror/a b.txt"), "listed too");
    int port = 0;
    {
        // The block closes the probe at its end, so the port is free again when the server starts.
        QTcpServer probe; // a free loopback port for the server
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    ToolMirror server(port);
    QString error;
    QVERIFY2(server.start(folder.file(QStringLiteral("mirror")), &error), qPrintable(error));
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    const auto response = client.Get(("/vantor-patch/" + path).toStdString());
    // No answer at all gives an empty result; this has to be ruled out before the status is read
    // through it.
    QVERIFY(response);
    QCOMPARE(response->status, status);
    // rfind with position 0 asks whether the body starts with the word, which holds for both
    // files, "listed" and "listed too".
    if (status == 200)
        QVERIFY(response->body.rfind("listed", 0) == 0);
}

QTEST_GUILESS_MAIN(MirrorToolTest)
#include "test_mirrorTool.moc"
