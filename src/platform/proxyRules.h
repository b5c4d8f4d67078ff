#pragma once

#include "platform/platform.h"

#include <QString>
#include <QUrl>

#include <functional>

// The rules by which a proxy setting picks the route of a request, the same on every system:
// the variables' rule and the forms of Windows' own setting, so that both are tested anywhere.
namespace platform::proxyRules {

// An environment variable's value, empty when it is not set.
using Variable = std::function<QString(const char *name)>;

// The variables' say on url. no_proxy (or NO_PROXY) lists the hosts that are always reached
// directly: names and domains (".example.org" and "example.org" both cover its sub-domains),
// IP addresses, or "*" for every host; apart by commas or blanks (the route's source names
// no_proxy only where a proxy variable for the scheme is set). Otherwise the scheme's
// variable (http_proxy for http, https_proxy for https; HTTP_PROXY, HTTPS_PROXY when the lower
// case one is not set) names the proxy. True when the variables decided; false when they leave
// the route open, also when the scheme's variable holds no proxy address (route->problem says so).
bool fromVariables(const QUrl &url, const Variable &variable, ProxyRoute *route);

// True when no_proxy's list covers host.
bool listedInNoProxy(const QString &host, const QString &list);

// A proxy address as a player writes it ("host:port", "http://host:port/", with or without
// user:password@) as libcurl takes it: "http://" where no scheme is given. Empty when the text
// is not the address of an http, https or SOCKS proxy.
QString proxyUrl(const QString &text);

// Windows' proxy list: one proxy for every scheme ("host:port"), or one per scheme
// ("http=host:port;https=host:port", where a "socks=" entry serves the schemes not named), or
// what a proxy script gives ("host:port;host2:port", the first counts). The proxy for scheme
// as libcurl takes it, empty when the list has none for it.
QString fromProxyList(const QString &list, const QString &scheme);

// Windows' bypass list ("<local>;*.example.org;10.*", apart by semicolons or blanks): true when
// it covers url. "<local>" covers host names without a dot; "*" stands for any run of
// characters; an entry is compared, without regard to case, with the host, host:port,
// scheme://host and scheme://host:port.
bool bypassed(const QUrl &url, const QString &list);

// The proxy's URL without the user name and password it may carry, for the log.
QString withoutCredentials(const QString &proxy);

} // namespace platform::proxyRules
