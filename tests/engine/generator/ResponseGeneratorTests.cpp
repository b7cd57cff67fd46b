#include "engine/generator/Fft.h"
#include "engine/generator/ResponseGenerator.h"
#include "engine/ResponseSet.h"
#include "model/LayoutCatalogue.h"
#include "model/SpeakerDirections.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

using namespace quorvane;

namespace
{
constexpr double rate = 48000.0;

/** The three sets of other shapes beside the project, and the built-in one. */
struct SetCase
{
    const char* name;
    std::filesystem::path file;
    std::vector<SpeakerID> outside;   // 22.2 speakers the set has no measurements near
};

const std::vector<SetCase>& setCases()
{
    static const std::vector<SetCase> cases {
        { "KEMAR", "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa", {} },
        // Interaural-polar, lateral angles up to 80°: nothing within 9° of the ears' axis.
        { "CIPIC", std::filesystem::path (QUORVANE_SHARED_SOFA_DIR) / "CIPIC_subject_003_hrir_final.sofa", { SpeakerID::SiL90, SpeakerID::SiR90 } },
        { "FHK", std::filesystem::path (QUORVANE_SHARED_SOFA_DIR) / "FHK_HRIR_L2354.sofa", {} },
        { "LISTEN", std::filesystem::path (QUORVANE_SHARED_SOFA_DIR) / "LISTEN_1002_IRC_1002_C_HRIR.sofa", {} },
    };
    return cases;
}

/** One generator per set for all tests here: making one is the expensive part. */
const ResponseGenerator& generatorFor (const SetCase& c)
{
    static std::map<std::string, std::unique_ptr<ResponseGenerator>> made;
    auto& g = made[c.name];
    if (g == nullptr)
        g = std::make_unique<ResponseGenerator> (HrtfSet::loadSofa (c.file));
    return *g;
}

const GeneratedResponses& twentyTwoTwo (const SetCase& c)
{
    static std::map<std::string, GeneratedResponses> made;
    auto found = made.find (c.name);
    if (found == made.end())
        found = made.emplace (c.name, generatorFor (c).generate (SpeakerLayoutID::Ch22_2, rate)).first;
    return found->second;
}

double decibels (double powerRatio) { return 10.0 * std::log10 (powerRatio); }

double energy (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < std::min (to, x.size()); ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return sum;
}

// The direct sound of a speaker 2 m away reaches the ears 0.5 to 2 ms in; the first reflection
// (the floor) 3 ms after it.
constexpr auto directEnd = static_cast<std::size_t> (0.0035 * rate);

/** The first sample reaching a tenth of the direct sound's peak, in seconds. */
double onsetSeconds (const std::vector<float>& x)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < directEnd; ++i)
        peak = std::max (peak, std::abs (x[i]));
    for (std::size_t i = 0; i < directEnd; ++i)
        if (std::abs (x[i]) >= 0.1f * peak)
            return static_cast<double> (i) / rate;
    return -1.0;
}

std::vector<double> powerSpectrum (const std::vector<float>& x, int size)
{
    generator::Fft fft (size);
    const auto s = fft.forward (std::vector<double> (x.begin(), x.end()));
    std::vector<double> power;
    for (const auto& c : s)
        power.push_back (std::norm (c));
    return power;
}

/** Pink noise (20 Hz … 20 kHz) on both inputs of "Stereo", rendered re bypassed, per ear: the same
    noise on both, then independent noise on each. Exact, from the responses' spectra. */
std::array<double, 4> stereoLevels (const std::vector<float>* left, const std::vector<float>* right, double sampleRate)
{
    int size = 2;
    while (static_cast<std::size_t> (size) < 2 * left[0].size())
        size *= 2;
    generator::Fft fft (size);

    std::array<double, 4> levels {};
    for (std::size_t ear = 0; ear < 2; ++ear)
    {
        const auto a = fft.forward (std::vector<double> (left[ear].begin(), left[ear].end()));
        const auto b = fft.forward (std::vector<double> (right[ear].begin(), right[ear].end()));
        double bypassed = 0.0, same = 0.0, independent = 0.0;
        for (std::size_t k = 1; k < a.size(); ++k)
        {
            const double f = static_cast<double> (k) * sampleRate / size;
            if (f < 20.0 || f > 20000.0)
                continue;
            bypassed += 1.0 / f;
            same += std::norm (a[k] + b[k]) / f;
            independent += (std::norm (a[k]) + std::norm (b[k])) / f;
        }
        levels[ear] = decibels (same / bypassed);
        levels[2 + ear] = decibels (independent / bypassed);
    }
    return levels;
}

/** The embedded responses' levels: what the plug-in plays today. */
std::array<double, 4> builtInStereoLevels()
{
    const auto set = getBuiltInResponses (SpeakerLayoutID::Stereo);
    std::array<std::vector<float>, 2> left, right;
    for (int ear = 0; ear < 2; ++ear)
    {
        const auto& l = set.speakers[0]->ears;
        const auto& r = set.speakers[1]->ears;
        left[static_cast<std::size_t> (ear)].assign (l.getReadPointer (ear), l.getReadPointer (ear) + l.getNumSamples());
        right[static_cast<std::size_t> (ear)].assign (r.getReadPointer (ear), r.getReadPointer (ear) + r.getNumSamples());
    }
    return stereoLevels (left.data(), right.data(), set.speakers[0]->sampleRate);
}

class GeneratedFromEverySet : public ::testing::TestWithParam<SetCase>
{
};

std::string nameOf (const ::testing::TestParamInfo<SetCase>& info) { return info.param.name; }
} // namespace

// A speaker to one side reaches its own ear first and louder; the delay between the ears stays
// within a head's 1 ms for every speaker; the centre speaker is as loud at both ears. Mirrored
// ears, a lost onset or a blend of far-apart measurements break these.
TEST_P (GeneratedFromEverySet, EarsDelaysAndBalanceOf22_2)
{
    const auto& made = twentyTwoTwo (GetParam());
    const auto& layout = getLayoutDefinitions()[static_cast<std::size_t> (SpeakerLayoutID::Ch22_2)];
    ASSERT_EQ (made.speakers.size(), layout.speakers.size());
    EXPECT_EQ (made.nearestOnly, GetParam().outside);

    int lateral = 0;
    for (std::size_t p = 0; p < layout.speakers.size(); ++p)
    {
        const auto& speaker = getSpeakerDirection (layout.speakers[p]);
        if (speaker.lowFrequencyOnly)
            continue;
        SCOPED_TRACE (speaker.label);
        const auto& ears = made.speakers[p]->ears;
        const double itd = onsetSeconds (ears[0]) - onsetSeconds (ears[1]);
        EXPECT_LE (std::abs (itd), 0.001);

        const double ild = decibels (energy (ears[0], 0, directEnd) / energy (ears[1], 0, directEnd));
        const double side = std::abs (speaker.azimuthDegrees);
        if (side >= 30.0 && side <= 150.0 && std::abs (speaker.elevationDegrees) <= 45.0)
        {
            ++lateral;
            const bool left = speaker.azimuthDegrees < 0.0;
            EXPECT_GT (left ? -itd : itd, 0.0) << "the near ear hears it earlier";
            EXPECT_GT (left ? ild : -ild, 1.0) << "and louder";
        }
        if (layout.speakers[p] == SpeakerID::FC)
            EXPECT_LT (std::abs (decibels (energy (ears[0], 0, ears[0].size()) / energy (ears[1], 0, ears[1].size()))), 1.0);
    }
    EXPECT_EQ (lateral, 14);
}

/** Sixth-octave band levels (dB, mean power per bin) from 100 Hz to 10 kHz of the power spectrum
    averaged over both ears of the ear-level speakers of a 22.2 set. */
std::vector<double> earLevelBands (const GeneratedResponses& made)
{
    const auto& layout = getLayoutDefinitions()[static_cast<std::size_t> (SpeakerLayoutID::Ch22_2)];
    const int size = 2 * static_cast<int> (made.speakers.front()->ears[0].size());

    std::vector<double> mean (static_cast<std::size_t> (size / 2 + 1), 0.0);
    int count = 0;
    for (std::size_t p = 0; p < layout.speakers.size(); ++p)
    {
        const auto& speaker = getSpeakerDirection (layout.speakers[p]);
        if (speaker.lowFrequencyOnly || speaker.elevationDegrees != 0.0)
            continue;
        for (const auto& ear : made.speakers[p]->ears)
        {
            const auto power = powerSpectrum (ear, size);
            for (std::size_t k = 0; k < mean.size(); ++k)
                mean[k] += power[k];
            ++count;
        }
    }
    EXPECT_EQ (count, 20) << "ten ear-level speakers";

    std::vector<double> bands;
    for (double centre = 100.0; centre <= 10000.0 * 1.01; centre *= std::pow (2.0, 1.0 / 6.0))
    {
        double band = 0.0;
        int bins = 0;
        for (std::size_t k = 0; k < mean.size(); ++k)
        {
            const double f = static_cast<double> (k) * rate / size;
            if (f >= centre * std::pow (2.0, -1.0 / 12.0) && f < centre * std::pow (2.0, 1.0 / 12.0))
            {
                band += mean[k];
                ++bins;
            }
        }
        bands.push_back (decibels (band / bins));
    }
    return bands;
}

// Diffuse-field equalisation: averaged over the ear-level speakers and both ears, a set's
// responses follow the built-in set's within 6 dB from 100 Hz to 10 kHz in sixth-octave bands
// (max − min of the difference). The built-in set itself spans about 9 dB here, from the room's
// modes below 500 Hz and the dip of horizontal directions near 9 kHz, which every set shares; a
// set's own ear-canal resonance or measurement loudspeaker left in would stand out by far more.
TEST_P (GeneratedFromEverySet, EarLevelSpeakersAreBalancedLikeTheBuiltInSet)
{
    const auto reference = earLevelBands (twentyTwoTwo (setCases().front()));
    const auto bands = earLevelBands (twentyTwoTwo (GetParam()));
    ASSERT_EQ (bands.size(), 40u);

    double lowest = 1e300, highest = -1e300;
    for (std::size_t b = 0; b < bands.size(); ++b)
    {
        lowest = std::min (lowest, bands[b] - reference[b]);
        highest = std::max (highest, bands[b] - reference[b]);
    }
    EXPECT_LE (highest - lowest, 6.0);
}

// Every set is calibrated by the built-in set's rule: pink noise on "Stereo" plays within 1 dB of
// the embedded responses' level per ear, for the same and for independent noise on the two
// inputs, at 48 and at 96 kHz. So switching to a listener's own set does not jump in loudness. (A
// set whose two speakers add more coherently than KEMAR's spreads the two cases further apart
// around the bypassed level: CIPIC from +1.4 to −1.2 dB.)
TEST_P (GeneratedFromEverySet, StereoPlaysAtTheBuiltInLevel)
{
    static const auto builtIn = builtInStereoLevels();
    for (const double sampleRate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (sampleRate);
        const auto made = generatorFor (GetParam()).generate (SpeakerLayoutID::Stereo, sampleRate);
        const auto levels = stereoLevels (made.speakers[0]->ears.data(), made.speakers[1]->ears.data(), sampleRate);
        for (std::size_t i = 0; i < levels.size(); ++i)
            EXPECT_NEAR (levels[i], builtIn[i], 1.0) << "case " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Sets, GeneratedFromEverySet, ::testing::ValuesIn (setCases()), nameOf);

// Asked for the speakers in any order and with repeats, speakers in one place share one response;
// the responses have the length that holds the final fade, and are silent after it.
TEST (ResponseGenerator, OnePlaceOneResponseFadedToSilence)
{
    const auto& generator = generatorFor (setCases()[3]);
    std::vector<double> fractions;
    const auto made = generator.generate ({ SpeakerID::FC, SpeakerID::L30, SpeakerID::C, SpeakerID::L30 }, rate, nullptr,
                                          [&] (double f) { fractions.push_back (f); });

    ASSERT_EQ (made.speakers.size(), 4u);
    EXPECT_EQ (made.speakers[0], made.speakers[2]) << "C and FC stand in one place";
    EXPECT_EQ (made.speakers[1], made.speakers[3]);
    EXPECT_NE (made.speakers[0], made.speakers[1]);
    EXPECT_EQ (fractions, (std::vector<double> { 0.5, 1.0 }));

    for (const auto& ear : made.speakers[0]->ears)
    {
        EXPECT_EQ (ear.size(), 8192u);
        const auto fadeEnd = static_cast<std::size_t> (0.166 * rate);
        EXPECT_EQ (energy (ear, fadeEnd, ear.size()), 0.0);
        EXPECT_GT (energy (ear, 0, fadeEnd), 0.0);
    }

    EXPECT_THROW (generator.generate ({ SpeakerID::C }, 4000.0), std::invalid_argument);
}

// A cancelled run stops between speakers with GenerationCancelled; the generator stays usable.
TEST (ResponseGenerator, CancellationStopsBetweenSpeakers)
{
    ResponseGenerator generator (HrtfSet::loadSofa (setCases()[3].file));
    std::atomic<bool> cancel { false };
    int done = 0;
    EXPECT_THROW (generator.generate (SpeakerLayoutID::Ch7_1_4_Tp45, rate, &cancel, [&] (double)
                                      {
                                          if (++done == 2)
                                              cancel = true;
                                      }),
                  GenerationCancelled);
    EXPECT_EQ (done, 2);

    cancel = false;
    EXPECT_EQ (generator.generate (SpeakerLayoutID::Ch7_1_4_Tp45, rate, &cancel).speakers.size(), 12u);
}

// Two threads making the same layout from one fresh generator get the same samples as each other
// and as a run alone.
TEST (ResponseGenerator, ThreadsShareAGenerator)
{
    const auto set = HrtfSet::loadSofa (setCases()[3].file);
    ResponseGenerator shared (set);
    GeneratedResponses a, b;
    std::thread first ([&] { a = shared.generate (SpeakerLayoutID::Ch7_1_2, rate); });
    std::thread second ([&] { b = shared.generate (SpeakerLayoutID::Ch7_1_2, rate); });
    first.join();
    second.join();

    const auto alone = ResponseGenerator (set).generate (SpeakerLayoutID::Ch7_1_2, rate);
    ASSERT_EQ (a.speakers.size(), alone.speakers.size());
    for (std::size_t p = 0; p < alone.speakers.size(); ++p)
    {
        EXPECT_EQ (a.speakers[p]->ears, alone.speakers[p]->ears) << p;
        EXPECT_EQ (b.speakers[p]->ears, alone.speakers[p]->ears) << p;
    }
}
