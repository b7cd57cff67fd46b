#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quorvane
{

/** Sets `parameter` to the normalised value `value` as one complete gesture of its own: begin,
    set with host notification, end. The editor's controls send every change this way, so a drag
    reaches the host as one short gesture per mouse event. */
inline void setParameterAsGesture (juce::RangedAudioParameter& parameter, float value)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (value);
    parameter.endChangeGesture();
}

/** The wheel's step on a normalised value: 0.15 per unit of deltaY, the other way round for a
    reversed wheel; the result stays within 0..1. */
inline float applyWheel (float current, const juce::MouseWheelDetails& wheel)
{
    const auto step = static_cast<double> (wheel.deltaY) * 0.15 * (wheel.isReversed ? -1.0 : 1.0);
    return static_cast<float> (juce::jlimit (0.0, 1.0, static_cast<double> (current) + step));
}

} // namespace quorvane
