#include "core/ParameterIds.h"
#include "editor/LayoutList.h"
#include "support/FakeAudioState.h"
#include "support/FakeProcessorState.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

namespace quorvane
{
namespace
{

juce::StringArray itemTexts (juce::ComboBox& box)
{
    juce::StringArray texts;
    for (int i = 0; i < box.getNumItems(); ++i)
        texts.add (box.getItemText (i));
    return texts;
}

struct ListFixture
{
    explicit ListFixture (int numInputs) : audio (numInputs), list (state, audio) {}

    juce::ComboBox& box() { return list.getComboBox(); }
    /** Until the list has looked for a parameter change (every 20 ms) at least once more. */
    void settle() { ASSERT_TRUE (test::drainMessagesAndTimers (40)); }

    test::FakeProcessorState state;
    test::FakeAudioState audio;
    LayoutList list;
};

TEST (LayoutList, ListsTheLayoutsThatFitTheInputBus)
{
    {
        ListFixture f (0);
        EXPECT_EQ (f.box().getNumItems(), 0);
        EXPECT_EQ (f.box().getText(), "");
        f.settle();
        EXPECT_EQ (f.state.choiceWrites, 0);
    }
    {
        ListFixture f (2);
        EXPECT_EQ (itemTexts (f.box()), juce::StringArray ({ "Stereo", "LFE", "LFE2ch" }));
        EXPECT_EQ (f.box().getItemId (0), 1);
        EXPECT_EQ (f.box().getItemId (1), 41);
        EXPECT_EQ (f.box().getItemId (2), 42);
        EXPECT_EQ (f.box().getText(), "Stereo");
    }
    {
        ListFixture f (24);
        EXPECT_EQ (itemTexts (f.box()), f.state.choices) << "every layout, in catalogue order";
        for (int i = 0; i < f.box().getNumItems(); ++i)
            EXPECT_EQ (getItemIdToSpeakerLayoutId (f.box().getItemId (i)), getSpeakerLayout (f.box().getItemText (i)).id);
    }
}

TEST (LayoutList, SelectionFollowsTheParameterAndRefillingNeverWritesIt)
{
    ListFixture f (24);
    f.state.choose ("5.1ch");
    ASSERT_TRUE (test::pumpUntil ([&f] { return f.box().getText() == "5.1ch"; }, 5000));

    const auto writes = f.state.choiceWrites;
    f.audio.changeInputs (16);
    EXPECT_EQ (f.box().getText(), "5.1ch") << "still fits 16 inputs";

    f.audio.changeInputs (4);
    EXPECT_EQ (f.box().getText(), "Stereo") << "the first entry while the parameter still names the old layout";
    f.settle();
    EXPECT_EQ (f.state.choiceWrites, writes);
    EXPECT_EQ (f.state.getTextParameterValue (ParameterIds::channelConfig), "5.1ch");

    // A parameter naming a layout the list does not hold clears the selection and writes nothing.
    f.state.choose ("22.2ch");
    ASSERT_TRUE (test::pumpUntil ([&f] { return f.box().getSelectedId() == 0; }, 5000));
    EXPECT_EQ (f.box().getText(), "");
    EXPECT_EQ (f.state.getTextParameterValue (ParameterIds::channelConfig), "22.2ch");
    EXPECT_EQ (f.state.choiceWrites, writes + 1) << "only the test's own choice";
}

TEST (LayoutList, PickingAnEntryWritesItsExactText)
{
    ListFixture f (24);
    for (const auto& layout : getSupportedSpeakerLayouts (24))
    {
        f.box().setSelectedId (getSpeakerLayoutIdToItemId (layout.id), juce::sendNotificationSync);
        EXPECT_EQ (f.state.getTextParameterValue (ParameterIds::channelConfig), layout.name);
    }

    // Two layout names carry the degree-Celsius sign; the text must survive the round trip.
    int withCelsius = 0;
    for (const auto& name : f.state.choices)
        withCelsius += name.containsChar (juce::juce_wchar (0x2103)) ? 1 : 0;
    EXPECT_EQ (withCelsius, 2);
}

TEST (LayoutList, ForgetsItsListenersWhenDestroyed)
{
    test::FakeProcessorState state;
    test::FakeAudioState audio (8);
    {
        LayoutList list (state, audio);
        EXPECT_EQ (state.getNumListeners (ParameterIds::channelConfig), 1u);
        state.choose ("5.1ch");
    }
    EXPECT_EQ (state.getNumListeners (ParameterIds::channelConfig), 0u);

    // A sanitizer check: a list still registered with the audio state would be called here, dead,
    // which only a sanitizer build reports. The listener of our own shows the call was made.
    struct Heard final : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    } heard;
    audio.addChangeListener (&heard);
    ASSERT_TRUE (test::drainMessagesAndTimers (40)); // the flagged change's moment has passed
    audio.changeInputs (2);
    EXPECT_EQ (heard.count, 1);
    audio.removeChangeListener (&heard);
}

} // namespace
} // namespace quorvane
