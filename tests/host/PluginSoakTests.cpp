#include "HostTestSupport.h"
#include "RawVst3Host.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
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

    std::vector<std::vector<float>> inputs (hostWidth, std::vector<float> (maxBlockSize));
    std::vector<std::vector<float>> outputs (2, std::vector<float> (maxBlockSize));
    std::vector<float*> inputPointers, outputPointers;
    for (auto& channel : inputs)
        inputPointers.push_back (channel.data());
    for (auto& channel : outputs)
        outputPointers.push_back (channel.data());

    // Low, quiet sines: the rendered output moves by far less than the click bound from one
    // sample to the next, while a switch without a fade jumps by a good part of its level.
    constexpr float amplitude = 0.02f;
    constexpr float clickBound = 0.05f;

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, restarts { 0 }, nonFinite { 0 }, overBound { 0 }, clicks { 0 };
    std::atomic<float> worstStep { 0.0f }, peak { 0.0f };
    juce::String firstClick; // written by the audio thread before it ends
    std::atomic<double> lastLayoutChangeMs { 0.0 }, lastStateMs { 0.0 };
    double lastZemToggleMs = 0.0;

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
        double gainValue = 0.8; // 0 dB
        float previous[2] = { 0.0f, 0.0f };
        bool continuous[2] = { false, false }; // per ear: a restart breaks the stream of both
        auto restartAt = juce::Time::getMillisecondCounterHiRes() + 3000.0;

        while (! stop.load())
        {
            // The host restarts its audio engine now and then: new buses, rate and block size.
            if (juce::Time::getMillisecondCounterHiRes() > restartAt)
            {
                plugin->setProcessing (false);
                plugin->setActive (false);
                configure (random, rate, blockSize);
                ++restarts;
                continuous[0] = continuous[1] = false;
                restartAt = juce::Time::getMillisecondCounterHiRes() + 2000.0 + random.nextInt (3000);
            }

            const auto length = random.nextInt (8) == 0 ? 1 + random.nextInt (blockSize) : blockSize;
            for (int ch = 0; ch < hostWidth; ++ch)
            {
                const auto frequency = 60.0 + 4.0 * ch;
                for (int i = 0; i < length; ++i)
                    inputs[static_cast<size_t> (ch)][static_cast<size_t> (i)]
                        = amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequency * static_cast<double> (position + i) / rate));
            }

            // Bursts of NaN and infinity in one channel. They reach the ears as the silence they
            // become: a step in the input itself, so that block is not judged for clicks.
            const auto burst = random.nextInt (50) == 0;
            if (burst)
            {
                const auto ch = static_cast<size_t> (random.nextInt (hostWidth));
                const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
                for (int i = 0; i < juce::jmin (length, 4); ++i)
                    inputs[ch][static_cast<size_t> (i)] = bad[random.nextInt (3)];
            }

            // Automation as a host draws it: the gain moves by at most 1 dB per change, in blocks
            // of 32 samples or more (the gain glides across one block, so a jump inside a
            // one-sample block is a step by design).
            changes.clear();
            if (length >= 32 && random.nextInt (4) == 0)
            {
                gainValue = juce::jlimit (0.5, 1.0, gainValue + (random.nextDouble() * 2.0 - 1.0) / 60.0); // -18 … +12 dB
                changes.add (masterGain, random.nextInt (length), gainValue);
            }
            if (random.nextInt (40) == 0)
            {
                changes.add (zemOn, 0, random.nextBool() ? 1.0 : 0.0);
                lastZemToggleMs = juce::Time::getMillisecondCounterHiRes();
            }

            plugin->process (inputPointers, outputPointers, length, vst::kRealtime, &changes);
            position += length;
            ++blocks;

            for (size_t ear = 0; ear < 2; ++ear)
            {
                for (int i = 0; i < length; ++i)
                {
                    const auto sample = outputs[ear][static_cast<size_t> (i)];
                    if (! std::isfinite (sample))
                    {
                        ++nonFinite;
                        continue;
                    }
                    if (std::abs (sample) > 2.0f)
                        ++overBound;
                    if (std::abs (sample) > peak.load())
                        peak = std::abs (sample);

                    const auto step = std::abs (sample - previous[ear]);
                    const auto judged = continuous[ear] && ! burst;
                    if (judged && step > worstStep.load())
                        worstStep = step;
                    if (judged && step > clickBound && clicks++ == 0)
                    {
                        const auto now = juce::Time::getMillisecondCounterHiRes();
                        firstClick << "step " << step << " from " << previous[ear] << " to " << sample << " (ear " << (int) ear << ") at sample " << i
                                   << " of a " << length << "-sample block, " << changes.getParameterCount() << " parameter changes in it, " << rate
                                   << " Hz; ms since layout change " << now - lastLayoutChangeMs.load() << ", state " << now - lastStateMs.load()
                                   << ", ZEM On " << now - lastZemToggleMs;
                    }

                    previous[ear] = sample;
                    continuous[ear] = true;
                }
            }

            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }

        plugin->setProcessing (false);
        plugin->setActive (false);
    });

    // The user's side: layouts every few hundred milliseconds, solo/mute now and then.
    juce::Random random (7);
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 1000.0 * soakSeconds();
    const auto warmedUpAt = juce::Time::getMillisecondCounterHiRes() + 10000.0;
    double warmResident = 0.0, peakResident = 0.0;

    double warmHeap = 0.0;

    // Memory is compared in one and the same state: "Stereo" chosen and settled.
    const auto heapWithStereo = [&]
    {
        plugin->setParamNormalized (channelConfig, plugin->normalisedChoice ("Channel Config", layoutNames.indexOf ("Stereo")));
        std::this_thread::sleep_for (std::chrono::milliseconds (1500));
        return heapInUseMegabytes();
    };
    int layoutChanges = 0, activityChanges = 0;

    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        const auto& name = layoutNames[random.nextInt (layoutNames.size())];
        plugin->setParamNormalized (channelConfig, plugin->normalisedChoice ("Channel Config", layoutNames.indexOf (name)));
        lastLayoutChangeMs = juce::Time::getMillisecondCounterHiRes();
        ++layoutChanges;

        if (random.nextInt (3) == 0)
        {
            if (auto state = hosting::readPluginState (plugin->getState()))
            {
                if (auto activity = juce::parseXML (state->getStringAttribute ("SpeakerActivity")))
                {
                    for (auto* layout : activity->getChildWithTagNameIterator ("SPEAKER-LAYOUT"))
                        for (auto* speaker : layout->getChildIterator())
                            speaker->setAttribute ("ACTIVE", random.nextInt (3) != 0 ? 1 : 0);
                    state->setAttribute ("SpeakerActivity", activity->toString());
                    plugin->setState (hosting::withPluginState (plugin->getState(), *state));
                    lastStateMs = juce::Time::getMillisecondCounterHiRes();
                    ++activityChanges;
                }
            }
        }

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

    std::cout << "soak: " << soakSeconds() << " s, " << blocks.load() << " blocks, " << layoutChanges << " layout changes, "
              << activityChanges << " solo/mute changes, " << restarts.load() << " engine restarts; output peak " << peak.load()
              << ", largest step " << worstStep.load() << "; with Stereo settled after warm-up and at the end: heap in use " << warmHeap << " and " << finalHeap
              << " MiB, resident " << warmResident << " and " << finalResident << " MiB (" << peakResident << " MiB at most)\n";

    EXPECT_GT (blocks.load(), 1000);
    EXPECT_GT (restarts.load(), 0);
    EXPECT_EQ (nonFinite.load(), 0) << "non-finite samples left the plug-in";
    EXPECT_EQ (overBound.load(), 0) << "samples beyond ±2.0 left the plug-in";
    EXPECT_EQ (clicks.load(), 0) << "steps above " << clickBound << ", the largest " << worstStep.load() << "; the first: " << firstClick;
    EXPECT_GT (peak.load(), 0.0f);
    EXPECT_LT (finalHeap - warmHeap, 4.0) << "memory in use grew during the session";
}

} // namespace
} // namespace quorvane::test
