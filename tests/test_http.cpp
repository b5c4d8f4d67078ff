// The HTTP unit against real loopback servers: what counts as a success, redirects, framing
// faults, time limits, the stop check, the body limit and connection reuse.
#include "engine/net/http.h"
#include "engine/run/config.h"
#include "fixtures.h"
#include "testServer.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>

namespace {

// The built-in settings' limits, as the worker hands them over.
http::Limits builtInLimits()
{
    // Both limits are in milliseconds: first the time allowed for connecting, then the longest
    // silence. The list initialises the struct by position, so swapping the two values would still
    // compile.
    return { Config::connectTimeoutMs, Config::stallTimeoutMs };
}

// A short stall limit for the cases that wait for one.
http::Limits shortLimits(int stallMs)
{
    // The connect limit stays at two seconds, so a case changes only how long silence is
    // tolerated.
    return { 2000, stallMs };
}

void addRedirect(TestServer &server, const std::string &from, const std::string &to)
{
    // The handler runs when a request arrives, long after this call has returned, so it holds its
    // own copy of the target. A reference would outlive the temporary string made from the
    // caller's literal.
    server.http().Get(from,
        [to](const httplib::Request &, httplib::Response &response) { response.set_redirect(to); });
}

} // namespace

// One TestServer serves the table-driven success cases and part of bodyLimit; QtTest runs
// initTestCase before the other slots and cleanupTestCase after them. Cases that need exact reply
// bytes, silence or a cut connection script a RawServer of their own. A slot whose name ends in
// _data fills the table of the slot without that ending, which then runs once per row.
class HttpTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void whatCountsAsASuccess_data();
    void whatCountsAsASuccess();
    void streamGivesTheLengthBeforeTheBody_data();
    void streamGivesTheLengthBeforeTheBody();
    void contentLengthRule_data();
    void contentLengthRule();
    void stallEndsTheRequest();
    void stopCheckEndsAStalledRequestPromptly();
    void bodyLimit();
    void manyRequestsShareOneConnection();

private:
    TestServer server;
    // At 70000 bytes the body is well above the 16 KiB limit used in bodyLimit, so the same file
    // serves as the plain success and as the reply that is too large.
    QByteArray fileBody = sampleData(70000);
};

// QtTest runs no test function when this slot fails, so a server that cannot start is reported
// once here rather than as a failure of each request.
void HttpTest::initTestCase()
{
    server.serve(QStringLiteral("/file"), fileBody);
    server.serve(QStringLiteral("/empty"), QByteArray());
    // The error replies come with and without a body. This one has text that could be mistaken for
    // file content if the client ignored the status.
    server.serve(QStringLiteral("/missing"), "<html><body>Not here</body></html>", 404);
    server.serve(QStringLiteral("/broken"), QByteArray(), 500);
    server.serve(QStringLiteral("/created"), "made", 201);
    server.serve(QStringLiteral("/partial"), fileBody.left(100), 206);
    server.serve(QStringLiteral("/no-content"), QByteArray(), 204);
    server.serve(QStringLiteral("/not-authoritative"), "proxied", 203);
    addRedirect(server, "/moved", "/file");
    // The path redirects to itself, so the request can end only because the client stops
    // following.
    addRedirect(server, "/loop", "/loop");
    addRedirect(server, "/to-ftp", "ftp://127.0.0.1/file");
    addRedirect(server, "/to-missing", "/missing");
    // /hop/N redirects to /hop/N-1; /hop/0 is the file.
    server.http().Get(
        R"(/hop/(\d+))", [](const httplib::Request &request, httplib::Response &response) {
            // The capture group holds the number, so /hop/2 leads to /hop/1, then to /hop/0, which
            // answers "arrived". N is therefore exactly the number of redirects the client has to
            // follow.
            const int left = std::stoi(request.matches[1]);
            if (left == 0)
                response.set_content("arrived", "text/plain");
            else
                response.set_redirect("/hop/" + std::to_string(left - 1));
        });
    // The status announces a redirect but no Location header is set, so there is nothing to
    // follow. The HTML body must not be taken for the file either.
    server.http().Get("/no-location", [](const httplib::Request &, httplib::Response &response) {
        response.status = 302;
        response.set_content("<html>moved somewhere</html>", "text/html");
    });
    // The server starts after the last handler is registered, so no request can meet a half-filled
    // routing table.
    QVERIFY(server.start());
}

void HttpTest::cleanupTestCase()
{
    server.stop();
}

void HttpTest::whatCountsAsASuccess_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ok");
    // For a failing row this is empty, which means that get must clear the caller's buffer and not
    // merely leave it alone.
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("file with Content-Length") << "/file" << true << fileBody;
    // An empty file is a success, so callers have to look at the result and not at the size of the
    // body to learn whether a request worked.
    QTest::newRow("empty body") << "/empty" << true << QByteArray();
    // Only 200 carries the whole file: the program asks for no range and no condition.
    QTest::newRow("201 Created") << "/created" << false << QByteArray();
    QTest::newRow("206 Partial Content") << "/partial" << false << QByteArray();
    QTest::newRow("204 No Content") << "/no-content" << false << QByteArray();
    QTest::newRow("203 Non-Authoritative") << "/not-authoritative" << false << QByteArray();
    QTest::newRow("error status with an HTML body") << "/missing" << false << QByteArray();
    QTest::newRow("error status without body") << "/broken" << false << QByteArray();
    // The body has to be that of the target, not whatever came along with the redirect reply.
    QTest::newRow("redirect followed") << "/moved" << true << fileBody;
    QTest::newRow("redirect to an error") << "/to-missing" << false << QByteArray();
    QTest::newRow("redirect loop") << "/loop" << false << QByteArray();
    QTest::newRow("redirect to another scheme") << "/to-ftp" << false << QByteArray();
    QTest::newRow("redirect without a Location") << "/no-location" << false << QByteArray();
    // This row and the next pin the limit from both sides: /hop/10 needs ten redirects to reach
    // /hop/0 and succeeds, while /hop/11 would need an eleventh and fails.
    QTest::newRow("ten redirects") << "/hop/10" << true << QByteArray("arrived");
    QTest::newRow("eleven redirects") << "/hop/11" << false << QByteArray();
}

void HttpTest::whatCountsAsASuccess()
{
    QFETCH(QString, path);
    QFETCH(bool, ok);
    QFETCH(QByteArray, body);
    // A new client for each row keeps a connection left over from one reply from influencing the
    // next row.
    http::Client client(builtInLimits());
    // The old content shows whether get resets the buffer. Without it, a failed request that never
    // touched the buffer would pass as one that emptied it.
    QByteArray received = "stale";
    const http::Result result = client.get(server.url(path), &received);
    QCOMPARE(result.ok(), ok);
    QCOMPARE(received, body);
    if (!ok)
        QVERIFY(!result.error().isEmpty());

    // The streaming form refuses the same replies before any body byte is handed on.
    int bodyCalls = 0;
    QByteArray streamed;
    // Both callbacks return true, which lets the transfer go on, so a refusal in this part comes
    // from the client's own rules.
    const http::Result streamedResult = client.stream(
        server.url(path), [](std::optional<qint64>) { return true; },
        [&](const char *data, size_t size) {
            // Calls are counted as well as bytes: a call with zero bytes would leave streamed
            // empty and go unnoticed otherwise.
            ++bodyCalls;
            streamed.append(data, int(size));
            return true;
        });
    QCOMPARE(streamedResult.ok(), ok);
    QCOMPARE(streamed, body);
    if (!ok)
        QCOMPARE(bodyCalls, 0);
}

// The replies are written out byte by byte because an HTTP server library would not send the
// malformed and cut ones.
void HttpTest::streamGivesTheLengthBeforeTheBody_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("length"); // -1: absent
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("Content-Length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << true << qint64(5)
        << QByteArray("hello");
    QTest::newRow("header name in any case")
        << QByteArray("HTTP/1.1 200 OK\r\ncOnTeNt-LeNgTh: 5\r\n\r\nhello") << true << qint64(5)
        << QByteArray("hello");
    // With neither a Content-Length nor chunks, the closing of the connection marks the end of the
    // body. It counts as complete, and the length is reported as absent.
    QTest::newRow("body ended by closing")
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end") << true
        << qint64(-1) << QByteArray("until the end");
    QTest::newRow("HTTP/1.0 without length") << QByteArray("HTTP/1.0 200 OK\r\n\r\nold style")
                                             << true << qint64(-1) << QByteArray("old style");
    // Nine of the 100 announced bytes arrive. The request fails, yet those nine have already been
    // handed on, so a caller of stream has to discard what it wrote when the result is not ok.
    QTest::newRow("body cut mid-way")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this") << false
        << qint64(100) << QByteArray("only this");
    // The first chunk is whole, while the second announces nine bytes and brings three. The pieces
    // are passed on as they arrive, giving "hello" and "wor", before the missing rest makes the
    // request fail.
    QTest::newRow("chunked body cut mid-way")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n9\r\nwor")
        << false << qint64(-1) << QByteArray("hellowor");
    // The expected -2 is the starting value of announced, so the row demands that the headers
    // callback is not called at all. The error status below expects the same.
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << false << qint64(-2)
                              << QByteArray();
    QTest::newRow("error status") << QByteArray(
        "HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy")
                                  << false << qint64(-2) << QByteArray();
}

void HttpTest::streamGivesTheLengthBeforeTheBody()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QFETCH(qint64, length);
    QFETCH(QByteArray, body);
    // The request is read before the reply goes out, and then the handler returns. The rows
    // without a length and the cut ones count on the connection being closed after that.
    RawServer raw([reply](RawConnection &connection) {
        connection.readRequestHead();
        connection.send(reply);
    });
    QVERIFY(raw.start());
    http::Client client(builtInLimits());
    QStringList order;
    qint64 announced = -2; // -2: headers never handed on
    QByteArray streamed;
    const http::Result result = client.stream(
        raw.url(QStringLiteral("/x")),
        [&](std::optional<qint64> contentLength) {
            order << QStringLiteral("headers");
            announced = contentLength ? *contentLength : -1;
            return true;
        },
        [&](const char *data, size_t size) {
            // Repeated body calls fold into one entry, so the order comes out the same however
            // many pieces the network splits the body into. A headers call after body data would
            // add a further entry and fail the comparison.
            if (order.last() != QLatin1String("body"))
                order << QStringLiteral("body");
            streamed.append(data, int(size));
            return true;
        });
    QCOMPARE(result.ok(), ok);
    QCOMPARE(announced, length);
    QCOMPARE(streamed, body);
    // Rows that expect no body may have no callback at all, so there is no order to compare.
    if (!body.isEmpty())
        QCOMPARE(order, (QStringList { QStringLiteral("headers"), QStringLiteral("body") }));
}

void HttpTest::contentLengthRule_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("length"); // -1: absent
    QTest::newRow("digits") << QByteArray("1024") << qint64(1024);
    QTest::newRow("white space around") << QByteArray("  77 \r\n") << qint64(77);
    QTest::newRow("zero") << QByteArray("0") << qint64(0);
    // 5000000000 is above 4294967295, the largest 32-bit value, so a parser working in 32 bits
    // would lose the true size.
    QTest::newRow("beyond 4 GiB") << QByteArray("5000000000") << qint64(5000000000);
    QTest::newRow("empty") << QByteArray("") << qint64(-1);
    QTest::newRow("letters") << QByteArray("abc") << qint64(-1);
    // The whole value has to be a number: reading 12 and dropping the rest would announce a wrong
    // length.
    QTest::newRow("digits then letters") << QByteArray("12x") << qint64(-1);
    // A negative value gives no length at all, so callers never receive a size below zero.
    QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
}

void HttpTest::contentLengthRule()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, length);
    const std::optional<qint64> parsed = http::parseContentLength(value);
    QCOMPARE(parsed ? *parsed : qint64(-1), length);
}

void HttpTest::stallEndsTheRequest()
{
    RawServer raw([](RawConnection &connection) {
        connection.readRequestHead();
        // Five of 4096 bytes are sent and then nothing for ten seconds, so the connection stays
        // open while the body is incomplete.
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\nstart");
        connection.pause(10000);
    });
    QVERIFY(raw.start());
    // 300 ms of silence is allowed against a pause of 10000 ms, which leaves a wide margin on a
    // slow machine for the elapsed-time check below.
    http::Client client(shortLimits(300));
    QByteArray body;
    QElapsedTimer clock;
    clock.start();
    const http::Result result = client.get(raw.url(QStringLiteral("/slow")), &body);
    QCOMPARE(result.outcome.kind(), Outcome::Kind::Failed);
    QVERIFY2(result.error().contains(QLatin1String("no data")), qPrintable(result.error()));
    QVERIFY(clock.elapsed() < 5000); // the limit, not the server, ended it
    // The bytes of "start" did arrive, but a failed get gives the caller an empty buffer rather
    // than a partial body.
    QVERIFY(body.isEmpty());

    // Silence before the reply head counts as well.
    RawServer mute([](RawConnection &connection) { connection.pause(10000); });
    QVERIFY(mute.start());
    QCOMPARE(
        client.get(mute.url(QStringLiteral("/mute")), &body).outcome.kind(), Outcome::Kind::Failed);
}

void HttpTest::stopCheckEndsAStalledRequestPromptly()
{
    RawServer raw([](RawConnection &connection) {
        connection.readRequestHead();
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\nstart");
        connection.pause(10000);
    });
    QVERIFY(raw.start());
    http::Client client(shortLimits(60000)); // the stall limit must not be what ends it
    QElapsedTimer clock;
    clock.start();
    // The value -1 means that the check has not yet answered true. Being atomic, it can be written
    // by the check on another thread than the one that reads it here.
    std::atomic<qint64> stopAskedAfter { -1 };
    client.setStopCheck([&] {
        // The first 300 ms answer false, so the request is already under way and waiting for data
        // when the stop is asked for.
        if (clock.elapsed() < 300)
            return false;
        // Only the first true answer is timed. Later calls would move the mark and make a slow
        // reaction look quick.
        if (stopAskedAfter < 0)
            stopAskedAfter = clock.elapsed();
        return true;
    });
    QByteArray body;
    const http::Result result = client.get(raw.url(QStringLiteral("/slow")), &body);
    // Stopped is a different outcome from Failed, which lets a caller tell a stop it asked for
    // from a broken download.
    QCOMPARE(result.outcome.kind(), Outcome::Kind::Stopped);
    QVERIFY(stopAskedAfter >= 0);
    // The time runs from the first true answer: if that came at 310 ms, the check has to run
    // before 810 ms. A client that asked only when data arrives would wait for the server's ten
    // seconds.
    QVERIFY2(clock.elapsed() - stopAskedAfter < 500, qPrintable(QString::number(clock.elapsed())));
}

void HttpTest::bodyLimit()
{
    http::Client client(builtInLimits());
    QByteArray body;
    // Announced too large (Content-Length) and found too large while streaming both fail.
    QCOMPARE(client.get(server.url(QStringLiteral("/file")), &body, 16 * 1024).outcome.kind(),
        Outcome::Kind::Failed);
    QVERIFY(body.isEmpty());
    RawServer raw([](RawConnection &connection) {
        connection.readRequestHead();
        // No length is announced here, so the client can notice that 20000 bytes exceed the 16384
        // allowed only by counting while it receives.
        connection.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + sampleData(20000));
    });
    QVERIFY(raw.start());
    QCOMPARE(client.get(raw.url(QStringLiteral("/big")), &body, 16 * 1024).outcome.kind(),
        Outcome::Kind::Failed);
    // The limit is inclusive: 70000 bytes under a limit of 70000 pass. The same client is used, so
    // the two refusals before must not spoil its next request.
    QVERIFY(client.get(server.url(QStringLiteral("/file")), &body, fileBody.size()).ok());
    QCOMPARE(body, fileBody);
}

void HttpTest::manyRequestsShareOneConnection()
{
    // A server of its own starts its counters at zero, so requests and connections of other cases
    // cannot slip into the totals.
    TestServer own;
    own.serve(QStringLiteral("/small"), sampleData(4096));
    QVERIFY(own.start());
    {
        // The connection is kept by the client, so one client has to make all the requests. A new
        // one in each round would open a new connection.
        http::Client client(builtInLimits());
        QByteArray body;
        for (int i = 0; i < 50; ++i)
            QVERIFY(client.get(own.url(QStringLiteral("/small")), &body).ok());
        // An error reply without a body leaves the connection usable.
        QVERIFY(!client.get(own.url(QStringLiteral("/nothing-here")), &body).ok());
        QVERIFY(client.get(own.url(QStringLiteral("/small")), &body).ok());
    }
    // Fifty requests in the loop and one after the error reply make 51; the refused path is not
    // counted under this name.
    QCOMPARE(own.requestCount(QStringLiteral("/small")), 51);
    // All 52 requests, the refused one included, went through a single connection.
    QCOMPARE(own.connectionCount(), 1);
}

// No display is needed, as this main creates a QCoreApplication. The .moc include after it is
// required because a class with Q_OBJECT is declared in a .cpp file.
QTEST_GUILESS_MAIN(HttpTest)
#include "test_http.moc"
