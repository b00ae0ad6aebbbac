#include "platform/folderclaim.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <utility>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

const char* const FolderClaim::kFileName = ".movanta2-claim";

namespace {

// How long a claim waits for a look by another process to end: a look
// holds its lock for a moment only.
constexpr int kLookWaitMs = 2000;
constexpr unsigned long kLookPollMs = 5;

int openFolder(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

struct flock wholeFile(short type)
{
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;
    return range;
}

bool isBusy(int error)
{
    return error == EAGAIN || error == EACCES || error == EWOULDBLOCK;
}

// Takes the write lock of the claim file `file`, waiting for a short lock
// of another process (a looker's) to end; false with errno set when it
// cannot be had.
bool lockClaimFile(int file)
{
    const QDeadlineTimer deadline(kLookWaitMs);
    for (;;) {
        struct flock range = wholeFile(F_WRLCK);
        if (::fcntl(file, F_OFD_SETLK, &range) == 0)
            return true;
        if (!isBusy(errno) || deadline.hasExpired())
            return false;
        QThread::msleep(kLookPollMs);
    }
}

// The lock on the folder itself that earlier launchers look for, waiting
// for their looks (a shared lock each) to end. Where the file system
// grants no such lock (a folder opened for reading, on NFS), the claim file
// speaks alone.
void lockFolderForEarlierLookers(int folder)
{
    const QDeadlineTimer deadline(kLookWaitMs);
    while (::flock(folder, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK && !deadline.hasExpired())
        QThread::msleep(kLookPollMs);
}

// Whether a lock is held on the claim file inside the folder `folder`.
bool claimFileLocked(int folder)
{
    const int file = ::openat(folder, FolderClaim::kFileName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0)
        return false;
    struct flock range = wholeFile(F_WRLCK);
    const bool locked = ::fcntl(file, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
    ::close(file);
    return locked;
}

// Whether a claim of an earlier launcher holds the folder: a shared lock
// is refused only while someone holds an exclusive one.
bool folderLocked(int folder)
{
    if (::flock(folder, LOCK_SH | LOCK_NB) != 0)
        return errno == EWOULDBLOCK;
    ::flock(folder, LOCK_UN);
    return false;
}

} // namespace

FolderClaim::FolderClaim(const QString& path)
{
    const int folder = openFolder(path);
    if (folder < 0)
        return;
    const int file =
        ::openat(folder, kFileName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (file < 0 || !lockClaimFile(file)) {
        const int error = errno;
        if (file >= 0)
            ::close(file);
        ::close(folder);
        errno = error;
        return;
    }
    lockFolderForEarlierLookers(folder);
    m_folder = folder;
    m_file = file;
}

FolderClaim::~FolderClaim()
{
    release();
}

FolderClaim::FolderClaim(FolderClaim&& other) noexcept
    : m_folder(std::exchange(other.m_folder, -1))
    , m_file(std::exchange(other.m_file, -1))
{
}

FolderClaim& FolderClaim::operator=(FolderClaim&& other) noexcept
{
    if (this != &other) {
        release();
        m_folder = std::exchange(other.m_folder, -1);
        m_file = std::exchange(other.m_file, -1);
    }
    return *this;
}

void FolderClaim::release()
{
    if (m_file < 0)
        return;
    // The file goes first, from the folder wherever it was renamed to, and
    // only while the name is still this claim's file; the locks go with
    // the closes.
    struct stat own = {};
    struct stat named = {};
    if (::fstat(m_file, &own) == 0 && ::fstatat(m_folder, kFileName, &named, AT_SYMLINK_NOFOLLOW) == 0
        && own.st_dev == named.st_dev && own.st_ino == named.st_ino)
        ::unlinkat(m_folder, kFileName, 0);
    ::close(std::exchange(m_file, -1));
    ::close(std::exchange(m_folder, -1));
}

bool FolderClaim::isClaimed(const QString& path)
{
    const int folder = openFolder(path);
    if (folder < 0)
        return false;
    const bool claimed = claimFileLocked(folder) || folderLocked(folder);
    ::close(folder);
    return claimed;
}

} // namespace platform
