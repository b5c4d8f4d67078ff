// The platform services that need no program or window: the free-space figures of a volume,
// the short retry of a move that another program's brief hold on the target makes fail, and
// the launcher's own files opened without following links.
#include "platform/platform.h"
#include "platform/platform_common.h"

#include <QElapsedTimer>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

enum class Link { Symbolic, Dangling, Hard };

// A link named name to target (which a dangling link leaves missing).
bool makeLink(Link kind, const QString &name, const QString &target)
{
#ifdef Q_OS_WIN
    return kind == Link::Hard
        && CreateHardLinkW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(name).utf16()),
            reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(target).utf16()), nullptr);
#else
    const QByteArray from = QFile::encodeName(target);
    const QByteArray to = QFile::encodeName(name);
    return kind == Link::Hard ? ::link(from.constData(), to.constData()) == 0
                              : ::symlink(from.constData(), to.constData()) == 0;
#endif
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace
Q_DECLARE_METATYPE(Link)

class PlatformTest : public QObject {
    Q_OBJECT

private slots:
    void diskSpaceOfAFolder();
    void retryWhileBusy_data();
    void retryWhileBusy();
    void ownFilesAreNeverFollowed_data();
    void ownFilesAreNeverFollowed();
};

void PlatformTest::diskSpaceOfAFolder()
{
    QTemporaryDir dir;
    const std::optional<platform::DiskSpace> space = platform::diskSpace(dir.path());
    QVERIFY(space);
    QVERIFY(space->total > 0);
    QVERIFY(space->available >= 0 && space->available <= space->total);
    // The same volume as Qt sees it, give or take what others write meanwhile.
    const QStorageInfo storage(dir.path());
    QCOMPARE(space->total, storage.bytesTotal());
    QVERIFY(qAbs(space->available - storage.bytesAvailable()) < 64 * 1024 * 1024);
    QVERIFY(!platform::diskSpace(dir.filePath(QStringLiteral("missing/folder"))));
}

void PlatformTest::retryWhileBusy_data()
{
    QTest::addColumn<int>("failures"); // before the first success; -1: never succeeds
    QTest::addColumn<bool>("held"); // the failure is another program's brief hold
    QTest::addColumn<int>("budgetMs");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<int>("attempts"); // -1: not counted
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");
    QTest::newRow("succeeds at once") << 0 << true << 2000 << true << 1 << 0 << 50;
    QTest::newRow("held for three attempts") << 3 << true << 2000 << true << 4 << 70 << 500;
    QTest::newRow("held for good: gives up after the budget")
        << -1 << true << 300 << false << -1 << 300 << 700;
    QTest::newRow("another failure is not retried") << -1 << false << 2000 << false << 1 << 0 << 50;
}

void PlatformTest::retryWhileBusy()
{
    QFETCH(int, failures);
    QFETCH(bool, held);
    QFETCH(int, budgetMs);
    QFETCH(bool, succeeded);
    QFETCH(int, attempts);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);
    int made = 0;
    QElapsedTimer clock;
    clock.start();
    const bool result = platform::retryWhileBusy(
        [&] {
            ++made;
            return failures >= 0 && made > failures;
        },
        [&] { return held; }, budgetMs);
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(result, succeeded);
    if (attempts >= 0)
        QCOMPARE(made, attempts);
    QVERIFY2(elapsed >= minMs && elapsed <= maxMs, qPrintable(QString::number(elapsed)));
}

void PlatformTest::ownFilesAreNeverFollowed_data()
{
    QTest::addColumn<Link>("kind");
    QTest::newRow("symbolic link to a player's file") << Link::Symbolic;
    QTest::newRow("dangling symbolic link") << Link::Dangling;
    QTest::newRow("hard link to a player's file") << Link::Hard;
}

// The log, a lock and a read of the launcher's own file, each under a name that is a link to
// a file elsewhere: nothing is written through the link, and nothing is made where it points.
void PlatformTest::ownFilesAreNeverFollowed()
{
    QFETCH(Link, kind);
#ifdef Q_OS_WIN
    if (kind != Link::Hard)
        QSKIP("POSIX only: symbolic links need a privilege on Windows");
#endif
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("player's file"));
    const QByteArray players = kind == Link::Dangling ? QByteArray("(missing)") : "the player's";
    const auto freshLink = [&](const QString &name) {
        QFile::remove(target);
        if (kind != Link::Dangling) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(players) == players.size());
        }
        QVERIFY(makeLink(kind, folder.filePath(name), target));
    };

    freshLink(QStringLiteral("patch.log"));
    {
        QFile log(folder.filePath(QStringLiteral("patch.log")));
        QCOMPARE(platform::openEmptiedForAppend(log), platform::OwnFile::ReplacedLink);
        QCOMPARE(log.write("a record"), qint64(8));
    }
    QCOMPARE(contentOf(target), players);
    QCOMPARE(contentOf(folder.filePath(QStringLiteral("patch.log"))), QByteArray("a record"));
    QVERIFY(!QFileInfo(folder.filePath(QStringLiteral("patch.log"))).isSymLink());

    // A lock writes nothing into its file: a hard link to it is harmless and stays.
    freshLink(QStringLiteral("VantorZerith.run.lock"));
    {
        platform::FileLock lock;
        QCOMPARE(lock.tryLock(folder.filePath(QStringLiteral("VantorZerith.run.lock"))),
            platform::FileLock::Attempt::Locked);
        QCOMPARE(lock.replacedLink(), kind != Link::Hard);
    }
    QCOMPARE(contentOf(target), players);

    freshLink(QStringLiteral("VantorZerith.release"));
    QFile release(folder.filePath(QStringLiteral("VantorZerith.release")));
    QCOMPARE(platform::openOwnFileForReading(release), kind == Link::Hard);
    if (kind == Link::Hard)
        QCOMPARE(release.readAll(), players);
}

QTEST_GUILESS_MAIN(PlatformTest)
#include "test_platform.moc"
