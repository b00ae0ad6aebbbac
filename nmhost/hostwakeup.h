#pragma once

#include <QDeadlineTimer>

#include <functional>

// How the host's main thread waits for what its other threads do without
// looking every so often: the reader of the page's input, the thread of a
// launcher and the reader of a product's pipe each call notify() after a
// change that a wait may be for (a frame, the end of the input, the ready
// byte, a launcher's end, a settled handshake), and a waiting thread checks
// its condition again then, and at its deadline. An idle host sleeps until
// something happens.
class HostWakeUp
{
public:
    // Wakes every wait, which checks its condition again.
    static void notify();
    // Waits until `done` holds or the deadline has passed; whether `done`
    // holds. `done` runs on the waiting thread, under the wake-up's lock: it
    // may take the locks of the objects it looks at (which never notify
    // while they hold them), and must not wait or notify itself.
    static bool wait(const std::function<bool()>& done, QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
};
