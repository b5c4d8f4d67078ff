#pragma once

#include "platform/platform.h"

#include <QHash>
#include <QString>

#include <functional>

class Logger;

// The route of each host that an HTTP client talks to, as the player's proxy settings give it
// (platform::proxyFor). Asked once per scheme, host and port, since a proxy script may take a
// while; the first time a setting chooses a route the log says which and through what proxy,
// never with the user name and password that a proxy address may carry. Used from one thread.
class ProxyRoutes {
public:
    using Resolver = std::function<platform::ProxyRoute(const QString &url)>;

    explicit ProxyRoutes(Resolver resolver = platform::proxyFor)
        : resolver_(std::move(resolver))
    {
    }
    void setLogger(Logger *logger) { logger_ = logger; }

    // The proxy for url as libcurl takes it; empty for a direct connection.
    QString proxyFor(const QString &url);

private:
    Resolver resolver_;
    Logger *logger_ = nullptr;
    QHash<QString, QString> byOrigin_;
    QString lastOriginText_; // the "scheme://authority" text of the last url asked about
    QString lastProxy_; // and its answer
};
