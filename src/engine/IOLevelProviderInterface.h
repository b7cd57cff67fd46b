#pragma once

#include <juce_core/juce_core.h>

namespace quorvane
{

/** The latest measured levels (linear, 0 … ∞) of the input speaker channels and the binaural
    output. Message thread. Each call replaces the array's contents. */
class IOLevelProviderInterface
{
public:
    virtual ~IOLevelProviderInterface() = default;
    virtual void getInputPeakLevels (juce::Array<float>& levels) const = 0;
    virtual void getOutputPeakLevels (juce::Array<float>& levels) const = 0;
    virtual void getInputRMSLevels (juce::Array<float>& levels) const = 0;
    virtual void getOutputRMSLevels (juce::Array<float>& levels) const = 0;
};

} // namespace quorvane
