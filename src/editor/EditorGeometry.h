#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace quorvane
{

/** `design` multiplied by `scale`, as the smallest integer rectangle that contains the result:
    left and top rounded down, right and bottom rounded up. The product is formed in the
    precision of `Scale`, so views that scale in single precision get single-precision edges. */
template <typename Scale, typename Value>
juce::Rectangle<int> scaleOutward (juce::Rectangle<Value> design, Scale scale)
{
    const auto x = static_cast<Scale> (design.getX()) * scale;
    const auto y = static_cast<Scale> (design.getY()) * scale;
    const auto right = x + static_cast<Scale> (design.getWidth()) * scale;
    const auto bottom = y + static_cast<Scale> (design.getHeight()) * scale;

    const auto left = static_cast<int> (std::floor (x));
    const auto top = static_cast<int> (std::floor (y));
    return { left, top, static_cast<int> (std::ceil (right)) - left, static_cast<int> (std::ceil (bottom)) - top };
}

/** Nearest integer, halves away from zero. */
inline int roundHalfAway (double value)
{
    return static_cast<int> (std::round (value));
}

} // namespace quorvane
