#include "loopbackProxy.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {

int freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool answersOn(int port, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        if (socket.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

} // namespace

bool LoopbackProxy::start(QString *error)
{
    port_ = freeLoopbackPort();
    const QString conf = folder_.filePath(QStringLiteral("tinyproxy.conf"));
    QFile file(conf);
    if (!port_ || !file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("no port or no tinyproxy.conf");
        return false;
    }
    file.write(QStringLiteral("Port %1\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 20\n"
                              "MaxClients 16\nLogLevel Connect\nLogFile \"%2\"\n")
                   .arg(port_)
                   .arg(folder_.filePath(QStringLiteral("tinyproxy.log")))
                   .toUtf8());
    file.close();
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(
        QStringLiteral("tinyproxy"), { QStringLiteral("-d"), QStringLiteral("-c"), conf });
    if (!process_.waitForStarted(5000) || !answersOn(port_, 5000)) {
        *error = QStringLiteral("tinyproxy did not start: ")
            + QString::fromLocal8Bit(process_.readAll());
        stop();
        return false;
    }
    return true;
}

void LoopbackProxy::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

QString LoopbackProxy::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port_);
}

QStringList LoopbackProxy::requests() const
{
    QFile log(folder_.filePath(QStringLiteral("tinyproxy.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression request(
        QStringLiteral("Request \\(file descriptor \\d+\\): (.*)$"));
    QStringList lines;
    for (const QByteArray &line : log.readAll().split('\n')) {
        const QRegularExpressionMatch match = request.match(QString::fromUtf8(line).trimmed());
        if (match.hasMatch())
            lines << match.captured(1);
    }
    return lines;
}
