/*
 * Checks the proxy auto-config support: turning a FindProxyForURL answer into a ';'-joined host
 * list, running a script with the standard helper functions, and ProxyScriptSession, which fetches
 * a script from a URL, keeps it and runs it for each request. Each test gets a fresh HttpServer
 * from init that serves kScript at /proxy.pac. cleanup resets the application proxy and factory,
 * so no test's trap proxy reaches the next test. Tests that may hang call the session from their
 * own QThread and wait for a bounded time, so a hang ends the run with qFatal instead of blocking
 * it.
 */
#include <QAtomicInt>
#include <QElapsedTimer>
#include <QMutex>
#include <QNetworkProxyFactory>
#include <QThread>

#include "httpserver.h"
#include "platform/proxyscript.h"
#include "testenvironment.h"

#include <sys/wait.h>

#include <cerrno>

using platform::ProxyScriptSession;

namespace {

// Uses the standard helpers; only names that need no DNS server reach the
// resolving ones.
const QByteArray kScript =
    "function FindProxyForURL(url, host) {\n"
    "    if (isPlainHostName(host))\n"
    "        return \"DIRECT\";\n"
    "    if (dnsDomainIs(host, \".intranet.example\"))\n"
    "        return \"DIRECT\";\n"
    "    if (shExpMatch(url, \"*/via-two/*\"))\n"
    "        return \"PROXY one.example:3128; PROXY two.example:8080\";\n"
    "    if (localHostOrDomainIs(host, \"www.example\"))\n"
    "        return \"PROXY www-proxy.example:81; DIRECT\";\n"
    "    if (shExpMatch(host, \"127.*\") && isInNet(host, \"127.0.0.0\", \"255.0.0.0\"))\n"
    "        return \"PROXY loopback.example:1\";\n"
    "    if (host == \"localhost.test\" && dnsResolve(\"localhost\") == \"127.0.0.1\")\n"
    "        return \"PROXY resolved.example:2\";\n"
    "    if (url.indexOf(\"'\") >= 0 || url.indexOf(\"\\\\\") >= 0)\n"
    "        return \"PROXY unescaped.example:3\";\n"
    "    if (dnsDomainLevels(host) == 3)\n"
    "        return \"SOCKS socks.example:1080; HTTP http.example:4; HTTPS https.example:5\";\n"
    "    return \"DIRECT\";\n"
    "}\n";

// Answers with a proxy that does not exist, so that anything that asks the
// application's proxy settings fails; and, when given a session, asks the
// session from inside the lookup, as the launcher's factory does.
class TrapFactory : public QNetworkProxyFactory
{
public:
    // With no session the factory only hands out the dead proxy. Each lookup passes scriptUrl
    // unchanged to the session.
    explicit TrapFactory(ProxyScriptSession* session = nullptr, const QString& scriptUrl = QString())
        : m_session(session)
        , m_scriptUrl(scriptUrl)
    {
    }

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        if (m_session) {
            QString proxies;
            // No error string is passed. A failed call shows up later as an answer that differs
            // from the expected host.
            m_session->getProxyForUrl(query.url().toString(), m_scriptUrl, &proxies);
            answer = proxies;
        }
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1)};
    }

    // Written on the lookup thread and read by the test only after waiting for that thread to
    // finish, so no lock guards it.
    QString answer;

private:
    // Not owned: the session must outlive every lookup made through this factory.
    ProxyScriptSession* m_session;
    QString m_scriptUrl;
};

// True when this process has no child processes, running or unreaped.
bool hasNoChildren()
{
    // WNOHANG returns at once and WNOWAIT leaves an exited child unreaped. Only a failure with
    // ECHILD, meaning no children at all, gives true. A running child makes waitid return 0, so
    // the result is false, and any other error also gives false.
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

} // namespace

class TestProxyScript : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void answerInWinHttpForm_data();
    void answerInWinHttpForm();
    void evaluatesWithStandardHelpers_data();
    void evaluatesWithStandardHelpers();
    void brokenScriptsFail_data();
    void brokenScriptsFail();
    void fetchesOnceDirectlyAndKeepsTheScript();
    void scriptsThatNeverAnswerAreStopped_data();
    void scriptsThatNeverAnswerAreStopped();
    void fetchInsideTheApplicationProxyLookup();
    void failedFetchIsRememberedForAWhile();
    void unreachableOrSilentServerFails();
    void concurrentSessionsKeepTheirOwnScripts();

private:
    // Created anew by init and deleted by cleanup, so every route a test adds is dropped with it.
    HttpServer* server = nullptr;
};

void TestProxyScript::init()
{
    server = new HttpServer;
    QVERIFY(server->start());
    // Served with the PAC content type. Tests that need other scripts add their own routes to this
    // same server.
    server->route(QStringLiteral("/proxy.pac"), HttpServer::ok(kScript, "application/x-ns-proxy-autoconfig"));
}

void TestProxyScript::cleanup()
{
    // Qt owns an application factory, so setting a null one also deletes the TrapFactory that
    // fetchInsideTheApplicationProxyLookup installs.
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // Deleted only after the proxy settings are reset.
    delete server;
    server = nullptr;
}

// Proxies keep their order and are joined by ';', and a null string means go direct. DIRECT ends
// the list, so entries after it are dropped, yet the whole answer is still checked: an unknown
// kind behind DIRECT still fails. SOCKS kinds are skipped, while PROXY, HTTP and HTTPS are kept
// whatever their case. A host without a port, as in "a.example", is kept as written.
void TestProxyScript::answerInWinHttpForm_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("proxies");

    QTest::newRow("two proxies") << "PROXY a.example:1; PROXY b.example:2" << true << "a.example:1;b.example:2";
    QTest::newRow("direct") << "DIRECT" << true << QString();
    QTest::newRow("empty answer") << "" << true << QString();
    QTest::newRow("proxy then direct") << "PROXY a.example:1; DIRECT" << true << "a.example:1";
    QTest::newRow("direct then proxy") << "DIRECT; PROXY a.example:1" << true << QString();
    QTest::newRow("direct between proxies")
        << "PROXY a.example:1; DIRECT; PROXY b.example:2" << true << "a.example:1";
    QTest::newRow("socks left out") << "SOCKS s.example:1080; PROXY a.example" << true << "a.example";
    QTest::newRow("socks between proxies")
        << "PROXY a.example:1; SOCKS4 s.example:1080; PROXY b.example:2" << true << "a.example:1;b.example:2";
    QTest::newRow("socks then direct then proxy")
        << "SOCKS s.example:1080; DIRECT; PROXY a.example:1" << true << QString();
    QTest::newRow("only socks") << "SOCKS5 s.example:1080" << true << QString();
    QTest::newRow("only separators") << " ; ;" << true << QString();
    QTest::newRow("kinds in any case")
        << "proxy a.example:1;https h.example:443 ;  http x:8" << true << "a.example:1;h.example:443;x:8";
    QTest::newRow("trailing separator") << "PROXY a.example:1;" << true << "a.example:1";
    QTest::newRow("unknown kind") << "PROXY a.example:1; FTP f.example:21" << false << QString();
    QTest::newRow("proxy without host") << "PROXY" << false << QString();
    QTest::newRow("not an answer") << "undefined" << false << QString();
    QTest::newRow("unknown kind after direct") << "DIRECT; FTP f.example:21" << false << QString();
    QTest::newRow("direct with a host") << "DIRECT a.example:1" << false << QString();
    QTest::newRow("two hosts in one entry") << "PROXY a.example:1 b.example:2" << false << QString();
}

void TestProxyScript::answerInWinHttpForm()
{
    QFETCH(QString, answer);
    QFETCH(bool, readable);
    QFETCH(QString, proxies);

    // Starts non-null, so the comparison proves that the call overwrites the output even when it
    // fails or the answer means direct.
    QString converted = QStringLiteral("stale");
    QCOMPARE(platform::proxyScriptAnswerToWinHttp(answer, &converted), readable);
    QCOMPARE(converted, proxies);
    // QString equality treats null and empty alike, so nullness, which means direct, is compared
    // on its own.
    QCOMPARE(converted.isNull(), proxies.isNull());
}

void TestProxyScript::evaluatesWithStandardHelpers_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("proxies");

    QTest::newRow("plain host name") << "http://intranet/x" << QString();
    QTest::newRow("domain") << "http://files.intranet.example/a.zip" << QString();
    QTest::newRow("url pattern") << "https://cdn.example.com/via-two/a" << "one.example:3128;two.example:8080";
    QTest::newRow("plain name of a listed host") << "http://www/a" << QString();
    QTest::newRow("host with domain") << "http://www.example/a" << "www-proxy.example:81";
    QTest::newRow("address in net") << "http://127.0.0.1:8080/a" << "loopback.example:1";
    QTest::newRow("resolving helper") << "http://localhost.test/a" << "resolved.example:2";
    // The quote and backslash rows expect direct, so the url that reaches FindProxyForURL holds no
    // raw quote or backslash; otherwise the script would answer unescaped.example:3. The 200-quote
    // row adds a long url.
    QTest::newRow("quote in url") << "http://q.example/it's" << QString();
    QTest::newRow("many quotes in url") << "http://q.example/?q=" + QString(200, QLatin1Char('\'')) << QString();
    QTest::newRow("backslash in url") << "http://q.example/a\\b'" << QString();
    QTest::newRow("socks skipped, http kinds kept") << "http://a.b.c.example/x" << "http.example:4;https.example:5";
    QTest::newRow("fallback direct") << "http://other.example/x" << QString();
}

void TestProxyScript::evaluatesWithStandardHelpers()
{
    QFETCH(QString, url);
    QFETCH(QString, proxies);

    QString answer = QStringLiteral("stale");
    QString error;
    // The answer comes back already in the ';'-joined host form checked by answerInWinHttpForm.
    QVERIFY2(platform::evaluateProxyScript(kScript, url, &answer, &error), qPrintable(error));
    QCOMPARE(answer, proxies);
    QCOMPARE(answer.isNull(), proxies.isNull());
}

// The rows fail at different stages: loading the script, calling FindProxyForURL, reading a
// non-string answer, and a URL without a host. The last row uses kScript, so its failure comes
// from the URL alone.
void TestProxyScript::brokenScriptsFail_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("errorPart");

    QTest::newRow("syntax error") << QByteArray("function FindProxyForURL(url, host) { return ") << "http://a.example/"
                                  << "does not run";
    QTest::newRow("no FindProxyForURL") << QByteArray("function other() { return 'DIRECT'; }") << "http://a.example/"
                                        << "FindProxyForURL failed";
    QTest::newRow("throws") << QByteArray("function FindProxyForURL(url, host) { throw 'no'; }")
                            << "http://a.example/" << "FindProxyForURL failed";
    QTest::newRow("unreadable answer") << QByteArray("function FindProxyForURL(url, host) { return 42; }")
                                       << "http://a.example/" << "Unreadable answer";
    QTest::newRow("url without host") << kScript << "file:///tmp/x" << "Not a URL with a host";
}

void TestProxyScript::brokenScriptsFail()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, url);
    QFETCH(QString, errorPart);

    QString answer = QStringLiteral("stale");
    QString error;
    QVERIFY(!platform::evaluateProxyScript(script, url, &answer, &error));
    // A failed evaluation sets the answer to null instead of leaving the stale text.
    QVERIFY(answer.isNull());
    QVERIFY2(error.contains(errorPart), qPrintable(error));

    // The engine is usable again afterwards.
    QVERIFY(platform::evaluateProxyScript(kScript, QStringLiteral("http://www.example/"), &answer));
    // Called without an error pointer, which is optional.
    QCOMPARE(answer, QStringLiteral("www-proxy.example:81"));
}

void TestProxyScript::fetchesOnceDirectlyAndKeepsTheScript()
{
    // Anything that consulted the application's proxy would fail to connect.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1));

    // The text given here is sent as the User-Agent of the fetch, as checked below.
    ProxyScriptSession session(QStringLiteral("Movanta 2"));
    const QString scriptUrl = server->url(QStringLiteral("/proxy.pac")).toString();
    QString answer;
    QString error;
    QVERIFY2(session.getProxyForUrl(QStringLiteral("http://www.example/a"), scriptUrl, &answer, &error),
             qPrintable(error));
    QCOMPARE(answer, QStringLiteral("www-proxy.example:81"));
    // A second URL with the same script URL is answered from the kept script, so the server sees
    // one request in all.
    QVERIFY(session.getProxyForUrl(QStringLiteral("http://other.example/a"), scriptUrl, &answer, &error));
    QVERIFY(answer.isNull());

    const QList<HttpServer::Request> fetches = server->requests(QStringLiteral("/proxy.pac"));
    QCOMPARE(fetches.size(), 1);
    QCOMPARE(session.fetchCount(), 1);
    QCOMPARE(fetches.first().header("User-Agent"), QByteArray("Movanta 2"));
    // The request target is a path, as a client sends it to a server directly, not the absolute
    // URL a proxy would receive.
    QVERIFY(fetches.first().target.startsWith('/'));

    // Another session fetches for itself.
    ProxyScriptSession other(QStringLiteral("Movanta 2"));
    QVERIFY(other.getProxyForUrl(QStringLiteral("http://www.example/a"), scriptUrl, &answer));
    // Scripts are kept per session: the second session's own fetch brings the total to two
    // requests.
    QCOMPARE(server->requests(QStringLiteral("/proxy.pac")).size(), 2);
}

// The time limit has to stop a script while it loads, while FindProxyForURL loops, and while the
// script keeps calling a helper.
void TestProxyScript::scriptsThatNeverAnswerAreStopped_data()
{
    QTest::addColumn<QByteArray>("script");

    QTest::newRow("endless FindProxyForURL")
        << QByteArray("function FindProxyForURL(url, host) { while (true) {} }");
    QTest::newRow("endless while loading")
        << QByteArray("while (true) {}\nfunction FindProxyForURL(url, host) { return 'DIRECT'; }");
    QTest::newRow("endless helper calls")
        << QByteArray("function FindProxyForURL(url, host) { for (;;) shExpMatch(url, '*.example/*'); }");
}

void TestProxyScript::scriptsThatNeverAnswerAreStopped()
{
    QFETCH(QByteArray, script);
    server->route(QStringLiteral("/endless.pac"), HttpServer::ok(script));
    ProxyScriptSession session(QStringLiteral("Movanta 2"));
    // 300 ms per call; the error text quotes this number.
    session.setTimeLimit(300);
    const QString scriptUrl = server->url(QStringLiteral("/endless.pac")).toString();

    // Two calls in a row: the first must not hold up the second.
    struct Outcome
    {
        bool answered = true;
        QString answer = QStringLiteral("stale");
        QString error;
    };
    // Both outcomes start as answered with a stale answer, so each checked field proves that the
    // call set it.
    Outcome outcomes[2];
    // The calls run on their own thread, so a call that never returns ends the run through qFatal
    // after 60 s instead of hanging it.
    std::unique_ptr<QThread> caller(QThread::create([&] {
        for (Outcome& outcome : outcomes)
            outcome.answered = session.getProxyForUrl(QStringLiteral("http://www.example/a"), scriptUrl,
                                                      &outcome.answer, &outcome.error);
    }));
    caller->start();
    if (!caller->wait(60000))
        qFatal("a proxy script that never returns holds its caller");

    for (const Outcome& outcome : outcomes) {
        QVERIFY(!outcome.answered);
        QVERIFY(outcome.answer.isNull());
        QVERIFY2(outcome.error.contains(QStringLiteral("no answer within 300 ms")), qPrintable(outcome.error));
    }
    // Only the first call fetched. The second call still timed out, so it ran the kept script
    // again without a new fetch.
    QCOMPARE(session.fetchCount(), 1);

    // Other scripts run at once, and no stopped engine is left behind.
    QString answer;
    QString error;
    QVERIFY2(platform::evaluateProxyScript(kScript, QStringLiteral("http://www.example/"), &answer, &error),
             qPrintable(error));
    QCOMPARE(answer, QStringLiteral("www-proxy.example:81"));
    // The engine runs in a separate process; once stopped, none may remain, not even unreaped.
    QVERIFY(hasNoChildren());
}

void TestProxyScript::fetchInsideTheApplicationProxyLookup()
{
    // Qt holds its proxy lock while it asks the application factory: a fetch
    // that asked the application's proxy again would wait for itself.
    ProxyScriptSession session(QStringLiteral("Movanta 2"));
    // The factory asks the session from inside queryProxy, so the session's fetch runs while that
    // lock is held.
    auto* factory = new TrapFactory(&session, server->url(QStringLiteral("/proxy.pac")).toString());
    QNetworkProxyFactory::setApplicationProxyFactory(factory);

    QAtomicInt finished(0);
    // proxyForQuery runs on its own thread, so a deadlock ends the run through qFatal after 120 s.
    std::unique_ptr<QThread> lookup(QThread::create([&] {
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(QStringLiteral("http://www.example/a"))));
        finished.storeRelease(1);
    }));
    lookup->start();
    if (!lookup->wait(120000))
        qFatal("the script fetch waits for the proxy lookup that started it");
    // finished is set with release ordering only after proxyForQuery returns, and read here with
    // acquire ordering.
    QCOMPARE(finished.loadAcquire(), 1);
    // The factory's own result is the dead proxy; only what the session answered is checked.
    QCOMPARE(factory->answer, QStringLiteral("www-proxy.example:81"));
}

void TestProxyScript::failedFetchIsRememberedForAWhile()
{
    HttpServer::Response missing;
    missing.status = 404;
    // Until the route is replaced, every request for /later.pac gets 404.
    server->route(QStringLiteral("/later.pac"), missing);

    ProxyScriptSession session(QStringLiteral("Movanta 2"));
    // An hour, far longer than the test runs, so the delay cannot run out during the loop below.
    session.setRetryDelay(3600 * 1000);
    const QString scriptUrl = server->url(QStringLiteral("/later.pac")).toString();
    QString answer = QStringLiteral("stale");
    QString error;
    QVERIFY(!session.getProxyForUrl(QStringLiteral("http://www.example/a"), scriptUrl, &answer, &error));
    QVERIFY(answer.isNull());
    // The error names the script URL whose fetch failed.
    QVERIFY2(error.contains(scriptUrl), qPrintable(error));

    // Within the retry delay the failure stands, even once the script is there.
    server->route(QStringLiteral("/later.pac"), HttpServer::ok(kScript));
    for (int i = 0; i < 3; ++i) {
        error.clear();
        QVERIFY(!session.getProxyForUrl(QStringLiteral("http://www.example/a"), scriptUrl, &answer, &error));
        QVERIFY(answer.isNull());
        QVERIFY2(error.contains(scriptUrl), qPrintable(error));
    }
    // Three more calls but still one request: the failure was remembered, not retried.
    QCOMPARE(server->requests(QStringLiteral("/later.pac")).size(), 1);
    QCOMPARE(session.fetchCount(), 1);

    // Another script URL is fetched at once.
    QVERIFY(session.getProxyForUrl(QStringLiteral("http://www.example/a"),
                                   server->url(QStringLiteral("/proxy.pac")).toString(), &answer, &error));
    // The remembered failure applies only to its own script URL.
    QCOMPARE(answer, QStringLiteral("www-proxy.example:81"));

    // After the delay the next call fetches again.
    session.setRetryDelay(200);
    // The new 200 ms delay also applies to the failure already stored, and the 300 ms sleep makes
    // that failure older than the delay.
    QThread::msleep(300);
    QVERIFY2(session.getProxyForUrl(QStringLiteral("http://www.example/a"), scriptUrl, &answer, &error),
             qPrintable(error));
    QCOMPARE(answer, QStringLiteral("www-proxy.example:81"));
    QCOMPARE(server->requests(QStringLiteral("/later.pac")).size(), 2);

    // A script that does not run stays fetched: the next call does not fetch.
    server->route(QStringLiteral("/broken.pac"), HttpServer::ok("function ("));
    const QString brokenUrl = server->url(QStringLiteral("/broken.pac")).toString();
    // Fetching "function (" succeeds, so the script is kept and each call fails when it runs. Only
    // one request reaches the server.
    QVERIFY(!session.getProxyForUrl(QStringLiteral("http://www.example/a"), brokenUrl, &answer, &error));
    QVERIFY(!session.getProxyForUrl(QStringLiteral("http://www.example/a"), brokenUrl, &answer, &error));
    QCOMPARE(server->requests(QStringLiteral("/broken.pac")).size(), 1);
}

void TestProxyScript::unreachableOrSilentServerFails()
{
    ProxyScriptSession session(QStringLiteral("Movanta 2"));
    // A 300 ms limit for each fetch; the silent-server case below depends on it.
    session.setFetchTimeout(300);
    QString answer;
    QString error;

    // Nothing listens on port 1.
    QVERIFY(!session.getProxyForUrl(QStringLiteral("http://www.example/"), QStringLiteral("http://127.0.0.1:1/p.pac"),
                                    &answer, &error));
    QVERIFY(!error.isEmpty());

    // A script URL with a scheme other than http is refused with "Not a usable" in the message.
    QVERIFY(!session.getProxyForUrl(QStringLiteral("http://www.example/"), QStringLiteral("ftp://127.0.0.1/p.pac"),
                                    &answer, &error));
    QVERIFY2(error.contains(QStringLiteral("Not a usable")), qPrintable(error));

    HttpServer::Response silent = HttpServer::ok(kScript);
    // The silent route leaves the fetch waiting, so only the 300 ms fetch limit ends the call. The
    // 10 s bound leaves room for a slow machine.
    silent.stallAfter = 10;
    server->route(QStringLiteral("/silent.pac"), silent);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!session.getProxyForUrl(QStringLiteral("http://www.example/"),
                                    server->url(QStringLiteral("/silent.pac")).toString(), &answer, &error));
    // A failed fetch also sets the answer to null.
    QVERIFY(answer.isNull());
    QVERIFY2(timer.elapsed() < 10000, "the fetch time-out was not applied");
}

void TestProxyScript::concurrentSessionsKeepTheirOwnScripts()
{
    server->route(QStringLiteral("/a.pac"),
                  HttpServer::ok("function FindProxyForURL(u, h) { return 'PROXY a.example:1'; }"));
    server->route(QStringLiteral("/b.pac"),
                  HttpServer::ok("function FindProxyForURL(u, h) { return 'PROXY b.example:2; DIRECT'; }"));

    QMutex mutex;
    QStringList wrong;
    // Each thread has its own session and script URL, and its 100 calls interleave with the other
    // thread's. Any engine state shared between sessions would show up as the other script's
    // answer.
    const auto run = [&](const QString& path, const QString& expected) {
        ProxyScriptSession session(QStringLiteral("Movanta 2"));
        // What is tested is whose script answers, not how fast: a busy
        // machine may take seconds to start the engine's process.
        session.setTimeLimit(120000);
        const QString scriptUrl = server->url(path).toString();
        for (int i = 0; i < 100; ++i) {
            QString answer;
            QString error;
            if (!session.getProxyForUrl(QStringLiteral("http://x%1.example/").arg(i), scriptUrl, &answer, &error)
                || answer != expected) {
                QMutexLocker locker(&mutex);
                // Both threads append failures, so the list is guarded by the mutex.
                wrong << QStringLiteral("%1 #%2: \"%3\" %4").arg(path).arg(i).arg(answer, error);
            }
        }
    };
    std::unique_ptr<QThread> first(QThread::create(run, QStringLiteral("/a.pac"), QStringLiteral("a.example:1")));
    std::unique_ptr<QThread> second(QThread::create(run, QStringLiteral("/b.pac"), QStringLiteral("b.example:2")));
    first->start();
    second->start();
    QVERIFY(first->wait());
    QVERIFY(second->wait());
    // At most the first ten failures are printed.
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 10).join(QLatin1Char('\n'))));
}

MOVANTA_TEST_MAIN_CORE(TestProxyScript)
#include "tst_proxyscript.moc"
