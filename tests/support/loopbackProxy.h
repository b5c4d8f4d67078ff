#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// tinyproxy on 127.0.0.1 at a free port, in the foreground so that it is stopped by its own
// process id; what it was asked for is read from its log.
class LoopbackProxy {
public:
    LoopbackProxy() = default;
    ~LoopbackProxy() { stop(); }
    LoopbackProxy(const LoopbackProxy &) = delete;
    LoopbackProxy &operator=(const LoopbackProxy &) = delete;

    bool start(QString *error);
    void stop();
    int port() const { return port_; }
    QString address() const; // "127.0.0.1:PORT"

    // The request lines the proxy has been sent so far ("GET http://... HTTP/1.1").
    QStringList requests() const;

private:
    QTemporaryDir folder_;
    QProcess process_;
    int port_ = 0;
};
