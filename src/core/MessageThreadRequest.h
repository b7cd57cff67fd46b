#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace quorvane
{

/** Work that any thread may ask for and only the message thread does. Parameter listeners run on
    whatever thread changed the parameter, the audio thread included (hosts apply automation
    inside process()); there they may neither allocate nor lock, and posting a message does both.
    So request() only sets a flag, and a short timer on the message thread runs the callback once
    for any number of requests since its last turn. */
class MessageThreadRequest final : private juce::Timer
{
public:
    MessageThreadRequest (std::function<void()> callbackToRun, int pollMilliseconds)
        : callback (std::move (callbackToRun))
    {
        startTimer (pollMilliseconds);
    }

    ~MessageThreadRequest() override { stopTimer(); }

    /** Any thread; never blocks or allocates. */
    void request() noexcept { pending.store (true, std::memory_order_release); }

    /** No callback starts after this returns (one already running on the message thread may
        still finish). */
    void stop() { stopTimer(); }

    /** Message thread: runs a pending request now instead of at the next poll. */
    void runPending()
    {
        if (pending.exchange (false, std::memory_order_acq_rel))
            callback();
    }

private:
    void timerCallback() override { runPending(); }

    std::function<void()> callback;
    std::atomic<bool> pending { false };
};

} // namespace quorvane
