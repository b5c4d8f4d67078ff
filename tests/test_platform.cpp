// The platform services that need no program or window: the free-space figures of a volume,
// and the short retry of a move that another program's brief hold on the target makes fail.
#include "platform/platform.h"
#include "platform/platform_common.h"

#include <QElapsedTimer>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

class PlatformTest : public QObject {
    Q_OBJECT

private slots:
    void diskSpaceOfAFolder();
    void retryWhileBusy_data();
    void retryWhileBusy();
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

QTEST_GUILESS_MAIN(PlatformTest)
#include "test_platform.moc"
