#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvane
{

/** An overlay over the whole editor that dims it and presents one content component, centred at
    its own size, on a rounded, shadowed panel. It does not own the content. It hides itself
    whenever the content's visibility changes, so content closes the overlay by hiding itself.
    A click outside the content and Escape close it only when indirect closing is enabled. */
class ModalView : public juce::Component,
                  public juce::ComponentListener
{
public:
    ModalView();
    ~ModalView() override;

    juce::Component* getContentComponent() const { return content; }
    /** Replaces the content; null removes it. */
    void setContentComponent (juce::Component* newContent);
    /** Shows the content and the overlay on top of its siblings. Needs a content. */
    void show();

    bool isIndirectClosingEnabled() const { return indirectClosingEnabled; }
    void setIndirectClosingEnabled (bool enabled) { indirectClosingEnabled = enabled; }

    void resized() override;
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void componentVisibilityChanged (juce::Component&) override;

    /** The panel's corner radius and shadow radius for an overlay `height` pixels high. */
    static float getCornerRadius (int height);
    static int getShadowRadius (int height);

private:
    juce::Component* content = nullptr;
    bool indirectClosingEnabled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalView)
};

} // namespace quorvane
