/*
 * Exercises HeadphoneCorrection from text to sound. parse reads the preamp and filter lines, and
 * getFilters and getStatedPreampDb expose what was read. getPreampDb, magnitudeDb and
 * impulseResponse then give the resulting level and response at a sample rate. Refused input is
 * checked only through the exception message. Each filter's level is checked twice, once by
 * magnitudeDb and once by a direct transform of the impulse response at the same frequency, so the
 * two must agree.
 */
#include "engine/HeadphoneCorrection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace quorvane;

namespace
{
// Sample rate passed to every level and response query below.
constexpr double rate = 48000.0;

// Returns the message of the HeadphoneCorrectionError that parse throws, or "accepted" when it
// throws none. An input that is wrongly accepted then fails the substring check instead of passing
// silently. An exception of any other type propagates out of the test.
std::string errorOf (const char* text)
{
    try
    {
        HeadphoneCorrection::parse (text);
    }
    catch (const HeadphoneCorrectionError& e)
    {
        return e.what();
    }
    return "accepted";
}
} // namespace

// What headphone-EQ databases publish reads as written: comments and blank lines skipped, OFF
// filters left out, Q optional except for peaks, upper and lower case alike.
TEST (HeadphoneCorrection, ReadsThePublishedParametricForm)
{
    const auto correction = HeadphoneCorrection::parse ("# Some headphone\n"
                                                        "Preamp: -6.4 dB\n"
                                                        "\n"
                                                        "Filter 1: ON PK Fc 105 Hz Gain -2.3 dB Q 0.70\n"
                                                        "Filter 2: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.71\n"
                                                        "Filter 3: OFF PK Fc 3000 Hz Gain 9 dB Q 2\n"
                                                        "Filter 4: ON HS Fc 10000 Hz Gain -4 dB\n"
                                                        "Filter 5: on lp Fc 19000 Hz\n"
                                                        "Filter 6: ON HP Fc 20 Hz Q 0.5\n");
    // Exact equality holds because the stated preamp is reported as read, before any lowering that
    // getPreampDb applies.
    EXPECT_EQ (correction.getStatedPreampDb(), -6.4);

    using T = HeadphoneCorrection::Type;
    const auto& f = correction.getFilters();
    // Five filters, not six: Filter 3 is OFF and is dropped, so later indices shift down by one
    // (f[2] is Filter 4, f[4] is Filter 6).
    ASSERT_EQ (f.size(), 5u);
    EXPECT_EQ (f[0].type, T::peak);
    EXPECT_EQ (f[0].frequency, 105.0);
    EXPECT_EQ (f[0].gainDb, -2.3);
    EXPECT_EQ (f[0].q, 0.70);
    EXPECT_EQ (f[1].type, T::lowShelf);
    EXPECT_EQ (f[2].type, T::highShelf);
    // Filter 4 gives no Q, yet reads back 0.71, the value a shelf falls back to.
    EXPECT_EQ (f[2].q, 0.71);
    EXPECT_EQ (f[3].type, T::lowPass);
    // A pass filter without a Gain field reads as 0 dB, and the lowercase "on lp" shows that
    // keywords match regardless of case.
    EXPECT_EQ (f[3].gainDb, 0.0);
    EXPECT_EQ (f[4].type, T::highPass);
    EXPECT_EQ (f[4].q, 0.5);
}

// Every fault is refused with the line it stands on and what is wrong with it.
TEST (HeadphoneCorrection, MalformedLinesAreRefusedNamingTheLine)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };

    for (const auto& c : { Case { "Filter 1: ON PK Fc 105 Hz Gain -2.3 dB", "line 1: no Q" },
                           Case { "Preamp: -6 dB\nFilter 1: ON XX Fc 105 Hz Gain 1 dB Q 1", "line 2: unknown filter type \"XX\"" },
                           Case { "Filter 1: ON PK Fc abc Hz Gain 1 dB Q 1", "line 1: Fc \"abc\" is not a number" },
                           Case { "Filter 1: ON PK Fc 105 kHz Gain 1 dB Q 1", "line 1: Fc is not in Hz" },
                           Case { "Filter 1: ON PK Fc 0 Hz Gain 1 dB Q 1", "line 1: Fc 0 is outside" },
                           Case { "Filter 1: ON PK Fc 105 Hz Gain 45 dB Q 1", "line 1: Gain 45 is outside" },
                           Case { "Filter 1: ON PK Fc 105 Hz Gain 1 dB Q 0", "line 1: Q 0 is outside" },
                           Case { "Filter 1: MAYBE PK Fc 105 Hz Gain 1 dB Q 1", "line 1: a filter is ON or OFF" },
                           Case { "Filter 1: ON PK Fc 105 Hz Gain nan dB Q 1", "line 1: Gain \"nan\" is not a number" },
                           Case { "\n\nPreamp: loud", "line 3: expected \"Preamp: <gain> dB\"" },
                           Case { "Preamp: -90 dB", "line 1: Preamp -90 is outside" },
                           Case { "Volume 3", "line 1: neither" },
                           Case { "# only a comment\n", "not a parametric headphone correction" },
                           Case { "", "not a parametric headphone correction" } })
    {
        const auto message = errorOf (c.text);
        EXPECT_NE (message.find (c.expected), std::string::npos) << c.text << " → " << message;
        // Every message must fit on a single line.
        EXPECT_EQ (message.find ('\n'), std::string::npos) << message;
    }
}

// Each filter alone, at its own Fc: a peak reaches its gain, a shelf half its gain, a low or high
// pass with Q 0.71 about −3 dB; within 0.5 dB, and the impulse response has the same magnitude.
// A correction that boosts is lowered so that it never does; a stated cut is kept.
TEST (HeadphoneCorrection, GainAtEachFcFollowsTheParametricTarget)
{
    struct Case
    {
        const char* line;
        double fc;
        double expectedDb;
    };

    // Expected levels at Fc: a peak reaches its full gain, a shelf reaches half of it (−6 → −3),
    // and a pass filter left at its default Q sits about −3 dB down.
    for (const auto& c : { Case { "Filter 1: ON PK Fc 105 Hz Gain -2.3 dB Q 0.70", 105.0, -2.3 },
                           Case { "Filter 1: ON PK Fc 3000 Hz Gain -7 dB Q 4", 3000.0, -7.0 },
                           Case { "Filter 1: ON LSC Fc 105 Hz Gain -6 dB Q 0.71", 105.0, -3.0 },
                           Case { "Filter 1: ON HSC Fc 8000 Hz Gain -4 dB Q 0.71", 8000.0, -2.0 },
                           Case { "Filter 1: ON LP Fc 12000 Hz", 12000.0, -3.0 },
                           Case { "Filter 1: ON HP Fc 40 Hz", 40.0, -3.0 } })
    {
        SCOPED_TRACE (c.line);
        const auto correction = HeadphoneCorrection::parse (c.line);
        // No Preamp line is given and every case cuts or passes, so the derived preamp stays at 0
        // dB.
        EXPECT_NEAR (correction.getPreampDb (rate), 0.0, 0.05) << "a cut needs no preamp";
        EXPECT_NEAR (correction.magnitudeDb (c.fc, rate), c.expectedDb, 0.5);

        // Takes 32768 taps at 48 kHz. The loop below evaluates their discrete-time Fourier
        // transform at the single frequency fc by summing ir[n]·e^(−j2π·fc·n/rate).
        const auto ir = correction.impulseResponse (rate, 1 << 15);
        std::complex<double> h = 0.0;
        for (size_t n = 0; n < ir.size(); ++n)
            h += static_cast<double> (ir[n]) * std::polar (1.0, -2.0 * 3.14159265358979323846 * c.fc * static_cast<double> (n) / rate);
        EXPECT_NEAR (20.0 * std::log10 (std::abs (h)), c.expectedDb, 0.5);
    }

    const auto boost = HeadphoneCorrection::parse ("Preamp: -2 dB\nFilter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1");
    // The stated −2 dB would leave +4 dB at the peak, so the preamp is lowered to −6 dB.
    // magnitudeDb includes the preamp, so it then reads 0 dB at 1 kHz.
    EXPECT_NEAR (boost.getPreampDb (rate), -6.0, 0.05) << "a preamp that leaves a boost is lowered";
    EXPECT_NEAR (boost.magnitudeDb (1000.0, rate), 0.0, 0.05);

    const auto quiet = HeadphoneCorrection::parse ("Preamp: -9 dB\nFilter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1");
    // A preamp of −9 dB already brings the +6 dB peak down to −3 dB overall, so it is kept as
    // stated.
    EXPECT_NEAR (quiet.getPreampDb (rate), -9.0, 1.0e-9) << "a stated preamp that suffices is kept";
}
