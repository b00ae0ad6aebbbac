#pragma once

// Which of the process's own standard channels can be handed to a child.
// Windows answers this with GetStdHandle and GetFileInformationByHandle; here
// a channel is usable when fstat succeeds on its descriptor.
namespace platform {

struct StandardChannels
{
    bool input = false;
    bool output = false;
    bool error = false;
};

// The channels as they were when the process started. They are looked at
// once, before main runs; a descriptor that was closed then is given the null
// device, so that no file the program opens later takes its place.
StandardChannels standardChannels();

} // namespace platform
