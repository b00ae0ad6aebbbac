#include "data/database.h"
#include "platform/registry.h"
#include "platform/systeminfo.h"
#include "store/installationfilemanager.h"
#include "update/installerworker.h"
#include "update/registrationmanager.h"
#include "ui/installerwindow.h"
#include "ui/launcherlook.h"
#include "update/updatecheckermanager.h"
#include "utils/datafolder.h"

#include "accesschange.h"
#include "dialogdriver.h"
#include "keyboardfocus.h"
#include "openerstandin.h"
#include "packagetestutil.h"
#include "platform/desktopopener.h"
#include "testenvironment.h"
#include "urlrecorder.h"
#include "warningcatcher.h"
#include "xserver.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QColor>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include <signal.h>
#include <sys/stat.h>

namespace {


QString binDir()
{
    return InstallationFileManager::binDir();
}

QString torviDir()
{
    return testenv::home() + QStringLiteral("/.torvi");
}

QString recordFile()
{
    return testenv::root() + QStringLiteral("/standin-record.txt");
}

// Relative path -> contents of every file below the directory.
QMap<QString, QByteArray> tree(const QString& dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(dir).relativeFilePath(path), file.readAll());
    }
    return files;
}

// A package as the self-update unpacks it: the launcher, the host, the
// installer, and a file that tells this package from others.
void makePackage(const QString& dir, const QByteArray& id)
{
    QVERIFY(QDir().mkpath(dir + QStringLiteral("/licenses")));
    QString error;
    QVERIFY2(installtest::makePackage(dir, &error), qPrintable(error));
    QVERIFY(testenv::writeFile(dir + QStringLiteral("/licenses/package.txt"), id));
}

// An earlier installation whose launcher is the stand-in, with many small
// files so that deleting it takes a while.
void makeOldInstallation(int fillerFiles)
{
    QVERIFY(QDir().mkpath(binDir() + QStringLiteral("/filler")));
    QString error;
    QVERIFY2(installtest::copyProgram(QStringLiteral("launcher_standin"), binDir(), QStringLiteral("movanta2"), &error),
             qPrintable(error));
    QVERIFY(testenv::writeFile(binDir() + QStringLiteral("/package.txt"), "old"));
    for (int n = 0; n < fillerFiles; ++n)
        QVERIFY(testenv::writeFile(binDir() + QStringLiteral("/filler/%1.txt").arg(n), QByteArray::number(n)));
}

using testenv::Run;

Run runInstaller(const QString& program, const QStringList& arguments,
                 const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    return testenv::runToEnd(program, arguments, env);
}

// Entries beside the bin directory that an installation left behind.
QStringList leftovers()
{
    QStringList names = QDir(torviDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.removeAll(QStringLiteral("movanta2"));
    names.removeAll(QStringLiteral("movanta2-bin"));
    return names;
}

QString readAll(const QString& path)
{
    return QString::fromUtf8(testenv::readBytes(path));
}

// The log files of the programs that ran with logging on (not the files of
// their children's standard error), one text each.
QStringList logsIn(const QString& logDir)
{
    QStringList logs;
    for (const QString& name : QDir(logDir).entryList({QStringLiteral("*.txt")}, QDir::Files)) {
        if (!name.endsWith(QLatin1String(".err.txt")))
            logs.append(readAll(logDir + QLatin1Char('/') + name));
    }
    return logs;
}

// True when the text holds a trace's frames: a "   at <file>:<line>" line.
bool holdsFrames(const QString& text)
{
    return text.contains(QStringLiteral("\n   at ")) || text.contains(QStringLiteral(".cpp:"));
}

// The environment without any window system: no platform chosen, no display.
QProcessEnvironment withoutDisplay(QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
{
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

// Everything of the user's browser registration that the installation
// makes, as existing paths and registry keys.
QStringList registrationLeft()
{
    QStringList left;
    const QString data = DataFolder::user();
    QStringList files{data + QStringLiteral("/installation.xml"), data + QStringLiteral("/manifest-chrome.json"),
                      data + QStringLiteral("/manifest-firefox.json")};
    const QString hostFile = QLatin1Char('/') + RegistrationManager::hostName() + QStringLiteral(".json");
    for (const QString& folder : {testenv::configHome() + QStringLiteral("/chromium/NativeMessagingHosts"),
                                  testenv::configHome() + QStringLiteral("/google-chrome/NativeMessagingHosts"),
                                  testenv::home() + QStringLiteral("/.mozilla/native-messaging-hosts")})
        files.append(folder + hostFile);
    for (const QString& file : files) {
        if (QFileInfo::exists(file))
            left.append(file);
    }
    for (const QString& parent : {QStringLiteral("Software\\Google\\Chrome\\NativeMessagingHosts"),
                                  QStringLiteral("Software\\Mozilla\\NativeMessagingHosts"),
                                  QStringLiteral("Software\\Torvi\\Movanta2\\VarqoIE")}) {
        const QString key = parent + QLatin1Char('\\') + RegistrationManager::hostName();
        if (platform::RegistryKey(platform::RegistryKey::CurrentUser, key, platform::RegistryKey::nativeView())
                .exists())
            left.append(key);
    }
    return left;
}

// The build's documentation server, as the build configures it.
const QString kDocumentationHost = QStringLiteral(TEST_DOCUMENTATION_HOST);

// The point of each link of a rich-text label, found as a user finds it: by
// moving the mouse over the label until the link is hovered.
QMap<QString, QPoint> linkPoints(QLabel* label)
{
    QMap<QString, QPoint> points;
    QString hovered;
    const QMetaObject::Connection connection =
        QObject::connect(label, &QLabel::linkHovered, label, [&hovered](const QString& link) { hovered = link; });
    for (int y = 2; y < label->height(); y += 4) {
        for (int x = 2; x < label->width(); x += 4) {
            hovered.clear();
            QTest::mouseMove(label, QPoint(x, y));
            if (!hovered.isEmpty() && !points.contains(hovered))
                points.insert(hovered, QPoint(x, y));
        }
    }
    QObject::disconnect(connection);
    return points;
}

// The colour of one pixel of a window on the X server, read from the
// window's picture; invalid with the reason in `error` when it cannot be
// read.
QColor windowPixel(const XServer& xserver, const QByteArray& windowId, const QPoint& at, QString* error)
{
    const QImage picture = keyboardfocus::windowPicture(xserver, windowId, error);
    if (picture.isNull())
        return QColor();
    if (!picture.rect().contains(at)) {
        *error = QStringLiteral("the window's picture of %1x%2 has no pixel at %3,%4")
                     .arg(picture.width())
                     .arg(picture.height())
                     .arg(at.x())
                     .arg(at.y());
        return QColor();
    }
    return picture.pixelColor(at);
}

// The installer's wizard in Slovak, started with the arguments before the
// language; it ends with the object.
class WizardProcess : public QProcess
{
public:
    WizardProcess(const QProcessEnvironment& environment, const QString& installer, QStringList arguments = {})
    {
        setProcessEnvironment(environment);
        setProcessChannelMode(QProcess::MergedChannels);
        start(installer, arguments << QStringLiteral("--language") << QStringLiteral("sk"));
    }

    ~WizardProcess() override
    {
        kill();
        waitForFinished();
    }
};

// The installer's wizard once the X server shows it; no id when it is not
// shown within a generous deadline, and then *seen says which windows the
// X server showed instead.
XServer::Window shownWizard(const XServer& xserver, QString* seen)
{
    const QString title = QStringLiteral("Inštalácia aplikácie Movanta 2");
    XServer::Window window;
    QStringList shown;
    const bool found = QTest::qWaitFor(
        [&] {
            shown.clear();
            for (const XServer::Window& each : xserver.visibleWindows()) {
                shown.append(QStringLiteral("\"%1\" %2x%3").arg(each.name).arg(each.size.width()).arg(each.size.height()));
                if (each.name == title && each.size.width() > 20 && each.size.height() > 20)
                    window = each;
            }
            return !window.id.isEmpty();
        },
        keyboardfocus::kTimeoutMs);
    if (!found)
        *seen = QStringLiteral("no wizard \"%1\" within %2 s; the X server showed: %3")
                    .arg(title)
                    .arg(keyboardfocus::kTimeoutMs / 1000)
                    .arg(shown.isEmpty() ? QStringLiteral("no window") : shown.join(QStringLiteral(", ")));
    return window;
}

} // namespace

class TestInstaller : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void installsIntoEmptyHome();
    void installsOverEarlierInstallation();
    void installingAgainReplacesTheEarlierRegistration();
    void earlierLauncherOthersCanChangeIsNotRun_data();
    void earlierLauncherOthersCanChangeIsNotRun();
    void foldersAreOwnerOnlyWhateverTheUmask();
    void failedRenameKeepsEarlierInstallation();
    void uninstallRemovesInstallation();
    void killedInstallationLeavesOneComplete_data();
    void killedInstallationLeavesOneComplete();

    void wizardConsentEnablesInstall();
    void wizardResultTexts();

    void failedUnregistrationIsLogged();

    void wizardUninstallRemovesRegistration_data();
    void wizardUninstallRemovesRegistration();
    void headlessFailureShowsNoDialog();
    void headlessRunsWithoutDisplay();
    void helpAndVersion_data();
    void helpAndVersion();
    void installsOnlyThePackage_data();
    void installsOnlyThePackage();
    void wizardLinksOpenTheBuildsDocuments_data();
    void wizardLinksOpenTheBuildsDocuments();
    void wizardHasTheLaunchersLook();
    void wizardWithAnUnusableRuntimeFolder();
    void wizardTakesTheKeyboardUnderX();
    void wizardStopsShowTheFrameUnderX_data();
    void wizardStopsShowTheFrameUnderX();
    void wizardUsesTheLaunchersWidgets();
    void commandLineErrorsInTheUsersLanguage_data();
    void commandLineErrorsInTheUsersLanguage();
    void refusalInTheUsersLanguage_data();
    void refusalInTheUsersLanguage();

private:
    QString package;
    QString installer;
};

void TestInstaller::initTestCase()
{
    // As the installer program does: the installed launcher is the one in
    // the bin directory.
    InstallationFileManager::setProgramsInBinDir(true);
}

void TestInstaller::init()
{
    // Everything of an earlier case but the data directory, whose settings
    // database this process keeps open.
    for (const QString& name : leftovers())
        QFileInfo(torviDir() + QLatin1Char('/') + name).isDir()
            ? QDir(torviDir() + QLatin1Char('/') + name).removeRecursively()
            : QFile::remove(torviDir() + QLatin1Char('/') + name);
    // A link in its place goes alone: what it leads to is not the case's.
    if (QFileInfo(binDir()).isSymLink())
        QFile::remove(binDir());
    QDir(binDir()).removeRecursively();
    QFile::remove(DataFolder::user() + QStringLiteral("/installation.xml"));
    // What an earlier case registered for the browsers.
    RegistrationManager().unregisterApp(false);
    QFile::remove(recordFile());
    Database::connection()->putSettingsValue(QStringLiteral("updater.frequency"), QString());
    Database::connection()->putSettingsValue(QStringLiteral("updater.day_of_week"), QString());
    Database::connection()->putSettingsValue(QStringLiteral("updater.time"), QString());

    package = testenv::root() + QStringLiteral("/package");
    if (!QFileInfo::exists(package))
        makePackage(package, "new");
    installer = package + QStringLiteral("/movanta2-installer") + platform::executableSuffix();
    qputenv("STANDIN_RECORD", recordFile().toLocal8Bit());
}

void TestInstaller::installsIntoEmptyHome()
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(120);
    const Run run = runInstaller(installer, {QStringLiteral("--install"), QStringLiteral("--headless"),
                                             QStringLiteral("--language"), QStringLiteral("de-DE")});
    const QDateTime after = QDateTime::currentDateTime().addSecs(120);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray());

    QCOMPARE(tree(binDir()), tree(package));
    // Every program that users run lies in the bin directory and runs there.
    for (const QString& program : {QStringLiteral("movanta2"), QStringLiteral("sablo2Nm"),
                                   QStringLiteral("movanta2-installer"), QStringLiteral("movanta2-reg")})
        QVERIFY2(QFileInfo(binDir() + QLatin1Char('/') + program + platform::executableSuffix()).isExecutable(),
                 qPrintable(program));
    const QString registryTool = binDir() + QStringLiteral("/movanta2-reg") + platform::executableSuffix();
    const QString probeKey = QStringLiteral("HKCU\\Software\\Torvi\\InstallerProbe");
    const Run added = runInstaller(registryTool, {QStringLiteral("add"), probeKey, QStringLiteral("/v"),
                                                  QStringLiteral("Probe"), QStringLiteral("/d"),
                                                  QStringLiteral("installed"), QStringLiteral("/f")});
    QVERIFY2(added.finished && added.exitCode == 0, added.output().constData());
    const Run queried = runInstaller(registryTool, {QStringLiteral("query"), probeKey, QStringLiteral("/v"),
                                                    QStringLiteral("Probe")});
    QVERIFY2(queried.exitCode == 0 && queried.out.contains("installed"), queried.output().constData());
    QCOMPARE(leftovers(), QStringList());

    // Registered for the user with the installed programs, not the package's.
    const QString record = readAll(DataFolder::user() + QStringLiteral("/installation.xml"));
    QVERIFY2(record.contains(QStringLiteral("<Path>") + binDir() + QStringLiteral("/movanta2") + platform::executableSuffix()
                                    + QStringLiteral("</Path>")),
             qPrintable(record));
    const QJsonObject manifest =
        QJsonDocument::fromJson(readAll(DataFolder::user() + QStringLiteral("/manifest-chrome.json"))
                                    .toUtf8())
            .object();
    QCOMPARE(manifest.value(QStringLiteral("path")).toString(), binDir() + QStringLiteral("/sablo2Nm") + platform::executableSuffix());

    QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("language")), QStringLiteral("de_DE"));

    UpdateCheckerManager* schedule = UpdateCheckerManager::instance();
    QCOMPARE(schedule->getFrequency(), UpdateCheckerManager::daily);
    // Two minutes after the installation, at minute precision.
    const QDateTime first(before.date(), QTime(before.time().hour(), before.time().minute()));
    const QDateTime stored(after.date().dayOfWeek() == schedule->getDayOfWeek() ? after.date() : before.date(),
                           schedule->getTime());
    QVERIFY2(stored >= first && stored <= after, qPrintable(stored.toString(Qt::ISODate)));
    QCOMPARE(schedule->getDayOfWeek(), stored.date().dayOfWeek());

    QVERIFY(!QFileInfo::exists(recordFile()));
}

// Under a umask of 000 the folders that the installer makes for a new
// user (the data folder, the bin folder and what it copies into it, the
// browsers' folders below ~/.config and ~/.mozilla) are the user's alone,
// and nothing that it writes can be changed by another account, also when
// the package's own files were left open to all.
void TestInstaller::foldersAreOwnerOnlyWhateverTheUmask()
{
    const QString home = testenv::root() + QStringLiteral("/fresh-home");
    QDir(home).removeRecursively();
    QVERIFY(QDir().mkpath(home));
    const QString openPackage = testenv::root() + QStringLiteral("/open-package");
    QDir(openPackage).removeRecursively();
    makePackage(openPackage, "open");
    if (QTest::currentTestFailed())
        return;
    QDirIterator entries(openPackage, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext())
        QCOMPARE(::chmod(QFile::encodeName(entries.next()).constData(), 0777), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    // The browsers' folders where a session without XDG variables has them.
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    {
        const testenv::OpenUmask everything(0);
        const Run run = runInstaller(openPackage + QStringLiteral("/movanta2-installer") + platform::executableSuffix(),
                                     {QStringLiteral("--install"), QStringLiteral("--headless")}, env);
        QVERIFY2(run.finished && run.exitCode == 0, run.output().constData());
    }
    const QString manifest = QLatin1Char('/') + RegistrationManager::hostName() + QStringLiteral(".json");
    for (const QString& folder : {home + QStringLiteral("/.config/chromium/NativeMessagingHosts"),
                                  home + QStringLiteral("/.config/google-chrome/NativeMessagingHosts"),
                                  home + QStringLiteral("/.mozilla/native-messaging-hosts")}) {
        QVERIFY2(QFileInfo(folder + manifest).isFile(), qPrintable(folder + manifest));
        for (QString made = folder; made != home; made = QFileInfo(made).path())
            QVERIFY2(testenv::isPrivate(made), qPrintable(made));
    }
    const QStringList open = testenv::writableByOthers(home);
    QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1Char('\n'))));
    const QString torvi = home + QStringLiteral("/.torvi");
    QVERIFY(QFileInfo::exists(torvi + QStringLiteral("/movanta2-bin/licenses/package.txt")));
    QVERIFY(QFileInfo::exists(torvi + QStringLiteral("/movanta2/installation.xml")));
    QStringList folders{torvi, torvi + QStringLiteral("/movanta2"), torvi + QStringLiteral("/movanta2-bin"),
                        torvi + QStringLiteral("/movanta2-bin/licenses")};
    if (QFileInfo::exists(home + QStringLiteral("/.movanta2-registry")))
        folders << home + QStringLiteral("/.movanta2-registry");
    for (const QString& folder : std::as_const(folders))
        QVERIFY2(testenv::isPrivate(folder), qPrintable(folder));
}

void TestInstaller::installsOverEarlierInstallation()
{
    makeOldInstallation(10);
    UpdateCheckerManager::instance()->setSchedule(UpdateCheckerManager::weekly, 3, QTime(7, 30));

    const Run run = runInstaller(installer, {QStringLiteral("--install"), QStringLiteral("--headless")});
    QCOMPARE(run.exitCode, 0);

    QCOMPARE(readAll(recordFile()), QStringLiteral("--unregister\n"));
    QCOMPARE(tree(binDir()), tree(package));
    QCOMPARE(leftovers(), QStringList());

    UpdateCheckerManager* schedule = UpdateCheckerManager::instance();
    QCOMPARE(schedule->getFrequency(), UpdateCheckerManager::weekly);
    QCOMPARE(schedule->getDayOfWeek(), 3);
    QCOMPARE(schedule->getTime(), QTime(7, 30));
}

// Installed a second time, the real installer has the earlier installation's
// launcher remove the registration it made: a value that only the earlier
// registration holds is gone, and the new registration stands. What that
// launcher printed goes to the installer's log, not to the terminal.
void TestInstaller::installingAgainReplacesTheEarlierRegistration()
{
    const QStringList headless{QStringLiteral("--install"), QStringLiteral("--headless")};
    const Run first = runInstaller(installer, headless);
    QVERIFY2(first.finished && first.exitCode == 0, first.output().constData());
    const QString hostKey = QStringLiteral("Software\\Torvi\\Movanta2\\VarqoIE\\") + RegistrationManager::hostName();
    {
        platform::RegistryKey earlier(platform::RegistryKey::CurrentUser, hostKey, platform::RegistryKey::nativeView());
        QVERIFY(earlier.exists());
        QVERIFY(earlier.setValue(QStringLiteral("EarlierOnly"), QStringLiteral("1")));
    }
    const QString logDir = DataFolder::log();
    QVERIFY(QDir().mkpath(logDir));
    auto loggingOff = qScopeGuard([&] { QDir(logDir).removeRecursively(); });

    const Run again = runInstaller(installer, headless);
    QVERIFY2(again.finished && again.exitCode == 0, again.output().constData());
    QCOMPARE(again.out, QByteArray());
    const QString said = QString::fromLocal8Bit(again.err);
    for (const QString& noise : {QStringLiteral("Neznám"), QStringLiteral("--unregister"), QStringLiteral("--uninstall"),
                                 QStringLiteral("failed"), QStringLiteral("Failed")})
        QVERIFY2(!said.contains(noise), qPrintable(said));

    const platform::RegistryKey key(platform::RegistryKey::CurrentUser, hostKey, platform::RegistryKey::nativeView());
    QVERIFY2(!key.valueNames().contains(QStringLiteral("EarlierOnly")), qPrintable(key.valueNames().join(' ')));
    // Everything of the new registration is there.
    QCOMPARE(registrationLeft().size(), 9);

    // The installer's log tells that the earlier launcher did its part.
    const QString done = QStringLiteral("The earlier installation's \"%1 --unregister\" ended with 0")
                             .arg(QDir::toNativeSeparators(binDir() + QStringLiteral("/movanta2") + platform::executableSuffix()));
    const QStringList logs = logsIn(logDir);
    QVERIFY2(!logs.filter(done).isEmpty(), qPrintable(logs.join(QStringLiteral("\n----\n"))));
}

// The earlier installation's launcher runs as the user, so it runs only
// when no one else can have changed it: a bin folder that another account
// may write (through an access list or its mode) or that is a link to
// another account's folder (the real second account's fixture, where this
// machine has one) is never run. The installation goes on, the new
// registration replacing the old one, and the user is told why on standard
// error; the report on standard output stays empty. A link to the user's own
// folder elsewhere passes, and what it leads to is left as it was.
void TestInstaller::earlierLauncherOthersCanChangeIsNotRun_data()
{
    QTest::addColumn<QString>("bin"); // a mode, setfacl -m entries, or "link:other" / "link:own"
    QTest::addColumn<bool>("run");

    QTest::addRow("bin folder open to another account through an ACL") << "u:daemon:rwx" << false;
    QTest::addRow("bin folder writable by all") << "0777" << false;
    QTest::addRow("bin folder a link to another account's folder") << "link:other" << false;
    QTest::addRow("bin folder a link to the user's own folder") << "link:own" << true;
}

void TestInstaller::earlierLauncherOthersCanChangeIsNotRun()
{
    QFETCH(QString, bin);
    QFETCH(bool, run);
    QVERIFY(QDir().mkpath(torviDir()));
    QString target;
    std::optional<testenv::AccessChange> opened;
    if (bin == QLatin1String("link:other")) {
        QString why;
        const QString other = testenv::otherAccountFolder(&why);
        if (other.isEmpty())
            QSKIP(qPrintable(why));
        target = other + QStringLiteral("/bin");
    } else if (bin == QLatin1String("link:own")) {
        target = testenv::root() + QStringLiteral("/own-bin");
        QDir(target).removeRecursively();
        QVERIFY(QDir().mkpath(target));
        QString error;
        QVERIFY2(installtest::copyProgram(QStringLiteral("launcher_standin"), target, QStringLiteral("movanta2"), &error),
                 qPrintable(error));
        QVERIFY(testenv::writeFile(target + QStringLiteral("/package.txt"), "own"));
    } else {
        makeOldInstallation(3);
        opened.emplace(binDir(), bin);
        QVERIFY2(opened->error().isEmpty(), qPrintable(opened->error()));
    }
    const QMap<QString, QByteArray> before = target.isEmpty() ? QMap<QString, QByteArray>() : tree(target);
    if (!target.isEmpty())
        QVERIFY(QFile::link(target, binDir()));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString mark = testenv::root() + QStringLiteral("/other-ran.txt");
    QFile::remove(mark);
    env.insert(QStringLiteral("MOVANTA_OTHER_MARK"), mark);
    // In Slovak, whatever language an earlier case stored.
    const Run installed = runInstaller(installer,
                                       {QStringLiteral("--install"), QStringLiteral("--headless"),
                                        QStringLiteral("--language"), QStringLiteral("sk_SK")},
                                       env);
    QVERIFY2(installed.finished && installed.exitCode == 0, installed.output().constData());
    QCOMPARE(installed.out, QByteArray());

    QVERIFY2(!QFileInfo::exists(mark), qPrintable(readAll(mark)));
    QCOMPARE(readAll(recordFile()), run ? QStringLiteral("--unregister\n") : QString());
    const QString said = QString::fromLocal8Bit(installed.err);
    const QString launcher = QDir::toNativeSeparators(binDir() + QStringLiteral("/movanta2") + platform::executableSuffix());
    QCOMPARE(said.contains(QStringLiteral("Program predchádzajúcej inštalácie \"%1\" sa nespustil: ").arg(launcher)),
             !run);
    QVERIFY2(!holdsFrames(said), qPrintable(said));
    if (!run)
        QVERIFY2(said.contains(QStringLiteral("Jej registráciu nahradila nová.")), qPrintable(said));

    // The new installation and its registration stand.
    QVERIFY(!QFileInfo(binDir()).isSymLink());
    QCOMPARE(tree(binDir()), tree(package));
    QVERIFY(QFileInfo::exists(DataFolder::user() + QStringLiteral("/installation.xml")));
    QCOMPARE(leftovers(), QStringList());
    if (!target.isEmpty())
        QCOMPARE(tree(target), before);
}

void TestInstaller::failedRenameKeepsEarlierInstallation()
{
    makeOldInstallation(10);
    const QMap<QString, QByteArray> old = tree(binDir());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("STANDIN_REMOVE_SIBLINGS"), QStringLiteral("1"));
    // In Slovak: an earlier case stored German, which the installer now speaks.
    const Run run = runInstaller(installer,
                                 {QStringLiteral("--install"), QStringLiteral("--headless"),
                                  QStringLiteral("--language"), QStringLiteral("sk_SK")},
                                 env);
    QCOMPARE(run.exitCode, 62);

    const QList<QByteArray> parts = run.out.split('\0');
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts.at(1), QByteArray());
    // No text of the user's says more: the reason is the developer's own.
    const QString devMessage = QString::fromUtf8(parts.at(0)).section(QLatin1Char('\n'), 4);
    const QRegularExpression expected(QStringLiteral("^Could not rename temporary directory \"%1[^\"/]+\"\\.$")
                                          .arg(QRegularExpression::escape(binDir())));
    QVERIFY2(expected.match(devMessage).hasMatch(), qPrintable(devMessage));
    QCOMPARE(QString::fromUtf8(parts.at(0)),
             QStringLiteral("Pri inštalácii sa vyskytli problémy. Vyriešte ich a spustite inštaláciu znova.\n\n\n"
                            "Popis chyby:\n")
                 + devMessage);
    QVERIFY2(!holdsFrames(QString::fromLocal8Bit(run.err)), run.err.constData());

    // The earlier installation still works.
    QVERIFY2(tree(binDir()) == old, "the earlier installation is gone or changed");
    QCOMPARE(leftovers(), QStringList());
}

void TestInstaller::uninstallRemovesInstallation()
{
    QCOMPARE(runInstaller(installer, {QStringLiteral("--install"), QStringLiteral("--headless")}).exitCode, 0);
    const QString userData = DataFolder::user();
    QVERIFY(QFileInfo::exists(userData + QStringLiteral("/installation.xml")));

    const Run run =
        runInstaller(binDir() + QStringLiteral("/movanta2-installer") + platform::executableSuffix(),
                     {QStringLiteral("--uninstall"), QStringLiteral("--headless")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray());
    QVERIFY(!QFileInfo::exists(binDir()));
    QVERIFY(!QFileInfo::exists(userData + QStringLiteral("/installation.xml")));
    QVERIFY(!QFileInfo::exists(userData + QStringLiteral("/manifest-chrome.json")));
    QVERIFY(!QFileInfo::exists(userData + QStringLiteral("/manifest-firefox.json")));
}

void TestInstaller::killedInstallationLeavesOneComplete_data()
{
    QTest::addColumn<bool>("whileOldLauncherRuns");
    QTest::addRow("while the earlier launcher uninstalls") << true;
    QTest::addRow("while the bin directory is replaced") << false;
}

void TestInstaller::killedInstallationLeavesOneComplete()
{
    QFETCH(bool, whileOldLauncherRuns);
    const int fillerFiles = 4000;
    makeOldInstallation(fillerFiles);
    const QMap<QString, QByteArray> old = tree(binDir());
    const QMap<QString, QByteArray> fresh = tree(package);
    const int oldEntries = QDir(binDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();

    const QString blockFile = testenv::root() + QStringLiteral("/standin-block.txt");
    QFile::remove(blockFile);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (whileOldLauncherRuns)
        env.insert(QStringLiteral("STANDIN_BLOCK"), blockFile);

    QProcess process;
    process.setProcessEnvironment(env);
    process.start(installer, {QStringLiteral("--install"), QStringLiteral("--headless")});
    QVERIFY(process.waitForStarted());

    QElapsedTimer timer;
    timer.start();
    if (whileOldLauncherRuns) {
        QTRY_VERIFY_WITH_TIMEOUT(!readAll(blockFile).isEmpty(), 120000);
    } else {
        // Kill as soon as the bin directory is something other than the
        // complete earlier installation: half deleted, or the new copy.
        const QString filler = binDir() + QStringLiteral("/filler");
        for (;;) {
            QVERIFY2(timer.elapsed() < 120000, "the installation did not touch the bin directory");
            QVERIFY(process.state() == QProcess::Running);
            if (QFileInfo::exists(binDir() + QStringLiteral("/licenses/package.txt")))
                break;
            // A listing of a moment when the directory is missing is empty.
            const int entries = QDir(binDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
            const int fillers = QDir(filler).entryList(QDir::Files).size();
            if ((entries > 0 && entries != oldEntries) || (fillers > 0 && fillers != fillerFiles))
                break;
        }
    }
    process.kill();
    QVERIFY(process.waitForFinished());
    if (whileOldLauncherRuns)
        ::kill(readAll(blockFile).toInt(), SIGKILL);

    const QMap<QString, QByteArray> now = tree(binDir());
    QVERIFY2(now == old || now == fresh, qPrintable(QStringLiteral("%1 files").arg(now.size())));
    if (whileOldLauncherRuns)
        QVERIFY2(now == old, "the earlier installation changed");
}

void TestInstaller::wizardConsentEnablesInstall()
{
    InstallerWindow window;
    window.show();
    auto* consent = window.findChild<QCheckBox*>(QStringLiteral("checkBox"));
    auto* install = window.findChild<QPushButton*>(QStringLiteral("btnInstall"));
    QVERIFY(consent && install);
    QVERIFY(!install->isEnabled());
    consent->setChecked(true);
    QVERIFY(install->isEnabled());
    consent->setChecked(false);
    QVERIFY(!install->isEnabled());
}

void TestInstaller::wizardResultTexts()
{
    InstallerWindow window;
    window.show();
    auto* title = window.findChild<QLabel*>(QStringLiteral("lblResultTitle"));
    auto* text = window.findChild<QLabel*>(QStringLiteral("lblResultText"));
    auto* close = window.findChild<QPushButton*>(QStringLiteral("btnCancel"));
    auto* pages = window.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    QVERIFY(title && text && close && pages);

    // A real uninstallation with nothing installed: there is nothing to remove.
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("btnUninstall")), Qt::LeftButton);
    QVERIFY(!close->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(title->text(), QStringLiteral("Odinštalácia prebehla úspešne"), 60000);
    QVERIFY(close->isEnabled());
    QCOMPARE(text->text(), QString());

    QMetaObject::invokeMethod(&window, "onCtrlFinished", Q_ARG(bool, false), Q_ARG(QString, QStringLiteral("dev")),
                              Q_ARG(UserMessage, UserMessage(QStringLiteral("  "), QString())));
    QCOMPARE(title->text(), QStringLiteral("Odinštalácia zlyhala"));
    QCOMPARE(text->text(),
             QStringLiteral("Pri odinštalácii sa vyskytli problémy. Vyriešte ich a spustite odinštaláciu znova.\n\n\n"
                            "Popis chyby:\ndev"));

    InstallerWindow second;
    second.show();
    auto* title2 = second.findChild<QLabel*>(QStringLiteral("lblResultTitle"));
    auto* text2 = second.findChild<QLabel*>(QStringLiteral("lblResultText"));
    QMetaObject::invokeMethod(&second, "onCtrlFinished", Q_ARG(bool, false), Q_ARG(QString, QStringLiteral("dev")),
                              Q_ARG(UserMessage, UserMessage(QStringLiteral("Súbor chýba."), QString())));
    QCOMPARE(title2->text(), QStringLiteral("Inštalácia zlyhala"));
    QCOMPARE(text2->text(),
             QStringLiteral("Pri inštalácii sa vyskytli problémy. Vyriešte ich a spustite inštaláciu znova.\n\n\n"
                            "Popis chyby:\nSúbor chýba."));
    QMetaObject::invokeMethod(&second, "onCtrlFinished", Q_ARG(bool, true), Q_ARG(QString, QString()),
                              Q_ARG(UserMessage, UserMessage()));
    QCOMPARE(title2->text(), QStringLiteral("Inštalácia prebehla úspešne"));
    // Nothing is offered that the installer would not do.
    for (const QCheckBox* box : second.findChildren<QCheckBox*>())
        QVERIFY2(!box->isVisible(), qPrintable(box->text()));
}

// An uninstallation goes on when the registration cannot be removed, and the
// log names what stayed.
void TestInstaller::failedUnregistrationIsLogged()
{
    const QString record = DataFolder::installationRecord(false);
    QVERIFY(QDir().mkpath(record));
    QFile keep(record + QStringLiteral("/keep"));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();

    WarningCatcher catcher;
    InstallerWorker worker;
    QSignalSpy finished(&worker, &InstallerWorker::finished);
    worker.startUninstallation();
    const bool removed = QDir(record).removeRecursively();

    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY(removed);
    QVERIFY2(!catcher.containing(QDir::toNativeSeparators(record)).isEmpty(),
             qPrintable(catcher.warnings().join(QLatin1Char('\n'))));
}

void TestInstaller::wizardUninstallRemovesRegistration_data()
{
    QTest::addColumn<bool>("recordStays");
    QTest::addRow("everything removed") << false;
    QTest::addRow("the installation record cannot be removed") << true;
}

// The wizard's Uninstall removes the browser registration as the headless
// uninstallation does, and says so only when nothing of it stayed.
void TestInstaller::wizardUninstallRemovesRegistration()
{
    QFETCH(bool, recordStays);
    const Run installed = runInstaller(installer, {QStringLiteral("--install"), QStringLiteral("--headless")});
    QVERIFY2(installed.exitCode == 0, installed.output().constData());
    // Everything of the new registration is there.
    QCOMPARE(registrationLeft().size(), 9);

    const QString record = DataFolder::installationRecord(false);
    if (recordStays) {
        QVERIFY(QFile::remove(record));
        QVERIFY(testenv::writeFile(record + QStringLiteral("/keep"), "x"));
    }
    const auto removeBlock = qScopeGuard([&] {
        if (QFileInfo(record).isDir())
            QDir(record).removeRecursively();
    });

    dialogdriver::DialogWatcher watcher;
    InstallerWindow window;
    window.show();
    auto* title = window.findChild<QLabel*>(QStringLiteral("lblResultTitle"));
    auto* text = window.findChild<QLabel*>(QStringLiteral("lblResultText"));
    auto* close = window.findChild<QPushButton*>(QStringLiteral("btnCancel"));
    QVERIFY(title && text && close);
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("btnUninstall")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(close->isEnabled(), 60000);
    QCOMPARE(watcher.classes(), QStringList());

    QVERIFY(!QFileInfo::exists(binDir()));
    if (recordStays) {
        QCOMPARE(title->text(), QStringLiteral("Odinštalácia zlyhala"));
        QVERIFY2(text->text().startsWith(QStringLiteral(
                     "Pri odinštalácii sa vyskytli problémy. Vyriešte ich a spustite odinštaláciu znova.")),
                 qPrintable(text->text()));
        QVERIFY2(text->text().contains(QDir::toNativeSeparators(record)), qPrintable(text->text()));
        // Everything else is gone all the same.
        QCOMPARE(registrationLeft(), QStringList{record});
    } else {
        QCOMPARE(title->text(), QStringLiteral("Odinštalácia prebehla úspešne"));
        QCOMPARE(text->text(), QString());
        QCOMPARE(registrationLeft(), QStringList());
    }
}

// A headless installation whose data folder cannot be made ends with its
// report and 62, never with a dialog that waits for a user.
void TestInstaller::headlessFailureShowsNoDialog()
{
    const QString otherRoot = testenv::root() + QStringLiteral("/unusable");
    const QProcessEnvironment env = testenv::isolatedEnvironment(otherRoot);
    QVERIFY(testenv::writeFile(otherRoot + QStringLiteral("/home/.torvi"), "not a folder"));

    const Run run = testenv::runToEnd(installer,
                                      {QStringLiteral("--install"), QStringLiteral("--headless"),
                                       QStringLiteral("--language"), QStringLiteral("sk_SK")},
                                      env, 60000);
    QVERIFY2(run.finished, run.output().constData());
    QCOMPARE(run.exitCode, 62);
    const QList<QByteArray> parts = run.out.split('\0');
    QCOMPARE(parts.size(), 2);
    QCOMPARE(parts.at(1), QByteArray());
    const QString devMessage = QString::fromUtf8(parts.at(0)).section(QLatin1Char('\n'), 4);
    QVERIFY2(devMessage.startsWith(QStringLiteral("Database open error")), qPrintable(devMessage));
    QCOMPARE(QString::fromUtf8(parts.at(0)),
             QStringLiteral("Pri inštalácii sa vyskytli problémy. Vyriešte ich a spustite inštaláciu znova.\n\n\n"
                            "Popis chyby:\n")
                 + devMessage);
    QVERIFY(QFileInfo(otherRoot + QStringLiteral("/home/.torvi")).isFile());
}

// Headless runs need no window system: installation and uninstallation
// work where there is no display.
void TestInstaller::headlessRunsWithoutDisplay()
{
    const Run installed =
        runInstaller(installer, {QStringLiteral("--install"), QStringLiteral("--headless")}, withoutDisplay());
    QVERIFY2(installed.finished, installed.output().constData());
    QCOMPARE(installed.exitCode, 0);
    QCOMPARE(installed.out, QByteArray());
    QCOMPARE(tree(binDir()), tree(package));
    // Everything of the new registration is there.
    QCOMPARE(registrationLeft().size(), 9);

    const Run uninstalled = runInstaller(installtest::installerIn(binDir()),
                                         {QStringLiteral("--uninstall"), QStringLiteral("--headless")},
                                         withoutDisplay());
    QVERIFY2(uninstalled.finished, uninstalled.output().constData());
    QCOMPARE(uninstalled.exitCode, 0);
    QCOMPARE(uninstalled.out, QByteArray());
    QVERIFY(!QFileInfo::exists(binDir()));
    QCOMPARE(registrationLeft(), QStringList());
}

// The installer describes its options, the headless form among them, and
// tells its version; both need no window system and change nothing.
void TestInstaller::helpAndVersion_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("printed");
    // The headless report is told as it is written: the text and a NUL.
    const QStringList help{"--install", "--uninstall", "--headless", "--language <locale>", "--version",
                           "bez okien", "62", "Nainštalovať aplikáciu Movanta 2",
                           "na štandardný výstup zapíše popis chyby a za ním znak NUL."};
    QTest::addRow("help") << QStringList{"--language", "sk", "--help"} << help;
    QTest::addRow("short help") << QStringList{"-h", "--language", "sk"} << help;
    QTest::addRow("help in the stored language")
        << QStringList{"--help"} << QStringList{"--install", "--uninstall", "--headless", "--language <locale>"};
    QTest::addRow("help in English") << QStringList{"--language", "en", "--help"}
                                     << QStringList{"--headless", "Install Movanta 2", "without windows",
                                                    "writing the error text followed by a NUL character to "
                                                    "standard output."};
    QTest::addRow("help in German") << QStringList{"--language", "de", "--help"}
                                    << QStringList{"--headless", "Movanta 2 installieren", "ohne Fenster",
                                                   "den Fehlertext, gefolgt von einem NUL-Zeichen, in die "
                                                   "Standardausgabe."};
    QTest::addRow("help beside a headless installation")
        << QStringList{"--install", "--headless", "--language", "sk", "--help"} << help;
    QTest::addRow("version") << QStringList{"--version"} << QStringList{"Movanta 2 2.0.5.0"};
}

void TestInstaller::helpAndVersion()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, printed);
    const Run run = runInstaller(installer, arguments, withoutDisplay());
    QVERIFY2(run.finished, run.output().constData());
    QCOMPARE(run.exitCode, 0);
    const QString out = QString::fromUtf8(run.out).simplified();
    for (const QString& text : printed)
        QVERIFY2(out.contains(text), qPrintable(out));
    QVERIFY(!QFileInfo::exists(binDir()));
    QCOMPARE(registrationLeft(), QStringList());
}

void TestInstaller::installsOnlyThePackage_data()
{
    QTest::addColumn<QStringList>("programs");
    QTest::addColumn<bool>("licenses");
    QTest::addColumn<QString>("missing"); // empty: the folder is a package

    const QStringList all{QStringLiteral("movanta2"), QStringLiteral("sablo2Nm"),
                          QStringLiteral("movanta2-installer"), QStringLiteral("movanta2-reg")};
    QTest::addRow("package among other files") << all << true << QString();
    QTest::addRow("package without licence texts") << all << false << QString();
    QTest::addRow("launcher missing") << QStringList{all.at(1), all.at(2), all.at(3)} << true << all.at(0);
    QTest::addRow("host missing") << QStringList{all.at(0), all.at(2), all.at(3)} << false << all.at(1);
    QTest::addRow("registry tool missing") << QStringList{all.at(0), all.at(1), all.at(2)} << true << all.at(3);
}

// The installer copies its package's programs and licence texts, not
// whatever else lies in its folder, and refuses a folder that is no package.
void TestInstaller::installsOnlyThePackage()
{
    QFETCH(QStringList, programs);
    QFETCH(bool, licenses);
    QFETCH(QString, missing);

    const QString dir = testenv::root() + QStringLiteral("/mixed");
    QDir(dir).removeRecursively();
    QVERIFY(QDir().mkpath(dir));
    const auto removeDir = qScopeGuard([&] { QDir(dir).removeRecursively(); });
    QString error;
    for (const QString& program : programs)
        QVERIFY2(installtest::copyProgram(program, dir, QString(), &error), qPrintable(error));
    if (licenses)
        QVERIFY(testenv::writeFile(dir + QStringLiteral("/licenses/package.txt"), "mixed"));
    const QMap<QString, QByteArray> package = tree(dir);
    // What else lies in a shared program folder.
    QVERIFY2(installtest::copyProgram(QStringLiteral("launcher_standin"), dir, QStringLiteral("other-program"),
                                      &error),
             qPrintable(error));
    QVERIFY(testenv::writeFile(dir + QStringLiteral("/notes.txt"), "notes"));
    QVERIFY(testenv::writeFile(dir + QStringLiteral("/share/other/data.txt"), "data"));
    const QString logDir = DataFolder::log();
    QVERIFY(QDir().mkpath(logDir));
    const auto loggingOff = qScopeGuard([&] { QDir(logDir).removeRecursively(); });

    const Run run = runInstaller(installtest::installerIn(dir),
                                 {QStringLiteral("--install"), QStringLiteral("--headless"),
                                  QStringLiteral("--language"), QStringLiteral("sk_SK")});
    QVERIFY2(run.finished, run.output().constData());
    if (missing.isEmpty()) {
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(tree(binDir()), package);
        QCOMPARE(leftovers(), QStringList());
        return;
    }

    QCOMPARE(run.exitCode, 62);
    const QList<QByteArray> parts = run.out.split('\0');
    QCOMPARE(parts.size(), 2);
    const QString folder = QDir::toNativeSeparators(dir);
    const QString program = missing + platform::executableSuffix();
    QCOMPARE(parts.at(1), QByteArray());
    QCOMPARE(QString::fromUtf8(parts.at(0)),
             QStringLiteral("Pri inštalácii sa vyskytli problémy. Vyriešte ich a spustite inštaláciu znova.\n\n\n"
                            "Popis chyby:\nPriečinok %1 nie je inštalačný balík aplikácie Movanta 2, chýba v ňom %2.")
                 .arg(folder, program));
    // The trace, with its source locations, is the log's alone: the
    // terminal shows the report.
    const QString said = QString::fromLocal8Bit(run.err);
    QVERIFY2(!holdsFrames(said), qPrintable(said));
    const QString trace = QStringLiteral("\"%1\" is not a Movanta 2 package: \"%2\" is missing.\n   at ").arg(folder, program);
    const QStringList logs = logsIn(logDir);
    QVERIFY2(!logs.filter(trace).isEmpty(), qPrintable(logs.join(QStringLiteral("\n----\n"))));
    QVERIFY(!QFileInfo::exists(binDir()));
    QCOMPARE(leftovers(), QStringList());
    QCOMPARE(registrationLeft(), QStringList());
}

void TestInstaller::wizardLinksOpenTheBuildsDocuments_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("agreement");
    QTest::addColumn<int>("openerExitCode"); // -1: there is no opener

    QTest::addRow("Slovak, opened") << "sk" << "/download/zuz/Licence.sk-sk.pdf" << 0;
    QTest::addRow("English, opened") << "en" << "/download/zuz/Licence.en-us.pdf" << 0;
    QTest::addRow("German, no program for the address") << "de" << "/download/zuz/Licence.en-us.pdf" << 3;
    QTest::addRow("Slovak, no opener") << "sk" << "/download/zuz/Licence.sk-sk.pdf" << -1;
}

// The licence notice links the build's licence agreement in the chosen
// language and its user manual; a click opens them through the desktop, and
// where nothing can open them the user is told where they are.
void TestInstaller::wizardLinksOpenTheBuildsDocuments()
{
    QFETCH(QString, language);
    QFETCH(QString, agreement);
    QFETCH(int, openerExitCode);

    QTemporaryDir openerDir;
    const QString opener = openerstandin::forExitCode(openerDir.path(), openerExitCode);
    QVERIFY(!opener.isEmpty());
    platform::setDesktopOpener(opener);
    const auto resetOpener = qScopeGuard([] { platform::setDesktopOpener(QString()); });
    // Qt's desktop services would report success once an opener started.
    UrlRecorder starts;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &starts, "open");
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });

    InstallerWindow window;
    window.selectLanguage(QLocale(language));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* notice = window.findChild<QLabel*>(QStringLiteral("lblLicense"));
    QVERIFY(notice);
    const QMap<QString, QPoint> points = linkPoints(notice);
    QCOMPARE(points.size(), 2);

    const QUrl agreementUrl(kDocumentationHost + agreement);
    QVERIFY(points.contains(agreementUrl.toString(QUrl::FullyEncoded)));
    QString manual;
    for (const QString& link : points.keys()) {
        if (link != agreementUrl.toString(QUrl::FullyEncoded))
            manual = link;
    }
    const QString manualPath = QUrl(manual).path(QUrl::FullyDecoded);
    QVERIFY2(manual.startsWith(kDocumentationHost + QStringLiteral("/download/zuz/documentation/")), qPrintable(manual));
    QVERIFY2(manualPath.endsWith(QStringLiteral(".Movanta 2.x - Používateľská príručka.pdf")), qPrintable(manual));

    int clicks = 0;
    for (auto link = points.cbegin(); link != points.cend(); ++link) {
        dialogdriver::DialogWatcher watcher;
        QTest::mouseClick(notice, Qt::LeftButton, Qt::NoModifier, link.value());
        ++clicks;
        if (openerExitCode == 0) {
            QTRY_COMPARE_WITH_TIMEOUT(openerstandin::noted(opener).size(), clicks, 60000);
            QCOMPARE(QUrl(openerstandin::noted(opener).last()), QUrl(link.key()));
            QCOMPARE(watcher.seen.size(), 0);
            continue;
        }
        QVERIFY(watcher.waitFor(1, 60000));
        QCOMPARE(watcher.seen.size(), 1);
        const dialogdriver::SeenDialog& dialog = watcher.seen.first();
        QCOMPARE(dialog.className, QStringLiteral("ErrorDialog"));
        QCOMPARE(dialog.informativeText, QUrl(link.key()).toString());
        QCOMPARE(dialog.parent, &window);
    }
    QCOMPARE(starts.urls, QList<QUrl>());
}

// The wizard, run by the installer program on an X server, shows the
// launcher's look: its style sheet paints the window white where Qt's own
// style paints it grey.
void TestInstaller::wizardHasTheLaunchersLook()
{
    for (const char* tool : {"Xvfb", "xdotool", "xwd"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }
    XServer xserver;
    QString error;
    QVERIFY2(xserver.start(&error), qPrintable(error));
    WizardProcess wizard(xserver.environment(), installer);
    QVERIFY(wizard.waitForStarted());

    QString seen;
    const XServer::Window window = shownWizard(xserver, &seen);
    QVERIFY2(!window.id.isEmpty(), qPrintable(seen + QLatin1Char('\n') + QString::fromLocal8Bit(wizard.readAll())));

    // The window's margin, beside the layout's content; the wizard paints it
    // once it is shown.
    QColor pixel;
    const bool white = QTest::qWaitFor(
        [&] {
            pixel = windowPixel(xserver, window.id, QPoint(2, window.size.height() - 3), &error);
            return pixel == QColor(Qt::white);
        },
        30000);
    QVERIFY2(white, qPrintable(error.isEmpty() ? pixel.name() : error));
}

// A runtime folder that cannot be made (XDG_RUNTIME_DIR of a session that
// ended) is one that Qt tells of as critical while the application object
// is made, and then does without: the wizard opens as without the variable.
void TestInstaller::wizardWithAnUnusableRuntimeFolder()
{
    for (const char* tool : {"Xvfb", "xdotool"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }
    XServer xserver;
    QString error;
    QVERIFY2(xserver.start(&error), qPrintable(error));
    QProcessEnvironment env = xserver.environment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), testenv::root() + QStringLiteral("/gone/1000"));
    WizardProcess wizard(env, installer);
    QVERIFY(wizard.waitForStarted());

    QString seen;
    const XServer::Window window = shownWizard(xserver, &seen);
    QVERIFY2(!window.id.isEmpty(),
             qPrintable(QStringLiteral("%1\n%2 (exit status %3, code %4)")
                            .arg(seen, QString::fromLocal8Bit(wizard.readAll()))
                            .arg(wizard.exitStatus())
                            .arg(wizard.exitCode())));
    QCOMPARE(wizard.state(), QProcess::Running);
}

// The wizard, run by the installer program on an X server without a window
// manager, takes the keyboard as it appears (xdotool reads it back, the
// pointer off the window) with its first control framed, and Tab takes
// the frame on.
void TestInstaller::wizardTakesTheKeyboardUnderX()
{
    for (const char* tool : {"Xvfb", "xdotool", "xwd"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }
    XServer xserver;
    QString error;
    QVERIFY2(xserver.start(&error), qPrintable(error));
    QVERIFY(xserver.xdotool({QStringLiteral("mousemove"), QStringLiteral("1270"), QStringLiteral("1010")}).ok);
    WizardProcess wizard(xserver.environment(), installer, {QStringLiteral("--install")});
    QVERIFY(wizard.waitForStarted());

    QString seen;
    const XServer::Window window = shownWizard(xserver, &seen);
    QVERIFY2(!window.id.isEmpty(), qPrintable(seen + QLatin1Char('\n') + QString::fromLocal8Bit(wizard.readAll())));

    QByteArray focused;
    QVERIFY2(keyboardfocus::waitForKeyboard(xserver, window.id, &focused),
             qPrintable(QStringLiteral("the keyboard is with %1, not the wizard").arg(QString::fromLatin1(focused))));
    // The language drop-down, the first control, is framed as the wizard
    // opens; Tab takes the frame on to the next control.
    const QRect opened = keyboardfocus::settledFrame(xserver, window.id, &error);
    QVERIFY2(!opened.isNull(), qPrintable(QStringLiteral("no frame as the wizard opens ") + error));
    QVERIFY(keyboardfocus::press(xserver, {QStringLiteral("Tab")}));
    const QRect next = keyboardfocus::settledFrame(xserver, window.id, &error, &opened);
    QVERIFY2(!next.isNull() && next != opened,
             qPrintable(QStringLiteral("Tab: ") + keyboardfocus::describe(next) + QLatin1Char(' ') + error));
}

void TestInstaller::wizardStopsShowTheFrameUnderX_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<bool>("managed");
    QTest::addRow("800x600") << QSize(800, 600) << false;
    QTest::addRow("1366x768 with openbox") << QSize(1366, 768) << true;
}

// The wizard, run by the installer program on an X server without a window
// manager and with one, driven from the keyboard only: every Tab stop of its
// first page (the licence notice's two links among them, the notice itself
// being none) shows the launcher's focus frame in a place of its own, and
// Escape closes the wizard as "Zrušiť" does.
void TestInstaller::wizardStopsShowTheFrameUnderX()
{
    QFETCH(QSize, screen);
    QFETCH(bool, managed);
    for (const char* tool : {"Xvfb", "xdotool", "xwd"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }
    if (managed && XServer::windowManagerProgram().isEmpty())
        QSKIP("openbox is not installed");

    // The stops, counted on a wizard of this process: Tab until the focus
    // comes round again. The notice's links are stops of the notice.
    int stops = 0;
    {
        InstallerWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const auto press = [&window] {
            QWidget* target = QApplication::focusWidget();
            QTest::keyClick(target ? target : &window, Qt::Key_Tab);
        };
        press();
        const QWidget* first = QApplication::focusWidget();
        QVERIFY(first);
        for (int tabs = 1; tabs <= 30 && stops == 0; ++tabs) {
            press();
            if (QApplication::focusWidget() == first && tabs > 1)
                stops = tabs;
        }
        QVERIFY(stops > 3);
    }

    XServer xserver;
    QString error;
    QVERIFY2(xserver.start(&error, screen), qPrintable(error));
    if (managed)
        QVERIFY2(xserver.startWindowManager(&error), qPrintable(error));
    QVERIFY(xserver.xdotool({QStringLiteral("mousemove"), QString::number(screen.width() - 5),
                             QString::number(screen.height() - 5)})
                .ok);
    WizardProcess wizard(xserver.environment(), installer);
    QVERIFY(wizard.waitForStarted());
    QString notShown;
    const XServer::Window window = shownWizard(xserver, &notShown);
    QVERIFY2(!window.id.isEmpty(), qPrintable(notShown + QLatin1Char('\n') + QString::fromLocal8Bit(wizard.readAll())));
    QByteArray focused;
    QVERIFY2(keyboardfocus::waitForKeyboard(xserver, window.id, &focused),
             qPrintable(QStringLiteral("the keyboard is with %1, not the wizard").arg(QString::fromLatin1(focused))));

    QRect last = keyboardfocus::settledFrame(xserver, window.id, &error);
    QStringList seen;
    QList<QRect> frames;
    for (int stop = 1; stop <= stops; ++stop) {
        QVERIFY(keyboardfocus::press(xserver, {QStringLiteral("Tab")}));
        last = keyboardfocus::settledFrame(xserver, window.id, &error, &last);
        seen << QStringLiteral("stop %1: %2").arg(stop).arg(keyboardfocus::describe(last));
        // A stop without a frame of its own: the next would wait in vain.
        QVERIFY2(!last.isNull() && !frames.contains(last),
                 qPrintable(seen.join(QStringLiteral("; ")) + QLatin1Char(' ') + error));
        frames << last;
    }

    QVERIFY(keyboardfocus::press(xserver, {QStringLiteral("Escape")}));
    QVERIFY2(wizard.waitForFinished(keyboardfocus::kTimeoutMs), "Escape left the wizard open");
    QCOMPARE(wizard.exitStatus(), QProcess::NormalExit);
    QCOMPARE(wizard.exitCode(), 0);
}

// The wizard is built of the launcher's widgets, as its other windows are:
// its buttons paint the launcher's faces (the default one purple, the others
// grey, where Qt's own buttons are Fusion grey), its drop-down and check box
// are the launcher's, its pages lie on the launcher's panel under the
// launcher's heading, and its titles are bold.
void TestInstaller::wizardUsesTheLaunchersWidgets()
{
    applyLauncherLook(*qApp);
    const auto plain = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    InstallerWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const auto buttons = window.findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 3);
    for (const QPushButton* button : buttons)
        QVERIFY2(button->inherits("KvoPushButton"), qPrintable(button->objectName()));
    for (const QComboBox* box : window.findChildren<QComboBox*>())
        QVERIFY2(box->inherits("KvoComboBox"), qPrintable(box->objectName()));
    auto* pages = window.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    QVERIFY(pages);
    QCOMPARE(pages->property("class").toString(), QStringLiteral("kvo-panel"));
    for (const char* name : {"lblHeading", "lblTitle", "lblResultTitle"}) {
        auto* label = window.findChild<QLabel*>(QLatin1String(name));
        QVERIFY2(label, name);
        label->ensurePolished();
        QVERIFY2(label->font().weight() >= QFont::DemiBold, name);
        QCOMPARE(label->font().family(), QStringLiteral("Source Sans 3"));
    }
    QCOMPARE(window.findChild<QLabel*>(QStringLiteral("lblHeading"))->text(), window.windowTitle());

    // A face's colour beside the button's text, inside its frame.
    const auto face = [](QPushButton* button) {
        const QImage image = button->grab().toImage();
        return image.pixelColor(9, image.height() / 2).name();
    };
    auto* install = window.findChild<QPushButton*>(QStringLiteral("btnInstall"));
    auto* uninstall = window.findChild<QPushButton*>(QStringLiteral("btnUninstall"));
    window.findChild<QCheckBox*>(QStringLiteral("checkBox"))->setChecked(true);
    QVERIFY(install->isDefault());
    QCOMPARE(face(install), QStringLiteral("#736fad"));
    QCOMPARE(face(uninstall), QStringLiteral("#ededed"));
}

void TestInstaller::commandLineErrorsInTheUsersLanguage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("storedLanguage");
    QTest::addColumn<QString>("text"); // what standard error says
    QTest::addColumn<QByteArray>("report"); // standard output: empty, or the headless report

    const QString english = QStringLiteral("Problems occurred during the installation. Resolve them and run the "
                                           "installation again.\n\n\nError description:\n");
    const QString german = QStringLiteral("Bei der Installation sind Probleme aufgetreten. Beheben Sie sie und "
                                          "starten Sie die Installation erneut.\n\n\nFehlerbeschreibung:\n");
    QTest::addRow("unknown option, Slovak") << QStringList{"--bogus", "--language", "sk"} << "de_DE"
                                            << "Neznáma voľba: bogus." << QByteArray();
    QTest::addRow("unknown options, German") << QStringList{"--bogus", "-x", "--language", "de"} << "sk_SK"
                                             << "Unbekannte Optionen: bogus, x." << QByteArray();
    QTest::addRow("unknown option, headless, English")
        << QStringList{"--install", "--headless", "--bogus", "--language", "en"} << "sk_SK" << "Unknown option: bogus."
        << (english + QStringLiteral("Unknown option: bogus.")).toUtf8() + '\0';
    QTest::addRow("unknown language, stored German, headless")
        << QStringList{"--install", "--headless", "--language", "nonsense"} << "de_DE"
        << QStringLiteral("Die Sprache \"nonsense\" ist unbekannt.")
        << (german + QStringLiteral("Die Sprache \"nonsense\" ist unbekannt. Geben Sie sie als Sprachcode an, zum "
                                    "Beispiel sk, en oder de."))
                   .toUtf8()
            + '\0';
    QTest::addRow("unknown language, stored Slovak") << QStringList{"--language", "nonsense"} << "sk_SK"
                                                     << QStringLiteral("Jazyk \"nonsense\" nie je známy.")
                                                     << QByteArray();
}

// A wrong command line is told in the language asked for, else in the
// stored one, and a headless caller gets its report on standard output; no
// window system is needed for either.
void TestInstaller::commandLineErrorsInTheUsersLanguage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, storedLanguage);
    QFETCH(QString, text);
    QFETCH(QByteArray, report);

    Database::connection()->putSettingsValue(QStringLiteral("language"), storedLanguage);
    const Run run = runInstaller(installer, arguments, withoutDisplay());
    QVERIFY2(run.finished, run.output().constData());
    QCOMPARE(run.exitCode, 62);
    QVERIFY2(QString::fromUtf8(run.err).contains(text), run.err.constData());
    QCOMPARE(run.out, report);
    QVERIFY(!QFileInfo::exists(binDir()));
}

void TestInstaller::refusalInTheUsersLanguage_data()
{
    QTest::addColumn<QString>("entry"); // below the data folder; made writable by all
    QTest::addColumn<QString>("text");  // the report's failure text, %1 the refused file

    const QString english = QStringLiteral("Problems occurred during the installation. Resolve them and run the "
                                           "installation again.\n\n\nError description:\n");
    QTest::addRow("lock file, the chosen language")
        << "lock.sqlite"
        << english
            + QStringLiteral("\"%1\" can be changed by other users, so nothing is read from it or run from it.\n"
                             "Check what it holds and take write permission from other users with the command:\n"
                             "chmod go-w '%1'");
    QTest::addRow("settings file, the system's language")
        << "database.sqlite"
        << QStringLiteral("Bei der Installation sind Probleme aufgetreten. Beheben Sie sie und starten Sie die "
                          "Installation erneut.\n\n\nFehlerbeschreibung:\n\"%1\" kann auch von anderen Benutzern "
                          "geändert werden, daher wird daraus nichts gelesen und nichts ausgeführt.\n");
}

// A state file that others can change stops the headless installation at
// once, with 62 and its report in the chosen language (or the system's,
// where the refused file holds the choice): the reason with its advice,
// ended by a NUL; the developer message is not there, nor on standard
// error. Nothing is installed.
void TestInstaller::refusalInTheUsersLanguage()
{
    QFETCH(QString, entry);
    QFETCH(QString, text);

    QVERIFY(Database::connection()->putSettingsValue(QStringLiteral("language"), QStringLiteral("en")).isOk());
    const QString path = DataFolder::user() + QLatin1Char('/') + entry;
    const bool made = !QFileInfo::exists(path);
    if (made)
        QVERIFY(testenv::writeFile(path, QByteArray()));
    const auto restore = qScopeGuard([&] {
        if (made)
            QFile::remove(path);
        Database::connection()->putSettingsValue(QStringLiteral("language"), QString());
    });
    const testenv::AccessChange opened(path, QStringLiteral("0666"));
    QVERIFY2(opened.error().isEmpty(), qPrintable(opened.error()));

    QProcessEnvironment env = withoutDisplay();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    const Run run = runInstaller(installer, {QStringLiteral("--install"), QStringLiteral("--headless")}, env);
    QVERIFY2(run.finished, run.output().constData());
    QCOMPARE(run.exitCode, 62);
    const QList<QByteArray> parts = run.out.split('\0');
    QCOMPARE(parts.size(), 2);
    const QString report = QString::fromUtf8(parts.at(0));
    QVERIFY2(report.startsWith(text.arg(path)), qPrintable(report));
    // The report is the user's: the developer's message is the log's alone.
    QCOMPARE(parts.at(1), QByteArray());
    QVERIFY2(!run.output().contains("can be changed by other users; refused") && !run.output().contains("   at "),
             run.output().constData());
    QVERIFY(!QFileInfo::exists(binDir()));
}

MOVANTA_TEST_MAIN_GUI(TestInstaller)

#include "tst_installer.moc"
