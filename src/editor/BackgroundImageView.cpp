/*
 * Paints the light or dark skin stretched over the whole view, chosen from the shared config tree
 * each time it paints. The view listens to that tree and repaints on any property change or
 * redirection, which lets the buffered image refresh.
 */
#include "editor/BackgroundImageView.h"

#include "core/PluginProcessor.h"

#include <BinaryData.h>

namespace quorvane
{

BackgroundImageView::BackgroundImageView (juce::ValueTree& tree)
    : lightSkin (juce::ImageCache::getFromMemory (BinaryData::Light_Mode_Skin_png, BinaryData::Light_Mode_Skin_pngSize)),
      darkSkin (juce::ImageCache::getFromMemory (BinaryData::Dark_Mode_Skin_png, BinaryData::Dark_Mode_Skin_pngSize)),
      configState (tree)
{
    // The stretched drawing is cached, and `repaint` invalidates that cache, so the listener
    // callbacks below are what bring in a new skin.
    setBufferedToImage (true);
    configState.addListener (this);
}

BackgroundImageView::~BackgroundImageView()
{
    configState.removeListener (this);
}

const juce::Image& BackgroundImageView::getCurrentSkin() const
{
    return static_cast<bool> (configState.getProperty (ConfigStateProperties::isDark, false)) ? darkSkin : lightSkin;
}

void BackgroundImageView::paint (juce::Graphics& g)
{
    g.drawImage (getCurrentSkin(), getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

// Any property of the tree triggers a repaint, not only "isDark".
void BackgroundImageView::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    repaint();
}

void BackgroundImageView::valueTreeRedirected (juce::ValueTree&)
{
    repaint();
}

} // namespace quorvane
