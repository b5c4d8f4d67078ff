#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

// A real HTTP server on 127.0.0.1 at a free port, run by cpp-httplib in a thread of its own.
// Add handlers (or use serve()) before start(); stop() (also done by the destructor) ends the
// thread. stop() waits up to a second for a connection that a client still keeps alive, so
// let clients go first (declare the server before them).
class TestServer {
public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    httplib::Server &http() { return *server_; }
    // Answers GET path with the body and status (Content-Length set).
    void serve(const QString &path, const QByteArray &body, int status = 200);

    bool start();
    void stop();

    int port() const { return port_; }
    QString url(const QString &path = QString()) const; // "http://127.0.0.1:PORT" + path

    // What the server has answered so far.
    QStringList requestedPaths() const;
    int requestCount(const QString &path) const;
    int connectionCount() const; // distinct client connections (remote ports) seen

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    QStringList paths_;
    std::set<int> remotePorts_;
};

// One connection of a RawServer, handed to its script.
class RawConnection {
public:
    // Reads until the end of the request head ("\r\n\r\n"), for at most two seconds.
    QByteArray readRequestHead();
    bool send(const QByteArray &bytes);
    // Waits ms milliseconds; ends early (false) when the client has closed the connection or
    // the server is stopping.
    bool pause(int ms);

private:
    friend class RawServer;
    RawConnection(long long socket, const std::atomic<bool> &stopping)
        : socket_(socket)
        , stopping_(stopping)
    {
    }
    long long socket_;
    const std::atomic<bool> &stopping_;
};

// A loopback server of a few lines of sockets, for replies that cpp-httplib would frame by
// itself: a body cut short, a body ended by closing the connection, a malformed header,
// silence. Every connection gets its own thread running the script; the connection is closed
// when the script returns.
class RawServer {
public:
    using Script = std::function<void(RawConnection &)>;

    explicit RawServer(Script script);
    ~RawServer();
    RawServer(const RawServer &) = delete;
    RawServer &operator=(const RawServer &) = delete;

    bool start(int port = 0); // 0: a free port
    void stop();

    int port() const { return port_; }
    QString url(const QString &path = QString()) const;
    int connectionCount() const { return connections_; }

private:
    void acceptLoop();

    Script script_;
    long long listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_ { false };
    std::atomic<int> connections_ { 0 };
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
};

// A reply head with status 200 and the given extra header lines (each ending in "\r\n").
QByteArray rawReplyHead(const QByteArray &headerLines, int status = 200);
