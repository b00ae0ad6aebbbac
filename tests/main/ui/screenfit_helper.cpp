// Shows one of the launcher's windows on the X server of DISPLAY, filled as
// full as it gets (long names, notes, messages, every panel open), for
// tst_screenfit. The window goes through its states one by one: a dialog
// before and after it grows, a window page by page. In each state, once the
// window has been laid out and painted, it prints one line
//
//   state <name> <X window id> <x> <y> <width> <height> <faults>
//
// with the window's frame as the program placed it (with the title bar and
// borders of a window manager, once that has framed the window) and what
// dialogdriver::offScreenParts finds wrong (empty when nothing), and waits
// for the line "next" on standard input before it goes on; after the last
// state it prints "done" and ends. The line "where" makes it print
//
//   at <x> <y> <width> <height>
//
// with the window's frame where the program has it now, and the line
// "focus" makes it print
//
//   focus <name> <link> <keys> <x> <y> <width> <height>
//
// with the widget that has the keyboard (its name, else its class), the link
// that has it where that widget is a link label (else -1), how many Tab and
// Shift+Tab presses the program has had, and where the widget lies in the
// window. Where a window manager runs (SCREENFIT_FRAMED set), each state is
// reported once the window has its frame and has stayed in place for a
// moment.
//
// The window "choice, then <dialog>" is the choice dialog (state "choice"),
// and then the dialog named opened over it as the launcher opens it (state
// <dialog>): that state's line tells the dialog's window. The window
// "launch, then <dialog>" is the launcher's splash with its choice dialog
// (state "choice"), and then, once the user has chosen, the dialog named as
// the splash opens it (state <dialog>). "where" tells the frame of the
// window that the last state's line told.
//
//   screenfit_helper <window>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QAuthenticator>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkProxy>
#include <QPointer>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QRadioButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

#include "data/languagemanager.h"
#include "dialogdriver.h"
#include "launch/launchcontroller.h"
#include "ui/cancelconfirmationdialog.h"
#include "ui/credentialsdialog.h"
#include "ui/errordialog.h"
#include "ui/infodialog.h"
#include "ui/installerwindow.h"
#include "ui/kvohyperlinkbutton.h"
#include "ui/kvolinklabel.h"
#include "ui/launchconfirmationdialog.h"
#include "ui/launcherlook.h"
#include "ui/logsdialog.h"
#include "ui/mainwindow.h"
#include "ui/productdetaildialog.h"
#include "ui/progressdialog.h"
#include "ui/settingswindow.h"
#include "ui/updateconfirmationdialog.h"
#include "ui/waitingdialog.h"
#include "utils/privatepath.h"
#include "utils/result.h"

namespace {

using LaunchInfo = LaunchController::LaunchInfo;
using ProductInfo = LaunchController::ProductInfo;

const QString kLongName = QStringLiteral("Evidencia daňových priznaní a mzdových listov zamestnancov 2024");
const QString kSentence = QStringLiteral("Táto verzia prináša nové tlačivá, opravy výpočtov a rýchlejšie ukladanie. ");
const QString kAddress =
    QStringLiteral("https://repozitar.example.invalid/produkty/evidencia/dane-a-mzdy/2024/posledna-verzia/dane.xml");
// A location of 421 characters whose query has nowhere to wrap.
const QString kLongLocation = kAddress + QStringLiteral("?") + QString(420 - kAddress.size(), QLatin1Char('q'));
// An archive's address whose last part is one long name.
const QString kArchiveAddress = QStringLiteral("https://repozitar.example.invalid/archivy/")
    + QStringLiteral("evidencia_danovych_priznani_a_mzdovych_listov_").repeated(5) + QStringLiteral("2024.zip");
// A product name with a word of 85 characters.
const QString kWordStart = QStringLiteral("https://repozitar.example.invalid/dane.xml?param=hodnota&data=");
const QString kNameWithLongWord = QStringLiteral("Dane ") + kWordStart + QString(85 - kWordStart.size(), u'd');
// A name that a server may choose for itself or its realm, with no space in
// it.
const QString kServerName = QStringLiteral("prihlasenie-zamestnancov.").repeated(9) + QStringLiteral("example.invalid");

ProductInfo product(const QString& name, const QString& version, const QString& notes)
{
    return ProductInfo(name.toLower(), name, QStringLiteral("Torvi, a.s."), QVersionNumber::fromString(version),
                       QUrl(kAddress), false, QUrl(kAddress), notes);
}

LaunchInfo candidate(int index, const QString& name)
{
    LaunchInfo info;
    info.index = index;
    info.productName = name;
    info.url = QUrl(kAddress);
    info.productId = name.toLower();
    info.products = {product(name, QStringLiteral("2024.3.1"), kSentence.repeated(6)),
                     product(QStringLiteral("Knižnica tlačív"), QStringLiteral("12.0"), kSentence),
                     product(QStringLiteral("Runtime"), QStringLiteral("21.0.2"), QString())};
    info.onlineAvailable = true;
    info.offlineAvailable = true;
    return info;
}

// A window and the steps that bring it from one state to the next.
struct Shown
{
    std::unique_ptr<QWidget> window;
    QList<QPair<QString, std::function<void()>>> states;
};

void clickChild(QWidget* window, const char* name)
{
    if (auto* button = window->findChild<QAbstractButton*>(QLatin1String(name)))
        button->click();
}

void showPage(QWidget* window, const char* page)
{
    auto* stack = window->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
    if (auto* widget = window->findChild<QWidget*>(QLatin1String(page)))
        stack->setCurrentWidget(widget);
}

// The wizard's result when the earlier installation's launcher was not run
// since others may change it: the refusal, with the command that repairs
// it, as the installer words it for a launcher in the user's home.
void showRefusal(InstallerWindow* window)
{
    const QString launcher = QDir::home().filePath(QStringLiteral(".torvi/movanta2-bin/movanta2"));
    QDir().mkpath(QFileInfo(launcher).absolutePath());
    QFile file(launcher);
    if (file.open(QIODevice::WriteOnly))
        file.close();
    file.setPermissions(file.permissions() | QFileDevice::WriteGroup | QFileDevice::WriteOther);
    const UserMessage refusal = PrivatePath::check(launcher).effectiveUserMessage();
    const UserMessage notice(
        QCoreApplication::translate("InstallerWorker", "Program predchádzajúcej inštalácie \"%1\" sa nespustil: %2 Jej "
                                                       "registráciu nahradila nová.")
            .arg(QDir::toNativeSeparators(launcher), refusal.text),
        refusal.advice);
    QMetaObject::invokeMethod(window, "onCtrlFinished", Q_ARG(bool, true), Q_ARG(QString, QString()),
                              Q_ARG(UserMessage, notice));
}

// The windows whose name starts so show the choice dialog and then, over it,
// the dialog that the rest of the name names.
const QString kOver = QStringLiteral("choice, then ");

// Fills the launcher's in-memory log, which the logs dialog shows.
void fillLog()
{
    for (int line = 0; line < 400; ++line)
        qInfo().noquote() << QStringLiteral("Riadok %1: ").arg(line) << kAddress << kSentence;
}

// The dialog of that name, filled as full as it gets, over the parent
// (none: a window of its own); null for a name of no dialog.
std::unique_ptr<QWidget> makeDialog(const QString& name, QWidget* parent)
{
    if (name == QLatin1String("progress")) {
        auto dialog = std::make_unique<ProgressDialog>(parent);
        dialog->setTitle(QStringLiteral("Odinštalácia produktu ") + kLongName);
        dialog->setProgress(true, QStringLiteral("Odstraňuje sa produkt ") + kLongName, 40);
        dialog->setProgress(false, kAddress, 10);
        return dialog;
    }
    if (name == QLatin1String("location"))
        return std::make_unique<ProductDetailDialog>(kLongName, QUrl(kLongLocation), parent);
    if (name == QLatin1String("error")) {
        auto dialog = std::make_unique<ErrorDialog>(
            QStringLiteral("Spustenie aplikácie"),
            QStringLiteral("Aplikáciu ") + kLongName + QStringLiteral(" sa nepodarilo spustiť."), parent);
        dialog->setInformativeText(kSentence.repeated(8) + QStringLiteral("Súbor ") + kArchiveAddress
                                   + QStringLiteral(" sa nepodarilo stiahnuť."));
        dialog->setAdvice(QStringLiteral("Skontrolujte pripojenie k sieti: ") + kLongLocation);
        dialog->setFooter(kSentence.repeated(2));
        dialog->setDevMessage(QStringLiteral("HTTP 404 ") + kAddress);
        return dialog;
    }
    if (name == QLatin1String("information"))
        return std::make_unique<InfoDialog>(QStringLiteral("Odinštalovanie"),
                                            UserMessage(kSentence.repeated(6), kAddress),
                                            UserMessage(kSentence.repeated(4), QString()), QString(), parent);
    if (name == QLatin1String("credentials"))
        return std::make_unique<CredentialsDialog>(kServerName + QStringLiteral(":3128"),
                                                   kSentence.repeated(4) + kServerName + kLongLocation, true,
                                                   QStringLiteral("janko"), parent);
    if (name == QLatin1String("credentials, short"))
        return std::make_unique<CredentialsDialog>(QStringLiteral("prihlasenie.example.invalid"),
                                                   QStringLiteral("Evidencia daňových priznaní a mzdových listov"),
                                                   false, QString(), parent);
    if (name == QLatin1String("logs")) {
        fillLog();
        return std::make_unique<LogsDialog>(parent);
    }
    if (name == QLatin1String("update offer"))
        return std::make_unique<UpdateConfirmationDialog>(
            product(QStringLiteral("Movanta 2"), QStringLiteral("2.1.0"), kSentence.repeated(4)), parent);
    if (name == QLatin1String("cancel question"))
        return std::make_unique<CancelConfirmationDialog>(QStringLiteral("Aktualizácia aplikácie Movanta 2"),
                                                          kSentence.repeated(3) + kArchiveAddress, parent);
    if (name == QLatin1String("waiting"))
        return std::make_unique<WaitingDialog>(parent);
    return nullptr;
}

// Opens the dialog of that name over the choice dialog as the launcher opens
// it, once the event loop runs: the location and the logs through the choice
// dialog's own link and button, the others as their windows open them (the
// progress dialog shown, the others run modally).
void openOver(LaunchConfirmationDialog* choice, const QString& name)
{
    QTimer::singleShot(0, choice, [choice, name] {
        if (name == QLatin1String("location")) {
            const auto links = choice->findChildren<KvoHyperlinkButton*>();
            for (KvoHyperlinkButton* link : links) {
                if (link->objectName() != QLatin1String("toggleDetails") && link->isEnabled()) {
                    emit link->linkActivated(QString());
                    return;
                }
            }
        } else if (name == QLatin1String("logs")) {
            fillLog();
            clickChild(choice, "btnLog");
        } else if (name == QLatin1String("progress")) {
            makeDialog(name, choice).release()->show();
        } else if (std::unique_ptr<QWidget> dialog = makeDialog(name, choice)) {
            static_cast<QDialog*>(dialog.get())->exec();
        }
    });
}

// The windows whose name starts so show the launcher's splash with its
// choice dialog, and then, once the user has chosen, the dialog that the
// rest of the name names.
const QString kLaunch = QStringLiteral("launch, then ");

QList<LaunchInfo> candidates()
{
    return {candidate(0, kLongName), candidate(1, kLongName + " Plus")};
}

// The user takes the first choice in the splash's choice dialog, which
// closes; then the splash opens the dialog of that name as it does in a
// launch: its own progress dialog, the proxy's question for credentials,
// or the offer of a newer launcher.
void chooseThenOpen(MainWindow* splash, const QString& name)
{
    const auto dialogs = splash->findChildren<LaunchConfirmationDialog*>();
    for (LaunchConfirmationDialog* dialog : dialogs)
        dialog->accept();
    QTimer::singleShot(0, splash, [splash, name] {
        if (name == QLatin1String("progress")) {
            QMetaObject::invokeMethod(splash, "onCtrlProgress", Q_ARG(bool, true),
                                      Q_ARG(QString, QStringLiteral("Sťahuje sa ") + kLongName), Q_ARG(int, 40));
        } else if (name == QLatin1String("credentials")) {
            static QAuthenticator authenticator;
            authenticator.setRealm(kSentence);
            splash->onRequestProxyCredentials(QNetworkProxy(QNetworkProxy::HttpProxy, kServerName, 3128),
                                              &authenticator);
        } else if (name == QLatin1String("update offer")) {
            UpdateConfirmationDialog dialog(
                product(QStringLiteral("Movanta 2"), QStringLiteral("2.1.0"), kSentence.repeated(4)), splash);
            dialog.exec();
        }
    });
}

Shown build(const QString& name)
{
    Shown shown;
    const auto nothing = [] {};
    if (name == QLatin1String("choice")) {
        auto* dialog = new LaunchConfirmationDialog({candidate(0, kLongName), candidate(1, kLongName + " Plus")}, nullptr);
        shown.window.reset(dialog);
        shown.states = {{QStringLiteral("closed"), nothing},
                        {QStringLiteral("details"), [dialog] {
                             auto* toggle = dialog->findChild<KvoHyperlinkButton*>(QStringLiteral("toggleDetails"));
                             emit toggle->linkActivated(QString());
                         }},
                        {QStringLiteral("second candidate"), [dialog] {
                             const auto radios = dialog->findChildren<QRadioButton*>();
                             radios.last()->click();
                         }}};
    } else if (name == QLatin1String("choice, long word")) {
        auto* dialog = new LaunchConfirmationDialog({candidate(0, kNameWithLongWord), candidate(1, kLongName)}, nullptr);
        shown.window.reset(dialog);
        shown.states = {{QStringLiteral("closed"), nothing},
                        {QStringLiteral("details"), [dialog] {
                             auto* toggle = dialog->findChild<KvoHyperlinkButton*>(QStringLiteral("toggleDetails"));
                             emit toggle->linkActivated(QString());
                         }}};
    } else if (name == QLatin1String("settings")) {
        auto* window = new SettingsWindow(nullptr);
        shown.window.reset(window);
        shown.states = {{QStringLiteral("tiles"), nothing},
                        {QStringLiteral("products"), [window] { clickChild(window, "lblProductSettings"); }},
                        {QStringLiteral("general"), [window] { clickChild(window, "lblGeneralSettings"); }},
                        {QStringLiteral("general, advanced"), [window] {
                             auto* toggle = window->findChild<KvoHyperlinkButton*>(QStringLiteral("toggleAdvanced"));
                             emit toggle->linkActivated(QString());
                         }},
                        {QStringLiteral("network"), [window] { clickChild(window, "lblNetworkSettings"); }},
                        {QStringLiteral("network, manual proxy"), [window] { clickChild(window, "rbProxyManual"); }},
                        {QStringLiteral("network, script"), [window] { clickChild(window, "rbProxyPac"); }},
                        {QStringLiteral("about"), [window] { clickChild(window, "lblAbout"); }}};
    } else if (name == QLatin1String("general settings")) {
        // The settings window on its general page at once.
        auto* window = new SettingsWindow(nullptr);
        shown.window.reset(window);
        shown.states = {{QStringLiteral("general"), [window] { clickChild(window, "lblGeneralSettings"); }},
                        {QStringLiteral("general, advanced"), [window] {
                             auto* toggle = window->findChild<KvoHyperlinkButton*>(QStringLiteral("toggleAdvanced"));
                             emit toggle->linkActivated(QString());
                         }}};
    } else if (std::unique_ptr<QWidget> dialog = makeDialog(name, nullptr)) {
        shown.window = std::move(dialog);
        // The error dialog takes its size when it opens.
        shown.states = {{name == QLatin1String("progress") ? QStringLiteral("running") : QStringLiteral("shown"), nothing}};
    } else if (name.startsWith(kOver)) {
        // The choice dialog, moved by the user, and then a dialog over it.
        const QString over = name.mid(kOver.size());
        auto* dialog = new LaunchConfirmationDialog({candidate(0, kLongName), candidate(1, kLongName + " Plus")}, nullptr);
        shown.window.reset(dialog);
        shown.states = {{QStringLiteral("choice"), nothing}, {over, [dialog, over] { openOver(dialog, over); }}};
    } else if (name.startsWith(kLaunch)) {
        // The splash of a launch: it hides as its choice dialog shows, and
        // the launch's later dialogs belong to it.
        const QString then = name.mid(kLaunch.size());
        auto* splash = new MainWindow(false, false, nullptr);
        shown.window.reset(splash);
        shown.states = {{QStringLiteral("choice"), [splash] {
                             QTimer::singleShot(0, splash, [splash] {
                                 LaunchConfirmationDialog dialog(candidates(), splash);
                                 dialog.exec();
                             });
                         }},
                        {then, [splash, then] { chooseThenOpen(splash, then); }}};
    } else if (name == QLatin1String("installer")) {
        auto* window = new InstallerWindow(nullptr);
        shown.window.reset(window);
        shown.states = {{QStringLiteral("start"), nothing},
                        {QStringLiteral("progress"), [window] { showPage(window, "pageProgress"); }},
                        {QStringLiteral("result"), [window] { showPage(window, "pageResult"); }},
                        {QStringLiteral("result, earlier launcher refused"), [window] { showRefusal(window); }}};
    }
    return shown;
}

// The scroll bars that lead sideways: a text that did not wrap.
QStringList sidewaysScrolling(const QWidget* window)
{
    QStringList faults;
    const auto areas = window->findChildren<QAbstractScrollArea*>();
    for (const QAbstractScrollArea* area : areas) {
        const QScrollBar* bar = area->horizontalScrollBar();
        if (!area->isVisibleTo(window) || !bar->isVisibleTo(window) || bar->maximum() == 0)
            continue;
        const auto* panel = qobject_cast<const QScrollArea*>(area);
        const QString name = panel && panel->widget() ? panel->widget()->objectName() : area->objectName();
        faults << QStringLiteral("%1 scrolls sideways by %2 pixels").arg(name).arg(bar->maximum());
    }
    return faults;
}

// The panels of a single text that scroll down in a window of fixed size
// that the screen would let be wider, where the text would need no
// scrolling.
QStringList needlessScrolling(const QWidget* window)
{
    QStringList faults;
    // A window that the user may resize is as wide as the user makes it.
    if (window->minimumSize() != window->maximumSize())
        return faults;
    const QMargins frame = window->windowHandle()->frameMargins();
    const int room = window->screen()->availableGeometry().width() - frame.left() - frame.right();
    if (window->width() >= room)
        return faults;
    const auto areas = window->findChildren<QScrollArea*>();
    for (const QScrollArea* area : areas) {
        const QScrollBar* bar = area->verticalScrollBar();
        if (!qobject_cast<const QLabel*>(area->widget()) || !area->isVisibleTo(window) || !bar->isVisibleTo(window)
            || bar->maximum() == 0)
            continue;
        faults << QStringLiteral("%1 scrolls down by %2 pixels in a window %3 wide, where the screen has room for %4")
                      .arg(area->widget()->objectName())
                      .arg(bar->maximum())
                      .arg(window->width())
                      .arg(room);
    }
    return faults;
}

// The window with the frame that the window manager put around it, as the
// window system last told it.
QRect framed(const QWidget* window)
{
    return window->geometry().marginsAdded(window->windowHandle()->frameMargins());
}

// Under a window manager: waits until the window has its frame (a window
// without one has none to wait for) and has stayed in the same place, with
// the same frame, for half a second.
void waitUntilFramed(QWidget* window)
{
    if (qEnvironmentVariableIsEmpty("SCREENFIT_FRAMED"))
        return;
    const bool frameless = window->windowFlags().testFlag(Qt::FramelessWindowHint);
    QRect last;
    QElapsedTimer unchanged;
    unchanged.start();
    (void)QTest::qWaitFor(
        [&] {
            const QRect now = framed(window);
            if (now != last) {
                last = now;
                unchanged.restart();
            }
            return (frameless || !window->windowHandle()->frameMargins().isNull()) && unchanged.elapsed() >= 500;
        },
        60000);
}

// The window's frame where the program put it, and what cannot be seen of
// it.
QString report(const QString& state, QWidget* window)
{
    QString faults = dialogdriver::offScreenParts(window);
    const QStringList sideways = sidewaysScrolling(window) + needlessScrolling(window);
    if (!sideways.isEmpty()) {
        if (!faults.isEmpty())
            faults += QStringLiteral("; ");
        faults += sideways.join(QStringLiteral("; "));
    }
    // The frame is judged on the monitor that holds its middle, where the
    // user sees it. The screen that Qt associates with the window can lag
    // behind a window manager that maps the window where the program put it
    // on another monitor, without telling of a move.
    const QRect frame = framed(window);
    const QScreen* seen = QGuiApplication::screenAt(frame.center());
    const QRect room = (seen ? seen : window->screen())->availableGeometry();
    if (!room.contains(frame)) {
        if (!faults.isEmpty())
            faults += QStringLiteral("; ");
        faults += QStringLiteral("frame %1,%2 %3x%4 leaves the screen's area %5,%6 %7x%8")
                      .arg(frame.x())
                      .arg(frame.y())
                      .arg(frame.width())
                      .arg(frame.height())
                      .arg(room.x())
                      .arg(room.y())
                      .arg(room.width())
                      .arg(room.height());
    }
    return QStringLiteral("state %1 %2 %3 %4 %5 %6 %7")
        .arg(QString(state).replace(QLatin1Char(' '), QLatin1Char('_')))
        .arg(window->winId())
        .arg(frame.x())
        .arg(frame.y())
        .arg(frame.width())
        .arg(frame.height())
        // One line: a button's text may have several.
        .arg(faults.replace(QLatin1Char('\n'), QLatin1Char(' ')));
}

// Counts the presses of Tab and Shift+Tab that reach the program from the
// window system.
class TabCounter : public QObject
{
public:
    int presses = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && event->spontaneous() && watched->isWindowType()) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
                ++presses;
        }
        return false;
    }
};

// The widget that has the keyboard, as the "focus" line tells it.
QString focusLine(QWidget* window, int presses)
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return QStringLiteral("focus none -1 %1 0 0 0 0").arg(presses);
    const auto* links = qobject_cast<KvoLinkLabel*>(focus);
    const QRect place(focus->mapTo(window, QPoint(0, 0)), focus->size());
    return QStringLiteral("focus %1 %2 %3 %4 %5 %6 %7")
        .arg(focus->objectName().isEmpty() ? QString::fromLatin1(focus->metaObject()->className())
                                           : focus->objectName())
        .arg(links ? links->focusedLink() : -1)
        .arg(presses)
        .arg(place.x())
        .arg(place.y())
        .arg(place.width())
        .arg(place.height());
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    applyLauncherNames();
    applyLauncherLook(app);
    LanguageManager::instance()->loadLanguage();
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "usage: screenfit_helper <window>\n");
        return 2;
    }
    Shown shown = build(app.arguments().at(1));
    if (!shown.window) {
        std::fprintf(stderr, "screenfit_helper: no window \"%s\"\n", qPrintable(app.arguments().at(1)));
        return 2;
    }
    QWidget* window = shown.window.get();
    TabCounter tabs;
    app.installEventFilter(&tabs);
    if (auto* error = qobject_cast<ErrorDialog*>(window)) {
        // Its size is set where it opens, in exec().
        QMetaObject::invokeMethod(error, [error] { error->exec(); }, Qt::QueuedConnection);
    } else {
        window->show();
    }

    // The window that the last state's line told.
    QPointer<QWidget> told = window;
    int next = 0;
    const auto step = [&] {
        if (next == shown.states.size()) {
            window->hide();
            std::printf("done\n");
            std::fflush(stdout);
            app.quit();
            return;
        }
        const auto& [state, action] = shown.states.at(next++);
        action();
        // Looked at once the event loop runs again: a dialog that the state
        // opens over the window runs a loop of its own, and is the window
        // looked at then.
        QTimer::singleShot(0, &app, [window, &told, name = state] {
            QWidget* looked = window;
            const auto windows = QApplication::topLevelWidgets();
            for (QWidget* other : windows) {
                if (other != window && other->isVisible() && other->parentWidget()
                    && other->parentWidget()->window() == window)
                    looked = other;
            }
            // Laid out, placed and painted: then it is what the user sees.
            if (!QTest::qWaitForWindowExposed(looked, 60000)) {
                std::printf("state %s 0 0 0 0 0 not shown\n", qPrintable(name));
            } else {
                waitUntilFramed(looked);
                looked->layout()->activate();
                QCoreApplication::processEvents();
                std::printf("%s\n", qPrintable(report(name, looked)));
                told = looked;
            }
            std::fflush(stdout);
        });
    };
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t size = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (size <= 0) {
            app.quit();
            return;
        }
        const QList<QByteArray> commands = QByteArray(buffer, int(size)).split('\n');
        for (const QByteArray& command : commands) {
            if (command == "where") {
                const QRect frame = framed(told ? told.data() : window);
                std::printf("at %d %d %d %d\n", frame.x(), frame.y(), frame.width(), frame.height());
                std::fflush(stdout);
            } else if (command == "focus") {
                std::printf("%s\n", qPrintable(focusLine(window, tabs.presses)));
                std::fflush(stdout);
            } else if (command == "next") {
                step();
            }
        }
    });
    QTimer::singleShot(0, &app, step);
    return app.exec();
}
