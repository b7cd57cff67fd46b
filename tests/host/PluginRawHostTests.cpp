#include "HostTestSupport.h"
#include "RawVst3Host.h"
#include "support/AllocationCounter.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

// The built plug-in driven through the raw VST3 interfaces in the orders real DAWs use: the host
// negotiates arrangements, activates, processes on its own thread (offline faster than real
// time), sends parameter changes inside process(), sets states before and after activation.
namespace quorvane::test
{
namespace
{

namespace vst = Steinberg::Vst;
namespace arr = Steinberg::Vst::SpeakerArr;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int hostWidth = 24; // the channels the host saw at instantiation, and keeps passing

/** Index of a layout in the "Channel Config" choices (the chooser's order). */
int layoutIndex (const juce::String& name)
{
    return getExpectedLayoutNames().indexOf (juce::String::fromUTF8 (name.toRawUTF8()));
}

/** A raw plug-in with the host's buffers: `numInputs` and `numOutputs` channels of `maxBlock`
    samples, the block size it is prepared for and processes. */
class RawRig : public HostBuffers
{
public:
    RawRig (int numInputs = hostWidth, int numOutputs = 2, int maxBlock = blockSize)
        : HostBuffers (numInputs, numOutputs, maxBlock), length (maxBlock)
    {
        juce::String error;
        plugin = RawVst3Plugin::load (getBundle(), error);
        EXPECT_NE (plugin, nullptr) << error;
    }

    vst::ParamID parameter (const char* title) const
    {
        const auto id = plugin->findParameter (title);
        EXPECT_TRUE (id.has_value()) << title;
        return id.value_or (0);
    }

    double layoutValue (const juce::String& name) const { return plugin->normalisedChoice ("Channel Config", layoutIndex (name)); }

    /** setupProcessing, arrangements, bus activation, setActive, setProcessing. */
    void start (vst::SpeakerArrangement input, vst::SpeakerArrangement output, Steinberg::int32 mode = vst::kRealtime)
    {
        ASSERT_TRUE (plugin->setupProcessing (mode, length, sampleRate));
        ASSERT_TRUE (plugin->setArrangements (input, output));
        ASSERT_TRUE (plugin->activateBuses (true, true));
        ASSERT_TRUE (plugin->setActive (true));
        ASSERT_TRUE (plugin->setProcessing (true));
    }

    void clearInputs()
    {
        for (auto& channel : inputs)
            std::fill (channel.begin(), channel.end(), 0.0f);
    }

    Steinberg::tresult process (Steinberg::int32 mode = vst::kRealtime, ParameterChanges* changes = nullptr, vst::ProcessContext* context = nullptr)
    {
        return plugin->process (inputPointers, outputPointers, length, mode, changes, nullptr, context);
    }

    /** Both ears' energy past the first millisecond over a quarter second after an impulse in
        host input channel `channel` (after a quarter second of silence): whether that channel's
        speaker is heard, and where. */
    std::pair<double, double> probe (int channel, Steinberg::int32 mode = vst::kRealtime)
    {
        double energy[2] = { 0.0, 0.0 };
        const auto numBlocks = static_cast<int> (std::ceil (0.25 * sampleRate / blockSize));
        const auto skip = static_cast<int> (std::ceil (0.001 * sampleRate));

        // Whatever played before dies away first.
        clearInputs();
        for (int block = 0; block < numBlocks; ++block)
            process (mode);

        for (int block = 0; block < numBlocks; ++block)
        {
            clearInputs();
            if (block == 0)
                inputs[static_cast<size_t> (channel)][0] = 1.0f;

            EXPECT_EQ (process (mode), Steinberg::kResultTrue);

            for (size_t ear = 0; ear < 2; ++ear)
                for (int i = block == 0 ? skip : 0; i < blockSize; ++i)
                    energy[ear] += static_cast<double> (outputs[ear][static_cast<size_t> (i)]) * outputs[ear][static_cast<size_t> (i)];
        }

        return { energy[0], energy[1] };
    }

    /** Both ears' energy over the next `numBlocks` blocks with noise in host input channel
        `channel` only, from the first of them on. */
    std::pair<double, double> listen (int channel, int numBlocks, Steinberg::int32 mode = vst::kRealtime)
    {
        juce::Random random (42);
        double energy[2] = { 0.0, 0.0 };

        for (int block = 0; block < numBlocks; ++block)
        {
            clearInputs();
            for (auto& sample : inputs[static_cast<size_t> (channel)])
                sample = random.nextFloat() * 0.2f - 0.1f;

            EXPECT_EQ (process (mode), Steinberg::kResultTrue);

            for (size_t ear = 0; ear < 2; ++ear)
                for (const auto sample : outputs[ear])
                    energy[ear] += static_cast<double> (sample) * sample;
        }

        return { energy[0], energy[1] };
    }

    /** Processes in real time until an impulse in `channel` is heard in both ears (or not at all,
        with `heard` false), as a host keeps processing while the plug-in switches layouts. */
    bool waitUntil (int channel, bool heard, int timeoutMs = 20000)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        while (juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            const auto [left, right] = probe (channel);
            if (heard ? (left > 1e-9 && right > 1e-9) : (left + right == 0.0))
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return false;
    }

    int length; // the host's block size
    std::unique_ptr<RawVst3Plugin> plugin;
};

/** The plug-in's state with "Channel Config" set to the layout called `name`. */
juce::MemoryBlock stateWithLayout (RawVst3Plugin& plugin, const juce::String& name)
{
    const auto state = plugin.getState();
    auto pluginState = hosting::readPluginState (state);
    EXPECT_NE (pluginState, nullptr);
    auto parameters = juce::parseXML (pluginState->getStringAttribute ("ProcessorState"));
    for (auto* param : parameters->getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == "Channel Config")
            param->setAttribute ("value", layoutIndex (name));
    pluginState->setAttribute ("ProcessorState", parameters->toString());
    return hosting::withPluginState (state, *pluginState);
}

// A host that narrows the input with setBusArrangements but keeps passing the 24 channels it
// saw at instantiation (the VST3 rules allow a wider bus) must get rendered audio, not silence.
// Output channels beyond the negotiated pair are cleared.
TEST (PluginRawHost, NarrowedArrangementWithTheOldBufferWidthIsRendered)
{
    RawRig rig (hostWidth, 4);
    ASSERT_NE (rig.plugin, nullptr);
    rig.start (arr::k51, arr::kStereo);

    ParameterChanges changes;
    changes.add (rig.parameter ("Channel Config"), 0, rig.layoutValue ("5.1ch"));
    EXPECT_EQ (rig.process (vst::kRealtime, &changes), Steinberg::kResultTrue);

    // Host order L R C LFE Ls Rs: the left speaker is heard louder on the left.
    ASSERT_TRUE (rig.waitUntil (4, true)) << "the narrowed bus is never rendered";
    const auto [left, right] = rig.probe (0);
    EXPECT_GT (left, 2.0 * right);
    EXPECT_GT (right, 0.0);

    // Channels beyond the negotiated six are not speakers.
    for (const auto channel : { 6, 12, 23 })
        EXPECT_EQ (rig.probe (channel), std::make_pair (0.0, 0.0)) << "host channel " << channel;

    // Extra host output channels hold garbage from the host; they must come back silent.
    for (size_t channel = 2; channel < 4; ++channel)
        std::fill (rig.outputs[channel].begin(), rig.outputs[channel].end(), 0.75f);
    rig.clearInputs();
    rig.process();
    for (size_t channel = 2; channel < 4; ++channel)
        for (const auto sample : rig.outputs[channel])
            ASSERT_EQ (sample, 0.0f) << "output channel " << channel;
}

// What VST3 allows and DAWs do: blocks of 0 samples, parameter flushes without audio,
// processing toggled between blocks, and a deactivated input bus with null channel pointers.
TEST (PluginRawHost, EdgeCallsAreAnsweredAndNeverBreakTheAudio)
{
    RawRig rig (6, 2);
    ASSERT_NE (rig.plugin, nullptr);
    ASSERT_TRUE (rig.plugin->setParamNormalized (rig.parameter ("Channel Config"), rig.layoutValue ("5.1ch")));
    rig.start (arr::k51, arr::kStereo);
    const auto [firstLeft, firstRight] = rig.listen (1, 10);
    EXPECT_GT (firstRight, 2.0 * firstLeft) << "5.1ch renders from the first block after activation";

    // A block of 0 samples, with and without buffers.
    EXPECT_EQ (rig.plugin->process (rig.inputPointers, rig.outputPointers, 0), Steinberg::kResultTrue);
    std::vector<float*> none;
    EXPECT_EQ (rig.plugin->process (none, none, 0), Steinberg::kResultTrue);

    // setProcessing toggled between blocks, as hosts do on transport stops.
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE (rig.plugin->setProcessing (false));
        ASSERT_TRUE (rig.plugin->setProcessing (true));
        const auto [left, right] = rig.probe (1);
        EXPECT_GT (right, 2.0 * left) << "round " << round;
    }

    // Input bus deactivated: the host passes no input channel memory at all.
    ASSERT_TRUE (rig.plugin->setProcessing (false));
    ASSERT_TRUE (rig.plugin->setActive (false));
    ASSERT_TRUE (rig.plugin->activateBuses (false, true));
    ASSERT_TRUE (rig.plugin->setActive (true));
    ASSERT_TRUE (rig.plugin->setProcessing (true));

    std::vector<float*> nullInputs (6, nullptr);
    for (int block = 0; block < 20; ++block)
    {
        for (auto& channel : rig.outputs)
            std::fill (channel.begin(), channel.end(), 0.5f);
        EXPECT_EQ (rig.plugin->process (nullInputs, rig.outputPointers, blockSize), Steinberg::kResultTrue);
        for (const auto& channel : rig.outputs)
            for (const auto sample : channel)
                ASSERT_TRUE (std::isfinite (sample) && std::abs (sample) <= 2.0f);
    }
}

// The VST3 rules forbid a block longer than the maximum announced in setupProcessing, and some
// hosts send one anyway: the announced number of samples is rendered, the rest of the output is
// silence, nothing is written past the plug-in's buffers (the sanitizer build would stop here),
// and the blocks after it are rendered as before.
TEST (PluginRawHost, ABlockLongerThanAnnouncedIsRenderedUpToTheAnnouncedLength)
{
    constexpr int announced = 256, handedOver = 1024;
    RawRig rig (2, 2, handedOver);
    ASSERT_NE (rig.plugin, nullptr);
    ASSERT_TRUE (rig.plugin->setupProcessing (vst::kRealtime, announced, sampleRate));
    ASSERT_TRUE (rig.plugin->setArrangements (arr::kStereo, arr::kStereo));
    ASSERT_TRUE (rig.plugin->activateBuses (true, true));
    ASSERT_TRUE (rig.plugin->setActive (true));
    ASSERT_TRUE (rig.plugin->setProcessing (true));

    juce::Random random (3);
    const auto fill = [&]
    {
        for (auto& channel : rig.inputs)
            for (auto& sample : channel)
                sample = 0.2f * (random.nextFloat() - 0.5f);
        for (auto& channel : rig.outputs)
            std::fill (channel.begin(), channel.end(), 0.75f); // what the host's buffer held
    };
    const auto energy = [&] (int from, int to)
    {
        double sum = 0.0;
        for (const auto& channel : rig.outputs)
            for (int i = from; i < to; ++i)
                sum += static_cast<double> (channel[static_cast<size_t> (i)]) * channel[static_cast<size_t> (i)];
        return sum;
    };

    fill();
    ASSERT_EQ (rig.plugin->process (rig.inputPointers, rig.outputPointers, handedOver), Steinberg::kResultTrue);
    EXPECT_GT (energy (0, announced), 1.0e-4);
    EXPECT_EQ (energy (announced, handedOver), 0.0) << "past the announced length";

    for (int block = 0; block < 4; ++block)
    {
        fill();
        ASSERT_EQ (rig.plugin->process (rig.inputPointers, rig.outputPointers, announced), Steinberg::kResultTrue);
        EXPECT_GT (energy (0, announced), 1.0e-4) << "block " << block;
        for (const auto& channel : rig.outputs)
            for (int i = 0; i < announced; ++i)
                ASSERT_TRUE (std::isfinite (channel[static_cast<size_t> (i)]) && std::abs (channel[static_cast<size_t> (i)]) <= 2.0f);
    }
}

// A state set before activation is in force in the first block; one set while processing
// takes over soon after, with the rendering following it.
TEST (PluginRawHost, StateSetBeforeAndAfterActivationIsRendered)
{
    RawRig rig (8, 2);
    ASSERT_NE (rig.plugin, nullptr);
    const auto sevenOne = stateWithLayout (*rig.plugin, "7.1ch");
    const auto stereo = stateWithLayout (*rig.plugin, "Stereo");

    ASSERT_TRUE (rig.plugin->setState (sevenOne));
    rig.start (arr::k71Cine, arr::kStereo);

    // 7.1ch's fifth speaker is on the left side; "Stereo" has no fifth speaker.
    const auto [left, right] = rig.listen (4, 10);
    EXPECT_GT (left, 2.0 * right) << "the first block after activation renders the restored layout";
    EXPECT_GT (right, 0.0);

    ASSERT_TRUE (rig.plugin->setState (stereo));
    EXPECT_TRUE (rig.waitUntil (4, false)) << "the state set while processing never took over";
    EXPECT_TRUE (rig.waitUntil (1, true));
}

/** A state with every part changed from the defaults: "7.1ch", -7.5 dB, rendering off, the dark
    skin, and 7.1ch's centre muted. */
juce::MemoryBlock customisedState (RawVst3Plugin& plugin)
{
    const auto base = stateWithLayout (plugin, "7.1ch");
    auto pluginState = hosting::readPluginState (base);

    auto parameters = juce::parseXML (pluginState->getStringAttribute ("ProcessorState"));
    for (auto* param : parameters->getChildWithTagNameIterator ("PARAM"))
    {
        if (param->getStringAttribute ("id") == "Master Gain")
            param->setAttribute ("value", -7.5);
        if (param->getStringAttribute ("id") == "ZEM On")
            param->setAttribute ("value", 0.0);
    }
    pluginState->setAttribute ("ProcessorState", parameters->toString());

    auto config = juce::parseXML (pluginState->getStringAttribute ("ConfigState"));
    config->setAttribute ("isDark", 1);
    pluginState->setAttribute ("ConfigState", config->toString());

    auto activity = juce::parseXML (pluginState->getStringAttribute ("SpeakerActivity"));
    for (auto* layout : activity->getChildIterator())
        if (layout->getStringAttribute ("LABEL") == "7.1ch")
            for (auto* speaker : layout->getChildIterator())
                if (speaker->getStringAttribute ("LABEL") == "C")
                    speaker->setAttribute ("ACTIVE", 0);
    pluginState->setAttribute ("SpeakerActivity", activity->toString());

    return hosting::withPluginState (base, *pluginState);
}

// A host that sets a state and at once reads it back, reads a parameter, duplicates the plug-in
// or saves the project must get the state it set, whichever of its threads it calls from (a
// project loads on one, a preset browser may use another). The plug-in's own message thread
// restores its value trees later; what the host reads must not change when it does.
TEST (PluginRawHost, StateIsInForceWhenSetStateReturns)
{
    RawRig source (8, 2);
    ASSERT_NE (source.plugin, nullptr);
    const auto state = customisedState (*source.plugin);

    for (const bool fromAnotherThread : { false, true })
    {
        SCOPED_TRACE (fromAnotherThread ? "set from a thread of the host's own" : "set from the thread that loaded the plug-in");
        RawRig rig (8, 2);
        ASSERT_NE (rig.plugin, nullptr);
        const auto fresh = rig.plugin->getState();
        const auto freshGain = rig.plugin->getParamNormalized (rig.parameter ("Master Gain"));

        juce::MemoryBlock readBack;
        std::map<juce::String, double> shown;
        const auto load = [&]
        {
            EXPECT_TRUE (rig.plugin->setState (state));
            readBack = rig.plugin->getState();
            for (const auto* title : { "Channel Config", "Master Gain", "ZEM On" })
                shown[title] = rig.plugin->getParamNormalized (rig.parameter (title));
        };

        if (fromAnotherThread)
            std::thread (load).join();
        else
            load();

        ASSERT_NE (readBack, fresh);
        const auto read = hosting::readPluginState (readBack);
        ASSERT_NE (read, nullptr);
        EXPECT_EQ (parameterValue (*read, "Channel Config").getIntValue(), layoutIndex ("7.1ch"));
        EXPECT_EQ (parameterValue (*read, "Master Gain").getFloatValue(), -7.5f);
        EXPECT_EQ (parameterValue (*read, "ZEM On").getFloatValue(), 0.0f);
        EXPECT_EQ (juce::parseXML (read->getStringAttribute ("ConfigState"))->getStringAttribute ("isDark"), "1");
        EXPECT_TRUE (read->getStringAttribute ("SpeakerActivity").contains ("LABEL=\"C\" ACTIVE=\"0\""));

        EXPECT_NEAR (shown["Channel Config"], rig.layoutValue ("7.1ch"), 1.0e-6);
        EXPECT_DOUBLE_EQ (shown["ZEM On"], 0.0);
        EXPECT_NE (shown["Master Gain"], freshGain);

        // Once the message thread has restored it, the same bytes.
        for (int i = 0; i < 20; ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (25));
            ASSERT_EQ (rig.plugin->getState(), readBack) << "after " << 25 * (i + 1) << " ms";
        }
    }
}

// An offline bounce right after loading starts at full level: an impulse in the first sample, or
// 50 ms in, is rendered as loud as one a second later (there is nothing to fade in from).
TEST (PluginRawHost, OfflineBounceAfterLoadingStartsAtFullLevel)
{
    const auto renderImpulseAt = [] (long position)
    {
        RawRig rig (8, 2);
        EXPECT_NE (rig.plugin, nullptr);
        if (rig.plugin == nullptr)
            return std::vector<float>();
        rig.plugin->setParamNormalized (rig.parameter ("Channel Config"), rig.layoutValue ("7.1ch"));
        rig.start (arr::k71Cine, arr::kStereo, vst::kOffline);

        std::vector<float> left;
        const auto length = position + static_cast<long> (0.3 * sampleRate);
        for (long start = 0; start < length; start += blockSize)
        {
            rig.clearInputs();
            if (position >= start && position < start + blockSize)
                rig.inputs[4][static_cast<size_t> (position - start)] = 1.0f;
            rig.process (vst::kOffline);
            left.insert (left.end(), rig.outputs[0].begin(), rig.outputs[0].end());
        }

        return std::vector<float> (left.begin() + position, left.begin() + length);
    };

    const auto energy = [] (const std::vector<float>& samples)
    {
        double sum = 0.0;
        for (const auto sample : samples)
            sum += static_cast<double> (sample) * sample;
        return sum;
    };

    const auto later = renderImpulseAt (48000);
    ASSERT_GT (energy (later), 0.0);

    for (const long position : { 0L, 2400L })
    {
        const auto response = renderImpulseAt (position);
        const auto ratioDb = 10.0 * std::log10 (energy (response) / energy (later));
        EXPECT_NEAR (ratioDb, 0.0, 0.01) << "impulse at sample " << position;
        std::cout << "impulse at sample " << position << " of an offline bounce: " << ratioDb << " dB against one at 1 s\n";
    }
}

// A layout change while the transport plays still fades out, switches and fades back in: the
// output dips to silence and no sample steps further than the steady sine does.
TEST (PluginRawHost, LayoutChangeDuringPlaybackStillFades)
{
    RawRig rig (8, 2);
    ASSERT_NE (rig.plugin, nullptr);
    rig.plugin->setParamNormalized (rig.parameter ("Channel Config"), rig.layoutValue ("Stereo"));
    rig.start (arr::k71Cine, arr::kStereo);

    std::vector<float> left;
    double phase = 0.0;
    const auto play = [&] (ParameterChanges* changes)
    {
        rig.clearInputs();
        for (auto& sample : rig.inputs[0])
        {
            sample = 0.25f * static_cast<float> (std::sin (phase));
            phase += juce::MathConstants<double>::twoPi * 440.0 / sampleRate;
        }
        rig.process (vst::kRealtime, changes);
        left.insert (left.end(), rig.outputs[0].begin(), rig.outputs[0].end());
        std::this_thread::sleep_for (std::chrono::milliseconds (5)); // leaves the plug-in's timers time
    };

    for (int block = 0; block < 40; ++block)
        play (nullptr);

    const auto steadyRms = juce::AudioBuffer<float> (std::vector<float*> { left.data() + left.size() - blockSize }.data(), 1, blockSize).getRMSLevel (0, 0, blockSize);
    ASSERT_GT (steadyRms, 0.01f);

    ParameterChanges change;
    change.add (rig.parameter ("Channel Config"), 0, rig.layoutValue ("7.1ch"));
    play (&change);

    // Until the output has dipped below 1 % and come back above half its level (safety net 20 s).
    const auto changedAt = left.size();
    bool dipped = false, back = false;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 20000.0;
    while (! back && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        play (nullptr);
        const auto rms = juce::AudioBuffer<float> (std::vector<float*> { left.data() + left.size() - blockSize }.data(), 1, blockSize).getRMSLevel (0, 0, blockSize);
        dipped = dipped || rms < 0.01f * steadyRms;
        back = dipped && rms > 0.5f * steadyRms;
    }

    ASSERT_TRUE (dipped) << "the layout changed without fading out";
    ASSERT_TRUE (back) << "the new layout never faded in";
    for (int block = 0; block < 20; ++block)
        play (nullptr);

    const auto maxStep = [&left] (size_t from, size_t to)
    {
        float step = 0.0f;
        for (auto i = from + 1; i < to; ++i)
            step = std::max (step, std::abs (left[i] - left[i - 1]));
        return step;
    };
    const auto steady = std::max (maxStep (0, changedAt), maxStep (left.size() - 10 * blockSize, left.size()));
    EXPECT_LE (maxStep (changedAt - blockSize, left.size()), steady * 1.05f + 1.0e-3f);
}

// An offline bounce right after loading: the host renders on its own thread as fast as it can
// while nothing else happens. Noise plays in 7.1ch's left side speaker, which nothing but the
// renderer brings to the ears: the first sample that reaches them tells when rendering began.
TEST (PluginRawHost, OfflineBounceIsRenderedFromTheFirstSample)
{
    RawRig rig (8, 2);
    ASSERT_NE (rig.plugin, nullptr);
    ASSERT_TRUE (rig.plugin->setParamNormalized (rig.parameter ("Channel Config"), rig.layoutValue ("7.1ch")));
    rig.start (arr::k71Cine, arr::kStereo, vst::kOffline);

    constexpr long totalSamples = 180L * 48000L;
    long firstHeard = -1;
    double wallSeconds = 0.0;

    std::thread bounce ([&]
    {
        juce::Random random (3);
        const auto start = std::chrono::steady_clock::now();
        for (long position = 0; position < totalSamples && firstHeard < 0; position += blockSize)
        {
            rig.clearInputs();
            for (auto& sample : rig.inputs[4])
                sample = random.nextFloat() * 0.2f - 0.1f;
            rig.process (vst::kOffline);

            for (int i = 0; i < blockSize && firstHeard < 0; ++i)
                if (rig.outputs[0][static_cast<size_t> (i)] != 0.0f)
                    firstHeard = position + i;
        }
        wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    });
    bounce.join();

    // The direct sound of a speaker arrives at the ear about a millisecond after it leaves.
    ASSERT_GE (firstHeard, 0) << "nothing of 180 s of audio was rendered (bounced in " << wallSeconds << " s)";
    EXPECT_LT (firstHeard, static_cast<long> (0.002 * sampleRate)) << "the first rendered sample came after " << firstHeard << " samples";
    std::cout << "first rendered sample of the offline bounce: " << firstHeard << " samples (" << 1000.0 * firstHeard / sampleRate << " ms)\n";
}

// A host that sets "Channel Config" inside process() while its transport plays: the plug-in
// allocates nothing there, corrects a layout that does not fit on its message thread, and
// tells the host of the correction.
TEST (PluginRawHost, LayoutChangeInsideProcessAllocatesNothingAndTheCorrectionReachesTheHost)
{
    RawRig rig (6, 2);
    ASSERT_NE (rig.plugin, nullptr);
    const auto channelConfig = rig.parameter ("Channel Config");
    ASSERT_TRUE (rig.plugin->setParamNormalized (channelConfig, rig.layoutValue ("5.1ch")));
    rig.start (arr::k51, arr::kStereo);
    ASSERT_TRUE (rig.waitUntil (4, true));

    vst::ProcessContext playing {};
    playing.state = vst::ProcessContext::kPlaying | vst::ProcessContext::kTempoValid;
    playing.sampleRate = sampleRate;
    playing.tempo = 120.0;

    ParameterChanges changes;
    changes.add (channelConfig, 17, rig.layoutValue ("7.1ch")); // eight speakers on a six-channel bus
    rig.clearInputs();

    {
        ScopedAllocationCounter counter;
        rig.process (vst::kRealtime, &changes, &playing);
        for (int block = 0; block < 20; ++block)
        {
            playing.projectTimeSamples += blockSize;
            rig.process (vst::kRealtime, nullptr, &playing);
        }
        EXPECT_EQ (counter.getCount(), 0) << "allocations on the audio thread";
    }

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000;
    while (rig.plugin->lastEditedValue (channelConfig) != std::optional<double> (rig.layoutValue ("Stereo"))
           && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        rig.process (vst::kRealtime, nullptr, &playing);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    EXPECT_EQ (rig.plugin->lastEditedValue (channelConfig), std::optional<double> (rig.layoutValue ("Stereo")))
        << "the host never heard that 7.1ch was replaced";
    EXPECT_TRUE (rig.waitUntil (4, false)) << "still rendering a fifth speaker";
    EXPECT_TRUE (rig.waitUntil (0, true));
}

/** `depth` nested elements, as text. */
juce::String nestedDocument (int depth)
{
    juce::String text;
    text.preallocateBytes (static_cast<size_t> (depth) * 8 + 16);
    for (int i = 0; i < depth; ++i)
        text << "<a>";
    for (int i = 0; i < depth; ++i)
        text << "</a>";
    return text;
}

/** The value of parameter `id` in a "PluginState" element, as saved. */
juce::String savedParameter (const juce::XmlElement& pluginState, const juce::String& id)
{
    if (const auto parameters = juce::parseXML (pluginState.getStringAttribute ("ProcessorState")))
        for (auto* param : parameters->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == id)
                return param->getStringAttribute ("value");
    return {};
}

/** Whether the first speaker of `layout` is heard, as saved in a "PluginState" element. */
bool firstSpeakerActive (const juce::XmlElement& pluginState, const juce::String& layout)
{
    if (const auto activity = juce::parseXML (pluginState.getStringAttribute ("SpeakerActivity")))
        for (auto* element : activity->getChildWithTagNameIterator ("SPEAKER-LAYOUT"))
            if (element->getStringAttribute ("LABEL") == layout)
                if (auto* speaker = element->getChildByName ("SPEAKER"))
                    return speaker->getBoolAttribute ("ACTIVE");
    return true;
}

/** `pluginState` with the first speaker of `layout` muted; with `onlyThatLayout`, every other
    layout is left out of the activity part. */
void muteFirstSpeaker (juce::XmlElement& pluginState, const juce::String& layout, bool onlyThatLayout)
{
    auto activity = juce::parseXML (pluginState.getStringAttribute ("SpeakerActivity"));
    if (activity == nullptr)
        return;
    for (auto* element = activity->getFirstChildElement(); element != nullptr;)
    {
        auto* next = element->getNextElement();
        if (element->getStringAttribute ("LABEL") == layout)
        {
            if (auto* speaker = element->getChildByName ("SPEAKER"))
                speaker->setAttribute ("ACTIVE", 0);
        }
        else if (onlyThatLayout)
        {
            activity->removeChildElement (element, true);
        }
        element = next;
    }
    pluginState.setAttribute ("SpeakerActivity", activity->toString());
}

// Saved states a host may hand over from a damaged or hostile project: nesting deep enough to
// overflow a recursive XML reader (in a part, and in the whole document), and a block so large
// that reading it would stall the plug-in's message thread. Nothing is restored from them: each
// carries another layout, gain, skin and solo state in the parts it does not break, and none of
// these arrives. The plug-in goes on working and restores the next good state at once.
TEST (PluginRawHost, DeeplyNestedAndOversizedStatesAreRefusedWithoutHarm)
{
    RawRig rig (8, 2);
    ASSERT_NE (rig.plugin, nullptr);
    const auto good = stateWithLayout (*rig.plugin, "7.1ch");
    rig.start (arr::k71Cine, arr::kStereo);

    const auto current = rig.plugin->getState();
    const auto pluginState = hosting::readPluginState (current);
    ASSERT_NE (pluginState, nullptr);
    const auto layoutBefore = savedParameter (*pluginState, "Channel Config");
    const auto gainBefore = savedParameter (*pluginState, "Master Gain");
    ASSERT_TRUE (firstSpeakerActive (*pluginState, "Stereo"));
    ASSERT_TRUE (firstSpeakerActive (*pluginState, "LFE2ch"));

    // Valid in every part, and different from the current state in each.
    juce::XmlElement changed (*pluginState);
    {
        auto parameters = juce::parseXML (changed.getStringAttribute ("ProcessorState"));
        ASSERT_NE (parameters, nullptr);
        for (auto* param : parameters->getChildWithTagNameIterator ("PARAM"))
        {
            if (param->getStringAttribute ("id") == "Channel Config")
                param->setAttribute ("value", layoutIndex (layoutBefore == juce::String (layoutIndex ("5.1ch")) ? "LCR" : "5.1ch"));
            if (param->getStringAttribute ("id") == "Master Gain")
                param->setAttribute ("value", -18.0);
        }
        changed.setAttribute ("ProcessorState", parameters->toString());
        changed.setAttribute ("ConfigState", "<ConfigState isDark=\"1\"/>");
        muteFirstSpeaker (changed, "Stereo", false);
    }

    const auto withPart = [&] (const char* part, const juce::String& text)
    {
        juce::XmlElement hostile (changed);
        hostile.setAttribute (part, text);
        return hosting::withPluginState (current, hostile);
    };

    for (const auto* part : { "SpeakerActivity", "ProcessorState", "ConfigState" })
        rig.plugin->setState (withPart (part, nestedDocument (10000)));

    rig.plugin->setState (withPart ("SpeakerActivity", nestedDocument (100000)));

    // The changed state, whole, but padded to a megabyte.
    {
        juce::XmlElement padded (changed);
        padded.setAttribute ("Padding", juce::String::repeatedString ("x", 1024 * 1024));
        rig.plugin->setState (hosting::withPluginState (current, padded));
    }

    // The whole document nested, in JUCE's binary XML wrapper.
    juce::MemoryBlock whole;
    {
        const auto utf8 = (juce::String ("<PluginState>") + nestedDocument (30000) + "</PluginState>").toStdString();
        juce::MemoryOutputStream out (whole, false);
        out.writeInt (0x21324356);
        out.writeInt (static_cast<int> (utf8.size() + 1));
        out.write (utf8.data(), utf8.size() + 1);
    }
    ASSERT_LT (whole.getSize(), 256u * 1024u) << "small enough to be read, deep enough to be refused";
    rig.plugin->setState (whole);

    // A good state that changes one solo state only; once it is in force, every state set
    // before it has been dealt with.
    {
        juce::XmlElement marker ("PluginState");
        marker.setAttribute ("SpeakerActivity", pluginState->getStringAttribute ("SpeakerActivity"));
        muteFirstSpeaker (marker, "LFE2ch", true);
        rig.plugin->setState (hosting::withPluginState (current, marker));
    }

    std::unique_ptr<juce::XmlElement> after;
    ASSERT_TRUE (hosting::pumpUntil ([&]
    {
        after = hosting::readPluginState (rig.plugin->getState());
        return after != nullptr && ! firstSpeakerActive (*after, "LFE2ch");
    }, 30000)) << "the good state after the refused ones was never restored";

    EXPECT_EQ (savedParameter (*after, "Channel Config"), layoutBefore);
    EXPECT_EQ (savedParameter (*after, "Master Gain"), gainBefore);
    EXPECT_FALSE (juce::parseXML (after->getStringAttribute ("ConfigState"))->getBoolAttribute ("isDark"));
    EXPECT_TRUE (firstSpeakerActive (*after, "Stereo"));

    rig.plugin->setState (good);
    EXPECT_TRUE (rig.waitUntil (4, true, 5000)) << "the plug-in stopped restoring states";
}

/** The largest step between neighbouring samples of `signal` over [from, to). */
float largestStep (const std::vector<float>& signal, size_t from, size_t to)
{
    float result = 0.0f;
    for (size_t i = juce::jmax<size_t> (from, 1); i < juce::jmin (to, signal.size()); ++i)
        result = juce::jmax (result, std::abs (signal[i] - signal[i - 1]));
    return result;
}

float peakOf (const std::vector<float>& signal, size_t from, size_t to)
{
    float result = 0.0f;
    for (size_t i = from; i < juce::jmin (to, signal.size()); ++i)
        result = juce::jmax (result, std::abs (signal[i]));
    return result;
}

/** A rig on a 5.1 bus playing a steady 220 Hz sine at -20 dBFS on every channel, which records
    what both ears and the first two input channels carry, and switches the host's bypass
    inside process() as a DAW's insert slot does. */
struct BypassRig : RawRig
{
    explicit BypassRig (int maxBlock) : RawRig (6, 2, maxBlock)
    {
        if (plugin == nullptr)
            return;
        bypass = plugin->findBypassParameter().value_or (0);
        EXPECT_TRUE (plugin->findBypassParameter().has_value()) << "no parameter flagged as the bypass";
        EXPECT_TRUE (plugin->setParamNormalized (parameter ("Channel Config"), layoutValue ("5.1ch")));
        start (arr::k51, arr::kStereo);
    }

    /** At least `seconds` of the sine, the bypass set to `bypassValue` in the first block. */
    void play (double seconds, std::optional<double> bypassValue = {})
    {
        const auto end = position + static_cast<long> (seconds * sampleRate);
        for (bool first = true; position < end; first = false)
        {
            for (auto& channel : inputs)
                for (size_t i = 0; i < channel.size(); ++i)
                    channel[i] = amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 220.0 * static_cast<double> (position + static_cast<long> (i)) / sampleRate));

            changes.clear();
            if (first && bypassValue.has_value())
                changes.add (bypass, 0, *bypassValue);

            {
                ScopedAllocationCounter counter;
                process (vst::kRealtime, &changes);
                allocations += counter.getCount();
            }

            for (size_t ear = 0; ear < 2; ++ear)
            {
                ears[ear].insert (ears[ear].end(), outputs[ear].begin(), outputs[ear].end());
                dry[ear].insert (dry[ear].end(), inputs[ear].begin(), inputs[ear].end());
            }
            position += length;
        }
    }

    static constexpr float amplitude = 0.1f;
    vst::ParamID bypass = 0;
    ParameterChanges changes;
    long position = 0;
    long allocations = 0;
    std::vector<float> ears[2], dry[2];
};

// A DAW's bypass button, set inside process(): the output crossfades to the first two input
// channels and back, as "ZEM On" does, with no step beyond what the steady signals on either
// side make, at zero latency, without allocating, and without touching "ZEM On" itself. The
// block sizes take the crossfade across many blocks, a few, and within one.
TEST (PluginRawHost, HostBypassCrossfadesToTheDryPairAndBackWithoutAClick)
{
    for (const int length : { 1, 64, 4096 })
    {
        SCOPED_TRACE (juce::String ("blocks of ") + juce::String (length) + " samples");
        BypassRig rig (length);
        ASSERT_NE (rig.plugin, nullptr);
        const auto zemOn = rig.parameter ("ZEM On");

        // Long enough for the speakers' fade-in after the build, and for each 50 ms crossfade.
        rig.play (0.3);
        rig.allocations = 0;
        const auto engagedAt = rig.ears[0].size();
        rig.play (0.25, 1.0);
        const auto releasedAt = rig.ears[0].size();
        EXPECT_EQ (rig.plugin->processor().getLatencySamples(), 0u) << "bypassed";
        rig.play (0.25, 0.0);
        const auto end = rig.ears[0].size();
        EXPECT_EQ (rig.plugin->processor().getLatencySamples(), 0u) << "rendering";

        EXPECT_EQ (rig.allocations, 0) << "allocations on the audio thread while engaging and releasing the bypass";
        EXPECT_FALSE (rig.plugin->lastEditedValue (zemOn).has_value()) << "the bypass reached the host as a change of ZEM On";
        const auto state = hosting::readPluginState (rig.plugin->getState());
        ASSERT_NE (state, nullptr);
        const auto parameters = juce::parseXML (state->getStringAttribute ("ProcessorState"));
        ASSERT_NE (parameters, nullptr);
        for (auto* param : parameters->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == "ZEM On")
                EXPECT_EQ (param->getDoubleAttribute ("value", -1.0), 1.0) << "the bypass reached the saved ZEM On";

        const auto tenth = static_cast<size_t> (0.1 * sampleRate);
        float worst[2] = {}, steady = 0.0f;
        for (size_t ear = 0; ear < 2; ++ear)
        {
            const auto& out = rig.ears[ear];

            // Settled while bypassed: the input's own channel, sample for sample (no delay).
            for (auto i = releasedAt - tenth; i < releasedAt; ++i)
                ASSERT_NEAR (out[i], rig.dry[ear][i], 1.0e-6f) << "bypassed output, ear " << ear << ", sample " << i;

            // Rendering differs from the dry pair, so the comparisons above mean something.
            double difference = 0.0;
            for (auto i = engagedAt - tenth; i < engagedAt; ++i)
                difference += std::abs (out[i] - rig.dry[ear][i]);
            EXPECT_GT (difference / static_cast<double> (tenth), 0.01 * BypassRig::amplitude) << "ear " << ear << " is not rendered";

            // A 50 ms linear crossfade adds, per sample, at most both sides' levels over its
            // length to the steps the two steady signals make themselves.
            const auto rendered = juce::jmax (largestStep (out, engagedAt - tenth, engagedAt), largestStep (out, end - tenth, end));
            const auto bypassed = largestStep (out, releasedAt - tenth, releasedAt);
            const auto level = peakOf (out, engagedAt - tenth, engagedAt) + peakOf (out, releasedAt - tenth, releasedAt);
            const auto clickBound = 1.05f * juce::jmax (rendered, bypassed) + level / static_cast<float> (0.05 * sampleRate);

            const auto engage = largestStep (out, engagedAt - 1, engagedAt + tenth);
            const auto release = largestStep (out, releasedAt - 1, releasedAt + tenth);
            EXPECT_LE (engage, clickBound) << "engaging, ear " << ear;
            EXPECT_LE (release, clickBound) << "releasing, ear " << ear;

            worst[0] = juce::jmax (worst[0], engage);
            worst[1] = juce::jmax (worst[1], release);
            steady = juce::jmax (steady, rendered, bypassed);
        }

        std::cout << "host bypass, blocks of " << length << ": largest step engaging " << worst[0] << ", releasing " << worst[1]
                  << ", of the steady signals " << steady << '\n';
    }
}

// While the host bypasses the plug-in, input that is not finite still becomes silence and input
// beyond ±10^6 is held there, and the output stays within ±2.0: the bypass is no way around the
// guards a DAW relies on.
TEST (PluginRawHost, HostBypassKeepsTheInputAndOutputGuards)
{
    BypassRig rig (blockSize);
    ASSERT_NE (rig.plugin, nullptr);
    rig.play (0.1);
    rig.play (0.3, 1.0);

    rig.inputs[0][100] = std::numeric_limits<float>::quiet_NaN();
    rig.inputs[1][100] = 1.0e6f;
    rig.inputs[0][200] = std::numeric_limits<float>::infinity();
    rig.inputs[1][300] = -3.0e7f;
    rig.changes.clear();
    ASSERT_EQ (rig.process (vst::kRealtime, &rig.changes), Steinberg::kResultTrue);

    float peak = 0.0f;
    for (size_t ear = 0; ear < 2; ++ear)
    {
        for (const auto sample : rig.outputs[ear])
        {
            ASSERT_TRUE (std::isfinite (sample)) << "ear " << ear;
            peak = juce::jmax (peak, std::abs (sample));
        }
    }
    EXPECT_LE (peak, 2.0f);
    EXPECT_EQ (rig.outputs[0][100], 0.0f) << "NaN becomes silence";
    EXPECT_EQ (rig.outputs[0][200], 0.0f) << "infinity becomes silence";
    EXPECT_EQ (rig.outputs[1][100], 2.0f) << "10^6 is held, then limited";
    EXPECT_EQ (rig.outputs[1][300], -2.0f);
    EXPECT_EQ (rig.outputs[0][101], rig.inputs[0][101]) << "the samples around pass as they are";
    std::cout << "host bypass, hostile input: output peak " << peak << '\n';

    // Nothing of it stays behind in the dry pair.
    rig.play (0.1);
    for (size_t ear = 0; ear < 2; ++ear)
        for (size_t i = rig.ears[ear].size() - blockSize; i < rig.ears[ear].size(); ++i)
            ASSERT_EQ (rig.ears[ear][i], rig.dry[ear][i]);
}

} // namespace
} // namespace quorvane::test
