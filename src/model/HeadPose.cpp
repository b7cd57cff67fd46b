#include "model/HeadPose.h"

#include <algorithm>
#include <cmath>

namespace quorvane
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double toRadians = pi / 180.0;
constexpr double toDegrees = 180.0 / pi;

Quaternion aboutAxis (double x, double y, double z, double degrees) noexcept
{
    const double half = 0.5 * degrees * toRadians;
    const double s = std::sin (half);
    return { std::cos (half), x * s, y * s, z * s };
}

std::array<double, 3> rotate (const Quaternion& q, const std::array<double, 3>& v) noexcept
{
    const Quaternion p { 0.0, v[0], v[1], v[2] };
    const auto r = q * p * q.conjugate();
    return { r.x, r.y, r.z };
}
} // namespace

Quaternion Quaternion::fromPose (const HeadPose& pose) noexcept
{
    // Turning right takes ahead (x) towards right (y): +yaw about z. Looking up takes ahead
    // towards up, which is −pitch about the right-pointing y axis; rolling towards the right ear
    // takes up towards right, −roll about x.
    return aboutAxis (0.0, 0.0, 1.0, pose.yaw) * aboutAxis (0.0, 1.0, 0.0, -pose.pitch) * aboutAxis (1.0, 0.0, 0.0, -pose.roll);
}

HeadPose Quaternion::toPose() const noexcept
{
    const auto q = normalised();
    // Columns of the rotation matrix: where the head's ahead and up axes point in the room.
    const double r00 = 1.0 - 2.0 * (q.y * q.y + q.z * q.z);
    const double r10 = 2.0 * (q.x * q.y + q.w * q.z);
    const double r20 = 2.0 * (q.x * q.z - q.w * q.y);
    const double r21 = 2.0 * (q.y * q.z + q.w * q.x);
    const double r22 = 1.0 - 2.0 * (q.x * q.x + q.y * q.y);

    HeadPose pose;
    pose.pitch = static_cast<float> (std::asin (std::clamp (r20, -1.0, 1.0)) * toDegrees);
    pose.yaw = static_cast<float> (std::atan2 (r10, r00) * toDegrees);
    pose.roll = static_cast<float> (std::atan2 (-r21, r22) * toDegrees);
    return pose;
}

Quaternion Quaternion::operator* (const Quaternion& o) const noexcept
{
    return { w * o.w - x * o.x - y * o.y - z * o.z,
             w * o.x + x * o.w + y * o.z - z * o.y,
             w * o.y - x * o.z + y * o.w + z * o.x,
             w * o.z + x * o.y - y * o.x + z * o.w };
}

Quaternion Quaternion::normalised() const noexcept
{
    const double length = std::sqrt (w * w + x * x + y * y + z * z);
    if (! std::isfinite (length) || length < 1e-12)
        return {};
    return { w / length, x / length, y / length, z / length };
}

Quaternion Quaternion::towards (const Quaternion& target, double amount) const noexcept
{
    // Normalised linear interpolation on the near hemisphere: for the small steps of smoothing
    // it follows the great circle closely enough and costs no trigonometry.
    const double d = w * target.w + x * target.x + y * target.y + z * target.z;
    const double sign = d < 0.0 ? -1.0 : 1.0;
    const double a = std::clamp (amount, 0.0, 1.0);
    return Quaternion { w + a * (sign * target.w - w), x + a * (sign * target.x - x),
                        y + a * (sign * target.y - y), z + a * (sign * target.z - z) }
        .normalised();
}

double Quaternion::angleTo (const Quaternion& other) const noexcept
{
    const auto a = normalised();
    const auto b = other.normalised();
    const double d = std::abs (a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
    return 2.0 * std::acos (std::min (d, 1.0)) * toDegrees;
}

std::array<double, 3> toVector (const Direction& direction) noexcept
{
    const double az = direction.azimuth * toRadians;
    const double el = direction.elevation * toRadians;
    return { std::cos (el) * std::cos (az), std::cos (el) * std::sin (az), std::sin (el) };
}

Direction toDirection (const std::array<double, 3>& v) noexcept
{
    const double horizontal = std::hypot (v[0], v[1]);
    Direction d;
    d.elevation = std::atan2 (v[2], horizontal) * toDegrees;
    d.azimuth = horizontal < 1e-12 ? 0.0 : std::atan2 (v[1], v[0]) * toDegrees;
    if (d.azimuth <= -180.0)
        d.azimuth += 360.0;
    return d;
}

Direction relativeDirection (const Quaternion& head, const Direction& inRoom) noexcept
{
    return toDirection (rotate (head.conjugate(), toVector (inRoom)));
}

} // namespace quorvane
