#pragma once

#include "editor/AboutView.h"
#include "editor/BackgroundImageView.h"
#include "editor/ControlView.h"
#include "editor/DraggableLabelView.h"
#include "editor/HeadTrackingPanel.h"
#include "editor/LayoutList.h"
#include "editor/LevelMeterView.h"
#include "editor/ListenerPanel.h"
#include "editor/ModalView.h"
#include "editor/SpeakerLayoutView.h"
#include "editor/ZemSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>

namespace quorvane
{

class AudioPluginAudioProcessor;
class ApvtsManager;

/** The window's size limits: a minimum of half the skin, at most the skin itself, no larger than
    the display's user area allows, with the skin's aspect ratio. */
struct EditorSizeLimits
{
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    bool operator== (const EditorSizeLimits&) const = default;
};

/** Size limits for a display whose user area is `userArea` (none when no display is known: the
    window may then grow up to the skin's own size). */
EditorSizeLimits computeEditorSizeLimits (std::optional<juce::Rectangle<int>> userArea, int skinWidth, int skinHeight);

/** The plug-in window. Every view sits at a design rectangle in pixels of the 1652 × 1078 skin,
    scaled by the window width; the window keeps the skin's proportions, opens at half its size
    (also the minimum) and grows at most to the skin's size or the display's user area.

    The help button opens the user manual that ships inside the bundle, found from the location
    of the plug-in's own binary: <bundle>/Contents/Resources/manual.html for the VST3
    (<bundle>/Contents/<arch>-linux/<name>.so), <bundle>/Resources/manual.html for the LV2
    (<bundle>/<name>.so), in the default browser. A page that is not there opens nothing.

    Files dropped anywhere on the window go to the listener panel, which takes or explains them.

    The head-tracking panel opens on the overlay from the strip under the speaker map. */
class AudioPluginAudioProcessorEditor : public juce::AudioProcessorEditor,
                                        public ControlViewListener,
                                        public juce::FileDragAndDropTarget
{
public:
    AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& processor, ApvtsManager& apvtsManager);
    ~AudioPluginAudioProcessorEditor() override;

    /** Size limits from the display at the desktop's origin and the skin. */
    void setEditorSizeLimitToDisplay();
    /** The same for a given user area; none means no display was found. */
    void setEditorSizeLimitToUserArea (std::optional<juce::Rectangle<int>> userArea);

    void paint (juce::Graphics&) override {}
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void onInfoButtonPressed (ControlView* source) override;
    void onHelpButtonPressed (ControlView* source) override;

    /** The manual inside the bundle whose binary is `pluginBinary`. */
    static juce::File findManual (const juce::File& pluginBinary);
    /** Replaces the way the help button opens the manual (a browser by default). */
    void setDocumentOpener (std::function<void (const juce::URL&)> opener) { openDocument = std::move (opener); }

    BackgroundImageView& getBackgroundView() { return *backgroundView; }
    ZemSlider& getMasterGainSlider() { return *slMasterGain; }
    LayoutList& getLayoutList() { return *layoutList; }
    SpeakerLayoutView& getSpeakerLayoutView() { return *speakerLayoutView; }
    LevelMeterView& getInputLevelMeter() { return *levelMeterInput; }
    LevelMeterView& getOutputLevelMeter() { return *levelMeterOutput; }
    ModalView& getModalView() { return *modalView; }
    AboutView& getAboutView() { return *aboutView; }
    ControlView& getControlView() { return *controlView; }
    DraggableLabelView& getGainVolumeLabelView() { return *gainVolumeLabelView; }
    ListenerPanel& getListenerPanel() { return *listenerPanel; }
    HeadTrackingStrip& getHeadTrackingStrip() { return *headTrackingStrip; }
    HeadTrackingPanel& getHeadTrackingPanel() { return *headTrackingPanel; }

private:
    AudioPluginAudioProcessor& processor;
    ApvtsManager& apvtsManager;

    std::unique_ptr<BackgroundImageView> backgroundView;
    std::unique_ptr<ZemSlider> slMasterGain;
    std::unique_ptr<LayoutList> layoutList;
    std::unique_ptr<SpeakerLayoutView> speakerLayoutView;
    std::unique_ptr<LevelMeterView> levelMeterInput;
    std::unique_ptr<LevelMeterView> levelMeterOutput;
    std::unique_ptr<ModalView> modalView;
    std::unique_ptr<AboutView> aboutView;
    std::unique_ptr<ControlView> controlView;
    std::unique_ptr<DraggableLabelView> gainVolumeLabelView;
    std::unique_ptr<ListenerPanel> listenerPanel;
    std::unique_ptr<HeadTrackingStrip> headTrackingStrip;
    std::unique_ptr<HeadTrackingPanel> headTrackingPanel;

    std::function<void (const juce::URL&)> openDocument;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessorEditor)
};

} // namespace quorvane
