#include "Tables.h"

#include <cstdio>
#include <stdexcept>

namespace irgen
{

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
    for (const auto& s : quorvane::getSpeakerDirections())
        if (speaker == s.label)
            return s;

    throw std::runtime_error ("speaker '" + speaker + "' is not in the speaker catalogue");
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
