/*
 * Loads a SOFA file into memory, hands it to libmysofa, checks the SimpleFreeFieldHRIR convention
 * and that every array matches its stated dimensions, and copies what it holds into a Raw record.
 * fromRaw checks that record, turns azimuths to the right-positive convention, measures onsets,
 * decides from lateral loudness which receiver is the left ear and swaps the ears if needed, then
 * builds the direction grid that gives each measurement its direction and solid angle.
 * responsesFor, nearest and covers all rely on that grid, so they are usable only on a set fromRaw
 * finished. loadSofa puts the file name in front of every error fromRaw throws.
 */
#include "engine/generator/HrtfSet.h"

#include "engine/generator/Fft.h"
#include "engine/generator/Onset.h"

#include <mysofa.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numeric>
#include <system_error>

namespace quorvane
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double toRadians = pi / 180.0;
// 200 × 1024 × 1024 = 209,715,200 bytes; the LL suffix keeps the product in 64 bits.
constexpr std::int64_t maximumFileBytes = 200LL * 1024 * 1024;
// fromRaw refuses sets with fewer directions than this.
constexpr int minimumDirections = 6;
// fromRaw refuses any rate above this, and any rate that is zero, negative or not a number.
constexpr double maximumSampleRate = 768000.0;

// Lateral directions that decide the ears: at least this far from the median plane, at most
// this far above or below the horizon; the ear facing the source must be this much louder.
constexpr double lateralFrom = 45.0, lateralTo = 135.0, lateralElevation = 45.0;
// The mean level difference on the left side minus that on the right side must reach this
// magnitude.
constexpr double earDecisionDecibels = 3.0;

// Sums squares in double; a result of zero marks a silent response, which fromRaw refuses.
double energyOf (const std::vector<float>& samples)
{
    return std::accumulate (samples.begin(), samples.end(), 0.0, [] (double sum, float x) { return sum + static_cast<double> (x) * x; });
}

// Lets unique_ptr release the libmysofa handle with mysofa_free on every exit from loadSofa,
// throws included.
struct SofaDeleter
{
    void operator() (MYSOFA_HRTF* hrtf) const { mysofa_free (hrtf); }
};

// An absent attribute gives an empty string, so callers compare without checking for null; the
// const_cast is there because mysofa_getAttribute takes a non-const name.
std::string attribute (MYSOFA_ATTRIBUTE* attributes, const char* name)
{
    const auto* value = mysofa_getAttribute (attributes, const_cast<char*> (name));
    return value != nullptr ? std::string (value) : std::string();
}

// Case-insensitive; any other Type, or none at all, is read as spherical.
bool isCartesian (const MYSOFA_ARRAY& array)
{
    auto type = attribute (array.attributes, "Type");
    std::transform (type.begin(), type.end(), type.begin(), [] (unsigned char c) { return static_cast<char> (std::tolower (c)); });
    return type == "cartesian";
}

/** Spherical (azimuth counter-clockwise, elevation, radius), as SOFA stores it, from cartesian. */
std::array<float, 3> toSpherical (const float* xyz)
{
    // For example (0, 1, 0) gives azimuth 90 (to the left in SOFA's counter-clockwise count),
    // elevation 0, radius 1.
    const auto x = static_cast<double> (xyz[0]), y = static_cast<double> (xyz[1]), z = static_cast<double> (xyz[2]);
    return { static_cast<float> (std::atan2 (y, x) / toRadians),
             static_cast<float> (std::atan2 (z, std::hypot (x, y)) / toRadians),
             static_cast<float> (std::sqrt (x * x + y * y + z * z)) };
}
} // namespace

std::shared_ptr<const HrtfSet> HrtfSet::loadSofa (const std::filesystem::path& file)
{
    const auto name = file.filename().string();

    // The error_code overloads turn filesystem failures into these messages instead of
    // std::filesystem exceptions.
    std::error_code fileError;
    if (! std::filesystem::is_regular_file (file, fileError))
        throw HrtfError (name + ": the file does not exist");
    // When file_size fails, fileError is set, the size check is skipped and the failure is
    // reported by the check below.
    const auto size = std::filesystem::file_size (file, fileError);
    if (! fileError && size > static_cast<std::uintmax_t> (maximumFileBytes))
        throw HrtfError (name + ": over 200 MB, too large for an HRTF set");

    std::vector<char> bytes;
    // A stream that did not open leaves bytes empty, which the next check refuses.
    if (std::ifstream stream { file, std::ios::binary })
        bytes.assign (std::istreambuf_iterator<char> (stream), std::istreambuf_iterator<char>());
    if (fileError || bytes.empty())
        throw HrtfError (name + ": the file is empty or cannot be read");

    int error = 0;
    // The unique_ptr frees the handle on every later throw.
    const std::unique_ptr<MYSOFA_HRTF, SofaDeleter> sofa (mysofa_load_data (bytes.data(), bytes.size(), &error));
    // A null handle and a nonzero error code are each refused.
    if (sofa == nullptr || error != MYSOFA_OK)
        throw HrtfError (name + ": not a readable SOFA file (damaged, truncated or another format)");

    const auto convention = attribute (sofa->attributes, "SOFAConventions");
    // An exact, case-sensitive match.
    if (convention != "SimpleFreeFieldHRIR")
        throw HrtfError (name + ": a SOFA file of the \"" + convention + "\" convention, not \"SimpleFreeFieldHRIR\"");

    // libmysofa accepts files whose arrays disagree with their own dimensions; nothing is read
    // from an array before its size is checked.
    const auto m = static_cast<size_t> (sofa->M), r = static_cast<size_t> (sofa->R), n = static_cast<size_t> (sofa->N);
    // M, R and N must be nonzero and DataIR must hold exactly M × R × N values: 800 directions, 2
    // receivers and 256 samples need 409,600.
    if (m == 0 || r == 0 || n == 0 || sofa->DataIR.values == nullptr || sofa->DataIR.elements != m * r * n)
        throw HrtfError (name + ": its responses are missing or do not match its dimensions");
    if (sofa->SourcePosition.values == nullptr || sofa->SourcePosition.elements != 3 * m)
        throw HrtfError (name + ": its source positions are missing or do not match its directions");
    // Only the first value is used.
    if (sofa->DataSamplingRate.values == nullptr || sofa->DataSamplingRate.elements < 1)
        throw HrtfError (name + ": it states no sample rate");

    Raw raw;
    raw.sampleRate = sofa->DataSamplingRate.values[0];
    raw.numDirections = static_cast<int> (m);
    raw.numReceivers = static_cast<int> (r);
    raw.length = static_cast<int> (n);
    // Copied so that Raw owns its data once the libmysofa handle is freed.
    raw.data.assign (sofa->DataIR.values, sofa->DataIR.values + m * r * n);

    const auto sourcesCartesian = isCartesian (sofa->SourcePosition);
    for (size_t i = 0; i < m; ++i)
    {
        const auto* p = sofa->SourcePosition.values + 3 * i;
        // Spherical positions are copied as they are, radius included; cartesian ones are
        // converted first.
        const auto spherical = sourcesCartesian ? toSpherical (p) : std::array<float, 3> { p[0], p[1], p[2] };
        raw.positions.insert (raw.positions.end(), spherical.begin(), spherical.end());
    }

    // Receiver positions only serve to say when they contradict the data.
    if (sofa->ReceiverPosition.values != nullptr && sofa->ReceiverPosition.elements == 3 * r)
    {
        // Missing or wrongly sized receiver positions are ignored: raw.receiverPositions stays
        // empty and fromRaw skips its comparison.
        const auto receiversCartesian = isCartesian (sofa->ReceiverPosition);
        for (size_t i = 0; i < r; ++i)
        {
            const auto* p = sofa->ReceiverPosition.values + 3 * i;
            if (receiversCartesian)
                raw.receiverPositions.insert (raw.receiverPositions.end(), p, p + 3);
            else
            {
                // directionOf takes azimuth positive to the right, so the SOFA azimuth is negated
                // going in and y is negated coming out, which gives cartesian values with y to the
                // left as SOFA stores them.
                const auto d = generator::directionOf (-static_cast<double> (p[0]), static_cast<double> (p[1]));
                raw.receiverPositions.insert (raw.receiverPositions.end(), { static_cast<float> (d[0]), static_cast<float> (-d[1]), static_cast<float> (d[2]) });
            }
        }
    }

    try
    {
        return fromRaw (std::move (raw));
    }
    catch (const HrtfError& e)
    {
        // Puts the file name in front of fromRaw's reason.
        throw HrtfError (name + ": " + e.what());
    }
}

std::shared_ptr<const HrtfSet> HrtfSet::fromRaw (Raw raw)
{
    // Written as a negated conjunction so that a NaN rate fails too.
    if (! (raw.sampleRate > 0.0 && raw.sampleRate <= maximumSampleRate))
        throw HrtfError ("its sample rate is not a usable rate");
    if (raw.numReceivers != 2)
        throw HrtfError ("it has " + std::to_string (raw.numReceivers) + " receivers, not two ears");
    if (raw.numDirections < minimumDirections)
        throw HrtfError ("it has " + std::to_string (raw.numDirections) + " directions, fewer than " + std::to_string (minimumDirections));
    // Three coordinates per direction and, for data, two receivers × length samples per direction.
    if (raw.length < 1 || raw.positions.size() != 3u * static_cast<size_t> (raw.numDirections)
        || raw.data.size() != 2u * static_cast<size_t> (raw.numDirections) * static_cast<size_t> (raw.length))
        throw HrtfError ("its responses do not match its dimensions");
    if (! std::all_of (raw.data.begin(), raw.data.end(), [] (float x) { return std::isfinite (x); }))
        throw HrtfError ("its responses hold values that are not numbers");

    // Made with new because the constructor is private, out of reach of make_shared.
    auto set = std::shared_ptr<HrtfSet> (new HrtfSet());
    set->sampleRate = raw.sampleRate;
    set->length = raw.length;
    set->measurements.resize (static_cast<size_t> (raw.numDirections));

    for (size_t i = 0; i < set->measurements.size(); ++i)
    {
        const auto sofaAzimuth = static_cast<double> (raw.positions[3 * i]);
        const auto elevation = static_cast<double> (raw.positions[3 * i + 1]);
        // The 0.001 tolerance lets values rounded just past a pole through; the clamp below brings
        // them to ±90.
        if (! std::isfinite (sofaAzimuth) || ! std::isfinite (elevation) || std::abs (elevation) > 90.001)
            throw HrtfError ("direction " + std::to_string (i + 1) + " is not a direction");

        auto& measurement = set->measurements[i];
        // SOFA counts azimuth counter-clockwise (to the left); the catalogue to the right.
        measurement.azimuth = -std::remainder (sofaAzimuth, 360.0);
        // SOFA 180 has a remainder of 180, which negates to −180 and becomes 180 here, keeping the
        // range (−180, 180].
        if (measurement.azimuth <= -180.0)
            measurement.azimuth += 360.0;
        measurement.elevation = std::clamp (elevation, -90.0, 90.0);

        for (size_t ear = 0; ear < 2; ++ear)
        {
            // Data runs direction-major, then receiver, so direction i, ear e starts at (2i + e) ×
            // length.
            const auto* first = raw.data.data() + (2 * i + ear) * static_cast<size_t> (raw.length);
            measurement.ears[ear].assign (first, first + raw.length);
            if (energyOf (measurement.ears[ear]) <= 0.0)
                throw HrtfError ("direction " + std::to_string (i + 1) + " has a silent response");
        }
    }

    // Must run before the ear swap below, which exchanges onsets together with the responses they
    // belong to.
    set->measureOnsets();

    // Which receiver is the left ear: the one louder for sources on the left.
    double leftSide = 0.0, rightSide = 0.0;
    int numLeft = 0, numRight = 0;
    for (const auto& measurement : set->measurements)
    {
        // Only directions with |azimuth| from 45 to 135 and |elevation| up to 45 vote.
        const auto side = std::abs (measurement.azimuth);
        if (side < lateralFrom || side > lateralTo || std::abs (measurement.elevation) > lateralElevation)
            continue;

        // Both energies are positive here because silent responses were refused above.
        const auto receiver0OverReceiver1 = 10.0 * std::log10 (energyOf (measurement.ears[0]) / energyOf (measurement.ears[1]));
        (measurement.azimuth < 0.0 ? leftSide : rightSide) += receiver0OverReceiver1;
        ++(measurement.azimuth < 0.0 ? numLeft : numRight);
    }

    // A side with no votes would divide by zero below.
    if (numLeft == 0 || numRight == 0)
        throw HrtfError ("it has no directions to the left and to the right of the head, so its ears cannot be told apart");

    // For example +8 dB averaged on the left and −7 dB on the right give 15: receiver 0 is the
    // left ear. With the receivers exchanged, both signs flip and the score is negative.
    const auto score = leftSide / numLeft - rightSide / numRight;
    if (std::abs (score) < earDecisionDecibels)
        throw HrtfError ("its two ears hear lateral sources alike, so they cannot be told apart");

    const auto receiver0IsLeft = score > 0.0;
    if (! receiver0IsLeft)
        for (auto& measurement : set->measurements)
        {
            std::swap (measurement.ears[0], measurement.ears[1]);
            std::swap (measurement.onset[0], measurement.onset[1]);
        }

    // SOFA's y axis points to the listener's left.
    if (raw.receiverPositions.size() == 6 && raw.receiverPositions[1] != raw.receiverPositions[4])
    {
        // SOFA's y grows towards the left, so the larger y marks the left receiver; this only adds
        // a note, since the data decided.
        const auto positionsSayReceiver0IsLeft = raw.receiverPositions[1] > raw.receiverPositions[4];
        if (positionsSayReceiver0IsLeft != receiver0IsLeft)
            set->notes.push_back (std::string ("The file places receiver 0 at the ") + (positionsSayReceiver0IsLeft ? "left" : "right")
                                  + " ear, but its responses are those of the " + (receiver0IsLeft ? "left" : "right")
                                  + " ear; the responses were followed.");
    }

    // Built from the converted azimuths and clamped elevations, in the order of measurements, so
    // grid index i is measurement i.
    std::vector<generator::DirectionGrid::Point> points;
    for (const auto& measurement : set->measurements)
        points.push_back ({ measurement.azimuth, measurement.elevation });
    // The grid exists only from here on; getGrid, nearest, covers and responsesFor all dereference
    // it.
    set->grid.emplace (points);
    for (size_t i = 0; i < set->measurements.size(); ++i)
    {
        set->measurements[i].direction = set->grid->direction (static_cast<int> (i));
        set->measurements[i].solidAngle = set->grid->solidAngle (static_cast<int> (i));
    }

    return set;
}

void HrtfSet::measureOnsets()
{
    // One estimator serves every response, since all share the set's length.
    generator::OnsetEstimator onsetOf (length);
    std::vector<double> samples;
    for (auto& measurement : measurements)
        for (size_t ear = 0; ear < 2; ++ear)
        {
            samples.assign (measurement.ears[ear].begin(), measurement.ears[ear].end());
            measurement.onset[ear] = onsetOf (samples);
        }
}

HrtfSet::Pair HrtfSet::responsesFor (double azimuth, double elevation) const
{
    const auto weights = grid->blend (azimuth, elevation);
    // A single weight, at a measured direction or outside the coverage, returns that measurement
    // untouched.
    if (weights.size() == 1)
        return measurements[static_cast<size_t> (weights.front().index)].ears;

    const auto size = generator::transformSizeFor (length);
    generator::Fft fft (size);
    std::vector<double> samples;

    Pair result;
    for (size_t ear = 0; ear < 2; ++ear)
    {
        // The weighted mean of the neighbours' onsets becomes the blend's onset.
        double blendedOnset = 0.0;
        for (const auto& w : weights)
            blendedOnset += w.weight * measurements[static_cast<size_t> (w.index)].onset[ear];

        generator::Spectrum sum (static_cast<size_t> (fft.numBins()));
        for (const auto& w : weights)
        {
            const auto& m = measurements[static_cast<size_t> (w.index)];
            samples.assign (m.ears[ear].begin(), m.ears[ear].end());
            const auto spectrum = fft.forward (samples);

            // Moved from its own onset to the blended one in one phase term.
            const auto shift = m.onset[ear] - blendedOnset;
            for (size_t bin = 0; bin < sum.size(); ++bin)
                sum[bin] += w.weight * spectrum[bin] * std::polar (1.0, 2.0 * pi * static_cast<double> (bin) * shift / size);
        }

        // The DC and Nyquist bins of a real signal must be real; a fractional shift leaves the
        // Nyquist bin complex, so its imaginary part is dropped.
        sum.front().imag (0.0);
        sum.back().imag (0.0);
        const auto blended = fft.inverse (sum);
        // Only the first length samples are kept, as long as the input responses.
        result[ear].resize (static_cast<size_t> (length));
        for (int i = 0; i < length; ++i)
            result[ear][static_cast<size_t> (i)] = static_cast<float> (blended[static_cast<size_t> (i)]);
    }

    return result;
}

int HrtfSet::nearest (double azimuth, double elevation) const noexcept
{
    // directionOf turns azimuth and elevation in degrees into the unit vector the grid searches.
    return grid->nearest (generator::directionOf (azimuth, elevation));
}

bool HrtfSet::covers (double azimuth, double elevation) const noexcept
{
    return grid->covers (generator::directionOf (azimuth, elevation));
}

} // namespace quorvane
