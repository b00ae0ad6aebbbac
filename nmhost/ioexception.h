#pragma once

#include <stdexcept>
#include <string>

// A failure of the pipe layer; thrown nested around its cause
// (std::throw_with_nested).
class IOException : public std::runtime_error
{
public:
    explicit IOException(const std::string& text)
        : std::runtime_error(text)
    {
    }
};
