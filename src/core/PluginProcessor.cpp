#include "core/PluginProcessor.h"

#include "core/AppDefines.h"
#include "core/ParameterIds.h"
#include "core/SampleGuards.h"
#include "editor/PluginEditor.h"
#include "engine/MainProcessor.h"

#include <cmath>

namespace quorvane
{

namespace
{
const juce::String pluginName { AppDefines::pluginName };
const juce::String programName { "Default" };

constexpr int maxChannels = 24;
/** A host that reports no maximum block size (0) gets work buffers of this length; longer blocks
    are rendered in pieces. */
constexpr int unknownBlockSizeWorkLength = 1024;

/** How long preparation, or an offline block, waits for a restore the host asked for before. */
constexpr int restoreWaitMilliseconds = 1000;

/** How long an offline block waits for the listener's responses being made (a second or two
    for the largest sets on a slow machine). */
constexpr int listenerWaitMilliseconds = 60000;

int channelsOf (const juce::AudioProcessor& processor, bool isInput)
{
    const auto* bus = processor.getBus (isInput, 0);
    return bus != nullptr ? bus->getNumberOfChannels() : 0;
}
} // namespace

class AudioPluginAudioProcessor::HeadPoseWriter final : private juce::Timer
{
public:
    HeadPoseWriter (juce::AudioProcessorValueTreeState& apvts, HeadTracker& trackerToFollow)
        : tracker (trackerToFollow),
          trackingOn (apvts.getParameter (ParameterIds::headTracking)),
          angles { apvts.getParameter (ParameterIds::headYaw), apvts.getParameter (ParameterIds::headPitch), apvts.getParameter (ParameterIds::headRoll) }
    {
        startTimerHz (60);
    }

    ~HeadPoseWriter() override
    {
        stopTimer();
        endGesture();
    }

private:
    static constexpr double gestureEndMilliseconds = 250.0;

    void timerCallback() override
    {
        const auto on = trackingOn->getValue() >= 0.5f;
        tracker.setListening (on);

        if (! on || ! tracker.hasPose())
        {
            endGesture();
            return;
        }

        const auto pose = tracker.getTargetPose();
        const float values[] { pose.yaw, pose.pitch, pose.roll };
        const auto now = juce::Time::getMillisecondCounterHiRes();

        for (int i = 0; i < 3; ++i)
        {
            const auto normalised = angles[i]->convertTo0to1 (values[i]);
            if (std::abs (normalised - angles[i]->getValue()) <= 1.0e-6f)
                continue;

            if (! inGesture)
            {
                for (auto* angle : angles)
                    angle->beginChangeGesture();
                inGesture = true;
            }
            angles[i]->setValueNotifyingHost (normalised);
            lastChangeMs = now;
        }

        if (inGesture && now - lastChangeMs >= gestureEndMilliseconds)
            endGesture();
    }

    void endGesture()
    {
        if (! inGesture)
            return;
        for (auto* angle : angles)
            angle->endChangeGesture();
        inGesture = false;
    }

    HeadTracker& tracker;
    juce::RangedAudioParameter* trackingOn;
    juce::RangedAudioParameter* angles[3];
    bool inGesture = false;
    double lastChangeMs = 0.0;
};

AudioPluginAudioProcessor::AudioPluginAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", createDefaultInputChannelSet(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    configState = juce::ValueTree (SavedState::configStateType);
    configState.setProperty (ConfigStateProperties::isDark, false, nullptr);

    apvtsManager = std::make_unique<ApvtsManager> (*this, *this);
    speakerActivityManager = std::make_unique<SpeakerActivityManager>();
    activityRestored = std::make_unique<MessageThreadRequest> ([this]
    {
        speakerActivityManager->notify (apvtsManager->getChosenLayout());
    }, 20);
    levelMeterManager = std::make_unique<LevelMeterManager> (apvtsManager.get());
    speakerLayoutConstrainer = std::make_unique<SpeakerLayoutConstrainer> (this, apvtsManager.get());
    mainProcessor = createGracefulUpdatableMainProcessor (this, *apvtsManager, speakerActivityManager.get(), createMainProcessorFactory());
    listenerSetup = std::make_unique<ListenerSetup> (*mainProcessor);
    headTracker = std::make_unique<HeadTracker>();
    headPoseWriter = std::make_unique<HeadPoseWriter> (apvtsManager->getApvts(), *headTracker);
    savedState = std::make_unique<SavedState> (configState, apvtsManager->getApvts(), *speakerActivityManager, *listenerSetup, *headTracker);

    const auto in = channelsOf (*this, true);
    mainProcessor->setBusesLayout (createCanonicalBusesLayout (in >= 3 ? in : 2, channelsOf (*this, false)));

    sharedApplicationState = SharedApplicationState::getInstance();
}

AudioPluginAudioProcessor::~AudioPluginAudioProcessor()
{
    sharedApplicationState.reset();
    // A restore still queued on the message thread must find this processor gone.
    masterReference.clear();
}

const juce::String AudioPluginAudioProcessor::getName() const
{
    return pluginName;
}

const juce::String AudioPluginAudioProcessor::getProgramName (int)
{
    return programName;
}

void AudioPluginAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // A state the host set just before activating must be in force before the engine is built
    // for its layout.
    finishPendingRestore();

    const auto in = channelsOf (*this, true);
    const auto usedOut = juce::jmin (channelsOf (*this, false), 2);
    const auto workLength = maximumBlockSize > 0 ? juce::jmin (maximumBlockSize, maximumPieceLength) : unknownBlockSizeWorkLength;

    mainProcessor->setBusesLayout (createCanonicalBusesLayout (in < 3 ? 2 : in, usedOut));
    mainProcessor->setEngineSettings (apvtsManager->getEngineSettings());
    mainProcessor->prepareToPlay (sampleRate, workLength);
    listenerSetup->prepared (sampleRate);
    workBuffer.setSize (juce::jmax (in, usedOut), workLength, false, false, false);
    levelMeterManager->prepareToPlay (sampleRate, in, usedOut);
    restoreChannelMapping.prepare (this);
}

void AudioPluginAudioProcessor::releaseResources()
{
    mainProcessor->releaseResources();
}

void AudioPluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    render (buffer, midi, false);
}

void AudioPluginAudioProcessor::render (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool hostBypassed)
{
    // Not real time: the host waits for every block, so a restore it has just asked for is
    // waited for rather than rendered past.
    if (isNonRealtime())
        finishPendingRestore();

    auto settings = apvtsManager->getEngineSettings();
    settings.renderingOn = settings.renderingOn && ! hostBypassed;

    // A tracker that has sent a pose moves the head, smoothed; otherwise the parameters do, as
    // they are (a host's automation is as smooth as it was written). Offline, only the
    // parameters: a bounce renders what the project holds, not a tracker on the desk.
    if (settings.headTracking && headTracker->hasPose() && ! isNonRealtime())
        settings.pose = poseSmoother.follow (headTracker->getTargetPose(), headTracker->getSmoothingMilliseconds(),
                                             buffer.getNumSamples(), getSampleRate());
    else
        poseSmoother.holdAt (settings.pose);

    mainProcessor->setEngineSettings (settings);

    // After the settings: an engine rebuilt for the listener's responses starts at the restored
    // gain, not with a glide to it from the previous one.
    if (isNonRealtime())
        listenerSetup->finishPending (listenerWaitMilliseconds);

    auto host = restoreChannelMapping.getMappingRestoredBuffer (buffer);
    const juce::ScopedNoDenormals noDenormals;

    const auto numIn = getTotalNumInputChannels();
    const auto numOut = getTotalNumOutputChannels();
    const auto usedOut = juce::jmin (numOut, 2);
    const auto workChannels = juce::jmin (juce::jmax (usedOut, numIn), workBuffer.getNumChannels());
    const auto numInputChannels = juce::jmin (host.getNumChannels(), workChannels, numIn);
    const auto pieceLength = workBuffer.getNumSamples();
    const auto numSamples = host.getNumSamples();

    // The pair goes to the output bus's first two host positions. Every other channel is
    // cleared, and without a prepared work buffer (a host that processes before preparing) the
    // whole block is silent.
    int pair[2] = { -1, -1 };
    for (int position = 0; position < juce::jmin (usedOut, workChannels); ++position)
        if (const auto ch = restoreChannelMapping.getOutputChannel (position); juce::isPositiveAndBelow (ch, buffer.getNumChannels()))
            pair[position] = ch;

    // Blocks longer than the prepared length are rendered in pieces of that length, so every
    // sample is rendered.
    for (int start = 0; pieceLength > 0 && start < numSamples; start += pieceLength)
    {
        const auto length = juce::jmin (pieceLength, numSamples - start);

        // Borrows the prepared channels: no sample memory is allocated here.
        juce::AudioBuffer<float> work (workBuffer.getArrayOfWritePointers(), workChannels, length);
        work.clear();

        // Only input channels: a channel beyond the input bus is output scratch, which JUCE's
        // VST3 client does not clear, so it still holds the previous block's output. Copied in,
        // that would feed the binaural output back into the second speaker of a mono input.
        for (int ch = 0; ch < numInputChannels; ++ch)
        {
            work.copyFrom (ch, 0, host, ch, start, length);
            sanitiseInput (work.getWritePointer (ch), length);
        }

        levelMeterManager->pushInputBuffer (work);
        mainProcessor->processBlock (work, midi);

        for (int ch = 0; ch < juce::jmin (usedOut, workChannels); ++ch)
            limitOutput (work.getWritePointer (ch), length);

        levelMeterManager->pushOutputBuffer (work);

        for (int position = 0; position < 2; ++position)
            if (pair[position] >= 0)
                buffer.copyFrom (pair[position], start, work, position, 0, length);
    }

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        if (pieceLength == 0 || (ch != pair[0] && ch != pair[1]))
            buffer.clear (ch, 0, numSamples);
}

void AudioPluginAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    render (buffer, midi, true);
}

bool AudioPluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto in = layout.inputBuses.isEmpty() ? juce::AudioChannelSet() : layout.getMainInputChannelSet();
    const auto out = layout.outputBuses.isEmpty() ? juce::AudioChannelSet() : layout.getMainOutputChannelSet();

    if (in.size() < 1 || in.size() > maxChannels)
        return false;
    if (out.size() < 2 || out.size() > maxChannels)
        return false;
    if (wrapperType == wrapperType_AAX && out.size() != 2)
        return false;
    // Live cannot route a mono input to a plug-in that renders in stereo.
    if (juce::PluginHostType().isAbletonLive() && (in.size() == 1 || out.size() == 1))
        return false;

    return true;
}

bool AudioPluginAudioProcessor::applyBusLayouts (const BusesLayout& layouts)
{
    bool applied = false;
    {
        const std::lock_guard lock (busesLayoutMutex);
        applied = juce::AudioProcessor::applyBusLayouts (layouts);
    }

    if (applied)
        sendChangeMessage();
    return applied;
}

AudioPluginAudioProcessor::BusesLayout AudioPluginAudioProcessor::getBusesLayout() const
{
    const std::lock_guard lock (busesLayoutMutex);
    return juce::AudioProcessor::getBusesLayout();
}

juce::AudioProcessorEditor* AudioPluginAudioProcessor::createEditor()
{
    return new AudioPluginAudioProcessorEditor (*this, *apvtsManager);
}

struct AudioPluginAudioProcessor::PendingRestore
{
    PendingRestore (SavedState::Parts partsIn, juce::uint64 sequenceIn) : parts (std::move (partsIn)), sequence (sequenceIn) {}

    const SavedState::Parts parts;
    const juce::uint64 sequence;
    std::atomic<bool> handled { false };
    std::atomic<bool> givenUp { false };
    juce::WaitableEvent finished { true };
};

void AudioPluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // A state set on another thread and not yet restored is the one in force: a host that reads
    // back, duplicates or saves right after setting one must not get the previous one.
    std::shared_ptr<PendingRestore> pending;
    {
        const std::lock_guard lock (pendingRestoreMutex);
        if (pendingRestore != nullptr && ! pendingRestore->handled.load())
            pending = pendingRestore;
    }

    const juce::ScopedLock sl (stateLock);
    destData = savedState->write (pending != nullptr ? &pending->parts : nullptr);
}

void AudioPluginAudioProcessor::setConfigStateProperty (const juce::Identifier& property, const juce::var& value)
{
    const juce::ScopedLock sl (stateLock);
    configState.setProperty (property, value, nullptr);
}

void AudioPluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    auto parts = savedState->read (juce::MemoryBlock (data, static_cast<size_t> (sizeInBytes)));
    if (! parts.has_value())
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        {
            // Supersedes any restore still queued from another thread.
            const std::lock_guard lock (pendingRestoreMutex);
            lastRestoredSequence = ++restoreSequence;
            pendingRestore.reset();
        }

        restore (*parts, false);
        return;
    }

    // On another thread the value trees and their listeners cannot be touched: the parameter
    // values and solo/mute are put in force now, the rest follows on the message thread, and
    // until then getStateInformation answers with the state as it will be.
    savedState->applyValues (*parts);

    std::shared_ptr<PendingRestore> request;
    {
        const std::lock_guard lock (pendingRestoreMutex);
        request = std::make_shared<PendingRestore> (std::move (*parts), ++restoreSequence);
        pendingRestore = request;
    }

    activityRestored->request();

    juce::MessageManager::callAsync ([weak = juce::WeakReference<AudioPluginAudioProcessor> (this), request]
    {
        if (auto* processor = weak.get())
            processor->runRestore (*request);

        request->finished.signal();
    });
}

void AudioPluginAudioProcessor::runRestore (PendingRestore& request)
{
    // A restore run early by finishPendingRestore, or one made on the message thread since,
    // supersedes every one requested before it.
    if (! request.handled.load() && request.sequence > lastRestoredSequence)
    {
        lastRestoredSequence = request.sequence;
        restore (request.parts, true);
    }

    request.handled = true;
    request.finished.signal();

    const std::lock_guard lock (pendingRestoreMutex);
    if (pendingRestore.get() == &request)
        pendingRestore.reset();
}

void AudioPluginAudioProcessor::finishPendingRestore()
{
    std::shared_ptr<PendingRestore> request;
    {
        const std::lock_guard lock (pendingRestoreMutex);
        request = pendingRestore;
    }

    if (request == nullptr || request->givenUp.load())
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
        runRestore (*request);
    else if (! request->finished.wait (restoreWaitMilliseconds))
        request->givenUp = true; // a stalled message thread costs the host one wait, not one per block
}

void AudioPluginAudioProcessor::restore (const SavedState::Parts& parts, bool valuesInForce)
{
    {
        const juce::ScopedLock sl (stateLock);
        savedState->restore (parts, valuesInForce);
    }

    if (parts.activity != nullptr)
        activityRestored->request();
}

} // namespace quorvane

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new quorvane::AudioPluginAudioProcessor();
}
