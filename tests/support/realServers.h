#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// nginx serving a mirror folder at http://127.0.0.1:PORT/vantor-patch/, run
// in the foreground so that it is stopped by its own process id. httpConfig goes into the
// http block before the server, locationConfig into the mirror's location (e.g. headers).
class NginxMirror {
public:
    NginxMirror(const QString &mirrorDir, int port, const QString &httpConfig = QString(),
        const QString &locationConfig = QString());
    ~NginxMirror();
    NginxMirror(const NginxMirror &) = delete;
    NginxMirror &operator=(const NginxMirror &) = delete;

    bool start(QString *error);
    void stop();
    QString baseUrl() const; // ends in "/vantor-patch/"

private:
    QString mirrorDir_;
    int port_;
    QString httpConfig_, locationConfig_;
    QTemporaryDir prefix_;
    QProcess process_;
};

// An X server of its own (Xvfb), so the real window can be shown, grabbed and
// closed the way a window manager closes it for the user.
class VirtualDisplay {
public:
    VirtualDisplay() = default;
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    bool start(QString *error);
    QString name() const { return name_; } // e.g. ":42"

    // Sends the close request (WM_DELETE_WINDOW) to the top-level window
    // with this title, as a window manager does when the user clicks the
    // close button. False when no such window exists.
    bool closeWindow(const QString &title) const { return closeWindowOn(name_, title); }
    bool hasWindow(const QString &title) const;
    static bool closeWindowOn(const QString &display, const QString &title);
    // The same for the window of that title that the process with this id shows
    // (_NET_WM_PID), where several processes show windows of one title.
    bool closeWindowOf(qint64 pid, const QString &title) const;
    bool hasWindowOf(qint64 pid, const QString &title) const;

private:
    QProcess process_;
    QString name_;
};

bool haveProgram(const QString &name);
