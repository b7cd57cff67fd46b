#pragma once

#include "model/HeadPose.h"

namespace quorvane
{

/** The head tracker's pose as the engine follows it: each block moves the pose towards the
    tracker's latest by 1 − e^(−block / time constant), along the shorter rotation. Counted in
    samples, so a turn feels the same whatever rate the tracker sends at, and the pose keeps
    settling on the last one while the tracker is silent. Audio thread; allocation-free. */
class HeadPoseSmoother
{
public:
    /** The pose for a block of `numSamples` at `sampleRate`, moving towards `target`. */
    HeadPose follow (const HeadPose& target, float timeConstantMilliseconds, int numSamples, double sampleRate) noexcept;
    /** Starts the next follow() from `pose` (the parameters' pose while no tracker drives). */
    void holdAt (const HeadPose& pose) noexcept;

private:
    Quaternion current;
    HeadPose held;
};

} // namespace quorvane
