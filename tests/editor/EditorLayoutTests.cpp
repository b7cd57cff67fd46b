/*
 * Checks the editor's layout against design rectangles taken from the 1652 × 1078 skin. Each test
 * builds a processor and an editor, sizes the editor to a width with the skin's aspect, and
 * compares the expected values from a table with the child bounds, child order, size limits and
 * About panel. Each parameterised suite reads one case struct per row, and the PrintTo overloads
 * give gtest a short name for a failing row. The size-limit suite also drives the editor's
 * constrainer. The About tests open the panel through the info button's handler, as a user press
 * would.
 */
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

namespace quorvane
{
namespace
{

using Rect = juce::Rectangle<int>;

// One row of expected bounds for every scaled child at a given editor width, in the editor's own
// coordinates.
struct ChildBoundsCase
{
    int width;
    Rect speakerLayoutView, slider, inputMeter, outputMeter, controlView, readOut, layoutList;
    // The fader's travel strip in pixels, which also scales with the width: 24 at 826, 48 at 1652.
    int effectiveSliderWidth;
    Rect listenerPanel;
};

void PrintTo (const ChildBoundsCase& c, std::ostream* os) { *os << "width " << c.width; }

// Left and top round down, right and bottom round up: at 1341 wide most children grow by a pixel.
const ChildBoundsCase childBoundsCases[] = {
    { 826, { 200, 42, 399, 480 }, { 656, 125, 62, 317 }, { 87, 137, 28, 287 }, { 725, 137, 28, 287 },
      { 210, 450, 377, 62 }, { 670, 446, 90, 20 }, { 53, 446, 98, 22 }, 24, { 200, 4, 598, 34 } },
    { 1341, { 324, 68, 649, 780 }, { 1065, 202, 101, 516 }, { 141, 222, 46, 467 }, { 1177, 222, 46, 467 },
      { 340, 730, 613, 102 }, { 1087, 724, 147, 33 }, { 86, 724, 160, 36 }, 39, { 324, 6, 972, 56 } },
    { 1652, { 400, 84, 798, 960 }, { 1312, 250, 124, 634 }, { 174, 274, 56, 574 }, { 1450, 274, 56, 574 },
      { 420, 900, 754, 124 }, { 1340, 892, 180, 40 }, { 106, 892, 196, 44 }, 48, { 400, 8, 1196, 68 } },
};

class EditorFixture
{
public:
    // The editor borrows the processor and its parameter manager. Members are built in declaration
    // order, so processor must stay declared before editor.
    EditorFixture() : editor (processor, processor.getApvtsManager()) {}

    // Keeps the skin's aspect. At 1341 wide the height is 1341 × 1078 / 1652 ≈ 875.07, which
    // rounds to 875; at 826 it is exactly 539.
    void setWidth (int width) { editor.setSize (width, juce::roundToInt (width * 1078.0 / 1652.0)); }

    AudioPluginAudioProcessor processor;
    AudioPluginAudioProcessorEditor editor;
};

class EditorChildBounds : public ::testing::TestWithParam<ChildBoundsCase>
{
};

TEST_P (EditorChildBounds, EveryChildSitsAtItsScaledDesignRectangle)
{
    const auto& c = GetParam();
    EditorFixture f;
    f.setWidth (c.width);
    auto& e = f.editor;

    // The background and the modal overlay span the whole editor rather than a scaled rectangle.
    EXPECT_EQ (e.getBackgroundView().getBounds(), e.getLocalBounds());
    EXPECT_EQ (e.getModalView().getBounds(), e.getLocalBounds());
    EXPECT_EQ (e.getSpeakerLayoutView().getBounds(), c.speakerLayoutView);
    EXPECT_EQ (e.getMasterGainSlider().getBounds(), c.slider);
    EXPECT_EQ (e.getInputLevelMeter().getBounds(), c.inputMeter);
    EXPECT_EQ (e.getOutputLevelMeter().getBounds(), c.outputMeter);
    EXPECT_EQ (e.getControlView().getBounds(), c.controlView);
    EXPECT_EQ (e.getGainVolumeLabelView().getBounds(), c.readOut);
    EXPECT_EQ (e.getLayoutList().getBounds(), c.layoutList);
    EXPECT_EQ (e.getMasterGainSlider().getEffectiveSliderWidth(), c.effectiveSliderWidth);
    EXPECT_EQ (e.getListenerPanel().getBounds(), c.listenerPanel);
}

// Each table row becomes its own test instance, named through PrintTo.
INSTANTIATE_TEST_SUITE_P (Widths, EditorChildBounds, ::testing::ValuesIn (childBoundsCases));

TEST (Editor, OpensAtHalfTheSkinWithTheChildrenInDrawingOrder)
{
    EditorFixture f;
    auto& e = f.editor;
    // 826 × 539 is half of the 1652 × 1078 skin in each direction.
    EXPECT_EQ (e.getWidth(), 826);
    EXPECT_EQ (e.getHeight(), 539);
    EXPECT_TRUE (e.isOpaque());
    // The overlay starts hidden, and the About panel has no parent until the info button is
    // pressed.
    EXPECT_FALSE (e.getModalView().isVisible());
    EXPECT_EQ (e.getAboutView().getParentComponent(), nullptr);

    // Bottom to top; the toolkit's resize corner is the only child above the control view.
    const juce::Component* expected[] = { &e.getBackgroundView(), &e.getSpeakerLayoutView(), &e.getInputLevelMeter(),
                                          &e.getOutputLevelMeter(), &e.getLayoutList(), &e.getGainVolumeLabelView(),
                                          &e.getMasterGainSlider(), &e.getListenerPanel(), &e.getHeadTrackingStrip(), &e.getModalView(),
                                          &e.getControlView() };
    for (int i = 0; i < (int) std::size (expected); ++i)
        EXPECT_EQ (e.getChildComponent (i), expected[i]) << "child " << i;
    // The count is one more than the expected list; that last child must be the resize corner
    // checked next.
    ASSERT_EQ (e.getNumChildComponents(), (int) std::size (expected) + 1);
    EXPECT_NE (dynamic_cast<juce::ResizableCornerComponent*> (e.getChildComponent (e.getNumChildComponents() - 1)), nullptr);
    EXPECT_EQ (e.getGainVolumeLabelView().getLabel().getName(), "GainVolumeLabel@indicator");
}

struct SizeLimitCase
{
    const char* name;
    // The display's user area. nullopt stands for no display, and the limits then fall back to the
    // skin size.
    std::optional<Rect> userArea;
    EditorSizeLimits expected;
};

void PrintTo (const SizeLimitCase& c, std::ostream* os) { *os << c.name; }

// The maximum keeps the skin's aspect inside the user area and is capped at the skin. A height of
// 875 allows 875 × 1652 / 1078 ≈ 1340.9, so 1341 wide; a width of 1000 allows a height of about
// 652.5, so 653. When the area is lower than the half-size minimum, the maximum collapses to the
// minimum.
const SizeLimitCase sizeLimitCases[] = {
    { "laptop 1440x875", Rect (0, 25, 1440, 875), { 826, 539, 1341, 875 } },
    { "full HD 1920x1055", Rect (0, 25, 1920, 1055), { 826, 539, 1617, 1055 } },
    { "large 2560x1415", Rect (0, 25, 2560, 1415), { 826, 539, 1652, 1078 } },
    { "exactly the skin", Rect (0, 0, 1652, 1078), { 826, 539, 1652, 1078 } },
    { "lower than the minimum", Rect (0, 0, 1280, 500), { 826, 539, 826, 539 } },
    { "narrow but tall", Rect (0, 0, 1000, 1400), { 826, 539, 1000, 653 } },
    { "no display", std::nullopt, { 826, 539, 1652, 1078 } },
};

class EditorSizeLimit : public ::testing::TestWithParam<SizeLimitCase>
{
};

TEST_P (EditorSizeLimit, FollowsTheDisplaysUserAreaAndTheSkin)
{
    const auto& c = GetParam();
    // The skin size is passed in, so the pure function is checked apart from any real display.
    EXPECT_EQ (computeEditorSizeLimits (c.userArea, 1652, 1078), c.expected);

    // The editor applies them to its constrainer, and a host's resize request stays within them
    // and keeps the skin's proportions.
    EditorFixture f;
    f.editor.setEditorSizeLimitToUserArea (c.userArea);
    auto* constrainer = f.editor.getConstrainer();
    EXPECT_EQ (constrainer->getMinimumWidth(), c.expected.minWidth);
    EXPECT_EQ (constrainer->getMinimumHeight(), c.expected.minHeight);
    EXPECT_EQ (constrainer->getMaximumWidth(), c.expected.maxWidth);
    EXPECT_EQ (constrainer->getMaximumHeight(), c.expected.maxHeight);
    // A window that can take only one size is not offered as resizable.
    EXPECT_EQ (f.editor.isResizable(), c.expected.minWidth != c.expected.maxWidth);

    // An oversized request is clamped to the maximum with the aspect held within 0.003; an
    // undersized one lands on the minimum, half the skin.
    f.editor.setBoundsConstrained ({ 0, 0, 4000, 4000 });
    EXPECT_LE (f.editor.getWidth(), c.expected.maxWidth);
    EXPECT_LE (f.editor.getHeight(), c.expected.maxHeight);
    EXPECT_NEAR (f.editor.getWidth() / (double) f.editor.getHeight(), 1652.0 / 1078.0, 0.003);
    f.editor.setBoundsConstrained ({ 0, 0, 100, 100 });
    EXPECT_EQ (f.editor.getBounds(), Rect (0, 0, 826, 539));
}

INSTANTIATE_TEST_SUITE_P (Displays, EditorSizeLimit, ::testing::ValuesIn (sizeLimitCases));

struct ControlLayoutCase
{
    int width;
    Rect caption, skinSwitch, info, help;
};

void PrintTo (const ControlLayoutCase& c, std::ostream* os) { *os << "width " << c.width; }

// The switch rounds each of its edges to nearest; the others grow outward.
const ControlLayoutCase controlLayoutCases[] = {
    { 377, { 161, 25, 45, 16 }, { 180, -2, 121, 75 }, { 309, 25, 20, 20 }, { 339, 25, 20, 20 } },
    { 613, { 261, 40, 74, 27 }, { 293, -3, 197, 123 }, { 502, 40, 33, 34 }, { 551, 40, 33, 34 } },
    { 754, { 322, 50, 90, 32 }, { 361, -3, 243, 151 }, { 618, 50, 40, 40 }, { 678, 50, 40, 40 } },
};

class ControlViewLayout : public ::testing::TestWithParam<ControlLayoutCase>
{
};

TEST_P (ControlViewLayout, PlacesCaptionSwitchAndButtons)
{
    const auto& c = GetParam();
    EditorFixture f;
    auto& view = f.editor.getControlView();
    // The control view is sized on its own, apart from the editor, with the skin's 377 × 62
    // aspect.
    view.setSize (c.width, juce::roundToInt (c.width * 62.0 / 377.0));

    EXPECT_EQ (view.getSkinModeLabel().getBounds(), c.caption);
    EXPECT_EQ (view.getSkinModeButton().getBounds(), c.skinSwitch);
    EXPECT_EQ (view.getInfoButton().getBounds(), c.info);
    EXPECT_EQ (view.getHelpButton().getBounds(), c.help);
}

INSTANTIATE_TEST_SUITE_P (Widths, ControlViewLayout, ::testing::ValuesIn (controlLayoutCases));

struct AboutCase
{
    int editorWidth;
    juce::Point<int> panelTopLeft;
    float cornerRadius;
    int shadowRadius;
};

void PrintTo (const AboutCase& c, std::ostream* os) { *os << "editor width " << c.editorWidth; }

// The panel keeps its 585 × 427 size and is centred, with half pixels rounding up: (826 − 585) / 2
// = 120.5 gives 121, and (539 − 427) / 2 = 56. The corner and shadow radii scale with the editor
// height, doubling from 539 to 1078.
const AboutCase aboutCases[] = {
    { 826, { 121, 56 }, 5.6f, 14 },
    { 1652, { 534, 326 }, 11.2f, 28 },
};

class AboutLayout : public ::testing::TestWithParam<AboutCase>
{
};

TEST_P (AboutLayout, PanelIsCentredAtItsOwnSize)
{
    const auto& c = GetParam();
    EditorFixture f;
    f.setWidth (c.editorWidth);
    // Calls the info button's handler directly, with the control view as the source; this shows
    // the overlay and adds the About panel.
    f.editor.onInfoButtonPressed (&f.editor.getControlView());

    auto& about = f.editor.getAboutView();
    EXPECT_TRUE (f.editor.getModalView().isVisible());
    EXPECT_EQ (about.getBounds(), Rect (c.panelTopLeft.x, c.panelTopLeft.y, 585, 427));
    // Static helpers that take the editor height, so the radii can be checked without painting.
    EXPECT_FLOAT_EQ (ModalView::getCornerRadius (f.editor.getHeight()), c.cornerRadius);
    EXPECT_EQ (ModalView::getShadowRadius (f.editor.getHeight()), c.shadowRadius);

    // The panel is not scaled with the window, so its parts stay at their design rectangles.
    EXPECT_EQ (about.getCloseButton().getBounds(), Rect (516, 27, 32, 32));
    EXPECT_EQ (about.getPartBounds (AboutView::Part::pluginLogo), Rect (40, 33, 309, 35));
    EXPECT_EQ (about.getPartBounds (AboutView::Part::zemLogo), Rect (447, 323, 95, 76));
    EXPECT_EQ (AboutView::getVersionText(), "Version 3.3.2");
}

INSTANTIATE_TEST_SUITE_P (Editors, AboutLayout, ::testing::ValuesIn (aboutCases));

TEST (AboutView, ScaledPanelGrowsItsPartsOutward)
{
    AboutView about;
    // 877 / 585 ≈ 1.4991, a little under 1.5. The close button's left edge 516 scales to about
    // 773.5 and rounds down to 773, while its right edge 548 scales to about 821.5 and rounds up
    // to 822, giving a width of 49.
    about.setSize (877, 640); // 1.5 times
    EXPECT_EQ (about.getCloseButton().getBounds(), Rect (773, 40, 49, 49));
    EXPECT_EQ (about.getPartBounds (AboutView::Part::version), Rect (589, 71, 181, 30));
}

} // namespace
} // namespace quorvane
