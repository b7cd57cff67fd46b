#pragma once

#include "model/HeadPose.h"

namespace quorvane
{

/** The longest piece the engine renders at once: work buffers are prepared for at most this many
    samples, and a longer host block is rendered in pieces of it (memory stays bounded whatever a
    host announces; the convolution is exact for any block length). */
inline constexpr int maximumPieceLength = 8192;

/** What the plug-in's parameters and the host ask of the engine for one block. The processor that
    owns the engine reads them once per host block (atomics only) and hands them down; the
    stages look nothing up. */
struct EngineSettings
{
    float masterGain = 1.0f; ///< linear; exactly 0 at the bottom of the gain range
    bool renderingOn = true; ///< false: the first two channels pass dry ("ZEM On" off, or host bypass)
    bool headTracking = false; ///< the speakers stay in the room while the head turns by `pose`
    HeadPose pose;             ///< the listener's head; used only with headTracking
};

} // namespace quorvane
