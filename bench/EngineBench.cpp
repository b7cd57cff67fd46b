// The whole engine as the plug-in runs it: the layout-switching wrapper around a main processor.
//
//   EngineRender/22.2ch   cpu_per_audio_second: CPU seconds spent per second of audio rendered
//                          (48 kHz, blocks of 256, 24 input channels, steady state).
//   EngineSwitchTo22.2ch   wall time from setting "Channel Config" to "22.2ch" until the new
//                          layout is heard at half its final level, with the audio thread running
//                          in real time and the message thread serving the timer and the rebuild.

#include "core/ApvtsManager.h"
#include "core/IAudioStateProvider.h"
#include "core/ParameterIds.h"
#include "core/SpeakerActivityManager.h"
#include "engine/GracefulUpdatableMainProcessor.h"
#include "engine/MainProcessor.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
using namespace quorvane;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int numChannels = 24;

/** Owns the parameters the way the plug-in processor does. */
class BenchHost final : public ProcessorBase,
                        public IAudioStateProvider
{
public:
    BenchHost()
    {
        setBusesLayout (createCanonicalBusesLayout (numChannels, 2));
        parameters = std::make_unique<ApvtsManager> (*this, *this);
    }

    void setLayout (const juce::String& name) { parameters->setParameterWithChoice (ParameterIds::channelConfig, name); }
    EngineSettings getEngineSettings() const noexcept { return parameters->getEngineSettings(); }
    const ApvtsManager& getParameters() const noexcept { return *parameters; }

    double getCurrentSampleRate() const override { return getSampleRate(); }
    int getCurrentBlockSize() const override { return getBlockSize(); }
    juce::AudioProcessor::BusesLayout getBusesLayout() const override { return juce::AudioProcessor::getBusesLayout(); }

private:
    std::unique_ptr<ApvtsManager> parameters;
};

struct Engine
{
    Engine()
    {
        wrapper = createGracefulUpdatableMainProcessor (&host, host.getParameters(), &speakers, createMainProcessorFactory());
        wrapper->setBusesLayout (createCanonicalBusesLayout (numChannels, 2));
        wrapper->prepareToPlay (sampleRate, blockSize);

        juce::Random random (1);
        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < input.getNumSamples(); ++i)
                input.setSample (channel, i, 0.1f * (random.nextFloat() * 2.0f - 1.0f));
    }

    /** One block of the looping noise; returns the output's RMS over both ears. */
    float process()
    {
        for (int channel = 0; channel < numChannels; ++channel)
            buffer.copyFrom (channel, 0, input, channel, position, blockSize);

        position = (position + blockSize) % (input.getNumSamples() - blockSize);
        wrapper->setEngineSettings (host.getEngineSettings());
        wrapper->processBlock (buffer, midi);
        return std::sqrt (0.5f * (buffer.getRMSLevel (0, 0, blockSize) * buffer.getRMSLevel (0, 0, blockSize)
                                  + buffer.getRMSLevel (1, 0, blockSize) * buffer.getRMSLevel (1, 0, blockSize)));
    }

    bool runsLayout (SpeakerLayoutID id) const
    {
        auto* main = dynamic_cast<MainProcessor*> (wrapper->getMainProcessor());
        return main != nullptr && main->getSpeakerLayoutId() == id
            && wrapper->getFadeState() == IGracefulUpdatableProcessor::active && wrapper->getFadeLevelDecibels() == 0.0f;
    }

    /** Processes blocks as fast as possible while serving the message thread, until `id` runs
        at full level and its responses are installed (the level has stopped moving). */
    void settleOn (SpeakerLayoutID id)
    {
        host.setLayout (getSpeakerLayout (id).name);
        float previous = -1.0f;
        int steadyBlocks = 0;

        for (int turn = 0; turn < 100000 && steadyBlocks < 400; ++turn)
        {
            const auto level = process();
            steadyBlocks = runsLayout (id) && std::abs (level - previous) < 0.5f * level ? steadyBlocks + 1 : 0;
            previous = level;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
    }

    BenchHost host;
    SpeakerActivityManager speakers;
    std::unique_ptr<IGracefulUpdatableMainProcessor> wrapper;
    juce::AudioBuffer<float> input { numChannels, 48000 };
    juce::AudioBuffer<float> buffer { numChannels, blockSize };
    juce::MidiBuffer midi;
    int position = 0;
};

void EngineRender (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Engine engine;
    engine.settleOn (SpeakerLayoutID::Ch22_2);

    for (auto _ : state)
        benchmark::DoNotOptimize (engine.process());

    // Rate counters divide by CPU time; inverted, this is CPU time per second of audio.
    state.counters["cpu_per_audio_second"] = benchmark::Counter (blockSize / sampleRate,
                                                                 benchmark::Counter::kIsIterationInvariantRate
                                                                     | benchmark::Counter::kInvert);
}
BENCHMARK (EngineRender)->Name ("EngineRender/22.2ch")->Unit (benchmark::kMicrosecond);

void EngineSwitch (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Engine engine;

    // The level the new layout reaches, measured once: "heard" means half of it (−6 dB).
    engine.settleOn (SpeakerLayoutID::Ch22_2);
    float finalLevel = 0.0f;
    for (int block = 0; block < 200; ++block)
        finalLevel += engine.process() / 200.0f;

    for (auto _ : state)
    {
        engine.settleOn (SpeakerLayoutID::Stereo);

        std::atomic<bool> heard { false };
        std::atomic<bool> stop { false };
        std::thread audioThread ([&]
        {
            auto next = std::chrono::steady_clock::now();
            const auto period = std::chrono::microseconds ((int) (1.0e6 * blockSize / sampleRate));

            while (! stop.load())
            {
                if (engine.process() >= 0.5f * finalLevel && engine.runsLayout (SpeakerLayoutID::Ch22_2))
                    heard = true;

                next += period;
                std::this_thread::sleep_until (next);
            }
        });

        const auto start = std::chrono::steady_clock::now();
        engine.host.setLayout ("22.2ch");

        while (! heard.load() && std::chrono::steady_clock::now() - start < std::chrono::seconds (30))
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        stop = true;
        audioThread.join();

        if (! heard.load())
        {
            state.SkipWithError ("the new layout never became audible");
            break;
        }

        state.SetIterationTime (elapsed);
    }
}
BENCHMARK (EngineSwitch)->Name ("EngineSwitchTo22.2ch")->UseManualTime()->Iterations (5)->Unit (benchmark::kMillisecond);
} // namespace
