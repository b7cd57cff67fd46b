/*
 * Checks the speaker catalogue against a hand-written table of labels, ring radii, azimuths and
 * badge pictures, and checks the badge images themselves. Expected positions are derived from
 * radius and azimuth, and pictures are matched by decoding the same embedded PNG through
 * ImageCache and comparing images. Further tests cover speakers that share a position or picture,
 * the size, transparency and outline colour of each badge in both resource sets, how legible badge
 * text stays when halved, and lookups by id or label in the catalogue or in a caller's speaker
 * list.
 */
#include "model/SpeakerLayout.h"

#include "IconDisabledData.h"
#include "IconEnabledData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace quorvane;

namespace
{
// Looks up "<icon>_png" in the enabled or disabled resource set and decodes it through ImageCache;
// an unknown name yields a null image.
juce::Image iconFromMemory (bool enabled, const juce::String& iconName)
{
    int size = 0;
    const auto resource = iconName + "_png";
    const char* data = enabled ? ICON_ENABLED::getNamedResource (resource.toRawUTF8(), size)
                               : ICON_DISABLED::getNamedResource (resource.toRawUTF8(), size);
    if (data == nullptr)
        return {};
    return juce::ImageCache::getFromMemory (data, size);
}

// One expected speaker: radius and azimuth in degrees give its plan-view position, and icon names
// its badge resource without the _png suffix.
struct SpeakerRow
{
    SpeakerID id;
    const char* label;
    double radius;
    double azimuth;
    const char* icon;
};

// Written from the published speaker table (label, ring radius, azimuth, picture), independently
// of the catalogue code: a wrong row there shows up as a mismatch here.
const SpeakerRow expectedSpeakers[] = {
    { SpeakerID::C, "C", 172.5, 0, "C" },              { SpeakerID::L30, "L30", 172.5, -30, "L" },
    { SpeakerID::R30, "R30", 172.5, 30, "R" },         { SpeakerID::L45, "L45", 172.5, -45, "L" },
    { SpeakerID::R45, "R45", 172.5, 45, "R" },         { SpeakerID::HL30, "HL30", 57.5, -30, "HL" },
    { SpeakerID::HR30, "HR30", 57.5, 30, "HR" },       { SpeakerID::Ls110, "Ls110", 172.5, -110, "Ls" },
    { SpeakerID::Rs110, "Rs110", 172.5, 110, "Rs" },   { SpeakerID::Lss110, "Lss110", 172.5, -110, "Lss" },
    { SpeakerID::Rss110, "Rss110", 172.5, 110, "Rss" }, { SpeakerID::Lrs150, "Lrs150", 172.5, -150, "Lrs" },
    { SpeakerID::Rrs150, "Rrs150", 172.5, 150, "Rrs" }, { SpeakerID::HLs110, "HLs110", 57.5, -110, "HLs" },
    { SpeakerID::HRs110, "HRs110", 57.5, 110, "HRs" }, { SpeakerID::Ltr135, "Ltr135", 57.5, -135, "Ltr" },
    { SpeakerID::Rtr135, "Rtr135", 57.5, 135, "Rtr" }, { SpeakerID::Ltf45, "Ltf45", 57.5, -45, "Ltf" },
    { SpeakerID::Rtf45, "Rtf45", 57.5, 45, "Rtf" },    { SpeakerID::Ltm90, "Ltm90", 57.5, -90, "Ltm" },
    { SpeakerID::Rtm90, "Rtm90", 57.5, 90, "Rtm" },    { SpeakerID::T0, "T0", 0, 0, "T" },
    { SpeakerID::HC0, "HC0", 80.5, 0, "HC" },          { SpeakerID::Lw55, "Lw55", 172.5, -55, "Lw" },
    { SpeakerID::Rw55, "Rw55", 172.5, 55, "Rw" },      { SpeakerID::SL90, "SL90", 172.5, -90, "SL" },
    { SpeakerID::SR90, "SR90", 172.5, 90, "SR" },      { SpeakerID::BL135, "BL135", 172.5, -135, "BL" },
    { SpeakerID::BR135, "BR135", 172.5, 135, "BR" },   { SpeakerID::BL150, "BL150", 172.5, -150, "BL" },
    { SpeakerID::BR150, "BR150", 172.5, 150, "BR" },   { SpeakerID::BC180, "BC180", 172.5, 180, "BC" },
    { SpeakerID::BtFL, "BtFL", 115, -45, "BtFL" },     { SpeakerID::BtFR, "BtFR", 115, 45, "BtFR" },
    { SpeakerID::BtBL, "BtBL", 115, -135, "BtBL" },    { SpeakerID::BtBR, "BtBR", 115, 135, "BtBR" },
    { SpeakerID::TpFL, "TpFL", 57.5, -45, "TpFL" },    { SpeakerID::TpFR, "TpFR", 57.5, 45, "TpFR" },
    { SpeakerID::TpBL, "TpBL", 57.5, -135, "TpBL" },   { SpeakerID::TpBR, "TpBR", 57.5, 135, "TpBR" },
    { SpeakerID::FL45, "FL45", 172.5, -45, "FL" },     { SpeakerID::FR45, "FR45", 172.5, 45, "FR" },
    { SpeakerID::FC, "FC", 172.5, 0, "FC" },           { SpeakerID::FLc22p5, "FLc22p5", 172.5, -22.5, "FLc" },
    { SpeakerID::FRc22p5, "FRc22p5", 172.5, 22.5, "FRc" }, { SpeakerID::SiL90, "SiL90", 172.5, -90, "SiL" },
    { SpeakerID::SiR90, "SiR90", 172.5, 90, "SiR" },   { SpeakerID::TpFL45, "TpFL45", 57.5, -45, "TpFL" },
    { SpeakerID::TpFR45, "TpFR45", 57.5, 45, "TpFR" }, { SpeakerID::TpFC, "TpFC", 57.5, 0, "TpFC" },
    { SpeakerID::TpC, "TpC", 0, 0, "TpC" },            { SpeakerID::TpBL135, "TpBL135", 57.5, -135, "TpBL" },
    { SpeakerID::TpBR135, "TpBR135", 57.5, 135, "TpBR" }, { SpeakerID::TpSiL90, "TpSiL90", 57.5, -90, "TpSiL" },
    { SpeakerID::TpSiR90, "TpSiR90", 57.5, 90, "TpSiR" }, { SpeakerID::TpBC180, "TpBC180", 57.5, 180, "TpBC" },
    { SpeakerID::BtFC0, "BtFC0", 115, 0, "BtFC" },     { SpeakerID::BtFL45, "BtFL45", 115, -45, "BtFL" },
    { SpeakerID::BtFR45, "BtFR45", 115, 45, "BtFR" },  { SpeakerID::LFE, "LFE", 0, 0, "LFE" },
    { SpeakerID::LFEL40, "LFEL40", 0, 0, "LFE1" },     { SpeakerID::LFER40, "LFER40", 0, 0, "LFE2" },
};
} // namespace

TEST (SpeakerCatalogue, HoldsInvalidFirstThenEverySpeakerInIdOrder)
{
    const auto& speakers = getSpeakers();
    // 63 entries: Invalid plus the 62 speakers of the table.
    ASSERT_EQ (speakers.size(), 63u);
    ASSERT_EQ (&speakers, &speakerDefs);

    const auto& invalid = speakers.front();
    EXPECT_EQ (invalid.id, SpeakerID::Invalid);
    // Invalid has an empty label, the origin as position and no pictures.
    EXPECT_TRUE (invalid.label.isEmpty());
    EXPECT_EQ (invalid.position, juce::Point<float>());
    EXPECT_TRUE (invalid.enabledIcon().isNull());
    EXPECT_TRUE (invalid.disabledIcon().isNull());

    // Catalogue index is id plus one, so speakers[1] holds id 0 and speakers[62] id 61.
    for (size_t i = 1; i < speakers.size(); ++i)
        EXPECT_EQ (static_cast<int> (speakers[i].id), static_cast<int> (i) - 1);
}

TEST (SpeakerCatalogue, EveryRowMatchesItsLabelPositionAndPicture)
{
    // Keeps a dropped table row from going unnoticed, since the loop only checks rows that exist.
    ASSERT_EQ (std::size (expectedSpeakers), 62u);

    for (const auto& row : expectedSpeakers)
    {
        SCOPED_TRACE (row.label);
        const auto& s = getSpeaker (row.id);
        EXPECT_EQ (s.id, row.id);
        EXPECT_EQ (s.label, juce::String (row.label));

        // Degrees to radians; x = r·sin and y = −r·cos, so 0° points up and positive azimuths lie
        // right: R30 at 172.5 gives about (86.25, −149.39).
        const auto a = row.azimuth * juce::MathConstants<double>::pi / 180.0;
        EXPECT_NEAR (s.position.x, row.radius * std::sin (a), 1.0e-4);
        // The tolerance allows for the position being stored as float.
        EXPECT_NEAR (s.position.y, -row.radius * std::cos (a), 1.0e-4);

        const auto enabled = s.enabledIcon();
        const auto disabled = s.disabledIcon();
        // ASSERT ends the whole test at the first speaker without a picture.
        ASSERT_TRUE (enabled.isValid());
        ASSERT_TRUE (disabled.isValid());
        // ImageCache hands out the same image for the same bytes, so equality names the picture.
        EXPECT_EQ (enabled, iconFromMemory (true, row.icon));
        EXPECT_EQ (disabled, iconFromMemory (false, row.icon));
    }
}

TEST (SpeakerCatalogue, LabelsAreUniqueAndPicturesAreAllUsed)
{
    std::set<juce::String> labels;
    std::set<juce::String> icons;

    for (const auto& row : expectedSpeakers)
    {
        // Labels must all differ, while several speakers share a picture, as L30 and L45 share
        // "L".
        labels.insert (row.label);
        icons.insert (row.icon);
    }

    EXPECT_EQ (labels.size(), 62u);
    // 52 distinct pictures, matching the 52 resources in each set.
    EXPECT_EQ (icons.size(), 52u);
    EXPECT_EQ (ICON_ENABLED::namedResourceListSize, 52);
    EXPECT_EQ (ICON_DISABLED::namedResourceListSize, 52);

    for (int i = 0; i < ICON_ENABLED::namedResourceListSize; ++i)
    {
        const juce::String resource (ICON_ENABLED::namedResourceList[i]);
        // Every embedded resource, its _png suffix stripped, must be named by some row, so no
        // picture goes unused.
        EXPECT_EQ (icons.count (resource.upToLastOccurrenceOf ("_png", false, false)), 1u) << resource;
    }
}

TEST (SpeakerCatalogue, SharedPositionsKeepTheirOwnPictures)
{
    struct Pair { SpeakerID a, b; bool samePicture; };
    // Speakers at one position may still differ in picture; samePicture says which do.
    const Pair pairs[] = {
        { SpeakerID::Ls110, SpeakerID::Lss110, false },
        { SpeakerID::Rs110, SpeakerID::Rss110, false },
        { SpeakerID::C, SpeakerID::FC, false },
        { SpeakerID::BL150, SpeakerID::Lrs150, false },
        { SpeakerID::BL150, SpeakerID::BL135, true },
        { SpeakerID::L30, SpeakerID::L45, true },
    };

    for (const auto& p : pairs)
    {
        const auto& a = getSpeaker (p.a);
        const auto& b = getSpeaker (p.b);
        SCOPED_TRACE (a.label + " / " + b.label);
        // Only the enabled pictures are compared.
        EXPECT_EQ (a.enabledIcon() == b.enabledIcon(), p.samePicture);
    }

    // Both pairs share radius and azimuth, so their positions are identical though their pictures
    // differ.
    EXPECT_EQ (getSpeaker (SpeakerID::BL150).position, getSpeaker (SpeakerID::Lrs150).position);
    EXPECT_EQ (getSpeaker (SpeakerID::Ls110).position, getSpeaker (SpeakerID::Lss110).position);

    // Radius 0 puts these at the origin whatever their azimuth.
    for (auto id : { SpeakerID::TpC, SpeakerID::T0, SpeakerID::LFE, SpeakerID::LFEL40, SpeakerID::LFER40 })
        EXPECT_EQ (getSpeaker (id).position, juce::Point<float>()) << getSpeaker (id).label;
}

TEST (SpeakerCatalogue, IconsAreBadgesOfTheRightSizeAndColour)
{
    for (int i = 0; i < ICON_ENABLED::namedResourceListSize; ++i)
    {
        const char* name = ICON_ENABLED::namedResourceList[i];
        SCOPED_TRACE (name);
        int size = 0;
        const auto* data = ICON_ENABLED::getNamedResource (name, size);
        // Decoded directly from the bytes; the disabled picture is fetched under the enabled set's
        // name, so both sets must use the same names.
        const auto enabled = juce::ImageFileFormat::loadFrom (data, (size_t) size);
        data = ICON_DISABLED::getNamedResource (name, size);
        const auto disabled = juce::ImageFileFormat::loadFrom (data, (size_t) size);

        for (const auto& image : { enabled, disabled })
        {
            // ASSERT because the pixel probes below assume 142 x 100.
            ASSERT_EQ (image.getWidth(), 142);
            ASSERT_EQ (image.getHeight(), 100);
            EXPECT_TRUE (image.hasAlphaChannel());
            // transparent corners around an opaque pill
            EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
            EXPECT_EQ (image.getPixelAt (141, 99).getAlpha(), 0);
            // (71, 20) lies on the horizontal centre line, inside the pill.
            EXPECT_EQ (image.getPixelAt (71, 20).getAlpha(), 255);
        }

        // The outline at the pill's left end: cyan when enabled, grey when disabled.
        const auto on = enabled.getPixelAt (9, 48);
        const auto off = disabled.getPixelAt (9, 48);
        // Cyan: blue and green each beat red by more than 80; grey: blue within 30 of red, with
        // red above 60 so it is not near black.
        EXPECT_GT (on.getBlue(), on.getRed() + 80);
        EXPECT_GT (on.getGreen(), on.getRed() + 80);
        EXPECT_LT (std::abs (off.getBlue() - off.getRed()), 30);
        EXPECT_GT (off.getRed(), 60);
    }
}

TEST (SpeakerCatalogue, IconTextStaysReadableAtHalfSize)
{
    // At the editor's initial size a badge is drawn at 71 x 50: the name must still have a solid
    // body of text-coloured pixels, not a few blurred dots.
    for (const auto* name : { "L", "TpSiL", "LFE1", "BtBR" })
    {
        SCOPED_TRACE (name);
        // Halves both sides with the best resampling, giving 71 x 50.
        auto image = iconFromMemory (true, name).rescaled (71, 50, juce::Graphics::highResamplingQuality);
        int textPixels = 0;
        // Samples the inner box x 10 to 60, y 12 to 37, 51 × 26 = 1326 pixels.
        for (int y = 12; y < 38; ++y)
            for (int x = 10; x < 61; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                // A text pixel is light cyan: green and blue above 150, red below 120.
                textPixels += (c.getGreen() > 150 && c.getBlue() > 150 && c.getRed() < 120) ? 1 : 0;
            }
        // More than 25 such pixels must remain, so text that blurs away fails.
        EXPECT_GT (textPixels, 25);
    }
}

TEST (SpeakerLookup, ByIdAndLabelReturnCatalogueRecordsOrInvalid)
{
    const auto& invalid = getSpeakers().front();

    // C is id 0 at index 1, and L30 is id 1 at index 2.
    EXPECT_EQ (&getSpeaker (SpeakerID::C), &getSpeakers()[1]);
    EXPECT_EQ (&getSpeaker (juce::String ("L30")), &getSpeakers()[2]);
    EXPECT_EQ (&getSpeaker (juce::String()), &invalid);
    // Label lookup is case-sensitive.
    EXPECT_EQ (&getSpeaker (juce::String ("l30")), &invalid);
    // Id 62 is one past the last id, 61.
    EXPECT_EQ (&getSpeaker (static_cast<SpeakerID> (62)), &invalid);

    // A lookup in a caller's vector returns into that vector, and a miss there returns the
    // catalogue's Invalid speaker, not the catalogue's record of that id.
    const auto& stereo = getSpeakerLayout (SpeakerLayoutID::Stereo).speakers;
    EXPECT_EQ (&getSpeaker (stereo, SpeakerID::R30), &stereo[1]);
    EXPECT_EQ (&getSpeaker (stereo, juce::String ("L30")), &stereo[0]);
    // Stereo lacks C, so by id and by label alike the miss returns the catalogue's Invalid.
    EXPECT_EQ (&getSpeaker (stereo, SpeakerID::C), &invalid);
    EXPECT_EQ (&getSpeaker (stereo, juce::String ("C")), &invalid);
}
