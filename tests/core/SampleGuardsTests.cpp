/*
 * Checks two in-place float buffer passes: sanitiseInput turns non-finite samples into 0 and holds
 * large finite ones at ±1e6, while limitOutput clamps to ±2, turns NaN into 0 and turns infinities
 * into the matching bound.
 */
#include "core/SampleGuards.h"

#include <gtest/gtest.h>

#include <limits>

namespace quorvane
{
namespace
{

constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
constexpr auto inf = std::numeric_limits<float>::infinity();

struct GuardCase
{
    float in;
    float sanitised;
    float limited;
};

TEST (SampleGuards, InputBecomesFiniteAndOutputStaysWithinTwo)
{
    // Each row gives an input and the result expected from each pass. The denorm_min row passes
    // both unchanged, which shows that neither pass flushes denormals to zero.
    const GuardCase cases[] = {
        { 0.0f, 0.0f, 0.0f },          { 0.5f, 0.5f, 0.5f },
        { -1.999f, -1.999f, -1.999f }, { 2.0f, 2.0f, 2.0f },
        { 3.0f, 3.0f, 2.0f },          { -5.0f, -5.0f, -2.0f },
        { 1.0e30f, 1.0e6f, 2.0f },     { -1.0e30f, -1.0e6f, -2.0f },
        { inf, 0.0f, 2.0f },           { -inf, 0.0f, -2.0f },
        { nan, 0.0f, 0.0f },           { -nan, 0.0f, 0.0f },
        { std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::denorm_min() },
    };

    // Run as one block, so that the vectorised loop sees every case in every lane position.
    std::vector<float> sanitised, limited;
    for (const auto& c : cases)
    {
        sanitised.push_back (c.in);
        limited.push_back (c.in);
    }

    sanitiseInput (sanitised.data(), static_cast<int> (sanitised.size()));
    limitOutput (limited.data(), static_cast<int> (limited.size()));

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        EXPECT_EQ (sanitised[i], cases[i].sanitised) << "sanitising " << cases[i].in;
        EXPECT_EQ (limited[i], cases[i].limited) << "limiting " << cases[i].in;
    }
}

} // namespace
} // namespace quorvane
