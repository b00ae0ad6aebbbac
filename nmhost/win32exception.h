#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// A failed system call of the pipe layer: a text and the system's error code.
class Win32Exception : public std::runtime_error
{
public:
    // Empty text, the calling thread's last system error.
    Win32Exception();
    // Empty text, the given code.
    explicit Win32Exception(std::uint32_t errorCode);
    // The text, the calling thread's last system error.
    explicit Win32Exception(const std::string& text);
    Win32Exception(const std::string& text, std::uint32_t errorCode);

    std::uint32_t errorCode() const { return m_errorCode; }

private:
    std::uint32_t m_errorCode;
};
