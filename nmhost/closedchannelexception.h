#pragma once

#include <exception>

// The pipe is closed, broken or no longer connected. Carries nothing.
class ClosedChannelException : public std::exception
{
public:
    const char* what() const noexcept override { return ""; }
};
