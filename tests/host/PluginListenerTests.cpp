#include "ClickJudge.h"
#include "HostTestSupport.h"
#include "RawVst3Host.h"
#include "support/AllocationCounter.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include <sys/stat.h>

#ifndef QUORVANE_SHARED_SOFA_DIR
 #error "QUORVANE_SHARED_SOFA_DIR must name the folder of HRTF sets beside the project"
#endif
#ifndef QUORVANE_RENDER_PATH
 #error "QUORVANE_RENDER_PATH must name the built renderer"
#endif

// A listener's own HRTF set and headphone correction, as a host meets them: inside the saved
// state ("ListenerState", a LISTENER element whose format is written down here, not taken from
// the plug-in's sources), restored into fresh instances, with files that have gone or changed,
// in an offline bounce right after loading, while 22.2 plays in real time, against the
// command-line renderer, and with every damaged file at hand.
namespace quorvane::test
{
namespace
{

namespace vst = Steinberg::Vst;
namespace arr = Steinberg::Vst::SpeakerArr;

constexpr double sampleRate = 48000.0;

juce::File sharedSet (const char* name)
{
    return juce::File (QUORVANE_SHARED_SOFA_DIR).getChildFile (name);
}

/** The smallest of the sets beside the project: the quickest to make responses from. */
juce::File listenSet()
{
    return sharedSet ("LISTEN_1002_IRC_1002_C_HRIR.sofa");
}

/** The saved form of a listener's choice. */
juce::String listenerText (const juce::File& hrtf, const juce::File& eq = {}, const juce::String& hrtfSha = {}, const juce::String& eqSha = {})
{
    juce::XmlElement listener ("LISTENER");
    listener.setAttribute ("hrtfFile", hrtf == juce::File() ? juce::String() : hrtf.getFullPathName());
    listener.setAttribute ("hrtfSha256", hrtfSha);
    listener.setAttribute ("headphoneEqFile", eq == juce::File() ? juce::String() : eq.getFullPathName());
    listener.setAttribute ("headphoneEqSha256", eqSha);
    return listener.toString();
}

/** SHA-256 of a file's content, as the state stores it. */
juce::String sha256Of (const juce::File& file)
{
    juce::FileInputStream stream (file);
    return juce::SHA256 (stream).toHexString();
}

struct TemporaryFile
{
    explicit TemporaryFile (const juce::String& suffix) : file (juce::File::createTempFile (suffix)) {}
    ~TemporaryFile() { file.deleteFile(); }
    juce::File file;
};

/** A parametric correction that changes the sound clearly: a deep cut at 3 kHz. */
void writeCorrection (const juce::File& file)
{
    ASSERT_TRUE (file.replaceWithText ("Preamp: -2 dB\nFilter 1: ON PK Fc 3000 Hz Gain -9 dB Q 1.2\nFilter 2: ON LSC Fc 120 Hz Gain 3 dB Q 0.7\n"));
}

/** Peak difference of `a` from `reference`, in dB of the reference's peak. */
double differenceDb (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& reference, int from = 0, int length = -1)
{
    if (a.getNumChannels() != reference.getNumChannels() || a.getNumSamples() != reference.getNumSamples())
        return std::numeric_limits<double>::infinity();

    const auto n = length < 0 ? a.getNumSamples() - from : length;
    float difference = 0.0f, peak = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
    {
        for (int i = from; i < from + n; ++i)
        {
            difference = std::max (difference, std::abs (a.getSample (ch, i) - reference.getSample (ch, i)));
            peak = std::max (peak, std::abs (reference.getSample (ch, i)));
        }
    }
    return 20.0 * std::log10 (std::max (difference, 1.0e-30f) / std::max (peak, 1.0e-30f));
}

/** Noise in every channel, each its own. */
juce::AudioBuffer<float> noise (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> audio (numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        juce::Random random (ch + 11);
        for (int i = 0; i < numSamples; ++i)
            audio.setSample (ch, i, 0.1f * (random.nextFloat() - 0.5f));
    }
    return audio;
}

/** A raw plug-in on one speaker arrangement, with the host's buffers for blocks of `blockSize`,
    rendering a layout chosen through its state. */
class Player : public HostBuffers
{
public:
    Player (vst::SpeakerArrangement arrangementToUse, int numChannelsToUse, const juce::String& layoutToUse, int blockSizeToUse)
        : HostBuffers (numChannelsToUse, 2, blockSizeToUse),
          arrangement (arrangementToUse), numChannels (numChannelsToUse), layout (layoutToUse), blockSize (blockSizeToUse)
    {
        juce::String error;
        plugin = RawVst3Plugin::load (getBundle(), error);
        EXPECT_NE (plugin, nullptr) << error;
    }

    ~Player()
    {
        if (plugin != nullptr)
            stop();
    }

    /** The plug-in's state with this player's layout and `listener` as "ListenerState" (left
        out when null). */
    juce::MemoryBlock stateWith (const juce::String* listener, float gainDb = 0.0f)
    {
        const auto current = plugin->getState();
        auto state = hosting::readPluginState (current);
        EXPECT_NE (state, nullptr);
        if (state == nullptr)
            return {};

        auto parameters = juce::parseXML (state->getStringAttribute ("ProcessorState"));
        for (auto* parameter : parameters->getChildWithTagNameIterator ("PARAM"))
        {
            if (parameter->getStringAttribute ("id") == "Channel Config")
                parameter->setAttribute ("value", getExpectedLayoutNames().indexOf (layout));
            if (parameter->getStringAttribute ("id") == "Master Gain")
                parameter->setAttribute ("value", gainDb);
        }
        state->setAttribute ("ProcessorState", parameters->toString());

        if (listener != nullptr)
            state->setAttribute ("ListenerState", *listener);
        else
            state->removeAttribute ("ListenerState");
        return hosting::withPluginState (current, *state);
    }

    bool setListener (const juce::String& listener) { return plugin->setState (stateWith (&listener)); }

    /** The "ListenerState" the plug-in saves now, parsed (null when missing or unreadable). */
    std::unique_ptr<juce::XmlElement> savedListener()
    {
        const auto state = hosting::readPluginState (plugin->getState());
        return state != nullptr ? juce::parseXML (state->getStringAttribute ("ListenerState")) : nullptr;
    }

    void start (Steinberg::int32 mode)
    {
        ASSERT_TRUE (plugin->setupProcessing (mode, blockSize, sampleRate));
        ASSERT_TRUE (plugin->setArrangements (arrangement, arr::kStereo));
        ASSERT_TRUE (plugin->activateBuses (true, true));
        ASSERT_TRUE (plugin->setActive (true));
        ASSERT_TRUE (plugin->setProcessing (true));
        running = true;
    }

    void stop()
    {
        if (! running)
            return;
        plugin->setProcessing (false);
        plugin->setActive (false);
        running = false;
    }

    /** One block of `n` samples of `input` from `from` (silence past its end). */
    void processBlock (const juce::AudioBuffer<float>* input, int from, int n, Steinberg::int32 mode)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                inputs[static_cast<size_t> (ch)][static_cast<size_t> (i)]
                    = input != nullptr && ch < input->getNumChannels() && from + i < input->getNumSamples() ? input->getSample (ch, from + i) : 0.0f;
        EXPECT_EQ (plugin->process (inputPointers, outputPointers, n, mode), Steinberg::kResultTrue);
    }

    /** Both ears for `input`, in blocks of the player's size. */
    juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input, Steinberg::int32 mode)
    {
        juce::AudioBuffer<float> ears (2, input.getNumSamples());
        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            const auto n = std::min (blockSize, input.getNumSamples() - start);
            processBlock (&input, start, n, mode);
            for (int ear = 0; ear < 2; ++ear)
                ears.copyFrom (ear, start, outputs[static_cast<size_t> (ear)].data(), n);
        }
        return ears;
    }

    /** Silence until everything rendered before has died away. */
    void flush (Steinberg::int32 mode)
    {
        for (int done = 0; done < static_cast<int> (sampleRate); done += blockSize)
            processBlock (nullptr, 0, blockSize, mode);
    }

    const vst::SpeakerArrangement arrangement;
    const int numChannels;
    const juce::String layout;
    const int blockSize;
    std::unique_ptr<RawVst3Plugin> plugin;
    bool running = false;
};

/** An instance that has made the LISTEN set's responses and keeps them, so that other instances
    find them made (null if it could not). */
std::unique_ptr<Player> holdListenSet()
{
    auto holder = std::make_unique<Player> (arr::k51, 6, "5.1ch", 512);
    if (holder->plugin == nullptr || ! holder->setListener (listenerText (listenSet())))
        return nullptr;
    holder->start (vst::kOffline);
    holder->flush (vst::kOffline);
    return holder;
}

/** What a fresh instance renders of `input` offline on `layout`: the built-in set. */
juce::AudioBuffer<float> builtInRender (vst::SpeakerArrangement arrangement, int channels, const juce::String& layout, const juce::AudioBuffer<float>& input,
                                        int blockSize = 512, float gainDb = 0.0f)
{
    Player fresh (arrangement, channels, layout, blockSize);
    if (fresh.plugin == nullptr)
        return {};
    EXPECT_TRUE (fresh.plugin->setState (fresh.stateWith (nullptr, gainDb)));
    fresh.start (vst::kOffline);
    return fresh.render (input, vst::kOffline);
}

/** The set is heard: its rendering differs from the built-in one by far more than any bound the
    tests set for "the same". */
constexpr double sameWithinDb = -60.0;
constexpr double audiblyDifferentDb = -20.0;

// A personal set and a correction survive the saved state: a fresh instance given the state
// renders what the original rendered and saves the same ListenerState, paths and hashes of the
// contents it read.
TEST (PluginListener, APersonalSetAndCorrectionRoundTripThroughTheSavedState)
{
    TemporaryFile eq (".txt");
    writeCorrection (eq.file);
    const auto input = noise (6, 24000);

    Player original (arr::k51, 6, "5.1ch", 512);
    ASSERT_NE (original.plugin, nullptr);
    ASSERT_TRUE (original.setListener (listenerText (listenSet(), eq.file)));
    original.start (vst::kOffline);
    const auto originalEars = original.render (input, vst::kOffline);

    const auto saved = original.plugin->getState();
    const auto savedListener = original.savedListener();
    ASSERT_NE (savedListener, nullptr);
    EXPECT_EQ (savedListener->getTagName(), "LISTENER");
    EXPECT_EQ (savedListener->getStringAttribute ("hrtfFile"), listenSet().getFullPathName());
    EXPECT_EQ (savedListener->getStringAttribute ("hrtfSha256"), sha256Of (listenSet()));
    EXPECT_EQ (savedListener->getStringAttribute ("headphoneEqFile"), eq.file.getFullPathName());
    EXPECT_EQ (savedListener->getStringAttribute ("headphoneEqSha256"), sha256Of (eq.file));

    Player restored (arr::k51, 6, "5.1ch", 512);
    ASSERT_NE (restored.plugin, nullptr);
    ASSERT_TRUE (restored.plugin->setState (saved));
    restored.start (vst::kOffline);
    const auto restoredEars = restored.render (input, vst::kOffline);
    const auto restoredListener = restored.savedListener();
    ASSERT_NE (restoredListener, nullptr);
    EXPECT_TRUE (restoredListener->isEquivalentTo (savedListener.get(), false)) << restoredListener->toString();

    const auto builtIn = builtInRender (arr::k51, 6, "5.1ch", input);
    std::cout << "restored against original: " << differenceDb (restoredEars, originalEars) << " dB; original against the built-in set: "
              << differenceDb (originalEars, builtIn) << " dB\n";
    EXPECT_LT (differenceDb (restoredEars, originalEars), sameWithinDb);
    EXPECT_GT (differenceDb (originalEars, builtIn), audiblyDifferentDb) << "the personal set and correction were never heard";
}

// A project reopened where its listener's files are missing, or have changed since they were
// chosen (here into another valid set, which must not be played in their place), or where one
// of the two is gone: the built-in set plays, exactly as in a fresh instance, and the state
// keeps what the project stored, so that it comes back once the files do.
TEST (PluginListener, MissingOrChangedFilesPlayTheBuiltInSetAndKeepTheStoredChoice)
{
    TemporaryFile changed (".sofa");
    ASSERT_TRUE (listenSet().copyFileTo (changed.file));
    const auto listenSha = sha256Of (listenSet());
    ASSERT_TRUE (sharedSet ("CIPIC_subject_003_hrir_final.sofa").copyFileTo (changed.file));
    TemporaryFile eq (".txt");
    writeCorrection (eq.file);
    const auto gone = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("nowhere").getChildFile ("ears.sofa");

    struct Case
    {
        const char* name;
        juce::String listener;
    };
    const Case cases[] = {
        { "the set is missing", listenerText (gone, {}, listenSha) },
        { "the set has changed", listenerText (changed.file, {}, listenSha) },
        { "the set is there, its correction is missing", listenerText (listenSet(), gone.getSiblingFile ("hp.txt"), listenSha, listenSha) },
        { "the correction has changed", listenerText ({}, eq.file, {}, listenSha) },
    };

    const auto input = noise (6, 24000);
    const auto builtIn = builtInRender (arr::k51, 6, "5.1ch", input);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Player player (arr::k51, 6, "5.1ch", 512);
        ASSERT_NE (player.plugin, nullptr);
        ASSERT_TRUE (player.setListener (c.listener));
        player.start (vst::kOffline);
        const auto ears = player.render (input, vst::kOffline);
        EXPECT_LT (differenceDb (ears, builtIn), sameWithinDb);

        const auto saved = player.savedListener();
        ASSERT_NE (saved, nullptr);
        // The head tracker's settings, which the restored state lacked, are saved inside it too.
        EXPECT_NE (saved->getChildByName ("TRACKER"), nullptr);
        saved->deleteAllChildElementsWithTagName ("TRACKER");
        EXPECT_TRUE (saved->isEquivalentTo (juce::parseXML (c.listener).get(), false)) << saved->toString();
    }
}

// States without a usable ListenerState (one saved before the plug-in had it, one whose part is
// not XML, one whose part is another element) restore everything else as before and go back to
// the built-in set, also in an instance that was playing a personal set.
TEST (PluginListener, StatesWithoutAUsableListenerStateRestoreTheRestAndTheBuiltInSet)
{
    const auto input = noise (6, 24000);
    constexpr float gainDb = -7.5f;
    const auto builtIn = builtInRender (arr::k51, 6, "5.1ch", input, 512, gainDb);

    struct Case
    {
        const char* name;
        std::optional<juce::String> listener;
    };
    const Case cases[] = {
        { "saved before ListenerState existed", std::nullopt },
        { "not XML", juce::String ("<LISTENER hrtfFile=\"") + listenSet().getFullPathName() },
        { "another element", juce::String ("<SPEAKER-LAYOUT hrtfFile=\"") + listenSet().getFullPathName() + "\"/>" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Player player (arr::k51, 6, "5.1ch", 512);
        ASSERT_NE (player.plugin, nullptr);
        ASSERT_TRUE (player.setListener (listenerText (listenSet())));
        player.start (vst::kOffline);
        player.render (input, vst::kOffline);

        // The project's layout and gain, from another instance's state, as a host would hand it.
        Player other (arr::k51, 6, "5.1ch", 512);
        ASSERT_NE (other.plugin, nullptr);
        ASSERT_TRUE (player.plugin->setState (other.stateWith (c.listener ? &*c.listener : nullptr, gainDb)));
        const auto ears = player.render (input, vst::kOffline);
        EXPECT_LT (differenceDb (ears, builtIn), sameWithinDb);

        const auto state = hosting::readPluginState (player.plugin->getState());
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (parameterValue (*state, "Channel Config").getIntValue(), getExpectedLayoutNames().indexOf ("5.1ch"));
        EXPECT_EQ (parameterValue (*state, "Master Gain").getFloatValue(), gainDb);
        const auto listener = juce::parseXML (state->getStringAttribute ("ListenerState"));
        ASSERT_NE (listener, nullptr);
        EXPECT_EQ (listener->getStringAttribute ("hrtfFile"), "");
        EXPECT_EQ (listener->getStringAttribute ("headphoneEqFile"), "");
    }
}

// An offline bounce started right after a state with a personal set was set renders with that
// set from its first sample: its first 100 ms equal the same bounce made once the set is long in
// force. Set before the host activates the plug-in (a project opened and bounced at once), while
// it is active, and while it is active a moment before the bounce starts, when the plug-in's
// message thread has found the responses made before the first block asks for them.
TEST (PluginListener, AnOfflineBounceRightAfterLoadingRendersWithTheSetFromItsFirstSample)
{
    const auto input = noise (6, 9600);
    const auto first = static_cast<int> (0.1 * sampleRate);
    const auto builtIn = builtInRender (arr::k51, 6, "5.1ch", input);

    // Holds the set's responses once made, so that each case finds them made at once.
    const auto holder = holdListenSet();
    ASSERT_NE (holder, nullptr);

    struct Case
    {
        const char* name;
        bool whileActive;
        int pauseMs;
    };
    for (const auto& c : { Case { "set before activation", false, 0 }, Case { "set while active", true, 0 },
                           Case { "set while active, a moment before the bounce", true, 500 } })
    {
        SCOPED_TRACE (c.name);
        Player player (arr::k51, 6, "5.1ch", 512);
        ASSERT_NE (player.plugin, nullptr);
        if (c.whileActive)
        {
            player.start (vst::kOffline);
            player.flush (vst::kOffline);
        }
        ASSERT_TRUE (player.setListener (listenerText (listenSet())));
        if (! c.whileActive)
            player.start (vst::kOffline);
        hosting::pumpUntil ([] { return false; }, c.pauseMs); // the host's idle loop
        const auto rightAfter = player.render (input, vst::kOffline);

        // Later: the same bounce again, the engine restarted from silence.
        player.flush (vst::kOffline);
        player.stop();
        player.start (vst::kOffline);
        const auto later = player.render (input, vst::kOffline);

        std::cout << c.name << ": first 100 ms against the later bounce " << differenceDb (rightAfter, later, 0, first)
                  << " dB, later bounce against the built-in set " << differenceDb (later, builtIn, 0, first) << " dB\n";
        EXPECT_LT (differenceDb (rightAfter, later, 0, first), sameWithinDb);
        EXPECT_GT (differenceDb (later, builtIn, 0, first), audiblyDifferentDb) << "the set was never heard";
    }
}

// The plug-in renders with a set exactly as `zem-render --hrtf` does with the same set (and
// the same correction): one input, rendered both ways.
TEST (PluginListener, RendersWithASetAsTheCommandLineRendererDoes)
{
    TemporaryFile eq (".txt");
    writeCorrection (eq.file);
    const auto input = noise (6, 24000);

    const auto folder = juce::File::createTempFile ("listener-render");
    ASSERT_TRUE (folder.createDirectory());
    const auto in = folder.getChildFile ("in.wav");
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (in), sampleRate, 6, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (input, 0, input.getNumSamples());
    }

    struct Case
    {
        const char* name;
        juce::File eq;
    };
    for (const auto& c : { Case { "the set", {} }, Case { "the set and a correction", eq.file } })
    {
        SCOPED_TRACE (c.name);
        const auto out = folder.getChildFile (juce::String (c.name) + ".wav");
        juce::StringArray command { QUORVANE_RENDER_PATH, "--quiet", "--no-tail", "--ignore-channel-mask", "--layout", "5.1ch", "--block-size", "512",
                                    "--hrtf", listenSet().getFullPathName() };
        if (c.eq != juce::File())
            command.addArray ({ "--headphone-eq", c.eq.getFullPathName() });
        command.addArray ({ in.getFullPathName(), out.getFullPathName() });
        const auto result = runProgram (command, 300000);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (out), true));
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> rendered (2, static_cast<int> (reader->lengthInSamples));
        reader->read (&rendered, 0, rendered.getNumSamples(), 0, true, true);

        Player player (arr::k51, 6, "5.1ch", 512);
        ASSERT_NE (player.plugin, nullptr);
        ASSERT_TRUE (player.setListener (listenerText (listenSet(), c.eq)));
        player.start (vst::kOffline);
        const auto ears = player.render (input, vst::kOffline);

        std::cout << c.name << ": zem-render against the plug-in " << differenceDb (rendered, ears) << " dB\n";
        EXPECT_LT (differenceDb (rendered, ears), sameWithinDb);
    }

    const auto plain = builtInRender (arr::k51, 6, "5.1ch", input);
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (folder.getChildFile ("the set.wav")), true));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> withSet (2, static_cast<int> (reader->lengthInSamples));
    reader->read (&withSet, 0, withSet.getNumSamples(), 0, true, true);
    EXPECT_GT (differenceDb (withSet, plain), audiblyDifferentDb) << "zem-render rendered the built-in set";
    folder.deleteRecursively();
}

/** 22.2's 24 channels of low, quiet sines, one frequency each, all multiples of 4 Hz: the input,
    and so every output that has settled, repeats every quarter second. One period of it. */
struct QuarterSecondOfSines
{
    static constexpr int width = 24;
    static constexpr int period = static_cast<int> (sampleRate / 4.0);
    static constexpr double highestFrequency = 60.0 + 4.0 * (width - 1);

    QuarterSecondOfSines() : samples (width, period)
    {
        for (int ch = 0; ch < width; ++ch)
            for (int i = 0; i < period; ++i)
                samples.setSample (ch, i, 0.02f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * (60.0 + 4.0 * ch) * i / sampleRate)));
    }

    /** `numPeriods` of it in a row. */
    juce::AudioBuffer<float> repeated (int numPeriods) const
    {
        juce::AudioBuffer<float> audio (width, numPeriods * period);
        for (int k = 0; k < numPeriods; ++k)
            for (int ch = 0; ch < width; ++ch)
                audio.copyFrom (ch, k * period, samples, ch, 0, period);
        return audio;
    }

    juce::AudioBuffer<float> samples;
};

/** The settled output, one period of it, that an instance rendering 22.2 offline in blocks of
    `blockSize` gives for the sines with `listener` (the built-in set when null). */
juce::AudioBuffer<float> settledPeriod (const QuarterSecondOfSines& sines, const juce::String* listener, int blockSize)
{
    constexpr int periods = 8; // far longer than the room's response
    Player reference (arr::k222, 24, "22.2ch", blockSize);
    if (reference.plugin == nullptr)
        return {};
    EXPECT_TRUE (reference.plugin->setState (reference.stateWith (listener)));
    reference.start (vst::kOffline);
    const auto ears = reference.render (sines.repeated (periods), vst::kOffline);
    juce::AudioBuffer<float> last (2, sines.period);
    for (int ear = 0; ear < 2; ++ear)
        last.copyFrom (ear, 0, ears, ear, (periods - 1) * sines.period, sines.period);
    return last;
}

// A listener's set loaded while 22.2 plays in real time in blocks of 64, as a host restoring a
// project sets it (the state, from a thread of its own, while its audio thread processes): the
// built-in set plays until the new responses are made, then the output crossfades to the new
// set's, without a step beyond what the steady sines make, without dipping towards silence
// (no fade out and in), and without a single allocation on the audio thread. Once it has come
// in, the output is what an instance that had the set from the start renders.
TEST (PluginListener, ASetLoadedWhile22_2PlaysComesInWithoutAClickOrAnAllocation)
{
    constexpr int blockSize = 64;
    const QuarterSecondOfSines sines;
    const auto period = sines.period;
    const auto listener = listenerText (listenSet());
    const auto builtIn = settledPeriod (sines, nullptr, blockSize);
    ASSERT_EQ (builtIn.getNumSamples(), period);
    const auto referencePeak = builtIn.getMagnitude (0, period);
    ASSERT_GT (referencePeak, 0.0f);

    Player player (arr::k222, 24, "22.2ch", blockSize);
    ASSERT_NE (player.plugin, nullptr);
    ASSERT_TRUE (player.plugin->setState (player.stateWith (nullptr)));
    player.start (vst::kRealtime);

    // The audio thread: the sines, block after block, at about real time, recorded for judging
    // afterwards into storage reserved up front.
    constexpr long capacity = static_cast<long> (240 * sampleRate);
    std::vector<float> recorded[2] { std::vector<float> (static_cast<size_t> (capacity)), std::vector<float> (static_cast<size_t> (capacity)) };
    std::atomic<long> position { 0 };
    std::atomic<bool> stop { false };
    std::atomic<long> allocations { 0 };
    const auto countFrom = static_cast<long> (0.5 * sampleRate); // the first blocks may set up what the host's thread keeps

    std::thread audio ([&]
    {
        long at = 0;
        while (! stop.load() && at + blockSize <= capacity)
        {
            for (int ch = 0; ch < sines.width; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    player.inputs[static_cast<size_t> (ch)][static_cast<size_t> (i)] = sines.samples.getSample (ch, static_cast<int> ((at + i) % period));

            {
                ScopedAllocationCounter counter;
                player.plugin->process (player.inputPointers, player.outputPointers, blockSize, vst::kRealtime);
                if (at >= countFrom)
                    allocations += counter.getCount();
            }

            for (size_t ear = 0; ear < 2; ++ear)
                std::copy (player.outputs[ear].begin(), player.outputs[ear].end(), recorded[ear].begin() + at);
            at += blockSize;
            position.store (at);
            std::this_thread::sleep_for (std::chrono::microseconds (1000));
        }
    });

    const auto playUntil = [&] (long sample)
    {
        return hosting::pumpUntil ([&] { return position.load() >= sample; }, 120000);
    };

    /** Whether the recording over [from, to) is `reference` (in its phase), within the bound. */
    const auto matches = [&] (const juce::AudioBuffer<float>& reference, long from, long to)
    {
        const auto bound = referencePeak * juce::Decibels::decibelsToGain (static_cast<float> (sameWithinDb));
        for (int ear = 0; ear < 2; ++ear)
            for (auto i = from; i < to; ++i)
                if (std::abs (recorded[ear][static_cast<size_t> (i)] - reference.getSample (ear, static_cast<int> (i % period))) > bound)
                    return false;
        return true;
    };

    ASSERT_TRUE (playUntil (static_cast<long> (1.5 * sampleRate))) << "the audio thread stalled";
    const auto setAt = position.load();
    EXPECT_TRUE (matches (builtIn, setAt - period, setAt)) << "before loading, the built-in set plays";

    ASSERT_TRUE (player.plugin->setState (player.stateWith (&listener)));
    const auto withSet = settledPeriod (sines, &listener, blockSize);
    ASSERT_EQ (withSet.getNumSamples(), period);

    // Until the output has been the set's for half a second.
    long cameIn = -1;
    const auto settledIn = hosting::pumpUntil ([&]
    {
        const auto now = position.load() / period * period;
        if (cameIn < 0 && now - period > setAt && matches (withSet, now - period, now))
            cameIn = now;
        return cameIn >= 0 && now > cameIn + static_cast<long> (0.5 * sampleRate);
    }, 180000);
    stop = true;
    audio.join();
    const auto end = position.load();
    ASSERT_TRUE (settledIn) << "the set never came in";

    // Where the exchange ended: from there on the output is the set's.
    auto exchanged = end;
    for (auto at = end - blockSize; at >= setAt && matches (withSet, at, at + blockSize); at -= blockSize)
        exchanged = at;

    // Clicks, judged from the first blocks' start-up on; dips, against the quieter of the two
    // settled outputs in the same phase, over 20 ms windows.
    ClickJudge judges[2] { ClickJudge (QuarterSecondOfSines::highestFrequency), ClickJudge (QuarterSecondOfSines::highestFrequency) };
    for (int ear = 0; ear < 2; ++ear)
    {
        judges[ear].begin (sampleRate);
        for (long i = 0; i < end; ++i)
            judges[ear].add (recorded[ear][static_cast<size_t> (i)], i >= static_cast<long> (0.3 * sampleRate));
        judges[ear].finish();
    }

    const auto window = static_cast<long> (0.02 * sampleRate);
    double lowestLevel = 1.0;
    for (auto from = setAt; from + window <= end; from += window)
    {
        double heard = 0.0, before = 0.0, after = 0.0;
        for (int ear = 0; ear < 2; ++ear)
        {
            for (auto i = from; i < from + window; ++i)
            {
                const auto phase = static_cast<int> (i % period);
                heard += juce::square (static_cast<double> (recorded[ear][static_cast<size_t> (i)]));
                before += juce::square (static_cast<double> (builtIn.getSample (ear, phase)));
                after += juce::square (static_cast<double> (withSet.getSample (ear, phase)));
            }
        }
        lowestLevel = std::min (lowestLevel, std::sqrt (heard / std::min (before, after)));
    }

    const auto worstRatio = std::max (judges[0].worstRatio, judges[1].worstRatio);
    std::cout << "set loaded while 22.2 plays: in force " << (exchanged - setAt) / sampleRate * 1000.0 << " ms after setState returned; largest step "
              << worstRatio << " of the click bound; lowest 20 ms level " << juce::Decibels::gainToDecibels (lowestLevel) << " dB of the quieter set's; "
              << allocations.load() << " allocations on the audio thread in " << (end - countFrom) / blockSize << " blocks\n";

    EXPECT_EQ (judges[0].clicks + judges[1].clicks, 0) << judges[0].first << judges[1].first;
    EXPECT_GT (lowestLevel, 0.25) << "the output dipped towards silence while the set came in";
    EXPECT_EQ (allocations.load(), 0) << "allocations on the audio thread";
}

// Every damaged SOFA file at hand, an empty file, a WAV file named .sofa, a device and a pipe,
// each set through the state of an instance that plays a personal set: the plug-in survives
// each without hanging, keeps rendering, goes back to the built-in set exactly, and keeps the
// stored path.
TEST (PluginListener, DamagedSetsLeaveTheBuiltInSetPlaying)
{
    TemporaryFile empty (".sofa");
    ASSERT_TRUE (empty.file.create());
    TemporaryFile wav (".sofa");
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (wav.file), sampleRate, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        const auto audio = noise (2, 4800);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    // A device that never ends and a pipe nobody writes to, which a hostile state may name.
    TemporaryFile pipe (".sofa");
    ASSERT_EQ (::mkfifo (pipe.file.getFullPathName().toRawUTF8(), 0600), 0);

    juce::Array<juce::File> files { empty.file, wav.file, juce::File ("/dev/zero"), pipe.file };
    for (const auto& entry : juce::RangedDirectoryIterator (sharedSet ("malformed"), false, "*.sofa"))
        files.add (entry.getFile());
    ASSERT_GT (files.size(), 10) << "the damaged sets beside the project";

    const auto input = noise (6, 4800);
    const auto builtIn = builtInRender (arr::k51, 6, "5.1ch", input);

    // Keeps the personal set's responses made, so that going back to it costs nothing.
    const auto holder = holdListenSet();
    ASSERT_NE (holder, nullptr);

    Player player (arr::k51, 6, "5.1ch", 512);
    ASSERT_NE (player.plugin, nullptr);
    player.start (vst::kOffline);

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        ASSERT_TRUE (player.setListener (listenerText (listenSet())));
        EXPECT_GT (differenceDb (player.render (input, vst::kOffline), builtIn), audiblyDifferentDb) << "the personal set plays";
        player.flush (vst::kOffline);

        ASSERT_TRUE (player.setListener (listenerText (file)));
        const auto ears = player.render (input, vst::kOffline);
        EXPECT_LT (differenceDb (ears, builtIn), sameWithinDb);
        player.flush (vst::kOffline);

        const auto saved = player.savedListener();
        ASSERT_NE (saved, nullptr);
        EXPECT_EQ (saved->getStringAttribute ("hrtfFile"), file.getFullPathName());
    }
}

} // namespace
} // namespace quorvane::test
