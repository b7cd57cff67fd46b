/*
 * Tests head tracking at four levels: turning a head pose into the direction a room direction is
 * heard from and back, the fixed grid of tracking directions, a HeadTrackedConvolution checked
 * against a double-precision direct convolution, and a whole MainProcessor whose head sweeps
 * round. For the convolution tests, NoiseDirections feeds an EarlyGridJob that yields an
 * EarlyResponseGrid, and threeSpeakers supplies each speaker's own responses. expectedResponse
 * combines the two by definition for a given head, reference convolves the inputs with the result,
 * and largestDifference compares that with what render gets from the engine block by block.
 */
#include "engine/EarlyResponseGrid.h"
#include "engine/HeadTrackedConvolution.h"
#include "engine/MainProcessor.h"
#include "core/SpeakerActivityManager.h"
#include "host/ClickJudge.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace quorvane;

namespace
{
constexpr double rate = 48000.0;
constexpr int responseLength = 3000; // longer than the early part and the late engine's delay

// Angle in degrees between two directions, from the dot product of their unit vectors. The clamp
// keeps rounding (a dot of 1.0000000001 for equal directions) from making acos return NaN.
double angleBetween (const Direction& a, const Direction& b)
{
    const auto u = toVector (a), v = toVector (b);
    const double d = std::clamp (u[0] * v[0] + u[1] * v[1] + u[2] * v[2], -1.0, 1.0);
    return std::acos (d) * 180.0 / 3.14159265358979323846;
}

/** Decaying noise drawn from `seed`, `length` samples per ear. */
std::array<std::vector<float>, 2> noiseResponse (std::uint64_t seed, int length)
{
    // Seeded, so the same seed always gives the same response. The envelope exp(-4n/length) ends
    // near e^-4 ≈ 0.018 of the 0.3 peak.
    std::mt19937_64 rng (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::array<std::vector<float>, 2> ears;
    for (auto& ear : ears)
        for (int n = 0; n < length; ++n)
            ear.push_back (0.3f * noise (rng) * std::exp (-4.0f * static_cast<float> (n) / static_cast<float> (length)));
    return ears;
}

/** Every direction gets a response of its own, so that a wrong direction shows in the output. */
class NoiseDirections final : public IDirectionalSource
{
public:
    std::string getKey() const override { return "noise directions"; }
    void make (const std::vector<std::array<double, 2>>& directions, double, const ResponseGenerator::DirectionSink& sink,
               const std::atomic<bool>&) const override
    {
        // Seeds 1000 + index give every grid direction its own noise, distinct from the speakers'
        // own responses seeded 7, 8 and 9.
        for (size_t i = 0; i < directions.size(); ++i)
            sink (i, noiseResponse (1000 + i, responseLength));
    }
};

// The result of waitUntilDone is ignored here, so the grid may be null; callers assert it is not.
std::shared_ptr<const EarlyResponseGrid> noiseGrid (double sampleRate = rate)
{
    const auto job = EarlyGridJob::request (std::make_shared<NoiseDirections>(), sampleRate);
    job->waitUntilDone (60000);
    return job->getGrid();
}

// The two vectors are parallel by speaker index. An empty direction means the speaker does not
// follow the head.
struct Speakers
{
    ResponseSet responses;
    std::vector<std::optional<Direction>> directions;
};

/** Two speakers that follow the head and one (a low-frequency one) that does not. */
Speakers threeSpeakers (double sampleRate = rate)
{
    Speakers s;
    s.directions = { Direction { 30.0, 0.0 }, Direction { -110.0, 30.0 }, std::nullopt };
    for (int i = 0; i < 3; ++i)
    {
        auto pair = std::make_shared<EarResponses>();
        // Distinct keys and the given rate per speaker, so no two pairs look alike to the engine.
        pair->key = "speaker " + std::to_string (i);
        pair->sampleRate = sampleRate;
        const auto ears = noiseResponse (7 + static_cast<std::uint64_t> (i), responseLength);
        pair->ears.setSize (2, responseLength);
        for (int ear = 0; ear < 2; ++ear)
            std::copy (ears[static_cast<size_t> (ear)].begin(), ears[static_cast<size_t> (ear)].end(), pair->ears.getWritePointer (ear));
        s.responses.speakers.push_back (pair);
    }
    return s;
}

/** What a speaker plays for a head, by the definition: the early part of the grid direction
    nearest to where it is heard, plus its own response with the early part faded out; a speaker
    that does not follow the head plays its own response. */
std::array<std::vector<double>, 2> expectedResponse (const Speakers& s, size_t speaker, const Quaternion& head, const EarlyResponseGrid& grid)
{
    // earlyWeight takes the grid's rate, so the early fade is placed in samples at the grid's
    // rate.
    const auto sampleRate = grid.getSampleRate();
    std::array<std::vector<double>, 2> h;
    const auto& own = s.responses.speakers[speaker]->ears;
    for (int ear = 0; ear < 2; ++ear)
    {
        auto& out = h[static_cast<size_t> (ear)];
        out.assign (static_cast<size_t> (own.getNumSamples()), 0.0);
        const auto follows = s.directions[speaker].has_value();
        // A speaker that does not follow the head gets -1 here, but it is never read, because its
        // weight is 0 and no grid part is added.
        const auto d = follows ? TrackingDirections::nearest (relativeDirection (head, *s.directions[speaker])) : -1;
        for (int n = 0; n < own.getNumSamples(); ++n)
        {
            const double w = follows ? headTracking::earlyWeight (n, sampleRate) : 0.0;
            // The grid part is added only within the grid's length, while the output keeps the
            // length of the speaker's own response (3000 samples).
            out[static_cast<size_t> (n)] = (1.0 - w) * own.getSample (ear, n) + (follows && n < grid.getLength() ? grid.ear (d, ear)[n] : 0.0);
        }
    }
    return h;
}

/** Direct convolution in double precision of every speaker's input with its response. */
std::array<std::vector<double>, 2> reference (const std::vector<std::vector<float>>& inputs, const std::vector<std::array<std::vector<double>, 2>>& responses,
                                              size_t from, size_t to)
{
    // Only samples from..to-1 are kept, but each sum reaches back to input sample 0, so earlier
    // input still rings into the window.
    std::array<std::vector<double>, 2> out { std::vector<double> (to - from), std::vector<double> (to - from) };
    for (size_t s = 0; s < inputs.size(); ++s)
        for (size_t ear = 0; ear < 2; ++ear)
            for (size_t t = from; t < to; ++t)
            {
                double sum = 0.0;
                const auto& h = responses[s][ear];
                // k <= t keeps t - k from going below zero, treating input before sample 0 as
                // silence.
                for (size_t k = 0; k < h.size() && k <= t; ++k)
                    sum += h[k] * inputs[s][t - k];
                out[ear][t - from] += sum;
            }
    return out;
}

std::vector<std::vector<float>> noiseInputs (size_t channels, size_t length)
{
    std::mt19937 rng (99);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<std::vector<float>> inputs (channels, std::vector<float> (length));
    for (auto& channel : inputs)
        for (auto& x : channel)
            x = noise (rng);
    return inputs;
}

/** Renders `inputs` in blocks of `block`, turning the head to `after` at sample `turnAt`. */
std::array<std::vector<float>, 2> render (HeadTrackedConvolution& engine, const std::vector<std::vector<float>>& inputs, int block,
                                          size_t turnAt = SIZE_MAX, const Quaternion& after = {})
{
    // All inputs must be as long as the first.
    const auto length = inputs.front().size();
    std::array<std::vector<float>, 2> out { std::vector<float> (length), std::vector<float> (length) };
    // Work buffers hold one full block; the last block may use fewer samples.
    std::vector<std::vector<float>> work (inputs.size(), std::vector<float> (static_cast<size_t> (block)));
    std::vector<const float*> pointers;
    for (auto& w : work)
        pointers.push_back (w.data());

    for (size_t start = 0; start < length; start += static_cast<size_t> (block))
    {
        // The turn is applied before the first block whose start reaches turnAt. With blocks of 64
        // and turnAt 4000, that is the block at 4032, since 3968 < 4000. The default SIZE_MAX
        // never turns.
        if (start >= turnAt && start - static_cast<size_t> (block) < turnAt)
            engine.setHeadOrientation (after);
        // The final block is shortened to what remains: 6000 samples in blocks of 256 end with
        // 112.
        const auto n = static_cast<int> (std::min (static_cast<size_t> (block), length - start));
        for (size_t s = 0; s < inputs.size(); ++s)
            std::copy (inputs[s].begin() + static_cast<long> (start), inputs[s].begin() + static_cast<long> (start) + n, work[s].begin());
        // The ears go over inputs 0 and 1, as in the renderer.
        engine.render (pointers.data(), work[0].data(), work[1].data(), n);
        // The engine writes the ears into work buffers 0 and 1, so they are copied out before the
        // next block refills them.
        std::copy (work[0].begin(), work[0].begin() + n, out[0].begin() + static_cast<long> (start));
        std::copy (work[1].begin(), work[1].begin() + n, out[1].begin() + static_cast<long> (start));
    }
    return out;
}

// got is indexed from `from` onward because want starts at sample `from`.
double largestDifference (const std::array<std::vector<float>, 2>& got, const std::array<std::vector<double>, 2>& want, size_t from)
{
    double worst = 0.0;
    for (size_t ear = 0; ear < 2; ++ear)
        for (size_t t = 0; t < want[ear].size(); ++t)
            worst = std::max (worst, std::abs (static_cast<double> (got[ear][from + t]) - want[ear][t]));
    return worst;
}
} // namespace

// Each case gives a pose (yaw, pitch, roll), a direction in the room, and the direction it must be
// heard from. Each case must match to within a millionth of a degree.
TEST (HeadPose, RoomDirectionsAreHeardAsTheSignConventionSays)
{
    struct Case
    {
        HeadPose pose;
        Direction inRoom, heard;
    };
    const Case cases[] {
        { { 30.0f, 0.0f, 0.0f }, { 30.0, 0.0 }, { 0.0, 0.0 } },    // facing R30, it is ahead
        { { 30.0f, 0.0f, 0.0f }, { 0.0, 0.0 }, { -30.0, 0.0 } },   // and C is where L30 was
        { { -90.0f, 0.0f, 0.0f }, { 0.0, 0.0 }, { 90.0, 0.0 } },   // facing left, C is on the right
        { { 0.0f, 30.0f, 0.0f }, { 0.0, 30.0 }, { 0.0, 0.0 } },    // looking up at HC0
        { { 0.0f, 90.0f, 0.0f }, { 0.0, 90.0 }, { 0.0, 0.0 } },    // the zenith ahead
        { { 0.0f, 0.0f, 30.0f }, { 90.0, 0.0 }, { 90.0, 30.0 } },  // right ear down: the right side rises
        { { 0.0f, 0.0f, 90.0f }, { 0.0, 90.0 }, { -90.0, 0.0 } },  // ... and the zenith goes to the left
        { { 90.0f, 30.0f, 0.0f }, { 90.0, 30.0 }, { 0.0, 0.0 } },  // turned, then looking up
        { { 90.0f, 0.0f, 45.0f }, { 90.0, 0.0 }, { 0.0, 0.0 } },   // roll about the turned nose keeps it ahead
    };

    for (const auto& c : cases)
    {
        const auto heard = relativeDirection (Quaternion::fromPose (c.pose), c.inRoom);
        EXPECT_LT (angleBetween (heard, c.heard), 1.0e-6)
            << "pose " << c.pose.yaw << "/" << c.pose.pitch << "/" << c.pose.roll << ": (" << c.inRoom.azimuth << ", " << c.inRoom.elevation
            << ") heard at (" << heard.azimuth << ", " << heard.elevation << ")";
    }
}

TEST (HeadPose, PosesSurviveTheRotationAndBack)
{
    std::mt19937 rng (5);
    // Pitch stays within ±89 degrees, away from straight up or down, where yaw and roll stop being
    // separable. Roll is drawn from the yaw range.
    std::uniform_real_distribution<float> yaw (-179.0f, 179.0f), pitch (-89.0f, 89.0f);
    for (int i = 0; i < 2000; ++i)
    {
        const HeadPose pose { yaw (rng), pitch (rng), yaw (rng) };
        const auto back = Quaternion::fromPose (pose).toPose();
        EXPECT_NEAR (back.yaw, pose.yaw, 1.0e-3f);
        EXPECT_NEAR (back.pitch, pose.pitch, 1.0e-3f);
        EXPECT_NEAR (back.roll, pose.roll, 1.0e-3f);
    }

    EXPECT_NEAR (Quaternion::fromPose ({ 10.0f, 0.0f, 0.0f }).angleTo (Quaternion::fromPose ({ 40.0f, 0.0f, 0.0f })), 30.0, 1.0e-9);
    // angleTo takes the short way across the ±180 wrap: 170 and -170 are 20 degrees apart, not
    // 340.
    EXPECT_NEAR (Quaternion::fromPose ({ 170.0f, 0.0f, 0.0f }).angleTo (Quaternion::fromPose ({ -170.0f, 0.0f, 0.0f })), 20.0, 1.0e-9);
}

TEST (TrackingDirections, EveryDirectionHasAGridDirectionWithinFourDegrees)
{
    // The grid has exactly 1652 directions, and each one's nearest grid direction is itself.
    ASSERT_EQ (TrackingDirections::size(), 1652);
    for (int i = 0; i < TrackingDirections::size(); ++i)
        ASSERT_EQ (TrackingDirections::nearest (TrackingDirections::at (i)), i);

    std::mt19937 rng (3);
    // Drawing z uniformly and taking asin spreads the directions evenly over the sphere. Azimuths
    // up to ±540 also test wrapping.
    std::uniform_real_distribution<double> z (-1.0, 1.0), azimuth (-540.0, 540.0);
    double worst = 0.0;
    for (int i = 0; i < 100000; ++i)
    {
        const Direction d { azimuth (rng), std::asin (z (rng)) * 180.0 / 3.14159265358979323846 };
        worst = std::max (worst, angleBetween (d, TrackingDirections::at (TrackingDirections::nearest (d))));
    }
    EXPECT_LT (worst, 4.0);
}

// At 22.05 kHz the early parts end a few samples after the first 512, so the delayed piece is
// short.
TEST (HeadTrackedConvolution, PlaysTheNearestEarlyPartOverTheLatePartAtEveryBlockSize)
{
    // Three inputs, one per speaker, the same for every rate, pose and block size.
    const auto inputs = noiseInputs (3, 6000);
    for (const auto sampleRate : { rate, 22050.0 })
    {
        const auto grid = noiseGrid (sampleRate);
        ASSERT_NE (grid, nullptr);
        const auto speakers = threeSpeakers (sampleRate);

        for (const auto pose : { HeadPose {}, HeadPose { 30.0f, 10.0f, 0.0f }, HeadPose { -150.0f, -40.0f, 70.0f } })
        {
            const auto head = Quaternion::fromPose (pose);
            std::vector<std::array<std::vector<double>, 2>> responses;
            for (size_t s = 0; s < 3; ++s)
                responses.push_back (expectedResponse (speakers, s, head, *grid));
            const auto want = reference (inputs, responses, 0, inputs.front().size());

            // Block sizes range from single samples to 4096 and include 100, which is not a power
            // of two.
            for (const int block : { 1, 64, 100, 256, 4096 })
            {
                // A fresh engine per block size, so no state carries over between runs.
                HeadTrackedConvolution engine ({ grid, speakers.directions });
                engine.setHeadOrientation (head); // before preparing: it starts there
                engine.prepare (speakers.responses, sampleRate, block);
                ASSERT_TRUE (engine.isFollowingHead());
                const auto got = render (engine, inputs, block);
                EXPECT_LT (largestDifference (got, want, 0), 2.0e-4) << sampleRate << " Hz, block " << block << ", yaw " << pose.yaw;
            }
        }
    }
}

TEST (HeadTrackedConvolution, ATurnedHeadEndsUpExactlyAtItsNewResponses)
{
    const auto grid = noiseGrid();
    ASSERT_NE (grid, nullptr);
    const auto speakers = threeSpeakers();
    const auto inputs = noiseInputs (3, 16000);
    const auto turned = Quaternion::fromPose ({ 75.0f, -20.0f, 5.0f });

    std::vector<std::array<std::vector<double>, 2>> responses;
    for (size_t s = 0; s < 3; ++s)
        responses.push_back (expectedResponse (speakers, s, turned, *grid));

    // After the crossfades (the delayed piece starts up to two 512-sample chunks late) and one
    // early part's length, nothing of the old early parts is left in the output.
    const size_t turnAt = 4000, settled = turnAt + 240 + 2 * 512 + 512 + static_cast<size_t> (grid->getLength());
    const auto want = reference (inputs, responses, settled, inputs.front().size());

    // The turn lands at 4032, 4096 and 4000 for these block sizes; every run is judged from the
    // same settled sample.
    for (const int block : { 64, 256, 1000 })
    {
        HeadTrackedConvolution engine ({ grid, speakers.directions });
        engine.prepare (speakers.responses, rate, block);
        const auto got = render (engine, inputs, block, turnAt, turned);
        EXPECT_LT (largestDifference (got, want, settled), 2.0e-4) << "block " << block;
    }
}

TEST (HeadTrackedConvolution, AGridAtAnotherRatePlaysTheWholeResponses)
{
    const auto speakers = threeSpeakers();
    const auto inputs = noiseInputs (3, 6000);
    std::vector<std::array<std::vector<double>, 2>> whole;
    for (const auto& pair : speakers.responses.speakers)
        whole.push_back ({ std::vector<double> (pair->ears.getReadPointer (0), pair->ears.getReadPointer (0) + responseLength),
                           std::vector<double> (pair->ears.getReadPointer (1), pair->ears.getReadPointer (1) + responseLength) });
    const auto want = reference (inputs, whole, 0, inputs.front().size());

    // The grid is made at 44.1 kHz while the engine runs at 48 kHz. The engine then does not
    // follow the head, and even with the head turned 90 degrees the output is the plain
    // convolution with each speaker's whole response.
    const auto job = EarlyGridJob::request (std::make_shared<NoiseDirections>(), 44100.0);
    ASSERT_TRUE (job->waitUntilDone (60000));
    HeadTrackedConvolution engine ({ job->getGrid(), speakers.directions });
    engine.setHeadOrientation (Quaternion::fromPose ({ 90.0f, 0.0f, 0.0f }));
    engine.prepare (speakers.responses, rate, 256);
    EXPECT_FALSE (engine.isFollowingHead());
    EXPECT_LT (largestDifference (render (engine, inputs, 256), want, 0), 2.0e-4);
}

/** The built-in HRTF set's grid: made once for the tests that need real ears (seconds). */
std::shared_ptr<const EarlyResponseGrid> builtInGrid()
{
    // static, so the grid is made once per test process and shared by every test that calls this;
    // it may wait up to ten minutes.
    static const auto job = EarlyGridJob::request (getBuiltInDirectionalSource(), rate);
    job->waitUntilDone (600000);
    return job->getGrid();
}

TEST (HeadTrackedEngine, ASweepOfTheHeadAt360DegreesPerSecondIsCleanAndAllocatesNothing)
{
    const auto grid = builtInGrid();
    ASSERT_NE (grid, nullptr);

    SpeakerActivityManager activity;
    // 24 input channels for the 22.2 layout, in small blocks of 64 so the pose changes often.
    constexpr int channels = 24, block = 64;
    MainProcessor engine (&activity, createCanonicalBusesLayout (channels, 2), SpeakerLayoutID::Ch22_2,
                          getBuiltInResponses (SpeakerLayoutID::Ch22_2), grid);
    EngineSettings settings;
    settings.headTracking = true;
    engine.setSettings (settings);
    engine.prepareToPlay (rate, block);
    engine.startAtTargetGains();

    // A steady input: two sines per speaker, all below 1 kHz, so that any step beyond what they
    // make is the engine's.
    test::ClickJudge left (1000.0), right (1000.0);
    left.begin (rate);
    right.begin (rate);
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    // 10 s at 48 kHz in blocks of 64 is 7500 blocks.
    const auto seconds = 10.0;
    long allocations = 0;
    bool finite = true;

    for (int b = 0; b < static_cast<int> (seconds * rate / block); ++b)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < block; ++i)
            {
                const auto t = static_cast<double> (b * block + i) / rate;
                // Frequencies run up to 220 + 31 × 23 = 933 Hz and 530 + 17 × 23 = 921 Hz, both
                // under the judges' 1 kHz.
                buffer.setSample (c, i, static_cast<float> (0.05 * std::sin (2.0 * 3.14159265 * (220.0 + 31.0 * c) * t)
                                                            + 0.03 * std::sin (2.0 * 3.14159265 * (530.0 + 17.0 * c) * t + c)));
            }

        const auto t = static_cast<double> (b * block) / rate;
        // Wraps the yaw into [-180, 180): -180 at t = 0, 0 at t = 0.5 s, one full turn per second.
        settings.pose.yaw = static_cast<float> (std::fmod (360.0 * t + 180.0, 360.0) - 180.0);
        {
            // The counter covers setSettings as well as processBlock, so handing over a new pose
            // must not allocate either.
            const test::ScopedAllocationCounter counter;
            engine.setSettings (settings);
            engine.processBlock (buffer, midi);
            allocations += counter.getCount();
        }

        for (int i = 0; i < block; ++i)
        {
            // Once false, finite stays false for the rest of the run.
            finite = finite && std::isfinite (buffer.getSample (0, i)) && std::isfinite (buffer.getSample (1, i));
            // The first 0.2 s: the room fills with the sines that begin abruptly.
            left.add (buffer.getSample (0, i), t > 0.2);
            right.add (buffer.getSample (1, i), t > 0.2);
        }
    }

    // The count and worst ratio are read only after finish().
    left.finish();
    right.finish();
    EXPECT_TRUE (finite);
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (left.clicks, 0) << left.first;
    EXPECT_EQ (right.clicks, 0) << right.first;
    std::cout << "largest step over the click bound: left " << left.worstRatio << ", right " << right.worstRatio << std::endl;
}
