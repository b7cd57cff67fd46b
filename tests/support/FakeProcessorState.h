#pragma once

#include "core/IProcessorStateProvider.h"
#include "core/ParameterIds.h"
#include "model/SpeakerLayout.h"

#include <algorithm>
#include <map>
#include <vector>

namespace quorvane::test
{

/** Stands in for the parameter manager: "Channel Config" as a choice over every layout name,
    listeners told synchronously on the calling thread and only when the choice really changes,
    as JUCE's parameter tree does. The other parameters read as their defaults. */
class FakeProcessorState : public IProcessorStateController
{
public:
    FakeProcessorState()
    {
        for (const auto& layout : getValidSpeakerLayouts (Edition::Quintar))
            choices.add (layout.name);
    }

    float getRangedParameterValue (juce::String id) const override
    {
        return id == ParameterIds::channelConfig ? static_cast<float> (choice) : 0.0f;
    }
    int getRangedParameterIntValue (juce::String id) const override { return juce::roundToInt (getRangedParameterValue (id)); }
    float getNormalizedParameterValue (juce::String) const override { return 0.0f; }
    juce::String getTextParameterValue (juce::String id) const override
    {
        return id == ParameterIds::channelConfig ? choices[choice] : juce::String();
    }
    float getDefaultParameterValue (juce::String) const override { return 0.0f; }
    bool getBoolParameterValue (juce::String) const override { return false; }
    SpeakerLayoutID getChosenLayout() const noexcept override { return getSpeakerLayout (choices[choice]).id; }

    void addParameterListener (juce::StringRef id, juce::AudioProcessorValueTreeState::Listener* l) override
    {
        listeners[juce::String (id)].push_back (l);
    }

    void removeParameterListener (juce::StringRef id, juce::AudioProcessorValueTreeState::Listener* l) override
    {
        auto& list = listeners[juce::String (id)];
        list.erase (std::remove (list.begin(), list.end(), l), list.end());
    }

    void setParameterWithRangedValue (juce::String, int) override {}
    void setParameterWithRangedValue (juce::String, float) override {}

    void setParameterWithChoice (juce::String id, int index) override
    {
        if (id != ParameterIds::channelConfig || ! juce::isPositiveAndBelow (index, choices.size()))
            return;

        ++choiceWrites;

        if (index == choice)
            return;

        choice = index;
        // A copy: a listener may register, unregister or set the choice again from its callback.
        const auto toCall = listeners[id];
        for (auto* l : toCall)
            l->parameterChanged (id, static_cast<float> (index));
    }

    void setParameterWithChoice (juce::String id, const juce::String& text) override
    {
        const auto index = choices.indexOf (text);
        if (index >= 0)
            setParameterWithChoice (id, index);
    }

    void beginChangeGesture (juce::String) override {}
    void endChangeGesture (juce::String) override {}
    void setValueNotifyingHost (juce::String, float) override {}
    void setBoolValueNotifyingHost (juce::String, bool) override {}

    /** Chooses a layout by name, failing loudly on a typo in a test. */
    void choose (const juce::String& layoutName)
    {
        jassert (choices.contains (layoutName));
        setParameterWithChoice (ParameterIds::channelConfig, layoutName);
    }

    size_t getNumListeners (const juce::String& id) { return listeners[id].size(); }

    juce::StringArray choices;
    int choice = 0;
    int choiceWrites = 0;

private:
    std::map<juce::String, std::vector<juce::AudioProcessorValueTreeState::Listener*>> listeners;
};

} // namespace quorvane::test
