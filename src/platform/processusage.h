#pragma once

#include <QString>
#include <QtGlobal>

// Which processes use the files of a directory. On Windows a program that
// runs, a working directory, a mapped file and an open file keep their files
// and folders from being moved or deleted; this platform lets them go, so
// callers that move or delete a directory ask here first.
namespace platform {

// A process found using a directory, and the path through which it does.
struct ProcessUse
{
    qint64 pid = 0; // 0: no process uses the directory
    QString path;   // the program, working directory, mapped or open file found
};

// The first process of the current user (this one included) whose program,
// working directory, one of whose mapped files or one of whose open files
// (a script that its interpreter runs, say) lies at or below `directory`. A directory that does not exist is used by nobody. Processes
// that end while they are looked at, or whose details cannot be read, count
// as not using it.
ProcessUse findProcessUsing(const QString& directory);

} // namespace platform
