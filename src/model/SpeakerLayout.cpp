#include "model/SpeakerLayout.h"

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
    const auto a = juce::degreesToRadians (azimuthDegrees);
    return { static_cast<float> (r * std::sin (a)), static_cast<float> (-r * std::cos (a)) };
}

// Ring radii of the layout picture.
constexpr double ringEar = 172.5;    // ear-level speakers, including the 22.2 middle layer
constexpr double ringBottom = 115.0; // speakers below ear level (Bt…)
constexpr double ringHC = 80.5;      // the single front-centre height speaker
constexpr double ringHeight = 57.5;  // height speakers (H…, Tp…, Lt…, Rt…)
constexpr double centre = 0.0;       // overhead and low-frequency speakers, drawn at the centre

// The icon factories capture nothing: each is a plain lambda naming its embedded picture. The
// icon stands on its ring at the speaker's azimuth.
#define QUORVANE_SPEAKER(speakerId, radius, icon)                                                       \
    Speaker { SpeakerID::speakerId,                                                                      \
              [] { return juce::ImageCache::getFromMemory (ICON_ENABLED::icon##_png,                     \
                                                           ICON_ENABLED::icon##_pngSize); },             \
              [] { return juce::ImageCache::getFromMemory (ICON_DISABLED::icon##_png,                    \
                                                           ICON_DISABLED::icon##_pngSize); },            \
              polar (radius, getSpeakerDirection (SpeakerID::speakerId).azimuthDegrees), #speakerId }
} // namespace

std::vector<Speaker> createSpeakerDefs()
{
    std::vector<Speaker> defs {
        Speaker { SpeakerID::Invalid, [] { return juce::Image(); }, [] { return juce::Image(); }, {}, {} },
        QUORVANE_SPEAKER (C, ringEar, C),
        QUORVANE_SPEAKER (L30, ringEar, L),
        QUORVANE_SPEAKER (R30, ringEar, R),
        QUORVANE_SPEAKER (L45, ringEar, L),
        QUORVANE_SPEAKER (R45, ringEar, R),
        QUORVANE_SPEAKER (HL30, ringHeight, HL),
        QUORVANE_SPEAKER (HR30, ringHeight, HR),
        QUORVANE_SPEAKER (Ls110, ringEar, Ls),
        QUORVANE_SPEAKER (Rs110, ringEar, Rs),
        QUORVANE_SPEAKER (Lss110, ringEar, Lss),
        QUORVANE_SPEAKER (Rss110, ringEar, Rss),
        QUORVANE_SPEAKER (Lrs150, ringEar, Lrs),
        QUORVANE_SPEAKER (Rrs150, ringEar, Rrs),
        QUORVANE_SPEAKER (HLs110, ringHeight, HLs),
        QUORVANE_SPEAKER (HRs110, ringHeight, HRs),
        QUORVANE_SPEAKER (Ltr135, ringHeight, Ltr),
        QUORVANE_SPEAKER (Rtr135, ringHeight, Rtr),
        QUORVANE_SPEAKER (Ltf45, ringHeight, Ltf),
        QUORVANE_SPEAKER (Rtf45, ringHeight, Rtf),
        QUORVANE_SPEAKER (Ltm90, ringHeight, Ltm),
        QUORVANE_SPEAKER (Rtm90, ringHeight, Rtm),
        QUORVANE_SPEAKER (T0, centre, T),
        QUORVANE_SPEAKER (HC0, ringHC, HC),
        QUORVANE_SPEAKER (Lw55, ringEar, Lw),
        QUORVANE_SPEAKER (Rw55, ringEar, Rw),
        QUORVANE_SPEAKER (SL90, ringEar, SL),
        QUORVANE_SPEAKER (SR90, ringEar, SR),
        QUORVANE_SPEAKER (BL135, ringEar, BL),
        QUORVANE_SPEAKER (BR135, ringEar, BR),
        QUORVANE_SPEAKER (BL150, ringEar, BL),
        QUORVANE_SPEAKER (BR150, ringEar, BR),
        QUORVANE_SPEAKER (BC180, ringEar, BC),
        QUORVANE_SPEAKER (BtFL, ringBottom, BtFL),
        QUORVANE_SPEAKER (BtFR, ringBottom, BtFR),
        QUORVANE_SPEAKER (BtBL, ringBottom, BtBL),
        QUORVANE_SPEAKER (BtBR, ringBottom, BtBR),
        QUORVANE_SPEAKER (TpFL, ringHeight, TpFL),
        QUORVANE_SPEAKER (TpFR, ringHeight, TpFR),
        QUORVANE_SPEAKER (TpBL, ringHeight, TpBL),
        QUORVANE_SPEAKER (TpBR, ringHeight, TpBR),
        QUORVANE_SPEAKER (FL45, ringEar, FL),
        QUORVANE_SPEAKER (FR45, ringEar, FR),
        QUORVANE_SPEAKER (FC, ringEar, FC),
        QUORVANE_SPEAKER (FLc22p5, ringEar, FLc),
        QUORVANE_SPEAKER (FRc22p5, ringEar, FRc),
        QUORVANE_SPEAKER (SiL90, ringEar, SiL),
        QUORVANE_SPEAKER (SiR90, ringEar, SiR),
        QUORVANE_SPEAKER (TpFL45, ringHeight, TpFL),
        QUORVANE_SPEAKER (TpFR45, ringHeight, TpFR),
        QUORVANE_SPEAKER (TpFC, ringHeight, TpFC),
        QUORVANE_SPEAKER (TpC, centre, TpC),
        QUORVANE_SPEAKER (TpBL135, ringHeight, TpBL),
        QUORVANE_SPEAKER (TpBR135, ringHeight, TpBR),
        QUORVANE_SPEAKER (TpSiL90, ringHeight, TpSiL),
        QUORVANE_SPEAKER (TpSiR90, ringHeight, TpSiR),
        QUORVANE_SPEAKER (TpBC180, ringHeight, TpBC),
        QUORVANE_SPEAKER (BtFC0, ringBottom, BtFC),
        QUORVANE_SPEAKER (BtFL45, ringBottom, BtFL),
        QUORVANE_SPEAKER (BtFR45, ringBottom, BtFR),
        QUORVANE_SPEAKER (LFE, centre, LFE),
        QUORVANE_SPEAKER (LFEL40, centre, LFE1),
        QUORVANE_SPEAKER (LFER40, centre, LFE2),
    };

    // The rows are already in id order; the sort guarantees that Invalid comes first whatever
    // the row order, which the lookups rely on.
    std::stable_sort (defs.begin(), defs.end(), [] (const Speaker& a, const Speaker& b) { return a.id < b.id; });
    return defs;
}

#undef QUORVANE_SPEAKER

std::vector<SpeakerLayout> createSpeakerLayoutDefs()
{
    using S = SpeakerID;
    using L = SpeakerLayoutID;

    struct Row
    {
        L id;
        const char* name; // UTF-8
        std::vector<S> speakers;
    };

    // Names are UTF-8: two of them carry the degree-Celsius sign U+2103 where the others carry the
    // degree sign U+00B0. Parameter choices and saved solo/mute state refer to layouts by these
    // exact characters.
    const std::vector<Row> rows {
        { L::Invalid, "Invalid", {} },
        { L::Stereo, "Stereo", { S::L30, S::R30 } },
        { L::LCR, "LCR", { S::L30, S::C, S::R30 } },
        { L::Quadraphonic, "Quadraphonic", { S::L45, S::R45, S::BL135, S::BR135 } },
        { L::QuadraphonicSW, "Quadraphonic+SW", { S::L45, S::R45, S::BL135, S::BR135, S::LFE } },
        { L::Ch5_0, "5.0ch", { S::L30, S::R30, S::C, S::Ls110, S::Rs110 } },
        { L::Ch5_1, "5.1ch", { S::L30, S::R30, S::C, S::LFE, S::Ls110, S::Rs110 } },
        { L::Hexagonal, "Hexagonal", { S::L30, S::R30, S::SL90, S::SR90, S::BL150, S::BR150 } },
        { L::HexagonalSW, "Hexagonal+SW", { S::L30, S::R30, S::SL90, S::SR90, S::BL150, S::BR150, S::LFE } },
        { L::Ch7_0, "7.0ch", { S::L30, S::R30, S::C, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150 } },
        { L::Ch7_1, "7.1ch", { S::L30, S::R30, S::C, S::LFE, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150 } },
        { L::Octagonal, "Octagonal", { S::L45, S::R45, S::C, S::BL135, S::BR135, S::BC180, S::SL90, S::SR90 } },
        { L::OctagonalSW, "Octagonal+SW", { S::L45, S::R45, S::C, S::BL135, S::BR135, S::BC180, S::SL90, S::SR90, S::LFE } },
        { L::Cube, "Cube", { S::BtFL, S::BtFR, S::BtBL, S::BtBR, S::TpFL, S::TpFR, S::TpBL, S::TpBR } },
        { L::CubeSW, "Cube+SW", { S::BtFL, S::BtFR, S::BtBL, S::BtBR, S::TpFL, S::TpFR, S::TpBL, S::TpBR, S::LFE } },
        { L::Ch9_0, "9.0ch", { S::L30, S::R30, S::C, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Lw55, S::Rw55 } },
        { L::Ch9_1, "9.1ch", { S::L30, S::R30, S::C, S::LFE, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Lw55, S::Rw55 } },
        { L::Ch5_0_4_Tp30, "5.0.4ch (Tp 30\xc2\xb0)",
          { S::L30, S::R30, S::C, S::Ls110, S::Rs110, S::HL30, S::HR30, S::HLs110, S::HRs110 } },
        { L::Ch5_1_4_Tp30, "5.1.4ch (Tp 30\xc2\xb0)",
          { S::L30, S::R30, S::C, S::LFE, S::Ls110, S::Rs110, S::HL30, S::HR30, S::HLs110, S::HRs110 } },
        { L::Ch5_0_4_Tp45, "5.0.4ch (Tp 45\xc2\xb0)",
          { S::L30, S::R30, S::C, S::Ls110, S::Rs110, S::Ltf45, S::Rtf45, S::Ltr135, S::Rtr135 } },
        { L::Ch5_1_4_Tp45, "5.1.4ch (Tp 45\xc2\xb0)",
          { S::L30, S::R30, S::C, S::LFE, S::Ls110, S::Rs110, S::Ltf45, S::Rtf45, S::Ltr135, S::Rtr135 } },
        { L::Ch5_0_4_1, "5.0.4.1ch (Tp 30\xc2\xb0 90\xc2\xb0)",
          { S::L30, S::R30, S::C, S::Ls110, S::Rs110, S::HL30, S::HR30, S::HLs110, S::HRs110, S::T0 } },
        { L::Ch5_1_4_1, "5.1.4.1ch (Tp 30\xc2\xb0 90\xc2\xb0)",
          { S::L30, S::R30, S::C, S::LFE, S::Ls110, S::Rs110, S::HL30, S::HR30, S::HLs110, S::HRs110, S::T0 } },
        { L::Ch5_0_5_1, "5.0.5.1ch (Tp 30\xe2\x84\x83 90\xc2\xb0)",
          { S::L30, S::R30, S::C, S::Ls110, S::Rs110, S::HL30, S::HR30, S::HLs110, S::HRs110, S::T0, S::HC0 } },
        { L::Ch5_1_5_1, "5.1.5.1ch (Tp 30\xe2\x84\x83 90\xc2\xb0)",
          { S::L30, S::R30, S::C, S::LFE, S::Ls110, S::Rs110, S::HL30, S::HR30, S::HLs110, S::HRs110, S::T0, S::HC0 } },
        { L::Ch7_0_2, "7.0.2ch (Tp 45\xc2\xb0)",
          { S::L30, S::R30, S::C, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Ltm90, S::Rtm90 } },
        { L::Ch7_1_2, "7.1.2ch (Tp 45\xc2\xb0)",
          { S::L30, S::R30, S::C, S::LFE, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Ltm90, S::Rtm90 } },
        { L::Ch7_0_4_Tp30, "7.0.4ch (Tp 30\xc2\xb0)",
          { S::L30, S::R30, S::C, S::Ls110, S::Rs110, S::Lrs150, S::Rrs150, S::HL30, S::HR30, S::HLs110, S::HRs110 } },
        { L::Ch7_1_4_Tp30, "7.1.4ch (Tp 30\xc2\xb0)",
          { S::L30, S::R30, S::C, S::LFE, S::Ls110, S::Rs110, S::Lrs150, S::Rrs150, S::HL30, S::HR30, S::HLs110, S::HRs110 } },
        { L::Ch7_0_4_Tp45, "7.0.4ch (Tp 45\xc2\xb0)",
          { S::L30, S::R30, S::C, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Ltf45, S::Rtf45, S::Ltr135, S::Rtr135 } },
        { L::Ch7_1_4_Tp45, "7.1.4ch (Tp 45\xc2\xb0)",
          { S::L30, S::R30, S::C, S::LFE, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Ltf45, S::Rtf45, S::Ltr135, S::Rtr135 } },
        { L::Ch7_0_5_1, "7.0.5.1ch (Tp 30\xc2\xb0 90\xc2\xb0)",
          { S::L30, S::R30, S::C, S::Ls110, S::Rs110, S::Lrs150, S::Rrs150, S::HL30, S::HR30, S::HLs110, S::HRs110, S::T0, S::HC0 } },
        { L::Ch7_1_5_1, "7.1.5.1ch (Tp 30\xc2\xb0 90\xc2\xb0)",
          { S::L30, S::R30, S::C, S::LFE, S::Ls110, S::Rs110, S::Lrs150, S::Rrs150, S::HL30, S::HR30, S::HLs110, S::HRs110, S::T0, S::HC0 } },
        { L::Ch7_0_6, "7.0.6ch (Tp 45\xc2\xb0)",
          { S::L30, S::R30, S::C, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Ltf45, S::Rtf45, S::Ltm90, S::Rtm90, S::Ltr135, S::Rtr135 } },
        { L::Ch7_1_6, "7.1.6ch (Tp 45\xc2\xb0)",
          { S::L30, S::R30, S::C, S::LFE, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Ltf45, S::Rtf45, S::Ltm90, S::Rtm90, S::Ltr135, S::Rtr135 } },
        { L::Ch9_0_4, "9.0.4ch (Tp 45\xc2\xb0)",
          { S::L30, S::R30, S::C, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Lw55, S::Rw55, S::Ltf45, S::Rtf45, S::Ltr135, S::Rtr135 } },
        { L::Ch9_1_4, "9.1.4ch (Tp 45\xc2\xb0)",
          { S::L30, S::R30, S::C, S::LFE, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Lw55, S::Rw55, S::Ltf45, S::Rtf45, S::Ltr135, S::Rtr135 } },
        { L::Ch9_0_6, "9.0.6ch (Tp 45\xc2\xb0)",
          { S::L30, S::R30, S::C, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Lw55, S::Rw55, S::Ltf45, S::Rtf45, S::Ltm90, S::Rtm90, S::Ltr135, S::Rtr135 } },
        { L::Ch9_1_6, "9.1.6ch (Tp 45\xc2\xb0)",
          { S::L30, S::R30, S::C, S::LFE, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Lw55, S::Rw55, S::Ltf45, S::Rtf45, S::Ltm90, S::Rtm90, S::Ltr135, S::Rtr135 } },
        { L::Ch22_0, "22.0ch",
          { S::FL45, S::FR45, S::FC, S::BL135, S::BR135, S::FLc22p5, S::FRc22p5, S::BC180, S::SiL90, S::SiR90,
            S::TpFL45, S::TpFR45, S::TpFC, S::TpC, S::TpBL135, S::TpBR135, S::TpSiL90, S::TpSiR90, S::TpBC180,
            S::BtFC0, S::BtFL45, S::BtFR45 } },
        { L::Ch22_2, "22.2ch",
          { S::FL45, S::FR45, S::FC, S::LFEL40, S::BL135, S::BR135, S::FLc22p5, S::FRc22p5, S::BC180, S::LFER40,
            S::SiL90, S::SiR90, S::TpFL45, S::TpFR45, S::TpFC, S::TpC, S::TpBL135, S::TpBR135, S::TpSiL90,
            S::TpSiR90, S::TpBC180, S::BtFC0, S::BtFL45, S::BtFR45 } },
        { L::LFE, "LFE", { S::LFE } },
        { L::LFE2ch, "LFE2ch", { S::LFEL40, S::LFER40 } },
    };

    std::vector<SpeakerLayout> defs;
    defs.reserve (rows.size());

    for (const auto& row : rows)
    {
        SpeakerLayout layout;
        layout.id = row.id;
        layout.name = juce::String::fromUTF8 (row.name);
        layout.speakers.reserve (row.speakers.size());

        for (auto id : row.speakers)
            layout.speakers.push_back (getSpeaker (id));

        defs.push_back (std::move (layout));
    }

    std::stable_sort (defs.begin(), defs.end(), [] (const SpeakerLayout& a, const SpeakerLayout& b) { return a.id < b.id; });
    return defs;
}

const std::vector<Speaker>& getSpeakers()
{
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

const Speaker& getSpeaker (const std::vector<Speaker>& speakers, SpeakerID id)
{
    const auto* s = findFirst (speakers, id, speakerId);
    return s != nullptr ? *s : invalidSpeaker();
}

const Speaker& getSpeaker (SpeakerID id)
{
    return getSpeaker (getSpeakers(), id);
}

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
    return { std::next (all.begin()), all.end() };
}

std::vector<SpeakerLayout> getSupportedSpeakerLayouts (int maxChannels)
{
    std::vector<SpeakerLayout> result;

    for (const auto& layout : getSpeakerLayouts())
        if (layout.id != SpeakerLayoutID::Invalid && static_cast<int> (layout.speakers.size()) <= maxChannels)
            result.push_back (layout);

    return result;
}

} // namespace quorvane
