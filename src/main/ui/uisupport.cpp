#include "ui/uisupport.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <cstdlib>

#include "ui/errordialog.h"
#include "ui/infodialog.h"
#include "ui/scrollpanel.h"
#include "utils/logger.h"
#include "utils/utils.h"

namespace {

// The logger's critical hook: runs on the thread that logged the message,
// once the message is logged, and never returns.
void showErrorDialogAndEnd(const QString& message)
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char arg0[] = "movanta2";
        static char* argv[] = {arg0, nullptr};
        new QApplication(argc, argv);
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Spontaneous: the window system shows it again (restored), and the
        // user decides where the keyboard goes.
        if (event->type() == QEvent::Show && !event->spontaneous())
            static_cast<QWidget*>(watched)->activateWindow();
        return false;
    }
};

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
    const QString taker = QStringLiteral("keyboardTaker");
    if (widget->isWindow() && !widget->findChild<QObject*>(taker, Qt::FindDirectChildrenOnly)) {
        auto* filter = new KeyboardTaker(widget);
        filter->setObjectName(taker);
        widget->installEventFilter(filter);
    }
}

QString escapeMnemonics(const QString& text)
{
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QSize screenRoom(const QWidget* window)
{
    QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().size() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void fitToScreen(QWidget* window, QSize minimum)
{
    const QSize room = screenRoom(window);
    ScrollPanel::updateAll(window);
    QLayout* layout = window->layout();
    const QSize wanted = layout->sizeHint().expandedTo(minimum);
    QSize size = wanted.boundedTo(room);
    if (size.width() < wanted.width() && layout->hasHeightForWidth())
        size.setHeight(qMin(qMax(layout->totalHeightForWidth(size.width()), minimum.height()), room.height()));
    window->setFixedSize(size);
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

void showFatalErrorAndExit(const QString& message)
{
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
