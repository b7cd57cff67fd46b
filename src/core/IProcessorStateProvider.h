#pragma once

#include "model/SpeakerIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quorvane
{

/** Read access to the plug-in's parameters, addressed by parameter ID. */
class IProcessorStateProvider
{
public:
    virtual ~IProcessorStateProvider() = default;
    virtual float getRangedParameterValue (juce::String id) const = 0;
    virtual int getRangedParameterIntValue (juce::String id) const = 0;
    virtual float getNormalizedParameterValue (juce::String id) const = 0;
    virtual juce::String getTextParameterValue (juce::String id) const = 0;
    virtual float getDefaultParameterValue (juce::String id) const = 0;
    virtual bool getBoolParameterValue (juce::String id) const = 0;
    /** The layout "Channel Config" chooses, by its id: the one place its choice is turned into a
        layout. Reads an atomic only, so any thread may ask, the audio thread included. */
    virtual SpeakerLayoutID getChosenLayout() const noexcept = 0;
    virtual void addParameterListener (juce::StringRef id, juce::AudioProcessorValueTreeState::Listener* listener) = 0;
    virtual void removeParameterListener (juce::StringRef id, juce::AudioProcessorValueTreeState::Listener* listener) = 0;
};

/** Read and write access. Every setter ignores an ID that names no parameter. */
class IProcessorStateController : public IProcessorStateProvider
{
public:
    virtual void setParameterWithRangedValue (juce::String id, int value) = 0;
    virtual void setParameterWithRangedValue (juce::String id, float value) = 0;
    virtual void setParameterWithChoice (juce::String id, int index) = 0;
    virtual void setParameterWithChoice (juce::String id, const juce::String& choice) = 0;
    virtual void beginChangeGesture (juce::String id) = 0;
    virtual void endChangeGesture (juce::String id) = 0;
    virtual void setValueNotifyingHost (juce::String id, float normalisedValue) = 0;
    virtual void setBoolValueNotifyingHost (juce::String id, bool value) = 0;
};

} // namespace quorvane
