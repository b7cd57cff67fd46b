#pragma once

#include "engine/generator/Resampling.h"

#include <array>

namespace quorvane::generator
{

/** The level of pink noise (synthesis::pinkLow … pinkHigh) fed to the two speakers of "Stereo",
    rendered (both speakers summed at each ear) relative to bypassed (each input straight to its
    ear), in dB per ear. Computed exactly from the responses' spectra: the value a long noise
    measurement converges to. */
struct StereoLoudness
{
    std::array<double, 2> coherentDb {};     // the same noise on both inputs
    std::array<double, 2> incoherentDb {};   // independent noise on the two inputs

    /** The same noise comes out louder than independent noise (the two speakers add in phase in
        the bass); the gain that keeps the level splits that difference, and the one between the
        ears, evenly. */
    double meanDb() const noexcept { return 0.25 * (coherentDb[0] + coherentDb[1] + incoherentDb[0] + incoherentDb[1]); }
};

/** `left` and `right` are the responses of the left and the right speaker at `sampleRate`. */
StereoLoudness stereoLoudness (const EarSignals& left, const EarSignals& right, double sampleRate);

} // namespace quorvane::generator
