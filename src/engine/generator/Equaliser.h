#pragma once

#include "engine/generator/Fft.h"
#include "engine/generator/HrirBank.h"

#include <vector>

namespace quorvane::generator
{

/** Diffuse-field equalisation of an HRTF set, on the bins of the full-size transform. */
class Equaliser
{
public:
    explicit Equaliser (const HrirBank& hrirs);

    /** Minimum-phase filter that turns the solid-angle average of all measured responses into
        `target()`; boosts are capped so that the band edges of the measurement are not blown up. */
    const Spectrum& filter() const noexcept { return eq; }

    /** What a diffuse field sounds like after equalisation: flat, with a 25 Hz second-order
        high-pass and an 18 kHz fourth-order low-pass (Butterworth, analog prototypes). */
    const Spectrum& target() const noexcept { return targetResponse; }

    /** Power of the equalised diffuse field relative to `target()` at the given frequency, in dB:
        zero where the equaliser was not limited. */
    double residualDb (double frequency) const;

private:
    Spectrum eq;
    Spectrum targetResponse;
    std::vector<double> residual;
};

} // namespace quorvane::generator
