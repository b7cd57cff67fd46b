#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <thread>
#include <vector>

using quorvane::test::ScopedAllocationCounter;

// The no-allocation tests of the audio path are only as good as this counter: prove that it sees
// allocations (including ones made inside JUCE) and ignores other threads.
TEST (AllocationCounter, SeesAllocationsOfThisThreadOnly)
{
    ScopedAllocationCounter counter;
    EXPECT_EQ (counter.getCount(), 0);

    auto p = std::make_unique<int> (3);
    EXPECT_EQ (counter.getCount(), 1);

    juce::AudioBuffer<float> buffer (4, 512);
    EXPECT_GE (counter.getCount(), 2);

    // A thousand allocations on another thread are not this thread's: only the few that starting
    // the thread costs here are counted.
    const auto before = counter.getCount();
    std::thread ([]
                 {
                     for (int i = 0; i < 1000; ++i)
                         std::make_unique<int> (i);
                 }).join();
    EXPECT_LT (counter.getCount() - before, 10);
}
