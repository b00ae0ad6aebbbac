#include "platform/lasterror.h"

#include <cerrno>
#include <cstring>

namespace platform {

std::uint32_t lastError()
{
    return static_cast<std::uint32_t>(errno);
}

void setLastError(std::uint32_t code)
{
    errno = static_cast<int>(code);
}

QString systemErrorText(std::uint64_t code)
{
    if (code > static_cast<std::uint64_t>(INT32_MAX))
        return QString();
    const int value = static_cast<int>(code);
    // strerrorname_np knows exactly the codes the C library has a name for;
    // anything else would only give the generic "Unknown error N" text.
    if (value == 0 || strerrorname_np(value) == nullptr)
        return QString();
    char buffer[256] = {};
    const char* text = strerror_r(value, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text).trimmed();
}

int systemErrorToErrno(std::uint32_t code)
{
    switch (code) {
    case EBUSY:
    case ETXTBSY:
        return kErrnoFileInUse;
    default:
        return static_cast<int>(code);
    }
}

} // namespace platform
