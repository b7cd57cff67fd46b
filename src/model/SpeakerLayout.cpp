/*
 * Builds the JUCE-facing speaker and layout catalogues from the JUCE-free direction table and
 * layout catalogue, and answers lookups by id, label or name. Each speaker gets a picture position
 * from its azimuth on a ring picked by hand for its height class. It also gets two icon factories
 * that load its badge's PNG from embedded data only when called. Layouts hold copies of speakers
 * taken from the speaker catalogue, so that catalogue must exist first. Both catalogues begin with
 * an Invalid record, which every failed lookup returns by reference.
 */
#include "model/SpeakerLayout.h"

#include "model/LayoutCatalogue.h"
#include "model/SpeakerDirections.h"

#include "IconDisabledData.h"
#include "IconEnabledData.h"

#include <algorithm>
#include <cmath>

namespace quorvane
{
namespace
{
/** Picture position of a speaker on a ring of radius r (reference pixels) at azimuth a
    (degrees, positive to the listener's right): front is up, so y = -r cos(a). */
juce::Point<float> polar (double r, double azimuthDegrees)
{
    // Worked example: L30 on the ear ring has r = 172.5 and a = -30 degrees. That gives x = 172.5
    // × sin(-30°) = -86.25 and y = -172.5 × cos(-30°) ≈ -149.4, which is left of centre and
    // towards the top of the picture.
    const auto a = juce::degreesToRadians (azimuthDegrees);
    return { static_cast<float> (r * std::sin (a)), static_cast<float> (-r * std::cos (a)) };
}

// Ring radii of the layout picture.
constexpr double ringEar = 172.5;    // ear-level speakers, including the 22.2 middle layer
// Elevation from the direction table is not read here; a speaker's height shows only through which
// of these radii createSpeakerDefs passes for it.
constexpr double ringBottom = 115.0; // speakers below ear level (Bt…)
constexpr double ringHC = 80.5;      // the single front-centre height speaker
constexpr double ringHeight = 57.5;  // height speakers (H…, Tp…, Lt…, Rt…)
constexpr double centre = 0.0;       // overhead and low-frequency speakers, drawn at the centre

// The badge names the icon, so a speaker's icon and its responses go by the same short name. The
// factories capture only that static string.
std::function<juce::Image()> iconFactory (const char* (*lookup) (const char*, int&), const char* badge)
{
    // Both captures point to static data, so the factory can outlive the call that made it.
    // Speakers sharing a badge, such as L30 and L45, get the same icon.
    return [lookup, badge]
    {
        int size = 0;
        // The resource name is the badge plus "_png", so "HL" asks for "HL_png", and the lookup
        // writes the byte count into size. A missing resource gives a null pointer and so an empty
        // image, not an error. JUCE's image cache returns the already decoded image on later calls
        // with the same data.
        const auto* data = lookup ((juce::String (badge) + "_png").toRawUTF8(), size);
        return data != nullptr ? juce::ImageCache::getFromMemory (data, size) : juce::Image();
    };
}

// The icon stands on its ring at the speaker's azimuth.
Speaker makeSpeaker (SpeakerID id, double radius)
{
    // Throws std::out_of_range for any id without a direction row, so every id listed in
    // createSpeakerDefs must have one.
    const auto& direction = getSpeakerDirection (id);
    return { id,
             iconFactory (ICON_ENABLED::getNamedResource, direction.badge),
             iconFactory (ICON_DISABLED::getNamedResource, direction.badge),
             polar (radius, direction.azimuthDegrees),
             direction.label };
}
} // namespace

// Each call builds a fresh vector, while getSpeakers keeps the one shared copy. The Invalid row's
// factories return empty images, and its position and label are empty.
std::vector<Speaker> createSpeakerDefs()
{
    std::vector<Speaker> defs {
        Speaker { SpeakerID::Invalid, [] { return juce::Image(); }, [] { return juce::Image(); }, {}, {} },
        makeSpeaker (SpeakerID::C, ringEar),
        makeSpeaker (SpeakerID::L30, ringEar),
        makeSpeaker (SpeakerID::R30, ringEar),
        makeSpeaker (SpeakerID::L45, ringEar),
        makeSpeaker (SpeakerID::R45, ringEar),
        makeSpeaker (SpeakerID::HL30, ringHeight),
        makeSpeaker (SpeakerID::HR30, ringHeight),
        makeSpeaker (SpeakerID::Ls110, ringEar),
        makeSpeaker (SpeakerID::Rs110, ringEar),
        makeSpeaker (SpeakerID::Lss110, ringEar),
        makeSpeaker (SpeakerID::Rss110, ringEar),
        makeSpeaker (SpeakerID::Lrs150, ringEar),
        makeSpeaker (SpeakerID::Rrs150, ringEar),
        makeSpeaker (SpeakerID::HLs110, ringHeight),
        makeSpeaker (SpeakerID::HRs110, ringHeight),
        makeSpeaker (SpeakerID::Ltr135, ringHeight),
        makeSpeaker (SpeakerID::Rtr135, ringHeight),
        makeSpeaker (SpeakerID::Ltf45, ringHeight),
        makeSpeaker (SpeakerID::Rtf45, ringHeight),
        makeSpeaker (SpeakerID::Ltm90, ringHeight),
        makeSpeaker (SpeakerID::Rtm90, ringHeight),
        makeSpeaker (SpeakerID::T0, centre),
        makeSpeaker (SpeakerID::HC0, ringHC),
        makeSpeaker (SpeakerID::Lw55, ringEar),
        makeSpeaker (SpeakerID::Rw55, ringEar),
        makeSpeaker (SpeakerID::SL90, ringEar),
        makeSpeaker (SpeakerID::SR90, ringEar),
        makeSpeaker (SpeakerID::BL135, ringEar),
        makeSpeaker (SpeakerID::BR135, ringEar),
        makeSpeaker (SpeakerID::BL150, ringEar),
        makeSpeaker (SpeakerID::BR150, ringEar),
        makeSpeaker (SpeakerID::BC180, ringEar),
        makeSpeaker (SpeakerID::BtFL, ringBottom),
        makeSpeaker (SpeakerID::BtFR, ringBottom),
        makeSpeaker (SpeakerID::BtBL, ringBottom),
        makeSpeaker (SpeakerID::BtBR, ringBottom),
        makeSpeaker (SpeakerID::TpFL, ringHeight),
        makeSpeaker (SpeakerID::TpFR, ringHeight),
        makeSpeaker (SpeakerID::TpBL, ringHeight),
        makeSpeaker (SpeakerID::TpBR, ringHeight),
        makeSpeaker (SpeakerID::FL45, ringEar),
        makeSpeaker (SpeakerID::FR45, ringEar),
        makeSpeaker (SpeakerID::FC, ringEar),
        makeSpeaker (SpeakerID::FLc22p5, ringEar),
        makeSpeaker (SpeakerID::FRc22p5, ringEar),
        makeSpeaker (SpeakerID::SiL90, ringEar),
        makeSpeaker (SpeakerID::SiR90, ringEar),
        makeSpeaker (SpeakerID::TpFL45, ringHeight),
        makeSpeaker (SpeakerID::TpFR45, ringHeight),
        makeSpeaker (SpeakerID::TpFC, ringHeight),
        makeSpeaker (SpeakerID::TpC, centre),
        makeSpeaker (SpeakerID::TpBL135, ringHeight),
        makeSpeaker (SpeakerID::TpBR135, ringHeight),
        makeSpeaker (SpeakerID::TpSiL90, ringHeight),
        makeSpeaker (SpeakerID::TpSiR90, ringHeight),
        makeSpeaker (SpeakerID::TpBC180, ringHeight),
        makeSpeaker (SpeakerID::BtFC0, ringBottom),
        makeSpeaker (SpeakerID::BtFL45, ringBottom),
        makeSpeaker (SpeakerID::BtFR45, ringBottom),
        makeSpeaker (SpeakerID::LFE, centre),
        makeSpeaker (SpeakerID::LFEL40, centre),
        makeSpeaker (SpeakerID::LFER40, centre),
    };

    // The rows are already in id order; the sort guarantees that Invalid comes first whatever
    // the row order, which the lookups rely on.
    std::stable_sort (defs.begin(), defs.end(), [] (const Speaker& a, const Speaker& b) { return a.id < b.id; });
    return defs;
}

// Resolves each catalogue row's speaker ids into Speaker copies, and puts in front an Invalid
// layout with no speakers and the name "Invalid". An id missing from the speaker catalogue
// silently becomes a copy of the Invalid speaker.
std::vector<SpeakerLayout> createSpeakerLayoutDefs()
{
    const auto& rows = getLayoutDefinitions();
    std::vector<SpeakerLayout> defs;
    defs.reserve (rows.size() + 1);
    defs.push_back ({ SpeakerLayoutID::Invalid, {}, "Invalid" });

    for (const auto& row : rows)
    {
        SpeakerLayout layout;
        layout.id = row.id;
        // Decoding as UTF-8 keeps names with non-ASCII characters, such as the degree sign, equal
        // to strings made with juce::String::fromUTF8, which the name lookups compare against.
        layout.name = juce::String::fromUTF8 (row.name);
        layout.speakers.reserve (row.speakers.size());

        for (auto id : row.speakers)
            layout.speakers.push_back (getSpeaker (id));

        defs.push_back (std::move (layout));
    }

    // Invalid's id is -1, so the sort puts it first, which invalidLayout relies on. stable_sort
    // leaves layouts with equal ids in row order.
    std::stable_sort (defs.begin(), defs.end(), [] (const SpeakerLayout& a, const SpeakerLayout& b) { return a.id < b.id; });
    return defs;
}

const std::vector<Speaker>& getSpeakers()
{
    // Built on the first call. C++ runs a function-local static's initialiser only once, even when
    // several threads make the first call together.
    static const std::vector<Speaker> speakers = createSpeakerDefs();
    return speakers;
}

const std::vector<SpeakerLayout>& getSpeakerLayouts()
{
    // getSpeakers() runs inside createSpeakerLayoutDefs, so the speaker catalogue is complete first.
    static const std::vector<SpeakerLayout> layouts = createSpeakerLayoutDefs();
    return layouts;
}

namespace
{
// Scans linearly and returns a pointer to the first record whose key equals key, or nullptr. With
// duplicate keys the earliest record wins.
template <typename Record, typename Key, typename KeyOf>
const Record* findFirst (const std::vector<Record>& records, const Key& key, KeyOf keyOf)
{
    const auto it = std::find_if (records.begin(), records.end(), [&] (const Record& r) { return keyOf (r) == key; });
    return it != records.end() ? &*it : nullptr;
}

const Speaker& invalidSpeaker()
{
    // The catalogue is sorted by id, so its first entry is Invalid.
    return getSpeakers().front();
}

const SpeakerLayout& invalidLayout()
{
    return getSpeakerLayouts().front();
}

constexpr auto speakerId = [] (const Speaker& s) { return s.id; };
constexpr auto speakerLabel = [] (const Speaker& s) -> const juce::String& { return s.label; };
constexpr auto layoutId = [] (const SpeakerLayout& l) { return l.id; };
constexpr auto layoutName = [] (const SpeakerLayout& l) -> const juce::String& { return l.name; };
} // namespace

// A miss returns the Invalid record of the global catalogue, not of the vector passed in, so the
// result can lie outside speakers.
const Speaker& getSpeaker (const std::vector<Speaker>& speakers, SpeakerID id)
{
    const auto* s = findFirst (speakers, id, speakerId);
    return s != nullptr ? *s : invalidSpeaker();
}

const Speaker& getSpeaker (SpeakerID id)
{
    return getSpeaker (getSpeakers(), id);
}

// Matches the whole label exactly and case-sensitively. Labels are enumerator names such as "L30",
// not badges, so "L" matches nothing and yields Invalid.
const Speaker& getSpeaker (const std::vector<Speaker>& speakers, const juce::String& label)
{
    const auto* s = findFirst (speakers, label, speakerLabel);
    return s != nullptr ? *s : invalidSpeaker();
}

const Speaker& getSpeaker (const juce::String& label)
{
    return getSpeaker (getSpeakers(), label);
}

const SpeakerLayout& getSpeakerLayout (const std::vector<SpeakerLayout>& layouts, SpeakerLayoutID id)
{
    const auto* l = findFirst (layouts, id, layoutId);
    return l != nullptr ? *l : invalidLayout();
}

const SpeakerLayout& getSpeakerLayout (SpeakerLayoutID id)
{
    return getSpeakerLayout (getSpeakerLayouts(), id);
}

// Exact, case-sensitive match on the display name, so "7.1CH" and " 5.1ch" miss. The name
// "Invalid" finds the Invalid record itself.
const SpeakerLayout& getSpeakerLayout (const std::vector<SpeakerLayout>& layouts, const juce::String& name)
{
    const auto* l = findFirst (layouts, name, layoutName);
    return l != nullptr ? *l : invalidLayout();
}

const SpeakerLayout& getSpeakerLayout (const juce::String& name)
{
    return getSpeakerLayout (getSpeakerLayouts(), name);
}

std::vector<SpeakerLayout> getValidSpeakerLayouts (Edition edition)
{
    if (edition != Edition::Quintar)
        return {};

    const auto& all = getSpeakerLayouts();
    // std::next skips the Invalid record at the front; the remaining layouts are returned as
    // copies in id order.
    return { std::next (all.begin()), all.end() };
}

std::vector<SpeakerLayout> getSupportedSpeakerLayouts (int maxChannels)
{
    std::vector<SpeakerLayout> result;

    // Counts one input channel per speaker; a negative maxChannels therefore leaves the list
    // empty.
    for (const auto& layout : getSpeakerLayouts())
        if (layout.id != SpeakerLayoutID::Invalid && static_cast<int> (layout.speakers.size()) <= maxChannels)
            result.push_back (layout);

    return result;
}

} // namespace quorvane
