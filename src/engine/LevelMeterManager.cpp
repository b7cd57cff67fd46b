#include "engine/LevelMeterManager.h"

#include "core/ParameterIds.h"
#include "engine/LevelAnalyzer.h"
#include "model/SpeakerLayout.h"

namespace quorvane
{

namespace
{
constexpr std::chrono::milliseconds analysisWindow { 30 };
constexpr std::chrono::milliseconds analysisTimeout { 60 };
constexpr int numOutputMeters = 2;
} // namespace

struct LevelMeterManager::Impl
{
    explicit Impl (IProcessorStateProvider* provider)
        : stateProvider (provider)
    {
    }

    IProcessorStateProvider* stateProvider;
    std::unique_ptr<LevelAnalyzer> inputAnalyzer;
    std::unique_ptr<LevelAnalyzer> outputAnalyzer;
    SpeakerLayout speakerLayout;
    juce::SpinLock analyzerLock;
    double sampleRate = 44100.0;

    void push (LevelAnalyzer& analyzer, const juce::AudioBuffer<float>& buffer) noexcept
    {
        if (! analyzerLock.tryEnter())
            return;

        analyzer.push (buffer);
        analyzerLock.exit();
    }
};

LevelMeterManager::LevelMeterManager (IProcessorStateProvider* provider)
    : impl (std::make_unique<Impl> (provider))
{
    impl->stateProvider->addParameterListener (ParameterIds::channelConfig, this);
    impl->inputAnalyzer = std::make_unique<LevelAnalyzer>();
    impl->outputAnalyzer = std::make_unique<LevelAnalyzer>();
    updateSpeakerLayout();
}

LevelMeterManager::~LevelMeterManager()
{
    impl->stateProvider->removeParameterListener (ParameterIds::channelConfig, this);
}

void LevelMeterManager::prepareToPlay (double sampleRate, int, int)
{
    impl->sampleRate = sampleRate;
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
    if (parameterID == ParameterIds::channelConfig)
        updateSpeakerLayout();
}

void LevelMeterManager::updateSpeakerLayout()
{
    const auto name = impl->stateProvider->getTextParameterValue (ParameterIds::channelConfig);
    impl->speakerLayout = getSpeakerLayout (name);
    const auto numSpeakers = static_cast<int> (impl->speakerLayout.speakers.size());

    // The analysers also lock themselves against their own timer, so neither the audio thread
    // (excluded here) nor the message thread ever touches a queue while it is being replaced.
    const juce::SpinLock::ScopedLockType audioSideExcluded (impl->analyzerLock);

    impl->inputAnalyzer->setNumChannels (numSpeakers);
    impl->inputAnalyzer->setInterval (impl->sampleRate, analysisWindow, analysisTimeout);
    impl->outputAnalyzer->setNumChannels (numOutputMeters);
    impl->outputAnalyzer->setInterval (impl->sampleRate, analysisWindow, analysisTimeout);
}

} // namespace quorvane
