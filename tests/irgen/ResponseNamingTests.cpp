/*
 * Tests the generator's layout catalogue and response naming. Each row must sit at its id and
 * carry a unique identifier-safe prefix, and every response stem must be an identifier unique
 * across the whole catalogue. Sample stems are pinned to exact text, with out-of-range positions
 * throwing. A layout appended as one extra row must leave earlier resource lists unchanged and
 * gain its own resources, plus entries in each generated source, which are written into a
 * per-process temporary directory and searched as text.
 */
#include "Output.h"
#include "Tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

using namespace irgen;
using quorvane::SpeakerID;
using quorvane::SpeakerLayoutID;

namespace
{
// Collects names in order so two resource lists compare as plain string vectors.
std::vector<std::string> namesOf (const std::vector<Resource>& list)
{
    std::vector<std::string> names;
    for (const auto& r : list)
        names.push_back (r.name);
    return names;
}

// True for a non-empty run of letters, digits and underscores not starting with a digit: "_3_0ch"
// passes, "3_0ch" and "5.1" fail; chars go through unsigned char so bytes above 127 are not passed
// negative to ctype.
bool isIdentifier (const std::string& s)
{
    return ! s.empty() && ! std::isdigit (static_cast<unsigned char> (s[0]))
           && std::all_of (s.begin(), s.end(), [] (char c) { return std::isalnum (static_cast<unsigned char> (c)) || c == '_'; });
}

struct TempDirectory
{
    // The process id keeps concurrent runs from sharing one directory.
    std::filesystem::path path = std::filesystem::temp_directory_path()
                                 / ("quorvane-irgen-test-" + std::to_string (::getpid()));
    TempDirectory() { std::filesystem::create_directories (path); }
    // Removes everything written, on any exit from the scope, including a failed ASSERT.
    ~TempDirectory() { std::filesystem::remove_all (path); }
};

// A layout the catalogue does not have, appended as its next id: the generator must need nothing
// but this row to make, name, list and count its responses.
LayoutDefinition threeChannelLayout()
{
    // Its id equals numSpeakerLayouts, one past the last catalogued id, so after push_back it sits
    // at the index matching its id.
    return { static_cast<SpeakerLayoutID> (quorvane::numSpeakerLayouts), "3.0ch", "_3_0ch",
             { SpeakerID::L30, SpeakerID::R30, SpeakerID::C } };
}
} // namespace

TEST (GeneratorCatalogue, EveryRowHasItsIdAndNamesItsResponsesUniquely)
{
    const auto& rows = layouts();
    // ASSERT so a size mismatch stops the test before rows are checked against ids.
    ASSERT_EQ (rows.size(), static_cast<std::size_t> (quorvane::numSpeakerLayouts))
        << "the layout count and the catalogue's rows disagree";

    std::set<std::string> prefixes, stems;
    for (std::size_t l = 0; l < rows.size(); ++l)
    {
        const auto& row = rows[l];
        SCOPED_TRACE (row.name);
        // The stem test below indexes layouts() by id, which only works if each row sits at its
        // id.
        EXPECT_EQ (static_cast<std::size_t> (row.id), l) << "rows must run in id order without gaps";
        EXPECT_TRUE (isIdentifier (row.responsePrefix)) << row.responsePrefix;
        EXPECT_TRUE (prefixes.insert (row.responsePrefix).second) << "prefix used twice";
        ASSERT_FALSE (row.speakers.empty());

        std::set<SpeakerID> speakers (row.speakers.begin(), row.speakers.end());
        EXPECT_EQ (speakers.size(), row.speakers.size()) << "a speaker stands twice in one layout";
        // responseLabels gives a label to use in place of a speaker's own; each renamed speaker
        // must belong to the row.
        for (const auto& [renamed, label] : row.responseLabels)
            EXPECT_EQ (speakers.count (renamed), 1u) << "renames a speaker the layout does not have: " << label;

        for (std::size_t p = 0; p < row.speakers.size(); ++p)
        {
            const auto stem = quorvane::responseStem (row, p);
            EXPECT_TRUE (isIdentifier (stem)) << stem;
            // stems is shared by all rows, so uniqueness is checked across the catalogue, not just
            // within a layout.
            EXPECT_TRUE (stems.insert (stem).second) << stem << " names two responses";
        }
    }
}

TEST (GeneratorCatalogue, NamesCountFromOneAndUseTheBadgeUnlessTheRowRenamesIt)
{
    const struct
    {
        SpeakerLayoutID layout;
        std::size_t position;
        const char* stem;
    } cases[] = {
        { SpeakerLayoutID::Stereo, 0, "Stereo_01_L" },
        { SpeakerLayoutID::Quadraphonic, 0, "Quadraphonic_01_L" }, // L45 carries the same badge as L30
        { SpeakerLayoutID::Hexagonal, 0, "Hexagonal_01_FL" },      // the row renames L30
        { SpeakerLayoutID::Hexagonal, 2, "Hexagonal_03_SL" },
        { SpeakerLayoutID::Ch22_2, 3, "_22_2ch_04_LFE1" },
        { SpeakerLayoutID::Ch9_1_6, 15, "_9_1_6ch__Tp_45____16_Rtr" },
        { SpeakerLayoutID::Ch5_0_5_1, 10, "_5_0_5_1ch__Tp_30___90____11_HC" },
    };

    // Stems are prefix, position counted from one in two digits, then the badge or row's label:
    // position 2 of Hexagonal gives "_03_".
    for (const auto& c : cases)
        EXPECT_EQ (quorvane::responseStem (layouts()[static_cast<std::size_t> (c.layout)], c.position), c.stem);

    // The first row is Stereo (id 0) with two speakers, so position 2 is out of range and must
    // throw.
    EXPECT_THROW (quorvane::responseStem (layouts().front(), 2), std::out_of_range);
}

TEST (GeneratorCatalogue, ANewLayoutIsOneRowAndGetsItsOwnResponsesListAndTableEntry)
{
    auto extended = layouts();
    extended.push_back (threeChannelLayout());

    // Generated from the unchanged catalogue and from the extended copy, so any effect of the new
    // row on earlier lists shows as a difference.
    const auto before = resourcesByLayout (layouts());
    const auto after = resourcesByLayout (extended);

    ASSERT_EQ (after.size(), before.size() + 1);
    for (std::size_t l = 0; l < before.size(); ++l)
        EXPECT_EQ (namesOf (after[l]), namesOf (before[l])) << "layout " << l << " changed";

    const auto& added = after.back();
    // A resource name is its stem plus "_wav", its file the stem plus ".wav", and its symbol
    // "quorvane_ir_" before the name.
    EXPECT_EQ (namesOf (added), (std::vector<std::string> { "_3_0ch_01_L_wav", "_3_0ch_02_R_wav", "_3_0ch_03_C_wav" }));
    EXPECT_EQ (added[2].file, "_3_0ch_03_C.wav");
    EXPECT_EQ (added[2].symbol, "quorvane_ir__3_0ch_03_C_wav");

    // The sources: the files must exist, since equal contents are embedded once.
    TempDirectory dir;
    for (const auto& list : after)
        for (const auto& r : list)
            writeFile ((dir.path / r.file).string(), r.name);
    writeSources (dir.path.string(), extended, after);

    const auto lists = readFile ((dir.path / "IrBinaryLists.cpp").string());
    // The generated count must equal the extended size, so the table cannot keep the old length.
    EXPECT_NE (lists.find ("static_assert (numIrLayouts == " + std::to_string (extended.size()) + ","), std::string::npos);
    EXPECT_NE (lists.find ("const IrBinaryList ir_binary__3_0ch\n{\n"
                           "    { reinterpret_cast<const unsigned char*> (IR_FILES::_3_0ch_01_L_wav), IR_FILES::_3_0ch_01_L_wavSize },\n"),
               std::string::npos);
    // LFE2ch is the last catalogued row, so the new list must follow it directly and close the
    // table.
    EXPECT_NE (lists.find ("    std::cref (ir_binary_LFE2ch),\n    std::cref (ir_binary__3_0ch),\n} };"), std::string::npos)
        << "the new list must be the table's last entry, at its id";

    EXPECT_NE (readFile ((dir.path / "IrBinaryLists.h").string()).find ("extern const IrBinaryList ir_binary__3_0ch;"), std::string::npos);
    EXPECT_NE (readFile ((dir.path / "IrFiles.h").string()).find ("extern const char* const _3_0ch_03_C_wav;"), std::string::npos);
    // The assembly file must name the new file, followed by its closing quote.
    EXPECT_NE (readFile ((dir.path / "IrIncbin.s").string()).find ("_3_0ch_03_C.wav\""), std::string::npos);
}
