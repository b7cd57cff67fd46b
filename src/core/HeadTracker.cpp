/*
 * Turns OSC head-tracker messages arriving on a UDP port into a pose the engine can read, and
 * keeps track of the port and its status. A juce::OSCReceiver connected to a bound
 * juce::DatagramSocket calls oscMessageReceived or oscBundleReceived. handle() then parses the
 * message and applies the inversions and the recenter reference under orientationMutex. It
 * publishes the result to three atomics, which getTargetPose() reads. A 100 ms timer retries a
 * port that failed to open, samples the message count for getStatus()'s rate and sends a change
 * message when anything shown has changed. The settings go to and come from a TRACKER XML element,
 * clamped on the way in.
 */
#include "core/HeadTracker.h"

#include <cmath>
#if ! JUCE_WINDOWS
 #include <sys/socket.h>
#endif
#include <optional>

namespace quorvane
{

namespace
{
const juce::String tagTracker { "TRACKER" };
const juce::String attrPort { "port" };
const juce::String attrInvertYaw { "invertYaw" };
const juce::String attrInvertPitch { "invertPitch" };
const juce::String attrInvertRoll { "invertRoll" };
const juce::String attrSmoothing { "smoothingMs" };

constexpr int timerMilliseconds = 100;
constexpr double retryMilliseconds = 2000.0;
constexpr double rateWindowMilliseconds = 1000.0;
// Bundles nest; a packet is at most 64 KiB, so this only stops a hostile one recursing deep.
constexpr int maxBundleDepth = 8;

// Accepts only text made of digits, signs, points and exponent letters with at least one digit, so
// "12a" and "-" give nothing. It also rejects a parsed value that is not finite.
std::optional<double> numberIn (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789+-.eE") || ! trimmed.containsAnyOf ("0123456789"))
        return std::nullopt;
    const auto value = trimmed.getDoubleValue();
    return std::isfinite (value) ? std::optional<double> (value) : std::nullopt;
}

bool flagIn (const juce::XmlElement& element, const juce::String& name, bool fallback)
{
    // The text is trimmed and lower-cased, so "TRUE" reads as true; any other text, including an
    // empty attribute, keeps the fallback.
    const auto text = element.getStringAttribute (name).trim().toLowerCase();
    if (text == "1" || text == "true")
        return true;
    if (text == "0" || text == "false")
        return false;
    return fallback;
}

/** An argument as a finite number, or nothing: float32 and int32 are accepted. */
std::optional<float> angleOf (const juce::OSCArgument& argument)
{
    float value = 0.0f;
    if (argument.isFloat32())
        value = argument.getFloat32();
    else if (argument.isInt32())
        value = static_cast<float> (argument.getInt32());
    else
        return std::nullopt;

    return std::isfinite (value) ? std::optional<float> (value) : std::nullopt;
}

bool argumentsAreNumbers (const juce::OSCMessage& message, std::optional<float>* out, int count)
{
    // The argument count must match exactly and every argument must be a finite number; the first
    // argument that is not a number ends the check.
    if (message.size() != count)
        return false;
    for (int i = 0; i < count; ++i)
        if (! (out[i] = angleOf (message[i])).has_value())
            return false;
    return true;
}

/** Wraps an angle into (−180, 180]. */
float wrapped (float degrees) noexcept
{
    // std::remainder gives a result in [−180, 180], and −180 is moved to 180. For example, 270
    // gives −90, and 540 gives −180 and so 180.
    auto a = std::remainder (degrees, 360.0f);
    return a <= -180.0f ? a + 360.0f : a;
}
} // namespace

//==============================================================================
HeadTrackerSettings HeadTrackerSettings::clamped() const noexcept
{
    auto result = *this;
    // A NaN or infinite smoothing value falls back to the default; a finite one is limited to the
    // range 0 to maxSmoothingMilliseconds.
    result.smoothingMilliseconds = std::isfinite (smoothingMilliseconds)
                                       ? juce::jlimit (0.0f, maxSmoothingMilliseconds, smoothingMilliseconds)
                                       : defaultSmoothingMilliseconds;
    return result;
}

std::unique_ptr<juce::XmlElement> HeadTrackerSettings::toXml() const
{
    auto element = std::make_unique<juce::XmlElement> (tagTracker);
    element->setAttribute (attrPort, port);
    element->setAttribute (attrInvertYaw, invertYaw ? 1 : 0);
    element->setAttribute (attrInvertPitch, invertPitch ? 1 : 0);
    element->setAttribute (attrInvertRoll, invertRoll ? 1 : 0);
    element->setAttribute (attrSmoothing, static_cast<double> (smoothingMilliseconds));
    return element;
}

HeadTrackerSettings HeadTrackerSettings::fromXml (const juce::XmlElement* element)
{
    HeadTrackerSettings settings;
    // A missing element or one with another tag yields the defaults. A missing attribute also
    // keeps its default, since empty text is no number.
    if (element == nullptr || ! element->hasTagName (tagTracker))
        return settings;

    // The port must be a whole number and a valid port: "9000.5" or an invalid port leaves the
    // default.
    if (const auto port = numberIn (element->getStringAttribute (attrPort));
        port.has_value() && *port == std::floor (*port) && isValidPort (static_cast<int> (*port)))
        settings.port = static_cast<int> (*port);

    settings.invertYaw = flagIn (*element, attrInvertYaw, settings.invertYaw);
    settings.invertPitch = flagIn (*element, attrInvertPitch, settings.invertPitch);
    settings.invertRoll = flagIn (*element, attrInvertRoll, settings.invertRoll);

    if (const auto smoothing = numberIn (element->getStringAttribute (attrSmoothing)))
        settings.smoothingMilliseconds = static_cast<float> (*smoothing);

    return settings.clamped();
}

//==============================================================================
HeadTracker::HeadTracker()
{
    receiver.addListener (this);
    // JUCE's parser throws on a malformed packet and hands it here instead of to the listeners.
    receiver.registerFormatErrorHandler ([this] (const char*, int) { ignoredCount.fetch_add (1, std::memory_order_relaxed); });
    // The timer runs from construction whether or not listening is on, so it also drives status
    // broadcasts.
    startTimer (timerMilliseconds);
}

HeadTracker::~HeadTracker()
{
    // The timer stops first so that timerCallback cannot reopen the port after close().
    stopTimer();
    close();
    receiver.removeListener (this);
}

void HeadTracker::setListening (bool shouldListen)
{
    if (shouldListen == listening)
        return;

    listening = shouldListen;
    if (listening)
    {
        // Cleared before opening so that a pose from an earlier session does not count as arrived.
        poseArrived.store (false, std::memory_order_release);
        open();
    }
    else
    {
        close();
        // Cleared after close(), so that no pose counts as arrived while not listening.
        poseArrived.store (false, std::memory_order_release);
    }
    sendChangeMessage();
}

void HeadTracker::setSettings (const HeadTrackerSettings& wanted)
{
    const auto settings = wanted.clamped();
    // Compared before the new port is stored, so the socket is reopened only when the port really
    // changed and listening is on.
    const auto portChanged = settings.port != port.load();

    port = settings.port;
    // The new inversions take effect with the next message handled; until then the published pose
    // keeps the old ones.
    invertYaw = settings.invertYaw;
    invertPitch = settings.invertPitch;
    invertRoll = settings.invertRoll;
    smoothingMilliseconds = settings.smoothingMilliseconds;

    if (portChanged && listening)
    {
        close();
        open();
    }
    sendChangeMessage();
}

HeadTrackerSettings HeadTracker::getSettings() const noexcept
{
    HeadTrackerSettings settings;
    settings.port = port.load();
    settings.invertYaw = invertYaw.load();
    settings.invertPitch = invertPitch.load();
    settings.invertRoll = invertRoll.load();
    settings.smoothingMilliseconds = smoothingMilliseconds.load();
    return settings;
}

void HeadTracker::open()
{
    const auto wanted = port.load();
    // Stamped on every attempt, even for an invalid port, so the timer waits retryMilliseconds
    // before trying again.
    lastAttemptMs = juce::Time::getMillisecondCounterHiRes();

    if (! HeadTrackerSettings::isValidPort (wanted))
    {
        portState = PortState::invalid;
        // openPort records the port tried, so getStatus can name it even when it was not opened.
        openPort = wanted;
        return;
    }

    openPort = wanted;
    auto candidate = std::make_unique<juce::DatagramSocket> (false);
   #if ! JUCE_WINDOWS
    // SO_REUSEADDR is cleared before binding, so a port that another socket already holds makes
    // bindToPort fail and ends in inUse.
    const int reuse = 0;
    ::setsockopt (candidate->getRawSocketHandle(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof (reuse));
   #endif
    if (candidate->bindToPort (wanted) && receiver.connectToSocket (*candidate))
    {
        // The socket is kept only once the receiver is connected to it; a failed candidate is
        // destroyed at the end of this scope.
        socket = std::move (candidate);
        portState = PortState::listening;
    }
    else
    {
        portState = PortState::inUse;
    }
}

void HeadTracker::close()
{
    // The receiver's thread stops before the socket it reads goes.
    receiver.disconnect();
    socket.reset();
    portState = PortState::closed;
}

void HeadTracker::retryNow()
{
    // Retries at once, instead of waiting for the timer, but only while listening on a port that
    // is not open.
    if (listening && portState != PortState::listening)
    {
        open();
        sendChangeMessage();
    }
}

void HeadTracker::recenter()
{
    Quaternion target;
    {
        const std::lock_guard lock (orientationMutex);
        // With the reference set to the current raw orientation, conjugate(reference) × raw
        // becomes the identity, so the published pose points straight ahead.
        reference = rawOrientation;
        target = reference.conjugate() * rawOrientation;
    }
    // Nothing is published before any pose has arrived, so recentering alone does not create a
    // pose.
    if (hasPose())
        publish (target);
}

HeadPose HeadTracker::getTargetPose() const noexcept
{
    return { targetYaw.load (std::memory_order_relaxed), targetPitch.load (std::memory_order_relaxed), targetRoll.load (std::memory_order_relaxed) };
}

void HeadTracker::publish (const Quaternion& target) noexcept
{
    const auto pose = target.toPose();
    targetYaw.store (pose.yaw, std::memory_order_relaxed);
    targetPitch.store (pose.pitch, std::memory_order_relaxed);
    targetRoll.store (pose.roll, std::memory_order_relaxed);
}

// Each message counts once: as valid when handle accepts it, and as ignored otherwise. Messages
// inside bundles come through here too.
void HeadTracker::oscMessageReceived (const juce::OSCMessage& message)
{
    (handle (message) ? messageCount : ignoredCount).fetch_add (1, std::memory_order_relaxed);
}

void HeadTracker::oscBundleReceived (const juce::OSCBundle& bundle)
{
    handleBundle (bundle, 0);
}

void HeadTracker::handleBundle (const juce::OSCBundle& bundle, int depth)
{
    // Messages in nested bundles are handled as if they had arrived alone. A bundle nested deeper
    // than maxBundleDepth counts as one ignored element, and its contents are not read.
    for (const auto& element : bundle)
    {
        if (element.isMessage())
            oscMessageReceived (element.getMessage());
        else if (element.isBundle() && depth < maxBundleDepth)
            handleBundle (element.getBundle(), depth + 1);
        else
            ignoredCount.fetch_add (1, std::memory_order_relaxed);
    }
}

bool HeadTracker::handle (const juce::OSCMessage& message)
{
    const auto address = message.getAddressPattern().toString();
    const auto sign = [] (const std::atomic<bool>& invert) { return invert.load (std::memory_order_relaxed) ? -1.0f : 1.0f; };

    // Room for the longest argument list, the four values of /quaternion.
    std::optional<float> values[4];
    HeadPose received;
    bool whole = false;
    enum class Axis { none, yaw, pitch, roll } axis = Axis::none;

    if (address == "/ypr" && argumentsAreNumbers (message, values, 3))
    {
        received = { *values[0], *values[1], *values[2] };
        whole = true;
    }
    else if (address == "/quaternion" && argumentsAreNumbers (message, values, 4))
    {
        const Quaternion q { *values[0], *values[1], *values[2], *values[3] };
        // A quaternion of near-zero length has no orientation and is refused; any other is passed
        // to toPose as received.
        if (std::sqrt (q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z) < 1e-6)
            return false;
        received = q.toPose();
        whole = true;
    }
    else if (address == "/yaw" && argumentsAreNumbers (message, values, 1))
    {
        axis = Axis::yaw;
    }
    else if (address == "/pitch" && argumentsAreNumbers (message, values, 1))
    {
        axis = Axis::pitch;
    }
    else if (address == "/roll" && argumentsAreNumbers (message, values, 1))
    {
        axis = Axis::roll;
    }
    else if (address == "/recenter" && message.isEmpty())
    {
        recenter();
        return true;
    }
    else
    {
        return false;
    }

    Quaternion target;
    {
        const std::lock_guard lock (orientationMutex);
        // A single-axis message changes only that axis and keeps the other two from earlier
        // messages, so /yaw 30 after /ypr 10 5 0 gives 30, 5, 0.
        if (whole)
            receivedPose = received;
        else if (axis == Axis::yaw)
            receivedPose.yaw = *values[0];
        else if (axis == Axis::pitch)
            receivedPose.pitch = *values[0];
        else
            receivedPose.roll = *values[0];

        // The inversions of now apply to every axis, also those received earlier.
        const HeadPose inverted { wrapped (sign (invertYaw) * receivedPose.yaw),
                                  juce::jlimit (-90.0f, 90.0f, sign (invertPitch) * receivedPose.pitch),
                                  wrapped (sign (invertRoll) * receivedPose.roll) };
        // Before conversion, pitch is limited to ±90 and yaw and roll are wrapped: with invertYaw
        // on, a received yaw of 170 becomes −170.
        rawOrientation = Quaternion::fromPose (inverted);
        // Removing the reference from the last recenter makes the pose relative to it.
        target = reference.conjugate() * rawOrientation;
    }

    publish (target);
    // Set only after the pose is published, with release ordering.
    poseArrived.store (true, std::memory_order_release);
    return true;
}

HeadTracker::Status HeadTracker::getStatus() const
{
    Status status;
    status.portState = portState;
    // While closed, the status shows the configured port; otherwise it shows the port last tried,
    // which can differ from the settings after a change.
    status.port = portState == PortState::closed ? port.load() : openPort;
    status.messages = messageCount.load();
    status.ignored = ignoredCount.load();
    status.hasPose = hasPose();
    status.pose = getTargetPose();

    const auto portText = juce::String (status.port);
    switch (status.portState)
    {
        case PortState::closed: status.portText = "Not listening: Head Tracking is off."; break;
        case PortState::listening: status.portText = "Listening on UDP port " + portText + "."; break;
        case PortState::invalid:
            status.portText = portText + " is not a port number; choose one from 1024 to 65535.";
            break;
        case PortState::inUse:
            status.portText = status.port < 1024 ? "Port " + portText + " is reserved by the system or in use; choose one from 1024 to 65535."
                                                 : "Port " + portText + " is in use by another program; choose another port.";
            break;
    }

    // Valid messages over the last second, from the timer's samples of the count.
    const auto now = juce::Time::getMillisecondCounterHiRes();
    // The rate starts from the newest timer sample that is at least a second old, or from the
    // oldest sample if none is. For example, 120 messages over 1.2 s give 100 per second.
    if (! countHistory.empty())
    {
        auto from = countHistory.front();
        for (const auto& sample : countHistory)
            if (now - sample.first >= rateWindowMilliseconds)
                from = sample;
        const auto elapsed = now - from.first;
        // With less than 100 ms of history, no rate is set.
        if (elapsed >= timerMilliseconds)
            status.messagesPerSecond = static_cast<double> (status.messages - from.second) * 1000.0 / elapsed;
    }
    return status;
}

void HeadTracker::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounterHiRes();
    const auto messages = messageCount.load();
    const auto ignored = ignoredCount.load();

    countHistory.emplace_back (now, messages);
    // Drops the oldest sample while the next one is already a second old. This keeps the front as
    // the newest sample at least that old and keeps at least two samples.
    while (countHistory.size() > 2 && now - countHistory[1].first >= rateWindowMilliseconds)
        countHistory.pop_front();

    // While listening, a port that failed to open is tried again every retryMilliseconds.
    if (listening && portState != PortState::listening && now - lastAttemptMs >= retryMilliseconds)
        open();

    // The rate falls to zero a second after the last message: keep telling until it has.
    const auto rateMoving = countHistory.size() > 1 && countHistory.front().second != messages;
    // A change message goes out when the counts or the port state have changed, or while the rate
    // is still moving.
    if (messages != lastBroadcastMessages || ignored != lastBroadcastIgnored || portState != lastBroadcastState || rateMoving)
    {
        lastBroadcastMessages = messages;
        lastBroadcastIgnored = ignored;
        lastBroadcastState = portState;
        sendChangeMessage();
    }
}

} // namespace quorvane
