#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>

namespace quorvane
{

/** A JUCE parameter that hosts may read and save but must not offer for automation. The layout
    choice uses it: switching layouts rebuilds the whole engine, which must never happen from an
    automation lane. */
template <typename ParameterType>
class UnautomatableParameter : public ParameterType
{
public:
    template <typename... Args>
    explicit UnautomatableParameter (Args&&... args)
        : ParameterType (std::forward<Args> (args)...)
    {
    }

    bool isAutomatable() const override { return false; }
};

} // namespace quorvane
