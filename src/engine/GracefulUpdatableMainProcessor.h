#pragma once

#include "core/IProcessorStateProvider.h"
#include "engine/EarlyResponseGrid.h"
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

    prepareToPlay builds the main processor for the chosen layout and the new buses itself, on
    the host's thread, and starts at full level: the first block after preparation is rendered,
    whether or not the message thread has run since the layout was chosen, with its speakers and
    master gain at their targets from the first sample, and a host bus change
    that keeps the layout keeps rendering. In non-realtime processing (an offline bounce runs
    far faster than the 100 ms timer) a layout change is applied on the audio thread before the
    next block, without a fade, instead of passing audio through until the message thread
    catches up.

    Following the head: while the settings ask for head tracking, the timer has the early parts
    of the current source made at the session's rate (EarlyGridJob, seconds of work on threads of
    its own, shared by instances); once they are there, and again when tracking is switched off,
    the engine is rebuilt through the same fade as a layout change. Until then the engine plays
    as without tracking. In non-realtime processing the next block waits for them (up to a
    minute) and rebuilds at once, so that a bounce follows the head from its first sample.

    New responses (setResponseSource) come in through the main processor's crossfade while the
    host plays in real time; in non-realtime processing, from whichever thread they are handed
    over, the next block rebuilds with them, so that a bounce never starts inside a crossfade.

    If building or preparing a main processor throws, there is none: the input passes through,
    and the next layout change or preparation tries again.

    Preparation, release, bus changes, rebuilds, the timer and destruction never overlap: one
    lock guards them, because hosts prepare, release and destroy on threads of their own while
    the message thread may be rebuilding. The audio thread takes that lock only in non-realtime
    processing. A rebuild that happens while the host has the plug-in released builds the main
    processor without preparing it; the host's next prepareToPlay builds it afresh.

    The layout asked for is read from `parameters` (the chosen layout's id); the parent processor
    gives the buses and whether processing is real time. */
class GracefulUpdatableMainProcessor final : public IGracefulUpdatableMainProcessor,
                                             private juce::Timer
{
public:
    GracefulUpdatableMainProcessor (juce::AudioProcessor* processor,
                                    const IProcessorStateProvider& parameters,
                                    ISpeakerActivityController* controller,
                                    std::unique_ptr<IMainProcessorFactory> factory);
    ~GracefulUpdatableMainProcessor() override;

    const juce::String getName() const override { return "GracefulUpdatableMainProcessor"; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using IGracefulUpdatableMainProcessor::processBlock;

    IMainProcessor* getMainProcessor() const override;
    IMainProcessor* getMainProcessor() override;
    void setEngineSettings (const EngineSettings& settings) noexcept override;
    void setResponseSource (std::shared_ptr<const IResponseSource> source, double fadeSeconds, bool immediately) override;
    HeadTrackingStatus getHeadTrackingStatus() const override;

    /** The layout last read from "Channel Config". */
    SpeakerLayoutID getCurrentSpeakerLayoutId() const noexcept { return currentSpeakerLayoutId.load(); }

private:
    bool applyBusLayouts (const BusesLayout& layouts) override;
    void onStartFadingOut() override {}
    void onStartFadingIn() override {}
    void prepareToPlayImpl (double sampleRate, int maximumBlockSize) override;
    void processBlockImpl (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void releaseResourcesImpl() override;
    void onBecomeSilent() override;
    void timerCallback() override;

    SpeakerLayoutID readChosenLayout() const noexcept;
    /** Under lifecycleMutex: the grid the engine should follow the head with now (null: none,
        or not made yet), asking for it to be made; waits up to `waitMilliseconds` for it. */
    std::shared_ptr<const EarlyResponseGrid> wantedGrid (int waitMilliseconds);
    void applyPendingLayoutNow();
    void rebuild (SpeakerLayoutID id); // under lifecycleMutex, with no audio running through it
    // Nothing has been heard from an engine built here, so there is nothing to fade from.
    void startAtFullLevel() noexcept;

    juce::AudioProcessor* parentProcessor;
    ISpeakerActivityController* speakerActivityController;
    std::unique_ptr<IMainProcessor> currentMainProcessor;
    std::unique_ptr<IMainProcessorFactory> mainProcessorFactory;
    std::atomic<bool> busesLayoutMatches { false };
    std::atomic<SpeakerLayoutID> currentSpeakerLayoutId { SpeakerLayoutID::Invalid }; // the layout asked for
    std::atomic<SpeakerLayoutID> builtSpeakerLayoutId { SpeakerLayoutID::Invalid };   // the last one built
    std::atomic<bool> responsesOutdated { false }; // the engine plays responses from an earlier source
    std::shared_ptr<EarlyGridJob> gridJob;                 // under lifecycleMutex, with the two below
    std::string gridJobKey;
    double gridJobRate = 0.0;
    std::shared_ptr<const EarlyResponseGrid> factoryGrid;  // what the factory builds with; under lifecycleMutex
    std::shared_ptr<const EarlyResponseGrid> builtGrid;    // what the current engine was built with; under lifecycleMutex
    std::atomic<bool> trackingSettledFor { false };        // the head tracking the engine is built for (or cannot have)
    mutable std::mutex statusMutex;
    HeadTrackingStatus trackingStatus;                     // under statusMutex
    // The owner's settings: written by the audio thread, read where a main processor is built.
    std::atomic<float> masterGain { 1.0f };
    std::atomic<bool> renderingOn { true };
    std::atomic<bool> headTracking { false };
    std::atomic<float> yaw { 0.0f }, pitch { 0.0f }, roll { 0.0f };
    EngineSettings currentSettings() const noexcept;
    const IProcessorStateProvider& parameters;

    std::mutex lifecycleMutex;     // guards preparation, release, bus changes, rebuilds and teardown
    bool hostHasPrepared = false;  // under lifecycleMutex
    bool shuttingDown = false;     // under lifecycleMutex
    BusesLayout hostBusesLayout;   // the parent's buses at the last preparation; under lifecycleMutex

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GracefulUpdatableMainProcessor)
};

std::unique_ptr<IGracefulUpdatableMainProcessor> createGracefulUpdatableMainProcessor (juce::AudioProcessor* processor,
                                                                                       const IProcessorStateProvider& parameters,
                                                                                       ISpeakerActivityController* controller,
                                                                                       std::unique_ptr<IMainProcessorFactory> factory);

} // namespace quorvane
