#include "HostTestSupport.h"

#include <cmath>

namespace quorvane::test
{
namespace
{
/** Interaural level (dB, left over right) and time difference (samples, right behind left) of
    the direct sound in the 3.5 ms of `ears` from `start`. */
std::pair<double, double> cues (const juce::AudioBuffer<float>& ears, int start)
{
    const int length = 168, maxLag = 48;
    const auto* left = ears.getReadPointer (0) + start;
    const auto* right = ears.getReadPointer (1) + start;
    double l = 0.0, r = 0.0;
    for (int i = 0; i < length; ++i)
    {
        l += left[i] * left[i];
        r += right[i] * right[i];
    }

    int best = 0;
    double bestSum = -1.0e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int i = maxLag; i < length - maxLag; ++i)
            sum += static_cast<double> (left[i]) * right[i + lag];
        if (sum > bestSum)
        {
            bestSum = sum;
            best = lag;
        }
    }
    return { 10.0 * std::log10 (l / r), best };
}
} // namespace

// "Head Yaw" automated by the host while "Head Tracking" is on, in an offline bounce through the
// built VST3: before the turn the speakers are heard where they stand, after it the room has
// stayed put. The first offline block waits for the early responses and starts with them.
TEST (PluginHeadTracking, AutomatedYawKeepsTheSpeakersInTheRoom)
{
    auto session = loadSession (48000.0, 256);
    ASSERT_NE (session, nullptr);
    ASSERT_TRUE (session->setBuses (11, 2));
    session->prepare (true);
    ASSERT_TRUE (session->chooseLayout (juce::String::fromUTF8 ("5.0.5.1ch (Tp 30\xe2\x84\x83 90\xc2\xb0)")));
    session->setHeadTracking (true);
    session->setHeadPose ({});
    ASSERT_TRUE (session->waitUntilRendering (11, 120000));
    session->settle();

    // L30 R30 C ... in the layout's order; probes a quarter second apart, the turn between them.
    enum { L30 = 0, R30 = 1, C = 2 };
    struct Probe
    {
        int speaker, block;
    };
    const Probe probes[] { { C, 10 }, { L30, 60 }, { R30, 160 }, { C, 210 } };
    const int turnBlock = 110, blocks = 260, block = 256;

    juce::AudioBuffer<float> out (2, blocks * block);
    for (int b = 0; b < blocks; ++b)
    {
        if (b == turnBlock)
            session->setHeadPose ({ 30.0f, 0.0f, 0.0f });

        auto& host = session->getHostBuffer();
        host.clear();
        for (const auto& probe : probes)
            if (probe.block == b)
                host.setSample (session->getInputChannelForPosition (probe.speaker), 0, 0.5f);
        session->process (block);
        for (int ear = 0; ear < 2; ++ear)
            out.copyFrom (ear, b * block, host, ear, 0, block);
    }

    const auto cAtRest = cues (out, 10 * block), l30AtRest = cues (out, 60 * block);
    const auto r30Turned = cues (out, 160 * block), cTurned = cues (out, 210 * block);

    EXPECT_NEAR (r30Turned.first, cAtRest.first, 1.0);
    EXPECT_NEAR (r30Turned.second, cAtRest.second, 2.4); // 50 µs at 48 kHz
    EXPECT_NEAR (cTurned.first, l30AtRest.first, 1.0);
    EXPECT_NEAR (cTurned.second, l30AtRest.second, 2.4);
    // C moved: before the turn it was heard ahead.
    EXPECT_GT (cTurned.first - cAtRest.first, 3.0);
}

} // namespace quorvane::test
