/*
 * Helpers that let a tool host a built VST3 plug-in: loading it, finding parameters by name and
 * setting discrete ones by their text, setting its buses, mapping host channel positions, and
 * editing saved state. A host state is binary XML whose IComponent child holds the component state
 * in base64; that component state begins with its own binary XML block. Each state function reads
 * or replaces one of these layers.
 */
#include "PluginHost.h"

#include "core/RestoreChannelMapping.h"

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
#include <juce_audio_processors/utilities/juce_FlagCache.h>
#include <juce_audio_processors/format_types/juce_VST3Common.h>

namespace quorvane::hosting
{

namespace
{
constexpr const char* componentTag = "IComponent";
constexpr juce::uint32 binaryXmlMagic = 0x21324356;
} // namespace

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error)
{
    if (! bundle.exists())
    {
        error = "no plug-in at " + bundle.getFullPathName();
        return {};
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, bundle.getFullPathName());

    // Only the first description found is instantiated; an empty list means nothing in the bundle
    // could be scanned.
    if (descriptions.isEmpty())
    {
        error = "not a loadable VST3 plug-in: " + bundle.getFullPathName();
        return {};
    }

    return format.createInstanceFromDescription (*descriptions.getFirst(), sampleRate, blockSize, error);
}

juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& name)
{
    // Names are compared up to 1024 characters; the first match wins, and nullptr means no
    // parameter has the name.
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (1024) == name)
            return parameter;

    return nullptr;
}

juce::StringArray getChoices (const juce::AudioProcessorParameter& parameter)
{
    juce::StringArray choices;
    const auto numSteps = parameter.getNumSteps();
    // Only discrete parameters with 2 to 4096 steps are listed; any other yields an empty list, so
    // setChoice then fails.
    if (! parameter.isDiscrete() || numSteps < 2 || numSteps > 4096)
        return choices;

    // Step i is read at value i / (steps − 1): with 3 steps, the texts come from 0, 0.5 and 1.
    for (int i = 0; i < numSteps; ++i)
        choices.add (parameter.getText (static_cast<float> (i) / static_cast<float> (numSteps - 1), 1024));
    return choices;
}

bool setChoice (juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    const auto choices = getChoices (parameter);
    const auto index = choices.indexOf (text);

    if (index < 0)
        return false;

    // The index maps back to the normalised value its text was read at, and is set inside a
    // gesture as a host would set it.
    const auto normalised = choices.size() > 1 ? static_cast<float> (index) / static_cast<float> (choices.size() - 1) : 0.0f;
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalised);
    parameter.endChangeGesture();
    return true;
}

juce::AudioChannelSet makeChannelSet (int numChannels)
{
    return juce::getVST3CompatibleChannelSet (juce::AudioChannelSet::canonicalChannelSet (numChannels));
}

bool setBuses (juce::AudioPluginInstance& plugin, int numInputs, int numOutputs)
{
    auto layout = plugin.getBusesLayout();
    // Only the first input and output buses are replaced; a plug-in that lacks either is refused
    // without being asked.
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;

    layout.inputBuses.getReference (0) = makeChannelSet (numInputs);
    layout.outputBuses.getReference (0) = makeChannelSet (numOutputs);
    return plugin.setBusesLayout (layout);
}

std::vector<int> juceChannelForHostPosition (const juce::AudioChannelSet& set)
{
    const juce::ChannelMapping mapping (set);
    std::vector<int> channels;
    // Entry v is the JUCE channel that VST3 position v lands on, so a host feeding speaker v
    // writes buffer channel channels[v].
    for (size_t v = 0; v < mapping.size(); ++v)
        channels.push_back (mapping.getJuceChannelForVst3Channel (static_cast<int> (v)));
    return channels;
}

std::optional<juce::MemoryBlock> getComponentState (const juce::MemoryBlock& hostState)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    // Each failing step (unreadable XML, no IComponent child, bad base64) gives no state.
    if (xml == nullptr)
        return std::nullopt;

    const auto* component = xml->getChildByName (componentTag);
    if (component == nullptr)
        return std::nullopt;

    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (component->getAllSubText()))
        return std::nullopt;

    return block;
}

juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& componentState)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    // Unreadable host state starts a fresh root, so the result still carries the component state;
    // other children of an existing root are kept.
    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> ("VST3PluginState");

    auto* component = xml->getChildByName (componentTag);
    if (component == nullptr)
        component = xml->createNewChildElement (componentTag);

    // Clearing first makes the new base64 text replace the old one instead of being added to it.
    component->deleteAllChildElements();
    component->addTextElement (componentState.toBase64Encoding());

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

std::unique_ptr<juce::XmlElement> readPluginState (const juce::MemoryBlock& componentState)
{
    return juce::AudioProcessor::getXmlFromBinary (componentState.getData(), static_cast<int> (componentState.getSize()));
}

juce::MemoryBlock withPluginState (const juce::MemoryBlock& componentState, const juce::XmlElement& pluginState)
{
    // The leading block is JUCE's binary XML: magic, length, text, a closing zero byte.
    size_t leadingSize = 0;
    if (componentState.getSize() >= 8
        && juce::ByteOrder::littleEndianInt (componentState.getData()) == binaryXmlMagic)
    {
        const auto textLength = juce::ByteOrder::littleEndianInt (static_cast<const char*> (componentState.getData()) + 4);
        // Magic and length take 8 bytes and the zero takes 1, so a 100-byte text gives 109; jmin
        // keeps a cut-short block in range. Without the magic, leadingSize stays 0 and the new XML
        // goes before the whole block.
        leadingSize = juce::jmin (componentState.getSize(), static_cast<size_t> (textLength) + 9);
    }

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (pluginState, result);
    // The bytes after the leading block are kept unchanged behind the new XML.
    result.append (static_cast<const char*> (componentState.getData()) + leadingSize, componentState.getSize() - leadingSize);
    return result;
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    // A condition that already holds returns at once; otherwise the loop runs 2 ms turns and gives
    // up once the timeout has passed.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }

    return true;
}

} // namespace quorvane::hosting
