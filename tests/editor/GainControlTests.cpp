/*
 * Drives the master-gain fader and its dB read-out with synthetic mouse and wheel events against a
 * fixture processor. It checks both the parameter values and what the host is told. GestureLog
 * listens on the parameter and records begin, set and end events, so tests can require that each
 * change arrived as its own complete gesture. The fader tests call the slider's mouse handlers
 * directly with built events, while the read-out tests go through InjectedMouse and the window
 * peer. Two tests set the value from another thread and pump the message loop until the view
 * repaints or its text catches up.
 */
#include "core/ParameterIds.h"
#include "editor/DraggableLabelView.h"
#include "editor/InjectedMouse.h"
#include "editor/ZemSlider.h"
#include "support/FixtureProcessor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane
{
namespace
{

/** What the host is told about a parameter, in order: 'b' begin, 's' set, 'e' end. */
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    // Registers on construction and unregisters on destruction, so a log must not outlive its
    // parameter.
    explicit GestureLog (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureLog() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float value) override
    {
        events += 's';
        values.push_back (value);
    }
    void parameterGestureChanged (int, bool starting) override { events += starting ? 'b' : 'e'; }

    /** Every change came as a complete gesture of its own. */
    bool onlyCompleteGestures() const
    {
        juce::String expected;
        for (size_t i = 0; i < values.size(); ++i)
            expected += "bse";
        // With no values the expected string is empty, so a log that saw nothing passes. A begin
        // or end without a set between them fails.
        return events == expected;
    }

    juce::AudioProcessorParameter& parameter;
    juce::String events;
    std::vector<float> values;
};

// The target is both the event component and the originating component, the click count is 1, and
// press and event share one instant. The dragged argument sets the flag that drag handlers can
// read.
juce::MouseEvent makeEvent (juce::Component& target, juce::Point<int> position, juce::Point<int> downPosition,
                            juce::ModifierKeys mods = {}, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position.toFloat(), mods,
             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
             &target, &target, now, downPosition.toFloat(), now, 1, dragged };
}

juce::MouseWheelDetails wheel (float deltaY, bool reversed = false)
{
    juce::MouseWheelDetails details {};
    details.deltaY = deltaY;
    details.isReversed = reversed;
    return details;
}

// On both controls, a Command press resets the value to 0 dB.
const auto command = juce::ModifierKeys (juce::ModifierKeys::commandModifier);

/** A fader of the editor's initial size (62 × 317, strip 24) on the "Master Gain" parameter. */
class Fader : public ::testing::Test
{
protected:
    Fader()
    {
        // With a 74-pixel cap, a height of 317 leaves 243 pixels of travel.
        slider.setSize (62, 317);
        slider.setEffectiveSliderWidth (24);
    }

    float value() const { return gain.getValue(); }
    void press (int x, int y, juce::ModifierKeys mods = {}) { slider.mouseDown (makeEvent (slider, { x, y }, { x, y }, mods)); }

    test::FixtureProcessor processor;
    // Declared after processor, which it reads during construction.
    juce::RangedAudioParameter& gain = *processor.getApvtsManager().getParameter (ParameterIds::masterGain);
    ZemSlider slider { processor.getApvtsManager().getApvts(), ParameterIds::masterGain };
};

TEST_F (Fader, CapGeometryFollowsTheWidth)
{
    EXPECT_FLOAT_EQ (slider.getThumbHeight(), 74.0f);
    EXPECT_FLOAT_EQ (slider.getSliderPosRange(), 243.0f);

    // The cap's centre runs linearly from 37 (half the 74-pixel cap) at 1.0 down to 37 + 243 = 280
    // at 0.0. For example, 0.8 maps to 37 + 0.2 × 243 = 85.6.
    const std::pair<float, float> mapping[] = { { 1.0f, 37.0f }, { 0.8f, 85.6f }, { 0.5f, 158.5f }, { 0.0f, 280.0f } };
    for (const auto& [normalised, y] : mapping)
    {
        EXPECT_NEAR (slider.normalisedToSliderPos (normalised), y, 1.0e-4f) << normalised;
        EXPECT_NEAR (slider.sliderPosToNormalised (y), normalised, 1.0e-6f) << y;
    }
    // Beyond the travel the value stays at its end.
    EXPECT_EQ (slider.sliderPosToNormalised (0.0f), 1.0f);
    EXPECT_EQ (slider.sliderPosToNormalised (316.0f), 0.0f);
}

TEST_F (Fader, PressMovesTheCapCentreToThePointerOnlyInsideTheStrip)
{
    struct Case
    {
        int x, y;
        float expected;
    };
    // Centre line at x 31; the strip reaches 12 pixels to either side.
    const Case cases[] = { { 31, 100, 0.7407407f }, { 31, 0, 1.0f }, { 31, 37, 1.0f }, { 31, 280, 0.0f },
                           { 31, 316, 0.0f }, { 19, 85, 0.8024691f }, { 43, 280, 0.0f } };
    // The expected values come from the same mapping: y 100 gives (280 − 100) / 243 ≈ 0.7407, and
    // y 85 gives 195 / 243 ≈ 0.8025. Points above 37 or below 280 clamp to the ends, and x 19 and
    // 43 are the strip's inner edges.
    for (const auto& c : cases)
    {
        // Starting at 0.3 makes every expected value a real change.
        gain.setValueNotifyingHost (0.3f);
        press (c.x, c.y);
        slider.mouseUp (makeEvent (slider, { c.x, c.y }, { c.x, c.y }));
        EXPECT_NEAR (value(), c.expected, 1.0e-5f) << c.x << ", " << c.y;
    }

    GestureLog log (gain);
    // 18 and 44 lie one pixel outside the strip, and 0 and 61 are the fader's edges. Neither the
    // press nor the drag after it may reach the host.
    for (const auto x : { 18, 44, 0, 61 })
    {
        press (x, 100);
        slider.mouseDrag (makeEvent (slider, { x, 200 }, { x, 100 }, {}, true));
    }
    EXPECT_TRUE (log.events.isEmpty()) << "a press outside the strip neither sets nor starts a drag";
}

TEST_F (Fader, CommandPressResetsAndTheDragKeepsTheGrabOffset)
{
    gain.setValueNotifyingHost (0.2f);
    GestureLog log (gain);

    // The press lands at y 200 while the cap's centre after the reset sits at 85.6, a grab offset
    // of 114.4.
    press (31, 200, command);
    EXPECT_FLOAT_EQ (value(), 0.8f) << "0 dB";

    // Grabbed 114.4 px below the cap's centre: dragging 24 px up moves the centre by as much.
    slider.mouseDrag (makeEvent (slider, { 31, 176 }, { 31, 200 }, command, true));
    EXPECT_NEAR (slider.normalisedToSliderPos (value()), 85.6f - 24.0f, 1.0e-3f);

    // An event at the press height changes nothing.
    slider.mouseDrag (makeEvent (slider, { 31, 200 }, { 31, 200 }, command, true));
    slider.mouseUp (makeEvent (slider, { 31, 200 }, { 31, 200 }));
    slider.mouseDrag (makeEvent (slider, { 31, 50 }, { 31, 200 }, {}, true));

    // Only the reset and the first drag change the value. The drag at the press height and the
    // drag after mouseUp send nothing.
    EXPECT_EQ (log.values.size(), 2u);
    EXPECT_TRUE (log.onlyCompleteGestures()) << log.events;
}

TEST_F (Fader, FaderWithoutTravelAlwaysSetsZero)
{
    slider.setSize (62, 74);
    // The component is exactly as tall as the cap, so there is no travel and every press maps to
    // 0.
    EXPECT_EQ (slider.getSliderPosRange(), 0.0f);
    for (const auto y : { 0, 37, 73 })
    {
        gain.setValueNotifyingHost (0.6f);
        press (31, y);
        EXPECT_EQ (value(), 0.0f);
    }
}

TEST_F (Fader, WheelStepsWithinTheRangeAndFollowsTheDirection)
{
    struct Case
    {
        float start, deltaY;
        bool reversed;
        float expected;
    };
    // A wheel delta of 1 moves the value by 0.15 and a delta of −0.5 by 0.075. isReversed flips
    // the sign, and results clamp to 0 and 1.
    const Case cases[] = { { 0.5f, 1.0f, false, 0.65f }, { 0.5f, 1.0f, true, 0.35f }, { 0.5f, -0.5f, false, 0.425f },
                           { 0.95f, 1.0f, false, 1.0f }, { 0.05f, -1.0f, false, 0.0f }, { 0.05f, 1.0f, true, 0.0f } };
    for (const auto& c : cases)
    {
        gain.setValueNotifyingHost (c.start);
        slider.mouseWheelMove (makeEvent (slider, { 31, 10 }, { 31, 10 }), wheel (c.deltaY, c.reversed));
        EXPECT_NEAR (value(), c.expected, 1.0e-6f) << c.start << " + " << c.deltaY << (c.reversed ? " reversed" : "");
    }

    gain.setValueNotifyingHost (0.5f);
    // x 44 lies outside the 19 to 43 strip.
    slider.mouseWheelMove (makeEvent (slider, { 44, 10 }, { 44, 10 }), wheel (1.0f));
    EXPECT_EQ (value(), 0.5f) << "the wheel outside the strip is ignored";
}

TEST_F (Fader, HostChangesRepaintTheFaderOnTheMessageThread)
{
    juce::Component window;
    window.setBounds (4000, 4000, 100, 400); // off the screen, which other tests photograph
    window.addAndMakeVisible (slider);
    // The slider paints only once its window is on the desktop and visible; pumpUntil waits up to
    // 5000 ms for that first paint.
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (test::pumpUntil ([&] { return slider.getPaintCount() > 0; }, 5000));

    const auto before = slider.getPaintCount();
    // The change comes from a thread other than the message thread. The paint count must still
    // rise once the loop is pumped, so the repaint is awaited rather than expected at once.
    std::thread automation ([&] { gain.setValueNotifyingHost (0.1f); });
    automation.join();
    EXPECT_TRUE (test::pumpUntil ([&] { return slider.getPaintCount() > before; }, 2000));
    window.removeFromDesktop();
}

class ReadOut : public ::testing::Test
{
protected:
    ReadOut() { view.setSize (90, 20); }

    juce::Label& label() { return view.getLabel(); }

    test::FixtureProcessor processor;
    juce::RangedAudioParameter& gain = *processor.getApvtsManager().getParameter (ParameterIds::masterGain);
    DraggableLabelView view { processor.getApvtsManager().getApvts(), ParameterIds::masterGain };
};

TEST_F (ReadOut, CommandPressThenDragTwentyPixelsUpGivesSixDecibels)
{
    EXPECT_EQ (label().getText(), "0.0 dB");
    // Starting at −30 dB shows that the later 6 dB comes from the Command press's 0 dB start, not
    // from the old value.
    gain.setValueNotifyingHost (gain.convertTo0to1 (-30.0f));
    test::InjectedMouse mouse (view);
    GestureLog log (gain);

    // Unlike the fader, the read-out's Command press picks 0 dB as the drag's start but sends
    // nothing until the drag.
    mouse.down (label(), { 45, 10 }, command);
    EXPECT_TRUE (log.events.isEmpty()) << "the press sends nothing";
    // 20 pixels up from 0 dB give +6 dB, which is 0.3 dB per pixel.
    mouse.drag (label(), { 45, -10 }, command);
    EXPECT_NEAR (gain.convertFrom0to1 (gain.getValue()), 6.0f, 1.0e-3f);
    mouse.up (label(), { 45, -10 });

    // Without Command the drag starts from the current value; 200 px cover the whole range.
    mouse.down (label(), { 45, 10 });
    // 20 pixels down take the value from 6 dB back to 0 dB.
    mouse.drag (label(), { 45, 30 });
    EXPECT_NEAR (gain.convertFrom0to1 (gain.getValue()), 0.0f, 1.0e-3f);
    // 390 pixels below the press is past the bottom of the range, so the value clamps at 0.
    mouse.drag (label(), { 45, 400 });
    EXPECT_EQ (gain.getValue(), 0.0f);
    mouse.up (label(), { 45, 400 });

    // A reversed wheel step from 0 would go below the range, so the value stays at 0; the plain
    // wheel step then adds 0.15.
    mouse.wheel (label(), { 45, 10 }, 1.0f, true);
    EXPECT_EQ (gain.getValue(), 0.0f);
    mouse.wheel (label(), { 45, 10 }, 1.0f);
    EXPECT_NEAR (gain.getValue(), 0.15f, 1.0e-6f);

    EXPECT_EQ (log.values.size(), 5u);
    EXPECT_TRUE (log.onlyCompleteGestures()) << log.events;
}

TEST_F (ReadOut, TextFollowsAChangeFromAnyThread)
{
    // As with the fader, the text changes only after the message loop runs, hence the pump.
    std::thread automation ([&] { gain.setValueNotifyingHost (gain.convertTo0to1 (-12.5f)); });
    automation.join();
    EXPECT_TRUE (test::pumpUntil ([&] { return label().getText() == "-12.5 dB"; }, 2000)) << label().getText();
}

} // namespace
} // namespace quorvane
