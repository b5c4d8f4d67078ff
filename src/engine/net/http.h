#pragma once

#include "engine/base/outcome.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Logger;

// HTTP GET on libcurl for the patch worker. One Client keeps one connection handle for its
// whole life, so that many small files share a kept-alive connection. Used from one thread.
//
// Only http and https are spoken, on redirects too; at most 10 redirects are followed. A final
// status other than 200 fails the request and its body is never delivered. A body shorter
// than its Content-Length fails.
namespace http {

// Time limits of every transfer, in milliseconds: to connect, and of silence while it runs (a
// body that trickles in under 100 bytes a second for that long counts as silent too).
struct Limits {
    int connectTimeoutMs = 0;
    int stallTimeoutMs = 0;
};

// How a request ended (stopped: the stop check answered true), and its final HTTP status.
struct Result {
    Outcome outcome;
    long status = 0; // 0 when none arrived
    QByteArray headers; // the final response's header lines ("Name: value\r\n"), the first 16 KiB
    bool ok() const { return outcome.ok(); }
    const QString &error() const { return outcome.reason(); } // why it failed, for the log
};

// Called once, when the final response's headers are in and its status is 200, before
// any body byte: the Content-Length as a decimal whole number, absent when the header is
// missing or not a number. Returning false fails the request.
using HeadersHandler = std::function<bool(std::optional<qint64> contentLength)>;
// Called for each piece of the body as it arrives. Returning false fails the request.
using BodyHandler = std::function<bool(const char *data, size_t size)>;
// Called between reads, also while nothing arrives (at least every 50 ms or so).
using TickHandler = std::function<void()>;

class Client {
public:
    explicit Client(const Limits &limits);
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Asked several times a second while a request runs; true ends it promptly, stopped.
    void setStopCheck(std::function<bool()> stop);
    // Where the route through a proxy is recorded (ProxyRoutes); no record without it.
    void setProxyLog(Logger *logger);

    // A GET whose body is read whole. maxBodyBytes >= 0 fails a larger body.
    Result get(const QString &url, QByteArray *body, qint64 maxBodyBytes = -1);
    // A GET whose headers come first and whose body then streams to onBody.
    Result stream(const QString &url, const HeadersHandler &onHeaders, const BodyHandler &onBody,
        const TickHandler &onTick = {});
    // A GET of the bytes first to last (inclusive) of a file of totalSize bytes, with one
    // Range. Only a 206 whose Content-Range names exactly that range and total, with a
    // Content-Length (when given) of the range's length, delivers a body: a 200 (a server that
    // ignores Range), a 416 or another range fail before any body byte, and so does a body
    // longer than the range.
    Result streamRange(const QString &url, qint64 first, qint64 last, qint64 totalSize,
        const BodyHandler &onBody, const TickHandler &onTick = {});

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The Content-Length rule: optional white space around a run of decimal digits.
std::optional<qint64> parseContentLength(const QByteArray &value);

} // namespace http
