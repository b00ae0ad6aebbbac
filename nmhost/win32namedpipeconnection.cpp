/*
 * Wraps one client pipe handle. The constructor reads the handle's buffer sizes, and read and
 * write each pass through their own mutex and loop over the platform calls. close() cancels
 * pending I/O until it holds both mutexes and only then frees the handle. m_closed is set first in
 * close(), so a read or write woken by the cancel reports ClosedChannelException instead of a
 * system error.
 */
#include "win32namedpipeconnection.h"

#include "closedchannelexception.h"
#include "ioexception.h"
#include "win32exception.h"

#include "platform/lasterror.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <stdexcept>

namespace {

// The value stream sizes its buffers by these; keep them within int.
std::uint32_t clampSize(std::uint32_t size)
{
    return std::min<std::uint32_t>(size, INT_MAX);
}

} // namespace

Win32NamedPipeConnection::Win32NamedPipeConnection(platform::NamedPipeHandle handle)
    : m_handle(handle)
{
    if (handle == nullptr)
        throw std::invalid_argument("Invalid pipe handle");
    if (!platform::namedPipeBufferSizes(handle, &m_inBufferSize, &m_outBufferSize)) {
        // The exception is built before the handle is closed, so it captures the error of the
        // failed size query rather than the error of the close.
        const Win32Exception error;
        platform::closeNamedPipe(handle);
        throw error;
    }
    // A zero size would leave the value stream without a buffer: writes
    // would pass nothing while reporting success.
    if (m_inBufferSize == 0 || m_outBufferSize == 0) {
        platform::closeNamedPipe(handle);
        throw std::invalid_argument("Pipe buffer size is 0");
    }
    // For example, a reported size of 3000000000 becomes 2147483647, so the int chunk sizes
    // returned below never go negative.
    m_inBufferSize = clampSize(m_inBufferSize);
    m_outBufferSize = clampSize(m_outBufferSize);
}

Win32NamedPipeConnection::~Win32NamedPipeConnection()
{
    try {
        close();
    } catch (...) {
        // A destructor must not throw; the handle is closed either way.
    }
}

int Win32NamedPipeConnection::readChunkSize() const
{
    return static_cast<int>(m_inBufferSize);
}

int Win32NamedPipeConnection::writeChunkSize() const
{
    return static_cast<int>(m_outBufferSize);
}

int Win32NamedPipeConnection::read(char* buffer, int offset, int length)
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_readMutex);
    if (m_closed.load())
        throw ClosedChannelException();
    // A negative length reads nothing, and one call never asks for more than the input buffer
    // size.
    const std::uint32_t count = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(length, 0)), m_inBufferSize);
    switch (platform::readNamedPipe(m_handle, buffer + offset, count, &m_readByteCount)) {
    case platform::PipeStatus::Ok:
        return static_cast<int>(m_readByteCount);
    case platform::PipeStatus::Closed:
        throw ClosedChannelException();
    // A cancel after close() has started means the close caused it; any other cancel is treated as
    // a system error.
    case platform::PipeStatus::Cancelled:
        if (m_closed.load())
            throw ClosedChannelException();
        throw Win32Exception("Pipe read error", platform::lastError());
    default:
        throw Win32Exception("Pipe read error", platform::lastError());
    }
}

void Win32NamedPipeConnection::write(const char* bytes, int offset, int length)
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_writeMutex);
    if (m_closed.load())
        throw ClosedChannelException();
    std::uint32_t remaining = static_cast<std::uint32_t>(std::max(length, 0));
    std::uint32_t position = static_cast<std::uint32_t>(offset);
    // Ends with a write of zero bytes once everything is out, as the pipe
    // protocol expects; on this platform that write passes nothing.
    for (;;) {
        // For example, 10 bytes with an output buffer of 4 go out as 4, 4 and 2, and then a call
        // with a count of 0 returns 0 and ends the loop. A length of 0 makes only that last call.
        const std::uint32_t count = std::min(remaining, m_outBufferSize);
        switch (platform::writeNamedPipe(m_handle, bytes + position, count, &m_writeByteCount)) {
        case platform::PipeStatus::Ok:
            break;
        case platform::PipeStatus::Cancelled:
            if (m_closed.load())
                throw ClosedChannelException();
            throw Win32Exception("Pipe write error", platform::lastError());
        default:
            throw Win32Exception("Pipe write error", platform::lastError());
        }
        remaining -= m_writeByteCount;
        position += m_writeByteCount;
        if (m_writeByteCount == 0) {
            // A write that passes nothing while bytes still remain is taken as a failure.
            if (remaining != 0)
                throw Win32Exception("Pipe write error", platform::lastError());
            return;
        }
    }
}

void Win32NamedPipeConnection::takeForClose(std::recursive_timed_mutex& mutex)
{
    // Cancelling unblocks a thread that is stuck in read or write, so that thread throws and its
    // lock_guard drops the mutex; the 1 s wait then retries the cancel. The mutex is recursive, so
    // a close() from the thread that already holds it takes it at once.
    for (;;) {
        if (!platform::cancelNamedPipeIo(m_handle)) {
            if (mutex.try_lock())
                return;
            throw Win32Exception("Pipe close error");
        }
        if (mutex.try_lock_for(std::chrono::milliseconds(1000)))
            return;
    }
}

void Win32NamedPipeConnection::close()
{
    // Only the first call goes on; later calls, including those after a failed close, return at
    // once.
    if (m_closed.exchange(true))
        return;
    bool haveWrite = false;
    bool haveRead = false;
    try {
        // The write mutex is taken before the read mutex, and the unlocks below go in the reverse
        // order.
        takeForClose(m_writeMutex);
        haveWrite = true;
        takeForClose(m_readMutex);
        haveRead = true;
        const bool closed = platform::closeNamedPipe(m_handle); // frees the handle either way
        m_handle = nullptr;
        if (!closed)
            throw Win32Exception("Pipe close error");
    } catch (const Win32Exception&) {
        // Free the handle only when no other thread can still be inside it.
        if (haveWrite && haveRead && m_handle != nullptr) {
            platform::closeNamedPipe(m_handle);
            m_handle = nullptr;
        }
        if (haveRead)
            m_readMutex.unlock();
        if (haveWrite)
            m_writeMutex.unlock();
        // The system error is kept as the nested exception inside the IOException.
        std::throw_with_nested(IOException("Pipe close error"));
    }
    m_readMutex.unlock();
    m_writeMutex.unlock();
}

bool Win32NamedPipeConnection::isClosed() const
{
    return m_closed.load();
}
