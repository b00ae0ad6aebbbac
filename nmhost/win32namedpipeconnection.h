#pragma once

#include "ioconnection.h"

#include "platform/namedpipe.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// An open client end of a named pipe. Reads and writes block until done;
// close() from another thread makes a blocked read or write end with
// ClosedChannelException.
class Win32NamedPipeConnection : public IoConnection
{
public:
    // Takes ownership of the handle. Refuses an invalid handle and a pipe
    // whose buffer sizes are 0 (std::invalid_argument); the handle is closed
    // then.
    explicit Win32NamedPipeConnection(platform::NamedPipeHandle handle);
    ~Win32NamedPipeConnection() override;

    int readChunkSize() const override;
    int writeChunkSize() const override;
    void write(const char* bytes, int offset, int length) override;
    int read(char* buffer, int offset, int length) override;
    void close() override;
    bool isClosed() const override;

private:
    // Cancels the handle's I/O until the mutex can be taken.
    void takeForClose(std::recursive_timed_mutex& mutex);

    platform::NamedPipeHandle m_handle;
    std::uint32_t m_inBufferSize = 0;
    std::uint32_t m_outBufferSize = 0;
    std::atomic<bool> m_closed{false};
    std::uint32_t m_readByteCount = 0;
    std::recursive_timed_mutex m_readMutex;
    std::uint32_t m_writeByteCount = 0;
    std::recursive_timed_mutex m_writeMutex;
};
