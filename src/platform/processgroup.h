#pragma once

class QProcess;

// A program ended together with everything it started.
//
// On Windows a job object holds a program and the processes it starts, and
// closing the job ends them all. Here the program leads a process group of
// its own, which the programs it starts join unless they leave it
// themselves (a product started detached, say, which must go on running);
// killing the group ends them all.
namespace platform {

// Makes the process, once started, lead a process group of its own. Call
// before start(); replaces a child process modifier set earlier.
void startInOwnProcessGroup(QProcess& process);

// Kills the process and every process of its group. Call it while the
// process runs or has not been waited for: its id is then still its
// group's, and no other process can have taken it. False (last error set)
// when the group could not be signalled.
bool killProcessGroup(QProcess& process);

} // namespace platform
