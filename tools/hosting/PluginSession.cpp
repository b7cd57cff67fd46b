/*
 * Drives a hosted VST3 instance of the plug-in the way a DAW would. load wraps loadPlugin, and the
 * constructor at once applies the plug-in's current main sets, so the channel map and the host
 * buffer exist before any other call. Parameters are reached by their display names. Audio goes
 * through process, which runs processBlock in place on hostBuffer, and the probing methods build
 * on it. Speaker solo/mute has no parameter, so it is read and written by unwrapping the saved
 * state (host state, then component state, then the "PluginState" XML, whose "SpeakerActivity"
 * attribute holds another XML document) and handing the rewrapped state back.
 */
#include "PluginSession.h"

#include "core/AppDefines.h"

#include <cmath>

namespace quorvane::hosting
{

namespace
{
const juce::String channelConfigName { "Channel Config" };
const juce::String zemOnName { "ZEM On" };
const juce::String masterGainName { "Master Gain" };

// Returns the first SPEAKER-LAYOUT child whose LABEL equals `layoutName`, or null when none does.
// readLayouts and setActivity both find layouts through it.
juce::XmlElement* findLayoutElement (juce::XmlElement& activity, const juce::String& layoutName)
{
    for (auto* element : activity.getChildWithTagNameIterator ("SPEAKER-LAYOUT"))
        if (element->getStringAttribute ("LABEL") == layoutName)
            return element;
    return nullptr;
}
} // namespace

std::unique_ptr<PluginSession> PluginSession::load (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error)
{
    auto instance = loadPlugin (bundle, sampleRate, blockSize, error);
    if (instance == nullptr)
        return {};

    // The constructor is private, so std::make_unique cannot reach it and the pointer is built
    // with new.
    return std::unique_ptr<PluginSession> (new PluginSession (std::move (instance), sampleRate, blockSize));
}

PluginSession::PluginSession (std::unique_ptr<juce::AudioPluginInstance> instance, double rate, int block)
    : plugin (std::move (instance)), sampleRate (rate), blockSize (block)
{
    // This passes the layout the plug-in already has, so setBuses skips setBusesLayout and only
    // builds inputChannelForPosition and hostBuffer.
    setBuses (plugin->getBusesLayout().getMainInputChannelSet(), plugin->getBusesLayout().getMainOutputChannelSet());
}

PluginSession::~PluginSession()
{
    // releaseResources is paired with prepareToPlay, so a session that was never prepared releases
    // nothing.
    if (prepared)
        plugin->releaseResources();
}

bool PluginSession::setBuses (int numInputs, int numOutputs)
{
    return setBuses (makeChannelSet (numInputs), makeChannelSet (numOutputs));
}

bool PluginSession::setBuses (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    auto layout = plugin->getBusesLayout();
    // Both bus 0 slots are overwritten below, so a plug-in lacking a main input bus or a main
    // output bus is refused outright.
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;

    layout.inputBuses.getReference (0) = input;
    layout.outputBuses.getReference (0) = output;

    // setBusesLayout is only called when something changes. If the plug-in refuses, the method
    // returns before the channel map or the buffer is touched, and both keep describing the
    // previous layout.
    if (layout != plugin->getBusesLayout() && ! plugin->setBusesLayout (layout))
        return false;

    inputChannelForPosition = juceChannelForHostPosition (input);
    // One buffer serves as input and output in place, so it takes the larger channel count: 7
    // inputs and 2 outputs give 7 channels of blockSize samples.
    hostBuffer.setSize (juce::jmax (input.size(), output.size()), blockSize);
    hostBuffer.clear();
    return true;
}

void PluginSession::prepare (bool offline)
{
    plugin->setNonRealtime (offline);
    plugin->prepareToPlay (sampleRate, blockSize);
    prepared = true;
    // Reserves MIDI storage up front. process clears this buffer on every call, so the plug-in
    // never receives events.
    midi.ensureSize (256);
}

bool PluginSession::chooseLayout (const juce::String& name)
{
    auto* parameter = findParameter (*plugin, channelConfigName);
    return parameter != nullptr && setChoice (*parameter, name);
}

void PluginSession::setMasterGain (float decibels)
{
    // Maps decibels linearly onto the parameter's 0..1 range: the floor gives 0, the ceiling gives
    // 1, and a value halfway between them gives 0.5.
    if (auto* gain = findParameter (*plugin, masterGainName))
        gain->setValueNotifyingHost ((decibels - AppDefines::masterGainDecibelFloor)
                                    / (AppDefines::masterGainDecibelCeiling - AppDefines::masterGainDecibelFloor));
}

void PluginSession::setRendering (bool on)
{
    if (auto* zemOn = findParameter (*plugin, zemOnName))
        zemOn->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

void PluginSession::setHeadTracking (bool on)
{
    if (auto* tracking = findParameter (*plugin, "Head Tracking"))
        tracking->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

void PluginSession::setHeadPose (const HeadPose& pose)
{
    // Each angle is normalised against its limit, with 0 degrees at 0.5: a yaw equal to yawLimit
    // gives 1.0, minus yawLimit gives 0.0, and half the limit gives 0.75. Any angle the plug-in
    // does not expose is skipped.
    const std::pair<const char*, std::pair<float, float>> angles[] { { "Head Yaw", { pose.yaw, yawLimit } },
                                                                      { "Head Pitch", { pose.pitch, pitchLimit } },
                                                                      { "Head Roll", { pose.roll, rollLimit } } };
    for (const auto& [name, value] : angles)
        if (auto* parameter = findParameter (*plugin, name))
            parameter->setValueNotifyingHost (0.5f + 0.5f * value.first / value.second);
}

std::vector<PluginSession::Layout> PluginSession::readLayouts()
{
    std::vector<Layout> layouts;
    auto* channelConfig = findParameter (*plugin, channelConfigName);
    const auto state = readPluginState();
    const auto activity = state != nullptr ? juce::parseXML (state->getStringAttribute ("SpeakerActivity")) : nullptr;

    // Without the parameter or a parseable activity document the result is empty rather than
    // partial.
    if (channelConfig == nullptr || activity == nullptr)
        return layouts;

    for (const auto& name : getChoices (*channelConfig))
    {
        Layout layout { name, {} };
        // A choice with no matching element still yields a Layout, with no speakers. Speaker
        // labels are taken in the element's document order.
        if (auto* element = findLayoutElement (*activity, name))
            for (auto* speaker : element->getChildWithTagNameIterator ("SPEAKER"))
                layout.speakers.add (speaker->getStringAttribute ("LABEL"));
        layouts.push_back (layout);
    }

    return layouts;
}

void PluginSession::process (int numSamples)
{
    // The view points at hostBuffer's own channel data, trimmed to numSamples, so the plug-in
    // writes its output straight into hostBuffer. numSamples must not exceed blockSize.
    juce::AudioBuffer<float> view (hostBuffer.getArrayOfWritePointers(), hostBuffer.getNumChannels(), numSamples);
    midi.clear();
    plugin->processBlock (view, midi);
}

std::pair<double, double> PluginSession::probeChannel (int channel)
{
    // The window is a quarter second rounded up to whole blocks. At 48 kHz with 512-sample blocks,
    // ceil(23.44) gives 24 blocks and tailStart is 48 samples. Only the first block carries the
    // impulse, and its first tailStart samples are left out of the sums.
    const auto windowBlocks = juce::jmax (1, static_cast<int> (std::ceil (0.25 * sampleRate / blockSize)));
    const auto tailStart = static_cast<int> (std::ceil (0.001 * sampleRate));
    double tail[2] = { 0.0, 0.0 };

    for (int block = 0; block < windowBlocks; ++block)
    {
        hostBuffer.clear();
        if (block == 0)
            hostBuffer.setSample (channel, 0, 1.0f);
        process (blockSize);

        for (int ear = 0; ear < 2; ++ear)
        {
            const auto* samples = hostBuffer.getReadPointer (ear);
            // Channels 0 and 1 are read as the left and right ears, and each energy is the plain
            // sum of squares.
            for (int i = block == 0 ? juce::jmin (tailStart, blockSize) : 0; i < blockSize; ++i)
                tail[ear] += static_cast<double> (samples[i]) * samples[i];
        }
    }

    // Cleared so that the next probe or process starts from silence rather than from this
    // response.
    hostBuffer.clear();
    return { tail[0], tail[1] };
}

bool PluginSession::waitUntilRendering (int numSpeakers, int timeoutMs, const std::atomic<bool>* abortRequested)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    std::vector<double> previous;

    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        if (abortRequested != nullptr && abortRequested->load())
            return false;

        std::vector<double> energies;
        auto allRendering = true;

        // Each round probes every position below numSpeakers that the input bus has, collecting
        // the left and then the right energy for each.
        for (int v = 0; v < juce::jmin (numSpeakers, getNumInputs()); ++v)
        {
            const auto [left, right] = probe (v);
            allRendering = allRendering && left > 1e-12 && right > 1e-12;
            energies.push_back (left);
            energies.push_back (right);
        }

        // Two rounds agree when every energy is within 0.1% of the larger value of its pair: 1.0
        // and 1.0009 differ by 0.0009, which is under 0.0010009, so they match.
        const auto same = [] (double a, double b) { return std::abs (a - b) <= 1e-3 * std::max (a, b); };
        if (allRendering && previous.size() == energies.size() && std::equal (energies.begin(), energies.end(), previous.begin(), same))
            return true;

        // A round in which any position was silent in either ear empties `previous`, so success
        // needs two consecutive rounds in which every position renders. With no positions to
        // probe, the first round already succeeds, because both vectors are empty.
        previous = allRendering ? energies : std::vector<double>();
        // The plug-in builds on its own threads; give them the time a host's idle loop would.
        pumpUntil ([] { return false; }, 20);
    }

    return false;
}

void PluginSession::settle (double seconds)
{
    // Rounds up to whole blocks: one second at 48 kHz with 512-sample blocks runs 94 blocks,
    // slightly over a second. Zero or negative seconds run no blocks.
    const auto blocks = static_cast<int> (std::ceil (seconds * sampleRate / blockSize));
    for (int block = 0; block < blocks; ++block)
    {
        hostBuffer.clear();
        process (blockSize);
    }
    hostBuffer.clear();
}

std::unique_ptr<juce::XmlElement> PluginSession::readPluginState()
{
    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);
    const auto component = getComponentState (hostState);
    // Null when the saved state has no "IComponent" part or that part does not start with a
    // "PluginState" element.
    return component ? hosting::readPluginState (*component) : nullptr;
}

bool PluginSession::restoreStatePart (const juce::String& part, const juce::String& text)
{
    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);
    const auto component = getComponentState (hostState);
    auto state = component ? hosting::readPluginState (*component) : nullptr;
    if (state == nullptr)
        return false;

    // setAttribute replaces any existing attribute of that name. The edited XML goes back into the
    // component block, keeping what follows it, and the component block goes back into the host
    // state before it is restored. True only means a state was found, not that the plug-in
    // accepted it.
    state->setAttribute (part, text);
    const auto newState = withComponentState (hostState, withPluginState (*component, *state));
    plugin->setStateInformation (newState.getData(), static_cast<int> (newState.getSize()));
    return true;
}

bool PluginSession::setActivity (const juce::String& layoutName, const juce::StringArray& labels, const std::vector<bool>& active, int timeoutMs)
{
    // Checks only the speakers whose labels appear in `labels`, ignoring the others as the writing
    // below does. `active` is indexed by position in `labels`, so it needs an entry for each
    // label.
    const auto matches = [&] (juce::XmlElement& activity)
    {
        auto* element = findLayoutElement (activity, layoutName);
        if (element == nullptr)
            return false;
        for (auto* speaker : element->getChildWithTagNameIterator ("SPEAKER"))
        {
            const auto index = labels.indexOf (speaker->getStringAttribute ("LABEL"));
            if (index >= 0 && speaker->getBoolAttribute ("ACTIVE") != active[static_cast<size_t> (index)])
                return false;
        }
        return true;
    };

    juce::MemoryBlock hostState;
    plugin->getStateInformation (hostState);
    const auto component = getComponentState (hostState);
    auto state = component ? hosting::readPluginState (*component) : nullptr;
    auto activity = state != nullptr ? juce::parseXML (state->getStringAttribute ("SpeakerActivity")) : nullptr;
    auto* element = activity != nullptr ? findLayoutElement (*activity, layoutName) : nullptr;
    // If the saved activity document has no such layout, the plug-in is left untouched.
    if (element == nullptr)
        return false;

    for (auto* speaker : element->getChildWithTagNameIterator ("SPEAKER"))
    {
        const auto index = labels.indexOf (speaker->getStringAttribute ("LABEL"));
        if (index >= 0)
            speaker->setAttribute ("ACTIVE", active[static_cast<size_t> (index)] ? 1 : 0);
    }

    // The activity document is stored as text inside an attribute, so it is serialised back before
    // rewrapping.
    state->setAttribute ("SpeakerActivity", activity->toString());
    const auto newState = withComponentState (hostState, withPluginState (*component, *state));
    plugin->setStateInformation (newState.getData(), static_cast<int> (newState.getSize()));

    // Each check re-reads and unwraps the whole saved state. Success means the plug-in reports the
    // requested flags before `timeoutMs` runs out.
    return pumpUntil ([&]
    {
        const auto now = readPluginState();
        const auto nowActivity = now != nullptr ? juce::parseXML (now->getStringAttribute ("SpeakerActivity")) : nullptr;
        return nowActivity != nullptr && matches (*nowActivity);
    },
                      timeoutMs);
}

} // namespace quorvane::hosting
