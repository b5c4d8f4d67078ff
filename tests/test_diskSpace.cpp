// The disk-space bound on what one file's writing may take: the reserve left free, an
// announced length, writes that run into the end of the room, and how seldom the free space
// is read.
#include "engine/files/diskSpace.h"

#include <QDir>
#include <QtTest>

#include <optional>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kGiB = 1024 * kMiB;

// A volume of 10 GiB (a reserve of 1 %) whose free space falls with what the guard lets
// through and with what other programs take after the first reading.
struct FakeVolume {
    qint64 room = 0; // beyond the reserve, at the start
    qint64 takenByOthers = 0;
    bool known = true;
    qint64 written = 0;
    int readings = 0;

    diskSpace::Query query()
    {
        return [this](const QString &) -> std::optional<platform::DiskSpace> {
            ++readings;
            if (!known)
                return std::nullopt;
            const qint64 total = 10 * kGiB;
            const qint64 others = readings > 1 ? takenByOthers : 0;
            return platform::DiskSpace { diskSpace::reserveFor(total) + room - written - others,
                total };
        };
    }
};

} // namespace

class DiskSpaceTest : public QObject {
    Q_OBJECT

private slots:
    void reserve_data();
    void reserve();
    void guard_data();
    void guard();
    void sharedReadings_data();
    void sharedReadings();
    void readingAges();
};

void DiskSpaceTest::reserve_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("reserve");
    QTest::newRow("volume of unknown size") << qint64(0) << 64 * kMiB;
    QTest::newRow("50 MiB volume keeps 5 %") << 50 * kMiB << 50 * kMiB / 20;
    QTest::newRow("96 MiB volume keeps 5 %") << 96 * kMiB << 96 * kMiB / 20;
    QTest::newRow("where 5 % is 64 MiB") << 1280 * kMiB << 64 * kMiB;
    QTest::newRow("just above: 64 MiB") << 1280 * kMiB + 20 << 64 * kMiB;
    QTest::newRow("small volume keeps 64 MiB") << 2 * kGiB << 64 * kMiB;
    QTest::newRow("where 1 % is 64 MiB") << 6400 * kMiB << 64 * kMiB;
    QTest::newRow("1 % of a mid-size volume") << 10 * kGiB << 10 * kGiB / 100;
    QTest::newRow("where 1 % is 1 GiB") << 100 * kGiB << kGiB;
    QTest::newRow("large volume keeps at most 1 GiB") << 4096 * kGiB << kGiB;
}

void DiskSpaceTest::reserve()
{
    QFETCH(qint64, total);
    QFETCH(qint64, reserve);
    QCOMPARE(diskSpace::reserveFor(total), reserve);
}

void DiskSpaceTest::guard_data()
{
    QTest::addColumn<qint64>("room");
    QTest::addColumn<qint64>("takenByOthers");
    QTest::addColumn<bool>("known");
    QTest::addColumn<qint64>("announced"); // -1: no length announced
    QTest::addColumn<qint64>("toWrite"); // in 1 KiB writes
    QTest::addColumn<bool>("admitted");
    QTest::addColumn<qint64>("allowed"); // bytes let through before the first refusal
    QTest::addColumn<int>("maxReadings");

    QTest::newRow("length that just fits")
        << 10 * kMiB << qint64(0) << true << 10 * kMiB << 10 * kMiB << true << 10 * kMiB << 2;
    QTest::newRow("one byte more than the room")
        << 10 * kMiB << qint64(0) << true << 10 * kMiB + 1 << qint64(0) << false << qint64(0) << 1;
    QTest::newRow("10 GB announced")
        << kGiB << qint64(0) << true << qint64(10000000000) << qint64(0) << false << qint64(0) << 1;
    QTest::newRow("no length: writing stops at the room")
        << 3 * kMiB << qint64(0) << true << qint64(-1) << 8 * kMiB << true << 3 * kMiB << 3;
    QTest::newRow("a full disk refuses the first write")
        << qint64(-kMiB) << qint64(0) << true << qint64(-1) << kMiB << true << qint64(0) << 2;
    // Others' writes are seen at the next reading; meanwhile at most the recheck step goes
    // into the reserve.
    QTest::newRow("other programs take space meanwhile")
        << 40 * kMiB << 30 * kMiB << true << qint64(-1) << 40 * kMiB << true
        << diskSpace::kRecheckBytes << 3;
    QTest::newRow("200 MiB with room to spare: few readings")
        << 10 * kGiB << qint64(0) << true << qint64(-1) << 200 * kMiB << true << 200 * kMiB << 14;
    QTest::newRow("unknown figures allow everything")
        << qint64(0) << qint64(0) << false << qint64(10000000000) << 8 * kMiB << true << 8 * kMiB
        << 40;
}

void DiskSpaceTest::guard()
{
    QFETCH(qint64, room);
    QFETCH(qint64, takenByOthers);
    QFETCH(bool, known);
    QFETCH(qint64, announced);
    QFETCH(qint64, toWrite);
    QFETCH(bool, admitted);
    QFETCH(qint64, allowed);
    QFETCH(int, maxReadings);

    FakeVolume volume { room, takenByOthers, known };
    diskSpace::Guard guard(QStringLiteral("pack"), QStringLiteral("pack/x.vnp"), volume.query());
    QCOMPARE(announced < 0 || guard.admits(announced), admitted);
    for (qint64 offered = 0; admitted && offered < toWrite; offered += 1024) {
        if (!guard.allows(1024))
            break;
        volume.written += 1024;
    }
    QCOMPARE(volume.written, allowed);
    QCOMPARE(guard.refused(), !admitted || allowed < toWrite);
    QVERIFY2(volume.readings <= maxReadings, qPrintable(QString::number(volume.readings)));
    // After a failed write the guard tells whether the disk was the cause.
    QCOMPARE(
        guard.ranOut(), known && room - allowed - (volume.readings > 1 ? takenByOthers : 0) <= 0);
    if (guard.refused()) {
        QCOMPARE(guard.reason(), QStringLiteral("not enough disk space for pack/x.vnp"));
        QVERIFY(guard.detail().contains(QLatin1String("bytes kept in reserve")));
    }
}

// Guards one after another, as a run's files are written, on one cached query: few readings,
// yet never more let through than a fresh reading before each file would have allowed.
void DiskSpaceTest::sharedReadings_data()
{
    QTest::addColumn<qint64>("room");
    QTest::addColumn<int>("files");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<int>("admitted"); // files whose length the guards admit
    QTest::addColumn<int>("maxReadings");

    // The bounds leave room for a slow machine, where a reading also ages out.
    QTest::newRow("1000 small files, one reading")
        << 10 * kGiB << 1000 << qint64(4096) << 1000 << 4;
    QTest::newRow("a reading serves 16 MiB of writes") << 10 * kGiB << 64 << kMiB << 64 << 8;
    QTest::newRow("the room ends within the run") << 10 * kMiB + 1 << 20 << kMiB << 10 << 13;
    QTest::newRow("no room from the start") << qint64(100) << 3 << qint64(4096) << 0 << 3;
}

void DiskSpaceTest::sharedReadings()
{
    QFETCH(qint64, room);
    QFETCH(int, files);
    QFETCH(qint64, fileSize);
    QFETCH(int, admitted);
    QFETCH(int, maxReadings);

    FakeVolume volume { room };
    diskSpace::CachedQuery query(volume.query());
    int taken = 0;
    for (int i = 0; i < files; ++i) {
        diskSpace::Guard guard(QStringLiteral("data"), QStringLiteral("data/f.vnx"), query);
        if (!guard.admits(fileSize)) {
            // Refused on a fresh reading only.
            QCOMPARE(guard.detail(),
                QStringLiteral("%1 more bytes to write in %2, %3 bytes free there beyond the %4 "
                               "bytes kept in reserve")
                    .arg(fileSize)
                    .arg(QDir::current().absoluteFilePath(QStringLiteral("data")))
                    .arg(std::max<qint64>(room - volume.written, 0))
                    .arg(diskSpace::reserveFor(10 * kGiB)));
            continue;
        }
        ++taken;
        QVERIFY(guard.allows(fileSize));
        volume.written += fileSize;
    }
    QCOMPARE(taken, admitted);
    QVERIFY2(volume.readings <= maxReadings, qPrintable(QString::number(volume.readings)));
}

// What others write is seen at the next reading: a reading serves the next guards only while
// it is recent, and a guard of another folder reads for itself.
void DiskSpaceTest::readingAges()
{
    FakeVolume volume { 10 * kMiB, 10 * kMiB }; // others take it all after the first reading
    diskSpace::CachedQuery query(volume.query());
    const auto admitsMiB = [&query](const char *folder) {
        return diskSpace::Guard(QLatin1String(folder), QStringLiteral("x"), query).admits(kMiB);
    };
    QVERIFY(admitsMiB("data"));
    QVERIFY(admitsMiB("data"));
    QCOMPARE(volume.readings, 1);
    QVERIFY(!admitsMiB("pack"));
    QCOMPARE(volume.readings, 2);

    FakeVolume later { 10 * kMiB, 10 * kMiB };
    diskSpace::CachedQuery laterQuery(later.query());
    QVERIFY(diskSpace::Guard(QStringLiteral("data"), QStringLiteral("x"), laterQuery).admits(kMiB));
    QTest::qWait(int(diskSpace::kRecheckMs) + 50);
    QVERIFY(
        !diskSpace::Guard(QStringLiteral("data"), QStringLiteral("x"), laterQuery).admits(kMiB));
    QCOMPARE(later.readings, 2);
}

QTEST_GUILESS_MAIN(DiskSpaceTest)
#include "test_diskSpace.moc"
