#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFontDatabase>
#include <QIcon>
#include <QStyleFactory>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "data/database.h"
#include "dialogdriver.h"
#include "store/installationmanager.h"
#include "data/languagemanager.h"
#include "lockhelperprocess.h"
#include "data/lockmanager.h"
#include "openerstandin.h"
#include "platform/desktopopener.h"
#include "platform/systeminfo.h"
#include "repositorytestutil.h"
#include "testenvironment.h"
#include "ui/aboutdialog.h"
#include "ui/generalsettingsdialog.h"
#include "ui/progressdialog.h"
#include "ui/settingswindow.h"
#include "urlrecorder.h"
#include "descriptor/xml/xmldocument.h"
#include "keyboardfocus.h"
#include "xserver.h"
#include "utils/datafolder.h"

namespace {

// Closes every modal dialog that opens while it exists; also records whether
// the dialog offers its log ("Denník").
class DialogWatcher : public dialogdriver::DialogWatcher
{
public:
    DialogWatcher()
    {
        alsoRecord([](QWidget* dialog) {
            auto* log = dialog->findChild<QPushButton*>(QStringLiteral("btnLog"));
            return QVariantMap{{QStringLiteral("logButton"), log && log->isVisibleTo(dialog)}};
        });
    }
};

bool offersLog(const dialogdriver::SeenDialog& dialog)
{
    return dialog.extra.value(QStringLiteral("logButton")).toBool();
}

template <typename T>
T* child(QWidget* parent, const char* name)
{
    T* widget = parent->findChild<T*>(QLatin1String(name));
    if (!widget)
        qWarning("no child %s", name);
    return widget;
}

QString logDir()
{
    return DataFolder::log();
}

// An installed version as the product store keeps it.
QString putVersion(const QString& id, const QString& version)
{
    const Result<QString> name = InstallationManager::productDirName(id);
    const QString dir = InstallationManager::getProductsDir() + QLatin1Char('/') + name.value() + QLatin1Char('/') + version;
    repotest::writeFile(dir + QLatin1Char('/') + name.value() + QStringLiteral(".xml"),
                        repotest::plainDescriptor(id, version));
    repotest::writeFile(dir + QStringLiteral("/bin/app"), "binary");
    return dir;
}

QStringList versionsOf(const QString& id)
{
    const Result<QString> name = InstallationManager::productDirName(id);
    QStringList versions = QDir(InstallationManager::getProductsDir() + QLatin1Char('/') + name.value())
                               .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    versions.sort();
    return versions;
}

// The threads of this process (the clean-up's worker thread ends with its
// controller).
int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Sends the key to the widget that has the focus, as the keyboard would.
void pressKey(QWidget* window, Qt::Key key)
{
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : window, key);
}

// The start of the scripts that drive the real launcher's settings window
// on an X server, each step reported on a line of its own: starts
// "$launcher" ($pid), waits for the window ($win) and for its first still
// picture ($tiles). `shot` prints a hash of the
// window's picture; `settle` waits until the picture stays the same for
// half a second and differs from $1 (or equals $2 when given), and
// prints it; `tabs`, `visible` and `wait_for_progress` serve the steps
// that follow.
const QByteArray kSettingsWindowScript = R"SH(
"$launcher" &
pid=$!
shot() { xwd -silent -id "$win" | md5sum | cut -d' ' -f1; }
# Waits until the window's picture stays the same for half a second and
# differs from $1 (or equals $2 when given); prints it.
settle() {
    last=""; same=0; n=0
    while [ $n -lt 600 ]; do
        now=$(shot)
        if [ "$now" = "$last" ]; then same=$((same + 1)); else same=0; fi
        if [ $same -ge 4 ] && [ "$now" != "$1" ] && { [ -z "$2" ] || [ "$now" = "$2" ]; }; then
            echo "$now"; return 0
        fi
        last=$now; n=$((n + 1)); sleep 0.1
    done
    echo "timeout"; return 1
}
# Presses Tab $1 times.
tabs() { xdotool key --delay 60 $(seq -s ' ' 1 "$1" | sed 's/[0-9]\+/Tab/g'); }
# The first visible window whose name matches $1.
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
# Waits for the progress dialog ($progress) and reports it, or ends the
# script.
wait_for_progress() {
    progress=""
    n=0
    while [ -z "$progress" ] && [ $n -lt 600 ]; do
        progress=$(visible '^Movanta 2$')
        n=$((n + 1)); sleep 0.1
    done
    [ -n "$progress" ] || { echo "no progress dialog"; kill $pid; exit 0; }
    echo "progress"
}
win=""
n=0
while [ -z "$win" ] && [ $n -lt 600 ]; do
    if ! kill -0 $pid 2>/dev/null; then wait $pid; echo "ended early $?"; exit 0; fi
    win=$(xdotool search --onlyvisible --name '^Nastavenia$' 2>/dev/null | head -n 1)
    n=$((n + 1)); sleep 0.1
done
[ -n "$win" ] || { echo "no window"; kill $pid; exit 0; }
echo "window"
# The pointer stays off the window, and the window takes the keyboard
# itself, as it must for a user whose keys go to the window that has it.
xdotool mousemove 1200 900
tiles=$(settle none)
)SH";

// The end of those scripts: waits up to two minutes for the launcher to
// end and prints "exit <code>", or the names of the windows that keep it.
const QByteArray kLauncherEnd = R"SH(
n=0
while kill -0 $pid 2>/dev/null && [ $n -lt 1200 ]; do n=$((n + 1)); sleep 0.1; done
if kill -0 $pid 2>/dev/null; then
    echo "still running with: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' '|')"
    kill $pid; exit 0
fi
wait $pid
echo "exit $?"
)SH";

// Starts an X server of the test's own and, on it, sh with `arguments`.
bool startOnX(XServer& server, QProcess& run, const QStringList& arguments, QString* error)
{
    if (!server.start(error))
        return false;
    run.setProcessEnvironment(server.environment());
    run.start(QStringLiteral("sh"), arguments);
    if (run.waitForStarted())
        return true;
    *error = QStringLiteral("sh did not start: ") + run.errorString();
    return false;
}

// A folder of many empty files in folders of a thousand: a removal that
// takes seconds, without filling the disk.
bool writeEmptyFiles(const QString& path, int count)
{
    for (int i = 0; i < count; ++i) {
        const QString folder = path + QStringLiteral("/d%1").arg(i / 1000);
        if (i % 1000 == 0 && !QDir().mkpath(folder))
            return false;
        QFile file(folder + QStringLiteral("/f%1").arg(i));
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

// The real launcher's settings window on an X server of the test's own,
// driven from the keyboard only: the pointer stays off the window, so keys
// reach it only when it has the keyboard. Ends the launcher with the object.
class LauncherOnX
{
public:
    ~LauncherOnX()
    {
        if (launcher.state() != QProcess::NotRunning) {
            launcher.kill();
            launcher.waitForFinished();
        }
    }

    // Starts the X server with a screen of that size (and a window manager,
    // openbox, when `managed`) and the launcher without a URI, and waits for
    // its settings window; on failure tells why.
    bool start(QString* error, QSize screen = QSize(1280, 1024), bool managed = false)
    {
        if (!server.start(error, screen))
            return false;
        if (managed && !server.startWindowManager(error))
            return false;
        launcher.setProcessEnvironment(server.environment());
        launcher.setProcessChannelMode(QProcess::ForwardedChannels);
        launcher.start(testenv::binDir() + QStringLiteral("/movanta2"), QStringList());
        if (!launcher.waitForStarted()) {
            *error = QStringLiteral("the launcher did not start: ") + launcher.errorString();
            return false;
        }
        window = waitForWindow(QStringLiteral("Nastavenia"));
        if (window.isEmpty()) {
            *error = QStringLiteral("no settings window");
            return false;
        }
        (void)server.xdotool({QStringLiteral("mousemove"), QString::number(screen.width() - 5),
                              QString::number(screen.height() - 5)});
        return true;
    }

    // The id of the visible window with that title, once it is there; empty
    // when it does not come in time or the launcher ends first.
    QByteArray waitForWindow(const QString& title)
    {
        QByteArray id;
        (void)QTest::qWaitFor(
            [&] {
                for (const XServer::Window& shown : server.visibleWindows()) {
                    if (shown.name == title && shown.size.width() > 20)
                        id = shown.id;
                }
                return !id.isEmpty() || launcher.state() == QProcess::NotRunning;
            },
            keyboardfocus::kTimeoutMs);
        return id;
    }

    bool windowGone(const QByteArray& id)
    {
        return QTest::qWaitFor(
            [&] {
                for (const XServer::Window& shown : server.visibleWindows()) {
                    if (shown.id == id)
                        return false;
                }
                return true;
            },
            keyboardfocus::kTimeoutMs);
    }

    bool press(const QStringList& keys) { return keyboardfocus::press(server, keys); }

    // Where the settings window shows its focus frame once it has settled
    // (and differs from `differ`, when given).
    QRect frame(const QRect* differ = nullptr)
    {
        return keyboardfocus::settledFrame(server, window, &error, differ);
    }

    XServer server;
    QProcess launcher;
    QByteArray window;
    QString error;
};

// "Tab" `count` times.
QStringList tabs(int count)
{
    return QStringList(count, QStringLiteral("Tab"));
}

const QString kGeneralTitle = QStringLiteral("Všeobecné nastavenia");
const QString kCleanTitle = QStringLiteral("Odstraňovanie nepotrebných súborov");
const QString kCleaningText = QStringLiteral("Prebieha odstraňovanie nepotrebných súborov...");
const QString kCancelledText = QStringLiteral("Operácia bola zrušená.");
const QString kWaitingForOther = QStringLiteral("Čakanie na ukončenie iného odstraňovania súborov alebo odinštalácie.");

} // namespace

class TestSettingsWindow : public QObject
{
    Q_OBJECT

    SettingsWindow* window = nullptr;

    QStackedWidget* stack() { return child<QStackedWidget>(window, "stackedWidget"); }
    GeneralSettingsDialog* generalPage() { return window->findChild<GeneralSettingsDialog*>(); }

    // Opens the general page through its tile, as the user does.
    GeneralSettingsDialog* openGeneralPage()
    {
        child<QPushButton>(window, "lblGeneralSettings")->click();
        return generalPage();
    }

    // The general page with its advanced part shown, as the user opens it.
    GeneralSettingsDialog* openAdvancedGeneralPage()
    {
        GeneralSettingsDialog* page = openGeneralPage();
        showAdvanced(page);
        return page;
    }

    // Clicks "Odstrániť nepotrebné súbory" on the page: the dialog of the
    // clean-up that starts.
    QPointer<ProgressDialog> startCleanUp(GeneralSettingsDialog* page)
    {
        child<QPushButton>(page, "btnClean")->click();
        return window->findChild<ProgressDialog*>();
    }

    void showAdvanced(GeneralSettingsDialog* page)
    {
        auto* advanced = child<QWidget>(page, "pnlAdvanced");
        if (advanced->isHidden())
            emit child<QLabel>(page, "toggleAdvanced")->linkActivated(QString());
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void generalPageShowsLanguage_data();
    void generalPageShowsLanguage();
    void generalPageKeepsUpdatePanelHidden();
    void loggingSwitch_data();
    void loggingSwitch();
    void loggingFolderCannotBeCreated();
    void openLogsEnabledByFolderAtLoad();
    void openLogsOpensFolder();
    void openLogsWithoutHandler_data();
    void openLogsWithoutHandler();
    void cleanUpResult_data();
    void cleanUpResult();
    void cleanUpCancelled();
    void cancelStopsRemovalOfManyFiles_data();
    void cancelStopsRemovalOfManyFiles();
    void cleanUpWaitsForAnotherProcess();
    void taskKeepsWindowBusy();
    void closingWaitsForTask();
    void closingUnderXEndsTheProcess();

    void tilesOpenTheirPages_data();
    void tilesOpenTheirPages();
    void escapeOnTilePage();
    void reopeningDropsEdits();
    void pageButtonsReturn_data();
    void pageButtonsReturn();
    void closeButtonClosesWindow();
    void fixedSize();

    void realWindowUnderX();
    void focusShownUnderX();
    void uninstallCancelledWithKeysUnderX_data();
    void uninstallCancelledWithKeysUnderX();
    void keyboardBackAfterDialogUnderX_data();
    void keyboardBackAfterDialogUnderX();
    void pagesShowFocusUnderX_data();
    void pagesShowFocusUnderX();
};

void TestSettingsWindow::initTestCase()
{
    // As the launcher sets itself up: the style, the fonts, the style sheet.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFontDatabase::addApplicationFont(QStringLiteral(":/files/SourceSans3-Regular.ttf"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/files/SourceSans3-Semibold.ttf"));
    QFile sheet(QStringLiteral(":/files/kvo.css"));
    QVERIFY(sheet.open(QIODevice::ReadOnly | QIODevice::Text));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));

    QVERIFY(XmlDocument::init().isOk());
    registerResultMetaTypes();
    // Its refresh thread runs from here on; the thread counts below leave it out.
    LockManager::instance();
    // The settings mode ends the process with its last window; here the
    // test runs on after "Zavrieť" (the real launcher is run below).
    QApplication::setQuitOnLastWindowClosed(false);
}

void TestSettingsWindow::init()
{
    QDir(logDir()).removeRecursively();
    QFile::remove(logDir());
    QDir(InstallationManager::getProductsDir()).removeRecursively();
    InstallationManager::instance()->resetCache();
    LanguageManager::instance()->saveUserLanguage(QString());
    QLocale::setDefault(QLocale(QLocale::Slovak, QLocale::Slovakia));
    platform::setDesktopOpener(QString());

    window = new SettingsWindow(nullptr);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

void TestSettingsWindow::cleanup()
{
    delete window;
    window = nullptr;
}

void TestSettingsWindow::generalPageShowsLanguage_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("notice");
    QTest::addColumn<QString>("saved");

    QTest::addRow("sk") << "sk_SK" << "sk_SK" << "Slovenčina" << false << "sk_SK";
    QTest::addRow("en") << "en_US" << "en_US" << "English" << false << "en_US";
    QTest::addRow("en stored, running de") << "en_GB" << "de_DE" << "English" << true << "en_US";
    QTest::addRow("de") << "de_AT" << "de_DE" << "Deutsch" << false << "de_DE";
    // Any other language shows Slovak, the language the interface already
    // shows in under it: nothing changes at the next start.
    QTest::addRow("other") << "fr_FR" << "fr_FR" << "Slovenčina" << false << "sk_SK";
    QTest::addRow("other stored, running en") << "fr_FR" << "en_US" << "Slovenčina" << true << "sk_SK";
}

// The page shows the stored language mapped to its three choices; saving
// stores the shown choice for the user and tells about the next start only
// when it differs from the running language.
void TestSettingsWindow::generalPageShowsLanguage()
{
    QFETCH(QString, stored);
    QFETCH(QString, running);
    QFETCH(QString, shown);
    QFETCH(bool, notice);
    QFETCH(QString, saved);

    LanguageManager::instance()->saveUserLanguage(stored);
    QLocale::setDefault(QLocale(running));
    GeneralSettingsDialog* page = openGeneralPage();
    auto* languages = child<QComboBox>(page, "txtLanguage");
    QCOMPARE(languages->currentText(), shown);
    QVERIFY(!child<QPushButton>(page, "btnSave")->isEnabled());
    // Away and back: "Uložiť zmeny" is enabled, the choice is the shown one.
    const int shownIndex = languages->currentIndex();
    languages->setCurrentIndex((shownIndex + 1) % languages->count());
    languages->setCurrentIndex(shownIndex);
    QVERIFY(child<QPushButton>(page, "btnSave")->isEnabled());

    DialogWatcher watcher;
    QSignalSpy closed(page, &GeneralSettingsDialog::closed);
    child<QPushButton>(page, "btnSave")->click();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.at(0).at(0).toBool(), true);
    if (notice) {
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen.at(0).className, QStringLiteral("InfoDialog"));
        QCOMPARE(watcher.seen.at(0).title, kGeneralTitle);
        QCOMPARE(watcher.seen.at(0).text, QStringLiteral("Zmena jazyka sa prejaví pri ďalšom spustení aplikácie."));
        QVERIFY(!offersLog(watcher.seen.at(0)));
    } else {
        QCOMPARE(watcher.seen.size(), 0);
    }
    QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("language")), saved);
    QCOMPARE(stack()->currentIndex(), 0);
}

void TestSettingsWindow::generalPageKeepsUpdatePanelHidden()
{
    GeneralSettingsDialog* page = openGeneralPage();
    QVERIFY(!child<QWidget>(page, "pnlUnix")->isVisible());
    // The notice sends the user to the maker's updater application, which
    // not every platform has.
    QCOMPARE(child<QWidget>(page, "pnlWin")->isVisible(), platform::hasUpdaterApplication());
    QVERIFY(!child<QWidget>(page, "btnUpdateCheck")->isVisible());
    QCOMPARE(child<QLabel>(page, "lblSubTitle")->text(), QStringLiteral("Nastavenie jazyka a rozšírené nastavenia"));

    // The advanced panel flips with its link and keeps its state when the
    // page is opened again.
    QVERIFY(!child<QWidget>(page, "pnlAdvanced")->isVisible());
    showAdvanced(page);
    QVERIFY(child<QWidget>(page, "pnlAdvanced")->isVisible());
    QVERIFY(child<QLabel>(page, "toggleAdvanced")->property("checked").toBool());
    pressKey(window, Qt::Key_Escape);
    openGeneralPage();
    QVERIFY(child<QWidget>(page, "pnlAdvanced")->isVisible());
    QVERIFY(!child<QWidget>(page, "pnlUnix")->isVisible());
}

void TestSettingsWindow::loggingSwitch_data()
{
    QTest::addColumn<bool>("folderBefore");
    QTest::addColumn<bool>("check");

    QTest::addRow("switch on") << false << true;
    QTest::addRow("switch off") << true << false;
    QTest::addRow("stays on") << true << true;
    QTest::addRow("stays off") << false << false;
}

// Logging is the log folder: saving with the box checked creates it,
// unchecked removes it with every file in it; nothing else changes.
void TestSettingsWindow::loggingSwitch()
{
    QFETCH(bool, folderBefore);
    QFETCH(bool, check);
    // Files and folders made in the session are readable by all.
    const testenv::OpenUmask umask;

    const QStringList files{QStringLiteral("2026-12-14_10-00-00_123.txt"), QStringLiteral("2026-12-14_10-00-00_123.err.txt"),
                            QStringLiteral("2026-12-14_10-00-01_456-nm.txt"), QStringLiteral("old/kept.txt")};
    if (folderBefore) {
        for (const QString& file : files)
            QVERIFY(repotest::writeFile(logDir() + QLatin1Char('/') + file, "log line\n"));
    }

    GeneralSettingsDialog* page = openAdvancedGeneralPage();
    auto* box = child<QCheckBox>(page, "cbCreateLog");
    QCOMPARE(box->isChecked(), folderBefore);
    box->setChecked(check);
    QCOMPARE(child<QPushButton>(page, "btnSave")->isEnabled(), check != folderBefore);
    if (check == folderBefore) {
        box->setChecked(!check);
        box->setChecked(check);
    }

    DialogWatcher watcher;
    QSignalSpy closed(page, &GeneralSettingsDialog::closed);
    child<QPushButton>(page, "btnSave")->click();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.at(0).at(0).toBool(), true);
    QCOMPARE(watcher.seen.size(), 0);

    QCOMPARE(QFileInfo(logDir()).isDir(), check);
    if (check && folderBefore) {
        for (const QString& file : files)
            QVERIFY2(QFile::exists(logDir() + QLatin1Char('/') + file), qPrintable(file));
    }
    if (check && !folderBefore) {
        QCOMPARE(QDir(logDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        // The logs in it are the user's alone.
        QVERIFY(testenv::isPrivate(logDir()));
    }
}

// A file where the folder belongs: the user learns that logging could not
// be switched on, the log gets the reason, and the page is still left.
void TestSettingsWindow::loggingFolderCannotBeCreated()
{
    QVERIFY(repotest::writeFile(logDir(), "not a folder"));
    GeneralSettingsDialog* page = openAdvancedGeneralPage();
    child<QCheckBox>(page, "cbCreateLog")->setChecked(true);

    DialogWatcher watcher;
    QSignalSpy closed(page, &GeneralSettingsDialog::closed);
    // The error dialog logs the trace: the folder, the system's reason and
    // where saving failed.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QRegularExpression::escape(QDir::toNativeSeparators(logDir()))
                                                + QStringLiteral(".*File exists.*on_btnSave_clicked"),
                                            QRegularExpression::DotMatchesEverythingOption));
    child<QPushButton>(page, "btnSave")->click();
    QCOMPARE(watcher.seen.size(), 1);
    QCOMPARE(watcher.seen.at(0).className, QStringLiteral("ErrorDialog"));
    QCOMPARE(watcher.seen.at(0).title, kGeneralTitle);
    QCOMPARE(watcher.seen.at(0).text, QStringLiteral("Nepodarilo sa zapnúť zaznamenávanie udalostí."));
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.at(0).at(0).toBool(), true);
    QCOMPARE(stack()->currentIndex(), 0);
    QVERIFY(QFileInfo(logDir()).isFile());
}

// "Otvoriť záznamy" follows the folder as it was when the page was loaded;
// a folder that vanished since then opens nothing and says nothing.
void TestSettingsWindow::openLogsEnabledByFolderAtLoad()
{
    QTemporaryDir openerDir;
    const QString opener = openerstandin::make(openerDir.path(), 0);
    QVERIFY(!opener.isEmpty());
    platform::setDesktopOpener(opener);

    GeneralSettingsDialog* page = openAdvancedGeneralPage();
    auto* open = child<QPushButton>(page, "btnOpenLogs");
    QVERIFY(!open->isEnabled());

    QVERIFY(QDir().mkpath(logDir()));
    QVERIFY(!open->isEnabled());
    pressKey(window, Qt::Key_Escape);
    openGeneralPage();
    QVERIFY(open->isEnabled());
    // The box does not decide it.
    child<QCheckBox>(page, "cbCreateLog")->setChecked(false);
    QVERIFY(open->isEnabled());

    QVERIFY(QDir(logDir()).removeRecursively());
    DialogWatcher watcher;
    // The click, the desktop services and any dialog run within click().
    open->click();
    QCOMPARE(openerstandin::noted(opener), QStringList());
    QCOMPARE(watcher.seen.size(), 0);
}

void TestSettingsWindow::openLogsOpensFolder()
{
    QTemporaryDir openerDir;
    const QString opener = openerstandin::make(openerDir.path(), 0);
    QVERIFY(!opener.isEmpty());
    platform::setDesktopOpener(opener);
    QVERIFY(QDir().mkpath(logDir()));

    GeneralSettingsDialog* page = openAdvancedGeneralPage();
    DialogWatcher watcher;
    child<QPushButton>(page, "btnOpenLogs")->click();
    QTRY_COMPARE_WITH_TIMEOUT(openerstandin::noted(opener), QStringList{QDir(logDir()).absolutePath()}, 60000);
    // The opener's answer reaches the page; a success says nothing.
    QTest::qWait(300);
    QCOMPARE(watcher.seen.size(), 0);
    QCOMPARE(stack()->currentIndex(), 2);
}

void TestSettingsWindow::openLogsWithoutHandler_data()
{
    QTest::addColumn<int>("openerExitCode"); // -1: no opener on the path

    QTest::addRow("no opener") << -1;
    // The opener starts, finds nothing that opens folders and says so in its
    // exit code only.
    QTest::addRow("opener finds no program") << 3;
    QTest::addRow("the program fails") << 4;
}

// Without anything that opens folders the user is told where the logs are.
void TestSettingsWindow::openLogsWithoutHandler()
{
    QFETCH(int, openerExitCode);

    QVERIFY(QDir().mkpath(logDir()));
    QTemporaryDir openerDir;
    if (openerExitCode >= 0) {
        const QString opener = openerstandin::make(openerDir.path(), openerExitCode);
        QVERIFY(!opener.isEmpty());
        platform::setDesktopOpener(opener);
    }
    // Whatever the platform would start to open a folder is out of reach.
    QTemporaryDir emptyPath;
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(emptyPath.path()));
    // Qt's desktop services report success as soon as they have started an
    // opener, whatever the opener then finds; the page must not trust them.
    UrlRecorder starts;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &starts, "open");
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });

    GeneralSettingsDialog* page = openAdvancedGeneralPage();
    DialogWatcher watcher;
    child<QPushButton>(page, "btnOpenLogs")->click();
    qputenv("PATH", oldPath);

    QVERIFY(watcher.waitFor(1, 60000));
    QCOMPARE(watcher.seen.size(), 1);
    QCOMPARE(watcher.seen.at(0).className, QStringLiteral("ErrorDialog"));
    QCOMPARE(watcher.seen.at(0).title, kGeneralTitle);
    QCOMPARE(watcher.seen.at(0).text, QStringLiteral("Priečinok so záznamami sa nepodarilo otvoriť."));
    QCOMPARE(watcher.seen.at(0).informativeText, QDir::toNativeSeparators(QDir(logDir()).absolutePath()));
    QCOMPARE(watcher.seen.at(0).advice, QStringLiteral("Otvorte tento priečinok v správcovi súborov."));
    QCOMPARE(stack()->currentIndex(), 2);
}

void TestSettingsWindow::cleanUpResult_data()
{
    QTest::addColumn<bool>("inUse");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("advice");
    QTest::addColumn<QStringList>("versionsAfter");

    QTest::addRow("success") << false << "InfoDialog" << "Odstránenie nepotrebných súborov prebehlo úspešne."
                             << QString() << QStringList{"2.0"};
    // A version in use cannot be removed.
    QTest::addRow("failure") << true << "ErrorDialog" << "Jeden alebo viac súborov nebolo možné odstrániť."
                             << "Skúste operáciu vykonať neskôr." << QStringList{"1.0", "2.0"};
}

// The clean-up runs under a progress dialog and ends with one result dialog;
// its worker thread is gone afterwards.
void TestSettingsWindow::cleanUpResult()
{
    QFETCH(bool, inUse);
    QFETCH(QString, dialog);
    QFETCH(QString, text);
    QFETCH(QString, advice);
    QFETCH(QStringList, versionsAfter);

    const QString old = putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
    putVersion(QStringLiteral("app"), QStringLiteral("2.0"));
    QSharedPointer<LockManager::Lock> lock;
    if (inUse) {
        const auto taken = LockManager::instance()->lockUseLock(old);
        QVERIFY(taken.isOk() && taken.value());
        lock = taken.value();
    }

    GeneralSettingsDialog* page = openAdvancedGeneralPage();
    const int threads = threadCount();
    DialogWatcher watcher;
    const QPointer<ProgressDialog> progress = startCleanUp(page);
    QVERIFY(progress);
    QCOMPARE(child<QLabel>(progress, "lblTitle")->text(), kCleanTitle);
    QTRY_COMPARE_WITH_TIMEOUT(watcher.seen.size(), 1, 60000);
    QCOMPARE(watcher.seen.at(0).className, dialog);
    QCOMPARE(watcher.seen.at(0).title, kCleanTitle);
    QCOMPARE(watcher.seen.at(0).text, text);
    QCOMPARE(watcher.seen.at(0).advice, advice);
    QVERIFY(!offersLog(watcher.seen.at(0)) || dialog == QLatin1String("ErrorDialog"));
    QCOMPARE(versionsOf(QStringLiteral("app")), versionsAfter);
    QVERIFY(!progress || !progress->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threads, 30000);
}

// A cancelled clean-up ends as cancelled: the progress dialog goes, the user
// is told that it was cancelled (no success), the worker thread ends, and
// the page can clean again.
void TestSettingsWindow::cleanUpCancelled()
{
    putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
    putVersion(QStringLiteral("app"), QStringLiteral("2.0"));
    LockManager::instance();
    // Another connection holds the lock database: the removal of the old
    // version waits there until the cancel has been requested.
    {
        QSqlDatabase blocker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("blocker"));
        blocker.setDatabaseName(DataFolder::user() + QStringLiteral("/lock.sqlite"));
        QVERIFY(blocker.open());
        QSqlQuery query(blocker);
        QVERIFY(query.exec(QStringLiteral("BEGIN EXCLUSIVE TRANSACTION")));

        GeneralSettingsDialog* page = openAdvancedGeneralPage();
        const int threads = threadCount();
        DialogWatcher watcher;
        const QPointer<ProgressDialog> progress = startCleanUp(page);
        QVERIFY(progress);
        QTRY_VERIFY_WITH_TIMEOUT(progress->isVisible(), 30000);
        child<QPushButton>(progress, "lblCancel")->click();
        QVERIFY(progress->isVisible());
        QVERIFY(query.exec(QStringLiteral("ROLLBACK")));

        QTRY_VERIFY_WITH_TIMEOUT(!progress || !progress->isVisible(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threads, 30000);
        QTest::qWait(200);
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen.at(0).className, QStringLiteral("InfoDialog"));
        QCOMPARE(watcher.seen.at(0).title, kCleanTitle);
        QCOMPARE(watcher.seen.at(0).text, kCancelledText);

        // The new run has a dialog of its own, untouched by the cancel.
        const QPointer<ProgressDialog> second = startCleanUp(page);
        QVERIFY(second && second != progress);
        QVERIFY(second->isVisible());
        QVERIFY(child<QLabel>(second, "mainText")->text() != QStringLiteral("Prebieha rušenie operácie..."));
        QTRY_COMPARE_WITH_TIMEOUT(watcher.seen.size(), 2, 60000);
        QCOMPARE(watcher.seen.at(1).className, QStringLiteral("InfoDialog"));
        QCOMPARE(watcher.seen.at(1).text, QStringLiteral("Odstránenie nepotrebných súborov prebehlo úspešne."));
        QCOMPARE(versionsOf(QStringLiteral("app")), QStringList({"2.0"}));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("blocker"));
}

void TestSettingsWindow::cancelStopsRemovalOfManyFiles_data()
{
    QTest::addColumn<bool>("closeWindow");
    QTest::addRow("Zrušiť") << false;
    QTest::addRow("closing the window") << true;
}

// A leftover of many small files takes seconds to remove. A cancel, or
// closing the window, while it is removed stops the removal before its next
// entry: the rest stays, the store stays marked for the next clean-up
// (which finishes it), and the user is told that the clean-up was cancelled,
// never that it succeeded; a closing window shows no dialog at all and
// closes once the task has ended.
void TestSettingsWindow::cancelStopsRemovalOfManyFiles()
{
    QFETCH(bool, closeWindow);
    putVersion(QStringLiteral("app"), QStringLiteral("2.0"));
    const QString leftover = InstallationManager::getProductsDir() + QStringLiteral("/app/1.0.AbC123.del");
    constexpr int kFiles = 30000;
    QVERIFY(testenv::writeManyFiles(leftover, kFiles));
    Database::connection()->putSettingsValue(QStringLiteral("dirty"), QStringLiteral("false"));

    GeneralSettingsDialog* page = openAdvancedGeneralPage();
    const int threads = threadCount();
    DialogWatcher watcher;
    const QPointer<ProgressDialog> progress = startCleanUp(page);
    QVERIFY(progress);
    QTRY_VERIFY_WITH_TIMEOUT(
        !progress || child<QLabel>(progress, "subText")->text() == QStringLiteral("Odstraňovanie dočasných súborov..."),
        60000);
    QVERIFY2(progress, "the clean-up ended before it removed the leftover");
    if (closeWindow) {
        QVERIFY(!window->close());
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 60000);
    } else {
        child<QPushButton>(progress, "lblCancel")->click();
        QTRY_VERIFY_WITH_TIMEOUT(watcher.seen.size() > 0, 60000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threads, 30000);
    const int left = testenv::countFiles(leftover);
    QVERIFY2(left > 0, "the removal ran to its end");
    if (closeWindow) {
        QCOMPARE(watcher.seen.size(), 0);
    } else {
        QCOMPARE(watcher.seen.size(), 1);
        QCOMPARE(watcher.seen.at(0).className, QStringLiteral("InfoDialog"));
        QCOMPARE(watcher.seen.at(0).title, kCleanTitle);
        QCOMPARE(watcher.seen.at(0).text, kCancelledText);
        QVERIFY(window->isVisible());
    }
    QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("true"));

    InstallationManager::instance()->cleanIfDirty([](bool, QString, int) {});
    QVERIFY(!QFileInfo::exists(leftover));
    QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("false"));
}

// Another launcher process (a second settings window, say) cleans the
// store: this window's clean-up waits, shows that it waits and removes
// nothing meanwhile; then it runs, and both succeed.
void TestSettingsWindow::cleanUpWaitsForAnotherProcess()
{
    putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
    putVersion(QStringLiteral("app"), QStringLiteral("2.0"));
    LockHelperProcess other;
    // The other process's clean-up holds before it removes anything.
    QCOMPARE(other.call(QStringLiteral("clean\tOdstraňovanie nepoužívaných produktov...")), QStringLiteral("paused"));

    GeneralSettingsDialog* page = openAdvancedGeneralPage();
    DialogWatcher watcher;
    const QPointer<ProgressDialog> progress = startCleanUp(page);
    QVERIFY(progress);
    // A clean-up that does not wait ends, and its dialog goes.
    QTRY_VERIFY_WITH_TIMEOUT(!progress || child<QLabel>(progress, "subText")->text() == kWaitingForOther, 60000);
    QVERIFY2(progress, "the clean-up did not wait");
    QVERIFY(progress->isVisible());
    QCOMPARE(watcher.seen.size(), 0);
    QCOMPARE(versionsOf(QStringLiteral("app")), QStringList({"1.0", "2.0"}));

    other.send(QStringLiteral("resume"));
    QCOMPARE(other.reply(), QStringLiteral("cleaned true"));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.seen.size(), 1, 60000);
    QCOMPARE(watcher.seen.at(0).className, QStringLiteral("InfoDialog"));
    QCOMPARE(watcher.seen.at(0).text, QStringLiteral("Odstránenie nepotrebných súborov prebehlo úspešne."));
    QCOMPARE(versionsOf(QStringLiteral("app")), QStringList({"2.0"}));
    QVERIFY2(other.quit(), qPrintable(other.errorOutput()));
}

// While the clean-up waits for the lock database that another launcher
// holds, the window runs nothing else: the page's controls and the tiles are
// disabled and Escape keeps the page. The one task ends with its outcome and
// the window is usable again.
void TestSettingsWindow::taskKeepsWindowBusy()
{
    putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
    putVersion(QStringLiteral("app"), QStringLiteral("2.0"));
    LockHelperProcess other;
    QCOMPARE(other.call(QStringLiteral("hold")), QStringLiteral("held"));

    GeneralSettingsDialog* page = openAdvancedGeneralPage();
    DialogWatcher watcher;
    auto* clean = child<QPushButton>(page, "btnClean");
    clean->click();
    const QPointer<ProgressDialog> progress = window->findChild<ProgressDialog*>();
    QVERIFY(progress && progress->isVisible());
    QVERIFY(progress->isEnabled());
    QVERIFY(!clean->isEnabled());
    QVERIFY(!child<QPushButton>(page, "btnSave")->isEnabled());
    QVERIFY(!child<QPushButton>(window, "lblProductSettings")->isEnabled());
    clean->click();
    QCOMPARE(window->findChildren<ProgressDialog*>().size(), 1);
    QTest::keyClick(window, Qt::Key_Escape);
    QCOMPARE(stack()->currentWidget(), page);

    QCOMPARE(other.call(QStringLiteral("unhold")), QStringLiteral("unheld"));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.seen.size(), 1, 60000);
    QCOMPARE(watcher.seen.at(0).className, QStringLiteral("InfoDialog"));
    QCOMPARE(versionsOf(QStringLiteral("app")), QStringList({"2.0"}));
    QTest::qWait(300);
    QCOMPARE(watcher.seen.size(), 1);
    QVERIFY(clean->isEnabled());
    QVERIFY(child<QPushButton>(window, "lblProductSettings")->isEnabled());
    QTest::keyClick(window, Qt::Key_Escape);
    QCOMPARE(stack()->currentIndex(), 0);
}

// Closing the window while the clean-up waits cancels it; the window stays
// until the task has ended, then closes without an outcome. The unfinished
// clean-up leaves the store marked dirty, and the next one finishes it.
void TestSettingsWindow::closingWaitsForTask()
{
    putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
    putVersion(QStringLiteral("app"), QStringLiteral("2.0"));
    // What an earlier removal left behind, for the clean-up to finish.
    const QString stale = InstallationManager::getProductsDir() + QLatin1Char('/')
        + InstallationManager::productDirName(QStringLiteral("app")).value() + QStringLiteral("/0.9.abcdef.del");
    QVERIFY(repotest::writeFile(stale + QStringLiteral("/bin/app"), "binary"));
    Database::connection()->putSettingsValue(QStringLiteral("dirty"), QStringLiteral("false"));
    LockHelperProcess other;
    QCOMPARE(other.call(QStringLiteral("hold")), QStringLiteral("held"));

    GeneralSettingsDialog* page = openAdvancedGeneralPage();
    const int threads = threadCount();
    DialogWatcher watcher;
    const QPointer<ProgressDialog> progress = startCleanUp(page);
    QVERIFY(progress && progress->isVisible());
    // The clean-up waits for the lock database from just after this line.
    QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(progress, "mainText")->text(), kCleaningText, 30000);
    QTest::qWait(1000);

    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    QCOMPARE(child<QLabel>(progress, "mainText")->text(), QStringLiteral("Prebieha rušenie operácie..."));
    QTest::qWait(1000);
    QVERIFY(window->isVisible());
    QVERIFY(threadCount() > threads);

    QCOMPARE(other.call(QStringLiteral("unhold")), QStringLiteral("unheld"));
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(threadCount(), threads, 30000);
    QCOMPARE(watcher.seen.size(), 0);
    QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("true"));
    QVERIFY(QFileInfo::exists(stale));

    InstallationManager::instance()->cleanIfDirty([](bool, QString, int) {});
    QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("false"));
    QVERIFY(!QFileInfo::exists(stale));
}

void TestSettingsWindow::tilesOpenTheirPages_data()
{
    QTest::addColumn<QString>("tile");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("pageClass");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("icon");

    QTest::addRow("products") << "lblProductSettings" << 1 << "ProductSettingsDialog" << "\n\n\nNastavenie\nproduktov"
                              << "Nastavenia_produktov";
    QTest::addRow("general") << "lblGeneralSettings" << 2 << "GeneralSettingsDialog" << "\n\n\nVšeobecné\nnastavenia"
                             << "Vseobecne_nastavenia";
    QTest::addRow("network") << "lblNetworkSettings" << 3 << "NetworkSettingsDialog" << "\n\n\nSieťové\nnastavenia"
                             << "Sietove_nastavenia";
    QTest::addRow("about") << "lblAbout" << 4 << "AboutDialog" << "\n\n\nInformácie\no aplikácii"
                           << "Informacie_o_aplikacii";
}

// Each tile shows its page; Escape brings the tiles back with the focus on
// the tile that opened the page.
void TestSettingsWindow::tilesOpenTheirPages()
{
    QFETCH(QString, tile);
    QFETCH(int, index);
    QFETCH(QString, pageClass);
    QFETCH(QString, text);
    QFETCH(QString, icon);

    auto* button = child<QPushButton>(window, qPrintable(tile));
    QCOMPARE(button->text(), text);
    QCOMPARE(button->property("class").toString(), QStringLiteral("kvo-button-tile"));
    QCOMPARE(button->styleSheet(),
             QStringLiteral("QPushButton {background-image: url(\":/pixmaps/%1_OFF.svg\");} "
                            "QPushButton:hover {background-image: url(\":/pixmaps/%1_ON.svg\");}")
                 .arg(icon));
    for (const char* state : {"_OFF.svg", "_ON.svg"}) {
        const QString image = QStringLiteral(":/pixmaps/") + icon + QLatin1String(state);
        QVERIFY2(!QIcon(image).pixmap(QSize(64, 64)).isNull(), qPrintable(image));
    }
    button->click();
    QCOMPARE(stack()->currentIndex(), index);
    QCOMPARE(QString::fromLatin1(stack()->currentWidget()->metaObject()->className()), pageClass);
    QCOMPARE(stack()->currentWidget()->parentWidget(), stack());

    pressKey(window, Qt::Key_Escape);
    QCOMPARE(stack()->currentIndex(), 0);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(button));
}

void TestSettingsWindow::escapeOnTilePage()
{
    child<QPushButton>(window, "lblAbout")->setFocus();
    QTest::keyClick(window, Qt::Key_Escape);
    QCOMPARE(stack()->currentIndex(), 0);
    QCOMPARE(QApplication::focusWidget(), window);
    // Other keys leave the tiles alone.
    QTest::keyClick(window, Qt::Key_A);
    QCOMPARE(stack()->currentIndex(), 0);
}

// A page left with Escape forgets what was edited there: opening it again
// shows the stored values (the product page builds its table anew).
void TestSettingsWindow::reopeningDropsEdits()
{
    GeneralSettingsDialog* general = openGeneralPage();
    showAdvanced(general);
    child<QComboBox>(general, "txtLanguage")->setCurrentIndex(2);
    child<QCheckBox>(general, "cbCreateLog")->setChecked(true);
    pressKey(window, Qt::Key_Escape);
    QCOMPARE(stack()->currentIndex(), 0);
    QVERIFY(!QFileInfo::exists(logDir()));
    QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("language")), QString());
    openGeneralPage();
    QCOMPARE(child<QComboBox>(general, "txtLanguage")->currentText(), QStringLiteral("Slovenčina"));
    QVERIFY(!child<QCheckBox>(general, "cbCreateLog")->isChecked());
    QVERIFY(!child<QPushButton>(general, "btnSave")->isEnabled());
    pressKey(window, Qt::Key_Escape);

    child<QPushButton>(window, "lblNetworkSettings")->click();
    QWidget* network = stack()->currentWidget();
    auto* automatic = child<QRadioButton>(network, "rbProxyAtomatic");
    auto* direct = child<QRadioButton>(network, "rbProxyDirect");
    QVERIFY(automatic && direct);
    QVERIFY(automatic->isChecked());
    direct->click();
    QVERIFY(direct->isChecked());
    pressKey(window, Qt::Key_Escape);
    child<QPushButton>(window, "lblNetworkSettings")->click();
    QVERIFY(automatic->isChecked());
    pressKey(window, Qt::Key_Escape);

    child<QPushButton>(window, "lblProductSettings")->click();
    auto* products = child<QScrollArea>(stack()->currentWidget(), "products");
    QVERIFY(products);
    QPointer<QWidget> table = products->widget();
    pressKey(window, Qt::Key_Escape);
    child<QPushButton>(window, "lblProductSettings")->click();
    QVERIFY(products->widget() != table.data());
}

void TestSettingsWindow::pageButtonsReturn_data()
{
    QTest::addColumn<QString>("tile");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("success");

    QTest::addRow("products, Zavrieť") << "lblProductSettings" << "btnCancel" << false;
    QTest::addRow("general, Zrušiť") << "lblGeneralSettings" << "btnCancel" << false;
    QTest::addRow("general, Uložiť zmeny") << "lblGeneralSettings" << "btnSave" << true;
    QTest::addRow("network, Zrušiť") << "lblNetworkSettings" << "btnCancel" << false;
    QTest::addRow("about, Zavrieť") << "lblAbout" << "btnCancel" << false;
}

// Saving and cancelling both return to the tiles, with the focus on the
// tile that opened the page.
void TestSettingsWindow::pageButtonsReturn()
{
    QFETCH(QString, tile);
    QFETCH(QString, button);
    QFETCH(bool, success);

    child<QPushButton>(window, qPrintable(tile))->click();
    QWidget* page = stack()->currentWidget();
    QVERIFY(page != stack()->widget(0));
    QSignalSpy closed(page, SIGNAL(closed(bool)));
    auto* pageButton = child<QPushButton>(page, qPrintable(button));
    // "Uložiť zmeny" is enabled by a change.
    if (button == QLatin1String("btnSave")) {
        child<QComboBox>(page, "txtLanguage")->setCurrentIndex(1);
        child<QComboBox>(page, "txtLanguage")->setCurrentIndex(0);
    }
    DialogWatcher watcher;
    pageButton->click();
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed.at(0).at(0).toBool(), success);
    QCOMPARE(stack()->currentIndex(), 0);
    QCOMPARE(QApplication::focusWidget(), child<QWidget>(window, qPrintable(tile)));
}

void TestSettingsWindow::closeButtonClosesWindow()
{
    auto* close = child<QPushButton>(stack()->widget(0), "btnCancel");
    QCOMPARE(close->text(), QStringLiteral("Zavrieť"));
    close->click();
    QVERIFY(!window->isVisible());
}

void TestSettingsWindow::fixedSize()
{
    QCOMPARE(window->windowTitle(), QStringLiteral("Nastavenia"));
    QCOMPARE(window->minimumSize(), window->maximumSize());
    QVERIFY(window->width() >= 667);
    QVERIFY(window->height() >= 495);
    // Every page fits.
    for (int i = 0; i < stack()->count(); ++i) {
        const QSize need = stack()->widget(i)->minimumSizeHint();
        QVERIFY2(stack()->width() >= need.width() && stack()->height() >= need.height(),
                 qPrintable(QStringLiteral("%1 needs %2x%3, the window gives it %4x%5")
                                .arg(QLatin1String(stack()->widget(i)->metaObject()->className()))
                                .arg(need.width())
                                .arg(need.height())
                                .arg(stack()->width())
                                .arg(stack()->height())));
    }
}

// The real launcher under an X server, its clean-up running (it waits for
// the lock database that another launcher holds): the settings window is
// asked to close, as its close button does through a window manager. The
// window stays while the task runs, the process ends with 0 once the task
// has stopped, and no outcome dialog holds it; the leftover stays, and the
// store stays marked for the next clean-up.
void TestSettingsWindow::closingUnderXEndsTheProcess()
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    const QString xwd = QStandardPaths::findExecutable(QStringLiteral("xwd"));
    if (XServer::program().isEmpty() || xdotool.isEmpty() || xwd.isEmpty())
        QSKIP("Xvfb, xdotool or xwd is not installed");
    const QString launcher = testenv::binDir() + QStringLiteral("/movanta2");
    const QString closer = testenv::binDir() + QStringLiteral("/x_close_request");
    QVERIFY2(QFileInfo(launcher).isExecutable() && QFileInfo(closer).isExecutable(), qPrintable(closer));

    // With its log folder there, the launcher logs what it does (and its
    // general page offers to open the logs).
    QVERIFY(QDir().mkpath(logDir()));

    // The keys that reach the clean-up button, counted on this process's
    // settings window as the keyboard moves through it.
    pressKey(window, Qt::Key_Tab);
    pressKey(window, Qt::Key_Tab);
    pressKey(window, Qt::Key_Space);
    QCOMPARE(stack()->currentWidget(), static_cast<QWidget*>(generalPage()));
    auto tabsTo = [this](const QString& name) {
        for (int tabs = 1; tabs <= 40; ++tabs) {
            pressKey(window, Qt::Key_Tab);
            if (QApplication::focusWidget() && QApplication::focusWidget()->objectName() == name)
                return tabs;
        }
        return 0;
    };
    const int toAdvanced = tabsTo(QStringLiteral("toggleAdvanced"));
    QVERIFY(toAdvanced > 0);
    pressKey(window, Qt::Key_Space);
    QVERIFY(child<QWidget>(generalPage(), "pnlAdvanced")->isVisible());
    const int toClean = tabsTo(QStringLiteral("btnClean"));
    QVERIFY(toClean > 0);

    putVersion(QStringLiteral("app"), QStringLiteral("2.0"));
    const QString leftover = InstallationManager::getProductsDir() + QStringLiteral("/app/1.0.AbC123.del");
    QVERIFY(testenv::writeManyFiles(leftover, 1000));
    Database::connection()->putSettingsValue(QStringLiteral("dirty"), QStringLiteral("false"));

    // The script and the test take turns through files in its folder: the
    // other launcher holds the lock database once the window is up (the
    // launcher reads it as it starts), and lets it go once the close
    // request has been sent.
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("drive.sh"));
    QVERIFY(repotest::writeFile(script, QByteArray("launcher=$1; closer=$2; to_advanced=$3; to_clean=$4; turns=$5; logs=$6\n")
                                            + kSettingsWindowScript + R"SH(
: > "$turns/shown"
n=0
while [ ! -e "$turns/held" ] && [ $n -lt 1200 ]; do n=$((n + 1)); sleep 0.1; done
tabs 2
focused=$(settle "$tiles")
xdotool key space
page=$(settle "$focused")
tabs "$to_advanced"
xdotool key space
advanced=$(settle "$page")
tabs "$to_clean"
xdotool key space
wait_for_progress
"$closer" "$win"
echo "close request $?"
# The launcher logs that it has taken the request; its task waits for the
# lock database, so the process must still be there.
taken="Settings window closes when its task has ended"
n=0
until grep -qs "$taken" "$logs"/*.txt || [ $n -ge 1200 ]; do n=$((n + 1)); sleep 0.1; done
grep -qs "$taken" "$logs"/*.txt && kill -0 $pid 2>/dev/null && echo "waits for the task"
: > "$turns/closed"
)SH" + kLauncherEnd));

    XServer server;
    QProcess run;
    QString error;
    QVERIFY2(startOnX(server, run,
                      {script, launcher, closer, QString::number(toAdvanced), QString::number(toClean), dir.path(),
                       logDir()},
                      &error),
             qPrintable(error));
    auto waitForTurn = [&](const char* name) {
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(dir.filePath(QLatin1String(name))) && run.state() != QProcess::NotRunning
               && waited.elapsed() < 240000)
            QTest::qWait(100);
    };
    LockHelperProcess other;
    waitForTurn("shown");
    QCOMPARE(other.call(QStringLiteral("hold")), QStringLiteral("held"));
    QVERIFY(repotest::writeFile(dir.filePath(QStringLiteral("held")), ""));
    waitForTurn("closed");
    QCOMPARE(other.call(QStringLiteral("unhold")), QStringLiteral("unheld"));
    QVERIFY2(run.state() == QProcess::NotRunning || run.waitForFinished(240000), "the script did not end");
    const QByteArray errors = run.readAllStandardError();
    const QStringList lines =
        QString::fromUtf8(run.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    qInfo().noquote() << lines.join(QLatin1String(" | "));

    QVERIFY2(lines.contains(QStringLiteral("progress")), qPrintable(lines.join(QLatin1String(" | ")) + QLatin1Char('\n')
                                                                    + QString::fromUtf8(errors.right(4000))));
    QVERIFY2(lines.contains(QStringLiteral("close request 0")), qPrintable(lines.join(QLatin1String(" | "))));
    QVERIFY2(lines.contains(QStringLiteral("waits for the task")), qPrintable(lines.join(QLatin1String(" | "))));
    QCOMPARE(lines.last(), QStringLiteral("exit 0"));
    QCOMPARE(testenv::countFiles(leftover), 1000);
    QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("true"));
}

// The real launcher without a URI under an X server: its settings window
// appears, every tile opens a page of its own and Escape returns to the
// tiles as they were, the tile still focused (seen on the screen), and
// "Zavrieť" ends the process with 0.
void TestSettingsWindow::realWindowUnderX()
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    const QString xwd = QStandardPaths::findExecutable(QStringLiteral("xwd"));
    if (XServer::program().isEmpty() || xdotool.isEmpty() || xwd.isEmpty())
        QSKIP("Xvfb, xdotool or xwd is not installed");
    const QString launcher = testenv::binDir() + QStringLiteral("/movanta2");
    QVERIFY2(QFileInfo(launcher).isExecutable(), qPrintable(launcher));

    // The script runs on the X server and reports each step on its own line.
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("drive.sh"));
    QVERIFY(repotest::writeFile(script, QByteArray("launcher=$1\n") + kSettingsWindowScript + R"SH(
echo "tiles $tiles"
last=$tiles
# Back from a page the focus is on its tile: one Tab leads to the next.
for i in 1 2 3 4; do
    xdotool key Tab
    focused=$(settle "$last")
    echo "tile $i $focused"
    xdotool key space
    echo "page $i $(settle "$focused")"
    xdotool key Escape
    last=$(settle none "$focused")
    echo "back $i $last"
done
xdotool key --delay 100 Tab space
)SH" + kLauncherEnd));

    XServer server;
    QProcess run;
    QString error;
    QVERIFY2(startOnX(server, run, {script, launcher}, &error), qPrintable(error));
    QVERIFY2(run.waitForFinished(240000), "the script did not end");
    const QByteArray errors = run.readAllStandardError();
    const QStringList lines =
        QString::fromUtf8(run.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    qInfo().noquote() << lines.join(QLatin1String(" | "));

    QVERIFY2(lines.contains(QStringLiteral("window")), errors.right(4000).constData());
    QString tiles;
    QSet<QString> pages;
    QMap<QString, QString> focusedTiles; // tile number -> its picture when focused
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char(' '));
        QVERIFY2(!line.contains(QLatin1String("timeout")), qPrintable(line));
        if (fields.first() == QLatin1String("tiles"))
            tiles = fields.value(1);
        if (fields.first() == QLatin1String("tile"))
            focusedTiles.insert(fields.value(1), fields.value(2));
        if (fields.first() == QLatin1String("page"))
            pages.insert(fields.value(2));
        if (fields.first() == QLatin1String("back"))
            QCOMPARE(fields.value(2), focusedTiles.value(fields.value(1)));
    }
    QCOMPARE(focusedTiles.size(), 4);
    QCOMPARE(pages.size(), 4);
    QVERIFY(!pages.contains(tiles));
    QCOMPARE(lines.last(), QStringLiteral("exit 0"));
}

// The real launcher under an X server, driven from the keyboard only: the
// settings window takes the keyboard as it appears, each Tab shows its own
// focus mark on the tiles and on the products page, and after Space on a
// tile and Escape the tile shows its mark as before.
void TestSettingsWindow::focusShownUnderX()
{
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    const QString xwd = QStandardPaths::findExecutable(QStringLiteral("xwd"));
    if (XServer::program().isEmpty() || xdotool.isEmpty() || xwd.isEmpty())
        QSKIP("Xvfb, xdotool or xwd is not installed");
    const QString launcher = testenv::binDir() + QStringLiteral("/movanta2");
    QVERIFY2(QFileInfo(launcher).isExecutable(), qPrintable(launcher));
    putVersion(QStringLiteral("app"), QStringLiteral("1.0"));

    // The focus stops of the tiles' page and of the products page, counted
    // on this process's window: Tab until the focus comes round again.
    auto stops = [this] {
        pressKey(window, Qt::Key_Tab);
        QWidget* first = QApplication::focusWidget();
        for (int tabs = 1; tabs <= 40; ++tabs) {
            pressKey(window, Qt::Key_Tab);
            if (QApplication::focusWidget() == first)
                return tabs;
        }
        return 0;
    };
    const int tileStops = stops();
    QCOMPARE(tileStops, 5);
    child<QPushButton>(window, "lblProductSettings")->click();
    // The table's new rows are shown once the events run, as on the screen.
    QCoreApplication::processEvents();
    const int productStops = stops();
    QVERIFY(productStops >= 4);

    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("drive.sh"));
    QVERIFY(repotest::writeFile(script, QByteArray("launcher=$1; tile_stops=$2; product_stops=$3\n")
                                            + kSettingsWindowScript + R"SH(
echo "tiles $tiles"
last=$tiles
for i in $(seq 1 "$tile_stops"); do
    xdotool key Tab
    last=$(settle "$last")
    echo "tile $last"
    [ "$last" != timeout ] || { kill $pid; exit 0; }
done
# Round again to "Informácie o aplikácii", open it and come back.
xdotool key --delay 60 Tab Tab Tab Tab
about=$(settle "$last")
echo "about $about"
xdotool key space
page=$(settle "$about")
xdotool key Escape
echo "back $(settle "$page")"
# From the about tile past "Zavrieť" round to the products tile.
xdotool key --delay 60 Tab Tab space
last=$(settle "$tiles")
echo "products $last"
for i in $(seq 1 "$product_stops"); do
    xdotool key Tab
    last=$(settle "$last")
    echo "stop $last"
    [ "$last" != timeout ] || { kill $pid; exit 0; }
done
xdotool key Escape
settle "$last" > /dev/null
# From the products tile to "Zavrieť".
xdotool key --delay 60 Tab Tab Tab Tab space
)SH" + kLauncherEnd));

    XServer server;
    QProcess run;
    QString error;
    QVERIFY2(startOnX(server, run, {script, launcher, QString::number(tileStops), QString::number(productStops)},
                      &error),
             qPrintable(error));
    QVERIFY2(run.waitForFinished(600000), "the script did not end");
    const QByteArray errors = run.readAllStandardError();
    const QStringList lines =
        QString::fromUtf8(run.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString seen = lines.join(QLatin1String(" | "));
    qInfo().noquote() << seen;
    QVERIFY2(lines.contains(QStringLiteral("window")), errors.right(4000).constData());

    QMap<QString, QStringList> pictures; // what was seen -> its pictures, in order
    for (const QString& line : lines) {
        const QStringList fields = line.split(QLatin1Char(' '));
        if (fields.size() == 2)
            pictures[fields.at(0)].append(fields.at(1));
    }
    // Every stop shows its own mark: its picture differs from the page's
    // without a mark and from every other stop's.
    const auto unmarked = [&](const QString& page, const QString& stop, int count) {
        const QStringList shown = pictures.value(stop);
        if (shown.contains(QStringLiteral("timeout")))
            return stop + QStringLiteral(": a Tab changed nothing");
        if (shown.size() != count)
            return stop + QStringLiteral(": %1 of %2 stops seen").arg(shown.size()).arg(count);
        if (shown.contains(pictures.value(page).value(0)))
            return stop + QStringLiteral(": a stop shows no mark");
        if (QSet<QString>(shown.begin(), shown.end()).size() != count)
            return stop + QStringLiteral(": two stops look the same");
        return QString();
    };
    QVERIFY2(unmarked(QStringLiteral("tiles"), QStringLiteral("tile"), tileStops).isEmpty(),
             qPrintable(unmarked(QStringLiteral("tiles"), QStringLiteral("tile"), tileStops) + QStringLiteral("; ") + seen));
    QVERIFY2(unmarked(QStringLiteral("products"), QStringLiteral("stop"), productStops).isEmpty(),
             qPrintable(unmarked(QStringLiteral("products"), QStringLiteral("stop"), productStops) + QStringLiteral("; ")
                        + seen));
    // Back on the tiles, the tile that opened the page has the mark.
    QCOMPARE(pictures.value(QStringLiteral("back")), pictures.value(QStringLiteral("about")));
    QCOMPARE(lines.last(), QStringLiteral("exit 0"));
}

void TestSettingsWindow::uninstallCancelledWithKeysUnderX_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<bool>("otherRemoves");
    QTest::addRow("Escape while removing the files") << "Escape" << false;
    QTest::addRow("Space on Zrušiť while removing the files") << "Tab space" << false;
    QTest::addRow("Escape while another process removes") << "Escape" << true;
}

// The real launcher under an X server uninstalls a version of many files,
// driven from the keyboard: its progress dialog takes the keyboard as it
// appears, and the keys that the user then presses (Escape, or Tab to
// "Zrušiť" and Space) cancel the task as a click does. The removal stops
// before its end and the store stays marked for the next clean-up; an
// uninstallation that still waits for another process's removal leaves the
// version installed. The user is told that it was cancelled.
void TestSettingsWindow::uninstallCancelledWithKeysUnderX()
{
    QFETCH(QString, keys);
    QFETCH(bool, otherRemoves);
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    const QString xwd = QStandardPaths::findExecutable(QStringLiteral("xwd"));
    if (XServer::program().isEmpty() || xdotool.isEmpty() || xwd.isEmpty())
        QSKIP("Xvfb, xdotool or xwd is not installed");
    const QString launcher = testenv::binDir() + QStringLiteral("/movanta2");
    QVERIFY2(QFileInfo(launcher).isExecutable(), qPrintable(launcher));
    QVERIFY(QDir().mkpath(logDir()));

    const QString dir = putVersion(QStringLiteral("app"), QStringLiteral("1.0"));
    constexpr int kFiles = 200000;
    QVERIFY(writeEmptyFiles(dir + QStringLiteral("/data"), kFiles));
    Database::connection()->putSettingsValue(QStringLiteral("dirty"), QStringLiteral("false"));

    // The keys that reach the version's "Odinštalovať", counted on this
    // process's settings window: the products tile, the row's "Viac", its
    // detail's button.
    pressKey(window, Qt::Key_Tab);
    pressKey(window, Qt::Key_Space);
    // The table's new rows are shown once the events run, as on the screen.
    QCoreApplication::processEvents();
    auto tabsTo = [this](const std::function<bool(QWidget*)>& reached) {
        for (int tabs = 1; tabs <= 40; ++tabs) {
            pressKey(window, Qt::Key_Tab);
            if (QApplication::focusWidget() && reached(QApplication::focusWidget()))
                return tabs;
        }
        return 0;
    };
    const int toMore = tabsTo([](QWidget* widget) {
        return widget->objectName() == QLatin1String("row_0") && widget->property("arrow").toBool();
    });
    QVERIFY(toMore > 0);
    pressKey(window, Qt::Key_Space);
    QCoreApplication::processEvents();
    const int toUninstall = tabsTo([](QWidget* widget) {
        auto* button = qobject_cast<QPushButton*>(widget);
        return button && button->text() == QStringLiteral("Odinštalovať");
    });
    QVERIFY(toUninstall > 0);

    QTemporaryDir scriptDir;
    const QString script = scriptDir.filePath(QStringLiteral("drive.sh"));
    QVERIFY(repotest::writeFile(script, QByteArray("launcher=$1; to_more=$2; to_uninstall=$3; keys=$4\n")
                                            + kSettingsWindowScript + R"SH(
xdotool key --delay 60 Tab space
page=$(settle "$tiles")
[ "$page" != timeout ] || { echo "the keys did not reach the window"; kill $pid; exit 0; }
tabs "$to_more"
xdotool key space
expanded=$(settle "$page")
tabs "$to_uninstall"
xdotool key space
wait_for_progress
# The keys go to the window that has the keyboard, as a user's do.
n=0
until [ "$(xdotool getwindowfocus -f 2>/dev/null)" = "$progress" ] || [ $n -ge 300 ]; do n=$((n + 1)); sleep 0.1; done
[ "$(xdotool getwindowfocus -f 2>/dev/null)" = "$progress" ] && echo "dialog has the keyboard"
xdotool key --delay 100 $keys
echo "keys sent"
outcome=""
n=0
while [ -z "$outcome" ] && [ $n -lt 1200 ]; do
    outcome=$(visible '^Odinštalácia produktu$')
    n=$((n + 1)); sleep 0.1
done
[ -n "$outcome" ] && echo "outcome shown"
kill $pid
wait $pid
echo "ended"
)SH"));

    LockHelperProcess other;
    if (otherRemoves) {
        // Another launcher's clean-up holds the store before it removes
        // anything: this uninstallation waits for it.
        QCOMPARE(other.call(QStringLiteral("clean\tOdstraňovanie nepoužívaných produktov...")),
                 QStringLiteral("paused"));
    }
    XServer server;
    QProcess run;
    QString error;
    QVERIFY2(startOnX(server, run, {script, launcher, QString::number(toMore), QString::number(toUninstall), keys},
                      &error),
             qPrintable(error));
    QVERIFY2(run.waitForFinished(300000), "the script did not end");
    const QByteArray errors = run.readAllStandardError();
    const QStringList lines =
        QString::fromUtf8(run.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString seen = lines.join(QLatin1String(" | "));
    qInfo().noquote() << seen;
    if (otherRemoves) {
        other.send(QStringLiteral("resume"));
        QCOMPARE(other.reply(), QStringLiteral("cleaned true"));
    }
    QVERIFY2(other.quit(), qPrintable(other.errorOutput()));

    QVERIFY2(lines.contains(QStringLiteral("progress")), qPrintable(seen + QLatin1Char('\n') + QString::fromUtf8(errors.right(4000))));
    QVERIFY2(lines.contains(QStringLiteral("dialog has the keyboard")), qPrintable(seen));
    QVERIFY2(lines.contains(QStringLiteral("outcome shown")), qPrintable(seen));
    QString log;
    for (const QFileInfo& file : QDir(logDir()).entryInfoList({QStringLiteral("*.txt")}, QDir::Files)) {
        QFile text(file.filePath());
        if (text.open(QIODevice::ReadOnly))
            log += QString::fromUtf8(text.readAll());
    }
    QVERIFY2(log.contains(QStringLiteral("Task \"Odinštalácia produktu\" was cancelled")), qPrintable(log.right(3000)));

    if (otherRemoves) {
        QCOMPARE(versionsOf(QStringLiteral("app")), QStringList({"1.0"}));
        QCOMPARE(testenv::countFiles(dir + QStringLiteral("/data")), kFiles);
    } else {
        // Moved aside, the version counts as removed; what is left of its
        // files waits for the next clean-up.
        QCOMPARE(versionsOf(QStringLiteral("app")).filter(QRegularExpression(QStringLiteral("^1\\.0$"))), QStringList());
        const QStringList aside = versionsOf(QStringLiteral("app")).filter(QStringLiteral(".del"));
        QCOMPARE(aside.size(), 1);
        const int left = testenv::countFiles(InstallationManager::getProductsDir() + QStringLiteral("/app/") + aside.first());
        QVERIFY2(left > 0, "the removal ran to its end");
        QCOMPARE(Database::connection()->getSettingsValue(QStringLiteral("dirty")), QStringLiteral("true"));
    }
}

void TestSettingsWindow::keyboardBackAfterDialogUnderX_data()
{
    QTest::addColumn<int>("toTile");           // Tab presses from the opened window
    QTest::addColumn<QStringList>("controls"); // pressed with Space on the way, the last opens the dialog
    QTest::addColumn<QString>("dialogTitle");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<bool>("managed");

    const QStringList revoke{QStringLiteral("btnRevokeAutorun")};
    const QStringList clean{QStringLiteral("toggleAdvanced"), QStringLiteral("btnClean")};
    const QString revokeTitle = QStringLiteral("Nastavenia automatického spúšťania");
    QTest::addRow("autorun, 1280x1024") << 1 << revoke << revokeTitle << QSize(1280, 1024) << false;
    QTest::addRow("autorun, 800x600 with openbox") << 1 << revoke << revokeTitle << QSize(800, 600) << true;
    QTest::addRow("clean-up, 800x600") << 2 << clean << kCleanTitle << QSize(800, 600) << false;
    QTest::addRow("clean-up, 1366x768 with openbox") << 2 << clean << kCleanTitle << QSize(1366, 768) << true;
}

// The real launcher under an X server, without a window manager and with
// one, driven from the keyboard only: the information dialog that a button
// of a page opens ("Zrušiť automatické spúšťanie aplikácií" at once,
// "Odstrániť nepotrebné súbory" once its task has run with the page's
// controls disabled) takes the keyboard, and once Escape has closed it the
// settings window has the keyboard again, with the focus frame on the button
// that opened the dialog; the next Tab moves the frame on.
void TestSettingsWindow::keyboardBackAfterDialogUnderX()
{
    QFETCH(int, toTile);
    QFETCH(QStringList, controls);
    QFETCH(QString, dialogTitle);
    QFETCH(QSize, screen);
    QFETCH(bool, managed);
    for (const char* tool : {"Xvfb", "xdotool", "xwd"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }
    if (managed && XServer::windowManagerProgram().isEmpty())
        QSKIP("openbox is not installed");
    // The keys that reach each control, counted on this process's window:
    // the tile, then Tab on its page.
    for (int i = 0; i < toTile; ++i)
        pressKey(window, Qt::Key_Tab);
    pressKey(window, Qt::Key_Space);
    QCoreApplication::processEvents();
    QList<int> toControls;
    for (const QString& control : controls) {
        int tabs = 0;
        for (int pressed = 1; pressed <= 40 && tabs == 0; ++pressed) {
            pressKey(window, Qt::Key_Tab);
            if (QApplication::focusWidget() && QApplication::focusWidget()->objectName() == control)
                tabs = pressed;
        }
        QVERIFY2(tabs > 0, qPrintable(control));
        toControls << tabs;
        if (control != controls.last()) {
            pressKey(window, Qt::Key_Space);
            QCoreApplication::processEvents();
        }
    }

    LauncherOnX x;
    QString error;
    QVERIFY2(x.start(&error, screen, managed), qPrintable(error));
    QByteArray focused;
    QVERIFY2(keyboardfocus::waitForKeyboard(x.server, x.window, &focused),
             qPrintable(QStringLiteral("the keyboard is with %1, not the settings window").arg(QString::fromLatin1(focused))));
    QRect last = x.frame();
    QVERIFY(x.press(tabs(toTile)));
    const QRect tileFrame = x.frame(&last);
    QVERIFY2(!tileFrame.isNull(), qPrintable(QStringLiteral("the tile shows no frame ") + x.error));
    QVERIFY(x.press({QStringLiteral("space")}));
    last = x.frame(&tileFrame);
    QRect button;
    for (qsizetype i = 0; i < controls.size(); ++i) {
        QVERIFY(x.press(tabs(toControls.at(i))));
        button = x.frame(&last);
        QVERIFY2(!button.isNull(), qPrintable(controls.at(i) + QStringLiteral(" shows no frame: ") + x.error));
        last = button;
        if (i + 1 < controls.size()) {
            QVERIFY(x.press({QStringLiteral("space")}));
            // The part that it opens is laid out: the frame stays on it.
            last = x.frame();
        }
    }

    QVERIFY(x.press({QStringLiteral("space")}));
    const QByteArray dialog = x.waitForWindow(dialogTitle);
    QVERIFY2(!dialog.isEmpty(), "no information dialog");
    QVERIFY2(keyboardfocus::waitForKeyboard(x.server, dialog, &focused),
             qPrintable(QStringLiteral("the keyboard is with %1, not the dialog").arg(QString::fromLatin1(focused))));
    QVERIFY(x.press({QStringLiteral("Escape")}));
    QVERIFY2(x.windowGone(dialog), "Escape left the dialog open");

    QVERIFY2(keyboardfocus::waitForKeyboard(x.server, x.window, &focused),
             qPrintable(QStringLiteral("after the dialog the keyboard is with %1, not the settings window")
                            .arg(QString::fromLatin1(focused))));
    const QRect back = x.frame();
    QVERIFY2(back == button, qPrintable(QStringLiteral("%1 after the dialog, %2 before it")
                                            .arg(keyboardfocus::describe(back), keyboardfocus::describe(button))));
    QVERIFY(x.press({QStringLiteral("Tab")}));
    const QRect next = x.frame(&button);
    QVERIFY2(!next.isNull() && next != button,
             qPrintable(QStringLiteral("Tab after the dialog: ") + keyboardfocus::describe(next)));
}

void TestSettingsWindow::pagesShowFocusUnderX_data()
{
    QTest::addColumn<QString>("tile");
    QTest::addColumn<int>("toTile"); // Tab presses from the opened window
    QTest::addColumn<QSize>("screen");

    for (const QSize screen : {QSize(1366, 768), QSize(800, 600)}) {
        const QByteArray size = QByteArray::number(screen.width()) + 'x' + QByteArray::number(screen.height());
        QTest::addRow("general, %s", size.constData()) << "lblGeneralSettings" << 2 << screen;
        QTest::addRow("network, %s", size.constData()) << "lblNetworkSettings" << 3 << screen;
        QTest::addRow("about, %s", size.constData()) << "lblAbout" << 4 << screen;
    }
}

// The real launcher under an X server without a window manager, on a common
// and a small screen, driven from the keyboard only: every focus stop of the
// page that the tile opens shows the focus frame in a place of its own, and
// after Escape the frame is on the tile again.
void TestSettingsWindow::pagesShowFocusUnderX()
{
    QFETCH(QString, tile);
    QFETCH(int, toTile);
    QFETCH(QSize, screen);
    for (const char* tool : {"Xvfb", "xdotool", "xwd"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
    }
    // The page's focus stops, counted on this process's window: Tab until
    // the focus comes round again.
    for (int i = 0; i < toTile; ++i)
        pressKey(window, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), child<QWidget>(window, qPrintable(tile)));
    pressKey(window, Qt::Key_Space);
    QVERIFY(stack()->currentIndex() != 0);
    pressKey(window, Qt::Key_Tab);
    QWidget* first = QApplication::focusWidget();
    QVERIFY(first);
    int stops = 0;
    for (int tabs = 1; tabs <= 60 && stops == 0; ++tabs) {
        pressKey(window, Qt::Key_Tab);
        if (QApplication::focusWidget() == first)
            stops = tabs;
    }
    QVERIFY(stops > 1);

    LauncherOnX x;
    QString error;
    QVERIFY2(x.start(&error, screen), qPrintable(error));
    QByteArray focused;
    QVERIFY2(keyboardfocus::waitForKeyboard(x.server, x.window, &focused),
             qPrintable(QStringLiteral("the keyboard is with %1, not the settings window").arg(QString::fromLatin1(focused))));
    const QRect none = x.frame();
    QVERIFY(x.press(tabs(toTile)));
    const QRect tileFrame = x.frame(&none);
    QVERIFY2(!tileFrame.isNull(), qPrintable(QStringLiteral("the tile shows no frame ") + x.error));
    QVERIFY(x.press({QStringLiteral("space")}));
    QRect last = x.frame(&tileFrame);

    QStringList seen;
    QList<QRect> frames;
    for (int stop = 1; stop <= stops; ++stop) {
        QVERIFY(x.press({QStringLiteral("Tab")}));
        last = x.frame(&last);
        seen << QStringLiteral("stop %1: %2").arg(stop).arg(keyboardfocus::describe(last));
        // A stop without a frame of its own: the next would wait in vain.
        QVERIFY2(!last.isNull() && !frames.contains(last),
                 qPrintable(seen.join(QStringLiteral("; ")) + QLatin1Char(' ') + x.error));
        frames << last;
    }

    QVERIFY(x.press({QStringLiteral("Escape")}));
    const QRect back = x.frame(&last);
    QVERIFY2(back == tileFrame, qPrintable(QStringLiteral("back on the tiles: %1, the tile showed %2")
                                               .arg(keyboardfocus::describe(back), keyboardfocus::describe(tileFrame))));
}

MOVANTA_TEST_MAIN_GUI(TestSettingsWindow)

#include "tst_settingswindow.moc"
