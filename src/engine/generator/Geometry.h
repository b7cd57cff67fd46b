#pragma once

#include <array>
#include <cmath>

namespace quorvane::generator
{

/** A point or direction in the listener's frame: x ahead, y to the right, z up (metres). */
using Vec3 = std::array<double, 3>;

/** The unit vector of an azimuth (degrees, positive to the right) and an elevation (degrees, up). */
inline Vec3 directionOf (double azimuth, double elevation)
{
    constexpr double degrees = 3.14159265358979323846 / 180.0;
    const double az = azimuth * degrees;
    const double el = elevation * degrees;
    return { std::cos (el) * std::cos (az), std::cos (el) * std::sin (az), std::sin (el) };
}

inline double dot (const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline double norm (const Vec3& a) { return std::sqrt (dot (a, a)); }

} // namespace quorvane::generator
