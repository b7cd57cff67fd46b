#pragma once

#include "engine/generator/Geometry.h"

#include <vector>

namespace quorvane::generator
{

using Direction = Vec3;   // of unit length

/** Where the measurements of an HRTF set lie, and what follows from that: the solid angle each
    stands for, the nearest one to a direction, whether a direction is covered, and how to blend
    measurements for a direction between them.

    A grid of elevation rings, each evenly spaced in azimuth (as many measured sets are), is used as
    such: each ring stands for the band of the sphere half way to its neighbours, shared equally by
    its members, and a direction between rings blends the two nearest azimuths on the two nearest
    rings bilinearly. Any other grid (Lebedev, interaural-polar, scattered) shares the sphere out by
    nearest measurement and blends the corners of the Delaunay triangle around the direction with
    barycentric weights. A direction farther from every measurement than twice the grid's typical
    spacing is not covered, and takes its nearest measurement alone. */
class DirectionGrid
{
public:
    struct Point
    {
        double azimuth = 0.0;   ///< degrees, positive to the right
        double elevation = 0.0; ///< degrees, positive up
    };

    /** At least four points; throws std::invalid_argument otherwise. */
    explicit DirectionGrid (const std::vector<Point>& points);

    int size() const noexcept { return static_cast<int> (directions.size()); }
    const Direction& direction (int index) const { return directions.at (static_cast<std::size_t> (index)); }
    double solidAngle (int index) const { return solidAngles.at (static_cast<std::size_t> (index)); }

    /** Whether the grid was recognised as evenly spaced elevation rings. */
    bool isRings() const noexcept { return ! rings.empty(); }

    /** The measurement closest to `unit`; among ties, the first. */
    int nearest (const Direction& unit) const noexcept;
    bool covers (const Direction& unit) const noexcept;

    struct Weight
    {
        int index = 0;
        double weight = 0.0;
    };

    /** Measurements and weights (adding up to one, none zero, at most four) whose blend stands for
        the direction. A measured direction, or one outside the coverage, gets one weight. */
    std::vector<Weight> blend (double azimuth, double elevation) const;

private:
    struct Ring
    {
        double elevation = 0.0;
        std::vector<int> byAzimuth;   // ascending azimuthRight
    };

    std::vector<Direction> directions;
    std::vector<double> azimuthRight;   // degrees, [0, 360)
    std::vector<Ring> rings;
    std::vector<double> solidAngles;
    double coverageRadians = 0.0;

    bool findRings (const std::vector<Point>& points);
    void shareRingBands();
    void shareByNearest();
    void addRing (const Ring& ring, double weight, double azimuth, std::vector<Weight>& out) const;
    std::vector<Weight> ringBlend (double azimuth, double elevation) const;
    std::vector<Weight> triangleBlend (const Direction& target) const;
};

} // namespace quorvane::generator
