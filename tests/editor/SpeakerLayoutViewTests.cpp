/*
 * Checks the speaker map view: where each speaker badge is placed for a layout and view size, how
 * badges are rebuilt when the channel-config parameter changes, and how clicks change which
 * speakers are audible. MapFixture ties a fake processor state, a SpeakerActivityManager and a
 * SpeakerLayoutView together, so a test chooses the layout through the parameter and reads results
 * back from the view's badges or from the activity manager. Clicks go through test::InjectedMouse,
 * and badges are painted off screen for pixel comparison. The last test checks brightenImage on
 * its own.
 */
#include "core/ParameterIds.h"
#include "core/SpeakerActivityManager.h"
#include "editor/InjectedMouse.h"
#include "editor/SpeakerLayoutView.h"
#include "support/FakeProcessorState.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvane
{
namespace
{

struct MapFixture
{
    // The layout is chosen before the view exists, so the view builds its badges for it on
    // construction; bounds and visibility are set so badges are placed and can be hit.
    explicit MapFixture (const juce::String& layoutName, int width = 400, int height = 480)
    {
        state.setParameterWithChoice (ParameterIds::channelConfig, layoutName);
        view = std::make_unique<SpeakerLayoutView> (state, activity);
        view->setBounds (0, 0, width, height);
        view->setVisible (true);
    }

    // Searches in channel order and returns null when the current layout has no speaker with that
    // label.
    SpeakerUI* badge (const juce::String& label)
    {
        for (int i = 0; i < view->getNumSpeakerUIs(); ++i)
            if (view->getSpeakerUI (i).getSpeaker().label == label)
                return &view->getSpeakerUI (i);
        return nullptr;
    }

    // Looks the layout up from the parameter's text on each call, so it follows later parameter
    // changes.
    SpeakerLayoutID layoutId() const { return getSpeakerLayout (state.getTextParameterValue (ParameterIds::channelConfig)).id; }

    /** The labels of the audible speakers, in channel order. */
    juce::StringArray audible() const
    {
        // Only records marked active are collected, so after a solo the list holds just the soloed
        // speakers.
        juce::StringArray labels;
        for (const auto& record : activity.getSpeakerActivities (layoutId()))
            if (record.active)
                labels.add (record.speaker.label);
        return labels;
    }

    test::FakeProcessorState state;
    SpeakerActivityManager activity;
    // Declared last so it is destroyed first, before the state and activity manager it was built
    // on.
    std::unique_ptr<SpeakerLayoutView> view;
};

/** Reports a text that names no layout while "Channel Config" notifies its listeners. */
class UnknownLayoutText : public test::FakeProcessorState
{
public:
    juce::String getTextParameterValue (juce::String id) const override
    {
        // While unknown is set, both the text and the chosen layout id report no valid layout;
        // otherwise the fake's own answers pass through.
        return unknown ? juce::String ("9.9ch") : test::FakeProcessorState::getTextParameterValue (id);
    }
    SpeakerLayoutID getChosenLayout() const noexcept override
    {
        return unknown ? SpeakerLayoutID::Invalid : test::FakeProcessorState::getChosenLayout();
    }
    bool unknown = false;
};

// Compares every pixel; images of different size never match.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

juce::Image drawn (juce::Component& component)
{
    // A fresh transparent ARGB image of the component's size, into which the component and its
    // children are painted with its alpha applied.
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
    return image;
}

struct BadgeCase
{
    const char* layout;
    int width, height;
    const char* label;
    juce::Rectangle<int> expected;
};

// The view's height sets the scale (480 = 1), its width only the centre; rounding takes halves
// to the even integer (164.5 → 164, 4.5 → 4, 349.5 → 350).
TEST (SpeakerLayoutView, PlacesEachBadgeAtItsSpeakersPosition)
{
    // Doubling the view to 798 by 960 doubles the scale, so the 71 by 50 badge becomes 142 by 100
    // and C moves from (164, 4) to (328, 9); widening to 500 at the same height keeps the size and
    // shifts each x by 50, half of the extra 100.
    const BadgeCase cases[] = {
        { "5.1ch", 400, 480, "C", { 164, 4, 71, 50 } },
        { "5.1ch", 400, 480, "L30", { 78, 28, 71, 50 } },
        { "5.1ch", 400, 480, "Ls110", { 2, 236, 71, 50 } },
        { "5.1ch", 400, 480, "LFE", { 164, 177, 71, 50 } },
        { "Octagonal+SW", 400, 480, "BC180", { 164, 350, 71, 50 } },
        { "5.1ch", 798, 960, "C", { 328, 9, 142, 100 } },
        { "5.1ch", 500, 480, "C", { 214, 4, 71, 50 } },
        { "5.1ch", 500, 480, "L30", { 128, 28, 71, 50 } },
    };

    for (const auto& c : cases)
    {
        MapFixture f (c.layout, c.width, c.height);
        auto* ui = f.badge (c.label);
        ASSERT_NE (ui, nullptr) << c.layout << " " << c.label;
        EXPECT_EQ (ui->getBounds(), c.expected) << c.layout << " " << c.label << " at " << c.width << " x " << c.height;
    }
}

TEST (SpeakerLayoutView, OneBadgeInChannelOrderRebuiltWhenTheLayoutChanges)
{
    MapFixture f ("5.1ch");
    const auto labels = [&f]
    {
        juce::StringArray result;
        for (int i = 0; i < f.view->getNumSpeakerUIs(); ++i)
            result.add (f.view->getSpeakerUI (i).getSpeaker().label);
        return result;
    };
    EXPECT_EQ (labels(), juce::StringArray ({ "L30", "R30", "C", "LFE", "Ls110", "Rs110" }));

    // Told from another thread, as host automation is; the view only picks it up on the
    // message thread.
    std::thread ([&f] { f.state.setParameterWithChoice (ParameterIds::channelConfig, "22.2ch"); }).join();
    // Right after the other thread returns, the view still holds the old six badges.
    EXPECT_EQ (f.view->getNumSpeakerUIs(), 6) << "nothing rebuilt off the message thread";
    // Pumps the message loop for up to 5000 ms until the 24 badges of the new layout appear.
    ASSERT_TRUE (test::pumpUntil ([&f] { return f.view->getNumSpeakerUIs() == 24; }, 5000));

    juce::StringArray expected;
    for (const auto& speaker : getSpeakerLayout ("22.2ch").speakers)
        expected.add (speaker.label);
    EXPECT_EQ (labels(), expected);
    // Child order equals channel order, so a later channel's badge is painted above earlier ones
    // and is hit first.
    for (int i = 0; i < f.view->getNumSpeakerUIs(); ++i)
        EXPECT_EQ (f.view->getChildComponent (i), &f.view->getSpeakerUI (i)) << "later channels lie above earlier ones";
}

TEST (SpeakerLayoutView, ATextThatNamesNoLayoutKeepsTheBadges)
{
    UnknownLayoutText state;
    state.setParameterWithChoice (ParameterIds::channelConfig, "5.1ch");
    SpeakerActivityManager activity;
    SpeakerLayoutView view (state, activity);
    view.setBounds (0, 0, 400, 480);
    // The first badge's address is kept to show afterwards that it is the same object and was not
    // rebuilt.
    auto* first = &view.getSpeakerUI (0);

    state.unknown = true;
    // The change is announced directly, then the loop is pumped for 100 ms so any deferred rebuild
    // has a chance to run; an unknown layout text must leave the six badges untouched.
    view.parameterChanged (ParameterIds::channelConfig, 0.0f);
    test::pumpFor (100);

    ASSERT_EQ (view.getNumSpeakerUIs(), 6);
    EXPECT_EQ (&view.getSpeakerUI (0), first);
}

// Clicks go through the window peer, so hit tests, the child order and the modifier keys take
// their real paths.
TEST (SpeakerLayoutView, ClickSolosShiftClickAddsAndTheOnlyAudibleSpeakerBringsAllBack)
{
    MapFixture f ("5.1ch");
    test::InjectedMouse mouse (*f.view);
    // Looked up on each step from the badge's current bounds.
    const auto centreOf = [&f] (const char* label) { return f.badge (label)->getBounds().getCentre(); };

    struct Step
    {
        const char* label;
        bool shift;
        juce::StringArray audibleAfter;
    };
    const Step steps[] = {
        { "C", false, { "C" } },                                       // audible among others: solo
        { "C", false, { "L30", "R30", "C", "LFE", "Ls110", "Rs110" } }, // the only audible: all back
        { "C", false, { "C" } },
        { "L30", false, { "L30" } },        // inactive: solo
        { "R30", true, { "L30", "R30" } },  // shift: add
        { "R30", true, { "L30", "R30" } },  // shift on an audible one changes nothing
        { "L30", false, { "L30" } },        // audible among others: solo
    };

    for (const auto& step : steps)
    {
        // Shift is held for both the press and the release of a step.
        const auto mods = step.shift ? juce::ModifierKeys (juce::ModifierKeys::shiftModifier) : juce::ModifierKeys();
        mouse.down (*f.view, centreOf (step.label), mods);
        mouse.up (*f.view, centreOf (step.label), mods);
        EXPECT_EQ (f.audible(), step.audibleAfter) << (step.shift ? "shift-" : "") << "click on " << step.label;
    }

    // The picture's transparent corner is not the badge.
    const auto before = f.audible();
    // One pixel in from the top-left corner the picture is transparent, so the click falls through
    // to the view and the audible set stays as it was.
    mouse.down (*f.view, f.badge ("C")->getBounds().getTopLeft() + juce::Point<int> (1, 1));
    mouse.up (*f.view, f.badge ("C")->getBounds().getTopLeft() + juce::Point<int> (1, 1));
    EXPECT_EQ (f.audible(), before);
}

TEST (SpeakerLayoutView, OfCoincidingBadgesTheLaterChannelIsOnTopAndTakesTheClick)
{
    const struct
    {
        const char* layout;
        juce::StringArray together;
    } cases[] = {
        { "5.1.4.1ch (Tp 30° 90°)", { "LFE", "T0" } },
        { "5.1.5.1ch (Tp 30℃ 90°)", { "LFE", "T0" } },
        { "7.1.5.1ch (Tp 30° 90°)", { "LFE", "T0" } },
        { "22.2ch", { "LFEL40", "LFER40", "TpC" } },
    };

    for (const auto& c : cases)
    {
        // Read as UTF-8 because some layout names contain non-ASCII characters.
        MapFixture f (juce::CharPointer_UTF8 (c.layout));
        ASSERT_GT (f.view->getNumSpeakerUIs(), 0) << c.layout;

        // The one of them latest in channel order.
        SpeakerUI* latest = nullptr;
        for (int i = 0; i < f.view->getNumSpeakerUIs(); ++i)
            if (c.together.contains (f.view->getSpeakerUI (i).getSpeaker().label))
                latest = &f.view->getSpeakerUI (i);
        ASSERT_NE (latest, nullptr) << c.layout;
        for (const auto& label : c.together)
            EXPECT_EQ (f.badge (label)->getBounds(), latest->getBounds()) << c.layout << ": " << label << " coincides";

        const auto centre = latest->getBounds().getCentre();
        // The view's own hit test must return the latest badge, which holds only if it lies above
        // the others.
        EXPECT_EQ (f.view->getComponentAt (centre), latest) << c.layout;

        test::InjectedMouse mouse (*f.view);
        mouse.down (*f.view, centre);
        mouse.up (*f.view, centre);
        // A plain click on a speaker among several audible ones solos it, so it is the only one
        // left audible.
        EXPECT_EQ (f.audible(), juce::StringArray (latest->getSpeaker().label)) << c.layout;
    }
}

// A badge shows its speaker's state. (The brightened picture under the pointer needs the real
// pointer: the window tests check it.)
TEST (SpeakerLayoutView, ABadgeShowsTheStateOfItsSpeaker)
{
    // At 798 by 960 the badge has the picture's own size, so a freshly painted badge can be
    // compared pixel for pixel with the icon.
    MapFixture f ("5.1ch", 798, 960);
    auto& centre = *f.badge ("C");
    const auto& speaker = getSpeaker (SpeakerID::C);
    const auto enabled = speaker.enabledIcon();
    const auto disabled = speaker.disabledIcon();
    ASSERT_EQ (centre.getWidth(), enabled.getWidth()) << "drawn at the picture's own size";
    ASSERT_FALSE (samePixels (enabled, disabled));

    EXPECT_TRUE (samePixels (drawn (centre), enabled));
    // Soloing another speaker makes C inactive and the disabled icon is painted; adding C to the
    // solo brings the enabled icon back. Each check paints the badge anew.
    f.activity.setSolo (f.layoutId(), SpeakerID::L30);
    EXPECT_TRUE (samePixels (drawn (centre), disabled));
    f.activity.addSolo (f.layoutId(), SpeakerID::C);
    EXPECT_TRUE (samePixels (drawn (centre), enabled));
}

TEST (SpeakerLayoutView, BrighteningMultipliesBrightnessAndKeepsHueAndAlpha)
{
    juce::Image image (juce::Image::ARGB, 3, 1, true);
    image.setPixelAt (0, 0, juce::Colour::fromHSV (0.5f, 0.5f, 0.4f, 1.0f));
    image.setPixelAt (1, 0, juce::Colour::fromHSV (0.1f, 0.8f, 0.8f, 1.0f));
    image.setPixelAt (2, 0, juce::Colour::fromHSV (0.7f, 0.6f, 0.5f, 0.5f));

    // Brightness is multiplied by 1.7 and capped at 1: 0.4 gives 0.68, 0.8 gives 1.36 which is
    // capped to 1.0, and 0.5 gives 0.85; hue stays within rounding and alpha is unchanged,
    // including the half-transparent third pixel.
    const auto bright = brightenImage (image, 1.7f);
    const float expected[] = { 0.68f, 1.0f, 0.85f };
    for (int x = 0; x < 3; ++x)
    {
        const auto before = image.getPixelAt (x, 0);
        const auto after = bright.getPixelAt (x, 0);
        EXPECT_NEAR (after.getBrightness(), expected[x], 0.01f) << x;
        EXPECT_NEAR (after.getHue(), before.getHue(), 0.02f) << x;
        EXPECT_EQ (after.getAlpha(), before.getAlpha()) << x;
    }
    // brightenImage returns a new image and leaves the input's pixels as they were.
    EXPECT_EQ (image.getPixelAt (0, 0), juce::Colour::fromHSV (0.5f, 0.5f, 0.4f, 1.0f)) << "the original is kept";
}

} // namespace
} // namespace quorvane
