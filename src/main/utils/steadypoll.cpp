/*
 * Runs an attempt every 20 ms until it reports done (true) or stop (false), or the deadline passes
 * after an "again" (false).
 */
#include "utils/steadypoll.h"

#include <QThread>

bool pollSteadily(const QDeadlineTimer& deadline, const std::function<PollStep()>& attempt)
{
    constexpr int kPauseMs = 20;
    for (;;) {
        switch (attempt()) {
        case PollStep::Done:
            return true;
        case PollStep::Stop:
            return false;
        case PollStep::Again:
            break;
        }
        // Checked only after an attempt, so even an expired deadline still gets one attempt.
        if (deadline.hasExpired())
            return false;
        QThread::msleep(kPauseMs);
    }
}
