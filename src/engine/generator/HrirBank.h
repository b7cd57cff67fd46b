#pragma once

#include "engine/generator/Geometry.h"
#include "engine/generator/HrtfSet.h"

#include <array>
#include <vector>

namespace quorvane::generator
{

/** An HRTF set's measurements prepared for synthesis: at the synthesis rate (converted with
    libsoxr when the set has another), at most synthesis::maximumHrirLength long, each stored
    "aligned" with its removed delay kept.

    An aligned response is shifted (by a fractional amount) so that its onset sits at
    synthesis::alignedOnset. Aligned responses of neighbouring directions blend without the comb
    filtering that mixing differently delayed responses causes, and a measured direction is
    reproduced exactly once its delay is put back. Immutable once made. */
class HrirBank
{
public:
    explicit HrirBank (const HrtfSet& set);

    int numMeasurements() const noexcept { return static_cast<int> (measurements.size()); }

    const std::vector<double>& aligned (int m, int ear) const { return measurements[static_cast<std::size_t> (m)].aligned[static_cast<std::size_t> (ear)]; }

    /** Arrival at the ear relative to the arrival of frontal sound, in samples at the synthesis
        rate (negative: earlier than from straight ahead). */
    double relativeDelay (int m, int ear) const { return measurements[static_cast<std::size_t> (m)].onset[static_cast<std::size_t> (ear)] - frontOnset; }

    /** The measurement nearest to a unit vector. */
    int nearest (const Vec3& unitDirection) const noexcept { return grid.nearest (unitDirection); }

    struct Blend
    {
        std::array<std::vector<double>, 2> aligned;   // per ear
        std::array<double, 2> relativeDelay {};       // per ear, as relativeDelay()
        bool covered = true;                          // false: the nearest measurement stood in
    };

    /** The aligned responses and delays of the set's grid's blend for a direction. */
    Blend interpolate (double azimuth, double elevation) const;

    /** Solid-angle-weighted mean power spectrum over every measurement and both ears, on the bins
        of a transform of `fftSize` points at the synthesis rate (unsmoothed). */
    std::vector<double> diffuseFieldPower (int fftSize) const;

private:
    struct Measurement
    {
        std::array<std::vector<double>, 2> raw;
        std::array<std::vector<double>, 2> aligned;
        std::array<double, 2> onset {};
        double solidAngle = 0.0;
    };

    const DirectionGrid& grid;
    std::vector<Measurement> measurements;
    int irLength = 0;
    double frontOnset = 0.0;
};

} // namespace quorvane::generator
