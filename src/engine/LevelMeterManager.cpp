/*
 * Meters the input speakers and the binaural output through two LevelAnalyzers: one channel per
 * speaker of the chosen layout, and two channels for the output. Both analysers are fed from the
 * audio thread and read by the editor. The audio side pushes only when it wins a try-lock on
 * analyzerLock, so a reconfiguration never makes it wait; that block simply goes unmetered.
 * Reconfiguration runs at construction, on prepareToPlay, and through layoutChangeRequest after a
 * channelConfig change. configurationMutex keeps reconfigurations from different threads apart.
 */
#include "engine/LevelMeterManager.h"

#include "core/MessageThreadRequest.h"
#include "core/ParameterIds.h"
#include "engine/LevelAnalyzer.h"
#include "model/SpeakerLayout.h"

#include <mutex>

namespace quorvane
{

namespace
{
// At 48 kHz, this gives roundToInt(30 × 48000 × 0.001) = 1440 samples per queue.
constexpr std::chrono::milliseconds analysisWindow { 30 };
constexpr std::chrono::milliseconds analysisTimeout { 60 };
// The left and right ears of the binaural output.
constexpr int numOutputMeters = 2;
constexpr int layoutPollMilliseconds = 20;
} // namespace

struct LevelMeterManager::Impl
{
    Impl (IProcessorStateProvider* provider, std::function<void()> onLayoutChange)
        : stateProvider (provider),
          layoutChangeRequest (std::move (onLayoutChange), layoutPollMilliseconds)
    {
    }

    IProcessorStateProvider* stateProvider;
    std::unique_ptr<LevelAnalyzer> inputAnalyzer;
    std::unique_ptr<LevelAnalyzer> outputAnalyzer;
    std::mutex configurationMutex; // the message thread and the host's preparing thread reconfigure
    SpeakerLayout speakerLayout;   // under configurationMutex
    double sampleRate = 44100.0;   // under configurationMutex
    juce::SpinLock analyzerLock;
    MessageThreadRequest layoutChangeRequest;

    void push (LevelAnalyzer& analyzer, const juce::AudioBuffer<float>& buffer) noexcept
    {
        // tryEnter never blocks the audio thread; while updateSpeakerLayout holds the lock, this
        // block's samples are dropped.
        if (! analyzerLock.tryEnter())
            return;

        analyzer.push (buffer);
        analyzerLock.exit();
    }
};

LevelMeterManager::LevelMeterManager (IProcessorStateProvider* provider)
    : impl (std::make_unique<Impl> (provider, [this] { updateSpeakerLayout(); }))
{
    // Both analysers must exist before updateSpeakerLayout, which dereferences them.
    impl->inputAnalyzer = std::make_unique<LevelAnalyzer>();
    impl->outputAnalyzer = std::make_unique<LevelAnalyzer>();
    updateSpeakerLayout();
    // The listener is added last, so no layout change can arrive before the analysers are set up.
    impl->stateProvider->addParameterListener (ParameterIds::channelConfig, this);
}

LevelMeterManager::~LevelMeterManager()
{
    // The listener is removed first, so no new request can be made while the request and the
    // analysers are being torn down.
    impl->stateProvider->removeParameterListener (ParameterIds::channelConfig, this);

    // Hosts destroy plug-ins on threads of their own: a reconfiguration under way on the message
    // thread finishes before the analysers go.
    impl->layoutChangeRequest.stop();
    const std::lock_guard lock (impl->configurationMutex);
}

void LevelMeterManager::prepareToPlay (double sampleRate, int, int)
{
    {
        // The lock is released before updateSpeakerLayout, which takes the same non-recursive
        // std::mutex again.
        const std::lock_guard lock (impl->configurationMutex);
        impl->sampleRate = sampleRate;
    }

    updateSpeakerLayout();
}

void LevelMeterManager::pushInputBuffer (const juce::AudioBuffer<float>& buffer) noexcept
{
    impl->push (*impl->inputAnalyzer, buffer);
}

void LevelMeterManager::pushOutputBuffer (const juce::AudioBuffer<float>& buffer) noexcept
{
    impl->push (*impl->outputAnalyzer, buffer);
}

void LevelMeterManager::getInputPeakLevels (juce::Array<float>& levels) const
{
    impl->inputAnalyzer->getPeakLevels (levels);
}

void LevelMeterManager::getOutputPeakLevels (juce::Array<float>& levels) const
{
    impl->outputAnalyzer->getPeakLevels (levels);
}

void LevelMeterManager::getInputRMSLevels (juce::Array<float>& levels) const
{
    impl->inputAnalyzer->getRMSLevels (levels);
}

void LevelMeterManager::getOutputRMSLevels (juce::Array<float>& levels) const
{
    impl->outputAnalyzer->getRMSLevels (levels);
}

void LevelMeterManager::parameterChanged (const juce::String& parameterID, float)
{
    // Other parameters are ignored. The rebuild is deferred to layoutChangeRequest rather than run
    // in the listener callback.
    if (parameterID == ParameterIds::channelConfig)
        impl->layoutChangeRequest.request();
}

void LevelMeterManager::updateSpeakerLayout()
{
    const std::lock_guard lock (impl->configurationMutex);
    // The layout is read and applied under one lock, so two concurrent updates cannot leave the
    // analysers sized for different layouts.
    impl->speakerLayout = getSpeakerLayout (impl->stateProvider->getChosenLayout());
    const auto numSpeakers = static_cast<int> (impl->speakerLayout.speakers.size());

    // The analysers also lock themselves against their own timer, so neither the audio thread
    // (excluded here) nor the message thread ever touches a queue while it is being replaced.
    const juce::SpinLock::ScopedLockType audioSideExcluded (impl->analyzerLock);

    // setNumChannels creates the queues at the old window size, and setInterval then resizes them
    // for the current rate. Both steps discard queued samples.
    impl->inputAnalyzer->setNumChannels (numSpeakers);
    impl->inputAnalyzer->setInterval (impl->sampleRate, analysisWindow, analysisTimeout);
    impl->outputAnalyzer->setNumChannels (numOutputMeters);
    impl->outputAnalyzer->setInterval (impl->sampleRate, analysisWindow, analysisTimeout);
}

} // namespace quorvane
