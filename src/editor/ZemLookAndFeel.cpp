/*
 * Draws the editor's labels, text buttons, text-editor frames and alert windows in the product's
 * colours on top of JUCE's V4 scheme. Labels pick their colour from a marker in their component
 * name through getLabelStyleColour, and drawLabel falls back to JUCE's own drawing when no colour
 * comes back. Text buttons share one ink, chosen by inkOf, for the pill outline and the text, with
 * the text size from getTextButtonFont. createAlertWindow builds a ZemAlertWindow styled here and
 * hands it to the caller.
 */
#include "editor/ZemLookAndFeel.h"

#include <EditorPalette.h>

namespace quorvane
{

namespace
{
const juce::Colour colAlertWindowText { palette::common_INK };
const juce::Colour colAlertWindowBackground { palette::common_PANEL };
const juce::Colour colTextEditorFrame { palette::common_INK };
const juce::Colour colTextDefault { palette::common_INK_SOFT };
const juce::Colour colTextTitle { palette::common_INK };
const juce::Colour colTextIndicator { palette::common_INDICATOR };
const juce::Colour colTextControlName { palette::common_CONTROL_TEXT };
const juce::Colour colButtonText { palette::common_INK };
const juce::Colour colButtonTextDiabled { 0xFF7C7C7C };
// The button fill is transparent at rest, faintly lighter on hover and darker while pressed.
const juce::Colour colButtonBackgroundNormal = juce::Colours::white.withAlpha (0.0f);
const juce::Colour colButtonBackgroundOver = juce::Colours::white.withAlpha (0.05f);
const juce::Colour colButtonBackgroundDown = juce::Colours::black.withAlpha (0.2f);

/** A button that sets its own text colour (the listener panel's, which follow the skin) is drawn
    in it; every other one in the look-and-feel's ink. */
juce::Colour inkOf (const juce::Button& button)
{
    // A disabled button is grey even if it set its own colour.
    if (! button.isEnabled())
        return colButtonTextDiabled;
    // isColourSpecified looks only at the button itself, so a colour set on a parent or on the
    // look-and-feel does not count.
    return button.isColourSpecified (juce::TextButton::textColourOffId) ? button.findColour (juce::TextButton::textColourOffId) : colButtonText;
}

juce::Font plainFont (float height)
{
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::plain);
}
} // namespace

ZemLookAndFeel::ZemLookAndFeel()
{
    // Unmarked labels without a colour of their own read this through findColour, giving
    // colTextDefault.
    setColour (juce::Label::textColourId, colTextDefault);
}

ZemAlertWindow::~ZemAlertWindow() = default;

std::optional<juce::Colour> ZemLookAndFeel::getLabelStyleColour (const juce::Label& label)
{
    const auto name = label.getName();
    // Order matters: a name carrying two markers takes the first one tested, with "@default-draw"
    // above all. "GainVolumeLabel@indicator" gives colTextIndicator.
    if (name.contains (LabelStyle::defaultDraw))
        return std::nullopt;
    if (name.contains (LabelStyle::title))
        return colTextTitle;
    if (name.contains (LabelStyle::indicator))
        return colTextIndicator;
    if (name.contains (LabelStyle::control))
        return colTextControlName;
    // With no marker, the label's own text colour is used, else the look-and-feel's, without
    // asking parent components.
    return label.findColour (juce::Label::textColourId, false);
}

int ZemLookAndFeel::getLabelFontHeight (int labelHeight)
{
    // For a 19-pixel label: 19 × 0.84210527 = 16, × 1.1 = 17.6, truncated to 17.
    return static_cast<int> (static_cast<float> (labelHeight) * 0.84210527f * 1.1f);
}

void ZemLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    const auto colour = getLabelStyleColour (label);
    if (! colour.has_value())
    {
        juce::LookAndFeel_V2::drawLabel (g, label);
        return;
    }

    g.setColour (*colour);
    g.setFont (plainFont (static_cast<float> (getLabelFontHeight (label.getHeight()))));
    // The last argument ellipsises text that does not fit. Nothing else of the label is drawn: no
    // background, outline or disabled dimming.
    g.drawText (label.getText(), label.getLocalBounds().toFloat(), label.getJustificationType(), true);
}

juce::Font ZemLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    // For a 44-pixel button, line-text gives 44 × 0.46 ≈ 20.2 pixels; otherwise 44 × 0.36363637 ×
    // 1.1 ≈ 17.6.
    const auto ratio = button.getName().contains (ButtonStyle::lineText) ? 0.46f : 0.36363637f * 1.1f;
    return plainFont (static_cast<float> (buttonHeight) * ratio);
}

void ZemLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The inset of 2 keeps the 2-pixel outline inside the bounds, and a radius of half the height
    // rounds the ends into a pill.
    const auto area = button.getLocalBounds().reduced (2).toFloat();
    const auto enabled = button.isEnabled();

    auto fill = colButtonBackgroundNormal;
    // Pressed wins over hover, and a disabled button keeps the transparent fill. The
    // backgroundColour argument is not used.
    if (enabled && shouldDrawButtonAsDown)
        fill = colButtonBackgroundDown;
    else if (enabled && shouldDrawButtonAsHighlighted)
        fill = colButtonBackgroundOver;

    const auto radius = area.getHeight() * 0.5f;
    g.setColour (fill);
    g.fillRoundedRectangle (area, radius);
    g.setColour (inkOf (button));
    g.drawRoundedRectangle (area, radius, 2.0f);
}

void ZemLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // The highlight and press flags are ignored here; only the background reacts to them.
    g.setFont (getTextButtonFont (button, button.getHeight()));
    g.setColour (inkOf (button));
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

void ZemLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int, int, juce::TextEditor& editor)
{
    g.setColour (colTextEditorFrame);
    // A 2-pixel frame inside the editor's bounds, the same whether or not it has focus.
    g.drawRect (editor.getLocalBounds(), 2);
}

juce::AlertWindow* ZemLookAndFeel::createAlertWindow (const juce::String& title, const juce::String& message,
                                                      const juce::String& button1, const juce::String& button2, const juce::String& button3,
                                                      juce::MessageBoxIconType iconType, int numButtons,
                                                      juce::Component* associatedComponent)
{
    // The caller receives ownership of the new window.
    auto* window = new ZemAlertWindow (title, message, iconType, associatedComponent);
    window->setOpaque (false);
    window->setColour (juce::AlertWindow::textColourId, colAlertWindowText);
    window->setColour (juce::AlertWindow::backgroundColourId, colAlertWindowBackground);
    // A fully transparent outline hides the window's frame.
    window->setColour (juce::AlertWindow::outlineColourId, juce::Colours::white.withAlpha (0.0f));
    // Escape would otherwise end the window with 0, the first button's answer.
    window->setEscapeKeyCancels (false);

    const juce::String* texts[] = { &button1, &button2, &button3 };
    // At most three buttons are added, and button i answers with i, so button1 returns 0. A zero
    // or negative count adds none.
    for (int i = 0; i < juce::jmin (numButtons, 3); ++i)
        window->addButton (*texts[i], i);

    return window;
}

} // namespace quorvane
