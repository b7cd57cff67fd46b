#pragma once

#include "model/HeadPose.h"

#include <juce_core/juce_core.h>

#include <variant>
#include <vector>

namespace quorvane::render
{

/** A head that moves: poses at points in time, one "time,yaw,pitch,roll" line each (seconds and
    degrees; blank lines and lines starting with '#' are skipped, as is a first line of column
    names). In between, each angle moves linearly, yaw and roll the shorter way round; before
    the first line the head holds the first pose, after the last the last. */
class HeadTrajectory
{
public:
    struct Point
    {
        double time = 0.0;
        HeadPose pose;
    };

    /** The trajectory, or one line saying what is wrong (with the line number). */
    static std::variant<HeadTrajectory, juce::String> parse (const juce::String& text);

    HeadPose at (double seconds) const noexcept;
    const std::vector<Point>& getPoints() const noexcept { return points; }

private:
    std::vector<Point> points;
};

} // namespace quorvane::render
