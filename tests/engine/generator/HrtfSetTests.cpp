#include "engine/generator/HrtfSet.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

using namespace quorvane;

namespace
{
constexpr double pi = 3.14159265358979323846;

std::filesystem::path sharedSofa (const char* name)
{
    return std::filesystem::path (QUORVANE_SHARED_SOFA_DIR) / name;
}

double energy (const std::vector<float>& x)
{
    double sum = 0.0;
    for (const auto v : x)
        sum += static_cast<double> (v) * v;
    return sum;
}

/** The first sample reaching a tenth of the response's peak. */
int onset (const std::vector<float>& x)
{
    float peak = 0.0f;
    for (const auto v : x)
        peak = std::max (peak, std::abs (v));
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) >= 0.1f * peak)
            return static_cast<int> (i);
    return -1;
}

using EarsOf = std::function<std::array<std::vector<float>, 2> (double towardsLeft)>;

/** A small synthetic set: three rings (−45°, 0°, +45°) every 30°, each direction's ears made by
    `ears` from how far the source lies towards the left (−1 … 1), receiver 0 first. */
HrtfSet::Raw ringSet (int length, const EarsOf& ears)
{
    HrtfSet::Raw raw;
    raw.sampleRate = 48000.0;
    raw.numReceivers = 2;
    raw.length = length;

    for (const auto elevation : { -45.0, 0.0, 45.0 })
        for (int step = 0; step < 12; ++step)
        {
            const auto sofaAzimuth = 30.0 * step; // counter-clockwise: 90 is on the left
            raw.positions.insert (raw.positions.end(), { static_cast<float> (sofaAzimuth), static_cast<float> (elevation), 1.2f });
            for (const auto& ear : ears (std::sin (sofaAzimuth * pi / 180.0) * std::cos (elevation * pi / 180.0)))
                raw.data.insert (raw.data.end(), ear.begin(), ear.end());
            ++raw.numDirections;
        }

    raw.receiverPositions = { 0.0f, 0.09f, 0.0f, 0.0f, -0.09f, 0.0f };
    return raw;
}

/** An impulse per ear whose level and delay follow the source's side. Receiver 0 is the left ear
    unless `swapped`; the stated receiver positions put receiver 0 on the left unless
    `positionsSwapped`. */
HrtfSet::Raw syntheticSet (bool swapped = false, bool positionsSwapped = false)
{
    auto raw = ringSet (32, [swapped] (double towardsLeft)
    {
        std::array<std::vector<float>, 2> ears { std::vector<float> (32), std::vector<float> (32) };
        ears[0][static_cast<size_t> (std::lround (8 - 4 * towardsLeft))] = static_cast<float> (1.0 + 0.8 * towardsLeft);
        ears[1][static_cast<size_t> (std::lround (8 + 4 * towardsLeft))] = static_cast<float> (1.0 - 0.8 * towardsLeft);
        if (swapped)
            std::swap (ears[0], ears[1]);
        return ears;
    });

    if (positionsSwapped)
        std::swap (raw.receiverPositions[1], raw.receiverPositions[4]);
    return raw;
}
} // namespace

// Real sets of three shapes: every one reads with the ear a lateral source faces louder and
// earlier, the solid angles add up to the part of the sphere the grid covers, and directions the
// grid lacks (CIPIC and LISTEN have none far below the horizon) are said to be missing.
TEST (HrtfSet, RealSetsOfEveryShapeReadWithTheRightEars)
{
    struct Case
    {
        const char* file;
        int directions;
        int taps;
        double rate;
        bool coversBelow; // directions near the floor (elevation −80°)
    };

    for (const auto& c : { Case { "CIPIC_subject_003_hrir_final.sofa", 1250, 200, 44100.0, false },
                           Case { "FHK_HRIR_L2354.sofa", 2354, 128, 48000.0, true },
                           Case { "LISTEN_1002_IRC_1002_C_HRIR.sofa", 187, 512, 48000.0, false } })
    {
        SCOPED_TRACE (c.file);
        const auto set = HrtfSet::loadSofa (sharedSofa (c.file));
        ASSERT_NE (set, nullptr);
        EXPECT_EQ (set->getMeasurements().size(), static_cast<size_t> (c.directions));
        EXPECT_EQ (set->getLength(), c.taps);
        EXPECT_EQ (set->getSampleRate(), c.rate);

        for (const auto azimuth : { -90.0, 90.0 })
        {
            const auto& m = set->getMeasurements()[static_cast<size_t> (set->nearest (azimuth, 0.0))];
            const auto near = azimuth < 0.0 ? 0 : 1;
            EXPECT_GT (energy (m.ears[static_cast<size_t> (near)]), 4.0 * energy (m.ears[static_cast<size_t> (1 - near)])) << azimuth;
            EXPECT_LT (onset (m.ears[static_cast<size_t> (near)]), onset (m.ears[static_cast<size_t> (1 - near)])) << azimuth;
        }

        double total = 0.0;
        for (const auto& m : set->getMeasurements())
            total += m.solidAngle;
        EXPECT_TRUE (set->covers (0.0, 0.0));
        EXPECT_TRUE (set->covers (-110.0, 30.0));
        EXPECT_EQ (set->covers (0.0, -80.0), c.coversBelow);
        if (c.coversBelow)
            EXPECT_NEAR (total, 4.0 * pi, 0.02 * 4.0 * pi);
        else
            EXPECT_LT (total, 4.0 * pi * 0.985) << "the floor it lacks counts for nothing";
        EXPECT_GT (total, 4.0 * pi * 0.75);
    }
}

// CIPIC and LISTEN state receiver 0 at −y (the right ear) while their responses are those of the
// left ear: the data is followed, and the user is told.
TEST (HrtfSet, ReceiverPositionsThatContradictTheDataAreNoted)
{
    for (const auto* file : { "CIPIC_subject_003_hrir_final.sofa", "LISTEN_1002_IRC_1002_C_HRIR.sofa" })
    {
        const auto set = HrtfSet::loadSofa (sharedSofa (file));
        ASSERT_EQ (set->getNotes().size(), 1) << file;
        EXPECT_NE (set->getNotes()[0].find ("the responses were followed"), std::string::npos) << file;
    }

    // Synthetic: the ears are taken from the data whichever receiver holds which, and a note
    // appears exactly when the stated positions disagree.
    struct Case
    {
        bool swapped, positionsSwapped;
        int notes;
    };
    for (const auto& c : { Case { false, false, 0 }, Case { true, true, 0 }, Case { true, false, 1 }, Case { false, true, 1 } })
    {
        const auto set = HrtfSet::fromRaw (syntheticSet (c.swapped, c.positionsSwapped));
        const auto& left = set->getMeasurements()[static_cast<size_t> (set->nearest (-90.0, 0.0))];
        EXPECT_GT (energy (left.ears[0]), energy (left.ears[1])) << c.swapped << c.positionsSwapped;
        EXPECT_EQ (set->getNotes().size(), c.notes) << c.swapped << c.positionsSwapped;
    }
}

// What a set must be to be used: each fault is refused with a one-line reason.
TEST (HrtfSet, UnusableSetsAreRefusedWithAReason)
{
    struct Case
    {
        const char* name;
        std::function<void (HrtfSet::Raw&)> damage;
        const char* reason;
    };

    const std::vector<Case> cases = {
        { "NaN in the data", [] (auto& r) { r.data[100] = std::nanf (""); }, "not numbers" },
        { "infinity in the data", [] (auto& r) { r.data[5] = INFINITY; }, "not numbers" },
        { "five directions", [] (auto& r) { r.numDirections = 5; r.positions.resize (15); r.data.resize (5 * 2 * 32); }, "fewer than 6" },
        { "one receiver", [] (auto& r) { r.numReceivers = 1; }, "not two ears" },
        { "no rate", [] (auto& r) { r.sampleRate = 0.0; }, "sample rate" },
        { "a silent direction", [] (auto& r) { std::fill (r.data.begin() + 64, r.data.begin() + 96, 0.0f); }, "silent" },
        { "data shorter than stated", [] (auto& r) { r.data.pop_back(); }, "dimensions" },
        { "an elevation beyond the pole", [] (auto& r) { r.positions[1] = 120.0f; }, "not a direction" },
        { "ears alike", [] (auto& r) { for (size_t i = 0; i < r.data.size(); i += 64) std::copy (r.data.begin() + (long) i, r.data.begin() + (long) i + 32, r.data.begin() + (long) i + 32); }, "cannot be told apart" },
        { "no lateral directions", [] (auto& r) { for (size_t i = 0; i < r.positions.size(); i += 3) r.positions[i] = std::fmod (r.positions[i], 60.0f) - 20.0f; }, "cannot be told apart" },
    };

    ASSERT_NO_THROW (HrtfSet::fromRaw (syntheticSet()));
    for (const auto& c : cases)
    {
        auto raw = syntheticSet();
        c.damage (raw);
        try
        {
            HrtfSet::fromRaw (raw);
            ADD_FAILURE() << c.name << ": accepted";
        }
        catch (const HrtfError& e)
        {
            const std::string message = e.what();
            EXPECT_NE (message.find (c.reason), std::string::npos) << c.name << ": " << message;
            EXPECT_EQ (message.find ('\n'), std::string::npos) << c.name;
        }
    }
}

// Damaged and hostile files from a SOFA reader's bug reports, an empty file, a WAV file renamed,
// a missing file: each is refused with a one-line reason naming the file, or reads as a set that
// passes every check; nothing crashes (the sanitizer build runs this too).
TEST (HrtfSet, DamagedFilesAreRefusedOrReadCleanly)
{
    const auto temp = juce::File::createTempFile ("hrtf");
    ASSERT_TRUE (temp.createDirectory());
    const auto empty = temp.getChildFile ("empty.sofa");
    empty.create();
    const auto wav = temp.getChildFile ("music.sofa");
    {
        juce::MemoryOutputStream riff;
        riff.write ("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\xbb\0\0\0\x77\x01\0\x02\0\x10\0data\0\0\0\0", 44);
        wav.replaceWithData (riff.getData(), riff.getDataSize());
    }

    juce::Array<juce::File> files;
    juce::File (QUORVANE_SHARED_SOFA_DIR).getChildFile ("malformed").findChildFiles (files, juce::File::findFiles, false, "*.sofa");
    ASSERT_GE (files.size(), 19);
    files.addArray ({ empty, wav, temp.getChildFile ("missing.sofa") });

    int refused = 0;
    for (const auto& file : files)
    {
        try
        {
            const auto set = HrtfSet::loadSofa (file.getFullPathName().toStdString());
            for (const auto& m : set->getMeasurements())
                for (const auto& ear : m.ears)
                    for (const auto x : ear)
                        ASSERT_TRUE (std::isfinite (x)) << file.getFileName();
            EXPECT_GE (set->getMeasurements().size(), 6u) << file.getFileName();
        }
        catch (const HrtfError& e)
        {
            ++refused;
            const std::string message = e.what();
            EXPECT_EQ (message.rfind (file.getFileName().toStdString() + ": ", 0), 0u) << message;
            EXPECT_EQ (message.find ('\n'), std::string::npos) << message;
        }
    }

    EXPECT_EQ (refused, files.size()) << "every damaged file here is in fact unusable";
    temp.deleteRecursively();
}

namespace
{
/** A band-limited pulse (a Hann-windowed sinc) centred at `delay`, sampled at 64 points. */
std::vector<float> pulse (double delay, double gain)
{
    std::vector<float> x (64);
    for (int i = 0; i < 64; ++i)
    {
        const auto t = i - delay;
        const auto sinc = std::abs (t) < 1.0e-9 ? 1.0 : std::sin (0.8 * pi * t) / (0.8 * pi * t);
        const auto window = std::abs (t) < 12.0 ? 0.5 + 0.5 * std::cos (pi * t / 12.0) : 0.0;
        x[static_cast<size_t> (i)] = static_cast<float> (gain * 0.8 * sinc * window);
    }
    return x;
}

/** Magnitude in dB of `x` at `bins` frequencies from 0 to 0.6 of Nyquist (inside the pulse's band). */
std::vector<double> magnitudeDb (const std::vector<float>& x, int bins)
{
    std::vector<double> result;
    for (int k = 0; k < bins; ++k)
    {
        const auto w = 0.6 * pi * k / (bins - 1);
        double re = 0.0, im = 0.0;
        for (size_t n = 0; n < x.size(); ++n)
        {
            re += x[n] * std::cos (w * static_cast<double> (n));
            im -= x[n] * std::sin (w * static_cast<double> (n));
        }
        result.push_back (10.0 * std::log10 (re * re + im * im + 1.0e-30));
    }
    return result;
}
} // namespace

// Between measurements the responses are blended with their delays taken out and the blended
// delay put back: the blend begins between its neighbours' onsets and has no notch deeper than
// theirs, where a plain average of two pulses three samples apart has a deep one. At a measured
// direction the measurement itself comes back.
TEST (HrtfSet, BlendsBetweenMeasurementsKeepTheDelayAndNoCombFilter)
{
    // Delays differ by three samples between neighbours at 0° and 30°; levels differ little near
    // the front, a lot at the sides (which tells the ears).
    const auto raw = ringSet (64, [] (double towardsLeft)
    {
        const auto side = towardsLeft * towardsLeft * towardsLeft;
        return std::array<std::vector<float>, 2> { pulse (20.0 - 6.0 * towardsLeft, 1.0 + 0.8 * side),
                                                    pulse (20.0 + 6.0 * towardsLeft, 1.0 - 0.8 * side) };
    });

    const auto set = HrtfSet::fromRaw (raw);

    // SOFA azimuth 30° (to the left) is −30° in the catalogue's frame.
    const auto measured = set->responsesFor (-30.0, 0.0);
    const auto& stored = set->getMeasurements()[static_cast<size_t> (set->nearest (-30.0, 0.0))];
    EXPECT_EQ (measured[0], stored.ears[0]);
    EXPECT_EQ (measured[1], stored.ears[1]);

    const auto blend = set->responsesFor (-15.0, 0.0);
    const auto& a = set->getMeasurements()[static_cast<size_t> (set->nearest (0.0, 0.0))];
    const auto& b = stored;

    for (size_t ear = 0; ear < 2; ++ear)
    {
        SCOPED_TRACE (ear == 0 ? "left" : "right");
        const auto lo = std::min (a.onset[ear], b.onset[ear]), hi = std::max (a.onset[ear], b.onset[ear]);
        ASSERT_GT (hi - lo, 2.5);
        const auto blended = onset (blend[ear]);
        EXPECT_GT (blended, lo + 0.25);
        EXPECT_LT (blended, hi + 0.25);

        const auto floor = [] (const std::vector<double>& db) { return *std::min_element (db.begin(), db.end()); };
        const auto neighbours = std::min (floor (magnitudeDb (a.ears[ear], 64)), floor (magnitudeDb (b.ears[ear], 64)));
        EXPECT_GT (floor (magnitudeDb (blend[ear], 64)), neighbours - 1.0);

        std::vector<float> plain (64);
        for (size_t i = 0; i < 64; ++i)
            plain[i] = 0.5f * (a.ears[ear][i] + b.ears[ear][i]);
        EXPECT_LT (floor (magnitudeDb (plain, 64)), neighbours - 10.0) << "the fixture would not show a comb filter";
    }
}
