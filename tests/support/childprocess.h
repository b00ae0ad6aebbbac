#pragma once

#include <QProcess>

// A program that a test starts, ended together with what it started (a
// launcher with its product, say) when the object goes: also when a check
// fails midway through a case. It runs in a process group of its own, which
// end() kills and waits for. Should the test process itself die first
// (QtTest's watchdog or ctest's time-out ends it, and no destructor runs),
// the kernel kills the program with it. Start it on the thread that waits
// for it or ends it: the kernel ties it to that thread.
class ChildProcess : public QProcess
{
public:
    ChildProcess();
    ~ChildProcess() override;

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Kills the program and everything in its process group, and waits
    // until the program has ended; nothing when it has ended already.
    void end();
};
