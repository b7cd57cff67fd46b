#pragma once

#include "core/IAudioStateProvider.h"
#include "core/IProcessorStateProvider.h"
#include "core/MessageThreadRequest.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quorvane
{

/** Keeps "Channel Config" within the input bus: every speaker needs an input channel of its own,
    so a layout with more speakers than the input has channels is replaced by "Stereo". Checked on
    every bus-layout change message of the processor and after every change of the choice; a
    restored or host-set layout that does not fit is therefore replaced within a few tens of
    milliseconds, on the message thread, so that the host is told of the correction (a change
    made inside the host's own process() call would not reach it) and the audio thread, where
    hosts apply their parameter changes, never does the work.

    With a one-channel input even "Stereo" does not fit; setting it again changes nothing, so the
    parameter does not notify again and the check ends there. */
class SpeakerLayoutConstrainer : public juce::ChangeListener,
                                 public juce::AudioProcessorValueTreeState::Listener
{
public:
    /** Registers with both at once; both must outlive this object. The current choice is not
        checked until the first change. */
    SpeakerLayoutConstrainer (IAudioStateProvider* audioState, IProcessorStateController* controller);
    ~SpeakerLayoutConstrainer() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;

private:
    void constrain();

    IAudioStateProvider* audioState;
    IProcessorStateController* controller;
    MessageThreadRequest constrainRequest;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpeakerLayoutConstrainer)
};

} // namespace quorvane
