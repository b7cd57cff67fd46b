/*
 * Helpers for host tests that drive the built VST3 bundle, whose path is fixed when this file is
 * compiled. runProgram, part and parameterValue run child processes and read saved plug-in state,
 * where each part of the state is an XML document kept as a string attribute. RawVst3Processor
 * reaches the plug-in's VST3 component through JUCE's extensions visitor and drives it directly:
 * start prepares and activates it, process forwards each block to processRaw, and stop or the
 * destructor deactivates it. interauralCues measures the level and time difference between the two
 * ears of a rendered buffer.
 */
#include "HostTestSupport.h"

#ifndef QUORVANE_VST3_BUNDLE_PATH
 #error "QUORVANE_VST3_BUNDLE_PATH must name the built plug-in bundle"
#endif

namespace quorvane::test
{

juce::File getBundle()
{
    return juce::File (QUORVANE_VST3_BUNDLE_PATH);
}

// The output is read in full before waiting. When the process cannot start, the result comes back
// as constructed. When it outlives the timeout, only exitCode keeps its constructed value.
RunResult runProgram (const juce::StringArray& command, int timeoutMilliseconds)
{
    juce::ChildProcess process;
    RunResult result;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;

    result.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish (timeoutMilliseconds))
        result.exitCode = static_cast<int> (process.getExitCode());
    return result;
}

// parseXML gives null when the attribute is absent or does not parse, so callers must check the
// pointer.
std::unique_ptr<juce::XmlElement> part (const juce::XmlElement& pluginState, const char* name)
{
    return juce::parseXML (pluginState.getStringAttribute (name));
}

// The first PARAM with a matching id wins. An empty string means either no ProcessorState or no
// such parameter.
juce::String parameterValue (const juce::XmlElement& pluginState, const juce::String& id)
{
    if (const auto parameters = part (pluginState, "ProcessorState"))
        for (auto* param : parameters->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == id)
                return param->getStringAttribute ("value");
    return {};
}

// The list is built once, on the first call. The escaped bytes are UTF-8, and fromUTF8 keeps the
// non-ASCII signs intact whatever the source file's encoding.
const juce::StringArray& getExpectedLayoutNames()
{
    static const juce::StringArray names = []
    {
        juce::StringArray result;
        for (const auto* name : {
                 "Stereo", "LCR", "Quadraphonic", "Quadraphonic+SW", "5.0ch", "5.1ch", "Hexagonal", "Hexagonal+SW", "7.0ch",
                 "7.1ch", "Octagonal", "Octagonal+SW", "Cube", "Cube+SW", "9.0ch", "9.1ch",
                 "5.0.4ch (Tp 30\xc2\xb0)", "5.1.4ch (Tp 30\xc2\xb0)", "5.0.4ch (Tp 45\xc2\xb0)", "5.1.4ch (Tp 45\xc2\xb0)",
                 "5.0.4.1ch (Tp 30\xc2\xb0 90\xc2\xb0)", "5.1.4.1ch (Tp 30\xc2\xb0 90\xc2\xb0)",
                 // These two carry the degree-Celsius sign U+2103, as saved projects know them.
                 "5.0.5.1ch (Tp 30\xe2\x84\x83 90\xc2\xb0)", "5.1.5.1ch (Tp 30\xe2\x84\x83 90\xc2\xb0)",
                 "7.0.2ch (Tp 45\xc2\xb0)", "7.1.2ch (Tp 45\xc2\xb0)", "7.0.4ch (Tp 30\xc2\xb0)", "7.1.4ch (Tp 30\xc2\xb0)",
                 "7.0.4ch (Tp 45\xc2\xb0)", "7.1.4ch (Tp 45\xc2\xb0)", "7.0.5.1ch (Tp 30\xc2\xb0 90\xc2\xb0)",
                 "7.1.5.1ch (Tp 30\xc2\xb0 90\xc2\xb0)", "7.0.6ch (Tp 45\xc2\xb0)", "7.1.6ch (Tp 45\xc2\xb0)",
                 "9.0.4ch (Tp 45\xc2\xb0)", "9.1.4ch (Tp 45\xc2\xb0)", "9.0.6ch (Tp 45\xc2\xb0)", "9.1.6ch (Tp 45\xc2\xb0)",
                 "22.0ch", "22.2ch", "LFE", "LFE2ch" })
            result.add (juce::String::fromUTF8 (name));
        return result;
    }();
    return names;
}

// A failed load records a non-fatal test failure carrying the loader's message, but the null
// session is still returned, so callers must check it before use.
std::unique_ptr<hosting::PluginSession> loadSession (double sampleRate, int blockSize)
{
    juce::String error;
    auto session = hosting::PluginSession::load (getBundle(), sampleRate, blockSize, error);
    EXPECT_NE (session, nullptr) << error;
    return session;
}

// component is found only when the instance wraps a VST3 client. processor stays null when the
// component does not offer IAudioProcessor. Either null makes start() return false.
RawVst3Processor::RawVst3Processor (juce::AudioPluginInstance& plugin)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { found = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* found = nullptr;
    } visitor;

    plugin.getExtensions (visitor);
    component = visitor.found;
    if (component != nullptr)
        component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor));
}

// stop() runs first so the plug-in is deactivated before the processor reference obtained by
// queryInterface is released.
RawVst3Processor::~RawVst3Processor()
{
    stop();
    if (processor != nullptr)
        processor->release();
}

// The steps follow VST3's order: setupProcessing while inactive, then activate every audio bus,
// then setActive, then setProcessing. running becomes true only after all of them succeed, so an
// early false leaves stop() with nothing to undo.
bool RawVst3Processor::start (double sampleRate, int maxBlockSize)
{
    if (component == nullptr || processor == nullptr)
        return false;

    Steinberg::Vst::ProcessSetup setup { Steinberg::Vst::kRealtime, Steinberg::Vst::kSample32, maxBlockSize, sampleRate };
    if (processor->setupProcessing (setup) != Steinberg::kResultOk)
        return false;

    for (auto direction : { Steinberg::Vst::kInput, Steinberg::Vst::kOutput })
        for (Steinberg::int32 bus = 0; bus < component->getBusCount (Steinberg::Vst::kAudio, direction); ++bus)
            component->activateBus (Steinberg::Vst::kAudio, direction, bus, true);

    if (component->setActive (true) != Steinberg::kResultOk)
        return false;

    processor->setProcessing (true);
    running = true;
    return true;
}

void RawVst3Processor::stop()
{
    if (! running)
        return;

    // Teardown reverses start(): processing stops before the component is deactivated.
    processor->setProcessing (false);
    component->setActive (false);
    running = false;
}

// Requires a non-null processor. It always runs in realtime mode, without output parameter changes
// or a process context.
Steinberg::tresult RawVst3Processor::process (std::vector<float*>& inputs,
                                              std::vector<float*>& outputs,
                                              int numSamples,
                                              Steinberg::Vst::IParameterChanges* inputChanges)
{
    return processRaw (*processor, inputs, outputs, numSamples, Steinberg::Vst::kRealtime, inputChanges);
}

// All channels go into a single input bus and a single output bus. An empty vector is passed as
// zero channels with a null channel array.
Steinberg::tresult processRaw (Steinberg::Vst::IAudioProcessor& processor,
                               std::vector<float*>& inputs,
                               std::vector<float*>& outputs,
                               int numSamples,
                               Steinberg::int32 mode,
                               Steinberg::Vst::IParameterChanges* inputChanges,
                               Steinberg::Vst::IParameterChanges* outputChanges,
                               Steinberg::Vst::ProcessContext* context)
{
    Steinberg::Vst::AudioBusBuffers in {};
    in.numChannels = static_cast<Steinberg::int32> (inputs.size());
    in.channelBuffers32 = inputs.empty() ? nullptr : inputs.data();

    Steinberg::Vst::AudioBusBuffers out {};
    out.numChannels = static_cast<Steinberg::int32> (outputs.size());
    out.channelBuffers32 = outputs.empty() ? nullptr : outputs.data();

    Steinberg::Vst::ProcessData data {};
    data.processMode = mode;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.inputParameterChanges = inputChanges;
    data.outputParameterChanges = outputChanges;
    data.processContext = context;

    return processor.process (data);
}

// Returns the level difference in dB (positive when the left ear is louder) and the right ear's
// lag in microseconds, over a 3.5 ms window from startSeconds. At 48 kHz the window is 168 samples
// and lags reach ±48. The buffer must hold the whole window.
InterauralCues interauralCues (const juce::AudioBuffer<float>& ears, double startSeconds, double rate)
{
    const auto start = static_cast<int> (startSeconds * rate);
    const auto length = static_cast<int> (0.0035 * rate);
    const auto maxLag = static_cast<int> (0.001 * rate);
    const auto* left = ears.getReadPointer (0) + start;
    const auto* right = ears.getReadPointer (1) + start;

    double energyLeft = 0.0, energyRight = 0.0;
    for (int i = 0; i < length; ++i)
    {
        energyLeft += left[i] * left[i];
        energyRight += right[i] * right[i];
    }

    // The lag of the right ear behind the left that correlates them best, refined between
    // samples by a parabola through the best and its neighbours.
    const auto correlation = [&] (int lag)
    {
        double sum = 0.0;
        // The sum skips maxLag samples at each end so that right[i + lag] stays inside the window
        // for every searched lag.
        for (int i = maxLag; i < length - maxLag; ++i)
            sum += static_cast<double> (left[i]) * right[i + lag];
        return sum;
    };
    int best = 0;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
        if (correlation (lag) > correlation (best))
            best = lag;
    const auto before = correlation (best - 1), at = correlation (best), after = correlation (best + 1);
    const auto curvature = before - 2.0 * at + after;
    // The vertex of the parabola is used only when it is a peak (negative curvature). Example:
    // before 0.8, at 1.0 and after 0.9 give curvature −0.3 and an offset of 0.167 samples. A best
    // lag of 10 at 48 kHz then yields about 211.8 µs.
    const auto offset = curvature < 0.0 ? 0.5 * (before - after) / curvature : 0.0;

    return { 10.0 * std::log10 (energyLeft / energyRight), 1.0e6 * (best + offset) / rate };
}

} // namespace quorvane::test
