#pragma once

#include <QString>
#include <cstdint>

// Named pipes, client side, as the native-messaging host uses them.
//
// A Windows pipe "\\.\pipe\<name>" is served here by a Unix domain stream
// socket: the socket file <name> in a per-user directory that only its owner
// may enter (mode 0700):
//
//   $XDG_RUNTIME_DIR/movanta2-pipes/<name>   when XDG_RUNTIME_DIR is set
//   /tmp/movanta2-pipes-<uid>/<name>         otherwise
//
// Opening a pipe refuses a directory that another user owns or that others
// may enter, and a server process that runs as another user (peer
// credentials), so a pipe name only ever reaches the user's own processes.
//
// The calls mirror what the host needs of the Windows pipe calls: open by
// path, wait while every instance is busy, the buffer sizes, reads and writes
// that block until done and that another thread can cancel, and close. End of
// stream from the server is reported as a closed pipe, never as a read of
// zero bytes. Failures leave their code in platform::lastError().
namespace platform {

struct NamedPipe;
// An open client end of a pipe; null is the invalid handle.
using NamedPipeHandle = NamedPipe*;

enum class PipeStatus {
    Ok,
    NotFound,  // nobody serves the pipe (yet)
    Busy,      // the server cannot take another client at the moment
    Closed,    // the server closed its end or the connection broke
    Cancelled, // cancelNamedPipeIo was called on the handle
    Failed     // any other failure; see lastError()
};

// The directory that holds the pipes' socket files for the current user.
QString namedPipeDirectory();

// The socket file that serves `pipePath` ("\\.\pipe\" followed by a name).
// Empty when the path is not a pipe path or its name cannot be a file name
// here (empty, ".", "..", containing "/" or a NUL character).
QString namedPipeSocketPath(const QString& pipePath);

// For pipe servers: creates namedPipeDirectory() with mode 0700 when it is
// missing and checks that only the current user can enter it. Returns false
// (last error set) when the directory is unusable.
bool createNamedPipeDirectory();

// For the side that hands a pipe name to a product: creates
// namedPipeDirectory() like createNamedPipeDirectory() and says what keeps
// it from holding the user's pipes ("belongs to another user", ...; English,
// for a log line), or "" when it can hold them.
QString namedPipeDirectoryProblem();

// Opens the client end of the pipe. NotFound when no server listens on it,
// Busy when the server's queue of waiting clients is full; Failed with
// EACCES when the directory or the server belongs to another user.
PipeStatus openNamedPipe(const QString& pipePath, NamedPipeHandle* handle);

// Waits until a client can be queued at the pipe, at most timeoutMs
// milliseconds (0: the default of 50 ms). True when the next openNamedPipe of
// the same pipe on this thread will succeed (the waiting connection is kept
// for it); false with the last error set otherwise.
bool waitNamedPipe(const QString& pipePath, int timeoutMs);

// The connection's receive (input) and send (output) buffer sizes.
bool namedPipeBufferSizes(NamedPipeHandle handle, std::uint32_t* inBufferSize, std::uint32_t* outBufferSize);

// Reads at most `length` bytes; blocks until at least one byte is there.
// A length of 0 reads nothing and succeeds.
PipeStatus readNamedPipe(NamedPipeHandle handle, char* data, std::uint32_t length, std::uint32_t* bytesRead);

// Writes at most `length` bytes; blocks until at least one byte is taken and
// may take fewer than asked. A length of 0 writes nothing and succeeds.
PipeStatus writeNamedPipe(NamedPipeHandle handle, const char* data, std::uint32_t length, std::uint32_t* bytesWritten);

// Makes every read and write on the handle that is blocked now, or that
// starts later, return Cancelled. Safe to call from any thread.
bool cancelNamedPipeIo(NamedPipeHandle handle);

// Closes the handle. No other thread may use it any more.
bool closeNamedPipe(NamedPipeHandle handle);

// A write into a pipe whose reader has gone fails with EPIPE, as on Windows,
// instead of ending the process with a signal. Affects the whole process
// (standard output included); call once at start.
void reportBrokenPipesAsErrors();

} // namespace platform
