#pragma once

#include "engine/IGracefulUpdatableProcessor.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace quorvane
{

/** Switches loudspeaker layouts without a click. Every 100 ms the message thread reads "Channel
    Config"; a new layout fades the output out, builds and prepares a main processor for it on
    the message thread while the output is silent, and fades back in. Requests made meanwhile
    only move the target, so the latest choice wins and a burst of changes costs one rebuild.

    Until the first rebuild, and while the main processor's bus layout differs from this one's
    (after a host bus change that came without a layout change), the input passes through under
    the fade gain.

    Preparation, release and rebuild never overlap: one lock guards them, because hosts may
    prepare or release on a thread of their own while the message thread is rebuilding. The
    audio thread never takes that lock. A rebuild that happens while the host has the plug-in
    released builds the main processor without preparing it; the host's next prepareToPlay
    prepares it. If building or preparing a main processor throws, there is none: the input
    passes through, and the next layout change tries again.

    "Channel Config" is looked up at position 2 of the parent's parameters and checked by kind
    and ID; failing that, by ID anywhere in the list. Without it (a wiring error caught by a
    debug assertion) the layout is never read and the input always passes through. */
class GracefulUpdatableMainProcessor final : public IGracefulUpdatableMainProcessor,
                                             private juce::Timer
{
public:
    GracefulUpdatableMainProcessor (juce::AudioProcessor* processor,
                                    ISpeakerActivityController* controller,
                                    std::unique_ptr<IMainProcessorFactory> factory);
    ~GracefulUpdatableMainProcessor() override;

    const juce::String getName() const override { return "GracefulUpdatableMainProcessor"; }

    IMainProcessor* getMainProcessor() const override;
    IMainProcessor* getMainProcessor() override;

    /** The layout last read from "Channel Config" (message thread). */
    SpeakerLayoutID getCurrentSpeakerLayoutId() const noexcept { return currentSpeakerLayoutId; }

private:
    void onStartFadingOut() override {}
    void onStartFadingIn() override {}
    void prepareToPlayImpl (double sampleRate, int maximumBlockSize) override;
    void processBlockImpl (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void releaseResourcesImpl() override;
    void onBecomeSilent() override;
    void timerCallback() override;

    juce::AudioProcessor* parentProcessor;
    ISpeakerActivityController* speakerActivityController;
    std::unique_ptr<IMainProcessor> currentMainProcessor;
    std::unique_ptr<IMainProcessorFactory> mainProcessorFactory;
    std::atomic<bool> busesLayoutMatches { false };
    SpeakerLayoutID currentSpeakerLayoutId = SpeakerLayoutID::Invalid;
    juce::AudioParameterChoice* channelConfigParameter = nullptr;

    std::mutex lifecycleMutex;   // guards preparation, release and rebuild against each other
    bool hostHasPrepared = false; // under lifecycleMutex

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GracefulUpdatableMainProcessor)
};

std::unique_ptr<IGracefulUpdatableMainProcessor> createGracefulUpdatableMainProcessor (juce::AudioProcessor* processor,
                                                                                       ISpeakerActivityController* controller,
                                                                                       std::unique_ptr<IMainProcessorFactory> factory);

} // namespace quorvane
