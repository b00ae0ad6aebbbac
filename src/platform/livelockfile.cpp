#include "platform/livelockfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/lasterror.h"

namespace platform {

namespace {

// A lock of the open file, which QLockFile's holders take too (on network
// file systems the system passes it on as a lock of the whole file).
bool lockWholeFile(int file)
{
    return ::flock(file, LOCK_EX | LOCK_NB) == 0;
}

// Whether `path` still names the open file `file`.
bool namesFile(const QString& path, int file)
{
    struct stat own = {};
    struct stat named = {};
    return ::fstat(file, &own) == 0 && ::lstat(QFile::encodeName(path).constData(), &named) == 0
        && own.st_dev == named.st_dev && own.st_ino == named.st_ino;
}

// What a QLockFile holder writes: its process, program and host, so that
// a waiter of an earlier launcher sees a live holder.
QByteArray holderText()
{
    return QByteArray::number(qint64(::getpid())) + '\n'
        + QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n';
}

} // namespace

LiveLockFile::LiveLockFile(const QString& path)
    : m_path(path)
{
}

LiveLockFile::~LiveLockFile()
{
    release();
}

LiveLockFile::Attempt LiveLockFile::tryLock()
{
    if (m_file >= 0)
        return Attempt::Taken;
    const int file = ::open(QFile::encodeName(m_path).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, S_IRUSR | S_IWUSR);
    if (file < 0) {
        setLastError(std::uint32_t(errno));
        return Attempt::Failed;
    }
    if (!lockWholeFile(file)) {
        const int error = errno;
        ::close(file);
        if (error == EWOULDBLOCK)
            return Attempt::Held;
        setLastError(std::uint32_t(error));
        return Attempt::Failed;
    }
    // A holder that removed the file while this one waited for it leaves
    // this lock on a file that nobody sees: the next try opens the new one.
    if (!namesFile(m_path, file)) {
        ::close(file);
        return Attempt::Held;
    }
    // What the file says is for people and earlier launchers only; a full
    // disk that keeps it empty changes nothing.
    const QByteArray text = holderText();
    if (::ftruncate(file, 0) == 0) {
        const ssize_t written = ::pwrite(file, text.constData(), size_t(text.size()), 0);
        Q_UNUSED(written);
    }
    m_file = file;
    return Attempt::Taken;
}

void LiveLockFile::release()
{
    if (m_file < 0)
        return;
    if (namesFile(m_path, m_file))
        ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_file);
    m_file = -1;
}

void LiveLockFile::touch()
{
    if (m_file >= 0)
        ::futimens(m_file, nullptr);
}

qint64 LiveLockFile::changedAt(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

} // namespace platform
