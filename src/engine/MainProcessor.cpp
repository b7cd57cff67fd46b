/*
 * Builds the per-layout engine that turns a host block of speaker feeds into binaural output.
 * MainProcessorFactory holds the current response source and an optional head-tracking grid, and
 * makes a MainProcessor for a layout from them. Each MainProcessor chains a master gain stage and
 * a binaural renderer, head-tracked when a grid was given. prepareToPlay must run before
 * processBlock renders anything, and it re-applies the buses to both stages. processBlock routes
 * each speaker's host channel into a work buffer, ramps per-speaker gains, runs the gain stage and
 * then the renderer, and silences host channels beyond the outputs.
 */
#include "engine/MainProcessor.h"

#include "core/RestoreChannelMapping.h"
#include "engine/HeadTrackedConvolution.h"
#include "model/SpeakerDirections.h"

#include <cmath>

namespace quorvane
{
namespace
{

int getBusChannels (const juce::AudioProcessor& processor, bool isInput)
{
    // Only bus 0 is counted; a processor without that bus reports 0 channels.
    const auto* bus = processor.getBus (isInput, 0);
    return bus != nullptr ? bus->getNumberOfChannels() : 0;
}

template <typename Processor>
std::unique_ptr<Processor> withBuses (std::unique_ptr<Processor> processor, int numInputs, int numOutputs)
{
    // All buses are enabled before the layout is set, so the canonical layout can take effect on
    // each of them.
    processor->enableAllBuses();
    processor->setBusesLayout (createCanonicalBusesLayout (numInputs, numOutputs));
    return processor;
}

class MainProcessorFactory final : public IMainProcessorFactory
{
public:
    explicit MainProcessorFactory (std::shared_ptr<const IResponseSource> sourceIn) : source (std::move (sourceIn)) {}

    std::unique_ptr<IMainProcessor> create (ISpeakerActivityController* controller,
                                            const juce::AudioProcessor::BusesLayout& layout,
                                            SpeakerLayoutID id) override
    {
        // The grid in force when create is called is passed in; a later setHeadTrackingGrid
        // affects only engines made afterwards.
        return std::make_unique<MainProcessor> (controller, layout, id, source->getResponseSet (id), grid);
    }

    void setHeadTrackingGrid (std::shared_ptr<const EarlyResponseGrid> g) override { grid = std::move (g); }
    std::shared_ptr<const IDirectionalSource> getDirectionalSource() const override { return source->getDirectionalSource(); }

    void setResponseSource (std::shared_ptr<const IResponseSource> sourceToUse) override
    {
        // A null source is ignored, and the previous one stays in use.
        if (sourceToUse != nullptr)
            source = std::move (sourceToUse);
    }

private:
    std::shared_ptr<const IResponseSource> source;
    std::shared_ptr<const EarlyResponseGrid> grid;
};
} // namespace

MainProcessor::MainProcessor (ISpeakerActivityController* controller,
                              const juce::AudioProcessor::BusesLayout& layout,
                              SpeakerLayoutID id,
                              ResponseSet responses,
                              std::shared_ptr<const EarlyResponseGrid> grid)
    : speakerActivityController (controller),
      speakerLayout (getSpeakerLayout (id))
{
    setBusesLayout (layout);
    // With no input bus, an empty channel set is passed.
    speakerInputChannels = getSpeakerInputChannels (speakerLayout, layout.inputBuses.isEmpty() ? juce::AudioChannelSet() : layout.getMainInputChannelSet());
    // The flag stays true only if speaker i reads host channel i for every i. With an empty
    // mapping, it keeps its initial value.
    for (size_t speaker = 0; speaker < speakerInputChannels.size(); ++speaker)
        speakersOnTheirOwnChannels = speakersOnTheirOwnChannels && speakerInputChannels[speaker] == static_cast<int> (speaker);
    const auto ins = getBusChannels (*this, true);
    gainStage = withBuses (std::make_unique<GainProcessor>(), ins, ins);
    if (grid != nullptr)
    {
        HeadTrackingSetup setup { std::move (grid), {} };
        for (const auto& speaker : speakerLayout.speakers)
        {
            const auto& where = getSpeakerDirection (speaker.id);
            // Low-frequency-only speakers get no direction, so head tracking leaves them
            // unsteered.
            setup.speakers.push_back (where.lowFrequencyOnly ? std::nullopt : std::optional<Direction> (Direction { where.azimuthDegrees, where.elevationDegrees }));
        }
        renderer = withBuses (std::make_unique<BinauralProcessor> (std::move (responses), std::make_unique<HeadTrackedConvolution> (std::move (setup))),
                              ins, getBusChannels (*this, false));
        tracked = true;
    }
    else
    {
        renderer = withBuses (std::make_unique<BinauralProcessor> (std::move (responses)), ins, getBusChannels (*this, false));
    }
}

void MainProcessor::setSettings (const EngineSettings& newSettings) noexcept
{
    // With tracking off the neutral pose applies. The renderer is told only when the effective
    // pose changes, so repeating the same settings sends nothing.
    const auto pose = newSettings.headTracking ? newSettings.pose : HeadPose {};
    if (tracked && pose != (settings.headTracking ? settings.pose : HeadPose {}))
        renderer->setHeadOrientation (Quaternion::fromPose (pose));
    settings = newSettings;
}

MainProcessor::~MainProcessor() = default;

void MainProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // Cleared for the whole re-preparation, so exchangeResponses refuses and processBlock outputs
    // silence until it finishes.
    prepared = false;
    setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);

    numInputs = getBusChannels (*this, true);
    numOutputs = getBusChannels (*this, false);
    preparedSampleRate = sampleRate;
    // At least 1, so a host reporting 0 still gets working buffers.
    preparedBlockSize = juce::jmax (1, maximumBlockSize);

    // The owner may have changed this engine's buses since it was made.
    gainStage->setBusesLayout (createCanonicalBusesLayout (numInputs, numInputs));
    renderer->setBusesLayout (createCanonicalBusesLayout (numInputs, numOutputs));

    for (auto* nodeProcessor : stages())
    {
        nodeProcessor->setProcessingPrecision (juce::AudioProcessor::singlePrecision);
        nodeProcessor->setRateAndBufferSizeDetails (sampleRate, preparedBlockSize);
        nodeProcessor->prepareToPlay (sampleRate, preparedBlockSize);
    }

    // Sized for the wider of input and output, since the renderer reads speaker feeds and writes
    // the binaural pair in the same buffer.
    workBuffer.setSize (juce::jmax (numInputs, numOutputs), preparedBlockSize, false, true, false);
    prepared = true;
}

void MainProcessor::releaseResources()
{
    prepared = false;

    for (auto* nodeProcessor : stages())
        nodeProcessor->releaseResources();
}

void MainProcessor::reset()
{
    for (auto* nodeProcessor : stages())
        nodeProcessor->reset();
}

bool MainProcessor::exchangeResponses (ResponseSet responses, double fadeSeconds)
{
    return prepared && renderer->exchangeResponses (std::move (responses), fadeSeconds);
}

void MainProcessor::startAtTargetGains() noexcept
{
    // The master gain jumps straight to its target instead of ramping there.
    gainStage->currentGain = gainStage->targetGain = settings.masterGain;

    if (speakerActivityController != nullptr)
        for (auto& record : speakerActivityController->getMutableSpeakerActivities (speakerLayout.id))
            record.gainLevel = record.active.load() ? 1.0f : 0.0f;
}

void MainProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    // A buffer with too few channels is returned untouched, not cleared.
    if (buffer.getNumChannels() < juce::jmin (numInputs, numOutputs))
        return;

    if (! prepared)
    {
        buffer.clear();
        return;
    }

    const auto numSamples = buffer.getNumSamples();
    // A block longer than the prepared size is silenced rather than overrunning workBuffer.
    if (numSamples > preparedBlockSize)
    {
        jassertfalse; // the owner breaks longer blocks into pieces
        buffer.clear();
        return;
    }

    const auto numBufferChannels = buffer.getNumChannels();
    const auto numWorkChannels = workBuffer.getNumChannels();

    if (numWorkChannels == 0)
    {
        buffer.clear();
        return;
    }

    // Speaker v is fed from its own host channel; channels that no speaker of this layout uses
    // never reach the renderer. Where every speaker's channel is its own (every layout but the
    // three taken from a VST3 22.2 bus by speaker type), the block is rendered where it lies.
    const auto numSpeakers = static_cast<int> (speakerInputChannels.size());
    // In-place rendering needs the identity channel mapping and a host buffer at least as wide as
    // the work buffer. It then wraps the host's own channel pointers, with nothing copied.
    const auto inPlace = speakersOnTheirOwnChannels && numBufferChannels >= numWorkChannels;
    auto work = inPlace ? juce::AudioBuffer<float> (buffer.getArrayOfWritePointers(), numWorkChannels, numSamples)
                        : juce::AudioBuffer<float> (workBuffer.getArrayOfWritePointers(), numWorkChannels, numSamples);

    for (int channel = 0; channel < numWorkChannels; ++channel)
    {
        // Work channels past the last speaker get source −1, which always fails the check below
        // and is cleared.
        const auto source = channel < numSpeakers ? speakerInputChannels[static_cast<size_t> (channel)] : -1;

        // For example, with 6 inputs and 8 work channels, channels 6 and 7 are cleared. So is any
        // channel whose mapped host channel is past the host buffer's end.
        if (! (channel < numInputs && juce::isPositiveAndBelow (source, numBufferChannels)))
            work.clear (channel, 0, numSamples);
        else if (! inPlace)
            work.copyFrom (channel, 0, buffer, source, 0, numSamples);
    }

    if (speakerActivityController != nullptr)
    {
        auto records = speakerActivityController->getMutableSpeakerActivities (speakerLayout.id);
        // Ramps cover only channels that are inputs, exist in the work buffer and have an activity
        // record.
        const auto numRamped = juce::jmin (numInputs, numWorkChannels, static_cast<int> (records.size()));

        for (int channel = 0; channel < numRamped; ++channel)
        {
            // updateGainLevel returns this block's start and end gain, so a speaker switched on or
            // off fades across the block.
            const auto [from, to] = speakerActivityController->updateGainLevel (records[(size_t) channel], preparedSampleRate, numSamples);
            work.applyGainRamp (channel, 0, numSamples, from, to);
        }
    }

    gainStage->targetGain = settings.masterGain;
    renderer->setBypassed (! settings.renderingOn);

    // The chain: input channels 0 … ins−1 feed the gain stage and then the renderer; renderer
    // channels 0 … outs−1 are the output, every other host channel is silent.
    juce::AudioBuffer<float> gainBlock (work.getArrayOfWritePointers(), numInputs, numSamples);
    gainStage->processBlock (gainBlock, midi);
    renderer->processBlock (work, midi);

    for (int channel = 0; channel < numBufferChannels; ++channel)
    {
        // Host channels at or beyond the output count are cleared. When rendering was not in
        // place, the output channels are copied back from the work buffer.
        if (channel >= numOutputs)
            buffer.clear (channel, 0, numSamples);
        else if (! inPlace)
            buffer.copyFrom (channel, 0, work, channel, 0, numSamples);
    }
}

std::unique_ptr<IMainProcessorFactory> createMainProcessorFactory (std::shared_ptr<const IResponseSource> source)
{
    return std::make_unique<MainProcessorFactory> (std::move (source));
}

} // namespace quorvane
