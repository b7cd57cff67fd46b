#pragma once

#include <juce_core/juce_core.h>

namespace quorvane::ParameterIds
{
// Each is both the parameter's ID and its display name; hosts and saved projects know them.
inline const juce::String zemOn { "ZEM On" };
inline const juce::String masterGain { "Master Gain" };
inline const juce::String channelConfig { "Channel Config" };
} // namespace quorvane::ParameterIds
