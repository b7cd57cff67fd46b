#include "core/RestoreChannelMapping.h"

// The VST3 client's channel machinery, used exactly as the client uses it; the SDK's
// implementation files are compiled once elsewhere with the hosting code.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
#include <juce_audio_processors/utilities/juce_FlagCache.h>
#include <juce_audio_processors/format_types/juce_VST3Common.h>

#include <algorithm>
#include <numeric>

namespace juce
{

namespace
{
/** Inverts the client's host-position → JUCE-index table into a permutation (see header). */
std::vector<int> invertToPermutation (const std::vector<int>& juceIndexForHostPosition)
{
    const auto n = static_cast<int> (juceIndexForHostPosition.size());
    std::vector<int> hostPositionForJuceIndex (static_cast<size_t> (n), -1);
    std::vector<bool> positionUsed (static_cast<size_t> (n), false);

    for (int v = 0; v < n; ++v)
    {
        const auto j = juceIndexForHostPosition[static_cast<size_t> (v)];
        if (isPositiveAndBelow (j, n) && hostPositionForJuceIndex[static_cast<size_t> (j)] < 0)
        {
            hostPositionForJuceIndex[static_cast<size_t> (j)] = v;
            positionUsed[static_cast<size_t> (v)] = true;
        }
    }

    for (int j = 0; j < n; ++j)
    {
        auto& v = hostPositionForJuceIndex[static_cast<size_t> (j)];
        if (v < 0 && ! positionUsed[static_cast<size_t> (j)])
        {
            v = j;
            positionUsed[static_cast<size_t> (j)] = true;
        }
    }

    auto nextFree = 0;
    for (auto& v : hostPositionForJuceIndex)
    {
        if (v >= 0)
            continue;
        while (positionUsed[static_cast<size_t> (nextFree)])
            ++nextFree;
        v = nextFree;
        positionUsed[static_cast<size_t> (nextFree)] = true;
    }

    return hostPositionForJuceIndex;
}

template <typename Mapping>
std::vector<int> juceIndicesForHostPositions (const Mapping& mapping)
{
    std::vector<int> indices;
    indices.reserve (mapping.size());
    for (size_t v = 0; v < mapping.size(); ++v)
        indices.push_back (mapping.getJuceChannelForVst3Channel (static_cast<int> (v)));
    return indices;
}
} // namespace

/** The client's JUCE-index table for output bus 0, or identity where it is not a permutation. */
static std::vector<int> getVST3OutputChannels (AudioProcessor* processor)
{
    if (processor == nullptr || processor->getBusCount (false) == 0)
        return {};

    ClientBufferMapper mapper;
    mapper.updateFromProcessor (*processor);
    const auto& outputs = mapper.getOutputMap();
    if (outputs.empty())
        return {};

    auto indices = juceIndicesForHostPositions (outputs.front());
    auto sorted = indices;
    std::sort (sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i)
    {
        if (sorted[i] != static_cast<int> (i))
        {
            std::iota (indices.begin(), indices.end(), 0);
            break;
        }
    }

    return indices;
}

std::vector<int> getVST3InputChannelMapping (AudioProcessor* processor)
{
    if (processor == nullptr || processor->getBusCount (true) == 0)
        return {};

    ClientBufferMapper mapper;
    mapper.updateFromProcessor (*processor);
    mapper.prepare (256);

    const auto& inputs = mapper.getInputMap();
    if (inputs.empty())
        return {};

    return invertToPermutation (juceIndicesForHostPositions (inputs.front()));
}

AudioChannelSet getVST3CompatibleChannelSet (const AudioChannelSet& set)
{
    const auto derived = getChannelSetForSpeakerArrangement (getVst3SpeakerArrangement (set));

    if (derived.size() != set.size())
        return set;

    const auto indices = juceIndicesForHostPositions (ChannelMapping (derived));
    const auto allMapped = static_cast<int> (indices.size()) == derived.size()
                           && std::all_of (indices.begin(), indices.end(), [&] (int j) { return isPositiveAndBelow (j, derived.size()); });

    return allMapped ? derived : set;
}

} // namespace juce

namespace quorvane
{

juce::AudioChannelSet createDefaultInputChannelSet()
{
    return juce::getChannelSetForSpeakerArrangement (Steinberg::Vst::SpeakerArr::k222);
}

void RestoreChannelMapping::prepare (juce::AudioProcessor* processor)
{
    hostPositions = juce::getVST3InputChannelMapping (processor);
    outputChannels = juce::getVST3OutputChannels (processor);

    const auto channelsOf = [processor] (bool isInput)
    {
        const auto* bus = processor != nullptr ? processor->getBus (isInput, 0) : nullptr;
        return bus != nullptr ? bus->getNumberOfChannels() : 0;
    };

    const auto n = juce::jmax (channelsOf (true), channelsOf (false));
    channelPointers.resize (static_cast<size_t> (n), nullptr);
}

juce::AudioBuffer<float> RestoreChannelMapping::getMappingRestoredBuffer (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    if (numChannels <= 0)
        return {};

    auto* const* source = buffer.getArrayOfWritePointers();
    const auto numMapped = static_cast<int> (hostPositions.size());

    if (numChannels > static_cast<int> (channelPointers.size()) || numChannels < numMapped)
        return juce::AudioBuffer<float> (source, numChannels, numSamples);

    // hostPositions is a permutation of 0 … numMapped − 1 and the rest keep their index, so
    // every entry below numChannels is written exactly once.
    for (int j = 0; j < numChannels; ++j)
    {
        const auto v = j < numMapped ? hostPositions[static_cast<size_t> (j)] : j;
        channelPointers[static_cast<size_t> (v)] = source[j];
    }

    return juce::AudioBuffer<float> (channelPointers.data(), numChannels, numSamples);
}

} // namespace quorvane
