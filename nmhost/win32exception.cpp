/*
 * Every constructor ends in the two-argument one; those without a code read the calling thread's
 * last system error when they are built, so they belong right after the failing call.
 */
#include "win32exception.h"

#include "platform/lasterror.h"

Win32Exception::Win32Exception()
    : Win32Exception(std::string(), platform::lastError())
{
}

Win32Exception::Win32Exception(std::uint32_t errorCode)
    : Win32Exception(std::string(), errorCode)
{
}

Win32Exception::Win32Exception(const std::string& text)
    : Win32Exception(text, platform::lastError())
{
}

Win32Exception::Win32Exception(const std::string& text, std::uint32_t errorCode)
    : std::runtime_error(text)
    , m_errorCode(errorCode)
{
}
