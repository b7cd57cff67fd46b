#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace quorvane
{
namespace
{

struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

juce::AudioProcessor::BusesLayout makeLayout (int inputs, int outputs)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputs));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputs));
    return layout;
}

TEST (AudioPluginAudioProcessor, AppliedBusLayoutIsAnnouncedOnceRefusedOneNever)
{
    AudioPluginAudioProcessor processor;
    ChangeCounter counter;
    static_cast<IAudioStateProvider&> (processor).addChangeListener (&counter);

    EXPECT_TRUE (processor.setBusesLayout (makeLayout (6, 2)));
    EXPECT_TRUE (test::pumpUntil ([&] { return counter.count > 0; }, 30000));
    ASSERT_TRUE (test::drainMessagesAndTimers (0));
    EXPECT_EQ (counter.count, 1);

    EXPECT_FALSE (processor.setBusesLayout (makeLayout (6, 1)));
    EXPECT_FALSE (processor.setBusesLayout (makeLayout (25, 2)));
    auto noInput = makeLayout (2, 2);
    noInput.inputBuses.getReference (0) = juce::AudioChannelSet::disabled();
    EXPECT_FALSE (processor.setBusesLayout (noInput));
    ASSERT_TRUE (test::drainMessagesAndTimers (0));
    EXPECT_EQ (counter.count, 1);

    static_cast<IAudioStateProvider&> (processor).removeChangeListener (&counter);
}

TEST (AudioPluginAudioProcessor, OneNamedProgramThatCannotChange)
{
    AudioPluginAudioProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 1);
    processor.setCurrentProgram (5);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // Hosts (and the VST3 validator) reject a program without a name.
    EXPECT_EQ (processor.getProgramName (0), "Default");
}

// The engine is built in prepareToPlay: "Stereo" (the default choice) renders from the first
// block on, without the message thread having run.
class ProcessorPipeline : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (processor.setBusesLayout (makeLayout (2, 6)));
        processor.prepareToPlay (48000.0, 256);
    }

    void TearDown() override { processor.releaseResources(); }

    AudioPluginAudioProcessor processor;
    juce::MidiBuffer midi;
};

TEST_F (ProcessorPipeline, PairIsLimitedToTwoAndEveryOtherOutputIsSilent)
{
    processor.getApvtsManager().setParameterWithRangedValue (ParameterIds::masterGain, 12.0f);

    juce::AudioBuffer<float> buffer (6, 256);
    bool reachedTheLimit = false;

    for (int block = 0; block < 20; ++block)
    {
        for (int ch = 0; ch < 6; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (ch, i, ch < 2 ? 40.0f * std::sin (0.05f * static_cast<float> (block * 256 + i)) : 1.0f);

        processor.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < 256; ++i)
            {
                const auto sample = buffer.getSample (ch, i);
                ASSERT_TRUE (sample >= -2.0f && sample <= 2.0f) << "channel " << ch << ", block " << block << ": " << sample;
                reachedTheLimit = reachedTheLimit || std::abs (sample) == 2.0f;
            }
        }

        for (int ch = 2; ch < 6; ++ch)
            ASSERT_EQ (buffer.getMagnitude (ch, 0, 256), 0.0f) << "channel " << ch;
    }

    EXPECT_TRUE (reachedTheLimit) << "the signal was meant to exceed the limit";
}

// However long the host's block, every sample is rendered: in pieces of the prepared length,
// and a host that prepares with a maximum of 0 (unknown) still gets its audio rendered. Each
// case must sound like the same input rendered in ordinary blocks (the partitions differ, so
// only rounding may differ). The input starts after the longest first piece: the master gain
// ramps up over the first piece of a fresh engine, whatever its length.
TEST (AudioPluginAudioProcessor, EveryBlockLengthIsRenderedWhole)
{
    struct Case
    {
        int preparedMaximum;
        int blockLength;
    };

    constexpr int total = 4000;
    constexpr int firstPieceMaximum = 1024;
    const auto input = [] (int ch, int i)
    { return i < firstPieceMaximum ? 0.0f : 0.5f * std::sin (0.13f * static_cast<float> (i) * static_cast<float> (ch + 1)); };

    const auto render = [&] (int preparedMaximum, int blockLength)
    {
        AudioPluginAudioProcessor processor;
        EXPECT_TRUE (processor.setBusesLayout (makeLayout (2, 2)));
        processor.prepareToPlay (48000.0, preparedMaximum);

        juce::AudioBuffer<float> result (2, total);
        juce::MidiBuffer midi;
        for (int start = 0; start < total; start += blockLength)
        {
            const auto length = juce::jmin (blockLength, total - start);
            juce::AudioBuffer<float> block (2, length);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    block.setSample (ch, i, input (ch, start + i));

            processor.processBlock (block, midi);
            for (int ch = 0; ch < 2; ++ch)
                result.copyFrom (ch, start, block, ch, 0, length);
        }

        processor.releaseResources();
        return result;
    };

    const auto reference = render (128, 128);
    ASSERT_GT (reference.getMagnitude (0, total), 0.01f);

    for (const auto c : { Case { 256, 512 }, Case { 256, 1000 }, Case { 0, 300 }, Case { 0, total } })
    {
        const auto result = render (c.preparedMaximum, c.blockLength);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = firstPieceMaximum; i < total; ++i)
                ASSERT_NEAR (result.getSample (ch, i), reference.getSample (ch, i), 1.0e-5f)
                    << "prepared " << c.preparedMaximum << ", blocks of " << c.blockLength << ": channel " << ch << ", sample " << i;
    }
}

// One non-finite or absurd sample must neither poison the output for good nor come out as full
// scale: it is heard as the silence it was replaced by.
TEST (AudioPluginAudioProcessor, NonFiniteAndHugeInputIsHeardAsSilenceOrTheInputLimit)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    const auto render = [] (const std::function<float (int ch, int i)>& input, float rendering)
    {
        AudioPluginAudioProcessor processor;
        EXPECT_TRUE (processor.setBusesLayout (makeLayout (6, 2)));
        processor.getApvtsManager().setParameterWithChoice (ParameterIds::channelConfig, juce::String ("5.1ch"));
        processor.getApvtsManager().setBoolValueNotifyingHost (ParameterIds::zemOn, rendering > 0.5f);
        processor.prepareToPlay (48000.0, 512);

        std::vector<float> left;
        juce::AudioBuffer<float> block (6, 512);
        juce::MidiBuffer midi;
        for (int start = 0; start < 48000; start += 512)
        {
            for (int ch = 0; ch < 6; ++ch)
                for (int i = 0; i < 512; ++i)
                    block.setSample (ch, i, input (ch, start + i));

            processor.processBlock (block, midi);
            left.insert (left.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
            for (int i = 0; i < 512; ++i)
                EXPECT_TRUE (std::isfinite (block.getSample (1, i)));
        }

        processor.releaseResources();
        return left;
    };

    const auto clean = [] (int ch, int i) { return 0.05f * std::sin (0.02f * static_cast<float> (i + 100 * ch)); };

    for (const auto rendering : { 1.0f, 0.0f })
    {
        SCOPED_TRACE (rendering > 0.5f ? "rendering" : "bypassed");
        const auto reference = render ([&] (int ch, int i) { return (i >= 1000 && i < 1003 && ch == 2) ? 0.0f : clean (ch, i); }, rendering);

        for (const auto bad : { nan, inf, -inf })
        {
            const auto result = render ([&] (int ch, int i) { return (i >= 1000 && i < 1003 && ch == 2) ? bad : clean (ch, i); }, rendering);
            ASSERT_EQ (result, reference) << "with " << bad << " in the input";
        }

        // A huge finite value is held at the input limit: loud, but never infinite, and the
        // output limit holds the pair.
        const auto loud = render ([&] (int ch, int i) { return (i == 1000 && ch == 0) ? 1.0e30f : clean (ch, i); }, rendering);
        for (const auto sample : loud)
            ASSERT_TRUE (std::isfinite (sample) && std::abs (sample) <= 2.0f);
        EXPECT_EQ (std::vector<float> (loud.end() - 4096, loud.end()), std::vector<float> (reference.end() - 4096, reference.end()))
            << "the loud sample is gone once its response has died away";
    }
}

// With a mono input the block's second channel is output only: JUCE's VST3 client hands it over
// holding the previous block's output. It must not come back in as input.
TEST (AudioPluginAudioProcessor, MonoInputNeverReadsTheOutputChannelAsInput)
{
    AudioPluginAudioProcessor processor;
    ASSERT_TRUE (processor.setBusesLayout (makeLayout (1, 2)));
    processor.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    buffer.clear (0, 0, 256);
    for (int i = 0; i < 256; ++i)
        buffer.setSample (1, i, 0.5f); // last block's output, left in the scratch channel

    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 0, 256), 0.0f);
    EXPECT_EQ (buffer.getMagnitude (1, 0, 256), 0.0f);
    processor.releaseResources();
}

TEST (AudioPluginAudioProcessorState, StateIsInForceWhenSetReturnsOnAnyThreadAndSurvivesTheProcessorsEnd)
{
    juce::MemoryBlock saved;
    {
        AudioPluginAudioProcessor source;
        source.configState.setProperty (ConfigStateProperties::isDark, true, nullptr);
        source.getApvtsManager().setParameterWithChoice (ParameterIds::channelConfig, juce::String ("7.1ch"));
        source.getApvtsManager().setParameterWithRangedValue (ParameterIds::masterGain, -7.5f);
        source.getSpeakerActivityController()->setSolo (SpeakerLayoutID::Ch7_1, SpeakerID::C);
        source.getStateInformation (saved);
    }

    const auto inForce = [&saved] (AudioPluginAudioProcessor& target, const char* where)
    {
        juce::MemoryBlock readBack;
        target.getStateInformation (readBack);
        EXPECT_EQ (readBack, saved) << where;
        EXPECT_EQ (target.getApvtsManager().getTextParameterValue (ParameterIds::channelConfig), "7.1ch") << where;
        EXPECT_FLOAT_EQ (target.getApvtsManager().getRangedParameterValue (ParameterIds::masterGain), -7.5f) << where;
        EXPECT_TRUE (target.getSpeakerActivityController()->isActive (SpeakerLayoutID::Ch7_1, SpeakerID::C)) << where;
        EXPECT_FALSE (target.getSpeakerActivityController()->isActive (SpeakerLayoutID::Ch7_1, SpeakerID::L30)) << where;
    };

    {
        AudioPluginAudioProcessor target;
        target.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        inForce (target, "set on the message thread");
        EXPECT_TRUE (static_cast<bool> (target.configState[ConfigStateProperties::isDark]));
    }

    {
        // The value trees follow on the message thread; everything a host can read is in force
        // when the call returns.
        AudioPluginAudioProcessor target;
        std::thread ([&] { target.setStateInformation (saved.getData(), static_cast<int> (saved.getSize())); }).join();
        inForce (target, "set on another thread");
        ASSERT_TRUE (test::pumpUntil ([&] { return static_cast<bool> (target.configState[ConfigStateProperties::isDark]); }, 5000));
        inForce (target, "after the message thread restored it");
    }

    // A sanitizer check: a restore still queued when its processor goes must do nothing, and
    // only a sanitizer build turns a use of the dead processor into a failure. Here it shows
    // that the queue was delivered past that restore, and a live processor kept its state.
    AudioPluginAudioProcessor target;
    target.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    juce::MemoryBlock before;
    target.getStateInformation (before);
    {
        auto doomed = std::make_unique<AudioPluginAudioProcessor>();
        std::thread ([&] { doomed->setStateInformation (saved.getData(), static_cast<int> (saved.getSize())); }).join();
    }
    ASSERT_TRUE (test::drainMessagesAndTimers (0));
    juce::MemoryBlock after;
    target.getStateInformation (after);
    EXPECT_EQ (after, before);
}

// A host that sets a state from its own thread and at once changes a parameter (automation, a
// preset browser applying a tweak), or a user who solos a speaker right after, must keep that
// change: the value trees the message thread restores later carry the values in force then,
// not the older ones of the state.
TEST (AudioPluginAudioProcessorState, AChangeMadeAfterTheStateWasSetOutlivesItsRestore)
{
    juce::MemoryBlock saved;
    {
        AudioPluginAudioProcessor source;
        source.configState.setProperty (ConfigStateProperties::isDark, true, nullptr);
        source.getApvtsManager().setParameterWithChoice (ParameterIds::channelConfig, juce::String ("7.1ch"));
        source.getApvtsManager().setParameterWithRangedValue (ParameterIds::masterGain, -7.5f);
        source.getStateInformation (saved);
    }

    AudioPluginAudioProcessor target;
    std::thread ([&]
    {
        target.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        target.getApvtsManager().setParameterWithRangedValue (ParameterIds::masterGain, -3.0f);
        target.getApvtsManager().setParameterWithChoice (ParameterIds::channelConfig, juce::String ("5.1ch"));
        target.getSpeakerActivityController()->setSolo (SpeakerLayoutID::Ch5_1, SpeakerID::L30);
    }).join();

    ASSERT_TRUE (test::pumpUntil ([&] { return static_cast<bool> (target.configState[ConfigStateProperties::isDark]); }, 5000));
    ASSERT_TRUE (test::drainMessagesAndTimers (0));
    EXPECT_FLOAT_EQ (target.getApvtsManager().getRangedParameterValue (ParameterIds::masterGain), -3.0f);
    EXPECT_EQ (target.getApvtsManager().getTextParameterValue (ParameterIds::channelConfig), "5.1ch");
    EXPECT_FALSE (target.getSpeakerActivityController()->isActive (SpeakerLayoutID::Ch5_1, SpeakerID::C));

    juce::MemoryBlock now;
    target.getStateInformation (now);
    const auto state = juce::AudioProcessor::getXmlFromBinary (now.getData(), static_cast<int> (now.getSize()));
    ASSERT_NE (state, nullptr);
    EXPECT_TRUE (state->getStringAttribute ("ProcessorState").contains ("value=\"-3"));
}

TEST (AudioPluginAudioProcessorState, ConfigStateWithoutTheSkinFlagRemovesIt)
{
    AudioPluginAudioProcessor processor;
    processor.configState.setProperty (ConfigStateProperties::isDark, true, nullptr);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    auto state = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (state, nullptr);
    state->setAttribute ("ConfigState", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<ConfigState/>\r\n");
    state->setAttribute ("Quorvane_ZEM_Quintar_Version", "3.0.0"); // another version still restores
    juce::AudioProcessor::copyXmlToBinary (*state, saved);

    processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_TRUE (test::pumpUntil ([&] { return ! processor.configState.hasProperty (ConfigStateProperties::isDark); }, 5000));
    EXPECT_FALSE (static_cast<bool> (processor.configState[ConfigStateProperties::isDark]));
}

} // namespace
} // namespace quorvane

namespace quorvane
{
namespace
{

// A saved value that is no number would become a value nobody chose (JUCE reads such text as 0:
// full gain). Such a value is dropped; the rest of the state is restored.
TEST (AudioPluginAudioProcessorState, SavedValueThatIsNotANumberLeavesItsParameterAlone)
{
    AudioPluginAudioProcessor processor;
    processor.getApvtsManager().setParameterWithRangedValue (ParameterIds::masterGain, -6.0f);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    auto state = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    auto parameters = juce::parseXML (state->getStringAttribute ("ProcessorState"));
    for (auto* param : parameters->getChildWithTagNameIterator ("PARAM"))
    {
        if (param->getStringAttribute ("id") == ParameterIds::masterGain)
            param->setAttribute ("value", "nan");
        if (param->getStringAttribute ("id") == ParameterIds::channelConfig)
            param->setAttribute ("value", 5);
    }
    state->setAttribute ("ProcessorState", parameters->toString());
    juce::AudioProcessor::copyXmlToBinary (*state, saved);

    processor.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_TRUE (test::pumpUntil ([&] { return processor.getApvtsManager().getTextParameterValue (ParameterIds::channelConfig) == "5.1ch"; }, 5000));
    EXPECT_EQ (processor.getApvtsManager().getRangedParameterValue (ParameterIds::masterGain), -6.0f);
}

} // namespace
} // namespace quorvane

namespace quorvane
{
namespace
{

// Solo/mute comes back with the project; an open speaker map must show it, also when the
// restored layout is the one already shown (no layout notification then).
TEST (AudioPluginAudioProcessorState, RestoredSoloReachesTheActivityListenersOnTheMessageThread)
{
    juce::MemoryBlock saved;
    {
        AudioPluginAudioProcessor source;
        source.getApvtsManager().setParameterWithChoice (ParameterIds::channelConfig, juce::String ("5.1ch"));
        source.getSpeakerActivityController()->setSolo (SpeakerLayoutID::Ch5_1, SpeakerID::C);
        source.getStateInformation (saved);
    }

    struct Listener : ISpeakerActivityProvider::Listener
    {
        void activityChanged (SpeakerLayoutID id) override
        {
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            heard.push_back (id);
        }
        std::vector<SpeakerLayoutID> heard;
    } listener;

    AudioPluginAudioProcessor target;
    target.getApvtsManager().setParameterWithChoice (ParameterIds::channelConfig, juce::String ("5.1ch"));
    auto& activity = *target.getSpeakerActivityController();
    activity.addSpeakerActivityListener (&listener);

    // The host restores from a thread of its own.
    std::thread ([&] { target.setStateInformation (saved.getData(), static_cast<int> (saved.getSize())); }).join();
    ASSERT_TRUE (test::pumpUntil ([&] { return ! listener.heard.empty(); }, 5000));
    EXPECT_EQ (listener.heard.front(), SpeakerLayoutID::Ch5_1);
    EXPECT_FALSE (activity.isActive (SpeakerLayoutID::Ch5_1, SpeakerID::L30));
    EXPECT_TRUE (activity.isActive (SpeakerLayoutID::Ch5_1, SpeakerID::C));
    activity.removeSpeakerActivityListener (&listener);
}

} // namespace
} // namespace quorvane

namespace quorvane
{
namespace
{

/** A saved state with "Master Gain" at -7 dB (0 dB in a fresh processor), its "PluginState"
    element changed by `edit`. */
juce::MemoryBlock stateWithGainChangedAnd (const std::function<void (juce::XmlElement&)>& edit)
{
    AudioPluginAudioProcessor source;
    source.getApvtsManager().setParameterWithRangedValue (ParameterIds::masterGain, -7.0f);
    juce::MemoryBlock block;
    source.getStateInformation (block);

    auto state = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    if (state == nullptr)
        return {};
    edit (*state);
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*state, result);
    return result;
}

/** `numLevels` elements, each inside the one before, under `parent`. */
void nestUnder (juce::XmlElement& parent, int numLevels)
{
    auto* at = &parent;
    for (int level = 0; level < numLevels; ++level)
        at = at->createNewChildElement ("Nested");
}

/** Pads the state with an attribute so that its block is `bytes` long. */
std::function<void (juce::XmlElement&)> paddedTo (size_t bytes)
{
    return [bytes] (juce::XmlElement& state)
    {
        for (int round = 0; round < 3; ++round)
        {
            juce::MemoryBlock block;
            juce::AudioProcessor::copyXmlToBinary (state, block);
            const auto length = static_cast<long> (state.getStringAttribute ("Padding").length()) + static_cast<long> (bytes) - static_cast<long> (block.getSize());
            state.setAttribute ("Padding", juce::String::repeatedString ("x", static_cast<int> (juce::jmax (0L, length))));
        }
    };
}

/** The part `attribute` of the state as a document nested `depth` elements deep. */
std::function<void (juce::XmlElement&)> partNested (const char* attribute, int depth)
{
    return [attribute, depth] (juce::XmlElement& state)
    {
        auto part = juce::parseXML (state.getStringAttribute (attribute));
        if (part == nullptr)
            return;
        nestUnder (*part, depth - 1);
        state.setAttribute (attribute, part->toString());
    };
}

struct StateLimitCase
{
    const char* name;
    std::function<void (juce::XmlElement&)> edit;
    bool restores;
};

// A state block over 256 KiB, or nested more than 16 elements deep anywhere in it, restores
// nothing: its "Master Gain", valid on its own, stays as it was. Just inside the limits the same
// state restores.
TEST (AudioPluginAudioProcessorStateLimits, BlocksJustBeyondTheLimitsRestoreNothingAndJustWithinRestore)
{
    const StateLimitCase cases[] = {
        { "255 KiB", paddedTo (255 * 1024), true },
        { "257 KiB", paddedTo (257 * 1024), false },
        { "whole document 16 deep", [] (juce::XmlElement& state) { nestUnder (state, 15); }, true },
        { "whole document 17 deep", [] (juce::XmlElement& state) { nestUnder (state, 16); }, false },
        { "speaker activity 16 deep", partNested ("SpeakerActivity", 16), true },
        { "speaker activity 17 deep", partNested ("SpeakerActivity", 17), false },
        { "parameters 17 deep", partNested ("ProcessorState", 17), false },
        { "skin 17 deep", partNested ("ConfigState", 17), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto block = stateWithGainChangedAnd (c.edit);
        ASSERT_GT (block.getSize(), 0u);
        if (juce::String (c.name).endsWith ("KiB"))
            ASSERT_EQ (block.getSize(), static_cast<size_t> (juce::String (c.name).getIntValue() * 1024));

        AudioPluginAudioProcessor target;
        const auto gain = [&target] { return target.getApvtsManager().getApvts().getRawParameterValue (ParameterIds::masterGain)->load(); };
        ASSERT_EQ (gain(), 0.0f);
        target.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        if (c.restores)
        {
            EXPECT_TRUE (test::pumpUntil ([&] { return gain() == -7.0f; }, 30000)) << "not restored: " << gain() << " dB";
        }
        else
        {
            ASSERT_TRUE (test::drainMessagesAndTimers (0));
            EXPECT_EQ (gain(), 0.0f) << "restored from a refused state";
        }
    }
}

} // namespace
} // namespace quorvane
