// Publishing a mirror: `vantor-mirror serve` takes only ports it can listen on, says why one
// fails, logs each request and sends the cache headers each kind of file needs; `verify URL`
// warns where a server's headers would let caches hide the next release (nginx as installed,
// with the README's headers, with the usual mistakes).
#include "childProcess.h"
#include "engine/net/http.h"
#include "loopbackMirrors.h"
#include "mirrorToolProcess.h"
#include "realServers.h"
#include "scratch.h"

#include <QTcpServer>
#include <QtTest>

namespace {

// A loopback port nothing listens on just now, picked by the system.
int freePort()
{
    // Listening on port 0 makes the system choose. The probe closes when the function returns,
    // which frees the port for the server that is to take it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The form counts, 64 hexadecimal digits and a suffix, and not the digits themselves: the file
// written under this name does not have that hash, since the headers go by the name.
const QString kHashName = QStringLiteral(
    "manifest/0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef.manifest");

// `vantor-mirror serve` on a free port, its output in a file; stopped by its own process id.
class ServedMirror {
public:
    // Returns as soon as the process is started, which is before it listens. Callers wait for
    // "Serving" in the log before they send a request.
    explicit ServedMirror(const QString &mirrorDir)
        : port_(freePort())
    {
        // Merged, so that errors land in the same file as the request log and show up when a wait
        // fails.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(log_.filePath(QStringLiteral("serve.log")));
        process_.start(QStringLiteral(VANTOR_MIRROR_TOOL),
            { QStringLiteral("serve"), mirrorDir, QStringLiteral("--port"),
                QString::number(port_) });
    }
    ~ServedMirror()
    {
        // kill() does not wait, so the destructor does, for up to 5 seconds. The log folder is
        // removed after this and should no longer be written to.
        process_.kill();
        process_.waitForFinished(5000);
    }
    ServedMirror(const ServedMirror &) = delete;
    ServedMirror &operator=(const ServedMirror &) = delete;

    // Waits (bounded) until the log holds text; false when it never does.
    bool waitForLog(const QByteArray &text) const
    {
        QElapsedTimer timer;
        timer.start();
        while (!log().contains(text) && timer.elapsed() < 5000)
            QThread::msleep(20);
        // Looks once more after the loop, so text that came during the last pause still counts.
        return log().contains(text);
    }
    QByteArray log() const // its lines end in CR LF on Windows
    {
        return readFile(log_.filePath(QStringLiteral("serve.log"))).replace("\r\n", "\n");
    }
    // The name is filled in last. A %20 in it is therefore not taken for a place marker, which
    // would happen if another arg() followed.
    QString url(const QString &name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/vantor-patch/%2").arg(port_).arg(name);
    }
    int port() const { return port_; }

private:
    int port_;
    // Declared before process_ and so destroyed after it: the folder with the log outlives the
    // process that writes there.
    QTemporaryDir log_;
    QProcess process_;
};

// The README's nginx configuration (the map goes into the http block).
const QString kReadmeMap = QStringLiteral(
    "map $uri $vantor_cache_control {\n"
    "    ~^/vantor-patch/patchlist           \"no-cache\";\n"
    "    \"~/[0-9a-f]{64}(\\.[^/]*)?$\"        \"public, max-age=31536000, immutable\";\n"
    "    default                             \"public, max-age=60, must-revalidate\";\n"
    "}\n");
// Uses the variable that the map above sets. With "always" nginx adds the header to error answers
// too, not just to successful ones.
const QString kReadmeHeader
    = QStringLiteral("add_header Cache-Control $vantor_cache_control always;");

} // namespace

class MirrorServeTest : public QObject {
    Q_OBJECT

private slots:
    void serveRefusesPortsItCannotUse_data();
    void serveRefusesPortsItCannotUse();
    void serveSendsCacheHeadersAndLogsRequests();
    void verifyWarnsWhereCachesWouldHideARelease_data();
    void verifyWarnsWhereCachesWouldHideARelease();
};

// The first four rows are arguments the tool cannot take and end with 2. A port in use is a
// correct argument that fails on this machine, hence 1.
void MirrorServeTest::serveRefusesPortsItCannotUse_data()
{
    QTest::addColumn<QString>("port"); // BUSY: one another server listens on
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("above 65535") << "99999" << 2
                                 << "error: --port takes a port from 1 to 65535, not 99999";
    QTest::newRow("zero") << "0" << 2 << "error: --port takes a port from 1 to 65535, not 0";
    QTest::newRow("negative") << "-1" << 2 << "error: --port takes a port from 1 to 65535, not -1";
    // Text that is no number gets a message of its own, apart from the one for numbers out of
    // range.
    QTest::newRow("not a number") << "http" << 2 << "error: --port takes a whole number";
    QTest::newRow("in use") << "BUSY" << 1
                            << "error: cannot listen on 127.0.0.1:BUSY: the port is in use "
                               "(another server listens on it)";
}

void MirrorServeTest::serveRefusesPortsItCannotUse()
{
    QFETCH(QString, port);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    ScratchFolder folder;
    folder.write(QStringLiteral("mirror/patchlist"), "Version\t7\n");
    // Declared outside the branch, so that it goes on listening while the tool tries the same
    // port.
    QTcpServer other;
    if (port == QLatin1String("BUSY")) {
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        port = QString::number(other.serverPort());
        // The message names the port, which is known only now, so the placeholder is replaced in
        // the expected text as well.
        said.replace(QStringLiteral("BUSY"), port);
    }
    const ProcessResult run = runMirrorTool({ QStringLiteral("serve"),
        folder.file(QStringLiteral("mirror")), QStringLiteral("--port"), port });
    // A server that started after all would not end by itself, so this comes before the exit code.
    QVERIFY(run.ended);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    QVERIFY2(!run.out.contains(QStringLiteral("Serving")), qPrintable(run.out));
}

// The list and its manifest are asked for again on every request, a hash-named file never
// changes, any other name is kept a minute; every request is one line of the log.
void MirrorServeTest::serveSendsCacheHeadersAndLogsRequests()
{
    ScratchFolder folder;
    folder.write(QStringLiteral("mirror/patchlist"), "Version\t7\n");
    folder.write(QStringLiteral("mirror/patchlist.manifest"), "manifest");
    folder.write(QStringLiteral("mirror/data/a b.txt"), "reused name");
    folder.write(QStringLiteral("mirror/") + kHashName, "by its hash");
    ServedMirror served(folder.file(QStringLiteral("mirror")));
    QVERIFY2(served.waitForLog("Serving"), served.log().constData());

    http::Client client({ 4000, 4000 });
    // The names are written as in a URL, so the blank of "a b.txt" is %20 here, while the file on
    // disk and the log line have a real blank.
    const QList<QPair<QString, QByteArray>> expected {
        { QStringLiteral("patchlist"), "Cache-Control: no-cache\r\n" },
        { QStringLiteral("patchlist.manifest"), "Cache-Control: no-cache\r\n" },
        { QStringLiteral("data/a%20b.txt"),
            "Cache-Control: public, max-age=60, must-revalidate\r\n" },
        { kHashName, "Cache-Control: public, max-age=31536000, immutable\r\n" },
    };
    for (const auto &file : expected) {
        QByteArray body;
        const http::Result result = client.get(served.url(file.first), &body);
        QVERIFY2(result.ok(), qPrintable(result.error()));
        // The line is compared with its CR LF, so a value with something added at the end does not
        // pass.
        QVERIFY2(result.headers.contains(file.second), result.headers.constData());
    }
    QByteArray body;
    // The L matters: QCOMPARE wants both sides of the same type, and status is a long.
    QCOMPARE(client.get(served.url(QStringLiteral("missing.txt")), &body).status, 404L);
    // A client's escape character never reaches the operator's terminal as one (and names no
    // mirror file).
    QCOMPARE(client.get(served.url(QStringLiteral("esc%1B[2J.txt")), &body).status, 400L);

    // Waits for the line of the last request before the earlier ones are looked up. The escape
    // character must appear as the four visible characters \x1b.
    QVERIFY2(served.waitForLog("GET /vantor-patch/esc\\x1b[2J.txt 400 "), served.log().constData());
    QVERIFY2(
        served.log().contains("GET /vantor-patch/missing.txt 404 0\n"), served.log().constData());
    // A line ends in the status and the number of body bytes: "Version\t7\n" has 10, "reused name"
    // has 11, and the missing file above 0.
    const QByteArray log = served.log();
    for (const QByteArray &line : { QByteArray("127.0.0.1 GET /vantor-patch/patchlist 200 10\n"),
             QByteArray("127.0.0.1 GET /vantor-patch/data/a b.txt 200 11\n") })
        QVERIFY2(log.contains(line), log.constData());
}

// Each row pairs a server setup with parts of the warnings it must cause. Two of the columns are
// pieces of nginx configuration, one for the http block and one for the location, and stay empty
// for the tool's own server.
void MirrorServeTest::verifyWarnsWhereCachesWouldHideARelease_data()
{
    QTest::addColumn<Server>("server");
    QTest::addColumn<QString>("httpConfig");
    QTest::addColumn<QString>("locationConfig");
    QTest::addColumn<QStringList>("warnings"); // empty: none at all
    const QString hidden = QStringLiteral(
        ": caches would hide the next release from players; serve it with \"Cache-Control: "
        "no-cache\"");
    // The mirror has three files besides the list: pack/ui.vnp.bz, pack/ui.vnx and readme. They
    // share one warning that gives their count and the first name, while the list gets its own.
    QTest::newRow("nginx as installed")
        << Server::Nginx << QString() << QString()
        << QStringList { QStringLiteral(
                             "WARNING patchlist: served with Last-Modified and no "
                             "Cache-Control, so caches may keep it as long as they guess")
                   + hidden,
               QStringLiteral(
                   "WARNING 3 file(s) such as pack/ui.vnp.bz: served with Last-Modified and no "
                   "Cache-Control, so caches may keep it as long as they guess: a file a release "
                   "changes under the same name would reach players late; serve them with "
                   "\"Cache-Control: public, max-age=60, must-revalidate\"") };
    QTest::newRow("nginx with the README's headers")
        << Server::Nginx << kReadmeMap << kReadmeHeader << QStringList();
    // An hour is 3600 seconds, the number both warnings must give. It is too long for the list and
    // also for files that keep their name between releases.
    QTest::newRow("nginx, an hour for every file")
        << Server::Nginx << QString() << QStringLiteral("expires 1h;")
        << QStringList {
               QStringLiteral(
                   "WARNING patchlist: cached for up to 3600 s (Cache-Control: max-age=3600)")
                   + hidden,
               QStringLiteral(
                   "WARNING 3 file(s) such as pack/ui.vnp.bz: cached for up to 3600 s")
           };
    // How many seconds remain until that date depends on the day of the run, so the message is
    // checked in two parts, before and after the number.
    QTest::newRow("nginx, Expires far ahead")
        << Server::Nginx << QString()
        << QStringLiteral("add_header Expires \"Thu, 01 Jan 2099 00:00:00 GMT\";")
        << QStringList { QStringLiteral("WARNING patchlist: cached for up to "),
               QStringLiteral("(Expires: Thu, 01 Jan 2099 00:00:00 GMT)") + hidden };
    QTest::newRow("nginx, everything immutable")
        << Server::Nginx << QString()
        << QStringLiteral("add_header Cache-Control \"public, max-age=31536000, immutable\";")
        << QStringList { QStringLiteral("WARNING patchlist: served as immutable (Cache-Control: "
                                        "public, max-age=31536000, immutable)")
               + hidden };
    QTest::newRow("vantor-mirror serve")
        << Server::MirrorTool << QString() << QString() << QStringList();
}

void MirrorServeTest::verifyWarnsWhereCachesWouldHideARelease()
{
    QFETCH(Server, server);
    QFETCH(QString, httpConfig);
    QFETCH(QString, locationConfig);
    QFETCH(QStringList, warnings);
#ifdef Q_OS_WIN
    if (server == Server::Nginx)
        QSKIP("POSIX only: nginx is the Linux program");
#endif
    if (server == Server::Nginx && !haveProgram(QStringLiteral("nginx")))
        QSKIP("nginx is not installed");
    ScratchFolder folder;
    // nginx's workers may run as another user: the mirror must be readable to them.
    QFile::setPermissions(folder.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadOther | QFileDevice::ExeOther);
    folder.write(QStringLiteral("client/pack/ui.vnp"), QByteArray(7000, 'p'));
    folder.write(QStringLiteral("client/pack/ui.vnx"), "index");
    folder.write(QStringLiteral("client/readme"), "read me");
    const QString mirror = folder.file(QStringLiteral("mirror"));

    // One of the two is created, depending on the row. Both are declared after the folder and so
    // destroyed before it, also when a failed check returns early.
    std::unique_ptr<NginxMirror> nginx;
    std::unique_ptr<ServedMirror> served;
    int port = 0;
    if (server == Server::Nginx) {
        // The port has to be known before the build, because the patch address with the port in it
        // is written into the list.
        port = freePort();
        nginx = std::make_unique<NginxMirror>(mirror, port, httpConfig, locationConfig);
    } else {
        // This server is started before the build has made the mirror, so its folder has to be
        // there. nginx is started further down, after the build.
        QDir().mkpath(mirror);
        served = std::make_unique<ServedMirror>(mirror);
        port = served->port();
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1/vantor-patch/").arg(port);
    const ProcessResult built = runMirrorTool({ QStringLiteral("build"),
        folder.file(QStringLiteral("client")), mirror, QStringLiteral("--version"),
        QStringLiteral("7"), QStringLiteral("--patch-url"), base });
    QVERIFY2(built.exitCode == 0, qPrintable(built.err));
    QString error;
    if (nginx)
        QVERIFY2(nginx->start(&error), qPrintable(error));
    else
        QVERIFY2(served->waitForLog("Serving"), served->log().constData());

    // verify gets the address of the list and not the folder, since the headers under test exist
    // only in a server's answers.
    const ProcessResult run
        = runMirrorTool({ QStringLiteral("verify"), base + QStringLiteral("patchlist") });
    // Warnings do not change the exit code: the files are right, it is the way they are served
    // that delays players.
    QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
    QVERIFY2(
        run.out.contains(QStringLiteral("the mirror matches its patch list")), qPrintable(run.out));
    // An empty list of warnings means that the word must not occur. The other rows check that the
    // expected texts are there, not that nothing else is said.
    if (warnings.isEmpty())
        QVERIFY2(!run.out.contains(QStringLiteral("WARNING")), qPrintable(run.out));
    for (const QString &warning : warnings)
        QVERIFY2(run.out.contains(warning), qPrintable(run.out));
}

QTEST_GUILESS_MAIN(MirrorServeTest)
#include "test_mirrorServe.moc"
