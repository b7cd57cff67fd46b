#pragma once

#include "Fft.h"

#include <array>
#include <string>
#include <vector>

namespace irgen
{

/** A point or direction in the listener's frame: x ahead, y to the right, z up (metres). */
struct Vec3
{
    double x = 0.0, y = 0.0, z = 0.0;
};

/** Unit vector for an azimuth (degrees, positive to the right) and an elevation (degrees, up). */
Vec3 directionVector (double azimuthRightDegrees, double elevationDegrees);

/** The measured head-related impulse responses, prepared for synthesis.

    Every response is stored "aligned": shifted (by a fractional amount) so that its onset sits at
    sample `alignedOnset`, with the removed delay kept separately. Aligned responses of neighbouring
    directions can be blended without the comb filtering that mixing differently delayed responses
    causes, and a measured direction is reproduced exactly once its delay is put back. */
class HrirSet
{
public:
    static constexpr double sampleRate = 44100.0;
    static constexpr int alignedOnset = 16;

    enum Ear { left = 0, right = 1 };

    /** Reads a SimpleFreeFieldHRIR SOFA file at 44.1 kHz with the left ear as receiver 0.
        Throws std::runtime_error on anything else. */
    explicit HrirSet (const std::string& sofaPath);

    int numMeasurements() const { return static_cast<int> (measurements.size()); }

    const std::vector<double>& aligned (int m, int ear) const { return measurements[static_cast<std::size_t> (m)].aligned[static_cast<std::size_t> (ear)]; }

    /** Arrival at the ear relative to the arrival of frontal sound, in samples at 44.1 kHz
        (negative: earlier than from straight ahead). */
    double relativeDelay (int m, int ear) const { return measurements[static_cast<std::size_t> (m)].onset[static_cast<std::size_t> (ear)] - frontOnset; }

    /** Index of the measured direction closest to `unitDirection`. */
    int nearest (const Vec3& unitDirection) const;

    struct Blend
    {
        std::array<std::vector<double>, 2> aligned;   // per ear
        std::array<double, 2> relativeDelay {};       // per ear, as relativeDelay()
    };

    /** Bilinear blend (between the two nearest elevation rings and, on each ring, the two nearest
        azimuths) of the aligned responses and their delays. */
    Blend interpolate (double azimuthRightDegrees, double elevationDegrees) const;

    /** Solid-angle-weighted mean power spectrum over every measured direction and both ears, on the
        bins of a real transform of size `fftSize` at 44.1 kHz (unsmoothed). */
    std::vector<double> diffuseFieldPower (int fftSize) const;

private:
    struct Measurement
    {
        Vec3 direction;
        double azimuthRight = 0.0;     // degrees, [0, 360)
        double elevation = 0.0;        // degrees
        double weight = 0.0;
        std::array<std::vector<double>, 2> raw;
        std::array<std::vector<double>, 2> aligned;
        std::array<double, 2> onset {};
    };

    struct Ring
    {
        double elevation = 0.0;
        std::vector<int> byAzimuth;    // measurement indices sorted by azimuthRight
    };

    std::vector<Measurement> measurements;
    std::vector<Ring> rings;           // sorted by elevation
    int irLength = 0;
    double frontOnset = 0.0;

    void addRingWeights (const Ring& ring, double weight, std::array<double, 2>& delay,
                         std::array<std::vector<double>, 2>& out, double azimuthRight) const;
};

} // namespace irgen
