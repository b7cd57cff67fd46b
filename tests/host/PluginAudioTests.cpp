#include "HostTestSupport.h"
#include "HostedEditor.h"
#include "RawVst3Host.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"

#include <atomic>
#include <cmath>
#include <thread>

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

/** Raw VST3 processing of 22.2ch noise blocks, only the plug-in inside process(). */
class RawBlocks
{
public:
    static constexpr int blockSize = 512;

    explicit RawBlocks (juce::AudioPluginInstance& plugin)
        : raw (plugin), inStorage (24, std::vector<float> (blockSize)), outStorage (2, std::vector<float> (blockSize))
    {
        for (auto& channel : inStorage)
            inputs.push_back (channel.data());
        for (auto& channel : outStorage)
            outputs.push_back (channel.data());
    }

    bool process (Steinberg::Vst::IParameterChanges* changes = nullptr)
    {
        for (auto& channel : inStorage)
            for (auto& sample : channel)
                sample = random.nextFloat() - 0.5f;
        return raw.process (inputs, outputs, blockSize, changes) == Steinberg::kResultOk;
    }

    /** Allocations counted on the calling thread over `numBlocks` blocks; `changesForBlock`, when
        given, hands each block the automation the host sends with it. */
    long countAllocations (int numBlocks, const std::function<ParameterChanges* (int)>& changesForBlock = {})
    {
        long allocations = 0;
        for (int block = 0; block < numBlocks; ++block)
        {
            auto* changes = changesForBlock ? changesForBlock (block) : nullptr;
            ScopedAllocationCounter counter;
            process (changes);
            allocations += counter.getCount();
        }
        return allocations;
    }

private:
    RawVst3Processor raw;
    std::vector<std::vector<float>> inStorage, outStorage;
    std::vector<float*> inputs, outputs;
    juce::Random random { 3 };
};

// With the editor closed, a block through the plug-in allocates nothing: the counter sees every
// allocation made on this thread, inside the plug-in too. The VST3 interface is called directly,
// so that only the plug-in (JUCE's VST3 client and our code) runs inside process().
TEST (PluginAudio, ProcessingAllocatesNothing)
{
    auto session = renderTwentyTwoTwo (juce::AudioChannelSet::stereo(), RawBlocks::blockSize);
    ASSERT_NE (session, nullptr);

    RawBlocks blocks (session->getPlugin());
    for (int block = 0; block < 20; ++block)
        ASSERT_TRUE (blocks.process());

    EXPECT_EQ (blocks.countAllocations (400), 0);
}

// The same with the editor open on the message thread, its timers and meters running, while
// the host automates from the audio thread, as hosts do inside process(): the gain on every
// block, and every 50 blocks the layout, which the layout list, the speaker map and the meters
// follow.
TEST (PluginAudio, ProcessingAllocatesNothingWithTheEditorOpen)
{
    auto session = renderTwentyTwoTwo (juce::AudioChannelSet::stereo(), RawBlocks::blockSize);
    ASSERT_NE (session, nullptr);
    auto* gain = dynamic_cast<juce::HostedAudioProcessorParameter*> (hosting::findParameter (session->getPlugin(), "Master Gain"));
    auto* layout = dynamic_cast<juce::HostedAudioProcessorParameter*> (hosting::findParameter (session->getPlugin(), "Channel Config"));
    ASSERT_NE (gain, nullptr);
    ASSERT_NE (layout, nullptr);
    const auto gainId = static_cast<Steinberg::Vst::ParamID> (gain->getParameterID().getLargeIntValue());
    const auto layoutId = static_cast<Steinberg::Vst::ParamID> (layout->getParameterID().getLargeIntValue());
    const auto steps = static_cast<double> (layout->getNumSteps() - 1);
    const auto twentyTwoTwo = getExpectedLayoutNames().indexOf ("22.2ch") / steps;
    const auto sevenOneFour = getExpectedLayoutNames().indexOf (juce::String::fromUTF8 ("7.1.4ch (Tp 45\xc2\xb0)")) / steps;

    HostedEditor hosted (session->getPlugin(), { 4000, 4000 });
    ASSERT_GT (hosted.getBounds().getWidth(), 0);

    RawBlocks blocks (session->getPlugin());
    for (int block = 0; block < 20; ++block)
        ASSERT_TRUE (blocks.process());

    ParameterChanges changes;
    std::atomic<bool> done { false };
    std::atomic<long> allocations { -1 };
    std::thread audio ([&]
    {
        // The first automation on a new thread makes the loader allocate the plug-in's
        // thread-local storage on that thread (glibc does so lazily for dlopen'ed libraries): once
        // per thread, as in a host's first block. Warm up here, then count.
        changes.clear();
        changes.add (gainId, 0, 0.5);
        blocks.process (&changes);

        allocations = blocks.countAllocations (601, [&] (int block)
        {
            changes.clear();
            changes.add (gainId, 0, (block % 100) / 100.0);
            if (block % 50 == 0)
                changes.add (layoutId, 0, (block / 50) % 2 == 0 ? sevenOneFour : twentyTwoTwo);
            return &changes;
        });
        done = true;
    });

    int turns = 0;
    pumpUntil ([&] { return done.load(); }, 120000, [&] { ++turns; });
    audio.join();

    EXPECT_GE (turns, 3) << "the message thread ran while the audio thread did (a turn may be long: it rebuilds layouts)";
    EXPECT_EQ (allocations.load(), 0);
    // The last change (block 600) chose 7.1.4: the plug-in took the automation.
    const auto state = session->readPluginState();
    ASSERT_NE (state, nullptr);
    const auto parameters = juce::parseXML (state->getStringAttribute ("ProcessorState"));
    ASSERT_NE (parameters, nullptr);
    auto* channelConfig = parameters->getChildByAttribute ("id", "Channel Config");
    ASSERT_NE (channelConfig, nullptr);
    EXPECT_EQ (channelConfig->getIntAttribute ("value"), getExpectedLayoutNames().indexOf (juce::String::fromUTF8 ("7.1.4ch (Tp 45\xc2\xb0)")));
}

} // namespace
} // namespace quorvane::test
