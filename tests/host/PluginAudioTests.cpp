#include "HostTestSupport.h"
#include "support/AllocationCounter.h"

#include <cmath>

namespace quorvane::test
{
namespace
{

/** A session rendering "22.2ch" from the default 24-channel input. */
std::unique_ptr<hosting::PluginSession> renderTwentyTwoTwo (const juce::AudioChannelSet& output, int blockSize = 512)
{
    auto session = loadSession (48000.0, blockSize);
    if (session == nullptr)
        return {};

    const auto input = session->getPlugin().getBusesLayout().getMainInputChannelSet();
    EXPECT_TRUE (session->setBuses (input, output));
    session->prepare (false);
    EXPECT_TRUE (session->chooseLayout ("22.2ch"));
    EXPECT_TRUE (session->waitUntilRendering (24, 120000)) << "22.2ch never started rendering";
    return session;
}

// Full-scale noise on all 24 speakers, +12 dB: the pair is limited to ±2.0 exactly, and the
// host's output channels beyond the pair stay silent.
TEST (PluginAudio, OutputIsLimitedAndChannelsBeyondThePairAreSilent)
{
    const auto output = juce::AudioChannelSet::create5point1();
    auto session = renderTwentyTwoTwo (output);
    ASSERT_NE (session, nullptr);
    session->setMasterGain (12.0f);
    session->settle (0.2);

    auto& buffer = session->getHostBuffer();
    juce::Random random (7);
    auto peak = 0.0f;
    auto extraPeak = 0.0f;
    auto allFinite = true;

    for (int block = 0; block < 5 * 48000 / session->getBlockSize(); ++block)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

        session->process (buffer.getNumSamples());

        for (int ch = 0; ch < output.size(); ++ch)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (ch), buffer.getNumSamples());
            const auto channelPeak = std::max (std::abs (range.getStart()), std::abs (range.getEnd()));
            allFinite = allFinite && std::isfinite (channelPeak);
            (ch < 2 ? peak : extraPeak) = std::max (ch < 2 ? peak : extraPeak, channelPeak);
        }
    }

    EXPECT_TRUE (allFinite);
    EXPECT_LE (peak, 2.0f);
    EXPECT_GE (peak, 1.0f) << "this much input must drive the output into its limit region";
    EXPECT_EQ (extraPeak, 0.0f);
}

// With the editor closed, a block through the plug-in allocates nothing: the counter sees every
// allocation made on this thread, inside the plug-in too. The VST3 interface is called directly,
// so that only the plug-in (JUCE's VST3 client and our code) runs inside process().
TEST (PluginAudio, ProcessingAllocatesNothing)
{
    constexpr int blockSize = 512;
    auto session = renderTwentyTwoTwo (juce::AudioChannelSet::stereo(), blockSize);
    ASSERT_NE (session, nullptr);

    RawVst3Processor raw (session->getPlugin());
    std::vector<std::vector<float>> inStorage (24, std::vector<float> (blockSize));
    std::vector<std::vector<float>> outStorage (2, std::vector<float> (blockSize));
    std::vector<float*> inputs, outputs;
    for (auto& channel : inStorage)
        inputs.push_back (channel.data());
    for (auto& channel : outStorage)
        outputs.push_back (channel.data());

    juce::Random random (3);
    const auto fill = [&]
    {
        for (auto& channel : inStorage)
            for (auto& sample : channel)
                sample = random.nextFloat() - 0.5f;
    };

    for (int block = 0; block < 20; ++block)
    {
        fill();
        ASSERT_EQ (raw.process (inputs, outputs, blockSize), Steinberg::kResultOk);
    }

    long allocations = 0;
    for (int block = 0; block < 400; ++block)
    {
        fill();
        ScopedAllocationCounter counter;
        raw.process (inputs, outputs, blockSize);
        allocations += counter.getCount();
    }

    EXPECT_EQ (allocations, 0);
}

} // namespace
} // namespace quorvane::test
