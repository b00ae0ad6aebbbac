#include <QAbstractScrollArea>
#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

#include "network/credentialsprompter.h"
#include "data/database.h"
#include "dialogdriver.h"
#include "network/downloadmanager.h"
#include "httpserver.h"
#include "store/installationmanager.h"
#include "installtestutil.h"
#include "launch/launchcontroller.h"
#include "network/networkmanager.h"
#include "descriptor/ozlomanager.h"
#include "testenvironment.h"
#include "tinyproxy.h"
#include "ui/currentwindowprompter.h"
#include "ui/mainwindow.h"
#include "update/updatecontroller.h"
#include "warningcatcher.h"
#include "descriptor/xml/xmldocument.h"
#include "utils/datafolder.h"

// The main window driven by real launches and update checks: signed test
// products and launcher packages on a loopback server, the fake product as
// the started program, and a stand-in user who answers the window's modal
// dialogs.
namespace {

constexpr int kTimeoutMs = 120000;

const QString kAppId = QStringLiteral("sk.torvi.win.app");
const QString kAppPath = QStringLiteral("/app/1.0.xml");
const QString kArchivePath = QStringLiteral("/app/1.0/app.zip");
const QString kUpdatePath = QStringLiteral("/update/launcher.xml");
const QString kUpdateArchivePath = QStringLiteral("/update/launcher.zip");
const QString kProxiedHost = QStringLiteral("products.movanta.test");
const QString kFooter = QStringLiteral("V prípade pretrvávajúcej chyby kontaktujte technickú podporu.");

QString recordPath()
{
    return testenv::root() + QStringLiteral("/product-record.json");
}

void click(QWidget* dialog, const QString& name)
{
    auto* button = dialog->findChild<QAbstractButton*>(name);
    if (button)
        button->click();
    else
        qWarning() << "no button" << name << "in" << dialog->metaObject()->className();
}

QString className(const QObject* object)
{
    return QString::fromLatin1(object->metaObject()->className());
}

// The stand-in user: answers every modal dialog as it opens, with the
// action given for its class (rejecting it when there is none; the waiting
// dialog ends by itself), and records what each one showed.
class User : public dialogdriver::DialogWatcher
{
public:
    User()
    {
        leave(QStringLiteral("WaitingDialog"));
        alsoRecord([](QWidget* dialog) {
            auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("btnOk"));
            auto* username = dialog->findChild<QLineEdit*>(QStringLiteral("txtUsername"));
            return QVariantMap{{QStringLiteral("footer"), dialogdriver::visibleText(dialog, "lblFooter")},
                               {QStringLiteral("ok"), ok && ok->isVisibleTo(dialog) ? ok->text() : QString()},
                               {QStringLiteral("message"), dialogdriver::visibleText(dialog, "lblMsg")},
                               {QStringLiteral("username"), username ? username->text() : QString()}};
        });
    }

    // Waits until `count` dialogs were seen, then a little longer for any
    // further one (called once the work that shows them has ended).
    bool waitForDialogs(qsizetype count)
    {
        const bool reached = waitFor(count, kTimeoutMs);
        QTest::qWait(300);
        return reached;
    }

    // Each dialog seen as its class and, by class, what it showed, joined
    // by "|".
    QStringList described() const
    {
        QStringList all;
        for (const dialogdriver::SeenDialog& dialog : seen) {
            const auto extra = [&dialog](const char* key) { return dialog.extra.value(QLatin1String(key)).toString(); };
            QStringList parts{dialog.className};
            if (dialog.className == QLatin1String("ErrorDialog")) {
                parts << dialog.heading << dialog.text << dialog.informativeText << dialog.advice << extra("footer")
                      << extra("ok");
            } else if (dialog.className == QLatin1String("InfoDialog")) {
                parts << dialog.heading << dialog.text << dialog.informativeText;
            } else if (dialog.className == QLatin1String("CredentialsDialog")) {
                parts << extra("message") << extra("username");
            } else if (dialog.className == QLatin1String("CancelConfirmationDialog")) {
                parts << extra("message");
            }
            all.append(parts.join(QLatin1Char('|')));
        }
        return all;
    }
};

User::Action clicking(const QString& button)
{
    return [button](QDialog* dialog) { click(dialog, button); };
}

User::Action credentials(const QString& user, const QString& password)
{
    return [user, password](QDialog* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("txtUsername"))->setText(user);
        dialog->findChild<QLineEdit*>(QStringLiteral("txtPassword"))->setText(password);
        click(dialog, QStringLiteral("btnOk"));
    };
}

QDialog* progressDialogOf(MainWindow* window)
{
    for (QDialog* dialog : window->findChildren<QDialog*>()) {
        if (className(dialog) == QLatin1String("ProgressDialog"))
            return dialog;
    }
    return nullptr;
}

// Starts the launch and runs the event loop until the window ends it.
// Runs the event loop until the window ends it (or the guard does, -999);
// `launch` runs first, inside the guard's time.
int runLoop(const std::function<void()>& launch)
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-999); });
    guard.start(kTimeoutMs);
    launch();
    return QApplication::exec();
}

int runLaunch(MainWindow& window, const QStringList& uris, const QStringList& args = {})
{
    return runLoop([&] { window.launch(uris, args); });
}

// Every file below the folder that holds the bytes.
QStringList filesContaining(const QString& folder, const QByteArray& bytes)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (testenv::readBytes(path).contains(bytes))
            found.append(path);
    }
    return found;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // Every message the launcher logs, from any thread.
    std::unique_ptr<WarningCatcher> log;
    std::unique_ptr<HttpServer> server;
    // The window whose credential prompts the process's download service
    // uses: it binds to the main window that exists at its first download.
    MainWindow* prompter = nullptr;
    // The product's archive, made once: the archive's bytes (its entries'
    // times) must be those whose digest the descriptor names.
    QByteArray zip;

    // The fake product as bin/app (or the action's `program`), with the
    // offline flag and the forwarded arguments; the archive answered by
    // `archive` when given. Returns the descriptor's URL on `host`.
    QString publish(const QString& program = QStringLiteral("bin/app"), HttpServer::Handler archive = {},
                    const QString& host = QString())
    {
        if (archive)
            server->route(kArchivePath, archive);
        else
            server->route(kArchivePath, HttpServer::ok(zip));
        const QByteArray actions = "<Actions><Action><Id>run</Id><Name>Run</Name><Path>${" + kAppId.toUtf8() + "}/"
            + program.toUtf8()
            + "</Path><Arguments><Argument>${MV2_OFFLINE}</Argument><ForwardArguments/></Arguments>"
              "</Action></Actions>";
        QString error;
        const QByteArray descriptor = installtest::signedProduct(
            kAppId, QStringLiteral("1.0"), {{QStringLiteral("1.0/app.zip"), installtest::sha256Text(zip)}}, {},
            actions, &error);
        if (descriptor.isEmpty())
            qWarning().noquote() << error;
        server->route(kAppPath, HttpServer::ok(descriptor, "application/xml"));
        if (host.isEmpty())
            return server->url(kAppPath).toString();
        return QStringLiteral("http://") + host + kAppPath;
    }


    // A launcher package of the version in the update repository, signed by
    // `signer` (the maker's signer passes the publisher check).
    void publishUpdate(const QString& version, const QString& signer = QStringLiteral("signer-maker"),
                       int archiveDelay = 0)
    {
        const QByteArray zip = installtest::zipBytes({{"movanta2-installer", "not run", 0755}});
        HttpServer::Response archive = HttpServer::ok(zip);
        archive.delay = archiveDelay;
        server->route(kUpdateArchivePath, archive);
        testpki::Descriptor descriptor;
        descriptor.information = "<Id>" + InstallationManager::launcherAppId().toUtf8()
            + "</Id><Name xml:lang=\"sk\">Movanta 2</Name><Vendor>Torvi, a.s.</Vendor><Version>" + version.toUtf8()
            + "</Version>";
        descriptor.signedContent = "<Resources><Archive sha256=\"" + installtest::sha256Text(zip).toUtf8()
            + "\">launcher.zip</Archive></Resources>"
              "<Actions><Action><Id>run</Id><Name>Run</Name><Path>movanta2</Path></Action></Actions>";
        descriptor.signatures = testpki::elementSignatureTemplate("signed-data");
        QString error;
        const QByteArray signedXml = testpki::sign(descriptor.toXml(), signer, {},
                                                   {QStringLiteral("SignedData"), QStringLiteral("Information")}, &error);
        if (signedXml.isEmpty())
            qWarning().noquote() << error;
        server->route(kUpdatePath, HttpServer::ok(signedXml, "application/xml"));
    }

    bool productRan() const { return QFile::exists(recordPath()); }

    QStringList logged(const QString& part)
    {
        return log->containing(part);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(XmlDocument::init().isOk());
        QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));
        // As in the launcher's launch mode: only the window ends the loop.
        QApplication::setQuitOnLastWindowClosed(false);
        if (!testpki::anchorIsDevRoot())
            QSKIP("the built-in anchor is not the development root");
        log = std::make_unique<WarningCatcher>(WarningCatcher::AllLevels);
        zip = installtest::zipBytes({{"bin/app", testenv::readBytes(testenv::binDir() + QStringLiteral("/fake_product")), 0755}});
        QVERIFY(!zip.isEmpty());
        qputenv("FAKE_PRODUCT_RECORD", recordPath().toLocal8Bit());

        prompter = new MainWindow(false, false, nullptr);
        prompter->hide();
        DownloadManager::instance();
    }

    void cleanupTestCase()
    {
        delete prompter;
        log.reset();
    }

    void init()
    {
        server = std::make_unique<HttpServer>();
        QVERIFY(server->start());
        InstallationManager::instance()->resetCache();
        OzloManager::instance()->resetCache();
        QDir(InstallationManager::getProductsDir()).removeRecursively();
        Database::connection()->clearAllConfirmations();
        QFile::remove(recordPath());
        qunsetenv("FAKE_PRODUCT_MODE");
        qputenv("FAKE_PRODUCT_EXIT", "5");
        QVERIFY(testenv::writeFile(DataFolder::user() + QStringLiteral("/repository.xml"),
                          "<Repository xmlns=\"urn:test\"><Url>" + server->url(kUpdatePath).toString().toUtf8()
                              + "</Url></Repository>"));
        if (log)
            log->clear();
    }

    void cleanup()
    {
        server.reset();
    }

    // No candidate at all: the window says so and ends with 63.
    void emptyCandidateList()
    {
        User user;
        MainWindow window(false, false, nullptr);
        QVERIFY(window.isVisible());
        QCOMPARE(runLaunch(window, {QStringLiteral("torvi-movanta2:sk.torvi.win.none")}), 63);
        QVERIFY(user.waitForDialogs(1));
        QCOMPARE(user.described(), QStringList({"InfoDialog|Spustenie aplikácie|Nie sú dostupné žiadne vhodné aplikácie na "
                                         "spustenie.|"}));
        QVERIFY(!window.isVisible());
    }

    // A real launch from the choice to the product's end: the loop ends with
    // the product's own code, with 63 after a cancelled choice, and with 61
    // or 62 after the error dialog.
    void launchOutcomes_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("answer"); // the choice dialog's button; empty: Esc
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("dialogs");
        QTest::addColumn<bool>("ran");
        // The launch begun before the window is built, as the launcher's
        // start does it: the worker's signals wait for the window.
        QTest::addColumn<bool>("begunFirst");

        const QString app = QStringLiteral("bin/app");
        QTest::addRow("product exits 5") << app << "exit" << "btnInstallAndRun" << 5
                                         << QStringList{"LaunchConfirmationDialog"} << true << false;
        QTest::addRow("product exits 5, launch begun before the window")
            << app << "exit" << "btnInstallAndRun" << 5 << QStringList{"LaunchConfirmationDialog"} << true << true;
        QTest::addRow("choice cancelled") << app << "exit" << "btnCancel" << 63
                                          << QStringList{"LaunchConfirmationDialog"} << false << false;
        QTest::addRow("choice cancelled, launch begun before the window")
            << app << "exit" << "btnCancel" << 63 << QStringList{"LaunchConfirmationDialog"} << false << true;
        QTest::addRow("choice rejected with Esc") << app << "exit" << "" << 63
                                                  << QStringList{"LaunchConfirmationDialog"} << false << false;
        QTest::addRow("crash") << app << "crash" << "btnInstallAndRun" << 61
                               << QStringList{"LaunchConfirmationDialog",
                                              "ErrorDialog|Spustenie aplikácie|Aplikácia neočakávane skončila.|||"
                                                  + kFooter + "|"}
                               << true << false;
        // The process cannot start: the controller gives no title.
        QTest::addRow("missing program") << "bin/missing" << "exit" << "btnInstallAndRun" << 62
                                         << QStringList{"LaunchConfirmationDialog",
                                                        "ErrorDialog|Spustenie aplikácie|Nepodarilo sa nainštalovať "
                                                        "alebo spustiť aplikáciu.|||"
                                                            + kFooter + "|"}
                                         << false << false;
    }

    void launchOutcomes()
    {
        QFETCH(QString, program);
        QFETCH(QString, mode);
        QFETCH(QString, answer);
        QFETCH(int, exitCode);
        QFETCH(QStringList, dialogs);
        QFETCH(bool, ran);
        QFETCH(bool, begunFirst);

        qputenv("FAKE_PRODUCT_MODE", mode.toLocal8Bit());
        const QString url = publish(program);
        User user;
        if (!answer.isEmpty())
            user.on(QStringLiteral("LaunchConfirmationDialog"), clicking(answer));
        std::unique_ptr<MainWindow> window;
        if (begunFirst) {
            auto* started = new LaunchController();
            started->launch({url}, {});
            // Time for the worker to offer its candidates before the window exists.
            QThread::msleep(200);
            window = std::make_unique<MainWindow>(false, false, nullptr, started);
            QVERIFY(window->isVisible());
            QCOMPARE(runLoop([] {}), exitCode);
        } else {
            window = std::make_unique<MainWindow>(false, false, nullptr);
            QCOMPARE(runLaunch(*window, {url}), exitCode);
        }
        QVERIFY(user.waitForDialogs(dialogs.size()));
        QCOMPARE(user.described(), dialogs);
        QCOMPARE(productRan(), ran);
        QVERIFY(!window->isVisible());
        QVERIFY(!progressDialogOf(window.get())->isVisible());
        QCOMPARE(logged(QStringLiteral("Process finished %1").arg(exitCode == 5 ? 0 : exitCode)).size(), 1);
    }

    // The error dialog's texts for the codes that the launch controller
    // reports: its own title, or a fixed text, with the message, the advice
    // and the support footer; the loop ends with the code.
    void failureTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");

        QTest::addRow("failure with a title") << 62 << "Inštalácia aplikácie zlyhala."
                                              << "Inštalácia aplikácie zlyhala.";
        QTest::addRow("failure without a title") << 62 << ""
                                                 << "Nepodarilo sa nainštalovať alebo spustiť aplikáciu.";
        QTest::addRow("crash ignores the title") << 61 << "Inštalácia aplikácie zlyhala."
                                                 << "Aplikácia neočakávane skončila.";
        QTest::addRow("another code") << 58 << "" << "Nepodarilo sa nainštalovať alebo spustiť aplikáciu.";
    }

    void failureTexts()
    {
        static const QString kTrace = QStringLiteral("dev trace\n   at f (a.cpp:1)\nCaused by: cause\n   at g (b.cpp:2)\n");
        QFETCH(int, code);
        QFETCH(QString, title);
        QFETCH(QString, shown);

        User user;
        MainWindow window(false, false, nullptr);
        auto* controller = window.findChild<LaunchController*>();
        QVERIFY(controller);
        QTimer::singleShot(0, controller, [=] {
            emit controller->finished(static_cast<MovantaExitCode>(code), 0, kTrace, title,
                                      UserMessage(QStringLiteral("Čo sa stalo."), QStringLiteral("Čo robiť.")));
        });
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-999); });
        guard.start(kTimeoutMs);
        QCOMPARE(QApplication::exec(), code);
        QVERIFY(user.waitForDialogs(1));
        QCOMPARE(user.described(), QStringList({"ErrorDialog|Spustenie aplikácie|" + shown + "|Čo sa stalo.|Čo robiť.|"
                                         + kFooter + "|"}));
        // The trace is logged once, with its line ends.
        const QStringList traces = logged(QStringLiteral("dev trace"));
        QCOMPARE(traces.size(), 1);
        QVERIFY2(traces.first().contains(kTrace), qPrintable(traces.first()));
    }

    // The reason a launch failed may carry a descriptor's vendor or a
    // server's words: the error dialog shows it as written.
    void failureReasonShownAsWritten_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addRow("vendor with markup")
            << QStringLiteral("Vydavateľ \"<h1><font color=red>Torvi</font></h1>\" nemá dovolené vydať tento produkt.");
        QTest::addRow("server text with an entity") << QStringLiteral("<b>Služba</b> nie je dostupná &amp; skúste neskôr.");
    }

    void failureReasonShownAsWritten()
    {
        QFETCH(QString, reason);

        User user;
        QString shown;
        user.on(QStringLiteral("ErrorDialog"), [&shown](QDialog* dialog) {
            shown = dialogdriver::shownText(dialog->findChild<QLabel*>(QStringLiteral("lblInformativeText")));
            dialog->reject();
        });
        MainWindow window(false, false, nullptr);
        auto* controller = window.findChild<LaunchController*>();
        QVERIFY(controller);
        QTimer::singleShot(0, controller, [=] {
            emit controller->finished(UnknownError, 0, QString(), QString(), UserMessage(reason, QString()));
        });
        QCOMPARE(runLoop([] {}), int(UnknownError));
        QVERIFY(user.waitForDialogs(1));
        QCOMPARE(shown, reason);
    }

    // "Zrušiť" in the progress dialog interrupts the launch without a
    // question: 63, no error, nothing started.
    void cancelInProgressDialog()
    {
        HttpServer::Response slow = HttpServer::ok(zip);
        slow.delay = 2000;
        const QString url = publish(QStringLiteral("bin/app"), [slow](const HttpServer::Request&) { return slow; });
        User user;
        user.on(QStringLiteral("LaunchConfirmationDialog"), clicking(QStringLiteral("btnInstallAndRun")));
        MainWindow window(false, false, nullptr);
        QDialog* progress = progressDialogOf(&window);
        QTimer cancel;
        connect(&cancel, &QTimer::timeout, [&] {
            if (progress->isVisible() && !server->requests(kArchivePath).isEmpty()) {
                cancel.stop();
                click(progress, QStringLiteral("lblCancel"));
            }
        });
        cancel.start(20);
        QCOMPARE(runLaunch(window, {url}), 63);
        QVERIFY(user.waitForDialogs(1));
        QCOMPARE(user.described(), QStringList({"LaunchConfirmationDialog"}));
        QVERIFY(!cancel.isActive());
        QVERIFY(!progress->isVisible());
        QVERIFY(!productRan());
    }

    // A server that asks for credentials gets the user's answer through the
    // credentials dialog; the download goes on, and nothing stores them.
    void serverCredentials()
    {
        const QByteArray zip = this->zip;
        const QString password = QStringLiteral("s3cr3t-Heslo");
        const QString url = publish(QStringLiteral("bin/app"),
                                    HttpServer::basicAuth("janko", password.toUtf8(), "Produkty",
                                                          [zip](const HttpServer::Request&) {
                                                              return HttpServer::ok(zip);
                                                          }));
        User user;
        user.on(QStringLiteral("LaunchConfirmationDialog"), clicking(QStringLiteral("btnInstallAndRun")));
        user.on(QStringLiteral("CredentialsDialog"), credentials(QStringLiteral("janko"), password));
        MainWindow window(false, false, nullptr);
        QCOMPARE(runLaunch(window, {url}), 5);
        QVERIFY(user.waitForDialogs(2));
        QCOMPARE(user.described(), QStringList({"LaunchConfirmationDialog",
                                         "CredentialsDialog|Server 127.0.0.1 požaduje zadanie vášho\nprihlasovacieho "
                                         "mena a hesla pre \"Produkty\".|"}));
        QVERIFY(productRan());
        QCOMPARE(server->requests(kArchivePath).last().header("Authorization"),
                 "Basic " + QByteArray("janko:" + password.toUtf8()).toBase64());
        QCOMPARE(filesContaining(DataFolder::user(), password.toUtf8()), QStringList());
        QCOMPARE(NetworkManager::instance()->getSettings().password, QString());
    }

    // A server that asks for credentials before the main window is built
    // (the launcher begins its launch next to the window's construction):
    // the download service bound to the stand-in prompter waits, and the
    // window's credentials dialog asks once the window exists.
    void serverCredentialsBeforeTheWindow()
    {
        const QString password = QStringLiteral("skoro-Heslo");
        server->route(QStringLiteral("/early"),
                      HttpServer::basicAuth("janko", password.toUtf8(), "Skoro", [](const HttpServer::Request&) {
                          return HttpServer::ok("early");
                      }));
        CurrentWindowPrompter standIn;
        DownloadManager manager(DownloadManager::kTransferTimeout, &standIn);
        User user;
        user.on(QStringLiteral("CredentialsDialog"), credentials(QStringLiteral("janko"), password));

        QString failure = QStringLiteral("not finished");
        QByteArray body;
        const QUrl url = server->url(QStringLiteral("/early"));
        std::unique_ptr<QThread> fetcher(QThread::create([&] {
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            const Result<HeaderList> result = manager.download(url, &buffer, {});
            failure = result.isError() ? result.trace() : QString();
            body = buffer.data();
        }));
        fetcher->start();
        // Waited for without this thread's event loop, which would run the
        // prompt: in the launcher the loop first runs with the window built.
        QDeadlineTimer deadline(kTimeoutMs);
        while (server->requests(QStringLiteral("/early")).isEmpty() && !deadline.hasExpired())
            QThread::msleep(10);
        QThread::msleep(100);
        {
            MainWindow window(false, false, nullptr);
            QVERIFY(QTest::qWaitFor([&] { return fetcher->isFinished(); }, kTimeoutMs));
        }
        fetcher->wait();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(body, QByteArray("early"));
        QCOMPARE(user.described(), QStringList({"CredentialsDialog|Server 127.0.0.1 požaduje zadanie vášho\nprihlasovacieho "
                                                "mena a hesla pre \"Skoro\".|"}));
    }

    // The proxy's request for credentials offers the stored user name; an
    // answer equal to the stored credentials saves nothing (here the proxy
    // then refuses, and the choice dialog offers nothing to run), a changed
    // one (also only a changed password) is saved to the proxy settings and
    // applied.
    void proxyCredentials_data()
    {
        QTest::addColumn<QString>("storedUser");
        QTest::addColumn<QString>("storedPassword");
        QTest::addColumn<QString>("answerUser");
        QTest::addColumn<QString>("answerPassword");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("saved");
        // tinyproxy answers wrong credentials with 401, as if the server
        // asked; a row with stored credentials needs a proxy that asks again.
        QTest::addColumn<bool>("ownProxy");

        QTest::addRow("equal to the stored ones") << "" << "" << "" << "" << "btnCancel" << 63 << false << false;
        QTest::addRow("changed") << "" << "" << "proxyuser" << "proxypass" << "btnInstallAndRun" << 5 << true << false;
        QTest::addRow("same user, new password")
            << "proxyuser" << "oldpass" << "proxyuser" << "proxypass" << "btnInstallAndRun" << 5 << true << true;
    }

    // A proxy's answer to a request: the server's own answer (the server's
    // handler is run in place of forwarding) for a request with these Basic
    // credentials, else 407 with a Basic challenge of the realm.
    HttpServer::Handler proxyAsking(const QByteArray& user, const QByteArray& password, const QByteArray& realm)
    {
        const QByteArray expected = "Basic " + (user + ':' + password).toBase64();
        HttpServer* origin = server.get();
        return [origin, expected, realm](const HttpServer::Request& request) {
            if (request.header("Proxy-Authorization") == expected)
                return origin->respond(request);
            HttpServer::Response challenge;
            challenge.status = 407;
            challenge.headers = {{"Proxy-Authenticate", "Basic realm=\"" + realm + "\""}};
            return challenge;
        };
    }

    void proxyCredentials()
    {
        QFETCH(QString, storedUser);
        QFETCH(QString, storedPassword);
        QFETCH(QString, answerUser);
        QFETCH(QString, answerPassword);
        QFETCH(QString, choice);
        QFETCH(int, exitCode);
        QFETCH(bool, saved);
        QFETCH(bool, ownProxy);
        if (!ownProxy && TinyProxy::program().isEmpty())
            QSKIP("tinyproxy is not installed");

        QTemporaryDir dir;
        TinyProxy tinyproxy;
        HttpServer ownOne;
        quint16 proxyPort = 0;
        QString realm;
        if (ownProxy) {
            QVERIFY(ownOne.start());
            for (const QString& path : {kAppPath, kArchivePath})
                ownOne.route(path, proxyAsking("proxyuser", "proxypass", "Firma"));
            proxyPort = ownOne.port();
            realm = QStringLiteral("Firma");
        } else {
            tinyproxy.setUpstream(server->port());
            QString error;
            QVERIFY2(tinyproxy.start(dir.path(), "proxyuser", "proxypass", &error), qPrintable(error));
            proxyPort = tinyproxy.port();
            realm = QStringLiteral("Tinyproxy");
        }
        NetworkManager::NetworkSettings settings;
        settings.type = NetworkManager::MANUAL;
        settings.server = QStringLiteral("127.0.0.1");
        settings.port = proxyPort;
        settings.username = storedUser;
        settings.password = storedPassword;
        NetworkManager::instance()->saveSettings(settings);
        NetworkManager::instance()->applySettings(settings);
        const QByteArray stored = testenv::readBytes(NetworkManager::getSettingsFilePath());
        QVERIFY(!stored.isEmpty());

        const QString url = publish(QStringLiteral("bin/app"), {}, kProxiedHost);
        User user;
        user.on(QStringLiteral("LaunchConfirmationDialog"), clicking(choice));
        user.on(QStringLiteral("CredentialsDialog"), credentials(answerUser, answerPassword));
        int result = -1;
        {
            MainWindow window(false, false, nullptr);
            result = runLaunch(window, {url});
        }
        NetworkManager::NetworkSettings inEffect = NetworkManager::instance()->getSettings();
        const NetworkManager::NetworkSettings inFile = NetworkManager::instance()->loadSettings();
        const QByteArray after = testenv::readBytes(NetworkManager::getSettingsFilePath());
        NetworkManager::instance()->applySettings(NetworkManager::NetworkSettings());
        QFile::remove(NetworkManager::getSettingsFilePath());

        QCOMPARE(result, exitCode);
        QVERIFY(user.waitForDialogs(2));
        QCOMPARE(user.described().value(0), QStringLiteral("CredentialsDialog|Proxy server 127.0.0.1:%1 požaduje zadanie "
                                                    "vášho\nprihlasovacieho mena a hesla pre \"%2\".|%3")
                                         .arg(proxyPort).arg(realm, storedUser));
        QCOMPARE(productRan(), saved);
        if (saved) {
            QCOMPARE(inFile.username, answerUser);
            QCOMPARE(inFile.password, answerPassword);
            QCOMPARE(inEffect.username, answerUser);
            QCOMPARE(inEffect.password, answerPassword);
            QCOMPARE(inEffect.port, settings.port);
        } else {
            QCOMPARE(after, stored);
            QCOMPARE(inEffect.username, QString());
        }
    }

    // The update check's results: the latest version is reported, a
    // declined offer ends silently, a cancelled installation is reported;
    // the window closes in each case and the loop goes on.
    void updateResults_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("answer"); // the offer dialog's button
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QStringList>("dialogs");

        QTest::addRow("no newer version") << MOVANTA_VERSION << "" << false
                                          << QStringList{"WaitingDialog",
                                                         "InfoDialog|Kontrola aktualizácie|<div>Máte nainštalovanú "
                                                         "<b>najnovšiu verziu</b> aplikácie Movanta 2.</div>|"};
        QTest::addRow("offer declined") << "2.0.6" << "btnUpdateLater" << false
                                        << QStringList{"WaitingDialog", "UpdateConfirmationDialog"};
        QTest::addRow("installation cancelled")
            << "2.0.6" << "btnUpdateNow" << true
            << QStringList{"WaitingDialog", "UpdateConfirmationDialog",
                           "CancelConfirmationDialog|Chcete naozaj prerušiť aktualizáciu produktu Movanta 2?",
                           "InfoDialog|Kontrola aktualizácie|<div>Inštalácia aktualizácie aplikácie Movanta 2 bola "
                           "<b>prerušená.</b> Proces aktualizácie prosím zopakujte.</div>|"};
    }

    void updateResults()
    {
        QFETCH(QString, version);
        QFETCH(QString, answer);
        QFETCH(bool, cancel);
        QFETCH(QStringList, dialogs);

        publishUpdate(version, QStringLiteral("signer-maker"), cancel ? 2000 : 0);
        User user;
        if (!answer.isEmpty())
            user.on(QStringLiteral("UpdateConfirmationDialog"), clicking(answer));
        user.on(QStringLiteral("CancelConfirmationDialog"), clicking(QStringLiteral("btnYes")));
        MainWindow window(false, false, nullptr);
        QDialog* progress = progressDialogOf(&window);
        QTimer cancelling;
        connect(&cancelling, &QTimer::timeout, [&] {
            if (progress->isVisible() && !server->requests(kUpdateArchivePath).isEmpty()) {
                cancelling.stop();
                click(progress, QStringLiteral("lblCancel"));
            }
        });
        if (cancel)
            cancelling.start(20);
        window.checkUpdates();
        // The check has ended once the window has closed; no dialog follows.
        QVERIFY(QTest::qWaitFor([&] { return !window.isVisible() && !progress->isVisible(); }, kTimeoutMs));
        QVERIFY2(user.waitForDialogs(dialogs.size()), qPrintable(user.described().join(QLatin1Char(';'))));
        QCOMPARE(user.described(), dialogs);
    }

    // A failed check offers "Zopakovať kontrolu", which runs a complete new
    // check in the same window with a new update controller.
    void updateFailureRetried()
    {
        publishUpdate(QStringLiteral("2.0.6"), QStringLiteral("signer"));
        User user;
        user.on(QStringLiteral("ErrorDialog"), [this](QDialog* dialog) {
            publishUpdate(QStringLiteral(MOVANTA_VERSION));
            click(dialog, QStringLiteral("btnOk"));
        });
        MainWindow window(false, false, nullptr);
        window.checkUpdates();
        QVERIFY(QTest::qWaitFor([&] { return !window.isVisible(); }, kTimeoutMs));
        QVERIFY(user.waitForDialogs(4));
        QCOMPARE(user.described().size(), 4);
        QCOMPARE(user.described().at(0), QStringLiteral("WaitingDialog"));
        const QStringList error = user.described().at(1).split(QLatin1Char('|'));
        QCOMPARE(error.value(0), QStringLiteral("ErrorDialog"));
        QCOMPARE(error.value(1), QStringLiteral("Aktualizácia aplikácie"));
        QCOMPARE(error.value(2), QStringLiteral("Počas inštalácie aktualizácie aplikácie Movanta 2 sa vyskytla chyba."));
        QCOMPARE(error.value(5), kFooter);
        QCOMPARE(error.value(6), QStringLiteral("Zopakovať kontrolu"));
        QCOMPARE(user.described().at(2), QStringLiteral("WaitingDialog"));
        QVERIFY2(user.described().at(3).startsWith(QStringLiteral("InfoDialog|Kontrola aktualizácie|")),
                 qPrintable(user.described().at(3)));
        QCOMPARE(window.findChildren<UpdateController*>().size(), 2);
        QCOMPARE(server->requests(kUpdatePath).size(), 2);
    }

    // Quiet, a failed check is retried once, later, without any dialog.
    void quietUpdateFailureWaitsForRetry()
    {
        publishUpdate(QStringLiteral("2.0.6"), QStringLiteral("signer"));
        User user;
        MainWindow window(true, false, nullptr);
        window.checkUpdates();
        QVERIFY(QTest::qWaitFor([&] { return !logged(QStringLiteral("Retry after 600 seconds")).isEmpty(); },
                                kTimeoutMs));
        QTest::qWait(300);
        QCOMPARE(user.described(), QStringList());
        QCOMPARE(server->requests(kUpdatePath).size(), 1);
    }

    // A choice that could not be kept is told in a note beside the product:
    // not modal (the product does not wait for it), its text and, where the
    // message has one, its advice as a second line, both in full view, also
    // once the launch has gone on and the window has gone.
    void noteOfAChoiceNotKept_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("advice");
        QTest::addRow("text and advice")
            << "Súbor \"/home/janko/.torvi/movanta2/database.sqlite\" je poškodený a nepodarilo sa ho opraviť, "
               "preto sa do neho nič neuloží. Jeho obsah je uschovaný v súbore "
               "\"/home/janko/.torvi/movanta2/database.sqlite.damaged-20261216-101010\"."
            << "Uvoľnite miesto na disku, na ktorom je priečinok \"/home/janko/.torvi/movanta2\".";
        QTest::addRow("full disk")
            << "Nedostatok voľného miesta na disku."
            << "Uvoľnite miesto na disku, na ktorom je priečinok \"/home/janko/.torvi/movanta2\".";
        QTest::addRow("text only") << "Voľbu sa nepodarilo uložiť do súboru \"/home/janko/database.sqlite\"."
                                   << QString();
    }

    void noteOfAChoiceNotKept()
    {
        QFETCH(QString, text);
        QFETCH(QString, advice);
        auto* controller = new LaunchController();
        MainWindow window(false, false, nullptr, controller);
        const auto shownNotes = [] {
            QList<QDialog*> notes;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (className(widget) == QLatin1String("InfoDialog") && widget->isVisible())
                    notes.append(static_cast<QDialog*>(widget));
            }
            return notes;
        };
        const auto describe = [](QDialog* note) {
            QStringList lines;
            for (const char* name : {"lblText", "lblInformativeText"}) {
                const auto* line = note->findChild<QLabel*>(QLatin1String(name));
                lines << QStringLiteral("%1: visible %2 at %3,%4 %5x%6 \"%7\"")
                             .arg(QLatin1String(name))
                             .arg(line->isVisibleTo(note))
                             .arg(line->mapTo(note, QPoint()).x())
                             .arg(line->mapTo(note, QPoint()).y())
                             .arg(line->width())
                             .arg(line->height())
                             .arg(dialogdriver::shownText(line));
            }
            return QStringLiteral("note %1x%2; ").arg(note->width()).arg(note->height())
                + lines.join(QStringLiteral("; ")) + QStringLiteral("; ") + dialogdriver::offScreenParts(note);
        };

        emit controller->choiceNotKept(UserMessage(text, advice));
        QTRY_COMPARE_WITH_TIMEOUT(shownNotes().size(), 1, kTimeoutMs);
        for (const bool launched : {false, true}) {
            if (launched) {
                // The product has started: the window goes, the note stays.
                emit controller->launched();
                QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), kTimeoutMs);
                // Whatever the start queued (a close, a deletion) runs
                // before the note is looked for again.
                QCoreApplication::sendPostedEvents();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
            QCOMPARE(shownNotes().size(), 1);
            QDialog* note = shownNotes().first();
            QVERIFY(!note->isModal());
            QCOMPARE(dialogdriver::visibleText(note, "lblTitle"), QStringLiteral("Spustenie aplikácie"));
            QVERIFY2(dialogdriver::visibleText(note, "lblText") == text, qPrintable(describe(note)));
            QVERIFY2(dialogdriver::visibleText(note, "lblInformativeText") == advice, qPrintable(describe(note)));
            QVERIFY2(dialogdriver::offScreenParts(note).isEmpty(), qPrintable(describe(note)));
            // Seen, not only reachable by a scroll bar that is not there.
            for (const char* name : {"lblText", "lblInformativeText"}) {
                const auto* line = note->findChild<QLabel*>(QLatin1String(name));
                if (!line->isVisibleTo(note))
                    continue;
                const auto* area = note->findChild<QAbstractScrollArea*>();
                QVERIFY(area);
                const QRect seen = area->viewport()->rect();
                QVERIFY2(seen.contains(QRect(line->mapTo(area->viewport(), QPoint()), line->size())),
                         qPrintable(describe(note)));
            }
        }
        for (QDialog* note : shownNotes())
            note->close();
    }

    // The window handed out, and the one registered for credential prompts,
    // is never one that is gone.
    void instanceNeverDangles()
    {
        auto* first = new MainWindow(false, false, nullptr);
        QCOMPARE(MainWindow::instance(), first);
        QCOMPARE(CredentialsPrompter::instance(), static_cast<CredentialsPrompter*>(first));
        auto* second = new MainWindow(false, false, nullptr);
        QCOMPARE(MainWindow::instance(), second);

        // An older window goes: the newest stays registered.
        delete first;
        QCOMPARE(MainWindow::instance(), second);
        QCOMPARE(CredentialsPrompter::instance(), static_cast<CredentialsPrompter*>(second));

        delete second;
        QCOMPARE(MainWindow::instance(), static_cast<MainWindow*>(nullptr));
        QCOMPARE(CredentialsPrompter::instance(), static_cast<CredentialsPrompter*>(nullptr));

        // A download service made now has nobody to ask, rather than a
        // window that is gone.
        DownloadManager manager(DownloadManager::kTransferTimeout, CredentialsPrompter::instance());
        server->route(QStringLiteral("/auth"), HttpServer::basicAuth("a", "b", "r", [](const HttpServer::Request&) {
                          return HttpServer::ok("x");
                      }));
        QBuffer body;
        body.open(QIODevice::WriteOnly);
        const Result<HeaderList> got = manager.download(server->url(QStringLiteral("/auth")), &body, {});
        QVERIFY(got.isError());
    }
};

MOVANTA_TEST_MAIN_GUI(TestMainWindow)
#include "tst_mainwindow.moc"
