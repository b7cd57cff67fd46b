#pragma once

#include "editor/CustomizableMouseListener.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace quorvane
{

/** The numeric read-out of a parameter (for the gain: "0.0 dB"), which is itself a control:
    dragging it up raises the value by 1/200 of the range per pixel from where the press was
    (from the default when Command was held), the wheel steps like the fader's. The press sends
    nothing; every drag or wheel event is one complete gesture for the host.

    Like the fader, it takes parameter changes from any thread by raising a flag that its timer
    reads on the message thread. */
class DraggableLabelView : public juce::Component,
                           public juce::AudioProcessorValueTreeState::Listener,
                           private juce::Timer
{
public:
    DraggableLabelView (juce::AudioProcessorValueTreeState& apvts, juce::Identifier parameterID);
    ~DraggableLabelView() override;

    /** The owner may name the label (to choose its style) and justify it. */
    juce::Label& getLabel() { return label; }

    void updateLabelStatus();
    void setParameterValueNotifyingHost (float value);

    void resized() override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;

private:
    void timerCallback() override;

    juce::Label label;
    std::atomic<float> valueAtDragStart { 0.0f };
    CustomizableMouseListener mouseListener;
    juce::Identifier parameterID;
    juce::AudioProcessorValueTreeState& apvts;
    juce::RangedAudioParameter& parameter;
    std::atomic<bool> parameterMoved { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DraggableLabelView)
};

} // namespace quorvane
