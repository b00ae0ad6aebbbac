#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <algorithm>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/lasterror.h"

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

// The system's account and group enumerations keep one position per
// process.
QMutex accountDatabaseMutex;

// Every account and group, from the system's databases or from files of
// their forms. False when a file cannot be opened or an entry cannot be
// read: then nothing can be said about who shares a group.
bool readAccounts(const QString& passwdFile, const QString& groupFile, QList<Account>* accounts,
                  QList<GroupEntry>* groups)
{
    QMutexLocker locker(&accountDatabaseMutex);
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

    QByteArray buffer(16384, '\0');
    for (;;) {
        struct passwd entry;
        struct passwd* found = nullptr;
        const int error = passwdStream
            ? ::fgetpwent_r(passwdStream, &entry, buffer.data(), size_t(buffer.size()), &found)
            : ::getpwent_r(&entry, buffer.data(), size_t(buffer.size()), &found);
        if (error == ERANGE && buffer.size() < (1 << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == ENOENT || (error == 0 && !found))
            break;
        if (error != 0)
            return false;
        accounts->append({QByteArray(entry.pw_name), entry.pw_uid, entry.pw_gid});
    }
    for (;;) {
        struct group entry;
        struct group* found = nullptr;
        const int error = groupStream
            ? ::fgetgrent_r(groupStream, &entry, buffer.data(), size_t(buffer.size()), &found)
            : ::getgrent_r(&entry, buffer.data(), size_t(buffer.size()), &found);
        if (error == ERANGE && buffer.size() < (1 << 24)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error == ENOENT || (error == 0 && !found))
            break;
        if (error != 0)
            return false;
        GroupEntry group{QByteArray(entry.gr_name), entry.gr_gid, {}};
        for (char** member = entry.gr_mem; member && *member; ++member)
            group.members.append(QByteArray(*member));
        groups->append(group);
    }
    return true;
}

} // namespace

// Where every user has a private group, the usual umask is 002, and such a
// group lets nobody else change the folder. Its members are not all the
// accounts in it: an account whose primary group it is is listed in no
// member list, so every account is looked at.
bool isPrivateGroupOf(uint owner, uint group, const QString& passwdFile, const QString& groupFile)
{
    QList<Account> accounts;
    QList<GroupEntry> groups;
    if (!readAccounts(passwdFile, groupFile, &accounts, &groups))
        return false;
    const auto self = std::find_if(accounts.cbegin(), accounts.cend(),
                                   [owner](const Account& account) { return account.uid == owner; });
    if (self == accounts.cend() || self->gid != group)
        return false;
    const QByteArray name = self->name;
    bool named = false;
    for (const GroupEntry& entry : std::as_const(groups)) {
        if (entry.gid != group)
            continue;
        if (entry.name != name)
            return false;
        named = true;
        for (const QByteArray& member : entry.members) {
            if (member != name)
                return false;
        }
    }
    if (!named)
        return false;
    return std::none_of(accounts.cbegin(), accounts.cend(), [owner, group](const Account& account) {
        return account.uid != owner && account.gid == group;
    });
}

bool othersCanChange(const QString& path, bool* changeable)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    const bool foreignOwner = status.st_uid != ::geteuid() && status.st_uid != 0;
    const bool groupCanWrite = (status.st_mode & S_IWGRP) != 0 && !isPrivateGroupOf(status.st_uid, status.st_gid);
    *changeable = foreignOwner || groupCanWrite || (status.st_mode & S_IWOTH) != 0;
    return true;
}

bool findChangeableByOthers(const QString& top, const QString& path, QString* found)
{
    const QString root = QDir::cleanPath(QFileInfo(top).absoluteFilePath());
    QString entry = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList entries;
    while (entry.size() > root.size() && entry.startsWith(root + QLatin1Char('/'))) {
        entries.prepend(entry);
        entry = QFileInfo(entry).path();
    }
    entries.prepend(root);
    found->clear();
    for (const QString& current : std::as_const(entries)) {
        struct stat status;
        if (::stat(QFile::encodeName(current).constData(), &status) != 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                return true;
            *found = current;
            return false;
        }
        bool changeable = false;
        if (!othersCanChange(current, &changeable)) {
            *found = current;
            return false;
        }
        if (changeable) {
            *found = current;
            return true;
        }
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
