#pragma once

#include <QString>

class QWidget;

// What the windows share beyond their own classes: the focus rule and the
// two dialogs that the launcher core asks for through hooks, since the core
// links no window code.

// Gives the widget the keyboard focus, as the windows do when they open.
void giveFocus(QWidget* widget);

// Installs the windows' answers to the core's hooks: a critical or fatal log
// message shows the error dialog and then ends the process with -1, and
// showInfoDialog shows the information dialog. Called by the programs at
// start-up, after the logger is set up; without it (tests, tools) the core
// logs the message and ends, or only logs the information.
void installDialogHooks();

// Shows the fatal error dialog with the message and ends the process with
// -1. Runs on the GUI thread; never returns.
[[noreturn]] void showFatalErrorAndExit(const QString& message);
