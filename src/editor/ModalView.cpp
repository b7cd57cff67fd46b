/*
 * Paints the dimmed overlay and a rounded, shadowed panel under the content, and keeps the content
 * centred. It listens to the content so the overlay hides whenever the content hides.
 */
#include "editor/ModalView.h"

#include "editor/EditorGeometry.h"

#include <EditorPalette.h>

namespace quorvane
{

namespace
{
const juce::Colour colContentOutside = juce::Colours::black.withAlpha (0.4f);
const juce::Colour colContentShadow = juce::Colours::black.withAlpha (0.4f);
const juce::Colour colContentBackground { palette::common_PANEL };
// Radii scale with overlay height against this height: at 539 pixels the corner radius is 5.6 and
// the shadow 14, at 1078 they are 11.2 and 28.
constexpr double referenceHeight = 539.0;
} // namespace

ModalView::ModalView()
{
    // Keyboard focus lets Escape reach keyPressed.
    setWantsKeyboardFocus (true);
}

ModalView::~ModalView()
{
    if (content != nullptr)
        content->removeComponentListener (this);
}

float ModalView::getCornerRadius (int height)
{
    return static_cast<float> (height * 5.6 / referenceHeight);
}

int ModalView::getShadowRadius (int height)
{
    return roundHalfAway (height * 14.0 / referenceHeight);
}

void ModalView::setContentComponent (juce::Component* newContent)
{
    // The old content is detached before the new one is attached, so the overlay never listens to
    // two of them.
    if (content != nullptr)
    {
        content->removeComponentListener (this);
        removeChildComponent (content);
        content = nullptr;
    }

    if (newContent != nullptr)
    {
        content = newContent;
        addAndMakeVisible (content);
        content->addComponentListener (this);
        content->toFront (true);
        resized();
    }
}

void ModalView::show()
{
    jassert (content != nullptr);
    if (content == nullptr)
        return;

    // The content is shown before the overlay, because a visibility change of the content hides
    // the overlay.
    content->setVisible (true);
    content->toFront (true);
    setVisible (true);
    toFront (true);
    repaint();
}

void ModalView::resized()
{
    if (content == nullptr)
        return;

    // Centred with integer halves: a 1000-wide overlay and 301-wide content give x = 500 − 150 =
    // 350.
    content->setTopLeftPosition (getWidth() / 2 - content->getWidth() / 2, getHeight() / 2 - content->getHeight() / 2);
}

void ModalView::paint (juce::Graphics& g)
{
    g.fillAll (colContentOutside);

    if (content == nullptr)
        return;

    const auto h = getHeight();
    const auto radius = getCornerRadius (h);
    juce::Path panel;
    // The panel follows the content's bounds, so shadow and background sit exactly under the
    // content.
    panel.addRoundedRectangle (content->getBounds().toFloat(), radius, radius);
    juce::DropShadow (colContentShadow, getShadowRadius (h), {}).drawForPath (g, panel);
    g.setColour (colContentBackground);
    g.fillPath (panel);
}

// Only clicks outside the content reach the overlay itself.
void ModalView::mouseDown (const juce::MouseEvent&)
{
    if (indirectClosingEnabled)
        setVisible (false);
}

bool ModalView::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey && indirectClosingEnabled)
    {
        setVisible (false);
        return true;
    }
    return false;
}

void ModalView::componentVisibilityChanged (juce::Component& component)
{
    if (&component == content)
        setVisible (false);
}

} // namespace quorvane
