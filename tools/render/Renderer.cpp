/*
 * Carries out a parsed command: it prints help, lists the plug-in's layouts, writes a demo mix, or
 * renders a multichannel WAV to binaural stereo through a hosted plug-in. For rendering, run first
 * checks what can fail before loading the plug-in: the input, the output folder, the listener
 * files and the head trajectory. It then picks the layout, turns solo/mute labels into per-speaker
 * flags, and turns the channel mask into a file channel for each speaker. After configuring the
 * plug-in in a fixed order, it sends the audio block by block through the plug-in's host buffer
 * into an AtomicWavFile, then renders a tail from silence; only commit makes the output appear.
 */
#include "Renderer.h"

#include "HeadTrajectory.h"

#include "ChannelMask.h"
#include "DemoSignal.h"
#include "PluginSession.h"
#include "WavInput.h"

#include "engine/ListenerResponses.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace quorvane::render
{

namespace
{
void printError (const juce::String& message)
{
    std::cerr << "zem-render: error: " << message << std::endl;
}

int fail (const Failure& failure)
{
    printError (failure.message);
    return failure.code;
}

juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

// Keeps only letters and digits, lower-cased: '7.1.4ch TP 30' becomes '714chtp30', which is the
// form findLayout compares.
juce::String normalise (const juce::String& text)
{
    juce::String result;
    for (auto c : text.toLowerCase())
        if (juce::CharacterFunctions::isLetterOrDigit (c))
            result += c;
    return result;
}

juce::String listNames (const std::vector<const LayoutInfo*>& layouts)
{
    juce::StringArray names;
    for (const auto* layout : layouts)
        names.add ("'" + layout->name + "'");
    return names.joinIntoString (", ");
}

std::vector<const LayoutInfo*> allOf (const std::vector<LayoutInfo>& layouts)
{
    std::vector<const LayoutInfo*> result;
    for (const auto& layout : layouts)
        result.push_back (&layout);
    return result;
}

// Compares device and inode as well as paths, so a second path to the same file, such as through a
// link, still counts as the same. If either path cannot be stat-ed, for example an output that
// does not exist yet, they count as different.
bool isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

    struct stat sa {}, sb {};
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) != 0 || ::stat (b.getFullPathName().toRawUTF8(), &sb) != 0)
        return false;

    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The tail ends where the output has decayed below this level (far below audibility, above the
// rounding noise of the convolution), once it has stayed there this long; a plug-in that never
// falls silent is stopped at the maximum.
constexpr float tailThresholdDecibels = -120.0f;
constexpr double tailQuietSeconds = 0.1;
constexpr double maximumTailSeconds = 10.0;

// The -200 dB floor gives a printable number for a silent ear, whose peak or RMS is zero.
float toDecibels (double linear)
{
    return juce::Decibels::gainToDecibels (static_cast<float> (linear), -200.0f);
}

//==============================================================================
/** Checks everything about the output that can be checked before any work is done. */
std::optional<Failure> checkOutput (const juce::File& output, const juce::File* input, bool force)
{
    // The checks run from the cheapest to the one that creates a file. The input comparison is
    // skipped for --make-demo, which passes null.
    if (output.isDirectory())
        return Failure { exitOutput, "output " + quoted (output) + " is a folder" };

    if (input != nullptr && isSameFile (output, *input))
        return Failure { exitOutput, "output " + quoted (output) + " is the input file; choose another output" };

    if (output.exists() && ! force)
        return Failure { exitOutput, "output " + quoted (output) + " exists; use --force to replace it" };

    const auto folder = output.getParentDirectory();
    if (! folder.isDirectory())
        return Failure { exitOutput, "cannot write output " + quoted (output) + ": folder " + quoted (folder) + " does not exist" };

    // The real test: can a file be created next to the output (where the temporary one goes)?
    juce::TemporaryFile probe (output, juce::TemporaryFile::useHiddenFile);
    // The probe's file is deleted when the TemporaryFile goes out of scope, so this check leaves
    // nothing behind.
    if (! probe.getFile().create())
        return Failure { exitOutput, "cannot write output " + quoted (output) + ": folder " + quoted (folder) + " is not writable" };

    return std::nullopt;
}

/** Writes a WAV file to a temporary file next to the target; the target appears only when
    commit() renames the complete file into place. Anything else leaves no file behind. */
class AtomicWavFile
{
public:
    // On any failure writer stays null and isOpen() reports false. Callers must check isOpen
    // before write or commit, which both use writer without checking.
    AtomicWavFile (const juce::File& targetFile, double sampleRate, int numChannels, int bitsPerSample)
        : target (targetFile),
          temp (targetFile, juce::TemporaryFile::useHiddenFile)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
        if (! stream->openedOk())
            return;

        rawStream = stream.get();
        // Discrete channels: no channel mask. By channel count alone JUCE would label 7 and 8
        // channels as SDDS 7.x (FLC/FRC), which the renderer itself reads as positions.
        writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, juce::AudioChannelSet::discreteChannels (numChannels),
                                                              bitsPerSample, {}, 0));
        if (writer != nullptr)
            stream.release(); // the writer owns it now
        else
            rawStream = nullptr;
    }

    bool isOpen() const { return writer != nullptr; }

    bool write (const juce::AudioBuffer<float>& buffer, int numSamples)
    {
        // ok is sticky: after the first failed write no further writes are tried, and commit
        // reports the failure.
        ok = ok && writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
        return ok;
    }

    std::optional<Failure> commit (bool force)
    {
        writer->flush();
        // The stream's status catches errors the writer's own calls did not report, such as a
        // failed flush.
        ok = ok && rawStream->getStatus().wasOk();
        writer.reset(); // completes the header
        rawStream = nullptr;

        if (! ok)
            return Failure { exitOutput, "cannot write output " + quoted (target) + " (is the disk full?)" };

        // Checked again because something else may have created the output since checkOutput ran.
        if (target.exists() && ! force)
            return Failure { exitOutput, "output " + quoted (target) + " appeared while rendering; use --force to replace it" };

        if (! temp.overwriteTargetFileWithTemporary())
            return Failure { exitOutput, "cannot move the finished output into place at " + quoted (target) };

        return std::nullopt;
    }

private:
    juce::File target;
    // If commit does not reach the rename, this TemporaryFile deletes the partial file when the
    // object is destroyed.
    juce::TemporaryFile temp;
    juce::FileOutputStream* rawStream = nullptr;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    bool ok = true;
};

/** A terminal progress bar on stderr; silent when stderr is not a terminal. */
class ProgressBar
{
public:
    explicit ProgressBar (bool enabled)
        : active (enabled && ::isatty (STDERR_FILENO) == 1)
    {
    }

    ~ProgressBar() { finish(); }

    void update (juce::int64 done, juce::int64 total, double sampleRate)
    {
        if (! active || total <= 0)
            return;

        // Redraws only when the value in tenths of a percent changes. Example: done 24000 of 48000
        // gives 500, so 20 of 40 cells are filled and the bar shows '50.0%'. Integer division
        // rounds down, so 100% appears only when done equals total.
        const auto permille = static_cast<int> (done * 1000 / total);
        if (permille == lastPermille)
            return;
        lastPermille = permille;

        constexpr int width = 40;
        const auto filled = permille * width / 1000;
        std::cerr << "\r[" << std::string (static_cast<size_t> (filled), '#') << std::string (static_cast<size_t> (width - filled), '.')
                  << "] " << juce::String (permille / 10.0, 1) << "%  "
                  << juce::String (static_cast<double> (done) / sampleRate, 1) << " / "
                  << juce::String (static_cast<double> (total) / sampleRate, 1) << " s" << std::flush;
        drawn = true;
    }

    void finish()
    {
        if (drawn)
            std::cerr << "\r" << std::string (80, ' ') << "\r" << std::flush;
        drawn = false;
    }

private:
    bool active;
    bool drawn = false;
    int lastPermille = -1;
};

struct EarStatistics
{
    float peak = 0.0f;
    // Kept in double because it grows over the whole output. run divides it by the total length
    // written, tail included, to get the RMS.
    double sumOfSquares = 0.0;

    void add (const float* samples, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            peak = std::max (peak, std::abs (samples[i]));
            sumOfSquares += static_cast<double> (samples[i]) * samples[i];
        }
    }
};

/** The listener's choice from --hrtf and --headphone-eq, checked by the code the plug-in makes
    its responses with, with the hashes of the contents checked: the plug-in then renders those
    contents or, should a file change meanwhile, refuses it as it refuses a changed project file. */
std::variant<ListenerChoice, Failure> checkListener (const RenderOptions& options, double sampleRate)
{
    ListenerChoice choice;
    if (options.hrtf != juce::File())
        choice.hrtfFile = options.hrtf.getFullPathName();
    if (options.headphoneEq != juce::File())
        choice.headphoneEqFile = options.headphoneEq.getFullPathName();

    try
    {
        return checkListenerChoice (choice, sampleRate);
    }
    catch (const ListenerChoiceError& e)
    {
        // Only the first line of the error's message is kept, so the failure stays one line as
        // Failure requires.
        return Failure { exitInput, juce::String::fromUTF8 (e.what()).upToFirstOccurrenceOf ("\n", false, false) };
    }
}

std::variant<std::unique_ptr<hosting::PluginSession>, Failure> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize)
{
    juce::String error;
    auto session = hosting::PluginSession::load (bundle, sampleRate, blockSize, error);
    if (session == nullptr)
        return Failure { exitPlugin, "cannot load the plug-in: " + error };

    return session;
}

std::variant<std::vector<LayoutInfo>, Failure> readLayouts (hosting::PluginSession& session)
{
    std::vector<LayoutInfo> layouts;
    for (auto& layout : session.readLayouts())
        layouts.push_back ({ layout.name, layout.speakers });

    // An empty list, or any layout naming no speakers, is treated as the plug-in not reporting
    // them (exit 5).
    if (layouts.empty() || std::any_of (layouts.begin(), layouts.end(), [] (auto& l) { return l.speakers.isEmpty(); }))
        return Failure { exitPlugin, "the plug-in does not list its layouts and speakers" };

    return layouts;
}

int listLayouts (const RenderOptions& options)
{
    // Only layout names and speakers are read here, with a fixed rate of 48 kHz and a block size
    // of 512.
    auto loaded = loadPlugin (options.plugin, 48000.0, 512);
    if (auto* failure = std::get_if<Failure> (&loaded))
        return fail (*failure);

    const auto layouts = readLayouts (*std::get<0> (loaded));
    if (auto* failure = std::get_if<Failure> (&layouts))
        return fail (*failure);

    for (const auto& layout : std::get<0> (layouts))
        std::cout << layout.name << "\t" << layout.speakers.size() << " ch\t" << layout.speakers.joinIntoString (" ") << "\n";

    return exitOk;
}

int makeDemo (const RenderOptions& options)
{
    if (auto failure = checkOutput (options.output, nullptr, options.force))
        return fail (*failure);

    const auto demo = createDemoSignal (options.demoChannels, options.demoSampleRate);
    AtomicWavFile file (options.output, options.demoSampleRate, demo.getNumChannels(), options.bitsPerSample);
    if (! file.isOpen())
        return fail ({ exitOutput, "cannot write output " + quoted (options.output) });

    // The result is not checked here; a failed write leaves ok false and commit reports it.
    file.write (demo, demo.getNumSamples());
    if (auto failure = file.commit (options.force))
        return fail (*failure);

    std::cout << "wrote " << options.output.getFullPathName() << ": " << demo.getNumChannels() << " channels, "
              << juce::String (demo.getNumSamples() / options.demoSampleRate, 2) << " s; a noise burst visits channel 1, 2, … in turn"
              << std::endl;
    return exitOk;
}
} // namespace

//==============================================================================
std::variant<const LayoutInfo*, Failure> findLayout (const std::vector<LayoutInfo>& layouts, const juce::String& query)
{
    // An exact, case-sensitive name match wins outright, before any normalising.
    for (const auto& layout : layouts)
        if (layout.name == query)
            return &layout;

    const auto key = normalise (query);
    std::vector<const LayoutInfo*> exact, prefix;
    for (const auto& layout : layouts)
    {
        const auto name = normalise (layout.name);
        // A normalised exact match beats any number of prefix matches. If layouts '7.1ch' and
        // '7.1ch TP' both existed, the query '7.1ch' would pick the first, while '7.1' would be
        // ambiguous. An empty key, from a query with no letters or digits, matches nothing and
        // ends as an unknown layout.
        if (key.isNotEmpty() && name == key)
            exact.push_back (&layout);
        else if (key.isNotEmpty() && name.startsWith (key))
            prefix.push_back (&layout);
    }

    if (exact.size() == 1)
        return exact.front();
    if (exact.empty() && prefix.size() == 1)
        return prefix.front();

    // Lists whichever group caused the ambiguity: the normalised exact matches when there are
    // several, otherwise the prefix matches.
    if (exact.size() > 1 || prefix.size() > 1)
        return Failure { exitUsage, "layout '" + query + "' is ambiguous; it could be " + listNames (exact.size() > 1 ? exact : prefix) };

    return Failure { exitUsage, "unknown layout '" + query + "'; the layouts are " + listNames (allOf (layouts)) };
}

std::variant<const LayoutInfo*, Failure> findLayoutForChannels (const std::vector<LayoutInfo>& layouts, int numChannels)
{
    std::vector<const LayoutInfo*> matches;
    for (const auto& layout : layouts)
        if (layout.speakers.size() == numChannels)
            matches.push_back (&layout);

    // Without --layout the choice must be unique; finding no layout or several of that size both
    // ask the user to choose.
    if (matches.size() == 1)
        return matches.front();

    if (matches.empty())
        return Failure { exitUsage, "no layout has " + juce::String (numChannels) + " speakers; choose one with --layout (the layouts are "
                                        + listNames (allOf (layouts)) + ")" };

    return Failure { exitUsage, "the input's " + juce::String (numChannels) + " channels fit several layouts; choose one with --layout: "
                                    + listNames (matches) };
}

std::variant<std::vector<bool>, Failure> resolveActivity (const LayoutInfo& layout, const juce::StringArray& solo, const juce::StringArray& mute)
{
    const auto find = [&] (const juce::String& label) -> std::variant<int, Failure>
    {
        // Labels match without regard to case, because indexOf is asked to ignore it.
        const auto index = layout.speakers.indexOf (label, true);
        if (index < 0)
            return Failure { exitUsage, "unknown speaker label '" + label + "' for layout '" + layout.name + "'; its speakers are "
                                            + layout.speakers.joinIntoString (", ") };
        return index;
    };

    // Without --solo every speaker starts on. With it every speaker starts off, and only the
    // soloed ones are turned on.
    std::vector<bool> active (static_cast<size_t> (layout.speakers.size()), solo.isEmpty());

    for (const auto& label : solo)
    {
        const auto index = find (label);
        if (auto* failure = std::get_if<Failure> (&index))
            return *failure;
        active[static_cast<size_t> (std::get<int> (index))] = true;
    }

    // Mutes apply after solos, so a speaker both soloed and muted ends silent.
    for (const auto& label : mute)
    {
        const auto index = find (label);
        if (auto* failure = std::get_if<Failure> (&index))
            return *failure;
        active[static_cast<size_t> (std::get<int> (index))] = false;
    }

    return active;
}

int run (const RenderOptions& options, const std::atomic<bool>& abortRequested)
{
    if (options.help)
    {
        std::cout << getUsage();
        return exitOk;
    }

    if (options.listLayouts)
        return listLayouts (options);

    if (options.makeDemo)
        return makeDemo (options);

    // Opening the input first means a missing or unreadable input is reported with exit 3 before
    // any output problem.
    auto opened = WavInput::open (options.input);
    if (auto* failure = std::get_if<Failure> (&opened))
        return fail (*failure);
    auto& input = *std::get<0> (opened);
    const auto* reader = &input.getReader();

    if (auto failure = checkOutput (options.output, &options.input, options.force))
        return fail (*failure);

    const auto sampleRate = reader->sampleRate;
    const auto fileChannels = static_cast<int> (reader->numChannels);
    const auto length = reader->lengthInSamples;

    // The HRTF and headphone files are checked at the input's sample rate before the plug-in
    // loads, so an unusable file stops the run early with exit 3.
    const auto checked = checkListener (options, sampleRate);
    if (auto* failure = std::get_if<Failure> (&checked))
        return fail (*failure);
    const auto& listener = std::get<ListenerChoice> (checked);

    std::optional<HeadTrajectory> trajectory;
    if (options.headTrajectory != juce::File())
    {
        if (! options.headTrajectory.existsAsFile())
            return fail ({ exitInput, "head trajectory " + quoted (options.headTrajectory) + " does not exist" });
        auto parsed = HeadTrajectory::parse (options.headTrajectory.loadFileAsString());
        if (auto* problem = std::get_if<juce::String> (&parsed))
            return fail ({ exitInput, "head trajectory " + quoted (options.headTrajectory) + ", " + *problem });
        trajectory = std::get<HeadTrajectory> (std::move (parsed));
    }
    // Tracking is on with either source. poseAt prefers the trajectory, looked up at the given
    // sample position, and otherwise falls back to the fixed pose.
    const bool followsHead = trajectory.has_value() || options.headPose.has_value();
    const auto poseAt = [&] (juce::int64 position)
    {
        return trajectory ? trajectory->at (static_cast<double> (position) / sampleRate) : options.headPose.value_or (HeadPose {});
    };

    auto loaded = loadPlugin (options.plugin, sampleRate, options.blockSize);
    if (auto* failure = std::get_if<Failure> (&loaded))
        return fail (*failure);
    auto& plugin = *std::get<0> (loaded);

    const auto listed = readLayouts (plugin);
    if (auto* failure = std::get_if<Failure> (&listed))
        return fail (*failure);
    const auto& layouts = std::get<0> (listed);

    // --layout names the layout; otherwise the channel count must match exactly one layout.
    auto chosen = options.layout ? findLayout (layouts, *options.layout) : findLayoutForChannels (layouts, fileChannels);
    if (auto* failure = std::get_if<Failure> (&chosen))
        return fail (*failure);
    const auto& layout = *std::get<0> (chosen);
    const auto numSpeakers = layout.speakers.size();

    // Fewer channels than speakers is an input error. More are passed on to routeChannels, which
    // decides which file channel feeds each speaker.
    if (numSpeakers > fileChannels)
        return fail ({ exitInput, "input " + quoted (options.input) + " has " + juce::String (fileChannels) + " channels, but layout '"
                                      + layout.name + "' needs " + juce::String (numSpeakers) });

    const auto activity = resolveActivity (layout, options.solo, options.mute);
    if (auto* failure = std::get_if<Failure> (&activity))
        return fail (*failure);

    // --ignore-channel-mask passes a zero mask, which routeChannels treats as speaker v taking
    // channel v.
    const auto channelMask = options.ignoreChannelMask ? 0u : input.getChannelMask();
    const auto routed = routeChannels (channelMask, fileChannels, layout.name, layout.speakers);
    if (auto* failure = std::get_if<Failure> (&routed))
        return fail (*failure);
    const auto& routing = std::get<ChannelRouting> (routed);

    // A non-empty description means the mask moved channels, so it is reported; otherwise only
    // unused extra channels get a note. Both notes go to stderr, keeping stdout for the summary.
    if (routing.description.isNotEmpty())
        std::cerr << "zem-render: note: by the input's channel mask (" << describeChannelMask (channelMask) << "): " << routing.description
                  << std::endl;
    else if (fileChannels > numSpeakers)
        std::cerr << "zem-render: note: layout '" << layout.name << "' uses the first " << numSpeakers << " of the input's "
                  << fileChannels << " channels" << std::endl;

    // One input channel per speaker, and the binaural pair out.
    if (! plugin.setBuses (numSpeakers, 2))
        return fail ({ exitPlugin, "the plug-in refused an input of " + juce::String (numSpeakers) + " channels" });

    // In the state before preparation, as a project's: the plug-in makes the responses while it
    // prepares and waits for them before its first offline block.
    if (! listener.isDefault() && ! plugin.restoreStatePart ("ListenerState", listener.toXml()->toString()))
        return fail ({ exitPlugin, "the plug-in has no state to put the HRTF set and headphone correction in" });

    // Buses and listener state are set before prepare, and the layout after it. Rendering is
    // switched on at 0 dB while waiting for the plug-in. The user's --gain and --render values
    // replace these only after waitUntilRendering succeeds.
    plugin.prepare (true);
    if (! plugin.chooseLayout (layout.name))
        return fail ({ exitPlugin, "the plug-in does not offer the layout '" + layout.name + "'" });
    plugin.setMasterGain (0.0f);
    plugin.setRendering (true);

    // If the wait ends because the abort flag was set, the run returns 130 without a message; any
    // other failed wait is a plug-in failure.
    if (! plugin.waitUntilRendering (numSpeakers, 60000, &abortRequested))
        return abortRequested ? exitAborted : fail ({ exitPlugin, "the plug-in did not start rendering layout '" + layout.name + "'" });

    // Activity is sent only when solo or mute was given; otherwise the plug-in keeps its own
    // speaker activity.
    if (! options.solo.isEmpty() || ! options.mute.isEmpty())
        if (! plugin.setActivity (layout.name, layout.speakers, std::get<0> (activity), 10000))
            return fail ({ exitPlugin, "the plug-in did not take the solo/mute settings" });

    plugin.setMasterGain (options.gainDecibels);
    plugin.setRendering (options.renderingOn);
    // The first offline block waits for the early responses of the grid and rebuilds with them.
    plugin.setHeadTracking (followsHead);
    plugin.setHeadPose (poseAt (0));
    plugin.settle();

    AtomicWavFile output (options.output, sampleRate, 2, options.bitsPerSample);
    if (! output.isOpen())
        return fail ({ exitOutput, "cannot write output " + quoted (options.output) });

    // Both buffers hold one full block; the last block of the file uses only their first
    // numSamples.
    juce::AudioBuffer<float> in (fileChannels, options.blockSize);
    juce::AudioBuffer<float> out (2, options.blockSize);
    // These accumulate over the body and the tail alike.
    EarStatistics ears[2];
    ProgressBar progress (! options.quiet);
    const auto started = juce::Time::getMillisecondCounterHiRes();

    const auto interrupted = [&]
    {
        progress.finish();
        printError ("interrupted; no output written");
        return exitAborted;
    };

    const auto renderBlock = [&] (int numSamples)
    {
        plugin.process (numSamples);
        // The stereo output bus is in the same order for JUCE and for VST3: left, right.
        auto& host = plugin.getHostBuffer();
        for (int ear = 0; ear < 2; ++ear)
            out.copyFrom (ear, 0, host, ear, 0, numSamples);
    };

    const auto writeOut = [&] (const juce::AudioBuffer<float>& buffer, int numSamples)
    {
        ears[0].add (buffer.getReadPointer (0), numSamples);
        ears[1].add (buffer.getReadPointer (1), numSamples);
        return output.write (buffer, numSamples);
    };

    // Every block has the block size except the last: 1000 samples at 512 give 512, then 488.
    for (juce::int64 position = 0; position < length; position += options.blockSize)
    {
        if (abortRequested)
            return interrupted();

        const auto numSamples = static_cast<int> (std::min<juce::int64> (options.blockSize, length - position));
        if (auto failure = input.read (in, numSamples, position))
        {
            progress.finish();
            return fail (*failure);
        }

        // With a trajectory the pose changes once per block, taken at the block's first sample.
        if (trajectory)
            plugin.setHeadPose (poseAt (position));

        auto& host = plugin.getHostBuffer();
        // Clearing first leaves silent every bus channel that gets no speaker. Speaker v goes to
        // the bus channel the plug-in names for position v, and takes the file channel the routing
        // chose for it.
        host.clear();
        for (int v = 0; v < numSpeakers; ++v)
            host.copyFrom (plugin.getInputChannelForPosition (v), 0, in, routing.channelForSpeaker[static_cast<size_t> (v)], 0, numSamples);
        renderBlock (numSamples);

        // On a failed write the loop stops, and commit later returns the failure, so the partial
        // file is not moved into place.
        if (! writeOut (out, numSamples))
            break; // reported by commit
        progress.update (position + numSamples, length, sampleRate);
    }

    juce::int64 tailLength = 0;
    if (options.renderTail)
    {
        const auto threshold = juce::Decibels::decibelsToGain (tailThresholdDecibels);
        const auto maximum = static_cast<int> (std::ceil (maximumTailSeconds * sampleRate));
        const auto quietEnough = static_cast<int> (std::ceil (tailQuietSeconds * sampleRate));
        juce::AudioBuffer<float> tail (2, maximum);
        int rendered = 0, audible = 0;

        // Renders from silence until the output has stayed below the threshold for quietEnough
        // samples after the last audible one, or until the maximum is reached; audible is one past
        // the last loud sample. At 48 kHz quietEnough is 4800: if the last loud sample is at index
        // 7999, audible is 8000, and with 512-sample blocks the loop stops after 12800 samples.
        // Only the first 8000 are written.
        while (rendered < maximum && rendered - audible < quietEnough)
        {
            if (abortRequested)
                return interrupted();

            const auto numSamples = std::min (options.blockSize, maximum - rendered);
            // The tail's pose continues the trajectory past the input's end; at() holds the last
            // pose once its times run out.
            if (trajectory)
                plugin.setHeadPose (poseAt (length + rendered));
            plugin.getHostBuffer().clear();
            renderBlock (numSamples);

            for (int ear = 0; ear < 2; ++ear)
            {
                tail.copyFrom (ear, rendered, out, ear, 0, numSamples);
                const auto* samples = out.getReadPointer (ear);
                for (int i = 0; i < numSamples; ++i)
                    if (std::abs (samples[i]) > threshold)
                        audible = std::max (audible, rendered + i + 1);
            }
            rendered += numSamples;
        }

        // If nothing rose above the threshold, audible is 0 and no tail is written, so the output
        // has the input's length.
        tailLength = audible;
        writeOut (tail, audible);
    }

    const auto elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    progress.finish();

    if (auto failure = output.commit (options.force))
        return fail (*failure);

    const auto seconds = static_cast<double> (length) / sampleRate;
    const auto total = length + tailLength;
    std::cout << "wrote " << options.output.getFullPathName() << ": 2 channels, " << juce::String (sampleRate, 0) << " Hz, "
              << (options.bitsPerSample == 32 ? "32-bit float" : "24-bit") << ", " << juce::String (static_cast<double> (total) / sampleRate, 2)
              << " s" << (options.renderTail ? " (" + juce::String (static_cast<double> (tailLength) / sampleRate, 2) + " s of it the room's decay)" : juce::String())
              << ", layout '" << layout.name << "'"
              << (listener.usesBuiltInSet() ? juce::String() : ", HRTF set '" + options.hrtf.getFileName() + "'")
              << (listener.hasHeadphoneEq() ? ", headphone correction '" + options.headphoneEq.getFileName() + "'" : juce::String()) << "\n";

    const char* names[] = { "left ", "right" };
    for (int ear = 0; ear < 2; ++ear)
    {
        // The RMS is taken over every sample written, tail included. The peak is printed both in
        // dBFS and as a linear value.
        const auto rms = total > 0 ? std::sqrt (ears[ear].sumOfSquares / static_cast<double> (total)) : 0.0;
        std::cout << names[ear] << " ear: peak " << juce::String (toDecibels (ears[ear].peak), 1) << " dBFS ("
                  << juce::String (ears[ear].peak, 4) << "), RMS " << juce::String (toDecibels (rms), 1) << " dBFS\n";
    }

    // 24-bit integer samples cannot hold values beyond full scale, unlike 32-bit float, so the
    // warning is given only for 24 bits.
    if (options.bitsPerSample == 24 && std::max (ears[0].peak, ears[1].peak) > 1.0f)
        std::cout << "warning: peaks above 0 dBFS were clipped in the 24-bit file; lower --gain or keep 32-bit float\n";

    // The speed is the input's duration over the time since the clock started. That time includes
    // the tail, but not the plug-in's loading and setup, which came before.
    std::cout << "rendered " << juce::String (seconds, 2) << " s in " << juce::String (elapsedSeconds, 2) << " s ("
              << juce::String (elapsedSeconds > 0.0 ? seconds / elapsedSeconds : 0.0, 1) << "x real time)" << std::endl;

    return exitOk;
}

} // namespace quorvane::render
