/*
 * Tests that createCanonicalBusesLayout turns channel counts into one input and one output bus of
 * JUCE's standard sets, and that GainProcessor ramps linearly to its target over one block.
 */
#include "engine/GainProcessor.h"
#include "engine/IMainProcessor.h"

#include <gtest/gtest.h>

using namespace quorvane;

TEST (CanonicalBusesLayout, OneInputAndOneOutputBusOfJucesCanonicalSets)
{
    using Set = juce::AudioChannelSet;

    struct Row
    {
        int ins, outs;
        Set input, output;
    };

    // Counts with a named set map to it, for example 3 to LCR and 7 to 7.0. Counts without one,
    // such as 24 and 9, become discrete channels, and 0 becomes a disabled bus.
    const Row rows[] = {
        { 24, 2, Set::discreteChannels (24), Set::stereo() },
        { 3, 2, Set::createLCR(), Set::stereo() },
        { 0, 0, Set::disabled(), Set::disabled() },
        { 1, 24, Set::mono(), Set::discreteChannels (24) },
        { 4, 2, Set::quadraphonic(), Set::stereo() },
        { 6, 8, Set::create5point1(), Set::create7point1() },
        { 9, 7, Set::discreteChannels (9), Set::create7point0() },
    };

    for (const auto& row : rows)
    {
        const auto layout = createCanonicalBusesLayout (row.ins, row.outs);
        ASSERT_EQ (layout.inputBuses.size(), 1) << row.ins;
        ASSERT_EQ (layout.outputBuses.size(), 1) << row.outs;
        EXPECT_EQ (layout.inputBuses[0], row.input) << row.ins;
        EXPECT_EQ (layout.outputBuses[0], row.output) << row.outs;
        EXPECT_EQ (layout.getMainInputChannels(), row.ins);
        EXPECT_EQ (layout.getMainOutputChannels(), row.outs);
    }

    // The third channel of the LCR set is the centre.
    EXPECT_EQ (createCanonicalBusesLayout (3, 2).inputBuses[0].getTypeOfChannel (2), Set::centre);
}

TEST (GainProcessor, RampsLinearlyToANewGainOverOneBlockThenHoldsIt)
{
    GainProcessor gain;
    EXPECT_EQ (gain.getName(), "Gain");
    gain.prepareToPlay (48000.0, 64); // target 0: a new node starts silent
    EXPECT_EQ (gain.currentGain, 0.0f);

    juce::AudioBuffer<float> buffer (3, 64);
    juce::MidiBuffer midi;
    const auto fill = [&buffer] { for (int c = 0; c < 3; ++c) juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, 64); };

    fill();
    gain.targetGain = 1.0f;
    gain.processBlock (buffer, midi);

    for (int c = 0; c < 3; ++c)
    {
        // The ramp starts from the old gain, so sample 0 keeps the silent value 0.
        EXPECT_EQ (buffer.getSample (c, 0), 0.0f);
        // Sample i gets i/64, for example sample 32 gets 0.5. The last sample stays at 63/64, yet
        // currentGain ends at exactly 1.
        for (int i = 0; i < 64; ++i)
            ASSERT_NEAR (buffer.getSample (c, i), (float) i / 64.0f, 1.0e-6f);
    }

    EXPECT_EQ (gain.currentGain, 1.0f);

    fill();
    gain.processBlock (buffer, midi);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (c, i), 1.0f); // unity is exact

    // The block ramping down is left unchecked. Only the following block, held at zero, is
    // checked.
    fill();
    gain.targetGain = 0.0f;
    gain.processBlock (buffer, midi);
    fill();
    gain.processBlock (buffer, midi);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (c, i), 0.0f); // silence is exact

    // Preparing jumps to the target, so a re-prepared node does not ramp from an old gain.
    gain.targetGain = 0.5f;
    gain.prepareToPlay (48000.0, 64);
    fill();
    gain.processBlock (buffer, midi);
    // Without the jump on prepare, this first sample would ramp from the previous gain of 0
    // instead of being 0.5.
    EXPECT_EQ (buffer.getSample (0, 0), 0.5f);
}
