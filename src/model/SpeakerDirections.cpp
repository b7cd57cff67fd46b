/*
 * Holds one fixed row per speaker, giving its label, badge, azimuth, elevation and whether it
 * carries only low frequencies, and finds a row by speaker id. The table is a function-local
 * static: it is built on the first call and then shared by reference for the rest of the run. The
 * lookup indexes the table by the id's numeric value instead of searching, so the rows must stay
 * in enumerator order starting with C at index 0. A row that drifts from that order makes the
 * lookup throw rather than return the wrong speaker.
 */
#include "model/SpeakerDirections.h"

#include <stdexcept>

namespace quorvane
{

// Labels are unique but badges are not: L30 and L45 both carry "L", BL135 and BL150 both "BL", and
// TpFL and TpFL45 both "TpFL". Anything keyed by badge, such as icons and response names, treats
// such speakers alike. Invalid has no row. A new enumerator needs its row at the index equal to
// its value, not appended at the end.
const std::vector<SpeakerDirection>& getSpeakerDirections()
{
    // Ear-level speakers sit at 0 degrees; heights follow the layout families:
    //   "(Tp 30)" heights HL30/HR30/HLs110/HRs110 and the front height HC0 at +30,
    //   "(Tp 45)" heights Ltf/Rtf/Ltr/Rtr at +45, the top-middle pair Ltm90/Rtm90 at +65,
    //   T0 and TpC straight overhead,
    //   the cube corners at +/-35, the 22.2 top layer at +35 and its bottom layer at -25,
    //   the low-frequency speakers in front below ear level (-30).
    static const std::vector<SpeakerDirection> table {
        // id                label      badge    azimuth  elevation  LF only
        { SpeakerID::C,       "C",       "C",         0.0,    0.0, false },
        { SpeakerID::L30,     "L30",     "L",       -30.0,    0.0, false },
        { SpeakerID::R30,     "R30",     "R",        30.0,    0.0, false },
        { SpeakerID::L45,     "L45",     "L",       -45.0,    0.0, false },
        { SpeakerID::R45,     "R45",     "R",        45.0,    0.0, false },
        { SpeakerID::HL30,    "HL30",    "HL",      -30.0,   30.0, false },
        { SpeakerID::HR30,    "HR30",    "HR",       30.0,   30.0, false },
        { SpeakerID::Ls110,   "Ls110",   "Ls",     -110.0,    0.0, false },
        { SpeakerID::Rs110,   "Rs110",   "Rs",      110.0,    0.0, false },
        { SpeakerID::Lss110,  "Lss110",  "Lss",    -110.0,    0.0, false },
        { SpeakerID::Rss110,  "Rss110",  "Rss",     110.0,    0.0, false },
        { SpeakerID::Lrs150,  "Lrs150",  "Lrs",    -150.0,    0.0, false },
        { SpeakerID::Rrs150,  "Rrs150",  "Rrs",     150.0,    0.0, false },
        { SpeakerID::HLs110,  "HLs110",  "HLs",    -110.0,   30.0, false },
        { SpeakerID::HRs110,  "HRs110",  "HRs",     110.0,   30.0, false },
        { SpeakerID::Ltr135,  "Ltr135",  "Ltr",    -135.0,   45.0, false },
        { SpeakerID::Rtr135,  "Rtr135",  "Rtr",     135.0,   45.0, false },
        { SpeakerID::Ltf45,   "Ltf45",   "Ltf",     -45.0,   45.0, false },
        { SpeakerID::Rtf45,   "Rtf45",   "Rtf",      45.0,   45.0, false },
        { SpeakerID::Ltm90,   "Ltm90",   "Ltm",     -90.0,   65.0, false },
        { SpeakerID::Rtm90,   "Rtm90",   "Rtm",      90.0,   65.0, false },
        { SpeakerID::T0,      "T0",      "T",         0.0,   90.0, false },
        { SpeakerID::HC0,     "HC0",     "HC",        0.0,   30.0, false },
        { SpeakerID::Lw55,    "Lw55",    "Lw",      -55.0,    0.0, false },
        { SpeakerID::Rw55,    "Rw55",    "Rw",       55.0,    0.0, false },
        { SpeakerID::SL90,    "SL90",    "SL",      -90.0,    0.0, false },
        { SpeakerID::SR90,    "SR90",    "SR",       90.0,    0.0, false },
        { SpeakerID::BL135,   "BL135",   "BL",     -135.0,    0.0, false },
        { SpeakerID::BR135,   "BR135",   "BR",      135.0,    0.0, false },
        { SpeakerID::BL150,   "BL150",   "BL",     -150.0,    0.0, false },
        { SpeakerID::BR150,   "BR150",   "BR",      150.0,    0.0, false },
        { SpeakerID::BC180,   "BC180",   "BC",      180.0,    0.0, false },
        { SpeakerID::BtFL,    "BtFL",    "BtFL",    -45.0,  -35.0, false },
        { SpeakerID::BtFR,    "BtFR",    "BtFR",     45.0,  -35.0, false },
        { SpeakerID::BtBL,    "BtBL",    "BtBL",   -135.0,  -35.0, false },
        { SpeakerID::BtBR,    "BtBR",    "BtBR",    135.0,  -35.0, false },
        { SpeakerID::TpFL,    "TpFL",    "TpFL",    -45.0,   35.0, false },
        { SpeakerID::TpFR,    "TpFR",    "TpFR",     45.0,   35.0, false },
        { SpeakerID::TpBL,    "TpBL",    "TpBL",   -135.0,   35.0, false },
        { SpeakerID::TpBR,    "TpBR",    "TpBR",    135.0,   35.0, false },
        { SpeakerID::FL45,    "FL45",    "FL",      -45.0,    0.0, false },
        { SpeakerID::FR45,    "FR45",    "FR",       45.0,    0.0, false },
        { SpeakerID::FC,      "FC",      "FC",        0.0,    0.0, false },
        { SpeakerID::FLc22p5, "FLc22p5", "FLc",     -22.5,    0.0, false },
        { SpeakerID::FRc22p5, "FRc22p5", "FRc",      22.5,    0.0, false },
        { SpeakerID::SiL90,   "SiL90",   "SiL",     -90.0,    0.0, false },
        { SpeakerID::SiR90,   "SiR90",   "SiR",      90.0,    0.0, false },
        { SpeakerID::TpFL45,  "TpFL45",  "TpFL",    -45.0,   35.0, false },
        { SpeakerID::TpFR45,  "TpFR45",  "TpFR",     45.0,   35.0, false },
        { SpeakerID::TpFC,    "TpFC",    "TpFC",      0.0,   35.0, false },
        { SpeakerID::TpC,     "TpC",     "TpC",       0.0,   90.0, false },
        { SpeakerID::TpBL135, "TpBL135", "TpBL",   -135.0,   35.0, false },
        { SpeakerID::TpBR135, "TpBR135", "TpBR",    135.0,   35.0, false },
        { SpeakerID::TpSiL90, "TpSiL90", "TpSiL",   -90.0,   35.0, false },
        { SpeakerID::TpSiR90, "TpSiR90", "TpSiR",    90.0,   35.0, false },
        { SpeakerID::TpBC180, "TpBC180", "TpBC",    180.0,   35.0, false },
        { SpeakerID::BtFC0,   "BtFC0",   "BtFC",      0.0,  -25.0, false },
        { SpeakerID::BtFL45,  "BtFL45",  "BtFL",    -45.0,  -25.0, false },
        { SpeakerID::BtFR45,  "BtFR45",  "BtFR",     45.0,  -25.0, false },
        { SpeakerID::LFE,     "LFE",     "LFE",       0.0,  -30.0, true  },
        { SpeakerID::LFEL40,  "LFEL40",  "LFE1",    -40.0,  -30.0, true  },
        { SpeakerID::LFER40,  "LFER40",  "LFE2",     40.0,  -30.0, true  },
    };
    // The static is initialised only once, even when several threads make the first call together,
    // so callers may keep the returned reference for the program's life.
    return table;
}

// Finds the row in constant time. For example, SpeakerID::R30 has value 2, table[2].id is R30, and
// that row is returned.
const SpeakerDirection& getSpeakerDirection (SpeakerID id)
{
    const auto& table = getSpeakerDirections();
    // Going through uint32_t turns Invalid (-1) into 4294967295, so the single size check below
    // also rejects negative ids.
    const auto index = static_cast<std::size_t> (static_cast<std::uint32_t> (id));

    // The id comparison catches a table whose rows no longer match the enumerators' values. A
    // misplaced row then throws std::out_of_range instead of handing back another speaker's
    // direction.
    if (index >= table.size() || table[index].id != id)
        throw std::out_of_range ("Speaker has no direction.");

    // The reference points into the static table, so it stays valid after the call.
    return table[index];
}

} // namespace quorvane
