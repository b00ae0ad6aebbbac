#include "installationfilemanager.h"
#include "platform/systeminfo.h"
#include "registrationmanager.h"

#include "httpserver.h"
#include "testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QUrlQuery>
#include <QtTest>

#include <optional>

#include <signal.h>
#include <unistd.h>

namespace {

// The id that the extension's fixed public key gives it.
const QString kExtensionId = QStringLiteral("ienollchfjeilegnkfmgkgfiknhmbgng");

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

} // namespace

// The installed and registered host as a real browser sees it: headless
// Chromium with a test extension asks it `checkEnvironment`; after the
// uninstallation the browser finds no host any more.
class TestBrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void browserReachesRegisteredHostUntilUninstalled();

private:
    // Starts the browser with a fresh copy of the extension and a fresh
    // profile (only the hosts' folder kept) and returns the extension's
    // report, or nothing when none came.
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
    // Each run starts from an empty profile, so that the extension is
    // installed anew and its service worker runs.
    const QStringList profileEntries =
        QDir(profileDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : profileEntries) {
        if (name == QLatin1String("NativeMessagingHosts"))
            continue;
        const QString path = profileDir() + QLatin1Char('/') + name;
        QFileInfo(path).isDir() && !QFileInfo(path).isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    }
    QDir().mkpath(profileDir());

    const QString extension = testenv::root() + QStringLiteral("/extension-%1").arg(run);
    QDir().mkpath(extension);
    for (const QString& name : {QStringLiteral("manifest.json"), QStringLiteral("background.js")})
        QFile::copy(QStringLiteral(BROWSER_EXTENSION_DIR "/") + name, extension + QLatin1Char('/') + name);
    QFile config(extension + QStringLiteral("/config.json"));
    if (!config.open(QIODevice::WriteOnly))
        return std::nullopt;
    config.write(QJsonDocument(QJsonObject{{QStringLiteral("host"), RegistrationManager::hostName()},
                                           {QStringLiteral("port"), int(m_server.port())},
                                           {QStringLiteral("run"), run}})
                     .toJson());
    config.close();

    m_server.clearRequests();
    const QString logPath = testenv::root() + QStringLiteral("/chromium-%1.log").arg(run);
    QProcess browser;
    browser.setProcessChannelMode(QProcess::MergedChannels);
    browser.setStandardOutputFile(logPath);
    // A process group of its own, so that no helper of the browser outlives the run.
    browser.setChildProcessModifier([] { ::setpgid(0, 0); });
    browser.start(m_chromium, {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
                               QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                               QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                               QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                               QStringLiteral("--user-data-dir=") + profileDir(),
                               QStringLiteral("--load-extension=") + extension,
                               QStringLiteral("--disable-extensions-except=") + extension,
                               QStringLiteral("about:blank")});
    std::optional<QJsonObject> report;
    if (browser.waitForStarted(30000)) {
        QElapsedTimer timer;
        timer.start();
        while (!report && timer.elapsed() < 100000 && browser.state() == QProcess::Running) {
            const QList<HttpServer::Request> requests = m_server.requests(QStringLiteral("/report"));
            if (!requests.isEmpty()) {
                const QUrlQuery query(QUrl::fromEncoded(requests.first().target).query());
                report = QJsonDocument::fromJson(query.queryItemValue(QStringLiteral("report"), QUrl::FullyDecoded).toUtf8())
                             .object();
                break;
            }
            QThread::msleep(100);
        }
        const qint64 pid = browser.processId();
        browser.terminate();
        if (!browser.waitForFinished(15000))
            browser.kill();
        browser.waitForFinished(15000);
        if (pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
    }
    QFile logFile(logPath);
    if (log && logFile.open(QIODevice::ReadOnly))
        *log = QString::fromLocal8Bit(logFile.readAll().right(4000));
    return report;
}

void TestBrowser::browserReachesRegisteredHostUntilUninstalled()
{
    const QString package = testenv::root() + QStringLiteral("/package");
    QVERIFY(QDir().mkpath(package));
    for (const QString& name : {QStringLiteral("movanta2"), QStringLiteral("sablo2Nm"), QStringLiteral("movanta2-installer")})
        copyProgram(name, package);

    const Run install = runProgram(package + QStringLiteral("/movanta2-installer") + platform::executableSuffix(),
                                   {QStringLiteral("--install"), QStringLiteral("--headless")});
    QVERIFY2(install.exitCode == 0, install.output.constData());
    QVERIFY2(QFileInfo::exists(browserManifest()), qPrintable(browserManifest()));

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

MOVANTA_TEST_MAIN_CORE(TestBrowser)

#include "tst_browser.moc"
