/*
 * Implements the gain fader, which draws a cap image and writes one parameter directly.
 * normalisedToSliderPos and sliderPosToNormalised convert between position and value, sharing the
 * travel from getSliderPosRange and the half-cap offset. The mouse handlers use them to turn
 * pointer heights into values sent as gestures, and paint uses them to place the cap. Parameter
 * callbacks raise an atomic flag that the 30 Hz timer turns into a repaint on the message thread.
 */
#include "editor/ZemSlider.h"

#include "editor/ParameterGesture.h"

#include <BinaryData.h>

namespace quorvane
{

namespace
{
constexpr int parameterPollHz = 30;
}

// The ID must name a parameter of the tree, because its pointer is dereferenced straight away.
ZemSlider::ZemSlider (juce::AudioProcessorValueTreeState& tree, juce::Identifier id)
    : apvts (tree),
      parameterID (std::move (id)),
      parameter (*tree.getParameter (parameterID.toString())),
      thumb (juce::ImageCache::getFromMemory (BinaryData::Slider_Thumb_png, BinaryData::Slider_Thumb_pngSize))
{
    apvts.addParameterListener (parameterID.toString(), this);
    startTimerHz (parameterPollHz);
}

ZemSlider::~ZemSlider()
{
    // Polling stops before the fader detaches from the tree.
    stopTimer();
    apvts.removeParameterListener (parameterID.toString(), this);
}

float ZemSlider::getThumbHeight() const
{
    // The cap is scaled to the fader's width, keeping its proportions: an 80 × 40 image on a
    // 40-pixel-wide fader is 20 tall.
    const auto k = static_cast<float> (getWidth()) / static_cast<float> (thumb.getWidth());
    return static_cast<float> (thumb.getHeight()) * k;
}

float ZemSlider::getSliderPosRange() const
{
    return juce::jmax (0.0f, static_cast<float> (getHeight()) - getThumbHeight());
}

float ZemSlider::normalisedToSliderPos (float value) const
{
    const auto range = static_cast<double> (getSliderPosRange());
    // Values beyond 0 to 1 are clamped to the travel. With a 220-pixel fader and a 20-pixel cap
    // (travel 200, offset 10), 0.75 maps to 50 + 10 = 60.
    const auto travel = static_cast<float> (juce::jlimit (0.0, range, range * (1.0 - static_cast<double> (value))));
    return travel + getSliderPosOffset();
}

float ZemSlider::sliderPosToNormalised (float y) const
{
    const auto range = getSliderPosRange();
    // A fader no taller than its cap has no travel, and reads as 0.
    if (range == 0.0f)
        return 0.0f;

    // The inverse mapping: y = 60 gives t = 0.25 and value 0.75. A point above the top gives 1,
    // one below the bottom gives 0.
    const auto t = (y - getSliderPosOffset()) / range;
    if (t < 0.0f)
        return 1.0f;
    if (t > 1.0f)
        return 0.0f;
    return 1.0f - t;
}

void ZemSlider::setParameterValueNotifyingHost (float value)
{
    setParameterAsGesture (parameter, value);
}

bool ZemSlider::accepts (const juce::MouseEvent& e) const
{
    // Integer maths: a 40-wide fader with effective width 20 takes x from 10 to 30, and the
    // default width of 0 takes only x = 20.
    return std::abs (e.x - getWidth() / 2) * 2 <= effectiveSliderWidth;
}

void ZemSlider::mouseDown (const juce::MouseEvent& e)
{
    if (! accepts (e))
        return;

    float value;
    if (e.mods.isCommandDown())
    {
        value = parameter.getDefaultValue();
        // Keeps the press point's distance from the default position, so the drag that follows
        // moves the cap by the pointer's movement instead of jumping to the pointer.
        dragOffset = static_cast<float> (e.y) - normalisedToSliderPos (value);
    }
    else
    {
        value = sliderPosToNormalised (static_cast<float> (e.y));
        dragOffset = 0.0f;
    }

    setParameterValueNotifyingHost (value);
    dragging = true;
}

void ZemSlider::mouseDrag (const juce::MouseEvent& e)
{
    // A press that was not accepted leaves dragging false, so its drag is ignored, and so is a
    // move back at the press height.
    if (! dragging || e.getDistanceFromDragStartY() == 0)
        return;

    setParameterValueNotifyingHost (sliderPosToNormalised (static_cast<float> (e.y) - dragOffset));
}

void ZemSlider::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
}

void ZemSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! accepts (e))
        return;

    // The current normalised value and the wheel details go to applyWheel, and its result is sent
    // as one gesture.
    setParameterValueNotifyingHost (applyWheel (parameter.getValue(), wheel));
}

void ZemSlider::paint (juce::Graphics& g)
{
    ++paintCount;
    const auto width = static_cast<float> (getWidth());
    const auto th = getThumbHeight();
    // The cap is placed from the parameter's current normalised value, not from any state stored
    // in the fader.
    const auto centreY = normalisedToSliderPos (parameter.getValue());
    g.drawImage (thumb, juce::Rectangle<float> (width, th).withCentre ({ width * 0.5f, centreY }));
}

void ZemSlider::parameterChanged (const juce::String&, float)
{
    parameterMoved = true;
}

void ZemSlider::timerCallback()
{
    // exchange clears the flag while reading it, so any number of changes between ticks gives one
    // repaint.
    if (parameterMoved.exchange (false))
        repaint();
}

} // namespace quorvane
