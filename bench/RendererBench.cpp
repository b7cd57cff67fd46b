// The binaural renderer's cost: CPU time per second of rendered audio at 48 kHz in 256-sample
// blocks, and how long a full 22.2 set of convolution engines takes to go live.

#include "CpuClock.h"
#include "engine/BinauralProcessor.h"
#include "support/ReferenceRenderer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>
#include <thread>

using namespace quorvane;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
constexpr int embeddedRate = 192000;
constexpr int embeddedLength = 32768;

using bench::threadCpuSeconds;

int speakerCount (SpeakerLayoutID id)
{
    return static_cast<int> (getSpeakerLayout (id).speakers.size());
}

/** The response length an engine holds once it has converted an embedded file to `rate`. */
int liveResponseLength()
{
    return juce::roundToInt (embeddedLength * rate / embeddedRate);
}

void processSilence (juce::dsp::Convolution& engine)
{
    juce::AudioBuffer<float> in (1, blockSize), out (1, blockSize);
    in.clear();
    juce::dsp::AudioBlock<float> inBlock (in), outBlock (out);
    engine.process (juce::dsp::ProcessContextNonReplacing<float> (inBlock, outBlock));
}

/** Drives the engines with silence (which is what swaps in a loaded response) until every one
    holds its converted response. Throws if that has not happened within a minute. */
void waitUntilLive (test::ConvolverList& engines)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (1);

    for (;;)
    {
        auto pending = 0;
        for (auto& engine : engines)
        {
            if (engine->getCurrentIRSize() != liveResponseLength())
            {
                processSilence (*engine);
                pending += engine->getCurrentIRSize() != liveResponseLength() ? 1 : 0;
            }
        }

        if (pending == 0)
            return;

        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error ("convolution engines did not load");

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

/** What the renderer must produce for an impulse on every speaker, from engines of the same
    kind that are known to be live. */
juce::AudioBuffer<float> expectedImpulseAnswer (SpeakerLayoutID id, int length)
{
    auto engines = test::createConvolvers (getBuiltInResponses (id), rate, blockSize);
    waitUntilLive (engines);

    juce::AudioBuffer<float> expected (2, length);
    expected.clear();
    juce::AudioBuffer<float> in (1, blockSize), out (1, blockSize);

    for (size_t e = 0; e < engines.size(); ++e)
    {
        engines[e]->reset();
        for (int start = 0; start < length; start += blockSize)
        {
            in.clear();
            if (start == 0)
                in.setSample (0, 0, 1.0f);
            juce::dsp::AudioBlock<float> inBlock (in), outBlock (out);
            engines[e]->process (juce::dsp::ProcessContextNonReplacing<float> (inBlock, outBlock));
            expected.addFrom (static_cast<int> (e % 2), start, out, 0, 0, std::min (blockSize, length - start));
        }
    }

    return expected;
}

/** Feeds impulses on every speaker until the renderer answers exactly like live engines do, so
    that the timing below measures real convolution and not the engines' start-up state. */
void waitUntilRendering (BinauralProcessor& renderer, SpeakerLayoutID id)
{
    const auto inputs = std::max (speakerCount (id), 2);
    const auto period = 2 * liveResponseLength();
    const auto expected = expectedImpulseAnswer (id, period);
    const auto peak = expected.getMagnitude (0, period);

    juce::AudioBuffer<float> buffer (inputs, blockSize);
    juce::MidiBuffer midi;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (1);

    for (;;)
    {
        auto deviation = 0.0f;
        for (int start = 0; start < period; start += blockSize)
        {
            buffer.clear();
            if (start == 0)
                for (int channel = 0; channel < speakerCount (id); ++channel)
                    buffer.setSample (channel, 0, 1.0f);

            renderer.processBlock (buffer, midi);

            for (int ear = 0; ear < 2; ++ear)
                for (int i = 0; i < blockSize; ++i)
                    deviation = std::max (deviation, std::abs (buffer.getSample (ear, i) - expected.getSample (ear, start + i)));
        }

        if (deviation <= 1.0e-4f * peak)
            return;

        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error ("renderer did not load its responses");
    }
}

void renderLayout (benchmark::State& state, SpeakerLayoutID id)
{
    const auto speakers = speakerCount (id);
    const auto channels = std::max (speakers, 2);

    BinauralProcessor renderer (getBuiltInResponses (id));
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::discreteChannels (speakers));
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    renderer.setBusesLayout (layout);
    renderer.prepareToPlay (rate, blockSize);
    waitUntilRendering (renderer, id);

    // Noise at a moderate level on every speaker; the renderer overwrites its buffer, so each
    // block starts from a fresh copy (24 × 256 floats, small next to the convolutions).
    juce::AudioBuffer<float> source (channels, blockSize);
    juce::Random rng (7);
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < blockSize; ++i)
            source.setSample (channel, i, (rng.nextFloat() - 0.5f) * 0.2f);

    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;

    const auto cpuStart = threadCpuSeconds();
    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        renderer.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    const auto cpuSeconds = threadCpuSeconds() - cpuStart;

    const auto audioSeconds = static_cast<double> (state.iterations()) * blockSize / rate;
    state.counters["cpu_per_audio_second"] = cpuSeconds / audioSeconds;
    state.counters["speakers"] = speakers;
}

// Wall time from the call until every engine of a 22.2 layout holds its response: the time a
// layout switch spends preparing the new renderer. The engines come back live, so this is the
// time of the call itself; the wait only proves it.
void createConvolversUntilLive (benchmark::State& state)
{
    double callSeconds = 0.0;
    double destroySeconds = 0.0;

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        auto engines = test::createConvolvers (getBuiltInResponses (SpeakerLayoutID::Ch22_2), rate, blockSize);
        const auto returned = std::chrono::steady_clock::now();
        waitUntilLive (engines);
        const auto live = std::chrono::steady_clock::now();

        callSeconds += std::chrono::duration<double> (returned - start).count();
        state.SetIterationTime (std::chrono::duration<double> (live - start).count());

        // Destroying the engines joins one background thread each; a layout switch pays this too.
        const auto destroyStart = std::chrono::steady_clock::now();
        engines.clear();
        destroySeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - destroyStart).count();
    }

    state.counters["call_ms"] = 1000.0 * callSeconds / static_cast<double> (state.iterations());
    state.counters["destroy_ms"] = 1000.0 * destroySeconds / static_cast<double> (state.iterations());
}
} // namespace

BENCHMARK_CAPTURE (renderLayout, Stereo, SpeakerLayoutID::Stereo)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (renderLayout, 5.1ch, SpeakerLayoutID::Ch5_1)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (renderLayout, 7.1.4ch (Tp 45), SpeakerLayoutID::Ch7_1_4_Tp45)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (renderLayout, 9.1.6ch (Tp 45), SpeakerLayoutID::Ch9_1_6)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (renderLayout, 22.2ch, SpeakerLayoutID::Ch22_2)->Unit (benchmark::kMicrosecond);
BENCHMARK (createConvolversUntilLive)->UseManualTime()->Iterations (5)->Unit (benchmark::kMillisecond);
