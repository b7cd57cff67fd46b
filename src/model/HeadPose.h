#pragma once

#include <array>

namespace quorvane
{

/** Where the listener's head points, in degrees, in the room's frame (x ahead, y right, z up, as
    the speaker catalogue and the response generator use it):
    - yaw positive to the right: at +30 the listener faces the speaker at R30;
    - pitch positive up;
    - roll positive towards the right ear (the right ear goes down).
    Applied in that order (yaw, then pitch about the turned head's ear axis, then roll about its
    nose): the angles a head tracker reports. Free of JUCE, for the generator's tools too. */
struct HeadPose
{
    float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;

    bool operator== (const HeadPose&) const = default;
};

/** Each angle's range, ± this many degrees: for the parameters and every program that sets a pose. */
inline constexpr float yawLimit = 180.0f, pitchLimit = 90.0f, rollLimit = 180.0f;

/** A rotation as a unit quaternion (w, x, y, z) in the room's frame. */
struct Quaternion
{
    double w = 1.0, x = 0.0, y = 0.0, z = 0.0;

    /** The head's orientation: takes the head's own axes to the room's. */
    static Quaternion fromPose (const HeadPose& pose) noexcept;
    /** The pose of an orientation; yaw and roll in (−180, 180], pitch in [−90, 90]. */
    HeadPose toPose() const noexcept;

    Quaternion operator* (const Quaternion& other) const noexcept;
    Quaternion conjugate() const noexcept { return { w, -x, -y, -z }; }
    /** Scaled to unit length; the identity for a zero or non-finite quaternion. */
    Quaternion normalised() const noexcept;
    /** The shorter way from this to `target`, `amount` (0 … 1) of it, normalised. */
    Quaternion towards (const Quaternion& target, double amount) const noexcept;
    /** Angle of the rotation from this to `other`, in degrees (0 … 180). */
    double angleTo (const Quaternion& other) const noexcept;
};

/** A direction as the catalogue gives it: azimuth right and elevation up, in degrees. */
struct Direction
{
    double azimuth = 0.0, elevation = 0.0;
};

/** Unit vector of a direction: x ahead, y right, z up. */
std::array<double, 3> toVector (const Direction& direction) noexcept;
/** Direction of a vector (need not be unit); azimuth in (−180, 180], 0 at the poles. */
Direction toDirection (const std::array<double, 3>& vector) noexcept;

/** Where a direction of the room lies relative to a head with orientation `head`: the direction
    in which the listener hears a speaker standing there. */
Direction relativeDirection (const Quaternion& head, const Direction& inRoom) noexcept;

} // namespace quorvane
