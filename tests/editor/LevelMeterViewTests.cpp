/*
 * Tests a level meter view that turns per-channel linear RMS levels into dB bars, covering its
 * pixel geometry, paint colours, ballistics, clip latching, repaint areas, polling and
 * allocations. FakeLevels supplies the levels and MeterRig gives the meter a clock that moves only
 * in pollAt, so each test sets both and then polls at exact times. The traced ballistics are an
 * instant rise, a fall of 72 dB per second measured from the last rise, a floor at -72 dB and a
 * ceiling at +6 dB. render and RepaintLog let tests check what was painted and which areas a poll
 * invalidated.
 */
#include "editor/InjectedMouse.h"
#include "editor/LevelMeterView.h"
#include "support/AllocationCounter.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace quorvane
{
namespace
{

using std::chrono::steady_clock;

constexpr float minus6Db = 0.5011872f; // -6.0 dB in single precision
// Linear gain of +3 dB, above the 0 dB clip level, so it lights the clip and turns the bar to its
// hot colours.
constexpr float plus3Db = 1.4125376f;
constexpr float sineRms = 0.70710677f; // full-scale sine, about -3 dB

// Pixels are compared against these exact values, so a change to the meter's colours has to be
// mirrored here.
const juce::Colour colBackground (0xFF2D2D2D);
const juce::Colour colClipLit (0xFFD07965);
const juce::Colour colBarTop (0xFF31D5E1);
const juce::Colour colBarBottom (0xFF24A3BF);
const juce::Colour colHotBarBottom (0xFFF2816F);

/** Hands out set linear RMS levels; filling reuses the caller's array as the real provider must. */
struct FakeLevels : IOLevelProviderInterface
{
    // Either peak getter fails the test if called, so a meter that read peaks instead of RMS shows
    // up at once.
    void getInputPeakLevels (juce::Array<float>&) const override { ADD_FAILURE() << "the meter shows RMS levels"; }
    void getOutputPeakLevels (juce::Array<float>&) const override { ADD_FAILURE() << "the meter shows RMS levels"; }
    void getInputRMSLevels (juce::Array<float>& levels) const override { fill (levels, input); }
    void getOutputRMSLevels (juce::Array<float>& levels) const override { fill (levels, output); }

    // The array is resized to the vector's length, so the channel count follows the vector; an
    // empty vector yields an empty array, which the channel-count test relies on.
    static void fill (juce::Array<float>& levels, const std::vector<float>& values)
    {
        levels.resize (static_cast<int> (values.size()));
        for (size_t i = 0; i < values.size(); ++i)
            levels.setUnchecked (static_cast<int> (i), values[i]);
    }

    std::vector<float> input, output;
};

/** A meter on a clock that moves only when told to. */
struct MeterRig
{
    // The default 28 by 287 size gives an 8-pixel clip strip over a 279-pixel bar area; meter is
    // declared last, so levels and the clock fields exist before it is built with them.
    explicit MeterRig (std::vector<float> inputLevels, int width = 28, int height = 287, IOType side = IOType::Input)
        : meter (levels, side, [this] { return now; })
    {
        levels.input = std::move (inputLevels);
        meter.setSize (width, height);
    }

    /** Polls at `seconds` after the meter was made. */
    void pollAt (double seconds)
    {
        // Time counts from start, not from the last poll; for example 0.601 s becomes 601000000 ns
        // after start.
        now = start + std::chrono::nanoseconds (std::llround (seconds * 1.0e9));
        meter.poll();
    }

    float level (int channel) const { return meter.getDisplayedLevels()[channel]; }
    // Copied into std::vector<bool> so EXPECT_EQ can compare it with a braced literal.
    std::vector<bool> clips() const
    {
        const auto& flags = meter.getClipFlags();
        return std::vector<bool> (flags.begin(), flags.end());
    }

    FakeLevels levels;
    const steady_clock::time_point start = steady_clock::now();
    steady_clock::time_point now = start;
    LevelMeterView meter;
};

juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds());
}

std::string argb (juce::Colour c)
{
    // The string includes alpha, so a transparent pixel never matches an opaque one of the same
    // colour.
    return c.toDisplayString (true).toStdString();
}

/** Takes the place of the meter's image cache to see every area a repaint asks for. */
struct RepaintLog : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.push_back ("all");
        return false;
    }
    // Rectangle::toString gives "x y width height", the form the repaint tests expect.
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.push_back (area.toString().toStdString());
        return false;
    }
    void releaseResources() override {}

    // Returns and clears the log, so each check sees only the areas its own poll asked for.
    std::vector<std::string> take() { return std::exchange (areas, {}); }

    std::vector<std::string> areas;
};

RepaintLog& logRepaints (juce::Component& c)
{
    c.setVisible (true);
    auto* log = new RepaintLog();
    c.setCachedComponentImage (log); // the component owns it
    // Anything logged while the cache was installed is discarded, so the log starts empty.
    log->take();
    return *log;
}

TEST (LevelMeterGeometry, BarTopIsLinearInDecibelsBetweenFloorAndZero)
{
    struct Case
    {
        int height;
        float db;
        int top;
    };
    // 287: strip 8, bar area 279. -60 and -36 fall on half pixels (232.5, 139.5) and round up.
    const Case cases[] = { { 287, -100.0f, 287 }, { 287, -72.0f, 287 }, { 287, -60.0f, 241 }, { 287, -36.0f, 148 },
                           { 287, -6.0f, 31 },    { 287, 0.0f, 8 },      { 287, 3.0f, 8 },     { 287, 6.0f, 8 },
                           { 100, -36.0f, 54 },   { 6, -36.0f, 6 },      { 6, 0.0f, 6 },       { 0, -6.0f, 0 } };
    // For example, -6 dB on 287 gives 8 + 279 × 6/72 = 31.25, rounded to 31; anything at or below
    // -72 gives the bottom (287), and anything at or above 0 dB gives the strip's edge (8).
    for (const auto& c : cases)
        EXPECT_EQ (LevelMeterView::getBarTop (c.db, c.height), c.top) << c.db << " dB on " << c.height;

    // The strip is 8 pixels but never taller than the meter, so a 6-pixel meter is all strip and
    // its bars have no room.
    EXPECT_EQ (LevelMeterView::getClipStripHeight (287), 8);
    EXPECT_EQ (LevelMeterView::getClipStripHeight (6), 6);
}

TEST (LevelMeterGeometry, ColumnLayoutSharesTheWidth)
{
    struct Case
    {
        int width, channels, columns;
        double columnWidth, pitch;
        bool showsLoudest;
    };
    // Pitch is width / channels, and each column loses one pixel for a gap only while the pitch is
    // at least 2: 28/12 = 2.333 gives 1.333-wide columns, while 27/14 = 1.93 keeps gapless ones.
    // With fewer pixels than channels, a single full-width column shows the loudest.
    const Case cases[] = {
        { 28, 2, 2, 13.0, 14.0, false },                 // the editor's output meter
        { 28, 12, 12, 16.0 / 12.0, 28.0 / 12.0, false }, // 1-pixel gaps
        { 28, 14, 14, 1.0, 2.0, false },                 // just wide enough for gaps
        { 27, 14, 14, 27.0 / 14.0, 27.0 / 14.0, false }, // one pixel short of them
        { 28, 24, 24, 28.0 / 24.0, 28.0 / 24.0, false },
        { 28, 28, 28, 1.0, 1.0, false },
        { 20, 24, 1, 20.0, 20.0, true },                 // narrower than its channels
        { 28, 1, 1, 27.0, 28.0, false },
        { 28, 0, 0, 0.0, 0.0, false },
    };
    for (const auto& c : cases)
    {
        const auto layout = LevelMeterView::getColumnLayout (c.width, c.channels);
        EXPECT_EQ (layout.numColumns, c.columns) << c.width << " / " << c.channels;
        EXPECT_NEAR (layout.columnWidth, c.columnWidth, 1.0e-12) << c.width << " / " << c.channels;
        EXPECT_NEAR (layout.pitch, c.pitch, 1.0e-12) << c.width << " / " << c.channels;
        EXPECT_EQ (layout.showsLoudest, c.showsLoudest) << c.width << " / " << c.channels;
    }
    // Column 1 starts at one pitch, 1 × 14.
    EXPECT_EQ (LevelMeterView::getColumnLayout (28, 2).getColumnX (1), 14.0);
}

TEST (LevelMeterPaint, BarsStartAtTheirTopOverTheBackground)
{
    // Two 13-pixel columns at x 0 and 14, with gaps at x 13 and 27.
    MeterRig rig ({ minus6Db, 0.0f });
    rig.pollAt (0.0);
    const auto image = render (rig.meter);

    const auto top = LevelMeterView::getBarTop (rig.level (0), 287);
    ASSERT_EQ (top, 31);
    // The gradient spans the bar area, not the bar, so a bar's top shows the colour of its height.
    const auto colourAtTop = colBarTop.interpolatedWith (colBarBottom, static_cast<float> (top) / 279.0f);
    for (const auto x : { 0, 6, 12 })
    {
        // The row just above the bar's top is still background.
        EXPECT_EQ (argb (image.getPixelAt (x, top - 1)), argb (colBackground)) << x;
        const auto barTop = image.getPixelAt (x, top);
        EXPECT_NEAR (barTop.getRed(), colourAtTop.getRed(), 2) << x;
        EXPECT_NEAR (barTop.getGreen(), colourAtTop.getGreen(), 2) << x;
        EXPECT_NEAR (barTop.getBlue(), colourAtTop.getBlue(), 2) << x;
        EXPECT_EQ (argb (image.getPixelAt (x, 286)), argb (colBarBottom)) << x;
        // Row 2 lies inside the clip indicator, which spans rows 0 to 4, and row 6 lies in the
        // transparent gap above the strip's end at 8.
        EXPECT_EQ (argb (image.getPixelAt (x, 2)), argb (colBackground)) << "unlit clip indicator, " << x;
        EXPECT_EQ (image.getPixelAt (x, 6).getAlpha(), 0) << "the skin shows between indicator and bar, " << x;
    }
    // The silent column and the gaps after both columns are background from the strip down.
    for (const auto x : { 13, 14, 20, 26, 27 })
        for (int y = 8; y < 287; ++y)
            ASSERT_EQ (argb (image.getPixelAt (x, y)), argb (colBackground)) << x << ", " << y;
}

// 1.0 is exactly 0 dB, which lights the clip; x 6 falls in column 0 and x 20 in column 1.
TEST (LevelMeterPaint, ClipLightsAtZeroDbButTheBarTurnsRedOnlyAbove)
{
    MeterRig rig ({ 1.0f, plus3Db });
    rig.pollAt (0.0);
    const auto image = render (rig.meter);

    for (const auto x : { 6, 20 })
    {
        EXPECT_EQ (argb (image.getPixelAt (x, 2)), argb (colClipLit)) << x;
        EXPECT_EQ (image.getPixelAt (x, 7).getAlpha(), 0) << x;
        EXPECT_NE (argb (image.getPixelAt (x, 8)), argb (colBackground)) << "full bar, " << x;
    }
    EXPECT_EQ (argb (image.getPixelAt (6, 286)), argb (colBarBottom)) << "0 dB";
    // Only the +3 dB column ends in the hot bottom colour.
    EXPECT_EQ (argb (image.getPixelAt (20, 286)), argb (colHotBarBottom)) << "+3 dB";
}

TEST (LevelMeterPaint, MeterNarrowerThanItsChannelsShowsTheLoudestAndAnyClip)
{
    std::vector<float> levels (24, 0.0f);
    levels[17] = 1.0f;
    // Width 20 is less than the 24 channels, so the meter draws one column.
    MeterRig rig (levels, 20);
    rig.pollAt (0.0);

    // Channel 17 has fallen silent but keeps its clip; channel 5 is now the loudest.
    levels[17] = 0.0f;
    levels[5] = minus6Db;
    rig.levels.input = levels;
    rig.pollAt (1.0);
    // After one second at 72 dB per second, channel 17 has fallen from 0 dB to exactly the floor.
    ASSERT_EQ (rig.level (17), -72.0f);
    const auto image = render (rig.meter);

    for (const auto x : { 0, 10, 19 })
    {
        EXPECT_EQ (argb (image.getPixelAt (x, 2)), argb (colClipLit)) << x;
        // Channel 5 at -6 dB has its top at 31, so row 30 shows background.
        EXPECT_EQ (argb (image.getPixelAt (x, 30)), argb (colBackground)) << x;
        EXPECT_EQ (argb (image.getPixelAt (x, 286)), argb (colBarBottom)) << x;
    }
}

TEST (LevelMeterBallistics, FallTakesOneSecondFromZeroDbWhateverThePollRate)
{
    std::vector<double> thirtyHz;
    for (int k = 1; k <= 30; ++k)
        thirtyHz.push_back (k / 30.0);
    const std::vector<double> uneven { 0.2, 0.5, 0.55, 1.0 };

    // Thirty even polls and four uneven ones must trace the same line, -72 × t dB, which shows the
    // fall depends on elapsed time and not on how often the meter polls.
    for (const auto& times : { thirtyHz, uneven })
    {
        MeterRig rig ({ 1.0f });
        rig.pollAt (0.0);
        ASSERT_EQ (rig.level (0), 0.0f);

        rig.levels.input = { 0.0f };
        for (const auto t : times)
        {
            rig.pollAt (t);
            EXPECT_NEAR (rig.level (0), -72.0 * t, 1.0e-3) << "at " << t << " s of " << times.size() << " polls";
        }
        // Past one second the level is clamped at the floor rather than going on down.
        rig.pollAt (1.5);
        EXPECT_EQ (rig.level (0), -72.0f) << "held at the floor";
    }
}

TEST (LevelMeterBallistics, SilenceAndLevelsBelowTheScaleFallToTheFloor)
{
    // Zero, negative, NaN and 1e-9 (-180 dB) all count as below the scale, yet none jumps to the
    // floor: each falls like silence and reaches -36 dB at 0.5 s.
    for (const auto quiet : { 0.0f, -0.25f, std::numeric_limits<float>::quiet_NaN(), 1.0e-9f })
    {
        MeterRig rig ({ 1.0f });
        rig.pollAt (0.0);
        rig.levels.input = { quiet };
        rig.pollAt (0.5);
        EXPECT_NEAR (rig.level (0), -36.0f, 1.0e-4f) << quiet;
        rig.pollAt (1.2);
        EXPECT_EQ (rig.level (0), -72.0f) << quiet;
    }
}

TEST (LevelMeterBallistics, RiseIsInstantAndStopsAtTheCeiling)
{
    MeterRig rig ({ 0.0f, 0.0f });
    rig.pollAt (0.0);
    EXPECT_EQ (rig.level (0), -72.0f);

    rig.levels.input = { minus6Db, sineRms };
    rig.pollAt (0.0);
    EXPECT_FLOAT_EQ (rig.level (0), -6.0f);
    // A full-scale sine's RMS is 20·log10(0.7071) = -3.0103 dB, which stays below the clip level.
    EXPECT_NEAR (rig.level (1), -3.0103f, 1.0e-4f);
    EXPECT_EQ (rig.clips(), (std::vector<bool> { false, false })) << "a full-scale sine does not clip";

    // Mid-fall, a louder level takes over at once.
    rig.levels.input = { 0.0f, 0.0f };
    rig.pollAt (0.25);
    // The fall started from the -6 dB rise at 0.0, so 0.25 s later the level is -6 - 18 = -24 dB.
    EXPECT_FLOAT_EQ (rig.level (0), -24.0f);
    rig.levels.input = { 0.1f, 10.0f };
    rig.pollAt (0.26);
    // At 0.26 s the fall alone would give -24.72 dB, so 0.1 (-20 dB) is louder and replaces it at
    // once.
    EXPECT_FLOAT_EQ (rig.level (0), -20.0f);
    EXPECT_EQ (rig.level (1), 6.0f) << "+20 dB shows as the ceiling";
    // Infinity is clamped to the ceiling just as +20 dB was.
    rig.levels.input = { 0.1f, std::numeric_limits<float>::infinity() };
    rig.pollAt (0.26);
    EXPECT_EQ (rig.level (1), 6.0f);
}

TEST (LevelMeterBallistics, ChannelCountChangeStartsFromEmptyBarsAndUnlitIndicators)
{
    MeterRig rig ({ 1.0f, 1.0f });
    rig.pollAt (0.0);
    ASSERT_EQ (rig.clips(), (std::vector<bool> { true, true }));

    // Without the reset channel 0 would show -7.2 dB and keep its clip.
    rig.levels.input = { 0.0f, minus6Db, 0.0f };
    rig.pollAt (0.1);
    // Three channels replace two, so levels and clip flags are rebuilt from the floor and unlit.
    ASSERT_EQ (rig.meter.getDisplayedLevels().size(), 3);
    EXPECT_EQ (rig.level (0), -72.0f);
    EXPECT_FLOAT_EQ (rig.level (1), -6.0f);
    EXPECT_EQ (rig.level (2), -72.0f);
    EXPECT_EQ (rig.clips(), (std::vector<bool> { false, false, false }));

    // An empty provider leaves both arrays empty rather than keeping the old channels.
    rig.levels.input = {};
    rig.pollAt (0.2);
    EXPECT_TRUE (rig.meter.getDisplayedLevels().isEmpty());
    EXPECT_TRUE (rig.meter.getClipFlags().isEmpty());
}

TEST (LevelMeterClip, LatchesAtZeroDbUntilTheMeterIsClicked)
{
    // 0.99 is -0.09 dB.
    MeterRig rig ({ 0.99f, 1.0f, minus6Db });
    rig.pollAt (0.0);
    // 0.99 stays just under 0 dB and does not light the clip; 1.0 does.
    EXPECT_EQ (rig.clips(), (std::vector<bool> { false, true, false }));

    rig.levels.input = { 0.0f, 0.0f, 0.0f };
    rig.pollAt (0.5);
    rig.pollAt (3.0);
    EXPECT_EQ (rig.clips(), (std::vector<bool> { false, true, false })) << "latched through quiet polls";

    test::InjectedMouse mouse (rig.meter);
    // The click lands in the bar area of column 0 yet clears the clips on every channel.
    mouse.click (rig.meter, { 5, 200 });
    EXPECT_EQ (rig.clips(), (std::vector<bool> { false, false, false }));
    EXPECT_EQ (rig.level (0), -72.0f) << "a click leaves the levels alone";

    rig.pollAt (3.1);
    EXPECT_EQ (rig.clips(), (std::vector<bool> { false, false, false }));
    rig.levels.input = { 0.0f, 0.0f, 1.0f };
    rig.pollAt (3.2);
    EXPECT_EQ (rig.clips(), (std::vector<bool> { false, false, true }));
}

TEST (LevelMeterRepaint, APollRepaintsOnlyThePixelsThatChange)
{
    MeterRig rig ({ 0.0f, 0.0f });
    auto& log = logRepaints (rig.meter);
    rig.pollAt (0.0);
    // Any change in channel count invalidates the whole meter rather than single columns.
    EXPECT_EQ (log.take(), (std::vector<std::string> { "all" })) << "new channel count";

    struct Step
    {
        double at;
        std::vector<float> levels;
        std::vector<std::string> areas;
        const char* what;
    };
    // Columns at x 0 and 14, 13 pixels wide; bar area 8 … 287.
    const Step steps[] = {
        { 0.0, { 0.0f, 0.0f }, {}, "nothing changed" },
        { 0.5, { 0.0f, 0.0f }, {}, "silence held at the floor" },
        { 0.5, { minus6Db, 0.0f }, { "0 31 13 256" }, "rise from 287 to 31" },
        { 0.6, { 0.0f, 0.0f }, { "0 31 13 28" }, "fall to -13.2 dB, top 59" },
        { 0.601, { 0.0f, 0.0f }, {}, "fall by less than a pixel" },
        { 0.601, { 0.0f, 1.0f }, { "14 8 13 279", "14 0 13 5" }, "full bar and clip" },
        { 0.601, { 0.0f, plus3Db }, { "14 8 13 279" }, "above 0 dB the whole bar turns red" },
        { 0.701, { 0.0f, 0.0f }, { "0 59 13 28", "14 8 13 279" }, "both fall, the second back below 0 dB" },
    };
    for (const auto& step : steps)
    {
        rig.levels.input = step.levels;
        rig.pollAt (step.at);
        EXPECT_EQ (log.take(), step.areas) << step.what;
    }
    EXPECT_TRUE (rig.meter.getClipFlags()[1]) << "the clip stays lit and so is not repainted";

    rig.levels.input = { 0.0f, 0.0f, 0.0f };
    // Same time and same silence, but a third channel, so the whole meter is invalidated again.
    rig.pollAt (0.701);
    EXPECT_EQ (log.take(), (std::vector<std::string> { "all" })) << "new channel count";
}

// Fractional edges are widened to whole pixels: 2.333 to 3.667 touches pixels 2 and 3. The top at
// 124.25 rounds to 124, so 287 - 124 = 163 rows repaint.
TEST (LevelMeterRepaint, FractionalColumnsRepaintEveryPixelTheyTouch)
{
    // 12 channels in 28 pixels: column 1 spans x 2.333 … 3.667.
    MeterRig rig (std::vector<float> (12, 0.0f));
    rig.pollAt (0.0);
    auto& log = logRepaints (rig.meter);

    auto levels = std::vector<float> (12, 0.0f);
    levels[1] = 0.031622777f; // -30 dB, top at 8 + 116.25 rounded
    rig.levels.input = levels;
    rig.pollAt (0.0);
    EXPECT_EQ (log.take(), (std::vector<std::string> { "2 124 2 163" }));
}

TEST (LevelMeterRepaint, SingleColumnRepaintsWhenTheLoudestOrTheClipChanges)
{
    std::vector<float> levels (24, 0.0f);
    levels[3] = minus6Db;
    MeterRig rig (levels, 20);
    rig.pollAt (0.0);
    auto& log = logRepaints (rig.meter);

    // The single column shows only the loudest channel (channel 3 at -6 dB), so a quieter change
    // needs no repaint.
    levels[9] = 0.1f; // -20 dB, quieter than the loudest
    rig.levels.input = levels;
    rig.pollAt (0.0);
    EXPECT_TRUE (log.take().empty());

    // At about -3 dB, channel 9 becomes the loudest, and the single column is invalidated whole.
    levels[9] = sineRms;
    rig.levels.input = levels;
    rig.pollAt (0.0);
    EXPECT_EQ (log.take(), (std::vector<std::string> { "all" }));

    rig.pollAt (0.0);
    EXPECT_TRUE (log.take().empty());
}

TEST (LevelMeterPoll, EachSideShowsItsOwnRmsLevels)
{
    FakeLevels levels;
    levels.input = { 0.5f, 0.25f, 1.0e-3f };
    levels.output = { 0.1f, 0.2f };

    // Made without a clock argument, unlike MeterRig, and polled directly without a timer.
    LevelMeterView input (levels, IOType::Input);
    LevelMeterView output (levels, IOType::Output);
    input.poll();
    output.poll();

    ASSERT_EQ (input.getDisplayedLevels().size(), 3);
    // Levels are 20·log10 of the RMS: 0.5 gives -6.0206 dB, 0.25 gives -12.0412 dB and 1e-3 gives
    // -60 dB.
    EXPECT_NEAR (input.getDisplayedLevels()[0], -6.0206f, 1.0e-4f);
    EXPECT_NEAR (input.getDisplayedLevels()[1], -12.0412f, 1.0e-4f);
    EXPECT_NEAR (input.getDisplayedLevels()[2], -60.0f, 1.0e-4f);
    ASSERT_EQ (output.getDisplayedLevels().size(), 2);
    EXPECT_NEAR (output.getDisplayedLevels()[0], -20.0f, 1.0e-4f);
    EXPECT_NEAR (output.getDisplayedLevels()[1], -13.9794f, 1.0e-4f);

    // A side that names neither polls nothing and draws nothing.
    LevelMeterView neither (levels, static_cast<IOType> (2));
    neither.setSize (28, 287);
    neither.poll();
    EXPECT_TRUE (neither.getDisplayedLevels().isEmpty());
    const auto image = render (neither);
    for (int y = 0; y < 287; y += 7)
        for (int x = 0; x < 28; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;
}

TEST (LevelMeterPoll, TheTimerPollsAndTheFallRunsOnTheSteadyClock)
{
    FakeLevels levels;
    levels.output = { 1.0f, 1.0f };
    // Nothing polls this meter by hand; pumping the message loop lets the meter's own timer run.
    LevelMeterView meter (levels, IOType::Output);

    // Checks the size first so that indexing channel 0 is defined; the level must match the given
    // dB exactly.
    const auto at = [&] (float db) { return meter.getDisplayedLevels().size() == 2 && meter.getDisplayedLevels()[0] == db; };
    ASSERT_TRUE (test::pumpUntil ([&] { return at (0.0f); }, 5000));
    levels.output = { 0.0f, 0.0f };
    const auto silentFrom = steady_clock::now();
    ASSERT_TRUE (test::pumpUntil ([&] { return at (-72.0f); }, 5000));
    // 1 s from the poll that showed 0 dB, which came a moment before silentFrom (longer when the
    // machine is busy): 800 ms leaves room for that moment and still fails a fast fall.
    EXPECT_GE (steady_clock::now() - silentFrom, std::chrono::milliseconds (800));
}

TEST (LevelMeterPoll, PollsAfterTheFirstAllocateNothing)
{
    std::vector<float> levels (24, 0.0f);
    MeterRig rig (levels);
    // Made visible so that each counted poll also sends real repaint requests.
    rig.meter.setVisible (true);
    // The first poll sizes the arrays for 24 channels, so it is left outside the counted scope.
    rig.pollAt (0.0);

    long allocations = 0;
    {
        test::ScopedAllocationCounter counter;
        for (int k = 1; k <= 60; ++k)
        {
            for (size_t i = 0; i < levels.size(); ++i)
                rig.levels.input[i] = (k + static_cast<int> (i)) % 7 == 0 ? 1.0f : 0.0f;
            rig.pollAt (k / 30.0);
        }
        allocations = counter.getCount();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (rig.meter.getClipFlags().contains (true)) << "the polls did light clips, so the data moved";
}

} // namespace
} // namespace quorvane
