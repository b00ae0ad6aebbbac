#include "platform/stdchannels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool usable(int descriptor)
{
    struct stat status;
    return ::fstat(descriptor, &status) == 0;
}

StandardChannels takeChannels()
{
    const StandardChannels channels{usable(STDIN_FILENO), usable(STDOUT_FILENO), usable(STDERR_FILENO)};
    // A missing Windows standard handle stays missing; a closed descriptor
    // here would be handed to the next file the program opens, and whatever
    // goes to standard error (the log lines) would land in that file. The
    // null device holds the place instead; open takes the lowest free
    // descriptor, so filling them in order puts each one in its own slot.
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (!usable(descriptor))
            ::open("/dev/null", O_RDWR);
    }
    return channels;
}

const StandardChannels& channelsAtStartup()
{
    static const StandardChannels channels = takeChannels();
    return channels;
}

// Runs during static initialisation of every program that uses this file.
[[maybe_unused]] const bool takenAtStartup = (channelsAtStartup(), true);

} // namespace

StandardChannels standardChannels()
{
    return channelsAtStartup();
}

} // namespace platform
