#pragma once

#include <juce_core/juce_core.h>

namespace quorvane::ParameterIds
{
// Each is both the parameter's ID and its display name; hosts and saved projects know them.
inline const juce::String zemOn { "ZEM On" };
inline const juce::String masterGain { "Master Gain" };
inline const juce::String channelConfig { "Channel Config" };
inline const juce::String headTracking { "Head Tracking" };
inline const juce::String headYaw { "Head Yaw" };
inline const juce::String headPitch { "Head Pitch" };
inline const juce::String headRoll { "Head Roll" };
} // namespace quorvane::ParameterIds
