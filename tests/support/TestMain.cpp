#include "support/BareDisplay.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

// The main thread is JUCE's message thread for the whole run, as it is in a host: timers, async
// updaters and deferred work are delivered when a test pumps the message loop.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    quorvane::test::prepareBareDisplay();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
