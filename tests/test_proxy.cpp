// The route to the mirror through the player's proxy: the variables' rule, the forms of
// Windows' own setting, and whole runs of the worker behind a real proxy on loopback.
#include "engine/base/log.h"
#include "engine/net/proxyRoutes.h"
#include "engine/run/patcher.h"
#include "fixtures.h"
#include "logRecords.h"
#include "loopbackProxy.h"
#include "patcherProbe.h"
#include "platform/platform.h"
#include "platform/proxyRules.h"
#include "realServers.h"
#include "scratch.h"
#include "testServer.h"
#include "testSettings.h"

#include <QMap>
#include <QtTest>

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

const char *const kProxyVariables[]
    = { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY" };

// The proxy variables of this process, set for one test and put back as they were.
class ProxyVariables {
public:
    explicit ProxyVariables(const QStringList &assignments)
    {
        for (const char *name : kProxyVariables) {
            if (qEnvironmentVariableIsSet(name))
                saved_.insert(name, qgetenv(name));
            qunsetenv(name);
        }
        for (const QString &assignment : assignments) {
            const int equals = assignment.indexOf(QLatin1Char('='));
            qputenv(assignment.left(equals).toLatin1().constData(),
                assignment.mid(equals + 1).toUtf8());
        }
    }
    ~ProxyVariables()
    {
        for (const char *name : kProxyVariables) {
            if (saved_.contains(name))
                qputenv(name, saved_.value(name));
            else
                qunsetenv(name);
        }
    }

private:
    QMap<QByteArray, QByteArray> saved_;
};

#ifdef Q_OS_WIN
const bool onWindows = true;
#else
const bool onWindows = false;
#endif

bool hasOneNameInTwoCases(const QStringList &assignments)
{
    QSet<QString> names;
    for (const QString &assignment : assignments)
        names.insert(assignment.section(QLatin1Char('='), 0, 0).toLower());
    return names.size() < assignments.size();
}

} // namespace

class ProxyTest : public QObject {
    Q_OBJECT

private slots:
    void variablesChooseTheRoute_data();
    void variablesChooseTheRoute();
    void windowsSettingForms_data();
    void windowsSettingForms();
    void credentialsStayOutOfTheLog_data();
    void credentialsStayOutOfTheLog();
    void runGoesThroughTheProxy_data();
    void runGoesThroughTheProxy();
    void routesAreAskedOncePerOrigin();
    void systemSettingOnWindows_data();
    void systemSettingOnWindows();
};

void ProxyTest::variablesChooseTheRoute_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<bool>("decided");
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("problem");
    const QString http = QStringLiteral("http://m.example.org/vantor-patch/patchlist");
    const QString https = QStringLiteral("https://m.example.org/vantor-patch/patchlist");
    QTest::newRow("nothing set") << http << QStringList {} << false << ""
                                 << ""
                                 << "";
    QTest::newRow("http_proxy, host and port only")
        << http << QStringList { "http_proxy=127.0.0.1:3128" } << true << "http://127.0.0.1:3128"
        << "http_proxy"
        << "";
    QTest::newRow("https_proxy for https")
        << https << QStringList { "http_proxy=a.example:1", "https_proxy=http://b.example:2/" }
        << true << "http://b.example:2/"
        << "https_proxy"
        << "";
    QTest::newRow("http_proxy is not for https")
        << https << QStringList { "http_proxy=a.example:1" } << false << ""
        << ""
        << "";
    QTest::newRow("upper case when lower case is unset")
        << http << QStringList { "HTTP_PROXY=a.example:1" } << true << "http://a.example:1"
        << "HTTP_PROXY"
        << "";
    QTest::newRow("lower case first")
        << http << QStringList { "http_proxy=a.example:1", "HTTP_PROXY=b.example:2" } << true
        << "http://a.example:1"
        << "http_proxy"
        << "";
    QTest::newRow("password kept for the connection")
        << http << QStringList { "http_proxy=http://player:secret@a.example:1" } << true
        << "http://player:secret@a.example:1"
        << "http_proxy"
        << "";
    QTest::newRow("SOCKS proxy") << http << QStringList { "http_proxy=socks5h://a.example:1080" }
                                 << true << "socks5h://a.example:1080"
                                 << "http_proxy"
                                 << "";
    QTest::newRow("no_proxy domain covers its sub-domains")
        << http << QStringList { "http_proxy=a.example:1", "no_proxy=localhost, .example.org" }
        << true << ""
        << "no_proxy"
        << "";
    QTest::newRow("no_proxy name without a dot")
        << http << QStringList { "http_proxy=a.example:1", "no_proxy=EXAMPLE.org" } << true << ""
        << "no_proxy"
        << "";
    QTest::newRow("no_proxy is no suffix of another name")
        << "http://m.badexample.org/x"
        << QStringList { "http_proxy=a.example:1", "no_proxy=example.org" } << true
        << "http://a.example:1"
        << "http_proxy"
        << "";
    QTest::newRow("no_proxy address")
        << "http://127.0.0.1:18511/x"
        << QStringList { "http_proxy=a.example:1", "NO_PROXY=127.0.0.1" } << true << ""
        << "NO_PROXY"
        << "";
    QTest::newRow("no_proxy star without a proxy variable: direct, unnamed")
        << http << QStringList { "no_proxy=*" } << true << ""
        << ""
        << "";
    QTest::newRow("not a proxy address: passed over, password left out")
        << http << QStringList { "http_proxy=ftp://player:secret@a.example:1" } << false << ""
        << ""
        << "Ignoring http_proxy: \"ftp://a.example:1\" is not a proxy address";
}

void ProxyTest::variablesChooseTheRoute()
{
    QFETCH(QString, url);
    QFETCH(QStringList, variables);
    QFETCH(bool, decided);
    QFETCH(QString, proxy);
    QFETCH(QString, source);
    QFETCH(QString, problem);
    QMap<QString, QString> values;
    for (const QString &assignment : variables)
        values.insert(
            assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
    platform::ProxyRoute route;
    QCOMPARE(platform::proxyRules::fromVariables(
                 QUrl(url),
                 [&](const char *name) { return values.value(QString::fromLatin1(name)); }, &route),
        decided);
    QCOMPARE(route.proxy, proxy);
    QCOMPARE(route.source, source);
    QCOMPARE(route.problem, problem);

    // The platform's own answer reads the same variables first, on every system. Windows
    // knows no letter case in variable names: there one name in two cases is one variable.
    if (decided && !(onWindows && hasOneNameInTwoCases(variables))) {
        const ProxyVariables set(variables);
        const platform::ProxyRoute own = platform::proxyFor(url);
        QCOMPARE(own.proxy, proxy);
        QCOMPARE(
            own.source.compare(source, onWindows ? Qt::CaseInsensitive : Qt::CaseSensitive), 0);
    }
}

void ProxyTest::windowsSettingForms_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("bypass");
    QTest::addColumn<QString>("proxy"); // empty: direct
    const QString http = QStringLiteral("http://m.example.org/x");
    const QString https = QStringLiteral("https://m.example.org/x");
    QTest::newRow("one proxy for every scheme") << https << "127.0.0.1:3128"
                                                << ""
                                                << "http://127.0.0.1:3128";
    QTest::newRow("one per scheme") << https << "http=a.example:1;https=b.example:2"
                                    << ""
                                    << "http://b.example:2";
    QTest::newRow("SOCKS for a scheme not named")
        << https << "http=a.example:1;socks=s.example:1080"
        << ""
        << "socks4://s.example:1080";
    QTest::newRow("none for this scheme") << https << "http=a.example:1"
                                          << ""
                                          << "";
    QTest::newRow("a proxy script's list: the first") << http << "a.example:1; b.example:2"
                                                      << ""
                                                      << "http://a.example:1";
    QTest::newRow("<local> covers a name without a dot") << "http://mirror/x"
                                                         << "a.example:1"
                                                         << "<local>"
                                                         << "";
    QTest::newRow("<local> leaves a dotted name") << http << "a.example:1"
                                                  << "<local>"
                                                  << "http://a.example:1";
    QTest::newRow("wildcard domain") << "http://cdn.Example.ORG/x"
                                     << "a.example:1"
                                     << "<local>; *.example.org;10.*"
                                     << "";
    QTest::newRow("wildcard address") << "http://10.1.2.3/x"
                                      << "a.example:1"
                                      << "*.example.org;10.*"
                                      << "";
    QTest::newRow("host and port") << "http://127.0.0.1:18511/x"
                                   << "a.example:1"
                                   << "127.0.0.1:18511"
                                   << "";
    QTest::newRow("scheme and host") << https << "a.example:1"
                                     << "https://m.example.org"
                                     << "";
    QTest::newRow("not covered") << "http://other.org/x"
                                 << "a.example:1"
                                 << "*.example.org;other.org:8080"
                                 << "http://a.example:1";
}

void ProxyTest::windowsSettingForms()
{
    QFETCH(QString, url);
    QFETCH(QString, list);
    QFETCH(QString, bypass);
    QFETCH(QString, proxy);
    const QUrl address(url);
    const bool direct = platform::proxyRules::bypassed(address, bypass);
    QCOMPARE(
        direct ? QString() : platform::proxyRules::fromProxyList(list, address.scheme()), proxy);
}

void ProxyTest::credentialsStayOutOfTheLog_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("shown");
    QTest::newRow("user and password") << "http://player:s%40cret@127.0.0.1:3128"
                                       << "http://127.0.0.1:3128";
    QTest::newRow("@ in the password") << "http://player:s@cret@a.example:1/"
                                       << "http://a.example:1/";
    QTest::newRow("no scheme") << "player:secret@a.example:1"
                               << "a.example:1";
    QTest::newRow("none") << "http://a.example:1"
                          << "http://a.example:1";
    QTest::newRow("@ in the path only") << "http://a.example:1/p@th"
                                        << "http://a.example:1/p@th";
}

void ProxyTest::credentialsStayOutOfTheLog()
{
    QFETCH(QString, proxy);
    QFETCH(QString, shown);
    QCOMPARE(platform::proxyRules::withoutCredentials(proxy), shown);
}

void ProxyTest::runGoesThroughTheProxy_data()
{
    QTest::addColumn<QStringList>("variables"); // %1: the proxy's host:port
    QTest::addColumn<bool>("throughProxy");
    QTest::addColumn<QString>("record"); // %1: the proxy's host:port, %2: the mirror's
    QTest::newRow("http_proxy with a password")
        << QStringList { "http_proxy=http://player:secret@%1" } << true
        << "INFO proxyFor Connecting to %2 through the proxy http://%1 set by http_proxy";
    // libcurl alone never reads the upper case HTTP_PROXY.
    QTest::newRow("HTTP_PROXY") << QStringList { "HTTP_PROXY=%1" } << true
                                << "INFO proxyFor Connecting to %2 through the proxy http://%1 set "
                                   "by HTTP_PROXY";
    QTest::newRow("no_proxy lists the mirror")
        << QStringList { "http_proxy=%1", "no_proxy=localhost,127.0.0.1" } << false
        << "INFO proxyFor Connecting to %2 directly, as no_proxy says";
}

void ProxyTest::runGoesThroughTheProxy()
{
#ifdef Q_OS_WIN
    QSKIP("POSIX only: tinyproxy is a Linux program; the Wine end-to-end run puts the real "
          "launcher behind it");
#endif
    QFETCH(QStringList, variables);
    QFETCH(bool, throughProxy);
    QFETCH(QString, record);
    if (!haveProgram(QStringLiteral("tinyproxy")))
        QSKIP("tinyproxy is not installed");
    LoopbackProxy proxy;
    QString error;
    QVERIFY2(proxy.start(&error), qPrintable(error));
    TestServer mirror;
    mirror.serve(QStringLiteral("/m/a.txt"), "patched");
    QVERIFY(mirror.start());
    const QString mirrorHost = QStringLiteral("127.0.0.1:%1").arg(mirror.port());
    const QString listUrl = mirror.url(QStringLiteral("/vantor-patch/patchlist"));
    RunSettings settings = loopbackSettings({ listUrl });
    settings.connectTimeoutMs = 4000;
    settings.stallTimeoutMs = 4000;
    mirror.serve(QStringLiteral("/vantor-patch/patchlist"),
        QStringLiteral("Version\t%1\nPatchUrl\t%2\na.txt\t%3\n")
            .arg(settings.currentVersion)
            .arg(mirror.url(QStringLiteral("/m/")), crcOf("patched"))
            .toUtf8());

    ScratchFolder folder;
    {
        ProxyVariables set(variables.replaceInStrings(QStringLiteral("%1"), proxy.address()));
        Logger log;
        QVERIFY(log.open(folder.file(QStringLiteral("patch.log"))));
        PatcherCommunication comm;
        EmissionRecorder recorder(&comm);
        Patcher patcher(&comm, settings);
        patcher.setLogger(log);
        patcher.start();
        const bool finished = recorder.waitForFinished(20000);
        if (!finished)
            patcher.requestInterruption();
        patcher.wait(5000);
        QVERIFY(finished);
    }

    QCOMPARE(folder.read(QStringLiteral("a.txt")), QByteArray("patched"));
    const QStringList expectedRequests { QStringLiteral("GET %1 HTTP/1.1").arg(listUrl),
        QStringLiteral("GET %1 HTTP/1.1").arg(mirror.url(QStringLiteral("/m/a.txt"))) };
    QCOMPARE(proxy.requests(), throughProxy ? expectedRequests : QStringList());
    const QStringList records = summarizeLog(folder.file(QStringLiteral("patch.log")));
    // One record for the one host of the run, before its first request.
    QCOMPARE(records.filter(QStringLiteral(" proxyFor ")),
        QStringList { record.replace(QStringLiteral("%1"), proxy.address())
                          .replace(QStringLiteral("%2"), mirrorHost) });
    QVERIFY(!readFile(folder.file(QStringLiteral("patch.log"))).contains("secret"));
}

// Each address gets the route of its own scheme, host and port, and the setting is asked once
// for each of them, however the addresses of one origin follow each other.
void ProxyTest::routesAreAskedOncePerOrigin()
{
    QStringList asked;
    ProxyRoutes routes([&asked](const QString &url) {
        asked << url;
        platform::ProxyRoute route;
        route.proxy = QUrl(url).host() == QLatin1String("near.example")
            ? QString()
            : QStringLiteral("http://proxy.example:%1").arg(QUrl(url).port(80));
        return route;
    });
    const struct {
        const char *url;
        const char *proxy;
    } cases[] = {
        { "http://far.example:81/a/b.vnx", "http://proxy.example:81" },
        { "http://far.example:81/a/c.vnx", "http://proxy.example:81" },
        { "http://far.example:81?q", "http://proxy.example:81" },
        { "http://far.example:82/a/b.vnx", "http://proxy.example:82" },
        { "http://near.example/x", "" },
        { "http://far.example:81#f", "http://proxy.example:81" },
        { "HTTP://FAR.example:81/a", "http://proxy.example:81" },
        { "http://user@far.example:81/a", "http://proxy.example:81" },
        { "http://near.example:81/x", "" },
        { "http://far.example/x", "http://proxy.example:80" },
    };
    for (const auto &c : cases)
        QCOMPARE(routes.proxyFor(QLatin1String(c.url)), QLatin1String(c.proxy));
    QCOMPARE(asked,
        (QStringList { "http://far.example:81/a/b.vnx", "http://far.example:82/a/b.vnx",
            "http://near.example/x", "http://near.example:81/x", "http://far.example/x" }));
}

void ProxyTest::systemSettingOnWindows_data()
{
    QTest::addColumn<int>("enabled"); // 1: the fixed proxy; +2: automatic detection
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("override");
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("script"); // a path on a loopback server, %1 its URL
    QTest::addColumn<QString>("problem");
    const QString http = QStringLiteral("http://m.example.org/x");
    const QString https = QStringLiteral("https://m.example.org/x");
    const QString system = QStringLiteral("the system's proxy setting");
    QTest::newRow("fixed proxy") << 1 << "127.0.0.1:3128"
                                 << "" << QStringList {} << http << "http://127.0.0.1:3128"
                                 << system << ""
                                 << "";
    QTest::newRow("one per scheme")
        << 1 << "http=a.example:1;https=b.example:2"
        << "" << QStringList {} << https << "http://b.example:2" << system << ""
        << "";
    QTest::newRow("bypass list") << 1 << "127.0.0.1:3128"
                                 << "<local>;*.example.org" << QStringList {} << http << ""
                                 << "the system's proxy bypass list"
                                 << ""
                                 << "";
    QTest::newRow("variables first")
        << 1 << "127.0.0.1:3128"
        << "" << QStringList { "http_proxy=c.example:3" } << http << "http://c.example:3"
        << "http_proxy"
        << ""
        << "";
    QTest::newRow("proxy turned off") << 0 << "127.0.0.1:3128"
                                      << "" << QStringList {} << http << ""
                                      << ""
                                      << ""
                                      << "";
    QTest::newRow("proxy script") << 0 << ""
                                  << "" << QStringList {} << http << "http://127.0.0.1:3129"
                                  << "the proxy script %1"
                                  << "/proxy.pac"
                                  << "";
    QTest::newRow("proxy script says DIRECT") << 0 << ""
                                              << "" << QStringList {} << "http://other.org/x"
                                              << ""
                                              << "the proxy script %1"
                                              << "/proxy.pac"
                                              << "";
    // Windows' default; a network without WPAD is no problem worth a record.
    QTest::newRow("detection finds nothing: the fixed proxy")
        << 3 << "127.0.0.1:3128"
        << "" << QStringList {} << http << "http://127.0.0.1:3128" << system << ""
        << "";
    QTest::newRow("missing proxy script: the fixed proxy")
        << 1 << "127.0.0.1:3128"
        << "" << QStringList {} << http << "http://127.0.0.1:3128" << system << "/missing.pac"
        << "Ignoring the proxy script %1: WinHTTP error 12167";
}

#ifdef Q_OS_WIN
namespace {

const wchar_t kInternetSettings[]
    = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const wchar_t kConnections[]
    = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// The value, REG_NONE when it is missing.
struct RegistryValue {
    DWORD type = REG_NONE;
    QByteArray data;
};

RegistryValue readValue(const wchar_t *key, const wchar_t *name)
{
    RegistryValue value;
    DWORD size = 0;
    if (RegGetValueW(
            HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &value.type, nullptr, &size)
        != ERROR_SUCCESS)
        return RegistryValue {};
    value.data.resize(int(size));
    RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &value.type,
        value.data.data(), &size);
    return value;
}

void writeValue(const wchar_t *key, const wchar_t *name, const RegistryValue &value)
{
    HKEY opened = nullptr;
    RegCreateKeyExW(
        HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr);
    if (value.type == REG_NONE)
        RegDeleteValueW(opened, name);
    else
        RegSetValueExW(opened, name, 0, value.type,
            reinterpret_cast<const BYTE *>(value.data.constData()), DWORD(value.data.size()));
    RegCloseKey(opened);
}

RegistryValue text(const QString &value)
{
    return { REG_SZ,
        QByteArray(reinterpret_cast<const char *>(value.utf16()), (value.size() + 1) * 2) };
}

// The binary form of the same setting that Internet Options keeps beside the plain values, and
// that WinHTTP reads: version, counter, flags (1 direct, 2 fixed proxy), the proxy, the bypass
// list and the script address, each after its length.
RegistryValue connectionSettings(
    bool enabled, bool detect, const QString &server, const QString &bypass, const QString &script)
{
    QByteArray blob;
    const auto dword = [&](quint32 number) {
        for (int i = 0; i < 4; ++i)
            blob.append(char((number >> (8 * i)) & 0xff));
    };
    dword(0x46);
    dword(1);
    dword((enabled ? 0x3 : 0x1) | (script.isEmpty() ? 0 : 0x4) | (detect ? 0x8 : 0));
    for (const QByteArray &part : { server.toLatin1(), bypass.toLatin1(), script.toLatin1() }) {
        dword(quint32(part.size()));
        blob += part;
    }
    blob += QByteArray(32, '\0');
    return { REG_BINARY, blob };
}

// The proxy setting of this user, as Internet Options writes it, for one test.
class SystemProxySetting {
public:
    SystemProxySetting(bool enabled, bool detect, const QString &server, const QString &bypass,
        const QString &script)
    {
        for (const wchar_t *name : { L"ProxyEnable", L"ProxyServer", L"ProxyOverride" })
            saved_.append(readValue(kInternetSettings, name));
        savedBlob_ = readValue(kConnections, L"DefaultConnectionSettings");
        const DWORD flag = enabled ? 1 : 0;
        writeValue(kInternetSettings, L"ProxyEnable",
            { REG_DWORD, QByteArray(reinterpret_cast<const char *>(&flag), 4) });
        writeValue(kInternetSettings, L"ProxyServer", text(server));
        writeValue(kInternetSettings, L"ProxyOverride", text(bypass));
        writeValue(kConnections, L"DefaultConnectionSettings",
            connectionSettings(enabled, detect, server, bypass, script));
    }
    ~SystemProxySetting()
    {
        int i = 0;
        for (const wchar_t *name : { L"ProxyEnable", L"ProxyServer", L"ProxyOverride" })
            writeValue(kInternetSettings, name, saved_.at(i++));
        writeValue(kConnections, L"DefaultConnectionSettings", savedBlob_);
    }

private:
    QList<RegistryValue> saved_;
    RegistryValue savedBlob_;
};

} // namespace
#endif

// What WinHTTP reads of the user's setting.
void ProxyTest::systemSettingOnWindows()
{
#ifndef Q_OS_WIN
    QSKIP("Windows only: the system's proxy setting");
#else
    QFETCH(int, enabled);
    QFETCH(QString, server);
    QFETCH(QString, override);
    QFETCH(QStringList, variables);
    QFETCH(QString, url);
    QFETCH(QString, proxy);
    QFETCH(QString, source);
    QFETCH(QString, script);
    QFETCH(QString, problem);
    // The script's server, for the rows that have one: it waits for WinHTTP's kept-alive
    // connection when it stops.
    std::unique_ptr<TestServer> pacServer;
    QString scriptUrl;
    if (!script.isEmpty()) {
        pacServer = std::make_unique<TestServer>();
        pacServer->serve(QStringLiteral("/proxy.pac"),
            "function FindProxyForURL(url, host) {\n"
            "  if (shExpMatch(host, \"*.example.org\")) return \"PROXY 127.0.0.1:3129\";\n"
            "  return \"DIRECT\";\n}\n");
        QVERIFY(pacServer->start());
        scriptUrl = pacServer->url(script);
    }
    source.replace(QStringLiteral("%1"), scriptUrl);
    problem.replace(QStringLiteral("%1"), scriptUrl);
    platform::ProxyRoute route;
    {
        const SystemProxySetting setting(
            (enabled & 1) != 0, (enabled & 2) != 0, server, override, scriptUrl);
        const ProxyVariables set(variables);
        route = platform::proxyFor(url);
    }
    QCOMPARE(route.proxy, proxy);
    QCOMPARE(route.source, source);
    QCOMPARE(route.problem, problem);
#endif
}

QTEST_GUILESS_MAIN(ProxyTest)
#include "test_proxy.moc"
