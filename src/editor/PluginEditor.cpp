/*
 * Builds the plug-in editor: creates each view over the processor and its parameter state, and
 * lays them out by scaling fixed skin-pixel rectangles by window width over skin width. The window
 * keeps the skin's aspect ratio, within size limits taken from the display. The head-tracking and
 * info buttons place their panel into one shared modal overlay, dropped files go to the listener
 * panel, and the help button opens a manual found next to the plug-in binary.
 */
#include "editor/PluginEditor.h"

#include "core/AppDefines.h"
#include "core/ApvtsManager.h"
#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "editor/EditorGeometry.h"

namespace quorvane
{

namespace
{
namespace DefaultPositions
{
// Bounds in skin pixels; resized scales them by window width over skin width.
const juce::Rectangle<int> speakerLayoutView { 400, 84, 798, 960 };
const juce::Rectangle<int> slMasterGain { 1312, 250, 124, 634 };
const juce::Rectangle<int> levelMeterInput { 174, 274, 56, 574 };
const juce::Rectangle<int> levelMeterOutput { 1450, 274, 56, 574 };
const juce::Rectangle<int> controlView { 420, 900, 754, 124 };
const juce::Rectangle<int> gainVolumeLabelView { 1340, 892, 180, 40 };
const juce::Rectangle<int> layoutList { 106, 892, 196, 44 };
} // namespace DefaultPositions

constexpr int effectiveSliderWidth = 48;
// No display makes the editor shorter than this.
constexpr int minimumHeight = 539;
} // namespace

// The scale shrinks the skin to fit the user area's width, then its height. With a 1680×1120 skin
// and a 1440×900 area, the width gives 0.857, but 0.857 × 1120 = 960 > 900, so the scale becomes
// 900/1120. That gives a maximum of 1350×900 and a minimum of 809×539. Without an area, the
// maximum is the skin's own size. An area lower than 539 makes the maximum equal the minimum.
EditorSizeLimits computeEditorSizeLimits (std::optional<juce::Rectangle<int>> userArea, int skinWidth, int skinHeight)
{
    const auto ratio = static_cast<double> (skinWidth) / skinHeight;

    auto scale = 1.0;
    if (userArea.has_value())
    {
        if (skinWidth > userArea->getWidth())
            scale = static_cast<double> (userArea->getWidth()) / skinWidth;
        if (scale * skinHeight > userArea->getHeight())
            scale = static_cast<double> (userArea->getHeight()) / skinHeight;
    }

    const auto maxHeight = juce::jmax (scale * skinHeight, static_cast<double> (minimumHeight));
    return { roundHalfAway (minimumHeight * ratio), minimumHeight, roundHalfAway (ratio * maxHeight), roundHalfAway (maxHeight) };
}

AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& p, ApvtsManager& manager)
    : juce::AudioProcessorEditor (p),
      processor (p),
      apvtsManager (manager),
      openDocument ([] (const juce::URL& url) { url.launchInDefaultBrowser(); })
{
    setOpaque (true);
    auto& apvts = apvtsManager.getApvts();

    backgroundView = std::make_unique<BackgroundImageView> (processor.configState);
    addAndMakeVisible (*backgroundView);

    speakerLayoutView = std::make_unique<SpeakerLayoutView> (apvtsManager, *processor.getSpeakerActivityController());
    addAndMakeVisible (*speakerLayoutView);

    // Both meters read one provider and differ only by side.
    levelMeterInput = std::make_unique<LevelMeterView> (*processor.getIOLevelProvider(), IOType::Input);
    addAndMakeVisible (*levelMeterInput);
    levelMeterOutput = std::make_unique<LevelMeterView> (*processor.getIOLevelProvider(), IOType::Output);
    addAndMakeVisible (*levelMeterOutput);

    layoutList = std::make_unique<LayoutList> (apvtsManager, processor);
    addAndMakeVisible (*layoutList);

    gainVolumeLabelView = std::make_unique<DraggableLabelView> (apvts, ParameterIds::masterGain);
    addAndMakeVisible (*gainVolumeLabelView);
    gainVolumeLabelView->getLabel().setName ("GainVolumeLabel@indicator");
    gainVolumeLabelView->getLabel().setJustificationType (juce::Justification::centred);

    slMasterGain = std::make_unique<ZemSlider> (apvts, ParameterIds::masterGain);
    addAndMakeVisible (*slMasterGain);

    listenerPanel = std::make_unique<ListenerPanel> (processor.getListenerSetup(), processor.configState);
    addAndMakeVisible (*listenerPanel);

    headTrackingStrip = std::make_unique<HeadTrackingStrip> (processor.getHeadTracker(), apvts, processor.configState,
                                                             [&owner = processor] { return owner.getHeadTrackingStatus(); });
    addAndMakeVisible (*headTrackingStrip);

    modalView = std::make_unique<ModalView>();
    // Hidden until show; show also brings it to the front, which matters because controlView is
    // added after it.
    addChildComponent (*modalView);

    aboutView = std::make_unique<AboutView>();
    headTrackingPanel = std::make_unique<HeadTrackingPanel> (processor.getHeadTracker(), apvts);
    headTrackingStrip->getOpenButton().onClick = [this]
    {
        modalView->setContentComponent (headTrackingPanel.get());
        modalView->show();
    };

    controlView = std::make_unique<ControlView> (apvts, processor.configState, processor);
    addAndMakeVisible (*controlView);
    controlView->addListener (this);

    // The aspect ratio comes from the skin, and the initial size is the minimum height with the
    // width from that ratio.
    const auto ratio = static_cast<double> (backgroundView->getSkinWidth()) / backgroundView->getSkinHeight();
    getConstrainer()->setFixedAspectRatio (ratio);
    setResizable (true, true);
    setEditorSizeLimitToDisplay();

    const auto height = getConstrainer()->getMinimumHeight();
    setSize (roundHalfAway (ratio * height), height);
}

AudioPluginAudioProcessorEditor::~AudioPluginAudioProcessorEditor()
{
    // Detaches the content while the modal view and its content both still exist, so the modal
    // view's destructor does not touch the content.
    modalView->setContentComponent (nullptr);
    controlView->removeListener (this);
}

void AudioPluginAudioProcessorEditor::setEditorSizeLimitToDisplay()
{
    std::optional<juce::Rectangle<int>> userArea;
    // The display holding the desktop's top-left pixel; without one, the limits follow the skin
    // size alone.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect ({ 0, 0, 1, 1 }))
        userArea = display->userArea;

    setEditorSizeLimitToUserArea (userArea);
}

void AudioPluginAudioProcessorEditor::setEditorSizeLimitToUserArea (std::optional<juce::Rectangle<int>> userArea)
{
    const auto limits = computeEditorSizeLimits (userArea, backgroundView->getSkinWidth(), backgroundView->getSkinHeight());
    setResizeLimits (limits.minWidth, limits.minHeight, limits.maxWidth, limits.maxHeight);
}

void AudioPluginAudioProcessorEditor::resized()
{
    backgroundView->setBounds (getLocalBounds());

    const auto scale = static_cast<float> (getWidth()) / static_cast<float> (backgroundView->getSkinWidth());

    speakerLayoutView->setBounds (scaleOutward (DefaultPositions::speakerLayoutView, scale));
    slMasterGain->setBounds (scaleOutward (DefaultPositions::slMasterGain, scale));
    slMasterGain->setEffectiveSliderWidth (roundHalfAway (effectiveSliderWidth * scale));
    levelMeterInput->setBounds (scaleOutward (DefaultPositions::levelMeterInput, scale));
    levelMeterOutput->setBounds (scaleOutward (DefaultPositions::levelMeterOutput, scale));
    controlView->setBounds (scaleOutward (DefaultPositions::controlView, scale));
    gainVolumeLabelView->setBounds (scaleOutward (DefaultPositions::gainVolumeLabelView, scale));
    layoutList->setBounds (scaleOutward (DefaultPositions::layoutList, scale));
    listenerPanel->setBounds (scaleOutward (ListenerPanelGeometry::inSkin, scale));
    headTrackingStrip->setBounds (scaleOutward (HeadTrackingGeometry::stripInSkin, scale));

    // The overlay spans the whole editor, so its dim layer covers every view.
    modalView->setBounds (getLocalBounds());
}

// Any non-empty drop is accepted.
bool AudioPluginAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Any file: one the panel cannot take is explained there rather than silently refused.
    return ! files.isEmpty();
}

void AudioPluginAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    listenerPanel->chooseFiles (files);
}

void AudioPluginAudioProcessorEditor::onInfoButtonPressed (ControlView*)
{
    modalView->setContentComponent (aboutView.get());
    modalView->show();
}

void AudioPluginAudioProcessorEditor::onHelpButtonPressed (ControlView*)
{
    // The current executable file is passed as the plug-in binary; nothing opens unless the manual
    // exists and a document opener is set.
    const auto manual = findManual (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
    if (manual.existsAsFile() && openDocument)
        openDocument (juce::URL (manual));
}

juce::File AudioPluginAudioProcessorEditor::findManual (const juce::File& pluginBinary)
{
    // An LV2 bundle holds its binary at its top, a VST3 bundle in Contents/<architecture>/.
    const auto folder = pluginBinary.getParentDirectory();
    if (folder.hasFileExtension ("lv2"))
        return folder.getChildFile (AppDefines::documentURL);
    // For a binary in Contents/<architecture>/, the manual is looked up in Contents.
    return folder.getParentDirectory().getChildFile (AppDefines::documentURL);
}

} // namespace quorvane
