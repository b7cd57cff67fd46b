#pragma once

#include "RenderOptions.h"

#include <juce_core/juce_core.h>

#include <variant>
#include <vector>

namespace quorvane::render
{

/** Where each speaker of a layout takes its input from, given the WAV file's channel mask
    (WAVE_FORMAT_EXTENSIBLE dwChannelMask).

    The file's channels carry the mask's set bits in ascending order (FL FR FC LFE BL BR FLC FRC
    BC SL SR TC TFL TFC TFR TBL TBC TBR). Each bit stands for one speaker of the plug-in's own
    catalogue (FL=L30, FR=R30, FC=C, LFE=LFE, BL=BL135, BR=BR135, FLC=FLc22p5, FRC=FRc22p5,
    BC=BC180, SL=SL90, SR=SR90, TC=TpC, TFL=TpFL45, TFC=TpFC, TFR=TpFR45, TBL=TpBL135,
    TBC=TpBC180, TBR=TpBR135); positions come only from that catalogue. A channel goes to the
    layout's speaker of the same tier (ear level, above, overhead, below, LFE) that is nearest in
    azimuth. The mask is refused when a channel has no position, no speaker of its tier, two
    speakers equally near, or shares its speaker with another channel, and when a speaker is
    left without a channel: routing by guess would put sound in the wrong place.

    A zero mask means "no positions": speaker v takes channel v. */
struct ChannelRouting
{
    std::vector<int> channelForSpeaker;
    juce::String description; ///< e.g. "SL->Lss110 BL->Lrs150"; empty when the routing is plain
};

std::variant<ChannelRouting, Failure> routeChannels (juce::uint32 channelMask,
                                                     int numFileChannels,
                                                     const juce::String& layoutName,
                                                     const juce::StringArray& layoutSpeakers);

/** "FL FR FC LFE …" for the mask's set bits. */
juce::String describeChannelMask (juce::uint32 channelMask);

} // namespace quorvane::render
