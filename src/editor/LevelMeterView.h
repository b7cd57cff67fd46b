#pragma once

#include "engine/IOLevelProviderInterface.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <functional>

namespace quorvane
{

/** The side of the plug-in a level meter shows. */
enum class IOType
{
    Input = 0,
    Output = 1
};

/** One vertical RMS bar per channel of one side, with a latched clip indicator above each.

    Bars rise at once and fall at a fixed rate in dB per second. The fall is measured on a
    steady clock rather than counted in timer ticks, so a late or early tick does not change
    how fast a bar falls. A clip indicator stays lit until the meter is clicked or the number
    of channels changes.

    Two meters poll at 30 Hz for as long as the editor exists, so a poll reuses its arrays and
    repaints only the pixels whose colour can have changed: the strip of a column between its
    old and new bar tops, the whole bar when it crosses 0 dB (the gradient changes), and the
    clip indicator when it lights up. */
class LevelMeterView : public juce::Component,
                       private juce::Timer
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr float floorDb = -72.0f;
    static constexpr float ceilingDb = 6.0f;
    static constexpr float silenceDb = -100.0f;
    static constexpr double releaseDbPerSecond = 72.0;
    static constexpr float clipThresholdDb = 0.0f;
    static constexpr int pollHz = 30;
    static constexpr int clipStripHeight = 8;
    static constexpr int clipIndicatorHeight = 5;

    /** The provider must outlive the view. `clock` replaces the steady clock, for tests. */
    LevelMeterView (const IOLevelProviderInterface& provider, IOType type, Clock clock = {});
    ~LevelMeterView() override;

    /** How a meter's width is shared among its channels. Too narrow for one pixel per channel,
        the meter shows a single column for the loudest channel. */
    struct ColumnLayout
    {
        int numColumns = 0;
        double columnWidth = 0.0;
        double pitch = 0.0; ///< from one column's left edge to the next one's
        bool showsLoudest = false;

        double getColumnX (int column) const { return column * pitch; }
    };

    static ColumnLayout getColumnLayout (int width, int numChannels);

    /** The height above the bars that holds the clip indicators. */
    static int getClipStripHeight (int height);

    /** The y of a bar's top edge for `levelDb` on a meter `height` pixels high. */
    static int getBarTop (float levelDb, int height);

    /** One poll of the provider; the timer runs it 30 times a second. */
    void poll();

    /** Per channel, in dB, within floorDb … ceilingDb. */
    const juce::Array<float>& getDisplayedLevels() const { return displayedLevels; }
    const juce::Array<bool>& getClipFlags() const { return clipFlags; }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void resized() override {}

private:
    void timerCallback() override;
    void repaintColumnChange (const ColumnLayout&, int column, float oldLevel, float newLevel, bool clipLit);

    const IOLevelProviderInterface& provider;
    IOType type;
    juce::Array<float> displayedLevels;
    juce::Array<float> polledLevels;
    juce::Array<bool> clipFlags;
    std::chrono::steady_clock::time_point previousPollTime;
    Clock clock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeterView)
};

} // namespace quorvane
