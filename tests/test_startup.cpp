// The start-up sequence: lock, log, first argument, window, exit status.
// Whole starts run this test program again as a child that calls the same
// start-up entry as the launcher, with patching switched off and a timer
// that closes the window once the event loop runs.
#include "engine/base/failure.h"
#include "engine/base/log.h"
#include "engine/run/config.h"
#include "fileHold.h"
#include "gui/startup.h"
#include "logRecords.h"
#include "platform/platform.h"
#include "scratch.h"

#include <QApplication>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <memory>

#ifdef Q_OS_WIN
#include <atomic>
#include <cstdio>
#include <thread>

#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Standard output is in text mode, so the line ends as Windows ends lines.
#ifdef Q_OS_WIN
const QByteArray kLockLine = "Lock acquired.\r\n";
#else
const QByteArray kLockLine = "Lock acquired.\n";
#endif

// main() looks only at whether this variable is set, not at its value, to choose between running
// the launcher and running the tests.
const char *const kChildMode = "VANTOR_TEST_STARTUP_CHILD";
const char *const kThrowInHandler = "VANTOR_TEST_THROW_IN_HANDLER";
// The built-in settings the child leaves as a launcher built without them has them: "host",
// "key" or both; unset, the child has both, whatever this build was configured with.
const char *const kUnsetSettings = "VANTOR_TEST_UNSET_SETTINGS";

// The defaults describe a failed run, so a result that was never filled in cannot pass for a
// normal exit with status 0.
struct ChildRun {
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
};

// Returns a running process that the caller owns and must hand to finish(), which deletes it.
// Tests that have to act while the child waits call this directly; the others use runChild().
QProcess *startChild(const QString &folder, const QStringList &arguments,
    const char *extraVariable = nullptr, const QString &unsetSettings = QString())
{
    auto *child = new QProcess;
    // Starts from this process's own environment, so the child still finds its libraries, and then
    // adds the test variables.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildMode), QStringLiteral("1"));
    // Set even when empty. main() searches the text for "host" and "key", finds neither in an
    // empty one and so gives the child both settings.
    env.insert(QString::fromLatin1(kUnsetSettings), unsetSettings);
    if (extraVariable)
        env.insert(QString::fromLatin1(extraVariable), QStringLiteral("1"));
    // Lets the child build its window on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child->setProcessEnvironment(env);
    // The launcher opens its lock and log by relative names, so the working directory decides
    // which folder it treats as its own.
    child->setWorkingDirectory(folder);
    child->start(QCoreApplication::applicationFilePath(), arguments);
    return child;
}

ChildRun finish(QProcess *child)
{
    ChildRun run;
    // Also returns false when the process has already ended, in which case kill() finds nothing to
    // end. A child that hangs is killed after 20 seconds.
    if (!child->waitForFinished(20000))
        child->kill();
    // Gives a killed child time to end, so that the exit status and the output read below are
    // final.
    child->waitForFinished(5000);
    run.exitCode = child->exitCode();
    run.exitStatus = child->exitStatus();
    run.out = child->readAllStandardOutput();
    run.err = child->readAllStandardError();
    // Ends the ownership that began in startChild(); the pointer must not be used after this call.
    delete child;
    return run;
}

ChildRun runChild(const QString &folder, const QStringList &arguments = {})
{
    return finish(startChild(folder, arguments));
}

// Gives -1 for a record that is missing, which the order check in
// plainStartWritesItsRecordsInOrder relies on.
int indexOf(const QStringList &summary, const QString &record)
{
    return summary.indexOf(record);
}

// A file the launcher cannot delete: immutable here, held open by another
// program on Windows.
class Undeletable {
public:
    explicit Undeletable(const QString &path)
        : path_(path)
    {
#ifdef Q_OS_WIN
        on_ = hold_.hold(path, FileHold::Sharing::ReadOnly);
#else
        // execute() returns a negative number if chattr cannot be started and a nonzero status if
        // it is refused. Both leave on_ false, and the test is then skipped rather than failed.
        on_ = QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("+i"), path }) == 0;
#endif
    }
    // A failed QVERIFY returns from the test at once, so the destructor has to undo the
    // protection; otherwise the scratch folder could not be removed.
    ~Undeletable()
    {
        release();
    }
    bool on() const
    {
        return on_;
    }
    // May be called early and again by the destructor: on_ is false after the first call, so
    // chattr does not run twice.
    void release()
    {
#ifdef Q_OS_WIN
        hold_.release();
#else
        if (on_)
            QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("-i"), path_ });
#endif
        on_ = false;
    }

private:
    QString path_;
    bool on_ = false;
#ifdef Q_OS_WIN
    FileHold hold_;
#endif
};

// A folder that no program of this user may write to, root included: immutable (chattr +i),
// or, for a user other than root, without write permission. Undone when the object goes.
class UnwritableFolder {
public:
    explicit UnwritableFolder(const QString &path)
        : path_(path)
    {
#ifndef Q_OS_WIN
        // The immutable flag is tried first because it also stops root. Permission bits do not, so
        // they are used only for another user; if root cannot set the flag, on_ stays false. On
        // Windows nothing is tried.
        if (QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("+i"), path }) == 0)
            immutable_ = on_ = true;
        else if (::geteuid() != 0)
            on_ = QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
#endif
    }
    ~UnwritableFolder()
    {
        // Must be asked before on_, which is true for both methods. The flag has to be taken off
        // with chattr, the permission bits with setPermissions().
        if (immutable_)
            QProcess::execute(QStringLiteral("chattr"), { QStringLiteral("-i"), path_ });
        else if (on_)
            QFile::setPermissions(
                path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    bool on() const
    {
        return on_;
    }

private:
    QString path_;
    bool on_ = false;
    bool immutable_ = false;
};

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() before each test function and each data row. The flag is static and set
    // by the repair argument, so without this reset it would carry over into the next row.
    void init() { Config::clientRepair = false; }

    void firstArgument_data();
    void firstArgument();
    void cleanLeavesFoldersAlone();

    void plainStartWritesItsRecordsInOrder();
    void missingSettingsAreWarnedOfFirst_data();
    void missingSettingsAreWarnedOfFirst();
    void cleanThatCannotDeleteShowsTheBox();
    void secondInstanceWaitsForTheLock();
    void unwritableFolderSaysWhatToDo_data();
    void unwritableFolderSaysWhatToDo();
    void cleanWaitsForARunningPatch();
    void cleanThatCannotLockShowsTheBox();
    void ownFilesThatAreLinksAreReplaced();
    void unwritableLogShowsTheBoxAlone();
    void failureInAnEventHandlerKeepsTheProgramRunning();
};

void StartupTest::firstArgument_data()
{
    // The columns hold the arguments after the program name, the complete log expected, and
    // whether the repair flag is set and the update's files are gone.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<bool>("repair");
    QTest::addColumn<bool>("cleaned");

    const QString info = QStringLiteral("INFO main ");
    QTest::newRow("none") << QStringList() << QStringList() << false << false;
    // The argument itself is recorded first and its effect second, the same pattern as for clean.
    QTest::newRow("repair") << QStringList { QStringLiteral("repair") }
                            << QStringList { info + QStringLiteral("repair"),
                                   info + QStringLiteral("Repairing client") }
                            << true << false;
    // clean also removes what killed runs left of the update: its compressed files and their
    // temporary files.
    const QStringList cleaning { info + QStringLiteral("Cleaning stuff"),
        info + QStringLiteral("Removed leftover newpatch.bat.bz.vantor-part"),
        info + QStringLiteral("Removed leftover newpatch.exe.bz") };
    QTest::newRow("clean") << QStringList { QStringLiteral("clean") }
                           << QStringList { info + QStringLiteral("clean") } + cleaning << false
                           << true;
    // With clean first, the repair that follows must have no effect: the flag stays false and no
    // record mentions it.
    QTest::newRow("only the first counts")
        << QStringList { QStringLiteral("clean"), QStringLiteral("repair") }
        << QStringList { info + QStringLiteral("clean") } + cleaning << false << true;
    QTest::newRow("second argument ignored")
        << QStringList { QStringLiteral("x"), QStringLiteral("repair") }
        << QStringList { info + QStringLiteral("x") } << false << false;
    // "Repair" is recorded like any unknown argument, but it does not set the flag.
    QTest::newRow("letter case counts")
        << QStringList { QStringLiteral("Repair") }
        << QStringList { info + QStringLiteral("Repair") } << false << false;
    // An empty argument still counts as one: it gives a record with an empty message, whereas no
    // argument at all gives no record.
    QTest::newRow("empty") << QStringList { QString() } << QStringList { info } << false << false;
    // The percent signs must come out unchanged, which they would not if the argument were used as
    // a format string.
    QTest::newRow("percent verbatim")
        << QStringList { QStringLiteral("50%s %d") }
        << QStringList { info + QStringLiteral("50%s %d") } << false << false;
}

void StartupTest::firstArgument()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, records);
    QFETCH(bool, repair);
    QFETCH(bool, cleaned);

    // Relative names resolve inside this folder while the test runs: the log opened below as
    // patch.log is read back through folder.file().
    ScratchFolder folder;
    folder.write(QStringLiteral("newpatch.exe"), "old patcher");
    folder.write(QStringLiteral("newpatch.bat"), "old script");
    // These two are deleted with a record each, while the deletion of newpatch.exe and
    // newpatch.bat leaves no such record.
    const QStringList leftovers { QStringLiteral("newpatch.exe.bz"),
        QStringLiteral("newpatch.bat.bz.vantor-part") };
    // Temporary names of client files (clean has no list to tell them by) and of other programs.
    const QStringList others { QStringLiteral("deep/er/x.vnp.vantor-part"),
        QStringLiteral("mine.vantor-part"), QStringLiteral("newpatch.exe.txt.vantor-part") };
    for (const QString &name : leftovers + others)
        folder.write(name, "left");
    {
        // The logger lives only in this block, so the log is closed before it is read and
        // compared.
        Logger log;
        QVERIFY(log.open(QStringLiteral("patch.log")));
        applyFirstArgument(log, arguments);
    }
    QCOMPARE(summarizeLog(folder.file(QStringLiteral("patch.log"))), records);
    QCOMPARE(Config::clientRepair, repair);
    // One expectation serves all rows: the files are gone exactly when the row says cleaned, so
    // repair and unknown arguments are also checked to delete nothing.
    QCOMPARE(QFile::exists(folder.file(QStringLiteral("newpatch.exe"))), !cleaned);
    QCOMPARE(QFile::exists(folder.file(QStringLiteral("newpatch.bat"))), !cleaned);
    for (const QString &name : leftovers)
        QCOMPARE(QFile::exists(folder.file(name)), !cleaned);
    // Checked for every row, clean included: a matching ending alone, or a name that merely begins
    // like the update's, is no reason to delete a file.
    for (const QString &name : others)
        QVERIFY2(QFile::exists(folder.file(name)), qPrintable(name));
}

void StartupTest::cleanLeavesFoldersAlone()
{
    ScratchFolder folder;
    // A folder with content under the name of a file that clean deletes. It must survive, and
    // newpatch.bat beside it must still be deleted, so the folder does not stop the cleaning.
    QVERIFY(QDir().mkpath(QStringLiteral("newpatch.exe/inner")));
    folder.write(QStringLiteral("newpatch.bat"), "old script");
    Logger log;
    QVERIFY(log.open(QStringLiteral("patch.log")));
    applyFirstArgument(log, { QStringLiteral("clean") });
    QVERIFY(QFileInfo(folder.file(QStringLiteral("newpatch.exe/inner"))).isDir());
    QVERIFY(!QFile::exists(folder.file(QStringLiteral("newpatch.bat"))));
}

void StartupTest::plainStartWritesItsRecordsInOrder()
{
    ScratchFolder folder;
    // Text from an earlier run, to show that a start replaces the old log instead of adding to it.
    folder.write(QStringLiteral("patch.log"), "the previous run\r\n");
    const ChildRun run = runChild(folder.path());
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    // Compared as a whole: the child writes nothing else to standard output.
    QCOMPARE(run.out, kLockLine);

    const QStringList summary = summarizeLog(folder.file(QStringLiteral("patch.log")));
    // These three must be the very first records, with nothing between them. Those below are
    // checked only for their order, as others may come between.
    QCOMPARE(summary.mid(0, 3),
        QStringList({ QStringLiteral("INFO main VantorZerith Patcher log:"),
            QStringLiteral("INFO main Version: " VANTOR_VERSION_TEXT),
            QStringLiteral("DEBUG main Loading UI") }));
    const int logger = indexOf(summary, QStringLiteral("DEBUG setLogger Logger -> Window"));
    const int initialized
        = indexOf(summary, QStringLiteral("DEBUG initialize Patching thread start"));
    const int showing = indexOf(summary, QStringLiteral("DEBUG main Showing UI"));
    // Index 2 is the record of the loading UI, so the logger must come later. The chain also
    // catches missing records: an index of -1 fails the comparison in which it has to be the
    // larger one.
    QVERIFY2(logger > 2 && initialized > logger && showing > initialized,
        qPrintable(summary.join(QLatin1Char('\n'))));
    QVERIFY(!summary.contains(QStringLiteral("INFO main the previous run")));
}

void StartupTest::missingSettingsAreWarnedOfFirst_data()
{
    QTest::addColumn<QString>("unset");
    QTest::addColumn<QStringList>("warnings");
    const QString noHost = QStringLiteral(
        "WARNING main This launcher was built without a patch host (VANTOR_PATCH_HOST): "
        "http://patch.vantorzerith.invalid/vantor-patch/patchlist never resolves");
    const QString noKey
        = QStringLiteral("WARNING main This launcher was built without an update key "
                         "(VANTOR_UPDATE_PUBKEY): every self-update is refused");
    QTest::newRow("no patch host") << "host" << QStringList { noHost };
    QTest::newRow("no update key") << "key" << QStringList { noKey };
    // With both settings missing the warning about the host comes first, and the order is checked.
    QTest::newRow("neither") << "host key" << QStringList { noHost, noKey };
}

// A launcher built without its operator's settings says so right after its version.
void StartupTest::missingSettingsAreWarnedOfFirst()
{
    QFETCH(QString, unset);
    QFETCH(QStringList, warnings);
    ScratchFolder folder;
    // The null pointer means no extra variable; only the settings named by the row are taken from
    // the child.
    const ChildRun run = finish(startChild(folder.path(), {}, nullptr, unset));
    QCOMPARE(run.exitCode, 0);
    const QStringList summary = summarizeLog(folder.file(QStringLiteral("patch.log")));
    // Takes the version record, the warnings and the record after them. For "neither" these are
    // the four records 1 to 4, so nothing else may stand between the version and the loading UI.
    QCOMPARE(summary.mid(1, warnings.size() + 2),
        QStringList { QStringLiteral("INFO main Version: " VANTOR_VERSION_TEXT) } + warnings
            + QStringList { QStringLiteral("DEBUG main Loading UI") });
}

void StartupTest::cleanThatCannotDeleteShowsTheBox()
{
    ScratchFolder folder;
    folder.write(QStringLiteral("newpatch.exe"), "in use");
    const QString locked = folder.file(QStringLiteral("newpatch.exe"));
    Undeletable undeletable(locked);
    // Without the protection clean would simply succeed, and the checks below would say nothing
    // about a failure.
    if (!undeletable.on())
        QSKIP("this file system cannot make a file undeletable");
    const ChildRun run = runChild(folder.path(), { QStringLiteral("clean") });
    // Lifted before the first check, since the child has ended and a check that fails leaves the
    // function.
    undeletable.release();

    // Even this failure ends the launcher normally with status 0; only the box and the log tell of
    // it.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QVERIFY2(run.err.contains("[Critical Error] Failure Unable to delete newpatch.exe"),
        run.err.constData());
    const QList<LogRecord> records = readLogRecords(folder.file(QStringLiteral("patch.log")));
    QVERIFY(!records.isEmpty());
    // The error has to be the last record: nothing else of the start-up is logged after it. What
    // went wrong stands in its trace, not in its message.
    QCOMPARE(records.last().level, QStringLiteral("ERROR"));
    QCOMPARE(records.last().message, QStringLiteral("Global Exception catched."));
    QVERIFY(
        records.last().trace.join(QLatin1Char(' ')).contains(QStringLiteral("Unable to delete")));
    // No window was built.
    QVERIFY(!summarizeLog(folder.file(QStringLiteral("patch.log")))
                 .contains(QStringLiteral("DEBUG main Loading UI")));
    QVERIFY(QFile::exists(locked));
}

void StartupTest::secondInstanceWaitsForTheLock()
{
    ScratchFolder folder;
    // Held by this process while the child is another one, so the test covers the lock between
    // processes.
    platform::FileLock holder;
    QVERIFY(holder.lock(folder.file(QStringLiteral("VantorZerith.lock"))));
    QProcess *child = startChild(folder.path(), {});
    QVERIFY(child->waitForStarted(5000));
    // False means that the child was still running after 700 milliseconds.
    QVERIFY(!child->waitForFinished(700)); // still waiting
    QCOMPARE(child->readAllStandardOutput(), QByteArray());
    // A waiting instance must not have opened the log yet, as that would wipe the records of the
    // launcher that holds the lock.
    QVERIFY(!QFile::exists(folder.file(QStringLiteral("patch.log"))));

    QVERIFY(holder.unlock());
    // With the lock free the same child goes on by itself, prints its line and ends normally, so
    // waiting is not treated as an error.
    const ChildRun run = finish(child);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, kLockLine);
    QVERIFY(QFile::exists(folder.file(QStringLiteral("patch.log"))));
}

void StartupTest::unwritableFolderSaysWhatToDo_data()
{
    QTest::addColumn<bool>("readOnly"); // else a folder stands under the lock file's name
    QTest::newRow("folder that may not be written") << true;
    QTest::newRow("lock file's name taken by a folder") << false;
}

// The start-up lock cannot be taken: the box names the folder and what to do, and nothing else
// happens (the previous run's log stays, the exit status is 0).
void StartupTest::unwritableFolderSaysWhatToDo()
{
    QFETCH(bool, readOnly);
    ScratchFolder folder;
    folder.write(QStringLiteral("patch.log"), "the previous run\r\n");
    // A pointer, because only one of the rows needs the guard and because it has to be undone at a
    // chosen moment, yet also when a check returns early.
    std::unique_ptr<UnwritableFolder> unwritable;
    if (readOnly) {
#ifdef Q_OS_WIN
        QSKIP("POSIX only: Windows keeps no folder from a program of the same user here; the "
              "Wine end-to-end run shows the box for a read-only folder");
#endif
        // Comes after patch.log was written above, since nothing can be created in the folder from
        // here on.
        unwritable = std::make_unique<UnwritableFolder>(folder.path());
        if (!unwritable->on())
            QSKIP("this file system cannot make a folder unwritable for this user");
    } else {
        // A folder under this name cannot be opened as the lock file, although the game folder
        // itself is writable.
        QVERIFY(QDir().mkdir(QStringLiteral("VantorZerith.lock")));
    }
    const ChildRun run = runChild(folder.path());
    // Gives the folder its rights back as soon as the child has ended. In the other row the
    // pointer is null and reset() does nothing.
    unwritable.reset();

    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    // The line about the lock is missing, so the child never got past it.
    QCOMPARE(run.out, QByteArray());
    // Standard error is in text mode on Windows.
    const QString box
        = QString::fromLocal8Bit(run.err).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The path is compared in its canonical form, with links resolved. The text stops after the
    // lock's name, because the reason that follows comes from the system and differs.
    const QString expected = QStringLiteral("[Error] The launcher cannot write to its folder:\n")
        + QDir::toNativeSeparators(QDir(folder.path()).canonicalPath())
        + QStringLiteral("\n\nMove the game to a folder that belongs to you, or give this folder "
                         "write access, then start the launcher again.\n\n(VantorZerith.lock: ");
    QVERIFY2(box.startsWith(expected), qPrintable(box));
    // Counts the boxes. "[Critical Error]" does not match this text, as its bracket is followed by
    // another word, so that box needs the check below.
    QCOMPARE(box.count(QStringLiteral("[Error]")), 1);
    QVERIFY2(!box.contains(QStringLiteral("Critical Error")), qPrintable(box));
    // The old log is intact because the launcher gives up before it opens the log.
    QCOMPARE(folder.read(QStringLiteral("patch.log")), QByteArray("the previous run\r\n"));
}

// "clean" while another launcher patches the folder waits for that run, saying so, and only
// then deletes the self-update's files: they may be the running update's, checked and about
// to run.
void StartupTest::cleanWaitsForARunningPatch()
{
    ScratchFolder folder;
    folder.write(QStringLiteral("newpatch.exe"), "checked, about to run");
    folder.write(QStringLiteral("newpatch.bat"), "checked, about to run");
    platform::FileLock otherRun;
    // This is the lock of a patch run, not the start-up lock. The child therefore gets through its
    // start-up, opens the log and only then has to wait.
    QVERIFY(otherRun.lock(folder.file(QStringLiteral("VantorZerith.run.lock"))));
    QProcess *child = startChild(folder.path(), { QStringLiteral("clean") });
    QVERIFY(child->waitForStarted(5000));
    const QString waiting
        = QStringLiteral("INFO main Waiting for another launcher in this folder...");
    const QString logPath = folder.file(QStringLiteral("patch.log"));
    // Looks up to 100 times, 50 milliseconds apart, so for about five seconds, and stops as soon
    // as the record is there. A fixed pause would be either too short or wasteful.
    for (int look = 0; look < 100 && !summarizeLog(logPath).contains(waiting); ++look)
        QThread::msleep(50);
    QVERIFY2(summarizeLog(logPath).contains(waiting),
        qPrintable(summarizeLog(logPath).join(QStringLiteral(" | "))));
    // The record alone does not prove that the child waits; it must also still be running, and
    // both files must still be there.
    QVERIFY(!child->waitForFinished(500)); // still waiting
    QVERIFY(QFile::exists(folder.file(QStringLiteral("newpatch.exe"))));
    QVERIFY(QFile::exists(folder.file(QStringLiteral("newpatch.bat"))));

    // Only this lets the child delete the files, which are looked for again once it has ended.
    QVERIFY(otherRun.unlock());
    const ChildRun run = finish(child);
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!QFile::exists(folder.file(QStringLiteral("newpatch.exe"))));
    QVERIFY(!QFile::exists(folder.file(QStringLiteral("newpatch.bat"))));
    const QStringList summary = summarizeLog(logPath);
    // Skips the title and the version. The four records also show that the waiting is reported
    // once, and that the window is loaded only after the cleaning.
    QCOMPARE(summary.mid(2, 4),
        QStringList({ QStringLiteral("INFO main clean"), QStringLiteral("INFO main Cleaning stuff"),
            waiting, QStringLiteral("DEBUG main Loading UI") }));
}

// "clean" that cannot take the run lock deletes nothing: a failure like a file that cannot be
// deleted, shown in the box.
void StartupTest::cleanThatCannotLockShowsTheBox()
{
    ScratchFolder folder;
    folder.write(QStringLiteral("newpatch.exe"), "old patcher");
    QVERIFY(QDir().mkdir(QStringLiteral("VantorZerith.run.lock"))); // cannot be opened as a file
    const ChildRun run = runChild(folder.path(), { QStringLiteral("clean") });
    QCOMPARE(run.exitCode, 0);
    // Ends before the system's own reason, whose words differ between platforms.
    QVERIFY2(run.err.contains("[Critical Error] Failure Unable to lock VantorZerith.run.lock: "),
        run.err.constData());
    const QList<LogRecord> records = readLogRecords(folder.file(QStringLiteral("patch.log")));
    QVERIFY(!records.isEmpty());
    QCOMPARE(records.last().message, QStringLiteral("Global Exception catched."));
    // The deletion must come after the lock is taken; a launcher that deleted first would fail
    // here.
    QVERIFY(QFile::exists(folder.file(QStringLiteral("newpatch.exe"))));
}

// Links under the names of the log and the start-up lock (a player's file elsewhere, a name
// outside the folder) are replaced, not followed, and the log says so.
void StartupTest::ownFilesThatAreLinksAreReplaced()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX only: symbolic links need a privilege on Windows; test_platform covers the "
          "hard-linked log there");
#else
    // A second folder, so that the targets of the links lie outside the launcher's own one.
    QTemporaryDir outside;
    const QString playersFile = outside.filePath(QStringLiteral("player's file"));
    // Nothing exists under this name. Opening the link to create a file would make one here, which
    // the check after the run would find.
    const QString nowhere = outside.filePath(QStringLiteral("made by the lock"));
    QVERIFY(writeFile(playersFile, "the player's own"));
    ScratchFolder folder;
    QVERIFY(QFile::link(playersFile, folder.file(QStringLiteral("patch.log"))));
    QVERIFY(QFile::link(nowhere, folder.file(QStringLiteral("VantorZerith.lock"))));
    const ChildRun run = runChild(folder.path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, kLockLine);

    // The target of the log's link must keep its content: a log opened through the link would have
    // overwritten it.
    QCOMPARE(readFile(playersFile), QByteArray("the player's own"));
    QVERIFY(!QFileInfo::exists(nowhere));
    // Looks at the entries themselves: both names must now be the launcher's own files, not links.
    for (const QString &name : { QStringLiteral("patch.log"), QStringLiteral("VantorZerith.lock") })
        QVERIFY(!QFileInfo(folder.file(name)).isSymLink());
    const QStringList summary = summarizeLog(folder.file(QStringLiteral("patch.log")));
    // The lock is taken before the log is opened, so its warning has to be kept until there is a
    // log to write it to. That is why it can stand after the one about the log.
    QCOMPARE(summary.mid(0, 4),
        QStringList({ QStringLiteral("INFO main VantorZerith Patcher log:"),
            QStringLiteral("INFO main Version: " VANTOR_VERSION_TEXT),
            QStringLiteral("WARNING main patch.log was a link: replaced by a file of its own"),
            QStringLiteral(
                "WARNING main VantorZerith.lock was a link: replaced by a file of its own") }));
#endif
}

void StartupTest::unwritableLogShowsTheBoxAlone()
{
    ScratchFolder folder;
    // A folder in place of the log makes opening it fail, whatever rights the user has.
    QVERIFY(QDir().mkdir(QStringLiteral("patch.log")));
    const ChildRun run = runChild(folder.path());
    QCOMPARE(run.exitCode, 0);
    // The lock line is still printed, which shows that the lock is taken before the log is opened.
    QCOMPARE(run.out, kLockLine);
    QVERIFY2(
        run.err.contains("[Critical Error] Failure Unable to open patch.log"), run.err.constData());
}

void StartupTest::failureInAnEventHandlerKeepsTheProgramRunning()
{
    ScratchFolder folder;
    const ChildRun run = finish(startChild(folder.path(), {}, kThrowInHandler));
    // A normal end shows that the event loop survived the exception: the timer that closes the
    // windows fires only after the one that throws.
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(
        run.err.contains("[Critical Error] Failure thrown from a handler"), run.err.constData());
    const QList<LogRecord> records = readLogRecords(folder.file(QStringLiteral("patch.log")));
    // Caught around the handler ("notify"), not by the start-up's guard after
    // the loop died, and reported once.
    const auto fromHandler = [](const LogRecord &r) {
        return r.level == QLatin1String("ERROR") && r.function == QLatin1String("notify");
    };
    // Exactly one such record. The check also makes the search below valid: it returns from the
    // test if the count differs, so find_if cannot give the end iterator.
    QCOMPARE(std::count_if(records.begin(), records.end(), fromHandler), 1);
    const auto escaped = std::find_if(records.begin(), records.end(), fromHandler);
    QCOMPARE(escaped->message, QStringLiteral("Global Exception catched."));
    QVERIFY(
        escaped->trace.join(QLatin1Char(' ')).contains(QStringLiteral("thrown from a handler")));
    // An error recorded by main would mean that the exception had escaped from the event loop.
    QVERIFY(std::none_of(records.begin(), records.end(), [](const LogRecord &r) {
        return r.function == QLatin1String("main") && r.level == QLatin1String("ERROR");
    }));
}

namespace {

#ifdef Q_OS_WIN
// The child's last-resort box is the real MessageBoxW, which waits for an
// answer. A watcher answers it as a player would (OK) and writes its text to
// standard error, as the box's stand-in elsewhere does.
BOOL CALLBACK collectStaticText(HWND control, LPARAM text)
{
    // Class names and text longer than these buffers are cut off by the calls, which keep room for
    // the closing zero.
    wchar_t className[16] = {};
    wchar_t buffer[4096] = {};
    // Only static controls with text count. An icon is a static control without text, and the
    // button is of another class.
    if (GetClassNameW(control, className, 16) && lstrcmpiW(className, L"Static") == 0
        && GetWindowTextW(control, buffer, 4096) > 0)
        *reinterpret_cast<QString *>(text) += QString::fromWCharArray(buffer);
    // Goes on to the next control, so all the text of the box is collected.
    return TRUE;
}

// A null window means that no box was found; findOwnBox fills in both fields together.
struct OwnBox {
    HWND window = nullptr;
    QString title;
};

// This process's own box ("Critical Error", or "Error" for a folder it cannot write): the
// tests' children share one desktop.
BOOL CALLBACK findOwnBox(HWND window, LPARAM found)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t title[32] = {};
    wchar_t className[16] = {};
    // The process is compared first, since boxes of other children are on the same desktop. Class
    // and title then single out a standard dialog box from the launcher's other windows.
    if (process == GetCurrentProcessId() && GetClassNameW(window, className, 16)
        && lstrcmpW(className, L"#32770") == 0 && GetWindowTextW(window, title, 32)
        && (lstrcmpW(title, L"Critical Error") == 0 || lstrcmpW(title, L"Error") == 0)) {
        reinterpret_cast<OwnBox *>(found)->window = window;
        reinterpret_cast<OwnBox *>(found)->title = QString::fromWCharArray(title);
        // Stops at the first match, so a second box cannot overwrite it; the watcher finds that
        // one on a later look.
        return FALSE;
    }
    return TRUE;
}

void answerLastResortBoxes()
{
    // Static, as the thread and the exit handler still use it after this function has returned.
    static std::atomic<bool> stop { false };
    static std::thread watcher([] {
        // At most 400 looks with 50 milliseconds between them, about 20 seconds, which is as long
        // as finish() waits for the child.
        for (int look = 0; look < 400 && !stop; ++look) {
            OwnBox box;
            EnumWindows(findOwnBox, reinterpret_cast<LPARAM>(&box));
            if (box.window) {
                QString text;
                EnumChildWindows(box.window, collectStaticText, reinterpret_cast<LPARAM>(&text));
                // Standard error is in text mode and adds a carriage return to each line end
                // itself, so one already in the text would be doubled.
                text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
                // The title in brackets and then the text is the form in which the tests search
                // for a box.
                std::fprintf(stderr, "[%s] %s\n", box.title.toLocal8Bit().constData(),
                    text.toLocal8Bit().constData());
                std::fflush(stderr);
                // Posted, not sent, so the watcher does not wait for the box's thread. The message
                // is what a click on OK produces, with the button's handle in its last parameter.
                PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                    reinterpret_cast<LPARAM>(GetDlgItem(box.window, IDOK)));
                // Gives the box time to close. Otherwise the next look could find it again and
                // write its text twice, and the test that counts boxes would fail.
                QThread::msleep(500);
            }
            QThread::msleep(50);
        }
    });
    // A std::thread that is destroyed while still joinable ends the program through
    // std::terminate. This handler is registered after the static thread was made, so it runs
    // before its destructor and can stop and join it.
    std::atexit([] {
        stop = true;
        watcher.join();
    });
}
#endif

void closeWindowsOnceRunning()
{
    // Fires 250 milliseconds before the windows are closed, so the exception is thrown inside a
    // running event loop that still has work to do.
    if (qEnvironmentVariableIsSet(kThrowInHandler))
        QTimer::singleShot(50, [] { VANTOR_FAIL(QStringLiteral("thrown from a handler")); });
    // Closing the last window ends the event loop and so the child. If the loop had died, or the
    // window stayed open, finish() would have to kill it.
    QTimer::singleShot(300, [] { QApplication::closeAllWindows(); });
}

} // namespace

int main(int argc, char **argv)
{
    // Decided before any application object is made: a process may have only one, and the
    // launcher's start-up makes its own.
    if (qEnvironmentVariableIsSet(kChildMode)) {
        Config::skipPatch = true;
        const QString unset = qEnvironmentVariable(kUnsetSettings);
        // The settings are put in place before the launcher starts, as it checks them early. The
        // address used when "host" is not unset leads to port 1 of this machine, so no outside
        // host is involved.
        Config::patchFileUrls = QStringList { unset.contains(QLatin1String("host"))
                ? QStringLiteral("http://patch.vantorzerith.invalid/vantor-patch/patchlist")
                : QStringLiteral("http://127.0.0.1:1/vantor-patch/patchlist") };
        Config::updatePublicKey = unset.contains(QLatin1String("key"))
            ? QString()
            : QStringLiteral("RWQgTq1gNbnlFPRq3BDbeqgVTTT9Q0ffSlWv9su74h78yC/IbhYYbmZ8");
#ifdef Q_OS_WIN
        answerLastResortBoxes();
#endif
        // The timers need an application object, which does not exist yet. Qt calls this function
        // while the launcher's application is being constructed, and the timers fire once its
        // event loop runs.
        qAddPreRoutine(closeWindowsOnceRunning);
        return runLauncher(argc, argv);
    }
    // No GUI application is needed here, as windows appear only in the children.
    QCoreApplication app(argc, argv);
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_startup.moc"
