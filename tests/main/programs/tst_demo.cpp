/*
 * Tests the demo product from start to finish. initTestCase publishes the demo program once into a
 * descriptor and an archive held in publication, and every test reuses them. init clears both
 * managers' caches and the products directory, so each launch installs the product again. The
 * descriptor tests parse the published bytes directly. The launch test serves them from a local
 * HTTP server, drives LaunchController through its confirmationRequired and finished signals, and
 * captures standard output to find the line the product prints.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <fcntl.h>
#include <unistd.h>

#include "demopublish.h"
#include "httpserver.h"
#include "store/installationmanager.h"
#include "launch/launchcontroller.h"
#include "descriptor/ozlofile.h"
#include "descriptor/ozlomanager.h"
#include "testenvironment.h"
#include "testpki.h"
#include "descriptor/xml/xmldocument.h"

namespace {

// Three minutes, used by each qWaitFor, which covers the download, the install and the product's
// run.
constexpr int kTimeoutMs = 180000;

// Sends the process's standard output, which a started product shares, into
// a file while it lives.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        file.open();
        // Flushing before redirecting keeps output that was buffered earlier out of the captured
        // file.
        std::fflush(stdout);
        // The duplicate of the original descriptor lets restore put the console back. dup2 then
        // points descriptor 1 at the temporary file.
        saved = ::dup(STDOUT_FILENO);
        ::dup2(file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }

    QByteArray text()
    {
        // Restoring first flushes everything written into the file and sends later output back to
        // the console before the file is read again by name. A failed open gives an empty array.
        restore();
        QFile read(file.fileName());
        return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
    }

private:
    void restore()
    {
        // saved is -1 after the first restore, so calling text() and then the destructor restores
        // only once.
        if (saved < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        saved = -1;
    }

    QTemporaryFile file;
    int saved = -1;
};

} // namespace

class TestDemo : public QObject
{
    Q_OBJECT

private:
    demo::Publication publication;
    QString program;

private slots:
    void initTestCase()
    {
        QVERIFY(XmlDocument::init().isOk());
        if (!testpki::anchorIsDevRoot())
            QSKIP("the built-in anchor is not the development root");
        program = testenv::binDir() + QStringLiteral("/movanta2-demo");
        QString error;
        // Fills publication with the descriptor and archive bytes built from the demo program. If
        // this fails, the message is reported with the failed check.
        QVERIFY2(demo::publish(program, &publication, &error), qPrintable(error));
    }

    // Each launch starts from an empty product store.
    void init()
    {
        InstallationManager::instance()->resetCache();
        OzloManager::instance()->resetCache();
        // Resetting the caches as well as deleting the directory keeps a product installed for an
        // earlier row from being reused.
        QDir(InstallationManager::getProductsDir()).removeRecursively();
    }

    // The descriptor passes the whole trust check and names the archive by
    // its digest, relative to the descriptor.
    void descriptorIsTrusted()
    {
        // The bytes come from publication, so no server answers this URL. It only gives the
        // descriptor a location to resolve the archive against.
        const QUrl url(QStringLiteral("http://127.0.0.1:1/site/") + demo::descriptorName);
        const auto loaded = OzloFile::loadOnlineFromArray(publication.descriptor, url);
        QVERIFY2(loaded.isOk(), qPrintable(loaded.trace()));
        const QSharedPointer<OzloFile> file = loaded.value();
        QCOMPARE(file->getId(), demo::productId);
        QCOMPARE(file->getVersion(), QVersionNumber::fromString(demo::productVersion));
        QCOMPARE(file->getVendor(), QStringLiteral("Torvi, a.s."));
    }

    // The choice dialog shows the product's name in every language.
    void nameInEveryLanguage_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("name");
        QTest::addRow("Slovak") << QLocale(QLocale::Slovak, QLocale::Slovakia) << QStringLiteral("Ukážka Movanta 2");
        QTest::addRow("English") << QLocale(QLocale::English, QLocale::UnitedKingdom) << QStringLiteral("Movanta 2 Demo");
        QTest::addRow("German") << QLocale(QLocale::German, QLocale::Germany) << QStringLiteral("Movanta 2 Demo");
        // No translation for C: the interface and the descriptor's texts are Slovak.
        QTest::addRow("C") << QLocale::c() << QStringLiteral("Ukážka Movanta 2");
    }

    void nameInEveryLanguage()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, name);
        // A default-constructed QLocale records the current default. Name and notes are read
        // before it is restored, so later rows run under the original locale.
        const QLocale previous;
        QLocale::setDefault(locale);
        const auto loaded =
            OzloFile::loadOnlineFromArray(publication.descriptor, QUrl(QStringLiteral("http://127.0.0.1:1/a.xml")));
        const QString shown = loaded.isOk() ? loaded.value()->getName() : QString();
        const QString notes = loaded.isOk() ? loaded.value()->getNotes() : QString();
        QLocale::setDefault(previous);
        QVERIFY2(loaded.isOk(), qPrintable(loaded.trace()));
        QCOMPARE(shown, name);
        QVERIFY(!notes.isEmpty());
    }

    // Installed from the server and started with the arguments after "--";
    // the launch ends with the product's own exit code.
    void launchesFromTheServer_data()
    {
        // For example, the "own exit code" row expects the launch to report Success while
        // appExitCode carries 3 from the product.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addRow("closes at once") << QStringList{"--close-after", "0"} << 0;
        QTest::addRow("own exit code") << QStringList{"--close-after", "0", "--exit-code", "3"} << 3;
    }

    void launchesFromTheServer()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);

        HttpServer server;
        QVERIFY(server.start());
        server.route(QLatin1Char('/') + demo::descriptorName, HttpServer::ok(publication.descriptor, "application/xml"));
        server.route(QLatin1Char('/') + demo::archiveName, HttpServer::ok(publication.archive, "application/zip"));
        const QUrl url = server.url(QLatin1Char('/') + demo::descriptorName);

        LaunchController controller;
        QList<LaunchController::LaunchInfo> candidates;
        bool offered = false;
        // -1 means finished has not arrived yet. Both waits treat any code of 0 or more as the end
        // of the launch.
        int code = -1;
        int appCode = -1;
        QString trace;
        connect(&controller, &LaunchController::confirmationRequired, this,
                [&](QList<LaunchController::LaunchInfo> infos) {
                    candidates = infos;
                    offered = true;
                });
        connect(&controller, &LaunchController::finished, this,
                [&](MovantaExitCode qmExitCode, int appExitCode, QString devMessage, QString, UserMessage) {
                    code = qmExitCode;
                    appCode = appExitCode;
                    trace = devMessage;
                });
        controller.launch({url.toString()}, args);
        // The wait also ends on an early finish without an offer. In that case candidates stays
        // empty and the size check fails.
        QVERIFY(QTest::qWaitFor([&] { return offered || code >= 0; }, kTimeoutMs));
        QCOMPARE(candidates.size(), 1);
        QCOMPARE(candidates.first().getProductId(), demo::productId);

        // Capturing starts just before confirmation, so the product started by InstallAndRun
        // writes into the file.
        StdoutCapture output;
        controller.confirm(candidates.first(), LaunchController::InstallAndRun, LaunchController::None);
        QVERIFY(QTest::qWaitFor([&] { return code >= 0; }, kTimeoutMs));
        // text() restores stdout before the checks, so failure messages reach the console.
        const QByteArray printed = output.text();
        QVERIFY2(code == Success, qPrintable(trace));
        QCOMPARE(appCode, exitCode);
        // The test's own log lines share the channel.
        QVERIFY2(printed.split('\n').contains("movanta2-demo: started by Movanta 2 from " + url.toEncoded() + " with "
                                               + QByteArray::number(args.size()) + " argument(s)"),
                 printed.constData());
        // The server is new for each row, so this counts only this launch's downloads: exactly
        // one.
        QCOMPARE(server.requests(QLatin1Char('/') + demo::archiveName).size(), 1);
    }
};

MOVANTA_TEST_MAIN_CORE(TestDemo)
#include "tst_demo.moc"
