/*
 * Tests DownloadManager against a local HttpServer and local files. The checks cover the results,
 * the bytes written to the output device, the returned header lists and the progress reports. Each
 * fetch runs on a worker thread through onWorkerThread and writes into its own QBuffer or file.
 * The shared manager is built in initTestCase, after the fixed routes are registered, with the
 * member TestPrompter, and is deleted in cleanupTestCase. Individual tests add further routes to
 * the same server, and some build managers of their own with another time-out or prompter.
 */
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QNetworkProxyFactory>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "downloadmanager.h"
#include "httpserver.h"
#include "testenvironment.h"
#include "testprompter.h"

namespace {

// The outcome of one get: the result and the body that reached the device.
struct Fetch
{
    // Holds the header list on success; on error, devMessage carries the text the tests match with
    // exact strings or regular expressions.
    Result<HeaderList> result;
    // Copied from the buffer after get returns, so it also holds the bytes written before a
    // failure, which stalledTransferTimesOut compares.
    QByteArray body;
};

// One callback invocation, stored by value so the sequence can be checked after the transfer has
// ended.
struct ProgressReport
{
    QUuid id;
    QString url;
    DownloadManager::State state;
    // The tests expect 0.0 in the first report and 100.0 in the last, whether the transfer
    // finished or failed.
    double percentage;
};

// Collects progress reports, which arrive on the network thread.
class ProgressLog
{
public:
    // The lambda captures this, so the log must outlive every transfer given the callback; each
    // test keeps its log on the stack until its fetch has returned.
    DownloadProgressCallback callback()
    {
        return [this](QUuid id, QString url, DownloadManager::State state, double percentage) {
            // Reports are appended on the network thread while all() may run on the test thread,
            // so both sides take the same mutex.
            QMutexLocker locker(&mutex);
            reports.append({id, url, state, percentage});
        };
    }
    // Returns a copy taken under the lock, so callers iterate a snapshot without holding the
    // mutex; later reports do not appear in it.
    QList<ProgressReport> all()
    {
        QMutexLocker locker(&mutex);
        return reports;
    }

private:
    QMutex mutex;
    QList<ProgressReport> reports;
};

// Runs get on a worker thread with a fresh write-only buffer. The lambda captures by reference,
// which works because onWorkerThread hands back the lambda's value, so the call has finished
// before fetch returns.
Fetch fetch(DownloadManager* manager, const QNetworkRequest& request, DownloadProgressCallback progress = {})
{
    return onWorkerThread<Fetch>([&] {
        QBuffer buffer;
        // The device is opened for writing before the manager receives it, so every transfer
        // starts with an empty, writable buffer.
        buffer.open(QIODevice::WriteOnly);
        Fetch outcome;
        outcome.result = manager->get(request, &buffer, progress);
        // The buffer is destroyed when the lambda ends, so its bytes are copied into the outcome
        // first.
        outcome.body = buffer.data();
        return outcome;
    });
}

// Wraps the URL in a plain request with no extra headers.
Fetch fetch(DownloadManager* manager, const QUrl& url, DownloadProgressCallback progress = {})
{
    return fetch(manager, QNetworkRequest(url), std::move(progress));
}

// Matches names case-insensitively, and the first match wins; an absent header yields an empty
// array, which looks the same as an empty value.
QByteArray headerValue(const HeaderList& headers, const QByteArray& name)
{
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

// A device that takes a number of bytes and then fails like a full disk.
class FailingDevice : public QIODevice
{
public:
    // The capacity is a total across all writes, not a limit per call.
    explicit FailingDevice(qint64 capacity)
        : m_capacity(capacity)
    {
    }
    // Bytes accepted so far; public so a test could check how much arrived before the failure.
    qint64 written = 0;

protected:
    // The device only takes writes, so reads always fail.
    qint64 readData(char*, qint64) override { return -1; }
    // With capacity 10000, a write of 16384 returns 10000 (a short write), and the next call finds
    // written equal to capacity, sets the error string and returns -1. A transfer therefore sees
    // one partial write and then a failure.
    qint64 writeData(const char*, qint64 length) override
    {
        if (written >= m_capacity) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        const qint64 taken = qMin(length, m_capacity - written);
        written += taken;
        return taken;
    }

private:
    qint64 m_capacity;
};

} // namespace

// Lets HttpServer::Response be a QTest column type, which bodyLimit_data needs.
Q_DECLARE_METATYPE(HttpServer::Response)

class TestDownloadManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void instanceConnectsTheRegisteredPrompterOnce();
    void refusesOtherSchemes_data();
    void refusesOtherSchemes();
    void fileUrls();
    void answers_data();
    void answers();
    void stalledTransferTimesOut();
    void basicAuthentication();
    void untrustedCertificateFails();
    void progressReports();
    void failingOutputDeviceAbortsTheTransfer();
    void bodyLimit_data();
    void bodyLimit();
    void passwordStaysOutOfMessages();
    void downloadsLargeBodyToFile();
    void concurrentCallersEachGetTheirOwnResult();

private:
    HttpServer server;
    TestPrompter prompter;
    // Owned by the test object: created in initTestCase and deleted in cleanupTestCase.
    DownloadManager* manager = nullptr;
};

void TestDownloadManager::initTestCase()
{
    // The tests talk to 127.0.0.1 only.
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
    // Both the factory and the application proxy are cleared, so neither system settings nor an
    // earlier proxy can route requests away from the local server.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));

    // If the server does not start, QVERIFY returns here, so no routes or manager are set up and
    // the manager pointer stays null.
    QVERIFY(server.start());
    server.route(QStringLiteral("/ok"), HttpServer::ok("hello"));
    // Answers with the validators ETag "v1" and this Last-Modified, and with 304 to matching
    // conditional requests; answers checks both headers and their order.
    server.route(QStringLiteral("/descriptor"),
                 HttpServer::conditional("<descriptor/>", "\"v1\"", "Mon, 02 Jan 2023 10:00:00 GMT"));
    // Same body and ETag, but with a Last-Modified that is no HTTP date.
    server.route(QStringLiteral("/odd-date"), HttpServer::conditional("<descriptor/>", "\"v1\"", "yesterday noon"));
    HttpServer::Response notModified;
    notModified.status = 304;
    // Sends 304 whatever the request carries, so the manager's reaction to an unasked-for 304 can
    // be checked.
    server.route(QStringLiteral("/always-304"), notModified);
    HttpServer::Response noContent;
    noContent.status = 204;
    server.route(QStringLiteral("/no-content"), noContent);
    // A 500 that still has a body.
    HttpServer::Response failing = HttpServer::ok("broken");
    failing.status = 500;
    server.route(QStringLiteral("/server-error"), failing);
    // /moved leads to a route that exists, while /moved-away leads to /missing, which has no route
    // and so answers 404.
    server.route(QStringLiteral("/moved"), HttpServer::redirect(302, "/ok"));
    server.route(QStringLiteral("/moved-away"), HttpServer::redirect(301, "/missing"));

    // Built after the routes are in place, with the normal transfer time-out and the member
    // prompter.
    manager = new DownloadManager(DownloadManager::kTransferTimeout, &prompter);
}

void TestDownloadManager::cleanupTestCase()
{
    delete manager;
}

void TestDownloadManager::instanceConnectsTheRegisteredPrompterOnce()
{
    // A route of its own with realm "instance", so the realm seen by the prompter shows which
    // challenge was answered.
    server.route(QStringLiteral("/protected-instance"),
                 HttpServer::basicAuth("user", "pass", "instance", [](const HttpServer::Request&) {
                     return HttpServer::ok("secret");
                 }));
    TestPrompter registered;
    registered.user = QStringLiteral("user");
    registered.password = QStringLiteral("pass");
    CredentialsPrompter::setInstance(&registered);
    // instance() is first called while registered is the prompter instance. It is then cleared,
    // yet instance() returns the same pointer, and the fetch below still prompts registered. So
    // the singleton keeps the prompter it was given.
    DownloadManager* instance = DownloadManager::instance();
    CredentialsPrompter::setInstance(nullptr);
    QCOMPARE(DownloadManager::instance(), instance);

    const Fetch outcome = fetch(instance, server.url(QStringLiteral("/protected-instance")));
    QVERIFY2(outcome.result.isOk(), qPrintable(outcome.result.devMessage()));
    QCOMPARE(outcome.body, QByteArray("secret"));
    // Exactly one prompt, with the realm and the host from the URL.
    QCOMPARE(registered.serverPrompts, 1);
    QCOMPARE(registered.askedRealm, QStringLiteral("instance"));
    QCOMPARE(registered.askedHost, QStringLiteral("127.0.0.1"));
}

void TestDownloadManager::refusesOtherSchemes_data()
{
    // message is the expected devMessage: the scheme appears in lower case, and with no scheme at
    // all nothing follows the colon.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("message");
    QTest::newRow("ftp") << "ftp://127.0.0.1/file" << "Unknown URL scheme: ftp";
    QTest::newRow("upper-case ftp") << "FTP://127.0.0.1/file" << "Unknown URL scheme: ftp";
    QTest::newRow("unmapped launcher scheme") << "torvi-movanta2s://host/x.xml" << "Unknown URL scheme: torvi-movanta2s";
    QTest::newRow("no scheme") << "/just/a/path" << "Unknown URL scheme: ";
}

void TestDownloadManager::refusesOtherSchemes()
{
    QFETCH(QString, url);
    QFETCH(QString, message);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ProgressLog progress;
    // Goes through download rather than get and passes a progress log, to show that a refused
    // scheme produces no report at all.
    const Result<HeaderList> result = manager->download(QUrl(url), &buffer, progress.callback());
    QVERIFY(result.isError());
    QCOMPARE(result.devMessage(), message);
    // Refusals carry text for developers only; the user message is empty.
    QCOMPARE(result.userMessage().text, QString());
    QVERIFY(progress.all().isEmpty());
}

void TestDownloadManager::fileUrls()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("local.xml"));
    QFile file(path);
    // The file is written and closed before the fetch, so its bytes are on disk when the manager
    // reads them.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<local/>");
    file.close();

    const Fetch existing = fetch(manager, QUrl::fromLocalFile(path));
    QVERIFY2(existing.result.isOk(), qPrintable(existing.result.devMessage()));
    QCOMPARE(existing.body, QByteArray("<local/>"));

    const Fetch missing = fetch(manager, QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.xml"))));
    QVERIFY(missing.result.isError());
    // A missing local file maps to ContentNotFoundError, and the message names the file.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\(ContentNotFoundError\\) .+missing\\.xml"))
                 .match(missing.result.devMessage())
                 .hasMatch(),
             qPrintable(missing.result.devMessage()));

    // An upper-case scheme is accepted.
    const Fetch upper = fetch(manager, QUrl(server.url(QStringLiteral("/ok")).toString().replace(0, 4, "HTTP")));
    // The URL's first four characters "http" were replaced with "HTTP".
    QVERIFY2(upper.result.isOk(), qPrintable(upper.result.devMessage()));
    QCOMPARE(upper.body, QByteArray("hello"));
}

void TestDownloadManager::answers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("headerName");
    QTest::addColumn<QByteArray>("headerValue");
    // Besides a pattern, a non-empty failure means the result must be an error without a user
    // message; an empty failure means body and notModified are checked.
    QTest::addColumn<QString>("failure"); // regular expression; empty for success
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("notModified");

    QTest::newRow("200 with validators") << "/descriptor" << QByteArray() << QByteArray() << QString()
                                         << QByteArray("<descriptor/>") << false;
    // Each conditional row sends one validator header; notModified says whether the result should
    // end with the not-modified marker.
    QTest::newRow("304 to If-None-Match") << "/descriptor" << QByteArray("If-None-Match") << QByteArray("\"v1\"")
                                          << QString() << QByteArray() << true;
    QTest::newRow("304 to If-Modified-Since")
        << "/descriptor" << QByteArray("If-Modified-Since") << QByteArray("Mon, 02 Jan 2023 10:00:00 GMT") << QString()
        << QByteArray() << true;
    // The network layer cannot parse it, but it was sent.
    QTest::newRow("304 to an If-Modified-Since that is no date")
        << "/odd-date" << QByteArray("If-Modified-Since") << QByteArray("yesterday noon") << QString() << QByteArray()
        << true;
    // A validator that does not match gets a full 200 with the body.
    QTest::newRow("200 to a stale validator") << "/descriptor" << QByteArray("If-None-Match") << QByteArray("\"v0\"")
                                              << QString() << QByteArray("<descriptor/>") << false;
    // Together with the rows above, a 304 counts as success only when the request carried a
    // validator; without one it becomes an error, as does 204.
    QTest::newRow("304 to an unconditional request")
        << "/always-304" << QByteArray() << QByteArray() << "^\\(UnknownNetworkError\\) Not Modified \\[304\\]$"
        << QByteArray() << false;
    QTest::newRow("204") << "/no-content" << QByteArray() << QByteArray()
                         << "^\\(UnknownNetworkError\\) No Content \\[204\\]$" << QByteArray() << false;
    // A 404 maps to ContentNotFoundError and a 500 to InternalServerError; the 404 pattern also
    // requires the reason text.
    QTest::newRow("404") << "/missing" << QByteArray() << QByteArray() << "^\\(ContentNotFoundError\\) .*Not Found"
                         << QByteArray() << false;
    QTest::newRow("500") << "/server-error" << QByteArray() << QByteArray() << "^\\(InternalServerError\\) "
                         << QByteArray() << false;
    // Redirects are followed: /moved returns the body of /ok, and /moved-away fails like /missing.
    QTest::newRow("redirect followed") << "/moved" << QByteArray() << QByteArray() << QString()
                                       << QByteArray("hello") << false;
    QTest::newRow("redirect to a missing file") << "/moved-away" << QByteArray() << QByteArray()
                                                << "^\\(ContentNotFoundError\\) " << QByteArray() << false;
}

void TestDownloadManager::answers()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, headerName);
    QFETCH(QByteArray, headerValue);
    QFETCH(QString, failure);
    QFETCH(QByteArray, body);
    QFETCH(bool, notModified);

    QNetworkRequest request(server.url(path));
    // Rows with an empty header name send an unconditional request.
    if (!headerName.isEmpty())
        request.setRawHeader(headerName, headerValue);
    const Fetch outcome = fetch(manager, request);

    if (!failure.isEmpty()) {
        QVERIFY(outcome.result.isError());
        QVERIFY2(QRegularExpression(failure).match(outcome.result.devMessage()).hasMatch(),
                 qPrintable(outcome.result.devMessage()));
        // Errors from a server answer have no user message text.
        QCOMPARE(outcome.result.userMessage().text, QString());
        return;
    }
    QVERIFY2(outcome.result.isOk(), qPrintable(outcome.result.devMessage()));
    QCOMPARE(outcome.body, body);
    const HeaderList headers = outcome.result.value();
    // On success, a 304 adds notModifiedMarker with an empty value as the last pair, exactly once;
    // a 200 result has none.
    QCOMPARE(headers.last() == qMakePair(notModifiedMarker, QByteArray()), notModified);
    QCOMPARE(headers.count(qMakePair(notModifiedMarker, QByteArray())), notModified ? 1 : 0);
    if (path == QLatin1String("/descriptor")) {
        // The server's pairs, in its order.
        QCOMPARE(headers.at(0), qMakePair(QByteArray("ETag"), QByteArray("\"v1\"")));
        QCOMPARE(headers.at(1), qMakePair(QByteArray("Last-Modified"), QByteArray("Mon, 02 Jan 2023 10:00:00 GMT")));
    }
}

void TestDownloadManager::stalledTransferTimesOut()
{
    HttpServer::Response stalled;
    // The server promises 200000 bytes but stops sending after 5000 and keeps the connection open.
    stalled.generatedLength = 200000;
    stalled.stallAfter = 5000;
    server.route(QStringLiteral("/stall"), stalled);

    // A manager with a 300 ms time-out and no prompter; the shared manager uses the normal
    // time-out.
    DownloadManager impatient(300, nullptr);
    ProgressLog progress;
    QElapsedTimer timer;
    timer.start();
    const Fetch outcome = fetch(&impatient, server.url(QStringLiteral("/stall")), progress.callback());
    QVERIFY(outcome.result.isError());
    // The time-out surfaces as a cancelled operation, not as a time-out error code.
    QCOMPARE(outcome.result.devMessage(), QStringLiteral("(OperationCanceledError) Operation canceled"));
    // The bound is loose: it only proves the 300 ms setting cut the wait instead of the server's
    // stall.
    QVERIFY2(timer.elapsed() < 10000, "the transfer time-out was not applied");
    // What arrived before the stall was written.
    QCOMPARE(outcome.body, HttpServer::generatedData(0, 5000));
    // Even a failed transfer ends with a Failed report at 100 percent.
    QCOMPARE(progress.all().last().state, DownloadManager::Failed);
    QCOMPARE(progress.all().last().percentage, 100.0);
}

void TestDownloadManager::basicAuthentication()
{
    server.route(QStringLiteral("/protected"),
                 HttpServer::basicAuth("user", "pass", "products", [](const HttpServer::Request&) {
                     return HttpServer::ok("secret");
                 }));
    // Clears recorded requests so the last /protected request checked below comes from this test.
    server.clearRequests();

    // Every manager has its own access manager, so none reuses credentials
    // that another was given.
    TestPrompter answering;
    answering.user = QStringLiteral("user");
    answering.password = QStringLiteral("pass");
    {
        DownloadManager withPrompt(DownloadManager::kTransferTimeout, &answering);
        const Fetch outcome = fetch(&withPrompt, server.url(QStringLiteral("/protected")));
        QVERIFY2(outcome.result.isOk(), qPrintable(outcome.result.devMessage()));
        QCOMPARE(outcome.body, QByteArray("secret"));
        QCOMPARE(answering.serverPrompts, 1);
        QCOMPARE(answering.askedRealm, QStringLiteral("products"));
        // The prompter's answer is sent as a Basic header, the base64 of "user:pass".
        QCOMPARE(server.requests(QStringLiteral("/protected")).last().header("Authorization"),
                 QByteArray("Basic ") + QByteArray("user:pass").toBase64());
    }

    // A prompter left without user or password: it is asked once and the request fails.
    TestPrompter cancelling;
    {
        DownloadManager withPrompt(DownloadManager::kTransferTimeout, &cancelling);
        const Fetch outcome = fetch(&withPrompt, server.url(QStringLiteral("/protected")));
        QVERIFY(outcome.result.isError());
        QVERIFY2(outcome.result.devMessage().startsWith(QStringLiteral("(AuthenticationRequiredError) ")),
                 qPrintable(outcome.result.devMessage()));
        QCOMPARE(cancelling.serverPrompts, 1);
    }

    // No main window: nobody is asked and the request fails the same way.
    DownloadManager withoutPrompt(DownloadManager::kTransferTimeout, nullptr);
    const Fetch outcome = fetch(&withoutPrompt, server.url(QStringLiteral("/protected")));
    QVERIFY(outcome.result.isError());
    QVERIFY2(outcome.result.devMessage().startsWith(QStringLiteral("(AuthenticationRequiredError) ")),
             qPrintable(outcome.result.devMessage()));
}

void TestDownloadManager::untrustedCertificateFails()
{
    QTemporaryDir dir;
    QSslCertificate certificate;
    QSslKey key;
    QString error;
    // The certificate and key are made in a temporary directory that lives until the test ends.
    QVERIFY2(HttpServer::makeSelfSignedCertificate(dir.path(), &certificate, &key, &error), qPrintable(error));
    HttpServer tlsServer;
    QVERIFY(tlsServer.startTls(certificate, key));
    tlsServer.route(QStringLiteral("/ok"), HttpServer::ok("never"));

    const Fetch outcome = fetch(manager, tlsServer.url(QStringLiteral("/ok")));
    QVERIFY(outcome.result.isError());
    const QString message = outcome.result.devMessage();
    // The TLS errors, joined in the order reported: a self-signed certificate
    // whose name is not the host's.
    const auto entry = [](QSslError::SslError code) {
        // Formats one TLS error as "(code) text", the form the manager uses inside the bracketed
        // list.
        return QStringLiteral("(%1) %2").arg(int(code)).arg(QSslError(code).errorString());
    };
    const QString selfSigned = entry(QSslError::SelfSignedCertificate);
    const QString mismatch = entry(QSslError::HostNameMismatch);
    QVERIFY2(message.startsWith(QStringLiteral("(SslHandshakeFailedError) ")), qPrintable(message));
    // The two errors may come in either order, so both joined forms are accepted.
    QVERIFY2(message.endsWith(QStringLiteral(" [%1, %2]").arg(mismatch, selfSigned))
                 || message.endsWith(QStringLiteral(" [%1, %2]").arg(selfSigned, mismatch)),
             qPrintable(message));
    // The handshake fails before any request is sent, so the server records none and the body
    // stays empty.
    QVERIFY(tlsServer.requests().isEmpty());
    QVERIFY(outcome.body.isEmpty());
}

void TestDownloadManager::progressReports()
{
    HttpServer::Response large;
    // 3 MiB, large enough that the transfer reports progress several times between its first and
    // last report.
    large.generatedLength = 3 * 1024 * 1024;
    server.route(QStringLiteral("/large"), large);

    ProgressLog progress;
    const QUrl url = server.url(QStringLiteral("/large"));
    const Fetch outcome = fetch(manager, url, progress.callback());
    QVERIFY2(outcome.result.isOk(), qPrintable(outcome.result.devMessage()));
    QCOMPARE(outcome.body.size(), large.generatedLength);

    const QList<ProgressReport> reports = progress.all();
    // At least a first Idle report, one Running report and a final Finished report.
    QVERIFY(reports.size() >= 3);
    QCOMPARE(reports.first().state, DownloadManager::Idle);
    QCOMPARE(reports.first().percentage, 0.0);
    QCOMPARE(reports.last().state, DownloadManager::Finished);
    QCOMPARE(reports.last().percentage, 100.0);
    double previous = 0.0;
    for (int i = 0; i < reports.size(); ++i) {
        // Every report of one request shares one id and the request URL as a string.
        QCOMPARE(reports.at(i).id, reports.first().id);
        QCOMPARE(reports.at(i).url, url.toString());
        // Percentages never go down, from 0.0 up to 100.0.
        QVERIFY(reports.at(i).percentage >= previous);
        previous = reports.at(i).percentage;
        if (i > 0 && i < reports.size() - 1)
            QCOMPARE(reports.at(i).state, DownloadManager::Running);
    }

    // Another request has another id.
    ProgressLog second;
    QVERIFY(fetch(manager, server.url(QStringLiteral("/ok")), second.callback()).result.isOk());
    // The id is made per request, so a second fetch through the same manager reports a different
    // id.
    QVERIFY(second.all().first().id != reports.first().id);

    ProgressLog failed;
    QVERIFY(fetch(manager, server.url(QStringLiteral("/missing")), failed.callback()).result.isError());
    // A 404 begins Idle and ends Failed at 100, like a successful transfer in shape.
    QCOMPARE(failed.all().first().state, DownloadManager::Idle);
    QCOMPARE(failed.all().last().state, DownloadManager::Failed);
    QCOMPARE(failed.all().last().percentage, 100.0);
}

void TestDownloadManager::failingOutputDeviceAbortsTheTransfer()
{
    HttpServer::Response large;
    // 64 MiB, far beyond the device's 10000 bytes, so the device fails long before the body ends.
    large.generatedLength = 64 * 1024 * 1024;
    server.route(QStringLiteral("/too-large"), large);

    const Result<HeaderList> result = onWorkerThread<Result<HeaderList>>([&] {
        // The device is created on the worker thread and lives only inside the lambda.
        FailingDevice device(10000);
        device.open(QIODevice::WriteOnly);
        return manager->download(server.url(QStringLiteral("/too-large")), &device, {});
    });
    QVERIFY(result.isError());
    QVERIFY2(result.devMessage().contains(QStringLiteral("No space left on device")), qPrintable(result.devMessage()));
    // The device's own error text is reported, not a cancellation, even though the transfer was
    // stopped early.
    QVERIFY(!result.devMessage().contains(QStringLiteral("OperationCanceledError")));

    // The manager goes on serving.
    QCOMPARE(fetch(manager, server.url(QStringLiteral("/ok"))).body, QByteArray("hello"));
}

void TestDownloadManager::bodyLimit_data()
{
    // 256 KiB, which is 262144 bytes, the number in the refusal message that bodyLimit expects.
    constexpr qint64 limit = 256 * 1024;
    // bodyLimit declares the same limit, so the two values must be changed together.
    QTest::addColumn<HttpServer::Response>("response");
    QTest::addColumn<bool>("refused");

    HttpServer::Response response;
    response.generatedLength = limit;
    QTest::newRow("exactly the limit") << response << false;
    // The same length sent in chunked framing, where no length is announced in advance.
    response.framing = HttpServer::Framing::Chunked;
    QTest::newRow("exactly the limit, chunked") << response << false;

    response = HttpServer::Response();
    response.generatedLength = 64 * 1024 * 1024;
    response.stallAfter = 0; // refused on the announced length alone
    QTest::newRow("announced length too large") << response << true;
    response = HttpServer::Response();
    // limit + 1 bytes, one more than allowed, so the body is refused.
    response.generatedLength = limit + 1;
    QTest::newRow("one byte too many") << response << true;
    response.framing = HttpServer::Framing::Chunked;
    // Chunked with no end, so only a running count of the bytes can stop it.
    response.generatedLength = HttpServer::kEndless;
    QTest::newRow("chunked, endless") << response << true;
    // A Content-Length of 100 is added to the endless chunked body; the row is still refused.
    response.declaredLength = 100;
    QTest::newRow("chunked, endless, false Content-Length") << response << true;
    response = HttpServer::Response();
    // No length and no chunks: the body ends only when the connection closes, which never happens
    // here.
    response.framing = HttpServer::Framing::UntilClose;
    response.generatedLength = HttpServer::kEndless;
    QTest::newRow("until close, endless") << response << true;
}

void TestDownloadManager::bodyLimit()
{
    QFETCH(HttpServer::Response, response);
    QFETCH(bool, refused);
    constexpr qint64 limit = 256 * 1024;
    // A route per row built from the data tag, so "one byte too many" becomes
    // /limited-one-byte-too-many and rows never share a path.
    const QString path = QStringLiteral("/limited-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
    server.route(path, response);

    ProgressLog progress;
    QElapsedTimer timer;
    timer.start();
    const Fetch outcome = onWorkerThread<Fetch>([&] {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        Fetch fetched;
        // The fourth argument caps the body at the limit; with the other fetch paths no cap is
        // passed.
        fetched.result = manager->get(QNetworkRequest(server.url(path)), &buffer, progress.callback(), limit);
        fetched.body = buffer.data();
        return fetched;
    });
    if (!refused) {
        QVERIFY2(outcome.result.isOk(), qPrintable(outcome.result.devMessage()));
        QCOMPARE(outcome.body, HttpServer::generatedData(0, limit));
        return;
    }
    QVERIFY(outcome.result.isError());
    // The refusal reports the limit in bytes, not the received size.
    QCOMPARE(outcome.result.devMessage(), QStringLiteral("Response body larger than 262144 bytes"));
    // At most the limit may reach the device before the transfer is stopped.
    QVERIFY(outcome.body.size() <= limit);
    QCOMPARE(progress.all().last().state, DownloadManager::Failed);
    // Stopped at once, not by the transfer time-out.
    QVERIFY2(timer.elapsed() < DownloadManager::kTransferTimeout / 2, qPrintable(QString::number(timer.elapsed())));
    // The shared manager still serves normal requests after a refusal.
    QCOMPARE(fetch(manager, server.url(QStringLiteral("/ok"))).body, QByteArray("hello"));
}

void TestDownloadManager::passwordStaysOutOfMessages()
{
    server.route(QStringLiteral("/private"),
                 HttpServer::basicAuth("user", "pa$$:w0rd", "private", [](const HttpServer::Request&) {
                     return HttpServer::ok("private");
                 }));
    // Builds a server URL with user and password in it; the password contains "$" and ":".
    const auto withCredentials = [this](const QString& path) {
        QUrl url = server.url(path);
        url.setUserName(QStringLiteral("user"));
        url.setPassword(QStringLiteral("pa$$:w0rd"));
        return url;
    };

    // The credentials of the URL answer the challenge without a prompt.
    TestPrompter prompting;
    DownloadManager withPrompt(DownloadManager::kTransferTimeout, &prompting);
    const Fetch granted = fetch(&withPrompt, withCredentials(QStringLiteral("/private")));
    QVERIFY2(granted.result.isOk(), qPrintable(granted.result.devMessage()));
    QCOMPARE(granted.body, QByteArray("private"));
    // The URL's credentials answered the challenge, so the prompter was never asked.
    QCOMPARE(prompting.serverPrompts, 0);

    // The network layer's text names the URL: with the user, without the password.
    const Fetch missing = fetch(&withPrompt, withCredentials(QStringLiteral("/private-missing")));
    QVERIFY(missing.result.isError());
    const QString message = missing.result.devMessage();
    QVERIFY2(message.startsWith(QStringLiteral("(ContentNotFoundError) ")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("user@127.0.0.1")), qPrintable(message));
    // Checks that a piece of the password is absent, while the user name and host are present.
    QVERIFY2(!message.contains(QStringLiteral("w0rd")), qPrintable(message));
}

void TestDownloadManager::downloadsLargeBodyToFile()
{
    HttpServer::Response archive;
    // 16777223 bytes, written straight to a file, not into memory.
    archive.generatedLength = 16 * 1024 * 1024 + 7;
    server.route(QStringLiteral("/archive.zip"), archive);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("archive.zip"));
    const Result<HeaderList> result = onWorkerThread<Result<HeaderList>>([&] {
        QFile file(path);
        // The file is closed when the lambda ends, before it is read back below.
        file.open(QIODevice::WriteOnly);
        return manager->download(server.url(QStringLiteral("/archive.zip")), &file, {});
    });
    QVERIFY2(result.isOk(), qPrintable(result.devMessage()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.size(), archive.generatedLength);
    // Compares the whole file with the bytes the server generated.
    QVERIFY(file.readAll() == HttpServer::generatedData(0, archive.generatedLength));
    // The result's header list carries the server's Content-Length.
    QCOMPARE(headerValue(result.value(), "Content-Length"), QByteArray::number(archive.generatedLength));
}

void TestDownloadManager::concurrentCallersEachGetTheirOwnResult()
{
    HttpServer::Response slow = HttpServer::ok("slow answer");
    // /slow answers after 700 ms.
    slow.delay = 700;
    server.route(QStringLiteral("/slow"), slow);

    // The slow request starts first, the fast one ends first; each caller
    // gets its own answer.
    QMutex orderMutex;
    QStringList order;
    Fetch slowOutcome;
    Fetch fastOutcome;
    // Each thread writes its result into its own Fetch and then records its path under a mutex, so
    // order shows which call finished first.
    const auto run = [&](const QString& path, Fetch* outcome) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        outcome->result = manager->download(server.url(path), &buffer, {});
        outcome->body = buffer.data();
        QMutexLocker locker(&orderMutex);
        order.append(path);
    };
    std::unique_ptr<QThread> slowThread(QThread::create(run, QStringLiteral("/slow"), &slowOutcome));
    std::unique_ptr<QThread> fastThread(QThread::create(run, QStringLiteral("/ok"), &fastOutcome));
    slowThread->start();
    // Gives the slow request a 100 ms head start, so it is already pending when the fast one
    // starts.
    QThread::msleep(100);
    fastThread->start();
    QVERIFY(fastThread->wait(20000));
    QVERIFY(slowThread->wait(20000));
    // The fast request finished first although it started later, and each caller got its own body.
    QCOMPARE(order, QStringList({QStringLiteral("/ok"), QStringLiteral("/slow")}));
    QCOMPARE(slowOutcome.body, QByteArray("slow answer"));
    QCOMPARE(fastOutcome.body, QByteArray("hello"));

    // Many callers at once, with answers that come at once (file URLs) and
    // from the server: no wake-up is lost and no answer goes astray.
    QTemporaryDir dir;
    for (int i = 0; i < 4; ++i) {
        QFile file(dir.filePath(QStringLiteral("f%1").arg(i)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Four files whose contents are "0" to "3".
        file.write(QByteArray::number(i));
    }
    QAtomicInt wrong(0);
    std::vector<std::unique_ptr<QThread>> threads;
    // 8 threads with 25 requests each make 200 downloads through the one manager.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back(QThread::create([&, t] {
            for (int i = 0; i < 25; ++i) {
                QBuffer buffer;
                buffer.open(QIODevice::WriteOnly);
                // Alternates local files and server requests by the parity of t + i: for t = 0, i
                // = 0 reads f0 and expects "0", while i = 1 fetches /ok and expects "hello".
                const bool local = (t + i) % 2 == 0;
                const QUrl url = local ? QUrl::fromLocalFile(dir.filePath(QStringLiteral("f%1").arg(i % 4)))
                                       : server.url(QStringLiteral("/ok"));
                const Result<HeaderList> result = manager->download(url, &buffer, {});
                const QByteArray expected = local ? QByteArray::number(i % 4) : QByteArray("hello");
                // Failures are counted instead of verified, so every thread runs all its requests
                // and the test thread checks the total once.
                if (result.isError() || buffer.data() != expected)
                    wrong.fetchAndAddRelaxed(1);
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        QVERIFY(thread->wait(60000));
    QCOMPARE(wrong.loadAcquire(), 0);
}

MOVANTA_TEST_MAIN_CORE(TestDownloadManager)
#include "tst_downloadmanager.moc"
