/*
 * Lays out the control strip by scaling design rectangles with the width divided by 377. A click
 * on the skin switch only writes the negated "isDark" through `configWriter`. The switch's picture
 * changes when the tree reports the change back through `valueTreePropertyChanged`, so it also
 * follows changes made elsewhere. The info and help buttons are forwarded to the registered
 * `ControlViewListener`s.
 */
#include "editor/ControlView.h"

#include "core/PluginProcessor.h"
#include "editor/EditorGeometry.h"

#include <BinaryData.h>

namespace quorvane
{

namespace
{
namespace DefaultPositions
{
const juce::Rectangle<int> lblSkinMode { 161, 25, 45, 16 };
// A float rectangle with a negative top and a height larger than the strip, which is why the view
// clips the switch.
const juce::Rectangle<float> btnSkinMode { 180.28f, -1.72f, 121.44f, 75.44f };
const juce::Rectangle<int> btnInfo { 309, 25, 20, 20 };
const juce::Rectangle<int> btnHelp { 339, 25, 20, 20 };
} // namespace DefaultPositions

// Overlays are transparent when idle, lighten on hover and darken on press; the skin switch uses
// fainter overlays than the icons.
const juce::Colour colSkinOverlayNormal = juce::Colours::white.withAlpha (0.0f);
const juce::Colour colSkinOverlayOver = juce::Colours::white.withAlpha (0.05f);
const juce::Colour colSkinOverlayDown = juce::Colours::black.withAlpha (0.05f);
const juce::Colour colIconOverlayNormal = juce::Colours::white.withAlpha (0.0f);
const juce::Colour colIconOverlayOver = juce::Colours::white.withAlpha (0.2f);
const juce::Colour colIconOverlayDown = juce::Colours::black.withAlpha (0.2f);

void setButtonImage (juce::ImageButton& button, const juce::Image& image, juce::Colour normal, juce::Colour over, juce::Colour down)
{
    button.setImages (false, true, true,
                      image, 1.0f, normal,
                      image, 1.0f, over,
                      image, 1.0f, down);
}

// `ImageCache` may return the same cached image for repeated loads of the same data.
juce::Image load (const void* data, int size)
{
    return juce::ImageCache::getFromMemory (data, size);
}
} // namespace

ControlView::ControlView (juce::AudioProcessorValueTreeState& tree, juce::ValueTree config, IConfigStateController& writer)
    : apvts (tree),
      configState (std::move (config)),
      configWriter (writer),
      lightModePicture (load (BinaryData::Light_Mode_Active_png, BinaryData::Light_Mode_Active_pngSize)),
      darkModePicture (load (BinaryData::Dark_Mode_Active_png, BinaryData::Dark_Mode_Active_pngSize))
{
    addAndMakeVisible (lblSkinMode);
    addAndMakeVisible (btnSkinMode);
    addAndMakeVisible (btnInfo);
    addAndMakeVisible (btnHelp);

    // The strip itself lets clicks pass to whatever is beneath it, while its child buttons still
    // receive theirs.
    setInterceptsMouseClicks (false, true);

    lblSkinMode.setText ("Mode", juce::dontSendNotification);
    lblSkinMode.setJustificationType (juce::Justification::centredLeft);
    lblSkinMode.setName ("SkinMode@control");

    btnSkinMode.setTriggeredOnMouseDown (true);
    // Sets the switch's first picture from the tree before the listener is registered, so the
    // initial state is shown without waiting for a notification.
    updateSkinModeButtonAppearance();

    setButtonImage (btnInfo, load (BinaryData::Info_Icon_png, BinaryData::Info_Icon_pngSize), colIconOverlayNormal, colIconOverlayOver, colIconOverlayDown);
    setButtonImage (btnHelp, load (BinaryData::Help_Icon_png, BinaryData::Help_Icon_pngSize), colIconOverlayNormal, colIconOverlayOver, colIconOverlayDown);

    btnSkinMode.onClick = [this] { toggleSkin(); };
    // `ListenerList::call` passes this view as the source to each registered listener.
    btnInfo.onClick = [this] { listeners.call ([this] (ControlViewListener& l) { l.onInfoButtonPressed (this); }); };
    btnHelp.onClick = [this] { listeners.call ([this] (ControlViewListener& l) { l.onHelpButtonPressed (this); }); };

    configState.addListener (this);
}

ControlView::~ControlView()
{
    configState.removeListener (this);
}

void ControlView::addListener (ControlViewListener* listener)
{
    // A null pointer is dropped here, so `call` never meets one.
    if (listener != nullptr)
        listeners.add (listener);
}

void ControlView::removeListener (ControlViewListener* listener)
{
    listeners.remove (listener);
}

void ControlView::toggleSkin()
{
    // A missing property reads as light, so the first press on a fresh tree writes true.
    const auto isDark = static_cast<bool> (configState.getProperty (ConfigStateProperties::isDark, false));
    configWriter.setConfigStateProperty (ConfigStateProperties::isDark, ! isDark);
}

void ControlView::updateSkinModeButtonAppearance()
{
    const auto isDark = static_cast<bool> (configState.getProperty (ConfigStateProperties::isDark, false));
    setButtonImage (btnSkinMode, isDark ? darkModePicture : lightModePicture, colSkinOverlayNormal, colSkinOverlayOver, colSkinOverlayDown);
}

void ControlView::resized()
{
    // The scale is a double, so the three fixed parts use `scaleOutward` with double-precision
    // edges.
    const auto scale = static_cast<double> (getWidth()) / designWidth;

    lblSkinMode.setBounds (scaleOutward (DefaultPositions::lblSkinMode, scale));
    btnInfo.setBounds (scaleOutward (DefaultPositions::btnInfo, scale));
    btnHelp.setBounds (scaleOutward (DefaultPositions::btnHelp, scale));

    // Each edge value rounded on its own, halves to even, from single precision.
    const auto r = [scale] (float v) { return static_cast<int> (std::nearbyint (static_cast<float> (v * scale))); };
    // At a width of 754 the scale is 2. X is 360.56 and becomes 361, y is -3.44 and becomes -3,
    // width is 242.88 and becomes 243, and height is 150.88 and becomes 151. The rounded right
    // edge, 604, can therefore differ from the rounded true edge, 603.44.
    const auto& skin = DefaultPositions::btnSkinMode;
    btnSkinMode.setBounds (r (skin.getX()), r (skin.getY()), r (skin.getWidth()), r (skin.getHeight()));
}

void ControlView::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Compares the tree itself rather than a copy of its data, and reacts only to "isDark".
    if (tree == configState && property == ConfigStateProperties::isDark)
        updateSkinModeButtonAppearance();
}

} // namespace quorvane
