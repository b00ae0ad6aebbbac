#include "ui/uisupport.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "ui/errordialog.h"
#include "ui/infodialog.h"
#include "ui/launcherlook.h"
#include "ui/scrollpanel.h"
#include "ui/wordwraplayout.h"
#include "utils/logger.h"
#include "utils/utils.h"

namespace {

// A dialog shown before the program has set its look (a refusal at start, a
// critical message) looks as the launcher's other windows do.
void takeLauncherLook()
{
    auto* widgets = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (widgets && widgets->styleSheet().isEmpty())
        applyLauncherLook(*widgets);
}

// Ends the process as the logger does, for a signal that would otherwise
// end it.
void endWithoutSignal(int)
{
    std::_Exit(-1);
}

// The logger's critical hook: runs on the thread that logged the message,
// once the message is logged, and never returns.
void showErrorDialogAndEnd(const QString& message)
{
    // The message is on standard error already. While the application
    // object is being made (its platform plug-in, fonts or style not yet
    // there) no window can be built: the process ends with it there.
    static bool makingApplication = false;
    if (makingApplication || (QCoreApplication::instance() && QCoreApplication::startingUp())) {
        std::fflush(nullptr);
        std::_Exit(-1);
    }
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char arg0[] = "movanta2";
        static char* argv[] = {arg0, nullptr};
        // Qt's own messages while the object is made go past the logger (a
        // handler is not called from inside itself), and a platform plug-in
        // that cannot start (no display, or one without a server) aborts:
        // the process then ends with -1, as the logger ends it.
        makingApplication = true;
        const auto previous = std::signal(SIGABRT, &endWithoutSignal);
        new QApplication(argc, argv);
        std::signal(SIGABRT, previous);
        makingApplication = false;
        QCoreApplication::setApplicationName(QStringLiteral("Movanta 2"));
    }

    // Without a working window system (no display, or the platform plugin
    // itself failed) there is no dialog to show: end at once.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || QGuiApplication::platformName().isEmpty()) {
        std::fflush(nullptr);
        std::_Exit(-1);
    }

    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
        showFatalErrorAndExit(message);
    } else {
        const QString copy = message;
        invokeLater([copy] { showFatalErrorAndExit(copy); });
        for (;;)
            QThread::sleep(99999);
    }
}

// Makes the window that it watches take the keyboard each time the program
// shows it. Where no window manager hands a new window the keyboard (a bare X
// server), the keys would stay with the window that had them, or with none:
// Escape would not reach a dialog, and a window whose keys arrive only through
// the pointer's position would show no focus, being inactive.
class KeyboardTaker : public QObject
{
public:
    using QObject::QObject;

    static bool watches(const QWidget* window)
    {
        return window->findChild<KeyboardTaker*>(QStringLiteral("keyboardTaker"), Qt::FindDirectChildrenOnly);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Spontaneous: the window system shows it again (restored), and the
        // user decides where the keyboard goes.
        if (event->type() == QEvent::Show && !event->spontaneous() && static_cast<QWidget*>(watched)->isWindow())
            static_cast<QWidget*>(watched)->activateWindow();
        return false;
    }
};

// Gives the keyboard back to the window that a dialog belongs to when the
// dialog closes. Without a window manager the window system leaves the
// keyboard with no window once the dialog's window is gone: the window
// below would take no key, and show no focus. Activated again, the window
// focuses the control that had the focus before the dialog opened. Only a
// dialog that has the keyboard as it closes passes it on, and only to a
// window that takes the keyboard itself (giveFocus); one application-wide
// filter serves all of them.
class KeyboardReturner : public QObject
{
public:
    using QObject::QObject;

    static void install()
    {
        static KeyboardReturner* returner = nullptr;
        if (returner || !qApp)
            return;
        returner = new KeyboardReturner(qApp);
        qApp->installEventFilter(returner);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Hide || event->spontaneous() || !watched->isWidgetType())
            return false;
        auto* dialog = static_cast<QWidget*>(watched);
        if (!dialog->isWindow() || !dialog->parentWidget() || !dialog->windowHandle()
            || QGuiApplication::focusWindow() != dialog->windowHandle())
            return false;
        QWidget* owner = dialog->parentWidget()->window();
        // A modal window still open above the owner keeps the keyboard.
        const QWidget* modal = QApplication::activeModalWidget();
        if (owner->isVisible() && KeyboardTaker::watches(owner) && (!modal || modal == owner))
            owner->activateWindow();
        return false;
    }
};

// The frame that the window manager put around the window (title bar and
// borders), as the window system last told it; nothing before the window is
// framed, and nothing without a window manager.
QMargins frameMargins(const QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

// The window with its frame, where it is now.
QRect frameRect(const QWidget* window)
{
    return window->geometry().marginsAdded(frameMargins(window));
}

// The window that the window belongs to (its parent's window); null for a
// window of its own.
const QWidget* ownerOf(const QWidget* window)
{
    return window->parentWidget() ? window->parentWidget()->window() : nullptr;
}

// The window that the window's owners lead up to: the one that belongs to
// none (the splash of a launch, whose dialogs all belong to it).
QWidget* firstOwner(QWidget* window)
{
    while (QWidget* parent = window->parentWidget())
        window = parent->window();
    return window;
}

// Where the screen is noted that the user last had one of the windows of a
// first owner (firstOwner) on: the screen's name, a property of that owner.
constexpr char kScreenInUse[] = "movantaScreenInUse";

// The screen that the user last had one of the first owner's windows on
// (noteScreenInUse); null when none is noted, or that monitor is gone.
QScreen* screenInUse(const QWidget* first)
{
    const QString name = first->property(kScreenInUse).toString();
    if (name.isEmpty())
        return nullptr;
    const auto screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

// Notes the screen that holds the middle of the window (which has been put
// in its place) as the one that the user last had a window of its first
// owner on.
void noteScreenInUse(QWidget* window)
{
    if (const QScreen* screen = QGuiApplication::screenAt(frameRect(window).center()))
        firstOwner(window)->setProperty(kScreenInUse, screen->name());
}

// The screen that the window belongs on. A window that has been put in its
// place belongs on the screen that holds its middle. One that is still to
// open belongs on the screen of the window that it belongs to, as far as
// that one is shown: a dialog opens where the user has its parent, also on
// another monitor than the first (the screen that Qt gives a new window is
// the first one, whatever its parent). Where none of the windows that it
// belongs to is shown (a launch's splash is hidden once its first dialog
// shows, and the launch's later dialogs belong to it), it belongs on the
// screen where the user last had a window of the same first owner: the
// choice dialog that the user moved to another monitor, say. Else it is
// the screen Qt gives it, or the primary one.
QScreen* windowScreen(const QWidget* window)
{
    if (window->isVisible() && window->testAttribute(Qt::WA_Moved)) {
        const QRect frame = window->geometry().marginsAdded(frameMargins(window));
        if (QScreen* screen = QGuiApplication::screenAt(frame.center()))
            return screen;
    }
    const QWidget* first = window;
    const QWidget* owner = ownerOf(window);
    while (owner && !owner->isVisible()) {
        first = owner;
        owner = ownerOf(owner);
    }
    if (owner)
        return windowScreen(owner);
    if (QScreen* used = screenInUse(first))
        return used;
    QScreen* screen = window->screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

// The screen's available area for the window (windowScreen).
QRect screenArea(const QWidget* window)
{
    const QScreen* screen = windowScreen(window);
    return screen ? screen->availableGeometry() : QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// The frame's extra size; nothing before the window manager has framed the
// window.
QSize frameExtra(const QWidget* window)
{
    const QMargins margins = frameMargins(window);
    return QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

// Where a frame of that size lies in the middle of the screen's available
// area: its top left corner, kept within the area where the frame is larger.
QPoint centredPosition(const QWidget* window, QSize frame)
{
    const QRect area = screenArea(window);
    const QPoint centred = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, frame, area).topLeft();
    return QPoint(qMax(area.left(), centred.x()), qMax(area.top(), centred.y()));
}

// Puts the window's frame's top left corner there. (QWidget::move would take
// the frame from what the widget last heard of it, which may still be none
// when the window manager has just framed the window.)
void moveFrameTo(QWidget* window, QPoint position)
{
    const QMargins margins = frameMargins(window);
    window->setGeometry(QRect(position + QPoint(margins.left(), margins.top()), window->size()));
}

// Moves a shown window, and shrinks it by its frame where needed, so that
// it lies wholly within the screen's available area.
void placeOnScreen(QWidget* window)
{
    if (!window->isVisible() || window->isMaximized() || window->isFullScreen())
        return;
    const QRect area = screenArea(window);
    const QSize extra = frameExtra(window);
    const QSize room = area.size() - extra;
    if (window->width() > room.width() || window->height() > room.height()) {
        // Only the frame can make it too large: fitToScreen bounds the
        // window itself.
        const QSize size = window->size().boundedTo(room);
        if (window->minimumSize() == window->maximumSize())
            window->setFixedSize(size);
        else
            window->resize(size);
    }
    const QRect frame(frameRect(window).topLeft(), window->size() + extra);
    const int x = qMax(area.left(), qMin(frame.left(), area.right() + 1 - frame.width()));
    const int y = qMax(area.top(), qMin(frame.top(), area.bottom() + 1 - frame.height()));
    if (x != frame.left() || y != frame.top())
        moveFrameTo(window, QPoint(x, y));
}

// Puts the window's frame in the middle of the screen's available area.
// (A window's position is that of its frame.)
void centreOnScreen(QWidget* window)
{
    const QPoint position = centredPosition(window, window->size() + frameExtra(window));
    if (position != frameRect(window).topLeft() || !window->testAttribute(Qt::WA_Moved))
        moveFrameTo(window, position);
}

// What the program asked of a window's place or size (the window without its
// frame) and the window system has not shown yet, oldest first. The window
// system takes the program's requests in the order they were made, a moment
// later each, and tells each new place or size it takes: on a busy machine
// it may still tell an earlier one after the program has moved on, and a
// window manager may put the window a little elsewhere than asked (when it
// frames it). A place or size that the window system tells while it has
// nothing of the program's left to do was the user's (through the window
// manager, or another program without one).
template <typename T>
class Requests
{
public:
    // The program asks for this.
    void ask(const T& value)
    {
        if (!pending.isEmpty() && pending.last() == value)
            return;
        // Requests that the window system never tells (a window manager
        // that puts the window elsewhere) must not pile up.
        if (pending.size() == kKept)
            pending.removeFirst();
        pending.append(value);
    }

    // The window system tells that it has the window so. True when that is
    // its way to what the program asked (the requests up to one it tells
    // are done); false when it was the user's.
    bool told(const T& value)
    {
        const qsizetype index = pending.indexOf(value);
        if (index >= 0)
            pending.remove(0, index + 1);
        return index >= 0 || !pending.isEmpty();
    }

    // Whether the window system is still to take the window where the
    // program last put it.
    bool waiting() const { return !pending.isEmpty(); }

private:
    static constexpr qsizetype kKept = 32;
    QList<T> pending;
};

// Keeps a window on its screen (see keepOnScreen), and in the middle of it
// until the user moves or resizes it.
//
// The keeper hears of the window from two sides:
//  - from the program, as Move and Resize events of the widget that code
//    caused (a dialog that grows, the keeper's own moves): the window is
//    placed again, in the middle while `centred`, and what was asked of the
//    window system is noted in `places` and `sizes`;
//  - from the window system, as Move and Resize events of its window (the
//    QWindow): where the window is now. While the program's requests are
//    still to be done that is the window system on its way (Requests);
//    with none left, the user did it.
//
// `centred` goes
//  - on when the program shows the window for the first time (it opens in
//    the middle), or when the user or other code moves it exactly there;
//  - off when the user moves it elsewhere or resizes it (dragging an edge,
//    the window manager's keyboard resize), or other code moves it
//    elsewhere. The window is then only kept on the screen.
// The frame that a window manager puts around the window (`knownFrame`)
// counts as part of it: when it comes or changes, the window is placed
// again.
class ScreenKeeper : public QObject
{
public:
    explicit ScreenKeeper(QWidget* window)
        : QObject(window)
    {
        setObjectName(QStringLiteral("screenKeeper"));
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* window = static_cast<QWidget*>(parent());
        if (watched == window) {
            widgetEvent(window, event);
            noteUse(window, event);
        } else if (watched == window->windowHandle()) {
            systemEvent(window, event);
        }
        return false;
    }

private:
    // The widget's own events: those that code caused, and those that Qt
    // passes on from the window system's window (spontaneous, after
    // systemEvent has judged them).
    void widgetEvent(QWidget* window, QEvent* event)
    {
        switch (event->type()) {
        case QEvent::Show: {
            // A window that the program has not put anywhere opens in the
            // middle of its screen: without a window manager it would open
            // at the screen's corner, and a dialog would open above the
            // middle of its parent. Placed so, it counts as put there (a
            // dialog no longer places itself), and shown again it comes
            // back where it was.
            const bool unplaced = !event->spontaneous() && !window->testAttribute(Qt::WA_Moved);
            if (unplaced)
                centred = true;
            // The window system's window exists now; it alone tells a
            // frame that changes while the window stays (a window of fixed
            // size loses its resize grips). Watched once: installing again
            // replaces the filter.
            if (QWindow* handle = window->windowHandle())
                handle->installEventFilter(this);
            place(window, unplaced);
            break;
        }
        case QEvent::Resize:
            // Only a window that is shown asks the window system: one that is
            // not is made with its size and place when it is shown.
            if (!event->spontaneous() && window->isVisible())
                sizes.ask(window->size());
            else if (sizes.waiting())
                return; // an earlier size: the program has asked another since
            // Grown or shrunk in the middle, it is put in the middle again;
            // elsewhere it only stays on the screen.
            place(window, centred && window->isVisible());
            break;
        case QEvent::Move:
            if (!event->spontaneous() && window->isVisible())
                places.ask(window->geometry().topLeft());
            if (frameMargins(window) != knownFrame) {
                frameChanged(window);
            } else if (!event->spontaneous() && !placing && window->isVisible()) {
                // Moved by other code than this keeper, the window stays in
                // the middle only if that is where it went.
                centred = isCentred(window, window->geometry().topLeft());
            }
            break;
        default:
            return;
        }
        knownFrame = frameMargins(window);
    }

    // Where the user has the window, once it has been put in its place: as
    // it takes the keyboard, moves while shown, or is hidden. A dialog of
    // the same first owner that opens while the windows it belongs to are
    // all hidden opens there (windowScreen).
    static void noteUse(QWidget* window, const QEvent* event)
    {
        const QEvent::Type type = event->type();
        const bool used = type == QEvent::WindowActivate || type == QEvent::Hide
            || (type == QEvent::Move && window->isVisible());
        if (used && window->testAttribute(Qt::WA_Moved))
            noteScreenInUse(window);
    }

    // The window system's window: where the window system has the window
    // now. It hears of it before the widget does.
    void systemEvent(QWidget* window, QEvent* event)
    {
        switch (event->type()) {
        case QEvent::Move: {
            // The place that the widget already has is the program's (the
            // window system shows the window where it was made); the user's
            // new place reaches the widget only after this.
            const QPoint at = static_cast<QMoveEvent*>(event)->pos();
            const bool asked = places.told(at) || at == window->geometry().topLeft();
            if (frameMargins(window) != knownFrame)
                frameChanged(window);
            else if (!asked && window->isVisible())
                centred = isCentred(window, at);
            break;
        }
        case QEvent::Resize: {
            const QSize size = static_cast<QResizeEvent*>(event)->size();
            const bool asked = sizes.told(size) || size == window->size();
            if (frameMargins(window) != knownFrame)
                frameChanged(window);
            else if (!asked && window->isVisible())
                centred = false;
            break;
        }
        case QEvent::Expose:
            frameChanged(window);
            break;
        default:
            break;
        }
    }

    // Whether the window, at that place (of the window without its frame),
    // lies in the middle of its screen.
    static bool isCentred(const QWidget* window, QPoint at)
    {
        const QMargins margins = frameMargins(window);
        const QSize frame = window->size().grownBy(margins);
        return at - QPoint(margins.left(), margins.top()) == centredPosition(window, frame);
    }

    // Puts the window in the middle of the screen where asked to, and keeps
    // it on the screen.
    void place(QWidget* window, bool centre)
    {
        const QScopedValueRollback<bool> ownMoves(placing, true);
        if (centre)
            centreOnScreen(window);
        placeOnScreen(window);
    }

    // The window manager has framed the window, or changed its frame: the
    // frame now counts.
    void frameChanged(QWidget* window)
    {
        if (frameMargins(window) == knownFrame || !window->isVisible())
            return;
        knownFrame = frameMargins(window);
        place(window, centred);
    }

    bool centred = false;
    Requests<QPoint> places;
    Requests<QSize> sizes;
    QMargins knownFrame;
    // Moves made now are this keeper's own.
    bool placing = false;
};

// What the window's layout asks for when each of its shown texts that wrap
// has the width that it would like: a label's own size hint for a text that
// wraps is about as wide as the text is tall, and a window measured by it
// would be narrow on any screen.
QSize sizeHintWithWrappedTexts(QWidget* window)
{
    // A label measures its text for a width no less than its minimum width;
    // it keeps the sizes it measured until its text or its wrapping is set,
    // and so do the layouts up to the window until told (which a window
    // not shown yet is told only later).
    const auto setMinimumWidth = [window](QLabel* label, int width) {
        label->setMinimumWidth(width);
        label->setWordWrap(label->wordWrap());
        for (QWidget* widget = label; widget && widget != window; widget = widget->parentWidget())
            widget->updateGeometry();
    };
    QList<QPair<QLabel*, int>> widened;
    const auto labels = window->findChildren<QLabel*>();
    for (QLabel* label : labels) {
        const int preferred = label->isVisibleTo(window) ? WordWrapLayout::preferredWidth(label) : -1;
        if (preferred > label->minimumWidth()) {
            widened.append({label, label->minimumWidth()});
            setMinimumWidth(label, preferred);
        }
    }
    if (widened.isEmpty())
        return window->layout()->sizeHint();
    ScrollPanel::updateAll(window);
    window->layout()->invalidate();
    const QSize hint = window->layout()->sizeHint();
    for (const auto& [label, minimum] : std::as_const(widened))
        setMinimumWidth(label, minimum);
    ScrollPanel::updateAll(window);
    window->layout()->invalidate();
    return hint;
}

void showInfoDialogNow(const QString& title, const UserMessage& text, const UserMessage& informative,
                       const QString& devMessage, QWidget* parent)
{
    InfoDialog dialog(title, text, informative, devMessage, parent);
    dialog.exec();
}

} // namespace

void giveFocus(QWidget* widget)
{
    widget->setFocus(Qt::OtherFocusReason);
    // The widget may be a control inside the window: the window takes the
    // keyboard.
    QWidget* window = widget->window();
    if (!KeyboardTaker::watches(window)) {
        auto* filter = new KeyboardTaker(window);
        filter->setObjectName(QStringLiteral("keyboardTaker"));
        window->installEventFilter(filter);
    }
    KeyboardReturner::install();
}

QString escapeMnemonics(const QString& text)
{
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QSize screenRoom(const QWidget* window)
{
    return screenArea(window).size() - frameExtra(window);
}

void fitToScreen(QWidget* window, QSize minimum, QSize maximum)
{
    const QSize room = screenRoom(window);
    ScrollPanel::setShrinkable(window, false);
    ScrollPanel::updateAll(window);
    QLayout* layout = window->layout();
    layout->invalidate();
    const QSize hint = layout->sizeHint();
    // The window takes the width that its texts would like, and they wrap
    // within it.
    const QSize withTexts = sizeHintWithWrappedTexts(window);
    const QSize wanted = withTexts.expandedTo(minimum).boundedTo(maximum);
    QSize size = wanted.boundedTo(room);
    int needed = wanted.height();
    if ((size.width() != hint.width() || withTexts != hint) && layout->hasHeightForWidth()) {
        // Texts that wrap are as tall as the window's width makes them. A
        // window too low for them on the screen gets wider first, as far as
        // the screen lets it, so that nothing scrolls that a wider window
        // would show.
        const auto neededAt = [&](int width) {
            return qMax(layout->totalHeightForWidth(width), minimum.height());
        };
        needed = neededAt(size.width());
        const int widest = qMin(room.width(), maximum.width());
        if (needed > room.height() && size.width() < widest) {
            int low = size.width();
            int high = widest;
            if (neededAt(high) <= room.height()) {
                while (high - low > 1) {
                    const int middle = (low + high) / 2;
                    (neededAt(middle) <= room.height() ? high : low) = middle;
                }
            }
            size.setWidth(high);
            needed = neededAt(high);
        }
        size.setHeight(qMin(needed, qMin(room.height(), maximum.height())));
    }
    // Too low for all of it: the panels scroll rather than squeeze the rest.
    ScrollPanel::setShrinkable(window, needed > size.height());
    window->setFixedSize(size);
    keepOnScreen(window);
}

void keepOnScreen(QWidget* window)
{
    if (!window->findChild<ScreenKeeper*>(QStringLiteral("screenKeeper"), Qt::FindDirectChildrenOnly))
        new ScreenKeeper(window);
    placeOnScreen(window);
}

void setWrappingText(QLabel* label, const QString& text)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    WordWrapLayout::install(label);
}

void makeSelectable(QLabel* label)
{
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                   | Qt::LinksAccessibleByMouse);
}

void installDialogHooks()
{
    Logger::setCriticalHandler(&showErrorDialogAndEnd);
    setInfoDialogHook(&showInfoDialogNow);
}

void tellOnStandardError(const UserMessage& message)
{
    QString text = QCoreApplication::applicationName() + QStringLiteral(": ") + message.text + QLatin1Char('\n');
    if (!isBlank(message.advice))
        text += message.advice + QLatin1Char('\n');
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

void refuseAndExit(const ResultBase& refusal, int exitCode)
{
    qCWarning(developerDetails).noquote() << refusal.effectiveDevMessage();
    const UserMessage message = refusal.effectiveUserMessage();
    tellOnStandardError(message);
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) && !QGuiApplication::platformName().isEmpty()) {
        takeLauncherLook();
        ErrorDialog dialog(QCoreApplication::translate("Logger", "Chyba"), message.text, nullptr);
        dialog.setAdvice(message.advice);
        dialog.exec();
    }
    std::exit(exitCode);
}

void showFatalErrorAndExit(const QString& message)
{
    takeLauncherLook();
    {
        ErrorDialog dialog(QCoreApplication::translate("Logger", "Chyba"),
                           QCoreApplication::translate("Logger", "Nastala závažná chyba, aplikácia bude ukončená."),
                           nullptr);
        dialog.setInformativeText(message);
        dialog.exec();
    }
    // End at once: the other threads may still hold locks or sleep in the
    // handler, so static destructors are not run.
    std::fflush(nullptr);
    std::_Exit(-1);
}
