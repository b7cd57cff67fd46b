#pragma once

#include "core/IProcessorStateProvider.h"
#include "engine/IOLevelProviderInterface.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace quorvane
{

/** Input meters (one channel per speaker of the chosen layout) and output meters (the binaural
    pair). The audio thread only queues samples; analysers on the message thread measure them.

    Whenever prepareToPlay runs, and on the message thread shortly after "Channel Config" changes
    (the change may come from the audio thread, where nothing may allocate or wait), the input
    side is rebuilt for the new layout under a spin lock. The audio thread only tries that lock:
    a block that arrives during a rebuild goes unmetered instead of waiting. */
class LevelMeterManager : public juce::AudioProcessorValueTreeState::Listener,
                          public IOLevelProviderInterface
{
public:
    /** Registers for "Channel Config" on `provider`, which must outlive this object. */
    explicit LevelMeterManager (IProcessorStateProvider* provider);
    ~LevelMeterManager() override;

    /** The channel counts are not used: the input side follows the layout, the output has two. */
    void prepareToPlay (double sampleRate, int numInputChannels, int numOutputChannels);

    /** Audio thread; never waits and never allocates. */
    void pushInputBuffer (const juce::AudioBuffer<float>& buffer) noexcept;
    void pushOutputBuffer (const juce::AudioBuffer<float>& buffer) noexcept;

    void getInputPeakLevels (juce::Array<float>& levels) const override;
    void getOutputPeakLevels (juce::Array<float>& levels) const override;
    void getInputRMSLevels (juce::Array<float>& levels) const override;
    void getOutputRMSLevels (juce::Array<float>& levels) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

private:
    void updateSpeakerLayout();

    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeterManager)
};

} // namespace quorvane
