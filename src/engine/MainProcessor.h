#pragma once

#include "engine/BinauralProcessor.h"
#include "engine/GainProcessor.h"
#include "engine/IMainProcessor.h"

#include <memory>
#include <vector>

namespace quorvane
{

/** The nodes of one main processor: audio input → master gain → binaural renderer → audio
    output. The graph owns the four processors; the pointers are views into it. */
struct GraphData
{
    juce::AudioProcessorGraph graph;
    juce::AudioProcessorGraph::AudioGraphIOProcessor* audioInputProcessor = nullptr;
    BinauralProcessor* binauralProcessor = nullptr;
    GainProcessor* gainProcessor = nullptr;
    juce::AudioProcessorGraph::AudioGraphIOProcessor* audioOutputProcessor = nullptr;
};

/** Builds the four nodes for `numInputChannels` speaker channels and `numOutputChannels` host
    outputs, with their buses set and wired channel to channel. Nothing is prepared. */
std::unique_ptr<GraphData> createGraphData (double sampleRate,
                                            int maximumBlockSize,
                                            int numInputChannels,
                                            int numOutputChannels,
                                            SpeakerLayoutID id);

/** The graph's node whose processor is `processor`, or null. */
juce::AudioProcessorGraph::Node::Ptr findNode (const juce::AudioProcessorGraph& graph, juce::AudioProcessor* processor);

/** Connects channel k of `source` to channel k of `destination` for k < numChannels. */
void addConnections (juce::AudioProcessorGraph& graph,
                     juce::AudioProcessorGraph::Node::Ptr source,
                     juce::AudioProcessorGraph::Node::Ptr destination,
                     int numChannels);

/** The engine for one fixed loudspeaker layout: clears the channels no speaker uses, ramps each
    speaker channel by its solo/mute gain, scales everything by "Master Gain" and renders the
    binaural pair into channels 0 and 1 (or passes channels 0 and 1 dry when "ZEM On" is off).

    Speaker v is fed from channel v, except where the host's input arrangement names its
    speakers and every speaker of the layout has its own type in it (VST3's 22.2 for "22.2ch",
    "22.0ch" and "LFE2ch"): then each speaker is fed from the host channel of its own type.

    Every prepareToPlay builds a completely new graph and reloads all responses; it runs on the
    message thread or the host's preparation thread, never concurrently with processBlock.

    The graph owns the nodes and fixes their wiring, but processBlock runs that fixed chain
    itself, in a work buffer sized by prepareToPlay: JUCE 7's graph takes every node's callback
    lock on the audio thread and reallocates its output buffer whenever the block length or the
    host buffer's channel count changes, which hosts do routinely. Its preparation is likewise
    done node by node, because the graph defers node preparation to the message thread when it
    is prepared from any other thread. Blocks longer than the prepared maximum are rendered in
    pieces of at most that length, so solo/mute ramps and the master gain cover every sample.
    Before the first prepareToPlay and after releaseResources a block is cleared.

    The parameters are looked up in the parent's list at positions 0 and 1 and checked by kind
    and ID; failing that, by ID anywhere in the list. A parameter that cannot be found at all
    (a wiring error caught by a debug assertion) counts as rendering on and 0 dB. */
class MainProcessor final : public IMainProcessor
{
public:
    MainProcessor (juce::AudioProcessor* processor,
                   ISpeakerActivityController* controller,
                   const juce::AudioProcessor::BusesLayout& layout,
                   SpeakerLayoutID id);
    ~MainProcessor() override;

    const juce::String getName() const override { return "MainProcessor"; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using IMainProcessor::processBlock;
    void releaseResources() override;
    void reset() override;

    SpeakerLayoutID getSpeakerLayoutId() const noexcept { return speakerLayout.id; }
    const GraphData& getGraphData() const noexcept { return *graphData; }

private:
    void renderPiece (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, juce::MidiBuffer& midi);
    float getMasterGain() const noexcept;
    bool isRenderingOn() const noexcept;

    juce::AudioProcessor* parentProcessor;
    ISpeakerActivityController* speakerActivityController;
    std::unique_ptr<GraphData> graphData;
    juce::AudioParameterFloat* masterGainParameter = nullptr;
    juce::AudioParameterBool* zemOnParameter = nullptr;
    SpeakerLayout speakerLayout;
    std::vector<int> speakerInputChannels; // the buffer channel that feeds each speaker

    // Set by prepareToPlay, read by processBlock (never concurrently).
    juce::AudioBuffer<float> workBuffer;
    double preparedSampleRate = 0.0;
    int preparedBlockSize = 0;
    int numInputs = 0;
    int numOutputs = 0;
    bool prepared = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainProcessor)
};

/** A factory whose main processors are MainProcessor. */
std::unique_ptr<IMainProcessorFactory> createMainProcessorFactory();

} // namespace quorvane
