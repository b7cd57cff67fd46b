// The engine as the plug-in runs it: the layout-switching wrapper around real main processors.

#include "engine/GracefulUpdatableMainProcessor.h"
#include "engine/IrLibrary.h"
#include "engine/MainProcessor.h"

#include "core/ParameterIds.h"
#include "core/SpeakerActivityManager.h"
#include "support/AllocationCounter.h"
#include "support/FixtureProcessor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>

using namespace quorvane;
using namespace quorvane::test;
namespace ids = quorvane::ParameterIds;

namespace
{
using L = SpeakerLayoutID;
using State = IGracefulUpdatableProcessor::FadeState;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;
constexpr int generousTimeoutMs = 30000;

/** The wrapper with real main processors; the test thread is the message thread and, between
    pumps, the audio thread. */
struct Engine
{
    explicit Engine (int numChannels) : host (numChannels, 2), buffer (numChannels, blockSize)
    {
        wrapper = createGracefulUpdatableMainProcessor (&host, host.getApvtsManager(), &speakers, createMainProcessorFactory());
        wrapper->setBusesLayout (createCanonicalBusesLayout (numChannels, 2));
        wrapper->prepareToPlay (sampleRate, blockSize);
    }

    template <typename Source>
    void process (Source&& source)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (channel, i, source (channel, position + i));

        run (buffer);
        position += blockSize;
    }

    /** One block, with the settings the host's parameters ask for, as the plug-in hands them. */
    void run (juce::AudioBuffer<float>& block)
    {
        wrapper->setEngineSettings (host.getApvtsManager().getEngineSettings());
        wrapper->processBlock (block, midi);
    }

    bool runsAtFullLevel (L layout) const
    {
        auto* main = dynamic_cast<MainProcessor*> (wrapper->getMainProcessor());
        return main != nullptr && main->getSpeakerLayoutId() == layout && wrapper->getFadeState() == State::active
            && wrapper->getFadeLevelDecibels() == 0.0f;
    }

    /** The two ears differ clearly: the responses are installed (an engine still without its
        response passes the input to both ears alike). */
    bool rendersBinaurally() const
    {
        float difference = 0.0f, level = 0.0f;

        for (int i = 0; i < blockSize; ++i)
        {
            difference += std::abs (buffer.getSample (0, i) - buffer.getSample (1, i));
            level += std::abs (buffer.getSample (0, i)) + std::abs (buffer.getSample (1, i));
        }

        return level > 0.0f && difference > 0.1f * level;
    }

    FixtureProcessor host;
    SpeakerActivityManager speakers;
    std::unique_ptr<IGracefulUpdatableMainProcessor> wrapper;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    long position = 0;
};

float sine (long sampleIndex, double frequency, float amplitude)
{
    return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (double) sampleIndex / sampleRate);
}

float noise (juce::Random& random, float amplitude)
{
    return amplitude * (random.nextFloat() * 2.0f - 1.0f);
}

/** The square root of the larger ear's response energy, summed over a layout's speakers: with
    independent noise of deviation σ on every speaker channel, that ear's output has deviation
    σ times this. An engine resamples the responses to the processing rate and scales them by
    the rate ratio, which keeps their energy within a margin, here a quarter. */
float layoutEnergyGain (SpeakerLayoutID id)
{
    juce::WavAudioFormat wav;
    double energy[2] = { 0.0, 0.0 };

    for (const auto& ir : GetIRBinaryListOf (id))
    {
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::MemoryInputStream (ir.data, (size_t) ir.size, false), true));

        if (reader == nullptr || reader->numChannels < 1)
            return std::numeric_limits<float>::infinity();

        juce::AudioBuffer<float> response ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&response, 0, response.getNumSamples(), 0, true, true);

        for (int ear = 0; ear < 2; ++ear)
        {
            const auto* samples = response.getReadPointer (juce::jmin (ear, response.getNumChannels() - 1));
            for (int i = 0; i < response.getNumSamples(); ++i)
                energy[ear] += (double) samples[i] * samples[i];
        }
    }

    return (float) std::sqrt (1.25 * juce::jmax (energy[0], energy[1]));
}

float maxStep (const std::vector<float>& signal, size_t from, size_t to)
{
    float result = 0.0f;
    for (size_t i = juce::jmax<size_t> (from, 1); i < to; ++i)
        result = juce::jmax (result, std::abs (signal[i] - signal[i - 1]));
    return result;
}
} // namespace

// A sine on the front-left speaker (in both layouts) plays through a switch from "Stereo" to
// "5.1ch". A click is a step between two samples that the signal itself never makes.
TEST (LayoutSwitch, IsClickFreeSilentInTheMiddleAndTheNewLayoutIsHeard)
{
    Engine engine (6);
    std::vector<float> left, right;
    std::vector<int> stateBefore;
    const auto sines = [] (int channel, long i) { return channel == 0 ? sine (i, 440.0, 0.5f) : 0.0f; };
    const auto surroundOnly = [] (int channel, long i) { return channel == 4 ? sine (i, 660.0, 0.5f) : 0.0f; };

    int binauralBlocks = 0;
    const auto settleOn = [&] (L layout, auto&& source)
    {
        binauralBlocks = 0;
        return pumpUntil ([&] { return binauralBlocks >= 100; }, generousTimeoutMs, [&]
        {
            engine.process (source);
            binauralBlocks = engine.runsAtFullLevel (layout) && engine.rendersBinaurally() ? binauralBlocks + 1 : 0;
        });
    };

    // In "Stereo" the sixth channel belongs to no speaker and stays silent.
    ASSERT_TRUE (settleOn (L::Stereo, sines));
    for (int block = 0; block < 100; ++block)
        engine.process (surroundOnly);
    EXPECT_EQ (engine.buffer.getMagnitude (0, blockSize), 0.0f);

    ASSERT_TRUE (settleOn (L::Stereo, sines));

    const auto record = [&]
    {
        stateBefore.push_back (engine.wrapper->getFadeState());
        engine.process (sines);
        left.insert (left.end(), engine.buffer.getReadPointer (0), engine.buffer.getReadPointer (0) + blockSize);
        right.insert (right.end(), engine.buffer.getReadPointer (1), engine.buffer.getReadPointer (1) + blockSize);
    };

    for (int block = 0; block < 100; ++block)
        record();
    const auto stepBefore = juce::jmax (maxStep (left, 0, left.size()), maxStep (right, 0, right.size()));

    engine.host.setLayout ("5.1ch");
    binauralBlocks = 0;
    ASSERT_TRUE (pumpUntil ([&] { return binauralBlocks >= 100; }, generousTimeoutMs, [&]
    {
        record();

        // Stay on the audio side for a few blocks once silent, so the silent phase is observed
        // before the message thread can rebuild.
        while (engine.wrapper->isSilent() && stateBefore.size() >= 3 && stateBefore[stateBefore.size() - 3] != State::silent)
            record();

        binauralBlocks = engine.runsAtFullLevel (L::Ch5_1) && engine.rendersBinaurally() ? binauralBlocks + 1 : 0;
    }));

    const auto tailStart = left.size() - 100 * blockSize;
    const auto stepAfter = juce::jmax (maxStep (left, tailStart, left.size()), maxStep (right, tailStart, right.size()));
    // An engine that does not have its response yet passes its input to both ears; the sine's
    // own largest step bounds that case.
    const auto stepOfTheSine = 0.5f * (float) (juce::MathConstants<double>::twoPi * 440.0 / sampleRate);
    const auto allowedStep = juce::jmax (stepBefore, stepAfter, stepOfTheSine) * 1.05f + 1.0e-3f;

    EXPECT_LE (maxStep (left, 0, left.size()), allowedStep);
    EXPECT_LE (maxStep (right, 0, right.size()), allowedStep);

    int silentBlocks = 0;
    for (size_t block = 0; block < stateBefore.size(); ++block)
    {
        if (stateBefore[block] != State::silent)
            continue;

        ++silentBlocks;
        for (int i = 0; i < blockSize; ++i)
        {
            ASSERT_EQ (left[block * blockSize + (size_t) i], 0.0f) << "silent block " << block;
            ASSERT_EQ (right[block * blockSize + (size_t) i], 0.0f) << "silent block " << block;
        }
    }
    EXPECT_GE (silentBlocks, 3);

    // The surround speaker of the new layout is heard.
    for (int block = 0; block < 100; ++block)
        engine.process (surroundOnly);
    EXPECT_GT (engine.buffer.getRMSLevel (0, 0, blockSize) + engine.buffer.getRMSLevel (1, 0, blockSize), 0.01f);
}

TEST (LayoutSwitch, ProcessingAllocatesNothingInAnyFadeState)
{
    Engine engine (24);
    juce::Random random (3);
    const auto source = [&random] (int, long) { return noise (random, 0.1f); };

    int binauralBlocks = 0;
    ASSERT_TRUE (pumpUntil ([&] { return binauralBlocks >= 50; }, generousTimeoutMs, [&]
    {
        engine.process (source);
        binauralBlocks = engine.runsAtFullLevel (L::Stereo) && engine.rendersBinaurally() ? binauralBlocks + 1 : 0;
    }));

    // The source is filled outside the counted region; only the engine's processing is counted.
    juce::AudioBuffer<float> input (24, blockSize);
    for (int channel = 0; channel < 24; ++channel)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (channel, i, noise (random, 0.1f));

    std::array<long, 3> allocationsPerState {};
    std::array<int, 3> blocksPerState {};

    const auto countedBlock = [&]
    {
        engine.buffer.makeCopyOf (input, true);
        const auto state = engine.wrapper->getFadeState();
        ScopedAllocationCounter counter;
        engine.run (engine.buffer);
        allocationsPerState[(size_t) state] += counter.getCount();
        ++blocksPerState[(size_t) state];
    };

    for (int block = 0; block < 20; ++block)
        countedBlock();

    engine.host.setLayout ("22.2ch");
    binauralBlocks = 0;
    ASSERT_TRUE (pumpUntil ([&] { return binauralBlocks >= 50; }, generousTimeoutMs, [&]
    {
        countedBlock();
        while (engine.wrapper->isSilent() && blocksPerState[State::silent] < 3)
            countedBlock();
        binauralBlocks = engine.runsAtFullLevel (L::Ch22_2) && engine.rendersBinaurally() ? binauralBlocks + 1 : 0;
    }));

    EXPECT_GT (blocksPerState[State::fadingOut], 0);
    EXPECT_GT (blocksPerState[State::silent], 0);
    EXPECT_EQ (allocationsPerState[State::active], 0) << "active (fading in or at full level)";
    EXPECT_EQ (allocationsPerState[State::fadingOut], 0) << "fading out";
    EXPECT_EQ (allocationsPerState[State::silent], 0) << "silent";
}

// An audio thread renders without pause while another thread throws parameter changes at the
// engine and the message thread rebuilds: nothing may crash, and the output must stay finite
// and within what the loudest settings can produce.
TEST (LayoutSwitch, SurvivesParameterChangesFromOtherThreadsWhileRendering)
{
    constexpr int numChannels = 24;
    constexpr float amplitude = 0.02f;
    Engine engine (numChannels);
    const juce::StringArray layouts { "Stereo", "5.1ch", juce::String::fromUTF8 ("7.1.4ch (Tp 45°)"), "22.2ch", "LFE", "Quadraphonic" };

    // The rendered ear of the loudest layout: uniform noise has the deviation amplitude / √3,
    // and the ear sums tens of thousands of its samples, close enough to a normal distribution
    // that eight deviations are not reached in this test's million samples. Times the largest
    // master gain (+12 dB); plus the dry pair that the renderer crossfades in when rendering is
    // switched off, and the unprocessed input that passes while no main processor exists.
    float worstEnergyGain = 0.0f;
    for (const auto& name : layouts)
        worstEnergyGain = juce::jmax (worstEnergyGain, layoutEnergyGain (getSpeakerLayout (name).id));

    const auto maxMasterGain = std::pow (10.0f, 12.0f / 20.0f);
    const auto renderedPeak = 8.0f * worstEnergyGain / std::sqrt (3.0f);
    const auto bound = amplitude * (maxMasterGain * (renderedPeak + 1.0f) + 1.0f);

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::atomic<float> worstPeak { 0.0f };
    std::atomic<bool> nonFinite { false };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (11);

        while (! stop.load())
        {
            for (int channel = 0; channel < numChannels; ++channel)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (channel, i, noise (random, amplitude));

            engine.run (buffer);

            for (int channel = 0; channel < numChannels; ++channel)
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto sample = buffer.getSample (channel, i);
                    if (! std::isfinite (sample))
                        nonFinite = true;
                    else if (std::abs (sample) > worstPeak.load())
                        worstPeak = std::abs (sample);
                }
            }

            ++blocks;
        }
    });

    std::thread automation ([&]
    {
        juce::Random random (5);
        auto& parameters = engine.host.getApvtsManager();

        while (! stop.load())
        {
            switch (random.nextInt (3))
            {
                case 0: parameters.setParameterWithChoice (ids::channelConfig, layouts[random.nextInt (layouts.size())]); break;
                case 1: parameters.setParameterWithRangedValue (ids::masterGain, random.nextFloat() * 72.0f - 60.0f); break;
                default: parameters.setBoolValueNotifyingHost (ids::zemOn, random.nextBool()); break;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    });

    // Count the rebuilds the message thread completes while all this goes on; it goes on until
    // enough of both have happened, however slow the machine (the timeout only ends a hang).
    int rebuilds = 0;
    const IMainProcessor* lastSeen = nullptr;

    const auto enough = pumpUntil ([&] { return blocks.load() >= 3000 && rebuilds >= 4; },
                                   240000,
                                   [&]
                                   {
                                       if (engine.wrapper->getMainProcessor() != lastSeen)
                                       {
                                           lastSeen = engine.wrapper->getMainProcessor();
                                           ++rebuilds;
                                       }
                                   });

    stop = true;
    automation.join();
    audio.join();

    EXPECT_TRUE (enough) << blocks.load() << " blocks and " << rebuilds << " rebuilds before the safety timeout";
    EXPECT_FALSE (nonFinite.load());
    EXPECT_LE (worstPeak.load(), bound) << "the loudest layout's ear deviates by " << worstEnergyGain << " per unit of input deviation";
    EXPECT_GT (worstPeak.load(), 0.0f);
    std::cout << "output peak " << worstPeak.load() << " of the bound " << bound << '\n';
}
