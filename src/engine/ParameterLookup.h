#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quorvane
{

/** Finds the parent processor's parameter of the given JUCE type and ID. It is expected at
    `expectedIndex` of the flat parameter list (the parameter manager fixes that order); if another
    list ever moves it, it is still found by ID. Returns null (and asserts in debug builds) when the
    processor has no such parameter. */
template <typename ParameterType>
ParameterType* findParameter (juce::AudioProcessor* processor, int expectedIndex, const juce::String& id)
{
    if (processor == nullptr)
        return nullptr;

    const auto& parameters = processor->getParameters();

    const auto matches = [&id] (juce::AudioProcessorParameter* candidate) -> ParameterType*
    {
        auto* typed = dynamic_cast<ParameterType*> (candidate);
        return typed != nullptr && typed->getParameterID() == id ? typed : nullptr;
    };

    if (juce::isPositiveAndBelow (expectedIndex, parameters.size()))
        if (auto* found = matches (parameters[expectedIndex]))
            return found;

    for (auto* candidate : parameters)
        if (auto* found = matches (candidate))
            return found;

    jassertfalse; // the parent processor must own the parameters of ApvtsManager
    return nullptr;
}

} // namespace quorvane
