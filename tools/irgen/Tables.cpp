#include "Tables.h"

#include <cstdio>
#include <stdexcept>

namespace irgen
{

const std::vector<SpeakerDirection>& speakerDirections()
{
    // Azimuth positive to the listener's right, elevation positive upwards, both in degrees.
    // Ear-level speakers sit at 0 degrees; heights follow the layout families:
    //   "(Tp 30)" heights HL30/HR30/HLs110/HRs110 and the front height HC0 at +30,
    //   "(Tp 45)" heights Ltf/Rtf/Ltr/Rtr at +45, the top-middle pair Ltm90/Rtm90 at +65,
    //   T0 and TpC straight overhead,
    //   the cube corners at +/-35, the 22.2 top layer at +35 and its bottom layer at -25,
    //   the low-frequency speakers in front below ear level (-30).
    static const std::vector<SpeakerDirection> table {
        // speaker     azimuth  elevation  LF only
        { "C",            0.0,     0.0,    false },
        { "L30",        -30.0,     0.0,    false },
        { "R30",         30.0,     0.0,    false },
        { "L45",        -45.0,     0.0,    false },
        { "R45",         45.0,     0.0,    false },
        { "HL30",       -30.0,    30.0,    false },
        { "HR30",        30.0,    30.0,    false },
        { "Ls110",     -110.0,     0.0,    false },
        { "Rs110",      110.0,     0.0,    false },
        { "Lss110",    -110.0,     0.0,    false },
        { "Rss110",     110.0,     0.0,    false },
        { "Lrs150",    -150.0,     0.0,    false },
        { "Rrs150",     150.0,     0.0,    false },
        { "HLs110",    -110.0,    30.0,    false },
        { "HRs110",     110.0,    30.0,    false },
        { "Ltr135",    -135.0,    45.0,    false },
        { "Rtr135",     135.0,    45.0,    false },
        { "Ltf45",      -45.0,    45.0,    false },
        { "Rtf45",       45.0,    45.0,    false },
        { "Ltm90",      -90.0,    65.0,    false },
        { "Rtm90",       90.0,    65.0,    false },
        { "T0",           0.0,    90.0,    false },
        { "HC0",          0.0,    30.0,    false },
        { "Lw55",       -55.0,     0.0,    false },
        { "Rw55",        55.0,     0.0,    false },
        { "SL90",       -90.0,     0.0,    false },
        { "SR90",        90.0,     0.0,    false },
        { "BL135",     -135.0,     0.0,    false },
        { "BR135",      135.0,     0.0,    false },
        { "BL150",     -150.0,     0.0,    false },
        { "BR150",      150.0,     0.0,    false },
        { "BC180",      180.0,     0.0,    false },
        { "BtFL",       -45.0,   -35.0,    false },
        { "BtFR",        45.0,   -35.0,    false },
        { "BtBL",      -135.0,   -35.0,    false },
        { "BtBR",       135.0,   -35.0,    false },
        { "TpFL",       -45.0,    35.0,    false },
        { "TpFR",        45.0,    35.0,    false },
        { "TpBL",      -135.0,    35.0,    false },
        { "TpBR",       135.0,    35.0,    false },
        { "FL45",       -45.0,     0.0,    false },
        { "FR45",        45.0,     0.0,    false },
        { "FC",           0.0,     0.0,    false },
        { "FLc22p5",    -22.5,     0.0,    false },
        { "FRc22p5",     22.5,     0.0,    false },
        { "SiL90",      -90.0,     0.0,    false },
        { "SiR90",       90.0,     0.0,    false },
        { "TpFL45",     -45.0,    35.0,    false },
        { "TpFR45",      45.0,    35.0,    false },
        { "TpFC",         0.0,    35.0,    false },
        { "TpC",          0.0,    90.0,    false },
        { "TpBL135",   -135.0,    35.0,    false },
        { "TpBR135",    135.0,    35.0,    false },
        { "TpSiL90",    -90.0,    35.0,    false },
        { "TpSiR90",     90.0,    35.0,    false },
        { "TpBC180",    180.0,    35.0,    false },
        { "BtFC0",        0.0,   -25.0,    false },
        { "BtFL45",     -45.0,   -25.0,    false },
        { "BtFR45",      45.0,   -25.0,    false },
        { "LFE",          0.0,   -30.0,    true  },
        { "LFEL40",     -40.0,   -30.0,    true  },
        { "LFER40",      40.0,   -30.0,    true  },
    };
    return table;
}

const std::vector<Layout>& layouts()
{
    // One row per layout, in SpeakerLayoutID order: resource prefix, then per position
    // { short label used in the resource name, catalogue speaker standing there }.
    static const std::vector<Layout> table {
        { "Stereo", { {"L","L30"}, {"R","R30"} } },
        { "LCR", { {"L","L30"}, {"C","C"}, {"R","R30"} } },
        { "Quadraphonic", { {"L","L45"}, {"R","R45"}, {"BL","BL135"}, {"BR","BR135"} } },
        { "Quadraphonic_SW", { {"L","L45"}, {"R","R45"}, {"BL","BL135"}, {"BR","BR135"}, {"LFE","LFE"} } },
        { "_5_0ch", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"Ls","Ls110"}, {"Rs","Rs110"} } },
        { "_5_1ch", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"LFE","LFE"}, {"Ls","Ls110"}, {"Rs","Rs110"} } },
        { "Hexagonal", { {"FL","L30"}, {"FR","R30"}, {"SL","SL90"}, {"SR","SR90"}, {"BL","BL150"}, {"BR","BR150"} } },
        { "Hexagonal_SW", { {"FL","L30"}, {"FR","R30"}, {"SL","SL90"}, {"SR","SR90"}, {"BL","BL150"}, {"BR","BR150"}, {"LFE","LFE"} } },
        { "_7_0ch", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"Lss","Lss110"}, {"Rss","Rss110"}, {"Lrs","Lrs150"}, {"Rrs","Rrs150"} } },
        { "_7_1ch", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"LFE","LFE"}, {"Lss","Lss110"}, {"Rss","Rss110"}, {"Lrs","Lrs150"}, {"Rrs","Rrs150"} } },
        { "Octagonal", { {"L","L45"}, {"R","R45"}, {"C","C"}, {"BL","BL135"}, {"BR","BR135"}, {"BC","BC180"}, {"SL","SL90"}, {"SR","SR90"} } },
        { "Octagonal_SW", { {"L","L45"}, {"R","R45"}, {"C","C"}, {"BL","BL135"}, {"BR","BR135"}, {"BC","BC180"}, {"SL","SL90"}, {"SR","SR90"}, {"LFE","LFE"} } },
        { "Cube", { {"BtFL","BtFL"}, {"BtFR","BtFR"}, {"BtBL","BtBL"}, {"BtBR","BtBR"}, {"TpFL","TpFL"}, {"TpFR","TpFR"}, {"TpBL","TpBL"}, {"TpBR","TpBR"} } },
        { "Cube_SW", { {"BtFL","BtFL"}, {"BtFR","BtFR"}, {"BtBL","BtBL"}, {"BtBR","BtBR"}, {"TpFL","TpFL"}, {"TpFR","TpFR"}, {"TpBL","TpBL"}, {"TpBR","TpBR"}, {"LFE","LFE"} } },
        { "_9_0ch", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"Lss","Lss110"}, {"Rss","Rss110"}, {"Lrs","Lrs150"}, {"Rrs","Rrs150"}, {"Lw","Lw55"}, {"Rw","Rw55"} } },
        { "_9_1ch", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"LFE","LFE"}, {"Lss","Lss110"}, {"Rss","Rss110"}, {"Lrs","Lrs150"}, {"Rrs","Rrs150"}, {"Lw","Lw55"}, {"Rw","Rw55"} } },
        { "_5_0_4ch__Tp_30___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"Ls","Ls110"}, {"Rs","Rs110"}, {"HL","HL30"}, {"HR","HR30"}, {"HLs","HLs110"}, {"HRs","HRs110"} } },
        { "_5_1_4ch__Tp_30___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"LFE","LFE"}, {"Ls","Ls110"}, {"Rs","Rs110"}, {"HL","HL30"}, {"HR","HR30"}, {"HLs","HLs110"}, {"HRs","HRs110"} } },
        { "_5_0_4ch__Tp_45___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"Ls","Ls110"}, {"Rs","Rs110"}, {"Ltf","Ltf45"}, {"Rtf","Rtf45"}, {"Ltr","Ltr135"}, {"Rtr","Rtr135"} } },
        { "_5_1_4ch__Tp_45___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"LFE","LFE"}, {"Ls","Ls110"}, {"Rs","Rs110"}, {"Ltf","Ltf45"}, {"Rtf","Rtf45"}, {"Ltr","Ltr135"}, {"Rtr","Rtr135"} } },
        { "_5_0_4_1ch__Tp_30___90___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"Ls","Ls110"}, {"Rs","Rs110"}, {"HL","HL30"}, {"HR","HR30"}, {"HLs","HLs110"}, {"HRs","HRs110"}, {"T","T0"} } },
        { "_5_1_4_1ch__Tp_30___90___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"LFE","LFE"}, {"Ls","Ls110"}, {"Rs","Rs110"}, {"HL","HL30"}, {"HR","HR30"}, {"HLs","HLs110"}, {"HRs","HRs110"}, {"T","T0"} } },
        { "_5_0_5_1ch__Tp_30___90___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"Ls","Ls110"}, {"Rs","Rs110"}, {"HL","HL30"}, {"HR","HR30"}, {"HLs","HLs110"}, {"HRs","HRs110"}, {"T","T0"}, {"HC","HC0"} } },
        { "_5_1_5_1ch__Tp_30___90___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"LFE","LFE"}, {"Ls","Ls110"}, {"Rs","Rs110"}, {"HL","HL30"}, {"HR","HR30"}, {"HLs","HLs110"}, {"HRs","HRs110"}, {"T","T0"}, {"HC","HC0"} } },
        { "_7_0_2ch__Tp_45___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"Lss","Lss110"}, {"Rss","Rss110"}, {"Lrs","Lrs150"}, {"Rrs","Rrs150"}, {"Ltm","Ltm90"}, {"Rtm","Rtm90"} } },
        { "_7_1_2ch__Tp_45___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"LFE","LFE"}, {"Lss","Lss110"}, {"Rss","Rss110"}, {"Lrs","Lrs150"}, {"Rrs","Rrs150"}, {"Ltm","Ltm90"}, {"Rtm","Rtm90"} } },
        { "_7_0_4ch__Tp_30___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"Ls","Ls110"}, {"Rs","Rs110"}, {"Lrs","Lrs150"}, {"Rrs","Rrs150"}, {"HL","HL30"}, {"HR","HR30"}, {"HLs","HLs110"}, {"HRs","HRs110"} } },
        { "_7_1_4ch__Tp_30___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"LFE","LFE"}, {"Ls","Ls110"}, {"Rs","Rs110"}, {"Lrs","Lrs150"}, {"Rrs","Rrs150"}, {"HL","HL30"}, {"HR","HR30"}, {"HLs","HLs110"}, {"HRs","HRs110"} } },
        { "_7_0_4ch__Tp_45___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"Lss","Lss110"}, {"Rss","Rss110"}, {"Lrs","Lrs150"}, {"Rrs","Rrs150"}, {"Ltf","Ltf45"}, {"Rtf","Rtf45"}, {"Ltr","Ltr135"}, {"Rtr","Rtr135"} } },
        { "_7_1_4ch__Tp_45___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"LFE","LFE"}, {"Lss","Lss110"}, {"Rss","Rss110"}, {"Lrs","Lrs150"}, {"Rrs","Rrs150"}, {"Ltf","Ltf45"}, {"Rtf","Rtf45"}, {"Ltr","Ltr135"}, {"Rtr","Rtr135"} } },
        { "_7_0_5_1ch__Tp_30___90___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"Ls","Ls110"}, {"Rs","Rs110"}, {"Lrs","Lrs150"}, {"Rrs","Rrs150"}, {"HL","HL30"}, {"HR","HR30"}, {"HLs","HLs110"}, {"HRs","HRs110"}, {"T","T0"}, {"HC","HC0"} } },
        { "_7_1_5_1ch__Tp_30___90___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"LFE","LFE"}, {"Ls","Ls110"}, {"Rs","Rs110"}, {"Lrs","Lrs150"}, {"Rrs","Rrs150"}, {"HL","HL30"}, {"HR","HR30"}, {"HLs","HLs110"}, {"HRs","HRs110"}, {"T","T0"}, {"HC","HC0"} } },
        { "_7_0_6ch__Tp_45___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"Lss","Lss110"}, {"Rss","Rss110"}, {"Lrs","Lrs150"}, {"Rrs","Rrs150"}, {"Ltf","Ltf45"}, {"Rtf","Rtf45"}, {"Ltm","Ltm90"}, {"Rtm","Rtm90"}, {"Ltr","Ltr135"}, {"Rtr","Rtr135"} } },
        { "_7_1_6ch__Tp_45___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"LFE","LFE"}, {"Lss","Lss110"}, {"Rss","Rss110"}, {"Lrs","Lrs150"}, {"Rrs","Rrs150"}, {"Ltf","Ltf45"}, {"Rtf","Rtf45"}, {"Ltm","Ltm90"}, {"Rtm","Rtm90"}, {"Ltr","Ltr135"}, {"Rtr","Rtr135"} } },
        { "_9_0_4ch__Tp_45___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"Lss","Lss110"}, {"Rss","Rss110"}, {"Lrs","Lrs150"}, {"Rrs","Rrs150"}, {"Lw","Lw55"}, {"Rw","Rw55"}, {"Ltf","Ltf45"}, {"Rtf","Rtf45"}, {"Ltr","Ltr135"}, {"Rtr","Rtr135"} } },
        { "_9_1_4ch__Tp_45___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"LFE","LFE"}, {"Lss","Lss110"}, {"Rss","Rss110"}, {"Lrs","Lrs150"}, {"Rrs","Rrs150"}, {"Lw","Lw55"}, {"Rw","Rw55"}, {"Ltf","Ltf45"}, {"Rtf","Rtf45"}, {"Ltr","Ltr135"}, {"Rtr","Rtr135"} } },
        { "_9_0_6ch__Tp_45___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"Lss","Lss110"}, {"Rss","Rss110"}, {"Lrs","Lrs150"}, {"Rrs","Rrs150"}, {"Lw","Lw55"}, {"Rw","Rw55"}, {"Ltf","Ltf45"}, {"Rtf","Rtf45"}, {"Ltm","Ltm90"}, {"Rtm","Rtm90"}, {"Ltr","Ltr135"}, {"Rtr","Rtr135"} } },
        { "_9_1_6ch__Tp_45___", { {"L","L30"}, {"R","R30"}, {"C","C"}, {"LFE","LFE"}, {"Lss","Lss110"}, {"Rss","Rss110"}, {"Lrs","Lrs150"}, {"Rrs","Rrs150"}, {"Lw","Lw55"}, {"Rw","Rw55"}, {"Ltf","Ltf45"}, {"Rtf","Rtf45"}, {"Ltm","Ltm90"}, {"Rtm","Rtm90"}, {"Ltr","Ltr135"}, {"Rtr","Rtr135"} } },
        { "_22_0ch", { {"FL","FL45"}, {"FR","FR45"}, {"FC","FC"}, {"BL","BL135"}, {"BR","BR135"}, {"FLc","FLc22p5"}, {"FRc","FRc22p5"}, {"BC","BC180"}, {"SiL","SiL90"}, {"SiR","SiR90"},
                       {"TpFL","TpFL45"}, {"TpFR","TpFR45"}, {"TpFC","TpFC"}, {"TpC","TpC"}, {"TpBL","TpBL135"}, {"TpBR","TpBR135"}, {"TpSiL","TpSiL90"}, {"TpSiR","TpSiR90"}, {"TpBC","TpBC180"},
                       {"BtFC","BtFC0"}, {"BtFL","BtFL45"}, {"BtFR","BtFR45"} } },
        { "_22_2ch", { {"FL","FL45"}, {"FR","FR45"}, {"FC","FC"}, {"LFE1","LFEL40"}, {"BL","BL135"}, {"BR","BR135"}, {"FLc","FLc22p5"}, {"FRc","FRc22p5"}, {"BC","BC180"}, {"LFE2","LFER40"}, {"SiL","SiL90"}, {"SiR","SiR90"},
                       {"TpFL","TpFL45"}, {"TpFR","TpFR45"}, {"TpFC","TpFC"}, {"TpC","TpC"}, {"TpBL","TpBL135"}, {"TpBR","TpBR135"}, {"TpSiL","TpSiL90"}, {"TpSiR","TpSiR90"}, {"TpBC","TpBC180"},
                       {"BtFC","BtFC0"}, {"BtFL","BtFL45"}, {"BtFR","BtFR45"} } },
        { "LFE", { {"LFE","LFE"} } },
        { "LFE2ch", { {"LFE1","LFEL40"}, {"LFE2","LFER40"} } },
    };
    return table;
}

const SpeakerDirection& findSpeaker (const std::string& speaker)
{
    for (const auto& s : speakerDirections())
        if (speaker == s.speaker)
            return s;

    throw std::runtime_error ("speaker '" + speaker + "' has no direction in the table");
}

static std::string stem (const Layout& layout, std::size_t positionIndex)
{
    char number[8];
    std::snprintf (number, sizeof (number), "%02zu", positionIndex + 1);
    return std::string (layout.prefix) + "_" + number + "_" + layout.positions.at (positionIndex).shortLabel;
}

std::string resourceName (const Layout& layout, std::size_t positionIndex)
{
    return stem (layout, positionIndex) + "_wav";
}

std::string fileName (const Layout& layout, std::size_t positionIndex)
{
    return stem (layout, positionIndex) + ".wav";
}

} // namespace irgen
