#include "ui/uisupport.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "ui/errordialog.h"
#include "ui/infodialog.h"
#include "ui/launcherlook.h"
#include "ui/scrollpanel.h"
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

// The screen's available area for the window: the screen it shows on (its
// parent's before it is shown), else the primary one.
QRect screenArea(const QWidget* window)
{
    QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// The frame's extra size (title bar and borders) once the window manager
// has framed the window; nothing before.
QSize frameExtra(const QWidget* window)
{
    return window->frameGeometry().size() - window->size();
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
    const QRect frame(window->frameGeometry().topLeft(), window->size() + extra);
    const int x = qMax(area.left(), qMin(frame.left(), area.right() + 1 - frame.width()));
    const int y = qMax(area.top(), qMin(frame.top(), area.bottom() + 1 - frame.height()));
    if (x != frame.left() || y != frame.top())
        window->move(x, y);
}

// Puts the window's frame in the middle of the screen's available area.
void centreOnScreen(QWidget* window)
{
    const QSize frame = window->size() + frameExtra(window);
    window->move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, frame, screenArea(window)).topLeft());
}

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
        if (watched != parent())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Show:
            // A window that the program has not put anywhere opens in the
            // middle of its screen: without a window manager it would open
            // at the screen's corner, and a dialog would open above the
            // middle of its parent. Placed so, it counts as put there (a
            // dialog no longer places itself), and shown again it comes
            // back where it was.
            if (!event->spontaneous() && !window->testAttribute(Qt::WA_Moved))
                centreOnScreen(window);
            placeOnScreen(window);
            break;
        case QEvent::Resize:
            placeOnScreen(window);
            break;
        case QEvent::Move:
            // A window that the user moves stays where it was put; only a
            // frame newly added by the window manager can push it out.
            if (frameExtra(window) != knownFrame)
                placeOnScreen(window);
            break;
        default:
            return false;
        }
        knownFrame = frameExtra(window);
        return false;
    }

private:
    QSize knownFrame;
};

// The break that wrappableText puts in: a line may end after it, and it
// takes no room.
constexpr QChar kWrapBreak(0x200B);

// Words up to this many characters wrap as a whole: every window's lines
// hold them. Longer ones (addresses, paths, digests) may wrap inside.
constexpr int kLongWord = 20;
// A part of a long word between its separators that is longer than this may
// wrap after any character.
constexpr int kLongPart = 16;

bool isWordSeparator(const QString& character)
{
    static const QString separators = QStringLiteral("/\\-.?&=");
    return character.size() == 1 && separators.contains(character.at(0));
}

// The word with the breaks: after each separator, and after every character
// of a long part.
QString wrappableWord(const QString& word)
{
    // The word's characters as the user sees them (a letter with its
    // accents, a pair of surrogates): a break never parts them.
    QStringList characters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
    for (qsizetype start = 0, end = finder.toNextBoundary(); end > 0; start = end, end = finder.toNextBoundary())
        characters.append(word.mid(start, end - start));

    QString result;
    result.reserve(word.size() * 2);
    qsizetype partStart = 0;
    while (partStart < characters.size()) {
        qsizetype partEnd = partStart;
        while (partEnd < characters.size() && !isWordSeparator(characters.at(partEnd)))
            ++partEnd;
        const bool longPart = partEnd - partStart > kLongPart;
        for (qsizetype i = partStart; i < partEnd; ++i) {
            result += characters.at(i);
            if (longPart && i + 1 < partEnd)
                result += kWrapBreak;
        }
        // The separators that end the part, a break after the last of them
        // (none at the word's end).
        qsizetype next = partEnd;
        while (next < characters.size() && isWordSeparator(characters.at(next)))
            result += characters.at(next++);
        if (next > partEnd && next < characters.size())
            result += kWrapBreak;
        partStart = next;
    }
    return result;
}

// Whether a shown window's focus is in a label that setWrappingText filled
// and that has breaks in its selection: the copy that just changed the
// clipboard came from there.
bool copyingFromWrappingLabel()
{
    const auto windows = QApplication::topLevelWidgets();
    for (const QWidget* window : windows) {
        const auto* label = window->isVisible() ? qobject_cast<const QLabel*>(window->focusWidget()) : nullptr;
        if (label && label->property("wrappingText").toBool() && label->selectedText().contains(kWrapBreak))
            return true;
    }
    return false;
}

// A copy out of a label that setWrappingText filled carries the label's
// breaks: the clipboard (or the selection buffer) gets the text without
// them. Only a copy from such a label is touched, so that what other
// programs put there is not read.
void keepWrapBreaksOffTheClipboard()
{
    static bool watching = false;
    if (watching || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    watching = true;
    QClipboard* clipboard = QGuiApplication::clipboard();
    QObject::connect(clipboard, &QClipboard::changed, clipboard, [clipboard](QClipboard::Mode mode) {
        if (!copyingFromWrappingLabel())
            return;
        const QString text = clipboard->text(mode);
        if (text.contains(kWrapBreak))
            clipboard->setText(withoutWrapBreaks(text), mode);
    });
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
    const QSize wanted = layout->sizeHint().expandedTo(minimum).boundedTo(maximum);
    QSize size = wanted.boundedTo(room);
    int needed = wanted.height();
    if (size.width() < wanted.width() && layout->hasHeightForWidth()) {
        needed = qMax(layout->totalHeightForWidth(size.width()), minimum.height());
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

QString wrappableText(const QString& text)
{
    QString result;
    result.reserve(text.size());
    qsizetype start = 0;
    while (start < text.size()) {
        if (text.at(start).isSpace()) {
            result += text.at(start++);
            continue;
        }
        qsizetype end = start;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        const QString word = text.mid(start, end - start);
        result += word.size() > kLongWord ? wrappableWord(word) : word;
        start = end;
    }
    return result;
}

QString withoutWrapBreaks(const QString& text)
{
    QString plain = text;
    return plain.remove(kWrapBreak);
}

void setWrappingText(QLabel* label, const QString& text)
{
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(wrappableText(text));
    label->setProperty("wrappingText", true);
    keepWrapBreaksOffTheClipboard();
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

void refuseAndExit(const ResultBase& refusal, int exitCode)
{
    qWarning().noquote() << refusal.effectiveDevMessage();
    const UserMessage message = refusal.effectiveUserMessage();
    QString text = QCoreApplication::applicationName() + QStringLiteral(": ") + message.text + QLatin1Char('\n');
    if (!isBlank(message.advice))
        text += message.advice + QLatin1Char('\n');
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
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
