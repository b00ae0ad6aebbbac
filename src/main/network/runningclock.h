#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// A stopwatch of the time that the download manager's network thread ran.
// The worker keeps a running total of the time in which its thread was held
// (see DownloadManagerWorker); that time counts on no clock, so the total is
// handed in whenever a clock starts or is read.
class RunningClock
{
public:
    // Starts the clock now, with `alreadyRan` milliseconds counted on it.
    void start(qint64 heldNow, qint64 alreadyRan = 0);
    // The milliseconds that the thread ran since the start.
    qint64 ran(qint64 heldNow) const;

private:
    QElapsedTimer clock;
    qint64 heldAtStart = 0;
    qint64 ranBefore = 0;
};
