#pragma once

#include "realServers.h"

#include <QByteArray>
#include <QMetaType>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

// Mirrors on a loopback port for the tests that run a whole launcher against one.

// `vantor-mirror serve` on the folder, stopped by its own process id.
class ToolMirror {
public:
    explicit ToolMirror(int port)
        : port_(port)
    {
    }
    ~ToolMirror() { stop(); }

    bool start(const QString &mirrorDir, QString *error);
    void stop();

private:
    int port_;
    QTemporaryDir logDir_;
    QProcess process_;
};

enum class Server { Nginx, MirrorTool };
Q_DECLARE_METATYPE(Server)

// Whichever server serves the mirror folder on the port.
class LoopbackMirror {
public:
    explicit LoopbackMirror(int port)
        : port_(port)
    {
    }
    bool start(Server kind, const QString &mirrorDir, QString *error);

private:
    int port_;
    std::unique_ptr<NginxMirror> nginx_;
    std::unique_ptr<ToolMirror> tool_;
};

// A mirror whose one file "stalled.dat" never finishes: its first 4 KiB come at once, then
// nothing for up to 20 s, so that a run is still fetching it when the window is closed.
// cpp-httplib in a thread of this process.
class StallingMirror {
public:
    StallingMirror(const QByteArray &patchList, int port)
        : patchList_(patchList.toStdString())
        , port_(port)
    {
    }
    ~StallingMirror() { stop(); }

    bool start();
    void stop();
    bool stalledAsked() const { return stalledAsked_; }

private:
    std::string patchList_;
    int port_;
    httplib::Server server_;
    std::thread thread_;
    std::atomic<bool> stopping_ { false };
    std::atomic<bool> stalledAsked_ { false };
};
