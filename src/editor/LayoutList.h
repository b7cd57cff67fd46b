#pragma once

#include "core/IAudioStateProvider.h"
#include "core/IProcessorStateProvider.h"
#include "core/MessageThreadRequest.h"
#include "model/SpeakerLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvane
{

/** A layout's item id in the list: its SpeakerLayoutID value plus 1 (0 means "nothing"). */
int getSpeakerLayoutIdToItemId (SpeakerLayoutID id);
SpeakerLayoutID getItemIdToSpeakerLayoutId (int itemId);

/** The layout chooser: the layouts that fit the host's input bus, in catalogue order. Picking an
    entry writes "Channel Config" with the entry's text; a parameter change from elsewhere moves
    the selection (or clears it when the layout is not listed); a bus change refills the list.
    Refilling and following the parameter never write the parameter. */
class LayoutList : public juce::Component,
                   public juce::ChangeListener,
                   public juce::AudioProcessorValueTreeState::Listener
{
public:
    LayoutList (IProcessorStateController& controller, IAudioStateProvider& audioState);
    ~LayoutList() override;

    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    /** Any thread, the audio thread included (hosts apply parameter changes inside process()):
        only flags the change, which the message thread applies within 20 ms; posting a message
        would allocate. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    void updateList();
    void applyParameter();

    juce::ComboBox& getComboBox() { return comboBox; }

private:
    juce::ComboBox comboBox;
    IProcessorStateController& controller;
    IAudioStateProvider& audioState;
    juce::LookAndFeel_V4 lookAndFeel;
    static constexpr int parameterPollMilliseconds = 20;
    MessageThreadRequest parameterRequest;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LayoutList)
};

} // namespace quorvane
