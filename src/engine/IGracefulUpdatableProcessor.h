#pragma once

#include "engine/IMainProcessor.h"
#include "engine/ProcessorBase.h"

#include <atomic>
#include <memory>

namespace quorvane
{

/** A processor that can swap its inner workings without a click: it fades its output down
    (50 ms, linear in dB from 0 dB to −48 dB), lets a subclass rebuild on the message thread while
    every block is cleared, and fades back up.

    Fade states: fadingOut (0), silent (1), active (2; fading in or at full level). Only the audio
    thread moves fadingOut → silent; startFadingOut and startFadingIn belong to other threads.

    The audio thread's only part in a swap is one atomic store when the fade-out ends. Posting a
    message from there is not real-time safe (JUCE's message queue takes a lock and may
    allocate), so the message thread notices the silence itself: from startFadingOut on, a short
    timer polls the state until the output is silent, then calls onBecomeSilent. */
class IGracefulUpdatableProcessor : public ProcessorBase
{
public:
    enum FadeState : int
    {
        fadingOut = 0,
        silent = 1,
        active = 2
    };

    IGracefulUpdatableProcessor();
    ~IGracefulUpdatableProcessor() override;

    /** Records rate and block size, sets the fade length, snaps the fade to its target, then
        calls prepareToPlayImpl. */
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;

    /** Silent: clears the buffer. Otherwise runs processBlockImpl and applies the fade. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using ProcessorBase::processBlock;

    void releaseResources() override;

    virtual bool isSilent() const;

    /** The fade length in samples: 50 ms at the current sample rate. */
    virtual int getFadingDuration() const;

    /** Active → fading out; in any other state nothing happens. Never on the audio thread. */
    void startFadingOut();

    /** Any state → active (fading in from wherever the fade is). */
    void startFadingIn();

    FadeState getFadeState() const noexcept { return static_cast<FadeState> (fadeState.load()); }

    /** The fade level the next block starts from, in dB (0 is full level, −48 the floor). */
    float getFadeLevelDecibels() const noexcept { return fadeGainDecibels.getCurrentValue(); }

protected:
    virtual void onStartFadingOut() {}
    virtual void onStartFadingIn() {}
    virtual void prepareToPlayImpl (double sampleRate, int maximumBlockSize) = 0;
    virtual void processBlockImpl (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) = 0;
    virtual void releaseResourcesImpl() {}

    /** Message thread, once per fade-out, after the output has become silent. */
    virtual void onBecomeSilent() = 0;

    /** Subclasses call this first in their destructor, so that no onBecomeSilent can reach a
        half-destroyed object. */
    void stopWatchingForSilence();

    /** Active at full level at once, without a fade. Only where no audio is flowing (preparation)
        or from the audio thread itself. */
    void jumpToFullLevel() noexcept;

private:
    class SilenceWatcher;

    std::atomic<int> fadeState { active };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> fadeGainDecibels;
    std::unique_ptr<SilenceWatcher> silenceWatcher;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IGracefulUpdatableProcessor)
};

/** The wrapper the plug-in processor owns: a graceful processor around a main processor. */
class IGracefulUpdatableMainProcessor : public IGracefulUpdatableProcessor
{
public:
    /** The current main processor; null until the first rebuild. */
    virtual IMainProcessor* getMainProcessor() const = 0;
    virtual IMainProcessor* getMainProcessor() = 0;

    /** The settings for the blocks from now on, and for a main processor built later (any
        thread; the owner calls it before each block and before preparing). */
    virtual void setEngineSettings (const EngineSettings& settings) noexcept = 0;

    /** Where every layout's responses come from from now on (message thread, or the audio
        thread in non-realtime processing). The engine that plays takes its layout's new set
        through a crossfade of `fadeSeconds`, without a fade to silence; where it cannot (another
        length, nothing prepared, `immediately`), the engine is rebuilt with them: at once and at
        full level with `immediately` (offline, where nothing has been heard), otherwise through
        the layout switch's fade. */
    virtual void setResponseSource (std::shared_ptr<const IResponseSource> source, double fadeSeconds, bool immediately) = 0;

    /** Where following the head stands, for the editor. */
    struct HeadTrackingStatus
    {
        bool wanted = false;      ///< the settings ask for it
        bool following = false;  ///< the engine that plays follows the head
        double progress = 0.0;    ///< 0 … 1 while the early parts are being made
        std::string message;      ///< why it cannot follow, in one line; empty otherwise
    };
    virtual HeadTrackingStatus getHeadTrackingStatus() const { return {}; }
};

} // namespace quorvane
