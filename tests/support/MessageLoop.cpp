/*
 * Drives JUCE's message loop for tests in short turns, timed against the high-resolution
 * millisecond counter. pumpUntil waits for a condition, drainMessagesAndTimers waits through
 * pumpUntil for a message and a timer of its own, and pumpFor runs for a fixed time.
 */
#include "support/MessageLoop.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

namespace quorvane::test
{

bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds, const std::function<void()>& eachTurn)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;

    for (;;)
    {
        if (eachTurn)
            eachTurn();

        if (condition())
            return true;

        // The condition is checked before the deadline, so one that holds on the last turn still
        // counts as met.
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
}

bool drainMessagesAndTimers (int timerMilliseconds, int timeoutMilliseconds, const std::function<void()>& eachTurn)
{
    struct Marker final : juce::Timer
    {
        void timerCallback() override
        {
            // Stopped at once, so the marker fires a single time.
            stopTimer();
            fired = true;
        }

        bool fired = false;
    };

    // Shared with the posted message, which may outlive a call that timed out.
    const auto delivered = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    Marker marker;
    // jmax turns a zero or negative interval into 1 ms.
    marker.startTimer (juce::jmax (1, timerMilliseconds));

    return pumpUntil ([&] { return delivered->load() && marker.fired; }, timeoutMilliseconds, eachTurn);
}

void pumpFor (int milliseconds, const std::function<void()>& eachTurn)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    // A zero or negative duration returns without calling eachTurn.
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (eachTurn)
            eachTurn();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
}

} // namespace quorvane::test
