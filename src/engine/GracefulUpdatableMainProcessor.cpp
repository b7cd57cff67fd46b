#include "engine/GracefulUpdatableMainProcessor.h"

#include "core/ParameterIds.h"
#include "engine/ParameterLookup.h"

namespace quorvane
{
namespace
{
constexpr int layoutPollMilliseconds = 100;
} // namespace

GracefulUpdatableMainProcessor::GracefulUpdatableMainProcessor (juce::AudioProcessor* processor,
                                                                ISpeakerActivityController* controller,
                                                                std::unique_ptr<IMainProcessorFactory> factory)
    : parentProcessor (processor),
      speakerActivityController (controller),
      mainProcessorFactory (std::move (factory)),
      channelConfigParameter (findParameter<juce::AudioParameterChoice> (processor, 2, ParameterIds::channelConfig))
{
    startTimer (layoutPollMilliseconds);
}

GracefulUpdatableMainProcessor::~GracefulUpdatableMainProcessor()
{
    stopTimer();
    stopWatchingForSilence();
}

IMainProcessor* GracefulUpdatableMainProcessor::getMainProcessor() const
{
    return currentMainProcessor.get();
}

IMainProcessor* GracefulUpdatableMainProcessor::getMainProcessor()
{
    return currentMainProcessor.get();
}

void GracefulUpdatableMainProcessor::timerCallback()
{
    if (channelConfigParameter == nullptr)
        return;

    const auto id = getSpeakerLayout (channelConfigParameter->getCurrentChoiceName()).id;

    // Every choice names a layout; anything else would only ask the renderer for responses
    // that do not exist.
    if (id == SpeakerLayoutID::Invalid || id == currentSpeakerLayoutId)
        return;

    currentSpeakerLayoutId = id;
    startFadingOut();
}

void GracefulUpdatableMainProcessor::prepareToPlayImpl (double sampleRate, int maximumBlockSize)
{
    const std::lock_guard lock (lifecycleMutex);
    hostHasPrepared = true;

    if (currentMainProcessor == nullptr)
        return;

    busesLayoutMatches = currentMainProcessor->getBusesLayout() == getBusesLayout();

    try
    {
        currentMainProcessor->prepareToPlay (sampleRate, maximumBlockSize);
    }
    catch (const std::exception&)
    {
        jassertfalse;
        busesLayoutMatches = false;
        currentMainProcessor.reset();
    }
}

void GracefulUpdatableMainProcessor::processBlockImpl (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Only reached while fading out or active; the message thread swaps the main processor only
    // while silent, so it is stable here.
    if (currentMainProcessor != nullptr && busesLayoutMatches.load())
        currentMainProcessor->processBlock (buffer, midi);
}

void GracefulUpdatableMainProcessor::releaseResourcesImpl()
{
    const std::lock_guard lock (lifecycleMutex);
    hostHasPrepared = false;

    if (currentMainProcessor != nullptr)
        currentMainProcessor->releaseResources();
}

void GracefulUpdatableMainProcessor::onBecomeSilent()
{
    {
        const std::lock_guard lock (lifecycleMutex);
        busesLayoutMatches = false;

        try
        {
            auto next = mainProcessorFactory->create (parentProcessor,
                                                      speakerActivityController,
                                                      parentProcessor != nullptr ? parentProcessor->getBusesLayout()
                                                                                 : getBusesLayout(),
                                                      currentSpeakerLayoutId);
            next->setBusesLayout (getBusesLayout());

            if (hostHasPrepared)
                next->prepareToPlay (getSampleRate(), getBlockSize());

            currentMainProcessor = std::move (next); // the previous one goes here, off the audio thread
            busesLayoutMatches = currentMainProcessor->getBusesLayout() == getBusesLayout();
        }
        catch (const std::exception&)
        {
            jassertfalse;
            currentMainProcessor.reset();
        }
    }

    startFadingIn();
}

std::unique_ptr<IGracefulUpdatableMainProcessor> createGracefulUpdatableMainProcessor (juce::AudioProcessor* processor,
                                                                                       ISpeakerActivityController* controller,
                                                                                       std::unique_ptr<IMainProcessorFactory> factory)
{
    return std::make_unique<GracefulUpdatableMainProcessor> (processor, controller, std::move (factory));
}

} // namespace quorvane
