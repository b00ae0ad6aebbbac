#include "childprocess.h"

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

ChildProcess::ChildProcess()
{
    const pid_t test = ::getpid();
    setChildProcessModifier([test] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The test may have died before the request was made.
        if (::getppid() != test)
            ::_exit(127);
    });
}

ChildProcess::~ChildProcess()
{
    end();
}

void ChildProcess::end()
{
    if (state() == QProcess::NotRunning)
        return;
    // Until it is waited for, the program's id stays its group's: no other
    // process can have taken it.
    const qint64 group = processId();
    if (group > 0)
        ::kill(-pid_t(group), SIGKILL);
    kill();
    waitForFinished(-1);
}
