#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvane
{

/** Markers that a view puts into a label's component name to choose how it is drawn, for
    example "GainVolumeLabel@indicator". Matched as case-sensitive substrings in this order; the
    first match wins. */
namespace LabelStyle
{
inline constexpr const char* defaultDraw = "@default-draw"; ///< JUCE's own label drawing
inline constexpr const char* title = "@title";
inline constexpr const char* indicator = "@indicator";
inline constexpr const char* control = "@control";
} // namespace LabelStyle

/** A text button whose component name holds this marker writes its text at the size of a label
    line beside it (the listener panel's) rather than the alert windows' smaller text. */
namespace ButtonStyle
{
inline constexpr const char* lineText = "@line-text";
} // namespace ButtonStyle

/** The one look-and-feel of the editor: JUCE's V4 scheme with the product's labels, pill-shaped
    text buttons, a plain text-editor frame and its own alert windows. It has no light or dark
    variant; the skin changes only images, and the views drawn on the skin's bare background
    (the listener panel) choose their colours from the skin's palette themselves: a text button
    that sets its textColourOffId is drawn in it.

    Labels other than "@default-draw" ones draw only their text: no background, border, outline or
    dimming when disabled, in a font of (height × 16/19 × 1.1) pixels truncated, ellipsised when
    too long. */
class ZemLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ZemLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2, const juce::String& button3,
                                          juce::MessageBoxIconType iconType, int numButtons,
                                          juce::Component* associatedComponent) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;

    /** The text colour that drawLabel uses for `label`; none for "@default-draw" labels. */
    static std::optional<juce::Colour> getLabelStyleColour (const juce::Label& label);
    /** The font height of a styled label `labelHeight` pixels tall. */
    static int getLabelFontHeight (int labelHeight);
};

/** Every alert window the look-and-feel creates. */
class ZemAlertWindow : public juce::AlertWindow
{
public:
    using juce::AlertWindow::AlertWindow;
    ~ZemAlertWindow() override;
};

} // namespace quorvane
