#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QStandardPaths>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "childprocess.h"
#include "data/database.h"
#include "httpserver.h"
#include "store/installationmanager.h"
#include "installtestutil.h"
#include "launch/launchcontroller.h"
#include "descriptor/ozlomanager.h"
#include "platform/registry.h"
#include "accesschange.h"
#include "update/registrationmanager.h"
#include "testenvironment.h"
#include "descriptor/xml/xmldocument.h"
#include "keyboardfocus.h"
#include "xserver.h"
#include "utils/datafolder.h"

// The launcher's command line, run as the real program: its exit codes, the
// arguments that reach a started product, the registration and language
// options and the start without URIs. The launches end on their own: the
// test product is installed beforehand with a remembered choice, so that
// the launcher starts it without asking.
namespace {

constexpr int kTimeoutMs = 180000;

const QString kAppId = QStringLiteral("sk.torvi.cmd.app");
const QString kRegisteredId = QStringLiteral("sk.torvi.cmd.registered");
const QString kToken = QStringLiteral("6a0d2f4e-93b1-4c8e-b7a5-0e9c3d1f2b84");
const QString kLanguageKey = QStringLiteral("SOFTWARE\\Torvi\\movanta2");

QString recordPath()
{
    return testenv::root() + QStringLiteral("/product-record.json");
}

// The arguments the test product was started with; null when it did not run.
QStringList recordedArguments()
{
    if (!QFile::exists(recordPath()))
        return QStringList();
    QStringList arguments{QStringLiteral("<ran>")};
    const QJsonObject record = QJsonDocument::fromJson(testenv::readBytes(recordPath())).object();
    for (const QJsonValue& value : record.value(QStringLiteral("arguments")).toArray())
        arguments.append(value.toString());
    return arguments;
}

// The launcher's log files (not the products' standard error) as one text.
QByteArray logFiles()
{
    QByteArray logged;
    QDirIterator files(DataFolder::log(), {QStringLiteral("*.txt")}, QDir::Files);
    while (files.hasNext()) {
        const QString path = files.next();
        if (!path.endsWith(QLatin1String(".err.txt")))
            logged += testenv::readBytes(path);
    }
    return logged;
}

QString launcher()
{
    return testenv::binDir() + QStringLiteral("/movanta2");
}

using testenv::Run;

// A home folder of its own for one case, empty, and the launcher's
// environment with it as HOME.
QProcessEnvironment freshHome(const QString& name, QString* home)
{
    *home = testenv::root() + QLatin1Char('/') + name;
    QDir(*home).removeRecursively();
    QDir().mkpath(*home);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), *home);
    return env;
}

// Everything below a folder, hidden entries included.
QStringList entriesBelow(const QString& folder)
{
    QStringList found;
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        found << entries.next().mid(folder.size() + 1);
    return found;
}

// Runs the launcher to its end.
Run runLauncher(const QStringList& arguments)
{
    return testenv::runToEnd(launcher(), arguments, QProcessEnvironment::systemEnvironment(), kTimeoutMs);
}

// A launcher that waits for its user (a window or a dialog): started, then
// watched and, with what it started, killed when the case ends, whichever
// way it ends.
class Waiting
{
public:
    explicit Waiting(const QStringList& arguments)
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(launcher(), arguments);
    }

    // Waits until the standard error holds the text.
    bool waitForLog(const QByteArray& text)
    {
        return QTest::qWaitFor(
            [&] {
                err += process.readAllStandardError();
                return err.contains(text) || process.state() == QProcess::NotRunning;
            },
            kTimeoutMs)
            && err.contains(text);
    }

    // True when it is still running after a while.
    bool keepsRunning() { return !process.waitForFinished(1500) && process.state() == QProcess::Running; }

    ChildProcess process;
    QByteArray err;
};

// A pre-registered product (its unsigned descriptor with the fake product
// as bin/app beside it, named in the user's registry); returns its folder,
// empty on failure.
QString registerProduct()
{
    const QString dir = testenv::root() + QStringLiteral("/registered/") + kRegisteredId;
    testpki::Descriptor descriptor;
    descriptor.information = "<Id>" + kRegisteredId.toUtf8() + "</Id><Name xml:lang=\"sk\">" + kRegisteredId.toUtf8()
        + "</Name><Vendor>Torvi, a.s.</Vendor><Version>2.5</Version>";
    descriptor.signedContent = "<Actions><Action><Id>run</Id><Name>Run</Name><Path>bin/app</Path>"
                               "<Arguments><Argument>registered</Argument></Arguments></Action></Actions>";
    const QString file = dir + QLatin1Char('/') + kRegisteredId + QStringLiteral(".xml");
    if (!testenv::writeFile(file, descriptor.toXml()) || !QDir().mkpath(dir + QStringLiteral("/bin")))
        return QString();
    const QString program = dir + QStringLiteral("/bin/app");
    if (!QFileInfo::exists(program) && !QFile::copy(testenv::binDir() + QStringLiteral("/fake_product"), program))
        return QString();
    if (!platform::RegistryKey(platform::RegistryKey::CurrentUser,
                               QStringLiteral("SOFTWARE\\Torvi\\movanta2\\products\\") + kRegisteredId)
             .setValue(QStringLiteral("Default"), file))
        return QString();
    return dir;
}

QString userLanguage()
{
    return Database::connection()->getSettingsValue(QStringLiteral("language"));
}

QString allUsersLanguage(platform::RegistryKey::View view)
{
    return platform::RegistryKey(platform::RegistryKey::LocalMachine, kLanguageKey, view)
        .value(QStringLiteral("language"))
        .toString();
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<HttpServer> server;
    QString url;

    // The test product (the fake product as bin/app, started through the
    // variable of its own folder), which gets the offline flag and the
    // forwarded arguments; at <base>/<version>.xml.
    QUrl publish(const QString& id = kAppId, const QString& base = QStringLiteral("/app"),
                 const QString& version = QStringLiteral("1.0"))
    {
        const QByteArray program = testenv::readBytes(testenv::binDir() + QStringLiteral("/fake_product"));
        const QByteArray zip = installtest::zipBytes({{"bin/app", program, 0755}});
        server->route(base + QLatin1Char('/') + version + QStringLiteral("/app.zip"), HttpServer::ok(zip));
        const QByteArray actions = "<Actions><Action><Id>run</Id><Name>Run</Name><Path>${" + id.toUtf8()
            + "}/bin/app</Path><Arguments><Argument>${MV2_OFFLINE}</Argument><ForwardArguments/></Arguments>"
              "</Action></Actions>";
        QString error;
        const QByteArray descriptor = installtest::signedProduct(
            id, version, {{version + QStringLiteral("/app.zip"), installtest::sha256Text(zip)}}, {}, actions, &error);
        if (descriptor.isEmpty())
            qWarning().noquote() << error;
        server->route(base + QLatin1Char('/') + version + QStringLiteral(".xml"),
                      HttpServer::ok(descriptor, "application/xml"));
        return server->url(base + QLatin1Char('/') + version + QStringLiteral(".xml"));
    }

    // Installs the product for this list of URIs in this process and
    // remembers "run" for it: the launcher then starts it without asking.
    bool installAndRemember(const QStringList& uris)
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
        controller.launch(uris, {});
        if (!QTest::qWaitFor([&] { return offered || finished >= 0; }, kTimeoutMs) || candidates.isEmpty())
            return false;
        controller.confirm(candidates.first(), LaunchController::InstallAndRun, LaunchController::Remember);
        return QTest::qWaitFor([&] { return finished >= 0; }, kTimeoutMs) && finished == Success;
    }

    // An X server of the test's own for the launcher's windows, which the
    // test drives with xdotool and pictures with xwd (whose path goes to
    // `xwd`). Null, with the test skipped, when one of them is not
    // installed, or failed, when the server does not start.
    std::unique_ptr<XServer> startXServer(QString* xwd = nullptr)
    {
        const QString xwdPath = QStandardPaths::findExecutable(QStringLiteral("xwd"));
        if (XServer::program().isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()
            || xwdPath.isEmpty()) {
            QTest::qSkip("Xvfb, xdotool or xwd is not installed", __FILE__, __LINE__);
            return nullptr;
        }
        if (xwd)
            *xwd = xwdPath;
        auto xserver = std::make_unique<XServer>();
        QString error;
        if (!xserver->start(&error)) {
            QTest::qFail(qPrintable(QStringLiteral("The X server did not start: ") + error), __FILE__, __LINE__);
            return nullptr;
        }
        return xserver;
    }

    QString installationFile(bool system) { return DataFolder::installationRecord(system); }

    void removeInstallationFiles()
    {
        for (const bool system : {false, true}) {
            const QString path = installationFile(system);
            if (QFileInfo(path).isDir())
                QDir(path).removeRecursively();
            QFile::remove(path);
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(XmlDocument::init().isOk());
        QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));
        QVERIFY2(QFile::exists(launcher()), qPrintable(launcher()));
        if (!testpki::anchorIsDevRoot())
            QSKIP("the built-in anchor is not the development root");
        server = std::make_unique<HttpServer>();
        QVERIFY(server->start());
        url = publish().toString();
        qputenv("FAKE_PRODUCT_RECORD", recordPath().toLocal8Bit());
        qputenv("FAKE_PRODUCT_EXIT", "7");
        QVERIFY(installAndRemember({url}));
        QVERIFY(installAndRemember({url, url}));
        QVERIFY(!registerProduct().isEmpty());
        QVERIFY(installAndRemember({QStringLiteral("torvi-movanta2:") + kRegisteredId}));
    }

    void init()
    {
        QFile::remove(recordPath());
        removeInstallationFiles();
        QDir(DataFolder::log()).removeRecursively();
        Database::connection()->putSettingsValue(QStringLiteral("language"), QString());
    }

    // What each command line ends with, what reaches the product and what
    // the program prints.
    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("product"); // empty: the product must not run
        QTest::addColumn<QByteArray>("out");       // a text the standard output holds

        const QStringList none;
        const QStringList bare{"<ran>", "false"};
        const QString& u = url;
        QTest::addRow("help") << QStringList{"--help"} << 0 << none << QByteArray("--register");
        QTest::addRow("version") << QStringList{"--version"} << 0 << none << QByteArray("Movanta 2 2.0.5.0\n");
        QTest::addRow("unknown option before a URI") << QStringList{"--bogus", u} << 1 << none << QByteArray();
        QTest::addRow("option value missing") << QStringList{"--language"} << 1 << none << QByteArray();
        QTest::addRow("host form")
            << QStringList{"--quiet", u, "--", "--sablo2-token", kToken} << 7
            << QStringList{"<ran>", "false", "--sablo2-token", kToken} << QByteArray();
        QTest::addRow("host form, short quiet")
            << QStringList{"-q", u, "--", "--sablo2-token", kToken} << 7
            << QStringList{"<ran>", "false", "--sablo2-token", kToken} << QByteArray();
        QTest::addRow("split at the first --") << QStringList{u, "--", "A", "--", "B"} << 7
                                               << QStringList{"<ran>", "false", "A", "--", "B"} << QByteArray();
        QTest::addRow("-- before the first URI separates nothing") << QStringList{"--", u} << 7 << bare
                                                                   << QByteArray();
        QTest::addRow("two URIs without --") << QStringList{u, u} << 7 << bare << QByteArray();
        QTest::addRow("-psn_ dropped everywhere")
            << QStringList{"-psn_0_1234", u, "--", "A", "-psn_0_5678", "B"} << 7
            << QStringList{"<ran>", "false", "A", "B"} << QByteArray();
        QTest::addRow("Qt's options before a URI are Qt's")
            << QStringList{"-style", "fusion", "-reverse", u, "--", "A"} << 7
            << QStringList{"<ran>", "false", "A"} << QByteArray();
        QTest::addRow("Qt's options after -- are the product's")
            << QStringList{u, "--", "--close-after", "1", "-reverse", "-style", "windows", "A"} << 7
            << QStringList{"<ran>", "false", "--close-after", "1", "-reverse", "-style", "windows", "A"}
            << QByteArray();
        QTest::addRow("Qt's options before a URI and after --")
            << QStringList{"-reverse", "--style=fusion", u, "--", "-reverse", "--style=fusion", "-platform", "x"}
            << 7 << QStringList{"<ran>", "false", "-reverse", "--style=fusion", "-platform", "x"} << QByteArray();
        QTest::addRow("Qt's options beside the version")
            << QStringList{"--style=fusion", "--version"} << 0 << none << QByteArray("Movanta 2 2.0.5.0\n");
        QTest::addRow("X11's options before a URI are Qt's")
            << QStringList{"-title", "T", "-name", "n", "-icon", "i.png", "-fn", "fixed", "-cmap", u, "--", "A"} << 7
            << QStringList{"<ran>", "false", "A"} << QByteArray();
        QTest::addRow("language before a URI is stored, the launch goes on")
            << QStringList{"--language", "sk", u} << 7 << bare << QByteArray();
    }

    void exitCodes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, product);
        QFETCH(QByteArray, out);

        QVERIFY(QDir().mkpath(DataFolder::log()));
        const Run run = runLauncher(arguments);
        QVERIFY2(run.finished, run.err.constData());
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(recordedArguments(), product);
        QVERIFY2(run.out.contains(out), run.out.constData());
        // The start and the end of every run are logged at info level, to
        // the log file only: the standard error holds neither.
        const QList<QByteArray> lines = logFiles().trimmed().split('\n');
        const QByteArray start = lines.first();
        QVERIFY2(start.contains("] Starting... ") && start.contains(" [I"), start.constData());
        const QByteArray end = lines.last();
        QVERIFY2(end.endsWith("] End (:0, )") && end.contains(" [I"), end.constData());
        QVERIFY2(!run.err.contains("Starting... ") && !run.err.contains("] End ("), run.err.constData());
        QVERIFY(!QFile::exists(installationFile(false)));
    }

    // A lock file damaged inside (the page of its table overwritten) is
    // repaired by the launch that meets it: the installed product starts,
    // and the next launch finds the file sound. The copy of the damaged
    // file that the repair keeps is the user's alone, whatever the umask.
    void damagedLockFileIsRepairedAtLaunch()
    {
        const QString data = DataFolder::user();
        const QString file = data + QStringLiteral("/lock.sqlite");
        const QByteArray content = testenv::withDamagedPage(testenv::readBytes(file), 2, 4096);
        QVERIFY2(!content.isEmpty(), "the lock file has no second page");
        QVERIFY(testenv::writeFile(file, content));

        Run run;
        {
            const testenv::OpenUmask everything(0);
            run = runLauncher({url});
        }
        const QStringList copies = QDir(data).entryList({QStringLiteral("lock.sqlite.damaged-*")}, QDir::Files);
        QVERIFY2(!copies.isEmpty(), run.err.constData());
        for (const QString& copy : copies)
            QVERIFY2(testenv::isPrivate(data + QLatin1Char('/') + copy), qPrintable(copy));
        const QStringList open = testenv::writableByOthers(data);
        QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1Char('\n'))));
        QVERIFY2(run.finished, run.err.constData());
        QVERIFY2(run.exitCode == 7, qPrintable(QStringLiteral("exit code %1:\n").arg(run.exitCode)
                                               + QString::fromUtf8(run.err)));
        QCOMPARE(recordedArguments(), QStringList({"<ran>", "false"}));
        QVERIFY2(run.err.contains("is not a usable database"), run.err.constData());

        QFile::remove(recordPath());
        const Run again = runLauncher({url});
        QVERIFY2(again.finished && again.exitCode == 7, again.err.constData());
        QCOMPARE(recordedArguments(), QStringList({"<ran>", "false"}));
        QVERIFY2(!again.err.contains("usable database"), again.err.constData());
    }

    // The data folder on a full disk, with a damaged page in the settings
    // file: its repair cannot make its lock file, and no use lock can be
    // written. The installed product still starts (its remembered choice
    // lies on pages that are sound), and the log says that the disk is full
    // and where. The launcher runs in a private user and mount namespace
    // that ends with it, below a root of its own: a small file system owned
    // by the user (outside such a namespace nobody can tell who owns the
    // system's folders, which the launcher then refuses to read below),
    // with the system's folders, the build and the temporary folder bound
    // in, and the data folder a full file system of 16 MiB.
    void installedProductRunsOnAFullDisk()
    {
        const QString data = DataFolder::user();
        const QString newRoot = testenv::root() + QStringLiteral("/full-disk-root");
        const QString home = QStringLiteral("/full-disk-home");
        const QString mounted = home + QStringLiteral("/.torvi/movanta2");
        QDir(newRoot).removeRecursively();
        QVERIFY(QDir().mkpath(newRoot));

        // The page of the descriptor cache is damaged; the remembered
        // choices and the settings stay readable.
        QSqlQuery query(*Database::connection());
        QVERIFY(query.exec(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'http_cache'")));
        QVERIFY(query.next());
        const int page = query.value(0).toInt();
        query.finish();
        const QString damaged = testenv::root() + QStringLiteral("/full-disk-database.sqlite");
        const QByteArray content =
            testenv::withDamagedPage(testenv::readBytes(data + QStringLiteral("/database.sqlite")), page, 4096);
        QVERIFY2(!content.isEmpty(), "the settings file has no page of the descriptor cache");
        QVERIFY(testenv::writeFile(damaged, content));

        // Some machines allow no such namespace (inside a chroot, or where
        // unprivileged user namespaces are switched off).
        const Run probe = testenv::runToEnd(QStringLiteral("unshare"),
                                            {QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                                             QStringLiteral("sh"), QStringLiteral("-c"),
                                             QStringLiteral("mount -t tmpfs -o size=1m tmpfs \"$0\""), newRoot},
                                            QProcessEnvironment::systemEnvironment(), kTimeoutMs);
        if (!probe.finished || probe.exitCode != 0)
            QSKIP(qPrintable(QStringLiteral("cannot mount a small file system in a private user and mount namespace "
                                            "here: ") + QString::fromUtf8(probe.output())));

        const QString build = QFileInfo(QFileInfo(launcher()).absolutePath()).absolutePath();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        // $0 the new root, $1 the data folder to copy, $2 the damaged file,
        // $3 the build, $4 the data folder's place below the new root; then
        // the command.
        const QString script = QStringLiteral(
            "r=\"$0\"; m=\"$r$4\"\n"
            "mount -t tmpfs -o size=8m,mode=755 tmpfs \"$r\" || exit 77\n"
            "for d in usr bin sbin lib lib32 lib64 libx32 etc dev proc sys tmp; do\n"
            "  if [ -L \"/$d\" ]; then ln -s \"$(readlink \"/$d\")\" \"$r/$d\" || exit 77\n"
            "  elif [ -d \"/$d\" ]; then mkdir \"$r/$d\" && mount --rbind \"/$d\" \"$r/$d\" || exit 77; fi\n"
            "done\n"
            "case \"$3\" in /tmp/*) ;; *) mkdir -p \"$r$3\" && mount --rbind \"$3\" \"$r$3\" || exit 77 ;; esac\n"
            "mkdir -p \"$m\" && mount -t tmpfs -o size=16m,mode=700 tmpfs \"$m\" || exit 77\n"
            "cp -a \"$1/.\" \"$m/\" && rm -rf \"$m/log\" && cp \"$2\" \"$m/database.sqlite\" || exit 78\n"
            "dd if=/dev/zero of=\"$m/filler\" bs=4096 2>/dev/null\n"
            "shift 4\n"
            "exec env PATH=\"$PATH:/usr/sbin:/sbin\" chroot \"$r\" \"$@\"");
        const Run run = testenv::runToEnd(QStringLiteral("unshare"),
                                          {QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                                           QStringLiteral("sh"), QStringLiteral("-c"), script, newRoot, data, damaged,
                                           build, mounted, launcher(), url},
                                          env, kTimeoutMs);
        if (run.finished && run.exitCode == 77)
            QSKIP("cannot mount small file systems in a private user and mount namespace here");
        QVERIFY2(run.finished, run.err.constData());
        QVERIFY2(run.exitCode == 7, qPrintable(QStringLiteral("exit code %1:\n").arg(run.exitCode)
                                               + QString::fromUtf8(run.err)));
        QCOMPARE(recordedArguments().value(0), QStringLiteral("<ran>"));
        // The repair found no room for the copy it keeps of the file.
        QVERIFY2(run.err.contains("Could not keep a copy of a damaged database") && run.err.contains("No space left on device"),
                 run.err.constData());
        QVERIFY2(run.err.contains("The disk is full; \"" + QFile::encodeName(mounted) + "/products/"),
                 run.err.constData());
        // The remembered choice showed no dialog: the user is told once, in
        // a note that the product's start did not wait for, and on standard
        // error.
        const QByteArray note = QStringLiteral("Movanta 2: Nedostatok voľného miesta na disku.\n"
                                               "Uvoľnite miesto na disku, na ktorom je priečinok \"%1\".\n")
                                    .arg(mounted)
                                    .toUtf8();
        QVERIFY2(run.err.count(note) == 1, run.err.constData());
    }

    // Every option that Qt or one of its platform plug-ins takes before the
    // first URI is Qt's, with its value, whichever plug-in runs: none is an
    // unknown option of the launcher, and no value is taken for a URI. The
    // version then is all that the run prints.
    void qtOptionsBeforeTheUri_data()
    {
        QTest::addColumn<QStringList>("options");
        const QStringList withValue{"platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
                                    "qwindowicon", "qwindowtitle", "session", "style", "stylesheet", "display",
                                    "geometry", "title", "name", "icon", "visual", "ncols", "fn", "font", "bg",
                                    "background", "fg", "foreground", "btn", "button", "im", "inputstyle"};
        for (const QString& option : withValue) {
            QTest::addRow("-%s value", qPrintable(option)) << QStringList{"-" + option, "value"};
            QTest::addRow("--%s=value", qPrintable(option)) << QStringList{"--" + option + "=value"};
        }
        for (const QString& option : {"reverse", "widgetcount", "testability", "nograb", "dograb", "sync", "cmap"})
            QTest::addRow("-%s", qPrintable(option)) << QStringList{"-" + option};
        QTest::addRow("-qmljsdebugger=port") << QStringList{"-qmljsdebugger=port:3768"};
        QTest::addRow("-platform offscreen") << QStringList{"-platform", "offscreen"};
        QTest::addRow("several") << QStringList{"-title", "foo", "-reverse", "-name", "bar", "-icon", "x.png"};
    }

    void qtOptionsBeforeTheUri()
    {
        QFETCH(QStringList, options);
        const Run run = runLauncher(options + QStringList{"--version"});
        QVERIFY2(run.finished, run.err.constData());
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.out, QByteArray("Movanta 2 2.0.5.0\n"));
        QVERIFY2(run.err.isEmpty(), run.err.constData());
    }

    // Qt's options among the product's arguments reach the product and
    // leave the launcher's windows as they are: the crashed product's error
    // dialog, seen on an X server, looks as it does without them. -reverse
    // before the URI, which is Qt's, mirrors it: the pictures tell the
    // layout direction apart.
    void productArgumentsLeaveTheLauncherAlone()
    {
        QString xwd;
        const std::unique_ptr<XServer> xserver = startXServer(&xwd);
        if (!xserver)
            return;
        QString error;

        // The error dialog's picture: once it equals `expected`, else (and
        // without one) once it stayed the same for two seconds; empty when
        // the dialog did not show. A busy machine draws a window slowly.
        const auto errorDialog = [&](const QStringList& arguments,
                                     const QByteArray& expected = QByteArray()) -> QByteArray {
            QFile::remove(recordPath());
            QProcessEnvironment environment = xserver->environment();
            environment.insert(QStringLiteral("FAKE_PRODUCT_MODE"), QStringLiteral("crash"));
            ChildProcess launched;
            launched.setProcessEnvironment(environment);
            launched.setStandardOutputFile(QProcess::nullDevice());
            launched.setStandardErrorFile(QProcess::nullDevice());
            launched.start(launcher(), arguments);
            QByteArray window;
            (void)QTest::qWaitFor(
                [&] {
                    for (const XServer::Window& shown : xserver->visibleWindows()) {
                        if (shown.name == QStringLiteral("Spustenie aplikácie"))
                            window = shown.id;
                    }
                    return !window.isEmpty() || launched.state() == QProcess::NotRunning;
                },
                kTimeoutMs);
            QByteArray picture;
            if (!window.isEmpty()) {
                xserver->xdotool({QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0")});
                int same = 0;
                QElapsedTimer shooting;
                shooting.start();
                while (shooting.elapsed() < kTimeoutMs && same < 10 && (expected.isEmpty() || picture != expected)) {
                    QProcess shot;
                    shot.setProcessEnvironment(environment);
                    shot.start(xwd, {QStringLiteral("-silent"), QStringLiteral("-id"), QString::fromLatin1(window)});
                    shot.waitForFinished(30000);
                    const QByteArray now = QCryptographicHash::hash(shot.readAllStandardOutput(),
                                                                    QCryptographicHash::Sha256);
                    same = now == picture ? same + 1 : 0;
                    picture = now;
                    QTest::qWait(200);
                }
            }
            launched.end();
            return picture;
        };

        const QStringList product{"--close-after", "1", "-reverse", "-style", "windows", "A"};
        const QByteArray plain = errorDialog({url, "--", "--close-after", "1", "A"});
        QVERIFY(!plain.isEmpty());
        const QByteArray withQtOptions = errorDialog(QStringList{url, "--"} + product, plain);
        QVERIFY2(withQtOptions == plain, "the dialog looks different when the product gets Qt's options");
        QCOMPARE(recordedArguments(), QStringList({"<ran>", "false"}) + product);
        const QByteArray mirrored = errorDialog({"-reverse", url, "--", "--close-after", "1", "A"});
        QVERIFY(!mirrored.isEmpty());
        QVERIFY(mirrored != plain);
    }

    // A command line the launcher cannot read ends with 1, the parser's
    // error and, on the next line, where the options are described, in the
    // stored language.
    void unreadableCommandLinePointsToTheHelp_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("named"); // what the error line names
        QTest::addColumn<QByteArray>("hint");
        const QByteArray slovak = "Pozrite movanta2 --help.";
        QTest::addRow("unknown option") << QStringList{"--bogus"} << QString() << "bogus" << slovak;
        QTest::addRow("unknown option before a URI") << QStringList{"--bogus", url} << QString() << "bogus" << slovak;
        QTest::addRow("unknown short option") << QStringList{"-x"} << QString() << "x" << slovak;
        QTest::addRow("option value missing") << QStringList{"--language"} << QString() << "language" << slovak;
        QTest::addRow("in English") << QStringList{"--bogus"} << "en" << "bogus"
                                    << QByteArray("See movanta2 --help.");
        QTest::addRow("in German") << QStringList{"--bogus"} << "de" << "bogus"
                                   << QByteArray("Siehe movanta2 --help.");
    }

    void unreadableCommandLinePointsToTheHelp()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, language);
        QFETCH(QString, named);
        QFETCH(QByteArray, hint);

        Database::connection()->putSettingsValue(QStringLiteral("language"), language);
        const Run run = runLauncher(arguments);
        QVERIFY2(run.finished, run.err.constData());
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(recordedArguments(), QStringList());
        const QList<QByteArray> lines = run.err.split('\n');
        const qsizetype at = lines.indexOf(hint);
        QVERIFY2(at > 0, run.err.constData());
        const QString error = QString::fromUtf8(lines.at(at - 1));
        QVERIFY2(error.startsWith(QStringLiteral("Movanta 2: ")) && error.contains(named), run.err.constData());
        QVERIFY2(!run.err.contains("] End ("), run.err.constData());
    }

    // register and unregister end at once, with 62 when they fail; register
    // wins over unregister, and URIs beside them are not looked at.
    void registration_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("registeredBefore");
        QTest::addColumn<bool>("blocked"); // a folder stands where the record goes
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("registeredAfter");
        QTest::addColumn<bool>("system");

        QTest::addRow("register") << QStringList{"--register"} << false << false << 0 << true << false;
        QTest::addRow("unregister") << QStringList{"--unregister"} << true << false << 0 << false << false;
        QTest::addRow("both only register") << QStringList{"--register", "--unregister"} << false << false << 0
                                            << true << false;
        QTest::addRow("unregister first, still only register")
            << QStringList{"--unregister", "--register"} << true << false << 0 << true << false;
        QTest::addRow("register with a URI") << QStringList{"--register", url} << false << false << 0 << true
                                             << false;
        QTest::addRow("register for all users") << QStringList{"--system", "--register"} << false << false << 0
                                                << true << true;
        QTest::addRow("register fails") << QStringList{"--register"} << false << true << 62 << false << false;
        QTest::addRow("unregister fails") << QStringList{"--unregister"} << false << true << 62 << false << false;
    }

    void registration()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, registeredBefore);
        QFETCH(bool, blocked);
        QFETCH(int, exitCode);
        QFETCH(bool, registeredAfter);
        QFETCH(bool, system);

        const QString record = installationFile(system);
        if (registeredBefore)
            QCOMPARE(runLauncher({system ? "--system" : "-q", "--register"}).exitCode, 0);
        QCOMPARE(QFile::exists(record), registeredBefore);
        if (blocked)
            QVERIFY(QDir().mkpath(record));

        const Run run = runLauncher(arguments);
        QVERIFY2(run.finished, run.err.constData());
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(QFileInfo(record).isFile(), registeredAfter);
        QCOMPARE(recordedArguments(), QStringList());
        QVERIFY2(!run.err.contains("] End ("), run.err.constData());
        // A failure's trace names what failed.
        if (exitCode != 0)
            QVERIFY2(run.err.contains(QDir::toNativeSeparators(record).toUtf8()), run.err.constData());
    }

    // Under a umask of 000 the folders that the launcher and movanta2-reg
    // make for a new user are the user's alone, the browsers' folders below
    // ~/.config and ~/.mozilla too (where another account could otherwise
    // put a manifest that names its own program), and nothing that they
    // write can be changed by another account.
    void foldersAreOwnerOnlyWhateverTheUmask()
    {
        const QString home = testenv::root() + QStringLiteral("/fresh-home");
        const QString regHome = testenv::root() + QStringLiteral("/fresh-reg-home");
        for (const QString& folder : {home, regHome}) {
            QDir(folder).removeRecursively();
            QVERIFY(QDir().mkpath(folder));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The browsers' folders where a session without XDG variables has them.
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        QProcessEnvironment regEnv = env;
        env.insert(QStringLiteral("HOME"), home);
        regEnv.insert(QStringLiteral("HOME"), regHome);
        {
            const testenv::OpenUmask everything(0);
            const Run run = testenv::runToEnd(launcher(), {QStringLiteral("--register")}, env, kTimeoutMs);
            QVERIFY2(run.finished && run.exitCode == 0, run.output().constData());
            const Run reg = testenv::runToEnd(testenv::binDir() + QStringLiteral("/movanta2-reg"),
                                              {QStringLiteral("add"), QStringLiteral("HKCU\\Software\\Probe"),
                                               QStringLiteral("/v"), QStringLiteral("v"), QStringLiteral("/d"),
                                               QStringLiteral("x")},
                                              regEnv, kTimeoutMs);
            QVERIFY2(reg.finished && reg.exitCode == 0, reg.output().constData());
        }
        QVERIFY(QFileInfo::exists(home + QStringLiteral("/.torvi/movanta2/installation.xml")));
        const QString manifest = QLatin1Char('/') + RegistrationManager::hostName() + QStringLiteral(".json");
        const QStringList browserFolders{home + QStringLiteral("/.config/chromium/NativeMessagingHosts"),
                                         home + QStringLiteral("/.config/google-chrome/NativeMessagingHosts"),
                                         home + QStringLiteral("/.mozilla/native-messaging-hosts")};
        for (const QString& folder : browserFolders)
            QVERIFY2(QFileInfo(folder + manifest).isFile(), qPrintable(folder + manifest));
        for (const QString& folder :
             QStringList{home + QStringLiteral("/.torvi"), home + QStringLiteral("/.torvi/movanta2"),
                         home + QStringLiteral("/.config"), home + QStringLiteral("/.config/chromium"),
                         home + QStringLiteral("/.config/google-chrome"), home + QStringLiteral("/.mozilla"),
                         regHome + QStringLiteral("/.movanta2-registry")}
                 + browserFolders)
            QVERIFY2(testenv::isPrivate(folder), qPrintable(folder));
        for (const QString& folder : {home, regHome}) {
            const QStringList open = testenv::writableByOthers(folder);
            QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1Char('\n'))));
        }
    }

    // A data folder, or a state file in it, that another user can change
    // (as a umask of 000 left them, or an entry of its access control list
    // lets them) may hold what that user put there, a remembered choice say:
    // the launcher reads nothing from it, and says which it is.
    void stateThatOthersCanChangeIsRefused_data()
    {
        QTest::addColumn<QString>("entry"); // below HOME
        QTest::addColumn<QString>("change"); // a mode, or entries for setfacl -m
        QTest::addColumn<bool>("refused");

        QTest::addRow("settings database writable by all") << ".torvi/movanta2/database.sqlite" << "0666" << true;
        QTest::addRow("settings database writable by others") << ".torvi/movanta2/database.sqlite" << "0602" << true;
        QTest::addRow("settings database readable by all") << ".torvi/movanta2/database.sqlite" << "0644" << false;
        QTest::addRow("settings database writable through an ACL")
            << ".torvi/movanta2/database.sqlite" << "u:nobody:rw" << true;
        QTest::addRow("settings database readable through an ACL")
            << ".torvi/movanta2/database.sqlite" << "u:nobody:r" << false;
        QTest::addRow("lock database writable by all") << ".torvi/movanta2/lock.sqlite" << "0666" << true;
        QTest::addRow("a journal writable by all") << ".torvi/movanta2/database.sqlite-journal" << "0666" << true;
        QTest::addRow("installation record writable by all") << ".torvi/movanta2/installation.xml" << "0666" << true;
        QTest::addRow("network settings writable by all") << ".torvi/network.xml" << "0666" << true;
        QTest::addRow("data folder writable by all") << ".torvi/movanta2" << "0777" << true;
        QTest::addRow("data folder writable through an ACL") << ".torvi/movanta2" << "g:daemon:rwx" << true;
        QTest::addRow("data folder readable by all") << ".torvi/movanta2" << "0755" << false;
        QTest::addRow(".torvi writable by all") << ".torvi" << "0777" << true;
    }

    void stateThatOthersCanChangeIsRefused()
    {
        QFETCH(QString, entry);
        QFETCH(QString, change);
        QFETCH(bool, refused);

        const QString path = testenv::home() + QLatin1Char('/') + entry;
        const bool made = !QFileInfo::exists(path);
        if (made)
            QVERIFY(testenv::writeFile(path, QByteArray()));
        const auto restore = qScopeGuard([&] {
            if (made)
                QFile::remove(path);
            removeInstallationFiles();
        });
        const testenv::AccessChange opened(path, change);
        QVERIFY2(opened.error().isEmpty(), qPrintable(opened.error()));
        const bool recordBefore = QFile::exists(installationFile(false));

        const Run run = runLauncher({QStringLiteral("--register")});
        QVERIFY2(run.finished, run.err.constData());
        const QByteArray named = "\"" + QFile::encodeName(path) + "\" môžu meniť aj iní používatelia";
        QCOMPARE(run.err.contains(named), refused);
        QVERIFY2(refused ? run.exitCode != 0 : run.exitCode == 0, run.err.constData());
        // Refused before anything was read or written.
        if (refused)
            QCOMPARE(QFile::exists(installationFile(false)), recordBefore);
    }

    // The help and the version read and write no state: a home folder
    // without the launcher's folders stays as it was.
    void helpAndVersionMakeNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addRow("help") << QStringList{"--help"};
        QTest::addRow("version") << QStringList{"--version"};
        QTest::addRow("Qt's help") << QStringList{"--help-all"};
    }

    void helpAndVersionMakeNothing()
    {
        QFETCH(QStringList, arguments);
        QString home;
        const QProcessEnvironment env = freshHome(QStringLiteral("print-home"), &home);
        const Run run = testenv::runToEnd(launcher(), arguments, env, kTimeoutMs);
        QVERIFY2(run.finished && run.exitCode == 0, run.output().constData());
        QVERIFY2(!run.out.isEmpty(), run.err.constData());
        QCOMPARE(entriesBelow(home), QStringList());
    }

    // A refused "~/.torvi" is judged as it is found: nothing is made inside
    // it, neither before the judgement nor after the refusal.
    void refusedFolderGetsNoNewFolders()
    {
        QString home;
        const QProcessEnvironment env = freshHome(QStringLiteral("refused-home"), &home);
        const QString top = home + QStringLiteral("/.torvi");
        QVERIFY(QDir().mkpath(top));
        const testenv::AccessChange opened(top, QStringLiteral("0777"));
        QVERIFY2(opened.error().isEmpty(), qPrintable(opened.error()));
        const Run run = testenv::runToEnd(launcher(), {QStringLiteral("--register")}, env, kTimeoutMs);
        QVERIFY2(run.finished && run.exitCode != 0, run.output().constData());
        QVERIFY2(run.err.contains("\"" + QFile::encodeName(top) + "\" môžu meniť aj iní používatelia"),
                 run.err.constData());
        QCOMPARE(entriesBelow(home), QStringList{".torvi"});
    }

    // The refusal at start shows the launcher's look, as its other windows
    // do: its style sheet paints the dialog white where Qt's own style
    // paints it grey.
    void refusalDialogHasTheLaunchersLook()
    {
        const std::unique_ptr<XServer> xserver = startXServer();
        if (!xserver)
            return;
        QString error;
        QString home;
        freshHome(QStringLiteral("refused-look-home"), &home);
        const QString top = home + QStringLiteral("/.torvi");
        QVERIFY(QDir().mkpath(top));
        const testenv::AccessChange opened(top, QStringLiteral("0777"));
        QVERIFY2(opened.error().isEmpty(), qPrintable(opened.error()));
        QProcessEnvironment env = xserver->environment();
        env.insert(QStringLiteral("HOME"), home);
        ChildProcess launched;
        launched.setProcessEnvironment(env);
        launched.setProcessChannelMode(QProcess::MergedChannels);
        launched.start(launcher(), {url});

        XServer::Window dialog;
        (void)QTest::qWaitFor(
            [&] {
                for (const XServer::Window& shown : xserver->visibleWindows()) {
                    if (shown.name == QStringLiteral("Chyba") && shown.size.width() > 20 && shown.size.height() > 20)
                        dialog = shown;
                }
                return !dialog.id.isEmpty() || launched.state() == QProcess::NotRunning;
            },
            kTimeoutMs);
        QVERIFY2(!dialog.id.isEmpty(), launched.readAll().constData());
        // The dialog's margin below its buttons, once it is painted.
        QColor pixel;
        const bool white = QTest::qWaitFor(
            [&] {
                const QImage picture = keyboardfocus::windowPicture(*xserver, dialog.id, &error);
                const QPoint at(2, dialog.size.height() - 3);
                pixel = picture.rect().contains(at) ? picture.pixelColor(at) : QColor();
                return pixel == QColor(Qt::white);
            },
            kTimeoutMs);
        QVERIFY2(white, qPrintable(error.isEmpty() ? pixel.name() : error));
    }

    // Odd environments that users meet end no program by a signal. A
    // runtime folder that cannot be made or used (XDG_RUNTIME_DIR of a
    // session that ended, or another account's) is one that Qt tells of as
    // critical while the application object is made, and then does without:
    // the launch goes on as without the variable.
    void unusableRuntimeFolder_data()
    {
        QTest::addColumn<QString>("runtime"); // below the test's root, or absolute
        QTest::addColumn<QString>("mode");    // of the folder "closed" below the root

        QTest::addRow("cannot be made: no right in its folder") << "closed/1000" << "0555";
        QTest::addRow("cannot be made: its folder is gone") << "gone/1000" << QString();
        QTest::addRow("another account's") << "/" << QString();
        QTest::addRow("the user's, not writable") << "closed" << "0500";
    }

    void unusableRuntimeFolder()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, mode);
        if (runtime.startsWith(QLatin1String("closed/")) && geteuid() == 0)
            QSKIP("root makes folders anywhere; run the tests as a normal user (scripts/test.sh does)");
        const QString closed = testenv::root() + QStringLiteral("/closed");
        QVERIFY(QDir().mkpath(closed));
        QDir(closed + QStringLiteral("/1000")).removeRecursively();
        std::unique_ptr<testenv::AccessChange> changed;
        if (!mode.isEmpty()) {
            changed = std::make_unique<testenv::AccessChange>(closed, mode);
            QVERIFY2(changed->error().isEmpty(), qPrintable(changed->error()));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                   runtime.startsWith(QLatin1Char('/')) ? runtime : testenv::root() + QLatin1Char('/') + runtime);

        const Run run = testenv::runToEnd(launcher(), {url}, env, kTimeoutMs);
        QVERIFY2(run.finished, qPrintable(QStringLiteral("ended by a signal:\n") + QString::fromLocal8Bit(run.err)));
        QVERIFY2(run.exitCode == 7, run.output().constData());
        QCOMPARE(recordedArguments(), QStringList({"<ran>", "false"}));
    }

    // A refusal is told in the language the user chose, or, where the file
    // that holds that choice is the one refused, in the system's language;
    // the user sees the reason and the advice, never the trace, and the run
    // ends with 62. The help and the version read no state: they work while
    // the state is refused.
    void refusalInTheUsersLanguage_data()
    {
        QTest::addColumn<QString>("entry");   // below the data folder; made writable by all
        QTest::addColumn<QString>("system");  // the system's locale
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("text");    // on standard error, %1 the refused file
        QTest::addColumn<QByteArray>("out");  // on standard output

        const QStringList reg{"--register"};
        const QString english = "\"%1\" can be changed by other users, so nothing is read from it or run from it.\n"
                                "Check what it holds and take write permission from other users with the command:\n"
                                "chmod go-w '%1'";
        const QString german = "\"%1\" kann auch von anderen Benutzern geändert werden, daher wird daraus nichts "
                               "gelesen und nichts ausgeführt.";
        QTest::addRow("lock file: the chosen language") << "lock.sqlite" << "de_DE.UTF-8" << reg << 62 << english
                                                        << QByteArray();
        QTest::addRow("settings file: the system's language")
            << "database.sqlite" << "de_DE.UTF-8" << reg << 62 << german << QByteArray();
        QTest::addRow("settings file journal: the system's language")
            << "database.sqlite-journal" << "de_DE.UTF-8" << reg << 62 << german << QByteArray();
        QTest::addRow("help while refused") << "database.sqlite" << "C" << QStringList{"--help"} << 0 << QString()
                                            << QByteArray("--register");
        QTest::addRow("help in the chosen language while another file is refused")
            << "lock.sqlite" << "C" << QStringList{"--help"} << 0 << QString()
            << QByteArray("Register Movanta 2.");
        QTest::addRow("version while refused") << "lock.sqlite" << "C" << QStringList{"--version"} << 0
                                               << QString() << QByteArray("Movanta 2 2.0.5.0\n");
    }

    void refusalInTheUsersLanguage()
    {
        QFETCH(QString, entry);
        QFETCH(QString, system);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, text);
        QFETCH(QByteArray, out);

        QVERIFY(Database::connection()->putSettingsValue(QStringLiteral("language"), QStringLiteral("en")).isOk());
        const QString path = DataFolder::user() + QLatin1Char('/') + entry;
        const bool made = !QFileInfo::exists(path);
        if (made)
            QVERIFY(testenv::writeFile(path, QByteArray()));
        const auto restore = qScopeGuard([&] {
            if (made)
                QFile::remove(path);
            removeInstallationFiles();
        });
        const testenv::AccessChange opened(path, QStringLiteral("0666"));
        QVERIFY2(opened.error().isEmpty(), qPrintable(opened.error()));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), system);
        env.insert(QStringLiteral("LANG"), system);
        const Run run = testenv::runToEnd(launcher(), arguments, env, kTimeoutMs);
        QVERIFY2(run.finished, run.err.constData());
        QVERIFY2(run.exitCode == exitCode, run.output().constData());
        QVERIFY2(run.out.contains(out), run.out.constData());
        const QString err = QString::fromUtf8(run.err);
        if (!text.isEmpty())
            QVERIFY2(err.contains(QStringLiteral("Movanta 2: ") + text.arg(path)), run.err.constData());
        else
            QVERIFY2(!err.contains(path), run.err.constData());
        // The developer's trace is the log's alone.
        QVERIFY2(!err.contains(QStringLiteral("   at ")) && !err.contains(QStringLiteral("privatepath.cpp")),
                 run.err.constData());
        QVERIFY(!QFile::exists(installationFile(false)));
    }

    // A program that another user can change, or that lies in a folder that
    // another user can change, may be what that user put there: the launch
    // starts nothing, and its message names what others can change, for a
    // copy in the store and for a pre-registered product alike. Folders
    // that others may only read are fine.
    void programThatOthersCanChangeIsNotRun_data()
    {
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QString>("entry"); // below the product's folder
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("refused");
        for (const bool registered : {false, true}) {
            const char* kind = registered ? "registered" : "store";
            QTest::addRow("%s: program's folder writable by all", kind) << registered << "bin" << 0777 << true;
            QTest::addRow("%s: program's folder writable by others", kind) << registered << "bin" << 0703 << true;
            QTest::addRow("%s: program writable by all", kind) << registered << "bin/app" << 0777 << true;
            QTest::addRow("%s: program's folder readable by all", kind) << registered << "bin" << 0755 << false;
        }
    }

    void programThatOthersCanChangeIsNotRun()
    {
        QFETCH(bool, registered);
        QFETCH(QString, entry);
        QFETCH(int, mode);
        QFETCH(bool, refused);

        const QString productDir = registered
            ? testenv::root() + QStringLiteral("/registered/") + kRegisteredId
            : InstallationManager::instance()->getProductVersionDir(kAppId, QVersionNumber(1, 0));
        const QString path = productDir + QLatin1Char('/') + entry;
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        const QString uri = registered ? QStringLiteral("torvi-movanta2:") + kRegisteredId : url;
        const testenv::AccessChange changed(path, QString::number(mode, 8));
        QVERIFY2(changed.error().isEmpty(), qPrintable(changed.error()));

        if (!refused) {
            const Run run = runLauncher({uri});
            QVERIFY2(run.finished && run.exitCode == 7, run.output().constData());
            QCOMPARE(recordedArguments().value(0), QStringLiteral("<ran>"));
            return;
        }
        // The launcher shows its error dialog and waits for the user; the
        // user's text is logged quoted. The developer's message and trace
        // are the log's alone: standard error is the user's.
        Waiting launcher({uri});
        const QByteArray shown = QFile::encodeName(QDir::toNativeSeparators(path));
        QVERIFY2(launcher.waitForLog("Process finished 62 0 \"Nepodarilo sa spustiť aplikáciu.\" \"\\\"" + shown
                                     + "\\\" môžu meniť aj iní používatelia"),
                 launcher.err.constData());
        QVERIFY2(launcher.keepsRunning(), launcher.err.constData());
        launcher.err += launcher.process.readAllStandardError();
        QVERIFY2(!launcher.err.contains("can be changed by other users; refused") && !launcher.err.contains("   at ")
                     && !launcher.err.contains("storefolder.cpp") && !launcher.err.contains("privatepath.cpp"),
                 launcher.err.constData());
        QCOMPARE(recordedArguments(), QStringList());
    }

    // A home folder that lies in another account's folder (an access list
    // lets the user make entries there, or the folder is open to all and
    // sticky) may be swapped by that account, whose program would then run
    // as the user: a launch by id starts nothing, and setting the language
    // makes no state files, outside a user namespace and inside one under
    // each mapping (where that account shows as the system does), and also
    // where the folder is bound into the user's own tree inside the
    // namespace. The refusal names the other account's folder.
    void homeInAnotherAccountsFolderIsRefused_data()
    {
        QTest::addColumn<QString>("mapping"); // empty: no namespace; "root", "user", "auto" as unshare maps
        QTest::addColumn<QString>("layout");  // "shared", "sticky", or "bound" ("shared" bound in)
        QTest::addColumn<bool>("byId");       // a launch by id with the installed state, else --language sk

        for (const char* mapping : {"", "root", "user", "auto"}) {
            const QString m = QString::fromLatin1(mapping);
            const char* shown = *mapping ? mapping : "outside";
            QTest::addRow("%s: launch by id, shared folder", shown) << m << "shared" << true;
            QTest::addRow("%s: launch by id, sticky folder", shown) << m << "sticky" << true;
            QTest::addRow("%s: language, shared folder", shown) << m << "shared" << false;
            if (*mapping)
                QTest::addRow("%s: launch by id, bound folder", shown) << m << "bound" << true;
        }
    }

    void homeInAnotherAccountsFolderIsRefused()
    {
        QFETCH(QString, mapping);
        QFETCH(QString, layout);
        QFETCH(bool, byId);
        if (::geteuid() == 0)
            QSKIP("run as the administrator: the namespace would map the administrator");
        const bool bound = layout == QLatin1String("bound");
        QString why;
        const QString folder = testenv::otherAccountHomeFolder(bound ? QStringLiteral("shared") : layout, &why);
        if (folder.isEmpty())
            QSKIP(qPrintable(why));
        QStringList unshare;
        if (mapping == QLatin1String("root"))
            unshare << QStringLiteral("--map-root-user");
        else if (mapping == QLatin1String("user"))
            unshare << QStringLiteral("--map-user=%1").arg(::geteuid());
        else if (mapping == QLatin1String("auto"))
            unshare << QStringLiteral("--map-auto") << QStringLiteral("--map-root-user");
        if (bound)
            unshare << QStringLiteral("--mount") << QStringLiteral("--keep-caps");
        if (!unshare.isEmpty()) {
            const Run probe = testenv::runToEnd(QStringLiteral("unshare"), unshare + QStringList{"true"},
                                                QProcessEnvironment::systemEnvironment(), kTimeoutMs);
            if (!probe.finished || probe.exitCode != 0)
                QSKIP(qPrintable(QStringLiteral("no user namespace can be made here (unshare %1): %2")
                                     .arg(unshare.join(QLatin1Char(' ')), QString::fromLocal8Bit(probe.output()))));
        }

        // The user's own tree in the other account's folder, with a copy of
        // the installed state (the product and its remembered choice).
        const QString mine = QStringLiteral("movanta-cmd-%1").arg(::getpid());
        const QString tree = folder + QLatin1Char('/') + mine;
        const auto removeTree = qScopeGuard([&] { QDir(tree).removeRecursively(); });
        QDir(tree).removeRecursively();
        QVERIFY2(QDir().mkpath(tree + QStringLiteral("/home")), qPrintable(tree));
        QCOMPARE(::chmod(QFile::encodeName(tree).constData(), 0700), 0);
        if (byId) {
            const Run copied = testenv::runToEnd(QStringLiteral("cp"),
                                                 {QStringLiteral("-a"), DataFolder::userTop(),
                                                  tree + QStringLiteral("/home/.torvi")},
                                                 QProcessEnvironment::systemEnvironment(), kTimeoutMs);
            QVERIFY2(copied.finished && copied.exitCode == 0, copied.output().constData());
        }
        const QStringList before = entriesBelow(tree + QStringLiteral("/home"));
        const QString mountPoint = testenv::root() + QStringLiteral("/bound-home");
        QVERIFY(QDir().mkpath(mountPoint));
        const QString refused = bound ? mountPoint : folder;
        const QString home = refused + QLatin1Char('/') + mine + QStringLiteral("/home");

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        const QStringList arguments = byId ? QStringList{QStringLiteral("torvi-movanta2:") + kAppId}
                                           : QStringList{QStringLiteral("--language"), QStringLiteral("sk")};
        ChildProcess launched;
        launched.setProcessEnvironment(env);
        if (unshare.isEmpty()) {
            launched.start(launcher(), arguments);
        } else {
            // $1 the mount point (empty: none), $2 the folder to bind there.
            const QString script = QStringLiteral("[ -z \"$1\" ] || mount --bind \"$2\" \"$1\" || exit 3\n"
                                                  "shift 2\n"
                                                  "exec \"$@\"");
            launched.start(QStringLiteral("unshare"),
                           unshare
                               + QStringList{QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                                             bound ? mountPoint : QString(), folder, launcher()}
                               + arguments);
        }
        // The launcher waits for its user in the error dialog; without the
        // refusal a launch ends with the product, and the settings window
        // waits once the state is made.
        QByteArray err;
        const QByteArray text = "môžu meniť aj iní používatelia";
        (void)QTest::qWaitFor(
            [&] {
                err += launched.readAllStandardError();
                return err.contains(text) || launched.state() == QProcess::NotRunning
                    || entriesBelow(tree + QStringLiteral("/home")) != before;
            },
            kTimeoutMs);
        err += launched.readAllStandardError();
        const QByteArray named = QFile::encodeName(refused);
        QVERIFY2(err.contains(named + "\" " + text) || err.contains(named + "\\\" " + text), err.constData());
        // Inside a namespace the owner cannot be named, outside it is.
        const QByteArray advice = unshare.isEmpty() ? QByteArray("patrí účtu ") : QByteArray("nemapuje");
        QVERIFY2(err.contains(advice), err.constData());
        launched.end();
        QCOMPARE(recordedArguments(), QStringList());
        QCOMPARE(entriesBelow(tree + QStringLiteral("/home")), before);
    }

    // A launch whose store folder or stored descriptor another user can
    // change refuses them; standard error, the user's, carries the words
    // for the user (the text, naming the entry) and never the developer's
    // frames or source files, which the log keeps.
    void storeRefusalKeepsFramesInTheLog_data()
    {
        QTest::addColumn<QString>("entry"); // below the version folder; empty: the folder itself
        QTest::addColumn<int>("mode");

        // Through the product's local URI: the store is read for its
        // publisher before anything else.
        QTest::addRow("version folder writable by all") << QString() << 0777;
        QTest::addRow("stored descriptor writable by all") << kAppId + QStringLiteral(".xml") << 0666;
    }

    void storeRefusalKeepsFramesInTheLog()
    {
        QFETCH(QString, entry);
        QFETCH(int, mode);

        const QString versionDir = InstallationManager::instance()->getProductVersionDir(kAppId, QVersionNumber(1, 0));
        const QString path = entry.isEmpty() ? versionDir : versionDir + QLatin1Char('/') + entry;
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        const testenv::AccessChange changed(path, QString::number(mode, 8));
        QVERIFY2(changed.error().isEmpty(), qPrintable(changed.error()));
        QVERIFY(QDir().mkpath(DataFolder::log()));

        // The launch goes on (a dialog may wait for the user): what it said
        // of the refusal by then is looked at.
        Waiting launcher({QStringLiteral("torvi-movanta2:") + kAppId});
        const QByteArray shown = QFile::encodeName(QDir::toNativeSeparators(path));
        QVERIFY2(launcher.waitForLog(shown + "\" môžu meniť aj iní používatelia")
                     || launcher.err.contains(shown + "\\\" môžu meniť aj iní používatelia"),
                 launcher.err.constData());
        launcher.keepsRunning();
        launcher.err += launcher.process.readAllStandardError();
        QVERIFY2(!launcher.err.contains("   at ") && !launcher.err.contains(".cpp:"), launcher.err.constData());
        QCOMPARE(recordedArguments(), QStringList());

        // The log has the frames.
        QString logs;
        for (const QString& name : QDir(DataFolder::log()).entryList({QStringLiteral("*.txt")}, QDir::Files))
            logs += QString::fromUtf8(testenv::readBytes(DataFolder::log() + QLatin1Char('/') + name));
        QVERIFY2(logs.contains(QStringLiteral("storefolder.cpp")), qPrintable(logs));
    }

    // What shows no window runs without a window system: no platform chosen,
    // no display.
    void windowlessWithoutDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("registeredBefore");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out"); // a text the standard output holds
        QTest::addColumn<bool>("registeredAfter");

        QTest::addRow("help") << QStringList{"--help"} << false << 0 << QByteArray("--register") << false;
        QTest::addRow("version") << QStringList{"--version"} << false << 0 << QByteArray("Movanta 2 2.0.5.0\n")
                                 << false;
        QTest::addRow("register") << QStringList{"--register"} << false << 0 << QByteArray() << true;
        QTest::addRow("unregister") << QStringList{"--unregister"} << true << 0 << QByteArray() << false;
        QTest::addRow("register with a language") << QStringList{"--language", "de", "--register"} << false << 0
                                                  << QByteArray() << true;
        QTest::addRow("unknown option") << QStringList{"--bogus"} << false << 1 << QByteArray() << false;
    }

    void windowlessWithoutDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, registeredBefore);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(bool, registeredAfter);

        const QString record = installationFile(false);
        if (registeredBefore)
            QCOMPARE(runLauncher({"--register"}).exitCode, 0);
        QCOMPARE(QFile::exists(record), registeredBefore);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        const Run run = testenv::runToEnd(launcher(), arguments, env, kTimeoutMs);
        QVERIFY2(run.finished, run.err.constData());
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.out.contains(out), run.out.constData());
        QCOMPARE(QFileInfo(record).isFile(), registeredAfter);
        if (registeredAfter)
            QVERIFY2(testenv::readBytes(record).contains("<Version>2.0.5.0</Version>"),
                     testenv::readBytes(record).constData());
        QVERIFY2(!run.err.contains("] End ("), run.err.constData());
    }

    // After the first URI nothing is an option: the option text becomes a
    // second URI, which the launch rejects with 62 (the launcher then shows
    // its error dialog and waits for the user). Nothing is registered.
    void optionsAfterTheFirstUriArePositional_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addRow("register") << "--register";
        QTest::addRow("unknown option") << "--bogus";
    }

    void optionsAfterTheFirstUriArePositional()
    {
        QFETCH(QString, option);
        Waiting launcher({url, option});
        QVERIFY2(launcher.waitForLog("Process finished 62"), launcher.err.constData());
        QVERIFY(launcher.keepsRunning());
        // The error dialog logs the developer's reason in the log only:
        // standard error is the user's.
        launcher.err += launcher.process.readAllStandardError();
        QVERIFY2(!launcher.err.contains("] Invalid URL: ") && !launcher.err.contains("   at "),
                 launcher.err.constData());
        QVERIFY(!QFile::exists(installationFile(false)));
        QCOMPARE(recordedArguments(), QStringList());
    }

    // Without URIs the settings window opens (and the launcher runs until
    // it is closed); language is stored first, for the user or with system
    // for all users only, and takes effect at the next start.
    void settingsWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("allUsers");

        QTest::addRow("no arguments") << QStringList() << QString() << QString();
        QTest::addRow("system alone") << QStringList{"--system"} << QString() << QString();
        QTest::addRow("language") << QStringList{"--language", "de"} << QLocale(QStringLiteral("de")).name()
                                  << QString();
        QTest::addRow("language for all users") << QStringList{"--language", "en_GB", "--system"} << QString()
                                                << QStringLiteral("en_GB");
    }

    void settingsWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, user);
        QFETCH(QString, allUsers);

        Database::connection()->putSettingsValue(QStringLiteral("language"), QString());
        for (const auto view : {platform::RegistryKey::View32, platform::RegistryKey::View64})
            platform::RegistryKey(platform::RegistryKey::LocalMachine, kLanguageKey, view)
                .removeValue(QStringLiteral("language"));

        QVERIFY(QDir().mkpath(DataFolder::log()));
        Waiting launcher(arguments);
        QVERIFY2(QTest::qWaitFor([] { return logFiles().contains("Starting... "); }, kTimeoutMs),
                 launcher.err.constData());
        if (!user.isEmpty())
            QVERIFY(QTest::qWaitFor([&] { return userLanguage() == user; }, kTimeoutMs));
        if (!allUsers.isEmpty())
            QVERIFY(QTest::qWaitFor(
                [&] { return allUsersLanguage(platform::RegistryKey::View64) == allUsers; }, kTimeoutMs));
        QVERIFY2(launcher.keepsRunning(), launcher.err.constData());
        QCOMPARE(userLanguage(), user);
        QCOMPARE(allUsersLanguage(platform::RegistryKey::View32), allUsers);
        QCOMPARE(allUsersLanguage(platform::RegistryKey::View64), allUsers);
        QVERIFY(!launcher.err.contains("Launch of"));
        Database::connection()->putSettingsValue(QStringLiteral("language"), QString());
    }

    // The page's pipe token reaches the product whole and never the log:
    // neither the standard error nor, with logging on, the log files.
    void tokenNeverLogged()
    {
        QVERIFY(QDir().mkpath(DataFolder::log()));
        const Run run = runLauncher({"--quiet", url, "--", "--sablo2-token", kToken});
        QVERIFY2(run.finished, run.err.constData());
        QCOMPARE(run.exitCode, 7);
        QCOMPARE(recordedArguments(), QStringList({"<ran>", "false", "--sablo2-token", kToken}));
        checkNotLogged(run.err);
    }

    // A URL's password stays out of the log in whatever form it is given,
    // blanks included, an encoded ":" that HTTP sends as the separator, one
    // "/" after the scheme, slashes escaped as JSON and a URI without a
    // scheme after other words, both where the launcher logs its arguments
    // and where it logs the product's.
    void urlPasswordsNeverLogged()
    {
        QVERIFY(QDir().mkpath(DataFolder::log()));
        const QStringList secretUrls = {QStringLiteral("https://john smith:hunter22pw@host.example/p"),
                                        QStringLiteral("https://john:hunter 33pw@host.example/p"),
                                        QStringLiteral("https://john%20smith:hunter%2044pw@host.example/p"),
                                        QStringLiteral("http://john%3Ahunter55pw@host.example/p"),
                                        QStringLiteral("http:/john:hunter66pw@host.example/p"),
                                        QStringLiteral("http:\\/\\/john:hunter77pw@host.example\\/p"),
                                        QStringLiteral("https://host.example/ as jane:hunter88pw@host.example/a")};
        const Run run = runLauncher(QStringList{"--quiet", url, "--"} + secretUrls);
        QVERIFY2(run.finished, run.err.constData());
        QCOMPARE(run.exitCode, 7);
        QCOMPARE(recordedArguments(), QStringList({"<ran>", "false"}) + secretUrls);
        const QByteArray logged = run.err + logFiles();
        QVERIFY2(logged.contains("Starting... "), logged.constData());
        QVERIFY2(logged.contains("https://john smith:***@host.example/p"), logged.constData());
        for (const char* secret : {"hunter22pw", "33pw", "44pw", "55pw", "66pw", "77pw", "88pw"})
            QVERIFY2(!logged.contains(secret), logged.constData());
    }

    // A launch URL whose password holds "@" is read as written (the user
    // information ends at the last "@") and launches; its password is in
    // no line of the log.
    void urlPasswordWithAtLaunches()
    {
        QVERIFY(QDir().mkpath(DataFolder::log()));
        QString withPassword = url;
        withPassword.replace(QStringLiteral("http://"), QStringLiteral("http://user:X5p@ss@"));
        const Run run = runLauncher({"--quiet", withPassword});
        QVERIFY2(run.finished, run.err.constData());
        QVERIFY2(run.exitCode == 7, run.err.constData());
        QCOMPARE(recordedArguments(), QStringList({"<ran>", "false"}));
        const QByteArray logged = run.err + logFiles();
        QVERIFY2(logged.contains("Launch of [http://user:***@127.0.0.1:"), logged.constData());
        QVERIFY2(!logged.contains("X5p") && !logged.contains("ss@127"), logged.constData());
        QVERIFY2(!logged.contains("http//"), logged.constData());
    }

    // A launch URI whose password holds "/", "?" or "#" cannot be read and
    // is refused; the password is in no line of the log (the launch, the
    // refusal, the end) and not in the error dialog's text, which the end's
    // line repeats: each shows the URI with its password masked.
    void unreadableUrlPasswordsNeverShown_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("secret");
        QTest::addRow("/") << "http://user:s3cr/et1@127.0.0.1/ok.xml" << "http://user:***@127.0.0.1/ok.xml"
                           << "s3cr";
        QTest::addRow("? and @") << "https://user:hun?t@er2@127.0.0.1/ok.xml" << "https://user:***@127.0.0.1/ok.xml"
                                 << "hun?t";
        QTest::addRow("#, no scheme") << "jane_doe:pa#ss3@127.0.0.1/ok.xml" << "jane_doe:***@127.0.0.1/ok.xml"
                                      << "pa#";
    }

    void unreadableUrlPasswordsNeverShown()
    {
        QFETCH(QString, uri);
        QFETCH(QString, shown);
        QFETCH(QString, secret);
        QVERIFY(QDir().mkpath(DataFolder::log()));
        Waiting launcher({"--quiet", uri});
        // The refusal's developer message and the end's record are the log
        // file's; standard error carries what the user is told.
        QByteArray logged;
        const auto refusedAndEnded = [&] {
            launcher.err += launcher.process.readAllStandardError();
            logged = launcher.err + logFiles();
            return logged.contains("] Invalid URL: ") && logged.contains("Process finished 62");
        };
        (void)QTest::qWaitFor([&] { return refusedAndEnded() || launcher.process.state() == QProcess::NotRunning; },
                        kTimeoutMs);
        QVERIFY2(refusedAndEnded(), logged.constData());
        // The end's line carries the dialog's text (in the interface's
        // language), where the URI stands in escaped quotes.
        const qsizetype end = logged.indexOf("Process finished 62");
        const QByteArray dialogLine = logged.mid(end, logged.indexOf('\n', end) - end);
        QVERIFY2(dialogLine.contains(QStringLiteral("\\\"%1\\\"").arg(shown).toUtf8()), dialogLine.constData());
        QVERIFY2(logged.contains(QStringLiteral("Launch of [%1]").arg(shown).toUtf8()), logged.constData());
        QVERIFY2(logged.contains(QStringLiteral("Invalid URL: \"%1\"").arg(shown).toUtf8()), logged.constData());
        QVERIFY2(!logged.contains(secret.toUtf8()), logged.constData());
        QVERIFY(launcher.keepsRunning());
        QCOMPARE(recordedArguments(), QStringList());
    }

    // A URI without a scheme that Qt completes to "http://" + URI, and one
    // with a line break in its password (which Qt's reader takes in), are
    // read with their passwords and launch; the passwords are in no line
    // of the log.
    void completedUrlPasswordsNeverLogged_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("secret");
        QTest::addRow("no scheme") << "jane_doe:hunter2pw@" << "hunter2pw";
        QTest::addRow("line break") << "http://jane:hun\nter3pw@" << "ter3pw";
    }

    void completedUrlPasswordsNeverLogged()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, secret);
        QVERIFY(QDir().mkpath(DataFolder::log()));
        QString withPassword = url;
        withPassword.replace(QStringLiteral("http://"), prefix);
        const Run run = runLauncher({"--quiet", withPassword});
        QVERIFY2(run.finished, run.err.constData());
        QVERIFY2(run.exitCode == 7, run.err.constData());
        QCOMPARE(recordedArguments(), QStringList({"<ran>", "false"}));
        const QByteArray logged = run.err + logFiles();
        QVERIFY2(logged.contains("Launch of [") && logged.contains(":***@"), logged.constData());
        QVERIFY2(!logged.contains(secret.toUtf8()), logged.constData());
    }

    // Texts written like a URL with a password that the launcher reads as
    // something of this computer: its scheme without "//" names a product
    // ("jane", not installed), "//" without a scheme a file on a network
    // share (not found). The launcher says so in its log and waits in its
    // dialog; the password is in no line of the log or standard error (the
    // start, the launch, the reason and its trace). What the dialogs show
    // is the launch controller's (tst_launchcontroller).
    void passwordsOfLocalFormsNeverShown_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("secret");
        QTest::addRow("launcher's scheme without //")
            << "torvi-movanta2:jane:Q3secret@127.0.0.1:8000/app.xml" << "torvi-movanta2:jane:***@127.0.0.1:8000/app.xml"
            << "[torvi-movanta2:jane:***@127.0.0.1:8000/app.xml] No descriptor of the product is known online"
            << "Q3secret";
        QTest::addRow("network path") << "//user:Q7pw@127.0.0.1/app.xml" << "//user:***@127.0.0.1/app.xml"
                                      << "Descriptor not found at file:////user:***@127.0.0.1/app.xml" << "Q7pw";
    }

    void passwordsOfLocalFormsNeverShown()
    {
        QFETCH(QString, uri);
        QFETCH(QString, shown);
        QFETCH(QString, outcome);
        QFETCH(QString, secret);
        QVERIFY(QDir().mkpath(DataFolder::log()));
        Waiting launcher({"--quiet", uri});
        QVERIFY2(QTest::qWaitFor([&] { return logFiles().contains(outcome.toUtf8()); }, kTimeoutMs),
                 logFiles().constData());
        QVERIFY(launcher.keepsRunning());
        launcher.err += launcher.process.readAllStandardError();
        const QByteArray logged = launcher.err + logFiles();
        QVERIFY2(logged.contains(QStringLiteral("Launch of [%1]").arg(shown).toUtf8()), logged.constData());
        QVERIFY2(logged.contains(QStringLiteral("\"%1\"").arg(shown).toUtf8()), logged.constData());
        QVERIFY2(!logged.contains(secret.toUtf8()), logged.constData());
        QCOMPARE(recordedArguments(), QStringList());
    }

    // Without "--" the token stands among the URIs; the launch fails on them
    // (and waits in its error dialog), and the token still stays out of the
    // log.
    void tokenAmongUrisNeverLogged()
    {
        QVERIFY(QDir().mkpath(DataFolder::log()));
        Waiting launcher({"--quiet", url, "--sablo2-token", kToken});
        QVERIFY2(launcher.waitForLog("Process finished 62"), launcher.err.constData());
        QVERIFY2(launcher.err.contains("Launch of ["), launcher.err.constData());
        QCOMPARE(recordedArguments(), QStringList());
        checkNotLogged(launcher.err);
    }

    // A product that starts the launcher passes its environment on, the
    // variable of its own folder included (version 1.0 starting 1.1, as a
    // product updating itself does). The product that the inner launch
    // starts gets its own folder, and runs its own program, not the one in
    // the folder it inherited.
    void productStartedFromProduct()
    {
        const QString id = QStringLiteral("sk.torvi.cmd.nested");
        const QString older = publish(id, QStringLiteral("/nested"), QStringLiteral("1.0")).toString();
        const QString newer = publish(id, QStringLiteral("/nested"), QStringLiteral("1.1")).toString();
        QVERIFY(installAndRemember({older}));
        QVERIFY(installAndRemember({newer}));
        const auto versionDir = [&](const QString& version) {
            return QFileInfo(InstallationManager::instance()->getProductVersionDir(id, QVersionNumber::fromString(version)))
                .canonicalFilePath();
        };
        const QString olderDir = versionDir(QStringLiteral("1.0"));
        const QString newerDir = versionDir(QStringLiteral("1.1"));
        QVERIFY2(!olderDir.isEmpty() && !newerDir.isEmpty(), "both versions installed");

        const QString innerRecord = recordPath() + QStringLiteral(".inner");
        QFile::remove(innerRecord);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("FAKE_PRODUCT_MODE"), QStringLiteral("launch"));
        environment.insert(QStringLiteral("FAKE_PRODUCT_LAUNCH"),
                           QStringLiteral("\"%1\" --quiet \"%2\"").arg(launcher(), newer));
        const Run run = testenv::runToEnd(launcher(), {QStringLiteral("--quiet"), older}, environment, kTimeoutMs);
        QVERIFY2(run.finished, run.err.constData());
        QCOMPARE(run.exitCode, 7);

        const QJsonObject outer = QJsonDocument::fromJson(testenv::readBytes(recordPath())).object();
        const QJsonObject inner = QJsonDocument::fromJson(testenv::readBytes(innerRecord)).object();
        QCOMPARE(outer.value(QStringLiteral("environment")).toObject().value(id).toString(), olderDir);
        QCOMPARE(outer.value(QStringLiteral("exe")).toString(), olderDir + QStringLiteral("/bin/app"));
        QVERIFY2(!inner.isEmpty(), run.err.constData());
        QCOMPARE(inner.value(QStringLiteral("environment")).toObject().value(id).toString(), newerDir);
        QCOMPARE(inner.value(QStringLiteral("exe")).toString(), newerDir + QStringLiteral("/bin/app"));
        QCOMPARE(inner.value(QStringLiteral("cwd")).toString(), newerDir);
    }

private:
    // Standard error and the log files hold the start line with the token
    // option, and nowhere the token.
    void checkNotLogged(const QByteArray& err)
    {
        QByteArray logged = err;
        QDirIterator files(DataFolder::log(), QDir::Files);
        int count = 0;
        while (files.hasNext()) {
            logged += testenv::readBytes(files.next());
            ++count;
        }
        QVERIFY(count >= 1);
        QVERIFY2(logged.contains("Starting... "), logged.constData());
        QVERIFY2(logged.contains("--sablo2-token"), logged.constData());
        QVERIFY2(!logged.contains(kToken.toUtf8()), logged.constData());
    }
};

MOVANTA_TEST_MAIN_CORE(TestCommandLine)
#include "tst_commandline.moc"
