#include "engine/net/proxyRoutes.h"

#include "engine/base/log.h"
#include "platform/proxyRules.h"

#include <QUrl>

namespace logOperation {
// The records of the proxy routes, written from the worker's thread among its own.
constexpr char proxyFor[] = "proxyFor";
} // namespace logOperation

namespace {

// The text of url up to its path, query or fragment: "scheme://authority", which alone decides
// the origin; empty when url does not start with a scheme and "//".
QStringView originText(const QString &url)
{
    const int marker = url.indexOf(QLatin1String("://"));
    if (marker <= 0 || !url.at(0).isLetter())
        return {};
    for (int i = 1; i < marker; ++i) {
        const QChar c = url.at(i);
        if (!(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-')
                || c == QLatin1Char('.')))
            return {};
    }
    int end = marker + 3;
    while (end < url.size() && url.at(end) != QLatin1Char('/') && url.at(end) != QLatin1Char('?')
        && url.at(end) != QLatin1Char('#'))
        ++end;
    return QStringView(url).left(end);
}

} // namespace

QString ProxyRoutes::proxyFor(const QString &url)
{
    // The files of a run come from one mirror: the last origin's answer is taken without
    // parsing the address again.
    const QStringView text = originText(url);
    if (!text.isEmpty() && text == lastOriginText_)
        return lastProxy_;
    lastOriginText_ = text.toString();
    const QUrl address(url);
    const QString origin = address.toString(
        QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    const auto known = byOrigin_.constFind(origin);
    if (known != byOrigin_.constEnd()) {
        lastProxy_ = *known;
        return *known;
    }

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
    lastProxy_ = route.proxy;
    return route.proxy;
}
