#pragma once

#include "core/ApvtsManager.h"
#include "core/HeadTracker.h"
#include "core/IAudioStateProvider.h"
#include "core/IConfigStateController.h"
#include "core/HeadPoseSmoother.h"
#include "core/ListenerSetup.h"
#include "core/RestoreChannelMapping.h"
#include "core/SavedState.h"
#include "core/MessageThreadRequest.h"
#include "core/SpeakerActivityManager.h"
#include "core/SpeakerLayoutConstrainer.h"
#include "core/SharedApplicationState.h"
#include "engine/GracefulUpdatableMainProcessor.h"
#include "engine/LevelMeterManager.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace quorvane
{

namespace ConfigStateProperties
{
/** The editor's skin: true while it shows the dark one. Saved with the project. */
inline const juce::Identifier isDark { "isDark" };
} // namespace ConfigStateProperties

/** The object a VST3 host talks to, one per plug-in instance. It owns every per-instance part of
    the program and moves each block from the host's buffer through the engine and back: the
    input in the host's channel order, the binaural pair limited to ±2.0 on the host's first two
    output channels, every other output channel silent.

    Decisions of its own:
    - Manufacturer code "Qrvn", plug-in code "Zqnt" (cmake/Plugin.cmake).
    - The one program is named "Default": hosts and the VST3 validator reject an unnamed one.
    - The input bus's default is the 24-speaker 22.2 set (see createDefaultInputChannelSet);
      every behaviour that depends on the input width depends on its channel count only.
    - The binaural pair is written to the output bus's first two host positions, found in the
      output's own channel order, not at the input's first two positions.
    - Only input channels are copied into the work buffer: with a mono input the second channel
      of the block is output scratch holding the previous block's output, not input.
    - The saved state is read and written under one lock: on Linux the deferred restore runs on
      the plug-in's own message thread, while hosts save from theirs.
    - The saved state is checked and parsed by SavedState. A state set on the message thread is
      in force when setStateInformation returns. One set on another thread (on Linux, JUCE's
      message thread is its own until a host attaches its run loop) has its parameter values
      and solo/mute in force when the call returns; the value trees follow on the message
      thread, and until then getStateInformation returns the state as it will be then.
    - prepareToPlay, and every block of non-realtime processing, first lets a restore still
      queued finish (running it at once on the message thread, otherwise waiting up to a
      second), so that a host which sets a state and then activates or bounces gets the engine
      of the restored layout from the first sample. A non-realtime block also waits (up to a
      minute) for the listener's responses still being made, for the same reason.
    - Input that is not finite becomes silence, and input beyond ±10^6 is held there, before
      anything keeps it (convolution state, meters); the output limit also turns NaN into
      silence.
    - A block longer than the prepared maximum is rendered in pieces of the prepared length
      (at most 8192 samples; a host that reports no maximum gets 1024), so every sample is
      rendered. Without a preparation the output is silent.
    - The editor writes "ConfigState" only through setConfigStateProperty, under the same lock
      as the state save and restore.
    - The head tracker listens while "Head Tracking" is on. While it has a pose, a timer on the
      message thread (60 Hz) writes it into "Head Yaw", "Head Pitch" and "Head Roll" when it has
      changed, inside one gesture that ends a quarter of a second after the last change: the
      editor shows the pose and a host in touch mode records the tracker's movement as one
      continuous take. */
class AudioPluginAudioProcessor : public juce::AudioProcessor,
                                  public IAudioStateProvider,
                                  public IConfigStateController
{
public:
    AudioPluginAudioProcessor();
    ~AudioPluginAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    /** The host's own bypass (JUCE's wrapper provides the parameter): the normal path with
        rendering off, so the dry pair arrives through the same crossfade and input guards as
        with "ZEM On" off, at the same zero latency, instead of JUCE's raw copy of the input. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    bool isBusesLayoutSupported (const BusesLayout& layout) const override;
    bool applyBusLayouts (const BusesLayout& layouts) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    // IAudioStateProvider
    double getCurrentSampleRate() const override { return getSampleRate(); }
    int getCurrentBlockSize() const override { return getBlockSize(); }
    BusesLayout getBusesLayout() const override;

    ISpeakerActivityController* getSpeakerActivityController() { return speakerActivityManager.get(); }
    IOLevelProviderInterface* getIOLevelProvider() { return levelMeterManager.get(); }
    ApvtsManager& getApvtsManager() { return *apvtsManager; }
    /** The listener's HRTF set and headphone correction. */
    ListenerSetup& getListenerSetup() { return *listenerSetup; }
    /** Whether the engine follows the head, or is making the early responses it needs, or why
        it cannot. Message thread. */
    IGracefulUpdatableMainProcessor::HeadTrackingStatus getHeadTrackingStatus() const { return mainProcessor->getHeadTrackingStatus(); }
    /** The OSC head tracker: its target pose for the engine, its settings for the editor. */
    HeadTracker& getHeadTracker() { return *headTracker; }

    // IConfigStateController
    void setConfigStateProperty (const juce::Identifier& property, const juce::var& value) override;

private:
    struct PendingRestore;
    class HeadPoseWriter;

    void runRestore (PendingRestore& request);
    void finishPendingRestore();
    void restore (const SavedState::Parts& parts, bool valuesInForce); // message thread
    void render (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool hostBypassed);

    // Declaration order is destruction order, reversed: everything that listens to the
    // parameter manager goes before it.
    std::unique_ptr<ApvtsManager> apvtsManager;
    std::unique_ptr<LevelMeterManager> levelMeterManager;
    juce::AudioBuffer<float> workBuffer;
    std::unique_ptr<IGracefulUpdatableMainProcessor> mainProcessor;
    std::unique_ptr<ListenerSetup> listenerSetup;
    std::unique_ptr<HeadTracker> headTracker;
    std::unique_ptr<HeadPoseWriter> headPoseWriter;
    HeadPoseSmoother poseSmoother; // audio thread
    std::unique_ptr<SpeakerActivityManager> speakerActivityManager;
    // A restore may run on the host's or the audio thread; activity listeners (the speaker map)
    // hear about it on the message thread.
    std::unique_ptr<MessageThreadRequest> activityRestored;
    std::unique_ptr<SpeakerLayoutConstrainer> speakerLayoutConstrainer;
    std::unique_ptr<SavedState> savedState;
    RestoreChannelMapping restoreChannelMapping;

public:
    /** The per-instance configuration ("isDark"); the editor reads, writes and listens to it. */
    juce::ValueTree configState;

private:
    juce::CriticalSection stateLock;

    // Hosts change the bus arrangement on a thread of their own while the message thread reads
    // it (the layout constrainer, on every change message): both go through this lock.
    mutable std::mutex busesLayoutMutex;

    std::mutex pendingRestoreMutex;
    std::shared_ptr<PendingRestore> pendingRestore; // the latest requested, until it has run
    juce::uint64 restoreSequence = 0;               // under pendingRestoreMutex
    juce::uint64 lastRestoredSequence = 0;          // message thread

    // Keeps the process-wide look-and-feel alive while this instance exists.
    std::shared_ptr<SharedApplicationState> sharedApplicationState;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AudioPluginAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessor)
};

} // namespace quorvane
