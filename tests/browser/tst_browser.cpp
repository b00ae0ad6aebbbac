#include "database.h"
#include "installationfilemanager.h"
#include "launchcontroller.h"
#include "platform/systeminfo.h"
#include "registrationmanager.h"
#include "xml/xmldocument.h"

#include "httpserver.h"
#include "installtestutil.h"
#include "testenvironment.h"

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

struct Run
{
    int exitCode = -1;
    QByteArray output;
};

Run runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(180000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.output = process.readAll();
    return run;
}

void copyProgram(const QString& name, const QString& toDir)
{
    const QString file = name + platform::executableSuffix();
    QVERIFY2(QFile::copy(testenv::binDir() + QLatin1Char('/') + file, toDir + QLatin1Char('/') + file),
             qPrintable(file));
}

// The profile folder that the browser is given; the per-user registration
// writes the host's manifest into its NativeMessagingHosts folder.
QString profileDir()
{
    return testenv::home() + QStringLiteral("/.config/chromium");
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
    QVERIFY(QDir().mkpath(package));
    for (const QString& program :
         {QStringLiteral("movanta2"), QStringLiteral("sablo2Nm"), QStringLiteral("movanta2-installer")})
        copyProgram(program, package);

    const Run install = runProgram(package + QStringLiteral("/movanta2-installer") + platform::executableSuffix(),
                                   {QStringLiteral("--install"), QStringLiteral("--headless")});
    QVERIFY2(install.exitCode == 0, install.output.constData());
    QVERIFY2(QFileInfo::exists(browserManifest()), qPrintable(browserManifest()));
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The JSON lines of a file that the fake product appends to.
QList<QJsonObject> jsonLines(const QString& path)
{
    QList<QJsonObject> lines;
    for (const QByteArray& line : readBytes(path).split('\n')) {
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
    QDirIterator files(InstallationFileManager::logDir(), QDir::Files);
    while (files.hasNext()) {
        const QString path = files.next();
        text += QStringLiteral("--- %1\n%2\n").arg(path, QString::fromLocal8Bit(readBytes(path).right(3000)));
    }
    return text;
}

// Headless Chromium in a process group of its own, with a fresh copy of the
// test extension and a fresh profile (only the hosts' folder kept). Reports
// of the extension or the page arrive at the test's server as requests to
// /report. Ending it also ends every process left in its group.
class Browser
{
public:
    Browser(const QString& chromium, HttpServer* server, int run, const QJsonObject& config)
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
        QFile configFile(extension + QStringLiteral("/config.json"));
        if (!configFile.open(QIODevice::WriteOnly) || configFile.write(QJsonDocument(fullConfig).toJson()) < 0)
            return;
        configFile.close();

        server->clearRequests();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(m_logPath);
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
    QString log() const { return QString::fromLocal8Bit(readBytes(m_logPath).right(4000)); }

private:
    HttpServer* m_server;
    QString m_logPath;
    QProcess m_process;
    bool m_started = false;
};

} // namespace

// The installed and registered host as a real browser sees it: headless
// Chromium with a test extension asks it `checkEnvironment`; after the
// uninstallation the browser finds no host any more. And the whole road from
// a page to a product: the page asks the extension for a launch, the host
// starts the installed launcher, the launcher starts the product, page and
// product exchange values, and the product sees the page go away.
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

    // Installs the product of the descriptor in this process with the
    // launcher's own code and remembers "run" for it, as a user's "do not ask
    // again" does: the launcher then starts the installed product without
    // asking. (A remembered choice skips the question only while the
    // installed copy is current.)
    bool installAndRemember(const QString& descriptor);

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

    const Run uninstall =
        runProgram(InstallationFileManager::binDir() + QStringLiteral("/movanta2-installer") + platform::executableSuffix(),
                   {QStringLiteral("--uninstall"), QStringLiteral("--headless")});
    QVERIFY2(uninstall.exitCode == 0, uninstall.output.constData());
    QVERIFY(!QFileInfo::exists(browserManifest()));

    report = askHostThroughBrowser(2, &log);
    QVERIFY2(report, qPrintable(QStringLiteral("no report from the extension; browser output:\n") + log));
    QCOMPARE(report->value(QStringLiteral("run")).toInt(), 2);
    QCOMPARE(report->value(QStringLiteral("error")).toString(), kHostNotFound);
    QVERIFY(report->value(QStringLiteral("answer")).isNull());
}

bool TestBrowser::installAndRemember(const QString& descriptor)
{
    LaunchController controller;
    QList<LaunchController::LaunchInfo> candidates;
    bool offered = false;
    int finished = -1;
    connect(&controller, &LaunchController::confirmationRequired, this,
            [&](QList<LaunchController::LaunchInfo> infos) {
                candidates = infos;
                offered = true;
            });
    connect(&controller, &LaunchController::finished, this,
            [&](MovantaExitCode code, int, QString, QString, UserMessage) { finished = code; });
    controller.launch({descriptor}, {});
    if (!QTest::qWaitFor([&] { return offered || finished >= 0; }, kRoadTimeoutMs) || candidates.isEmpty())
        return false;
    controller.confirm(candidates.first(), LaunchController::InstallAndRun, LaunchController::Remember);
    return QTest::qWaitFor([&] { return finished >= 0; }, kRoadTimeoutMs) && finished == Success;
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
    QVERIFY(XmlDocument::init().isOk());
    const int run = browserEnds ? 4 : 3;
    installPackage(QStringLiteral("package-%1").arg(run));
    if (QTest::currentTestFailed())
        return;

    // The product: the fake product as bin/app, started with the arguments
    // after the launcher's "--" (the host's pipe token).
    const QString appId = QStringLiteral("sk.torvi.browser.road");
    const QByteArray program = readBytes(testenv::binDir() + QStringLiteral("/nmhost_fake_product"));
    QVERIFY(!program.isEmpty());
    const QByteArray zip = installtest::zipBytes({{"bin/app", program, 0755}});
    m_server.route(QStringLiteral("/road/1.0/app.zip"), HttpServer::ok(zip));
    const QByteArray actions = "<Actions><Action><Id>run</Id><Name>Run</Name><Path>${" + appId.toUtf8()
        + "}/bin/app</Path><Arguments><ForwardArguments/></Arguments></Action></Actions>";
    QString error;
    const QByteArray signedDescriptor = installtest::signedProduct(
        appId, QStringLiteral("1.0"), {{QStringLiteral("1.0/app.zip"), installtest::sha256Text(zip)}}, {}, actions,
        &error);
    QVERIFY2(!signedDescriptor.isEmpty(), qPrintable(error));
    m_server.route(QStringLiteral("/road/1.0.xml"), HttpServer::ok(signedDescriptor, "application/xml"));
    m_server.route(QStringLiteral("/road.html"), HttpServer::ok(readBytes(QStringLiteral(BROWSER_ROAD_PAGE)),
                                                                  "text/html; charset=utf-8"));
    const QString descriptor = m_server.url(QStringLiteral("/road/1.0.xml")).toString();

    // The fake product reads its part from the script; the host and the
    // launcher pass the test's environment on to it.
    const QString script = testenv::root() + QStringLiteral("/road-script.json");
    const QString productLog = testenv::root() + QStringLiteral("/road-product-%1.jsonl").arg(run);
    qputenv("NMTEST_SCRIPT", QFile::encodeName(script));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto writeScript = [&](const QJsonObject& product) {
        QFile file(script);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(QJsonDocument(QJsonObject{{QStringLiteral("product"), product}}).toJson()) > 0;
    };

    // Installed beforehand, where the product started without a token just ends.
    QVERIFY(writeScript({{QStringLiteral("serve"), false}, {QStringLiteral("ready"), false},
                         {QStringLiteral("lifetimeMs"), 0}}));
    QVERIFY(installAndRemember(descriptor));
    QCOMPARE(Database::connection()->loadConfirmation({appId}), qMakePair(appId, LaunchController::Remember));

    QVERIFY(writeScript({{QStringLiteral("transform"), true},
                         {QStringLiteral("log"), productLog},
                         {QStringLiteral("acceptTimeoutMs"), kRoadTimeoutMs},
                         {QStringLiteral("exitCode"), kProductExitCode}}));
    // With a log folder the host and the launcher write their logs, which a
    // failed check shows. The page waits for /close until the test is ready.
    QDir(InstallationFileManager::logDir()).removeRecursively();
    QVERIFY(QDir().mkpath(InstallationFileManager::logDir()));
    HttpServer::Response notYet;
    notYet.status = 404;
    m_server.route(QStringLiteral("/close"), notYet);

    QUrl page = m_server.url(QStringLiteral("/road.html"));
    page.setQuery(QUrlQuery{{QStringLiteral("descriptor"), descriptor}});
    Browser browser(m_chromium, &m_server, run, QJsonObject{{QStringLiteral("page"), page.toString()}});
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
}

MOVANTA_TEST_MAIN_CORE(TestBrowser)

#include "tst_browser.moc"
