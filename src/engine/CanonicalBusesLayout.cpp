/*
 * Builds a bus layout with one input bus and one output bus, each JUCE's canonical channel set for
 * its count, with negative counts treated as zero.
 */
#include "engine/IMainProcessor.h"

namespace quorvane
{

juce::AudioProcessor::BusesLayout createCanonicalBusesLayout (int numInputChannels, int numOutputChannels)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (juce::jmax (0, numInputChannels)));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (juce::jmax (0, numOutputChannels)));
    return layout;
}

} // namespace quorvane
