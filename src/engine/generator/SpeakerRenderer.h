#pragma once

#include "engine/generator/Equaliser.h"
#include "engine/generator/Fft.h"
#include "engine/generator/HrirBank.h"
#include "engine/generator/Resampling.h"
#include "engine/generator/Room.h"
#include "engine/generator/Synthesis.h"
#include "model/SpeakerDirections.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvane::generator
{

/** What rendering one speaker found, for the build-time tool's report. */
struct RenderReport
{
    std::array<double, room::numBands> tailLevelDb {};    // energy of the tail re the direct sound
    std::array<double, 3> correctionDb {};                // room correction at 63, 125 and 250 Hz
    int imageCount = 0;
    double speakerDistance = 0.0;
    bool covered = true;                                  // false: the nearest measurement stood in
};

/** Renders a speaker of the room into a binaural response at the synthesis rate,
    synthesis::length samples per ear. One instance per thread. */
class SpeakerRenderer
{
public:
    SpeakerRenderer (const HrirBank& hrirs, const Equaliser& equaliser);

    /** `seed` draws the diffuse tail's noise. */
    EarSignals render (const SpeakerDirection& speaker, std::uint64_t seed, RenderReport& report);

private:
    const HrirBank& hrirs;
    const Equaliser& equaliser;
    Fft earlyFft { synthesis::earlySize };
    Fft fullFft { synthesis::fullSize };

    std::array<std::vector<double>, room::numSurfaces> logReflection;   // per early bin
    std::vector<double> logAirPerMetre, logRearLoss;                    // per early bin
    std::array<std::vector<double>, room::numBands> bandMasks;          // the tail's bands, per full bin
    std::vector<std::optional<std::array<Spectrum, 2>>> measuredSpectra;

    const std::array<Spectrum, 2>& measuredSpectrum (int m);

    struct Early
    {
        std::array<Spectrum, 2> all;      // direct sound and image sources
        std::array<Spectrum, 2> direct;   // direct sound alone
    };

    Early earlyPart (const SpeakerDirection& speaker, const Vec3& position, const std::vector<room::ImageSource>& images, RenderReport& report);
    Spectrum roomCorrection (const std::array<Spectrum, 2>& inRoom, const std::array<Spectrum, 2>& direct, RenderReport& report);
    std::array<Spectrum, 2> tail (const Vec3& position, const std::vector<room::ImageSource>& images, std::uint64_t seed, RenderReport& report);
};

} // namespace quorvane::generator
