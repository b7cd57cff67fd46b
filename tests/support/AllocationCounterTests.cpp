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

    const auto before = counter.getCount();
    std::thread ([] { std::vector<int> v (100); (void) v; }).join();
    // Starting a thread allocates here; the vector on the other thread is not counted.
    const auto threadOverhead = counter.getCount() - before;
    std::thread ([] { std::vector<int> v (100), w (100), x (100); (void) v; (void) w; (void) x; }).join();
    EXPECT_EQ (counter.getCount() - before, 2 * threadOverhead);
}
