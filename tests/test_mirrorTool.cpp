// The operators' tool: a mirror it builds is what the launcher expects, it is
// incremental, it refuses names the launcher would refuse, and verify finds a
// mirror out of step with its list.
#include "engine/bzip2File.h"
#include "engine/clientFiles.h"
#include "scratch.h"

#include <QProcess>
#include <QtTest>

namespace {

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

ToolRun runTool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral(VANTOR_MIRROR_TOOL), arguments);
    ToolRun run;
    if (!tool.waitForFinished(60000)) {
        tool.kill();
        tool.waitForFinished(5000);
        return run;
    }
    run.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.out = QString::fromLocal8Bit(tool.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(tool.readAllStandardError());
    return run;
}

const QString kPrefix = QStringLiteral("http://127.0.0.1:1/vantor-patch/");

ToolRun build(const ScratchFolder &folder, const QStringList &extra = {})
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
}

QString crcOf(const QByteArray &data)
{
    QTemporaryFile file;
    file.open();
    file.write(data);
    file.flush();
    return clientFiles::crc32Text(*clientFiles::fileCrc32(file.fileName()));
}

} // namespace

class MirrorToolTest : public QObject {
    Q_OBJECT

private slots:
    void buildWritesListAndFilesAsLaunchersFetchThem();
    void rebuildSkipsUnchangedFiles();
    void refusesNamesLaunchersCannotUse_data();
    void refusesNamesLaunchersCannotUse();
    void verifyFindsMissingAndStaleFiles();
};

void MirrorToolTest::buildWritesListAndFilesAsLaunchersFetchThem()
{
    ScratchFolder folder;
    writeClient(folder);
    const ToolRun run = build(folder);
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

    const ToolRun run = build(folder);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("1 written, 3 unchanged")), qPrintable(run.out));
    QCOMPARE(QFileInfo(packed).lastModified(), packedAt);
    QCOMPARE(folder.read(QStringLiteral("mirror/readme")), QByteArray("read me, version 2"));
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
    QTest::newRow("index without pack") << "pack/lone.vnx"
                                        << "no pack file";
}

void MirrorToolTest::refusesNamesLaunchersCannotUse()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    ScratchFolder folder;
    writeClient(folder);
    folder.write(QStringLiteral("client/") + name, "x");
    const ToolRun run = build(folder);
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
    ToolRun run = runTool({ QStringLiteral("verify"), mirror });
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));

    QVERIFY(QFile::remove(folder.file(QStringLiteral("mirror/pack/ui.vnp.bz"))));
    folder.write(QStringLiteral("mirror/readme"), "changed behind the list's back");
    run = runTool({ QStringLiteral("verify"), mirror });
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.contains(QStringLiteral("MISSING pack/ui.vnp.bz")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("STALE readme")), qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("2 problems")), qPrintable(run.out));
}

QTEST_GUILESS_MAIN(MirrorToolTest)
#include "test_mirrorTool.moc"
