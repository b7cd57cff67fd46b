#include "HostedEditor.h"
#include "XdndDrop.h"

#include <juce_cryptography/juce_cryptography.h>
#include <juce_osc/juce_osc.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace quorvane::test
{
namespace
{

float brightness (juce::Colour c)
{
    return (c.getRed() + c.getGreen() + c.getBlue()) / 3.0f;
}

/** Design positions (in pixels of the 1652 × 1078 skin) on the screen for an editor `width` wide. */
juce::Point<int> onScreen (int designX, int designY, int width)
{
    const auto scale = width / 1652.0;
    return { juce::roundToInt (designX * scale), juce::roundToInt (designY * scale) };
}

juce::String at (juce::Point<int> p)
{
    return juce::String (p.x) + " " + juce::String (p.y);
}

/** Pumps the host's message thread until `condition` holds. Real input goes through the X
    server and the plug-in's own message thread, so its effect arrives when it arrives; the
    timeout only ends a hang. */
bool eventually (const std::function<bool()>& condition)
{
    return hosting::pumpUntil (condition, 20000);
}

/** What the host hears about one parameter, in order: 'b' begin, 's' set, 'e' end. */
struct HostSideLog : juce::AudioProcessorParameter::Listener
{
    explicit HostSideLog (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~HostSideLog() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float value) override
    {
        events += 's';
        ++values;
        valueList.push_back (value);
    }
    void parameterGestureChanged (int, bool starting) override { events += starting ? 'b' : 'e'; }

    juce::String expectedForEachValueAGesture() const { return juce::String::repeatedString ("bse", values); }

    juce::AudioProcessorParameter& parameter;
    juce::String events;
    int values = 0;
    std::vector<float> valueList;
};


/** Where the speaker map puts a speaker's badge centre on the screen, for an editor `width`
    wide: the map fills its design rectangle (400, 84, 798, 960), its height sets the scale of
    the 480-pixel reference picture, and the speakers' circle is centred 38 reference pixels above
    the map's middle. `position` in reference pixels, x to the listener's right, y down. */
juce::Point<int> badgeOnScreen (juce::Point<double> position, int width)
{
    const auto scale = width / 1652.0;
    const auto left = std::floor (400 * scale), top = std::floor (84 * scale);
    const auto right = std::ceil ((400 + 798) * scale), bottom = std::ceil ((84 + 960) * scale);
    const auto s = (bottom - top) / 480.0;
    const auto cx = (left + right) / 2.0, cy = (top + bottom) / 2.0 - 38.0 * s;
    return { juce::roundToInt (cx + position.x * s), juce::roundToInt (cy + position.y * s) };
}

/** Ear-level speakers on their 172.5-pixel ring, from above, at azimuth `degrees` (left negative). */
juce::Point<double> earLevel (double degrees)
{
    const auto a = juce::degreesToRadians (degrees);
    return { 172.5 * std::sin (a), -172.5 * std::cos (a) };
}

juce::StringArray audibleInSavedState (hosting::PluginSession& session, const juce::String& layout)
{
    juce::StringArray labels;
    const auto state = session.readPluginState();
    const auto activity = state != nullptr ? juce::parseXML (state->getStringAttribute ("SpeakerActivity")) : nullptr;
    if (activity == nullptr)
        return labels;
    for (auto* element : activity->getChildWithTagNameIterator ("SPEAKER-LAYOUT"))
        if (element->getStringAttribute ("LABEL") == layout)
            for (auto* speaker : element->getChildWithTagNameIterator ("SPEAKER"))
                if (speaker->getBoolAttribute ("ACTIVE"))
                    labels.add (speaker->getStringAttribute ("LABEL"));
    return labels;
}

bool isDarkInSavedState (hosting::PluginSession& session)
{
    const auto state = session.readPluginState();
    const auto config = state != nullptr ? juce::parseXML (state->getStringAttribute ("ConfigState")) : nullptr;
    return config != nullptr && config->getBoolAttribute ("isDark");
}

class PluginEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        session = loadSession();
        ASSERT_NE (session, nullptr);
        gain = hosting::findParameter (session->getPlugin(), "Master Gain");
        ASSERT_NE (gain, nullptr);
        hosted = std::make_unique<HostedEditor> (session->getPlugin());
        ASSERT_EQ (hosted->getBounds().getWidth(), 826);
    }

    void TearDown() override
    {
        hosted.reset();
        session.reset();
    }

    float gainDecibels() const { return -48.0f + 60.0f * gain->getValue(); }

    std::unique_ptr<hosting::PluginSession> session;
    juce::AudioProcessorParameter* gain = nullptr;
    std::unique_ptr<HostedEditor> hosted;
};

// Through the built bundle, with real X input: every change of the fader and the read-out
// reaches the host as a gesture of its own.
TEST_F (PluginEditor, FaderAndReadOutReachTheHostAsCompleteGestures)
{
    HostSideLog log (*gain);
    const auto faderX = 687; // the fader's centre line at 826 wide

    const auto gainNear = [&] (float value) { return eventually ([&] { return std::abs (gain->getValue() - value) < 1.0e-3f; }); };

    ASSERT_TRUE (xdotool ("mousemove " + juce::String (faderX) + " 225 click 1"));
    EXPECT_TRUE (gainNear (0.7407f)) << "the cap's centre jumps to the pointer: " << gain->getValue();

    ASSERT_TRUE (xdotool ("mousemove " + juce::String (faderX) + " 225 mousedown 1"));
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (faderX) + " 245"));
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (faderX) + " 265"));
    ASSERT_TRUE (xdotool ("mouseup 1"));
    EXPECT_TRUE (gainNear (0.5761f)) << gain->getValue();

    // Beside the strip nothing happens: the wheel on the fader that follows is, once it is heard,
    // the only change since.
    const auto beforeBeside = gain->getValue();
    const auto valuesBefore = log.valueList.size();
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (faderX + 20) + " 300 click 1"));
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (faderX) + " 300 click 4"));
    EXPECT_TRUE (eventually ([&] { return gain->getValue() > beforeBeside; })) << "the wheel raises the gain";
    for (auto i = valuesBefore; i < log.valueList.size(); ++i)
        EXPECT_GT (log.valueList[i], beforeBeside) << "a click beside the strip moved the gain";

    // Command (Ctrl here) on the read-out: from the default, 20 px up is +6 dB.
    ASSERT_TRUE (xdotool ("mousemove 715 456 keydown ctrl mousedown 1"));
    ASSERT_TRUE (xdotool ("mousemove 715 436"));
    ASSERT_TRUE (xdotool ("mouseup 1 keyup ctrl"));
    EXPECT_TRUE (eventually ([&] { return std::abs (gainDecibels() - 6.0f) < 0.05f && log.events.endsWith ("e"); })) << gainDecibels();

    EXPECT_GE (log.values, 6);
    EXPECT_EQ (log.events, log.expectedForEachValueAGesture());
}

// The window at both sizes and in both skins, saved for a look, with a handful of pixels
// checked against the design.
TEST_F (PluginEditor, ResizesWithinItsLimitsSwitchesSkinsAndShowsAbout)
{
    hosted->requestSize (3000, 2000);
    EXPECT_EQ (hosted->getBounds().getWidth(), 1652);
    EXPECT_EQ (hosted->getBounds().getHeight(), 1078);
    hosted->requestSize (300, 200);
    EXPECT_EQ (hosted->getBounds().getWidth(), 826);
    EXPECT_EQ (hosted->getBounds().getHeight(), 539);

    const auto directory = getScreenshotDirectory();
    gain->setValueNotifyingHost (0.8f); // 0 dB

    struct Shot
    {
        juce::Image light, dark;
    };
    std::map<int, Shot> shots;

    for (const auto width : { 826, 1652 })
    {
        const auto height = width == 826 ? 539 : 1078;
        hosted->requestSize (width, height);
        ASSERT_EQ (hosted->getBounds(), juce::Rectangle<int> (0, 0, width, height));
        hosted->settle (500);

        // Each picture once the skin the saved state names is on the screen.
        const auto suffix = juce::String (width) + "x" + juce::String (height) + ".png";
        const auto background = onScreen (20, 40, width);
        const auto takeOnce = [&] (const char* name, bool dark)
        {
            juce::Image image;
            EXPECT_TRUE (eventually ([&]
            {
                image = screenshot (width, height, directory.getChildFile (juce::String (name) + suffix));
                const auto shown = image.isValid() ? brightness (image.getPixelAt (background.x, background.y)) : -1.0f;
                return isDarkInSavedState (*session) == dark && (dark ? shown >= 0.0f && shown < 100.0f : shown > 150.0f);
            })) << name << suffix;
            return image;
        };

        shots[width].light = takeOnce ("editor-light-", false);
        ASSERT_TRUE (shots[width].light.isValid()) << "import could not take the screenshot";

        ASSERT_TRUE (xdotool ("mousemove " + at (onScreen (900, 960, width)) + " click 1")) << "the skin switch";
        shots[width].dark = takeOnce ("editor-dark-", true);
        ASSERT_TRUE (shots[width].dark.isValid());

        ASSERT_TRUE (xdotool ("mousemove " + at (onScreen (900, 960, width)) + " click 1"));
        EXPECT_TRUE (eventually ([&] { return ! isDarkInSavedState (*session); }));
    }

    for (auto& [width, shot] : shots)
    {
        SCOPED_TRACE ("width " + juce::String (width));
        const auto pixel = [width = width] (const juce::Image& image, int designX, int designY)
        {
            const auto p = onScreen (designX, designY, width);
            return image.getPixelAt (p.x, p.y);
        };

        // The flat background differs between the skins: light grey against dark blue-grey.
        EXPECT_GT (brightness (pixel (shot.light, 20, 40)), 150.0f);
        EXPECT_LT (brightness (pixel (shot.dark, 20, 40)), 100.0f);

        for (const auto* image : { &shot.light, &shot.dark })
        {
            // The layout list sits on its dark field, the read-out on its dark pill.
            EXPECT_LT (brightness (pixel (*image, 250, 898)), 70.0f);
            EXPECT_LT (brightness (pixel (*image, 1346, 912)), 70.0f);

            // At 0 dB the cap's centre is 171 skin pixels below the fader's top (250); 150 pixels
            // higher the groove is bare.
            const auto capCentre = pixel (*image, 1374, 250 + 171);
            const auto bareAbove = pixel (*image, 1374, 250 + 20);
            EXPECT_NE (capCentre, bareAbove);
        }
    }

    // The fader follows the parameter: at +12 dB the cap leaves the 0 dB position.
    hosted->requestSize (826, 539);
    const auto capAt0dB = onScreen (1374, 250 + 171, 826);
    const auto capAt12dB = onScreen (1374, 250 + 74, 826);
    const auto neither = onScreen (1374, 250 + 560, 826);
    const auto lightBackground = onScreen (20, 40, 826);
    juce::Image before, after;
    ASSERT_TRUE (eventually ([&]
    {
        before = screenshot (826, 539);
        return before.isValid() && brightness (before.getPixelAt (lightBackground.x, lightBackground.y)) > 150.0f;
    })) << "the light skin back on the screen";
    gain->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (eventually ([&]
    {
        after = screenshot (826, 539);
        return after.isValid() && before.getPixelAt (capAt12dB.x, capAt12dB.y) != after.getPixelAt (capAt12dB.x, capAt12dB.y);
    })) << "the cap never reached +12 dB on the screen";
    EXPECT_NE (before.getPixelAt (capAt0dB.x, capAt0dB.y), after.getPixelAt (capAt0dB.x, capAt0dB.y));
    EXPECT_NE (before.getPixelAt (capAt12dB.x, capAt12dB.y), after.getPixelAt (capAt12dB.x, capAt12dB.y));
    EXPECT_EQ (before.getPixelAt (neither.x, neither.y), after.getPixelAt (neither.x, neither.y));

    // About: the info button opens the dimmed overlay with the panel, its close button closes it.
    const auto corner = before.getPixelAt (5, 5);
    ASSERT_TRUE (xdotool ("mousemove " + at (onScreen (1058, 970, 826)) + " click 1")) << "the info button";
    juce::Image withAbout;
    EXPECT_TRUE (eventually ([&]
    {
        withAbout = screenshot (826, 539);
        return withAbout.isValid() && brightness (withAbout.getPixelAt (5, 5)) < brightness (corner) * 0.7f;
    })) << "dimmed";
    const auto panel = withAbout.getPixelAt (130, 300);
    EXPECT_NEAR (panel.getRed(), 0xE5, 2) << "the About panel";
    EXPECT_NEAR (panel.getGreen(), 0xEA, 2);
    EXPECT_NEAR (panel.getBlue(), 0xF0, 2);

    ASSERT_TRUE (xdotool ("mousemove 653 99 click 1")) << "the About panel's close button";
    EXPECT_TRUE (eventually ([&] { return screenshot (826, 539).getPixelAt (5, 5) == corner; })) << "the overlay closed";
}

// Clicks on the speaker map reach the audio: a click solos, shift-click adds, clicking the only
// audible speaker brings every speaker back. Heard or not is measured at the plug-in's output,
// through the host.
TEST (PluginEditorSpeakerMap, ClicksOnBadgesSoloAndMuteWhatTheHostHears)
{
    auto session = loadSession();
    ASSERT_NE (session, nullptr);
    session->prepare (false);
    ASSERT_TRUE (session->chooseLayout ("5.1ch"));
    ASSERT_TRUE (session->waitUntilRendering (6, 120000));
    HostedEditor hosted (session->getPlugin());
    ASSERT_EQ (hosted.getBounds().getWidth(), 826);
    hosted.settle (300);

    const juce::StringArray order { "L30", "R30", "C", "LFE", "Ls110", "Rs110" };
    const std::map<juce::String, juce::Point<double>> positions { { "L30", earLevel (-30) }, { "R30", earLevel (30) }, { "C", earLevel (0) } };

    struct Step
    {
        const char* label;
        bool shift;
        juce::StringArray heard;
    };
    const Step steps[] = {
        { "C", false, { "C" } },
        { "L30", true, { "L30", "C" } },
        { "C", false, { "C" } },
        { "C", false, order },
        { "R30", false, { "R30" } },
    };

    for (const auto& step : steps)
    {
        const auto where = at (badgeOnScreen (positions.at (step.label), 826));
        ASSERT_TRUE (xdotool ("mousemove " + where + (step.shift ? " keydown shift click 1 keyup shift" : " click 1")));
        const auto trace = juce::String (step.shift ? "shift-" : "") + "click on " + step.label;
        EXPECT_TRUE (eventually ([&] { return audibleInSavedState (*session, "5.1ch") == step.heard; }))
            << trace << ": " << audibleInSavedState (*session, "5.1ch").joinIntoString (" ");
        session->settle (0.3); // the 100 ms fade, then the old tails
        for (int v = 0; v < order.size(); ++v)
        {
            const auto [left, right] = session->probe (v);
            if (step.heard.contains (order[v]))
                EXPECT_GT (left + right, 1.0e-6) << trace << ": " << order[v] << " must be heard";
            else
                EXPECT_LT (left + right, 1.0e-12) << trace << ": " << order[v] << " must be silent";
        }
    }
}

// The whole window as a user meets it, with real X input: choose a layout in the list, solo with
// the badges, move the fader and the read-out, reset with Command, switch the skin, read About,
// drag the window larger by its corner. Each step is checked where it must land (the host's
// parameters, the saved state, the screen) and leaves a screenshot.
TEST (PluginEditorSession, EveryControlDoesWhatTheUserAskedFor)
{
    auto session = loadSession();
    ASSERT_NE (session, nullptr);
    session->prepare (false);
    auto& plugin = session->getPlugin();
    auto* layout = hosting::findParameter (plugin, "Channel Config");
    auto* gain = hosting::findParameter (plugin, "Master Gain");
    ASSERT_NE (layout, nullptr);
    ASSERT_NE (gain, nullptr);

    HostedEditor hosted (plugin);
    ASSERT_EQ (hosted.getBounds().getWidth(), 826);
    hosted.settle (300);

    const auto directory = getScreenshotDirectory();
    int step = 0;
    const auto shot = [&] (const juce::String& name)
    {
        const auto bounds = hosted.getBounds();
        const auto file = directory.getChildFile ("session-" + juce::String (++step).paddedLeft ('0', 2) + "-" + name + ".png");
        return screenshot (bounds.getWidth(), bounds.getHeight(), file);
    };
    const auto gainDecibels = [gain] { return -48.0f + 60.0f * gain->getValue(); };

    // The layout list: open it, walk to the entry with the arrow keys, take it with Return.
    const auto target = juce::String::fromUTF8 ("7.1.4ch (Tp 45\xc2\xb0)");
    const auto distance = getExpectedLayoutNames().indexOf (target) - getExpectedLayoutNames().indexOf (layout->getCurrentValueAsText());
    ASSERT_TRUE (xdotool ("mousemove " + at (onScreen (204, 914, 826)) + " click 1"));
    hosted.settle (300);
    shot ("layout-list-open");
    if (distance != 0)
        ASSERT_TRUE (xdotool ("key --delay 20 --repeat " + juce::String (std::abs (distance)) + (distance > 0 ? " Down" : " Up")));
    ASSERT_TRUE (xdotool ("key Return"));
    EXPECT_TRUE (eventually ([&] { return layout->getCurrentValueAsText() == target; })) << layout->getCurrentValueAsText();
    hosted.settle (300); // for the picture only
    const auto withLayout = shot ("layout-chosen");

    // Badges: click solos the front left, shift-click adds the front right.
    const auto left = badgeOnScreen (earLevel (-30), 826), right = badgeOnScreen (earLevel (30), 826);
    ASSERT_TRUE (xdotool ("mousemove " + at (left) + " click 1"));
    ASSERT_TRUE (xdotool ("mousemove " + at (right) + " keydown shift click 1 keyup shift"));
    EXPECT_TRUE (eventually ([&] { return audibleInSavedState (*session, target) == juce::StringArray ({ "L30", "R30" }); }))
        << audibleInSavedState (*session, target).joinIntoString (" ");

    // The pointer over a badge brightens it; the muted centre speaker is drawn differently from
    // the way it was drawn while heard.
    const auto centre = badgeOnScreen (earLevel (0), 826);
    const auto hovered = shot ("badge-hover");
    ASSERT_TRUE (xdotool ("mousemove 5 5"));
    juce::Image away;
    EXPECT_TRUE (eventually ([&]
    {
        away = shot ("badge-solo");
        return brightness (hovered.getPixelAt (right.x, right.y - 10)) > brightness (away.getPixelAt (right.x, right.y - 10)) + 5.0f;
    })) << "the hovered badge is drawn brighter than after the pointer left";
    EXPECT_NE (withLayout.getPixelAt (centre.x, centre.y - 10), away.getPixelAt (centre.x, centre.y - 10));

    // Fader: drag the cap down, then Command-click (Ctrl here) resets to 0 dB.
    const auto faderX = 687;
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (faderX) + " 211 mousedown 1"));
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (faderX) + " 260"));
    ASSERT_TRUE (xdotool ("mouseup 1"));
    EXPECT_TRUE (eventually ([&] { return gainDecibels() < -3.0f; })) << gainDecibels();
    shot ("fader-dragged");
    ASSERT_TRUE (xdotool ("mousemove " + juce::String (faderX) + " 300 keydown ctrl click 1 keyup ctrl"));
    EXPECT_TRUE (eventually ([&] { return std::abs (gainDecibels()) < 0.01f; })) << gainDecibels();

    // Read-out: Command-drag 20 pixels up from the press is +6 dB.
    ASSERT_TRUE (xdotool ("mousemove 715 456 keydown ctrl mousedown 1"));
    ASSERT_TRUE (xdotool ("mousemove 715 436"));
    ASSERT_TRUE (xdotool ("mouseup 1 keyup ctrl"));
    EXPECT_TRUE (eventually ([&] { return std::abs (gainDecibels() - 6.0f) < 0.05f; })) << gainDecibels();
    shot ("read-out-dragged");

    // Skin: one click on the switch; the host's saved state knows.
    ASSERT_FALSE (isDarkInSavedState (*session));
    ASSERT_TRUE (xdotool ("mousemove " + at (onScreen (900, 960, 826)) + " click 1"));
    EXPECT_TRUE (hosting::pumpUntil ([&] { return isDarkInSavedState (*session); }, 5000));
    const auto dark = shot ("dark-skin");
    EXPECT_LT (brightness (dark.getPixelAt (10, 20)), 100.0f);

    // About opens over everything and only its close button closes it.
    ASSERT_TRUE (xdotool ("mousemove " + at (onScreen (1058, 970, 826)) + " click 1"));
    EXPECT_TRUE (eventually ([&] { return std::abs (shot ("about").getPixelAt (130, 300).getRed() - 0xE5) <= 2; })) << "the About panel";
    ASSERT_TRUE (xdotool ("mousemove 653 99 click 1"));
    EXPECT_TRUE (eventually ([&] { return shot ("about-closed").getPixelAt (5, 5) == dark.getPixelAt (5, 5); })) << "About closed";

    // The corner: drag it 400 pixels right; the window grows, keeping the skin's proportions.
    ASSERT_TRUE (xdotool ("mousemove 820 533 mousedown 1"));
    ASSERT_TRUE (xdotool ("mousemove 1020 633"));
    ASSERT_TRUE (xdotool ("mousemove 1220 733"));
    ASSERT_TRUE (xdotool ("mouseup 1"));
    EXPECT_TRUE (eventually ([&] { return hosted.getBounds().getWidth() > 1100; })) << hosted.getBounds().toString();
    const auto grown = hosted.getBounds();
    EXPECT_GT (grown.getWidth(), 1100);
    EXPECT_LE (grown.getWidth(), 1652);
    EXPECT_NEAR (grown.getHeight(), grown.getWidth() * 1078.0 / 1652.0, 1.0);
    shot ("resized");

    // Nothing above touched the layout or the solo state behind the user's back.
    EXPECT_EQ (layout->getCurrentValueAsText(), target);
    EXPECT_EQ (audibleInSavedState (*session, target), juce::StringArray ({ "L30", "R30" }));
}

/** Plays `signal` into input position 0 of the session (every other input silent) in real time on
    a thread of its own, as a host's audio thread does, until destroyed. */
class PlayingAudio
{
public:
    PlayingAudio (hosting::PluginSession& s, float rmsLevel) : session (s), amplitude (rmsLevel * std::sqrt (2.0f))
    {
        thread = std::thread ([this] { run(); });
    }

    ~PlayingAudio()
    {
        stop = true;
        thread.join();
    }

private:
    void run()
    {
        auto& buffer = session.getHostBuffer();
        const auto channel = session.getInputChannelForPosition (0);
        const auto blockSize = session.getBlockSize();
        const auto period = std::chrono::duration<double> (blockSize / session.getSampleRate());
        auto next = std::chrono::steady_clock::now();
        double phase = 0.0;
        while (! stop)
        {
            buffer.clear();
            for (int i = 0; i < blockSize; ++i, phase += 1000.0 / session.getSampleRate())
                buffer.setSample (channel, i, amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * phase)));
            session.process (blockSize);
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    }

    hosting::PluginSession& session;
    const float amplitude;
    std::atomic<bool> stop { false };
    std::thread thread;
};

// With audio playing, the meters move: a 1 kHz sine at -6 dBFS RMS on the first input shows on
// the first input bar at -6 dB, the other eleven bars stay empty, and the soloed speaker reaches
// both output bars. The window is then saved at both sizes in both skins for the user manual.
TEST (PluginEditorMeters, APlayingSineShowsOnItsOwnBarAtItsLevel)
{
    auto session = loadSession();
    ASSERT_NE (session, nullptr);
    session->prepare (false);
    const auto layoutName = juce::String::fromUTF8 ("7.1.4ch (Tp 45\xc2\xb0)");
    ASSERT_TRUE (session->chooseLayout (layoutName));
    ASSERT_TRUE (session->waitUntilRendering (12, 120000));

    HostedEditor hosted (session->getPlugin());
    ASSERT_EQ (hosted.getBounds().getWidth(), 826);
    hosted.settle (300);
    ASSERT_TRUE (xdotool ("mousemove " + at (badgeOnScreen (earLevel (-30), 826)) + " click 1 mousemove 5 5"));
    ASSERT_EQ (audibleInSavedState (*session, layoutName), juce::StringArray ("L30"));

    const auto rms = juce::Decibels::decibelsToGain (-6.0f);
    PlayingAudio audio (*session, rms);
    hosted.settle (1000);
    const auto shot = screenshot (826, 539);
    ASSERT_TRUE (shot.isValid());

    // The input meter's design rectangle (174, 274, 56, 574) at half size: 28 × 287 at (87, 137).
    // Twelve bars of 1.33 pixels with 1-pixel gaps; below an 8-pixel clip strip the bars span 279
    // pixels, -72 dB at the bottom, 0 dB at the top.
    const juce::Colour background (0xFF2D2D2D);
    const auto meterX = 87, meterY = 137, strip = 8, barHeight = 279;
    const auto expectedTop = meterY + strip + juce::roundToInt ((1.0 - (juce::Decibels::gainToDecibels (rms) + 72.0) / 72.0) * barHeight);
    auto top = -1;
    for (int y = meterY + strip; y < meterY + strip + barHeight && top < 0; ++y)
        if (shot.getPixelAt (meterX, y) != background)
            top = y;
    EXPECT_NEAR (top, expectedTop, 2) << "the first input bar stands at -6 dB";

    auto litElsewhere = 0;
    for (int x = meterX + 2; x < meterX + 28; ++x)
        for (int y = meterY + strip; y < meterY + strip + barHeight; ++y)
            litElsewhere += shot.getPixelAt (x, y) != background ? 1 : 0;
    EXPECT_EQ (litElsewhere, 0) << "the other input bars are empty";

    // The output meter (1450, 274, 56, 574): two bars, both lit near their bottom.
    for (const auto x : { 725 + 3, 725 + 17 })
        EXPECT_NE (shot.getPixelAt (x, meterY + strip + barHeight - 3), background) << "output bar at x " << x;

    // The manual's pictures: 7.1.4 chosen, the front left speaker soloed, signal on the meters.
    const auto directory = getScreenshotDirectory();
    for (const auto width : { 826, 1652 })
    {
        const auto height = width == 826 ? 539 : 1078;
        hosted.requestSize (width, height);
        ASSERT_EQ (hosted.getBounds(), juce::Rectangle<int> (0, 0, width, height));
        for (const auto dark : { false, true })
        {
            if (isDarkInSavedState (*session) != dark)
                ASSERT_TRUE (xdotool ("mousemove " + at (onScreen (900, 960, width)) + " click 1 mousemove 5 5"));
            ASSERT_TRUE (hosting::pumpUntil ([&] { return isDarkInSavedState (*session) == dark; }, 5000));
            hosted.settle (700);
            const auto name = juce::String ("window-") + (dark ? "dark-" : "light-") + juce::String (width) + "x" + juce::String (height) + ".png";
            ASSERT_TRUE (screenshot (width, height, directory.getChildFile (name)).isValid());
        }
    }
}

/** The saved state's "ListenerState" part: the listener's files and their SHA-256. */
std::unique_ptr<juce::XmlElement> savedListener (hosting::PluginSession& session)
{
    const auto state = session.readPluginState();
    return state != nullptr ? juce::parseXML (state->getStringAttribute ("ListenerState")) : nullptr;
}

juce::String savedListenerAttribute (hosting::PluginSession& session, const char* name)
{
    const auto listener = savedListener (session);
    return listener != nullptr ? listener->getStringAttribute (name) : "(no ListenerState)";
}

/** Whether `area` looks the same in both: every channel within a few levels, since a part that
    was repainted alone can be anti-aliased a level apart from the whole window's painting. */
bool sameArea (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    const auto near = [] (juce::uint8 p, juce::uint8 q) { return std::abs (p - q) <= 8; };
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            if (! near (p.getRed(), q.getRed()) || ! near (p.getGreen(), q.getGreen()) || ! near (p.getBlue(), q.getBlue()))
                return false;
        }
    return true;
}

/** Whether the progress bar's dark track crosses `bar` along its middle (the message beside it
    is drawn in a lighter grey or red). */
bool showsProgressBar (const juce::Image& image, juce::Rectangle<int> bar)
{
    auto dark = 0;
    for (int x = bar.getX(); x < bar.getRight(); ++x)
        dark += brightness (image.getPixelAt (x, bar.getCentreY())) < 60.0f ? 1 : 0;
    return dark > bar.getWidth() / 2;
}

/** Pixels of `area` in a clearly red colour: the message line's error colour, anti-aliased. */
int reddishPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    auto count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            count += c.getRed() > c.getGreen() + 60 && c.getRed() > c.getBlue() + 60 ? 1 : 0;
        }
    return count;
}

// The listener panel through the built bundle, at full size, where screen pixels are the skin's
// design pixels (the panel at 400, 8, 1196 x 68). Files are dropped over X as a file manager drops
// them; "Built-in" is clicked with real input. Saves the user manual's two pictures of the panel.
TEST (PluginEditorListener, DroppedSetPlaysRefusedFileIsExplainedAndBuiltInGoesBack)
{
    const auto set = juce::File (QUORVANE_SHARED_SOFA_DIR).getChildFile ("LISTEN_1002_IRC_1002_C_HRIR.sofa");
    ASSERT_TRUE (set.existsAsFile()) << set.getFullPathName();
    juce::FileInputStream setStream (set);
    const auto setSha256 = juce::SHA256 (setStream).toHexString();

    const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("listener-window", {});
    ASSERT_TRUE (scratch.createDirectory());
    const auto textAsSofa = scratch.getChildFile ("notes.sofa");
    ASSERT_TRUE (textAsSofa.replaceWithText ("Notes from the listening test, not an HRTF set.\n"));

    auto session = loadSession();
    ASSERT_NE (session, nullptr);
    session->prepare (false); // responses are made at the session's rate
    HostedEditor hosted (session->getPlugin());
    hosted.requestSize (1652, 1078);
    ASSERT_EQ (hosted.getBounds(), juce::Rectangle<int> (0, 0, 1652, 1078));

    const juce::Rectangle<int> panel { 400, 8, 1196, 68 }, hrtfLine { 400, 19, 380, 22 }, messageLine { 400, 54, 1196, 22 };
    const juce::Rectangle<int> progressBar { 400, 60, 160, 10 }, manualCrop { 0, 0, 1652, 110 };
    const juce::Point<int> mapCentre { 799, 488 }, builtInButton { 1004, 30 };
    const auto directory = getScreenshotDirectory();
    const auto take = [] { return screenshot (1652, 1078); };

    ASSERT_TRUE (xdotool ("mousemove 5 1070"));
    hosted.settle (300);
    const auto initial = take();
    ASSERT_TRUE (initial.isValid()) << "import could not take the screenshot";
    EXPECT_EQ (savedListenerAttribute (*session, "hrtfFile"), "");
    EXPECT_FALSE (showsProgressBar (initial, progressBar));

    // (a) The set, dropped on the map: once made it plays, is saved with its SHA-256 and named.
    ASSERT_TRUE (xdotool ("mousemove " + at (mapCentre)));
    ASSERT_TRUE (dropFilesOverX ({ set.getFullPathName() }, mapCentre)) << "the window never finished the drop";
    EXPECT_TRUE (eventually ([&] { return savedListenerAttribute (*session, "hrtfFile") == set.getFullPathName(); }))
        << savedListenerAttribute (*session, "hrtfFile");
    EXPECT_EQ (savedListenerAttribute (*session, "hrtfSha256"), setSha256);
    juce::Image loaded;
    EXPECT_TRUE (eventually ([&]
    {
        loaded = take();
        return ! sameArea (loaded, initial, hrtfLine) && ! showsProgressBar (loaded, progressBar);
    })) << "the HRTF line never changed, or the progress bar stayed";
    EXPECT_EQ (reddishPixels (loaded, messageLine), 0) << "a set that loaded shows no error";
    juce::PNGImageFormat png;
    const auto save = [&] (const juce::Image& image, const char* name)
    {
        const auto file = directory.getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk() && png.writeImageToStream (image.getClippedImage (manualCrop), out)) << name;
    };
    save (loaded, "listener-set-loaded-1652x110.png");
    const auto stateWithSet = savedListener (*session);
    ASSERT_NE (stateWithSet, nullptr);

    // (b) A .sofa that is really text: refused in one line in the error colour; the set that
    // plays stays named and saved.
    ASSERT_TRUE (dropFilesOverX ({ textAsSofa.getFullPathName() }, mapCentre));
    juce::Image refused;
    EXPECT_TRUE (eventually ([&]
    {
        refused = take();
        return reddishPixels (refused, messageLine) > 40 && ! showsProgressBar (refused, progressBar);
    })) << "no error message in the panel";
    EXPECT_TRUE (sameArea (refused, loaded, hrtfLine)) << "the set's name stays";
    const auto stateAfterRefusal = savedListener (*session);
    ASSERT_NE (stateAfterRefusal, nullptr);
    EXPECT_TRUE (stateAfterRefusal->isEquivalentTo (stateWithSet.get(), false)) << stateAfterRefusal->toString();
    save (refused, "listener-refused-file-1652x110.png");

    // (c) "Built-in", clicked: the built-in set is saved again and the panel looks as it did at
    // first, message and all.
    ASSERT_TRUE (xdotool ("mousemove " + at (builtInButton) + " click 1 mousemove 5 1070"));
    EXPECT_TRUE (eventually ([&] { return savedListenerAttribute (*session, "hrtfFile").isEmpty(); }));
    EXPECT_EQ (savedListenerAttribute (*session, "hrtfSha256"), "");
    EXPECT_TRUE (eventually ([&] { return sameArea (take(), initial, panel); })) << "the panel never looked as at first again";

    scratch.deleteRecursively();
}

// Head tracking through the built bundle at full size: with "Head Tracking" on, a tracker
// sending OSC to the default port turns the head; the parameters follow, the map shows where
// the head faces, and Recenter on the panel (opened from the strip under the map) takes the
// head back to straight ahead. Saves the manual's two pictures, in the dark skin.
TEST (PluginEditorHeadTracking, ATrackerTurnsTheHeadOnTheMapAndRecenterBringsItBack)
{
    auto session = loadSession();
    ASSERT_NE (session, nullptr);
    session->prepare (false);
    const auto layoutName = juce::String::fromUTF8 ("7.1.4ch (Tp 45\xc2\xb0)");
    ASSERT_TRUE (session->chooseLayout (layoutName));
    auto& plugin = session->getPlugin();
    auto* tracking = hosting::findParameter (plugin, "Head Tracking");
    auto* yaw = hosting::findParameter (plugin, "Head Yaw");
    ASSERT_TRUE (tracking != nullptr && yaw != nullptr);
    const auto yawOf = [yaw] { return -180.0f + 360.0f * yaw->getValue(); };

    HostedEditor hosted (plugin);
    hosted.requestSize (1652, 1078);
    ASSERT_EQ (hosted.getBounds(), juce::Rectangle<int> (0, 0, 1652, 1078));
    if (! isDarkInSavedState (*session))
        ASSERT_TRUE (xdotool ("mousemove " + at (onScreen (900, 960, 1652)) + " click 1"));
    ASSERT_TRUE (xdotool ("mousemove 5 5"));
    ASSERT_TRUE (eventually ([&] { return isDarkInSavedState (*session); }));
    hosted.settle (500);

    // Where the beam from the head crosses at three quarters of its length (130 reference
    // pixels of the map, two screen pixels each): towards R30, clear of every badge of the layout.
    const auto centre = badgeOnScreen ({ 0.0, 0.0 }, 1652).toDouble();
    const auto along = [&] (double degrees) { return juce::Rectangle<int> (3, 3).withCentre ((centre + earLevel (degrees) * (0.75 * 260.0 / 172.5)).roundToInt()); };
    const auto before = screenshot (1652, 1078);
    ASSERT_TRUE (before.isValid());

    tracking->setValueNotifyingHost (1.0f);
    juce::OSCSender tracker;
    ASSERT_TRUE (tracker.connect ("127.0.0.1", 9000));
    // Sent until the plug-in listens (it opens the port on its next timer turn), as a tracker does.
    EXPECT_TRUE (eventually ([&]
    {
        tracker.send (juce::OSCMessage ("/ypr", 30.0f, 0.0f, 0.0f));
        return std::abs (yawOf() - 30.0f) < 0.05f;
    })) << yawOf() << " (is port 9000 taken by another program?)";

    hosted.settle (500);
    const auto turned = screenshot (1652, 1078, getScreenshotDirectory().getChildFile ("head-tracking-dark-1652x1078.png"));
    ASSERT_TRUE (turned.isValid());
    EXPECT_FALSE (sameArea (turned, before, along (30.0))) << "the beam shows towards R30";
    EXPECT_TRUE (sameArea (turned, before, along (-30.0))) << "and not towards L30";

    // The panel, opened from the strip under the map, centred on the overlay; Recenter on it.
    const juce::Point<int> openButton { 400 + 95, 1046 + 15 }, panelTopLeft { (1652 - 600) / 2, (1078 - 408) / 2 };
    ASSERT_TRUE (xdotool ("mousemove " + at (openButton) + " click 1 mousemove 5 5"));
    hosted.settle (500);
    ASSERT_TRUE (screenshot (1652, 1078, getScreenshotDirectory().getChildFile ("head-tracking-panel-dark-1652x1078.png")).isValid());
    ASSERT_TRUE (xdotool ("mousemove " + at (panelTopLeft + juce::Point<int> (416 + 76, 74 + 17)) + " click 1 mousemove 5 5"));
    EXPECT_TRUE (eventually ([&] { return std::abs (yawOf()) < 0.05f; })) << yawOf();

    tracking->setValueNotifyingHost (0.0f);
    hosted.settle (300);
}

// Mostly a sanitizer check: a window that leaves a listener or timer behind is reported there as
// a use after free. Here: every window opens at its size and leaves the saved state as it was.
TEST (PluginEditorLifetime, FiftyOpenCloseCycles)
{
    auto session = loadSession();
    ASSERT_NE (session, nullptr);
    const auto before = session->readPluginState();
    ASSERT_NE (before, nullptr);

    for (int cycle = 0; cycle < 50; ++cycle)
    {
        HostedEditor hosted (session->getPlugin());
        ASSERT_EQ (hosted.getBounds().getWidth(), 826) << "cycle " << cycle;
        HostedEditor::settle (20);
    }

    const auto after = session->readPluginState();
    ASSERT_NE (after, nullptr);
    EXPECT_TRUE (after->isEquivalentTo (before.get(), false)) << after->toString();
}

} // namespace
} // namespace quorvane::test
