// A listener's own HRTF set loaded while "22.2ch" plays in real time at 48 kHz in blocks of 512,
// through the processor with its editor closed, as a host restoring a project sets it: the state,
// on the message thread, with the set in "ListenerState". Each set beside the project is made
// afresh (no instance holds its responses beforehand).
//
//   ListenerSetComesIn/<set>   manual time = ms_to_exchange
//     ms_to_exchange     from setState until the crossfade to the set's responses has ended: the
//                        output is from then on what an instance that had the set from the start
//                        renders (the making of the responses included)
//     ms_longest_stall   the longest gap between the callbacks of a 1 ms timer on the message
//                        thread meanwhile (the responses are made on a thread of their own; the
//                        message thread restores the state and transforms the new responses for
//                        the running engine)

#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#ifndef QUORVANE_SHARED_SOFA_DIR
 #error "QUORVANE_SHARED_SOFA_DIR must name the folder of HRTF sets beside the project"
#endif

namespace
{
using namespace quorvane;
using Clock = std::chrono::steady_clock;

const char* const sets[] = { "CIPIC_subject_003_hrir_final.sofa", "FHK_HRIR_L2354.sofa", "LISTEN_1002_IRC_1002_C_HRIR.sofa" };

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int width = 24;
// Low sines, one per channel, all multiples of 4 Hz: the input, and every settled output,
// repeats every quarter second.
constexpr int period = static_cast<int> (sampleRate / 4.0);
/** What counts as the same output: the bound the host tests use. */
constexpr float sameWithinDb = -60.0f;

juce::AudioBuffer<float> quarterSecondOfSines()
{
    juce::AudioBuffer<float> sines (width, period);
    for (int ch = 0; ch < width; ++ch)
        for (int i = 0; i < period; ++i)
            sines.setSample (ch, i, 0.02f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * (60.0 + 4.0 * ch) * i / sampleRate)));
    return sines;
}

/** A processor on "22.2ch", with the host's rate and block size announced. */
void setUp (AudioPluginAudioProcessor& processor, bool offline)
{
    processor.getApvtsManager().setParameterWithChoice (ParameterIds::channelConfig, juce::String ("22.2ch"));
    processor.setNonRealtime (offline);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
}

/** The processor's state with `set` as the listener's HRTF set. */
juce::MemoryBlock stateWithSet (AudioPluginAudioProcessor& processor, const juce::File& set)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    auto state = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    ListenerChoice choice;
    choice.hrtfFile = set.getFullPathName();
    state->setAttribute ("ListenerState", choice.toXml()->toString());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*state, result);
    return result;
}

/** The settled output with `set`, one period of it, rendered offline. */
juce::AudioBuffer<float> settledWith (const juce::File& set, const juce::AudioBuffer<float>& sines)
{
    AudioPluginAudioProcessor processor;
    setUp (processor, true);
    const auto state = stateWithSet (processor, set);
    processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    processor.prepareToPlay (sampleRate, blockSize);

    constexpr int periods = 8; // far longer than the room's response
    juce::AudioBuffer<float> buffer (width, blockSize), settled (2, period);
    juce::MidiBuffer midi;
    for (int at = 0; at < periods * period; at += blockSize)
    {
        for (int ch = 0; ch < width; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, sines.getSample (ch, (at + i) % period));
        processor.processBlock (buffer, midi);
        for (int ear = 0; ear < 2; ++ear)
            for (int i = 0; i < blockSize; ++i)
                if (at + i >= (periods - 1) * period)
                    settled.setSample (ear, (at + i) % period, buffer.getSample (ear, i));
    }
    processor.releaseResources();
    return settled;
}

/** The longest gap between callbacks since the last reset. */
struct GapTimer final : juce::Timer
{
    void timerCallback() override
    {
        const auto now = Clock::now();
        longest = std::max (longest, std::chrono::duration<double, std::milli> (now - last).count());
        last = now;
    }

    void reset()
    {
        last = Clock::now();
        longest = 0.0;
    }

    Clock::time_point last = Clock::now();
    double longest = 0.0;
};

void ListenerSetComesIn (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    auto& messages = *juce::MessageManager::getInstance();
    const auto file = juce::File (QUORVANE_SHARED_SOFA_DIR).getChildFile (sets[state.range (0)]);
    state.SetLabel (file.getFileNameWithoutExtension().toStdString());
    const auto sines = quarterSecondOfSines();
    const auto withSet = settledWith (file, sines);
    const auto bound = withSet.getMagnitude (0, period) * juce::Decibels::decibelsToGain (sameWithinDb);

    double exchangeMs = 0.0, stallMs = 0.0;
    for (auto _ : state)
    {
        AudioPluginAudioProcessor processor;
        setUp (processor, false);
        processor.prepareToPlay (sampleRate, blockSize);

        const auto capacity = static_cast<int> (120.0 * sampleRate);
        std::vector<float> recorded[2] { std::vector<float> (static_cast<size_t> (capacity)), std::vector<float> (static_cast<size_t> (capacity)) };
        std::atomic<int> position { 0 };
        std::atomic<bool> stop { false };

        // The host's audio thread, paced at real time.
        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (width, blockSize);
            juce::MidiBuffer midi;
            const auto start = Clock::now();
            for (int at = 0; ! stop.load() && at + blockSize <= capacity; at += blockSize)
            {
                std::this_thread::sleep_until (start + std::chrono::duration<double> (at / sampleRate));
                for (int ch = 0; ch < width; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (ch, i, sines.getSample (ch, (at + i) % period));
                processor.processBlock (buffer, midi);
                for (size_t ear = 0; ear < 2; ++ear)
                    std::copy (buffer.getReadPointer (static_cast<int> (ear)), buffer.getReadPointer (static_cast<int> (ear)) + blockSize,
                               recorded[ear].begin() + at);
                position.store (at + blockSize);
            }
        });

        const auto matches = [&] (int from, int to)
        {
            for (int ear = 0; ear < 2; ++ear)
                for (int i = from; i < to; ++i)
                    if (std::abs (recorded[static_cast<size_t> (ear)][static_cast<size_t> (i)] - withSet.getSample (ear, i % period)) > bound)
                        return false;
            return true;
        };

        messages.runDispatchLoopUntil (500);
        const auto loading = stateWithSet (processor, file);
        GapTimer gaps;
        gaps.startTimer (1);
        messages.runDispatchLoopUntil (50);

        gaps.reset();
        const auto setAt = position.load();
        processor.setStateInformation (loading.getData(), static_cast<int> (loading.getSize()));

        // Until the output has been the set's for a period past a settled one.
        int settledAt = -1;
        const auto deadline = Clock::now() + std::chrono::seconds (100);
        while (Clock::now() < deadline)
        {
            messages.runDispatchLoopUntil (20);
            const auto now = position.load() / period * period;
            if (settledAt < 0 && now - period > setAt && matches (now - period, now))
                settledAt = now;
            if (settledAt >= 0 && now >= settledAt + 2 * period)
                break;
        }
        gaps.stopTimer();
        stop = true;
        audio.join();
        processor.releaseResources();

        if (settledAt < 0)
        {
            state.SkipWithError ("the set never came in");
            return;
        }

        auto exchanged = position.load() / blockSize * blockSize;
        while (exchanged - blockSize >= setAt && matches (exchanged - blockSize, exchanged))
            exchanged -= blockSize;

        const auto ms = 1000.0 * (exchanged - setAt) / sampleRate;
        state.SetIterationTime (ms / 1000.0);
        exchangeMs += ms;
        stallMs = std::max (stallMs, gaps.longest);
    }

    state.counters["ms_to_exchange"] = exchangeMs / static_cast<double> (state.iterations());
    state.counters["ms_longest_stall"] = stallMs;
}
BENCHMARK (ListenerSetComesIn)->ArgName ("set")->DenseRange (0, 2)->Iterations (2)->UseManualTime()->Unit (benchmark::kMillisecond);

} // namespace
