#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

// Opening documents, folders and web addresses with the program that the
// desktop chooses for them.
//
// On Windows this is the shell's "open" verb, which answers at once whether a
// program took the address. Here the freedesktop opener (xdg-open) is run as a
// child process: it is started before it knows whether anything can open the
// address, and only its exit code tells (0 opened; 3 no program for it, 4 the
// program failed, ...).
namespace platform {

// Hands `url` to the desktop and calls `done` on the calling thread with
// whether it was opened: at once when no opener can be started, else when the
// opener has ended; the window stays responsive meanwhile. A local file or
// folder is passed as its path, anything else as its encoded address. When
// `context` is destroyed first, the opener still runs to its end (it may be
// showing the document) and `done` is not called.
void openWithDesktop(const QUrl& url, QObject* context, std::function<void(bool opened)> done);

// The program that openWithDesktop runs with the address as its only
// argument: a name looked up in PATH or a path. "xdg-open" unless set; an
// empty text sets that back.
void setDesktopOpener(const QString& program);
QString desktopOpener();

} // namespace platform
