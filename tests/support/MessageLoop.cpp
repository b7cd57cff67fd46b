#include "support/MessageLoop.h"

#include <juce_events/juce_events.h>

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

        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
}

void pumpFor (int milliseconds, const std::function<void()>& eachTurn)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;

    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (eachTurn)
            eachTurn();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
}

} // namespace quorvane::test
