/*
 * Builds from measured azimuth/elevation points their unit directions, each measurement's solid
 * angle and a coverage radius, and answers nearest-measurement and blending queries. The
 * constructor converts the points and derives the coverage radius from the median
 * nearest-neighbour spacing. It then tries to read the grid as evenly spaced elevation rings. When
 * that works, solid angles come from ring bands and blend interpolates across rings; otherwise
 * solid angles come from a sampling lattice and blend picks a spherical triangle. The query
 * methods are const and only read that state.
 */
#include "engine/generator/DirectionGrid.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>

namespace quorvane::generator
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double degrees = pi / 180.0;

// The sphere is shared out among the measurements of an irregular grid on this many evenly spread
// points.
constexpr int sharingPoints = 16384;

// Rings are told apart to a hundredth of a degree; a ring counts as evenly spaced when its gaps
// differ by less than this fraction of the even gap.
constexpr double ringResolution = 100.0;
constexpr double evenGapTolerance = 0.01;

// Directions closer than this to a measurement are that measurement.
constexpr double sameDirectionRadians = 1.0e-6;

// Candidates for the triangle around a direction: its nearest measurements.
constexpr int triangleCandidates = 12;

Direction cross (const Direction& a, const Direction& b)
{
    return { a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0] };
}

Direction minus (const Direction& a, const Direction& b) { return { a[0] - b[0], a[1] - b[1], a[2] - b[2] }; }

double angleBetween (const Direction& a, const Direction& b) { return std::acos (std::clamp (dot (a, b), -1.0, 1.0)); }
} // namespace

DirectionGrid::DirectionGrid (const std::vector<Point>& points)
{
    if (points.size() < 4)
        throw std::invalid_argument ("a grid needs at least four directions");

    for (const auto& p : points)
    {
        // Azimuths are folded into [0, 360) so sorting and neighbour search see one range: -30
        // becomes 330, and 725 becomes 5.
        azimuthRight.push_back (std::fmod (std::fmod (p.azimuth, 360.0) + 360.0, 360.0));
        directions.push_back (directionOf (azimuthRight.back(), p.elevation));
    }

    // The grid's spacing: each measurement's nearest neighbour; a direction is covered within
    // twice the typical spacing of the nearest measurement.
    std::vector<double> spacing (directions.size());
    // Quadratic scan: the largest dot product with any other measurement is the cosine of the
    // nearest-neighbour angle.
    for (std::size_t i = 0; i < directions.size(); ++i)
    {
        double closest = -1.0;
        for (std::size_t j = 0; j < directions.size(); ++j)
            if (j != i)
                closest = std::max (closest, dot (directions[i], directions[j]));
        spacing[i] = std::acos (std::clamp (closest, -1.0, 1.0));
    }
    // nth_element puts the middle spacing (the upper middle for an even count) at size/2 without a
    // full sort; twice it, but at least one degree, is the coverage radius, so a 5-degree grid
    // covers directions within 10 degrees of a measurement.
    std::nth_element (spacing.begin(), spacing.begin() + static_cast<std::ptrdiff_t> (spacing.size() / 2), spacing.end());
    coverageRadians = std::max (2.0 * spacing[spacing.size() / 2], 1.0 * degrees);

    if (findRings (points))
        shareRingBands();
    else
        shareByNearest();
}

bool DirectionGrid::findRings (const std::vector<Point>& points)
{
    // Points are grouped by rounded elevation (10.004 and 9.996 both give key 1000), and the map's
    // key order yields rings from lowest to highest, which shareRingBands and ringBlend rely on.
    std::map<long, std::vector<int>> byElevation;
    for (std::size_t m = 0; m < points.size(); ++m)
        byElevation[std::lround (points[m].elevation * ringResolution)].push_back (static_cast<int> (m));

    // Band sharing and ringBlend both need a neighbouring ring, so a single elevation is not
    // treated as rings.
    if (byElevation.size() < 2)
        return false;

    std::vector<Ring> found;
    for (auto& [key, members] : byElevation)
    {
        // The ring's elevation is the rounded key, not any member's exact elevation.
        const double elevation = static_cast<double> (key) / ringResolution;
        std::sort (members.begin(), members.end(), [this] (int a, int b)
                   { return azimuthRight[static_cast<std::size_t> (a)] < azimuthRight[static_cast<std::size_t> (b)]; });

        if (members.size() == 1)
        {
            if (std::abs (elevation) < 89.99)   // a lone direction is a ring only at a pole
                return false;
        }
        else
        {
            // Every gap, including the wrap from the last member back to the first, must match 360
            // over the member count: members at 0, 90, 180, 270 pass with 90-degree gaps, while 0,
            // 80, 180, 270 fail.
            const double even = 360.0 / static_cast<double> (members.size());
            for (std::size_t i = 0; i < members.size(); ++i)
            {
                const double from = azimuthRight[static_cast<std::size_t> (members[i])];
                const double to = i + 1 < members.size() ? azimuthRight[static_cast<std::size_t> (members[i + 1])] : azimuthRight[static_cast<std::size_t> (members.front())] + 360.0;
                if (std::abs (to - from - even) > evenGapTolerance * even)
                    return false;
            }
        }
        found.push_back ({ elevation, members });
    }

    // rings is filled only once every elevation passes, so a failed check leaves it empty and
    // isRings false.
    rings = std::move (found);
    return true;
}

void DirectionGrid::shareRingBands()
{
    solidAngles.assign (directions.size(), 0.0);
    for (std::size_t r = 0; r < rings.size(); ++r)
    {
        const double el = rings[r].elevation;
        // Bands end at the midpoints to neighbouring rings. The lowest ring extends half its gap
        // below, and the highest half its gap above, capped at 90; the lower edge is capped at -90
        // inside the sine. Both ends need a neighbour, which findRings guarantees.
        const double lo = r == 0 ? el - 0.5 * (rings[1].elevation - el) : 0.5 * (rings[r - 1].elevation + el);
        const double hi = r + 1 == rings.size() ? std::min (90.0, el + 0.5 * (el - rings[r - 1].elevation))
                                                 : 0.5 * (el + rings[r + 1].elevation);
        // A band between elevations lo and hi covers 2π(sin hi − sin lo): with rings at 0 and 90,
        // the 0-degree ring spans -45 to 45 (about 8.89 sr, split among its members) and the polar
        // one 45 to 90 (about 1.84 sr).
        const double band = 2.0 * pi * (std::sin (hi * degrees) - std::sin (std::max (-90.0, lo) * degrees));
        for (int m : rings[r].byAzimuth)
            solidAngles[static_cast<std::size_t> (m)] = band / static_cast<double> (rings[r].byAzimuth.size());
    }
}

void DirectionGrid::shareByNearest()
{
    // Evenly spread points (a Fibonacci lattice), each counted for its nearest measurement when
    // that is near enough to cover it.
    solidAngles.assign (directions.size(), 0.0);
    // Successive lattice points turn by the golden angle in azimuth while z steps evenly from near
    // 1 to near -1.
    const auto golden = pi * (3.0 - std::sqrt (5.0));
    // Each lattice point carries an equal 4π/N share; points beyond the coverage radius add to no
    // measurement, so the solid angles can total less than 4π.
    const auto share = 4.0 * pi / sharingPoints;
    for (int k = 0; k < sharingPoints; ++k)
    {
        const auto z = 1.0 - (2.0 * k + 1.0) / sharingPoints;
        const auto ring = std::sqrt (1.0 - z * z);
        const Direction point { ring * std::cos (golden * k), ring * std::sin (golden * k), z };

        const auto best = nearest (point);
        if (angleBetween (point, directions[static_cast<std::size_t> (best)]) <= coverageRadians)
            solidAngles[static_cast<std::size_t> (best)] += share;
    }
}

int DirectionGrid::nearest (const Direction& unit) const noexcept
{
    int best = 0;
    double bestDot = -2.0;
    for (std::size_t m = 0; m < directions.size(); ++m)
    {
        const double d = dot (directions[m], unit);
        // The 1e-12 margin keeps the earlier index on near-ties; the starting -2 lies below any
        // dot product of unit vectors, so index 0 is taken first.
        if (d > bestDot + 1e-12)
        {
            bestDot = d;
            best = static_cast<int> (m);
        }
    }
    return best;
}

bool DirectionGrid::covers (const Direction& unit) const noexcept
{
    return angleBetween (unit, directions[static_cast<std::size_t> (nearest (unit))]) <= coverageRadians;
}

std::vector<DirectionGrid::Weight> DirectionGrid::blend (double azimuth, double elevation) const
{
    const auto target = directionOf (azimuth, elevation);
    const int closest = nearest (target);
    const double distance = angleBetween (target, directions[static_cast<std::size_t> (closest)]);

    // The order matters: an uncovered direction takes its nearest measurement even on a ring grid.
    // Ring grids then always use ringBlend, whose dropped zero weights still leave a measured
    // direction one weight. Only other grids check for an exact match before triangulating.
    if (distance > coverageRadians)
        return { { closest, 1.0 } };
    if (isRings())
        return ringBlend (azimuth, elevation);
    if (distance < sameDirectionRadians)
        return { { closest, 1.0 } };
    return triangleBlend (target);
}

void DirectionGrid::addRing (const Ring& ring, double weight, double azimuth, std::vector<Weight>& out) const
{
    const auto& members = ring.byAzimuth;
    // Zero weights are skipped, so a direction exactly on a member azimuth or on a ring adds no
    // empty entries.
    auto add = [&out] (int m, double w)
    {
        if (w != 0.0)
            out.push_back ({ m, w });
    };

    if (members.size() == 1)
    {
        add (members.front(), weight);
        return;
    }

    // The neighbours on either side of the azimuth, round 360 degrees.
    std::size_t upper = 0;
    // upper becomes the first member whose azimuth exceeds the target; running off the end wraps
    // it to the first member, and lower is the one before it round the ring.
    while (upper < members.size() && azimuthRight[static_cast<std::size_t> (members[upper])] <= azimuth)
        ++upper;
    const std::size_t lower = (upper + members.size() - 1) % members.size();
    upper %= members.size();

    const double azLo = azimuthRight[static_cast<std::size_t> (members[lower])];
    double azHi = azimuthRight[static_cast<std::size_t> (members[upper])];
    double az = azimuth;
    // Unwrapping across 0/360: with members at 45, 135, 225, 315 and azimuth 10, lower is 315 and
    // upper 45, so azHi becomes 405 and az 370, giving t = 55/90 ≈ 0.61 towards 45.
    if (azHi <= azLo)
        azHi += 360.0;
    if (az < azLo)
        az += 360.0;

    const double t = (az - azLo) / (azHi - azLo);
    add (members[lower], weight * (1.0 - t));
    add (members[upper], weight * t);
}

std::vector<DirectionGrid::Weight> DirectionGrid::ringBlend (double azimuth, double elevation) const
{
    std::vector<Weight> out;
    const double az = std::fmod (std::fmod (azimuth, 360.0) + 360.0, 360.0);
    // Clamping to the outermost rings means directions above or below them blend within that ring
    // alone.
    const double el = std::clamp (elevation, rings.front().elevation, rings.back().elevation);

    std::size_t upper = 0;
    while (upper + 1 < rings.size() && rings[upper].elevation < el)
        ++upper;

    // upper is the first ring at or above the elevation; at the lowest ring or exactly on a ring,
    // only that ring is used.
    if (upper == 0 || rings[upper].elevation == el)
    {
        addRing (rings[upper], 1.0, az, out);
        return out;
    }

    const auto& lo = rings[upper - 1];
    const auto& hi = rings[upper];
    // With rings at 0 and 30 and elevation 10, t is 1/3, so the lower ring gets 2/3 of the weight,
    // shared between its two bracketing azimuths.
    const double t = (el - lo.elevation) / (hi.elevation - lo.elevation);
    addRing (lo, 1.0 - t, az, out);
    addRing (hi, t, az, out);
    return out;
}

std::vector<DirectionGrid::Weight> DirectionGrid::triangleBlend (const Direction& target) const
{
    // The nearest measurements, and among the triangles they form those around the direction;
    // the one whose circumcircle holds none of the others (Delaunay) is taken, the smallest if
    // several are, the smallest of all if none is.
    std::vector<int> near (directions.size());
    std::iota (near.begin(), near.end(), 0);
    const auto count = std::min<std::size_t> (triangleCandidates, near.size());
    // Highest dot product first, ties by index, so the at most twelve candidates are the nearest
    // measurements and the choice is repeatable.
    std::partial_sort (near.begin(), near.begin() + static_cast<std::ptrdiff_t> (count), near.end(), [&] (int a, int b)
                       {
                           const double da = dot (directions[static_cast<std::size_t> (a)], target);
                           const double db = dot (directions[static_cast<std::size_t> (b)], target);
                           return da > db || (da == db && a < b);
                       });
    near.resize (count);

    struct Candidate
    {
        std::array<int, 3> corners {};
        std::array<double, 3> weights {};
        bool empty = false;
        double perimeter = 0.0;
    };
    bool found = false;
    Candidate best;

    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = i + 1; j < count; ++j)
            for (std::size_t k = j + 1; k < count; ++k)
            {
                const auto& a = directions[static_cast<std::size_t> (near[i])];
                const auto& b = directions[static_cast<std::size_t> (near[j])];
                const auto& c = directions[static_cast<std::size_t> (near[k])];
                const double det = dot (a, cross (b, c));
                // A near-zero determinant means a, b and c lie in one plane through the centre,
                // leaving no usable solution.
                if (std::abs (det) < 1e-12)
                    continue;

                // target = wa a + wb b + wc c (Cramer), all weights positive: inside the triangle.
                std::array<double, 3> w { dot (target, cross (b, c)) / det, dot (a, cross (target, c)) / det, dot (a, cross (b, target)) / det };
                // The weights solve for the target ray, not a point on the flat triangle, so they
                // need not sum to one yet. The small negative tolerance admits targets on an edge.
                if (*std::min_element (w.begin(), w.end()) < -1e-9)
                    continue;

                // The normal of the plane through a, b and c, turned to a's side, is the centre of
                // the triangle's circumscribed cap, and rim is the cosine of its angular radius. A
                // candidate with a larger dot product lies inside that circle.
                auto centre = cross (minus (b, a), minus (c, a));
                const double length = std::sqrt (dot (centre, centre));
                if (length == 0.0)
                    continue;
                for (auto& x : centre)
                    x /= length;
                if (dot (centre, a) < 0.0)
                    for (auto& x : centre)
                        x = -x;
                const double rim = dot (centre, a);

                Candidate candidate { { near[i], near[j], near[k] }, w, true, angleBetween (a, b) + angleBetween (b, c) + angleBetween (c, a) };
                for (std::size_t q = 0; q < count && candidate.empty; ++q)
                    if (q != i && q != j && q != k && dot (centre, directions[static_cast<std::size_t> (near[q])]) > rim + 1e-9)
                        candidate.empty = false;

                // The first enclosing triangle is kept until a better one appears: an empty
                // circumcircle beats a non-empty one, and between equals the smaller perimeter
                // wins.
                if (! found || (candidate.empty && ! best.empty)
                    || (candidate.empty == best.empty && candidate.perimeter < best.perimeter))
                {
                    best = candidate;
                    found = true;
                }
            }

    if (! found)
        return { { near.front(), 1.0 } };

    double total = 0.0;
    // Slightly negative weights are clamped to zero before normalising to a sum of one, and zero
    // weights are left out.
    for (auto& w : best.weights)
        total += w = std::max (w, 0.0);

    std::vector<Weight> out;
    for (std::size_t v = 0; v < 3; ++v)
        if (best.weights[v] > 0.0)
            out.push_back ({ best.corners[v], best.weights[v] / total });
    return out;
}

} // namespace quorvane::generator
