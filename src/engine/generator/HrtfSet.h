#pragma once

#include "engine/generator/DirectionGrid.h"

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane
{

/** Why a listener's HRTF file cannot be used, in one line for the editor and the command line. */
class HrtfError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** A listener's head-related impulse responses: one left-ear and one right-ear response per
    measured direction, as a SOFA file ("SimpleFreeFieldHRIR") holds them, checked for use.

    Directions are in the listener's frame as the speaker catalogue gives them: azimuth in degrees
    positive to the right, elevation in degrees positive up (SOFA counts azimuth the other way).

    Which receiver is which ear is taken from the data, not from the receiver positions: several
    published sets state positions that contradict their responses, and a mirrored set swaps the
    whole mix. At lateral directions the ear on the source's side must be louder; when the
    positions disagree with the data a note says so, and a set whose ears cannot be told apart is
    refused.

    Each direction carries the solid angle it stands for (the sphere, or the part of it the set
    covers, shared out as DirectionGrid says), so that averages over the set, such as the
    diffuse-field spectrum, do not over-weight the dense parts of an irregular grid. */
class HrtfSet
{
public:
    struct Measurement
    {
        double azimuth = 0.0;   ///< degrees, positive to the right, in (−180, 180]
        double elevation = 0.0; ///< degrees, positive up
        std::array<double, 3> direction {}; ///< unit vector: x ahead, y right, z up
        std::array<std::vector<float>, 2> ears; ///< left, right
        std::array<double, 2> onset {}; ///< per ear, in samples: where the response begins (generator::OnsetEstimator)
        double solidAngle = 0.0; ///< steradians
    };

    /** Both ears' responses for one direction, getLength() samples each. */
    using Pair = std::array<std::vector<float>, 2>;

    /** What a SOFA file holds, before checking: M directions in SOFA's spherical coordinates
        (azimuth counter-clockwise, elevation, radius), R × N samples per direction. */
    struct Raw
    {
        double sampleRate = 0.0;
        int numDirections = 0, numReceivers = 0, length = 0;
        std::vector<float> positions;         ///< 3 per direction
        std::vector<float> data;              ///< direction-major, then receiver, then sample
        std::vector<float> receiverPositions; ///< 3 per receiver (cartesian), may be empty
    };

    /** Reads and checks a SOFA file; throws HrtfError with a one-line reason for anything that is
        not a usable set (not SOFA, another convention, unreadable, truncated or inconsistent,
        over 200 MB, and every reason of fromRaw). */
    static std::shared_ptr<const HrtfSet> loadSofa (const std::filesystem::path& file);

    /** Checks a set already read: a positive rate, two receivers, at least 6 directions, finite
        data, no direction whose responses are silent, positions that are directions, ears that
        can be told apart. Throws HrtfError. */
    static std::shared_ptr<const HrtfSet> fromRaw (Raw raw);

    double getSampleRate() const noexcept { return sampleRate; }
    int getLength() const noexcept { return length; }
    const std::vector<Measurement>& getMeasurements() const noexcept { return measurements; }

    /** Remarks about the file worth telling the user (receiver positions that contradict the
        data), one per line; empty when there is nothing to say. */
    const std::vector<std::string>& getNotes() const noexcept { return notes; }

    /** Where the measurements lie: solid angles, coverage and how neighbours blend. */
    const generator::DirectionGrid& getGrid() const noexcept { return *grid; }

    /** The measurement nearest to a direction (azimuth right, elevation up, degrees). */
    int nearest (double azimuth, double elevation) const noexcept;

    /** Whether the set has measurements near the direction: within the spacing of its grid
        around there. Outside, a renderer uses the nearest measurement and says so. */
    bool covers (double azimuth, double elevation) const noexcept;

    /** The responses for any direction: at a measured one, the measurement itself; between
        measurements, the blend the grid gives for it, each response with its onset delay removed
        before blending and the blended delay put back, so that neighbours with different delays
        blend without comb filtering. Outside the coverage, the nearest measurement. Not for the
        audio thread. */
    Pair responsesFor (double azimuth, double elevation) const;

private:
    HrtfSet() = default;
    void measureOnsets();

    double sampleRate = 0.0;
    int length = 0;
    std::vector<Measurement> measurements;
    std::optional<generator::DirectionGrid> grid;
    std::vector<std::string> notes;
};

} // namespace quorvane
