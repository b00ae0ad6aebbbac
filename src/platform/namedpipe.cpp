/*
 * Makes Unix domain stream sockets in a per-user directory act as the client end of Windows named
 * pipes. namedPipeSocketPath turns a pipe path into a socket file. openNamedPipe checks that
 * directory and the server's user, then wraps the connected non-blocking socket and an eventfd in
 * a heap NamedPipe, which closeNamedPipe frees. waitNamedPipe makes a blocking connect under a
 * send time-out and parks the connection in thread-local state; the next openNamedPipe of the same
 * path on that thread takes it over instead of connecting again. Reads and writes retry on EINTR,
 * sleep in poll on EAGAIN, and return Cancelled once cancelNamedPipeIo has set the flag and
 * signalled the eventfd.
 */
#include "platform/namedpipe.h"

#include <QByteArray>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

// Owns both descriptors from a successful openNamedPipe until closeNamedPipe closes them and
// deletes it.
struct NamedPipe
{
    // Connected and non-blocking; reads and writes get their blocking from waitReady.
    int socket = -1;
    // Readable once the handle's I/O is cancelled; never drained, so the
    // cancellation also catches I/O that starts after it.
    int cancelEvent = -1;
    // Checked before each read or write starts, so a cancel made earlier returns at once without
    // touching the socket.
    std::atomic<bool> cancelled{false};
};

namespace {

const QString kPipePrefix = QStringLiteral("\\\\.\\pipe\\");
// Used when waitNamedPipe gets a time-out of 0 or less.
constexpr int kDefaultWaitMs = 50;

// A connection made by waitNamedPipe, kept for the next openNamedPipe of
// the same socket on the same thread.
struct WaitingConnection
{
    QByteArray socketPath;
    int socket = -1;
};
// One per thread, so a wait on one thread never hands its connection to an open on another; a
// later waitNamedPipe closes the one still parked.
thread_local WaitingConnection waiting;

// Lets a caller close a descriptor after a failed step and still leave that step's error code for
// lastError.
void closeKeepingErrno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// What keeps the directory from holding the user's pipes (English, for a
// log line), with its error code in *error (ENOENT: it is missing; EACCES:
// it is no folder of ours that only we may enter); "" when only its owner,
// the current user, may enter it.
QString directoryProblem(const QByteArray& dir, int* error)
{
    struct stat info;
    // lstat does not follow a link, so a symbolic link at the directory's path fails the folder
    // test below.
    if (::lstat(dir.constData(), &info) != 0) {
        *error = errno;
        return QStringLiteral("cannot be examined (%1)").arg(QString::fromLocal8Bit(std::strerror(*error)));
    }
    *error = EACCES;
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("is not a folder");
    if (info.st_uid != ::geteuid())
        return QStringLiteral("belongs to another user (uid %1)").arg(info.st_uid);
    // Any group or other bit refuses the directory: mode 0750 gives 0050 here and fails, 0700
    // gives 0 and passes.
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("can be used by other users (mode %1)").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    *error = 0;
    return QString();
}

// Only the owner may enter the directory, and the owner is us.
bool directoryIsPrivate(const QByteArray& dir, bool* missing)
{
    int error = 0;
    const bool isPrivate = directoryProblem(dir, &error).isEmpty();
    *missing = error == ENOENT;
    // errno is set only on refusal, so the caller sees ENOENT for a missing directory and EACCES
    // for a wrong one.
    if (!isPrivate)
        errno = error;
    return isPrivate;
}

// Creates the pipe directory (mode 0700) when it is missing; then as
// directoryProblem.
QString createdDirectoryProblem(int* error)
{
    const QByteArray dir = QFile::encodeName(namedPipeDirectory());
    // EEXIST falls through, so a directory that already exists gets the same owner and mode checks
    // as a new one.
    if (::mkdir(dir.constData(), 0700) == 0) {
        // The umask may have taken bits away; never more than 0700 anyway.
        ::chmod(dir.constData(), 0700);
    } else if (errno != EEXIST) {
        *error = errno;
        return QStringLiteral("cannot be created (%1)").arg(QString::fromLocal8Bit(std::strerror(*error)));
    }
    return directoryProblem(dir, error);
}

bool fillAddress(const QByteArray& path, sockaddr_un* address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // A path must leave room for the terminating NUL: with a 108-byte sun_path, 107 bytes fit and
    // 108 are refused.
    if (path.size() >= static_cast<int>(sizeof address->sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address->sun_path, path.constData(), static_cast<size_t>(path.size()));
    return true;
}

// Asks the kernel for the credentials of the process that serves the socket; getsockopt's error
// stays in errno, or EACCES when the user differs.
bool serverIsSameUser(int fd)
{
    ucred credentials;
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    if (credentials.uid != ::geteuid()) {
        errno = EACCES;
        return false;
    }
    return true;
}

// A refused connection is reported like a missing socket, so callers see NotFound and ENOENT for
// both. EAGAIN from a non-blocking connect means the server's queue is full. Any other error is
// Failed with errno unchanged.
PipeStatus statusOfConnectError(int error)
{
    switch (error) {
    case ENOENT:
    case ECONNREFUSED: // a socket file whose server has gone
        errno = ENOENT;
        return PipeStatus::NotFound;
    case EAGAIN:
        return PipeStatus::Busy;
    default:
        return PipeStatus::Failed;
    }
}

// Waits until the socket is ready for `events` or the handle is cancelled.
PipeStatus waitReady(NamedPipe* pipe, short events)
{
    // poll has no time-out; only readiness, an error or hang-up on the socket, or a cancel ends
    // it. On Ok the caller simply retries its recv or send, which then reports any socket error
    // itself.
    for (;;) {
        pollfd fds[2] = {{pipe->socket, events, 0}, {pipe->cancelEvent, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return PipeStatus::Failed;
        }
        // Cancel is tested before readiness, so a cancelled handle returns Cancelled even when
        // data is also waiting.
        if (fds[1].revents != 0 || pipe->cancelled.load()) {
            errno = ECANCELED;
            return PipeStatus::Cancelled;
        }
        return PipeStatus::Ok;
    }
}

} // namespace

QString namedPipeDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Only an absolute XDG_RUNTIME_DIR is used; an empty or relative value falls back to /tmp with
    // the effective uid, such as /tmp/movanta2-pipes-1000 for uid 1000.
    if (runtime.startsWith(QLatin1Char('/')))
        return runtime + QStringLiteral("/movanta2-pipes");
    return QStringLiteral("/tmp/movanta2-pipes-%1").arg(::geteuid());
}

QString namedPipeSocketPath(const QString& pipePath)
{
    if (!pipePath.startsWith(kPipePrefix))
        return QString();
    const QString name = pipePath.mid(kPipePrefix.size());
    // These names would leave the directory or be cut short at the NUL.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return QString();
    // For example, a pipe named host-1 maps to the file host-1 inside namedPipeDirectory().
    return namedPipeDirectory() + QLatin1Char('/') + name;
}

bool createNamedPipeDirectory()
{
    int error = 0;
    const bool usable = createdDirectoryProblem(&error).isEmpty();
    // Moves the directory's error code into errno, where lastError reads it.
    if (!usable)
        errno = error;
    return usable;
}

QString namedPipeDirectoryProblem()
{
    int error = 0;
    // Creates and checks the directory like createNamedPipeDirectory but returns only the text and
    // drops the error code.
    return createdDirectoryProblem(&error);
}

PipeStatus openNamedPipe(const QString& pipePath, NamedPipeHandle* handle)
{
    *handle = nullptr;
    const QString socketPath = namedPipeSocketPath(pipePath);
    if (socketPath.isEmpty()) {
        errno = EINVAL;
        return PipeStatus::Failed;
    }
    const QByteArray path = QFile::encodeName(socketPath);
    bool missing = false;
    // The directory is checked on every open, a kept connection included. A missing directory
    // means no server has made it yet, so that case is NotFound.
    if (!directoryIsPrivate(QFile::encodeName(namedPipeDirectory()), &missing)) {
        if (missing) {
            errno = ENOENT;
            return PipeStatus::NotFound;
        }
        return PipeStatus::Failed;
    }

    int fd = -1;
    // A parked connection is taken only for the same encoded socket path; one for another path
    // stays parked. It is already non-blocking.
    if (waiting.socket >= 0 && waiting.socketPath == path) {
        fd = waiting.socket;
        waiting.socket = -1;
    } else {
        sockaddr_un address;
        if (!fillAddress(path, &address))
            return PipeStatus::Failed;
        // Non-blocking, so a full queue fails at once with EAGAIN (Busy) instead of waiting;
        // waiting for room is waitNamedPipe's job.
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return PipeStatus::Failed;
        int result;
        do {
            result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return statusOfConnectError(error);
        }
    }

    // The server's user is checked for new and kept connections alike.
    if (!serverIsSameUser(fd)) {
        closeKeepingErrno(fd);
        return PipeStatus::Failed;
    }
    // The counter starts at 0, so it stays unreadable until cancelNamedPipeIo writes to it.
    const int cancelEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancelEvent < 0) {
        closeKeepingErrno(fd);
        return PipeStatus::Failed;
    }
    // The caller owns the handle until closeNamedPipe.
    NamedPipe* pipe = new NamedPipe;
    pipe->socket = fd;
    pipe->cancelEvent = cancelEvent;
    *handle = pipe;
    return PipeStatus::Ok;
}

bool waitNamedPipe(const QString& pipePath, int timeoutMs)
{
    const QString socketPath = namedPipeSocketPath(pipePath);
    if (socketPath.isEmpty()) {
        errno = EINVAL;
        return false;
    }
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address;
    if (!fillAddress(path, &address))
        return false;
    // Only one waiting connection is kept per thread; an earlier unclaimed one is closed first.
    if (waiting.socket >= 0) {
        ::close(waiting.socket);
        waiting.socket = -1;
    }

    // A blocking connect waits for room in the server's queue for as long as
    // the send time-out allows.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // For example, 1500 ms gives 1 s and 500000 µs, and 0 gives 0 s and 50000 µs.
    const int ms = timeoutMs > 0 ? timeoutMs : kDefaultWaitMs;
    timeval timeout;
    timeout.tv_sec = ms / 1000;
    timeout.tv_usec = (ms % 1000) * 1000;
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
        closeKeepingErrno(fd);
        return false;
    }
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        // With SO_SNDTIMEO set, a blocking connect returns EAGAIN when the queue stayed full for
        // the whole time-out.
        if (error == EAGAIN)
            errno = ETIMEDOUT; // still busy when the time-out ran out
        else if (error == ECONNREFUSED)
            errno = ENOENT;
        else
            errno = error;
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Made non-blocking to match what openNamedPipe's own connect gives, since reads and writes
    // depend on EAGAIN to reach the cancellable poll.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        closeKeepingErrno(fd);
        return false;
    }
    waiting.socketPath = path;
    waiting.socket = fd;
    return true;
}

bool namedPipeBufferSizes(NamedPipeHandle handle, std::uint32_t* inBufferSize, std::uint32_t* outBufferSize)
{
    if (handle == nullptr) {
        errno = EBADF;
        return false;
    }
    // Zero or negative sizes are reported as 0. On failure the outputs are left untouched and
    // getsockopt's errno stays.
    int receive = 0;
    int send = 0;
    socklen_t size = sizeof receive;
    if (::getsockopt(handle->socket, SOL_SOCKET, SO_RCVBUF, &receive, &size) != 0)
        return false;
    size = sizeof send;
    if (::getsockopt(handle->socket, SOL_SOCKET, SO_SNDBUF, &send, &size) != 0)
        return false;
    *inBufferSize = receive > 0 ? static_cast<std::uint32_t>(receive) : 0;
    *outBufferSize = send > 0 ? static_cast<std::uint32_t>(send) : 0;
    return true;
}

PipeStatus readNamedPipe(NamedPipeHandle handle, char* data, std::uint32_t length, std::uint32_t* bytesRead)
{
    *bytesRead = 0;
    // Checked before the length test, so even a zero-length read on a cancelled handle returns
    // Cancelled.
    if (handle->cancelled.load()) {
        errno = ECANCELED;
        return PipeStatus::Cancelled;
    }
    if (length == 0)
        return PipeStatus::Ok;
    for (;;) {
        const ssize_t count = ::recv(handle->socket, data, length, 0);
        if (count > 0) {
            *bytesRead = static_cast<std::uint32_t>(count);
            return PipeStatus::Ok;
        }
        // End of stream becomes Closed with EPIPE and is never reported as an Ok read of 0 bytes.
        if (count == 0) {
            errno = EPIPE;
            return PipeStatus::Closed;
        }
        switch (errno) {
        case EINTR:
            continue;
        case EAGAIN: {
            const PipeStatus status = waitReady(handle, POLLIN);
            if (status != PipeStatus::Ok)
                return status;
            continue;
        }
        // A reset keeps ECONNRESET in errno here, unlike writes, which report EPIPE for both
        // cases.
        case ECONNRESET:
        case EPIPE:
            return PipeStatus::Closed;
        default:
            return PipeStatus::Failed;
        }
    }
}

PipeStatus writeNamedPipe(NamedPipeHandle handle, const char* data, std::uint32_t length, std::uint32_t* bytesWritten)
{
    *bytesWritten = 0;
    if (handle->cancelled.load()) {
        errno = ECANCELED;
        return PipeStatus::Cancelled;
    }
    if (length == 0)
        return PipeStatus::Ok;
    for (;;) {
        // MSG_NOSIGNAL turns a broken connection into EPIPE even when SIGPIPE is not ignored.
        const ssize_t count = ::send(handle->socket, data, length, MSG_NOSIGNAL);
        // A partial write returns Ok with the count taken; the caller sends the rest.
        if (count >= 0) {
            *bytesWritten = static_cast<std::uint32_t>(count);
            return PipeStatus::Ok;
        }
        switch (errno) {
        case EINTR:
            continue;
        case EAGAIN: {
            const PipeStatus status = waitReady(handle, POLLOUT);
            if (status != PipeStatus::Ok)
                return status;
            continue;
        }
        case ECONNRESET:
        case EPIPE:
            errno = EPIPE;
            return PipeStatus::Closed;
        default:
            return PipeStatus::Failed;
        }
    }
}

bool cancelNamedPipeIo(NamedPipeHandle handle)
{
    // The flag is set before the event is signalled, so any call that wakes or starts afterwards
    // sees it.
    handle->cancelled.store(true);
    const std::uint64_t one = 1;
    for (;;) {
        // The eventfd is never read, so one write keeps it readable for every later poll.
        if (::write(handle->cancelEvent, &one, sizeof one) == static_cast<ssize_t>(sizeof one))
            return true;
        if (errno == EINTR)
            continue;
        // A full counter still wakes every waiter.
        return errno == EAGAIN;
    }
}

bool closeNamedPipe(NamedPipeHandle handle)
{
    if (handle == nullptr) {
        errno = EBADF;
        return false;
    }
    // The socket's close error is kept over the eventfd's, so the return value and lastError
    // agree.
    const bool socketClosed = ::close(handle->socket) == 0;
    const int error = errno;
    ::close(handle->cancelEvent);
    delete handle;
    errno = error;
    return socketClosed;
}

void reportBrokenPipesAsErrors()
{
    // Sends in this file already use MSG_NOSIGNAL; this extends the same behaviour to the
    // process's other writes, such as standard output.
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace platform
