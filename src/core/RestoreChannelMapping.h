#pragma once

#include "model/SpeakerLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace juce
{

/** For input bus 0 of `processor`: entry j is the position, in the host's VST3 speaker
    arrangement, of the channel that the JUCE VST3 client delivers as JUCE channel j. Built with
    the client's own buffer mapper, so it is exactly the reordering that the client applies.

    Always a permutation of 0 … n − 1. Where the client's table cannot map a host channel (a
    JUCE channel set whose VST3 arrangement does not convert back to the same set), that channel
    keeps its own index if it is free, otherwise the lowest free position: never an index out of
    range, never two channels at one position. */
std::vector<int> getVST3InputChannelMapping (juce::AudioProcessor* processor);

/** The channel set with `set`'s channel count that a VST3 host sees and hands back unchanged:
    the set that the JUCE VST3 client derives from `set`'s own VST3 arrangement, when that set
    has as many channels and maps every host channel. Otherwise `set` itself.

    Needed for discrete sets: the client reports a VST3 arrangement for them that it later reads
    back as a different, named set, and its channel table for the original set then holds
    entries it cannot map. */
juce::AudioChannelSet getVST3CompatibleChannelSet (const juce::AudioChannelSet& set);

} // namespace juce

namespace quorvane
{


/** For each speaker of `layout`, the channel of the host's input arrangement `hostInput` (in the
    host's order) that feeds it. Channel v feeds speaker v, except where `hostInput` is a named
    arrangement in which every speaker of the layout has a speaker type of its own: then each
    speaker is fed by type. That is VST3's 22.2, whose order differs from the "22.2ch" layout
    from position 9 on (its second LFE comes after the upper layer), for "22.2ch", "22.0ch" and
    "LFE2ch". Other layouts keep channel order even on a 22.2 bus: a mix of fewer speakers is
    laid out in the first channels of a wide track, whatever the track's arrangement says. */
std::vector<int> getSpeakerInputChannels (const SpeakerLayout& layout, const juce::AudioChannelSet& hostInput);

/** The input bus's default: the 24 speakers of VST3's 22.2 arrangement, in which JUCE's channel
    order equals the host's. A 24-channel discrete set cannot be the default: the VST3 client
    reports an arrangement for it that it reads back as another set, so a host that processes
    with the default arrangement (as the VST3 validator does) would make the client copy through
    channel entries it cannot map. */
juce::AudioChannelSet createDefaultInputChannelSet();

/** Undoes the JUCE VST3 client's channel reordering: channel v of the buffer it returns is
    channel v of the host's own speaker arrangement, which is what feeds speaker v of the chosen
    layout. Channels beyond the input bus keep their JUCE index.

    It also knows where the host's output positions are in JUCE's order (getOutputChannel): the
    binaural pair goes to output positions 0 and 1, and these are not the input's positions 0
    and 1 whenever the input arrangement's first two speakers are not its first two in JUCE's
    order.

    prepare() runs on the thread that prepares the processor; getMappingRestoredBuffer() on the
    audio thread, never at the same time. */
class RestoreChannelMapping
{
public:
    /** Recomputes the table for the processor's current input layout and sizes the pointer
        table for max(inputs, outputs) channels of bus 0. */
    void prepare (juce::AudioProcessor* processor);

    /** A buffer that refers to `buffer`'s sample memory with its channels in host order. Copies
        no samples and allocates nothing (at most 32 channels). A buffer wider than the prepared
        table, or narrower than the input bus, is returned in its own order rather than reordered
        through a table that does not fit it. */
    juce::AudioBuffer<float> getMappingRestoredBuffer (juce::AudioBuffer<float>& buffer) noexcept;

    const std::vector<int>& getHostPositions() const noexcept { return hostPositions; }

    /** The block buffer's channel that the host reads as output position `hostPosition`. */
    int getOutputChannel (int hostPosition) const noexcept
    {
        return juce::isPositiveAndBelow (hostPosition, static_cast<int> (outputChannels.size()))
                   ? outputChannels[static_cast<size_t> (hostPosition)]
                   : hostPosition;
    }

private:
    std::vector<int> hostPositions;
    std::vector<int> outputChannels;
    std::vector<float*> channelPointers;
};

} // namespace quorvane
