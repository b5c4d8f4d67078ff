#include "serveRequests.h"

#include "cacheHeaders.h"

#include <QDateTime>

#include <httplib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

const std::string kMountPoint = "/vantor-patch/";

// A request's own text as the log shows it: control characters (which a client can put into
// a path as %1b and the like) written as \xNN, so the log cannot drive the terminal.
QString logged(const std::string &text)
{
    QString shown;
    for (const QChar c : QString::fromStdString(text))
        shown += c.unicode() < 0x20 || c.unicode() == 0x7f
            ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
            : QString(c);
    return shown;
}

} // namespace

void addCacheHeaders(const httplib::Request &request, httplib::Response &response)
{
    const std::string &path = request.path;
    const QString name = path.rfind(kMountPoint, 0) == 0
        ? QString::fromStdString(path.substr(kMountPoint.size()))
        : QString::fromStdString(path);
    response.set_header(
        "Cache-Control", cacheHeaders::recommended(cacheHeaders::kindOf(name)).toStdString());
}

void logRequest(const httplib::Request &request, const httplib::Response &response)
{
    static std::mutex lock;
    const QByteArray line
        = QStringLiteral("%1 %2 %3 %4 %5 %6\n")
              .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                  logged(request.remote_addr), logged(request.method), logged(request.path))
              .arg(response.status)
              .arg(qulonglong(response.body.size()))
              .toUtf8();
    std::lock_guard<std::mutex> guard(lock);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

QString bindFailureReason()
{
#ifdef _WIN32
    const int code = WSAGetLastError();
    if (code == WSAEADDRINUSE)
        return QStringLiteral("the port is in use (another server listens on it)");
    if (code == WSAEACCES)
        return QStringLiteral("permission denied");
    return QStringLiteral("socket error %1").arg(code);
#else
    const int code = errno;
    if (code == EADDRINUSE)
        return QStringLiteral("the port is in use (another server listens on it)");
    if (code == EACCES)
        return QStringLiteral("permission denied (ports below 1024 need root)");
    return QString::fromLocal8Bit(std::strerror(code));
#endif
}
