/*
 * Draws the About panel at any width by scaling rectangles measured on the 585-wide design. The
 * images come from `ImageCache` once, in the constructor. The version and credits strings are
 * statics that the accessors also hand out. Only the close button is a child component, so
 * `resized` places it alone, while `paint` works out the other parts' bounds on every call.
 */
#include "editor/AboutView.h"

#include "core/AppDefines.h"
#include "editor/EditorGeometry.h"

#include <BinaryData.h>
#include <EditorPalette.h>

namespace quorvane
{

namespace
{
// The constructor applies this fixed size, which matches `designWidth`, so a fresh view draws at
// scale 1.
const juce::Rectangle<int> originalSize { 0, 0, 585, 427 };
const juce::Colour colText { palette::common_INK_SOFT };
const juce::String textVersion = juce::String ("Version ") + AppDefines::pluginVersion;
const juce::String textCredits = juce::String::fromUTF8 (
    "Copyright \xc2\xa9 2024 Quorvane. All rights reserved.\n"
    "\n"
    "\n"
    "The binaural rendering convolves every loudspeaker with impulse responses\n"
    "measured for that loudspeaker's position in a treated mixing room.\n"
    "\n"
    "\n"
    "VST is a registered trademark of Steinberg Media Technologies GmbH.\n"
    "The plug-in is built with the JUCE framework and the VST3 SDK.\n"
    "\n"
    "\n"
    "Mira Okafor\n"
    "Jonas Lindqvist\n"
    "Haruto Esaki\n"
    "Clara Weiss");

// `getPartBounds` divides the current width by this. At a width of 1170 the scale is 2, and the
// credits rectangle {39, 112, 485, 266} becomes {78, 224, 970, 532}.
constexpr double designWidth = 585.0;
constexpr float textHeight = 15.0f;
constexpr float extraLeading = 3.0f;

namespace DefaultPositions
{
const juce::Rectangle<int> pluginLogo { 40, 33, 309, 35 };
const juce::Rectangle<int> version { 393, 48, 120, 19 };
const juce::Rectangle<int> navigationClose { 516, 27, 32, 32 };
const juce::Rectangle<int> credits { 39, 112, 485, 266 };
const juce::Rectangle<int> zemLogo { 447, 323, 95, 76 };
} // namespace DefaultPositions

// `zemLogo` leaves the switch and falls through to the final return, as does any value not listed,
// so a reference to a static rectangle is always returned.
const juce::Rectangle<int>& designRectangle (AboutView::Part part)
{
    switch (part)
    {
        case AboutView::Part::pluginLogo: return DefaultPositions::pluginLogo;
        case AboutView::Part::version: return DefaultPositions::version;
        case AboutView::Part::navigationClose: return DefaultPositions::navigationClose;
        case AboutView::Part::credits: return DefaultPositions::credits;
        case AboutView::Part::zemLogo: break;
    }
    return DefaultPositions::zemLogo;
}
} // namespace

AboutView::AboutView()
    : pluginLogo (juce::ImageCache::getFromMemory (BinaryData::Plugin_Logo_png, BinaryData::Plugin_Logo_pngSize)),
      zemLogo (juce::ImageCache::getFromMemory (BinaryData::ZEM_Logo_png, BinaryData::ZEM_Logo_pngSize))
{
    setBounds (originalSize);

    const auto close = juce::ImageCache::getFromMemory (BinaryData::Navigation_Close_png, BinaryData::Navigation_Close_pngSize);
    // The same image serves all three states. It is rescaled to the button with its proportions
    // kept, lightened on hover and darkened on press.
    closeButton.setImages (false, true, true,
                           close, 1.0f, juce::Colours::white.withAlpha (0.0f),
                           close, 1.0f, juce::Colours::white.withAlpha (0.2f),
                           close, 1.0f, juce::Colours::black.withAlpha (0.2f));
    closeButton.onClick = [this] { setVisible (false); };
    addAndMakeVisible (closeButton);
}

const juce::String& AboutView::getVersionText()
{
    return textVersion;
}

const juce::String& AboutView::getCreditsText()
{
    return textCredits;
}

juce::Rectangle<int> AboutView::getPartBounds (Part part) const
{
    // The scale is a double, and `scaleOutward` rounds each part outward, so no part is drawn
    // smaller than its scaled design size.
    return scaleOutward (designRectangle (part), getWidth() / designWidth);
}

void AboutView::resized()
{
    closeButton.setBounds (getPartBounds (Part::navigationClose));
}

void AboutView::paint (juce::Graphics& g)
{
    g.drawImage (pluginLogo, getPartBounds (Part::pluginLogo).toFloat());
    g.drawImage (zemLogo, getPartBounds (Part::zemLogo).toFloat());

    g.setColour (colText);
    // The font height stays at 15 at every width, while the rectangles scale.
    g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), textHeight, juce::Font::plain));

    const auto credits = getPartBounds (Part::credits);
    // `drawMultiLineText` takes the baseline of the first line, so that baseline sits on the
    // rectangle's top edge. Lines wrap at the rectangle's width, with 3 extra pixels between
    // lines, and the rectangle's height is not used.
    g.drawMultiLineText (textCredits, credits.getX(), credits.getY(), credits.getWidth(), juce::Justification::left, extraLeading);

    // Text wider than the version rectangle is cut with an ellipsis.
    g.drawText (textVersion, getPartBounds (Part::version), juce::Justification::topLeft, true);
}

} // namespace quorvane
