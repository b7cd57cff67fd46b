#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

/** Hosting the built plug-in the way a DAW does: through its VST3 bundle and JUCE's VST3 hosting,
    with no access to its insides. Shared by the command-line renderer and the host-level tests. */
namespace quorvane::hosting
{

/** Loads the first plug-in class of the VST3 bundle at `bundle`. Null, with `error` set, when the
    bundle is missing or does not load. Message thread. */
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle,
                                                       double sampleRate,
                                                       int blockSize,
                                                       juce::String& error);

/** The parameter whose name is `name`, or null. */
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name);

/** The texts of every step of a discrete parameter, as the plug-in shows them. (JUCE's hosted
    VST3 parameters report no value strings of their own.) */
juce::StringArray getChoices (const juce::AudioProcessorParameter& parameter);

/** Sets a discrete parameter to the choice whose text is `text` (exact match). False when the
    parameter has no such choice. */
bool setChoice (juce::AudioProcessorParameter& parameter, const juce::String& text);

/** A channel set of `numChannels` channels that survives the trip through a VST3 speaker
    arrangement in both directions (see juce::getVST3CompatibleChannelSet). */
juce::AudioChannelSet makeChannelSet (int numChannels);

/** Input bus 0 and output bus 0 of `numInputs` and `numOutputs` channels. False if refused. */
bool setBuses (juce::AudioPluginInstance& plugin, int numInputs, int numOutputs);

/** For host position v of `set`'s VST3 arrangement, the JUCE channel index that JUCE's hosting
    code hands over as that position. Put what should arrive at position v into this channel. */
std::vector<int> juceChannelForHostPosition (const juce::AudioChannelSet& set);

/** The plug-in's own state block inside the state that JUCE's VST3 hosting saves (its
    "IComponent" part), or nothing if there is none. */
std::optional<juce::MemoryBlock> getComponentState (const juce::MemoryBlock& hostState);

/** `hostState` with its "IComponent" part replaced by `componentState`. */
juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& componentState);

/** The "PluginState" element at the start of a component state block, or null. */
std::unique_ptr<juce::XmlElement> readPluginState (const juce::MemoryBlock& componentState);

/** `componentState` with its leading XML block replaced by `pluginState`; whatever JUCE's client
    appended after that block is kept. */
juce::MemoryBlock withPluginState (const juce::MemoryBlock& componentState, const juce::XmlElement& pluginState);

/** Pumps the calling (message) thread's loop until `condition` holds. False after `timeoutMs`. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

} // namespace quorvane::hosting
