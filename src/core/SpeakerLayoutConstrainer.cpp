/*
 * Replaces the layout choice with "Stereo" whenever the chosen layout has more speakers than the
 * main input bus has channels. A bus-layout change message runs the check at once, while a change
 * of the choice only asks `constrainRequest` to run it later. Both paths end in `constrain`, which
 * reads the current bus layout and the current choice each time, so it needs no state of its own.
 */
#include "core/SpeakerLayoutConstrainer.h"

#include "core/ParameterIds.h"
#include "model/SpeakerLayout.h"

namespace quorvane
{

SpeakerLayoutConstrainer::SpeakerLayoutConstrainer (IAudioStateProvider* audioStateToUse, IProcessorStateController* controllerToUse)
    : audioState (audioStateToUse),
      controller (controllerToUse),
      constrainRequest ([this] { constrain(); }, 20)
{
    controller->addParameterListener (ParameterIds::channelConfig, this);
    audioState->addChangeListener (this);
}

SpeakerLayoutConstrainer::~SpeakerLayoutConstrainer()
{
    // The pending request is stopped first, so that a deferred `constrain` cannot reach the
    // provider or controller while they are being unregistered.
    constrainRequest.stop();
    audioState->removeChangeListener (this);
    controller->removeParameterListener (ParameterIds::channelConfig, this);
}

void SpeakerLayoutConstrainer::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Only broadcasts from the audio state count. The pointer is converted to its broadcaster base
    // so that both sides of the comparison are the same kind of pointer.
    if (source == static_cast<juce::ChangeBroadcaster*> (audioState))
        constrain();
}

void SpeakerLayoutConstrainer::parameterChanged (const juce::String&, float)
{
    // Parameter listeners can be called from any thread, so the check is only requested here and
    // never run inline.
    constrainRequest.request();
}

void SpeakerLayoutConstrainer::constrain()
{
    const auto buses = audioState->getBusesLayout();
    // A processor without input buses counts as zero channels, so any layout with at least one
    // speaker is replaced.
    const auto numInputs = buses.inputBuses.isEmpty() ? 0 : buses.getMainInputChannels();

    const auto& chosen = getSpeakerLayout (controller->getChosenLayout());

    // Example: a six-speaker layout on a two-channel input gives 6 > 2, so the choice becomes
    // "Stereo"; a stereo layout on a two-channel input is kept.
    if (static_cast<int> (chosen.speakers.size()) > numInputs)
        controller->setParameterWithChoice (ParameterIds::channelConfig, getSpeakerLayout (SpeakerLayoutID::Stereo).name);
}

} // namespace quorvane
