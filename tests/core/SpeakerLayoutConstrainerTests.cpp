#include "core/SpeakerLayoutConstrainer.h"
#include "support/FakeAudioState.h"
#include "support/FakeProcessorState.h"
#include "support/MessageLoop.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace quorvane
{
namespace
{

/** A choice is checked on the message thread's 20 ms poll: returns once that poll has run at
    least twice since the call (a timer of our own, due later, has fired), so that where nothing
    is expected to change the moment it would have changed has passed, however slow the machine. */
void letTheConstrainerRun()
{
    ASSERT_TRUE (test::drainMessagesAndTimers (60));
}

/** Lets the message thread run until `read` gives `expected`, then a little longer, so that a
    loop of corrections would show. */
bool settlesOn (const std::function<juce::String()>& read, const juce::String& expected)
{
    const auto reached = test::pumpUntil ([&] { return read() == expected; }, 5000);
    letTheConstrainerRun();
    return reached && read() == expected;
}

TEST (SpeakerLayoutConstrainer, EveryLayoutFitsTheDefaultTwentyFourChannelInput)
{
    test::FakeAudioState audio (24);
    test::FakeProcessorState params;
    SpeakerLayoutConstrainer constrainer (&audio, &params);

    for (const auto& layout : getValidSpeakerLayouts (Edition::Quintar))
    {
        params.choose (layout.name);
        letTheConstrainerRun();
        EXPECT_EQ (params.getTextParameterValue (ParameterIds::channelConfig), layout.name);
    }
}

struct ChoiceCase
{
    int inputs;
    const char* chosen;
    const char* expected;

    friend void PrintTo (const ChoiceCase& c, std::ostream* os) { *os << c.inputs << " inputs, " << c.chosen; }
};

class SpeakerLayoutConstrainerChoice : public ::testing::TestWithParam<ChoiceCase>
{
};

TEST_P (SpeakerLayoutConstrainerChoice, ALayoutWiderThanTheInputFallsBackToStereo)
{
    const auto& c = GetParam();
    test::FakeAudioState audio (c.inputs);
    test::FakeProcessorState params;
    params.choose ("LCR"); // start away from the fallback, so that reaching it is a change
    SpeakerLayoutConstrainer constrainer (&audio, &params);
    params.choiceWrites = 0;

    params.choose (juce::String::fromUTF8 (c.chosen));

    EXPECT_TRUE (settlesOn ([&] { return params.getTextParameterValue (ParameterIds::channelConfig); }, juce::String::fromUTF8 (c.expected)));
    // The user's choice, the fallback, and at most one repeat that changes nothing: no loop.
    EXPECT_LE (params.choiceWrites, 3);
}

INSTANTIATE_TEST_SUITE_P (
    Widths,
    SpeakerLayoutConstrainerChoice,
    ::testing::Values (ChoiceCase { 6, "7.1ch", "Stereo" },
                       ChoiceCase { 6, "5.1ch", "5.1ch" },
                       ChoiceCase { 23, "22.2ch", "Stereo" },
                       ChoiceCase { 22, "22.0ch", "22.0ch" },
                       ChoiceCase { 12, "7.1.4ch (Tp 45\xc2\xb0)", "7.1.4ch (Tp 45\xc2\xb0)" },
                       ChoiceCase { 11, "7.1.4ch (Tp 45\xc2\xb0)", "Stereo" },
                       // Even Stereo does not fit a mono input; it is still where the choice ends.
                       ChoiceCase { 1, "5.1ch", "Stereo" },
                       ChoiceCase { 1, "LFE", "LFE" }));

struct BusChangeCase
{
    int inputsBefore;
    const char* chosen;
    int inputsAfter; // 0: no input bus at all

    friend void PrintTo (const BusChangeCase& c, std::ostream* os) { *os << c.chosen << ", " << c.inputsBefore << " to " << c.inputsAfter << " inputs"; }
};

class SpeakerLayoutConstrainerBusChange : public ::testing::TestWithParam<BusChangeCase>
{
};

// A bus narrower than the chosen layout takes effect on the processor's change message, and only
// on it, and ends at Stereo without a loop of corrections.
TEST_P (SpeakerLayoutConstrainerBusChange, NarrowerBusAppliesOnTheProcessorsChangeMessageOnly)
{
    const auto& c = GetParam();
    test::FakeAudioState audio (c.inputsBefore);
    test::FakeProcessorState params;
    SpeakerLayoutConstrainer constrainer (&audio, &params);
    params.choose (c.chosen);
    letTheConstrainerRun();
    ASSERT_EQ (params.getTextParameterValue (ParameterIds::channelConfig), c.chosen);

    // Another broadcaster's message is not a bus-layout change.
    audio.setInputs (c.inputsAfter);
    juce::ChangeBroadcaster other;
    other.addChangeListener (&constrainer);
    other.sendSynchronousChangeMessage();
    other.removeChangeListener (&constrainer);
    letTheConstrainerRun();
    EXPECT_EQ (params.getTextParameterValue (ParameterIds::channelConfig), c.chosen);

    params.choiceWrites = 0;
    audio.changeInputs (c.inputsAfter);
    EXPECT_EQ (params.getTextParameterValue (ParameterIds::channelConfig), "Stereo");
    letTheConstrainerRun();
    EXPECT_EQ (params.getTextParameterValue (ParameterIds::channelConfig), "Stereo");
    EXPECT_LE (params.choiceWrites, 2) << "the fallback, and at most one repeat that changes nothing";
}

INSTANTIATE_TEST_SUITE_P (Buses,
                          SpeakerLayoutConstrainerBusChange,
                          ::testing::Values (BusChangeCase { 8, "7.1ch", 2 }, BusChangeCase { 24, "5.1ch", 0 }, BusChangeCase { 6, "5.1ch", 1 }));

TEST (SpeakerLayoutConstrainer, UnregistersFromBothOnDestruction)
{
    test::FakeAudioState audio (2);
    test::FakeProcessorState params;
    {
        SpeakerLayoutConstrainer constrainer (&audio, &params);
        EXPECT_EQ (params.getNumListeners (ParameterIds::channelConfig), 1u);
    }
    EXPECT_EQ (params.getNumListeners (ParameterIds::channelConfig), 0u);

    // A later message or choice reaches nobody.
    params.choose ("7.1ch");
    audio.changeInputs (2);
    letTheConstrainerRun();
    EXPECT_EQ (params.getTextParameterValue (ParameterIds::channelConfig), "7.1ch");
}

} // namespace
} // namespace quorvane

#include "core/ApvtsManager.h"
#include "engine/ProcessorBase.h"

namespace quorvane
{
namespace
{

/** The real parameter tree, on a bare processor, with the audio state the test controls. */
class ConstrainerWithParameterTree : public ::testing::Test
{
protected:
    ProcessorBase processor;
    test::FakeAudioState audio { 6 };
    ApvtsManager parameters { processor, audio };
    SpeakerLayoutConstrainer constrainer { &audio, &parameters };

    juce::String chosen() const { return parameters.getTextParameterValue (ParameterIds::channelConfig); }
    bool becomes (const juce::String& expected) { return settlesOn ([this] { return chosen(); }, expected); }
};

TEST_F (ConstrainerWithParameterTree, EveryWayOfChoosingIsConstrained)
{
    parameters.setParameterWithChoice (ParameterIds::channelConfig, juce::String ("7.1ch"));
    EXPECT_TRUE (becomes ("Stereo")) << "the editor's way";

    parameters.setParameterWithChoice (ParameterIds::channelConfig, juce::String ("5.1ch"));
    EXPECT_TRUE (becomes ("5.1ch"));

    // The host's way: a normalised value on the parameter itself.
    auto* parameter = parameters.getParameter (ParameterIds::channelConfig);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (9.0f)); // "7.1ch"
    EXPECT_TRUE (becomes ("Stereo"));

    // The host's way during playback: the change arrives on the audio thread, which must only
    // leave a note for the message thread (no allocation, no lock, no parameter write there).
    parameters.setParameterWithChoice (ParameterIds::channelConfig, juce::String ("5.1ch"));
    EXPECT_TRUE (becomes ("5.1ch"));
    std::thread audioThread ([&]
    {
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (9.0f));
        test::ScopedAllocationCounter counter;
        constrainer.parameterChanged (ParameterIds::channelConfig, 9.0f);
        EXPECT_EQ (counter.getCount(), 0);
        EXPECT_EQ (chosen(), "7.1ch") << "corrected on the audio thread";
    });
    audioThread.join();
    EXPECT_TRUE (becomes ("Stereo"));

    // The saved state's way: a whole new parameter tree.
    parameters.setParameterWithChoice (ParameterIds::channelConfig, juce::String ("5.1ch"));
    EXPECT_TRUE (becomes ("5.1ch"));
    auto state = parameters.getApvts().copyState();
    for (auto child : state)
        if (child.getProperty ("id") == ParameterIds::channelConfig)
            child.setProperty ("value", 9, nullptr);
    parameters.getApvts().replaceState (state);
    EXPECT_TRUE (becomes ("Stereo"));
}

TEST_F (ConstrainerWithParameterTree, BusChangeToMonoEndsAtStereoWithoutALoop)
{
    parameters.setParameterWithChoice (ParameterIds::channelConfig, juce::String ("5.1ch"));
    EXPECT_TRUE (becomes ("5.1ch"));

    struct Count : juce::AudioProcessorValueTreeState::Listener
    {
        void parameterChanged (const juce::String&, float) override { ++calls; }
        int calls = 0;
    } count;
    parameters.addParameterListener (ParameterIds::channelConfig, &count);

    audio.changeInputs (1);
    letTheConstrainerRun();
    EXPECT_EQ (chosen(), "Stereo");
    EXPECT_EQ (count.calls, 1);

    parameters.removeParameterListener (ParameterIds::channelConfig, &count);
}

} // namespace
} // namespace quorvane
