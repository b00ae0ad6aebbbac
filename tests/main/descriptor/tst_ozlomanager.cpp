/*
 * Tests a singleton OzloManager. It fetches signed product descriptors over HTTP, keeps them in an
 * http_cache SQL table with their ETag and Last-Modified validators, and resolves product URLs
 * through those rows. Each test does four things: it routes paths on a local HttpServer, calls the
 * manager, checks the server's recorded requests, and checks the stored row, read directly through
 * Database::connection(). Several tests also run a separate repo_helper process on the same URL,
 * which has only the table and no in-memory state. init() resets the manager's and
 * InstallationManager's in-memory caches and the request log, but leaves the table's rows in
 * place. A resetCache() inside a test therefore behaves like a new run that still sees earlier
 * rows.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlQuery>

#include <memory>

#include "data/database.h"
#include "network/downloadmanager.h"
#include "httpserver.h"
#include "store/installationfilemanager.h"
#include "store/installationmanager.h"
#include "descriptor/ozlomanager.h"
#include "platform/registry.h"
#include "repositorytestutil.h"
#include "testenvironment.h"
#include "utils/urlutils.h"

namespace {

using DescriptorResult = Result<QSharedPointer<OzloFile>>;

// Product id used by most tests. Every descriptor signed for it must report it back from getId()
// and in the row's product_id column.
const QString kId = QStringLiteral("sk.torvi.repo");
// Tests compare this byte for byte with the If-Modified-Since header sent back. So nothing here
// depends on it parsing as a date.
const QByteArray kLastModified = "Mon, 14 Dec 2026 10:00:00 GMT";

// One http_cache row as read back for assertions. When no row matches the URL, found stays false
// and every other field stays empty.
struct Row
{
    bool found = false;
    QString lastModified;
    QString etag;
    QString productId;
    QString productVersion;
    QByteArray content;
};

// Looks the row up by url.toString(), so the caller must pass the exact stored form. For example,
// passwordIsNeitherStoredNorShown passes the URL with the user name and without the password. A
// failed query and a missing row both give found == false instead of failing the test, so callers
// check found themselves.
Row row(const QUrl& url)
{
    Row result;
    QSqlQuery query(*Database::connection());
    query.prepare(QStringLiteral("SELECT last_modified, etag, product_id, product_version, content FROM http_cache "
                                 "WHERE url = :url"));
    query.bindValue(QStringLiteral(":url"), url.toString());
    if (query.exec() && query.next()) {
        result.found = true;
        // The value() indices follow the order of the SELECT column list. Changing that list means
        // renumbering these reads.
        result.lastModified = query.value(0).toString();
        result.etag = query.value(1).toString();
        result.productId = query.value(2).toString();
        result.productVersion = query.value(3).toString();
        result.content = query.value(4).toByteArray();
    }
    return result;
}

// Prepares a statement on the manager's own connection and binds the named values. It returns
// false if either prepare or exec fails, so callers can wrap it in QVERIFY. Tests use it to tamper
// with, delete or rename cache rows behind the manager's back.
bool exec(const QString& statement, const QMap<QString, QVariant>& values = {})
{
    QSqlQuery query(*Database::connection());
    if (!query.prepare(statement))
        return false;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        query.bindValue(it.key(), it.value());
    return query.exec();
}

// What another launcher process makes of the URLs (see repo_helper.cpp).
QStringList otherProcess(const QStringList& urls)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The helper's stderr is forwarded into the test log. Its stdout is split into non-empty
    // lines; tests expect one line per URL, such as "ok <id> <version>".
    process.start(testenv::binDir() + QStringLiteral("/repo_helper"), urls);
    // A time-out after 60 s or a non-zero exit code yields the single line "helper failed". No
    // QCOMPARE expects that line, so the test fails and shows it.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {QStringLiteral("helper failed")};
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Registers HttpServer::Response as a metatype so it can be a QTest data column in
// oversizedDescriptorIsRefused_data.
Q_DECLARE_METATYPE(HttpServer::Response)

class TestOzloManager : public QObject
{
    Q_OBJECT

private:
    // One server, started once in initTestCase, serves the whole test case. Routes added by one
    // test stay registered, so each test uses its own paths, often derived from its data tag.
    HttpServer server;
    // Keyed by id and version joined with a space. An empty result is stored too, so a signing
    // failure is warned about once and then returns empty bytes each time.
    QMap<QString, QByteArray> signedCache;

    // Signed descriptors are made once per id and version.
    QByteArray descriptor(const QString& id, const QString& version)
    {
        const QString key = id + QLatin1Char(' ') + version;
        if (!signedCache.contains(key)) {
            QString error;
            const QByteArray xml = repotest::signedDescriptor(id, version, &error);
            if (xml.isEmpty())
                qWarning().noquote() << error;
            signedCache.insert(key, xml);
        }
        return signedCache.value(key);
    }

    // The manager is a process-wide singleton. Its state lasts from one test to the next, except
    // what init() resets.
    OzloManager* repo() { return OzloManager::instance(); }

private slots:
    void initTestCase()
    {
        // The XML layer must be ready before any descriptor is signed or parsed below.
        QVERIFY(XmlDocument::init().isOk());
        // Fixes the language of the user messages, which the tests compare as exact Slovak texts.
        QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));
        // Descriptors are signed with the test PKI. If the built-in anchor is a different root,
        // every verification would fail, so the whole case is skipped instead.
        if (!testpki::anchorIsDevRoot())
            QSKIP("the built-in anchor is not the development root");
        // If the server or the signing fails, the case stops here rather than in every test.
        QVERIFY(server.start());
        QVERIFY(!descriptor(kId, QStringLiteral("1.0")).isEmpty());
    }

    void init()
    {
        // Rows in http_cache survive this reset. Later fetches of the same URL therefore send the
        // stored validators, which the revalidation tests rely on.
        repo()->resetCache();
        InstallationManager::instance()->resetCache();
        // Clears the request log so that each test counts only its own requests.
        server.clearRequests();
    }

    // The first fetch stores the row; the next process sends the validators
    // back, gets 304 and verifies the stored bytes again.
    void nextProcessRevalidatesWithTheStoredValidators()
    {
        const QByteArray body = descriptor(kId, QStringLiteral("1.0"));
        // Judging by the assertions below, this route answers 304 when the request's validators
        // match. Otherwise it sends the full body with ETag "v1" and kLastModified.
        server.route(QStringLiteral("/cond.xml"), HttpServer::conditional(body, "\"v1\"", kLastModified));
        const QUrl url = server.url(QStringLiteral("/cond.xml"));

        // No row exists for this path yet. So the fetch happens, no cached file is offered, and
        // the request carries no conditions.
        const OzloManager::DownloadResult first = repo()->getOnlineOzloFileByWebUrl(url);
        QVERIFY2(first.fetched && first.result.isOk(), qPrintable(first.result.trace()));
        QCOMPARE(first.result.value()->getId(), kId);
        QVERIFY(!first.cachedFile);
        Row stored = row(url);
        QVERIFY(stored.found);
        QCOMPARE(stored.etag, QStringLiteral("\"v1\""));
        QCOMPARE(stored.lastModified, QString::fromLatin1(kLastModified));
        QCOMPARE(stored.productId, kId);
        QCOMPARE(stored.productVersion, QStringLiteral("1.0"));
        QCOMPARE(stored.content, body);
        QCOMPARE(server.requests(QStringLiteral("/cond.xml")).size(), 1);
        QVERIFY(server.requests(QStringLiteral("/cond.xml")).first().header("If-None-Match").isNull());

        server.clearRequests();
        // The helper has no in-memory cache and can only use the stored row. It must send both
        // validators, get the 304, and report id and version from the stored bytes.
        QCOMPARE(otherProcess({url.toString()}), QStringList(QStringLiteral("ok ") + kId + QStringLiteral(" 1.0")));
        const QList<HttpServer::Request> requests = server.requests(QStringLiteral("/cond.xml"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("If-None-Match"), QByteArray("\"v1\""));
        QCOMPARE(requests.first().header("If-Modified-Since"), kLastModified);
        QCOMPARE(row(url).content, body);

        // Stored bytes that no longer verify are refused after the 304.
        QByteArray tampered = body;
        // Editing the version inside the signed data keeps the XML parseable but breaks its
        // signature. So the stored copy now fails verification rather than parsing.
        tampered.replace("<Version>1.0</Version>", "<Version>6.6</Version>");
        // Writes the tampered bytes directly into the row, as if the database file had been
        // altered.
        QVERIFY(exec(QStringLiteral("UPDATE http_cache SET content = :content WHERE url = :url"),
                     {{QStringLiteral(":content"), tampered}, {QStringLiteral(":url"), url.toString()}}));
        const QStringList refused = otherProcess({url.toString()});
        QCOMPARE(refused.size(), 1);
        // The helper's line must begin with the corrupt-file user message for this URL, followed
        // by its "|" separator.
        QVERIFY2(refused.first().startsWith(QStringLiteral("error Súbor \"%1\" je poškodený.|").arg(url.toString())),
                 qPrintable(refused.first()));
        // The " stale " marker would mean the helper offered the stored copy as a fallback. A copy
        // that fails verification must not be offered that way.
        QVERIFY2(!refused.first().contains(QStringLiteral(" stale ")), qPrintable(refused.first()));
        // The bytes stay, but without validators, so that the next request
        // fetches the descriptor whole instead of confirming them again.
        stored = row(url);
        QCOMPARE(stored.content, tampered);
        QVERIFY(stored.etag.isEmpty());
        QVERIFY(stored.lastModified.isEmpty());
        QCOMPARE(stored.productVersion, QStringLiteral("1.0"));

        server.clearRequests();
        // The row has no validators now, so this run downloads the whole body. That restores both
        // the signed content and the ETag.
        QCOMPARE(otherProcess({url.toString()}), QStringList(QStringLiteral("ok ") + kId + QStringLiteral(" 1.0")));
        QCOMPARE(server.requests(QStringLiteral("/cond.xml")).size(), 1);
        QVERIFY(server.requests(QStringLiteral("/cond.xml")).first().header("If-None-Match").isNull());
        QVERIFY(server.requests(QStringLiteral("/cond.xml")).first().header("If-Modified-Since").isNull());
        stored = row(url);
        QCOMPARE(stored.content, body);
        QCOMPARE(stored.etag, QStringLiteral("\"v1\""));
    }

    // The lookup of the stored row leaves no read lock behind, neither after
    // the first fetch nor after a 304: another connection may write at once.
    void lookupLeavesTheDatabaseUnlocked()
    {
        const QString path = QStringLiteral("/unlocked.xml");
        server.route(path, HttpServer::conditional(descriptor(kId, QStringLiteral("1.0")), "\"u1\"", kLastModified));
        const QUrl url = server.url(path);
        // A second SQLite connection, named "writer", to the same database file.
        const QString name = QStringLiteral("writer");
        {
            QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            writer.setDatabaseName(Database::connection()->databaseName());
            // With a busy time-out of zero, BEGIN EXCLUSIVE fails at once if the manager still
            // holds any lock, instead of waiting for it.
            writer.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
            QVERIFY(writer.open());
            // Round 0 has no row and stores one from a full fetch. Round 1, after the reset,
            // revalidates and gets a 304. This checks the lock after both kinds of lookup.
            for (int round = 0; round < 2; ++round) {
                repo()->resetCache();
                const DescriptorResult resolved = repo()->getOnlineOzloFileByUrl(url);
                QVERIFY2(resolved.isOk() && resolved.value(), qPrintable(resolved.trace()));
                QSqlQuery exclusive(writer);
                QVERIFY2(exclusive.exec(QStringLiteral("BEGIN EXCLUSIVE")), qPrintable(QString::number(round)));
                // Releases the exclusive lock so the next round and later tests can use the
                // database.
                QVERIFY(exclusive.exec(QStringLiteral("ROLLBACK")));
            }
            // Exactly two requests prove that the second round went to the server, conditionally,
            // rather than being served from memory.
            QCOMPARE(server.requests(path).size(), 2);
            QCOMPARE(server.requests(path).last().header("If-None-Match"), QByteArray("\"u1\""));
        }
        QSqlDatabase::removeDatabase(name);
    }

    // A Last-Modified is sent back as it came, date or not, and the 304 to
    // it confirms the stored bytes.
    void lastModifiedIsSentBackAsItCame_data()
    {
        QTest::addColumn<QByteArray>("lastModified");
        QTest::newRow("a date") << kLastModified;
        QTest::newRow("no date") << QByteArray("yesterday, about noon");
    }

    void lastModifiedIsSentBackAsItCame()
    {
        QFETCH(QByteArray, lastModified);
        // Each data row gets its own path, hashed from its header value, and so its own cache row.
        const QString path = QStringLiteral("/modified-") + QString::number(qHash(lastModified));
        const QByteArray body = descriptor(kId, QStringLiteral("1.0"));
        // The handler answers 304 only when If-Modified-Since equals the stored value exactly. Any
        // reformatted value would get the full body instead.
        server.route(path, [body, lastModified](const HttpServer::Request& request) {
            HttpServer::Response response;
            response.headers.append({"Last-Modified", lastModified});
            if (request.header("If-Modified-Since") == lastModified)
                response.status = 304;
            else
                response.body = body;
            return response;
        });
        const QUrl url = server.url(path);
        QVERIFY(repo()->getOnlineOzloFileByWebUrl(url).result.isOk());
        QCOMPARE(row(url).lastModified, QString::fromLatin1(lastModified));

        repo()->resetCache();
        // After the reset, the 304 must be accepted and the stored bytes parsed again, giving
        // version 1.0.
        const OzloManager::DownloadResult revalidated = repo()->getOnlineOzloFileByWebUrl(url);
        QVERIFY2(revalidated.result.isOk(), qPrintable(revalidated.result.trace()));
        QCOMPARE(revalidated.result.value()->getVersion(), QVersionNumber(1, 0));
        QCOMPARE(server.requests(path).size(), 2);
        QCOMPARE(server.requests(path).last().header("If-Modified-Since"), lastModified);
        QCOMPARE(row(url).lastModified, QString::fromLatin1(lastModified));
    }

    // A server that never stops sending: refused once the body passes the
    // bound, with the stored copy offered as after any failed download.
    void oversizedDescriptorIsRefused_data()
    {
        QTest::addColumn<HttpServer::Response>("answer");
        HttpServer::Response answer;
        // Chunked framing with no end means no Content-Length. The size is known only by counting
        // bytes as they arrive.
        answer.framing = HttpServer::Framing::Chunked;
        answer.generatedLength = HttpServer::kEndless;
        QTest::newRow("chunked, endless") << answer;
        answer = HttpServer::Response();
        // The announced length is one byte over the bound, and stallAfter 0 sends no body. The
        // refusal must therefore come from the announced length, since waiting for the bytes would
        // last until a time-out.
        answer.generatedLength = OzloManager::kMaxDescriptorSize + 1;
        answer.stallAfter = 0;
        QTest::newRow("announced one byte too many") << answer;
    }

    void oversizedDescriptorIsRefused()
    {
        QFETCH(HttpServer::Response, answer);
        // The path comes from a hash of the data tag, so each data row has its own route and row.
        const QString path = QStringLiteral("/huge-") + QString::number(qHash(QByteArray(QTest::currentDataTag())));
        const QByteArray good = descriptor(kId, QStringLiteral("1.0"));
        server.route(path, HttpServer::ok(good));
        const QUrl url = server.url(path);
        // First a good copy is stored, so the failed fetch has a cached file to offer.
        QVERIFY(repo()->getOnlineOzloFileByWebUrl(url).result.isOk());

        server.route(path, answer);
        repo()->resetCache();
        QElapsedTimer timer;
        timer.start();
        const OzloManager::DownloadResult outcome = repo()->getOnlineOzloFileByWebUrl(url);
        QVERIFY(outcome.result.isError());
        // The call must end well before half the transfer time-out. This shows the size bound
        // ended it, not a time-out.
        QVERIFY2(timer.elapsed() < DownloadManager::kTransferTimeout / 2, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(outcome.result.userMessage().text,
                 QStringLiteral("Nepodarilo sa otvoriť súbor \"%1\".").arg(url.toString()));
        QCOMPARE(outcome.result.effectiveDevMessage(),
                 QStringLiteral("Response body larger than %1 bytes").arg(OzloManager::kMaxDescriptorSize));
        QVERIFY(outcome.cachedFile);
        // The refused answer leaves the stored good bytes unchanged.
        QCOMPARE(row(url).content, good);
    }

    // A server that sends its descriptor a few bytes at a time never trips
    // the transfer time-out, nor does one that stops sending before the
    // time-out; the fetch's deadline ends both, with the stored copy offered
    // as after any failed download. The user is told that the server was
    // too slow or stopped, not to look at the connection or the disk.
    void slowDescriptorEndsAtTheDeadline_data()
    {
        QTest::addColumn<bool>("stops");
        QTest::addRow("trickles") << false;
        QTest::addRow("stops sending") << true;
    }

    void slowDescriptorEndsAtTheDeadline()
    {
        QFETCH(bool, stops);
        const QString path = QStringLiteral("/slow-") + QString::number(stops) + QStringLiteral(".xml");
        const QByteArray good = descriptor(kId, QStringLiteral("1.0"));
        server.route(path, HttpServer::ok(good));
        const QUrl url = server.url(path);
        QVERIFY(repo()->getOnlineOzloFileByWebUrl(url).result.isOk());

        // The same bytes in 20 pieces 400 ms apart (8 seconds), or half of
        // them and then nothing.
        HttpServer::Response slow = HttpServer::ok(good);
        if (stops) {
            // Sends half the bytes and then nothing more, while the response stays incomplete.
            slow.stallAfter = good.size() / 2;
        } else {
            // For example, with a body of 4000 bytes the pieces are 201 bytes. That makes 20
            // pieces, 19 of them full, taking about 8 s at 400 ms each.
            slow.pieceSize = good.size() / 20 + 1;
            slow.pieceInterval = 400;
        }
        server.route(path, slow);
        repo()->resetCache();
        DownloadManager* manager = DownloadManager::instance();
        const DownloadManager::Limits saved = manager->limits();
        // The scope guard restores the manager's limits even when a QVERIFY returns early, so
        // later tests run with the normal limits.
        const auto restore = qScopeGuard([&] { manager->setLimits(saved); });
        DownloadManager::Limits limits = saved;
        // A 1500 ms deadline for the whole fetch. The developer message renders it as "1.5
        // seconds".
        limits.deadline = 1500;
        manager->setLimits(limits);

        QElapsedTimer timer;
        timer.start();
        const OzloManager::DownloadResult outcome = repo()->getOnlineOzloFileByWebUrl(url);
        QVERIFY(outcome.result.isError());
        // Five seconds is well short of the 8 s trickle. So the deadline, not the end of the
        // transfer, must have ended the call.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        const UserMessage message = outcome.result.effectiveUserMessage();
        QCOMPARE(message.text, QStringLiteral("Server neposlal súbor \"%1\" včas: posiela údaje príliš pomaly alebo "
                                              "ich prestal posielať.")
                                   .arg(url.toString()));
        QCOMPARE(message.advice, QStringLiteral("Skúste to znova neskôr. Ak problém pretrváva, obráťte sa na "
                                                "prevádzkovateľa servera."));
        QCOMPARE(outcome.result.effectiveDevMessage(), QStringLiteral("Transfer not complete after 1.5 seconds"));
        QVERIFY(outcome.cachedFile);
        QCOMPARE(row(url).content, good);
    }

    // A password in the URL answers the server's challenge, but is neither
    // stored nor shown: the row, the descriptor, the messages and the other
    // process's lookup use the URL with the user name alone.
    void passwordIsNeitherStoredNorShown()
    {
        const QString id = QStringLiteral("sk.torvi.private");
        const QByteArray body = descriptor(id, QStringLiteral("1.0"));
        // The conditional route sits behind basic authentication for user "reader" in the realm
        // "products". A fetch succeeds only if the password from the URL is sent.
        server.route(QStringLiteral("/private/ozlo.xml"),
                     HttpServer::basicAuth("reader", "s3cr3t", "products",
                                           HttpServer::conditional(body, "\"p1\"", kLastModified)));
        // Behind the same authentication, this route returns an unclosed element. It yields a
        // parser error rather than a download error.
        server.route(QStringLiteral("/private/broken.xml"),
                     HttpServer::basicAuth("reader", "s3cr3t", "products", [](const HttpServer::Request&) {
                         return HttpServer::ok("<Ozlo>");
                     }));
        // Builds the URL the way a user might paste it: with both credentials and a fragment.
        const auto withPassword = [this](const QString& path) {
            QUrl url = server.url(path);
            url.setUserInfo(QStringLiteral("reader:s3cr3t"));
            url.setFragment(QStringLiteral("productName=Private"));
            return url;
        };
        const QUrl url = withPassword(QStringLiteral("/private/ozlo.xml"));
        // The form the cache must use: the same URL with the user name only and no fragment.
        QUrl stored = server.url(QStringLiteral("/private/ozlo.xml"));
        stored.setUserName(QStringLiteral("reader"));

        const OzloManager::DownloadResult fetched = repo()->getOnlineOzloFileByWebUrl(url);
        QVERIFY2(fetched.result.isOk(), qPrintable(fetched.result.trace()));
        QVERIFY(!fetched.result.value()->getUrl().toString().contains(QStringLiteral("s3cr3t")));
        // The descriptor may keep the fragment, so only the fragment is removed before comparing
        // with the stored form.
        QCOMPARE(fetched.result.value()->getUrl().adjusted(QUrl::RemoveFragment), stored);
        QCOMPARE(row(stored).productId, id);
        QSqlQuery query(*Database::connection());
        // Scans every row of the table, not just this URL's row, for the password text.
        QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM http_cache WHERE url LIKE '%s3cr3t%'")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 0);
        QCOMPARE(repo()->getProductWebUrlsById(id, QVersionNumber()), QList<QUrl>{stored});

        // The other process finds the row and sends its validators.
        server.clearRequests();
        // The helper gets the URL with the password. It must still find the row stored under the
        // user-name form and send that row's ETag.
        QCOMPARE(otherProcess({url.toString()}), QStringList(QStringLiteral("ok ") + id + QStringLiteral(" 1.0")));
        QCOMPARE(server.requests(QStringLiteral("/private/ozlo.xml")).last().header("If-None-Match"),
                 QByteArray("\"p1\""));

        // Neither kind of error names it: the download's, with the network
        // layer's text, and the parser's.
        for (const QString& path : {QStringLiteral("/private/missing.xml"), QStringLiteral("/private/broken.xml")}) {
            const OzloManager::DownloadResult failed = repo()->getOnlineOzloFileByWebUrl(withPassword(path));
            QVERIFY(failed.result.isError());
            const QString shown = failed.result.effectiveUserMessage().text;
            // The shown text names the URL as user@host, which proves that the URL is quoted, just
            // without the password.
            QVERIFY2(shown.contains(QStringLiteral("reader@127.0.0.1")), qPrintable(shown));
            QVERIFY2(!shown.contains(QStringLiteral("s3cr3t")), qPrintable(shown));
            QVERIFY2(!failed.result.trace().contains(QStringLiteral("s3cr3t")), qPrintable(failed.result.trace()));
        }
    }

    // One process asks the server once per URL, fragments aside, until the reset.
    void oneRequestPerUrlUntilTheReset()
    {
        server.route(QStringLiteral("/once.xml"), HttpServer::ok(descriptor(kId, QStringLiteral("1.0"))));
        const QUrl url = server.url(QStringLiteral("/once.xml"));
        QUrl withFragment = url;
        withFragment.setFragment(QStringLiteral("action=run"));

        const OzloManager::DownloadResult first = repo()->getOnlineOzloFileByWebUrl(url);
        QVERIFY(first.result.isOk());
        // The fragment is ignored for caching: the same shared pointer comes back without a new
        // request.
        QCOMPARE(repo()->getOnlineOzloFileByWebUrl(withFragment).result.value(), first.result.value());
        QCOMPARE(repo()->getOnlineOzloFileByUrl(withFragment).value(), first.result.value());
        QCOMPARE(repo()->getProductId(url), kId);
        // Four lookups through three entry points cost a single request.
        QCOMPARE(server.requests(QStringLiteral("/once.xml")).size(), 1);

        // Without validators the row keeps empty texts and the next request
        // carries no conditions.
        const Row stored = row(url);
        QVERIFY(stored.found);
        QVERIFY(stored.etag.isEmpty());
        QVERIFY(stored.lastModified.isEmpty());
        // Simulates a new run, so the next lookup must go to the server again.
        repo()->resetCache();
        QVERIFY(repo()->getOnlineOzloFileByWebUrl(withFragment).result.isOk());
        const QList<HttpServer::Request> requests = server.requests(QStringLiteral("/once.xml"));
        QCOMPARE(requests.size(), 2);
        QVERIFY(requests.last().header("If-None-Match").isNull());
        QVERIFY(requests.last().header("If-Modified-Since").isNull());
    }

    // A changed body with new validators replaces the whole row. The old ETag is still what the
    // request sends.
    void changedDescriptorReplacesTheRow()
    {
        const QString path = QStringLiteral("/changing.xml");
        server.route(path, HttpServer::conditional(descriptor(kId, QStringLiteral("1.0")), "\"a\"", kLastModified));
        const QUrl url = server.url(path);
        QVERIFY(repo()->getOnlineOzloFileByWebUrl(url).result.isOk());

        const QByteArray changed = descriptor(kId, QStringLiteral("1.1"));
        // A weak ETag must be stored and sent back verbatim, including its W/ prefix.
        server.route(path, HttpServer::conditional(changed, "W/\"b\"", "Tue, 15 Dec 2026 10:00:00 GMT"));
        repo()->resetCache();
        const OzloManager::DownloadResult second = repo()->getOnlineOzloFileByWebUrl(url);
        QVERIFY(second.result.isOk());
        QCOMPARE(second.result.value()->getVersion(), QVersionNumber(1, 1));
        QCOMPARE(server.requests(path).last().header("If-None-Match"), QByteArray("\"a\""));
        const Row stored = row(url);
        QCOMPARE(stored.etag, QStringLiteral("W/\"b\""));
        QCOMPARE(stored.lastModified, QStringLiteral("Tue, 15 Dec 2026 10:00:00 GMT"));
        QCOMPARE(stored.productVersion, QStringLiteral("1.1"));
        QCOMPARE(stored.content, changed);
    }

    // A server that is down: the error with the stale verified copy, and no
    // second try until the reset.
    void serverDownGivesTheErrorWithTheStaleCopy()
    {
        // A separate server, owned by unique_ptr, so it can be destroyed. After that its port no
        // longer answers.
        auto down = std::make_unique<HttpServer>();
        QVERIFY(down->start());
        down->route(QStringLiteral("/gone.xml"), HttpServer::ok(descriptor(kId, QStringLiteral("2.0"))));
        const QUrl url = down->url(QStringLiteral("/gone.xml"));
        QUrl withFragment = url;
        withFragment.setFragment(QStringLiteral("productName=Repo"));
        QVERIFY(repo()->getOnlineOzloFileByWebUrl(url).result.isOk());
        // Destroying the server makes the next fetch fail at the network level.
        down.reset();

        repo()->resetCache();
        const OzloManager::DownloadResult outcome = repo()->getOnlineOzloFileByWebUrl(withFragment);
        // fetched is true because a download was attempted and failed. It is not skipped.
        QVERIFY(outcome.fetched);
        QVERIFY(outcome.result.isError());
        // The network failure travels as the cause. The outer error has only a user message.
        QVERIFY(outcome.result.devMessage().isEmpty());
        QVERIFY(outcome.result.cause());
        QCOMPARE(outcome.result.userMessage().text,
                 QStringLiteral("Nepodarilo sa otvoriť súbor \"%1\".").arg(withFragment.toString()));
        QVERIFY(outcome.result.userMessage().advice.startsWith(QStringLiteral("Skontrolujte svoje pripojenie")));
        QVERIFY(outcome.cachedFile);
        QCOMPARE(outcome.cachedFile->getVersion(), QVersionNumber(2, 0));

        // The failure is remembered, so the online lookup errors without a new attempt. The plain
        // lookup returns the same stale copy.
        QVERIFY(repo()->getOnlineOzloFileByUrl(url).isError());
        QCOMPARE(repo()->getOzloFileByUrl(url), outcome.cachedFile);
        // The stale descriptor's name takes precedence over the productName in the fragment.
        QCOMPARE(repo()->getProductName(withFragment), outcome.cachedFile->getName());
        QVERIFY(!outcome.cachedFile->getName().isEmpty());

        // The same from another process, and no stale copy without a row.
        const QStringList lines = otherProcess({url.toString()});
        QCOMPARE(lines.size(), 1);
        // The helper reports the stored version with the " stale " marker. It meets the same
        // refused connection with only the row to go on.
        QVERIFY2(lines.first().endsWith(QStringLiteral(" stale 2.0")), qPrintable(lines.first()));
        // Removing the row leaves nothing stale to offer. The name then falls back to the
        // fragment's productName, "Repo".
        QVERIFY(exec(QStringLiteral("DELETE FROM http_cache WHERE url = :url"), {{QStringLiteral(":url"), url.toString()}}));
        repo()->resetCache();
        QVERIFY(!repo()->getOnlineOzloFileByWebUrl(url).cachedFile);
        QCOMPARE(repo()->getProductName(withFragment), QStringLiteral("Repo"));
    }

    void failedFetchIsNotRetriedUntilTheReset()
    {
        const QString path = QStringLiteral("/flaky.xml");
        // The aggregate's fields are positional, so they follow the declaration order of
        // HttpServer::Response. Only the status, 503, matters here.
        server.route(path, HttpServer::Response{503, {}, {}, {}, -1, -1, 0});
        const QUrl url = server.url(path);
        QVERIFY(repo()->getOnlineOzloFileByWebUrl(url).result.isError());
        server.route(path, HttpServer::ok(descriptor(kId, QStringLiteral("1.0"))));
        // The server now has a good descriptor, but the remembered failure is returned with no new
        // request. The single request counted below confirms that.
        QVERIFY(repo()->getOnlineOzloFileByWebUrl(url).result.isError());
        QCOMPARE(server.requests(path).size(), 1);
        repo()->resetCache();
        QVERIFY(repo()->getOnlineOzloFileByWebUrl(url).result.isOk());
    }

    // A failed fetch keeps its texts and, where the answer tells it, names
    // the reason: a 404 says that the server has no such file.
    void failedFetchNamesTheReason_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("userReason");
        // A %1 in the reason is replaced by the URL. The 503 row has no user reason, so the
        // detailed message equals the plain one.
        QTest::newRow("not found") << 404 << QStringLiteral("Descriptor not found at %1")
                                   << QStringLiteral("Súbor sa na serveri nenašiel (HTTP 404).");
        QTest::newRow("server error") << 503 << QStringLiteral("(ServiceUnavailableError) ") << QString();
    }

    void failedFetchNamesTheReason()
    {
        QFETCH(int, status);
        QFETCH(QString, reason);
        QFETCH(QString, userReason);
        const QString path = QStringLiteral("/answer-%1.xml").arg(status);
        server.route(path, HttpServer::Response{status, {}, {}, {}, -1, -1, 0});
        const QUrl url = server.url(path);
        const OzloManager::DownloadResult outcome = repo()->getOnlineOzloFileByWebUrl(url);
        QVERIFY(outcome.result.isError());
        const QString opened = QStringLiteral("Nepodarilo sa otvoriť súbor \"%1\".").arg(url.toString());
        QCOMPARE(outcome.result.userMessage().text, opened);
        QVERIFY(outcome.result.userMessage().advice.startsWith(QStringLiteral("Skontrolujte svoje pripojenie")));
        const QString trace = outcome.result.trace();
        // The trace must contain the reason, expanded with the URL when it has a placeholder.
        QVERIFY2(trace.contains(reason.contains(QLatin1String("%1")) ? reason.arg(url.toString()) : reason),
                 qPrintable(trace));
        // The detailed user message appends the reason on a new line only when a reason exists.
        QCOMPARE(outcome.result.detailedUserMessage().text,
                 userReason.isEmpty() ? opened : opened + QLatin1Char('\n') + userReason);
    }

    void corruptAnswerKeepsTheOldRow_data()
    {
        QTest::addColumn<QByteArray>("answer");
        // Truncated XML that cannot be parsed.
        QTest::newRow("not XML") << QByteArray("<Ozlo><SignedData>");
        // Well-formed but unsigned, with a higher version. It must not be accepted just because it
        // parses.
        QTest::newRow("unsigned") << repotest::plainDescriptor(kId, QStringLiteral("9.0"));
    }

    void corruptAnswerKeepsTheOldRow()
    {
        QFETCH(QByteArray, answer);
        const QString path = QStringLiteral("/corrupt-") + QString::number(qHash(QByteArray(QTest::currentDataTag())));
        const QByteArray good = descriptor(kId, QStringLiteral("1.0"));
        server.route(path, HttpServer::conditional(good, "\"good\"", kLastModified));
        const QUrl url = server.url(path);
        QVERIFY(repo()->getOnlineOzloFileByWebUrl(url).result.isOk());

        // New validators come with the bad answer. The assertions below show they are not stored.
        server.route(path, HttpServer::conditional(answer, "\"bad\"", "Wed, 16 Dec 2026 10:00:00 GMT"));
        repo()->resetCache();
        const OzloManager::DownloadResult outcome = repo()->getOnlineOzloFileByWebUrl(url);
        QVERIFY(outcome.result.isError());
        QCOMPARE(outcome.result.userMessage().text, QStringLiteral("Súbor \"%1\" je poškodený.").arg(url.toString()));
        QVERIFY(outcome.result.userMessage().advice.isEmpty());
        QVERIFY(outcome.cachedFile);
        QCOMPARE(outcome.cachedFile->getVersion(), QVersionNumber(1, 0));
        const Row stored = row(url);
        // Keeping the old ETag lets the next conditional request confirm the good bytes again.
        QCOMPARE(stored.etag, QStringLiteral("\"good\""));
        QCOMPARE(stored.content, good);
    }

    // Local product URIs resolve to the best web URL recorded for the id.
    void resolveLocalProductUris()
    {
        const QString id = QStringLiteral("sk.torvi.multi");
        // a and b both serve 1.2, c serves 1.2.0 and d serves 1.0, all for the same id.
        server.route(QStringLiteral("/m/b.xml"), HttpServer::ok(descriptor(id, QStringLiteral("1.2"))));
        server.route(QStringLiteral("/m/a.xml"), HttpServer::ok(descriptor(id, QStringLiteral("1.2"))));
        server.route(QStringLiteral("/m/c.xml"), HttpServer::ok(descriptor(id, QStringLiteral("1.2.0"))));
        server.route(QStringLiteral("/m/d.xml"), HttpServer::ok(descriptor(id, QStringLiteral("1.0"))));
        const QUrl a = server.url(QStringLiteral("/m/a.xml"));
        const QUrl b = server.url(QStringLiteral("/m/b.xml"));
        const QUrl c = server.url(QStringLiteral("/m/c.xml"));
        const QUrl d = server.url(QStringLiteral("/m/d.xml"));
        // Fetched in the order b, a, c, d, so the order checked below is not fetch order.
        for (const QUrl& url : {b, a, c, d})
            QVERIFY(repo()->getOnlineOzloFileByWebUrl(url).result.isOk());

        // The expected order follows versions: QVersionNumber ranks 1.2.0 above 1.2. The two 1.2
        // URLs appear as a then b, even though b was fetched first.
        QCOMPARE(repo()->getProductWebUrlsById(id, QVersionNumber()), (QList<QUrl>{d, a, b, c}));
        // The version filter matches 1.2 exactly. So 1.2.0 at c is left out.
        QCOMPARE(repo()->getProductWebUrlsById(id, QVersionNumber(1, 2)), (QList<QUrl>{a, b}));
        QList<QVersionNumber> versions = repo()->getVersionsFromHttpCacheByProductId(id).value();
        // The order of the versions is not asserted, so they are sorted before comparing.
        std::sort(versions.begin(), versions.end());
        QCOMPARE(versions, (QList<QVersionNumber>{QVersionNumber(1, 0), QVersionNumber(1, 2), QVersionNumber(1, 2),
                                                  QVersionNumber(1, 2, 0)}));

        repo()->resetCache();
        server.clearRequests();
        // With no version asked, c's 1.2.0 wins. After the reset, resolving fetched every known
        // URL once, four requests in all.
        QCOMPARE(repo()->resolveWebUrl(makeProductUrl(id, QVersionNumber(), QString())), c);
        QCOMPARE(server.requests().size(), 4); // every known URL once
        // Of the two exact 1.2 matches, a comes first.
        QCOMPARE(repo()->resolveWebUrl(makeProductUrl(id, QVersionNumber(1, 2), QString())), a);
        QCOMPARE(repo()->resolveWebUrl(makeProductUrl(id, QVersionNumber(1, 2, 0), QString())), c);
        // No URL recorded for 1.1, so an empty URL comes back.
        QCOMPARE(repo()->resolveWebUrl(makeProductUrl(id, QVersionNumber(1, 1), QString())), QUrl());
        // The fetches from the first resolve are reused: no new requests.
        QCOMPARE(server.requests().size(), 4);
        QCOMPARE(repo()->getOnlineOzloFileByUrl(makeProductUrl(id, QVersionNumber(1, 0), QString())).value()->getVersion(),
                 QVersionNumber(1, 0));

        // A URL that now serves another product no longer counts for this one.
        server.route(QStringLiteral("/m/c.xml"), HttpServer::ok(descriptor(kId, QStringLiteral("1.0"))));
        repo()->resetCache();
        QCOMPARE(repo()->resolveWebUrl(makeProductUrl(id, QVersionNumber(), QString())), a);
        QVERIFY(repo()->getProductWebUrlsById(id, QVersionNumber()).size() == 3);

        // Unreachable: the stale copies decide.
        server.route(QStringLiteral("/m/a.xml"), HttpServer::Response{500, {}, {}, {}, -1, -1, 0});
        server.route(QStringLiteral("/m/b.xml"), HttpServer::Response{500, {}, {}, {}, -1, -1, 0});
        server.route(QStringLiteral("/m/d.xml"), HttpServer::Response{500, {}, {}, {}, -1, -1, 0});
        repo()->resetCache();
        QCOMPARE(repo()->resolveWebUrl(makeProductUrl(id, QVersionNumber(), QString())), a);
        // Even though a URL was resolved from stale copies, the online lookup reports the failure.
        QVERIFY(repo()->getOnlineOzloFileByUrl(makeProductUrl(id, QVersionNumber(), QString())).isError());

        // Unknown ids and URLs that are neither.
        QCOMPARE(repo()->resolveWebUrl(makeProductUrl(QStringLiteral("sk.none"), QVersionNumber(), QString())), QUrl());
        // A mailto URL is neither a web URL nor a product URL. The result is OK with a null
        // descriptor, not an error.
        const DescriptorResult none = repo()->getOnlineOzloFileByUrl(QUrl(QStringLiteral("mailto:x@y.sk")));
        QVERIFY(none.isOk());
        QVERIFY(!none.value());

        // Clears rows stored for this id only. c's row now carries kId, so it remains.
        repo()->clearHttpCache(id);
        QVERIFY(repo()->getProductWebUrlsById(id, QVersionNumber()).isEmpty());
        QVERIFY(repo()->getVersionsFromHttpCacheByProductId(id).value().isEmpty());
        QVERIFY(row(server.url(QStringLiteral("/m/c.xml"))).found);
    }

    // Registered products come first, then online, then installed ones;
    // the installed product of a URL goes through the id found here.
    void productsBehindUrls()
    {
        const QString id = QStringLiteral("sk.torvi.local");
        // The store keeps each version under <products dir>/<id>/<version>/<id>.xml.
        const QString store = InstallationManager::getProductsDir() + QLatin1Char('/') + id;
        QVERIFY(repotest::writeFile(store + QStringLiteral("/1.0/") + id + QStringLiteral(".xml"),
                                    repotest::plainDescriptor(id, QStringLiteral("1.0"))));
        // 1.5 records the development signer as its signer; 1.0 records none.
        QVERIFY(repotest::writeFile(
            store + QStringLiteral("/1.5/") + id + QStringLiteral(".xml"),
            repotest::plainDescriptor(id, QStringLiteral("1.5"),
                                      " signerSha256=\"" + testpki::fingerprint(QStringLiteral("signer")) + "\"")));
        const QUrl local = makeProductUrl(id, QVersionNumber(1, 0), QString());

        // The URL names 1.0, but the lookup yields 1.5, the newer installed copy, which is not
        // registered.
        QSharedPointer<OzloFile> found = repo()->getOzloFileByUrl(local);
        QVERIFY(found);
        QCOMPARE(found->getVersion(), QVersionNumber(1, 5));
        QVERIFY(!found->isRegistered());
        // Converting to a product URL drops the version.
        QCOMPARE(repo()->toProductUrl(local), makeProductUrl(id, QVersionNumber(), QString()));
        DescriptorResult installed = InstallationManager::getInstalledProductByUrl(local);
        QVERIFY(installed.isOk());
        QCOMPARE(installed.value()->getVersion(), QVersionNumber(1, 5));

        // A web URL names the installed product through its descriptor's id
        // and publisher: a newer copy that another publisher installed is
        // passed over.
        QVERIFY(repotest::writeFile(
            store + QStringLiteral("/2.0/") + id + QStringLiteral(".xml"),
            repotest::plainDescriptor(id, QStringLiteral("2.0"),
                                      " signerSha256=\"" + testpki::fingerprint(QStringLiteral("other-publisher"))
                                          + "\" publisher=\"" + testpki::commonName(QStringLiteral("other-publisher"))
                                          .toUtf8()
                                          + "\"")));
        // Resets the installation cache so the newly written 2.0 is seen.
        InstallationManager::instance()->resetCache();
        // A web descriptor signed for the same id. Its id and publisher pick the installed 1.5
        // over the other publisher's 2.0.
        server.route(QStringLiteral("/local.xml"), HttpServer::ok(descriptor(id, QStringLiteral("3.0"))));
        installed = InstallationManager::getInstalledProductByUrl(server.url(QStringLiteral("/local.xml")));
        QVERIFY(installed.isOk());
        QVERIFY(installed.value());
        QCOMPARE(installed.value()->getVersion(), QVersionNumber(1, 5));
        // Removes 2.0 and resets the cache, so the rest of the test sees only 1.0 and 1.5.
        QVERIFY(QDir(store + QStringLiteral("/2.0")).removeRecursively());
        InstallationManager::instance()->resetCache();

        // Nothing behind the URL: no id, no lookup.
        installed = InstallationManager::getInstalledProductByUrl(QUrl(QStringLiteral("mailto:x@y.sk")));
        QVERIFY(installed.isOk());
        QVERIFY(!installed.value());
        QVERIFY(repo()->getProductId(QUrl(QStringLiteral("mailto:x@y.sk"))).isEmpty());
        QVERIFY(repo()->toProductUrl(QUrl(QStringLiteral("mailto:x@y.sk"))).isEmpty());

        // A registered product wins over the installed one.
        const QString registered = testenv::root() + QStringLiteral("/registered-local/ozlo.xml");
        QVERIFY(repotest::writeFile(registered, repotest::plainDescriptor(id, QStringLiteral("7.0"))));
        // Registers the product in the 64-bit view of the local machine registry. The "Default"
        // value points at the descriptor file.
        QVERIFY(platform::RegistryKey(platform::RegistryKey::LocalMachine,
                                      QStringLiteral("SOFTWARE\\Torvi\\movanta2\\products\\") + id,
                                      platform::RegistryKey::View64)
                    .setValue(QStringLiteral("Default"), registered));
        // Without this reset, the earlier lookup result would hide the registration.
        InstallationManager::instance()->resetCache();
        found = repo()->getOzloFileByUrl(local);
        QVERIFY(found);
        QVERIFY(found->isRegistered());
        QCOMPARE(found->getVersion(), QVersionNumber(7, 0));
        // ... but the installed lookup of the URL stays in the store.
        QCOMPARE(InstallationManager::getInstalledProductByUrl(local).value()->getVersion(), QVersionNumber(1, 5));
    }

    // A cache table that is gone is a file that cannot serve: it is
    // repaired where the read meets it, and the read finds nothing.
    void missingTableIsRepairedNotReturned()
    {
        // Renaming the table makes every query on http_cache fail as if the table were gone.
        QVERIFY(exec(QStringLiteral("ALTER TABLE http_cache RENAME TO http_cache_away")));
        const Result<QList<QVersionNumber>> versions = repo()->getVersionsFromHttpCacheByProductId(kId);
        // clearHttpCache also meets the missing table, and the test must not fail there.
        repo()->clearHttpCache(kId);
        QVERIFY(versions.isOk());
        QVERIFY(versions.value().isEmpty());
        // After these calls a table named http_cache exists again, next to the renamed one.
        QVERIFY(exec(QStringLiteral("SELECT COUNT(*) FROM http_cache")));
    }
};

MOVANTA_TEST_MAIN_CORE(TestOzloManager)
#include "tst_ozlomanager.moc"
