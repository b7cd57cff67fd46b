/*
 * Draws the chosen speaker layout as a top-down map of clickable badges and, while head tracking
 * is on, a beam for the listener's yaw. SpeakerLayoutView builds one SpeakerUI per speaker of the
 * layout named by the state provider. It places each badge by scaling that speaker's position from
 * a 480-pixel reference height around a head centre. Parameter callbacks only raise requests,
 * which later call updateSpeakerList or repaint on the message thread; activity changes repaint
 * directly. Each badge asks the shared activity controller whether its speaker is active, and
 * sends its clicks to that controller.
 */
#include "editor/SpeakerLayoutView.h"

#include "core/MessageThreadRequest.h"
#include "core/ParameterIds.h"

#include <EditorPalette.h>

#include <cmath>
#include <vector>

namespace quorvane
{

namespace
{
// Every reference-pixel size below is multiplied by height / referenceHeight, so a 960-pixel-tall
// view doubles them all.
constexpr float referenceHeight = 480.0f;
constexpr float badgeWidth = 71.0f;
constexpr float badgeHeight = 50.0f;
constexpr float circleAboveMiddle = 38.0f;
constexpr float hoverBrightness = 1.7f;
// A pixel of the enabled picture takes the mouse only when its alpha is at least this.
constexpr juce::uint8 opaqueAlpha = 0x81;
// The beam reaches well inside the speaker circle, so that it never hides a badge's label.
constexpr float beamLength = 130.0f;
// Half the wedge's opening; the whole beam spans twice this around the yaw.
constexpr float beamHalfAngleDegrees = 18.0f;
const juce::Colour colBeam { palette::common_ACCENT };
} // namespace

// Works on a copy, so the caller's image is untouched. An invalid image gives back an invalid one,
// so a speaker without an icon also gets no hover picture.
juce::Image brightenImage (const juce::Image& image, float factor)
{
    if (! image.isValid())
        return {};

    auto copy = image.createCopy();
    const juce::Image::BitmapData pixels (copy, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            pixels.setPixelColour (x, y, pixels.getPixelColour (x, y).withMultipliedBrightness (factor));
    return copy;
}

// The hover pictures are built from the plain ones in this list. That relies on the header
// declaring enabledImage before enabledHoverImage and disabledImage before disabledHoverImage. A
// speaker with no icon function gets invalid images.
SpeakerUI::SpeakerUI (SpeakerLayoutID layout, const Speaker& s, ISpeakerActivityController& c)
    : layoutId (layout),
      speaker (s),
      enabledImage (speaker.enabledIcon ? speaker.enabledIcon() : juce::Image()),
      enabledHoverImage (brightenImage (enabledImage, hoverBrightness)),
      disabledImage (speaker.disabledIcon ? speaker.disabledIcon() : juce::Image()),
      disabledHoverImage (brightenImage (disabledImage, hoverBrightness)),
      controller (c)
{
    setName (speaker.label);
}

void SpeakerUI::paint (juce::Graphics& g)
{
    const auto active = controller.isActive (layoutId, speaker.id);
    const auto hover = isMouseOver (false);
    // The controller decides between active and inactive, and each has a brighter version while
    // the pointer is over the badge; mouse enter, move and exit repaint to switch.
    const auto& image = active ? (hover ? enabledHoverImage : enabledImage) : (hover ? disabledHoverImage : disabledImage);
    // onlyReduceInSize keeps the picture's proportions and centres it, shrinking a large picture
    // but never enlarging a small one.
    g.drawImage (image, getLocalBounds().toFloat(), juce::RectanglePlacement::onlyReduceInSize, false);
}

void SpeakerUI::mouseDown (const juce::MouseEvent& e)
{
    // Shift adds this speaker to the solo set whatever its state. A plain click toggles the solo
    // of an active speaker and solos an inactive one.
    if (e.mods.isShiftDown())
    {
        controller.addSolo (layoutId, speaker.id);
        return;
    }

    if (controller.isActive (layoutId, speaker.id))
        controller.toggleSolo (layoutId, speaker.id);
    else
        controller.setSolo (layoutId, speaker.id);
    repaint();
}

bool SpeakerUI::hitTest (int x, int y)
{
    const auto bounds = getLocalBounds();
    // Without an enabled picture, or at zero size, the badge takes no clicks, so they reach
    // whatever lies under it.
    if (! enabledImage.isValid() || bounds.isEmpty())
        return false;

    const auto w = static_cast<float> (enabledImage.getWidth());
    const auto h = static_cast<float> (enabledImage.getHeight());
    // Maps the point proportionally onto the enabled picture's pixels, whichever picture is shown:
    // a 142 × 100 image in a 71 × 50 badge turns x = 35 into column 70.
    const auto column = static_cast<int> (w * static_cast<float> (x - bounds.getX()) / static_cast<float> (bounds.getWidth()));
    const auto row = static_cast<int> (h * static_cast<float> (y - bounds.getY()) / static_cast<float> (bounds.getHeight()));
    if (! juce::isPositiveAndBelow (column, enabledImage.getWidth()) || ! juce::isPositiveAndBelow (row, enabledImage.getHeight()))
        return false;

    return enabledImage.getPixelAt (column, row).getAlpha() >= opaqueAlpha;
}

struct SpeakerLayoutView::Impl
{
    Impl (SpeakerLayoutView& view, IProcessorStateProvider& provider, ISpeakerActivityController& controller)
        : stateProvider (provider),
          activityController (controller),
          layoutChanged ([&view] { view.updateSpeakerList(); }, layoutPollMilliseconds),
          poseChanged ([&view] { view.repaint(); }, layoutPollMilliseconds)
    {
    }

    static constexpr int layoutPollMilliseconds = 20;

    std::vector<std::unique_ptr<SpeakerUI>> speakerUIs;
    IProcessorStateProvider& stateProvider;
    ISpeakerActivityController& activityController;
    MessageThreadRequest layoutChanged;
    MessageThreadRequest poseChanged;

    // Children are detached before the badges are destroyed, so the view never holds a pointer to
    // a deleted badge.
    void deleteBadges (juce::Component& view)
    {
        for (auto& ui : speakerUIs)
            view.removeChildComponent (ui.get());
        while (! speakerUIs.empty())
            speakerUIs.pop_back();
    }
};

SpeakerLayoutView::SpeakerLayoutView (IProcessorStateProvider& provider, ISpeakerActivityController& controller)
    : impl (std::make_unique<Impl> (*this, provider, controller))
{
    // The map itself ignores clicks; only its child badges receive them, each further filtered by
    // its hitTest.
    setInterceptsMouseClicks (false, true);
    impl->stateProvider.addParameterListener (ParameterIds::channelConfig, this);
    impl->stateProvider.addParameterListener (ParameterIds::headTracking, this);
    impl->stateProvider.addParameterListener (ParameterIds::headYaw, this);
    impl->activityController.addSpeakerActivityListener (this);
    // Builds the first set of badges; later rebuilds come through the layoutChanged request.
    updateSpeakerList();
}

SpeakerLayoutView::~SpeakerLayoutView()
{
    // Listeners are removed first so no new request is raised. Both requests are then stopped so
    // neither callback reaches this view while it is torn down.
    impl->stateProvider.removeParameterListener (ParameterIds::channelConfig, this);
    impl->stateProvider.removeParameterListener (ParameterIds::headTracking, this);
    impl->stateProvider.removeParameterListener (ParameterIds::headYaw, this);
    impl->activityController.removeSpeakerActivityListener (this);
    impl->layoutChanged.stop();
    impl->poseChanged.stop();
    impl->deleteBadges (*this);
}

void SpeakerLayoutView::updateSpeakerList()
{
    const auto layout = getSpeakerLayout (impl->stateProvider.getChosenLayout());
    // A name that is no layout leaves the current badges in place.
    if (layout.id == SpeakerLayoutID::Invalid)
        return;

    impl->deleteBadges (*this);

    for (const auto& speaker : layout.speakers)
    {
        auto ui = std::make_unique<SpeakerUI> (layout.id, speaker, impl->activityController);
        addAndMakeVisible (*ui);
        impl->speakerUIs.push_back (std::move (ui));
    }

    // New badges have no bounds until placed, so layout runs at once instead of waiting for a
    // resize.
    resized();
}

juce::Point<float> SpeakerLayoutView::getHeadCentre() const
{
    const auto s = static_cast<float> (getHeight()) / referenceHeight;
    const auto bounds = getLocalBounds().toFloat();
    // Horizontally the view's middle; vertically its middle raised by circleAboveMiddle scaled
    // with the height. A 600 × 480 view gives (300, 202).
    return { bounds.getX() + bounds.getWidth() * 0.5f, bounds.getY() + bounds.getHeight() * 0.5f - circleAboveMiddle * s };
}

float SpeakerLayoutView::getBeamLength() const
{
    return beamLength * static_cast<float> (getHeight()) / referenceHeight;
}

std::optional<float> SpeakerLayoutView::getShownHeadYaw() const
{
    // Head tracking counts as on from half its normalised range upward. The yaw comes back in the
    // parameter's own units, which paint treats as degrees.
    if (impl->stateProvider.getNormalizedParameterValue (ParameterIds::headTracking) < 0.5f)
        return std::nullopt;
    return impl->stateProvider.getRangedParameterValue (ParameterIds::headYaw);
}

void SpeakerLayoutView::paint (juce::Graphics& g)
{
    const auto yaw = getShownHeadYaw();
    // Without head tracking nothing is painted. The badges are children, so JUCE paints them over
    // whatever this draws.
    if (! yaw.has_value())
        return;

    const auto centre = getHeadCentre();
    const auto length = getBeamLength();
    const auto direction = juce::degreesToRadians (*yaw);
    const auto halfAngle = juce::degreesToRadians (beamHalfAngleDegrees);

    // Angles as JUCE's pie segments take them: clockwise from twelve o'clock, as yaw turns.
    juce::Path beam;
    // A zero inner proportion makes a solid wedge. At yaw 90 it spans 72° to 108° clockwise from
    // twelve o'clock, pointing right.
    beam.addPieSegment (centre.x - length, centre.y - length, 2.0f * length, 2.0f * length, direction - halfAngle, direction + halfAngle, 0.0f);
    const auto tip = centre.getPointOnCircumference (length, direction);
    g.setGradientFill (juce::ColourGradient (colBeam.withAlpha (0.55f), centre, colBeam.withAlpha (0.08f), tip, true));
    g.fillPath (beam);

    g.setColour (colBeam);
    // The centre line thickens with scale but never below 1.5 pixels: 130 / 60 ≈ 2.17 at 480
    // pixels high, 1.5 at 240.
    g.drawLine ({ centre, tip }, juce::jmax (1.5f, length / 60.0f));
}

void SpeakerLayoutView::resized()
{
    const auto s = static_cast<float> (getHeight()) / referenceHeight;
    const auto cx = getHeadCentre().x;
    const auto cy = getHeadCentre().y;

    const auto w = juce::roundToInt (badgeWidth * s);
    const auto h = juce::roundToInt (badgeHeight * s);
    // Each speaker position is its badge centre's offset from the head in reference pixels. In an
    // 800 × 960 view (scale 2) the head is at (400, 404), so a speaker at (0, −150) gets bounds
    // (329, 54, 142, 100).
    const auto ox = cx - 0.5f * badgeWidth * s;
    const auto oy = cy - 0.5f * badgeHeight * s;

    for (auto& ui : impl->speakerUIs)
    {
        const auto position = ui->getSpeaker().position;
        ui->setBounds (juce::roundToInt (position.x * s + ox), juce::roundToInt (position.y * s + oy), w, h);
    }
}

void SpeakerLayoutView::parameterChanged (const juce::String& parameterID, float)
{
    // Any other observed parameter (head tracking, head yaw) only needs the beam redrawn.
    if (parameterID == ParameterIds::channelConfig)
        impl->layoutChanged.request();
    else
        impl->poseChanged.request();
}

// Repainting the map repaints its badges, which read their state from the controller.
void SpeakerLayoutView::activityChanged (SpeakerLayoutID)
{
    repaint();
}

int SpeakerLayoutView::getNumSpeakerUIs() const
{
    return static_cast<int> (impl->speakerUIs.size());
}

SpeakerUI& SpeakerLayoutView::getSpeakerUI (int index)
{
    // at() throws std::out_of_range for any index outside 0 to getNumSpeakerUIs() − 1, negative
    // ones included.
    return *impl->speakerUIs.at (static_cast<std::size_t> (index));
}

} // namespace quorvane
