#include "engine/EarlyResponseGrid.h"
#include "engine/ListenerResponses.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>
#include <complex>

using namespace quorvane;

namespace
{
constexpr double rate = 48000.0;

juce::File sharedSet (const char* name)
{
    return juce::File (QUORVANE_SHARED_SOFA_DIR).getChildFile (name);
}

std::shared_ptr<ListenerResponseJob> make (const ListenerChoice& choice, double sampleRate = rate)
{
    auto job = std::make_shared<ListenerResponseJob> (choice, sampleRate);
    EXPECT_TRUE (job->waitUntilDone (120000)) << "never finished";
    return job;
}

/** Energy of one ear of a response in a band, from its spectrum. */
double bandEnergy (const EarResponses& responses, int ear, double low, double high)
{
    const auto n = responses.ears.getNumSamples();
    double energy = 0.0;
    const auto* x = responses.ears.getReadPointer (ear);
    for (int k = static_cast<int> (std::ceil (low * n / responses.sampleRate)); k <= static_cast<int> (high * n / responses.sampleRate); ++k)
    {
        std::complex<double> sum;
        for (int i = 0; i < n; i += 1)
            sum += static_cast<double> (x[i]) * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * k * i / n);
        energy += std::norm (sum);
    }
    return energy;
}

void writeWav (const juce::File& file, double sampleRate, const juce::AudioBuffer<float>& samples)
{
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.release(), sampleRate, static_cast<unsigned int> (samples.getNumChannels()), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
}

struct TemporaryFile
{
    explicit TemporaryFile (const juce::String& suffix) : file (juce::File::createTempFile (suffix)) {}
    ~TemporaryFile() { file.deleteFile(); }
    juce::File file;
};
} // namespace

// The saved form carries exactly the four attributes; anything that is not a LISTENER element
// (an old project, a damaged part) gives the built-in set without correction.
TEST (ListenerChoice, SavedFormRoundTripsAndAnythingElseIsTheDefault)
{
    const ListenerChoice choice { "/home/me/ears.sofa", juce::String::repeatedString ("a", 64), "/home/me/hp.txt", juce::String::repeatedString ("b", 64) };
    const auto xml = choice.toXml();
    EXPECT_EQ (xml->getTagName(), "LISTENER");
    EXPECT_EQ (xml->getStringAttribute ("hrtfFile"), "/home/me/ears.sofa");
    EXPECT_EQ (xml->getStringAttribute ("headphoneEqSha256"), choice.headphoneEqSha256);
    EXPECT_EQ (ListenerChoice::fromXml (juce::parseXML (xml->toString()).get()), choice);

    EXPECT_TRUE (ListenerChoice::fromXml (nullptr).isDefault());
    const juce::XmlElement other ("SOMETHING");
    EXPECT_TRUE (ListenerChoice::fromXml (&other).isDefault());
    EXPECT_TRUE (ListenerChoice::fromXml (ListenerChoice().toXml().get()).isDefault());
}

// A listener's set becomes every layout's responses at the session's rate, its hashes are
// recorded, and a second request for the same content (another instance) gets the very same
// responses without making them again.
TEST (ListenerResponses, AListenersSetGivesEveryLayoutAtTheSessionRateOnceForAllInstances)
{
    const auto file = sharedSet ("LISTEN_1002_IRC_1002_C_HRIR.sofa");
    const auto job = make ({ file.getFullPathName(), {}, {}, {} });
    ASSERT_EQ (job->getState(), ListenerResponseJob::State::ready) << job->getMessage();
    EXPECT_EQ (job->getChoice().hrtfSha256, sha256OfFile (file));
    EXPECT_EQ (job->getChoice().hrtfSha256.length(), 64);

    const auto set = job->getResponses()->getResponseSet (SpeakerLayoutID::Ch22_2);
    ASSERT_EQ (set.speakers.size(), 24u);
    for (const auto& speaker : set.speakers)
    {
        EXPECT_EQ (speaker->sampleRate, rate);
        EXPECT_GT (speaker->ears.getMagnitude (0, speaker->ears.getNumSamples()), 0.0f);
    }

    // Stereo's and 5.1's left speakers stand in one place.
    const auto stereo = job->getResponses()->getResponseSet (SpeakerLayoutID::Stereo);
    const auto fiveOne = job->getResponses()->getResponseSet (SpeakerLayoutID::Ch5_1);
    EXPECT_EQ (stereo.speakers[0], fiveOne.speakers[0]) << "one speaker, one response";
    EXPECT_NE (stereo.speakers[0]->key, getBuiltInResponses (SpeakerLayoutID::Stereo).speakers[0]->key);

    const auto again = make ({ file.getFullPathName(), job->getChoice().hrtfSha256, {}, {} });
    ASSERT_EQ (again->getState(), ListenerResponseJob::State::ready);
    EXPECT_EQ (again->getResponses(), job->getResponses());
}

// Whatever cannot be used fails with one line that names the file and the problem, and makes
// nothing: a missing file, a file changed since it was chosen, a WAV renamed, a damaged set. The
// check that runs before making anything (the command-line renderer's) refuses each with the
// job's very words.
TEST (ListenerResponses, UnusableChoicesFailWithOneLine)
{
    TemporaryFile renamed (".sofa");
    juce::AudioBuffer<float> silence (1, 4800);
    silence.clear();
    writeWav (renamed.file, 48000.0, silence);
    TemporaryFile badEq (".txt");
    badEq.file.replaceWithText ("Preamp: -3 dB\nFilter 1: ON PK Fc banana Hz Gain 2 dB Q 1\n");

    TemporaryFile fifo (".txt");
    ASSERT_EQ (::mkfifo (fifo.file.getFullPathName().toRawUTF8(), 0600), 0);
    const auto& pipe = fifo.file;

    const auto cipic = sharedSet ("CIPIC_subject_003_hrir_final.sofa").getFullPathName();
    struct Case
    {
        ListenerChoice choice;
        juce::String expected;
    };
    const Case cases[] = {
        { { "/nowhere/ears.sofa", {}, {}, {} }, "ears.sofa is missing" },
        { { cipic, juce::String::repeatedString ("0", 64), {}, {} }, "has changed since it was chosen" },
        { { renamed.file.getFullPathName(), {}, {}, {} }, renamed.file.getFileName() },
        { { sharedSet ("malformed/fail-issue-130.sofa").getFullPathName(), {}, {}, {} }, "fail-issue-130.sofa" },
        { { {}, {}, badEq.file.getFullPathName(), {} }, "line 2" },
        // A device and a pipe, which a hostile state may name: neither is read.
        { { "/dev/zero", {}, {}, {} }, "zero is not an ordinary file" },
        { { {}, {}, pipe.getFullPathName(), {} }, pipe.getFileName() + " is not an ordinary file" },
    };

    for (const auto& c : cases)
    {
        const auto job = make (c.choice);
        EXPECT_EQ (job->getState(), ListenerResponseJob::State::failed) << c.expected;
        EXPECT_EQ (job->getResponses(), nullptr);
        EXPECT_TRUE (job->getMessage().contains (c.expected)) << job->getMessage();
        EXPECT_FALSE (job->getMessage().containsChar ('\n')) << job->getMessage();

        try
        {
            checkListenerChoice (c.choice, rate);
            ADD_FAILURE() << "the check let through what the job refused: " << c.expected;
        }
        catch (const ListenerChoiceError& e)
        {
            EXPECT_EQ (juce::String::fromUTF8 (e.what()), job->getMessage());
        }
    }
}

// The check of a usable choice reads the files and records their hashes, as the job does.
TEST (ListenerResponses, TheCheckOfAUsableChoiceGivesTheHashesTheJobRecords)
{
    TemporaryFile eq (".txt");
    eq.file.replaceWithText ("Preamp: -3 dB\nFilter 1: ON LSC Fc 105 Hz Gain 4 dB Q 0.7\n");
    const ListenerChoice choice { sharedSet ("LISTEN_1002_IRC_1002_C_HRIR.sofa").getFullPathName(), {}, eq.file.getFullPathName(), {} };

    const auto checked = checkListenerChoice (choice, rate);
    const auto job = make (choice);
    ASSERT_EQ (job->getState(), ListenerResponseJob::State::ready) << job->getMessage();
    EXPECT_EQ (checked, job->getChoice());
    EXPECT_EQ (checked.hrtfSha256.length(), 64);
    EXPECT_EQ (checked.headphoneEqSha256, sha256OfFile (eq.file));
}

// A parametric correction is folded into every response: a single +6 dB peak at 2 kHz, lowered
// by its automatic preamp so that it never boosts, leaves 2 kHz where it was and everything far
// from it 6 dB lower than the built-in response.
TEST (ListenerResponses, AParametricCorrectionIsFoldedIntoTheResponses)
{
    TemporaryFile eq (".txt");
    eq.file.replaceWithText ("Filter 1: ON PK Fc 2000 Hz Gain 6 dB Q 2\n");
    const auto job = make ({ {}, {}, eq.file.getFullPathName(), {} });
    ASSERT_EQ (job->getState(), ListenerResponseJob::State::ready) << job->getMessage();

    const auto corrected = job->getResponses()->getResponseSet (SpeakerLayoutID::Stereo).speakers[0];
    const auto plain = getBuiltInResponses (SpeakerLayoutID::Stereo).speakers[0];
    ASSERT_EQ (corrected->ears.getNumSamples(), plain->ears.getNumSamples());

    const auto dbChange = [&] (double low, double high)
    {
        return 10.0 * std::log10 (bandEnergy (*corrected, 0, low, high) / bandEnergy (*plain, 0, low, high));
    };
    EXPECT_NEAR (dbChange (1980.0, 2020.0), 0.0, 0.5);
    EXPECT_NEAR (dbChange (200.0, 220.0), -6.0, 0.5);
    EXPECT_NEAR (dbChange (15000.0, 15100.0), -6.0, 0.5);
}

// An FIR correction in a WAV file at another rate: one channel per ear, converted to the
// responses' rate. Here the right ear's filter is half the left one's, so the right ear comes out
// at half its level (6 dB down) and the left one unchanged.
TEST (ListenerResponses, AStereoFirCorrectionAtAnotherRateActsPerEar)
{
    TemporaryFile eq (".wav");
    juce::AudioBuffer<float> fir (2, 256);
    fir.clear();
    fir.setSample (0, 100, 1.0f);
    fir.setSample (1, 100, 0.5f);
    writeWav (eq.file, 44100.0, fir);

    const auto job = make ({ {}, {}, eq.file.getFullPathName(), {} });
    ASSERT_EQ (job->getState(), ListenerResponseJob::State::ready) << job->getMessage();
    const auto corrected = job->getResponses()->getResponseSet (SpeakerLayoutID::LCR).speakers[2];
    const auto plain = getBuiltInResponses (SpeakerLayoutID::LCR).speakers[2];

    for (int ear = 0; ear < 2; ++ear)
    {
        const auto ratio = bandEnergy (*corrected, ear, 500.0, 520.0) / bandEnergy (*plain, ear, 500.0, 520.0);
        EXPECT_NEAR (10.0 * std::log10 (ratio), ear == 0 ? 0.0 : -6.02, 0.1) << "ear " << ear;
    }
}

// The head tracker's early responses come from what the listener chose, made the way the
// speakers' responses are: a direction where a catalogue speaker stands gets that speaker's
// response (with the headphone correction folded in), sample for sample. Without a choice of
// set, the built-in set with the correction; a set that makes nothing has no source.
TEST (ListenerResponses, TheHeadTrackersDirectionsAreMadeAsTheSpeakersAre)
{
    TemporaryFile eq (".txt");
    eq.file.replaceWithText ("Preamp: -2 dB\nFilter 1: ON PK Fc 3000 Hz Gain 4 dB Q 1.5\n");

    for (const auto& hrtf : { juce::String(), sharedSet ("CIPIC_subject_003_hrir_final.sofa").getFullPathName() })
    {
        const auto job = make ({ hrtf, {}, eq.file.getFullPathName(), {} });
        ASSERT_EQ (job->getState(), ListenerResponseJob::State::ready) << job->getMessage();
        const auto source = job->getResponses();
        const auto directions = source->getDirectionalSource();
        ASSERT_NE (directions, nullptr);

        // "5.1ch": L30 R30 C LFE Ls110 Rs110.
        const auto set = source->getResponseSet (SpeakerLayoutID::Ch5_1);
        const std::vector<std::array<double, 2>> where { { 30.0, 0.0 }, { 0.0, 0.0 }, { -110.0, 0.0 } };
        const size_t speakerOf[] { 1, 2, 4 };
        std::vector<std::array<std::vector<float>, 2>> made (where.size());
        std::atomic<bool> cancel { false };
        directions->make (where, rate, [&] (size_t i, std::array<std::vector<float>, 2>&& ears) { made[i] = std::move (ears); }, cancel);

        for (size_t d = 0; d < where.size(); ++d)
        {
            const auto& speaker = set.speakers[speakerOf[d]];
            // The built-in set's speakers are the embedded responses, made at build time at
            // another rate; the listener's are made here at the session's, as the directions are.
            if (hrtf.isEmpty())
                continue;
            ASSERT_EQ (speaker->sampleRate, rate);
            for (int ear = 0; ear < 2; ++ear)
            {
                ASSERT_GE (made[d][static_cast<size_t> (ear)].size(), static_cast<size_t> (speaker->ears.getNumSamples()));
                float worst = 0.0f;
                for (int n = 0; n < speaker->ears.getNumSamples(); ++n)
                    worst = std::max (worst, std::abs (made[d][static_cast<size_t> (ear)][static_cast<size_t> (n)] - speaker->ears.getSample (ear, n)));
                EXPECT_LT (worst, 1.0e-6f) << hrtf << " direction " << d << " ear " << ear;
            }
        }

        // With the built-in set the correction is still there: the direction of C differs from
        // the built-in set's own C by the correction, whose +4 dB peak at 3 kHz is brought to
        // 0 dB (a correction never boosts), so that it is 4 dB down away from the peak.
        if (hrtf.isEmpty())
        {
            const auto plain = getBuiltInDirectionalSource();
            std::vector<std::array<std::vector<float>, 2>> uncorrected (1);
            plain->make ({ { 0.0, 0.0 } }, rate, [&] (size_t, std::array<std::vector<float>, 2>&& ears) { uncorrected[0] = std::move (ears); }, cancel);
            EarResponses a, b;
            a.sampleRate = b.sampleRate = rate;
            a.ears.setSize (2, static_cast<int> (made[1][0].size()));
            b.ears.setSize (2, static_cast<int> (uncorrected[0][0].size()));
            for (int ear = 0; ear < 2; ++ear)
            {
                std::copy (made[1][static_cast<size_t> (ear)].begin(), made[1][static_cast<size_t> (ear)].end(), a.ears.getWritePointer (ear));
                std::copy (uncorrected[0][static_cast<size_t> (ear)].begin(), uncorrected[0][static_cast<size_t> (ear)].end(), b.ears.getWritePointer (ear));
            }
            EXPECT_NEAR (10.0 * std::log10 (bandEnergy (a, 0, 2980.0, 3020.0) / bandEnergy (b, 0, 2980.0, 3020.0)), 0.0, 0.5);
            EXPECT_NEAR (10.0 * std::log10 (bandEnergy (a, 0, 290.0, 310.0) / bandEnergy (b, 0, 290.0, 310.0)), -4.0, 0.5);
        }
    }
}
