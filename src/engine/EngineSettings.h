#pragma once

namespace quorvane
{

/** What the plug-in's parameters and the host ask of the engine for one block. The processor that
    owns the engine reads them once per host block (atomics only) and hands them down; the
    stages look nothing up. */
struct EngineSettings
{
    float masterGain = 1.0f; ///< linear; exactly 0 at the bottom of the gain range
    bool renderingOn = true; ///< false: the first two channels pass dry ("ZEM On" off, or host bypass)
};

} // namespace quorvane
