#include "mirrorServe.h"

#include "serveRequests.h"

#include <QFileInfo>
#include <QTextStream>

#include <httplib.h>

#include <algorithm>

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
    // The decoded path goes to the file system as a C string: "a.txt%00.html" would be served
    // as a.txt. No listed name holds a control character, so a path with one (NUL, the other
    // C0 controls, DEL) names no mirror file.
    server.set_pre_routing_handler(
        [](const httplib::Request &request, httplib::Response &response) {
            const bool control = std::any_of(request.path.begin(), request.path.end(),
                [](char c) { return (c >= 0 && c < 0x20) || c == 0x7f; });
            if (!control)
                return httplib::Server::HandlerResponse::Unhandled;
            response.status = 400;
            response.set_content("a control character in the path\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });
    server.set_post_routing_handler(addCacheHeaders);
    server.set_logger(logRequest);
    // Launchers fetch thousands of files over one connection.
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(30);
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
