/*
 * Draws level meters for one side, input or output, from RMS levels polled on a timer. Each poll
 * converts levels to decibels. A bar may rise at once but falls no faster than a release rate
 * timed by the injected clock. A clip flag latches when a level reaches the threshold, and only
 * the pixels that changed are repainted. getColumnLayout sizes the columns from the width and the
 * channel count. When a column would be narrower than a pixel, it falls back to a single column
 * that shows the loudest channel. A click clears the latched clip lights.
 */
#include "editor/LevelMeterView.h"

#include "editor/EditorGeometry.h"

#include <cmath>

#include <EditorPalette.h>

namespace quorvane
{

namespace
{
const juce::Colour colBackground { palette::common_METER };
const juce::Colour colClipLit = juce::Colour::fromHSV (11.0f / 360.0f, 0.513f, 0.817f, 1.0f);
const juce::Colour colBarTop = juce::Colour::fromHSV (184.0f / 360.0f, 0.783f, 0.883f, 1.0f);
const juce::Colour colBarBottom = juce::Colour::fromHSV (191.0f / 360.0f, 0.81f, 0.75f, 1.0f);
const juce::Colour colHotBarTop = juce::Colour::fromHSV (1.0f / 360.0f, 0.513f, 0.817f, 1.0f);
const juce::Colour colHotBarBottom = juce::Colour::fromHSV (8.0f / 360.0f, 0.54f, 0.95f, 1.0f);

float loudestOf (const juce::Array<float>& levels)
{
    // Starting at floorDb means an empty array yields the floor.
    auto loudest = LevelMeterView::floorDb;
    for (const auto level : levels)
        loudest = juce::jmax (loudest, level);
    return loudest;
}

bool anyOf (const juce::Array<bool>& flags)
{
    for (const auto flag : flags)
        if (flag)
            return true;
    return false;
}

// Painting and repainting both take a column's horizontal extent from here, so that a repaint
// covers every pixel the anti-aliased edges of a fractional column touch.
juce::Rectangle<float> columnArea (const LevelMeterView::ColumnLayout& layout, int column, double y, double height)
{
    return juce::Rectangle<double> (layout.getColumnX (column), y, layout.columnWidth, height).toFloat();
}
} // namespace

LevelMeterView::LevelMeterView (const IOLevelProviderInterface& levelProvider, IOType side, Clock clockToUse)
    : provider (levelProvider),
      type (side),
      clock (clockToUse ? std::move (clockToUse) : Clock { [] { return std::chrono::steady_clock::now(); } })
{
    // Set here so the first poll measures dt from construction.
    previousPollTime = clock();
    startTimerHz (pollHz);
}

LevelMeterView::~LevelMeterView()
{
    stopTimer();
}

// For example, width 100 with 10 channels gives columns 9 wide at pitch 10, with a one-pixel gap.
// Width 15 gives columns 1.5 wide with no gap. Width 8 gives one 8-pixel column showing the
// loudest level. Zero channels return the default layout.
LevelMeterView::ColumnLayout LevelMeterView::getColumnLayout (int width, int numChannels)
{
    ColumnLayout layout;
    if (numChannels <= 0)
        return layout;

    const auto n = static_cast<double> (numChannels);
    if (width >= 2 * numChannels)
    {
        layout.numColumns = numChannels;
        layout.columnWidth = (width - n) / n;
        layout.pitch = layout.columnWidth + 1.0;
    }
    else if (width >= numChannels)
    {
        layout.numColumns = numChannels;
        layout.columnWidth = width / n;
        layout.pitch = layout.columnWidth;
    }
    else
    {
        layout.numColumns = 1;
        layout.columnWidth = width;
        layout.pitch = width;
        layout.showsLoudest = true;
    }
    return layout;
}

int LevelMeterView::getClipStripHeight (int height)
{
    return juce::jmin (height, clipStripHeight);
}

int LevelMeterView::getBarTop (float levelDb, int height)
{
    const auto strip = getClipStripHeight (height);
    const auto range = static_cast<double> (-floorDb);
    // Maps floorDb to the bottom of the bar area and 0 dB to the clip strip's lower edge; a level
    // halfway between them lands halfway down the bar area. Levels above 0 dB are clamped to the
    // strip.
    const auto top = strip + roundHalfAway ((1.0 - (static_cast<double> (levelDb) + range) / range) * (height - strip));
    return juce::jlimit (strip, height, top);
}

void LevelMeterView::timerCallback()
{
    poll();
}

void LevelMeterView::poll()
{
    switch (type)
    {
        case IOType::Input: provider.getInputRMSLevels (polledLevels); break;
        case IOType::Output: provider.getOutputRMSLevels (polledLevels); break;
    }

    const auto numChannels = polledLevels.size();
    const auto countChanged = numChannels != displayedLevels.size();
    // A new channel count resets every bar to the floor and clears all clip flags, then repaints
    // everything.
    if (countChanged)
    {
        displayedLevels.resize (numChannels);
        clipFlags.resize (numChannels);
        displayedLevels.fill (floorDb);
        clipFlags.fill (false);
    }

    const auto now = clock();
    const auto dt = std::chrono::duration<double> (now - previousPollTime).count();
    previousPollTime = now;

    const auto layout = getColumnLayout (getWidth(), numChannels);
    const auto loudestBefore = loudestOf (displayedLevels);
    const auto anyClipBefore = anyOf (clipFlags);

    for (int i = 0; i < numChannels; ++i)
    {
        const auto polled = polledLevels.getUnchecked (i);
        // A zero or negative RMS becomes silenceDb; otherwise 20 * log10(0.5) gives about -6.02
        // dB, never below silenceDb.
        const auto target = polled > 0.0f ? juce::jmax (silenceDb, 20.0f * std::log10 (polled)) : silenceDb;

        const auto previous = displayedLevels.getUnchecked (i);
        // With dt in seconds, the bar falls at releaseDbPerSecond at most. Taking the larger of
        // target and fallen makes rises immediate, and the result is capped at ceilingDb and held
        // at floorDb or above.
        const auto fallen = static_cast<float> (static_cast<double> (previous) - releaseDbPerSecond * dt);
        auto level = juce::jmin (juce::jmax (target, fallen), ceilingDb);
        if (level < floorDb)
            level = floorDb;

        displayedLevels.setUnchecked (i, level);

        // True only on the poll where the flag first turns on, so the indicator repaints once; the
        // flag stays latched until mouseDown.
        const auto clipLights = level >= clipThresholdDb && ! clipFlags.getUnchecked (i);
        if (clipLights)
            clipFlags.setUnchecked (i, true);

        // Per-column repaints only make sense while each column is its own channel and the count
        // is stable.
        if (! countChanged && ! layout.showsLoudest)
            repaintColumnChange (layout, i, previous, level, clipLights);
    }

    if (countChanged)
        repaint();
    else if (layout.showsLoudest && (loudestOf (displayedLevels) != loudestBefore || anyOf (clipFlags) != anyClipBefore))
        repaint();
}

void LevelMeterView::repaintColumnChange (const ColumnLayout& layout, int column, float oldLevel, float newLevel, bool clipLit)
{
    const auto height = getHeight();
    const auto strip = getClipStripHeight (height);
    // Only the x extent and width are used; the integer container covers the anti-aliased edge
    // pixels of a fractional column.
    const auto span = columnArea (layout, column, 0.0, 1.0)
                          .getSmallestIntegerContainer();

    // The gradient is anchored to the bar area, not to the bar, so a moving top changes only
    // the pixels it passes; crossing 0 dB swaps the gradient of the whole bar.
    if ((oldLevel > 0.0f) != (newLevel > 0.0f))
    {
        repaint (span.getX(), strip, span.getWidth(), height - strip);
    }
    else
    {
        const auto oldTop = getBarTop (oldLevel, height);
        const auto newTop = getBarTop (newLevel, height);
        if (oldTop != newTop)
            repaint (span.getX(), juce::jmin (oldTop, newTop), span.getWidth(), std::abs (newTop - oldTop));
    }

    if (clipLit)
        repaint (span.getX(), 0, span.getWidth(), clipIndicatorHeight);
}

void LevelMeterView::paint (juce::Graphics& g)
{
    const auto numChannels = displayedLevels.size();
    if (numChannels == 0)
        return;

    const auto height = getHeight();
    const auto strip = getClipStripHeight (height);
    const auto barHeight = static_cast<double> (height - strip);
    const auto layout = getColumnLayout (getWidth(), numChannels);

    // In column mode numChannels * pitch covers the columns and their gaps; loudest mode fills the
    // whole width.
    const auto backgroundWidth = layout.showsLoudest ? getWidth() : numChannels * layout.pitch;
    g.setColour (colBackground);
    g.fillRect (juce::Rectangle<double> (0.0, strip, backgroundWidth, barHeight).toFloat());

    const auto gradient = juce::ColourGradient::vertical (colBarTop, 0.0f, colBarBottom, static_cast<float> (barHeight));
    const auto hotGradient = juce::ColourGradient::vertical (colHotBarTop, 0.0f, colHotBarBottom, static_cast<float> (barHeight));

    for (int column = 0; column < layout.numColumns; ++column)
    {
        // In loudest mode the single column shows the highest level and lights if any channel has
        // clipped.
        const auto level = layout.showsLoudest ? loudestOf (displayedLevels) : displayedLevels.getUnchecked (column);
        const auto clipLit = layout.showsLoudest ? anyOf (clipFlags) : clipFlags.getUnchecked (column);

        g.setColour (clipLit ? colClipLit : colBackground);
        g.fillRect (columnArea (layout, column, 0.0, clipIndicatorHeight));

        g.setGradientFill (level > 0.0f ? hotGradient : gradient);
        g.fillRect (columnArea (layout, column, getBarTop (level, height), barHeight));
    }
}

void LevelMeterView::mouseDown (const juce::MouseEvent&)
{
    // Any click clears every latched clip light.
    clipFlags.fill (false);
    repaint();
}

} // namespace quorvane
