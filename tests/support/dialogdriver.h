#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>

// Drives modal dialogs in widget tests.
namespace dialogdriver {

// Runs the dialog's exec() and, once it is open, the action on it. A
// watchdog hides every dialog still open after a while, so that a failing
// test ends instead of waiting for a user.
inline int execWith(QDialog* dialog, const std::function<void()>& action)
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        const auto widgets = QApplication::topLevelWidgets();
        for (QWidget* w : widgets) {
            if (qobject_cast<QDialog*>(w) && w->isVisible())
                w->hide();
        }
    });
    watchdog.start(20000);
    QTimer opened;
    opened.setSingleShot(true);
    QObject::connect(&opened, &QTimer::timeout, dialog, action);
    opened.start(0);
    return dialog->exec();
}

} // namespace dialogdriver
