/*
 * Reads head poses from comma-separated text and gives the pose at any time by interpolating
 * between the two poses around it. parse checks every line and stops at the first bad one,
 * returning a message with its line number. It returns a trajectory only when it holds at least
 * one point and its times never decrease. at() relies on that to use the front, the back and the
 * neighbours of any time without further checks.
 */
#include "HeadTrajectory.h"

#include <cmath>

namespace quorvane::render
{
namespace
{
/** From `from` towards `to` by `amount`, the shorter way round a circle of ±180°. */
float turn (float from, float to, double amount)
{
    // fmod keeps the sign of to - from, giving (-360, 360), and the two steps fold it into [-180,
    // 180]. Example: from 170 to -170 gives -340, folded to +20, so halfway is 180 and all the way
    // is 190, wrapped to -170.
    auto difference = std::fmod (static_cast<double> (to) - from, 360.0);
    if (difference > 180.0)
        difference -= 360.0;
    if (difference < -180.0)
        difference += 360.0;
    auto angle = from + amount * difference;
    // The result lies in (-180, 180]: an angle of exactly -180 comes out as 180.
    if (angle > 180.0)
        angle -= 360.0;
    if (angle <= -180.0)
        angle += 360.0;
    return static_cast<float> (angle);
}
} // namespace

std::variant<HeadTrajectory, juce::String> HeadTrajectory::parse (const juce::String& text)
{
    HeadTrajectory trajectory;
    juce::StringArray lines;
    lines.addLines (text);

    for (int index = 0; index < lines.size(); ++index)
    {
        const auto line = lines[index].trim();
        const auto where = "line " + juce::String (index + 1) + ": ";
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;

        juce::StringArray fields;
        fields.addTokens (line, ",", "\"");
        fields.trim();

        std::array<double, 4> values {};
        bool numeric = fields.size() == 4;
        for (int f = 0; numeric && f < 4; ++f)
        {
            const auto& field = fields[f];
            numeric = field.isNotEmpty() && field.containsOnly ("0123456789.-+eE");
            values[static_cast<size_t> (f)] = field.getDoubleValue();
            numeric = numeric && std::isfinite (values[static_cast<size_t> (f)]);
        }

        if (! numeric)
        {
            // Column names are allowed on the first line that says anything.
            if (trajectory.points.empty() && fields.size() == 4 && ! line.containsAnyOf ("0123456789"))
                continue;
            return where + "expected four numbers: time,yaw,pitch,roll";
        }

        const auto [time, yaw, pitch, roll] = values;
        if (time < 0.0 || (! trajectory.points.empty() && time < trajectory.points.back().time))
            return where + "times must start at 0 or later and never go back";
        if (std::abs (yaw) > yawLimit || std::abs (pitch) > pitchLimit || std::abs (roll) > rollLimit)
            return where + "yaw and roll must be within ±180 degrees, pitch within ±90";

        trajectory.points.push_back ({ time, { static_cast<float> (yaw), static_cast<float> (pitch), static_cast<float> (roll) } });
    }

    if (trajectory.points.empty())
        return juce::String ("no poses in the file");
    return trajectory;
}

HeadPose HeadTrajectory::at (double seconds) const noexcept
{
    if (seconds <= points.front().time)
        return points.front().pose;
    if (seconds >= points.back().time)
        return points.back().pose;

    size_t next = 1;
    // Times may repeat, but the scan stops at the first point later than seconds. So a.time <=
    // seconds < b.time, and the division below is never by zero.
    while (points[next].time <= seconds)
        ++next;
    const auto& a = points[next - 1];
    const auto& b = points[next];
    const auto amount = (seconds - a.time) / (b.time - a.time);
    return { turn (a.pose.yaw, b.pose.yaw, amount),
             static_cast<float> (a.pose.pitch + amount * (b.pose.pitch - a.pose.pitch)),
             turn (a.pose.roll, b.pose.roll, amount) };
}

} // namespace quorvane::render
