#include "data/database.h"
#include "store/installationfilemanager.h"
#include "store/installationmanager.h"
#include "launch/launchcontroller.h"
#include "update/registrationmanager.h"
#include "descriptor/xml/xmldocument.h"
#include "utils/datafolder.h"

#include "httpserver.h"
#include "installtestutil.h"
#include "launcherwindows.h"
#include "packagetestutil.h"
#include "testenvironment.h"
#include "xserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QUrlQuery>
#include <QUuid>
#include <QtTest>

#include <algorithm>
#include <optional>

#include <signal.h>
#include <unistd.h>

namespace {

// The id that the extension's fixed public key gives it.
const QString kExtensionId = QStringLiteral("ienollchfjeilegnkfmgkgfiknhmbgng");

// Generous limits for each step of the road, which starts several processes
// and installs a product (Debug builds on a loaded machine).
constexpr int kRoadTimeoutMs = 240000;

// The exit code of the product on the road, which the launcher ends with.
constexpr int kProductExitCode = 5;

// Chromium's own text when no manifest names the host.
const QString kHostNotFound = QStringLiteral("Specified native messaging host not found.");

// The profile folder that the browser is given, where Chromium keeps it by
// default ($XDG_CONFIG_HOME/chromium); the per-user registration writes the
// host's manifest into its NativeMessagingHosts folder.
QString profileDir()
{
    return testenv::configHome() + QStringLiteral("/chromium");
}

QString browserManifest()
{
    return profileDir() + QStringLiteral("/NativeMessagingHosts/") + RegistrationManager::hostName()
        + QStringLiteral(".json");
}

// Copies the launcher, the host and the installer into a fresh package
// folder and installs them from there for the test user; the installation
// registers the host with the browser.
void installPackage(const QString& name)
{
    const QString package = testenv::root() + QLatin1Char('/') + name;
    QString error;
    QVERIFY2(installtest::makePackage(package, &error), qPrintable(error));

    const testenv::Run install = testenv::runToEnd(installtest::installerIn(package),
                                                   {QStringLiteral("--install"), QStringLiteral("--headless")});
    QVERIFY2(install.exitCode == 0, install.output().constData());
    QVERIFY2(QFileInfo::exists(browserManifest()), qPrintable(browserManifest()));
}

// The JSON lines of a file that the fake product appends to.
QList<QJsonObject> jsonLines(const QString& path)
{
    QList<QJsonObject> lines;
    for (const QByteArray& line : testenv::readBytes(path).split('\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
}

// The last part of every log file of the launcher and the host, for the
// message of a failed check.
QString logTails()
{
    QString text;
    QDirIterator files(DataFolder::log(), QDir::Files);
    while (files.hasNext()) {
        const QString path = files.next();
        text += QStringLiteral("--- %1\n%2\n").arg(path, QString::fromLocal8Bit(testenv::readBytes(path).right(3000)));
    }
    return text;
}

// Headless Chromium in a process group of its own, with a fresh copy of the
// test extension and a fresh profile (only the hosts' folder kept); the host
// and what it starts get the browser's environment. Reports of the extension
// or the page arrive at the test's server as requests to /report. Ending it
// also ends every process left in its group.
class Browser
{
public:
    Browser(const QString& chromium, HttpServer* server, int run, const QJsonObject& config,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
        : m_server(server)
        , m_logPath(testenv::root() + QStringLiteral("/chromium-%1.log").arg(run))
    {
        // Each run starts from an empty profile, so that the extension is
        // installed anew and its service worker runs.
        const QStringList profileEntries =
            QDir(profileDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString& name : profileEntries) {
            if (name == QLatin1String("NativeMessagingHosts"))
                continue;
            const QString path = profileDir() + QLatin1Char('/') + name;
            QFileInfo(path).isDir() && !QFileInfo(path).isSymLink() ? QDir(path).removeRecursively()
                                                                    : QFile::remove(path);
        }
        QDir().mkpath(profileDir());

        const QString extension = testenv::root() + QStringLiteral("/extension-%1").arg(run);
        QDir().mkpath(extension);
        for (const QString& name :
             {QStringLiteral("manifest.json"), QStringLiteral("background.js"), QStringLiteral("content.js")})
            QFile::copy(QStringLiteral(BROWSER_EXTENSION_DIR "/") + name, extension + QLatin1Char('/') + name);
        QJsonObject fullConfig = config;
        fullConfig.insert(QStringLiteral("host"), RegistrationManager::hostName());
        fullConfig.insert(QStringLiteral("port"), int(server->port()));
        fullConfig.insert(QStringLiteral("run"), run);
        if (!testenv::writeFile(extension + QStringLiteral("/config.json"), QJsonDocument(fullConfig).toJson()))
            return;

        server->clearRequests();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_logPath);
        // Chromium's own temporary folders go into the test's folder, not
        // into /tmp, and go with it.
        QProcessEnvironment browserEnvironment = environment;
        const QString temporary = testenv::root() + QStringLiteral("/chromium-tmp-%1").arg(run);
        QDir().mkpath(temporary);
        browserEnvironment.insert(QStringLiteral("TMPDIR"), temporary);
        m_process.setProcessEnvironment(browserEnvironment);
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process.start(chromium,
                        {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
                         QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                         QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                         QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                         QStringLiteral("--user-data-dir=") + profileDir(),
                         QStringLiteral("--load-extension=") + extension,
                         QStringLiteral("--disable-extensions-except=") + extension, QStringLiteral("about:blank")});
        m_started = m_process.waitForStarted(30000);
    }

    ~Browser() { stop(); }

    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // The first report, or nothing when none came within the time or the
    // browser ended.
    std::optional<QJsonObject> waitForReport(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (m_started && timer.elapsed() < timeoutMs && m_process.state() == QProcess::Running) {
            const QList<HttpServer::Request> requests = m_server->requests(QStringLiteral("/report"));
            if (!requests.isEmpty()) {
                const QUrlQuery query(QUrl::fromEncoded(requests.first().target).query());
                return QJsonDocument::fromJson(
                           query.queryItemValue(QStringLiteral("report"), QUrl::FullyDecoded).toUtf8())
                    .object();
            }
            QThread::msleep(100);
        }
        return std::nullopt;
    }

    bool hasReport() const { return !m_server->requests(QStringLiteral("/report")).isEmpty(); }

    void stop()
    {
        if (!m_started)
            return;
        m_started = false;
        const qint64 pid = m_process.processId();
        m_process.terminate();
        if (!m_process.waitForFinished(15000))
            m_process.kill();
        m_process.waitForFinished(15000);
        if (pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
    }

    // Asks the browser to end, as its user does, and waits until it has.
    bool quit()
    {
        m_process.terminate();
        return m_process.waitForFinished(kRoadTimeoutMs) && m_process.exitStatus() == QProcess::NormalExit;
    }

    bool isRunning() const { return m_process.state() == QProcess::Running; }

    // The end of the browser's output.
    QString log() const { return QString::fromLocal8Bit(testenv::readBytes(m_logPath).right(4000)); }

private:
    HttpServer* m_server;
    QString m_logPath;
    QProcess m_process;
    bool m_started = false;
};

// The launcher's choice dialog on the X server, or nothing while none is
// shown. The progress dialog, which bears the launcher's name too, comes
// only after the answer.
QByteArray choiceWindow(const XServer& xserver)
{
    for (const XServer::Window& window : xserver.visibleWindows()) {
        if (launcherwindows::kind(window) == launcherwindows::Kind::Choice)
            return window.id;
    }
    return QByteArray();
}

// Waits for the launcher's choice dialog; nothing when the page reported
// first (the launch failed before any question), the browser ended, or no
// dialog came in time. Polled rather than a blocking search, to see those.
QByteArray waitForChoice(const XServer& xserver, const Browser& browser)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kRoadTimeoutMs && browser.isRunning() && !browser.hasReport()) {
        const QByteArray window = choiceWindow(xserver);
        if (!window.isEmpty())
            return window;
        QThread::msleep(200);
    }
    return QByteArray();
}

// Answers the dialog with Return, as a user takes its default button; true
// once the dialog has gone. A key may come before the dialog is ready for
// it, so it is pressed again while the dialog stays.
bool pressReturn(const XServer& xserver, const QByteArray& window)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kRoadTimeoutMs) {
        xserver.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(window)});
        xserver.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QElapsedTimer pressed;
        pressed.start();
        while (pressed.elapsed() < 10000) {
            if (choiceWindow(xserver) != window)
                return true;
            QThread::msleep(200);
        }
    }
    return false;
}

// Where the launcher installs the version 1.0 of the product.
QString productStore(const QString& appId)
{
    return InstallationManager::instance()->getProductVersionDir(appId, QVersionNumber(1, 0));
}

} // namespace

// The installed and registered host as a real browser sees it: headless
// Chromium with a test extension asks it `checkEnvironment`; after the
// uninstallation the browser finds no host any more. And the whole road from
// a page to a product: the page asks the extension for a launch, the host
// starts the installed launcher, the launcher asks the user (who answers on
// a virtual X server), installs the product and starts it, page and product
// exchange values, and the product sees the page go away.
class TestBrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void browserReachesRegisteredHostUntilUninstalled();
    void pageTalksToProductThroughLauncher_data();
    void pageTalksToProductThroughLauncher();

private:
    // Starts the browser for a `checkEnvironment` run and returns the
    // extension's report, or nothing when none came.
    std::optional<QJsonObject> askHostThroughBrowser(int run, QString* log);

    QString m_chromium;
    HttpServer m_server;
};

void TestBrowser::initTestCase()
{
    m_chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (m_chromium.isEmpty())
        QSKIP("chromium is not installed (scripts/setup.sh installs it)");
    if (!BROWSER_TEST_EXTENSION_ALLOWED)
        QSKIP("this build names its own Chrome extension origins, which do not include the test extension's");
    m_server.route(QStringLiteral("/report"), HttpServer::ok("", "text/plain"));
    QVERIFY(m_server.start());
    InstallationFileManager::setProgramsInBinDir(true);
}

std::optional<QJsonObject> TestBrowser::askHostThroughBrowser(int run, QString* log)
{
    Browser browser(m_chromium, &m_server, run, QJsonObject());
    std::optional<QJsonObject> report = browser.waitForReport(100000);
    browser.stop();
    if (log)
        *log = browser.log();
    return report;
}

void TestBrowser::browserReachesRegisteredHostUntilUninstalled()
{
    installPackage(QStringLiteral("package"));
    if (QTest::currentTestFailed())
        return;

    QString log;
    std::optional<QJsonObject> report = askHostThroughBrowser(1, &log);
    QVERIFY2(report, qPrintable(QStringLiteral("no report from the extension; browser output:\n") + log));
    QCOMPARE(report->value(QStringLiteral("id")).toString(), kExtensionId);
    QCOMPARE(report->value(QStringLiteral("run")).toInt(), 1);
    QCOMPARE(report->value(QStringLiteral("error")).toString(), QString());
    const QJsonObject answer = report->value(QStringLiteral("answer")).toObject();
    QCOMPARE(answer.value(QStringLiteral("op")).toString(), QStringLiteral("checkEnvironment"));
    QCOMPARE(answer.value(QStringLiteral("code")).toString(), QStringLiteral("QZ0"));
    QCOMPARE(answer.value(QStringLiteral("movantaVersion")).toString(), QStringLiteral(MOVANTA_PROJECT_VERSION));

    const testenv::Run uninstall = testenv::runToEnd(installtest::installerIn(InstallationFileManager::binDir()),
                                                     {QStringLiteral("--uninstall"), QStringLiteral("--headless")});
    QVERIFY2(uninstall.exitCode == 0, uninstall.output().constData());
    QVERIFY(!QFileInfo::exists(browserManifest()));

    report = askHostThroughBrowser(2, &log);
    QVERIFY2(report, qPrintable(QStringLiteral("no report from the extension; browser output:\n") + log));
    QCOMPARE(report->value(QStringLiteral("run")).toInt(), 2);
    QCOMPARE(report->value(QStringLiteral("error")).toString(), kHostNotFound);
    QVERIFY(report->value(QStringLiteral("answer")).isNull());
}

void TestBrowser::pageTalksToProductThroughLauncher_data()
{
    QTest::addColumn<bool>("browserEnds"); // else the page closes its tab
    QTest::addRow("the tab closes") << false;
    QTest::addRow("the browser ends") << true;
}

void TestBrowser::pageTalksToProductThroughLauncher()
{
    QFETCH(bool, browserEnds);
    if (!testpki::anchorIsDevRoot())
        QSKIP("the built-in anchor is not the development root");
    if (XServer::program().isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("Xvfb or xdotool is not installed (scripts/setup.sh installs them)");
    QVERIFY(XmlDocument::init().isOk());
    const int run = browserEnds ? 4 : 3;
    installPackage(QStringLiteral("package-%1").arg(run));
    if (QTest::currentTestFailed())
        return;

    // The launcher shows its windows on an X server of the test's own; the
    // browser stays headless and hands the server on to the host.
    XServer xserver;
    QString error;
    QVERIFY2(xserver.start(&error), qPrintable(error));

    // The product, which each row installs anew under a name of its own:
    // the fake product as bin/app, started with the arguments after the
    // launcher's "--" (the host's pipe token).
    const QString appId = QStringLiteral("sk.torvi.browser.road%1").arg(run);
    const QString base = QStringLiteral("/road%1").arg(run);
    const QByteArray program = testenv::readBytes(testenv::binDir() + QStringLiteral("/nmhost_fake_product"));
    QVERIFY(!program.isEmpty());
    const QByteArray zip = installtest::zipBytes({{"bin/app", program, 0755}});
    const QString archivePath = base + QStringLiteral("/1.0/app.zip");
    m_server.route(archivePath, HttpServer::ok(zip));
    const QByteArray actions = "<Actions><Action><Id>run</Id><Name>Run</Name><Path>${" + appId.toUtf8()
        + "}/bin/app</Path><Arguments><ForwardArguments/></Arguments></Action></Actions>";
    const QByteArray signedDescriptor = installtest::signedProduct(
        appId, QStringLiteral("1.0"), {{QStringLiteral("1.0/app.zip"), installtest::sha256Text(zip)}}, {}, actions,
        &error);
    QVERIFY2(!signedDescriptor.isEmpty(), qPrintable(error));
    m_server.route(base + QStringLiteral("/1.0.xml"), HttpServer::ok(signedDescriptor, "application/xml"));
    m_server.route(QStringLiteral("/road.html"), HttpServer::ok(testenv::readBytes(QStringLiteral(BROWSER_ROAD_PAGE)),
                                                                  "text/html; charset=utf-8"));
    const QString descriptor = m_server.url(base + QStringLiteral("/1.0.xml")).toString();
    QVERIFY(!QFileInfo::exists(productStore(appId)));

    // The fake product reads its part from the script; the browser, the host
    // and the launcher pass the environment on to it.
    const QString script = testenv::root() + QStringLiteral("/road-script-%1.json").arg(run);
    const QString productLog = testenv::root() + QStringLiteral("/road-product-%1.jsonl").arg(run);
    const QJsonObject product{{QStringLiteral("transform"), true},
                              {QStringLiteral("log"), productLog},
                              {QStringLiteral("acceptTimeoutMs"), kRoadTimeoutMs},
                              {QStringLiteral("exitCode"), kProductExitCode}};
    QVERIFY(testenv::writeFile(script, QJsonDocument(QJsonObject{{QStringLiteral("product"), product}}).toJson()));
    QProcessEnvironment environment = xserver.environment();
    environment.insert(QStringLiteral("NMTEST_SCRIPT"), script);

    // With a log folder the host and the launcher write their logs, which a
    // failed check shows. The page waits for /close until the test is ready.
    QDir(DataFolder::log()).removeRecursively();
    QVERIFY(QDir().mkpath(DataFolder::log()));
    HttpServer::Response notYet;
    notYet.status = 404;
    m_server.route(QStringLiteral("/close"), notYet);

    QUrl page = m_server.url(QStringLiteral("/road.html"));
    page.setQuery(QUrlQuery{{QStringLiteral("descriptor"), descriptor}});
    Browser browser(m_chromium, &m_server, run, QJsonObject{{QStringLiteral("page"), page.toString()}},
                    environment);

    // The product is not installed: the launcher asks before it installs
    // anything, and the user takes the offered "Nainštalovať a spustiť" with
    // Return.
    const QByteArray choice = waitForChoice(xserver, browser);
    QVERIFY2(!choice.isEmpty(),
             qPrintable(QStringLiteral("no choice dialog; browser output:\n") + browser.log() + logTails()));
    QVERIFY(!QFileInfo::exists(productStore(appId)));
    QVERIFY2(pressReturn(xserver, choice), qPrintable(logTails()));

    const std::optional<QJsonObject> report = browser.waitForReport(kRoadTimeoutMs);
    QVERIFY2(report,
             qPrintable(QStringLiteral("no report from the page; browser output:\n") + browser.log() + logTails()));
    const QString reportText = QString::fromUtf8(QJsonDocument(*report).toJson()) + logTails();

    // The launch reply carries the token that the product got on its command line.
    const QJsonArray received = report->value(QStringLiteral("received")).toArray();
    QVERIFY2(received.size() == 3, qPrintable(reportText));
    const QJsonObject launch = received.at(0).toObject();
    QCOMPARE(launch.value(QStringLiteral("op")).toString(), QStringLiteral("launch"));
    QCOMPARE(launch.value(QStringLiteral("code")).toString(), QStringLiteral("QZ0"));
    QCOMPARE(launch.value(QStringLiteral("protocolVersion")).toInt(), 1);
    const QString token = launch.value(QStringLiteral("token")).toString();
    QVERIFY2(QUuid::fromString(token).toString(QUuid::WithoutBraces) == token && !token.isEmpty(),
             qPrintable(token));
    const QList<QJsonObject> productLines = jsonLines(productLog);
    QVERIFY(!productLines.isEmpty());
    QCOMPARE(productLines.first().value(QStringLiteral("args")).toArray(),
             QJsonArray({QStringLiteral("--sablo2-token"), token}));

    // The product's answers, in the order of the page's values (the host
    // numbers all its messages; the numbers are not looked at here).
    const auto answer = [&](qsizetype i) {
        QJsonObject message = received.at(i).toObject();
        message.remove(QStringLiteral("jSeq"));
        return message;
    };
    QCOMPARE(answer(1), QJsonObject({{QStringLiteral("op"), 9},
                                     {QStringLiteral("value"), QStringLiteral("AHOJ, SVET")},
                                     {QStringLiteral("end"), true}}));
    QCOMPARE(answer(2), QJsonObject({{QStringLiteral("op"), 2}, {QStringLiteral("value"), 42}}));

    // Until the page goes, the product keeps serving it.
    const QByteArray launcherEnd = "Process finished 0 " + QByteArray::number(kProductExitCode);
    QVERIFY2(!logTails().toUtf8().contains(launcherEnd), qPrintable(logTails()));
    QCOMPARE(jsonLines(productLog).size(), 2); // its arguments and the handshake

    // The page goes: the host goes with it, the product sees its pipe close
    // and ends, and the launcher ends with the product's exit code.
    if (browserEnds)
        QVERIFY2(browser.quit(), qPrintable(browser.log()));
    else
        m_server.route(QStringLiteral("/close"), HttpServer::ok("", "text/plain"));
    const auto ended = [&] {
        const QList<QJsonObject> lines = jsonLines(productLog);
        return std::any_of(lines.begin(), lines.end(), [&](const QJsonObject& line) {
            return line.value(QStringLiteral("ended")).toString() == token;
        });
    };
    QVERIFY2(QTest::qWaitFor(ended, kRoadTimeoutMs), qPrintable(reportText + logTails()));
    QVERIFY2(QTest::qWaitFor([&] { return logTails().toUtf8().contains(launcherEnd); }, kRoadTimeoutMs),
             qPrintable(logTails()));
    // A closed tab leaves the browser running.
    QVERIFY2(browserEnds || browser.isRunning(), qPrintable(browser.log()));

    // The launcher installed the product: it fetched the archive once, the
    // product and its descriptor's copy stand in its store, and it started
    // the product from there. The choice was not remembered.
    QCOMPARE(m_server.requests(archivePath).size(), 1);
    const QString store = productStore(appId);
    QVERIFY2(QFileInfo(store + QStringLiteral("/bin/app")).isExecutable(), qPrintable(store));
    QVERIFY2(QFileInfo::exists(store + QLatin1Char('/') + appId + QStringLiteral(".xml")), qPrintable(store));
    const QByteArray started = "Starting \"" + QFile::encodeName(store) + "/bin/app\"";
    QVERIFY2(logTails().toUtf8().contains(started), qPrintable(logTails()));
    QCOMPARE(Database::connection()->loadConfirmation({appId}).second, LaunchController::None);
}

MOVANTA_TEST_MAIN_CORE(TestBrowser)

#include "tst_browser.moc"
