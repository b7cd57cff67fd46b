#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvane
{

/** The skin: the light or the dark full-window image, chosen by "isDark" of the "ConfigState"
    tree (missing reads as light), stretched over the whole view. Its size is the design size of
    the whole editor. The stretched image is kept in the view's own buffer, so it is drawn again
    only after a resize or a change of the tree. */
class BackgroundImageView : public juce::Component,
                            private juce::ValueTree::Listener
{
public:
    /** The tree must outlive the view. */
    explicit BackgroundImageView (juce::ValueTree& configState);
    ~BackgroundImageView() override;

    int getSkinWidth() const { return lightSkin.getWidth(); }
    int getSkinHeight() const { return lightSkin.getHeight(); }

    /** The image the view shows now. */
    const juce::Image& getCurrentSkin() const;

    void paint (juce::Graphics&) override;
    void resized() override {}

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeRedirected (juce::ValueTree&) override;

    juce::Image lightSkin;
    juce::Image darkSkin;
    juce::ValueTree& configState;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackgroundImageView)
};

} // namespace quorvane
