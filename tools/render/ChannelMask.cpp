/*
 * Maps the speaker bits of a WAVE channel mask onto the speakers of a layout. File channels take
 * the mask's set bits in ascending order; each bit's catalogue speaker is turned into a tier and
 * an azimuth, and the channel goes to the layout speaker of the same tier with the smallest
 * angular distance. A tie, two channels reaching one speaker, or a speaker left unfed refuses the
 * whole routing with a Failure that names the reason. A zero mask means channel v feeds speaker v,
 * and describeChannelMask gives the mask's bit names for messages.
 */
#include "ChannelMask.h"

#include "model/SpeakerLayout.h"

#include <cmath>
#include <optional>

namespace quorvane::render
{

namespace
{
// Name of one mask bit and the catalogue speaker whose position stands for it.
struct MaskBit
{
    const char* name;
    SpeakerID speaker;
};

// The WAVE speaker bits in bit order, each named by the catalogue speaker that stands there.
constexpr MaskBit maskBits[] {
    { "FL", SpeakerID::L30 },        { "FR", SpeakerID::R30 },       { "FC", SpeakerID::C },
    { "LFE", SpeakerID::LFE },       { "BL", SpeakerID::BL135 },     { "BR", SpeakerID::BR135 },
    { "FLC", SpeakerID::FLc22p5 },   { "FRC", SpeakerID::FRc22p5 },  { "BC", SpeakerID::BC180 },
    { "SL", SpeakerID::SL90 },       { "SR", SpeakerID::SR90 },      { "TC", SpeakerID::TpC },
    { "TFL", SpeakerID::TpFL45 },    { "TFC", SpeakerID::TpFC },     { "TFR", SpeakerID::TpFR45 },
    { "TBL", SpeakerID::TpBL135 },   { "TBC", SpeakerID::TpBC180 },  { "TBR", SpeakerID::TpBR135 },
};
// Bits at or above this count have no speaker; describeChannelMask calls them "bitN" and
// routeChannels refuses them.
constexpr int numMaskBits = static_cast<int> (std::size (maskBits));

// Matching happens only within one tier, so an ear-level bit can never land on a height or floor
// speaker.
enum class Tier
{
    lfe,
    ear,
    above,
    overhead,
    below
};

/** Where a catalogue speaker stands. The catalogue keeps positions as picture coordinates: the
    azimuth is the angle, the ring tells the tier (ear-level speakers share the ring of C, those
    below share the ring of BtFC0, overhead ones sit at the centre with the LFE speakers). */
struct Place
{
    Tier tier;
    double azimuth; ///< degrees, positive to the right
};

Place placeOf (const Speaker& speaker)
{
    // Distance from the picture's centre, which tells the ring; rings count as the same within 0.5
    // units.
    const auto radius = [] (const Speaker& s) { return s.position.getDistanceFromOrigin(); };
    const auto sameRing = [&] (const Speaker& other) { return std::abs (radius (speaker) - radius (other)) < 0.5f; };

    // Picture y grows downward, so atan2 (x, -y) gives 0 degrees straight up in the picture and
    // +90 to its right: x = 0, y = -r gives 0, and x = r, y = 0 gives 90.
    const auto azimuth = juce::radiansToDegrees (std::atan2 (static_cast<double> (speaker.position.x),
                                                             -static_cast<double> (speaker.position.y)));

    // LFE is tested first because LFE speakers share the centre with overhead ones and would
    // otherwise count as overhead.
    if (speaker.label.startsWith ("LFE"))
        return { Tier::lfe, 0.0 };
    // Centre speakers all get azimuth 0, so a layout with several of them in one tier leaves any
    // bit of that tier tied.
    if (radius (speaker) < 0.5f)
        return { Tier::overhead, 0.0 };
    if (sameRing (getSpeaker (SpeakerID::C)))
        return { Tier::ear, azimuth };
    if (sameRing (getSpeaker (SpeakerID::BtFC0)))
        return { Tier::below, azimuth };
    // Any ring other than those of C and BtFC0 counts as above.
    return { Tier::above, azimuth };
}

// remainder keeps the difference within [-180, 180], so this is the shortest angle: 350 against 10
// gives remainder (340, 360) = -20, hence 20.
double angleBetween (double a, double b)
{
    return std::abs (std::remainder (a - b, 360.0));
}

juce::String hex (juce::uint32 mask)
{
    return "0x" + juce::String::toHexString (static_cast<juce::int64> (mask));
}
} // namespace

juce::String describeChannelMask (juce::uint32 channelMask)
{
    juce::StringArray names;
    for (int bit = 0; bit < 32; ++bit)
        if ((channelMask >> bit) & 1u)
            names.add (bit < numMaskBits ? juce::String (maskBits[bit].name) : "bit" + juce::String (bit));
    return names.joinIntoString (" ");
}

std::variant<ChannelRouting, Failure> routeChannels (juce::uint32 channelMask,
                                                     int numFileChannels,
                                                     const juce::String& layoutName,
                                                     const juce::StringArray& layoutSpeakers)
{
    const auto numSpeakers = layoutSpeakers.size();
    ChannelRouting routing;

    // No mask: identity routing with an empty description; numFileChannels is not checked on this
    // path.
    if (channelMask == 0)
    {
        for (int v = 0; v < numSpeakers; ++v)
            routing.channelForSpeaker.push_back (v);
        return routing;
    }

    // Every refusal has the same exit code and the same hint; only the reason differs.
    const auto refuse = [&] (const juce::String& reason)
    {
        return Failure { exitInput, "the input's channel mask " + hex (channelMask) + " (" + describeChannelMask (channelMask)
                                        + ") does not fit layout '" + layoutName + "': " + reason
                                        + "; --ignore-channel-mask feeds channel v to speaker v" };
    };

    std::vector<Place> speakerPlaces;
    for (const auto& label : layoutSpeakers)
    {
        const auto& speaker = getSpeaker (label);
        if (speaker.id == SpeakerID::Invalid)
            return refuse ("its speaker '" + label + "' has no known position");
        speakerPlaces.push_back (placeOf (speaker));
    }

    // -1 marks a speaker that no channel feeds yet.
    std::vector<int> fileChannelOfSpeaker (static_cast<size_t> (numSpeakers), -1);
    std::vector<juce::String> bitNameOfSpeaker (static_cast<size_t> (numSpeakers));
    // Starting at -1 makes the first search begin at bit 0; every later search resumes past the
    // last bit used.
    int bit = -1;

    // With mask 0x3F and six channels, channels 1 to 6 take FL, FR, FC, LFE, BL, BR in turn; set
    // bits beyond the last channel are ignored.
    for (int channel = 0; channel < numFileChannels; ++channel)
    {
        do
            ++bit;
        while (bit < 32 && ((channelMask >> bit) & 1u) == 0);

        // The mask has fewer set bits than the file has channels.
        if (bit >= 32)
            return refuse ("it gives no position to channel " + juce::String (channel + 1) + " of "
                           + juce::String (numFileChannels));
        if (bit >= numMaskBits)
            return refuse ("bit " + juce::String (bit) + " names no speaker position");

        const auto& name = maskBits[bit].name;
        const auto place = placeOf (getSpeaker (maskBits[bit].speaker));

        // A candidate within 0.5 degrees of the best so far counts as a tie; only one nearer by
        // more than that becomes the best and clears the tie.
        std::optional<int> nearest, equallyNear;
        double nearestAngle = 0.0;
        for (int v = 0; v < numSpeakers; ++v)
        {
            if (speakerPlaces[static_cast<size_t> (v)].tier != place.tier)
                continue;

            const auto angle = angleBetween (speakerPlaces[static_cast<size_t> (v)].azimuth, place.azimuth);
            if (nearest && std::abs (angle - nearestAngle) < 0.5)
                equallyNear = v;
            else if (! nearest || angle < nearestAngle)
            {
                nearest = v;
                nearestAngle = angle;
                equallyNear.reset();
            }
        }

        // The layout has no speaker in this bit's tier.
        if (! nearest)
            return refuse ("no speaker stands where its " + juce::String (name) + " channel belongs");
        if (equallyNear)
            return refuse ("its " + juce::String (name) + " channel is as near to " + layoutSpeakers[*equallyNear] + " as to "
                           + layoutSpeakers[*nearest]);

        // Two bits reaching the same speaker are refused rather than mixed.
        auto& taken = fileChannelOfSpeaker[static_cast<size_t> (*nearest)];
        if (taken >= 0)
            return refuse ("its " + bitNameOfSpeaker[static_cast<size_t> (*nearest)] + " and " + name + " channels would both feed speaker "
                           + layoutSpeakers[*nearest]);
        taken = channel;
        bitNameOfSpeaker[static_cast<size_t> (*nearest)] = name;
    }

    // Every speaker must be fed; a mask that covers only part of the layout is refused here.
    for (int v = 0; v < numSpeakers; ++v)
        if (fileChannelOfSpeaker[static_cast<size_t> (v)] < 0)
            return refuse ("no channel feeds speaker " + layoutSpeakers[v]);

    // Lists only the speakers whose channel differs from their own index, so a routing that
    // changes nothing has an empty description.
    juce::StringArray moves;
    for (int v = 0; v < numSpeakers; ++v)
        if (fileChannelOfSpeaker[static_cast<size_t> (v)] != v)
            moves.add (bitNameOfSpeaker[static_cast<size_t> (v)] + " (channel " + juce::String (fileChannelOfSpeaker[static_cast<size_t> (v)] + 1)
                       + ")->" + layoutSpeakers[v]);

    routing.channelForSpeaker = std::move (fileChannelOfSpeaker);
    routing.description = moves.joinIntoString (", ");
    return routing;
}

} // namespace quorvane::render
