// The real launcher against a mirror that misbehaves the way a broken mirror or a network in
// between does: replies cut short, stalls, wrong lengths, error pages, redirect loops, bodies
// that never end, broken or endless bzip2 data, a patch list of invalid UTF-8 or with hostile
// names. The launcher runs as a process in a client folder of its own, on a display of its
// own; the server is a few lines of sockets on the launcher's loopback port. For every case the
// process must neither crash nor hang, its run must end through an abort or complete with a
// clear record, every client file that was there before must be either old or new (never
// half-written), nothing may appear outside the client folder, and the exit status is 0.
#include "fixtures.h"
#include "launcherProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>

// The build defines these for every test; the Windows syntax check compiles without them.
#ifndef VANTOR_E2E_PORT
#define VANTOR_E2E_PORT 18471
#define VANTOR_E2E_PATCHER "vantor-patcher-e2e.exe"
#define VANTOR_SOURCE_ROOT "."
#endif
#ifndef VANTOR_E2E_STALL_TIMEOUT_MS
#define VANTOR_E2E_STALL_TIMEOUT_MS 4000
#endif

namespace {

const int kPort = VANTOR_E2E_PORT;
// The launcher's own limit of silence in a transfer (Config::stallTimeoutMs of its build).
const int kStallLimitMs = VANTOR_E2E_STALL_TIMEOUT_MS;
// How long one case may take before the launcher counts as hung: every attempt at one file
// stalling (five of them), and a margin for slow builds such as the sanitizers'.
const int kRunLimitMs = 5 * kStallLimitMs + 40000;

QString mirrorUrl(const QString &path = QString())
{
    return QStringLiteral("http://127.0.0.1:%1/vantor-patch/").arg(kPort) + path;
}

// Every file under a folder, the system ones (sockets, pipes, broken links) too.
QStringList filesIn(const QString &folder)
{
    return filesUnder(folder, QDir::System);
}

// One connection of the hostile server, in blocking mode on the server's own thread.
class Connection {
public:
    Connection(QTcpSocket &socket, const std::atomic<bool> &stopping)
        : socket_(socket)
        , stopping_(stopping)
    {
    }

    // The path of the next request, empty when the client sent none within a few seconds.
    QString readRequestPath()
    {
        QElapsedTimer timer;
        timer.start();
        while (!buffer_.contains("\r\n\r\n") && timer.elapsed() < 5000 && !stopping_) {
            if (socket_.state() != QAbstractSocket::ConnectedState && !socket_.bytesAvailable())
                return QString();
            socket_.waitForReadyRead(50);
            buffer_ += socket_.readAll();
        }
        const int end = buffer_.indexOf("\r\n\r\n");
        if (end < 0)
            return QString();
        const QByteArray head = buffer_.left(end);
        buffer_.remove(0, end + 4);
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        return requestLine.size() >= 2 ? QString::fromLatin1(requestLine[1]) : QString();
    }

    bool send(const QByteArray &bytes)
    {
        if (socket_.write(bytes) != bytes.size())
            return false;
        while (socket_.bytesToWrite() > 0 && socket_.state() == QAbstractSocket::ConnectedState
            && !stopping_)
            socket_.waitForBytesWritten(100);
        return socket_.state() == QAbstractSocket::ConnectedState;
    }

    // Silence for up to ms milliseconds; ends early when the client goes away.
    void stall(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms && !stopping_
            && socket_.state() == QAbstractSocket::ConnectedState) {
            socket_.waitForReadyRead(100);
            socket_.readAll();
        }
    }

    // A complete reply that keeps the connection open.
    bool reply(int status, const QByteArray &body, const QByteArray &headers = QByteArray())
    {
        return send(
            head(status, headers + "Content-Length: " + QByteArray::number(body.size()) + "\r\n")
            + body);
    }

    static QByteArray head(int status, const QByteArray &headers)
    {
        return "HTTP/1.1 " + QByteArray::number(status) + " Hostile\r\n" + headers + "\r\n";
    }

private:
    QTcpSocket &socket_;
    const std::atomic<bool> &stopping_;
    QByteArray buffer_;
};

// Answers one request; attempt counts the earlier requests for the same path. False closes
// the connection after it.
using Handler = std::function<bool(Connection &, int attempt)>;

// A loopback server on the launcher's port whose every path has a handler; unknown paths get
// a 404. Connections are served one after the other, as the launcher fetches one at a time.
class HostileServer {
public:
    ~HostileServer() { stop(); }

    void on(const QString &path, Handler handler) { handlers_[path] = std::move(handler); }

    bool start()
    {
        thread_ = std::thread([this] {
            QTcpServer server;
            if (!server.listen(QHostAddress::LocalHost, quint16(kPort))) {
                listening_ = -1;
                return;
            }
            listening_ = 1;
            while (!stopping_) {
                if (!server.waitForNewConnection(100))
                    continue;
                std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
                serve(*socket);
                socket->abort();
            }
        });
        QElapsedTimer timer;
        timer.start();
        while (listening_ == 0 && timer.elapsed() < 5000)
            QThread::msleep(10);
        return listening_ == 1;
    }

    void stop()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    QStringList requestedPaths() const
    {
        QMutexLocker locker(&mutex_);
        return requested_;
    }

private:
    void serve(QTcpSocket &socket)
    {
        Connection connection(socket, stopping_);
        for (int request = 0; request < 100 && !stopping_; ++request) {
            const QString path = connection.readRequestPath();
            if (path.isEmpty())
                return;
            int attempt = 0;
            {
                QMutexLocker locker(&mutex_);
                attempt = requested_.count(path);
                requested_ << path;
            }
            const auto handler = handlers_.find(path);
            const bool keepOpen = handler != handlers_.end()
                ? handler->second(connection, attempt)
                : connection.reply(404, "<html>Not Found</html>");
            if (!keepOpen)
                return;
        }
    }

    std::map<QString, Handler> handlers_;
    std::thread thread_;
    std::atomic<bool> stopping_ { false };
    std::atomic<int> listening_ { 0 }; // 1 listening, -1 the port is taken
    mutable QMutex mutex_;
    QStringList requested_;
};

Handler serving(const QByteArray &body)
{
    return [body](Connection &c, int) { return c.reply(200, body); };
}

// The first `bad` attempts get the bad handler, the rest the body.
Handler badThenServing(int bad, Handler badHandler, const QByteArray &body)
{
    return [=](Connection &c, int attempt) {
        return attempt < bad ? badHandler(c, attempt) : c.reply(200, body);
    };
}

Handler cutShort(const QByteArray &body)
{
    return [body](Connection &c, int) {
        c.send(Connection::head(200, "Content-Length: " + QByteArray::number(body.size()) + "\r\n")
            + body.left(body.size() / 3));
        return false;
    };
}

Handler errorPage(int status, const QByteArray &page)
{
    return [=](Connection &c, int) { return c.reply(status, page); };
}

Handler redirectTo(const QString &url)
{
    return [url](Connection &c, int) {
        return c.reply(302, "moved", "Location: " + url.toLatin1() + "\r\n");
    };
}

// Headers and a little of the body, then silence until the launcher gives up.
Handler stalling(const QByteArray &body)
{
    return [body](Connection &c, int) {
        c.send(Connection::head(200, "Content-Length: " + QByteArray::number(body.size()) + "\r\n")
            + body.left(100));
        c.stall(kStallLimitMs + 15000);
        return false;
    };
}

// A body without a length that goes on until the launcher stops reading (bounded here, so
// that a launcher without a limit of its own is seen failing rather than filling the disk).
Handler endless(const QByteArray &start, qint64 maxBytes)
{
    return [=](Connection &c, int) {
        if (!c.send(Connection::head(200, "Connection: close\r\n") + start))
            return false;
        const QByteArray filler(64 * 1024, 'x');
        for (qint64 sent = 0; sent < maxBytes; sent += filler.size())
            if (!c.send(filler))
                break;
        return false;
    };
}

// A body that never ends and never quite stops either: one byte a second, each well within
// the launcher's limit of silence.
Handler trickling(const QByteArray &body)
{
    return [body](Connection &c, int) {
        if (!c.send(Connection::head(
                200, "Content-Length: " + QByteArray::number(body.size()) + "\r\n")))
            return false;
        for (int i = 0; i < body.size(); ++i) {
            if (!c.send(body.mid(i, 1)))
                break;
            c.stall(1000);
        }
        return false;
    };
}

// The bytes of a body that says it is longer or shorter than it is.
Handler wrongLength(const QByteArray &body, int announced)
{
    return [=](Connection &c, int) {
        c.send(Connection::head(200, "Content-Length: " + QByteArray::number(announced) + "\r\n")
            + body);
        return false;
    };
}

struct ClientFile {
    QString name;
    QByteArray oldContent; // empty: the file is not there before the run
    QByteArray newContent;
};

// The client of every case: a plain file, a compressed one and an index with its pack, all
// present in an old version before the run, and one new file.
QList<ClientFile> clientFiles()
{
    return { { QStringLiteral("data/intro.txt"), sample(2000, 1), sample(2500, 2) },
        { QStringLiteral("lib/engine.dll"), sample(30000, 3), sample(40000, 4) },
        { QStringLiteral("pack/ui.vnx"), sample(500, 5), sample(600, 6) },
        { QStringLiteral("pack/ui.vnp"), sample(50000, 7), sample(60000, 8) },
        { QStringLiteral("readme"), QByteArray(), QByteArray("Welcome!\r\n") } };
}

QByteArray patchList(const QByteArray &extraLines = QByteArray())
{
    QByteArray list = "Version\t7\nPatchUrl\t" + mirrorUrl().toLatin1() + "\n";
    for (const ClientFile &file : clientFiles())
        list += file.name.toUtf8() + '\t' + crcText(file.newContent).toLatin1() + '\n';
    return list + extraLines;
}

// What the mirror serves for each client file when it behaves.
std::map<QString, QByteArray> mirrorFiles()
{
    std::map<QString, QByteArray> files;
    for (const ClientFile &file : clientFiles()) {
        const bool compressed = file.name.endsWith(QLatin1String(".dll"))
            || file.name.endsWith(QLatin1String(".vnp"));
        files[file.name + (compressed ? QStringLiteral(".bz") : QString())]
            = compressed ? bzip2(file.newContent) : file.newContent;
    }
    return files;
}

// What one start of the launcher left behind.
struct LauncherRun {
    QString problem; // empty when the process ran, ended its run and closed cleanly
    int exitCode = -1;
    QList<LogRecord> records;
    QString critical; // the message of the CRITICAL record, if any
    bool completed = false;
};

// Asks the question box of a closing window to go ahead (Alt+Y on its Yes button).
bool answerYes(const QString &display)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--name"),
            QLatin1Char('^') + kQuestionTitle + QLatin1Char('$'), QStringLiteral("windowfocus"),
            QStringLiteral("--sync"), QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
            QStringLiteral("alt+y") });
    return tool.waitForFinished(5000) && tool.exitCode() == 0;
}

enum class Closing { AfterTheRun, DuringTheRun };

LauncherRun runLauncher(const VirtualDisplay &display, const QString &clientDir,
    Closing closing = Closing::AfterTheRun, const std::function<bool()> &runningNow = {})
{
    LauncherRun run;
    LauncherProcess launcher(display, clientDir);
    const QString logPath = launcher.logPath();
    launcher.launch();
    if (!launcher.waitForStarted(5000)) {
        run.problem = QStringLiteral("the launcher did not start");
        return run;
    }

    // The log first: every look at the window is a connection to the X server, and a server
    // kept busy with them can turn the launcher's own connection away.
    const auto readyToClose = [&] {
        const bool due
            = closing == Closing::AfterTheRun ? runHasEnded(readLogRecords(logPath)) : runningNow();
        return due && display.hasWindow(kWindowTitle);
    };
    if (launcher.endedWhileWaiting(readyToClose, kRunLimitMs, 100)) {
        run.problem = QStringLiteral("the launcher ended before its window was closed");
    } else if (!readyToClose()) {
        const QStringList logged = summarizeLog(logPath);
        run.problem = QStringLiteral("the launcher hangs: after %1 s the log ends with: %2")
                          .arg(kRunLimitMs / 1000)
                          .arg(logged.mid(logged.size() - 3).join(QStringLiteral(" | ")));
    } else {
        if (closing == Closing::AfterTheRun)
            QThread::msleep(300); // the window applies the run's end, so closing asks nothing
        if (!display.closeWindow(kWindowTitle)) {
            run.problem = QStringLiteral("no window to close");
        } else if (closing == Closing::DuringTheRun) {
            QElapsedTimer asking;
            asking.start();
            while (!display.hasWindow(kQuestionTitle) && asking.elapsed() < 10000)
                QThread::msleep(50);
            if (!display.hasWindow(kQuestionTitle)) {
                run.problem = QStringLiteral("closing during the run asked no question");
            } else {
                // The box may take a moment to take the keyboard; answer again while it stays.
                for (int tries = 0; tries < 5 && !launcher.waitForFinished(1000); ++tries)
                    if (display.hasWindow(kQuestionTitle))
                        answerYes(display.name());
            }
        }
        if (run.problem.isEmpty() && launcher.state() != QProcess::NotRunning
            && !launcher.waitForFinished(10000))
            run.problem = QStringLiteral("the launcher did not end after its window was closed");
    }
    launcher.finish(run.problem);
    run.exitCode = launcher.exitCode();
    run.records = readLogRecords(logPath);
    for (const LogRecord &record : run.records) {
        if (record.level == QLatin1String("CRITICAL"))
            run.critical = record.message;
        if (record.function == QLatin1String("run")
            && record.message == QLatin1String("Patching done!"))
            run.completed = true;
    }
    return run;
}

// How a case sets the mirror up, and how its run must end.
struct Case {
    std::function<void(HostileServer &, const std::map<QString, QByteArray> &files)> mirror;
    QString reason; // the CRITICAL record's message, or empty for a completed run
};

using CaseFactory = std::function<Case()>;

} // namespace

Q_DECLARE_METATYPE(CaseFactory)

class HostileMirrorTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void misbehavingMirror_data();
    void misbehavingMirror();
    void closedWhileStalled();

private:
    QString client() const { return root_->file(QStringLiteral("client")); }
    QString inClient(const QString &name) const { return QDir(client()).filePath(name); }
    void prepareClient() const;
    void verifyAfterRun(const LauncherRun &run, const QString &reason) const;

    VirtualDisplay display_;
    void *displayHeld_ = nullptr;
    std::unique_ptr<ScratchFolder> root_;
};

void HostileMirrorTest::initTestCase()
{
    for (const QString &program :
        { QStringLiteral("Xvfb"), QStringLiteral("xdotool"), QStringLiteral("bzip2") })
        if (!haveProgram(program))
            QFAIL(qPrintable(program + QStringLiteral(" is needed (scripts/deps.sh installs it)")));
    QString error;
    QVERIFY2(display_.start(&error), qPrintable(error));
}

void HostileMirrorTest::cleanupTestCase() { }

void HostileMirrorTest::init()
{
    root_ = std::make_unique<ScratchFolder>();
    prepareClient();
}

void HostileMirrorTest::cleanup()
{
    root_.reset();
}

// The launcher's resources and the old client, in a folder of its own inside the scratch root,
// so that anything written outside the client folder shows in the root.
void HostileMirrorTest::prepareClient() const
{
    copyLauncherResources(client());
    if (QTest::currentTestFailed())
        return;
    for (const ClientFile &file : clientFiles())
        if (!file.oldContent.isEmpty())
            QVERIFY(writeFile(inClient(file.name), file.oldContent));
}

void HostileMirrorTest::verifyAfterRun(const LauncherRun &run, const QString &reason) const
{
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    QCOMPARE(run.exitCode, 0);
    if (reason.isEmpty()) {
        QVERIFY2(
            run.completed, qPrintable(QStringLiteral("the run did not complete: ") + run.critical));
        QVERIFY(run.critical.isEmpty());
    } else {
        QCOMPARE(run.critical, reason);
        QVERIFY(!run.completed);
    }
    // Every client file is old or new, never something in between.
    for (const ClientFile &file : clientFiles()) {
        const QString path = inClient(file.name);
        const QByteArray content = readFile(path);
        const bool isOld
            = !file.oldContent.isEmpty() ? content == file.oldContent : !QFile::exists(path);
        QVERIFY2(isOld || content == file.newContent,
            qPrintable(file.name + QStringLiteral(" is neither old nor new")));
        if (reason.isEmpty())
            QVERIFY2(content == file.newContent, qPrintable(file.name + QStringLiteral(" is old")));
    }
    // No temporaries: only the client's files, the launcher's own, and a ".bz" that an
    // extraction failed on.
    QStringList expected = { QStringLiteral("VantorZerith.lock"),
        QStringLiteral("VantorZerith.run.lock"), QStringLiteral("patch.log") };
    for (const ClientFile &file : clientFiles())
        if (QFile::exists(inClient(file.name)))
            expected << file.name;
    for (const QString &name : filesIn(client())) {
        if (name.startsWith(QLatin1String("resources/")) || expected.contains(name))
            continue;
        QVERIFY2(name.endsWith(QLatin1String(".bz"))
                && reason.startsWith(QLatin1String("Unable to extract")),
            qPrintable(name + QStringLiteral(" was left in the client folder")));
    }
    // Nothing outside the client folder.
    QCOMPARE(QDir(root_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("client") });
}

void HostileMirrorTest::misbehavingMirror_data()
{
    QTest::addColumn<CaseFactory>("make");
    const QString list = QStringLiteral("patchlist");
    const QString listUrl = mirrorUrl(list);
    const QString dll = QStringLiteral("lib/engine.dll.bz");
    const QString pack = QStringLiteral("pack/ui.vnp.bz");
    const QString text = QStringLiteral("data/intro.txt");
    const auto serveAll = [](HostileServer &server, const std::map<QString, QByteArray> &files,
                              const QByteArray &list) {
        server.on(QStringLiteral("/vantor-patch/patchlist"), serving(list));
        for (const auto &file : files)
            server.on(QStringLiteral("/vantor-patch/") + file.first, serving(file.second));
    };
    const auto path = [](const QString &name) { return QStringLiteral("/vantor-patch/") + name; };
    const QString noList = QStringLiteral("Unable to download patchlist");
    const auto noFile = [](const QString &name) {
        return QStringLiteral("Unable to download: ") + mirrorUrl(name);
    };

    QTest::newRow("well-behaved mirror") << CaseFactory([=] {
        return Case { [=](HostileServer &s, const auto &files) { serveAll(s, files, patchList()); },
            QString() };
    });
    QTest::newRow("patch list of invalid UTF-8") << CaseFactory([=] {
        return Case { [=](HostileServer &s, const auto &files) {
                         serveAll(s, files, patchList("bad\t\xc3\x28\n"));
                     },
            noList };
    });
    QTest::newRow("patch list cut short") << CaseFactory([=] {
        return Case { [=](HostileServer &s, const auto &files) {
                         serveAll(s, files, QByteArray());
                         s.on(path(list), cutShort(patchList()));
                     },
            noList };
    });
    QTest::newRow("patch list as an error page") << CaseFactory([=] {
        return Case { [=](HostileServer &s, const auto &files) {
                         serveAll(s, files, QByteArray());
                         s.on(path(list), errorPage(503, patchList()));
                     },
            noList };
    });
    QTest::newRow("patch list in a redirect loop") << CaseFactory([=] {
        return Case { [=](HostileServer &s, const auto &files) {
                         serveAll(s, files, QByteArray());
                         s.on(path(list), redirectTo(listUrl));
                     },
            noList };
    });
    QTest::newRow("patch list that never ends") << CaseFactory([=] {
        return Case { [=](HostileServer &s, const auto &files) {
                         serveAll(s, files, QByteArray());
                         s.on(path(list), endless(patchList(), qint64(1) << 30));
                     },
            noList };
    });
    QTest::newRow("patch list with hostile names") << CaseFactory([=] {
        return Case { [=](HostileServer &s, const auto &files) {
                         serveAll(s, files,
                             patchList("../outside.txt\t00000000\n"
                                       "..\\outside.dll\t00000000\n"
                                       "a/../../outside.txt\t00000000\n"
                                       "/tmp/outside.txt\t00000000\n"
                                       "\\\\?\\C:\\outside.exe\t00000000\n"
                                       "C:/outside.exe\t00000000\n"
                                       ".. /outside.txt\t00000000\n"
                                       "NUL.txt\t00000000\n"));
                     },
            QString() };
    });
    QTest::newRow("file cut short every time") << CaseFactory([=] {
        return Case { [=](HostileServer &s, const auto &files) {
                         serveAll(s, files, patchList());
                         s.on(path(text), cutShort(files.at(text)));
                     },
            noFile(text) };
    });
    QTest::newRow("file cut short twice, then whole") << CaseFactory([=] {
        return Case { [=](HostileServer &s, const auto &files) {
                         serveAll(s, files, patchList());
                         s.on(path(dll), badThenServing(2, cutShort(files.at(dll)), files.at(dll)));
                     },
            QString() };
    });
    QTest::newRow("file longer than announced") << CaseFactory([=] {
        return Case { [=](HostileServer &s, const auto &files) {
                         serveAll(s, files, patchList());
                         s.on(path(text),
                             wrongLength(files.at(text) + "junk", files.at(text).size()));
                     },
            QString() };
    });
    QTest::newRow("file shorter than announced") << CaseFactory([=] {
        return Case { [=](HostileServer &s, const auto &files) {
                         serveAll(s, files, patchList());
                         s.on(path(text), wrongLength(files.at(text), files.at(text).size() + 500));
                     },
            noFile(text) };
    });
    QTest::newRow("error pages, then the file") << CaseFactory([=] {
        return Case { [=](HostileServer &s, const auto &files) {
                         serveAll(s, files, patchList());
                         s.on(path(pack),
                             badThenServing(
                                 3, errorPage(500, "<html>oops</html>"), files.at(pack)));
                     },
            QString() };
    });
    QTest::newRow("file behind a redirect loop") << CaseFactory([=] {
        return Case { [=](HostileServer &s, const auto &files) {
                         serveAll(s, files, patchList());
                         s.on(path(text), redirectTo(mirrorUrl(text)));
                     },
            noFile(text) };
    });
    QTest::newRow("broken bzip2 data") << CaseFactory([=] {
        return Case { [=](HostileServer &s, const auto &files) {
                         serveAll(s, files, patchList());
                         QByteArray broken = files.at(dll);
                         broken[broken.size() / 2] = char(broken[broken.size() / 2] ^ 0x55);
                         s.on(path(dll), serving(broken));
                     },
            QStringLiteral("Unable to extract ") + dll };
    });
    QTest::newRow("bzip2 stream without its end") << CaseFactory([=] {
        return Case { [=](HostileServer &s, const auto &files) {
                         serveAll(s, files, patchList());
                         s.on(path(pack), serving(files.at(pack).left(files.at(pack).size() - 20)));
                     },
            QStringLiteral("Unable to extract ") + pack };
    });
    QTest::newRow("bzip2 start followed by endless garbage") << CaseFactory([=] {
        return Case { [=](HostileServer &s, const auto &files) {
                         serveAll(s, files, patchList());
                         s.on(path(dll), endless(files.at(dll).left(1000), qint64(16) << 20));
                     },
            QStringLiteral("Unable to extract ") + dll };
    });
    // The run must end by a limit of its own (an abort after the retries), not go on for as
    // long as the mirror keeps sending.
    QTest::newRow("file that trickles forever") << CaseFactory([=] {
        return Case { [=](HostileServer &s, const auto &files) {
                         serveAll(s, files, patchList());
                         s.on(path(text), trickling(files.at(text)));
                     },
            noFile(text) };
    });
    QTest::newRow("stall, then the file") << CaseFactory([=] {
        return Case { [=](HostileServer &s, const auto &files) {
                         serveAll(s, files, patchList());
                         s.on(path(text),
                             badThenServing(1, stalling(files.at(text)), files.at(text)));
                     },
            QString() };
    });
}

void HostileMirrorTest::misbehavingMirror()
{
    QFETCH(CaseFactory, make);
    const Case testCase = make();
    const std::map<QString, QByteArray> files = mirrorFiles();
    HostileServer server;
    testCase.mirror(server, files);
    QVERIFY2(server.start(), "the launcher's loopback port is taken");

    const LauncherRun run = runLauncher(display_, client());
    server.stop();
    verifyAfterRun(run, testCase.reason);
    // A hostile name is never asked for, let alone written.
    for (const QString &requested : server.requestedPaths())
        QVERIFY2(!requested.contains(QLatin1String("outside")) && !requested.contains("NUL"),
            qPrintable(requested + QStringLiteral(" was fetched")));
}

// The player closes the window while a transfer hangs and confirms: the program ends promptly
// and leaves the file it was fetching as it was.
void HostileMirrorTest::closedWhileStalled()
{
    const std::map<QString, QByteArray> files = mirrorFiles();
    const QString text = QStringLiteral("data/intro.txt");
    HostileServer server;
    server.on(QStringLiteral("/vantor-patch/patchlist"), serving(patchList()));
    for (const auto &file : files)
        server.on(QStringLiteral("/vantor-patch/") + file.first, serving(file.second));
    server.on(QStringLiteral("/vantor-patch/") + text, stalling(files.at(text)));
    QVERIFY2(server.start(), "the launcher's loopback port is taken");

    QElapsedTimer timer;
    const LauncherRun run
        = runLauncher(display_, client(), Closing::DuringTheRun, [&server, &timer, text] {
              // Closing once the stalled transfer has begun.
              if (!server.requestedPaths().contains(QStringLiteral("/vantor-patch/") + text))
                  return false;
              if (!timer.isValid())
                  timer.start();
              return timer.elapsed() > 500;
          });
    server.stop();
    QVERIFY2(run.problem.isEmpty(), qPrintable(run.problem));
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!run.completed);
    QCOMPARE(readFile(inClient(text)), clientFiles().first().oldContent);
    for (const QString &name : filesIn(client()))
        QVERIFY2(!name.startsWith(QLatin1String("data/")) || name == text,
            qPrintable(name + QStringLiteral(" was left in the client folder")));
    QCOMPARE(QDir(root_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("client") });
}

QTEST_GUILESS_MAIN(HostileMirrorTest)
#include "test_hostileMirror.moc"
