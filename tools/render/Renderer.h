#pragma once

#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <variant>

#include <atomic>
#include <optional>
#include <vector>

namespace quorvane::render
{

/** One layout as the plug-in presents it: its "Channel Config" choice and the labels of its
    speakers in input-channel order (from the plug-in's saved solo/mute state). */
struct LayoutInfo
{
    juce::String name;
    juce::StringArray speakers;
};

/** Finds a layout by exact name, else by a unique match that ignores case and punctuation
    (exact, then prefix). The failure lists the candidates. */
std::variant<const LayoutInfo*, Failure> findLayout (const std::vector<LayoutInfo>& layouts, const juce::String& query);

/** The one layout with exactly `numChannels` speakers. */
std::variant<const LayoutInfo*, Failure> findLayoutForChannels (const std::vector<LayoutInfo>& layouts, int numChannels);

/** Which speakers are heard: all, or only the soloed ones; muted ones never. Labels match
    ignoring case; an unknown label is a failure that lists the layout's labels. */
std::variant<std::vector<bool>, Failure> resolveActivity (const LayoutInfo& layout,
                                                          const juce::StringArray& solo,
                                                          const juce::StringArray& mute);

/** Runs the whole job described by `options`; returns the exit code. Writes results to stdout
    and one-line errors to stderr. Set `abortRequested` to stop early without leaving output.

    Unless `renderTail` is off, the output goes on after the input with the room's decay: silence
    is rendered until the output has stayed below -120 dBFS for 100 ms (at most 10 s), and the
    output ends with its last sample above -120 dBFS. A threshold rather than the responses'
    length: that length belongs to the plug-in (about 170 ms now, stored padded to 32768 frames),
    while the threshold keeps exactly what is heard, and nothing when nothing rings on. */
int run (const RenderOptions& options, const std::atomic<bool>& abortRequested);

} // namespace quorvane::render
