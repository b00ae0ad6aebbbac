#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QString>
#include <QStringList>

#include <string>

#include "utils/result.h"

class QWidget;

// Copies the file `from` to `to`, which must not exist yet. The copy keeps
// the source's permissions but any write permission of its group or of
// others: no other user can change it, whatever the source allowed.
Result<void> fileCopy(const QString& from, const QString& to);

// Copies the tree below `from` into `to`; never overwrites a file. Hidden
// entries are left out; the folders that it makes are the user's alone,
// whatever the umask, and the files are copied by fileCopy. The first
// failure is returned; what was copied until then stays.
Result<void> dirCopy(QDir from, QDir to);

// Renames a directory, retrying once a second (up to 30 times) while it is
// held by somebody. Gives up at once when the source is gone or the target
// exists.
bool dirRename(const QDir& from, QDir to);

// One attempt of dirRename (Retry: the rename failed while the source is
// still there and the target is not) and its retry schedule, for callers
// that do something of their own around every attempt.
enum class RenameAttempt { Renamed, Retry, Failed };
RenameAttempt dirRenameAttempt(const QDir& from, const QDir& to);
constexpr int kDirRenameAttempts = 30;
constexpr int kDirRenameRetryMs = 1000;

// Removes the file, or the directory with everything below it, at `path`;
// a symbolic link is removed itself, never followed. Every directory of the
// tree first gets owner read, write and search permission: one without
// owner write cannot have its entries removed (trees unpacked by older
// launchers kept the read-only directories of their archives). An entry
// that fails is passed over and the others are removed. Entries that vanish
// meanwhile count as removed. True when nothing is left, also when nothing
// was there.
bool removeTree(const QString& path);

// As removeTree, for removals that the user may cancel and that must say
// what failed: checkInterrupted runs before each entry, so a cancel stops
// the removal at once with InterruptedException and what is left stays. A
// failure names the first entry that could not be removed and the system's
// reason, and how many entries failed.
Result<void> removeTreeCancellable(const QString& path);

// The path with native separators, as a wide string for system calls.
std::wstring toNativeWString(const QString& path);

// Throws InterruptedException when the calling thread was asked to stop.
void checkInterrupted();

// The absolute, clean form of a path in lower case: the key under which the
// lock database knows a path.
QString normalizePath(const QString& path);

// True for an entry that the product store may remove: a name ending in
// ".del", or in ".tmp" when the entry was created more than a day before
// `now`; and, by the same age, an installation's archive file that a killed
// launcher left beside its ".tmp" directory ("<version>.XXXXXX.tmp.YYYYYY").
// The name is the entry's path.
bool isStaleTempEntry(const QString& name, const QDateTime& now = QDateTime::currentDateTime());

// The arguments with the pipe token that follows "--sablo2-token" (or
// "--sablo2-token=") cut to its first few characters: the token is a secret
// between the page and the product and never goes whole into a log or an
// error text. Every other argument's password is masked as that of a
// launch URI (maskUriPassword).
QStringList maskSecretArguments(const QStringList& arguments);

// Runs a program to its end, for at most `deadlineMs`; succeeds when it
// exits with 0. What it writes to its standard output and error is caught
// together in *output (never passed on to this process's channels); a
// program still running at the deadline is killed together with every
// program it started that has not left its process group, and the run has
// failed.
Result<void> runProgram(const QString& program, const QStringList& arguments, QByteArray* output, int deadlineMs);


// Shows an InfoDialog modally and returns when the user has closed it. The
// dialog is the windows' (installed with setInfoDialogHook at start-up);
// without it the texts are only logged.
void showInfoDialog(const QString& title, const UserMessage& text, const UserMessage& informative,
                    const QString& devMessage, QWidget* parent);
using InfoDialogHook = void (*)(const QString& title, const UserMessage& text, const UserMessage& informative,
                                const QString& devMessage, QWidget* parent);
void setInfoDialogHook(InfoDialogHook hook);
