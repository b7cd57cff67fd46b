/*
 * Turns a SOFA file of the SimpleFreeFieldHRIR convention into measured head-related responses:
 * loadSofa reads it with libmysofa, checks every array against its stated dimensions and hands a
 * Raw copy to fromRaw. fromRaw validates that copy, makes azimuths count to the right, measures
 * each response's onset and decides which receiver is the left ear from lateral level differences.
 * It also derives a coverage radius from the grid's spacing and a solid angle for each
 * measurement. responsesFor, nearest and covers answer queries from the stored unit vectors and
 * onsets; responsesFor blends the three nearest measurements in the frequency domain after
 * aligning their onsets.
 */
#include "engine/HrtfSet.h"

#include "engine/RealFft.h"

#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quorvane
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double toRadians = pi / 180.0;
// Checked against the file's size before the file is read into memory.
constexpr std::int64_t maximumFileBytes = 200LL * 1024 * 1024;
constexpr int minimumDirections = 6;
// fromRaw accepts rates above 0 and up to this value.
constexpr double maximumSampleRate = 768000.0;

// Lateral directions that decide the ears: at least this far from the median plane, at most
// this far above or below the horizon; the ear facing the source must be this much louder.
constexpr double lateralFrom = 45.0, lateralTo = 135.0, lateralElevation = 45.0;
// The averaged receiver-0-over-receiver-1 level must differ between left and right lateral sources
// by at least this much.
constexpr double earDecisionDecibels = 3.0;

// The sphere is shared out among the measurements on this many evenly spread points.
constexpr int sharingPoints = 16384;

// Directions closer than this to a measurement are that measurement.
constexpr double sameDirectionRadians = 1.0e-6;

// Returns the smallest power of two, starting from 16, that is at least twice the length; for
// example, 200 or 256 samples give 512. At least half of each frame is therefore zero padding,
// which gives the shifts in responsesFor room before they wrap around the frame.
int transformSizeFor (int length)
{
    int size = 16;
    while (size < 2 * length)
        size *= 2;
    return size;
}

/** Where a response begins: the first crossing of a tenth of its peak, between samples by linear
    interpolation. It need not be the true arrival, only consistent between directions: it is
    removed before blending and put back after. */
double onsetOf (const std::vector<float>& x)
{
    float peak = 0.0f;
    for (const auto v : x)
        peak = std::max (peak, std::abs (v));

    // The threshold is a tenth of the absolute peak; a silent response gives a threshold of 0,
    // which is met at sample 0.
    const auto threshold = 0.1f * peak;
    for (size_t i = 0; i < x.size(); ++i)
    {
        if (std::abs (x[i]) >= threshold)
        {
            if (i == 0)
                return 0.0;
            const auto a = std::abs (x[i - 1]), b = std::abs (x[i]);
            // The previous sample lies below the threshold and this one at or above it, so b > a
            // and the division is defined. For example, a = 0.05, b = 0.2 and threshold 0.1 at i =
            // 5 give 4 + 0.05/0.15 ≈ 4.33.
            return static_cast<double> (i - 1) + static_cast<double> ((threshold - a) / (b - a));
        }
    }
    return 0.0;
}

// Returns a unit vector with x forward, y toward positive (rightward) azimuth and z up; for
// example, azimuth 90 and elevation 0 give (0, 1, 0).
std::array<double, 3> directionOf (double azimuthRight, double elevation)
{
    const auto az = azimuthRight * toRadians, el = elevation * toRadians;
    return { std::cos (el) * std::cos (az), std::cos (el) * std::sin (az), std::sin (el) };
}

double dot (const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

double energyOf (const std::vector<float>& samples)
{
    return std::accumulate (samples.begin(), samples.end(), 0.0, [] (double sum, float x) { return sum + static_cast<double> (x) * x; });
}

// Lets the unique_ptr free the libmysofa structure on every exit, including the throws below.
struct SofaDeleter
{
    void operator() (MYSOFA_HRTF* hrtf) const { mysofa_free (hrtf); }
};

// A missing attribute yields an empty string; mysofa_getAttribute takes a non-const name, hence
// the cast.
std::string attribute (MYSOFA_ATTRIBUTE* attributes, const char* name)
{
    const auto* value = mysofa_getAttribute (attributes, const_cast<char*> (name));
    return value != nullptr ? std::string (value) : std::string();
}

// Any other Type, or none, is read as spherical.
bool isCartesian (const MYSOFA_ARRAY& array)
{
    return juce::String (attribute (array.attributes, "Type")).equalsIgnoreCase ("cartesian");
}

/** Spherical (azimuth counter-clockwise, elevation, radius), as SOFA stores it, from cartesian. */
std::array<float, 3> toSpherical (const float* xyz)
{
    // For example, (0, 1, 0) gives azimuth 90, elevation 0 and radius 1.
    const auto x = static_cast<double> (xyz[0]), y = static_cast<double> (xyz[1]), z = static_cast<double> (xyz[2]);
    return { static_cast<float> (std::atan2 (y, x) / toRadians),
             static_cast<float> (std::atan2 (z, std::hypot (x, y)) / toRadians),
             static_cast<float> (std::sqrt (x * x + y * y + z * z)) };
}
} // namespace

std::shared_ptr<const HrtfSet> HrtfSet::loadSofa (const juce::File& file)
{
    const auto name = file.getFileName().toStdString();

    if (! file.existsAsFile())
        throw HrtfError (name + ": the file does not exist");
    if (file.getSize() > maximumFileBytes)
        throw HrtfError (name + ": over 200 MB, too large for an HRTF set");

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() == 0)
        throw HrtfError (name + ": the file is empty or cannot be read");

    int error = 0;
    // Parsed from the bytes in memory; the deleter frees the result on every path.
    const std::unique_ptr<MYSOFA_HRTF, SofaDeleter> sofa (mysofa_load_data (static_cast<const char*> (bytes.getData()), bytes.getSize(), &error));
    if (sofa == nullptr || error != MYSOFA_OK)
        throw HrtfError (name + ": not a readable SOFA file (damaged, truncated or another format)");

    const auto convention = attribute (sofa->attributes, "SOFAConventions");
    // Only this convention is accepted, and it must match exactly.
    if (convention != "SimpleFreeFieldHRIR")
        throw HrtfError (name + ": a SOFA file of the \"" + convention + "\" convention, not \"SimpleFreeFieldHRIR\"");

    // libmysofa accepts files whose arrays disagree with their own dimensions; nothing is read
    // from an array before its size is checked.
    const auto m = static_cast<size_t> (sofa->M), r = static_cast<size_t> (sofa->R), n = static_cast<size_t> (sofa->N);
    // DataIR must hold M·R·N values, laid out by direction, then receiver, then sample; fromRaw
    // relies on that order.
    if (m == 0 || r == 0 || n == 0 || sofa->DataIR.values == nullptr || sofa->DataIR.elements != m * r * n)
        throw HrtfError (name + ": its responses are missing or do not match its dimensions");
    // Requires three coordinates per direction.
    if (sofa->SourcePosition.values == nullptr || sofa->SourcePosition.elements != 3 * m)
        throw HrtfError (name + ": its source positions are missing or do not match its directions");
    if (sofa->DataSamplingRate.values == nullptr || sofa->DataSamplingRate.elements < 1)
        throw HrtfError (name + ": it states no sample rate");

    Raw raw;
    // Only the first stated rate is used.
    raw.sampleRate = sofa->DataSamplingRate.values[0];
    raw.numDirections = static_cast<int> (m);
    raw.numReceivers = static_cast<int> (r);
    raw.length = static_cast<int> (n);
    raw.data.assign (sofa->DataIR.values, sofa->DataIR.values + m * r * n);

    const auto sourcesCartesian = isCartesian (sofa->SourcePosition);
    for (size_t i = 0; i < m; ++i)
    {
        const auto* p = sofa->SourcePosition.values + 3 * i;
        // Spherical positions are copied unchanged; fromRaw reads the first two as SOFA azimuth
        // and elevation.
        const auto spherical = sourcesCartesian ? toSpherical (p) : std::array<float, 3> { p[0], p[1], p[2] };
        raw.positions.insert (raw.positions.end(), spherical.begin(), spherical.end());
    }

    // Receiver positions only serve to say when they contradict the data.
    if (sofa->ReceiverPosition.values != nullptr && sofa->ReceiverPosition.elements == 3 * r)
    {
        const auto receiversCartesian = isCartesian (sofa->ReceiverPosition);
        for (size_t i = 0; i < r; ++i)
        {
            const auto* p = sofa->ReceiverPosition.values + 3 * i;
            if (receiversCartesian)
                raw.receiverPositions.insert (raw.receiverPositions.end(), p, p + 3);
            else
            {
                // Spherical receiver positions become unit vectors in SOFA's frame, with y to the
                // left: negating the azimuth for directionOf and then negating y restores SOFA's
                // counter-clockwise sense. The radius is dropped, since only the sign of y is
                // compared later.
                const auto d = directionOf (-static_cast<double> (p[0]), static_cast<double> (p[1]));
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
        // Errors from fromRaw get the file name prefixed, like those raised here.
        throw HrtfError (name + ": " + e.what());
    }
}

std::shared_ptr<const HrtfSet> HrtfSet::fromRaw (Raw raw)
{
    // Written as a negated test so that a NaN rate is refused too.
    if (! (raw.sampleRate > 0.0 && raw.sampleRate <= maximumSampleRate))
        throw HrtfError ("its sample rate is not a usable rate");
    if (raw.numReceivers != 2)
        throw HrtfError ("it has " + std::to_string (raw.numReceivers) + " receivers, not two ears");
    if (raw.numDirections < minimumDirections)
        throw HrtfError ("it has " + std::to_string (raw.numDirections) + " directions, fewer than " + std::to_string (minimumDirections));
    // The Raw must be self-consistent whatever its source: three position values per direction and
    // two ears' responses per direction.
    if (raw.length < 1 || raw.positions.size() != 3u * static_cast<size_t> (raw.numDirections)
        || raw.data.size() != 2u * static_cast<size_t> (raw.numDirections) * static_cast<size_t> (raw.length))
        throw HrtfError ("its responses do not match its dimensions");
    if (! std::all_of (raw.data.begin(), raw.data.end(), [] (float x) { return std::isfinite (x); }))
        throw HrtfError ("its responses hold values that are not numbers");

    auto set = std::shared_ptr<HrtfSet> (new HrtfSet());
    set->sampleRate = raw.sampleRate;
    set->length = raw.length;
    set->measurements.resize (static_cast<size_t> (raw.numDirections));

    for (size_t i = 0; i < set->measurements.size(); ++i)
    {
        const auto sofaAzimuth = static_cast<double> (raw.positions[3 * i]);
        const auto elevation = static_cast<double> (raw.positions[3 * i + 1]);
        // Elevation may overshoot ±90 by a thousandth of a degree and is then clamped below.
        if (! std::isfinite (sofaAzimuth) || ! std::isfinite (elevation) || std::abs (elevation) > 90.001)
            throw HrtfError ("direction " + std::to_string (i + 1) + " is not a direction");

        auto& measurement = set->measurements[i];
        // SOFA counts azimuth counter-clockwise (to the left); the catalogue to the right.
        measurement.azimuth = -std::remainder (sofaAzimuth, 360.0);
        if (measurement.azimuth <= -180.0)
            measurement.azimuth += 360.0;
        measurement.elevation = std::clamp (elevation, -90.0, 90.0);
        measurement.direction = directionOf (measurement.azimuth, measurement.elevation);

        for (size_t ear = 0; ear < 2; ++ear)
        {
            // The response of direction i and receiver ear starts at (2i + ear)·length.
            const auto* first = raw.data.data() + (2 * i + ear) * static_cast<size_t> (raw.length);
            measurement.ears[ear].assign (first, first + raw.length);
            // Refusing silent responses keeps the energy ratio below and each onset well defined.
            if (energyOf (measurement.ears[ear]) <= 0.0)
                throw HrtfError ("direction " + std::to_string (i + 1) + " has a silent response");
        }
    }

    // Onsets are measured per receiver before the ears are known, so they are swapped along with
    // the responses below.
    set->measureOnsets();

    // Which receiver is the left ear: the one louder for sources on the left.
    double leftSide = 0.0, rightSide = 0.0;
    int numLeft = 0, numRight = 0;
    for (const auto& measurement : set->measurements)
    {
        const auto side = std::abs (measurement.azimuth);
        // Only lateral directions vote: 45 … 135 degrees off the front and within 45 degrees of
        // the horizon.
        if (side < lateralFrom || side > lateralTo || std::abs (measurement.elevation) > lateralElevation)
            continue;

        // Receiver 0's level over receiver 1's, in dB, summed per side; a negative azimuth is on
        // the left.
        const auto receiver0OverReceiver1 = 10.0 * std::log10 (energyOf (measurement.ears[0]) / energyOf (measurement.ears[1]));
        (measurement.azimuth < 0.0 ? leftSide : rightSide) += receiver0OverReceiver1;
        ++(measurement.azimuth < 0.0 ? numLeft : numRight);
    }

    if (numLeft == 0 || numRight == 0)
        throw HrtfError ("it has no directions to the left and to the right of the head, so its ears cannot be told apart");

    // The mean ratio on the left minus the mean on the right. If receiver 0 is the left ear, it is
    // louder for left sources and quieter for right ones; for example, +10 and −10 dB give a score
    // of 20.
    const auto score = leftSide / numLeft - rightSide / numRight;
    // A score within ±3 dB is too small to decide on, and the set is refused.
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
        const auto positionsSayReceiver0IsLeft = raw.receiverPositions[1] > raw.receiverPositions[4];
        if (positionsSayReceiver0IsLeft != receiver0IsLeft)
            set->notes.add (juce::String ("The file places receiver 0 at the ") + (positionsSayReceiver0IsLeft ? "left" : "right")
                            + " ear, but its responses are those of the " + (receiver0IsLeft ? "left" : "right")
                            + " ear; the responses were followed.");
    }

    // The grid's spacing: each measurement's nearest neighbour; a direction is covered within
    // twice the typical spacing of the nearest measurement.
    const auto& all = set->measurements;
    std::vector<double> spacing (all.size());
    for (size_t i = 0; i < all.size(); ++i)
    {
        // The largest dot product means the smallest angle to another measurement.
        double closest = -1.0;
        for (size_t j = 0; j < all.size(); ++j)
            if (j != i)
                closest = std::max (closest, dot (all[i].direction, all[j].direction));
        spacing[i] = std::acos (std::clamp (closest, -1.0, 1.0));
    }
    std::nth_element (spacing.begin(), spacing.begin() + static_cast<std::ptrdiff_t> (spacing.size() / 2), spacing.end());
    // Takes the median nearest-neighbour angle (the upper middle value for an even count), doubles
    // it and keeps it at least 1 degree; for example, a 5-degree grid gives a 10-degree coverage
    // radius.
    set->coverageRadians = std::max (2.0 * spacing[spacing.size() / 2], 1.0 * toRadians);

    // Solid angles: evenly spread points (a Fibonacci lattice), each counted for its nearest
    // measurement when it is covered.
    const auto golden = pi * (3.0 - std::sqrt (5.0));
    // Each point stands for 4π/16384 ≈ 0.00077 steradian.
    const auto share = 4.0 * pi / sharingPoints;
    for (int k = 0; k < sharingPoints; ++k)
    {
        // Heights are spread evenly from just below +1 to just above −1, so each point covers an
        // equal area of the sphere.
        const auto z = 1.0 - (2.0 * k + 1.0) / sharingPoints;
        const auto ring = std::sqrt (1.0 - z * z);
        const std::array<double, 3> point { ring * std::cos (golden * k), ring * std::sin (golden * k), z };

        size_t best = 0;
        double bestDot = -2.0;
        for (size_t i = 0; i < all.size(); ++i)
            if (const auto d = dot (point, all[i].direction); d > bestDot)
                bestDot = d, best = i;

        // A point beyond the coverage radius of its nearest measurement is counted for none, so
        // the solid angles add up to about 4π only where the grid covers the whole sphere.
        if (std::acos (std::clamp (bestDot, -1.0, 1.0)) <= set->coverageRadians)
            set->measurements[best].solidAngle += share;
    }

    return set;
}

void HrtfSet::measureOnsets()
{
    for (auto& measurement : measurements)
        for (size_t ear = 0; ear < 2; ++ear)
            measurement.onset[ear] = onsetOf (measurement.ears[ear]);
}

HrtfSet::Pair HrtfSet::responsesFor (double azimuth, double elevation) const
{
    const auto target = directionOf (azimuth, elevation);

    // The three nearest measurements.
    std::array<std::pair<double, size_t>, 3> closest;
    // 4 radians exceeds any possible angle (π), so the first three measurements fill the slots;
    // fromRaw guarantees at least six.
    closest.fill ({ 4.0, 0 });
    for (size_t i = 0; i < measurements.size(); ++i)
    {
        const auto angle = std::acos (std::clamp (dot (target, measurements[i].direction), -1.0, 1.0));
        // Replacing the worst slot and re-sorting keeps the three slots in ascending order of
        // angle.
        if (angle < closest.back().first)
        {
            closest.back() = { angle, i };
            std::sort (closest.begin(), closest.end());
        }
    }

    const auto& nearestOne = measurements[closest.front().second];
    // A measured direction is returned as stored, and so is the nearest measurement for a
    // direction beyond the coverage radius, without blending. Past this test every angle is at
    // least 1e-6, so the inverse weights are finite.
    if (closest.front().first < sameDirectionRadians || closest.front().first > coverageRadians)
        return nearestOne.ears;

    // Weights by closeness: inverse angular distance.
    std::array<double, 3> weights {};
    double total = 0.0;
    // For example, angles of 2, 4 and 4 degrees give weights 0.5, 0.25 and 0.25.
    for (size_t k = 0; k < closest.size(); ++k)
        total += weights[k] = 1.0 / closest[k].first;
    for (auto& w : weights)
        w /= total;

    // A fresh transform and fresh buffers are built on every call.
    const auto size = transformSizeFor (length);
    const auto bins = size / 2 + 1;
    const RealFft fft (size);
    AlignedFloats frame (static_cast<size_t> (size)), re (static_cast<size_t> (alignedLength (bins))), im (re.size()),
        sumRe (re.size()), sumIm (re.size());

    Pair result;
    for (size_t ear = 0; ear < 2; ++ear)
    {
        // Onsets are blended per ear with the same weights as the spectra.
        double blendedOnset = 0.0;
        for (size_t k = 0; k < closest.size(); ++k)
            blendedOnset += weights[k] * measurements[closest[k].second].onset[ear];

        std::fill (sumRe.data(), sumRe.data() + sumRe.size(), 0.0f);
        std::fill (sumIm.data(), sumIm.data() + sumIm.size(), 0.0f);

        for (size_t k = 0; k < closest.size(); ++k)
        {
            const auto& m = measurements[closest[k].second];
            std::fill (frame.data(), frame.data() + size, 0.0f);
            // The response goes at the start of a zeroed frame, and the rest is padding.
            std::copy (m.ears[ear].begin(), m.ears[ear].end(), frame.data());
            fft.forward (frame.data(), re.data(), im.data());

            // Moved from its own onset to the blended one in one phase term.
            const auto shift = m.onset[ear] - blendedOnset;
            for (int bin = 0; bin < bins; ++bin)
            {
                const auto phase = 2.0 * pi * bin * shift / size;
                const auto c = std::cos (phase), s = std::sin (phase);
                const auto a = static_cast<double> (re.data()[bin]), b = static_cast<double> (im.data()[bin]);
                sumRe.data()[bin] += static_cast<float> (weights[k] * (a * c - b * s));
                sumIm.data()[bin] += static_cast<float> (weights[k] * (a * s + b * c));
            }
        }

        // A fractional shift leaves imaginary parts at DC and Nyquist, where a real signal has
        // none, so they are zeroed before the inverse transform.
        sumIm.data()[0] = 0.0f;
        sumIm.data()[bins - 1] = 0.0f;
        fft.inverse (sumRe.data(), sumIm.data(), frame.data());
        result[ear].resize (static_cast<size_t> (length));
        // Only the first length samples are kept, scaled by 1/size; anything shifted past them is
        // dropped.
        for (int i = 0; i < length; ++i)
            result[ear][static_cast<size_t> (i)] = frame.data()[i] / static_cast<float> (size);
    }

    return result;
}

int HrtfSet::nearest (double azimuth, double elevation) const noexcept
{
    const auto target = directionOf (azimuth, elevation);
    int best = 0;
    double bestDot = -2.0;
    // The largest dot product is the smallest angle; ties go to the earlier measurement.
    for (size_t i = 0; i < measurements.size(); ++i)
        if (const auto d = dot (target, measurements[i].direction); d > bestDot)
            bestDot = d, best = static_cast<int> (i);
    return best;
}

bool HrtfSet::covers (double azimuth, double elevation) const noexcept
{
    const auto& closest = measurements[static_cast<size_t> (nearest (azimuth, elevation))];
    // Uses the same coverage radius that decides blending in responsesFor and solid-angle sharing
    // in fromRaw.
    return std::acos (std::clamp (dot (directionOf (azimuth, elevation), closest.direction), -1.0, 1.0)) <= coverageRadians;
}

} // namespace quorvane
