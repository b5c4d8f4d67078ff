#include "mirrorServe.h"

#include "serveRequests.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <httplib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace {

const std::string kMountPrefix = "/vantor-patch/";

// The one range of a "bytes=" header against a file of that size, first and last byte;
// absent when it cannot be satisfied or names more than one range (a launcher asks for one).
std::optional<std::pair<qint64, qint64>> singleRange(const std::string &header, qint64 size)
{
    const std::string unit = "bytes=";
    if (header.compare(0, unit.size(), unit) != 0 || header.find(',') != std::string::npos)
        return std::nullopt;
    const std::string rangeText = header.substr(unit.size());
    const size_t dash = rangeText.find('-');
    if (dash == std::string::npos
        || rangeText.find_first_not_of("0123456789-") != std::string::npos)
        return std::nullopt;
    const std::string from = rangeText.substr(0, dash);
    const std::string to = rangeText.substr(dash + 1);
    if (from.size() > 18 || to.size() > 18 || to.find('-') != std::string::npos)
        return std::nullopt;
    if (from.empty()) { // the last N bytes
        const qint64 suffix = to.empty() ? 0 : std::stoll(to);
        if (suffix <= 0 || size == 0)
            return std::nullopt;
        return std::make_pair(std::max<qint64>(0, size - suffix), size - 1);
    }
    const qint64 first = std::stoll(from);
    const qint64 last = to.empty() ? size - 1 : std::min(std::stoll(to), size - 1);
    if (first >= size || last < first)
        return std::nullopt;
    return std::make_pair(first, last);
}

// The mirror file a request path names: a regular file inside the folder, else empty.
QString fileFor(const QString &root, const std::string &requestPath)
{
    if (requestPath.compare(0, kMountPrefix.size(), kMountPrefix) != 0)
        return QString();
    const QString rest = QString::fromStdString(requestPath.substr(kMountPrefix.size()));
    if (rest.contains(QLatin1Char('\\'))
        || rest.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return QString();
    const QFileInfo file(QDir(root).filePath(rest));
    if (!file.isFile()
        || !file.canonicalFilePath().startsWith(QDir(root).canonicalPath() + QLatin1Char('/')))
        return QString();
    return file.filePath();
}

// A GET with a Range header: 206 with Content-Range for one satisfiable range, 416 otherwise;
// the part streams from the file. Other requests are left to the mount point.
httplib::Server::HandlerResponse answerRange(
    const QString &root, const httplib::Request &request, httplib::Response &response)
{
    if (request.method != "GET" || !request.has_header("Range"))
        return httplib::Server::HandlerResponse::Unhandled;
    const QString path = fileFor(root, request.path);
    if (path.isEmpty())
        return httplib::Server::HandlerResponse::Unhandled;
    const qint64 size = QFileInfo(path).size();
    // The part is cut here; the server must not cut it again by the parsed ranges. The request
    // object is the server's own, made for this request.
    const_cast<httplib::Request &>(request).ranges.clear();
    const auto range = singleRange(request.get_header_value("Range"), size);
    if (!range) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return httplib::Server::HandlerResponse::Handled;
    }
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return httplib::Server::HandlerResponse::Unhandled;
    const qint64 first = range->first;
    const qint64 length = range->second - range->first + 1;
    response.status = 206;
    response.set_header("Content-Range",
        "bytes " + std::to_string(first) + "-" + std::to_string(range->second) + "/"
            + std::to_string(size));
    response.set_content_provider(size_t(length), "application/octet-stream",
        [file, first](size_t offset, size_t wanted, httplib::DataSink &sink) {
            constexpr qint64 kBlock = 256 * 1024;
            QByteArray block(int(std::min<qint64>(qint64(wanted), kBlock)), Qt::Uninitialized);
            if (!file->seek(first + qint64(offset)))
                return false;
            const qint64 got = file->read(block.data(), block.size());
            return got > 0 && sink.write(block.constData(), size_t(got));
        });
    return httplib::Server::HandlerResponse::Handled;
}

} // namespace

int serveMirror(const QString &mirrorDir, int port, QTextStream &out, QTextStream &err)
{
    if (!QFileInfo(mirrorDir).isDir()) {
        err << "error: " << mirrorDir << " is not a folder\n";
        return 2;
    }
    httplib::Server server;
    // Rebinding a port whose last connections are still closing must work, so a mirror can be
    // restarted at once: on POSIX that needs SO_REUSEADDR. Windows rebinds such a port by
    // default, and there the option would let a second server take a port in use, so none is
    // set.
    server.set_socket_options([](auto sock) {
#ifdef _WIN32
        (void)sock;
#else
        int yes = 1;
        setsockopt(
            sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&yes), sizeof yes);
#endif
    });
    server.set_post_routing_handler(addCacheHeaders);
    server.set_logger(logRequest);
    // Launchers fetch thousands of files over one connection.
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(30);
    const QString root = QFileInfo(mirrorDir).absoluteFilePath();
    // The decoded path goes to the file system as a C string: "a.txt%00.html" would be served
    // as a.txt. No listed name holds a control character, so a path with one (NUL, the other
    // C0 controls, DEL) names no mirror file. Then ranges, which the mount point would answer
    // from a file read whole.
    server.set_pre_routing_handler(
        [root](const httplib::Request &request, httplib::Response &response) {
            const bool control = std::any_of(request.path.begin(), request.path.end(),
                [](char c) { return (c >= 0 && c < 0x20) || c == 0x7f; });
            if (!control)
                return answerRange(root, request, response);
            response.status = 400;
            response.set_content("a control character in the path\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });
    if (!server.set_mount_point(
            "/vantor-patch", QFileInfo(mirrorDir).absoluteFilePath().toStdString())) {
        err << "error: cannot serve " << mirrorDir << "\n";
        return 1;
    }
    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                                : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        err << "error: cannot listen on 127.0.0.1:" << port << ": " << bindFailureReason() << "\n";
        return 1;
    }
    out << "Serving " << mirrorDir << " at http://127.0.0.1:" << bound << "/vantor-patch/\n";
    out.flush();
    return server.listen_after_bind() ? 0 : 1;
}
