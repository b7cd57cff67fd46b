#include "model/SpeakerDirections.h"

#include <stdexcept>

namespace quorvane
{

const std::vector<SpeakerDirection>& getSpeakerDirections()
{
    // Ear-level speakers sit at 0 degrees; heights follow the layout families:
    //   "(Tp 30)" heights HL30/HR30/HLs110/HRs110 and the front height HC0 at +30,
    //   "(Tp 45)" heights Ltf/Rtf/Ltr/Rtr at +45, the top-middle pair Ltm90/Rtm90 at +65,
    //   T0 and TpC straight overhead,
    //   the cube corners at +/-35, the 22.2 top layer at +35 and its bottom layer at -25,
    //   the low-frequency speakers in front below ear level (-30).
    static const std::vector<SpeakerDirection> table {
        // id                 label      azimuth  elevation  LF only
        { SpeakerID::C,       "C",           0.0,    0.0, false },
        { SpeakerID::L30,     "L30",       -30.0,    0.0, false },
        { SpeakerID::R30,     "R30",        30.0,    0.0, false },
        { SpeakerID::L45,     "L45",       -45.0,    0.0, false },
        { SpeakerID::R45,     "R45",        45.0,    0.0, false },
        { SpeakerID::HL30,    "HL30",      -30.0,   30.0, false },
        { SpeakerID::HR30,    "HR30",       30.0,   30.0, false },
        { SpeakerID::Ls110,   "Ls110",    -110.0,    0.0, false },
        { SpeakerID::Rs110,   "Rs110",     110.0,    0.0, false },
        { SpeakerID::Lss110,  "Lss110",   -110.0,    0.0, false },
        { SpeakerID::Rss110,  "Rss110",    110.0,    0.0, false },
        { SpeakerID::Lrs150,  "Lrs150",   -150.0,    0.0, false },
        { SpeakerID::Rrs150,  "Rrs150",    150.0,    0.0, false },
        { SpeakerID::HLs110,  "HLs110",   -110.0,   30.0, false },
        { SpeakerID::HRs110,  "HRs110",    110.0,   30.0, false },
        { SpeakerID::Ltr135,  "Ltr135",   -135.0,   45.0, false },
        { SpeakerID::Rtr135,  "Rtr135",    135.0,   45.0, false },
        { SpeakerID::Ltf45,   "Ltf45",     -45.0,   45.0, false },
        { SpeakerID::Rtf45,   "Rtf45",      45.0,   45.0, false },
        { SpeakerID::Ltm90,   "Ltm90",     -90.0,   65.0, false },
        { SpeakerID::Rtm90,   "Rtm90",      90.0,   65.0, false },
        { SpeakerID::T0,      "T0",          0.0,   90.0, false },
        { SpeakerID::HC0,     "HC0",         0.0,   30.0, false },
        { SpeakerID::Lw55,    "Lw55",      -55.0,    0.0, false },
        { SpeakerID::Rw55,    "Rw55",       55.0,    0.0, false },
        { SpeakerID::SL90,    "SL90",      -90.0,    0.0, false },
        { SpeakerID::SR90,    "SR90",       90.0,    0.0, false },
        { SpeakerID::BL135,   "BL135",    -135.0,    0.0, false },
        { SpeakerID::BR135,   "BR135",     135.0,    0.0, false },
        { SpeakerID::BL150,   "BL150",    -150.0,    0.0, false },
        { SpeakerID::BR150,   "BR150",     150.0,    0.0, false },
        { SpeakerID::BC180,   "BC180",     180.0,    0.0, false },
        { SpeakerID::BtFL,    "BtFL",      -45.0,  -35.0, false },
        { SpeakerID::BtFR,    "BtFR",       45.0,  -35.0, false },
        { SpeakerID::BtBL,    "BtBL",     -135.0,  -35.0, false },
        { SpeakerID::BtBR,    "BtBR",      135.0,  -35.0, false },
        { SpeakerID::TpFL,    "TpFL",      -45.0,   35.0, false },
        { SpeakerID::TpFR,    "TpFR",       45.0,   35.0, false },
        { SpeakerID::TpBL,    "TpBL",     -135.0,   35.0, false },
        { SpeakerID::TpBR,    "TpBR",      135.0,   35.0, false },
        { SpeakerID::FL45,    "FL45",      -45.0,    0.0, false },
        { SpeakerID::FR45,    "FR45",       45.0,    0.0, false },
        { SpeakerID::FC,      "FC",          0.0,    0.0, false },
        { SpeakerID::FLc22p5, "FLc22p5",   -22.5,    0.0, false },
        { SpeakerID::FRc22p5, "FRc22p5",    22.5,    0.0, false },
        { SpeakerID::SiL90,   "SiL90",     -90.0,    0.0, false },
        { SpeakerID::SiR90,   "SiR90",      90.0,    0.0, false },
        { SpeakerID::TpFL45,  "TpFL45",    -45.0,   35.0, false },
        { SpeakerID::TpFR45,  "TpFR45",     45.0,   35.0, false },
        { SpeakerID::TpFC,    "TpFC",        0.0,   35.0, false },
        { SpeakerID::TpC,     "TpC",         0.0,   90.0, false },
        { SpeakerID::TpBL135, "TpBL135",  -135.0,   35.0, false },
        { SpeakerID::TpBR135, "TpBR135",   135.0,   35.0, false },
        { SpeakerID::TpSiL90, "TpSiL90",   -90.0,   35.0, false },
        { SpeakerID::TpSiR90, "TpSiR90",    90.0,   35.0, false },
        { SpeakerID::TpBC180, "TpBC180",   180.0,   35.0, false },
        { SpeakerID::BtFC0,   "BtFC0",       0.0,  -25.0, false },
        { SpeakerID::BtFL45,  "BtFL45",    -45.0,  -25.0, false },
        { SpeakerID::BtFR45,  "BtFR45",     45.0,  -25.0, false },
        { SpeakerID::LFE,     "LFE",         0.0,  -30.0, true  },
        { SpeakerID::LFEL40,  "LFEL40",    -40.0,  -30.0, true  },
        { SpeakerID::LFER40,  "LFER40",     40.0,  -30.0, true  },
    };
    return table;
}

const SpeakerDirection& getSpeakerDirection (SpeakerID id)
{
    const auto& table = getSpeakerDirections();
    const auto index = static_cast<std::size_t> (static_cast<std::uint32_t> (id));

    if (index >= table.size() || table[index].id != id)
        throw std::out_of_range ("Speaker has no direction.");

    return table[index];
}

} // namespace quorvane
