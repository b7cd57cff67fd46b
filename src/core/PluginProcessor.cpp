#include "core/PluginProcessor.h"

#include "core/AppDefines.h"
#include "core/ParameterIds.h"
#include "core/SampleGuards.h"
#include "editor/PluginEditor.h"
#include "engine/MainProcessor.h"

#include <cmath>
#include <string_view>

namespace quorvane
{

namespace
{
const juce::String pluginName { "ZEM Processor Quintar" };
const juce::String pluginVersion { AppDefines::pluginVersion };
const juce::String programName { "Default" };

constexpr int maxChannels = 24;
constexpr juce::uint32 binaryXmlMagic = 0x21324356; // JUCE's binary XML wrapper

const juce::String tagPluginState { "PluginState" };
const juce::String attrVersion { "Quorvane_ZEM_Quintar_Version" };
const juce::String attrConfigState { "ConfigState" };
const juce::String attrProcessorState { "ProcessorState" };
const juce::String attrSpeakerActivity { "SpeakerActivity" };
const juce::String tagConfigState { "ConfigState" };

/** The work buffer's length: a host's block beyond it is rendered in pieces. A host that reports
    no maximum block size (0) gets the unknown-size length. */
constexpr int maxWorkLength = 8192;
constexpr int unknownBlockSizeWorkLength = 1024;

/** The largest state block restored. Real ones are under 40 KB; JUCE's XML reader takes time
    that grows with the square of an attribute's length (ten seconds on the message thread for a
    2 MB one). */
constexpr size_t maxStateBytes = 256 * 1024;

/** How deep a saved document may nest. Real ones are three levels deep; JUCE's XML reader
    recurses once per level, so a document nested a hundred thousand levels deep would overflow
    the host's stack. */
constexpr int maxXmlDepth = 16;

/** How long preparation, or an offline block, waits for a restore the host asked for before. */
constexpr int restoreWaitMilliseconds = 1000;

/** Whether `text` nests its elements at most maxXmlDepth deep. Follows tags, quoted attribute
    values, comments, CDATA sections, declarations and processing instructions the way an XML
    reader does, so neither markup in attribute values nor comments can hide nesting. */
bool isShallowXml (const char* text, size_t length)
{
    const auto startsWith = [&] (size_t at, std::string_view prefix)
    {
        return length - at >= prefix.size() && std::string_view (text + at, prefix.size()) == prefix;
    };

    const auto skipPast = [&] (size_t from, std::string_view terminator)
    {
        const auto at = std::string_view (text, length).find (terminator, from);
        return at == std::string_view::npos ? length : at + terminator.size();
    };

    int depth = 0;

    for (size_t i = 0; i < length;)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        if (startsWith (i, "<!--"))
        {
            i = skipPast (i + 4, "-->");
            continue;
        }

        if (startsWith (i, "<![CDATA["))
        {
            i = skipPast (i + 9, "]]>");
            continue;
        }

        const auto isClosing = startsWith (i, "</");
        const auto isDeclaration = startsWith (i, "<?") || startsWith (i, "<!");

        auto end = i + 1;
        for (char quote = 0; end < length; ++end)
        {
            const auto c = text[end];
            if (quote != 0)
                quote = c == quote ? 0 : quote;
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
        }

        if (! isDeclaration)
        {
            // An empty element (<a/>) is as deep as it stands, though it opens no level.
            const auto isEmpty = end < length && text[end - 1] == '/';
            if (isClosing)
                --depth;
            else if (depth + 1 > maxXmlDepth)
                return false;
            else if (! isEmpty)
                ++depth;
        }

        i = end + 1;
    }

    return true;
}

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
    activityRestored = std::make_unique<MessageThreadRequest> ([this]
    {
        speakerActivityManager->notify (getSpeakerLayout (apvtsManager->getTextParameterValue (ParameterIds::channelConfig)).id);
    }, 20);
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
    // A state the host set just before activating must be in force before the engine is built
    // for its layout.
    finishPendingRestore();

    const auto in = channelsOf (*this, true);
    const auto usedOut = juce::jmin (channelsOf (*this, false), 2);
    const auto workLength = maximumBlockSize > 0 ? juce::jmin (maximumBlockSize, maxWorkLength) : unknownBlockSizeWorkLength;

    mainProcessor->setBusesLayout (createCanonicalBusesLayout (in < 3 ? 2 : in, usedOut));
    mainProcessor->prepareToPlay (sampleRate, workLength);
    workBuffer.setSize (juce::jmax (in, usedOut), workLength, false, false, false);
    levelMeterManager->prepareToPlay (sampleRate, in, usedOut);
    restoreChannelMapping.prepare (this);
}

void AudioPluginAudioProcessor::releaseResources()
{
    mainProcessor->releaseResources();
}

void AudioPluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Not real time: the host waits for every block, so a restore it has just asked for is
    // waited for rather than rendered past.
    if (isNonRealtime())
        finishPendingRestore();

    auto host = restoreChannelMapping.getMappingRestoredBuffer (buffer);
    const juce::ScopedNoDenormals noDenormals;

    const auto numIn = getTotalNumInputChannels();
    const auto numOut = getTotalNumOutputChannels();
    const auto usedOut = juce::jmin (numOut, 2);
    const auto workChannels = juce::jmin (juce::jmax (usedOut, numIn), workBuffer.getNumChannels());
    const auto numInputChannels = juce::jmin (host.getNumChannels(), workChannels, numIn);
    const auto pieceLength = workBuffer.getNumSamples();
    const auto numSamples = host.getNumSamples();

    // The pair goes to the output bus's first two host positions. Every other channel is
    // cleared, and without a prepared work buffer (a host that processes before preparing) the
    // whole block is silent.
    int pair[2] = { -1, -1 };
    for (int position = 0; position < juce::jmin (usedOut, workChannels); ++position)
        if (const auto ch = restoreChannelMapping.getOutputChannel (position); juce::isPositiveAndBelow (ch, buffer.getNumChannels()))
            pair[position] = ch;

    // Blocks longer than the prepared length are rendered in pieces of that length, so every
    // sample is rendered.
    for (int start = 0; pieceLength > 0 && start < numSamples; start += pieceLength)
    {
        const auto length = juce::jmin (pieceLength, numSamples - start);

        // Borrows the prepared channels: no sample memory is allocated here.
        juce::AudioBuffer<float> work (workBuffer.getArrayOfWritePointers(), workChannels, length);
        work.clear();

        // Only input channels: a channel beyond the input bus is output scratch, which JUCE's
        // VST3 client does not clear, so it still holds the previous block's output. Copied in,
        // that would feed the binaural output back into the second speaker of a mono input.
        for (int ch = 0; ch < numInputChannels; ++ch)
        {
            work.copyFrom (ch, 0, host, ch, start, length);
            sanitiseInput (work.getWritePointer (ch), length);
        }

        levelMeterManager->pushInputBuffer (work);
        mainProcessor->processBlock (work, midi);

        for (int ch = 0; ch < juce::jmin (usedOut, workChannels); ++ch)
            limitOutput (work.getWritePointer (ch), length);

        levelMeterManager->pushOutputBuffer (work);

        for (int position = 0; position < 2; ++position)
            if (pair[position] >= 0)
                buffer.copyFrom (pair[position], start, work, position, 0, length);
    }

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        if (pieceLength == 0 || (ch != pair[0] && ch != pair[1]))
            buffer.clear (ch, 0, numSamples);
}

void AudioPluginAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    hostBypassed.store (true, std::memory_order_relaxed);
    processBlock (buffer, midi);
    hostBypassed.store (false, std::memory_order_relaxed);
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
    bool applied = false;
    {
        const std::lock_guard lock (busesLayoutMutex);
        applied = juce::AudioProcessor::applyBusLayouts (layouts);
    }

    if (applied)
        sendChangeMessage();
    return applied;
}

AudioPluginAudioProcessor::BusesLayout AudioPluginAudioProcessor::getBusesLayout() const
{
    const std::lock_guard lock (busesLayoutMutex);
    return juce::AudioProcessor::getBusesLayout();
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

struct AudioPluginAudioProcessor::PendingRestore
{
    PendingRestore (juce::MemoryBlock blockIn, juce::uint64 sequenceIn) : block (std::move (blockIn)), sequence (sequenceIn) {}

    const juce::MemoryBlock block;
    const juce::uint64 sequence;
    std::atomic<bool> handled { false };
    std::atomic<bool> givenUp { false };
    juce::WaitableEvent finished { true };
};

void AudioPluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    std::shared_ptr<PendingRestore> request;
    {
        const std::lock_guard lock (pendingRestoreMutex);
        request = std::make_shared<PendingRestore> (juce::MemoryBlock (data, static_cast<size_t> (sizeInBytes)), ++restoreSequence);
        pendingRestore = request;
    }

    juce::MessageManager::callAsync ([weak = juce::WeakReference<AudioPluginAudioProcessor> (this), request]
    {
        if (auto* processor = weak.get())
            processor->runRestore (*request);

        request->finished.signal();
    });
}

void AudioPluginAudioProcessor::runRestore (PendingRestore& request)
{
    // A restore run early by finishPendingRestore supersedes every one requested before it.
    if (! request.handled.exchange (true) && request.sequence > lastRestoredSequence)
    {
        lastRestoredSequence = request.sequence;
        restoreState (request.block);
    }

    request.finished.signal();

    const std::lock_guard lock (pendingRestoreMutex);
    if (pendingRestore.get() == &request)
        pendingRestore.reset();
}

void AudioPluginAudioProcessor::finishPendingRestore()
{
    std::shared_ptr<PendingRestore> request;
    {
        const std::lock_guard lock (pendingRestoreMutex);
        request = pendingRestore;
    }

    if (request == nullptr || request->givenUp.load())
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
        runRestore (*request);
    else if (! request->finished.wait (restoreWaitMilliseconds))
        request->givenUp = true; // a stalled message thread costs the host one wait, not one per block
}

void AudioPluginAudioProcessor::restoreState (const juce::MemoryBlock& block)
{
    if (block.getSize() > maxStateBytes)
        return;

    // JUCE's XML reader accepts a document cut off between two attributes and returns the parts
    // before the cut. A block shorter than its own header says is such a cut-off state: it
    // restores nothing rather than some of its parts.
    if (block.getSize() >= 8 && juce::ByteOrder::littleEndianInt (block.getData()) == binaryXmlMagic
        && block.getSize() < 8 + static_cast<size_t> (juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4)))
        return;

    if (block.getSize() >= 8 && ! isShallowXml (static_cast<const char*> (block.getData()) + 8, block.getSize() - 8))
        return;

    const auto state = getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    if (state == nullptr || ! state->hasTagName (tagPluginState))
        return;

    // A part nested too deep refuses the whole state, not only itself: the other parts would
    // otherwise arrive without it.
    for (const auto* attribute : { &attrConfigState, &attrProcessorState, &attrSpeakerActivity })
        if (const auto text = state->getStringAttribute (*attribute).toStdString(); ! isShallowXml (text.data(), text.size()))
            return;

    const juce::ScopedLock sl (stateLock);

    const auto version = state->getStringAttribute (attrVersion);
    if (version.isNotEmpty() && version != pluginVersion)
        juce::Logger::outputDebugString ("Plugin versions are diffrent between program and stored setting.\n");

    const auto parse = [&state] (const juce::String& attribute)
    {
        const auto text = state->getStringAttribute (attribute).toStdString();
        return ! text.empty() && isShallowXml (text.data(), text.size()) ? juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())))
                                                                        : nullptr;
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
    {
        speakerActivityManager->load (activity.get());
        activityRestored->request();
    }
}

} // namespace quorvane

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new quorvane::AudioPluginAudioProcessor();
}
