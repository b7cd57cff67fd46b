#pragma once

#include <functional>

namespace quorvane::test
{

/** Runs `eachTurn` (for instance: process one audio block), then checks `condition`, then lets
    the message thread deliver timers and callbacks for a moment; repeats until the condition
    holds or `timeoutMilliseconds` of wall time have passed. Returns whether it held. The
    timeout is only a safety net against hangs, never the expected way out. */
bool pumpUntil (const std::function<bool()>& condition,
                int timeoutMilliseconds,
                const std::function<void()>& eachTurn = {});

/** Lets the message thread deliver every message posted before the call and every timer due
    within `timerMilliseconds` from now: returns once a message and a timer of its own, started
    now, have arrived (false after `timeoutMilliseconds`). A check that something did not happen
    means something only after the moment it would have happened, whatever the machine's speed. */
bool drainMessagesAndTimers (int timerMilliseconds, int timeoutMilliseconds = 30000, const std::function<void()>& eachTurn = {});

/** Lets the message thread run for `milliseconds`, calling `eachTurn` in between. */
void pumpFor (int milliseconds, const std::function<void()>& eachTurn = {});

} // namespace quorvane::test
