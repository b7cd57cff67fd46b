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

/** Lets the message thread run for `milliseconds`, calling `eachTurn` in between. */
void pumpFor (int milliseconds, const std::function<void()>& eachTurn = {});

} // namespace quorvane::test
