/*
 * Exercises the parameter manager of a fixture processor. The tests cover its defaults, the order
 * and kinds of the processor's parameters, the layout choices against the speaker catalogue, and
 * the gain's mapping inside and beyond its range. They also cover choosing a layout by name,
 * ignoring unknown ids, and listener callbacks. GoogleTest builds a new fixture for each test, so
 * every test starts from a fresh processor with default values.
 */
#include "core/ApvtsManager.h"
#include "core/AppDefines.h"
#include "core/ParameterIds.h"
#include "model/SpeakerLayout.h"
#include "support/FixtureProcessor.h"

#include <gtest/gtest.h>

using namespace quorvane;
namespace ids = quorvane::ParameterIds;

namespace
{
// manager is declared after processor, so it is initialised from a processor that already exists.
class ApvtsManagerTest : public ::testing::Test
{
protected:
    test::FixtureProcessor processor;
    ApvtsManager& manager = processor.getApvtsManager();
};

// Keeps the id and value of the latest callback and counts the callbacks. The starting value -1000
// lies outside the ranges of the three parameters it listens to, so it cannot be mistaken for a
// reported value.
struct RecordingListener final : juce::AudioProcessorValueTreeState::Listener
{
    void parameterChanged (const juce::String& id, float value) override
    {
        lastId = id;
        lastValue = value;
        ++calls;
    }

    juce::String lastId;
    float lastValue = -1000.0f;
    int calls = 0;
};
} // namespace

TEST_F (ApvtsManagerTest, FreshInstanceHasDocumentedDefaults)
{
    EXPECT_TRUE (manager.getBoolParameterValue (ids::zemOn));
    EXPECT_FLOAT_EQ (manager.getRangedParameterValue (ids::zemOn), 1.0f);

    // getRangedParameterValue reports decibels, while getDefaultParameterValue reports a
    // normalised value, hence 0 and 0.8 for the same default.
    EXPECT_FLOAT_EQ (manager.getRangedParameterValue (ids::masterGain), 0.0f);
    EXPECT_EQ (manager.getTextParameterValue (ids::masterGain), "0.0 dB");
    EXPECT_FLOAT_EQ (manager.getDefaultParameterValue (ids::masterGain), 0.8f); // 48 / 60 of the range

    EXPECT_EQ (manager.getRangedParameterIntValue (ids::channelConfig), 0);
    EXPECT_EQ (manager.getTextParameterValue (ids::channelConfig), "Stereo");
    EXPECT_FLOAT_EQ (manager.getDefaultParameterValue (ids::channelConfig), 0.0f);
}

// The engine picks "ZEM On", "Master Gain" and "Channel Config" out of the processor's flat list
// by position and kind, the head's four after them; a reordering would silently wire the wrong
// parameter.
TEST_F (ApvtsManagerTest, ProcessorListsTheParametersInTheOrderTheEngineReliesOn)
{
    const auto& parameters = processor.getParameters();
    // Seven parameters: the three checked below at indices 0 to 2, then head tracking as a bool at
    // 3, and the head's yaw, pitch and roll as floats at 4 to 6.
    ASSERT_EQ (parameters.size(), 7);
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameters[3]), nullptr);
    const juce::String headIds[] { ids::headTracking, ids::headYaw, ids::headPitch, ids::headRoll };
    for (int i = 3; i < 7; ++i)
    {
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (parameters[i])->getParameterID(), headIds[i - 3]);
        if (i > 3)
            EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameters[i]), nullptr) << i;
    }

    auto* zemOn = dynamic_cast<juce::AudioParameterBool*> (parameters[0]);
    auto* gain = dynamic_cast<juce::AudioParameterFloat*> (parameters[1]);
    auto* layout = dynamic_cast<juce::AudioParameterChoice*> (parameters[2]);
    ASSERT_NE (zemOn, nullptr);
    ASSERT_NE (gain, nullptr);
    ASSERT_NE (layout, nullptr);

    EXPECT_EQ (zemOn->getParameterID(), ids::zemOn);
    EXPECT_EQ (gain->getParameterID(), ids::masterGain);
    EXPECT_EQ (layout->getParameterID(), ids::channelConfig);
    // Each of the three parameters shows its id as its name.
    EXPECT_EQ (zemOn->getName (64), ids::zemOn);
    EXPECT_EQ (gain->getName (64), ids::masterGain);
    EXPECT_EQ (layout->getName (64), ids::channelConfig);
    EXPECT_EQ (zemOn->getVersionHint(), 1);

    // Hosts can read and save the layout but get no automation lane for it.
    EXPECT_TRUE (zemOn->isAutomatable());
    EXPECT_TRUE (gain->isAutomatable());
    EXPECT_FALSE (layout->isAutomatable());

    const auto& tree = processor.getParameterTree();
    // All parameters sit in one group with id "Group" and name "Global", and the state tree's type
    // is "Parameters".
    ASSERT_EQ (tree.getSubgroups (false).size(), 1);
    EXPECT_EQ (tree.getSubgroups (false)[0]->getID(), "Group");
    EXPECT_EQ (tree.getSubgroups (false)[0]->getName(), "Global");

    EXPECT_EQ (manager.getApvts().state.getType().toString(), "Parameters");
}

TEST_F (ApvtsManagerTest, LayoutChoicesAreTheCatalogueNamesInOrder)
{
    auto* layout = dynamic_cast<juce::AudioParameterChoice*> (manager.getParameter (ids::channelConfig));
    ASSERT_NE (layout, nullptr);

    const auto layouts = getValidSpeakerLayouts (Edition::Quintar);
    // 42 equals numSpeakerLayouts: the layout ids run from Stereo at 0 to LFE2ch at 41.
    ASSERT_EQ (layouts.size(), 42u);
    ASSERT_EQ (layout->choices.size(), 42);

    for (int i = 0; i < layout->choices.size(); ++i)
    {
        // Because layout ids run from 0 in chooser order, choice index i is also the id of the
        // layout named there.
        EXPECT_EQ (layout->choices[i], layouts[(size_t) i].name) << "choice " << i;

        // Every choice text must lead back to its layout: the engine identifies layouts by it.
        EXPECT_EQ (getSpeakerLayout (layout->choices[i]).id, layouts[(size_t) i].id);
    }

    EXPECT_EQ (layout->choices[0], "Stereo");
    EXPECT_EQ (layout->choices[41], "LFE2ch");
}

// The gain is linear in decibels over its range, held at its ends, and shown with one decimal
// and the unit.
TEST_F (ApvtsManagerTest, GainIsLinearLimitedAtTheEndsAndShownWithOneDecimal)
{
    struct Row
    {
        float decibels;
        float normalised;
        float ranged;
        const char* text;
    };

    // Normalised values follow (dB + 48) / 60, so -6 dB gives 42 / 60 = 0.7 and -18 dB gives 0.5.
    // The minimum row expects masterGainDecibelMin to sit 0.01 dB above -48, still shown as "-48.0
    // dB". 3.26 dB shows as "3.3 dB", and 30 and -90 dB are held at 12 and -48 dB.
    const Row rows[] = {
        { 0.0f, 0.8f, 0.0f, "0.0 dB" },
        { -6.0f, 0.7f, -6.0f, "-6.0 dB" },
        { -18.0f, 0.5f, -18.0f, "-18.0 dB" },
        { 12.0f, 1.0f, 12.0f, "12.0 dB" },
        { -48.0f, 0.0f, -48.0f, "-48.0 dB" },
        { AppDefines::masterGainDecibelMin, 0.01f / 60.0f, AppDefines::masterGainDecibelMin, "-48.0 dB" },
        { 3.26f, 51.26f / 60.0f, 3.26f, "3.3 dB" },
        { 30.0f, 1.0f, 12.0f, "12.0 dB" },
        { -90.0f, 0.0f, -48.0f, "-48.0 dB" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.decibels) + " dB");
        manager.setParameterWithRangedValue (ids::masterGain, row.decibels);
        EXPECT_NEAR (manager.getNormalizedParameterValue (ids::masterGain), row.normalised, 1.0e-6f);
        EXPECT_NEAR (manager.getRangedParameterValue (ids::masterGain), row.ranged, 1.0e-4f);
        EXPECT_EQ (manager.getTextParameterValue (ids::masterGain), juce::String (row.text));
    }

    // This setter takes a normalised value: 0.7 maps back to -6 dB.
    manager.setValueNotifyingHost (ids::masterGain, 0.7f);
    EXPECT_NEAR (manager.getRangedParameterValue (ids::masterGain), -6.0f, 1.0e-4f);
}

TEST_F (ApvtsManagerTest, LayoutIsChosenByExactCaseSensitiveName)
{
    struct Row
    {
        const char* requested;
        const char* expectedText; // after the request, starting from "Stereo"
    };

    // Every row first resets to choice 0, so a rejected name leaves "Stereo" showing. Wrong case,
    // a leading space, a shortened name and the empty string all miss.
    const Row rows[] = {
        { "5.1ch", "5.1ch" },
        { "7.1ch", "7.1ch" },
        { "7.1CH", "Stereo" },
        { "22.2", "Stereo" },
        { " 5.1ch", "Stereo" },
        { "", "Stereo" },
        { "5.0.4ch (Tp 30°)", "5.0.4ch (Tp 30°)" },
    };

    for (const auto& row : rows)
    {
        manager.setParameterWithChoice (ids::channelConfig, 0);
        // fromUTF8 keeps the degree sign intact, so the last row matches its catalogue name.
        manager.setParameterWithChoice (ids::channelConfig, juce::String::fromUTF8 (row.requested));
        EXPECT_EQ (manager.getTextParameterValue (ids::channelConfig), juce::String::fromUTF8 (row.expectedText))
            << row.requested;
    }

    manager.setParameterWithChoice (ids::channelConfig, "5.1ch");
    // Choice index and layout id agree: "5.1ch" is index 5, which is SpeakerLayoutID::Ch5_1.
    EXPECT_EQ (manager.getRangedParameterIntValue (ids::channelConfig), 5);
    EXPECT_EQ (manager.getRangedParameterIntValue (ids::channelConfig), (int) SpeakerLayoutID::Ch5_1);

    // Index 39 is SpeakerLayoutID::Ch22_2.
    manager.setParameterWithChoice (ids::channelConfig, 39);
    EXPECT_EQ (manager.getTextParameterValue (ids::channelConfig), "22.2ch");
}

TEST_F (ApvtsManagerTest, SettersIgnoreUnknownIds)
{
    manager.setParameterWithRangedValue (ids::masterGain, -6.0f);

    // These ids are unknown or differ from the real ones only in case. Every setter and gesture
    // call must leave all values as they were.
    manager.setParameterWithRangedValue ("Master gain", 6.0f);
    manager.setParameterWithRangedValue ("nope", 3);
    manager.setParameterWithChoice ("nope", 3);
    manager.setParameterWithChoice ("channel config", "5.1ch");
    manager.setValueNotifyingHost ("nope", 1.0f);
    manager.setBoolValueNotifyingHost ("zem on", false);
    manager.beginChangeGesture ("nope");
    manager.endChangeGesture ("nope");

    EXPECT_NEAR (manager.getRangedParameterValue (ids::masterGain), -6.0f, 1.0e-4f);
    EXPECT_EQ (manager.getTextParameterValue (ids::channelConfig), "Stereo");
    EXPECT_TRUE (manager.getBoolParameterValue (ids::zemOn));
}

// Listeners get values in each parameter's own range rather than normalised. That means decibels
// for the gain, 0 or 1 for the switch, and the choice index for the layout; 9.1ch is index 15,
// SpeakerLayoutID::Ch9_1.
TEST_F (ApvtsManagerTest, BoolSwitchAndListenersSeeOwnRangeValues)
{
    RecordingListener listener;
    manager.addParameterListener (ids::masterGain, &listener);
    manager.addParameterListener (ids::zemOn, &listener);
    manager.addParameterListener (ids::channelConfig, &listener);

    manager.setParameterWithRangedValue (ids::masterGain, -6.0f);
    EXPECT_EQ (listener.lastId, ids::masterGain);
    EXPECT_NEAR (listener.lastValue, -6.0f, 1.0e-4f);

    manager.setBoolValueNotifyingHost (ids::zemOn, false);
    EXPECT_EQ (listener.lastId, ids::zemOn);
    EXPECT_EQ (listener.lastValue, 0.0f);
    EXPECT_FALSE (manager.getBoolParameterValue (ids::zemOn));
    EXPECT_EQ (manager.getRangedParameterValue (ids::zemOn), 0.0f);

    manager.setParameterWithChoice (ids::channelConfig, "9.1ch");
    EXPECT_EQ (listener.lastId, ids::channelConfig);
    EXPECT_EQ (listener.lastValue, (float) SpeakerLayoutID::Ch9_1);

    manager.removeParameterListener (ids::masterGain, &listener);
    manager.removeParameterListener (ids::zemOn, &listener);
    manager.removeParameterListener (ids::channelConfig, &listener);

    // After removal, a further change must not reach the listener, so the call count stays the
    // same.
    const auto callsBefore = listener.calls;
    manager.setParameterWithRangedValue (ids::masterGain, 3.0f);
    EXPECT_EQ (listener.calls, callsBefore);
}
