#pragma once

#include <cmath>

namespace quorvane
{

/** The plug-in's output never leaves ±2.0 (+6 dBFS): a fault anywhere upstream must not reach
    the engineer's ears at full scale. */
inline constexpr float outputLimit = 2.0f;

/** Far above any real signal (+120 dBFS) and far below where the convolution's sums could
    overflow into infinity. */
inline constexpr float inputLimit = 1.0e6f;

/** Input that is not finite would live on in the convolution's state and the meters for good:
    it becomes silence before anything keeps it, and huge values are held at the input limit. */
inline void sanitiseInput (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = samples[i];
        samples[i] = std::isfinite (x) ? (x > inputLimit ? inputLimit : (x < -inputLimit ? -inputLimit : x)) : 0.0f;
    }
}

/** Holds the output within ±outputLimit and turns NaN into silence (a plain clip passes NaN on,
    or turns it into full scale, depending on the operand order of its min and max). */
inline void limitOutput (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = samples[i];
        samples[i] = x >= -outputLimit ? (x <= outputLimit ? x : outputLimit) : (x < -outputLimit ? -outputLimit : 0.0f);
    }
}

} // namespace quorvane
