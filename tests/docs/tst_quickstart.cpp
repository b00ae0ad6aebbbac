// The README's publisher quick start, run as written: its commands are read
// from README.md and the descriptor template from the publishers' guide
// when the test runs, in a checkout of the test's own whose build/ is this
// build. Only the port is another (0: the server takes a free one, which
// the test reads from what it prints), the template is filled in with the
// digest that the commands print and with the id that the quick start names
// (another than the guide's walkthrough has, so that a reader who does both
// installs two products), and the last command, the launch, runs on an X
// server of the test's own, where the choice dialog is answered with Enter
// as a user answers it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "launcherwindows.h"
#include "testenvironment.h"
#include "xserver.h"

#include <signal.h>

namespace {

constexpr int kTimeoutMs = 120000;

QString sourceFile(const char* name)
{
    return QStringLiteral(MOVANTA_SOURCE_DIR "/") + QLatin1String(name);
}

// The indented code block after the heading, as lines.
QStringList codeBlockAfter(const QString& text, const QString& heading)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList block;
    qsizetype i = lines.indexOf(heading);
    if (i < 0)
        return block;
    for (++i; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (line.startsWith(QLatin1String("    ")))
            block.append(line.mid(4));
        else if (!block.isEmpty() && !line.trimmed().isEmpty())
            break;
    }
    return block;
}

// The fenced block of that language after the first line holding `after`.
QString fencedBlockAfter(const QString& text, const QString& after, const QString& language)
{
    const qsizetype at = text.indexOf(after);
    if (at < 0)
        return QString();
    const QString open = QStringLiteral("```") + language + QLatin1Char('\n');
    const qsizetype start = text.indexOf(open, at);
    const qsizetype end = text.indexOf(QStringLiteral("\n```"), start + open.size());
    return start < 0 || end < 0 ? QString() : text.mid(start + open.size(), end - start - open.size() + 1);
}

} // namespace

class QuickStartTest : public QObject
{
    Q_OBJECT

private slots:
    void publisherQuickStartLaunchesTheProduct();

private:
    qint64 m_serverPid = 0;

private slots:
    void cleanup()
    {
        // The web server that the commands left running, by its id.
        if (m_serverPid > 0)
            ::kill(pid_t(m_serverPid), SIGTERM);
        m_serverPid = 0;
    }
};

void QuickStartTest::publisherQuickStartLaunchesTheProduct()
{
    for (const char* tool : {"Xvfb", "xdotool", "xmlsec1", "zip", "openssl", "python3", "curl"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }
    const QString build = QDir(testenv::binDir() + QStringLiteral("/..")).canonicalPath();
    if (!QFile::exists(build + QStringLiteral("/pki/signer.key")))
        QSKIP("this build has no development keys");

    const QStringList commands =
        codeBlockAfter(QString::fromUtf8(testenv::readBytes(sourceFile("README.md"))), QStringLiteral("### Publishers"));
    QVERIFY2(commands.size() > 4, "README.md: no commands under \"### Publishers\"");
    const QString templateText = fencedBlockAfter(QString::fromUtf8(testenv::readBytes(sourceFile("docs/publishers.md"))),
                                                  QStringLiteral("Write `hello-template.xml`"), QStringLiteral("xml"));
    QVERIFY2(templateText.contains(QLatin1String("PUT-THE-DIGEST-HERE")),
             "docs/publishers.md: no template after \"Write `hello-template.xml`\"");

    // The quick start's own id replaces the walkthrough's.
    static const QRegularExpression writeLine(QStringLiteral("^# write hello-template\\.xml .*with the Id ([^ ,)]+)"));
    static const QRegularExpression productId(QStringLiteral("<Information>\\s*<Id>([^<]+)</Id>"));
    QString quickStartId;
    for (const QString& command : commands) {
        const auto match = writeLine.match(command);
        if (match.hasMatch())
            quickStartId = match.captured(1);
    }
    const QString walkthroughId = productId.match(templateText).captured(1);
    QVERIFY2(!quickStartId.isEmpty(), "README.md: the quick start names no id for the template");
    QVERIFY2(!walkthroughId.isEmpty(), "docs/publishers.md: the template has no product id");
    QVERIFY2(quickStartId != walkthroughId,
             qPrintable(QStringLiteral("the quick start and the walkthrough both install %1").arg(walkthroughId)));
    QString quickStartTemplate = templateText;
    quickStartTemplate.replace(QStringLiteral("<Id>%1</Id>").arg(walkthroughId),
                               QStringLiteral("<Id>%1</Id>").arg(quickStartId));

    // A checkout of the test's own, with this build as its build/.
    const QString checkout = testenv::root() + QStringLiteral("/checkout");
    QVERIFY(QDir().mkpath(checkout));
    QVERIFY(QFile::link(build, checkout + QStringLiteral("/build")));
    QVERIFY(testenv::writeFile(testenv::root() + QStringLiteral("/template.xml"), quickStartTemplate.toUtf8()));

    // The server's output goes to a file: nobody reads a pipe once the
    // commands have ended. It listens on a port that it chooses itself
    // (none that another process could take first) and says which.
    const QString log = testenv::root() + QStringLiteral("/commands.log");
    QString script = QStringLiteral("set -e\nexec >'%1' 2>&1\ncd '%2'\n").arg(log, checkout);
    QString launch;
    for (const QString& command : commands) {
        QString line = command;
        line.replace(QStringLiteral(":8000/"), QStringLiteral(":PORT/"));
        line.replace(QStringLiteral("8000"), QStringLiteral("0"));
        if (line.startsWith(QLatin1String("# write hello-template.xml"))) {
            // The digest that the command before printed goes into the template.
            line = QStringLiteral("sed \"s|PUT-THE-DIGEST-HERE|$(openssl dgst -sha256 -binary hello-1.0.zip | base64)|\" "
                                  "'%1' > hello-template.xml")
                       .arg(testenv::root() + QStringLiteral("/template.xml"));
        } else if (line.contains(QLatin1String("/bin/movanta2 "))) {
            // The launch is the test's: on its X server, in its own home.
            launch = line;
            script += QStringLiteral("echo \"$PWD\" > '%1/served-folder'\n").arg(testenv::root());
            continue;
        }
        script += line + QLatin1Char('\n');
        if (line.trimmed().endsWith(QLatin1Char('&')))
            script += QStringLiteral("echo $! > '%1/server.pid'\n").arg(testenv::root());
    }
    QVERIFY2(!launch.isEmpty(), qPrintable(QStringLiteral("no launch among:\n") + commands.join(QLatin1Char('\n'))));

    // Python writes the server's first line at once only unbuffered.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    const testenv::Run commandsRun =
        testenv::runToEnd(QStringLiteral("bash"), {QStringLiteral("-c"), script}, environment);
    m_serverPid = testenv::readBytes(testenv::root() + QStringLiteral("/server.pid")).trimmed().toLongLong();
    const auto logged = [&] { return QString::fromUtf8(testenv::readBytes(log)); };
    QVERIFY2(commandsRun.finished && commandsRun.exitCode == 0,
             qPrintable(QStringLiteral("the commands failed:\n%1\n%2").arg(script, logged())));
    QVERIFY2(m_serverPid > 0, "no web server was started");

    // The port that the server took: "Serving HTTP on 127.0.0.1 port <n> ...".
    static const QRegularExpression serving(QStringLiteral("Serving HTTP on \\S+ port (\\d+)"));
    int port = 0;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QRegularExpressionMatch match = serving.match(logged());
                     port = match.hasMatch() ? match.captured(1).toInt() : 0;
                     return port > 0 || ::kill(pid_t(m_serverPid), 0) != 0;
                 },
                 kTimeoutMs)
                 && port > 0,
             qPrintable(QStringLiteral("the web server named no port:\n") + logged()));
    launch.replace(QStringLiteral(":PORT/"), QStringLiteral(":%1/").arg(port));

    // What the launch names is served; the checkout's keys are not.
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    const auto served = [&](const QString& path) {
        const testenv::Run fetched = testenv::runToEnd(
            QStringLiteral("curl"), {QStringLiteral("-fsS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), base + path},
            QProcessEnvironment::systemEnvironment(), 30000);
        return fetched.finished && fetched.exitCode == 0;
    };
    QVERIFY2(QTest::qWaitFor([&] { return served(QStringLiteral("hello.xml")); }, kTimeoutMs), "hello.xml is not served");
    QVERIFY(served(QStringLiteral("hello-1.0.zip")));
    for (const QString& key : {QStringLiteral("build/pki/signer.key"), QStringLiteral("../build/pki/signer.key"),
                               QStringLiteral("pki/signer.key")})
        QVERIFY2(!served(key), qPrintable(key + QStringLiteral(" is served")));
    const QString servedFolder =
        QString::fromUtf8(testenv::readBytes(testenv::root() + QStringLiteral("/served-folder")).trimmed());
    QVERIFY2(!QDir(servedFolder).exists(QStringLiteral("build")),
             qPrintable(QStringLiteral("the server serves %1, which holds build/").arg(servedFolder)));

    // The launch as written, its $B the build, on the test's X server.
    static const QRegularExpression launchLine(QStringLiteral("^\\$B/bin/movanta2 (\\S+)$"));
    const auto match = launchLine.match(launch.trimmed());
    QVERIFY2(match.hasMatch(), qPrintable(QStringLiteral("an unexpected launch: ") + launch));
    XServer xserver;
    QString error;
    QVERIFY2(xserver.start(&error), qPrintable(error));
    QVERIFY(QTest::qWaitFor([&] { return xserver.xdotool({QStringLiteral("getdisplaygeometry")}).ok; }, kTimeoutMs));
    const QString home = testenv::root() + QStringLiteral("/user");
    QProcess launcher;
    launcher.setProcessEnvironment(xserver.environment(testenv::isolatedEnvironment(home)));
    launcher.setStandardOutputFile(testenv::root() + QStringLiteral("/launcher.out"));
    launcher.setStandardErrorFile(testenv::root() + QStringLiteral("/launcher.err"));
    launcher.start(build + QStringLiteral("/bin/movanta2"), {match.captured(1)});
    QVERIFY(launcher.waitForStarted(kTimeoutMs));
    const auto said = [&] {
        return QString::fromUtf8(testenv::readBytes(testenv::root() + QStringLiteral("/launcher.err")));
    };

    XServer::Window choice;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     for (const XServer::Window& window : xserver.visibleWindows()) {
                         if (launcherwindows::kind(window) == launcherwindows::Kind::Choice) {
                             choice = window;
                             return true;
                         }
                     }
                     return launcher.state() == QProcess::NotRunning;
                 },
                 kTimeoutMs)
                 && !choice.id.isEmpty(),
             qPrintable(QStringLiteral("no choice dialog:\n") + said()));
    QVERIFY(xserver.xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(choice.id)}).ok);
    QVERIFY(xserver.xdotool({QStringLiteral("key"), QStringLiteral("Return")}).ok);
    const bool ended = launcher.waitForFinished(kTimeoutMs);
    if (!ended)
        launcher.kill();
    QVERIFY2(ended && launcher.exitStatus() == QProcess::NormalExit && launcher.exitCode() == 0,
             qPrintable(QStringLiteral("the launch ended with %1:\n%2").arg(launcher.exitCode()).arg(said())));
    const QByteArray printed = testenv::readBytes(testenv::root() + QStringLiteral("/launcher.out"));
    QVERIFY2(printed.contains("Hello from 1.0"), printed.constData());
    QVERIFY2(QDir(home + QStringLiteral("/home/.torvi/movanta2/products/") + quickStartId).exists(QStringLiteral("1.0")),
             qPrintable(quickStartId + QStringLiteral(" 1.0 is not installed")));
}

MOVANTA_TEST_MAIN_CORE(QuickStartTest)
#include "tst_quickstart.moc"
