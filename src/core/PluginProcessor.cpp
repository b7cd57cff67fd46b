#include "core/PluginProcessor.h"

#include "core/AppDefines.h"
#include "core/ParameterIds.h"
#include "editor/PluginEditor.h"
#include "engine/MainProcessor.h"

#include <cmath>

namespace quorvane
{

namespace
{
const juce::String pluginName { "ZEM Processor Quintar" };
const juce::String pluginVersion { AppDefines::pluginVersion };
const juce::String programName { "Default" };

constexpr int maxChannels = 24;
constexpr juce::uint32 binaryXmlMagic = 0x21324356; // JUCE's binary XML wrapper
constexpr float outputLimit = 2.0f;

const juce::String tagPluginState { "PluginState" };
const juce::String attrVersion { "Quorvane_ZEM_Quintar_Version" };
const juce::String attrConfigState { "ConfigState" };
const juce::String attrProcessorState { "ProcessorState" };
const juce::String attrSpeakerActivity { "SpeakerActivity" };
const juce::String tagConfigState { "ConfigState" };

/** An element as a complete XML document of its own: JUCE's default format (header, 60-column
    wrapping, CR LF), as UTF-8. */
juce::String toDocumentText (const juce::XmlElement* element)
{
    if (element == nullptr)
        return {};

    juce::MemoryOutputStream stream (2048);
    element->writeTo (stream);
    return stream.toUTF8();
}

int channelsOf (const juce::AudioProcessor& processor, bool isInput)
{
    const auto* bus = processor.getBus (isInput, 0);
    return bus != nullptr ? bus->getNumberOfChannels() : 0;
}

bool isNumber (const juce::var& value)
{
    if (value.isString())
    {
        const auto text = value.toString().trim();
        return text.containsAnyOf ("0123456789") && text.containsOnly ("0123456789+-.eE")
               && std::isfinite (text.getDoubleValue());
    }

    return (value.isInt() || value.isInt64() || value.isDouble() || value.isBool()) && std::isfinite (static_cast<double> (value));
}

/** Replaces every saved parameter value that is not a number by the parameter's current value.
    Handed on, JUCE would read such text as 0 and make that the parameter's value (full gain, or
    another layout, from a text nobody wrote); a dropped entry would reset it to its default. */
void keepCurrentValuesForNonNumbers (juce::ValueTree& parameters, juce::AudioProcessorValueTreeState& apvts)
{
    for (int i = parameters.getNumChildren(); --i >= 0;)
    {
        auto child = parameters.getChild (i);
        const auto value = child.getProperty ("value");
        if (value.isVoid() || isNumber (value))
            continue;

        if (auto* current = apvts.getRawParameterValue (child.getProperty ("id").toString()))
            child.setProperty ("value", current->load(), nullptr);
        else
            parameters.removeChild (i, nullptr);
    }
}
} // namespace

AudioPluginAudioProcessor::AudioPluginAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", createDefaultInputChannelSet(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    configState = juce::ValueTree (tagConfigState);
    configState.setProperty (ConfigStateProperties::isDark, false, nullptr);

    apvtsManager = std::make_unique<ApvtsManager> (*this, *this);
    speakerActivityManager = std::make_unique<SpeakerActivityManager>();
    levelMeterManager = std::make_unique<LevelMeterManager> (apvtsManager.get());
    speakerLayoutConstrainer = std::make_unique<SpeakerLayoutConstrainer> (this, apvtsManager.get());
    mainProcessor = createGracefulUpdatableMainProcessor (this, speakerActivityManager.get(), createMainProcessorFactory());

    const auto in = channelsOf (*this, true);
    mainProcessor->setBusesLayout (createCanonicalBusesLayout (in >= 3 ? in : 2, channelsOf (*this, false)));

    sharedApplicationState = SharedApplicationState::getInstance();
}

AudioPluginAudioProcessor::~AudioPluginAudioProcessor()
{
    sharedApplicationState.reset();
    // A restore still queued on the message thread must find this processor gone.
    masterReference.clear();
}

const juce::String AudioPluginAudioProcessor::getName() const
{
    return pluginName;
}

const juce::String AudioPluginAudioProcessor::getProgramName (int)
{
    return programName;
}

void AudioPluginAudioProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const auto in = channelsOf (*this, true);
    const auto usedOut = juce::jmin (channelsOf (*this, false), 2);

    mainProcessor->setBusesLayout (createCanonicalBusesLayout (in < 3 ? 2 : in, usedOut));
    mainProcessor->prepareToPlay (sampleRate, maximumBlockSize);
    workBuffer.setSize (juce::jmax (in, usedOut), maximumBlockSize, false, false, false);
    levelMeterManager->prepareToPlay (sampleRate, in, usedOut);
    restoreChannelMapping.prepare (this);
}

void AudioPluginAudioProcessor::releaseResources()
{
    mainProcessor->releaseResources();
}

void AudioPluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    auto host = restoreChannelMapping.getMappingRestoredBuffer (buffer);
    const juce::ScopedNoDenormals noDenormals;

    const auto numIn = getTotalNumInputChannels();
    const auto numOut = getTotalNumOutputChannels();
    const auto usedOut = juce::jmin (numOut, 2);
    const auto workChannels = juce::jmin (juce::jmax (usedOut, numIn), workBuffer.getNumChannels());
    const auto numSamples = juce::jmin (host.getNumSamples(), workBuffer.getNumSamples());

    // Borrows the prepared channels: no sample memory is allocated here.
    juce::AudioBuffer<float> work (workBuffer.getArrayOfWritePointers(), workChannels, numSamples);
    work.clear();

    // Only input channels: a channel beyond the input bus is output scratch, which JUCE's VST3
    // client does not clear, so it still holds the previous block's output. Copied in, that
    // would feed the binaural output back into the second speaker of a mono input.
    if (numSamples > 0)
        for (int ch = 0; ch < juce::jmin (host.getNumChannels(), workChannels, numIn); ++ch)
            work.copyFrom (ch, 0, host, ch, 0, numSamples);

    if (numIn < usedOut)
        for (int ch = numIn; ch < juce::jmin (usedOut, host.getNumChannels()); ++ch)
            host.clear (ch, 0, host.getNumSamples());

    levelMeterManager->pushInputBuffer (work);
    mainProcessor->processBlock (work, midi);

    if (numOut > 0)
        for (int ch = 0; ch < juce::jmin (usedOut, workChannels); ++ch)
            juce::FloatVectorOperations::clip (work.getWritePointer (ch), work.getReadPointer (ch), -outputLimit, outputLimit, numSamples);

    levelMeterManager->pushOutputBuffer (work);

    // The pair goes to the output bus's first two host positions; beyond the prepared length
    // those channels keep what they held. Every other channel is cleared.
    int pair[2] = { -1, -1 };
    for (int position = 0; position < usedOut; ++position)
    {
        const auto ch = restoreChannelMapping.getOutputChannel (position);
        if (! juce::isPositiveAndBelow (ch, buffer.getNumChannels()))
            continue;

        pair[position] = ch;
        if (numSamples > 0 && position < workChannels)
            buffer.copyFrom (ch, 0, work, position, 0, numSamples);
    }

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        if (ch != pair[0] && ch != pair[1])
            buffer.clear (ch, 0, buffer.getNumSamples());
}

bool AudioPluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto in = layout.inputBuses.isEmpty() ? juce::AudioChannelSet() : layout.getMainInputChannelSet();
    const auto out = layout.outputBuses.isEmpty() ? juce::AudioChannelSet() : layout.getMainOutputChannelSet();

    if (in.size() < 1 || in.size() > maxChannels)
        return false;
    if (out.size() < 2 || out.size() > maxChannels)
        return false;
    if (wrapperType == wrapperType_AAX && out.size() != 2)
        return false;
    // Live cannot route a mono input to a plug-in that renders in stereo.
    if (juce::PluginHostType().isAbletonLive() && (in.size() == 1 || out.size() == 1))
        return false;

    return true;
}

bool AudioPluginAudioProcessor::applyBusLayouts (const BusesLayout& layouts)
{
    const auto applied = juce::AudioProcessor::applyBusLayouts (layouts);
    if (applied)
        sendChangeMessage();
    return applied;
}

juce::AudioProcessorEditor* AudioPluginAudioProcessor::createEditor()
{
    return new AudioPluginAudioProcessorEditor (*this, *apvtsManager);
}

void AudioPluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock sl (stateLock);

    juce::XmlElement state (tagPluginState);
    state.setAttribute (attrVersion, pluginVersion);
    state.setAttribute (attrConfigState, toDocumentText (configState.createXml().get()));
    state.setAttribute (attrProcessorState, toDocumentText (apvtsManager->getApvts().copyState().createXml().get()));
    state.setAttribute (attrSpeakerActivity, toDocumentText (speakerActivityManager->save().get()));

    destData.reset();
    copyXmlToBinary (state, destData);
}

void AudioPluginAudioProcessor::setConfigStateProperty (const juce::Identifier& property, const juce::var& value)
{
    const juce::ScopedLock sl (stateLock);
    configState.setProperty (property, value, nullptr);
}

void AudioPluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    juce::MemoryBlock block (data, static_cast<size_t> (sizeInBytes));
    juce::MessageManager::callAsync ([weak = juce::WeakReference<AudioPluginAudioProcessor> (this), block = std::move (block)]
    {
        if (auto* processor = weak.get())
            processor->restoreState (block);
    });
}

void AudioPluginAudioProcessor::restoreState (const juce::MemoryBlock& block)
{
    // JUCE's XML reader accepts a document cut off between two attributes and returns the parts
    // before the cut. A block shorter than its own header says is such a cut-off state: it
    // restores nothing rather than some of its parts.
    if (block.getSize() >= 8 && juce::ByteOrder::littleEndianInt (block.getData()) == binaryXmlMagic
        && block.getSize() < 8 + static_cast<size_t> (juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4)))
        return;

    const auto state = getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    if (state == nullptr || ! state->hasTagName (tagPluginState))
        return;

    const juce::ScopedLock sl (stateLock);

    const auto version = state->getStringAttribute (attrVersion);
    if (version.isNotEmpty() && version != pluginVersion)
        juce::Logger::outputDebugString ("Plugin versions are diffrent between program and stored setting.\n");

    const auto parse = [&state] (const juce::String& attribute)
    {
        const auto text = state->getStringAttribute (attribute);
        return text.isNotEmpty() ? juce::parseXML (text) : nullptr;
    };

    if (const auto config = parse (attrConfigState); config != nullptr && config->hasTagName (tagConfigState))
        configState.copyPropertiesFrom (juce::ValueTree::fromXml (*config), nullptr);

    auto& apvts = apvtsManager->getApvts();
    if (const auto parameters = parse (attrProcessorState); parameters != nullptr && parameters->hasTagName (apvts.state.getType().toString()))
    {
        auto tree = juce::ValueTree::fromXml (*parameters);
        keepCurrentValuesForNonNumbers (tree, apvts);
        apvts.replaceState (tree);
    }

    if (const auto activity = parse (attrSpeakerActivity))
        speakerActivityManager->load (activity.get());
}

} // namespace quorvane

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new quorvane::AudioPluginAudioProcessor();
}
