/*
 * Takes the repair lock file beside a state file, waiting while a holder keeps it changing, and
 * while it holds the lock, touches the file from a background thread until unlock. lock() polls
 * tryLock; each Held answer compares the file's change time with the last one seen and restarts
 * the quiet deadline when it moved, while longestMs bounds the whole wait. unlock() stops and
 * joins the beat thread before releasing the file, so no touch comes after the release.
 */
#include "data/sqliterepairlock.h"

#include <QDeadlineTimer>

#include <chrono>

#include "utils/steadypoll.h"

SqliteRepairLock::SqliteRepairLock(const QString& databasePath, int quietMs, int longestMs)
    : path(pathFor(databasePath))
    , quietMs(quietMs)
    , longestMs(longestMs)
    , file(path)
{
}

SqliteRepairLock::~SqliteRepairLock()
{
    unlock();
}

QString SqliteRepairLock::pathFor(const QString& databasePath)
{
    return databasePath + QStringLiteral("-repair.lock");
}

SqliteRepairLock::Outcome SqliteRepairLock::lock()
{
    Outcome outcome = Outcome::Held;
    // Read before the first attempt, so that a holder's touch during the wait counts as activity.
    qint64 seen = platform::LiveLockFile::changedAt(path);
    QDeadlineTimer quiet(quietMs);
    pollSteadily(QDeadlineTimer(longestMs), [&] {
        switch (file.tryLock()) {
        case platform::LiveLockFile::Attempt::Taken:
            outcome = Outcome::Taken;
            return PollStep::Done;
        case platform::LiveLockFile::Attempt::Failed:
            outcome = Outcome::Failed;
            return PollStep::Stop;
        case platform::LiveLockFile::Attempt::Held:
            break;
        }
        // A holder at work, or a new holder, starts the quiet time anew.
        const qint64 changed = platform::LiveLockFile::changedAt(path);
        if (changed != seen) {
            seen = changed;
            quiet.setRemainingTime(quietMs);
        }
        // Stopping here leaves outcome at Held.
        return quiet.hasExpired() ? PollStep::Stop : PollStep::Again;
    });
    if (outcome == Outcome::Taken) {
        stopping = false;
        beating = std::thread([this] { beat(); });
    }
    return outcome;
}

void SqliteRepairLock::unlock()
{
    if (beating.joinable()) {
        {
            std::lock_guard<std::mutex> guard(beatMutex);
            stopping = true;
        }
        beatWake.notify_all();
        beating.join();
    }
    file.release();
}

void SqliteRepairLock::beat()
{
    // Several beats within the quiet time: a busy machine that delays one
    // does not make a waiter give up.
    const std::chrono::milliseconds period(qMax(10, quietMs / 10));
    std::unique_lock<std::mutex> guard(beatMutex);
    while (!beatWake.wait_for(guard, period, [this] { return stopping; }))
        file.touch();
}
