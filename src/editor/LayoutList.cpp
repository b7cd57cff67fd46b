/*
 * Keeps a layout combo box in step with the host's input bus and the channel-config parameter. A
 * bus change refills the list from the supported layouts and keeps the previous choice if it is
 * still listed. A parameter change, which may arrive on the audio thread, only requests
 * applyParameter; MessageThreadRequest then runs it on the message thread, and it selects the
 * entry whose text matches. Only a user's pick writes the parameter, by the entry's text.
 */
#include "editor/LayoutList.h"

#include "core/ParameterIds.h"

#include <EditorPalette.h>

namespace quorvane
{

namespace
{
const juce::Colour colField = juce::Colour (palette::light_FIELD).withAlpha (static_cast<juce::uint8> (0xee));
const juce::Colour colText { palette::common_INDICATOR };
const juce::Colour colHighlightedText { 0xff232323 };
} // namespace

// ComboBox reserves id 0 for "nothing selected", so layout id 0 becomes item 1 and item 3 maps
// back to layout id 2.
int getSpeakerLayoutIdToItemId (SpeakerLayoutID id)
{
    return static_cast<int> (id) + 1;
}

SpeakerLayoutID getItemIdToSpeakerLayoutId (int itemId)
{
    return static_cast<SpeakerLayoutID> (itemId - 1);
}

LayoutList::LayoutList (IProcessorStateController& stateController, IAudioStateProvider& audio)
    : controller (stateController),
      audioState (audio),
      parameterRequest ([this] { applyParameter(); }, parameterPollMilliseconds)
{
    addAndMakeVisible (comboBox);
    comboBox.setLookAndFeel (&lookAndFeel);

    lookAndFeel.setColour (juce::ComboBox::outlineColourId, colField);
    lookAndFeel.setColour (juce::ComboBox::focusedOutlineColourId, colField);
    lookAndFeel.setColour (juce::ComboBox::backgroundColourId, colField);
    lookAndFeel.setColour (juce::ComboBox::textColourId, colText);
    lookAndFeel.setColour (juce::PopupMenu::highlightedBackgroundColourId, colText);
    lookAndFeel.setColour (juce::PopupMenu::highlightedTextColourId, colHighlightedText);
    lookAndFeel.setColour (juce::PopupMenu::backgroundColourId, colField);

    comboBox.setTextWhenNothingSelected ({});
    comboBox.onChange = [this]
    {
        // Id 0 means nothing is selected, as after applyParameter finds no match; nothing is
        // written then.
        if (comboBox.getSelectedId() == 0)
            return;
        controller.setParameterWithChoice (ParameterIds::channelConfig, comboBox.getText());
    };

    controller.addParameterListener (ParameterIds::channelConfig, this);
    audioState.addChangeListener (this);

    updateList();
    applyParameter();
}

LayoutList::~LayoutList()
{
    comboBox.setLookAndFeel (nullptr);
    audioState.removeChangeListener (this);
    controller.removeParameterListener (ParameterIds::channelConfig, this);
    // Stopped after both listeners are removed, so no flagged request can call applyParameter on a
    // list being destroyed.
    parameterRequest.stop();
}

void LayoutList::resized()
{
    comboBox.setBounds (getLocalBounds());
}

void LayoutList::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &audioState)
        updateList();
}

void LayoutList::parameterChanged (const juce::String&, float)
{
    parameterRequest.request();
}

void LayoutList::updateList()
{
    // Read before clear, which drops the selection.
    const auto remembered = comboBox.getSelectedId();
    comboBox.clear (juce::dontSendNotification);

    const auto layout = audioState.getBusesLayout();
    // A layout with no input bus counts as zero inputs.
    const auto numInputs = layout.inputBuses.isEmpty() ? 0 : layout.inputBuses.getReference (0).size();
    const auto layouts = getSupportedSpeakerLayouts (numInputs);

    if (layouts.empty())
    {
        comboBox.setSelectedItemIndex (0, juce::dontSendNotification);
        return;
    }

    auto rememberedIsListed = false;
    for (const auto& entry : layouts)
    {
        comboBox.addItem (entry.name, getSpeakerLayoutIdToItemId (entry.id));
        rememberedIsListed = rememberedIsListed || getItemIdToSpeakerLayoutId (remembered) == entry.id;
    }

    if (rememberedIsListed)
        comboBox.setSelectedId (remembered, juce::dontSendNotification);
    else
        comboBox.setSelectedItemIndex (0, juce::dontSendNotification);
}

void LayoutList::applyParameter()
{
    const auto text = controller.getTextParameterValue (ParameterIds::channelConfig);

    for (int i = 0; i < comboBox.getNumItems(); ++i)
    {
        if (comboBox.getItemText (i) == text)
        {
            comboBox.setSelectedItemIndex (i, juce::dontSendNotification);
            return;
        }
    }

    // No entry has the parameter's text, so the selection is cleared. The async change reaches
    // onChange with id 0, which returns without writing.
    comboBox.setSelectedItemIndex (-1, juce::sendNotificationAsync);
}

} // namespace quorvane
