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

/** Head tracking: a strip under the speaker map, between the map's bottom edge (1044) and the
    window's (1078), with the button that opens the head-tracking panel and a one-line summary;
    the panel itself is shown on the overlay, at its own design size. */
namespace HeadTrackingGeometry
{
inline const juce::Rectangle<int> stripInSkin { 400, 1046, 798, 30 };
inline constexpr int stripDesignWidth = 798;
inline const juce::Rectangle<int> openButton { 0, 0, 190, 30 };
inline const juce::Rectangle<int> summary { 206, 4, 592, 22 };

inline const juce::Rectangle<int> panelSize { 0, 0, 600, 408 };
inline constexpr int panelDesignWidth = 600;
inline const juce::Rectangle<int> title { 32, 26, 400, 30 };
inline const juce::Rectangle<int> closeButton { 536, 24, 32, 32 };
inline const juce::Rectangle<int> trackingToggle { 32, 76, 240, 30 };
inline const juce::Rectangle<int> recenterButton { 416, 74, 152, 34 };
inline const juce::Rectangle<int> angleLabel { 32, 124, 80, 28 }; // and two more rows below
inline const juce::Rectangle<int> angleSlider { 112, 124, 456, 28 };
inline constexpr int angleRowStep = 36;
inline const juce::Rectangle<int> portLabel { 32, 240, 92, 28 };
inline const juce::Rectangle<int> portEditor { 124, 240, 90, 28 };
inline const juce::Rectangle<int> smoothingLabel { 244, 240, 100, 28 };
inline const juce::Rectangle<int> smoothingSlider { 344, 240, 224, 28 };
inline const juce::Rectangle<int> invertLabel { 32, 282, 92, 28 };
inline const juce::Rectangle<int> invertToggle { 124, 282, 96, 28 }; // and two more to the right
inline constexpr int invertStep = 104;
inline const juce::Rectangle<int> portLine { 32, 334, 536, 22 };
inline const juce::Rectangle<int> countsLine { 32, 362, 536, 22 };
} // namespace HeadTrackingGeometry

/** Nearest integer, halves away from zero. */
inline int roundHalfAway (double value)
{
    return static_cast<int> (std::round (value));
}

} // namespace quorvane
