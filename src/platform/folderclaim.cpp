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

// The claim file inside the folder `folder`, opened for a look: -1 when
// there is none, or when the entry of that name is anything but a regular
// file of this user's (a link, a folder, a FIFO, a socket, a device, a file
// that another account put there), which is no claim. The open never
// blocks: a FIFO opened for reading would wait for a writer otherwise.
int openClaimFile(int folder, int access)
{
    const int file = ::openat(folder, FolderClaim::kFileName, access | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (file < 0)
        return -1;
    struct stat opened = {};
    if (::fstat(file, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
        ::close(file);
        return -1;
    }
    return file;
}

// Whether the claim file's name in `folder` still names the open file.
bool namesFile(int folder, int file)
{
    struct stat own = {};
    struct stat named = {};
    return ::fstat(file, &own) == 0 && ::fstatat(folder, FolderClaim::kFileName, &named, AT_SYMLINK_NOFOLLOW) == 0
        && own.st_dev == named.st_dev && own.st_ino == named.st_ino;
}

// Whether a lock is held on the claim file inside the folder `folder`.
bool claimFileLocked(int folder)
{
    const int file = openClaimFile(folder, O_RDONLY);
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
        ::openat(folder, kFileName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, S_IRUSR | S_IWUSR);
    if (file < 0 || !lockClaimFile(file)) {
        const int error = errno;
        if (file >= 0)
            ::close(file);
        ::close(folder);
        errno = error;
        return;
    }
    // A clean-up that took the file of a lapsed claim away while this one
    // waited for its lock leaves this claim on a file that nobody sees.
    if (!namesFile(folder, file)) {
        ::close(file);
        ::close(folder);
        errno = ENOENT;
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
    if (namesFile(m_folder, m_file))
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

bool FolderClaim::removeLapsed(const QString& path)
{
    const int folder = openFolder(path);
    if (folder < 0)
        return false;
    bool removed = false;
    const int file = openClaimFile(folder, O_RDWR);
    if (file >= 0) {
        // Held while the name goes: a live holder keeps this lock out, and
        // no holder can take the file meanwhile.
        struct flock range = wholeFile(F_WRLCK);
        if (::fcntl(file, F_OFD_SETLK, &range) == 0 && !folderLocked(folder) && namesFile(folder, file))
            removed = ::unlinkat(folder, kFileName, 0) == 0;
        ::close(file);
    }
    ::close(folder);
    return removed;
}

} // namespace platform
