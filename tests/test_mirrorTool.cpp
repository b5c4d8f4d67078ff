// The operators' tool: a mirror it builds is what the launcher expects, it is
// incremental, it refuses names the launcher would refuse, and verify finds a
// mirror out of step with its list; a command line it does not understand builds nothing.
#include "childProcess.h"
#include "engine/bzip2File.h"
#include "fixtures.h"
#include "scratch.h"

#include <QtTest>

#include <random>

namespace {

ProcessResult runTool(const QStringList &arguments)
{
    ProcessResult run = runProcess(QStringLiteral(VANTOR_MIRROR_TOOL), arguments, 60000);
#ifdef Q_OS_WIN
    // The tool's output is text: its lines end in CR LF on Windows.
    run.out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    run.err.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    return run;
}

const QString kPrefix = QStringLiteral("http://127.0.0.1:1/vantor-patch/");

ProcessResult build(const ScratchFolder &folder, const QStringList &extra = {})
{
    return runTool(QStringList { QStringLiteral("build"), folder.file(QStringLiteral("client")),
                       folder.file(QStringLiteral("mirror")), QStringLiteral("--version"),
                       QStringLiteral("7"), QStringLiteral("--patch-url"), kPrefix }
        + extra);
}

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
    folder.write(QStringLiteral("client/syserr.txt."), "errors");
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
    void commandLines_data();
    void commandLines();
};

void MirrorToolTest::buildWritesListAndFilesAsLaunchersFetchThem()
{
    ScratchFolder folder;
    writeClient(folder);
    const ProcessResult run = build(folder);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    const QByteArray list = folder.read(QStringLiteral("mirror/patchlist"));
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
    QCOMPARE(bzip2File::extractFile(folder.file(QStringLiteral("mirror/pack/ui.vnp.bz")),
                 folder.file(QStringLiteral("unpacked")))
                 .reason(),
        QString());
    QCOMPARE(folder.read(QStringLiteral("unpacked")), QByteArray(70000, 'p'));
    QVERIFY(QFile::exists(folder.file(QStringLiteral("mirror/zerithclient.exe.bz"))));
    QCOMPARE(folder.read(QStringLiteral("mirror/readme")), QByteArray("read me"));
    QVERIFY(!QFile::exists(folder.file(QStringLiteral("mirror/zerith.cfg"))));
}

void MirrorToolTest::rebuildSkipsUnchangedFiles()
{
    ScratchFolder folder;
    writeClient(folder);
    QCOMPARE(build(folder).exitCode, 0);
    const QString packed = folder.file(QStringLiteral("mirror/pack/ui.vnp.bz"));
    const QDateTime packedAt = QFileInfo(packed).lastModified();
    folder.write(QStringLiteral("client/readme"), "read me, version 2");
    QTest::qWait(20);

    const ProcessResult run = build(folder);
    QCOMPARE(run.exitCode, 0);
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
    folder.write(QStringLiteral("client/data/big.bin"), QByteArray(12 * 1024, 'b'));
    QByteArray noise(12 * 1024, '\0'); // does not compress below the limit
    std::mt19937 random(7);
    for (char &byte : noise)
        byte = char(random());
    folder.write(QStringLiteral("client/data/big.dll"), noise);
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
    for (const QString &name :
        { QStringLiteral("mirror/data/big.bin"), QStringLiteral("mirror/data/big.dll.bz") })
        QVERIFY2(!QFile::exists(folder.file(name)), qPrintable(name));
}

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
    QTest::newRow("index without pack") << "pack/lone.vnx"
                                        << "no pack file";
    QTest::newRow("escape") << "\x1b[2J.txt"
                            << "control character";
    QTest::newRow("delete") << "del\x7f.txt"
                            << "control character";
    QTest::newRow("longer than launchers take")
        << QString(QString(250, QLatin1Char('d')) + QLatin1Char('/')).repeated(5) + "last"
        << "longer than 1024 characters";
    // Each collides with a file of writeClient() on Windows.
    QTest::newRow("letter case") << "README"
                                 << "readme is the same file on Windows as README";
    QTest::newRow("trailing dot") << "readme."
                                  << "readme. is the same file on Windows as readme";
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
    if (QStringList { "backslash", "tab", "escape", "letter case", "trailing dot",
            "trailing dot of a folder" }
            .contains(tag))
        QSKIP("POSIX only: no Windows folder can hold this name");
#endif
    ScratchFolder folder;
    writeClient(folder);
    folder.write(QStringLiteral("client/") + name, "x");
    const ProcessResult run = build(folder);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    QVERIFY(!QFile::exists(folder.file(QStringLiteral("mirror/patchlist"))));
}

void MirrorToolTest::verifyFindsMissingAndStaleFiles()
{
    ScratchFolder folder;
    writeClient(folder);
    QCOMPARE(build(folder).exitCode, 0);
    const QString mirror = folder.file(QStringLiteral("mirror"));
    ProcessResult run = runTool({ QStringLiteral("verify"), mirror });
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));

    QVERIFY(QFile::remove(folder.file(QStringLiteral("mirror/pack/ui.vnp.bz"))));
    folder.write(QStringLiteral("mirror/readme"), "changed behind the list's back");
    run = runTool({ QStringLiteral("verify"), mirror });
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.contains(QStringLiteral("MISSING pack/ui.vnp.bz")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("STALE readme")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("2 problems")), qPrintable(run.out));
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
    QTest::newRow("help among build options")
        << buildable + QStringList { QStringLiteral("--help") } << 0 << QString();
    QTest::newRow("typo of an option")
        << buildable + QStringList { QStringLiteral("--jbos"), QStringLiteral("8") } << 2
        << QStringLiteral("--jbos");
    QTest::newRow("option this version lacks")
        << buildable + QStringList { QStringLiteral("--expires"), QStringLiteral("30") } << 2
        << QStringLiteral("--expires");
    QTest::newRow("option of another command")
        << buildable + QStringList { QStringLiteral("--port"), QStringLiteral("8080") } << 2
        << QStringLiteral("--port");
    QTest::newRow("short option") << buildable
            + QStringList { QStringLiteral("-j"), QStringLiteral("2") }
                                  << 2 << QStringLiteral("-j");
    QTest::newRow("value missing at the end")
        << buildable + QStringList { QStringLiteral("--jobs") } << 2
        << QStringLiteral("--jobs needs a value");
    QTest::newRow("value missing before the next option") << QStringList { QStringLiteral("build"),
        QStringLiteral("CLIENT"), QStringLiteral("MIRROR"), QStringLiteral("--version"),
        QStringLiteral("--patch-url"), kPrefix } << 2 << QStringLiteral("--version needs a value");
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
    arguments.replaceInStrings(
        QRegularExpression(QStringLiteral("^CLIENT$")), folder.file(QStringLiteral("client")));
    arguments.replaceInStrings(
        QRegularExpression(QStringLiteral("^MIRROR$")), folder.file(QStringLiteral("mirror")));

    const ProcessResult run = runTool(arguments);
    QCOMPARE(run.exitCode, exitCode);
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
    QVERIFY(!QFileInfo::exists(folder.file(QStringLiteral("mirror"))));
}

QTEST_GUILESS_MAIN(MirrorToolTest)
#include "test_mirrorTool.moc"
