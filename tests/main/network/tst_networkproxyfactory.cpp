/*
 * Checks the proxy factory that turns network settings (direct, manual with a bypass list, a PAC
 * script, or the system's proxies) into Qt proxy lists. It does this first by querying the factory
 * directly, then by sending real downloads through a local tinyproxy that forwards everything to
 * the test's HTTP server. That one server is started in initTestCase and shared by every test. It
 * records each request it receives, so tests count requests to prove whether traffic went through
 * the proxy, went direct, or never arrived. cleanup runs after each test: it removes any
 * application-wide factory and clears the recorded requests, so one test's setup cannot leak into
 * the next. Tests that need tinyproxy or a loopback alias skip with a message when the machine
 * lacks them.
 */
#include <QBuffer>
#include <QFile>
#include <QHostInfo>
#include <QNetworkProxyFactory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <memory>

#include "network/downloadmanager.h"
#include "httpserver.h"
#include "network/networkmanager.h"
#include "network/networkproxyfactory.h"
#include "platform/proxyscript.h"
#include "testenvironment.h"
#include "testprompter.h"
#include "tinyproxy.h"

using Settings = NetworkManager::NetworkSettings;

namespace {

// Calls this factory's queryProxy itself rather than the application-wide lookup, so the answer
// comes from this factory alone.
QList<QNetworkProxy> query(NetworkProxyFactory& factory, const QString& url)
{
    return factory.queryProxy(QNetworkProxyQuery(QUrl(url)));
}

// The username and password let the tests check that the credentials go onto every proxy the
// factory returns and never onto a direct answer.
Settings withCredentials(NetworkManager::ProxyType type)
{
    Settings settings;
    settings.type = type;
    settings.username = QStringLiteral("proxyuser");
    settings.password = QStringLiteral("proxypass");
    return settings;
}

// True only for a one-entry list holding a bare NoProxy: no host, port 0, no user and no password.
// A direct answer that still carried the stored credentials therefore fails this check.
bool isNoProxy(const QList<QNetworkProxy>& proxies)
{
    return proxies.size() == 1 && proxies.first().type() == QNetworkProxy::NoProxy
        && proxies.first().hostName().isEmpty() && proxies.first().port() == 0 && proxies.first().user().isEmpty()
        && proxies.first().password().isEmpty();
}

// The outcome of one download: the manager's result (success or an error with a developer message)
// and the bytes written into the buffer.
struct Fetch
{
    Result<HeaderList> result;
    QByteArray body;
};

// The lambda captures manager and url by reference; that holds only because onWorkerThread hands
// back the finished Fetch before this function returns.
Fetch fetch(DownloadManager* manager, const QUrl& url)
{
    return onWorkerThread<Fetch>([&] {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        Fetch outcome;
        outcome.result = manager->download(url, &buffer, {});
        outcome.body = buffer.data();
        return outcome;
    });
}

// tinyproxy names itself in the Via header of what it forwards.
bool cameThroughProxy(const HttpServer::Request& request)
{
    // Requests that reach the server without going through the proxy lack this marker, so its
    // absence is used to prove a direct connection.
    return request.header("Via").contains("tinyproxy");
}

// Qt never asks the proxy factory about localhost or loopback addresses, so
// requests meant for the proxy name a host that nobody resolves: the test's
// tinyproxy hands everything on to the test server as its upstream.
const QString kProxiedHost = QStringLiteral("products.movanta.test");

// For requests that must go direct while the factory is asked: a name other
// than localhost that the hosts file maps to 127.0.0.1 alone; empty when
// there is none.
QString loopbackAlias()
{
    QFile hosts(QStringLiteral("/etc/hosts"));
    if (!hosts.open(QIODevice::ReadOnly))
        return QString();
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    while (!hosts.atEnd()) {
        const QString line = QString::fromLatin1(hosts.readLine()).section(QLatin1Char('#'), 0, 0).trimmed();
        const QStringList fields = line.split(whiteSpace, Qt::SkipEmptyParts);
        // Only lines that map the IPv4 loopback address to at least one name are considered.
        if (fields.size() < 2 || fields.first() != QLatin1String("127.0.0.1"))
            continue;
        for (const QString& name : fields.mid(1)) {
            // Any name beginning with "localhost" is skipped, not just "localhost" itself, because
            // Qt never consults the factory for such requests.
            if (name.startsWith(QLatin1String("localhost")))
                continue;
            const QList<QHostAddress> addresses = QHostInfo::fromName(name).addresses();
            const bool loopbackOnly = !addresses.isEmpty()
                && std::all_of(addresses.begin(), addresses.end(), [](const QHostAddress& address) {
                       return address == QHostAddress(QHostAddress::LocalHost);
                   });
            if (loopbackOnly)
                return name;
        }
    }
    // An unreadable hosts file, or no qualifying name, gives an empty string, and the two alias
    // tests then skip.
    return QString();
}

// Why the tests that need these skip: each says so in the test's output.
const char kNoTinyproxy[] = "tinyproxy is not installed (scripts/setup.sh installs it): the proxy traffic is not tested";
const char kNoLoopbackAlias[] =
    "no name but localhost resolves to 127.0.0.1 alone through /etc/hosts (a line such as "
    "\"127.0.0.1 movanta-loopback\" adds one): a direct request that must succeed cannot be made";

} // namespace

// Each private slot is a Qt Test case run in declaration order, with cleanup called after each
// one. The server and the temporary directory live for the whole run.
class TestNetworkProxyFactory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // The factory's answers.
    void directMode();
    void manualBypassList_data();
    void manualBypassList();
    void manualWithoutBypassOrServer();
    void pacWithBlankUrlConnectsDirectly();
    void pacAnswers_data();
    void pacAnswers();
    void pacScriptThatNeverAnswersGoesDirect();
    void pacFetchFailureIsRemembered();
    void autoModeUsesTheSystemProxies();

    // Real traffic through tinyproxy.
    void manualProxyAndBypassCarryRealTraffic();
    void manualBypassReachesTheServerDirectly();
    void pacScriptRoutesRealTraffic();
    void pacDirectReachesTheServerDirectly();
    void proxyAuthentication();
    void systemProxyGetsStoredCredentials();

private:
    QString routePacScript(quint16 proxyPort);

    // Routes added by one test stay registered for later tests (cleanup clears only the recorded
    // requests), so tests use distinct paths where that matters.
    HttpServer server;
    // Passed as the first argument of every TinyProxy::start.
    QTemporaryDir dir;
};

void TestNetworkProxyFactory::initTestCase()
{
    // A failure here aborts the whole run, since every test depends on this server.
    QVERIFY(server.start());
    // The body "hello" is what every real-traffic test compares against.
    server.route(QStringLiteral("/ok"), HttpServer::ok("hello"));
}

void TestNetworkProxyFactory::cleanup()
{
    // Setting nullptr restores Qt's default factory and drops one installed by a test, such as
    // pacScriptThatNeverAnswersGoesDirect. Clearing the requests makes every count start at zero
    // in each test.
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
    server.clearRequests();
}

// A script that sends *.movanta.test through the proxy at proxyPort, the rest
// direct; returns its URL.
QString TestNetworkProxyFactory::routePacScript(quint16 proxyPort)
{
    // dnsDomainIs matches the test domain that kProxiedHost belongs to. Those hosts get the proxy
    // with DIRECT as a fallback; every other host, such as a loopback alias or a ".invalid" name,
    // gets DIRECT.
    server.route(QStringLiteral("/proxy.pac"),
                 HttpServer::ok("function FindProxyForURL(url, host) {\n"
                                "    if (dnsDomainIs(host, \".movanta.test\"))\n"
                                "        return \"PROXY 127.0.0.1:"
                                + QByteArray::number(proxyPort)
                                + "; DIRECT\";\n"
                                  "    return \"DIRECT\";\n"
                                  "}\n"));
    // The script is served by the test server itself, so each fetch of it shows up in the server's
    // recorded requests.
    return server.url(QStringLiteral("/proxy.pac")).toString();
}

void TestNetworkProxyFactory::directMode()
{
    // Credentials are set, yet DIRECT mode must give a bare NoProxy, both for a plain URL and for
    // https on a non-default port.
    NetworkProxyFactory factory(withCredentials(NetworkManager::DIRECT));
    QVERIFY(isNoProxy(query(factory, QStringLiteral("http://a.example/"))));
    QVERIFY(isNoProxy(query(factory, QStringLiteral("https://b.example:8443/x"))));
}

void TestNetworkProxyFactory::manualBypassList_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("direct");
    // The bypass list below mixes "; " and double spaces as separators. These rows check that
    // every separator style splits the entries.
    QTest::newRow("first") << "alpha.example" << true;
    QTest::newRow("after semicolon and space") << "delta.example" << true;
    QTest::newRow("after two spaces") << "gamma.example" << true;
    // The list holds "Beta.example", while the URL's host is "beta.example". Expecting the proxy
    // here pins the comparison as case-sensitive.
    QTest::newRow("listed with other capitals") << "beta.example" << false;
    // Matching is on the exact name: a subdomain of a bypassed host still goes through the proxy.
    QTest::newRow("subdomain") << "www.alpha.example" << false;
    QTest::newRow("not listed") << "epsilon.example" << false;
}

void TestNetworkProxyFactory::manualBypassList()
{
    QFETCH(QString, host);
    QFETCH(bool, direct);

    Settings settings = withCredentials(NetworkManager::MANUAL);
    settings.server = QStringLiteral("proxy.example");
    settings.port = 3128;
    // Host names of URLs are lower case; the list is compared as written.
    settings.bypass = QStringLiteral("alpha.example; delta.example  gamma.example Beta.example");
    NetworkProxyFactory factory(settings);

    const QList<QNetworkProxy> proxies = query(factory, QStringLiteral("http://%1:8080/x").arg(host));
    if (direct) {
        QVERIFY(isNoProxy(proxies));
        return;
    }
    // A proxied row must yield exactly one HTTP proxy carrying the configured server and port and
    // the stored credentials.
    QCOMPARE(proxies.size(), 1);
    QCOMPARE(proxies.first().type(), QNetworkProxy::HttpProxy);
    QCOMPARE(proxies.first().hostName(), QStringLiteral("proxy.example"));
    QCOMPARE(proxies.first().port(), quint16(3128));
    QCOMPARE(proxies.first().user(), QStringLiteral("proxyuser"));
    QCOMPARE(proxies.first().password(), QStringLiteral("proxypass"));
}

void TestNetworkProxyFactory::manualWithoutBypassOrServer()
{
    Settings settings = withCredentials(NetworkManager::MANUAL);
    settings.port = 3128;
    NetworkProxyFactory factory(settings);
    // Even "localhost" gets the proxy here: with no bypass list, the factory itself excludes
    // nothing.
    for (const QString& url : {QStringLiteral("http://a.example/"), QStringLiteral("https://localhost/")}) {
        const QList<QNetworkProxy> proxies = query(factory, url);
        QCOMPARE(proxies.size(), 1);
        QCOMPARE(proxies.first().type(), QNetworkProxy::HttpProxy);
        // An empty server is handed on; the connection then fails.
        QCOMPARE(proxies.first().hostName(), QString());
    }
}

void TestNetworkProxyFactory::pacWithBlankUrlConnectsDirectly()
{
    Settings settings = withCredentials(NetworkManager::PAC);
    // A URL made only of whitespace counts as no script. The check at the end shows that no fetch
    // was even attempted.
    settings.pacUrl = QStringLiteral("   ");
    NetworkProxyFactory factory(settings);
    QVERIFY(isNoProxy(query(factory, QStringLiteral("http://a.example/"))));
    QVERIFY(server.requests().isEmpty());
}

void TestNetworkProxyFactory::pacAnswers_data()
{
    QTest::addColumn<bool>("served"); // false: no script at the URL
    QTest::addColumn<QByteArray>("answer"); // what FindProxyForURL returns
    QTest::addColumn<QStringList>("proxies"); // "host:port" each; empty: no proxy

    QTest::newRow("two proxies") << true << QByteArray("PROXY first.example:3128; PROXY second.example:8080")
                                 << QStringList({"first.example:3128", "second.example:8080"});
    // A missing port, or one that is not a number, gives port 0 rather than dropping the entry.
    QTest::newRow("no port") << true << QByteArray("PROXY bare.example") << QStringList({"bare.example:0"});
    QTest::newRow("port not a number") << true << QByteArray("PROXY odd.example:http")
                                       << QStringList({"odd.example:0"});
    QTest::newRow("proxy then direct") << true << QByteArray("PROXY first.example:3128; DIRECT")
                                       << QStringList({"first.example:3128"});
    QTest::newRow("direct") << true << QByteArray("DIRECT") << QStringList();
    // The stored credentials must not go to a proxy that the script ranks
    // after a direct connection.
    QTest::newRow("direct then proxy") << true << QByteArray("DIRECT; PROXY first.example:3128") << QStringList();
    QTest::newRow("direct between proxies") << true
                                            << QByteArray("PROXY first.example:3128; DIRECT; PROXY second.example:1")
                                            << QStringList({"first.example:3128"});
    // SOCKS entries are skipped, while the HTTP proxies on either side of them are kept in order.
    QTest::newRow("socks between proxies") << true
                                           << QByteArray("PROXY first.example:3128; SOCKS s.example:1080; "
                                                         "PROXY second.example:8080")
                                           << QStringList({"first.example:3128", "second.example:8080"});
    // The SOCKS entry is skipped, and no HTTP proxy comes before the DIRECT, so the answer is
    // direct.
    QTest::newRow("socks, direct, proxy") << true << QByteArray("SOCKS s.example:1080; DIRECT; PROXY first.example:1")
                                          << QStringList();
    QTest::newRow("empty answer") << true << QByteArray() << QStringList();
    // No route exists at this row's path, so the script cannot be fetched.
    QTest::newRow("script missing") << false << QByteArray() << QStringList();
    QTest::newRow("unreadable answer") << true << QByteArray("NONSENSE") << QStringList();
    // One unreadable entry makes the whole answer direct, discarding even the valid proxy before
    // it.
    QTest::newRow("unknown entry after a proxy") << true << QByteArray("PROXY first.example:3128; NONSENSE")
                                                 << QStringList();
}

void TestNetworkProxyFactory::pacAnswers()
{
    QFETCH(bool, served);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, proxies);

    // Each row gets its own path, with spaces turned to dashes: "two proxies" becomes
    // "/pac-two-proxies.js". Since routes outlive a row, this keeps "script missing" from finding
    // an earlier row's script, and it makes the count below see only this row's fetches.
    const QString path = QStringLiteral("/pac-%1.js").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
    if (served)
        server.route(path, HttpServer::ok("function FindProxyForURL(url, host) { return \"" + answer + "\"; }"));

    Settings settings = withCredentials(NetworkManager::PAC);
    settings.pacUrl = server.url(path).toString();
    NetworkProxyFactory factory(settings);
    const QList<QNetworkProxy> answered = query(factory, QStringLiteral("http://a.example/x"));
    if (proxies.isEmpty()) {
        QVERIFY(isNoProxy(answered));
        return;
    }
    QStringList got;
    // Every proxy in the list must be HTTP with the stored credentials. Collecting them as
    // "host:port" lets the comparison also check their order.
    for (const QNetworkProxy& proxy : answered) {
        QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxy.user(), QStringLiteral("proxyuser"));
        QCOMPARE(proxy.password(), QStringLiteral("proxypass"));
        got.append(proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port()));
    }
    QCOMPARE(got, proxies);

    // The script was fetched once for the factory's lifetime.
    query(factory, QStringLiteral("http://b.example/y"));
    // Two queries for different hosts, but one fetch, so the script is cached per factory.
    QCOMPARE(server.requests(path).size(), 1);
}

void TestNetworkProxyFactory::pacScriptThatNeverAnswersGoesDirect()
{
    // The script loops forever only for endless.example and answers normally for every other host.
    server.route(QStringLiteral("/endless.pac"),
                 HttpServer::ok("function FindProxyForURL(url, host) {\n"
                                "    while (host == \"endless.example\") {}\n"
                                "    return \"PROXY first.example:3128\";\n"
                                "}\n"));
    Settings settings = withCredentials(NetworkManager::PAC);
    settings.pacUrl = server.url(QStringLiteral("/endless.pac")).toString();
    // Qt takes ownership of the factory. cleanup's nullptr replaces it afterwards.
    QNetworkProxyFactory::setApplicationProxyFactory(new NetworkProxyFactory(settings));

    // Asked as the network layer asks: inside Qt's proxy lookup, under its lock.
    QList<QNetworkProxy> endless;
    QList<QNetworkProxy> other;
    // Both lookups run on their own thread, so a hung script cannot freeze the test thread. They
    // go through Qt's application-wide lookup, which calls the installed factory.
    std::unique_ptr<QThread> lookup(QThread::create([&] {
        endless = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(QStringLiteral("http://endless.example/a"))));
        other = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(QStringLiteral("http://other.example/a"))));
    }));
    lookup->start();
    // This allows a minute of slack beyond the script time limit. If the thread is still stuck
    // after that, the run is aborted rather than left hanging.
    if (!lookup->wait(platform::kProxyScriptTimeLimit + 60000))
        qFatal("a proxy script that never returns holds the application's proxy lookup");

    // The endless host falls back to NoProxy after the limit. The next host is still answered by
    // the same script without a second fetch, so the timeout left the factory usable.
    QCOMPARE(endless.size(), 1);
    QCOMPARE(endless.first().type(), QNetworkProxy::NoProxy);
    QCOMPARE(other.size(), 1);
    QCOMPARE(other.first().type(), QNetworkProxy::HttpProxy);
    QCOMPARE(other.first().hostName(), QStringLiteral("first.example"));
    QCOMPARE(server.requests(QStringLiteral("/endless.pac")).size(), 1);
}

void TestNetworkProxyFactory::pacFetchFailureIsRemembered()
{
    HttpServer::Response missing;
    missing.status = 404;
    server.route(QStringLiteral("/missing.pac"), missing);
    Settings settings = withCredentials(NetworkManager::PAC);
    settings.pacUrl = server.url(QStringLiteral("/missing.pac")).toString();
    NetworkProxyFactory factory(settings);

    // Every request goes direct; only the first one tries to fetch.
    for (int i = 0; i < 3; ++i)
        QVERIFY(isNoProxy(query(factory, QStringLiteral("http://a%1.example/x").arg(i))));
    // Three queries, one fetch: the 404 is remembered, and every later query goes direct without
    // retrying.
    QCOMPARE(server.requests(QStringLiteral("/missing.pac")).size(), 1);
}

void TestNetworkProxyFactory::autoModeUsesTheSystemProxies()
{
    // The system's configuration here is the environment's.
    qputenv("http_proxy", "http://127.0.0.1:3999");
    // Emptying no_proxy keeps an inherited value from excluding a.example.
    qputenv("no_proxy", "");
    NetworkProxyFactory factory(withCredentials(NetworkManager::AUTO));
    const QList<QNetworkProxy> proxies = query(factory, QStringLiteral("http://a.example/x"));
    // The variables are removed before any check, because a failing QCOMPARE returns early and
    // would otherwise leave them set for later tests.
    qunsetenv("http_proxy");
    qunsetenv("no_proxy");

    // The system may list several proxies. Only the first is checked for host and port, but every
    // entry must carry the stored credentials.
    QVERIFY(!proxies.isEmpty());
    QCOMPARE(proxies.first().type(), QNetworkProxy::HttpProxy);
    QCOMPARE(proxies.first().hostName(), QStringLiteral("127.0.0.1"));
    QCOMPARE(proxies.first().port(), quint16(3999));
    for (const QNetworkProxy& proxy : proxies) {
        QCOMPARE(proxy.user(), QStringLiteral("proxyuser"));
        QCOMPARE(proxy.password(), QStringLiteral("proxypass"));
    }
}

void TestNetworkProxyFactory::manualProxyAndBypassCarryRealTraffic()
{
    if (TinyProxy::program().isEmpty())
        QSKIP(kNoTinyproxy);
    TinyProxy proxy;
    // Whatever host tinyproxy is asked for, it forwards to the test server, which is why
    // unresolvable names can be used.
    proxy.setUpstream(server.port());
    QString error;
    // Empty user and password here, unlike proxyAuthentication and
    // systemProxyGetsStoredCredentials, which start the proxy with a user and password.
    QVERIFY2(proxy.start(dir.path(), QByteArray(), QByteArray(), &error), qPrintable(error));

    Settings settings;
    settings.type = NetworkManager::MANUAL;
    settings.server = QStringLiteral("127.0.0.1");
    settings.port = proxy.port();
    settings.bypass = QStringLiteral("bypassed.movanta.test");
    // The settings are applied through the NetworkManager singleton, which the DownloadManager
    // below uses.
    NetworkManager::instance()->applySettings(settings);

    DownloadManager manager(DownloadManager::kTransferTimeout, nullptr);
    const Fetch throughProxy = fetch(&manager, QUrl(QStringLiteral("http://%1/ok").arg(kProxiedHost)));
    QVERIFY2(throughProxy.result.isOk(), qPrintable(throughProxy.result.devMessage()));
    QCOMPARE(throughProxy.body, QByteArray("hello"));
    QCOMPARE(server.requests().size(), 1);
    QVERIFY(cameThroughProxy(server.requests().first()));
    // The forwarded request still names the proxied host, so the server saw the proxy's forward of
    // that exact URL.
    QVERIFY(server.requests().first().target.contains(kProxiedHost.toLatin1()));

    // A bypassed name that nobody resolves: through the proxy it would reach
    // the test server; going direct it cannot be found.
    const Fetch unresolved = fetch(&manager, QUrl(QStringLiteral("http://bypassed.movanta.test/ok")));
    QVERIFY(unresolved.result.isError());
    // No new request reached the server, so the bypassed name was never handed to the proxy.
    QCOMPARE(server.requests().size(), 1);
}

void TestNetworkProxyFactory::manualBypassReachesTheServerDirectly()
{
    if (TinyProxy::program().isEmpty())
        QSKIP(kNoTinyproxy);
    const QString alias = loopbackAlias();
    if (alias.isEmpty())
        QSKIP(kNoLoopbackAlias);
    TinyProxy proxy;
    proxy.setUpstream(server.port());
    QString error;
    QVERIFY2(proxy.start(dir.path(), QByteArray(), QByteArray(), &error), qPrintable(error));

    Settings settings;
    settings.type = NetworkManager::MANUAL;
    settings.server = QStringLiteral("127.0.0.1");
    settings.port = proxy.port();
    // The alias follows the unresolvable entry, so this also checks an entry after the first
    // separator.
    settings.bypass = QStringLiteral("bypassed.movanta.test; %1").arg(alias);
    NetworkManager::instance()->applySettings(settings);

    DownloadManager manager(DownloadManager::kTransferTimeout, nullptr);
    // The URL names the server's own port, which is reachable only by connecting directly.
    const Fetch bypassed = fetch(&manager, QUrl(QStringLiteral("http://%1:%2/ok").arg(alias).arg(server.port())));
    QVERIFY2(bypassed.result.isOk(), qPrintable(bypassed.result.devMessage()));
    QCOMPARE(bypassed.body, QByteArray("hello"));
    QCOMPARE(server.requests().size(), 1);
    QVERIFY(!cameThroughProxy(server.requests().last()));
}

void TestNetworkProxyFactory::pacScriptRoutesRealTraffic()
{
    if (TinyProxy::program().isEmpty())
        QSKIP(kNoTinyproxy);
    TinyProxy proxy;
    proxy.setUpstream(server.port());
    QString error;
    QVERIFY2(proxy.start(dir.path(), QByteArray(), QByteArray(), &error), qPrintable(error));

    Settings settings;
    settings.type = NetworkManager::PAC;
    settings.pacUrl = routePacScript(proxy.port());
    NetworkManager::instance()->applySettings(settings);

    // The lookup, and with it the script fetch, runs on the manager's network
    // thread inside Qt's proxy lookup.
    DownloadManager manager(DownloadManager::kTransferTimeout, nullptr);
    const Fetch proxied = fetch(&manager, QUrl(QStringLiteral("http://%1/ok").arg(kProxiedHost)));
    QVERIFY2(proxied.result.isOk(), qPrintable(proxied.result.devMessage()));
    QCOMPARE(proxied.body, QByteArray("hello"));

    const QList<HttpServer::Request> scriptFetches = server.requests(QStringLiteral("/proxy.pac"));
    QCOMPARE(scriptFetches.size(), 1);
    // The script was fetched directly, not through the proxy, with the application's User-Agent.
    QVERIFY(!cameThroughProxy(scriptFetches.first()));
    QCOMPARE(scriptFetches.first().header("User-Agent"), QByteArray("Movanta 2"));
    QCOMPARE(server.requests(QStringLiteral("/ok")).size(), 1);
    QVERIFY(cameThroughProxy(server.requests(QStringLiteral("/ok")).first()));

    // DIRECT for a name that nobody resolves: it fails without reaching the
    // proxy (which would hand it on to the test server).
    const Fetch unresolved = fetch(&manager, QUrl(QStringLiteral("http://direct.movanta.invalid/ok")));
    QVERIFY(unresolved.result.isError());
    QCOMPARE(server.requests(QStringLiteral("/ok")).size(), 1);
    // Both downloads together caused only one script fetch.
    QCOMPARE(server.requests(QStringLiteral("/proxy.pac")).size(), 1);
}

void TestNetworkProxyFactory::pacDirectReachesTheServerDirectly()
{
    if (TinyProxy::program().isEmpty())
        QSKIP(kNoTinyproxy);
    const QString alias = loopbackAlias();
    if (alias.isEmpty())
        QSKIP(kNoLoopbackAlias);
    TinyProxy proxy;
    proxy.setUpstream(server.port());
    QString error;
    QVERIFY2(proxy.start(dir.path(), QByteArray(), QByteArray(), &error), qPrintable(error));

    Settings settings;
    settings.type = NetworkManager::PAC;
    settings.pacUrl = routePacScript(proxy.port());
    NetworkManager::instance()->applySettings(settings);

    DownloadManager manager(DownloadManager::kTransferTimeout, nullptr);
    // The alias lies outside the test domain, so the script answers DIRECT for it.
    const Fetch direct = fetch(&manager, QUrl(QStringLiteral("http://%1:%2/ok").arg(alias).arg(server.port())));
    QVERIFY2(direct.result.isOk(), qPrintable(direct.result.devMessage()));
    QCOMPARE(direct.body, QByteArray("hello"));
    QCOMPARE(server.requests(QStringLiteral("/ok")).size(), 1);
    QVERIFY(!cameThroughProxy(server.requests(QStringLiteral("/ok")).last()));
    QCOMPARE(server.requests(QStringLiteral("/proxy.pac")).size(), 1);
}

void TestNetworkProxyFactory::proxyAuthentication()
{
    if (TinyProxy::program().isEmpty())
        QSKIP(kNoTinyproxy);
    TinyProxy proxy;
    proxy.setUpstream(server.port());
    QString error;
    // This time tinyproxy is started with a user and password.
    QVERIFY2(proxy.start(dir.path(), "proxyuser", "proxypass", &error), qPrintable(error));
    const QUrl url(QStringLiteral("http://%1/ok").arg(kProxiedHost));

    Settings settings = withCredentials(NetworkManager::MANUAL);
    settings.server = QStringLiteral("127.0.0.1");
    settings.port = proxy.port();

    // The stored credentials go with the proxy: nobody is asked.
    NetworkManager::instance()->applySettings(settings);
    {
        // Each phase has its own scope, so its prompter and manager are destroyed before the
        // settings change.
        TestPrompter prompter;
        DownloadManager manager(DownloadManager::kTransferTimeout, &prompter);
        const Fetch outcome = fetch(&manager, url);
        QVERIFY2(outcome.result.isOk(), qPrintable(outcome.result.devMessage()));
        QCOMPARE(outcome.body, QByteArray("hello"));
        QCOMPARE(prompter.proxyPrompts, 0);
    }

    // No stored credentials: the proxy's challenge goes to the prompt, which
    // answers. (tinyproxy answers wrong credentials with 401, not 407, so
    // the prompt is exercised with none.)
    settings.username.clear();
    settings.password.clear();
    NetworkManager::instance()->applySettings(settings);
    {
        TestPrompter prompter;
        prompter.user = QStringLiteral("proxyuser");
        prompter.password = QStringLiteral("proxypass");
        DownloadManager manager(DownloadManager::kTransferTimeout, &prompter);
        const Fetch outcome = fetch(&manager, url);
        QVERIFY2(outcome.result.isOk(), qPrintable(outcome.result.devMessage()));
        QCOMPARE(outcome.body, QByteArray("hello"));
        QCOMPARE(prompter.proxyPrompts, 1);
        QCOMPARE(prompter.serverPrompts, 0);
        // The prompt names the proxy's host and port, not the target site.
        QCOMPARE(prompter.askedHost, QStringLiteral("127.0.0.1:%1").arg(proxy.port()));
    }

    // A cancelled prompt, or none at all: the proxy's refusal.
    for (const bool withPrompter : {true, false}) {
        TestPrompter prompter;
        DownloadManager manager(DownloadManager::kTransferTimeout, withPrompter ? &prompter : nullptr);
        const Fetch outcome = fetch(&manager, url);
        QVERIFY(outcome.result.isError());
        QVERIFY2(outcome.result.devMessage().startsWith(QStringLiteral("(ProxyAuthenticationRequiredError) ")),
                 qPrintable(outcome.result.devMessage()));
        // A prompt is counted only when a prompter exists. With nullptr, the error arrives without
        // asking anyone.
        QCOMPARE(prompter.proxyPrompts, withPrompter ? 1 : 0);
    }
    // Only the two answered requests reached the server.
    QCOMPARE(server.requests(QStringLiteral("/ok")).size(), 2);
}

void TestNetworkProxyFactory::systemProxyGetsStoredCredentials()
{
    if (TinyProxy::program().isEmpty())
        QSKIP(kNoTinyproxy);
    TinyProxy proxy;
    proxy.setUpstream(server.port());
    QString error;
    QVERIFY2(proxy.start(dir.path(), "proxyuser", "proxypass", &error), qPrintable(error));

    // AUTO mode reads this proxy from the environment. Because tinyproxy demands credentials,
    // success shows that the stored ones were attached to the system's proxy.
    qputenv("http_proxy", "http://127.0.0.1:" + QByteArray::number(proxy.port()));
    qputenv("no_proxy", "");
    NetworkManager::instance()->applySettings(withCredentials(NetworkManager::AUTO));
    DownloadManager manager(DownloadManager::kTransferTimeout, nullptr);
    const Fetch outcome = fetch(&manager, QUrl(QStringLiteral("http://%1/ok").arg(kProxiedHost)));
    // The variables are removed before the checks, so a failing check cannot leave them set.
    qunsetenv("http_proxy");
    qunsetenv("no_proxy");

    QVERIFY2(outcome.result.isOk(), qPrintable(outcome.result.devMessage()));
    QCOMPARE(outcome.body, QByteArray("hello"));
    QVERIFY(cameThroughProxy(server.requests(QStringLiteral("/ok")).first()));
}

MOVANTA_TEST_MAIN_CORE(TestNetworkProxyFactory)
#include "tst_networkproxyfactory.moc"
