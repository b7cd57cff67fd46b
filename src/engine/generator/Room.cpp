#include "engine/generator/Room.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace quorvane::generator::room
{

namespace
{
struct Axis
{
    double lo, hi;
    Surface loSurface, hiSurface;
};

constexpr std::array<Axis, 3> axes { {
    { backWall, frontWall, back, front },
    { leftWall, rightWall, left, right },
    { floorLevel, ceilingLevel, floor, ceiling },
} };

double component (const Vec3& v, int axis) { return v[static_cast<std::size_t> (axis)]; }

void setComponent (Vec3& v, int axis, double value) { v[static_cast<std::size_t> (axis)] = value; }
} // namespace

const std::array<std::array<double, numBands>, numSurfaces>& absorption()
{
    // A treated mixing room: broadband panels and corner bass traps on the walls, a thick absorber
    // on the rear wall, an absorbing cloud over the desk, carpet on a suspended wooden floor (which
    // takes some bass as a membrane). Mean absorption about 0.38 in the mid bands: RT60 0.24 s.
    //                                       63    125   250   500   1k    2k    4k    8k    16k
    static const std::array<std::array<double, numBands>, numSurfaces> table { {
        /* front wall */                  { 0.35, 0.38, 0.38, 0.38, 0.35, 0.35, 0.33, 0.30, 0.30 },
        /* back wall  */                  { 0.50, 0.55, 0.60, 0.62, 0.62, 0.60, 0.58, 0.55, 0.55 },
        /* left wall  */                  { 0.30, 0.32, 0.33, 0.33, 0.33, 0.33, 0.31, 0.30, 0.30 },
        /* right wall */                  { 0.30, 0.32, 0.33, 0.33, 0.33, 0.33, 0.31, 0.30, 0.30 },
        /* floor      */                  { 0.25, 0.20, 0.15, 0.15, 0.22, 0.30, 0.35, 0.40, 0.40 },
        /* ceiling    */                  { 0.40, 0.45, 0.50, 0.50, 0.50, 0.48, 0.45, 0.42, 0.42 },
    } };
    return table;
}

std::array<double, numSurfaces> areas()
{
    const double lx = frontWall - backWall, ly = rightWall - leftWall, lz = ceilingLevel - floorLevel;
    return { ly * lz, ly * lz, lx * lz, lx * lz, lx * ly, lx * ly };
}

double volume()
{
    return (frontWall - backWall) * (rightWall - leftWall) * (ceilingLevel - floorLevel);
}

const std::array<double, numBands>& airAttenuationDbPerMetre()
{
    static const std::array<double, numBands> table { 0.0001, 0.0004, 0.001, 0.0019, 0.0037, 0.0097, 0.0328, 0.117, 0.36 };
    return table;
}

const std::array<double, numBands>& rearLossDb()
{
    // Roughly a two-way near-field monitor: omnidirectional in the bass, 6 to 8 dB down at 90
    // degrees in the presence region and narrower still at the top.
    static const std::array<double, numBands> table { 0.0, 1.0, 3.0, 6.0, 9.0, 12.0, 15.0, 18.0, 20.0 };
    return table;
}

std::array<double, numBands> reverberationTimes()
{
    const auto a = areas();
    double totalArea = 0.0;
    for (double s : a)
        totalArea += s;

    std::array<double, numBands> rt {};
    for (int b = 0; b < numBands; ++b)
    {
        double absorbed = 0.0;
        for (int s = 0; s < numSurfaces; ++s)
            absorbed += a[static_cast<std::size_t> (s)] * absorption()[static_cast<std::size_t> (s)][static_cast<std::size_t> (b)];

        const double meanAlpha = absorbed / totalArea;
        const double airIntensityPerMetre = airAttenuationDbPerMetre()[static_cast<std::size_t> (b)] / (10.0 * std::log10 (std::exp (1.0)));
        rt[static_cast<std::size_t> (b)] = 0.161 * volume() / (-totalArea * std::log (1.0 - meanAlpha) + 4.0 * airIntensityPerMetre * volume());
    }
    return rt;
}

double interpolateBands (const std::array<double, numBands>& table, double frequency)
{
    if (frequency <= bandCentres.front())
        return table.front();
    if (frequency >= bandCentres.back())
        return table.back();

    int b = 0;
    while (frequency > bandCentres[static_cast<std::size_t> (b + 1)])
        ++b;

    const double t = std::log2 (frequency / bandCentres[static_cast<std::size_t> (b)]);   // octave bands: 0 ... 1
    return table[static_cast<std::size_t> (b)] + t * (table[static_cast<std::size_t> (b + 1)] - table[static_cast<std::size_t> (b)]);
}

Vec3 speakerPosition (double azimuthRightDegrees, double elevationDegrees)
{
    const Vec3 d = directionOf (azimuthRightDegrees, elevationDegrees);
    double distance = speakerDistance;

    for (int axis = 0; axis < 3; ++axis)
    {
        const double c = component (d, axis);
        const auto& a = axes[static_cast<std::size_t> (axis)];
        if (c > 1e-9)
            distance = std::min (distance, (a.hi - wallClearance) / c);
        else if (c < -1e-9)
            distance = std::min (distance, (a.lo + wallClearance) / c);
    }

    return { d[0] * distance, d[1] * distance, d[2] * distance };
}

std::vector<ImageSource> imageSources (const Vec3& speaker, double maxDistance)
{
    // Allen & Berkley: along an axis with walls at lo and hi (length L), the images of a source at
    // u are at lo + (1 - 2q)(u - lo) + 2mL for q in {0, 1} and integer m, reached after |m - q|
    // reflections off the lo wall and |m| off the hi wall.
    struct AxisImage
    {
        double coordinate;
        int loHits, hiHits;
        bool mirrored;
    };

    std::array<std::vector<AxisImage>, 3> perAxis;
    for (int axis = 0; axis < 3; ++axis)
    {
        const auto& a = axes[static_cast<std::size_t> (axis)];
        const double length = a.hi - a.lo;
        const double u = component (speaker, axis) - a.lo;
        const int mMax = static_cast<int> (std::ceil (maxDistance / (2.0 * length))) + 1;

        for (int m = -mMax; m <= mMax; ++m)
            for (int q = 0; q <= 1; ++q)
            {
                const double coordinate = a.lo + (1 - 2 * q) * u + 2.0 * m * length;
                if (std::abs (coordinate) <= maxDistance)
                    perAxis[static_cast<std::size_t> (axis)].push_back ({ coordinate, std::abs (m - q), std::abs (m), q == 1 });
            }
    }

    std::vector<ImageSource> images;
    for (const auto& ix : perAxis[0])
        for (const auto& iy : perAxis[1])
            for (const auto& iz : perAxis[2])
            {
                ImageSource img;
                img.position = { ix.coordinate, iy.coordinate, iz.coordinate };
                img.distance = std::sqrt (ix.coordinate * ix.coordinate + iy.coordinate * iy.coordinate + iz.coordinate * iz.coordinate);
                if (img.distance > maxDistance)
                    continue;

                const std::array<const AxisImage*, 3> parts { &ix, &iy, &iz };
                for (int axis = 0; axis < 3; ++axis)
                {
                    const auto& a = axes[static_cast<std::size_t> (axis)];
                    img.hits[static_cast<std::size_t> (a.loSurface)] = parts[static_cast<std::size_t> (axis)]->loHits;
                    img.hits[static_cast<std::size_t> (a.hiSurface)] = parts[static_cast<std::size_t> (axis)]->hiHits;

                    // The ray from the image to the head, unfolded back into the real room: every
                    // mirrored axis flips its component.
                    const double toHead = -component (img.position, axis) / img.distance;
                    setComponent (img.emission, axis, parts[static_cast<std::size_t> (axis)]->mirrored ? -toHead : toHead);
                }
                images.push_back (img);
            }

    // Sort by distance with a total order on ties, so the sequence never depends on the library's sort.
    std::sort (images.begin(), images.end(), [] (const ImageSource& a, const ImageSource& b)
               { return std::tie (a.distance, a.position[0], a.position[1], a.position[2])
                        < std::tie (b.distance, b.position[0], b.position[1], b.position[2]); });

    return images;
}

} // namespace quorvane::generator::room
