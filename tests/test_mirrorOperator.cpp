// The operator's mistakes that vantor-mirror catches before players meet them: a pack changed
// without its index, the client folder as mirror, wildcards that do not reach into folders, a
// stale manifest, a secret key where the public one belongs, a password echoed at the
// terminal; and the big-file compression, whose streams every unpacker must take whole.
#include "childProcess.h"
#include "engine/files/bzip2File.h"
#include "fixtures.h"
#include "mirrorToolProcess.h"
#include "scratch.h"

#include <QtTest>

namespace {

// Drives the mirror tool as a separate process and judges it from outside, by its exit code, by
// the text on its two output streams and by the files it leaves. A test that needs files fills a
// client folder in its own ScratchFolder, runs a build into the mirror folder beside it, then
// changes one thing and runs the tool again. Each table method feeds its rows to the test of the
// same name. Exit code 1 stands for refused content or a finding of verify, 2 for an argument the
// tool does not take. The address below needs no server, because build and verify work on the
// folders here.
const QString kPrefix = QStringLiteral("http://127.0.0.1:1/vantor-patch/");

QStringList buildArguments(const QString &client, const QString &mirror)
{
    // The command and its two folders come first, so callers can append further options with +.
    // Version 7 is the launcher version the tool is built with; a higher number would be refused
    // without a launcher update.
    return { QStringLiteral("build"), client, mirror, QStringLiteral("--version"),
        QStringLiteral("7"), QStringLiteral("--patch-url"), kPrefix };
}

// Calling this twice on one folder is a rebuild into the same mirror. The tests rely on that: they
// change a client file between two calls to see what the tool compares with its last build.
ProcessResult build(const ScratchFolder &folder, const QStringList &extra = {})
{
    return runMirrorTool(
        buildArguments(folder.file(QStringLiteral("client")), folder.file(QStringLiteral("mirror")))
        + extra);
}

// The smallest client with a pack, the index that belongs to it and a file outside both roles.
// Tests that need a fourth file add it themselves.
void writeClient(const ScratchFolder &folder)
{
    folder.write(QStringLiteral("client/pack/ui.vnp"), QByteArray(70000, 'p'));
    folder.write(QStringLiteral("client/pack/ui.vnx"), "index");
    folder.write(QStringLiteral("client/readme"), "read me");
}

// Reads the names back from the list, whose lines are a name, a tab and a value. The order of the
// list is kept, so a comparison with the result also checks the sorting.
QStringList listedNames(const ScratchFolder &folder)
{
    QStringList names;
    // The list ends in a line feed, so split() gives one empty piece at the end; it is skipped and
    // does not count as a name.
    for (const QByteArray &line : folder.read(QStringLiteral("mirror/patchlist")).split('\n'))
        if (!line.isEmpty())
            names << QString::fromUtf8(line.split('\t').first());
    // The four lines skipped are Version, NewPatchUrl, NewScriptUrl and PatchUrl. They are written
    // even when a build ships no launcher update, so the count is the same for each build here.
    return names.mid(4); // after the control keys
}

// The path comes from the build configuration and the file may not exist; a test that signs with
// it checks that first.
QString mirrorKey()
{
    return QStringLiteral(VANTOR_E2E_MIRROR_KEY) + QStringLiteral(".sec");
}

} // namespace

// Qt Test calls the private slots as tests and pairs each with the slot of the same name plus
// _data, once per row. Renaming one without the other would cut a test off from its rows, and its
// QFETCH would find nothing.
class MirrorOperatorTest : public QObject {
    Q_OBJECT

private slots:
    void refusesAPackChangedWithoutItsIndex_data();
    void refusesAPackChangedWithoutItsIndex();
    void refusesTheClientFolderAsMirror_data();
    void refusesTheClientFolderAsMirror();
    void excludeWildcards_data();
    void excludeWildcards();
    void bigFilesBecomeStreamsEveryUnpackerTakes();
    void verifyFindings_data();
    void verifyFindings();
    void commandHelpAndVersion_data();
    void commandHelpAndVersion();
    void signPromptsForThePasswordWithoutEcho();
};

// Covers the three ways in which something changed. The pack alone is the one refused; an index
// may change alone, because launchers then fetch again what is already right.
void MirrorOperatorTest::refusesAPackChangedWithoutItsIndex_data()
{
    QTest::addColumn<bool>("changePack");
    QTest::addColumn<bool>("changeIndex");
    QTest::addColumn<bool>("refused");
    QTest::newRow("pack alone") << true << false << true;
    QTest::newRow("pack with its index") << true << true << false;
    QTest::newRow("index alone") << false << true << false;
}

// A normal launcher run fetches a pack only when its index differs: a pack changed on its own
// would never reach a player, so the build stops and names both; the old list stays.
void MirrorOperatorTest::refusesAPackChangedWithoutItsIndex()
{
    QFETCH(bool, changePack);
    QFETCH(bool, changeIndex);
    QFETCH(bool, refused);
    ScratchFolder folder;
    writeClient(folder);
    // The first build has nothing to compare with and sets the state that the second one is
    // measured against.
    QCOMPARE(build(folder).exitCode, 0);
    const QByteArray list = folder.read(QStringLiteral("mirror/patchlist"));
    // The new pack has the same 70000 bytes in length, so the tool must notice the change by
    // content and cannot go by size.
    if (changePack)
        folder.write(QStringLiteral("client/pack/ui.vnp"), QByteArray(70000, 'q'));
    if (changeIndex)
        folder.write(QStringLiteral("client/pack/ui.vnx"), "index 2");

    const ProcessResult run = build(folder);
    // A build that is accepted writes a new list, so the comparison with the old one below holds
    // for the refused row alone and the test returns here.
    if (!refused) {
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        return;
    }
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral(
                 "error: pack/ui.vnp changed since the last build but its index pack/ui.vnx did "
                 "not: launchers fetch a pack only with its index")),
        qPrintable(run.err));
    // The bytes must be those of the first build: a refused build may not leave a list that is
    // half new.
    QCOMPARE(folder.read(QStringLiteral("mirror/patchlist")), list);
}

// Spells the client folder, or a folder inside it, in ways that a plain comparison of strings
// would miss. The expected text tells the two cases apart.
void MirrorOperatorTest::refusesTheClientFolderAsMirror_data()
{
    QTest::addColumn<QString>("mirror"); // below the scratch folder; "link" leads to client
    QTest::addColumn<QString>("said");
    const QString same = QStringLiteral("the mirror folder must not be the client folder");
    const QString inside
        = QStringLiteral("the mirror folder must not lie inside the client folder");
    QTest::newRow("the same") << "client" << same;
    QTest::newRow("trailing slash") << "client/" << same;
    // No folder named sub exists in the client, so the dots have to be resolved in the path
    // itself: client/./sub/.. becomes client.
    QTest::newRow("dots") << "client/./sub/.." << same;
    QTest::newRow("inside") << "client/mirror" << inside;
    QTest::newRow("through a link") << "link" << same;
    // Neither new nor mirror exists yet. The tool has to follow the part that does, link to
    // client, and then judge client/new/mirror, which lies inside.
    QTest::newRow("inside through a link") << "link/new/mirror" << inside;
}

// Besides the message, the test checks that the client folder gained and lost no file: the refusal
// has to come before anything is written.
void MirrorOperatorTest::refusesTheClientFolderAsMirror()
{
    QFETCH(QString, mirror);
    QFETCH(QString, said);
#ifdef Q_OS_WIN
    // On Windows QFile::link makes a shortcut file, which is no folder to pass through, so the two
    // rows that use the link are left out there.
    if (mirror.startsWith(QLatin1String("link")))
        QSKIP("POSIX only: a symbolic link to a folder");
#endif
    ScratchFolder folder;
    writeClient(folder);
    QVERIFY(
        QFile::link(folder.file(QStringLiteral("client")), folder.file(QStringLiteral("link"))));
    // The link lies beside the client folder and not in it, so it does not show up in this
    // listing.
    const QStringList before = filesUnder(folder.file(QStringLiteral("client")));
    const ProcessResult run
        = runMirrorTool(buildArguments(folder.file(QStringLiteral("client")), folder.file(mirror)));
    // The mirror path is an argument of the command line, hence 2 and not the 1 of a client folder
    // with bad content.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    QCOMPARE(filesUnder(folder.file(QStringLiteral("client"))), before);
}

// Works on four files: a.pdb, sub/b.pdb, sub/deep/c.pdb and sub/readme. Each row names those that
// remain in the order of the list, which is the order given here.
void MirrorOperatorTest::excludeWildcards_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("left"); // the client files the list still names
    const QString top = QStringLiteral("a.pdb");
    const QString deep = QStringLiteral("sub/deep/c.pdb");
    const QString sub = QStringLiteral("sub/b.pdb");
    const QString readme = QStringLiteral("sub/readme");
    QTest::newRow("* stays in the top folder") << "*.pdb" << QStringList { sub, deep, readme };
    QTest::newRow("** crosses folders") << "**.pdb" << QStringList { readme };
    QTest::newRow("**/ also matches no folder") << "**/*.pdb" << QStringList { readme };
    // Takes sub/b.pdb and sub/readme. The file in sub/deep stays, since the star would have to
    // cross the second slash.
    QTest::newRow("folder/* stays in it") << "sub/*" << QStringList { top, deep };
    QTest::newRow("folder/** takes all below") << "sub/**" << QStringList { top };
    // If the question mark could stand for a slash, this pattern would take sub/b.pdb; nothing
    // matches, so all four files stay.
    QTest::newRow("? is one character, not /")
        << "sub?b.pdb" << QStringList { top, sub, deep, readme };
    // The class holds a, b and c, so sub/b.pdb goes. The c.pdb stays although its letter fits,
    // because it lies one folder deeper.
    QTest::newRow("class") << "sub/[a-c].pdb" << QStringList { top, deep, readme };
}

void MirrorOperatorTest::excludeWildcards()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, left);
    ScratchFolder folder;
    for (const char *name : { "a.pdb", "sub/b.pdb", "sub/deep/c.pdb", "sub/readme" })
        folder.write(QStringLiteral("client/") + name, "x");
    const ProcessResult run = build(folder, { QStringLiteral("--exclude"), pattern });
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(listedNames(folder), left);
}

// A file above one slice (8 MiB) is compressed as several bzip2 streams on several threads:
// the launcher's extraction, the verify command and the real bzip2 unpack it whole, and the
// bytes do not depend on the number of threads. A small file stays what bzip2 -9 writes.
void MirrorOperatorTest::bigFilesBecomeStreamsEveryUnpackerTakes()
{
    ScratchFolder folder;
    // 9437189 bytes, which is one full slice of 8388608 and a second of 1048581. The five extra
    // bytes keep the end off a round boundary.
    const QByteArray big = sampleData(9 * 1024 * 1024 + 5, 3);
    const QByteArray small = sampleData(300000, 4);
    folder.write(QStringLiteral("client/pack/big.vnp"), big);
    folder.write(QStringLiteral("client/pack/big.vnx"), "index");
    folder.write(QStringLiteral("client/small.dll"), small);
    const ProcessResult run = build(folder, { QStringLiteral("--jobs"), QStringLiteral("3") });
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // The progress line comes after the first slice: 8388608 of 9437189 bytes are shown as 8 of 9
    // MB.
    QVERIFY2(run.out.contains(QStringLiteral("compressing pack/big.vnp.bz: 8 of 9 MB\n")),
        qPrintable(run.out));

    const QByteArray packed = folder.read(QStringLiteral("mirror/pack/big.vnp.bz"));
    // A bzip2 stream made at level 9 starts with BZh9. The search starts at offset 4 to pass the
    // file's own start, so a hit means a further stream; without one indexOf gives -1.
    QVERIFY(packed.indexOf("BZh9", 4) > 0); // the file really holds several streams
    // An empty reason means success. Comparing the text instead of a flag makes a failing test
    // print why the extraction stopped.
    QCOMPARE(bzip2File::extractFile(folder.file(QStringLiteral("mirror/pack/big.vnp.bz")),
                 folder.file(QStringLiteral("unpacked")))
                 .reason(),
        QString());
    QVERIFY(folder.read(QStringLiteral("unpacked")) == big);
    const ProcessResult verify
        = runMirrorTool({ QStringLiteral("verify"), folder.file(QStringLiteral("mirror")) });
    QVERIFY2(verify.exitCode == 0, qPrintable(verify.out + verify.err));
    // At 300000 bytes this file is far below one slice, so it must come out byte for byte as one
    // ordinary stream.
    QCOMPARE(folder.read(QStringLiteral("mirror/small.dll.bz")), bzip2(small));
#ifndef Q_OS_WIN
    // With bash -c the first argument after the script is $0 and the next is $1; quoted, they hold
    // paths with blanks. The exit code of the pipe is that of cmp, which fails on a differing byte
    // and also when one side ends early.
    const ProcessResult unpacked = runProcess(QStringLiteral("bash"),
        { QStringLiteral("-c"), QStringLiteral("bzip2 -dc \"$0\" | cmp - \"$1\""),
            folder.file(QStringLiteral("mirror/pack/big.vnp.bz")),
            folder.file(QStringLiteral("client/pack/big.vnp")) },
        60000);
    QVERIFY2(unpacked.exitCode == 0, qPrintable(unpacked.out + unpacked.err));
#endif

    // Goes into a second mirror folder. In the first one the pack would count as unchanged,
    // nothing would be compressed again and the comparison would prove nothing.
    const ProcessResult single = runMirrorTool(buildArguments(folder.file(QStringLiteral("client")),
                                                   folder.file(QStringLiteral("one thread")))
        + QStringList { QStringLiteral("--jobs"), QStringLiteral("1") });
    QVERIFY2(single.exitCode == 0, qPrintable(single.err));
    QVERIFY(folder.read(QStringLiteral("one thread/pack/big.vnp.bz")) == packed);
}

// The fourth column guards against a wrong diagnosis or a late one: text that would show the tool
// blaming the wrong cause or starting on the files before it refuses the key.
void MirrorOperatorTest::verifyFindings_data()
{
    QTest::addColumn<QString>("mistake");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // on standard output or error
    QTest::addColumn<QString>("notSaid");
    // With data.dll added there are four files, and the list is sorted, so data.dll is first and
    // the pack second. Names are those on the mirror: the pack ends in .bz, the index lies as it
    // is.
    QTest::newRow("each file named as it is checked")
        << "none" << 0 << "[2/4] pack/ui.vnp.bz\n[3/4] pack/ui.vnx\n"
        << "checked 100";
    // The manifest put back is genuinely signed, just for another list, so calling it forged would
    // send the operator after the wrong problem.
    QTest::newRow("manifest of an earlier build")
        << "stale manifest" << 1
        << "MANIFEST stale: the patchlist does not match its manifest, so it is an earlier "
           "build's; rebuild the mirror with --sign"
        << "FORGED";
    // A bad key is a mistake in the command line and ends with 2. That no "[1/" appears shows that
    // it was found before the first file was checked.
    QTest::newRow("secret key as --pubkey")
        << "secret key" << 2
        << "is a secret key: --pubkey takes the public key (the .pub file beside it)"
        << "[1/";
    QTest::newRow("no key at all as --pubkey") << "not a key" << 2 << "is not a minisign public key"
                                               << "[1/";
}

void MirrorOperatorTest::verifyFindings()
{
    QFETCH(QString, mistake);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(QString, notSaid);
    // The row without a mistake builds unsigned and runs on any machine; the other rows need the
    // key that is made at configure time.
    if (mistake != QLatin1String("none") && !QFile::exists(mirrorKey()))
        QSKIP("no mirror key: minisign was missing at configure time");
    ScratchFolder folder;
    writeClient(folder);
    folder.write(QStringLiteral("client/data.dll"), "dll");
    const QStringList sign { QStringLiteral("--sign"), mirrorKey(), QStringLiteral("--release"),
        QStringLiteral("5") };
    QCOMPARE(build(folder, mistake == QLatin1String("none") ? QStringList() : sign).exitCode, 0);
    QString pubkey = QStringLiteral(VANTOR_E2E_MIRROR_KEY) + QStringLiteral(".pub");
    if (mistake == QLatin1String("stale manifest")) {
        // An older tool left the manifest of the signed build behind an unsigned one.
        const QByteArray manifest = folder.read(QStringLiteral("mirror/patchlist.manifest"));
        const QByteArray signature
            = folder.read(QStringLiteral("mirror/patchlist.manifest.minisig"));
        folder.write(QStringLiteral("client/readme"), "read me, version 2");
        // The two changed files are not packs. A changed pack without its index would make the
        // second build refuse, and the case would not be reached.
        folder.write(QStringLiteral("client/data.dll"), "dll, version 2");
        // An unsigned build removes the manifest and its signature, so both were read before it
        // and are written back after it.
        QCOMPARE(build(folder).exitCode, 0);
        folder.write(QStringLiteral("mirror/patchlist.manifest"), manifest);
        folder.write(QStringLiteral("mirror/patchlist.manifest.minisig"), signature);
    } else if (mistake == QLatin1String("secret key")) {
        pubkey = mirrorKey();
    } else if (mistake == QLatin1String("not a key")) {
        // The readme is an existing file with ordinary text, so the refusal is about its content
        // and not about a missing file.
        pubkey = folder.file(QStringLiteral("client/readme"));
    }
    QStringList arguments { QStringLiteral("verify"), folder.file(QStringLiteral("mirror")) };
    if (mistake != QLatin1String("none"))
        arguments << QStringLiteral("--pubkey") << pubkey;
    const ProcessResult run = runMirrorTool(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2((run.out + run.err).contains(said), qPrintable(run.out + run.err));
    QVERIFY2(!(run.out + run.err).contains(notSaid), qPrintable(run.out + run.err));
}

// Help for one command must leave the other commands out, so the third column names those. The
// general help lists the commands together and has nothing to exclude.
void MirrorOperatorTest::commandHelpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("usage"); // what the output starts with
    QTest::addColumn<QStringList>("notSaid");
    QTest::newRow("build --help") << QStringList { "build", "--help" }
                                  << "usage:\n  vantor-mirror build CLIENT_DIR"
                                  << QStringList { "vantor-mirror verify", "vantor-mirror serve" };
    QTest::newRow("verify --help")
        << QStringList { "verify", "--help" } << "usage:\n  vantor-mirror verify PATCHLIST"
        << QStringList { "vantor-mirror build", "vantor-mirror serve" };
    // A folder argument stands before --help, and no such folder exists: help has to win before
    // the tool looks at the rest.
    QTest::newRow("serve --help") << QStringList { "serve", "MIRROR", "--help" }
                                  << "usage:\n  vantor-mirror serve MIRROR_DIR"
                                  << QStringList { "vantor-mirror build", "vantor-mirror verify" };
    QTest::newRow("--help names --exclude and **")
        << QStringList { "--help" } << "usage:\n  vantor-mirror build" << QStringList {};
    QTest::newRow("--version") << QStringList { "--version" } << "vantor-mirror "
                               << QStringList { "usage" };
}

void MirrorOperatorTest::commandHelpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, usage);
    QFETCH(QStringList, notSaid);
    const ProcessResult run = runMirrorTool(arguments);
    QCOMPARE(run.exitCode, 0);
    // Help that was asked for is no error, so standard error stays empty and the text can be
    // piped.
    QCOMPARE(run.err, QString());
    QVERIFY2(run.out.startsWith(usage), qPrintable(run.out));
    for (const QString &text : notSaid)
        QVERIFY2(!run.out.contains(text), qPrintable(run.out));
    // The version line carries two things: a version word without blanks and, in digits, the
    // launcher version the tool builds for.
    if (arguments == QStringList { QStringLiteral("--version") })
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^vantor-mirror \\S+ \\(for launchers of version \\d+\\)\n$"))
                     .match(run.out)
                     .hasMatch(),
            qPrintable(run.out));
    // The expected text contains the line break of the help, so wrapping that paragraph
    // differently breaks this check even when the words stay.
    if (arguments == QStringList { QStringLiteral("--help") })
        QVERIFY2(run.out.contains(QStringLiteral("* and ? match within one folder and do not "
                                                 "cross /, ** matches\nacross folders")),
            qPrintable(run.out));
}

// Typed at a terminal, the key's password is asked for on standard error and not echoed. The
// terminal is the pseudo-terminal of util-linux's script; the password is typed only once the
// prompt shows, as a person would.
void MirrorOperatorTest::signPromptsForThePasswordWithoutEcho()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX only: a pseudo-terminal through script(1)");
#endif
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("minisign")).isEmpty())
        QSKIP("script or minisign is not installed");
    ScratchFolder folder;
    writeClient(folder);
    // The word is unlike anything else in the output, so finding it there can only come from an
    // echo.
    const QByteArray password = "typed-secret-4711";
    QProcess keygen;
    keygen.start(QStringLiteral("minisign"),
        { QStringLiteral("-G"), QStringLiteral("-p"), folder.file(QStringLiteral("key.pub")),
            QStringLiteral("-s"), folder.file(QStringLiteral("key.sec")) });
    // minisign asks for the password and its repetition, hence two lines. Closing the channel
    // afterwards ends its input, so it cannot wait for more.
    keygen.write(password + "\n" + password + "\n");
    keygen.closeWriteChannel();
    QVERIFY(keygen.waitForFinished(30000) && keygen.exitCode() == 0);

    // script takes the command as one string for a shell, so each word is put in single quotes to
    // keep paths with blanks whole. This holds as long as no word contains a single quote.
    const auto quoted
        = [](const QString &word) { return QLatin1Char('\'') + word + QLatin1Char('\''); };
    QStringList command { quoted(QStringLiteral(VANTOR_MIRROR_TOOL)) };
    for (const QString &word :
        buildArguments(folder.file(QStringLiteral("client")), folder.file(QStringLiteral("mirror")))
            + QStringList { QStringLiteral("--sign"), folder.file(QStringLiteral("key.sec")) })
        command << quoted(word);
    QProcess terminal;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Must happen before start(), which hands the environment over. The run then depends on what
    // is typed and not on a variable the tester has set.
    environment.remove(QStringLiteral("VANTOR_MINISIGN_PASSWORD"));
    terminal.setProcessEnvironment(environment);
    terminal.setProcessChannelMode(QProcess::MergedChannels);
    // -q drops script's own start and end messages, -e passes on the exit code of the command, -c
    // gives the command, and the recording goes to /dev/null.
    terminal.start(QStringLiteral("script"),
        { QStringLiteral("-q"), QStringLiteral("-e"), QStringLiteral("-c"),
            command.join(QLatin1Char(' ')), QStringLiteral("/dev/null") });
    QByteArray shown;
    QElapsedTimer timer;
    timer.start();
    // Ends when the prompt is there, after 20 seconds, or when the process has stopped. The last
    // case spares a failing run the full wait.
    while (!shown.contains("Password of the secret key: ") && timer.elapsed() < 20000
        && terminal.state() != QProcess::NotRunning) {
        terminal.waitForReadyRead(100);
        // The prompt may arrive in pieces, so the output is collected and searched as a whole.
        shown += terminal.readAll();
    }
    QVERIFY2(shown.contains("Password of the secret key: "), shown.constData());
    terminal.write(password + "\n");
    QVERIFY(terminal.waitForFinished(30000));
    shown += terminal.readAll();
    QVERIFY2(shown.contains("Mirror ready"), shown.constData());
    // Checked over everything the terminal showed from start to end, after the build is known to
    // have succeeded; before that, a missing password would say nothing.
    QVERIFY2(!shown.contains(password), shown.constData());
    QVERIFY(QFile::exists(folder.file(QStringLiteral("mirror/patchlist.manifest"))));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file after it is
// included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(MirrorOperatorTest)
#include "test_mirrorOperator.moc"
