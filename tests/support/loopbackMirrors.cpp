#include "loopbackMirrors.h"

#include <QElapsedTimer>
#include <QFile>

#include <chrono>

bool ToolMirror::start(const QString &mirrorDir, QString *error)
{
    // The server logs every request: into a file, which never fills as a pipe nobody reads
    // would (and then hold the server up).
    const QString logPath = logDir_.filePath(QStringLiteral("serve.log"));
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardOutputFile(logPath);
    process_.start(QStringLiteral(VANTOR_MIRROR_TOOL),
        { QStringLiteral("serve"), mirrorDir, QStringLiteral("--port"), QString::number(port_) });
    QElapsedTimer timer;
    timer.start();
    QByteArray said;
    while (!said.contains("Serving") && timer.elapsed() < 5000
        && process_.state() != QProcess::NotRunning) {
        process_.waitForFinished(50);
        QFile log(logPath);
        if (log.open(QIODevice::ReadOnly))
            said = log.read(4096);
    }
    if (said.contains("Serving"))
        return true;
    *error = QStringLiteral("vantor-mirror serve did not start: ") + QString::fromLocal8Bit(said);
    stop();
    return false;
}

void ToolMirror::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

bool LoopbackMirror::start(Server kind, const QString &mirrorDir, QString *error)
{
    if (kind == Server::Nginx) {
        nginx_ = std::make_unique<NginxMirror>(mirrorDir, port_);
        return nginx_->start(error);
    }
    tool_ = std::make_unique<ToolMirror>(port_);
    return tool_->start(mirrorDir, error);
}

bool StallingMirror::start()
{
    server_.Get(
        "/vantor-patch/patchlist", [this](const httplib::Request &, httplib::Response &reply) {
            reply.set_content(patchList_, "text/plain");
        });
    server_.Get(
        "/vantor-patch/stalled.dat", [this](const httplib::Request &, httplib::Response &reply) {
            stalledAsked_ = true;
            reply.set_content_provider(10000000, "application/octet-stream",
                [this](size_t offset, size_t, httplib::DataSink &sink) {
                    if (offset == 0)
                        return sink.write(std::string(4096, 's').data(), 4096);
                    for (int slice = 0; slice < 400 && !stopping_; ++slice)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    return false; // the transfer breaks off
                });
        });
    // The previous case's connections to this port may still be closing.
    server_.set_socket_options([](auto sock) {
        int yes = 1;
        setsockopt(
            sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&yes), sizeof yes);
    });
    if (!server_.bind_to_port("127.0.0.1", port_))
        return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return true;
}

void StallingMirror::stop()
{
    stopping_ = true;
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}
