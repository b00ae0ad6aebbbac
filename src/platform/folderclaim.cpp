#include "platform/folderclaim.h"

#include <QFile>

#include <utility>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

int openFolder(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

FolderClaim::FolderClaim(const QString& path)
{
    const int handle = openFolder(path);
    if (handle < 0)
        return;
    // flock belongs to the open folder: it lapses when the last descriptor
    // of it closes, with the process at the latest.
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(handle);
        errno = error;
        return;
    }
    m_handle = handle;
}

FolderClaim::~FolderClaim()
{
    release();
}

FolderClaim::FolderClaim(FolderClaim&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1))
{
}

FolderClaim& FolderClaim::operator=(FolderClaim&& other) noexcept
{
    if (this != &other) {
        release();
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

void FolderClaim::release()
{
    if (m_handle >= 0)
        ::close(std::exchange(m_handle, -1));
}

bool FolderClaim::isClaimed(const QString& path)
{
    const int handle = openFolder(path);
    if (handle < 0)
        return false;
    // A shared lock is refused only while someone holds the claim; lookers
    // never keep each other out.
    const bool claimed = ::flock(handle, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(handle);
    return claimed;
}

} // namespace platform
