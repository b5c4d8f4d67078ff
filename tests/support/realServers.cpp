#include "realServers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

#ifdef Q_OS_LINUX
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

bool haveProgram(const QString &name)
{
    return !QStandardPaths::findExecutable(name).isEmpty()
        || QFileInfo(QStringLiteral("/usr/sbin/") + name).isExecutable();
}

namespace {

bool waitForPort(int port, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        if (probe.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

} // namespace

NginxMirror::NginxMirror(const QString &mirrorDir, int port)
    : mirrorDir_(QFileInfo(mirrorDir).absoluteFilePath())
    , port_(port)
{
}

NginxMirror::~NginxMirror()
{
    stop();
}

bool NginxMirror::start(QString *error)
{
    // nginx's workers may run as another user: they must be able to read.
    QFile::setPermissions(prefix_.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadOther | QFileDevice::ExeOther);
    const QString conf = prefix_.filePath(QStringLiteral("nginx.conf"));
    QFile file(conf);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write nginx.conf");
        return false;
    }
    file.write(QStringLiteral("daemon off;\n"
                              "master_process on;\n"
                              "worker_processes 1;\n"
                              "pid %1/nginx.pid;\n"
                              "error_log %1/error.log;\n"
                              "events { worker_connections 64; }\n"
                              "http {\n"
                              "  access_log off;\n"
                              "  client_body_temp_path %1/body;\n"
                              "  proxy_temp_path %1/proxy;\n"
                              "  fastcgi_temp_path %1/fastcgi;\n"
                              "  uwsgi_temp_path %1/uwsgi;\n"
                              "  scgi_temp_path %1/scgi;\n"
                              "  server {\n"
                              "    listen 127.0.0.1:%2;\n"
                              "    location /vantor-patch/ { alias %3/; }\n"
                              "  }\n"
                              "}\n")
                   .arg(prefix_.path())
                   .arg(port_)
                   .arg(mirrorDir_)
                   .toUtf8());
    file.close();
    const QString nginx = QFileInfo(QStringLiteral("/usr/sbin/nginx")).isExecutable()
        ? QStringLiteral("/usr/sbin/nginx")
        : QStringLiteral("nginx");
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(nginx, { QStringLiteral("-p"), prefix_.path(), QStringLiteral("-c"), conf });
    if (!process_.waitForStarted(5000) || !waitForPort(port_, 5000)) {
        *error
            = QStringLiteral("nginx did not start: ") + QString::fromLocal8Bit(process_.readAll());
        stop();
        return false;
    }
    return true;
}

void NginxMirror::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate(); // SIGTERM to our own master process: fast shutdown
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

QString NginxMirror::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/vantor-patch/").arg(port_);
}

VirtualDisplay::~VirtualDisplay()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(2000);
    }
}

bool VirtualDisplay::start(QString *error)
{
    // -displayfd: Xvfb picks a free display number and writes it to fd 1.
    process_.start(QStringLiteral("Xvfb"),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
            QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-noreset"),
            QStringLiteral("-nolisten"), QStringLiteral("tcp") });
    if (!process_.waitForStarted(5000)) {
        *error = QStringLiteral("Xvfb did not start");
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    QByteArray number;
    while (!number.contains('\n') && timer.elapsed() < 10000) {
        process_.waitForReadyRead(200);
        number += process_.readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        *error = QStringLiteral("Xvfb gave no display number");
        return false;
    }
    name_ = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    return true;
}

#ifdef Q_OS_LINUX
namespace {

// The process id a client put on its window; 0 when there is none.
qint64 windowPid(Display *display, Window window)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None)
        return 0;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    qint64 pid = 0;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
            &count, &after, &data)
            == Success
        && data) {
        if (format == 32 && count == 1)
            pid = qint64(*reinterpret_cast<unsigned long *>(data));
        XFree(data);
    }
    return pid;
}

// pid 0 matches any process.
Window findWindow(Display *display, Window parent, const QByteArray &title, qint64 pid = 0)
{
    char *name = nullptr;
    if (XFetchName(display, parent, &name) && name) {
        const bool found = title == name && (pid == 0 || windowPid(display, parent) == pid);
        XFree(name);
        if (found)
            return parent;
    }
    Window root, ignored, *children = nullptr;
    unsigned count = 0;
    Window match = 0;
    if (XQueryTree(display, parent, &root, &ignored, &children, &count)) {
        for (unsigned i = 0; i < count && !match; ++i)
            match = findWindow(display, children[i], title, pid);
        if (children)
            XFree(children);
    }
    return match;
}

// A window that closes while the tree is walked answers BadWindow; Xlib's own handler would end
// the test program for it. Such a window is simply not found.
int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

template <typename Action>
bool withWindow(const QString &displayName, const QString &title, Action action, qint64 pid = 0)
{
    Display *display = XOpenDisplay(displayName.toLatin1().constData());
    if (!display)
        return false;
    const auto previous = XSetErrorHandler(ignoreXError);
    const Window window = findWindow(display, DefaultRootWindow(display), title.toUtf8(), pid);
    if (window)
        action(display, window);
    XSync(display, False); // the errors of this walk reach the handler above
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return window != 0;
}

void sendCloseRequest(Display *display, Window window)
{
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

} // namespace

bool VirtualDisplay::closeWindowOn(const QString &display, const QString &title)
{
    return withWindow(display, title, sendCloseRequest);
}

bool VirtualDisplay::closeWindowOf(qint64 pid, const QString &title) const
{
    return withWindow(name_, title, sendCloseRequest, pid);
}

bool VirtualDisplay::hasWindowOf(qint64 pid, const QString &title) const
{
    return withWindow(
        name_, title, [](Display *, Window) {}, pid);
}

bool VirtualDisplay::hasWindow(const QString &title) const
{
    return withWindow(name_, title, [](Display *, Window) {});
}
#else
bool VirtualDisplay::closeWindowOn(const QString &, const QString &)
{
    return false;
}
bool VirtualDisplay::hasWindow(const QString &) const
{
    return false;
}
bool VirtualDisplay::closeWindowOf(qint64, const QString &) const
{
    return false;
}
bool VirtualDisplay::hasWindowOf(qint64, const QString &) const
{
    return false;
}
#endif
