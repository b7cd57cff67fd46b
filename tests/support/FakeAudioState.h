#pragma once

#include "core/IAudioStateProvider.h"

namespace quorvane::test
{

/** Stands in for the processor's audio state: a bus layout the test sets, announced with the
    processor's change message. */
class FakeAudioState : public IAudioStateProvider
{
public:
    explicit FakeAudioState (int numInputs, int numOutputs = 2) { setInputs (numInputs, numOutputs); }

    double getCurrentSampleRate() const override { return 48000.0; }
    int getCurrentBlockSize() const override { return 512; }
    juce::AudioProcessor::BusesLayout getBusesLayout() const override { return layout; }

    void setInputs (int numInputs, int numOutputs = 2)
    {
        layout = {};
        if (numInputs > 0)
            layout.inputBuses.add (juce::AudioChannelSet::discreteChannels (numInputs));
        layout.outputBuses.add (juce::AudioChannelSet::discreteChannels (numOutputs));
    }

    /** Changes the layout and delivers the change message before returning. */
    void changeInputs (int numInputs)
    {
        setInputs (numInputs);
        sendChangeMessage();
        dispatchPendingMessages();
    }

    juce::AudioProcessor::BusesLayout layout;
};

} // namespace quorvane::test
