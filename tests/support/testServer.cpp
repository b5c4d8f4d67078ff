#include "testServer.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QThread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using NativeSocket = SOCKET;
using PollFd = WSAPOLLFD;
static int pollSockets(PollFd *fds, unsigned long count, int timeoutMs)
{
    return WSAPoll(fds, count, timeoutMs);
}
static void closeSocket(NativeSocket socket)
{
    closesocket(socket);
}
static const NativeSocket kNoSocket = INVALID_SOCKET;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using NativeSocket = int;
using PollFd = pollfd;
static int pollSockets(PollFd *fds, unsigned long count, int timeoutMs)
{
    return ::poll(fds, count, timeoutMs);
}
static void closeSocket(NativeSocket socket)
{
    ::close(socket);
}
static const NativeSocket kNoSocket = -1;
#endif

namespace {

constexpr int kStartWaitMs = 5000;
constexpr int kSliceMs = 10;

QString loopbackUrl(int port, const QString &path)
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
}

NativeSocket native(long long socket)
{
    return static_cast<NativeSocket>(socket);
}

} // namespace

TestServer::TestServer()
    : server_(std::make_unique<httplib::Server>())
{
    server_->set_keep_alive_max_count(100000);
    server_->set_keep_alive_timeout(1);
    // Noted before the request is answered, so a client that has its reply finds it counted.
    server_->set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &) {
        std::lock_guard<std::mutex> lock(mutex_);
        paths_ << QString::fromStdString(request.path);
        remotePorts_.insert(request.remote_port);
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

TestServer::~TestServer()
{
    stop();
}

void TestServer::serve(const QString &path, const QByteArray &body, int status)
{
    const std::string content = body.toStdString();
    server_->Get(path.toStdString(),
        [content, status](const httplib::Request &, httplib::Response &response) {
            response.status = status;
            response.set_content(
                content, status >= 200 && status < 300 ? "application/octet-stream" : "text/html");
        });
}

bool TestServer::start()
{
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    QElapsedTimer waited;
    waited.start();
    while (!server_->is_running() && waited.elapsed() < kStartWaitMs)
        QThread::msleep(kSliceMs);
    return server_->is_running();
}

void TestServer::stop()
{
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

QString TestServer::url(const QString &path) const
{
    return loopbackUrl(port_, path);
}

QStringList TestServer::requestedPaths() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
}

int TestServer::requestCount(const QString &path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_.count(path);
}

int TestServer::connectionCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(remotePorts_.size());
}

QByteArray RawConnection::readRequestHead()
{
    QByteArray head;
    QElapsedTimer waited;
    waited.start();
    char buffer[4096];
    while (!head.contains("\r\n\r\n") && waited.elapsed() < 2000 && !stopping_) {
        PollFd fd {};
        fd.fd = native(socket_);
        fd.events = POLLIN;
        if (pollSockets(&fd, 1, kSliceMs) <= 0)
            continue;
        const int got = static_cast<int>(::recv(native(socket_), buffer, sizeof buffer, 0));
        if (got <= 0)
            break;
        head.append(buffer, got);
    }
    return head;
}

bool RawConnection::send(const QByteArray &bytes)
{
    int sent = 0;
    while (sent < bytes.size()) {
        const int now = static_cast<int>(
            ::send(native(socket_), bytes.constData() + sent, bytes.size() - sent, 0));
        if (now <= 0)
            return false;
        sent += now;
    }
    return true;
}

bool RawConnection::pause(int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) {
        if (stopping_)
            return false;
        PollFd fd {};
        fd.fd = native(socket_);
        fd.events = POLLIN;
        if (pollSockets(&fd, 1, kSliceMs) > 0) {
            char byte;
            // Readable with nothing to read: the client has gone.
            if (::recv(native(socket_), &byte, 1, 0) <= 0)
                return false;
        }
    }
    return true;
}

RawServer::RawServer(Script script)
    : script_(std::move(script))
{
}

RawServer::~RawServer()
{
    stop();
}

bool RawServer::start(int port)
{
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    const NativeSocket listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener == kNoSocket)
        return false;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port)); // 0: a free port
    if (port != 0) { // a fixed port is rebound at once, as the last test's connections close
        int yes = 1;
        setsockopt(
            listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&yes), sizeof yes);
    }
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 16) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        closeSocket(listener);
        return false;
    }
    listener_ = static_cast<long long>(listener);
    port_ = ntohs(address.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void RawServer::acceptLoop()
{
    while (!stopping_) {
        PollFd fd {};
        fd.fd = native(listener_);
        fd.events = POLLIN;
        if (pollSockets(&fd, 1, kSliceMs) <= 0)
            continue;
        const NativeSocket client = ::accept(native(listener_), nullptr, nullptr);
        if (client == kNoSocket)
            continue;
        ++connections_;
        std::lock_guard<std::mutex> lock(mutex_);
        workers_.emplace_back([this, client] {
            RawConnection connection(static_cast<long long>(client), stopping_);
            script_(connection);
            closeSocket(client);
        });
    }
}

void RawServer::stop()
{
    stopping_ = true;
    if (acceptThread_.joinable())
        acceptThread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (std::thread &worker : workers)
        worker.join();
    if (listener_ != -1) {
        closeSocket(native(listener_));
        listener_ = -1;
    }
}

QString RawServer::url(const QString &path) const
{
    return loopbackUrl(port_, path);
}

QByteArray rawReplyHead(const QByteArray &headerLines, int status)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n" + headerLines + "\r\n";
}
