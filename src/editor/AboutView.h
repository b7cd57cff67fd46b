#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvane
{

/** The About panel: word mark, version, credits, product logo and a close button, laid out for a
    585 × 427 panel, which is also its fixed size. The close button hides the panel, which makes
    the overlay that shows it hide itself. It has no background; the overlay's panel shows
    through. */
class AboutView : public juce::Component
{
public:
    AboutView();

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::ImageButton& getCloseButton() { return closeButton; }

    /** Where the view draws its parts at its current width. */
    enum class Part
    {
        pluginLogo,
        version,
        navigationClose,
        credits,
        zemLogo
    };
    juce::Rectangle<int> getPartBounds (Part part) const;

    static const juce::String& getVersionText();
    static const juce::String& getCreditsText();

private:
    juce::Image pluginLogo;
    juce::Image zemLogo;
    juce::ImageButton closeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutView)
};

} // namespace quorvane
