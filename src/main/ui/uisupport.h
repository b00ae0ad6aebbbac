#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

#include "utils/result.h"

class QLabel;

// What the windows share beyond their own classes: the focus rule and the
// two dialogs that the launcher core asks for through hooks, since the core
// links no window code.

// Gives the widget the keyboard focus, as the windows do when they open. The
// widget's window (the widget itself, or the window that holds it) then
// takes the keyboard from the window system each time it is shown, and again
// when one of its dialogs closes, with the focus where it was: keys reach it
// and it shows where its focus is, also where no window manager hands the
// keyboard over.
void giveFocus(QWidget* widget);

// The text for a widget that reads "&" as the mark of a keyboard shortcut
// (buttons, check boxes, radio buttons, menu actions, group box titles, tab
// texts): every "&" doubled, so that the widget shows the text as written.
// Texts from descriptors and servers pass through it into such widgets.
QString escapeMnemonics(const QString& text);

// The room that a window has on the screen it shows on (its parent's, or
// where the user last had a window of the same launch while those it
// belongs to are hidden, else the primary one): the screen's available
// area, without panels and docks, less the window's frame once the window
// manager has framed it.
QSize screenRoom(const QWidget* window);

// Fixes the window's size: the size its layout prefers, at least `minimum`
// and at most `maximum`, but never larger than the screen's room. Where the width is cut, the
// height is the one the layout needs at that width; the window's long texts
// are held in ScrollPanels, which then scroll, or wrap. The window is then
// kept on the screen (keepOnScreen). Every window sizes itself through it,
// also when it grows or shrinks later (a panel opened, a page changed).
void fitToScreen(QWidget* window, QSize minimum = QSize(), QSize maximum = QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

// Keeps the window within the available area of its screen from now on:
// whenever it is shown, changes its size or is moved, it moves as far as
// needed to lie wholly there (a dialog that grows downwards moves up), and
// a frame that the window manager adds is taken off its size where the
// window would not fit with it. A window that opens in the middle of the
// screen stays there, frame and title bar included, until the user moves it:
// it is centred again once the window manager has framed it and whenever it
// grows or shrinks.
void keepOnScreen(QWidget* window);

// Shows the plain text in the label, wrapped inside the label's width at
// spaces and, where a word does not fit a line on its own (an address, a
// path), inside the word between whole characters (WordWrapLayout). The
// text stays as it is: what the user selects and copies is the text. The
// user can select it with the mouse at least.
void setWrappingText(QLabel* label, const QString& text);

// Lets the user select the label's text with the mouse and the keyboard and
// copy it (addresses and file names in messages are often meant to be
// pasted elsewhere); links in it stay clickable.
void makeSelectable(QLabel* label);

// Installs the windows' answers to the core's hooks: a critical or fatal log
// message shows the error dialog and then ends the process with -1, and
// showInfoDialog shows the information dialog. Called by the programs at
// start-up, after the logger is set up; without it (tests, tools) the core
// logs the message and ends, or only logs the information.
void installDialogHooks();

// Tells the user a message on standard error: "<program>: <text>", then the
// advice, each on a line of its own.
void tellOnStandardError(const UserMessage& message);

// Ends a program that refuses to run (the user's state is not the user's
// alone, say) with `exitCode`, after telling the user why in the language
// loaded: the message's text and advice on standard error and, where a
// window system runs, in the error dialog. The developer message goes to the
// log without its trace; the user sees none of it.
[[noreturn]] void refuseAndExit(const ResultBase& refusal, int exitCode);

// Shows the fatal error dialog with the message and ends the process with
// -1. Runs on the GUI thread; never returns.
[[noreturn]] void showFatalErrorAndExit(const QString& message);
