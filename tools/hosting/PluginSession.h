#pragma once

#include "model/HeadPose.h"
#include "PluginHost.h"

#include <atomic>
#include <optional>
#include <vector>

namespace quorvane::hosting
{

/** The built plug-in, loaded from its bundle and driven as a DAW drives it: buses, parameters
    by name, processing, and solo/mute through its saved state. Message thread only. */
class PluginSession
{
public:
    /** Null, with `error` set, when the bundle does not load. */
    static std::unique_ptr<PluginSession> load (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error);

    ~PluginSession();

    juce::AudioPluginInstance& getPlugin() { return *plugin; }
    double getSampleRate() const { return sampleRate; }
    int getBlockSize() const { return blockSize; }

    /** Sets input bus 0 to `numInputs` and output bus 0 to `numOutputs` channels (sets that
        survive the VST3 arrangement round trip), or to the given sets. False if refused. */
    bool setBuses (int numInputs, int numOutputs);
    bool setBuses (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output);

    /** prepareToPlay with the session's rate and block size; sizes the host buffer. */
    void prepare (bool offline);

    /** "Channel Config" by layout name; false if the plug-in offers no such choice. */
    bool chooseLayout (const juce::String& name);
    void setMasterGain (float decibels);
    void setRendering (bool on);
    /** "Head Tracking", and "Head Yaw", "Head Pitch", "Head Roll" in degrees. */
    void setHeadTracking (bool on);
    void setHeadPose (const HeadPose& pose);

    /** Every layout the plug-in offers, with its speaker labels in input-channel order, as
        listed in its saved solo/mute state. */
    struct Layout
    {
        juce::String name;
        juce::StringArray speakers;
    };
    std::vector<Layout> readLayouts();

    /** The host buffer: max(inputs, outputs) channels in JUCE's order for the host's sets. */
    juce::AudioBuffer<float>& getHostBuffer() { return hostBuffer; }

    /** The host-buffer channel that arrives at position v of the plug-in's input arrangement. */
    int getInputChannelForPosition (int v) const { return inputChannelForPosition[static_cast<size_t> (v)]; }
    int getNumInputs() const { return static_cast<int> (inputChannelForPosition.size()); }

    /** Processes the first `numSamples` of the host buffer in place. */
    void process (int numSamples);

    /** Waits until the plug-in renders the chosen layout: each of its first `numSpeakers` input
        positions answers an impulse with a room response in both ears (not the bare impulse
        that a convolution passes before its response has loaded), and two rounds of answers
        agree, so every fade is over. Processes audio meanwhile, as a host keeps doing. False
        after `timeoutMs` or on `abortRequested`. */
    bool waitUntilRendering (int numSpeakers, int timeoutMs, const std::atomic<bool>* abortRequested = nullptr);

    /** Answer of both ears to an impulse in host-buffer channel `channel`, past the first
        millisecond, summed over a quarter second: whether that channel's speaker is heard. */
    std::pair<double, double> probeChannel (int channel);

    /** probeChannel for input position v of the plug-in's arrangement. */
    std::pair<double, double> probe (int v) { return probeChannel (getInputChannelForPosition (v)); }

    /** Processes a second of silence: glides, crossfades and response tails settle. */
    void settle (double seconds = 1.0);

    /** The plug-in's "PluginState" element, from its saved state. */
    std::unique_ptr<juce::XmlElement> readPluginState();

    /** Replaces one part of the plug-in's saved state ("ListenerState", "SpeakerActivity", ...)
        with `text` and hands the state back, as a host restoring a project does. False when the
        plug-in has no state to change. */
    bool restoreStatePart (const juce::String& part, const juce::String& text);

    /** Sets which speakers of layout `layoutName` are heard, through the saved state (the only
        way a host has), and waits until the plug-in reports it back. */
    bool setActivity (const juce::String& layoutName, const juce::StringArray& labels, const std::vector<bool>& active, int timeoutMs);

private:
    PluginSession (std::unique_ptr<juce::AudioPluginInstance>, double, int);

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    double sampleRate;
    int blockSize;
    bool prepared = false;
    std::vector<int> inputChannelForPosition;
    juce::AudioBuffer<float> hostBuffer;
    juce::MidiBuffer midi;
};

} // namespace quorvane::hosting
