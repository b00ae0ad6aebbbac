#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include "httpserver.h"
#include "installtestutil.h"
#include "launcherwindows.h"
#include "testenvironment.h"
#include "xserver.h"

// Whole launches through the real launcher program, shown on an X server of
// the test's own (Xvfb) and answered with xdotool the way a user answers
// them: the window is found by its title (and its size where several
// windows share a title), given the keyboard focus, and sent key presses.
// The products are signed test products on a loopback server; every case
// gets a fresh home of its own.
namespace {

// A generous limit for each single wait: several builds share the machine.
constexpr int kTimeoutMs = 120000;

const QString kAppId = QStringLiteral("sk.torvi.xvfb.app");
const QString kAppPath = QStringLiteral("/app/1.0.xml");
const QString kArchivePath = QStringLiteral("/app/1.0/app.zip");
const int kProductExit = 7;

// What the server that asks for credentials accepts.
const QByteArray kUser = "janko";
const QByteArray kPassword = "s3cr3t-Heslo";
const QByteArray kRealm = "Produkty";

using launcherwindows::Kind;

// A window on the screen and its kind.
struct XWindow : XServer::Window
{
    Kind kind() const { return launcherwindows::kind(*this); }

    QString describe() const
    {
        return QStringLiteral("%1 \"%2\" %3x%4")
            .arg(QLatin1String(launcherwindows::kindName(kind())), name)
            .arg(size.width())
            .arg(size.height());
    }
};

} // namespace

class TestXvfbLaunch : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<XServer> xserver;
    std::unique_ptr<HttpServer> server;
    // The case's own home, and the launcher it runs.
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QProcess> launcher;
    QByteArray zip;
    // Every window seen while the current launcher ran, in order of first
    // sight, and their kinds.
    QStringList seen;
    QSet<Kind> seenKinds;
    // Holds a held archive back until the test opens it (and always at the
    // case's end, so that the server can stop).
    std::shared_ptr<QSemaphore> gate;
    std::shared_ptr<std::atomic<bool>> held;

    // The windows that are on the screen now.
    QList<XWindow> visibleWindows()
    {
        QList<XWindow> windows;
        for (const XServer::Window& shown : xserver->visibleWindows()) {
            const XWindow window{shown};
            windows.append(window);
            if (!seen.contains(window.describe()))
                seen.append(window.describe());
            seenKinds.insert(window.kind());
        }
        return windows;
    }

    bool launcherRunning() const { return launcher && launcher->state() != QProcess::NotRunning; }

    // Whether the splash is on the screen now. It goes when the first dialog
    // shows, before the dialog is mapped: once a dialog is seen, it is gone.
    bool splashShown()
    {
        const QList<XWindow> windows = visibleWindows();
        return std::any_of(windows.begin(), windows.end(),
                           [](const XWindow& window) { return window.kind() == Kind::Splash; });
    }

    // Waits until a window of the kind is on the screen; fails early when
    // the launcher ends first.
    XWindow waitForWindow(Kind kind)
    {
        XWindow found;
        (void)QTest::qWaitFor(
            [&] {
                for (const XWindow& window : visibleWindows()) {
                    if (window.kind() == kind) {
                        found = window;
                        return true;
                    }
                }
                return !launcherRunning();
            },
            kTimeoutMs);
        return found;
    }

    // Gives the window the keyboard focus, as a user who clicked into it.
    bool focus(const XWindow& window)
    {
        const QStringList arguments{QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                    QString::fromLatin1(window.id)};
        return xserver->xdotool(arguments).ok;
    }

    // Focuses the window and presses the keys.
    bool press(const XWindow& window, const QStringList& keys)
    {
        const QStringList arguments =
            QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100")} + keys;
        return focus(window) && xserver->xdotool(arguments).ok;
    }

    bool type(const XWindow& window, const QString& text)
    {
        return focus(window)
            && xserver->xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("50"), text}).ok;
    }

    QString recordPath() const { return home->filePath(QStringLiteral("product-record.json")); }
    QString logPath() const { return home->filePath(QStringLiteral("launcher.err")); }
    bool productRan() const { return QFile::exists(recordPath()); }

    // Starts the real launcher for the URI on the test's X server, with the
    // case's home.
    void startLauncher(const QString& uri, const QString& productMode = QStringLiteral("exit"))
    {
        // The case's own folders. The rest of the suite runs offscreen; the
        // launcher shows its windows on the test's X server.
        QProcessEnvironment environment = xserver->environment(testenv::isolatedEnvironment(home->path()));
        environment.insert(QStringLiteral("FAKE_PRODUCT_RECORD"), recordPath());
        environment.insert(QStringLiteral("FAKE_PRODUCT_EXIT"), QString::number(kProductExit));
        environment.insert(QStringLiteral("FAKE_PRODUCT_MODE"), productMode);

        seen.clear();
        seenKinds.clear();
        launcher = std::make_unique<QProcess>();
        launcher->setProcessEnvironment(environment);
        // Files, not pipes: nobody reads a pipe while the test waits for windows.
        launcher->setStandardOutputFile(home->filePath(QStringLiteral("launcher.out")));
        launcher->setStandardErrorFile(logPath());
        launcher->start(testenv::binDir() + QStringLiteral("/movanta2"), {uri});
    }

    // Waits for the launcher's end, noting every window that shows up
    // meanwhile; -1000 when it did not end in time or a window of the
    // unexpected kind showed up first (it would wait for the user).
    int waitForExit(std::optional<Kind> unexpected = std::nullopt)
    {
        (void)QTest::qWaitFor(
            [&] {
                if (!launcherRunning() || launcher->waitForFinished(50))
                    return true;
                visibleWindows();
                return unexpected && seenKinds.contains(*unexpected);
            },
            kTimeoutMs);
        if (launcherRunning() || launcher->exitStatus() != QProcess::NormalExit)
            return -1000;
        return launcher->exitCode();
    }

    QByteArray launcherLog() const { return testenv::readBytes(logPath()); }

    // The signed descriptor of the test product (the fake product as
    // bin/app), its archive answered by `archive`; returns its URL. The
    // descriptor can be spoiled after signing, or given only with the
    // credentials.
    enum class Descriptor { Signed, SignatureBroken, LoginRequired };

    QString publish(HttpServer::Handler archive, Descriptor kind = Descriptor::Signed)
    {
        server->route(kArchivePath, std::move(archive));
        const QByteArray actions = "<Actions><Action><Id>run</Id><Name>Run</Name><Path>${" + kAppId.toUtf8()
            + "}/bin/app</Path></Action></Actions>";
        QString error;
        QByteArray descriptor = installtest::signedProduct(
            kAppId, QStringLiteral("1.0"), {{QStringLiteral("1.0/app.zip"), installtest::sha256Text(zip)}}, {},
            actions, &error);
        if (descriptor.isEmpty())
            qWarning().noquote() << error;
        if (kind == Descriptor::SignatureBroken)
            descriptor.replace("<Vendor>Torvi, a.s.</Vendor>", "<Vendor>Torvi, s.r.o.</Vendor>");
        const HttpServer::Response response = HttpServer::ok(descriptor, "application/xml");
        if (kind == Descriptor::LoginRequired)
            server->route(kAppPath, HttpServer::basicAuth(kUser, kPassword, kRealm,
                                                          [response](const HttpServer::Request&) { return response; }));
        else
            server->route(kAppPath, response);
        return server->url(kAppPath).toString();
    }

    HttpServer::Handler plainArchive() const
    {
        const QByteArray bytes = zip;
        return [bytes](const HttpServer::Request&) { return HttpServer::ok(bytes); };
    }

    // The archive, answered only once the gate opens; `held` tells that it
    // has been asked for.
    HttpServer::Handler heldArchive() const
    {
        const QByteArray bytes = zip;
        return [bytes, gate = gate, held = held](const HttpServer::Request&) {
            *held = true;
            gate->tryAcquire(1, kTimeoutMs);
            return HttpServer::ok(bytes);
        };
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed");
        if (!testpki::anchorIsDevRoot())
            QSKIP("the built-in anchor is not the development root");
        QVERIFY(QFile::exists(testenv::binDir() + QStringLiteral("/movanta2")));
        xserver = std::make_unique<XServer>();
        QString error;
        QVERIFY2(xserver->start(&error), qPrintable(error));
        // The server answers before any window is asked of it.
        QVERIFY(
            QTest::qWaitFor([&] { return xserver->xdotool({QStringLiteral("getdisplaygeometry")}).ok; }, kTimeoutMs));
        const QByteArray program = testenv::readBytes(testenv::binDir() + QStringLiteral("/fake_product"));
        zip = installtest::zipBytes({{"bin/app", program, 0755}});
        QVERIFY(!zip.isEmpty());
    }

    void cleanupTestCase() { xserver.reset(); }

    void init()
    {
        home = std::make_unique<QTemporaryDir>(testenv::root() + QStringLiteral("/case-XXXXXX"));
        QVERIFY(home->isValid());
        gate = std::make_shared<QSemaphore>();
        held = std::make_shared<std::atomic<bool>>(false);
        server = std::make_unique<HttpServer>();
        QVERIFY(server->start());
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            qInfo().noquote() << "Windows seen:" << seen.join(QStringLiteral("; "));
            saveScreenshot();
            qInfo().noquote() << "Launcher log:\n" + QString::fromUtf8(launcherLog());
        }
        if (launcherRunning()) {
            launcher->kill();
            launcher->waitForFinished();
        }
        launcher.reset();
        if (gate)
            gate->release(1000);
        server.reset();
        home.reset();
    }

    // The choice dialog is answered with Enter on its default button
    // ("Nainštalovať a spustiť"; the splash has gone when it shows); the
    // progress dialog shows while the
    // archive downloads (the server holds the archive until the test has
    // seen it); the product runs and its exit code is the launcher's.
    void choiceAnsweredProgressShownProductStarted()
    {
        startLauncher(publish(heldArchive()));

        const XWindow choice = waitForWindow(Kind::Choice);
        QVERIFY2(choice.kind() == Kind::Choice, "no choice dialog");
        QVERIFY2(!splashShown(), "the splash stays on the screen behind the choice dialog");
        QVERIFY(press(choice, {QStringLiteral("Return")}));

        QVERIFY(QTest::qWaitFor([&] { return *held || !launcherRunning(); }, kTimeoutMs));
        QVERIFY(*held);
        const XWindow progress = waitForWindow(Kind::Progress);
        gate->release();
        QVERIFY2(progress.kind() == Kind::Progress, "no progress dialog during the download");

        QCOMPARE(waitForExit(Kind::LaunchMessage), kProductExit);
        QVERIFY(productRan());
        QCOMPARE(server->requests(kArchivePath).size(), 1);
    }

    // "Viac sa nepýtať" ticked with the keyboard in a first run (Tab to the
    // box, which is first in the tab order, Space, Enter on the default
    // button); a second run starts the product without any choice dialog.
    void rememberedChoiceHonoured()
    {
        const QString url = publish(plainArchive());
        startLauncher(url);
        const XWindow choice = waitForWindow(Kind::Choice);
        QVERIFY2(choice.kind() == Kind::Choice, "no choice dialog");
        QVERIFY(press(choice, {QStringLiteral("Tab"), QStringLiteral("space"), QStringLiteral("Return")}));
        QCOMPARE(waitForExit(), kProductExit);
        QVERIFY(productRan());

        QFile::remove(recordPath());
        startLauncher(url);
        QCOMPARE(waitForExit(Kind::Choice), kProductExit);
        QVERIFY(productRan());
        QCOMPARE(server->requests(kArchivePath).size(), 1);
    }

    // A product that crashes: the error dialog "Spustenie aplikácie" shows,
    // and once it is closed (Esc, or Enter on "Zrušiť") the launcher ends
    // with 61.
    void productCrash_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addRow("closed with Esc") << "Escape";
        QTest::addRow("closed with Enter") << "Return";
    }

    void productCrash()
    {
        QFETCH(QString, key);
        startLauncher(publish(plainArchive()), QStringLiteral("crash"));
        const XWindow choice = waitForWindow(Kind::Choice);
        QVERIFY2(choice.kind() == Kind::Choice, "no choice dialog");
        QVERIFY(press(choice, {QStringLiteral("Return")}));
        const XWindow error = waitForWindow(Kind::LaunchMessage);
        QVERIFY2(error.kind() == Kind::LaunchMessage, "no error dialog");
        QVERIFY(productRan());
        QVERIFY(press(error, {key}));
        QCOMPARE(waitForExit(), 61);
    }

    // Cancelling in the progress dialog while the archive download hangs
    // (the server sends half of it and then nothing): the launch ends with
    // 63, without an error dialog, and nothing runs.
    void cancelInProgressDialog_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addRow("Esc") << "Escape";
        QTest::addRow("Enter on Zrušiť") << "Return";
    }

    void cancelInProgressDialog()
    {
        QFETCH(QString, key);
        const QByteArray bytes = zip;
        auto requested = held;
        startLauncher(publish([bytes, requested](const HttpServer::Request&) {
            *requested = true;
            HttpServer::Response response = HttpServer::ok(bytes);
            response.stallAfter = bytes.size() / 2;
            return response;
        }));
        const XWindow choice = waitForWindow(Kind::Choice);
        QVERIFY2(choice.kind() == Kind::Choice, "no choice dialog");
        QVERIFY(press(choice, {QStringLiteral("Return")}));
        QVERIFY(QTest::qWaitFor([&] { return *held || !launcherRunning(); }, kTimeoutMs));
        const XWindow progress = waitForWindow(Kind::Progress);
        QVERIFY2(progress.kind() == Kind::Progress, "no progress dialog");
        QVERIFY(press(progress, {key}));
        QCOMPARE(waitForExit(Kind::LaunchMessage), 63);
        QVERIFY(!productRan());
    }

    // Broken integrity. A descriptor whose signature does not verify is
    // offered with its reason and only "Zrušiť" (Enter presses it): 63,
    // nothing downloaded. An archive that does not match its signed digest
    // fails the installation: the error dialog, then 62.
    void brokenIntegrity_data()
    {
        QTest::addColumn<bool>("breakSignature");
        QTest::addColumn<bool>("corruptArchive");
        QTest::addColumn<int>("exitCode");
        QTest::addRow("descriptor signature broken") << true << false << 63;
        QTest::addRow("archive does not match its digest") << false << true << 62;
    }

    void brokenIntegrity()
    {
        QFETCH(bool, breakSignature);
        QFETCH(bool, corruptArchive);
        QFETCH(int, exitCode);
        QByteArray bytes = zip;
        if (corruptArchive)
            bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x55);
        startLauncher(publish([bytes](const HttpServer::Request&) { return HttpServer::ok(bytes); },
                              breakSignature ? Descriptor::SignatureBroken : Descriptor::Signed));
        const XWindow choice = waitForWindow(Kind::Choice);
        QVERIFY2(choice.kind() == Kind::Choice, "no choice dialog");
        QVERIFY(press(choice, {QStringLiteral("Return")}));
        if (exitCode == 62) {
            const XWindow error = waitForWindow(Kind::LaunchMessage);
            QVERIFY2(error.kind() == Kind::LaunchMessage, "no error dialog");
            QVERIFY(press(error, {QStringLiteral("Escape")}));
            QCOMPARE(waitForExit(), exitCode);
        } else {
            QCOMPARE(waitForExit(Kind::LaunchMessage), exitCode);
        }
        QVERIFY(!productRan());
        QCOMPARE(server->requests(kArchivePath).size(), breakSignature ? 0 : 1);
    }

    // A server that asks for credentials (401 with a realm) on the
    // descriptor or on the archive: the credentials dialog shows (without
    // the splash behind it), the user types the name at once and the
    // password (Tab between them) and confirms with Enter; the download goes
    // on with them and the product runs.
    void serverCredentials_data()
    {
        QTest::addColumn<bool>("onDescriptor");
        QTest::addRow("archive") << false;
        QTest::addRow("descriptor") << true;
    }

    void serverCredentials()
    {
        QFETCH(bool, onDescriptor);
        if (onDescriptor)
            startLauncher(publish(plainArchive(), Descriptor::LoginRequired));
        else
            startLauncher(publish(HttpServer::basicAuth(kUser, kPassword, kRealm, plainArchive())));
        if (!onDescriptor) {
            const XWindow choice = waitForWindow(Kind::Choice);
            QVERIFY2(choice.kind() == Kind::Choice, "no choice dialog");
            QVERIFY(press(choice, {QStringLiteral("Return")}));
        }
        const XWindow credentials = waitForWindow(Kind::Credentials);
        QVERIFY2(credentials.kind() == Kind::Credentials, "no credentials dialog");
        QVERIFY2(!splashShown(), "the splash stays on the screen behind the credentials dialog");
        // The dialog opens with the user name focused.
        QVERIFY(type(credentials, QString::fromUtf8(kUser)));
        QVERIFY(press(credentials, {QStringLiteral("Tab")}));
        QVERIFY(type(credentials, QString::fromUtf8(kPassword)));
        QVERIFY(press(credentials, {QStringLiteral("Return")}));
        if (onDescriptor) {
            const XWindow choice = waitForWindow(Kind::Choice);
            QVERIFY2(choice.kind() == Kind::Choice, "no choice dialog");
            QVERIFY(press(choice, {QStringLiteral("Return")}));
        }
        QCOMPARE(waitForExit(), kProductExit);
        QVERIFY(productRan());
        const QString path = onDescriptor ? kAppPath : kArchivePath;
        QCOMPARE(server->requests(path).last().header("Authorization"),
                 "Basic " + (kUser + ':' + kPassword).toBase64());
    }

    // Under a umask of 000 the store's folders are still the user's alone,
    // the version folder too when the archive's entry for its top folder
    // opens it to all, and no other user can change what was unpacked. A store folder that others can change (as earlier
    // launchers left them under that umask) is refused: its copy does not
    // run, and installing it again fails with an error that names it.
    void storeFoldersIgnoreTheUmask()
    {
        const QByteArray program = testenv::readBytes(testenv::binDir() + QStringLiteral("/fake_product"));
        zip = installtest::zipBytes({{"./", {}, 0777}, {"bin/app", program, 0755}});
        QVERIFY(!zip.isEmpty());
        const QString url = publish(plainArchive());
        {
            const testenv::OpenUmask everything(0);
            startLauncher(url);
            const XWindow choice = waitForWindow(Kind::Choice);
            QVERIFY2(choice.kind() == Kind::Choice, "no choice dialog");
            QVERIFY(press(choice, {QStringLiteral("Return")}));
            QCOMPARE(waitForExit(Kind::LaunchMessage), kProductExit);
        }
        QVERIFY(productRan());
        const QString products = home->filePath(QStringLiteral("home/.torvi/movanta2/products"));
        const QString product = products + QLatin1Char('/') + kAppId;
        const QString version = product + QStringLiteral("/1.0");
        const QFileDevice::Permissions ownerAll = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        for (const QString& folder : {products, product, version}) {
            QVERIFY2(testenv::isPrivate(folder), qPrintable(folder));
            QVERIFY2((QFileInfo(folder).permissions() & ownerAll) == ownerAll, qPrintable(folder));
        }
        // Nor can others change what was unpacked (the program's folder has
        // no entry in the archive), so the program ran.
        const QStringList open = testenv::writableByOthers(products);
        QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1Char('\n'))));

        QVERIFY(QFile::setPermissions(product, ownerAll | QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                   | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                   | QFileDevice::WriteOther | QFileDevice::ExeOther));
        QFile::remove(recordPath());
        // The refused folder is named in the log file, beside the developer's
        // trace, which standard error does not carry.
        const QString logFolder = home->filePath(QStringLiteral("home/.torvi/movanta2/log"));
        QVERIFY(QDir().mkpath(logFolder));
        startLauncher(url);
        const XWindow choice = waitForWindow(Kind::Choice);
        QVERIFY2(choice.kind() == Kind::Choice, "no choice dialog");
        // The copy keeps its id: the launch is refused before anything is
        // installed, with or without an error dialog after the choice.
        QVERIFY(press(choice, {QStringLiteral("Return")}));
        const XWindow error = waitForWindow(Kind::LaunchMessage);
        if (error.kind() == Kind::LaunchMessage)
            QVERIFY(press(error, {QStringLiteral("Escape")}));
        QVERIFY(waitForExit() != kProductExit);
        QVERIFY(!productRan());
        QByteArray logged;
        for (const QFileInfo& file : QDir(logFolder).entryInfoList({QStringLiteral("*.txt")}, QDir::Files))
            logged += testenv::readBytes(file.filePath());
        QVERIFY2(logged.contains(QDir::toNativeSeparators(product).toUtf8()), logged.constData());
        QCOMPARE(server->requests(kArchivePath).size(), 1);
    }

    // A password in the launch URL (which the download of the archive
    // inherits) is in no line of the log: not in the log file, not on
    // standard error.
    void urlPasswordNeverLogged()
    {
        const QString logDir = home->filePath(QStringLiteral("home/.torvi/movanta2/log"));
        QVERIFY(QDir().mkpath(logDir));
        QUrl url(publish(plainArchive()));
        url.setUserName(QString::fromUtf8(kUser));
        url.setPassword(QString::fromUtf8(kPassword));
        startLauncher(url.toString());
        const XWindow choice = waitForWindow(Kind::Choice);
        QVERIFY2(choice.kind() == Kind::Choice, "no choice dialog");
        QVERIFY(press(choice, {QStringLiteral("Return")}));
        QCOMPARE(waitForExit(Kind::LaunchMessage), kProductExit);
        QVERIFY(productRan());

        QByteArray logged;
        for (const QFileInfo& file : QDir(logDir).entryInfoList({QStringLiteral("*.txt")}, QDir::Files))
            logged += testenv::readBytes(file.filePath());
        QVERIFY2(logged.contains("Launch of [") && logged.contains("Starting \""), logged.constData());
        QVERIFY2(logged.contains(kUser + ":***@"), logged.constData());
        QVERIFY2(!logged.contains(kPassword), logged.constData());
        QVERIFY2(!launcherLog().contains(kPassword), launcherLog().constData());
    }

private:
    void saveScreenshot()
    {
        const QString xwd = QStandardPaths::findExecutable(QStringLiteral("xwd"));
        if (xwd.isEmpty() || !xserver || xserver->display().isEmpty())
            return;
        const QString path = QDir::current().absoluteFilePath(
            QStringLiteral("tst_xvfblaunch-%1.xwd").arg(QString::fromLatin1(QTest::currentTestFunction())));
        QProcess process;
        process.start(xwd, {QStringLiteral("-root"), QStringLiteral("-display"), xserver->display(),
                            QStringLiteral("-out"), path});
        if (process.waitForFinished(30000) && process.exitCode() == 0)
            qInfo().noquote() << "Screen saved to" << path;
    }
};

MOVANTA_TEST_MAIN_CORE(TestXvfbLaunch)
#include "tst_xvfblaunch.moc"
