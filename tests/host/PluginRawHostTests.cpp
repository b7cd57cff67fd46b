#include "HostTestSupport.h"
#include "RawVst3Host.h"
#include "support/AllocationCounter.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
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

/** A raw plug-in with the host's buffers: `numInputs` and `numOutputs` channels of blockSize. */
class RawRig
{
public:
    RawRig (int numInputs = hostWidth, int numOutputs = 2)
        : inputs (static_cast<size_t> (numInputs), std::vector<float> (blockSize)),
          outputs (static_cast<size_t> (numOutputs), std::vector<float> (blockSize))
    {
        juce::String error;
        plugin = RawVst3Plugin::load (getBundle(), error);
        EXPECT_NE (plugin, nullptr) << error;

        for (auto& channel : inputs)
            inputPointers.push_back (channel.data());
        for (auto& channel : outputs)
            outputPointers.push_back (channel.data());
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
        ASSERT_TRUE (plugin->setupProcessing (mode, blockSize, sampleRate));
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
        return plugin->process (inputPointers, outputPointers, blockSize, mode, changes, nullptr, context);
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

    std::unique_ptr<RawVst3Plugin> plugin;
    std::vector<std::vector<float>> inputs, outputs;
    std::vector<float*> inputPointers, outputPointers;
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

// Saved states a host may hand over from a damaged or hostile project: nesting deep enough to
// overflow a recursive XML reader (in a part, and in the whole document), and a block so large
// that reading it would stall the plug-in's message thread. Nothing is restored from them, the
// plug-in goes on working and restores the next good state at once.
TEST (PluginRawHost, DeeplyNestedAndOversizedStatesAreRefusedWithoutHarm)
{
    RawRig rig (8, 2);
    ASSERT_NE (rig.plugin, nullptr);
    const auto good = stateWithLayout (*rig.plugin, "7.1ch");
    rig.start (arr::k71Cine, arr::kStereo);

    const auto pluginState = hosting::readPluginState (rig.plugin->getState());
    ASSERT_NE (pluginState, nullptr);

    const auto withPart = [&] (const char* part, const juce::String& text)
    {
        juce::XmlElement hostile (*pluginState);
        hostile.setAttribute (part, text);
        return hosting::withPluginState (rig.plugin->getState(), hostile);
    };

    for (const auto* part : { "SpeakerActivity", "ProcessorState", "ConfigState" })
        rig.plugin->setState (withPart (part, nestedDocument (10000)));

    rig.plugin->setState (withPart ("SpeakerActivity", nestedDocument (100000)));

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

    rig.plugin->setState (good);
    EXPECT_TRUE (rig.waitUntil (4, true, 5000)) << "the plug-in stopped restoring states";
}

} // namespace
} // namespace quorvane::test
