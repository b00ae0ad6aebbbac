#include "database.h"
#include "platform/systeminfo.h"
#include "installationfilemanager.h"
#include "installerworker.h"
#include "ui/installerwindow.h"
#include "updatecheckermanager.h"

#include "packagetestutil.h"
#include "testenvironment.h"
#include "warningcatcher.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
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
#include <QtTest>

#include <signal.h>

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
    // Hidden files and subdirectories are included, and keys are relative to dir, so trees under
    // two different roots compare equal when their contents match.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // A file that cannot be opened is left out of the map rather than failing the comparison.
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(dir).relativeFilePath(path), file.readAll());
    }
    return files;
}

// A package as the self-update unpacks it: the launcher, the host, the
// installer, and a file that tells this package from others.
void makePackage(const QString& dir, const QByteArray& id)
{
    // The package id goes under licenses/, which is the path the kill test polls to tell that the
    // new copy has arrived.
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
    // The old installation's id sits at the top level with the value "old", so its tree never
    // equals the package's.
    QVERIFY(testenv::writeFile(binDir() + QStringLiteral("/package.txt"), "old"));
    // Each filler file has distinct contents, so a partly rewritten directory cannot compare equal
    // to the old tree.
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
    // Hidden entries are listed too, so a dot-named temporary directory counts as a leftover.
    QStringList names = QDir(torviDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    // The two names a complete installation keeps are dropped, so any remaining name is something
    // an installation failed to clean up.
    names.removeAll(QStringLiteral("movanta2"));
    names.removeAll(QStringLiteral("movanta2-bin"));
    return names;
}

QString readAll(const QString& path)
{
    return QString::fromUtf8(testenv::readBytes(path));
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
    void failedRenameKeepsEarlierInstallation();
    void uninstallRemovesInstallation();
    void killedInstallationLeavesOneComplete_data();
    void killedInstallationLeavesOneComplete();

    void wizardConsentEnablesInstall();
    void wizardResultTexts();

    void failedUnregistrationIsLogged();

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
    // The bin directory is removed separately because leftovers() never lists it.
    QDir(binDir()).removeRecursively();
    QFile::remove(InstallationFileManager::userDataDir() + QStringLiteral("/installation.xml"));
    QFile::remove(recordFile());
    // The updater settings are blanked so that installsIntoEmptyHome sees the defaults, even
    // though installsOverEarlierInstallation stores a weekly schedule.
    Database::connection()->putSettingsValue(QStringLiteral("updater.frequency"), QString());
    Database::connection()->putSettingsValue(QStringLiteral("updater.day_of_week"), QString());
    Database::connection()->putSettingsValue(QStringLiteral("updater.time"), QString());

    package = testenv::root() + QStringLiteral("/package");
    // The package is built on first use and reused by every later case.
    if (!QFileInfo::exists(package))
        makePackage(package, "new");
    installer = package + QStringLiteral("/movanta2-installer") + platform::executableSuffix();
    qputenv("STANDIN_RECORD", recordFile().toLocal8Bit());
}

void TestInstaller::installsIntoEmptyHome()
{
    // Both bounds are shifted by 120 s because the first update check is expected two minutes
    // after the installation.
    const QDateTime before = QDateTime::currentDateTime().addSecs(120);
    const Run run = runInstaller(installer, {QStringLiteral("--install"), QStringLiteral("--headless"),
                                             QStringLiteral("--language"), QStringLiteral("de-DE")});
    const QDateTime after = QDateTime::currentDateTime().addSecs(120);
    QCOMPARE(run.exitCode, 0);
    // A successful headless run writes nothing to the captured output.
    QCOMPARE(run.out, QByteArray());

    QCOMPARE(tree(binDir()), tree(package));
    QVERIFY(QFileInfo(binDir() + QStringLiteral("/movanta2") + platform::executableSuffix()).isExecutable());
    QCOMPARE(leftovers(), QStringList());

    // Registered for the user with the installed programs, not the package's.
    const QString record = readAll(InstallationFileManager::userDataDir() + QStringLiteral("/installation.xml"));
    QVERIFY2(record.contains(QStringLiteral("<Path>") + binDir() + QStringLiteral("/movanta2") + platform::executableSuffix()
                                    + QStringLiteral("</Path>")),
             qPrintable(record));
    const QJsonObject manifest =
        QJsonDocument::fromJson(readAll(InstallationFileManager::userDataDir() + QStringLiteral("/manifest-chrome.json"))
                                    .toUtf8())
            .object();
    // The browser manifest points at a separate program in the bin directory, not at the launcher.
    QCOMPARE(manifest.value(QStringLiteral("path")).toString(), binDir() + QStringLiteral("/sablo2Nm") + platform::executableSuffix());

    // The language given as de-DE on the command line is stored with an underscore.
    QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("language")), QStringLiteral("de_DE"));

    UpdateCheckerManager* schedule = UpdateCheckerManager::instance();
    QCOMPARE(schedule->getFrequency(), UpdateCheckerManager::daily);
    // Two minutes after the installation, at minute precision.
    const QDateTime first(before.date(), QTime(before.time().hour(), before.time().minute()));
    // The schedule stores only a weekday and a time, so the date is rebuilt. If the after bound
    // falls on the stored weekday, its date is used; otherwise the before date is. For example,
    // with before = Monday 23:59:30 and after = Tuesday 00:00:10, a stored Monday 23:59 gets
    // Monday's date and lies inside the range.
    const QDateTime stored(after.date().dayOfWeek() == schedule->getDayOfWeek() ? after.date() : before.date(),
                           schedule->getTime());
    QVERIFY2(stored >= first && stored <= after, qPrintable(stored.toString(Qt::ISODate)));
    QCOMPARE(schedule->getDayOfWeek(), stored.date().dayOfWeek());

    QVERIFY(!QFileInfo::exists(recordFile()));
}

void TestInstaller::installsOverEarlierInstallation()
{
    makeOldInstallation(10);
    // The installation is expected to keep this earlier schedule unchanged, as checked below.
    UpdateCheckerManager::instance()->setSchedule(UpdateCheckerManager::weekly, 3, QTime(7, 30));

    const Run run = runInstaller(installer, {QStringLiteral("--install"), QStringLiteral("--headless")});
    QCOMPARE(run.exitCode, 0);

    // The old launcher was run exactly once, with these arguments.
    QCOMPARE(readAll(recordFile()), QStringLiteral("--uninstall --headless\n"));
    QCOMPARE(tree(binDir()), tree(package));
    QCOMPARE(leftovers(), QStringList());

    UpdateCheckerManager* schedule = UpdateCheckerManager::instance();
    QCOMPARE(schedule->getFrequency(), UpdateCheckerManager::weekly);
    QCOMPARE(schedule->getDayOfWeek(), 3);
    QCOMPARE(schedule->getTime(), QTime(7, 30));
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

    // The output holds the user-facing text and the developer message, separated by one NUL byte.
    const QList<QByteArray> parts = run.out.split('\0');
    QCOMPARE(parts.size(), 2);
    const QString devMessage = QString::fromUtf8(parts.at(1));
    // The temporary directory's path must be the bin directory's path followed by a name without
    // quotes or slashes, that is, a sibling whose name starts with the bin directory's name.
    const QRegularExpression expected(QStringLiteral("^Could not rename temporary directory \"%1[^\"/]+\"\\.$")
                                          .arg(QRegularExpression::escape(binDir())));
    QVERIFY2(expected.match(devMessage).hasMatch(), qPrintable(devMessage));
    QCOMPARE(QString::fromUtf8(parts.at(0)),
             QStringLiteral("Pri inštalácii sa vyskytli problémy. Vyriešte ich a spustite inštaláciu znova.\n\n\n"
                            "Popis chyby:\n")
                 + devMessage);

    // The earlier installation still works.
    QVERIFY2(tree(binDir()) == old, "the earlier installation is gone or changed");
    // The failed installation must also have removed its temporary directory.
    QCOMPARE(leftovers(), QStringList());
}

void TestInstaller::uninstallRemovesInstallation()
{
    QCOMPARE(runInstaller(installer, {QStringLiteral("--install"), QStringLiteral("--headless")}).exitCode, 0);
    const QString userData = InstallationFileManager::userDataDir();
    QVERIFY(QFileInfo::exists(userData + QStringLiteral("/installation.xml")));

    // The uninstallation runs from the installed copy in the bin directory, not from the package.
    const Run run =
        runInstaller(binDir() + QStringLiteral("/movanta2-installer") + platform::executableSuffix(),
                     {QStringLiteral("--uninstall"), QStringLiteral("--headless")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray());
    // The whole bin directory is gone, including the running installer's own file.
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
    // Four thousand files make deleting the old installation slow enough for the polling loop to
    // catch it half done.
    const int fillerFiles = 4000;
    makeOldInstallation(fillerFiles);
    const QMap<QString, QByteArray> old = tree(binDir());
    const QMap<QString, QByteArray> fresh = tree(package);
    // The count of top-level entries of the complete old installation is the baseline that the
    // loop compares against.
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
        // The loop polls without sleeping so it can notice the first change as soon as possible.
        for (;;) {
            QVERIFY2(timer.elapsed() < 120000, "the installation did not touch the bin directory");
            QVERIFY(process.state() == QProcess::Running);
            if (QFileInfo::exists(binDir() + QStringLiteral("/licenses/package.txt")))
                break;
            // A listing of a moment when the directory is missing is empty.
            const int entries = QDir(binDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
            const int fillers = QDir(filler).entryList(QDir::Files).size();
            // Any change from the complete old state triggers the kill. For example, with 3 old
            // entries, a listing of 2 breaks the loop, and so does a filler count of 3999. A
            // listing of 0 is skipped because it is taken while the directory is briefly missing.
            if ((entries > 0 && entries != oldEntries) || (fillers > 0 && fillers != fillerFiles))
                break;
        }
    }
    process.kill();
    QVERIFY(process.waitForFinished());
    if (whileOldLauncherRuns)
        ::kill(readAll(blockFile).toInt(), SIGKILL);

    const QMap<QString, QByteArray> now = tree(binDir());
    // The bin directory must hold either the complete old tree or the complete new one; the
    // failure message reports how many files it holds instead.
    QVERIFY2(now == old || now == fresh, qPrintable(QStringLiteral("%1 files").arg(now.size())));
    // When killed while the old launcher ran, the installer had not yet touched the bin directory,
    // so only the old tree is accepted.
    if (whileOldLauncherRuns)
        QVERIFY2(now == old, "the earlier installation changed");
}

void TestInstaller::wizardConsentEnablesInstall()
{
    InstallerWindow window(false);
    window.show();
    auto* consent = window.findChild<QCheckBox*>(QStringLiteral("checkBox"));
    auto* install = window.findChild<QPushButton*>(QStringLiteral("btnInstall"));
    QVERIFY(consent && install);
    // The install button stays disabled until consent is checked, and unchecking consent disables
    // it again.
    QVERIFY(!install->isEnabled());
    consent->setChecked(true);
    QVERIFY(install->isEnabled());
    consent->setChecked(false);
    QVERIFY(!install->isEnabled());
}

void TestInstaller::wizardResultTexts()
{
    InstallerWindow window(false);
    window.show();
    auto* title = window.findChild<QLabel*>(QStringLiteral("lblResultTitle"));
    auto* text = window.findChild<QLabel*>(QStringLiteral("lblResultText"));
    auto* close = window.findChild<QPushButton*>(QStringLiteral("btnCancel"));
    auto* check = window.findChild<QCheckBox*>(QStringLiteral("chkCheckInstallation"));
    auto* pages = window.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    QVERIFY(title && text && close && check && pages);

    // A real uninstallation with nothing installed: there is nothing to remove.
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("btnUninstall")), Qt::LeftButton);
    // The close button stays disabled while the uninstallation runs and is enabled again once the
    // result title appears, which can take up to a minute.
    QVERIFY(!close->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(title->text(), QStringLiteral("Odinštalácia prebehla úspešne"), 60000);
    QVERIFY(close->isEnabled());
    QCOMPARE(text->text(), QString());
    QVERIFY(check->isHidden());

    // The slot is called by name. Its user message holds only spaces, and the expected text shows
    // the developer message "dev" in its place.
    QMetaObject::invokeMethod(&window, "onCtrlFinished", Q_ARG(bool, false), Q_ARG(QString, QStringLiteral("dev")),
                              Q_ARG(UserMessage, UserMessage(QStringLiteral("  "), QString())));
    QCOMPARE(title->text(), QStringLiteral("Odinštalácia zlyhala"));
    QCOMPARE(text->text(),
             QStringLiteral("Pri odinštalácii sa vyskytli problémy. Vyriešte ich a spustite odinštaláciu znova.\n\n\n"
                            "Popis chyby:\ndev"));

    // A fresh window that no uninstall click has switched, so its results read as an
    // installation's.
    InstallerWindow second(false);
    second.show();
    auto* title2 = second.findChild<QLabel*>(QStringLiteral("lblResultTitle"));
    auto* text2 = second.findChild<QLabel*>(QStringLiteral("lblResultText"));
    auto* check2 = second.findChild<QCheckBox*>(QStringLiteral("chkCheckInstallation"));
    QMetaObject::invokeMethod(&second, "onCtrlFinished", Q_ARG(bool, false), Q_ARG(QString, QStringLiteral("dev")),
                              Q_ARG(UserMessage, UserMessage(QStringLiteral("Súbor chýba."), QString())));
    QCOMPARE(title2->text(), QStringLiteral("Inštalácia zlyhala"));
    QCOMPARE(text2->text(),
             QStringLiteral("Pri inštalácii sa vyskytli problémy. Vyriešte ich a spustite inštaláciu znova.\n\n\n"
                            "Popis chyby:\nSúbor chýba."));
    // After a successful installation with an empty message, the installation check box is shown
    // and already checked.
    QMetaObject::invokeMethod(&second, "onCtrlFinished", Q_ARG(bool, true), Q_ARG(QString, QString()),
                              Q_ARG(UserMessage, UserMessage()));
    QCOMPARE(title2->text(), QStringLiteral("Inštalácia prebehla úspešne"));
    QVERIFY(!check2->isHidden());
    QVERIFY(check2->isChecked());
}

// An uninstallation goes on when the registration cannot be removed, and the
// log names what stayed.
void TestInstaller::failedUnregistrationIsLogged()
{
    // Making the registration path a directory with a file inside is what keeps the uninstallation
    // from removing the registration.
    const QString record = InstallationFileManager::installationFilePath(false);
    QVERIFY(QDir().mkpath(record));
    QFile keep(record + QStringLiteral("/keep"));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();

    WarningCatcher catcher;
    InstallerWorker worker;
    QSignalSpy finished(&worker, &InstallerWorker::finished);
    // The finished signal is counted immediately afterwards with no wait, so the uninstallation
    // must finish within this call.
    worker.startUninstallation();
    // The directory is removed before the checks, so that a failing check does not leave it behind
    // for later cases.
    const bool removed = QDir(record).removeRecursively();

    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY(removed);
    // At least one warning must name the registration path in native separators; on failure, all
    // captured warnings are printed.
    QVERIFY2(!catcher.containing(QDir::toNativeSeparators(record)).isEmpty(),
             qPrintable(catcher.warnings().join(QLatin1Char('\n'))));
}

MOVANTA_TEST_MAIN_GUI(TestInstaller)

#include "tst_installer.moc"
