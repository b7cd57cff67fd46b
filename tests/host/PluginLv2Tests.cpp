#include "HostTestSupport.h"
#include "Lv2Host.h"
#include "support/AllocationCounter.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <juce_audio_formats/juce_audio_formats.h>

#ifndef QUORVANE_LV2_BUNDLE_PATH
 #error "QUORVANE_LV2_BUNDLE_PATH must name the built LV2 bundle"
#endif

// The built LV2 bundle, loaded through Debian's lilv by a host of our own (Lv2Host) and by the
// lilv command-line tools, against the VST3 bundle built from the same library.
namespace quorvane::test
{
namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numInputs = 24;
constexpr const char* pluginUri = "https://quorvane.example/plugins/zem-processor-quintar";

const std::string& lv2Bundle()
{
    static const std::string path = QUORVANE_LV2_BUNDLE_PATH;
    return path;
}

std::unique_ptr<Lv2Plugin> loadLv2()
{
    std::string error;
    auto plugin = Lv2Plugin::load (lv2Bundle(), sampleRate, blockSize, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

/** Output of a command, run with LV2_PATH holding only the built bundle's folder. */
std::string runLilvTool (const std::string& arguments)
{
    const auto folder = juce::File (lv2Bundle()).getParentDirectory().getFullPathName().toStdString();
    const auto command = "LV2_PATH='" + folder + "' " + arguments + " 2>&1";
    std::string output;
    if (auto* pipe = popen (command.c_str(), "r"))
    {
        char chunk[4096];
        for (size_t n; (n = fread (chunk, 1, sizeof (chunk), pipe)) > 0;)
            output.append (chunk, n);
        pclose (pipe);
    }
    return output;
}

int count (const std::string& text, const std::string& part)
{
    int n = 0;
    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + part.size()))
        ++n;
    return n;
}

/** The host's channel buffers for one block: 24 inputs and 2 outputs. */
struct Buffers
{
    Buffers() : in (numInputs, std::vector<float> (blockSize)), out (2, std::vector<float> (blockSize))
    {
        for (auto& channel : in)
        {
            inPointers.push_back (channel.data());
            constInPointers.push_back (channel.data());
        }
        for (auto& channel : out)
            outPointers.push_back (channel.data());
    }

    void clear()
    {
        for (auto& channel : in)
            std::fill (channel.begin(), channel.end(), 0.0f);
    }

    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPointers, outPointers;
    std::vector<const float*> constInPointers;
};

/** A test mix: noise on every input channel at its own level, one second, then silence. */
float mixSample (int channel, int frame)
{
    if (frame >= static_cast<int> (sampleRate))
        return 0.0f;
    auto state = static_cast<uint32_t> (frame * 24 + channel) * 2654435761u + 12345u;
    state ^= state >> 13;
    state *= 0x5bd1e995u;
    state ^= state >> 15;
    const auto noise = static_cast<float> (state & 0xffffff) / static_cast<float> (0x800000) - 1.0f;
    return noise * 0.25f / static_cast<float> (1 + channel % 5);
}

using Rendering = std::array<std::vector<float>, 2>;

/** Renders the first `numChannels` channels of the test mix (numBlocks blocks) through the LV2,
    free-wheeling, channel v into input port v, with `layout` chosen from the Channel Config menu
    in a block of silence before. */
Rendering renderLv2 (const std::string& layout, int numChannels, int numBlocks)
{
    Rendering result;
    auto plugin = loadLv2();
    if (plugin == nullptr)
        return result;

    const auto* channelConfig = plugin->findParameter ("Channel Config");
    const auto value = plugin->scalePointValue ("Channel Config", layout);
    EXPECT_TRUE (channelConfig != nullptr && value.has_value()) << layout;
    if (channelConfig == nullptr || ! value)
        return result;

    plugin->setFreeWheeling (true);
    plugin->activate();
    plugin->queueParameter (channelConfig->uri, *value);

    Buffers buffers;
    plugin->run (buffers.constInPointers, buffers.outPointers, blockSize);

    for (int block = 0; block < numBlocks; ++block)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffers.in[static_cast<size_t> (ch)][static_cast<size_t> (i)] = mixSample (ch, block * blockSize + i);

        plugin->run (buffers.constInPointers, buffers.outPointers, blockSize);
        for (size_t ear = 0; ear < 2; ++ear)
            result[ear].insert (result[ear].end(), buffers.out[ear].begin(), buffers.out[ear].end());
    }
    return result;
}

/** The same mix rendered by the VST3 bundle in zem-render, a host of its own in a process of its
    own (channel v of the file feeds speaker v), offline in blocks of the same size. */
Rendering renderVst3 (const std::string& layout, int numChannels, int numBlocks)
{
    Rendering result;
    const auto folder = juce::File::createTempFile ("lv2-vst3");
    folder.createDirectory();
    const auto input = folder.getChildFile ("mix.wav");
    const auto output = folder.getChildFile ("binaural.wav");

    juce::AudioBuffer<float> mix (numChannels, numBlocks * blockSize);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < mix.getNumSamples(); ++i)
            mix.setSample (ch, i, mixSample (ch, i));
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            new juce::FileOutputStream (input), sampleRate, static_cast<unsigned int> (numChannels), 32, {}, 0));
        EXPECT_NE (writer, nullptr);
        if (writer == nullptr)
            return result;
        writer->writeFromAudioSampleBuffer (mix, 0, mix.getNumSamples());
    }

    juce::ChildProcess render;
    const auto started = render.start (juce::StringArray { QUORVANE_RENDER_PATH, "--layout", juce::String::fromUTF8 (layout.c_str()), "--no-tail",
                                                           "--block-size", juce::String (blockSize), "--quiet", input.getFullPathName(),
                                                           output.getFullPathName() },
                                       juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
    const auto log = started ? render.readAllProcessOutput() : juce::String();
    EXPECT_TRUE (started && render.waitForProcessToFinish (120000) && render.getExitCode() == 0) << log;

    if (std::unique_ptr<juce::AudioFormatReader> reader { juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (output), true) })
    {
        juce::AudioBuffer<float> rendered (2, static_cast<int> (reader->lengthInSamples));
        reader->read (&rendered, 0, rendered.getNumSamples(), 0, true, true);
        for (int ear = 0; ear < 2; ++ear)
            result[static_cast<size_t> (ear)].assign (rendered.getReadPointer (ear), rendered.getReadPointer (ear) + rendered.getNumSamples());
    }
    folder.deleteRecursively();
    return result;
}

double peakOf (const std::vector<float>& samples)
{
    double peak = 0.0;
    for (const auto sample : samples)
        peak = std::max (peak, std::abs (static_cast<double> (sample)));
    return peak;
}

double decibels (double ratio)
{
    return ratio > 0.0 ? 20.0 * std::log10 (ratio) : -400.0;
}

/** Both ears' energy over a quarter second after an impulse in input `channel`, past the first
    millisecond (a convolution passes the bare impulse before its response is loaded). */
double probe (Lv2Plugin& plugin, int channel)
{
    Buffers buffers;
    auto energy = 0.0;
    for (int block = 0; block < static_cast<int> (sampleRate / 4) / blockSize; ++block)
    {
        buffers.clear();
        if (block == 0)
            buffers.in[static_cast<size_t> (channel)][0] = 1.0f;
        plugin.run (buffers.constInPointers, buffers.outPointers, blockSize);
        for (const auto& ear : buffers.out)
            for (int i = block == 0 ? 48 : 0; i < blockSize; ++i)
                energy += static_cast<double> (ear[static_cast<size_t> (i)]) * ear[static_cast<size_t> (i)];
    }
    return energy;
}

/** Whether an impulse in each input channel of `channels` is heard as `expected` says. In real
    time the host keeps processing until it is or `timeout` has passed (a layout change
    crossfades); free-wheeling, one block after the change must already render the new layout. */
bool speakersHeard (Lv2Plugin& plugin, bool freeWheeling, const std::vector<int>& channels, const std::vector<bool>& expected,
                    std::chrono::milliseconds timeout)
{
    Buffers silence;
    plugin.run (silence.constInPointers, silence.outPointers, blockSize);

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do
    {
        auto allMatch = true;
        for (size_t i = 0; i < channels.size(); ++i)
            allMatch = allMatch && ((probe (plugin, channels[i]) > 1.0e-6) == expected[i]);
        if (allMatch)
            return true;
    } while (! freeWheeling && std::chrono::steady_clock::now() < deadline);
    return false;
}

/** Peak of a - b, in dB of b's peak (-400 when they are the same samples). */
double differenceDb (const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> difference (a.size());
    for (size_t i = 0; i < difference.size(); ++i)
        difference[i] = a[i] - b[i];
    return decibels (peakOf (difference) / peakOf (b));
}

} // namespace

//==============================================================================
// What a host's plug-in scan sees: the URI under the manufacturer's address, the product's name,
// 24 audio inputs and 2 outputs, and the three parameters with their ranges and choices. lilv
// refuses a bundle whose manifest is not valid Turtle (a binary name with a space in it), so
// these listings also prove the manifest.
TEST (PluginLv2Bundle, LilvToolsListItWithItsUriNameAndPorts)
{
    EXPECT_EQ (runLilvTool ("lv2ls"), std::string (pluginUri) + "\n");

    const auto info = runLilvTool (std::string ("lv2info ") + pluginUri);
    EXPECT_NE (info.find ("Name:              ZEM Processor Quintar"), std::string::npos) << info;
    EXPECT_NE (info.find ("Author:            Quorvane"), std::string::npos) << info;
    EXPECT_NE (info.find ("Extension Data:    http://lv2plug.in/ns/ext/state#interface"), std::string::npos) << info;

    int audioIn = 0, audioOut = 0;
    for (int port = 0; port < 40; ++port)
    {
        const auto header = "\n\tPort " + std::to_string (port) + ":\n";
        const auto at = info.find (header);
        if (at == std::string::npos)
            continue;
        const auto block = info.substr (at, info.find ("\n\n", at + 1) - at);
        if (block.find ("lv2core#AudioPort") != std::string::npos)
            ++(block.find ("lv2core#InputPort") != std::string::npos ? audioIn : audioOut);
    }
    EXPECT_EQ (audioIn, numInputs) << info;
    EXPECT_EQ (audioOut, 2) << info;
}

TEST (PluginLv2Bundle, ParametersAreTheVst3sWithTheirRangesAndLayoutMenu)
{
    auto plugin = loadLv2();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getUri(), pluginUri);
    EXPECT_EQ (plugin->getName(), "ZEM Processor Quintar");
    EXPECT_EQ (plugin->getNumAudioInputs(), numInputs);
    EXPECT_EQ (plugin->getNumAudioOutputs(), 2);

    std::vector<std::string> labels;
    for (const auto& parameter : plugin->getParameters())
    {
        labels.push_back (parameter.label);
        EXPECT_EQ (parameter.uri.rfind (std::string (pluginUri) + ":", 0), 0u) << parameter.uri;
    }
    std::sort (labels.begin(), labels.end());
    EXPECT_EQ (labels, (std::vector<std::string> { "Channel Config", "Head Pitch", "Head Roll", "Head Tracking", "Head Yaw", "Master Gain", "ZEM On" }));

    const auto* gain = plugin->findParameter ("Master Gain");
    ASSERT_NE (gain, nullptr);
    EXPECT_FLOAT_EQ (gain->defaultValue, 0.0f);
    EXPECT_LE (gain->minimum, -47.99f);
    EXPECT_FLOAT_EQ (gain->maximum, 12.0f);

    // A host offers the scale points as a menu and sends the chosen point's value, which the
    // plug-in reads in the parameter's own range: each point must lie in that range, at its
    // layout's index.
    const auto* channelConfig = plugin->findParameter ("Channel Config");
    ASSERT_NE (channelConfig, nullptr);
    const auto& names = getExpectedLayoutNames();
    ASSERT_EQ (channelConfig->scalePoints.size(), static_cast<size_t> (names.size()));
    EXPECT_FLOAT_EQ (channelConfig->minimum, 0.0f);
    EXPECT_FLOAT_EQ (channelConfig->maximum, static_cast<float> (names.size() - 1));
    for (int i = 0; i < names.size(); ++i)
    {
        EXPECT_EQ (channelConfig->scalePoints[static_cast<size_t> (i)].first, names[i].toStdString());
        EXPECT_FLOAT_EQ (channelConfig->scalePoints[static_cast<size_t> (i)].second, static_cast<float> (i));
    }

    const auto* zemOn = plugin->findParameter ("ZEM On");
    ASSERT_NE (zemOn, nullptr);
    EXPECT_EQ (zemOn->scalePoints, (std::vector<std::pair<std::string, float>> { { "Off", 0.0f }, { "On", 1.0f } }));
}

//==============================================================================
// The LV2 and the VST3 are one library: the same mix rendered offline through the LV2 here and
// through the VST3 in zem-render must come out equal to within -90 dB of the rendering's peak,
// from the first sample on. The VST3 runs in a process of its own: with both modules loaded and
// unloaded in one process, LeakSanitizer finds FFTW plan memory left unreachable at exit.
TEST (PluginLv2Audio, RendersAsTheVst3Does)
{
    constexpr int numBlocks = 150; // 1.6 s: the mix and its tail

    const struct
    {
        const char* layout;
        int numChannels;
    } cases[] = { { "7.1.4ch (Tp 30\xc2\xb0)", 12 }, { "9.1.6ch (Tp 45\xc2\xb0)", 16 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.layout);
        const auto vst3 = renderVst3 (c.layout, c.numChannels, numBlocks);
        const auto lv2 = renderLv2 (c.layout, c.numChannels, numBlocks);
        ASSERT_EQ (lv2[0].size(), vst3[0].size());

        for (size_t ear = 0; ear < 2; ++ear)
        {
            ASSERT_GT (peakOf (vst3[ear]), 0.01) << "ear " << ear << " is silent";
            const auto difference = differenceDb (lv2[ear], vst3[ear]);
            EXPECT_LE (difference, -90.0) << "ear " << ear;
            std::printf ("[ %s, ear %zu: LV2 - VST3 peak difference %.1f dB of the peak ]\n", c.layout, ear, difference);
        }
    }
}

// Choosing a layout from the host's Channel Config menu (a patch:Set with the menu entry's
// value) changes the speakers heard: in real time after the crossfade, free-wheeling from the
// next block on.
TEST (PluginLv2Parameters, ChannelConfigFromTheHostsMenuChoosesTheLayout)
{
    for (const auto freeWheeling : { false, true })
    {
        SCOPED_TRACE (freeWheeling ? "free-wheeling" : "real time");
        auto plugin = loadLv2();
        ASSERT_NE (plugin, nullptr);
        const auto* channelConfig = plugin->findParameter ("Channel Config");
        ASSERT_NE (channelConfig, nullptr);
        plugin->setFreeWheeling (freeWheeling);
        plugin->activate();

        const std::vector<int> channels { 0, 2, 5, 23 };
        const struct
        {
            const char* layout;
            std::vector<bool> heard;
        } steps[] = {
            { "Stereo", { true, false, false, false } },
            { "5.1ch", { true, true, true, false } },
            { "22.2ch", { true, true, true, true } },
        };

        for (const auto& step : steps)
        {
            const auto value = plugin->scalePointValue ("Channel Config", step.layout);
            ASSERT_TRUE (value.has_value()) << step.layout;
            plugin->queueParameter (channelConfig->uri, *value);
            EXPECT_TRUE (speakersHeard (*plugin, freeWheeling, channels, step.heard, std::chrono::seconds (30))) << step.layout;
        }
    }
}

// A host saves the plug-in's state through the LV2 state interface and restores it into a
// fresh instance (a session reopened): the restored instance reports the saved parameter values
// back to the host, saves the same state again, and renders what the saved one rendered.
TEST (PluginLv2State, RoundTripsThroughTheStateInterface)
{
    auto first = loadLv2();
    ASSERT_NE (first, nullptr);
    const auto* channelConfig = first->findParameter ("Channel Config");
    const auto* gain = first->findParameter ("Master Gain");
    ASSERT_TRUE (channelConfig != nullptr && gain != nullptr);
    const auto layout = first->scalePointValue ("Channel Config", "7.1.4ch (Tp 45\xc2\xb0)");
    ASSERT_TRUE (layout.has_value());

    first->setFreeWheeling (true);
    first->activate();
    first->queueParameter (channelConfig->uri, *layout);
    first->queueParameter (gain->uri, -6.0f);

    Buffers buffers;
    first->run (buffers.constInPointers, buffers.outPointers, blockSize);
    const auto saved = first->saveState();
    ASSERT_FALSE (saved.empty());
    EXPECT_NE (saved.find (pluginUri), std::string::npos) << saved;

    auto second = loadLv2();
    ASSERT_NE (second, nullptr);
    second->setFreeWheeling (true);
    second->activate();
    ASSERT_TRUE (second->restoreState (saved));

    // The restored values reach the host as patch:Set messages on the output port.
    second->run (buffers.constInPointers, buffers.outPointers, blockSize);
    auto reported = second->takeReportedValues();
    for (int block = 0; block < 20 && reported.count (channelConfig->uri) == 0; ++block)
    {
        second->run (buffers.constInPointers, buffers.outPointers, blockSize);
        reported.merge (second->takeReportedValues());
    }
    EXPECT_EQ (reported[channelConfig->uri], *layout);
    EXPECT_FLOAT_EQ (reported[gain->uri], -6.0f);

    EXPECT_EQ (second->saveState(), saved);

    // Both render the same mix alike once their fades are over.
    Rendering renderings[2];
    Lv2Plugin* plugins[] = { first.get(), second.get() };
    for (size_t p = 0; p < 2; ++p)
    {
        for (int block = 0; block < 60; ++block)
        {
            for (int ch = 0; ch < numInputs; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffers.in[static_cast<size_t> (ch)][static_cast<size_t> (i)] = block < 20 ? 0.0f : mixSample (ch, block * blockSize + i);
            plugins[p]->run (buffers.constInPointers, buffers.outPointers, blockSize);
            if (block >= 20)
                for (size_t ear = 0; ear < 2; ++ear)
                    renderings[p][ear].insert (renderings[p][ear].end(), buffers.out[ear].begin(), buffers.out[ear].end());
        }
    }
    for (size_t ear = 0; ear < 2; ++ear)
    {
        ASSERT_GT (peakOf (renderings[0][ear]), 0.01);
        EXPECT_LE (differenceDb (renderings[1][ear], renderings[0][ear]), -90.0) << "ear " << ear;
    }
}

// A host connects only the ports it uses (a stereo track: two of the 24 inputs) and leaves the
// rest unconnected: the plug-in renders those it has and treats the others as silence.
TEST (PluginLv2Audio, UnconnectedInputPortsAreSilence)
{
    auto plugin = loadLv2();
    ASSERT_NE (plugin, nullptr);
    plugin->activate();

    Buffers buffers;
    const std::vector<const float*> twoInputs (buffers.constInPointers.begin(), buffers.constInPointers.begin() + 2);
    double energy = 0.0;
    for (int block = 0; block < 40; ++block)
    {
        for (size_t ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffers.in[ch][static_cast<size_t> (i)] = mixSample (static_cast<int> (ch), block * blockSize + i);
        plugin->run (twoInputs, buffers.outPointers, blockSize);
        for (const auto& ear : buffers.out)
            for (const auto sample : ear)
            {
                ASSERT_TRUE (std::isfinite (sample));
                energy += static_cast<double> (sample) * sample;
            }
    }
    EXPECT_GT (energy, 1.0e-3) << "the two connected inputs are rendered";
}

// run() is the audio thread: with parameter changes arriving in it as patch:Set messages, it
// allocates nothing, in real time and free-wheeling.
TEST (PluginLv2Audio, RunAllocatesNothing)
{
    auto plugin = loadLv2();
    ASSERT_NE (plugin, nullptr);
    const auto* gain = plugin->findParameter ("Master Gain");
    const auto* zemOn = plugin->findParameter ("ZEM On");
    ASSERT_TRUE (gain != nullptr && zemOn != nullptr);
    const auto gainUri = gain->uri;
    const auto zemOnUri = zemOn->uri;
    plugin->activate();

    Buffers buffers;
    for (auto& channel : buffers.in)
        for (size_t i = 0; i < channel.size(); ++i)
            channel[i] = static_cast<float> (std::sin (0.01 * static_cast<double> (i))) * 0.1f;

    // The first blocks set up what lives for the instance's lifetime.
    for (int block = 0; block < 10; ++block)
        plugin->run (buffers.constInPointers, buffers.outPointers, blockSize);

    long allocations = 0;
    for (int block = 0; block < 400; ++block)
    {
        plugin->setFreeWheeling (block >= 200);
        plugin->queueParameter (gainUri, -12.0f + static_cast<float> (block % 24));
        if (block % 100 == 50)
            plugin->queueParameter (zemOnUri, block % 200 == 50 ? 0.0f : 1.0f);

        ScopedAllocationCounter counter;
        plugin->run (buffers.constInPointers, buffers.outPointers, blockSize);
        allocations += counter.getCount();
    }
    EXPECT_EQ (allocations, 0);
}

} // namespace quorvane::test
