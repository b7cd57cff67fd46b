#pragma once

#include "PluginSession.h"

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quorvane::test
{

/** What a program the tests start printed (both streams) and its exit code (−1: it did not
    start, or did not end within the time given). */
struct RunResult
{
    int exitCode = -1;
    juce::String output;
};

/** Runs `command` (the program, then its arguments) and waits for it. */
RunResult runProgram (const juce::StringArray& command, int timeoutMilliseconds);

/** The bundle under test: the one this build made. */
juce::File getBundle();

/** The 42 layout names as a host must show them, in chooser order (written down here rather
    than taken from the plug-in's sources, so that a change to either shows up). */
const juce::StringArray& getExpectedLayoutNames();

/** A part ("ConfigState", "ProcessorState", "SpeakerActivity") of a "PluginState" element,
    parsed; null when missing or unparsable. */
std::unique_ptr<juce::XmlElement> part (const juce::XmlElement& pluginState, const char* name);

/** The saved value of parameter `id` in the "ProcessorState" part; empty when absent. */
juce::String parameterValue (const juce::XmlElement& pluginState, const juce::String& id);

/** Loads the built bundle into a new session; fails the test if it does not load. */
std::unique_ptr<hosting::PluginSession> loadSession (double sampleRate = 48000.0, int blockSize = 512);

/** One process() call on `processor` with one input and one output bus made of the given
    host-order channel pointers (an empty vector is passed as a null array) and whatever
    parameter changes and context are given. */
Steinberg::tresult processRaw (Steinberg::Vst::IAudioProcessor& processor,
                               std::vector<float*>& inputs,
                               std::vector<float*>& outputs,
                               int numSamples,
                               Steinberg::int32 mode = Steinberg::Vst::kRealtime,
                               Steinberg::Vst::IParameterChanges* inputChanges = nullptr,
                               Steinberg::Vst::IParameterChanges* outputChanges = nullptr,
                               Steinberg::Vst::ProcessContext* context = nullptr);

/** Drives the plug-in's VST3 interfaces directly, as a validator does, bypassing JUCE's hosting
    code: nothing but the plug-in runs inside process(). */
class RawVst3Processor
{
public:
    explicit RawVst3Processor (juce::AudioPluginInstance& plugin);
    ~RawVst3Processor();

    Steinberg::Vst::IComponent& getComponent() { return *component; }
    Steinberg::Vst::IAudioProcessor& getProcessor() { return *processor; }

    /** setupProcessing, activate every bus, setActive, setProcessing, with no bus negotiation. */
    bool start (double sampleRate, int maxBlockSize);
    void stop();

    /** One process() call with the given host-order channel pointers, and parameter changes
        (automation, applied by the plug-in on this thread) when given. */
    Steinberg::tresult process (std::vector<float*>& inputs,
                                std::vector<float*>& outputs,
                                int numSamples,
                                Steinberg::Vst::IParameterChanges* inputChanges = nullptr);

private:
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    bool running = false;
};

/** Where a lone speaker is heard from, by what tells left from right: the interaural level
    difference (dB, left over right) and time difference (µs, positive when the right ear lags)
    of its direct sound, the 3.5 ms of `ears` from `startSeconds`. */
struct InterauralCues
{
    double levelDb = 0.0, timeMicroseconds = 0.0;
};
InterauralCues interauralCues (const juce::AudioBuffer<float>& ears, double startSeconds, double sampleRate);

} // namespace quorvane::test
