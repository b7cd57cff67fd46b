#include "engine/GracefulUpdatableMainProcessor.h"


namespace quorvane
{
namespace
{
constexpr int layoutPollMilliseconds = 100;
constexpr int offlineGridWaitMilliseconds = 60000;
} // namespace

GracefulUpdatableMainProcessor::GracefulUpdatableMainProcessor (juce::AudioProcessor* processor,
                                                                const IProcessorStateProvider& parametersIn,
                                                                ISpeakerActivityController* controller,
                                                                std::unique_ptr<IMainProcessorFactory> factory)
    : parentProcessor (processor),
      speakerActivityController (controller),
      mainProcessorFactory (std::move (factory)),
      parameters (parametersIn)
{
    if (parentProcessor != nullptr)
        hostBusesLayout = parentProcessor->getBusesLayout();

    startTimer (layoutPollMilliseconds);
}

GracefulUpdatableMainProcessor::~GracefulUpdatableMainProcessor()
{
    stopTimer();
    stopWatchingForSilence();

    // Hosts destroy plug-ins on threads of their own: a rebuild or timer callback already under
    // way on the message thread finishes first, and one that starts later finds nothing to do.
    const std::lock_guard lock (lifecycleMutex);
    shuttingDown = true;
    currentMainProcessor.reset();
}

IMainProcessor* GracefulUpdatableMainProcessor::getMainProcessor() const
{
    return currentMainProcessor.get();
}

IMainProcessor* GracefulUpdatableMainProcessor::getMainProcessor()
{
    return currentMainProcessor.get();
}

SpeakerLayoutID GracefulUpdatableMainProcessor::readChosenLayout() const noexcept
{
    return parameters.getChosenLayout();
}

void GracefulUpdatableMainProcessor::timerCallback()
{
    const std::lock_guard lock (lifecycleMutex);
    if (shuttingDown)
        return;

    if (const auto grid = wantedGrid (0); grid != factoryGrid)
    {
        factoryGrid = grid;
        mainProcessorFactory->setHeadTrackingGrid (grid);
        if (getFadeState() == active)
            startFadingOut();
    }

    const auto id = readChosenLayout();
    if (id == SpeakerLayoutID::Invalid || id == currentSpeakerLayoutId.load())
        return;

    currentSpeakerLayoutId = id;
    startFadingOut();
}

std::shared_ptr<const EarlyResponseGrid> GracefulUpdatableMainProcessor::wantedGrid (int waitMilliseconds)
{
    HeadTrackingStatus status;
    status.wanted = headTracking.load();
    std::shared_ptr<const EarlyResponseGrid> grid;
    const auto rate = getSampleRate();

    if (status.wanted && hostHasPrepared && rate > 0.0)
    {
        if (const auto directional = mainProcessorFactory->getDirectionalSource())
        {
            // A job that failed is not asked again until the source, the rate or the wish changes.
            if (gridJob == nullptr || gridJobKey != directional->getKey() || gridJobRate != rate)
            {
                gridJob = EarlyGridJob::request (directional, rate);
                gridJobKey = directional->getKey();
                gridJobRate = rate;
            }
            if (waitMilliseconds > 0)
                gridJob->waitUntilDone (waitMilliseconds);

            if (gridJob->getState() == EarlyGridJob::State::ready)
                grid = gridJob->getGrid();
            else if (gridJob->getState() == EarlyGridJob::State::failed)
                status.message = "Head tracking is not available: " + gridJob->getMessage();
            status.progress = gridJob->getProgress();
        }
        else
        {
            status.message = "Head tracking is not available for these responses.";
        }
    }
    else if (! status.wanted)
    {
        gridJob = nullptr; // the grid's memory goes once no instance follows the head
    }

    status.following = builtGrid != nullptr && currentMainProcessor != nullptr && currentMainProcessor->followsHead();
    const std::lock_guard lock (statusMutex);
    trackingStatus = status;
    return grid;
}

IGracefulUpdatableMainProcessor::HeadTrackingStatus GracefulUpdatableMainProcessor::getHeadTrackingStatus() const
{
    const std::lock_guard lock (statusMutex);
    return trackingStatus;
}

bool GracefulUpdatableMainProcessor::applyBusLayouts (const BusesLayout& layouts)
{
    const std::lock_guard lock (lifecycleMutex);
    return IGracefulUpdatableMainProcessor::applyBusLayouts (layouts);
}

void GracefulUpdatableMainProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const std::lock_guard lock (lifecycleMutex);
    IGracefulUpdatableMainProcessor::prepareToPlay (sampleRate, maximumBlockSize);
}

void GracefulUpdatableMainProcessor::prepareToPlayImpl (double, int)
{
    hostHasPrepared = true;

    if (parentProcessor != nullptr)
        hostBusesLayout = parentProcessor->getBusesLayout();

    if (const auto chosen = readChosenLayout(); chosen != SpeakerLayoutID::Invalid)
        currentSpeakerLayoutId = chosen;

    // Early parts already made at this rate are followed at once; others are asked for here
    // and come in through the timer.
    if (const auto grid = wantedGrid (0); grid != factoryGrid)
    {
        factoryGrid = grid;
        mainProcessorFactory->setHeadTrackingGrid (grid);
    }

    if (currentSpeakerLayoutId.load() != SpeakerLayoutID::Invalid)
        rebuild (currentSpeakerLayoutId.load());

    startAtFullLevel();
}

void GracefulUpdatableMainProcessor::releaseResources()
{
    const std::lock_guard lock (lifecycleMutex);
    IGracefulUpdatableMainProcessor::releaseResources();
}

void GracefulUpdatableMainProcessor::releaseResourcesImpl()
{
    hostHasPrepared = false;

    if (currentMainProcessor != nullptr)
        currentMainProcessor->releaseResources();
}

void GracefulUpdatableMainProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (parentProcessor != nullptr && parentProcessor->isNonRealtime())
        applyPendingLayoutNow();

    IGracefulUpdatableMainProcessor::processBlock (buffer, midi);
}

void GracefulUpdatableMainProcessor::applyPendingLayoutNow()
{
    const auto chosen = readChosenLayout();
    const bool trackingSettled = headTracking.load() == trackingSettledFor.load();
    if (chosen == SpeakerLayoutID::Invalid || (chosen == builtSpeakerLayoutId.load() && getFadeState() == active && ! responsesOutdated.load() && trackingSettled))
        return;

    // The early responses are waited for without the lock, which the message thread's timer
    // takes: the host's window stays alive meanwhile.
    if (! trackingSettled && headTracking.load())
    {
        std::shared_ptr<EarlyGridJob> job;
        {
            const std::lock_guard lock (lifecycleMutex);
            if (shuttingDown)
                return;
            wantedGrid (0);
            job = gridJob;
        }
        if (job != nullptr)
            job->waitUntilDone (offlineGridWaitMilliseconds);
    }

    // Not real time: the host waits for this block, so waiting for a rebuild on the message
    // thread to finish, or building here, costs the user nothing.
    const std::lock_guard lock (lifecycleMutex);
    if (shuttingDown)
        return;

    if (const auto grid = wantedGrid (0); grid != factoryGrid)
    {
        factoryGrid = grid;
        mainProcessorFactory->setHeadTrackingGrid (grid);
    }

    // Early responses that cannot be made are not asked for again at every block.
    if (headTracking.load() && factoryGrid == nullptr && ! getHeadTrackingStatus().message.empty())
        trackingSettledFor = true;

    currentSpeakerLayoutId = chosen;
    if (chosen != builtSpeakerLayoutId.load() || ! busesLayoutMatches.load() || responsesOutdated.load() || builtGrid != factoryGrid)
        rebuild (chosen);

    startAtFullLevel();
}

void GracefulUpdatableMainProcessor::setResponseSource (std::shared_ptr<const IResponseSource> source, double fadeSeconds, bool immediately)
{
    if (source == nullptr)
        return;

    const std::lock_guard lock (lifecycleMutex);
    if (shuttingDown)
        return;

    mainProcessorFactory->setResponseSource (source);

    // Early parts of the previous set do not go with the new set's late parts: until the new
    // set's are made, the engines are built without following the head.
    if (factoryGrid != nullptr)
    {
        const auto directional = mainProcessorFactory->getDirectionalSource();
        if (directional == nullptr || directional->getKey() != factoryGrid->getKey())
        {
            factoryGrid = nullptr;
            mainProcessorFactory->setHeadTrackingGrid (nullptr);
        }
    }

    const auto built = builtSpeakerLayoutId.load();
    if (currentMainProcessor == nullptr || built == SpeakerLayoutID::Invalid)
        return; // the next build takes them

    // Offline, a crossfade started from the message thread would begin inside a bounce that must
    // have the new responses from its first sample: the next block rebuilds with them instead.
    if (! immediately && parentProcessor != nullptr && parentProcessor->isNonRealtime())
    {
        responsesOutdated = true;
        return;
    }

    if (! immediately && hostHasPrepared && busesLayoutMatches.load() && getFadeState() == active)
    {
        try
        {
            if (currentMainProcessor->exchangeResponses (source->getResponseSet (built), fadeSeconds))
                return;
        }
        catch (const std::exception&)
        {
            // no set for this layout: rebuilt below, where a failure leaves the pass-through
        }
    }

    if (immediately)
    {
        rebuild (built);
        startAtFullLevel();
        return;
    }

    responsesOutdated = true;
    startFadingOut();
}

void GracefulUpdatableMainProcessor::setEngineSettings (const EngineSettings& settings) noexcept
{
    masterGain = settings.masterGain;
    renderingOn = settings.renderingOn;
    headTracking = settings.headTracking;
    yaw = settings.pose.yaw;
    pitch = settings.pose.pitch;
    roll = settings.pose.roll;
}

EngineSettings GracefulUpdatableMainProcessor::currentSettings() const noexcept
{
    EngineSettings settings;
    settings.masterGain = masterGain.load();
    settings.renderingOn = renderingOn.load();
    settings.headTracking = headTracking.load();
    settings.pose = { yaw.load(), pitch.load(), roll.load() };
    return settings;
}

void GracefulUpdatableMainProcessor::startAtFullLevel() noexcept
{
    jumpToFullLevel();

    if (currentMainProcessor != nullptr)
    {
        currentMainProcessor->setSettings (currentSettings());
        currentMainProcessor->startAtTargetGains();
    }
}

void GracefulUpdatableMainProcessor::processBlockImpl (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Only reached while fading out or active; the main processor is swapped only while silent,
    // during preparation or by this thread itself, so it is stable here.
    if (currentMainProcessor != nullptr && busesLayoutMatches.load())
    {
        currentMainProcessor->setSettings (currentSettings());
        currentMainProcessor->processBlock (buffer, midi);
    }
}

void GracefulUpdatableMainProcessor::onBecomeSilent()
{
    {
        const std::lock_guard lock (lifecycleMutex);

        // A preparation or an offline block may have built the layout meanwhile.
        if (shuttingDown || getFadeState() != silent)
            return;

        rebuild (currentSpeakerLayoutId.load());
    }

    startFadingIn();
}

void GracefulUpdatableMainProcessor::rebuild (SpeakerLayoutID id)
{
    busesLayoutMatches = false;
    builtSpeakerLayoutId = id;
    responsesOutdated = false;
    builtGrid = factoryGrid;
    trackingSettledFor = builtGrid != nullptr;

    try
    {
        auto next = mainProcessorFactory->create (speakerActivityController, hostBusesLayout, id);
        next->setSettings (currentSettings());
        next->setBusesLayout (getBusesLayout());

        if (hostHasPrepared)
            next->prepareToPlay (getSampleRate(), getBlockSize());

        currentMainProcessor = std::move (next); // the previous one goes here, never on the audio thread
        busesLayoutMatches = currentMainProcessor->getBusesLayout() == getBusesLayout();
    }
    catch (const std::exception&)
    {
        jassertfalse;
        currentMainProcessor.reset();
    }
}

std::unique_ptr<IGracefulUpdatableMainProcessor> createGracefulUpdatableMainProcessor (juce::AudioProcessor* processor,
                                                                                       const IProcessorStateProvider& parameters,
                                                                                       ISpeakerActivityController* controller,
                                                                                       std::unique_ptr<IMainProcessorFactory> factory)
{
    return std::make_unique<GracefulUpdatableMainProcessor> (processor, parameters, controller, std::move (factory));
}

} // namespace quorvane
