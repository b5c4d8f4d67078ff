#include "platform/proxyRules.h"

#include <QRegularExpression>
#include <QStringList>

namespace platform::proxyRules {

namespace {

// The lower case variable, else the upper case one, and which of them was read.
QString variableValue(const Variable &variable, const QByteArray &lower, QString *name)
{
    const QByteArray upper = lower.toUpper();
    for (const QByteArray &candidate : { lower, upper }) {
        const QString value = variable(candidate.constData()).trimmed();
        if (!value.isEmpty()) {
            if (name)
                *name = QString::fromLatin1(candidate);
            return value;
        }
    }
    return QString();
}

QStringList entriesOf(const QString &list, const QString &separators)
{
    return list.split(
        QRegularExpression(QStringLiteral("[%1\\s]+").arg(separators)), Qt::SkipEmptyParts);
}

// "*" stands for any run of characters; everything else is compared without regard to case.
bool matchesWildcard(const QString &pattern, const QString &text)
{
    const QStringList parts = pattern.toLower().split(QLatin1Char('*'));
    const QString subject = text.toLower();
    if (parts.size() == 1)
        return subject == parts.first();
    if (!subject.startsWith(parts.first()) || !subject.endsWith(parts.last()))
        return false;
    int at = parts.first().size();
    const int end = subject.size() - parts.last().size();
    for (int i = 1; i + 1 < parts.size(); ++i) {
        const int found = subject.indexOf(parts[i], at);
        if (found < 0 || found + parts[i].size() > end)
            return false;
        at = found + parts[i].size();
    }
    return at <= end;
}

} // namespace

bool listedInNoProxy(const QString &host, const QString &list)
{
    const QString name = host.toLower();
    for (QString entry : entriesOf(list, QStringLiteral(","))) {
        entry = entry.toLower();
        if (entry == QLatin1String("*"))
            return true;
        if (entry.startsWith(QLatin1Char('.')))
            entry.remove(0, 1);
        if (!entry.isEmpty() && (name == entry || name.endsWith(QLatin1Char('.') + entry)))
            return true;
    }
    return false;
}

bool fromVariables(const QUrl &url, const Variable &variable, ProxyRoute *route)
{
    QString name;
    const QString value
        = variableValue(variable, url.scheme().toLower().toLatin1() + "_proxy", &name);
    QString noProxyName;
    const QString noProxy = variableValue(variable, "no_proxy", &noProxyName);
    if (!noProxy.isEmpty() && listedInNoProxy(url.host(), noProxy)) {
        // Named as the source only where it overrules a proxy variable: a no_proxy that many
        // systems set by default would otherwise be in every log.
        *route = ProxyRoute { QString(), value.isEmpty() ? QString() : noProxyName, QString() };
        return true;
    }
    if (value.isEmpty())
        return false;
    const QString proxy = proxyUrl(value);
    if (proxy.isEmpty()) {
        route->problem = QStringLiteral("Ignoring %1: \"%2\" is not a proxy address")
                             .arg(name, withoutCredentials(value));
        return false;
    }
    *route = ProxyRoute { proxy, name, QString() };
    return true;
}

QString proxyUrl(const QString &text)
{
    QString address = text.trimmed();
    if (address.isEmpty())
        return QString();
    if (!address.contains(QLatin1String("://")))
        address.prepend(QLatin1String("http://"));
    const QUrl url(address, QUrl::StrictMode);
    static const QStringList schemes { QStringLiteral("http"), QStringLiteral("https"),
        QStringLiteral("socks4"), QStringLiteral("socks4a"), QStringLiteral("socks5"),
        QStringLiteral("socks5h") };
    if (!url.isValid() || url.host().isEmpty() || !schemes.contains(url.scheme().toLower()))
        return QString();
    return address;
}

QString fromProxyList(const QString &list, const QString &scheme)
{
    const QStringList entries = entriesOf(list, QStringLiteral(";"));
    QString socks;
    for (const QString &entry : entries) {
        const int equals = entry.indexOf(QLatin1Char('='));
        if (equals < 0) {
            // One proxy for every scheme, or a proxy script's list: the first usable one counts.
            const QString proxy = proxyUrl(entry);
            if (!proxy.isEmpty())
                return proxy;
            continue;
        }
        const QString key = entry.left(equals).trimmed().toLower();
        const QString proxy = proxyUrl(entry.mid(equals + 1));
        if (key == scheme.toLower() && !proxy.isEmpty())
            return proxy;
        if (key == QLatin1String("socks") && socks.isEmpty()
            && !entry.contains(QLatin1String("://")))
            socks = proxyUrl(QStringLiteral("socks4://") + entry.mid(equals + 1).trimmed());
    }
    return socks;
}

bool bypassed(const QUrl &url, const QString &list)
{
    const QString host = url.host();
    const QString scheme = url.scheme().toLower();
    const QString port = QString::number(url.port(scheme == QLatin1String("https") ? 443 : 80));
    const QStringList forms { host, host + QLatin1Char(':') + port,
        scheme + QLatin1String("://") + host,
        scheme + QLatin1String("://") + host + QLatin1Char(':') + port };
    for (const QString &entry : entriesOf(list, QStringLiteral(";,"))) {
        if (entry.compare(QLatin1String("<local>"), Qt::CaseInsensitive) == 0) {
            if (!host.contains(QLatin1Char('.')) && !host.contains(QLatin1Char(':')))
                return true;
            continue;
        }
        for (const QString &form : forms) {
            if (matchesWildcard(entry, form))
                return true;
        }
    }
    return false;
}

QString withoutCredentials(const QString &proxy)
{
    // Textually, so that an address that does not parse loses its password too.
    const int schemeEnd = proxy.indexOf(QLatin1String("://"));
    const int hostStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    int pathStart = proxy.indexOf(QLatin1Char('/'), hostStart);
    if (pathStart < 0)
        pathStart = proxy.size();
    const int at = pathStart > hostStart ? proxy.lastIndexOf(QLatin1Char('@'), pathStart - 1) : -1;
    if (at < hostStart)
        return proxy;
    return proxy.left(hostStart) + proxy.mid(at + 1);
}

} // namespace platform::proxyRules
