#include "core/HeadTracker.h"
#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace quorvane
{
namespace
{
constexpr int arrivalTimeout = 5000;

/** A UDP port nobody holds right now: the system's choice for a socket bound to port 0. */
int freePort()
{
    juce::DatagramSocket probe;
    if (! probe.bindToPort (0))
        return 0;
    return probe.getBoundPort();
}

bool near (const HeadPose& a, const HeadPose& b, float tolerance = 1.0e-3f)
{
    const auto angle = [] (float x, float y) { return std::abs (std::remainder (x - y, 360.0f)); };
    return angle (a.yaw, b.yaw) <= tolerance && std::abs (a.pitch - b.pitch) <= tolerance && angle (a.roll, b.roll) <= tolerance;
}

std::string describe (const HeadPose& pose)
{
    return "(" + std::to_string (pose.yaw) + ", " + std::to_string (pose.pitch) + ", " + std::to_string (pose.roll) + ")";
}

/** A listening tracker on a free port and a sender aimed at it. */
struct Rig
{
    explicit Rig (HeadTrackerSettings settings = {})
    {
        settings.port = freePort();
        tracker.setSettings (settings);
        tracker.setListening (true);
        connected = tracker.getStatus().portState == HeadTracker::PortState::listening
                    && sender.connect ("127.0.0.1", settings.port);
    }

    int port() const { return tracker.getSettings().port; }

    bool arrives (const HeadPose& expected)
    {
        return test::pumpUntil ([&] { return tracker.hasPose() && near (tracker.getTargetPose(), expected); }, arrivalTimeout);
    }

    bool counted (juce::uint64 messages, juce::uint64 ignored)
    {
        return test::pumpUntil ([&]
        {
            const auto status = tracker.getStatus();
            return status.messages == messages && status.ignored == ignored;
        }, arrivalTimeout);
    }

    void sendRaw (const void* data, int size)
    {
        juce::DatagramSocket raw;
        ASSERT_EQ (raw.write ("127.0.0.1", port(), data, size), size);
    }

    HeadTracker tracker;
    juce::OSCSender sender;
    bool connected = false;
};

juce::OSCMessage message (const juce::String& address, std::initializer_list<juce::OSCArgument> arguments)
{
    juce::OSCMessage result { juce::OSCAddressPattern (address) };
    for (const auto& argument : arguments)
        result.addArgument (argument);
    return result;
}

juce::OSCArgument i32 (int value)
{
    return juce::OSCArgument (static_cast<juce::int32> (value));
}

juce::OSCMessage quaternionOf (const HeadPose& pose)
{
    const auto q = Quaternion::fromPose (pose);
    return message ("/quaternion", { static_cast<float> (q.w), static_cast<float> (q.x), static_cast<float> (q.y), static_cast<float> (q.z) });
}
} // namespace

TEST (HeadTrackerSettings, XmlRoundTripsAndUnreadableAttributesFallBackToTheirDefaults)
{
    HeadTrackerSettings custom;
    custom.port = 9123;
    custom.invertYaw = true;
    custom.invertRoll = true;
    custom.smoothingMilliseconds = 125.0f;
    EXPECT_EQ (HeadTrackerSettings::fromXml (custom.toXml().get()), custom);
    EXPECT_EQ (HeadTrackerSettings::fromXml (nullptr), HeadTrackerSettings());

    struct Case
    {
        const char* xml;
        HeadTrackerSettings expected;
    };
    const auto with = [] (auto change)
    {
        HeadTrackerSettings settings;
        change (settings);
        return settings;
    };
    const Case cases[] {
        { "<OTHER port=\"9123\" invertYaw=\"1\"/>", {} },
        { "<TRACKER/>", {} },
        { "<TRACKER port=\"nine\" invertYaw=\"maybe\" smoothingMs=\"fast\"/>", {} },
        { "<TRACKER port=\"0\"/>", {} },
        { "<TRACKER port=\"65536\"/>", {} },
        { "<TRACKER port=\"9000.5\"/>", {} },
        { "<TRACKER port=\"7000\" invertPitch=\"true\"/>", with ([] (auto& s) { s.port = 7000; s.invertPitch = true; }) },
        { "<TRACKER smoothingMs=\"-5\"/>", with ([] (auto& s) { s.smoothingMilliseconds = 0.0f; }) },
        { "<TRACKER smoothingMs=\"1e9\"/>", with ([] (auto& s) { s.smoothingMilliseconds = HeadTrackerSettings::maxSmoothingMilliseconds; }) },
        { "<TRACKER smoothingMs=\"nan\"/>", {} },
    };
    for (const auto& c : cases)
    {
        const auto element = juce::parseXML (c.xml);
        ASSERT_NE (element, nullptr) << c.xml;
        EXPECT_EQ (HeadTrackerSettings::fromXml (element.get()), c.expected) << c.xml;
    }
}

// Every message kind, with float and integer arguments, moves the target; a single axis keeps
// the other two.
TEST (HeadTracker, EachMessageKindSetsTheTargetPose)
{
    Rig rig;
    ASSERT_TRUE (rig.connected);
    EXPECT_FALSE (rig.tracker.hasPose());

    struct Step
    {
        juce::OSCMessage sent;
        HeadPose expected;
    };
    const Step steps[] {
        { message ("/ypr", { 30.0f, 10.0f, -5.0f }), { 30.0f, 10.0f, -5.0f } },
        { message ("/ypr", { i32 (-45), i32 (20), i32 (15) }), { -45.0f, 20.0f, 15.0f } },
        { message ("/yaw", { 60.0f }), { 60.0f, 20.0f, 15.0f } },
        { message ("/pitch", { i32 (-30) }), { 60.0f, -30.0f, 15.0f } },
        { message ("/roll", { 12.5f }), { 60.0f, -30.0f, 12.5f } },
        { quaternionOf ({ -120.0f, 35.0f, 40.0f }), { -120.0f, 35.0f, 40.0f } },
        { message ("/quaternion", { i32 (1), i32 (0), i32 (0), i32 (0) }), {} },
        // not normalised by the sender: a half-turn right about z, scaled by 2
        { message ("/quaternion", { 0.0f, 0.0f, 0.0f, 2.0f }), { 180.0f, 0.0f, 0.0f } },
        { message ("/yaw", { 270.0f }), { -90.0f, 0.0f, 0.0f } },
    };

    for (const auto& step : steps)
    {
        ASSERT_TRUE (rig.sender.send (step.sent));
        EXPECT_TRUE (rig.arrives (step.expected)) << step.sent.getAddressPattern().toString() << " expected " << describe (step.expected)
                                                  << " got " << describe (rig.tracker.getTargetPose());
    }

    EXPECT_TRUE (rig.counted (std::size (steps), 0));
    EXPECT_TRUE (rig.tracker.hasPose());
}

TEST (HeadTracker, InvertedAxesFlipTheAnglesAsReceived)
{
    HeadTrackerSettings settings;
    settings.invertYaw = true;
    settings.invertRoll = true;
    Rig rig (settings);
    ASSERT_TRUE (rig.connected);

    ASSERT_TRUE (rig.sender.send (message ("/ypr", { 30.0f, 10.0f, 20.0f })));
    EXPECT_TRUE (rig.arrives ({ -30.0f, 10.0f, -20.0f })) << describe (rig.tracker.getTargetPose());

    ASSERT_TRUE (rig.sender.send (quaternionOf ({ 50.0f, -25.0f, 15.0f })));
    EXPECT_TRUE (rig.arrives ({ -50.0f, -25.0f, -15.0f })) << describe (rig.tracker.getTargetPose());

    settings = rig.tracker.getSettings();
    settings.invertYaw = false;
    settings.invertPitch = true;
    rig.tracker.setSettings (settings);
    ASSERT_TRUE (rig.sender.send (message ("/pitch", { 40.0f })));
    // The axes received before follow the new inversions too.
    EXPECT_TRUE (rig.arrives ({ 50.0f, -40.0f, -15.0f })) << describe (rig.tracker.getTargetPose());
}

// Recentering facing right and then looking up gives pure pitch: the reference is taken off as
// a rotation (ref⁻¹ · raw), not angle by angle.
TEST (HeadTracker, RecenterMakesTheCurrentOrientationStraightAhead)
{
    Rig rig;
    ASSERT_TRUE (rig.connected);

    ASSERT_TRUE (rig.sender.send (message ("/ypr", { 90.0f, 0.0f, 0.0f })));
    ASSERT_TRUE (rig.arrives ({ 90.0f, 0.0f, 0.0f }));

    ASSERT_TRUE (rig.sender.send (message ("/recenter", {})));
    EXPECT_TRUE (rig.arrives ({}));

    ASSERT_TRUE (rig.sender.send (message ("/ypr", { 90.0f, 20.0f, 0.0f })));
    EXPECT_TRUE (rig.arrives ({ 0.0f, 20.0f, 0.0f })) << describe (rig.tracker.getTargetPose());

    // Turning a further 30° to the right, head still raised: seen from the reference, the
    // rotation ref⁻¹ · raw, which is not simply yaw 30 with pitch 20.
    ASSERT_TRUE (rig.sender.send (message ("/yaw", { 120.0f })));
    const auto expected = (Quaternion::fromPose ({ 90.0f, 0.0f, 0.0f }).conjugate() * Quaternion::fromPose ({ 120.0f, 20.0f, 0.0f })).toPose();
    EXPECT_TRUE (rig.arrives (expected)) << describe (expected) << " got " << describe (rig.tracker.getTargetPose());

    // The button does the same from the message thread.
    rig.tracker.recenter();
    EXPECT_TRUE (near (rig.tracker.getTargetPose(), {}));
    EXPECT_TRUE (rig.counted (4, 0));
}

// Messages that cannot be used and packets that cannot be parsed are counted and leave both the
// pose and the count of valid messages alone; the receiver keeps working after them.
TEST (HeadTracker, UnusableMessagesAndPacketsAreCountedAndChangeNothing)
{
    Rig rig;
    ASSERT_TRUE (rig.connected);
    ASSERT_TRUE (rig.sender.send (message ("/ypr", { 10.0f, 5.0f, 1.0f })));
    ASSERT_TRUE (rig.arrives ({ 10.0f, 5.0f, 1.0f }));

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    const std::vector<juce::OSCMessage> unusable {
        message ("/head/ypr", { 1.0f, 2.0f, 3.0f }),
        message ("/ypr", { 1.0f, 2.0f }),
        message ("/ypr", { 1.0f, 2.0f, 3.0f, 4.0f }),
        message ("/ypr", { 1.0f, juce::OSCArgument (juce::String ("2")), 3.0f }),
        message ("/ypr", { nan, 0.0f, 0.0f }),
        message ("/pitch", { inf }),
        message ("/roll", { -inf }),
        message ("/quaternion", { 0.0f, 0.0f, 0.0f, 0.0f }),
        message ("/quaternion", { 1.0f, nan, 0.0f, 0.0f }),
        message ("/yaw", {}),
        message ("/recenter", { 1.0f }),
    };
    for (const auto& m : unusable)
        ASSERT_TRUE (rig.sender.send (m));

    // Bytes JUCE's parser refuses: no address, a cut-off type tag, a truncated argument, a
    // bundle announcing more than it holds.
    const char notOsc[] = "hello world!";
    const char noTypeTag[] = { '/', 'y', 'p', 'r', 0, 0, 0, 0, 'x', 'y', 'z', 0 };
    const char truncated[] = { '/', 'y', 'a', 'w', 0, 0, 0, 0, ',', 'f', 0, 0, 0x42 };
    const char badBundle[] = { '#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0x10, 0, '/', 'y', 'a', 'w' };
    rig.sendRaw (notOsc, 12);
    rig.sendRaw (noTypeTag, sizeof (noTypeTag));
    rig.sendRaw (truncated, sizeof (truncated));
    rig.sendRaw (badBundle, sizeof (badBundle));

    // A bundle: its usable message counts as one, its unusable one as ignored.
    juce::OSCBundle bundle;
    bundle.addElement (message ("/yaw", { 40.0f }));
    bundle.addElement (message ("/yaw", { juce::OSCArgument (juce::String ("left")) }));
    ASSERT_TRUE (rig.sender.send (bundle));

    const auto ignored = static_cast<juce::uint64> (unusable.size()) + 4 + 1;
    EXPECT_TRUE (rig.counted (2, ignored)) << rig.tracker.getStatus().messages << " valid, " << rig.tracker.getStatus().ignored << " ignored";
    EXPECT_TRUE (near (rig.tracker.getTargetPose(), { 40.0f, 5.0f, 1.0f })) << describe (rig.tracker.getTargetPose());
}

// Ten thousand messages within a second: the last one is the pose, every one is counted, and the
// rate shown is of that order.
TEST (HeadTracker, AFloodOfMessagesEndsOnTheLastPose)
{
    Rig rig;
    ASSERT_TRUE (rig.connected);

    constexpr int total = 10000, perBurst = 100;
    double highestRate = 0.0;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    for (int i = 0; i < total; ++i)
    {
        const auto yaw = static_cast<float> (i % 360 - 179);
        ASSERT_TRUE (rig.sender.send (message ("/ypr", { yaw, static_cast<float> (i % 90), 0.5f })));
        if (i % perBurst == perBurst - 1)
        {
            // Paced like a fast tracker, bursts of 100 within the socket's buffer.
            while (juce::Time::getMillisecondCounterHiRes() - start < (i + 1) * 0.09)
                juce::Thread::sleep (1);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            highestRate = std::max (highestRate, rig.tracker.getStatus().messagesPerSecond);
        }
    }
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1500.0);

    const auto last = static_cast<float> ((total - 1) % 360 - 179);
    EXPECT_TRUE (rig.arrives ({ last, static_cast<float> ((total - 1) % 90), 0.5f })) << describe (rig.tracker.getTargetPose());
    EXPECT_TRUE (rig.counted (total, 0)) << rig.tracker.getStatus().messages;
    test::pumpUntil ([&]
    {
        highestRate = std::max (highestRate, rig.tracker.getStatus().messagesPerSecond);
        return false;
    }, 300);
    EXPECT_GT (highestRate, 3000.0);
    EXPECT_LT (highestRate, 20000.0);

    // A second after the flood the rate is down to nothing again.
    EXPECT_TRUE (test::pumpUntil ([&] { return rig.tracker.getStatus().messagesPerSecond == 0.0; }, 3000));
}

// A port another program holds is reported in one line and taken on the retry once it is free;
// a second tracker on the same port is refused rather than stealing the first one's messages.
TEST (HeadTracker, APortInUseIsReportedAndTakenOnceItIsFree)
{
    const auto port = freePort();
    auto blocker = std::make_unique<juce::DatagramSocket>();
    ASSERT_TRUE (blocker->bindToPort (port));

    HeadTracker tracker;
    HeadTrackerSettings settings;
    settings.port = port;
    tracker.setSettings (settings);
    tracker.setListening (true);

    auto status = tracker.getStatus();
    EXPECT_EQ (status.portState, HeadTracker::PortState::inUse);
    EXPECT_EQ (status.portText, "Port " + juce::String (port) + " is in use by another program; choose another port.");

    blocker.reset();
    const auto freedAt = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (test::pumpUntil ([&] { return tracker.getStatus().portState == HeadTracker::PortState::listening; }, 5000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - freedAt, 3000.0);
    EXPECT_EQ (tracker.getStatus().portText, "Listening on UDP port " + juce::String (port) + ".");

    HeadTracker second;
    second.setSettings (settings);
    second.setListening (true);
    EXPECT_EQ (second.getStatus().portState, HeadTracker::PortState::inUse);

    juce::OSCSender sender;
    ASSERT_TRUE (sender.connect ("127.0.0.1", port));
    ASSERT_TRUE (sender.send (message ("/ypr", { 15.0f, 0.0f, 0.0f })));
    EXPECT_TRUE (test::pumpUntil ([&] { return tracker.hasPose() && near (tracker.getTargetPose(), { 15.0f, 0.0f, 0.0f }); }, arrivalTimeout));
    EXPECT_FALSE (second.hasPose());

    // A port that is no port number is said to be one, and a usable one is taken at once.
    for (const auto invalid : { 0, 70000, -3 })
    {
        settings.port = invalid;
        second.setSettings (settings);
        status = second.getStatus();
        EXPECT_EQ (status.portState, HeadTracker::PortState::invalid) << invalid;
        EXPECT_TRUE (status.portText.startsWith (juce::String (invalid) + " is not a port number")) << status.portText;
    }
    settings.port = freePort();
    second.setSettings (settings);
    EXPECT_EQ (second.getStatus().portState, HeadTracker::PortState::listening);
}

// Not listening, the port is free for others and messages sent to it reach nothing; listening
// again starts without a pose until one arrives.
TEST (HeadTracker, NotListeningClosesThePort)
{
    Rig rig;
    ASSERT_TRUE (rig.connected);
    ASSERT_TRUE (rig.sender.send (message ("/ypr", { 25.0f, 0.0f, 0.0f })));
    ASSERT_TRUE (rig.arrives ({ 25.0f, 0.0f, 0.0f }));

    rig.tracker.setListening (false);
    EXPECT_FALSE (rig.tracker.isListening());
    EXPECT_FALSE (rig.tracker.hasPose());
    EXPECT_EQ (rig.tracker.getStatus().portState, HeadTracker::PortState::closed);

    {
        juce::DatagramSocket other;
        EXPECT_TRUE (other.bindToPort (rig.port()));
    }

    ASSERT_TRUE (rig.sender.send (message ("/ypr", { 50.0f, 0.0f, 0.0f })));
    EXPECT_TRUE (test::drainMessagesAndTimers (200));
    EXPECT_EQ (rig.tracker.getStatus().messages, 1u);

    rig.tracker.setListening (true);
    EXPECT_EQ (rig.tracker.getStatus().portState, HeadTracker::PortState::listening);
    EXPECT_FALSE (rig.tracker.hasPose());
    ASSERT_TRUE (rig.sender.send (message ("/ypr", { -25.0f, 0.0f, 0.0f })));
    EXPECT_TRUE (rig.arrives ({ -25.0f, 0.0f, 0.0f }));
}

namespace
{
/** Gestures and values a host would see from the processor. */
struct HostView : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begun; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ended; }

    std::atomic<int> changes { 0 }, begun { 0 }, ended { 0 };
};

HeadPose parameterPose (AudioPluginAudioProcessor& processor)
{
    return processor.getApvtsManager().getParameterPose();
}

void setTracking (AudioPluginAudioProcessor& processor, bool on)
{
    auto* parameter = processor.getApvtsManager().getApvts().getParameter (ParameterIds::headTracking);
    parameter->setValueNotifyingHost (on ? 1.0f : 0.0f);
}
} // namespace

// With "Head Tracking" on, the tracker listens and its pose reaches the three angle parameters
// inside gestures that end once it stops moving; off, the socket closes and the parameters stay.
TEST (HeadTrackingProcessor, TheTrackersPoseDrivesTheHeadParametersWhileTrackingIsOn)
{
    AudioPluginAudioProcessor processor;
    auto& tracker = processor.getHeadTracker();
    HeadTrackerSettings settings;
    settings.port = freePort();
    tracker.setSettings (settings);

    HostView host;
    processor.addListener (&host);

    EXPECT_TRUE (test::drainMessagesAndTimers (50));
    EXPECT_FALSE (tracker.isListening());

    setTracking (processor, true);
    ASSERT_TRUE (test::pumpUntil ([&] { return tracker.getStatus().portState == HeadTracker::PortState::listening; }, arrivalTimeout));

    juce::OSCSender sender;
    ASSERT_TRUE (sender.connect ("127.0.0.1", settings.port));
    ASSERT_TRUE (sender.send (message ("/ypr", { 30.0f, -10.0f, 5.0f })));
    EXPECT_TRUE (test::pumpUntil ([&] { return near (parameterPose (processor), { 30.0f, -10.0f, 5.0f }, 0.01f); }, arrivalTimeout))
        << describe (parameterPose (processor));
    EXPECT_GT (host.begun.load(), 0);

    // Once the pose holds still, every gesture begun is ended, and nothing more is written.
    ASSERT_TRUE (test::pumpUntil ([&] { return host.ended.load() == host.begun.load(); }, arrivalTimeout));
    const auto changes = host.changes.load();
    EXPECT_TRUE (test::drainMessagesAndTimers (100));
    EXPECT_EQ (host.changes.load(), changes);

    setTracking (processor, false);
    ASSERT_TRUE (test::pumpUntil ([&] { return ! tracker.isListening(); }, arrivalTimeout));
    EXPECT_EQ (tracker.getStatus().portState, HeadTracker::PortState::closed);
    ASSERT_TRUE (sender.send (message ("/ypr", { -60.0f, 0.0f, 0.0f })));
    EXPECT_TRUE (test::drainMessagesAndTimers (100));
    EXPECT_TRUE (near (parameterPose (processor), { 30.0f, -10.0f, 5.0f }, 0.01f));

    processor.removeListener (&host);
}

namespace
{
juce::MemoryBlock stateOf (AudioPluginAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** `block` with its "ListenerState" part passed through `edit`. */
juce::MemoryBlock withListenerState (const juce::MemoryBlock& block, const std::function<void (juce::XmlElement&)>& edit)
{
    auto state = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    auto listener = juce::parseXML (state->getStringAttribute ("ListenerState"));
    edit (*listener);
    state->setAttribute ("ListenerState", listener->toString());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*state, result);
    return result;
}
} // namespace

// The tracker's settings travel with the project; a project without them (every older one) or
// with unreadable ones restores the defaults, and the rest of the project as before.
TEST (HeadTrackingState, TrackerSettingsRoundTripAndStatesWithoutThemGiveTheDefaults)
{
    HeadTrackerSettings custom;
    custom.port = 9555;
    custom.invertPitch = true;
    custom.smoothingMilliseconds = 80.0f;

    AudioPluginAudioProcessor source;
    source.getHeadTracker().setSettings (custom);
    source.getApvtsManager().getApvts().getParameter (ParameterIds::masterGain)->setValueNotifyingHost (0.25f);
    const auto saved = stateOf (source);

    const auto gainOf = [] (AudioPluginAudioProcessor& p) { return p.getApvtsManager().getApvts().getParameter (ParameterIds::masterGain)->getValue(); };

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        HeadTrackerSettings expected;
    };
    const Case cases[] {
        { "saved", saved, custom },
        { "without TRACKER", withListenerState (saved, [] (auto& l) { l.deleteAllChildElementsWithTagName ("TRACKER"); }), {} },
        { "garbled TRACKER", withListenerState (saved, [] (auto& l)
          {
              auto* tracker = l.getChildByName ("TRACKER");
              tracker->setAttribute ("port", "x");
              tracker->setAttribute ("invertPitch", "perhaps");
              tracker->setAttribute ("smoothingMs", "slow");
          }), {} },
    };

    for (const auto& c : cases)
    {
        AudioPluginAudioProcessor restored;
        HeadTrackerSettings changed;
        changed.port = 9777;
        changed.invertYaw = true;
        restored.getHeadTracker().setSettings (changed);

        restored.setStateInformation (c.block.getData(), static_cast<int> (c.block.getSize()));
        EXPECT_EQ (restored.getHeadTracker().getSettings(), c.expected) << c.name;
        EXPECT_FLOAT_EQ (gainOf (restored), gainOf (source)) << c.name;

        // A state set from another thread is saved with its settings before its restore has run.
        AudioPluginAudioProcessor offThread;
        std::thread ([&] { offThread.setStateInformation (c.block.getData(), static_cast<int> (c.block.getSize())); }).join();
        const auto pendingState = stateOf (offThread);
        auto text = juce::AudioProcessor::getXmlFromBinary (pendingState.getData(), static_cast<int> (pendingState.getSize()));
        auto listener = juce::parseXML (text->getStringAttribute ("ListenerState"));
        ASSERT_NE (listener, nullptr);
        EXPECT_EQ (HeadTrackerSettings::fromXml (listener->getChildByName ("TRACKER")), c.expected) << c.name;
        EXPECT_TRUE (test::pumpUntil ([&] { return offThread.getHeadTracker().getSettings() == c.expected; }, arrivalTimeout)) << c.name;
    }
}

} // namespace quorvane
