#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace quorvane
{

/** What the rest of the program may know about the processor's audio set-up. A change message
    from the broadcaster base means that a new bus layout is in force. */
class IAudioStateProvider : public juce::ChangeBroadcaster
{
public:
    virtual ~IAudioStateProvider() = default;
    virtual double getCurrentSampleRate() const = 0;
    virtual int getCurrentBlockSize() const = 0;
    virtual juce::AudioProcessor::BusesLayout getBusesLayout() const = 0;
};

} // namespace quorvane
