/*
 * Starts a child as the leader of its own process group, so the whole group can later be killed at
 * once.
 */
#include "platform/processgroup.h"

#include <QProcess>

#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace platform {

void startInOwnProcessGroup(QProcess& process)
{
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

bool killProcessGroup(QProcess& process)
{
    const qint64 group = process.processId();
    if (group <= 0) {
        errno = ESRCH;
        return false;
    }
    // A negative id sends the signal to every process in that group.
    return ::kill(-pid_t(group), SIGKILL) == 0;
}

} // namespace platform
