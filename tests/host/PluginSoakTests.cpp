#include "ClickJudge.h"
#include "HostTestSupport.h"
#include "RawVst3Host.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <malloc.h>
#include <thread>

// A session of a DAW compressed into a minute, through the raw VST3 interfaces: 22.2 and
// narrower buses, random automation inside process(), layout changes every few hundred
// milliseconds, solo/mute changes through the saved state, the engine restarted with new buses,
// sample rates and block sizes, and bursts of NaN and infinity in the input. What leaves the
// plug-in must stay finite, within ±2.0, free of clicks, and its memory must not grow.
namespace quorvane::test
{
namespace
{

namespace vst = Steinberg::Vst;
namespace arr = Steinberg::Vst::SpeakerArr;

constexpr int hostWidth = 24;
constexpr int maxBlockSize = 1024;

/** Resident memory of this process, in MiB. */
double residentMegabytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double> (resident) * static_cast<double> (sysconf (_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

/** Memory in use on the heap (all of the allocator's arenas), in MiB: what a leak makes grow,
    whatever the allocator keeps of freed memory for later. */
double heapInUseMegabytes()
{
    const auto info = mallinfo2();
    return static_cast<double> (info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

int soakSeconds()
{
    if (const auto* text = std::getenv ("QUORVANE_SOAK_SECONDS"))
        return juce::jmax (5, juce::String (text).getIntValue());
    return 60;
}

TEST (PluginSoak, ADawSessionCompressedIntoAMinuteStaysSafe)
{
    juce::String error;
    auto plugin = RawVst3Plugin::load (getBundle(), error);
    ASSERT_NE (plugin, nullptr) << error;

    const auto channelConfig = plugin->findParameter ("Channel Config").value_or (0);
    const auto masterGain = plugin->findParameter ("Master Gain").value_or (0);
    const auto zemOn = plugin->findParameter ("ZEM On").value_or (0);
    const auto& layoutNames = getExpectedLayoutNames();

    struct Arrangement
    {
        vst::SpeakerArrangement arrangement;
        int channels;
    };
    const Arrangement arrangements[] = { { arr::k222, 24 }, { arr::k71Cine, 8 }, { arr::k51, 6 }, { arr::kStereo, 2 }, { arr::k71_4, 12 } };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };

    HostBuffers buffers (hostWidth, 2, maxBlockSize);
    auto& inputs = buffers.inputs;
    auto& outputs = buffers.outputs;

    // Low, quiet sines, one frequency per channel: a switch without a fade jumps by a good part
    // of the output's level, far more than the sines move from one sample to the next.
    constexpr float amplitude = 0.02f;
    const auto frequencyOf = [] (int channel) { return 60.0 + 4.0 * channel; };
    ClickJudge judges[2] { ClickJudge (frequencyOf (hostWidth - 1)), ClickJudge (frequencyOf (hostWidth - 1)) };

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, restarts { 0 }, nonFinite { 0 }, overBound { 0 };
    std::atomic<float> peak { 0.0f };

    // While the user's side measures memory, the audio thread keeps the session still (no
    // restarts, bursts or automation, "ZEM On" on) and answers probes: the energy both ears
    // receive from an impulse in one host channel, after a quarter second of silence.
    std::atomic<bool> calm { false };
    std::atomic<int> probeChannel { -1 };
    std::atomic<double> probeEnergy { 0.0 };

    // A saved state carries "Master Gain" and puts it in force at once. The user's side asks the
    // audio thread to hold its automation and writes the gain it holds into the state it sets,
    // as a DAW's state and automation agree: a stale gain would jump within the next block,
    // which may be one sample long, and that step is the host's, not the plug-in's.
    std::atomic<bool> holdGain { false };
    std::atomic<double> heldGain { -1.0 }; // normalised; negative until the audio thread holds

    const auto configure = [&] (juce::Random& random, double& rate, int& blockSize)
    {
        const auto& a = arrangements[random.nextInt (static_cast<int> (std::size (arrangements)))];
        rate = rates[random.nextInt (static_cast<int> (std::size (rates)))];
        blockSize = juce::jlimit (16, maxBlockSize, 16 << random.nextInt (7)) - random.nextInt (16);
        EXPECT_TRUE (plugin->setupProcessing (vst::kRealtime, maxBlockSize, rate));
        EXPECT_TRUE (plugin->setArrangements (a.arrangement, arr::kStereo));
        EXPECT_TRUE (plugin->activateBuses (true, true));
        EXPECT_TRUE (plugin->setActive (true));
        EXPECT_TRUE (plugin->setProcessing (true));
    };

    std::thread audio ([&]
    {
        juce::Random random (2024);
        ParameterChanges changes;
        double rate = 48000.0;
        int blockSize = 256;
        configure (random, rate, blockSize);

        long position = 0;
        long judgedFrom = 0; // no step is judged before this sample (see below)
        double gainValue = 0.8; // 0 dB
        bool wasCalm = false;
        auto restartAt = juce::Time::getMillisecondCounterHiRes() + 3000.0;

        const auto endStretch = [&]
        {
            for (auto& judge : judges)
                judge.finish();
        };
        for (auto& judge : judges)
            judge.begin (rate);

        const auto processSilence = [&] (int length, double* energy)
        {
            for (auto& channel : inputs)
                std::fill (channel.begin(), channel.end(), 0.0f);
            plugin->process (buffers.inputPointers, buffers.outputPointers, length, vst::kRealtime, &changes);
            changes.clear();
            for (size_t ear = 0; ear < 2 && energy != nullptr; ++ear)
                for (int i = 0; i < length; ++i)
                    *energy += static_cast<double> (outputs[ear][static_cast<size_t> (i)]) * outputs[ear][static_cast<size_t> (i)];
        };

        while (! stop.load())
        {
            changes.clear();
            // Every change handed to process() so far has been applied: the gain is settled.
            if (holdGain.load() && heldGain.load() < 0.0)
                heldGain = gainValue;
            else if (! holdGain.load())
                heldGain = -1.0;

            if (calm.load())
            {
                if (! wasCalm)
                {
                    endStretch();
                    changes.add (zemOn, 0, 1.0);
                    wasCalm = true;
                }

                const auto channel = probeChannel.load();
                if (channel < 0)
                {
                    processSilence (blockSize, nullptr);
                    std::this_thread::sleep_for (std::chrono::microseconds (500));
                    continue;
                }

                const auto quarter = static_cast<int> (std::ceil (0.25 * rate / blockSize));
                for (int block = 0; block < quarter; ++block)
                    processSilence (blockSize, nullptr);
                double energy = 0.0;
                for (int block = 0; block < quarter; ++block)
                {
                    if (block == 0)
                    {
                        for (auto& ch : inputs)
                            std::fill (ch.begin(), ch.end(), 0.0f);
                        inputs[static_cast<size_t> (channel)][0] = 1.0f;
                        plugin->process (buffers.inputPointers, buffers.outputPointers, blockSize, vst::kRealtime, &changes);
                        for (size_t ear = 0; ear < 2; ++ear)
                            for (int i = 0; i < blockSize; ++i)
                                energy += static_cast<double> (outputs[ear][static_cast<size_t> (i)]) * outputs[ear][static_cast<size_t> (i)];
                    }
                    else
                    {
                        processSilence (blockSize, &energy);
                    }
                }
                probeEnergy = energy;
                probeChannel = -1;
                continue;
            }

            if (wasCalm)
            {
                wasCalm = false;
                for (auto& judge : judges)
                    judge.begin (rate);
                judgedFrom = position + static_cast<long> (0.3 * rate); // the probes' tails die away
                restartAt = juce::Time::getMillisecondCounterHiRes() + 2000.0 + random.nextInt (3000);
            }

            // The host restarts its audio engine now and then: new buses, rate and block size.
            if (juce::Time::getMillisecondCounterHiRes() > restartAt)
            {
                plugin->setProcessing (false);
                plugin->setActive (false);
                endStretch();
                configure (random, rate, blockSize);
                ++restarts;
                for (auto& judge : judges)
                    judge.begin (rate);
                // A restarted engine has no past: to it the sines begin at its first sample at
                // full level, a step that rings for as long as the room does (as a burst's
                // silence does), so that stretch is not judged.
                judgedFrom = position + static_cast<long> (0.2 * rate);
                restartAt = juce::Time::getMillisecondCounterHiRes() + 2000.0 + random.nextInt (3000);
            }

            const auto length = random.nextInt (8) == 0 ? 1 + random.nextInt (blockSize) : blockSize;
            for (int ch = 0; ch < hostWidth; ++ch)
            {
                const auto frequency = frequencyOf (ch);
                for (int i = 0; i < length; ++i)
                    inputs[static_cast<size_t> (ch)][static_cast<size_t> (i)]
                        = amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequency * static_cast<double> (position + i) / rate));
            }

            // Bursts of NaN and infinity in one channel. They reach the ears as the silence they
            // become: a step in the input itself, whose rendering rings for as long as the
            // room does, so that block and the room's decay after it are not judged for clicks.
            if (random.nextInt (50) == 0)
            {
                const auto ch = static_cast<size_t> (random.nextInt (hostWidth));
                const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
                for (int i = 0; i < juce::jmin (length, 4); ++i)
                    inputs[ch][static_cast<size_t> (i)] = bad[random.nextInt (3)];
                judgedFrom = std::max (judgedFrom, position + length + static_cast<long> (0.2 * rate));
            }

            // Automation as a host draws it: the gain moves by at most 1 dB per change, in blocks
            // of 32 samples or more (the gain glides across one block, so a jump inside a
            // one-sample block is a step by design).
            if (length >= 32 && ! holdGain.load() && random.nextInt (4) == 0)
            {
                gainValue = juce::jlimit (0.5, 1.0, gainValue + (random.nextDouble() * 2.0 - 1.0) / 60.0); // -18 … +12 dB
                changes.add (masterGain, random.nextInt (length), gainValue);
            }
            if (random.nextInt (40) == 0)
                changes.add (zemOn, 0, random.nextBool() ? 1.0 : 0.0);

            plugin->process (buffers.inputPointers, buffers.outputPointers, length, vst::kRealtime, &changes);

            for (size_t ear = 0; ear < 2; ++ear)
            {
                for (int i = 0; i < length; ++i)
                {
                    const auto sample = outputs[ear][static_cast<size_t> (i)];
                    if (! std::isfinite (sample))
                    {
                        ++nonFinite;
                        judges[ear].add (0.0f, false);
                        continue;
                    }
                    if (std::abs (sample) > 2.0f)
                        ++overBound;
                    if (std::abs (sample) > peak.load())
                        peak = std::abs (sample);
                    judges[ear].add (sample, position + i >= judgedFrom);
                }
            }

            position += length;
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }

        endStretch();
        plugin->setProcessing (false);
        plugin->setActive (false);
    });

    // The user's side: layouts every few hundred milliseconds, solo/mute now and then.
    juce::Random random (7);
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 1000.0 * soakSeconds();
    const auto warmedUpAt = juce::Time::getMillisecondCounterHiRes() + 10000.0;
    double warmResident = 0.0, peakResident = 0.0;
    double warmHeap = 0.0;

    const auto choose = [&] (const juce::String& name)
    {
        plugin->setParamNormalized (channelConfig, plugin->normalisedChoice ("Channel Config", layoutNames.indexOf (name)));
    };

    /** Sets every speaker of every layout to `active(layout, speaker)` through the saved state;
        with `wait`, until the plug-in's saved state shows it. */
    const auto setActivity = [&] (const std::function<bool()>& active, bool wait)
    {
        auto state = hosting::readPluginState (plugin->getState());
        auto activity = state != nullptr ? juce::parseXML (state->getStringAttribute ("SpeakerActivity")) : nullptr;
        if (activity == nullptr)
            return false;
        for (auto* layout : activity->getChildWithTagNameIterator ("SPEAKER-LAYOUT"))
            for (auto* speaker : layout->getChildIterator())
                speaker->setAttribute ("ACTIVE", active() ? 1 : 0);
        state->setAttribute ("SpeakerActivity", activity->toString());

        holdGain = true;
        EXPECT_TRUE (hosting::pumpUntil ([&] { return heldGain.load() >= 0.0; }, 30000)) << "the audio thread never held its gain";
        if (auto parameters = part (*state, "ProcessorState"))
        {
            for (auto* parameter : parameters->getChildWithTagNameIterator ("PARAM"))
                if (parameter->getStringAttribute ("id") == "Master Gain")
                    parameter->setAttribute ("value", juce::jmap (heldGain.load(), -48.0, 12.0));
            state->setAttribute ("ProcessorState", parameters->toString());
        }
        plugin->setState (hosting::withPluginState (plugin->getState(), *state));
        holdGain = false;

        return ! wait || hosting::pumpUntil ([&]
        {
            const auto now = hosting::readPluginState (plugin->getState());
            const auto saved = now != nullptr ? juce::parseXML (now->getStringAttribute ("SpeakerActivity")) : nullptr;
            return saved != nullptr && saved->isEquivalentTo (activity.get(), false);
        }, 30000);
    };

    const auto probe = [&] (int channel)
    {
        probeChannel = channel;
        EXPECT_TRUE (hosting::pumpUntil ([&] { return probeChannel.load() < 0; }, 30000)) << "the audio thread never probed";
        return probeEnergy.load();
    };

    // Memory is compared in one and the same state: "Stereo" built and running with every
    // speaker heard. It is known to be when, after "LFE" (one speaker, on the first channel) was
    // heard alone, the second channel is heard and the third is not.
    const auto heapWithStereo = [&]
    {
        calm = true;
        EXPECT_TRUE (setActivity ([] { return true; }, true)) << "every speaker heard";
        choose ("LFE");
        EXPECT_TRUE (hosting::pumpUntil ([&] { return probe (0) > 1.0e-9 && probe (1) == 0.0; }, 60000)) << "LFE never took over";
        choose ("Stereo");
        EXPECT_TRUE (hosting::pumpUntil ([&] { return probe (1) > 1.0e-9 && probe (2) == 0.0; }, 60000)) << "Stereo never took over";
        const auto heap = heapInUseMegabytes();
        calm = false;
        return heap;
    };
    int layoutChanges = 0, activityChanges = 0;

    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        choose (layoutNames[random.nextInt (layoutNames.size())]);
        ++layoutChanges;

        if (random.nextInt (3) == 0 && setActivity ([&] { return random.nextInt (3) != 0; }, false))
            ++activityChanges;

        std::this_thread::sleep_for (std::chrono::milliseconds (150 + random.nextInt (300)));

        const auto resident = residentMegabytes();
        peakResident = std::max (peakResident, resident);
        if (warmHeap == 0.0 && juce::Time::getMillisecondCounterHiRes() > warmedUpAt)
        {
            warmHeap = heapWithStereo();
            warmResident = residentMegabytes();
        }
    }

    const auto finalHeap = heapWithStereo();
    const auto finalResident = residentMegabytes();
    stop = true;
    audio.join();

    const auto worstRatio = std::max (judges[0].worstRatio, judges[1].worstRatio);
    std::cout << "soak: " << soakSeconds() << " s, " << blocks.load() << " blocks, " << layoutChanges << " layout changes, "
              << activityChanges << " solo/mute changes, " << restarts.load() << " engine restarts; output peak " << peak.load()
              << ", largest step " << worstRatio << " of the click bound; with Stereo settled after warm-up and at the end: heap in use " << warmHeap << " and " << finalHeap
              << " MiB, resident " << warmResident << " and " << finalResident << " MiB (" << peakResident << " MiB at most)\n";

    EXPECT_GT (blocks.load(), 1000);
    EXPECT_GT (restarts.load(), 0);
    EXPECT_EQ (nonFinite.load(), 0) << "non-finite samples left the plug-in";
    EXPECT_EQ (overBound.load(), 0) << "samples beyond ±2.0 left the plug-in";
    EXPECT_EQ (judges[0].clicks + judges[1].clicks, 0) << "the first: " << judges[0].first << judges[1].first;
    EXPECT_GT (peak.load(), 0.0f);
    EXPECT_LT (finalHeap - warmHeap, 4.0) << "memory in use grew during the session";
}

} // namespace
} // namespace quorvane::test
