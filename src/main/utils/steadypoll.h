#pragma once

#include <QDeadlineTimer>

#include <functional>

// What one attempt of a wait came to.
enum class PollStep { Done, Again, Stop };

// Calls `attempt` until it is done, stops, or `deadline` has passed,
// pausing a few milliseconds between attempts; true when it was done.
// The pause stays short: waits that double their pause up to seconds
// (QLockFile's, say) let several waiters for the same holder all wake
// together, one win and the others sleep for seconds again.
bool pollSteadily(const QDeadlineTimer& deadline, const std::function<PollStep()>& attempt);
