/*
 * Sets canonical input and output sets for the given counts and only then builds the ApvtsManager,
 * so that the manager is created after the buses are set; parameter writes are then forwarded to
 * it.
 */
#include "support/FixtureProcessor.h"

#include "core/ParameterIds.h"

namespace quorvane::test
{

FixtureProcessor::FixtureProcessor (int numInputs, int numOutputs)
{
    setBusesLayout ({ { juce::AudioChannelSet::canonicalChannelSet (numInputs) },
                      { juce::AudioChannelSet::canonicalChannelSet (numOutputs) } });
    apvtsManager = std::make_unique<ApvtsManager> (*this, *this);
}

void FixtureProcessor::setRanged (const juce::String& id, float value)
{
    apvtsManager->setParameterWithRangedValue (id, value);
}

void FixtureProcessor::setLayout (const juce::String& layoutName)
{
    // The layout goes by name to Channel Config's choice.
    apvtsManager->setParameterWithChoice (ParameterIds::channelConfig, layoutName);
}

} // namespace quorvane::test
