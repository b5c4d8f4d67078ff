#include "engine/net/proxyRoutes.h"

#include "engine/base/log.h"
#include "platform/proxyRules.h"

#include <QUrl>

namespace logOperation {
// The records of the proxy routes, written from the worker's thread among its own.
constexpr char proxyFor[] = "proxyFor";
} // namespace logOperation

QString ProxyRoutes::proxyFor(const QString &url)
{
    const QUrl address(url);
    const QString origin = address.toString(
        QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    const auto known = byOrigin_.constFind(origin);
    if (known != byOrigin_.constEnd())
        return *known;

    const platform::ProxyRoute route = resolver_(url);
    if (!route.problem.isEmpty())
        LOG_WARNING(logger_, logOperation::proxyFor, route.problem);
    const QString host = address.port() < 0
        ? address.host()
        : QStringLiteral("%1:%2").arg(address.host()).arg(address.port());
    if (!route.proxy.isEmpty())
        LOG_INFO(logger_, logOperation::proxyFor,
            QStringLiteral("Connecting to %1 through the proxy %2 set by %3")
                .arg(host, platform::proxyRules::withoutCredentials(route.proxy), route.source));
    else if (!route.source.isEmpty())
        LOG_INFO(logger_, logOperation::proxyFor,
            QStringLiteral("Connecting to %1 directly, as %2 says").arg(host, route.source));
    byOrigin_.insert(origin, route.proxy);
    return route.proxy;
}
