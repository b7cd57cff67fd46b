#pragma once

#include "model/HeadPose.h"

#include <juce_events/juce_events.h>
#include <juce_osc/juce_osc.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

namespace quorvane
{

/** How the head tracker listens and what it does to the angles it receives. Saved with the
    project as a "TRACKER" element. */
struct HeadTrackerSettings
{
    static constexpr int defaultPort = 9000;
    static constexpr int lowestPort = 1, highestPort = 65535;
    static constexpr float defaultSmoothingMilliseconds = 40.0f;
    static constexpr float maxSmoothingMilliseconds = 1000.0f;

    int port = defaultPort;
    bool invertYaw = false, invertPitch = false, invertRoll = false;
    /** How long the engine takes to follow the tracker (0 … maxSmoothingMilliseconds). */
    float smoothingMilliseconds = defaultSmoothingMilliseconds;

    bool operator== (const HeadTrackerSettings&) const = default;

    static bool isValidPort (int port) noexcept { return port >= lowestPort && port <= highestPort; }
    /** Smoothing held to its range (non-finite: the default). The port is kept as it is: one
        that cannot be opened is reported, not silently replaced. */
    HeadTrackerSettings clamped() const noexcept;

    /** A "TRACKER" element with the attributes "port", "invertYaw", "invertPitch", "invertRoll"
        and "smoothingMs". */
    std::unique_ptr<juce::XmlElement> toXml() const;
    /** Null or another element gives the defaults; so does each attribute that is missing or
        unreadable (a port outside 1 … 65535, a flag that is neither 0/1 nor true/false, a
        smoothing that is no number). Smoothing is clamped. */
    static HeadTrackerSettings fromXml (const juce::XmlElement* element);
};

/** The listener's head orientation, received as OSC over UDP from a head tracker.

    Messages (float32 or int32 arguments, angles in degrees, conventions of HeadPose):
    "/ypr yaw pitch roll", "/quaternion w x y z", "/yaw a", "/pitch a", "/roll a" (one axis, the
    others kept), "/recenter" (no arguments). Also inside bundles. Anything else (another address,
    argument count or type, a non-finite value, a zero quaternion) and every packet JUCE cannot
    parse is ignored and counted.

    Each axis may be inverted, on the angles as received (a quaternion through its pose).
    Recentering makes the current orientation straight ahead: the target is ref⁻¹ · raw, so a
    listener who recentred facing sideways and then looks up gets pure pitch, not a mix.

    The socket is open only while listening, and claims its port alone: JUCE's sockets allow
    address reuse, with which a second program (or a second instance) on the same port would
    silently take the messages from the first. A port that cannot be opened is retried every two
    seconds while listening, and at once when the port changes; the status says why in one line.

    Threads: settings, listening and the status belong to the message thread; messages arrive on
    the receiver's own thread; getTargetPose, hasPose and getSmoothingMilliseconds read atomics
    only, for the audio thread. The three angles are separate atomics, so a reader may see two
    angles of one message and one of the previous: the engine smooths towards the target and the
    next message (trackers send tens to hundreds a second) puts it right, which costs less than a
    lock or a sequence loop on the audio thread. */
class HeadTracker final : public juce::ChangeBroadcaster,
                          private juce::Timer,
                          private juce::OSCReceiver::Listener<juce::OSCReceiver::RealtimeCallback>
{
public:
    enum class PortState
    {
        closed,    ///< not listening
        listening, ///< the socket is open
        inUse,     ///< the port could not be opened (another program has it, or the system reserves it)
        invalid    ///< not a port number
    };

    struct Status
    {
        PortState portState = PortState::closed;
        int port = HeadTrackerSettings::defaultPort;
        juce::String portText;          ///< one line about the port
        juce::uint64 messages = 0;      ///< valid messages since the tracker was made
        double messagesPerSecond = 0.0; ///< valid messages over the last second
        juce::uint64 ignored = 0;       ///< ignored messages and unreadable packets
        bool hasPose = false;
        HeadPose pose;
    };

    HeadTracker();
    ~HeadTracker() override;

    /** Message thread. Opens or closes the socket; either way there is no pose until a message
        arrives while listening. */
    void setListening (bool shouldListen);
    bool isListening() const noexcept { return listening; }

    /** Message thread. A changed port while listening is opened at once. */
    void setSettings (const HeadTrackerSettings& newSettings);
    /** Any thread. */
    HeadTrackerSettings getSettings() const noexcept;

    /** Message thread (or any): the current orientation becomes straight ahead. */
    void recenter();

    /** Any thread, the audio thread included: atomics only. */
    HeadPose getTargetPose() const noexcept;
    /** A valid orientation arrived since listening started. */
    bool hasPose() const noexcept { return poseArrived.load (std::memory_order_acquire); }
    float getSmoothingMilliseconds() const noexcept { return smoothingMilliseconds.load (std::memory_order_relaxed); }

    /** Message thread. Listeners hear of changes (port state, counts) within a tenth of a second. */
    Status getStatus() const;

    /** Opens the socket now if listening and not yet open, without waiting for the retry. */
    void retryNow();

private:
    void oscMessageReceived (const juce::OSCMessage& message) override;
    void oscBundleReceived (const juce::OSCBundle& bundle) override;
    void handleBundle (const juce::OSCBundle& bundle, int depth);
    bool handle (const juce::OSCMessage& message);
    void publish (const Quaternion& target) noexcept;
    void timerCallback() override;
    void open();
    void close();

    juce::OSCReceiver receiver { "Head tracker" };
    std::unique_ptr<juce::DatagramSocket> socket; // the receiver's, while open

    // Settings: written on the message thread, read by the receiver and any saver.
    std::atomic<int> port { HeadTrackerSettings::defaultPort };
    std::atomic<bool> invertYaw { false }, invertPitch { false }, invertRoll { false };
    std::atomic<float> smoothingMilliseconds { HeadTrackerSettings::defaultSmoothingMilliseconds };

    // The target pose for the audio thread.
    std::atomic<float> targetYaw { 0.0f }, targetPitch { 0.0f }, targetRoll { 0.0f };
    std::atomic<bool> poseArrived { false };

    std::atomic<juce::uint64> messageCount { 0 }, ignoredCount { 0 };

    // The angles as received, the orientation they give with the axes inverted, and the
    // recentring reference; the receiver's thread and a recenter from the message thread meet
    // here, never the audio thread.
    std::mutex orientationMutex;
    HeadPose receivedPose;
    Quaternion rawOrientation, reference;

    // Message thread only.
    bool listening = false;
    PortState portState = PortState::closed;
    int openPort = 0;
    double lastAttemptMs = 0.0;
    std::deque<std::pair<double, juce::uint64>> countHistory; // (time, messages) for the rate
    juce::uint64 lastBroadcastMessages = 0, lastBroadcastIgnored = 0;
    PortState lastBroadcastState = PortState::closed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeadTracker)
};

} // namespace quorvane
