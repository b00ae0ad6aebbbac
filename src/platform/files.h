#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileDevice>
#include <QString>
#include <QtGlobal>

// File-system services that differ between Windows and this platform.
namespace platform {

// When the file or directory was created. File systems that keep no
// creation time report the last modification instead, so that a freshly
// written entry never looks old. Invalid when the entry does not exist.
QDateTime fileCreationTime(const QString& path);

// Renames `from` to `to` in one step, replacing `to` when it exists (as
// MoveFileEx with MOVEFILE_REPLACE_EXISTING does). Readers of `to` see either
// the old or the new file, never a missing or partial one. On failure the
// last system error is set and both files are as they were.
bool replaceFile(const QString& from, const QString& to);

// Swaps two existing files or directories in one step, so that no moment
// exists at which either path is missing. Where the system or the file
// system offers no such swap, false is returned, the last system error is
// set and both paths are as they were.
bool exchangePaths(const QString& first, const QString& second);

// Sets the last-modification and last-access times of a file or directory
// to the given seconds since 1970 (UTC); this platform keeps no creation
// time. A symbolic link itself is changed, never what it points to. On
// failure the last system error is set.
bool setFileTimes(const QString& path, qint64 secondsSinceEpoch);

// Whether the file system tells names apart by letter case, so that path
// comparisons agree with what the file system would open.
Qt::CaseSensitivity fileNameCaseSensitivity();

// A QTemporaryFile template for a new file that is to take the place of
// `target`: a short hidden name in the same directory (so that a rename
// moves it there in one step), whose length does not grow with the
// target's. A target whose name is just below the file system's limit of
// 255 bytes would leave no room for a suffix.
QString temporarySiblingTemplate(const QString& target);

// Replaces `target` with a file that holds `content`, so that readers see
// either the old file whole or the new one. The content goes into a new
// file beside `target`, created exclusively under a fresh name (nothing that
// stands at some fixed name, a planted link included, is ever opened),
// readable and writable by its owner only; it gets `permissions`, is flushed
// to disk and then takes the place of `target` by replaceFile (a link at
// `target` is itself replaced, not followed). On failure the new file is
// removed, `target` is as it was, the last system error is set and false is
// returned.
bool writeFileAtomically(const QString& target, const QByteArray& content, QFileDevice::Permissions permissions);

// Writes everything that is still cached for the file system (volume) that
// holds the directory `directory` to disk, data and metadata, and returns
// when it is there: one flush for many freshly written files instead of one
// per file. On failure (the directory cannot be opened, or the flush itself
// failed) the last system error is set and false is returned.
bool syncFileSystem(const QString& directory);

// Opens the file so that no one but its owner (the user) can read it: a file
// that the call creates is made readable and writable by its owner only, an
// existing one loses every permission of other users. On failure the file
// stays closed and false is returned (with the file's error set when the
// open failed, else the last system error).
bool openPrivateFile(QFile& file, QIODevice::OpenMode mode);

// Makes sure that the directory exists and that only its owner can list or
// enter it: a missing directory (and its missing parents) is created with
// owner-only permissions; an existing one loses every permission of other
// users (existing parents stay as they are). On failure the last system
// error is set and false is returned.
bool createPrivateDirectory(const QString& path);

// Creates each missing directory of `path` (missing parents included) with
// read, write and search permission for its owner only, whatever the file
// mode creation mask; directories that exist stay as they are, for the
// caller's check to judge. On failure the last system error is set and false
// is returned.
bool createOwnerOnlyDirectories(const QString& path);

// Creates the directory `path` (its parent must exist) with read, write and
// search permission for its owner only, whatever the process's file mode
// creation mask. Fails, with the last system error set, when anything
// stands at the path already or the directory cannot be made.
bool createOwnerOnlyDirectory(const QString& path);

// Whether a user other than the current one (and the administrator, who
// can change anything anyway) can change the file or directory (for a
// directory: what it holds): it belongs to another user (inside a user
// namespace, an owner shown as the overflow account too, which may be any
// account the namespace does not map: see /proc/sys/kernel/overflowuid), or others may
// write to it, or its access control list lets another user, or a group
// other than the owner's private group (the user's own group that umask 002
// leaves writable), write to it (within the list's mask; the owning group
// counts like a named one). A symbolic link is followed. On failure (the
// entry cannot be examined) the last system error is set and false is
// returned; `changeable` is set only on success.
bool othersCanChange(const QString& path, bool* changeable);

// Judges the path that opening `path` reads: every entry from the root of
// the file system down to what `path` names, symbolic links resolved one by
// one as the system resolves them (the folders that hold each link are on
// the way too; a link has no permissions of its own, and its owner counts
// only in a sticky folder that others may write to, where owners alone may
// replace their entries: there it must be the user or the administrator).
// Sets `found` to the first entry, from the root down, that others can
// change (othersCanChange), or clears it when there is none; it names the
// real entry, below the links. A sticky folder of the user or the
// administrator that others may write to (such as /tmp) passes for what
// below it belongs to the user or the administrator, not for a name missing
// from it nor when `path` ends there. A missing entry ends the walk: nothing
// below it exists. Inside a user namespace, where the system's entries and
// every other local account's alike show as the overflow account, an entry of
// that owner passes only where it is the system's beyond doubt by where it
// lies: a folder from the root to the account's home as the password database
// names it (or to that home's real path), /tmp and /var/tmp themselves, a
// system tree (/usr, /etc, /bin, /sbin, /lib*, /opt, /var/lib/dpkg, this
// system's folders for all users: allUsersRegistryLocation(),
// allUsersLauncherLocation()) or a folder above one; never in a sticky
// folder. Anywhere else it is found as changeable, whatever it holds. On
// failure (an entry cannot be examined, too many links) the last system error
// is set, `found` names that entry and false is returned.
bool findChangeableByOthers(const QString& path, QString* found);

// The decision of othersCanChange about a group that may write: whether
// `group` is the private group of the account `owner`, that is its primary
// group, named after it, and no other account's primary or supplementary
// group. The owner and the group are looked up by number; the accounts that
// have the group as their primary group, and further entries of its number,
// are sought in the databases' enumeration, which the system's directory
// services may leave incomplete. The system's databases are read once per
// process and each decision kept; when both are given, files in the
// passwd(5) and group(5) forms are read instead, on each call. False when
// the owner or the group is not found or a database cannot be read.
bool isPrivateGroupOf(uint owner, uint group, const QString& passwdFile = QString(),
                      const QString& groupFile = QString());

// What advice about an entry that others can change depends on.
struct EntryAccess
{
    uint owner = 0;           // the owning account's number
    bool ownedByUser = false; // the current user owns it
    bool directory = false;
    bool link = false; // a symbolic link (not followed)
    bool extendedAcl = false; // its access control list has entries beyond the mode's
    // Its owner is an account that the process's user namespace does not
    // map (shown as the overflow account): the system or any other local
    // account, which the namespace does not tell apart.
    bool unmappedOwner = false;
};

// Fills `access` for the entry `path` itself (a symbolic link is not
// followed). On failure the last system error is set and false is returned.
bool examineAccess(const QString& path, EntryAccess* access);

// Takes every permission of other users from an existing file or directory
// (a symbolic link is not followed). On failure the last system error is set
// and false is returned.
bool restrictToOwner(const QString& path);

// Files written for all users of the computer (the all-users installation
// record, the browsers' manifests, the machine's registry): every user
// reads them, only their owner (the administrator who wrote them) changes
// them. Set explicitly, so the writer's umask does not matter.
const QFileDevice::Permissions kSharedFilePermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// The folders of such files: every user lists and enters them.
const QFileDevice::Permissions kSharedDirectoryPermissions = kSharedFilePermissions | QFileDevice::ExeOwner
    | QFileDevice::ExeGroup | QFileDevice::ExeOther;

// Makes sure that the directory exists and that every user can list and
// enter it: each directory that the call creates, missing parents
// included, gets kSharedDirectoryPermissions whatever the umask; an existing
// `path` gains read and enter permission for all (write permission is never
// added), existing parents stay as they are. On failure the last system
// error is set and false is returned.
bool createSharedDirectory(const QString& path);

} // namespace platform
