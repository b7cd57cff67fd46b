#pragma once

#include "engine/BinauralProcessor.h"
#include "engine/GainProcessor.h"
#include "engine/IMainProcessor.h"
#include "engine/EarlyResponseGrid.h"

#include <array>
#include <memory>
#include <vector>

namespace quorvane
{

/** The engine for one fixed loudspeaker layout: clears the channels no speaker uses, ramps each
    speaker channel by its solo/mute gain, scales everything by the master gain and renders the
    binaural pair into channels 0 and 1 (or passes channels 0 and 1 dry when rendering is off:
    "ZEM On" off, or the host bypassing the plug-in).

    Speaker v is fed from channel v, except where the host's input arrangement names its
    speakers and every speaker of the layout has its own type in it (VST3's 22.2 for "22.2ch",
    "22.0ch" and "LFE2ch"): then each speaker is fed from the host channel of its own type.

    It is handed the responses it renders. Its two stages (master gain, then the binaural
    renderer) are made once, with it; prepareToPlay prepares them for the rate and block size,
    on the message thread or the host's preparation thread, never concurrently with processBlock.
    The engine owns the stages and runs them itself rather than through a
    juce::AudioProcessorGraph: hosts prepare on threads of their own, and a graph built or
    destroyed there schedules topology updates that then run on the message thread against it.

    processBlock runs the chain on the block where it lies when every speaker is fed from its own
    channel, and otherwise in a work buffer sized by prepareToPlay. (JUCE 7's graph, which
    could have run it, takes every node's callback lock on the audio thread, reallocates its
    output buffer whenever the block length or the host buffer's channel count changes, and is
    not safe to build off the message thread.) Blocks are at most the prepared maximum (the owner
    breaks longer host blocks into pieces); a longer one, like any block before the first
    prepareToPlay or after releaseResources, is cleared.

    Master gain and rendering on/off come from the settings its owner hands it (setSettings);
    until then, 0 dB and rendering on. */
class MainProcessor final : public IMainProcessor
{
public:
    /** With `grid`, the renderer follows the head (HeadTrackedConvolution) by the pose in the
        settings while they ask for head tracking. */
    MainProcessor (ISpeakerActivityController* controller,
                   const juce::AudioProcessor::BusesLayout& layout,
                   SpeakerLayoutID id,
                   ResponseSet responses,
                   std::shared_ptr<const EarlyResponseGrid> grid = nullptr);
    ~MainProcessor() override;

    const juce::String getName() const override { return "MainProcessor"; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using IMainProcessor::processBlock;
    void releaseResources() override;
    void reset() override;
    void startAtTargetGains() noexcept override;
    bool exchangeResponses (ResponseSet responses, double fadeSeconds) override;
    void setSettings (const EngineSettings& newSettings) noexcept override;
    bool followsHead() const noexcept override { return tracked; }

    SpeakerLayoutID getSpeakerLayoutId() const noexcept { return speakerLayout.id; }
    GainProcessor& getGainStage() const noexcept { return *gainStage; }
    BinauralProcessor& getRenderer() const noexcept { return *renderer; }

private:
    std::array<juce::AudioProcessor*, 2> stages() const noexcept { return { gainStage.get(), renderer.get() }; }

    ISpeakerActivityController* speakerActivityController;
    std::unique_ptr<GainProcessor> gainStage;
    std::unique_ptr<BinauralProcessor> renderer;
    EngineSettings settings;
    bool tracked = false;
    SpeakerLayout speakerLayout;
    std::vector<int> speakerInputChannels; // the buffer channel that feeds each speaker
    bool speakersOnTheirOwnChannels = true;  // speaker v is fed from channel v: rendered in place

    // Set by prepareToPlay, read by processBlock (never concurrently).
    juce::AudioBuffer<float> workBuffer;
    double preparedSampleRate = 0.0;
    int preparedBlockSize = 0;
    int numInputs = 0;
    int numOutputs = 0;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainProcessor)
};

/** A factory whose main processors are MainProcessor, rendering the responses `source` has for
    their layout. */
std::unique_ptr<IMainProcessorFactory> createMainProcessorFactory (std::shared_ptr<const IResponseSource> source = getBuiltInResponseSource());

} // namespace quorvane
