/*
 * Holds the table of speaker layouts and the rule that names each speaker's embedded response
 * file. getLayoutDefinitions returns one row per layout, giving its id, display name,
 * response-file prefix, speakers in channel order and optional per-speaker label overrides.
 * responseStem reads such a row and joins the prefix, the speaker's one-based channel position and
 * a label into a file stem. The label is the speaker's badge from the speaker directions, unless
 * the row renames that speaker.
 */
#include "model/LayoutCatalogue.h"

#include "model/SpeakerDirections.h"

#include <stdexcept>

namespace quorvane
{

// The table is a function-local static, so it is built once on the first call; that initialisation
// is thread-safe under C++11. The returned reference stays valid for the rest of the program. The
// speakers' order inside a row is the channel order, and responseStem numbers the speakers in that
// order. Moving a speaker within a row therefore changes both its channel and the file stem it is
// looked up under.
const std::vector<LayoutDefinition>& getLayoutDefinitions()
{
    using S = SpeakerID;
    using L = SpeakerLayoutID;

    // Per row: id, display name, response prefix, speakers in channel order, renamed responses.
    // Names are UTF-8: two of them carry the degree-Celsius sign U+2103 where the others carry the
    // degree sign U+00B0. Parameter choices and saved solo/mute state refer to layouts by these
    // exact characters. The response prefixes keep the names the embedded files have always had,
    // so they are stated rather than derived from the display names.
    static const std::vector<LayoutDefinition> rows {
        { L::Stereo, "Stereo", "Stereo",
          { S::L30, S::R30 } },
        { L::LCR, "LCR", "LCR",
          { S::L30, S::C, S::R30 } },
        { L::Quadraphonic, "Quadraphonic", "Quadraphonic",
          { S::L45, S::R45, S::BL135, S::BR135 } },
        { L::QuadraphonicSW, "Quadraphonic+SW", "Quadraphonic_SW",
          { S::L45, S::R45, S::BL135, S::BR135, S::LFE } },
        { L::Ch5_0, "5.0ch", "_5_0ch",
          { S::L30, S::R30, S::C, S::Ls110, S::Rs110 } },
        { L::Ch5_1, "5.1ch", "_5_1ch",
          { S::L30, S::R30, S::C, S::LFE, S::Ls110, S::Rs110 } },
        { L::Hexagonal, "Hexagonal", "Hexagonal",
          { S::L30, S::R30, S::SL90, S::SR90, S::BL150, S::BR150 },
          { { S::L30, "FL" }, { S::R30, "FR" } } },
        { L::HexagonalSW, "Hexagonal+SW", "Hexagonal_SW",
          { S::L30, S::R30, S::SL90, S::SR90, S::BL150, S::BR150, S::LFE },
          { { S::L30, "FL" }, { S::R30, "FR" } } },
        { L::Ch7_0, "7.0ch", "_7_0ch",
          { S::L30, S::R30, S::C, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150 } },
        { L::Ch7_1, "7.1ch", "_7_1ch",
          { S::L30, S::R30, S::C, S::LFE, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150 } },
        { L::Octagonal, "Octagonal", "Octagonal",
          { S::L45, S::R45, S::C, S::BL135, S::BR135, S::BC180, S::SL90, S::SR90 } },
        { L::OctagonalSW, "Octagonal+SW", "Octagonal_SW",
          { S::L45, S::R45, S::C, S::BL135, S::BR135, S::BC180, S::SL90, S::SR90, S::LFE } },
        { L::Cube, "Cube", "Cube",
          { S::BtFL, S::BtFR, S::BtBL, S::BtBR, S::TpFL, S::TpFR, S::TpBL, S::TpBR } },
        { L::CubeSW, "Cube+SW", "Cube_SW",
          { S::BtFL, S::BtFR, S::BtBL, S::BtBR, S::TpFL, S::TpFR, S::TpBL, S::TpBR, S::LFE } },
        { L::Ch9_0, "9.0ch", "_9_0ch",
          { S::L30, S::R30, S::C, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Lw55, S::Rw55 } },
        { L::Ch9_1, "9.1ch", "_9_1ch",
          { S::L30, S::R30, S::C, S::LFE, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Lw55, S::Rw55 } },
        { L::Ch5_0_4_Tp30, "5.0.4ch (Tp 30\xc2\xb0)", "_5_0_4ch__Tp_30___",
          { S::L30, S::R30, S::C, S::Ls110, S::Rs110, S::HL30, S::HR30, S::HLs110, S::HRs110 } },
        { L::Ch5_1_4_Tp30, "5.1.4ch (Tp 30\xc2\xb0)", "_5_1_4ch__Tp_30___",
          { S::L30, S::R30, S::C, S::LFE, S::Ls110, S::Rs110, S::HL30, S::HR30, S::HLs110, S::HRs110 } },
        { L::Ch5_0_4_Tp45, "5.0.4ch (Tp 45\xc2\xb0)", "_5_0_4ch__Tp_45___",
          { S::L30, S::R30, S::C, S::Ls110, S::Rs110, S::Ltf45, S::Rtf45, S::Ltr135, S::Rtr135 } },
        { L::Ch5_1_4_Tp45, "5.1.4ch (Tp 45\xc2\xb0)", "_5_1_4ch__Tp_45___",
          { S::L30, S::R30, S::C, S::LFE, S::Ls110, S::Rs110, S::Ltf45, S::Rtf45, S::Ltr135, S::Rtr135 } },
        { L::Ch5_0_4_1, "5.0.4.1ch (Tp 30\xc2\xb0 90\xc2\xb0)", "_5_0_4_1ch__Tp_30___90___",
          { S::L30, S::R30, S::C, S::Ls110, S::Rs110, S::HL30, S::HR30, S::HLs110, S::HRs110, S::T0 } },
        { L::Ch5_1_4_1, "5.1.4.1ch (Tp 30\xc2\xb0 90\xc2\xb0)", "_5_1_4_1ch__Tp_30___90___",
          { S::L30, S::R30, S::C, S::LFE, S::Ls110, S::Rs110, S::HL30, S::HR30, S::HLs110, S::HRs110, S::T0 } },
        { L::Ch5_0_5_1, "5.0.5.1ch (Tp 30\xe2\x84\x83 90\xc2\xb0)", "_5_0_5_1ch__Tp_30___90___",
          { S::L30, S::R30, S::C, S::Ls110, S::Rs110, S::HL30, S::HR30, S::HLs110, S::HRs110, S::T0, S::HC0 } },
        { L::Ch5_1_5_1, "5.1.5.1ch (Tp 30\xe2\x84\x83 90\xc2\xb0)", "_5_1_5_1ch__Tp_30___90___",
          { S::L30, S::R30, S::C, S::LFE, S::Ls110, S::Rs110, S::HL30, S::HR30, S::HLs110, S::HRs110, S::T0, S::HC0 } },
        { L::Ch7_0_2, "7.0.2ch (Tp 45\xc2\xb0)", "_7_0_2ch__Tp_45___",
          { S::L30, S::R30, S::C, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Ltm90, S::Rtm90 } },
        { L::Ch7_1_2, "7.1.2ch (Tp 45\xc2\xb0)", "_7_1_2ch__Tp_45___",
          { S::L30, S::R30, S::C, S::LFE, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Ltm90, S::Rtm90 } },
        { L::Ch7_0_4_Tp30, "7.0.4ch (Tp 30\xc2\xb0)", "_7_0_4ch__Tp_30___",
          { S::L30, S::R30, S::C, S::Ls110, S::Rs110, S::Lrs150, S::Rrs150, S::HL30, S::HR30, S::HLs110, S::HRs110 } },
        { L::Ch7_1_4_Tp30, "7.1.4ch (Tp 30\xc2\xb0)", "_7_1_4ch__Tp_30___",
          { S::L30, S::R30, S::C, S::LFE, S::Ls110, S::Rs110, S::Lrs150, S::Rrs150, S::HL30, S::HR30, S::HLs110, S::HRs110 } },
        { L::Ch7_0_4_Tp45, "7.0.4ch (Tp 45\xc2\xb0)", "_7_0_4ch__Tp_45___",
          { S::L30, S::R30, S::C, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Ltf45, S::Rtf45, S::Ltr135, S::Rtr135 } },
        { L::Ch7_1_4_Tp45, "7.1.4ch (Tp 45\xc2\xb0)", "_7_1_4ch__Tp_45___",
          { S::L30, S::R30, S::C, S::LFE, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Ltf45, S::Rtf45, S::Ltr135, S::Rtr135 } },
        { L::Ch7_0_5_1, "7.0.5.1ch (Tp 30\xc2\xb0 90\xc2\xb0)", "_7_0_5_1ch__Tp_30___90___",
          { S::L30, S::R30, S::C, S::Ls110, S::Rs110, S::Lrs150, S::Rrs150, S::HL30, S::HR30, S::HLs110, S::HRs110, S::T0, S::HC0 } },
        { L::Ch7_1_5_1, "7.1.5.1ch (Tp 30\xc2\xb0 90\xc2\xb0)", "_7_1_5_1ch__Tp_30___90___",
          { S::L30, S::R30, S::C, S::LFE, S::Ls110, S::Rs110, S::Lrs150, S::Rrs150, S::HL30, S::HR30, S::HLs110, S::HRs110, S::T0, S::HC0 } },
        { L::Ch7_0_6, "7.0.6ch (Tp 45\xc2\xb0)", "_7_0_6ch__Tp_45___",
          { S::L30, S::R30, S::C, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Ltf45, S::Rtf45, S::Ltm90, S::Rtm90, S::Ltr135, S::Rtr135 } },
        { L::Ch7_1_6, "7.1.6ch (Tp 45\xc2\xb0)", "_7_1_6ch__Tp_45___",
          { S::L30, S::R30, S::C, S::LFE, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Ltf45, S::Rtf45, S::Ltm90, S::Rtm90, S::Ltr135, S::Rtr135 } },
        { L::Ch9_0_4, "9.0.4ch (Tp 45\xc2\xb0)", "_9_0_4ch__Tp_45___",
          { S::L30, S::R30, S::C, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Lw55, S::Rw55, S::Ltf45, S::Rtf45, S::Ltr135, S::Rtr135 } },
        { L::Ch9_1_4, "9.1.4ch (Tp 45\xc2\xb0)", "_9_1_4ch__Tp_45___",
          { S::L30, S::R30, S::C, S::LFE, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Lw55, S::Rw55, S::Ltf45, S::Rtf45, S::Ltr135, S::Rtr135 } },
        { L::Ch9_0_6, "9.0.6ch (Tp 45\xc2\xb0)", "_9_0_6ch__Tp_45___",
          { S::L30, S::R30, S::C, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Lw55, S::Rw55, S::Ltf45, S::Rtf45, S::Ltm90, S::Rtm90, S::Ltr135, S::Rtr135 } },
        { L::Ch9_1_6, "9.1.6ch (Tp 45\xc2\xb0)", "_9_1_6ch__Tp_45___",
          { S::L30, S::R30, S::C, S::LFE, S::Lss110, S::Rss110, S::Lrs150, S::Rrs150, S::Lw55, S::Rw55, S::Ltf45, S::Rtf45, S::Ltm90, S::Rtm90, S::Ltr135, S::Rtr135 } },
        { L::Ch22_0, "22.0ch", "_22_0ch",
          { S::FL45, S::FR45, S::FC, S::BL135, S::BR135, S::FLc22p5, S::FRc22p5, S::BC180, S::SiL90, S::SiR90,
            S::TpFL45, S::TpFR45, S::TpFC, S::TpC, S::TpBL135, S::TpBR135, S::TpSiL90, S::TpSiR90, S::TpBC180,
            S::BtFC0, S::BtFL45, S::BtFR45 } },
        { L::Ch22_2, "22.2ch", "_22_2ch",
          { S::FL45, S::FR45, S::FC, S::LFEL40, S::BL135, S::BR135, S::FLc22p5, S::FRc22p5, S::BC180, S::LFER40,
            S::SiL90, S::SiR90, S::TpFL45, S::TpFR45, S::TpFC, S::TpC, S::TpBL135, S::TpBR135, S::TpSiL90,
            S::TpSiR90, S::TpBC180, S::BtFC0, S::BtFL45, S::BtFR45 } },
        { L::LFE, "LFE", "LFE",
          { S::LFE } },
        { L::LFE2ch, "LFE2ch", "LFE2ch",
          { S::LFEL40, S::LFER40 } },
    };
    // Only the Hexagonal and Hexagonal+SW rows give label overrides; every other row leaves
    // responseLabels empty, and its speakers keep their badges.
    return rows;
}

// `position` is zero-based within the layout's speaker list, and the stem's number is one-based.
std::string responseStem (const LayoutDefinition& layout, std::size_t position)
{
    // at() throws std::out_of_range when `position` is not below the layout's speaker count, so a
    // bad position fails here rather than reading past the list.
    const auto speaker = layout.speakers.at (position);
    const char* label = getSpeakerDirection (speaker).badge;

    // The loop does not stop at the first match, so if a speaker were renamed twice, the last
    // entry would win. A speaker without an entry keeps its badge.
    for (const auto& [renamed, responseLabel] : layout.responseLabels)
        if (renamed == speaker)
            label = responseLabel;

    // Numbers below 10 are padded to two digits with a leading zero; 10 and above are used as they
    // are.
    const auto number = std::to_string (position + 1);
    // Examples: Hexagonal at position 0 is L30, renamed, giving "Hexagonal_01_FL". 5.1ch at
    // position 3 is LFE, giving "_5_1ch_04_" followed by the LFE badge. 22.0ch at position 9 gives
    // "_22_0ch_10_" followed by that speaker's badge.
    return std::string (layout.responsePrefix) + (number.size() < 2 ? "_0" : "_") + number + "_" + label;
}

} // namespace quorvane
