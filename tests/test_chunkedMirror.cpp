// The operators' tool and chunked forms: build writes them beside the list without touching
// the list or the ".bz" files, reuses them while a file stays the same and keeps one release
// back; verify finds a form out of step or broken; serve answers single ranges.
#include "childProcess.h"
#include "engine/formats/chunkedForm.h"
#include "fixtures.h"
#include "mirrorToolProcess.h"
#include "scratch.h"

#include <httplib.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString kPrefix = QStringLiteral("http://127.0.0.1:1/vantor-patch/");

ProcessResult build(const ScratchFolder &folder)
{
    return runMirrorTool({ QStringLiteral("build"), folder.file(QStringLiteral("client")),
        folder.file(QStringLiteral("mirror")), QStringLiteral("--version"), QStringLiteral("7"),
        QStringLiteral("--patch-url"), kPrefix });
}

chunkedForm::SideFile sideFileOf(const ScratchFolder &folder)
{
    return chunkedForm::parseSideFile(
        folder.read(QStringLiteral("mirror/patchlist.chunks")), nullptr)
        .value_or(chunkedForm::SideFile());
}

QStringList chunkFiles(const ScratchFolder &folder)
{
    return QDir(folder.file(QStringLiteral("mirror/chunks"))).entryList(QDir::Files, QDir::Name);
}

} // namespace

class ChunkedMirrorTest : public QObject {
    Q_OBJECT

private slots:
    void buildWritesFormsBesideTheList();
    void verifyFindsFormsOutOfStep_data();
    void verifyFindsFormsOutOfStep();
    void serveAnswersSingleRanges_data();
    void serveAnswersSingleRanges();
};

void ChunkedMirrorTest::buildWritesFormsBesideTheList()
{
    ScratchFolder folder;
    const QByteArray pack = assetPack(5 * 1024 * 1024, 5);
    folder.write(QStringLiteral("client/pack/ui.vnp"), pack);
    folder.write(QStringLiteral("client/pack/ui.vnx"), "index");
    folder.write(QStringLiteral("client/small.dll"), sampleData(100000)); // below 4 MiB
    folder.write(QStringLiteral("client/movie.dat"), assetPack(5 * 1024 * 1024, 6)); // sent as is
    ProcessResult run = build(folder);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    // The list names the client's files and nothing else; the .bz is there as always.
    const QByteArray list = folder.read(QStringLiteral("mirror/patchlist"));
    QCOMPARE(list.count('\n'), 4 + 4);
    QVERIFY(!list.contains("chunks"));
    QVERIFY(QFile::exists(folder.file(QStringLiteral("mirror/pack/ui.vnp.bz"))));
    const chunkedForm::SideFile side = sideFileOf(folder);
    QCOMPARE(int(side.size()), 1);
    const chunkedForm::Entry first = side.at(QStringLiteral("pack/ui.vnp"));
    QCOMPARE(first.size, qint64(pack.size()));
    QCOMPARE(first.crc, crcText(pack));
    QStringList named { first.dataName.mid(7), first.indexName.mid(7) }; // without "chunks/"
    named.sort();
    QCOMPARE(chunkFiles(folder), named);
    QVERIFY(run.out.contains(QStringLiteral("1 chunked forms written, 0 unchanged")));

    run = build(folder);
    QVERIFY(run.out.contains(QStringLiteral("0 chunked forms written, 1 unchanged")));
    QCOMPARE(sideFileOf(folder).at(QStringLiteral("pack/ui.vnp")).dataName, first.dataName);

    // A new release keeps the last one's chunk files for launchers still updating from it; the
    // release after that removes them.
    folder.write(QStringLiteral("client/pack/ui.vnp"), nextRelease(pack));
    folder.write(QStringLiteral("client/pack/ui.vnx"), "index 2"); // a pack changes with its index
    QCOMPARE(build(folder).exitCode, 0);
    const chunkedForm::Entry second = sideFileOf(folder).at(QStringLiteral("pack/ui.vnp"));
    QVERIFY(second.dataName != first.dataName);
    QCOMPARE(chunkFiles(folder).size(), 4);
    folder.write(QStringLiteral("client/pack/ui.vnp"), nextRelease(nextRelease(pack)));
    folder.write(QStringLiteral("client/pack/ui.vnx"), "index 3");
    QCOMPARE(build(folder).exitCode, 0);
    QCOMPARE(chunkFiles(folder).size(), 4);
    QVERIFY(!chunkFiles(folder).contains(first.dataName.mid(7)));
    QVERIFY(chunkFiles(folder).contains(second.dataName.mid(7)));
}

void ChunkedMirrorTest::verifyFindsFormsOutOfStep_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("problem");
    QTest::newRow("a changed byte in the data") << "data"
                                                << "BROKEN chunks/";
    QTest::newRow("the data file gone") << "no data"
                                        << "MISSING chunks/";
    QTest::newRow("an index cut short") << "index"
                                        << "its bytes do not have the hash of its name";
    QTest::newRow("a side file of another version") << "stale"
                                                    << "STALE pack/ui.vnp";
}

void ChunkedMirrorTest::verifyFindsFormsOutOfStep()
{
    QFETCH(QString, fault);
    QFETCH(QString, problem);
    ScratchFolder folder;
    folder.write(QStringLiteral("client/pack/ui.vnp"), assetPack(5 * 1024 * 1024, 5));
    QCOMPARE(build(folder).exitCode, 0);
    const QString mirror = folder.file(QStringLiteral("mirror"));
    QCOMPARE(runMirrorTool({ QStringLiteral("verify"), mirror }).exitCode, 0);

    chunkedForm::SideFile side = sideFileOf(folder);
    chunkedForm::Entry &entry = side.at(QStringLiteral("pack/ui.vnp"));
    const QString data = QStringLiteral("mirror/") + entry.dataName;
    const QString index = QStringLiteral("mirror/") + entry.indexName;
    if (fault == QLatin1String("data")) {
        QByteArray bytes = folder.read(data);
        bytes[1000] = char(bytes[1000] ^ 1);
        folder.write(data, bytes);
    } else if (fault == QLatin1String("no data")) {
        QVERIFY(QFile::remove(folder.file(data)));
    } else if (fault == QLatin1String("index")) {
        folder.write(index, folder.read(index).chopped(24));
    } else {
        entry.crc = QStringLiteral("0badc0de");
        folder.write(
            QStringLiteral("mirror/patchlist.chunks"), chunkedForm::serializeSideFile(side));
    }
    const ProcessResult run = runMirrorTool({ QStringLiteral("verify"), mirror });
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.contains(problem), qPrintable(run.out));
}

void ChunkedMirrorTest::serveAnswersSingleRanges_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("contentRange");
    QTest::addColumn<int>("first"); // of the body, when 206
    QTest::addColumn<int>("length");
    QTest::newRow("a range") << "bytes=100-199" << 206 << "bytes 100-199/5000" << 100 << 100;
    QTest::newRow("to the end") << "bytes=4990-" << 206 << "bytes 4990-4999/5000" << 4990 << 10;
    QTest::newRow("the last bytes") << "bytes=-7" << 206 << "bytes 4993-4999/5000" << 4993 << 7;
    QTest::newRow("beyond the end, cut to it")
        << "bytes=4000-9999" << 206 << "bytes 4000-4999/5000" << 4000 << 1000;
    QTest::newRow("past the end") << "bytes=5000-" << 416 << "bytes */5000" << 0 << 0;
    QTest::newRow("two ranges") << "bytes=0-1,4-5" << 416 << "bytes */5000" << 0 << 0;
}

void ChunkedMirrorTest::serveAnswersSingleRanges()
{
    QFETCH(QString, range);
    QFETCH(int, status);
    QFETCH(QString, contentRange);
    QFETCH(int, first);
    QFETCH(int, length);
    ScratchFolder folder;
    const QByteArray content = sampleData(5000, 3);
    folder.write(QStringLiteral("mirror/chunks/data.vzd"), content);
    QProcess serve;
    serve.start(QStringLiteral(VANTOR_MIRROR_TOOL),
        { QStringLiteral("serve"), folder.file(QStringLiteral("mirror")) });
    QVERIFY(serve.waitForReadyRead(10000));
    const QRegularExpressionMatch port
        = QRegularExpression(QStringLiteral("127\\.0\\.0\\.1:([0-9]+)/"))
              .match(QString::fromLocal8Bit(serve.readAllStandardOutput()));
    QVERIFY(port.hasMatch());
    httplib::Client client("127.0.0.1", port.captured(1).toInt());
    client.set_read_timeout(5, 0);
    const httplib::Result reply
        = client.Get("/vantor-patch/chunks/data.vzd", { { "Range", range.toStdString() } });
    serve.kill();
    serve.waitForFinished(5000);
    QVERIFY(reply);
    QCOMPARE(reply->status, status);
    QCOMPARE(QString::fromStdString(reply->get_header_value("Content-Range")), contentRange);
    if (status == 206)
        QCOMPARE(QByteArray::fromStdString(reply->body), content.mid(first, length));
}

QTEST_GUILESS_MAIN(ChunkedMirrorTest)
#include "test_chunkedMirror.moc"
