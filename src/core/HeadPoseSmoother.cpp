/*
 * Keeps the smoothed head orientation as a quaternion from one audio block to the next: follow()
 * eases it towards a target, and holdAt() resets it.
 */
#include "core/HeadPoseSmoother.h"

#include <cmath>

namespace quorvane
{

HeadPose HeadPoseSmoother::follow (const HeadPose& target, float timeConstantMilliseconds, int numSamples, double sampleRate) noexcept
{
    const auto samples = static_cast<double> (timeConstantMilliseconds) * 0.001 * sampleRate;
    // At 50 ms and 48 kHz the time constant is 2400 samples, so a 480-sample block moves 1 −
    // e^(−0.2) ≈ 0.18 of the way. A zero time constant jumps to the target at once.
    const auto amount = samples > 0.0 ? 1.0 - std::exp (-static_cast<double> (numSamples) / samples) : 1.0;
    current = current.towards (Quaternion::fromPose (target), amount);
    held = current.toPose();
    return held;
}

void HeadPoseSmoother::holdAt (const HeadPose& pose) noexcept
{
    if (pose != held)
    {
        held = pose;
        current = Quaternion::fromPose (pose);
    }
}

} // namespace quorvane
