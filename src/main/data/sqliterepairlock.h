#pragma once

#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/livelockfile.h"

// The lock under which one repairer at a time repairs a state file: the
// file "<path>-repair.lock" beside it, held while the repairer's process
// lives (a killed repairer's lock is free at once, and the next holder
// removes its file). What the file names decides nothing, so a lock file
// that names another computer or a process that lives but repairs nothing
// keeps nobody out for long.
// The holder marks the file as changed every little while: a waiter waits
// as long as it sees that, so a long repair of a large file is waited for
// and the waiter then reads the repaired file. A holder that stays quiet
// for `quietMs` (a stopped process, a holder that is no repairer of ours)
// is given up on, and so is one that holds it longer than `longestMs`.
class SqliteRepairLock
{
public:
    static constexpr int kQuietMs = 30000;
    static constexpr int kLongestMs = 10 * 60 * 1000;

    explicit SqliteRepairLock(const QString& databasePath, int quietMs = kQuietMs, int longestMs = kLongestMs);
    ~SqliteRepairLock();
    SqliteRepairLock(const SqliteRepairLock&) = delete;
    SqliteRepairLock& operator=(const SqliteRepairLock&) = delete;

    enum class Outcome { Taken, Held, Failed };
    // Waits for the lock as told above. Failed when the lock file cannot be
    // made (the last system error set).
    Outcome lock();
    // Removes the lock file and lets go of it.
    void unlock();

    // The lock file of the state file at `databasePath`.
    static QString pathFor(const QString& databasePath);

private:
    void beat();

    const QString path;
    const int quietMs;
    const int longestMs;
    platform::LiveLockFile file;
    std::mutex beatMutex;
    std::condition_variable beatWake;
    bool stopping = false;
    std::thread beating;
};
