#include "hostwakeup.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

std::mutex wakeMutex;
std::condition_variable woken;

} // namespace

void HostWakeUp::notify()
{
    // Taken, so that a waiter that has just found its condition false is
    // waiting before the notification comes.
    { std::lock_guard<std::mutex> lock(wakeMutex); }
    woken.notify_all();
}

bool HostWakeUp::wait(const std::function<bool()>& done, QDeadlineTimer deadline)
{
    std::unique_lock<std::mutex> lock(wakeMutex);
    for (;;) {
        if (done())
            return true;
        if (deadline.isForever()) {
            woken.wait(lock);
        } else {
            if (deadline.hasExpired())
                return false;
            woken.wait_for(lock, std::chrono::nanoseconds(deadline.remainingTimeNSecs()));
        }
    }
}
