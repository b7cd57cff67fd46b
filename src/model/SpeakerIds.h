#pragma once

#include <cstdint>

// The speaker and layout identifiers on their own, free of JUCE, for the build tools as well.

namespace quorvane
{

/** Every loudspeaker position the renderer knows. The enumerator's name is the speaker's label. */
enum class SpeakerID : std::int32_t
{
    Invalid = -1,
    C = 0, L30, R30, L45, R45, HL30, HR30, Ls110, Rs110, Lss110, Rss110, Lrs150, Rrs150,
    HLs110, HRs110, Ltr135, Rtr135, Ltf45, Rtf45, Ltm90, Rtm90, T0, HC0, Lw55, Rw55,
    SL90, SR90, BL135, BR135, BL150, BR150, BC180, BtFL, BtFR, BtBL, BtBR, TpFL, TpFR, TpBL, TpBR,
    FL45, FR45, FC, FLc22p5, FRc22p5, SiL90, SiR90, TpFL45, TpFR45, TpFC, TpC, TpBL135, TpBR135,
    TpSiL90, TpSiR90, TpBC180, BtFC0, BtFL45, BtFR45, LFE, LFEL40, LFER40
};

/** Every layout the user can choose. Values run from 0 without gaps in the chooser's order. */
enum class SpeakerLayoutID : std::int32_t
{
    Invalid = -1,
    Stereo = 0, LCR, Quadraphonic, QuadraphonicSW, Ch5_0, Ch5_1, Hexagonal, HexagonalSW,
    Ch7_0, Ch7_1, Octagonal, OctagonalSW, Cube, CubeSW, Ch9_0, Ch9_1,
    Ch5_0_4_Tp30, Ch5_1_4_Tp30, Ch5_0_4_Tp45, Ch5_1_4_Tp45, Ch5_0_4_1, Ch5_1_4_1, Ch5_0_5_1, Ch5_1_5_1,
    Ch7_0_2, Ch7_1_2, Ch7_0_4_Tp30, Ch7_1_4_Tp30, Ch7_0_4_Tp45, Ch7_1_4_Tp45, Ch7_0_5_1, Ch7_1_5_1,
    Ch7_0_6, Ch7_1_6, Ch9_0_4, Ch9_1_4, Ch9_0_6, Ch9_1_6, Ch22_0, Ch22_2, LFE, LFE2ch
};

/** Number of layouts the user can choose (all but Invalid); fixed at compile time because the
    table of embedded responses is an array of this size. */
inline constexpr int numSpeakerLayouts = static_cast<int> (SpeakerLayoutID::LFE2ch) + 1;

/** Product editions; this program is always Quintar. */
enum class Edition : std::int32_t
{
    Quintar = 1
};

} // namespace quorvane
