/*
 * Counts the thread's running milliseconds as wall time since start, less newly held time, plus
 * earlier runs.
 */
#include "network/runningclock.h"

#include <algorithm>

void RunningClock::start(qint64 heldNow, qint64 alreadyRan)
{
    heldAtStart = heldNow;
    ranBefore = alreadyRan;
    clock.start();
}

qint64 RunningClock::ran(qint64 heldNow) const
{
    return ranBefore + std::max<qint64>(0, clock.elapsed() - (heldNow - heldAtStart));
}
