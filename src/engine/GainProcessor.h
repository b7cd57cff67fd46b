#pragma once

#include "engine/ProcessorBase.h"

namespace quorvane
{

/** The master gain node. Its owner writes `targetGain` before each block (audio thread, same
    call); a change is ramped linearly over that block, so a new graph, whose gain starts at 0,
    rises to the master gain during its first block instead of jumping. */
class GainProcessor final : public ProcessorBase
{
public:
    GainProcessor() = default;

    const juce::String getName() const override { return "Gain"; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using ProcessorBase::processBlock;
    void releaseResources() override {}
    void reset() override {}

    float currentGain = 0.0f; ///< linear; the gain at the end of the last block
    float targetGain = 0.0f;  ///< linear; reached at the end of the next block

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainProcessor)
};

} // namespace quorvane
