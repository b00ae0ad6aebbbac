#pragma once

#include <QString>
#include <QStringList>

// Shell links (shortcuts) and the user's folders that hold them.
//
// On Windows a link is a ".lnk" file made through the shell's COM objects.
// Here it is a freedesktop desktop entry of type Application: a ".desktop"
// file whose Exec line holds the target and the arguments, whose Path is the
// working directory, Comment the description and Icon the icon file. Its
// Name is the file name without the ending, as Windows shows a link.
// Desktop entries have no icon index: it is not stored and reads back as 0.
namespace platform {

// The user's folders that the launcher puts links into.
enum class KnownFolder {
    // The desktop, as the XDG user directories name it.
    Desktop,
    // The counterpart of the Start menu's Programs folder: the folder whose
    // desktop entries the menus show ($XDG_DATA_HOME/applications).
    Programs,
};

// The folder's path with "/" separators, created when missing. Empty when it
// cannot be found or created; then the last system error is set.
QString knownFolderPath(KnownFolder folder);

// The file-name ending of link files (".desktop"; ".lnk" on Windows).
QString shellLinkSuffix();

struct ShellLink
{
    QString target;
    QString workingDirectory;
    // One command-line text, split into arguments as QProcess::splitCommand
    // does: blanks separate, double quotes group, three double quotes stand
    // for one literal double quote.
    QString arguments;
    QString description;
    QString iconLocation;
    int iconIndex = 0;
};

// Writes the link to `path`, replacing a file of that name; the file takes
// its name (and so the link's name) from `path`, which must end with the
// link suffix. Refuses texts that a link file cannot hold (control
// characters other than tab, line feed and carriage return; an empty
// target). The file is its owner's alone (read, write, and execute, which
// desktops ask of a link they start). On failure the last system error is
// set and an existing file is left as it was.
bool saveShellLink(const QString& path, const ShellLink& link);

// Reads a link file. Returns false, with the last system error set, when the
// file cannot be read or is no link (no desktop entry of type Application
// with an Exec line). The arguments come back in the form that
// ShellLink::arguments describes.
bool loadShellLink(const QString& path, ShellLink* link);

// The arguments of a command-line text in ShellLink::arguments form, and
// the text of a list of arguments in that form (empty arguments cannot be
// written in it and are dropped).
QStringList splitLinkArguments(const QString& arguments);
QString joinLinkArguments(const QStringList& arguments);

// Tells the desktop that links and file associations changed, so that it
// refreshes what it caches about them (update-desktop-database on the
// Programs folder, when the folder and the program exist). Waits until the
// refresh has ended.
void notifyAssociationsChanged();

} // namespace platform
