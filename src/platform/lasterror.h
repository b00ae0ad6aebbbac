#pragma once

#include <QString>
#include <cstdint>

// The calling thread's last system error. On Windows this is GetLastError();
// on this platform the system reports failures through errno, so the codes
// handed out here are errno values.
namespace platform {

// The calling thread's last system error code.
std::uint32_t lastError();

// Sets the calling thread's last system error code (used after failures that
// the system reports by other means, and by tests).
void setLastError(std::uint32_t code);

// The system's text for a code, trimmed; empty when the system has none.
QString systemErrorText(std::uint64_t code);

// The C runtime errno value that corresponds to a system error code. Files
// that another process holds (EBUSY, ETXTBSY) map to 139, the value the
// launcher uses for "file used by another process".
int systemErrorToErrno(std::uint32_t code);

// errno value for "the file is used by another process".
constexpr int kErrnoFileInUse = 139;

} // namespace platform
