#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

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
    test::pumpFor (50);
    EXPECT_EQ (counter.count, 1);

    EXPECT_FALSE (processor.setBusesLayout (makeLayout (6, 1)));
    EXPECT_FALSE (processor.setBusesLayout (makeLayout (25, 2)));
    auto noInput = makeLayout (2, 2);
    noInput.inputBuses.getReference (0) = juce::AudioChannelSet::disabled();
    EXPECT_FALSE (processor.setBusesLayout (noInput));
    test::pumpFor (50);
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

// Until its first layout is built the engine passes its input through at full level, so what
// leaves the processor here is the input after the processor's own steps.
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
    juce::AudioBuffer<float> buffer (6, 256);
    for (int ch = 0; ch < 6; ++ch)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (ch, i, 1.0f);

    const float left[] = { 3.0f, -5.0f, 0.5f, -1.999f, 2.0f };
    for (int i = 0; i < 5; ++i)
        buffer.setSample (0, i, left[i]);

    processor.processBlock (buffer, midi);

    const float expected[] = { 2.0f, -2.0f, 0.5f, -1.999f, 2.0f };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (buffer.getSample (0, i), expected[i]) << "sample " << i;
    EXPECT_EQ (buffer.getSample (1, 0), 1.0f);
    for (int ch = 2; ch < 6; ++ch)
        EXPECT_EQ (buffer.getMagnitude (ch, 0, 256), 0.0f) << "channel " << ch;
}

TEST_F (ProcessorPipeline, BlockLongerThanPreparedProcessesOnlyThePreparedPart)
{
    juce::AudioBuffer<float> buffer (6, 512);
    for (int ch = 0; ch < 6; ++ch)
        for (int i = 0; i < 512; ++i)
            buffer.setSample (ch, i, i < 256 ? 3.0f : 0.25f);

    processor.processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (buffer.getSample (ch, 255), 2.0f) << "prepared part is processed";
        EXPECT_EQ (buffer.getSample (ch, 256), 0.25f) << "beyond it the channel keeps what it held";
        EXPECT_EQ (buffer.getSample (ch, 511), 0.25f);
    }
    for (int ch = 2; ch < 6; ++ch)
        EXPECT_EQ (buffer.getMagnitude (ch, 0, 512), 0.0f) << "cleared over the whole block: channel " << ch;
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

TEST (AudioPluginAudioProcessorState, RestoreWaitsForTheMessageThreadAndSurvivesTheProcessorsEnd)
{
    juce::MemoryBlock saved;
    {
        AudioPluginAudioProcessor source;
        source.configState.setProperty (ConfigStateProperties::isDark, true, nullptr);
        source.getApvtsManager().setParameterWithChoice (ParameterIds::channelConfig, juce::String ("7.1ch"));
        source.getStateInformation (saved);
    }

    AudioPluginAudioProcessor target;
    juce::MemoryBlock fresh;
    target.getStateInformation (fresh);

    target.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    juce::MemoryBlock meanwhile;
    target.getStateInformation (meanwhile);
    EXPECT_EQ (meanwhile, fresh) << "nothing is restored during the call itself";

    ASSERT_TRUE (test::pumpUntil ([&] { return static_cast<bool> (target.configState[ConfigStateProperties::isDark]); }, 5000));
    EXPECT_EQ (target.getApvtsManager().getTextParameterValue (ParameterIds::channelConfig), "7.1ch");

    // A restore still queued when its processor goes must do nothing (a sanitizer build turns a
    // use of the dead processor into a failure).
    {
        auto doomed = std::make_unique<AudioPluginAudioProcessor>();
        doomed->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    }
    test::pumpFor (100);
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
