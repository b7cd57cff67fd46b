/*
 * Translates between the channel order a VST3 host uses and the order JUCE gives the processor,
 * using JUCE's own VST3 client mapping. prepare records, for the buses as they are at that call, a
 * permutation from JUCE input index to host position and a JUCE-index table for output bus 0, and
 * sizes a pointer array. getMappingRestoredBuffer then reorders a block's channel pointers by that
 * permutation without allocating, so the processor sees the input in host order.
 * getSpeakerInputChannels places each catalogue speaker at the channel its VST3 speaker bit
 * implies, or keeps catalogue order. Before prepare the pointer array is empty, so blocks pass
 * through unchanged.
 */
#include "core/RestoreChannelMapping.h"

// The VST3 client's channel machinery, used exactly as the client uses it; the SDK's
// implementation files are compiled once elsewhere with the hosting code.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
#include <juce_audio_processors/utilities/juce_FlagCache.h>
#include <juce_audio_processors/format_types/juce_VST3Common.h>

#include <algorithm>
#include <bitset>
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

    // First pass: each valid JUCE index takes the first host position that names it, and later
    // duplicates and out-of-range indices are dropped. For example, input {1, 1, 5} leaves {-1, 0,
    // -1}, with position 0 used.
    for (int v = 0; v < n; ++v)
    {
        const auto j = juceIndexForHostPosition[static_cast<size_t> (v)];
        if (isPositiveAndBelow (j, n) && hostPositionForJuceIndex[static_cast<size_t> (j)] < 0)
        {
            hostPositionForJuceIndex[static_cast<size_t> (j)] = v;
            positionUsed[static_cast<size_t> (v)] = true;
        }
    }

    // Second pass: an unclaimed index whose own position is still free keeps it. In the example
    // index 2 takes position 2, while index 0 cannot because position 0 is taken.
    for (int j = 0; j < n; ++j)
    {
        auto& v = hostPositionForJuceIndex[static_cast<size_t> (j)];
        if (v < 0 && ! positionUsed[static_cast<size_t> (j)])
        {
            v = j;
            positionUsed[static_cast<size_t> (j)] = true;
        }
    }

    // Third pass: each index still unfilled takes the lowest free position in turn, so index 0
    // gets 1 and the result {1, 0, 2} is a permutation of 0 … n − 1.
    auto nextFree = 0;
    for (auto& v : hostPositionForJuceIndex)
    {
        if (v >= 0)
            continue;
        // This cannot run past the end: every filled index used exactly one position, so the
        // unfilled indices and the free positions are equally many.
        while (positionUsed[static_cast<size_t> (nextFree)])
            ++nextFree;
        v = nextFree;
        positionUsed[static_cast<size_t> (nextFree)] = true;
    }

    return hostPositionForJuceIndex;
}

// Asks the mapping, one host position at a time, which JUCE channel that position holds.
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
    // No processor, or no output bus, gives an empty table.
    if (processor == nullptr || processor->getBusCount (false) == 0)
        return {};

    ClientBufferMapper mapper;
    mapper.updateFromProcessor (*processor);
    const auto& outputs = mapper.getOutputMap();
    if (outputs.empty())
        return {};

    auto indices = juceIndicesForHostPositions (outputs.front());
    // A sorted copy shows whether the table holds each of 0 … n − 1 exactly once. If it does not,
    // the whole table becomes identity, so {0, 2, 2} becomes {0, 1, 2}.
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

    // Unlike the output table, an input table that is not a permutation is repaired, keeping every
    // valid position, rather than replaced by identity.
    return invertToPermutation (juceIndicesForHostPositions (inputs.front()));
}

AudioChannelSet getVST3CompatibleChannelSet (const AudioChannelSet& set)
{
    // Round-trips the set through a VST3 speaker arrangement. A set that VST3 cannot express with
    // the same channel count comes back unchanged.
    const auto derived = getChannelSetForSpeakerArrangement (getVst3SpeakerArrangement (set));

    if (derived.size() != set.size())
        return set;

    // The derived set is used only if the client's mapping puts every host position on a JUCE
    // channel inside the set.
    const auto indices = juceIndicesForHostPositions (ChannelMapping (derived));
    const auto allMapped = static_cast<int> (indices.size()) == derived.size()
                           && std::all_of (indices.begin(), indices.end(), [&] (int j) { return isPositiveAndBelow (j, derived.size()); });

    return allMapped ? derived : set;
}

} // namespace juce

namespace quorvane
{

namespace
{
/** The VST3 speaker type of each catalogue speaker that VST3's 22.2 arrangement names. */
Steinberg::Vst::Speaker getVst3SpeakerType (SpeakerID id)
{
    namespace vst = Steinberg::Vst;

    struct Row
    {
        SpeakerID speaker;
        vst::Speaker type;
    };

    // Twenty-four rows; each VST3 speaker type is a single speaker bit.
    static constexpr Row rows[] = {
        { SpeakerID::FL45, vst::kSpeakerL },      { SpeakerID::FR45, vst::kSpeakerR },      { SpeakerID::FC, vst::kSpeakerC },
        { SpeakerID::LFEL40, vst::kSpeakerLfe },  { SpeakerID::BL135, vst::kSpeakerLs },    { SpeakerID::BR135, vst::kSpeakerRs },
        { SpeakerID::FLc22p5, vst::kSpeakerLc },  { SpeakerID::FRc22p5, vst::kSpeakerRc },  { SpeakerID::BC180, vst::kSpeakerCs },
        { SpeakerID::SiL90, vst::kSpeakerSl },    { SpeakerID::SiR90, vst::kSpeakerSr },    { SpeakerID::TpC, vst::kSpeakerTc },
        { SpeakerID::TpFL45, vst::kSpeakerTfl },  { SpeakerID::TpFC, vst::kSpeakerTfc },    { SpeakerID::TpFR45, vst::kSpeakerTfr },
        { SpeakerID::TpBL135, vst::kSpeakerTrl }, { SpeakerID::TpBC180, vst::kSpeakerTrc }, { SpeakerID::TpBR135, vst::kSpeakerTrr },
        { SpeakerID::LFER40, vst::kSpeakerLfe2 }, { SpeakerID::TpSiL90, vst::kSpeakerTsl }, { SpeakerID::TpSiR90, vst::kSpeakerTsr },
        { SpeakerID::BtFL45, vst::kSpeakerBfl },  { SpeakerID::BtFC0, vst::kSpeakerBfc },   { SpeakerID::BtFR45, vst::kSpeakerBfr },
    };

    for (const auto& row : rows)
        if (row.speaker == id)
            return row.type;

    // Zero is no speaker bit; getSpeakerInputChannels reads it as a speaker VST3 does not name.
    return 0;
}
} // namespace

std::vector<int> getSpeakerInputChannels (const SpeakerLayout& layout, const juce::AudioChannelSet& hostInput)
{
    std::vector<int> channels (layout.speakers.size());
    std::iota (channels.begin(), channels.end(), 0);

    // A discrete or empty host set carries no speaker bits, so the speakers keep catalogue order.
    if (hostInput.isDiscreteLayout() || hostInput.size() == 0)
        return channels;

    const auto arrangement = juce::getVst3SpeakerArrangement (hostInput);
    std::vector<int> byType;

    // Worked example: in an arrangement of L, R and C (bits 0, 1, 2), the mask type − 1 for C
    // keeps L and R, so C is read from channel 2.
    for (const auto& speaker : layout.speakers)
    {
        const auto type = getVst3SpeakerType (speaker.id);
        // One unnamed speaker, or one missing from the host's arrangement, sends every speaker
        // back to catalogue order, so the two orders are never mixed.
        if (type == 0 || (arrangement & type) == 0)
            return channels;

        // VST3 orders an arrangement's channels by their speaker bits.
        byType.push_back (static_cast<int> (std::bitset<64> (arrangement & (type - 1)).count()));
    }

    return byType;
}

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

    // The array is sized here for the wider of the two main buses, so getMappingRestoredBuffer
    // only writes into it and never allocates.
    const auto n = juce::jmax (channelsOf (true), channelsOf (false));
    channelPointers.resize (static_cast<size_t> (n), nullptr);
}

juce::AudioBuffer<float> RestoreChannelMapping::getMappingRestoredBuffer (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    // A block with no channels gives an empty buffer.
    if (numChannels <= 0)
        return {};

    auto* const* source = buffer.getArrayOfWritePointers();
    const auto numMapped = static_cast<int> (hostPositions.size());

    // A block wider than prepared, or narrower than the mapped table, is passed through in the
    // host buffer's own order, as a new buffer over the same channel pointers.
    if (numChannels > static_cast<int> (channelPointers.size()) || numChannels < numMapped)
        return juce::AudioBuffer<float> (source, numChannels, numSamples);

    // hostPositions is a permutation of 0 … numMapped − 1 and the rest keep their index, so
    // every entry below numChannels is written exactly once.
    for (int j = 0; j < numChannels; ++j)
    {
        // Entry v of the result is host position v, and JUCE channel j's pointer goes where the
        // host put that channel. With hostPositions {1, 0, 2}, the first two channels swap.
        const auto v = j < numMapped ? hostPositions[static_cast<size_t> (j)] : j;
        channelPointers[static_cast<size_t> (v)] = source[j];
    }

    // Nothing is copied: the result borrows channelPointers and the host's samples, and the next
    // call overwrites the pointers.
    return juce::AudioBuffer<float> (channelPointers.data(), numChannels, numSamples);
}

} // namespace quorvane
