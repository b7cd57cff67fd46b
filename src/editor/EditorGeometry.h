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

/** The listener panel: in the band above the speaker map and the OUT panel, from the map's left
    edge to the OUT panel's right edge, clear of the title and of the panels' tops (84). Its parts
    are in the panel's own design space, which scales with the panel's width. */
namespace ListenerPanelGeometry
{
inline const juce::Rectangle<int> inSkin { 400, 8, 1196, 68 };
inline constexpr int designWidth = 1196;

inline const juce::Rectangle<int> hrtfLine { 0, 11, 380, 22 };
inline const juce::Rectangle<int> loadHrtfButton { 388, 0, 150, 44 };
inline const juce::Rectangle<int> builtInButton { 546, 0, 116, 44 };
inline const juce::Rectangle<int> headphonesLine { 690, 11, 270, 22 };
inline const juce::Rectangle<int> loadEqButton { 968, 0, 128, 44 };
inline const juce::Rectangle<int> noneButton { 1104, 0, 92, 44 };
// the second row: the message across the panel, after the progress bar while responses are made
inline const juce::Rectangle<int> progressBar { 0, 52, 160, 10 };
inline const juce::Rectangle<int> message { 0, 46, 1196, 22 };
inline const juce::Rectangle<int> messageBesideProgress { 172, 46, 1024, 22 };
} // namespace ListenerPanelGeometry

/** Nearest integer, halves away from zero. */
inline int roundHalfAway (double value)
{
    return static_cast<int> (std::round (value));
}

} // namespace quorvane
