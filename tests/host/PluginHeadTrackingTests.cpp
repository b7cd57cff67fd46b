#include "HostTestSupport.h"

#include <cmath>

namespace quorvane::test
{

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
    // The first block waits for the early responses: a minute or two under the sanitizers with
    // another test making its own beside it.
    ASSERT_TRUE (session->waitUntilRendering (11, 540000));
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

    const auto at = [&] (int probeBlock) { return interauralCues (out, probeBlock * block / 48000.0, 48000.0); };
    const auto cAtRest = at (10), l30AtRest = at (60), r30Turned = at (160), cTurned = at (210);

    EXPECT_NEAR (r30Turned.levelDb, cAtRest.levelDb, 1.0);
    EXPECT_NEAR (r30Turned.timeMicroseconds, cAtRest.timeMicroseconds, 50.0);
    EXPECT_NEAR (cTurned.levelDb, l30AtRest.levelDb, 1.0);
    EXPECT_NEAR (cTurned.timeMicroseconds, l30AtRest.timeMicroseconds, 50.0);
    // C moved: before the turn it was heard ahead.
    EXPECT_GT (cTurned.levelDb - cAtRest.levelDb, 3.0);
}

} // namespace quorvane::test
