/*
 * Checks the speaker-layout catalogue against a hand-written copy of the published list: names,
 * channel counts and order, the two names spelled with a Celsius sign, how subwoofer variants
 * derive from their bases, and which height and side speakers each name implies. It also covers
 * lookups by id, name, edition and channel count on hits and misses. Helpers reduce a layout to
 * its speaker ids so whole layouts compare as vectors. The catalogue holds an Invalid entry at
 * index 0, so a layout's catalogue index is its id plus one.
 */
#include "model/SpeakerLayout.h"

#include <gtest/gtest.h>

#include <set>

using namespace quorvane;

namespace
{
using L = SpeakerLayoutID;
using S = SpeakerID;

// One expected catalogue entry in catalogue order; name is raw UTF-8 so the degree and Celsius
// signs are compared after decoding.
struct LayoutRow
{
    L id;
    const char* name; // UTF-8
    size_t channels;
};

// The published list of layouts with their display names and channel counts.
const LayoutRow expectedLayouts[] = {
    { L::Stereo, "Stereo", 2 }, { L::LCR, "LCR", 3 }, { L::Quadraphonic, "Quadraphonic", 4 },
    { L::QuadraphonicSW, "Quadraphonic+SW", 5 }, { L::Ch5_0, "5.0ch", 5 }, { L::Ch5_1, "5.1ch", 6 },
    { L::Hexagonal, "Hexagonal", 6 }, { L::HexagonalSW, "Hexagonal+SW", 7 }, { L::Ch7_0, "7.0ch", 7 },
    { L::Ch7_1, "7.1ch", 8 }, { L::Octagonal, "Octagonal", 8 }, { L::OctagonalSW, "Octagonal+SW", 9 },
    { L::Cube, "Cube", 8 }, { L::CubeSW, "Cube+SW", 9 }, { L::Ch9_0, "9.0ch", 9 }, { L::Ch9_1, "9.1ch", 10 },
    { L::Ch5_0_4_Tp30, "5.0.4ch (Tp 30°)", 9 }, { L::Ch5_1_4_Tp30, "5.1.4ch (Tp 30°)", 10 },
    { L::Ch5_0_4_Tp45, "5.0.4ch (Tp 45°)", 9 }, { L::Ch5_1_4_Tp45, "5.1.4ch (Tp 45°)", 10 },
    { L::Ch5_0_4_1, "5.0.4.1ch (Tp 30° 90°)", 10 }, { L::Ch5_1_4_1, "5.1.4.1ch (Tp 30° 90°)", 11 },
    { L::Ch5_0_5_1, "5.0.5.1ch (Tp 30℃ 90°)", 11 }, { L::Ch5_1_5_1, "5.1.5.1ch (Tp 30℃ 90°)", 12 },
    { L::Ch7_0_2, "7.0.2ch (Tp 45°)", 9 }, { L::Ch7_1_2, "7.1.2ch (Tp 45°)", 10 },
    { L::Ch7_0_4_Tp30, "7.0.4ch (Tp 30°)", 11 }, { L::Ch7_1_4_Tp30, "7.1.4ch (Tp 30°)", 12 },
    { L::Ch7_0_4_Tp45, "7.0.4ch (Tp 45°)", 11 }, { L::Ch7_1_4_Tp45, "7.1.4ch (Tp 45°)", 12 },
    { L::Ch7_0_5_1, "7.0.5.1ch (Tp 30° 90°)", 13 }, { L::Ch7_1_5_1, "7.1.5.1ch (Tp 30° 90°)", 14 },
    { L::Ch7_0_6, "7.0.6ch (Tp 45°)", 13 }, { L::Ch7_1_6, "7.1.6ch (Tp 45°)", 14 },
    { L::Ch9_0_4, "9.0.4ch (Tp 45°)", 13 }, { L::Ch9_1_4, "9.1.4ch (Tp 45°)", 14 },
    { L::Ch9_0_6, "9.0.6ch (Tp 45°)", 15 }, { L::Ch9_1_6, "9.1.6ch (Tp 45°)", 16 },
    { L::Ch22_0, "22.0ch", 22 }, { L::Ch22_2, "22.2ch", 24 }, { L::LFE, "LFE", 1 }, { L::LFE2ch, "LFE2ch", 2 },
};

// Keeps the layout's own speaker order, which the sibling checks rely on to find where LFE sits.
std::vector<S> idsOf (L layout)
{
    std::vector<S> ids;
    for (const auto& s : getSpeakerLayout (layout).speakers)
        ids.push_back (s.id);
    return ids;
}

// Inserts LFE before the element at index into its own copy; an index equal to the size appends,
// as the +SW rows need (Quadraphonic's four speakers, index 4).
std::vector<S> withLfeAt (std::vector<S> ids, size_t index)
{
    ids.insert (ids.begin() + static_cast<std::ptrdiff_t> (index), S::LFE);
    return ids;
}
} // namespace

TEST (LayoutCatalogue, NamesChannelCountsAndOrderMatchThePublishedList)
{
    const auto& layouts = getSpeakerLayouts();
    // Must be the catalogue object itself, checked by address.
    ASSERT_EQ (&layouts, &speakerLayoutDefs);
    // 42 layouts plus the Invalid entry.
    ASSERT_EQ (layouts.size(), 43u);
    EXPECT_EQ (layouts.front().id, L::Invalid);
    EXPECT_EQ (layouts.front().name, "Invalid");
    EXPECT_TRUE (layouts.front().speakers.empty());

    std::set<juce::String> names;
    for (size_t i = 0; i < std::size (expectedLayouts); ++i)
    {
        const auto& row = expectedLayouts[i];
        // Shifted one past Invalid, while the id must equal the row index i.
        const auto& layout = layouts[i + 1];
        const auto expectedName = juce::String::fromUTF8 (row.name);
        SCOPED_TRACE (expectedName);

        EXPECT_EQ (layout.id, row.id);
        EXPECT_EQ (static_cast<size_t> (layout.id), i);
        EXPECT_EQ (layout.name, expectedName);
        EXPECT_EQ (layout.speakers.size(), row.channels);
        // Collected so the closing size check proves all 42 names distinct.
        names.insert (layout.name);

        // Every speaker is a faithful copy of its catalogue record, and no layout repeats one.
        std::set<S> seen;
        for (const auto& s : layout.speakers)
        {
            EXPECT_NE (s.id, S::Invalid);
            EXPECT_EQ (s.label, getSpeaker (s.id).label);
            EXPECT_EQ (s.position, getSpeaker (s.id).position);
            // seen is reset per layout, so a speaker may appear in several layouts but only once
            // in each.
            EXPECT_TRUE (seen.insert (s.id).second) << s.label;
        }
    }
    EXPECT_EQ (names.size(), 42u);
}

TEST (LayoutCatalogue, CelsiusSignSurvivesInTheTwoNamesThatCarryIt)
{
    // U+2103 is the Celsius sign and U+00B0 the degree sign, built from code points so the check
    // does not depend on this file's encoding.
    const auto celsius = static_cast<juce::juce_wchar> (0x2103);
    const auto degree = static_cast<juce::juce_wchar> (0x00B0);

    for (auto id : { L::Ch5_0_5_1, L::Ch5_1_5_1 })
    {
        const auto& name = getSpeakerLayout (id).name;
        // The character right after "30" must be the Celsius sign: indexOf finds the "3", and two
        // past it is the sign.
        EXPECT_EQ (name[name.indexOf ("30") + 2], celsius) << name;
        // Lookup by the stored name must return the same record as lookup by id.
        EXPECT_EQ (&getSpeakerLayout (name), &getSpeakerLayout (id));

        // The same name with a degree sign instead names no layout.
        auto withDegree = name.replaceCharacter (celsius, degree);
        // Name lookup compares characters exactly, so the degree spelling misses and yields
        // Invalid.
        EXPECT_EQ (getSpeakerLayout (withDegree).id, L::Invalid) << withDegree;
    }

    // Round trip through UTF-8, as a saved project stores it.
    for (const auto& layout : getSpeakerLayouts())
        EXPECT_EQ (juce::String::fromUTF8 (layout.name.toRawUTF8()), layout.name);
}

TEST (LayoutCatalogue, SubwooferVariantsAddLfeWhereTheConventionSaysSo)
{
    // lfeIndex is where LFE lands in the variant's speaker list.
    struct Sibling { L withLfe, without; size_t lfeIndex; };
    const Sibling siblings[] = {
        // "+SW": the base layout with LFE appended
        { L::QuadraphonicSW, L::Quadraphonic, 4 }, { L::HexagonalSW, L::Hexagonal, 6 },
        { L::OctagonalSW, L::Octagonal, 8 }, { L::CubeSW, L::Cube, 8 },
        // x.1…: the x.0… sibling with LFE fourth, after C
        { L::Ch5_1, L::Ch5_0, 3 }, { L::Ch7_1, L::Ch7_0, 3 }, { L::Ch9_1, L::Ch9_0, 3 },
        { L::Ch5_1_4_Tp30, L::Ch5_0_4_Tp30, 3 }, { L::Ch5_1_4_Tp45, L::Ch5_0_4_Tp45, 3 },
        { L::Ch5_1_4_1, L::Ch5_0_4_1, 3 }, { L::Ch5_1_5_1, L::Ch5_0_5_1, 3 },
        { L::Ch7_1_2, L::Ch7_0_2, 3 }, { L::Ch7_1_4_Tp30, L::Ch7_0_4_Tp30, 3 },
        { L::Ch7_1_4_Tp45, L::Ch7_0_4_Tp45, 3 }, { L::Ch7_1_5_1, L::Ch7_0_5_1, 3 },
        { L::Ch7_1_6, L::Ch7_0_6, 3 }, { L::Ch9_1_4, L::Ch9_0_4, 3 }, { L::Ch9_1_6, L::Ch9_0_6, 3 },
    };

    for (const auto& s : siblings)
    {
        SCOPED_TRACE (getSpeakerLayout (s.withLfe).name);
        // Whole id vectors are compared, so both membership and order must match: the base's ids
        // with LFE inserted at lfeIndex.
        EXPECT_EQ (idsOf (s.withLfe), withLfeAt (idsOf (s.without), s.lfeIndex));
    }

    // 22.2 is 22.0 with its two low-frequency speakers fourth and tenth.
    auto ids22 = idsOf (L::Ch22_0);
    ids22.insert (ids22.begin() + 3, S::LFEL40);
    // This insert comes after the first, so index 9 already counts LFEL40.
    ids22.insert (ids22.begin() + 9, S::LFER40);
    EXPECT_EQ (idsOf (L::Ch22_2), ids22);
}

TEST (LayoutCatalogue, HeightAndSideSetsFollowTheLayoutName)
{
    // The four height speakers that must appear exactly in "Tp 30" layouts; tp45 plays the same
    // part for "Tp 45".
    const std::vector<S> tp30 { S::HL30, S::HR30, S::HLs110, S::HRs110 };
    const std::vector<S> tp45 { S::Ltf45, S::Rtf45, S::Ltr135, S::Rtr135 };

    auto contains = [] (const std::vector<S>& ids, S id) { return std::find (ids.begin(), ids.end(), id) != ids.end(); };

    for (size_t i = 0; i < std::size (expectedLayouts); ++i)
    {
        const auto& row = expectedLayouts[i];
        const auto name = juce::String::fromUTF8 (row.name);
        const auto ids = idsOf (row.id);
        SCOPED_TRACE (name);

        const bool isTp30 = name.contains ("Tp 30");
        const bool isTp45 = name.contains ("Tp 45");
        // ".2ch (" and ".6ch (" pick out the .2 and .6 height layouts by the text before the
        // parenthesis.
        const bool twoHeights = name.contains (".2ch (");
        const bool sixHeights = name.contains (".6ch (");

        for (auto id : tp30)
            EXPECT_EQ (contains (ids, id), isTp30);
        for (auto id : tp45)
            EXPECT_EQ (contains (ids, id), isTp45 && ! twoHeights);

        EXPECT_EQ (contains (ids, S::Ltm90), twoHeights || sixHeights);
        // The only names containing "90" are the Tp 30° 90° ones, so T0 belongs exactly to those.
        EXPECT_EQ (contains (ids, S::T0), name.contains ("90"));
        // HC0 appears only in .5.1ch layouts.
        EXPECT_EQ (contains (ids, S::HC0), name.contains (".5.1ch"));

        // Only 7.x and 9.x beds have their side pair checked; 5.x layouts are left out here.
        if (name.startsWith ("7.") || name.startsWith ("9."))
        {
            const bool usesLs = isTp30; // the Tp 30° seven-channel beds keep the 5.x side pair
            EXPECT_EQ (contains (ids, S::Ls110), usesLs);
            EXPECT_EQ (contains (ids, S::Lss110), ! usesLs);
        }
    }
}

TEST (LayoutLookup, EdgeCases)
{
    // The catalogue's Invalid record, returned by reference on every miss.
    const auto& invalid = getSpeakerLayouts().front();

    EXPECT_EQ (&getSpeakerLayout ("Invalid"), &invalid);
    EXPECT_EQ (&getSpeakerLayout ("Stereo"), &getSpeakerLayouts()[1]);
    // Name lookup is case-sensitive.
    EXPECT_EQ (&getSpeakerLayout ("stereo"), &invalid);
    EXPECT_EQ (&getSpeakerLayout (juce::String()), &invalid);
    EXPECT_EQ (&getSpeakerLayout (L::Invalid), &invalid);
    // Id 42 is one past LFE2ch (id 41), the last valid id.
    EXPECT_EQ (&getSpeakerLayout (static_cast<L> (42)), &invalid);

    // Lists the 42 real layouts, without Invalid, in catalogue order.
    const auto valid = getValidSpeakerLayouts (Edition::Quintar);
    ASSERT_EQ (valid.size(), 42u);
    EXPECT_EQ (valid.front().name, "Stereo");
    EXPECT_EQ (valid.back().name, "LFE2ch");

    // A hit returns an element of the caller's list: 5.1ch has id 5 and, with Invalid absent, sits
    // at valid[5].
    EXPECT_EQ (&getSpeakerLayout (valid, L::Ch5_1), &valid[5]);
    EXPECT_EQ (&getSpeakerLayout (valid, "5.1ch"), &valid[5]);
    // A miss in the caller's list returns the catalogue's Invalid record, not an element of the
    // list.
    EXPECT_EQ (&getSpeakerLayout (valid, L::Invalid), &invalid);
    EXPECT_EQ (&getSpeakerLayout (valid, "Invalid"), &invalid);

    // Edition 0 yields no layouts at all.
    EXPECT_TRUE (getValidSpeakerLayouts (static_cast<Edition> (0)).empty());
}

TEST (LayoutLookup, SupportedLayoutsFitTheChannelCount)
{
    auto namesOf = [] (const std::vector<SpeakerLayout>& layouts)
    {
        std::vector<juce::String> names;
        for (const auto& l : layouts)
            names.push_back (l.name);
        return names;
    };

    EXPECT_TRUE (getSupportedSpeakerLayouts (0).empty());
    // Results keep catalogue order, so Stereo precedes LFE and LFE2ch at two channels.
    EXPECT_EQ (namesOf (getSupportedSpeakerLayouts (1)), (std::vector<juce::String> { "LFE" }));
    EXPECT_EQ (namesOf (getSupportedSpeakerLayouts (2)), (std::vector<juce::String> { "Stereo", "LFE", "LFE2ch" }));
    // At 23 channels only 22.2ch, needing 24, is left out, so 41 of 42 fit; at 24 all fit.
    EXPECT_EQ (getSupportedSpeakerLayouts (23).size(), 41u);
    EXPECT_EQ (getSupportedSpeakerLayouts (24).size(), 42u);

    // The bound is checked for every n up to the largest layout's channel count.
    for (int n = 0; n <= 24; ++n)
        for (const auto& l : getSupportedSpeakerLayouts (n))
            EXPECT_LE (static_cast<int> (l.speakers.size()), n);
}
