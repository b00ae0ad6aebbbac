#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <algorithm>
#include <optional>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <acl/libacl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/lasterror.h"
#include "platform/systeminfo.h"

namespace platform {

QDateTime fileCreationTime(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QDateTime();
    const QDateTime birth = info.birthTime();
    if (birth.isValid())
        return birth;
    return info.lastModified();
}

bool replaceFile(const QString& from, const QString& to)
{
    // rename(2) replaces an existing target atomically.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool exchangePaths(const QString& first, const QString& second)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(first).constData(), AT_FDCWD,
                       QFile::encodeName(second).constData(), RENAME_EXCHANGE)
        == 0;
}

bool setFileTimes(const QString& path, qint64 secondsSinceEpoch)
{
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(secondsSinceEpoch);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

Qt::CaseSensitivity fileNameCaseSensitivity()
{
    return Qt::CaseSensitive;
}

QString temporarySiblingTemplate(const QString& target)
{
    return QFileInfo(target).path() + QStringLiteral("/.XXXXXX.part");
}

bool writeFileAtomically(const QString& target, const QByteArray& content, QFileDevice::Permissions permissions)
{
    // QTemporaryFile creates its file with O_CREAT | O_EXCL and owner-only
    // permissions under a name of its own.
    QTemporaryFile file(temporarySiblingTemplate(target));
    const auto fail = [&file] {
        const std::uint32_t code = lastError();
        file.close();
        file.remove();
        setLastError(code);
        return false;
    };
    if (!file.open())
        return false;
    if (file.write(content) != content.size() || !file.flush() || ::fsync(file.handle()) != 0
        || !file.setPermissions(permissions))
        return fail();
    file.close();
    if (file.error() != QFileDevice::NoError || !replaceFile(file.fileName(), target))
        return fail();
    file.setAutoRemove(false);
    return true;
}

bool syncFileSystem(const QString& directory)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Besides flushing, syncfs reports write-back errors on this file system
    // that no caller has been told of yet (Linux 5.8 and later).
    const bool synced = ::syncfs(fd) == 0;
    const std::uint32_t code = lastError();
    ::close(fd);
    if (!synced)
        setLastError(code);
    return synced;
}

namespace {

// Takes every permission of the group and of others from the open file,
// whose mode is `mode`.
bool dropOthersPermissions(int fd, mode_t mode)
{
    if ((mode & (S_IRWXG | S_IRWXO)) == 0)
        return true;
    return ::fchmod(fd, mode & S_IRWXU) == 0;
}

} // namespace

bool openPrivateFile(QFile& file, QIODevice::OpenMode mode)
{
    if (!file.open(mode, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    // An existing file keeps its permissions through open.
    struct stat status;
    if (::fstat(file.handle(), &status) != 0 || !dropOthersPermissions(file.handle(), status.st_mode)) {
        const std::uint32_t code = lastError();
        file.close();
        setLastError(code);
        return false;
    }
    return true;
}

bool createPrivateDirectory(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    const QString parent = QFileInfo(clean).absolutePath();
    if (!createOwnerOnlyDirectories(parent))
        return false;
    if (::mkdir(QFile::encodeName(clean).constData(), S_IRWXU) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    if (!QFileInfo(clean).isDir()) {
        // Something else stands at the path: mkdir's own reason.
        setLastError(EEXIST);
        return false;
    }
    return restrictToOwner(clean);
}

bool createOwnerOnlyDirectory(const QString& path)
{
    const QByteArray name = QFile::encodeName(QDir::cleanPath(path));
    if (::mkdir(name.constData(), S_IRWXU) != 0)
        return false;
    // The mask may have taken some of the owner's permissions too.
    if (::chmod(name.constData(), S_IRWXU) != 0) {
        const std::uint32_t code = lastError();
        ::rmdir(name.constData());
        setLastError(code);
        return false;
    }
    return true;
}

bool createOwnerOnlyDirectories(const QString& path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).absolutePath();
    if (parent != clean && !createOwnerOnlyDirectories(parent))
        return false;
    // Made by another process meanwhile: it stays as that one made it.
    if (createOwnerOnlyDirectory(clean) || (errno == EEXIST && QFileInfo(clean).isDir()))
        return true;
    return false;
}

namespace {

struct Account
{
    QByteArray name;
    uid_t uid;
    gid_t gid;
};

struct GroupEntry
{
    QByteArray name;
    gid_t gid;
    QList<QByteArray> members;
};

Account toAccount(const struct passwd& entry)
{
    return {QByteArray(entry.pw_name), entry.pw_uid, entry.pw_gid};
}

GroupEntry toGroupEntry(const struct group& entry)
{
    GroupEntry group{QByteArray(entry.gr_name), entry.gr_gid, {}};
    for (char** member = entry.gr_mem; member && *member; ++member)
        group.members.append(QByteArray(*member));
    return group;
}

// Calls `read(entry, buffer, size, &found)`, one of the reentrant account or
// group functions, with a buffer that grows while the entry does not fit.
// Returns 1 with `*result` set when an entry was read, 0 when there is none
// (the end of an enumeration, no such account or group), -1 on an error.
template <typename Entry, typename Result, typename Read, typename Convert>
int readEntry(Read read, Convert convert, Result* result)
{
    QByteArray buffer(16384, '\0');
    for (;;) {
        Entry entry;
        Entry* found = nullptr;
        const int error = read(&entry, buffer.data(), size_t(buffer.size()), &found);
        if (error == ERANGE && buffer.size() < (1 << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An enumeration ends with ENOENT; a lookup finds nothing with 0
        // (or, on other systems, an error, which its caller takes as none).
        if ((error == 0 && !found) || error == ENOENT)
            return 0;
        if (error != 0)
            return -1;
        *result = convert(entry);
        return 1;
    }
}

// Every account and group that an enumeration lists: the whole files of the
// passwd(5) and group(5) forms, or what the system's databases list (which
// may leave out accounts of a directory service).
struct AccountDatabase
{
    QList<Account> accounts;
    QList<GroupEntry> groups;
};

// The system's account and group enumerations keep one position per
// process.
QMutex accountDatabaseMutex;

// Reads the databases whole: from the system, or from the files given. False
// when a file cannot be opened or an entry cannot be read: then nothing can be
// said about who shares a group.
bool enumerateAccounts(const QString& passwdFile, const QString& groupFile, AccountDatabase* database)
{
    FILE* passwdStream = nullptr;
    FILE* groupStream = nullptr;
    const auto close = qScopeGuard([&] {
        if (passwdStream)
            std::fclose(passwdStream);
        else if (passwdFile.isEmpty())
            ::endpwent();
        if (groupStream)
            std::fclose(groupStream);
        else if (groupFile.isEmpty())
            ::endgrent();
    });
    if (!passwdFile.isEmpty() && !(passwdStream = std::fopen(QFile::encodeName(passwdFile).constData(), "re")))
        return false;
    if (!groupFile.isEmpty() && !(groupStream = std::fopen(QFile::encodeName(groupFile).constData(), "re")))
        return false;
    if (!passwdStream)
        ::setpwent();
    if (!groupStream)
        ::setgrent();

    const auto nextAccount = [passwdStream](struct passwd* entry, char* buffer, size_t size, struct passwd** found) {
        return passwdStream ? ::fgetpwent_r(passwdStream, entry, buffer, size, found)
                            : ::getpwent_r(entry, buffer, size, found);
    };
    const auto nextGroup = [groupStream](struct group* entry, char* buffer, size_t size, struct group** found) {
        return groupStream ? ::fgetgrent_r(groupStream, entry, buffer, size, found)
                           : ::getgrent_r(entry, buffer, size, found);
    };
    int read;
    Account account;
    while ((read = readEntry<struct passwd>(nextAccount, toAccount, &account)) > 0)
        database->accounts.append(account);
    if (read < 0)
        return false;
    GroupEntry group;
    while ((read = readEntry<struct group>(nextGroup, toGroupEntry, &group)) > 0)
        database->groups.append(group);
    return read == 0;
}

// The account with the number `uid` and the group with the number `gid`,
// looked up directly (a directory service answers these also where it does
// not enumerate), or the first of that number in the files given. False
// when either is missing or cannot be read.
bool lookUpOwnerAndGroup(uid_t uid, gid_t gid, const QString& passwdFile, const AccountDatabase& fromFiles,
                         Account* account, GroupEntry* group)
{
    if (!passwdFile.isEmpty()) {
        const auto ownAccount = std::find_if(fromFiles.accounts.cbegin(), fromFiles.accounts.cend(),
                                             [uid](const Account& entry) { return entry.uid == uid; });
        const auto ownGroup = std::find_if(fromFiles.groups.cbegin(), fromFiles.groups.cend(),
                                           [gid](const GroupEntry& entry) { return entry.gid == gid; });
        if (ownAccount == fromFiles.accounts.cend() || ownGroup == fromFiles.groups.cend())
            return false;
        *account = *ownAccount;
        *group = *ownGroup;
        return true;
    }
    const auto byUid = [uid](struct passwd* entry, char* buffer, size_t size, struct passwd** found) {
        return ::getpwuid_r(uid, entry, buffer, size, found);
    };
    const auto byGid = [gid](struct group* entry, char* buffer, size_t size, struct group** found) {
        return ::getgrgid_r(gid, entry, buffer, size, found);
    };
    return readEntry<struct passwd>(byUid, toAccount, account) > 0
        && readEntry<struct group>(byGid, toGroupEntry, group) > 0;
}

// Whether a group entry leaves the group to the account named `name`: named
// after it, and no one else listed as a member.
bool groupEntryIsOnly(const GroupEntry& group, const QByteArray& name)
{
    return group.name == name
        && std::all_of(group.members.cbegin(), group.members.cend(),
                       [&name](const QByteArray& member) { return member == name; });
}

// The decision of isPrivateGroupOf on databases read.
bool decidePrivateGroup(uid_t owner, gid_t group, const Account& account, const GroupEntry& groupEntry,
                        const AccountDatabase& listed)
{
    if (account.gid != group || !groupEntryIsOnly(groupEntry, account.name))
        return false;
    // Further entries of the same number, and accounts that have it as their
    // primary group (listed in no member list), are found by the
    // enumeration only.
    const bool entriesOnly = std::all_of(listed.groups.cbegin(), listed.groups.cend(),
                                         [group, &account](const GroupEntry& entry) {
                                             return entry.gid != group || groupEntryIsOnly(entry, account.name);
                                         });
    return entriesOnly
        && std::none_of(listed.accounts.cbegin(), listed.accounts.cend(), [owner, group](const Account& other) {
               return other.uid != owner && other.gid == group;
           });
}

// The system's enumeration, read once per process (under
// accountDatabaseMutex); null when it could not be read, to be tried again.
const AccountDatabase* systemAccountDatabase()
{
    static std::optional<AccountDatabase> database;
    if (!database) {
        AccountDatabase read;
        if (!enumerateAccounts(QString(), QString(), &read))
            return nullptr;
        database = std::move(read);
    }
    return &*database;
}

} // namespace

// Where every user has a private group, the usual umask is 002, and such a
// group lets nobody else change the folder. Its members are not all the
// accounts in it: an account whose primary group it is is listed in no
// member list, so the enumeration is looked at as well.
bool isPrivateGroupOf(uint owner, uint group, const QString& passwdFile, const QString& groupFile)
{
    if (passwdFile.isEmpty() != groupFile.isEmpty())
        return false;
    if (!passwdFile.isEmpty()) {
        // Files are read on each call: they are what the caller gives.
        AccountDatabase fromFiles;
        Account account;
        GroupEntry groupEntry;
        return enumerateAccounts(passwdFile, groupFile, &fromFiles)
            && lookUpOwnerAndGroup(owner, group, passwdFile, fromFiles, &account, &groupEntry)
            && decidePrivateGroup(owner, group, account, groupEntry, fromFiles);
    }

    // The system's answers are kept for the process: a check walks many
    // entries of the same owner and group.
    QMutexLocker locker(&accountDatabaseMutex);
    static QHash<QPair<uint, uint>, bool> decided;
    const auto known = decided.constFind(qMakePair(owner, group));
    if (known != decided.constEnd())
        return known.value();
    Account account;
    GroupEntry groupEntry;
    if (!lookUpOwnerAndGroup(owner, group, QString(), AccountDatabase(), &account, &groupEntry))
        return false;
    const AccountDatabase* listed = systemAccountDatabase();
    if (!listed)
        return false;
    const bool isPrivate = decidePrivateGroup(owner, group, account, groupEntry, *listed);
    decided.insert(qMakePair(owner, group), isPrivate);
    return isPrivate;
}

namespace {

// The accounts besides the user whose changes count as the user's own: the
// user, and the administrator, who can change anything anyway.
bool isTrustedAccount(uid_t uid)
{
    return uid == ::geteuid() || uid == 0;
}

// The number that the kernel shows for an owner that the process's user
// namespace does not map.
uid_t overflowAccount()
{
    QFile file(QStringLiteral("/proc/sys/kernel/overflowuid"));
    bool read = false;
    const uint number = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toUInt(&read) : 0;
    return read ? uid_t(number) : uid_t(65534);
}

// Whether the process runs in a user namespace of its own (as sandboxes
// make): its map is not the initial namespace's single identity range.
bool insideUserNamespace()
{
    QFile file(QStringLiteral("/proc/self/uid_map"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> ranges = file.readAll().trimmed().split('\n');
    return ranges.size() != 1 || ranges.first().simplified() != QByteArrayLiteral("0 0 4294967295");
}

// Whether an entry owned by `uid` may belong to the system rather than to
// another account, though it can tell no more than that: inside a user
// namespace (as sandboxes make) every account that the namespace does not
// map shows as the overflow account, the administrator's system folders and
// every other local account's entries alike. Outside a namespace that number
// is an ordinary account ("nobody") like any other. Such an owner is never
// trusted on its own: findChangeableByOthers lets it pass only where the
// entry is the system's beyond doubt (isSystemPlace).
bool isUnmappedOwner(uid_t uid)
{
    static const bool inside = insideUserNamespace();
    static const uid_t overflow = overflowAccount();
    return inside && uid == overflow && !isTrustedAccount(uid);
}

// The number by which the user namespace's parent knows the process's
// effective user: inside `unshare --map-root-user` the user is 0 there, but
// the account in the password database is the one outside.
uid_t accountOutside()
{
    const uid_t inside = ::geteuid();
    QFile file(QStringLiteral("/proc/self/uid_map"));
    if (!file.open(QIODevice::ReadOnly))
        return inside;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() != 3)
            continue;
        bool read[3] = {false, false, false};
        const qulonglong first = fields.at(0).toULongLong(&read[0]);
        const qulonglong outside = fields.at(1).toULongLong(&read[1]);
        const qulonglong count = fields.at(2).toULongLong(&read[2]);
        if (read[0] && read[1] && read[2] && inside >= first && inside - first < count)
            return uid_t(outside + (inside - first));
    }
    return inside;
}

// The trees that the system alone fills (its packages, its administrator's
// installations and this system's own files for all users).
QList<QByteArray> systemTreeRoots()
{
    QList<QByteArray> roots{"/usr", "/etc", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32",
                            "/opt", "/var/lib/dpkg"};
    for (const QString& own : {allUsersRegistryLocation(), allUsersLauncherLocation()})
        roots.append(QFile::encodeName(QDir::cleanPath(QDir(own).absolutePath())));
    return roots;
}

// Where, inside a user namespace, an entry that shows as the overflow account
// is the system's beyond doubt: the folders from the root to the account's
// home as the password database names it (its real path as well: an
// administrator's link such as /home -> /data/home), /tmp and /var/tmp
// themselves, and the system's trees with the folders above them. Anywhere else the owner may be
// any other account, which could replace what lies below.
struct SystemPlaces
{
    QList<QByteArray> folders; // these folders themselves
    QList<QByteArray> trees;   // these entries and all below them
};

// `path` and the real path that the system resolves it to, when that differs.
QList<QByteArray> asWrittenAndReal(const QByteArray& path)
{
    QList<QByteArray> paths{QFile::encodeName(QDir::cleanPath(QFile::decodeName(path)))};
    char* resolved = ::realpath(path.constData(), nullptr);
    if (resolved) {
        if (paths.first() != resolved)
            paths.append(QByteArray(resolved));
        std::free(resolved);
    }
    return paths;
}

// Appends the folders from the root down to `path`, `path` itself left out.
void appendFoldersAbove(const QByteArray& path, QList<QByteArray>* folders)
{
    QByteArray above = path;
    while (above.size() > 1) {
        const int slash = above.lastIndexOf('/');
        above.truncate(slash > 0 ? slash : 1);
        if (!folders->contains(above))
            folders->append(above);
    }
}

SystemPlaces findSystemPlaces()
{
    SystemPlaces places;
    places.folders.append(QByteArrayLiteral("/"));
    places.folders.append(asWrittenAndReal(QByteArrayLiteral("/tmp")));
    places.folders.append(asWrittenAndReal(QByteArrayLiteral("/var/tmp")));
    QByteArray buffer(16384, '\0');
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(accountOutside(), &entry, buffer.data(), size_t(buffer.size()), &found) == 0 && found
        && found->pw_dir && found->pw_dir[0] == '/') {
        for (const QByteArray& home : asWrittenAndReal(QByteArray(found->pw_dir)))
            appendFoldersAbove(home, &places.folders);
    }
    for (const QByteArray& root : systemTreeRoots()) {
        for (const QByteArray& tree : asWrittenAndReal(root)) {
            places.trees.append(tree);
            appendFoldersAbove(tree, &places.folders);
        }
    }
    return places;
}

// Whether the real entry `entry` (a folder when `directory`) is, inside a
// user namespace, the system's beyond doubt (SystemPlaces).
bool isSystemPlace(const QByteArray& entry, bool directory)
{
    static const SystemPlaces places = findSystemPlaces();
    if (directory && places.folders.contains(entry))
        return true;
    return std::any_of(places.trees.cbegin(), places.trees.cend(), [&entry](const QByteArray& tree) {
        return entry == tree || entry.startsWith(tree + '/');
    });
}

// Whether the access ACL of the entry `name` (not a link), whose status is
// `status`, lets anyone but its owner write: a named account other than the
// trusted ones, or the owning group or a named group other than the owner's
// private group, with write permission left by the mask. The entry for
// others is the mode's. Without ACL support in the file system the mode's
// group bits decide. False with the last system error set when the ACL
// cannot be read.
bool aclLetsOthersWrite(const QByteArray& name, const struct stat& status, bool* others)
{
    *others = false;
    const acl_t acl = ::acl_get_file(name.constData(), ACL_TYPE_ACCESS);
    if (!acl) {
        if (errno != ENOTSUP)
            return false;
        *others = (status.st_mode & S_IWGRP) != 0 && !isPrivateGroupOf(status.st_uid, status.st_gid);
        return true;
    }
    const auto free = qScopeGuard([acl] { ::acl_free(acl); });

    struct Writer
    {
        acl_tag_t tag;
        uint id; // the account or group of a named entry
    };
    QList<Writer> writers;
    bool masked = false;
    bool maskWrites = true;
    acl_entry_t entry;
    int more = ::acl_get_entry(acl, ACL_FIRST_ENTRY, &entry);
    for (; more == 1; more = ::acl_get_entry(acl, ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag;
        acl_permset_t permissions;
        if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &permissions) != 0)
            return false;
        const int writes = ::acl_get_perm(permissions, ACL_WRITE);
        if (writes < 0)
            return false;
        if (tag == ACL_MASK) {
            masked = true;
            maskWrites = writes == 1;
            continue;
        }
        if (!writes || (tag != ACL_USER && tag != ACL_GROUP_OBJ && tag != ACL_GROUP))
            continue;
        uint id = status.st_gid;
        if (tag != ACL_GROUP_OBJ) {
            void* qualifier = ::acl_get_qualifier(entry);
            if (!qualifier)
                return false;
            id = tag == ACL_USER ? uint(*static_cast<uid_t*>(qualifier)) : uint(*static_cast<gid_t*>(qualifier));
            ::acl_free(qualifier);
        }
        writers.append({tag, id});
    }
    if (more < 0)
        return false;
    // The mask limits every entry that names a user or a group, the owning
    // group's included (an ACL without extended entries has no mask).
    if (masked && !maskWrites)
        return true;
    *others = std::any_of(writers.cbegin(), writers.cend(), [&status](const Writer& writer) {
        return writer.tag == ACL_USER ? !isTrustedAccount(uid_t(writer.id))
                                      : !isPrivateGroupOf(status.st_uid, writer.id);
    });
    return true;
}

// Whether anyone but the owner of the entry `name` (not a link), whose
// status is `status`, may write to it (aclLetsOthersWrite, or the mode's
// bit for others).
bool othersMayWrite(const QByteArray& name, const struct stat& status, bool* writable)
{
    bool aclWriters = false;
    if (!aclLetsOthersWrite(name, status, &aclWriters))
        return false;
    *writable = aclWriters || (status.st_mode & S_IWOTH) != 0;
    return true;
}

// othersCanChange for the entry `name` (not a link) whose status is `status`.
bool judgeEntry(const QByteArray& name, const struct stat& status, bool* changeable)
{
    bool writable = false;
    if (!othersMayWrite(name, status, &writable))
        return false;
    *changeable = !isTrustedAccount(status.st_uid) || writable;
    return true;
}

// `folder` and `name` joined into a path.
QByteArray joined(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// As many links as the system itself follows in one path.
constexpr int kMaxLinks = 40;

} // namespace

bool othersCanChange(const QString& path, bool* changeable)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (::stat(name.constData(), &status) != 0)
        return false;
    return judgeEntry(name, status, changeable);
}

// Walks the path as the system resolves it, one name at a time from the
// root: each folder is judged before anything below it is looked at, so an
// entry that passed stays as it was judged (only the user and the
// administrator can change the folder that holds it) until the caller reads
// it.
//
// Inside a user namespace the owner of the system's folders cannot be told
// from another local account: both show as the overflow account. Such an
// owner passes only where the entry is the system's beyond doubt, by where
// it lies (isSystemPlace), never by what it holds: another account's folder
// may hold the user's entries (through an access list, or as a sticky folder
// open to all) and still rename them. Anything of that owner in a sticky
// folder where anyone may make entries is never trusted.
bool findChangeableByOthers(const QString& path, QString* found)
{
    found->clear();
    QByteArray absolute = QFile::encodeName(path);
    if (!absolute.startsWith('/'))
        absolute = joined(QFile::encodeName(QDir::currentPath()), absolute);

    // The real folders walked so far, from the root; for each, whether
    // others may add entries to it but, as it is sticky, change none that
    // the user or the administrator owns.
    struct Folder
    {
        QByteArray path;
        bool stickyOnly;
    };
    QList<Folder> walked;
    QList<QByteArray> pending = absolute.split('/');
    pending.prepend(QByteArrayLiteral("/"));
    int links = 0;
    const auto fail = [found](const QByteArray& name) {
        const std::uint32_t code = lastError();
        *found = QFile::decodeName(name);
        setLastError(code);
        return false;
    };
    const auto changeable = [found](const QByteArray& name) {
        *found = QFile::decodeName(name);
        return true;
    };

    while (!pending.isEmpty()) {
        const QByteArray part = pending.takeFirst();
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "/") {
            walked.clear();
        } else if (part == "..") {
            // Up from the real folder, as the system goes; never above the root.
            if (walked.size() > 1)
                walked.removeLast();
            continue;
        }
        const QByteArray entry = part == "/" ? part : joined(walked.last().path, part);
        struct stat status;
        if (::lstat(entry.constData(), &status) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                return fail(entry);
            // Nothing below exists; but a name that is missing from a folder
            // where others may add entries can be theirs by the time it is read.
            return !walked.isEmpty() && walked.last().stickyOnly ? changeable(walked.last().path) : true;
        }
        const bool inSticky = !walked.isEmpty() && walked.last().stickyOnly;
        if (S_ISLNK(status.st_mode)) {
            // A link has no permissions of its own: its folder decides who
            // can replace it. Its owner counts only where the folder lets
            // owners alone rename or remove their entries (a sticky folder
            // that others may write to); elsewhere only who may write to the
            // folder, already judged, can replace it.
            if (inSticky && !isTrustedAccount(status.st_uid))
                return changeable(entry);
            if (++links > kMaxLinks) {
                setLastError(ELOOP);
                return fail(entry);
            }
            QByteArray target(size_t(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
            ssize_t length;
            while ((length = ::readlink(entry.constData(), target.data(), size_t(target.size()))) == target.size())
                target.resize(target.size() * 2);
            if (length < 0)
                return fail(entry);
            target.truncate(length);
            QList<QByteArray> parts = target.split('/');
            if (target.startsWith('/'))
                parts.prepend(QByteArrayLiteral("/"));
            pending = parts + pending;
            continue;
        }
        const bool directory = S_ISDIR(status.st_mode);
        const bool trusted = isTrustedAccount(status.st_uid)
            || (!inSticky && isUnmappedOwner(status.st_uid) && isSystemPlace(entry, directory));
        if (!trusted)
            return changeable(entry);
        bool writable = false;
        if (!othersMayWrite(entry, status, &writable))
            return fail(entry);
        // A sticky folder of the user or the administrator keeps others
        // from renaming or removing what they do not own: the entries below
        // it are judged, their owners among them, which must be trusted.
        const bool stickyOnly = writable && directory && (status.st_mode & S_ISVTX) != 0;
        if (writable && !stickyOnly)
            return changeable(entry);
        if (!directory)
            return true; // A name below a file exists no more than a missing one.
        walked.append({entry, stickyOnly});
    }
    // The path ends at a sticky folder: what others add to it counts.
    return walked.last().stickyOnly ? changeable(walked.last().path) : true;
}

bool examineAccess(const QString& path, EntryAccess* access)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (::lstat(name.constData(), &status) != 0)
        return false;
    *access = EntryAccess();
    access->owner = uint(status.st_uid);
    access->ownedByUser = status.st_uid == ::geteuid();
    access->unmappedOwner = isUnmappedOwner(status.st_uid);
    access->directory = S_ISDIR(status.st_mode);
    access->link = S_ISLNK(status.st_mode);
    if (!access->link) {
        const int extended = ::acl_extended_file_nofollow(name.constData());
        if (extended < 0 && errno != ENOTSUP)
            return false;
        access->extendedAcl = extended > 0;
    }
    return true;
}

bool restrictToOwner(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    if (::lstat(name.constData(), &status) != 0)
        return false;
    if (S_ISLNK(status.st_mode) || (status.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return true;
    return ::chmod(name.constData(), status.st_mode & S_IRWXU) == 0;
}

bool createSharedDirectory(const QString& path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QByteArray name = QFile::encodeName(clean);
    const mode_t shared = S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
    if (::mkdir(name.constData(), shared) != 0) {
        if (errno == ENOENT) {
            const QString parent = QFileInfo(clean).absolutePath();
            if (parent == clean || !createSharedDirectory(parent))
                return false;
            if (::mkdir(name.constData(), shared) != 0 && errno != EEXIST)
                return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    struct stat status;
    if (::stat(name.constData(), &status) != 0)
        return false;
    if (!S_ISDIR(status.st_mode)) {
        // Something else stands at the path: mkdir's own reason.
        setLastError(EEXIST);
        return false;
    }
    // mkdir applied the umask; the permissions are set as they are meant.
    const mode_t wanted = (status.st_mode & 07777) | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
    if ((status.st_mode & 07777) == wanted)
        return true;
    return ::chmod(name.constData(), wanted) == 0;
}

} // namespace platform
