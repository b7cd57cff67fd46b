#include "core/SavedState.h"

#include "core/AppDefines.h"
#include "core/HeadTracker.h"
#include "core/ListenerSetup.h"
#include "core/SpeakerActivityManager.h"

#include <cmath>
#include <string_view>

namespace quorvane
{
namespace
{
constexpr juce::uint32 binaryXmlMagic = 0x21324356; // JUCE's binary XML wrapper

const juce::String tagPluginState { "PluginState" };
const juce::String attrVersion { "Quorvane_ZEM_Quintar_Version" };
const juce::String attrConfigState { "ConfigState" };
const juce::String attrProcessorState { "ProcessorState" };
const juce::String attrSpeakerActivity { "SpeakerActivity" };
const juce::String attrListenerState { "ListenerState" };

/** The largest state block restored. Real ones are under 40 KB; JUCE's XML reader takes time
    that grows with the square of an attribute's length (ten seconds on the message thread for a
    2 MB one). */
constexpr size_t maxStateBytes = 256 * 1024;

/** How deep a saved document may nest. Real ones are three levels deep; JUCE's XML reader
    recurses once per level, so a document nested a hundred thousand levels deep would overflow
    the host's stack. */
constexpr int maxXmlDepth = 16;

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

/** Replaces saved parameter values by the parameters' current values: every value that is not a
    number (handed on, JUCE would read such text as 0 and make that the parameter's value: full
    gain, or another layout, from a text nobody wrote), and with `allValues` every value that
    differs from the current one (the text of an equal one is kept). A dropped entry would reset
    its parameter to its default. */
void keepCurrentValues (juce::ValueTree& parameters, juce::AudioProcessorValueTreeState& apvts, bool allValues)
{
    for (int i = parameters.getNumChildren(); --i >= 0;)
    {
        auto child = parameters.getChild (i);
        const auto value = child.getProperty ("value");
        auto* current = apvts.getRawParameterValue (child.getProperty ("id").toString());
        if (value.isVoid() || (isNumber (value) && ! (allValues && current != nullptr && static_cast<float> (value) != current->load())))
            continue;

        if (current != nullptr)
            child.setProperty ("value", current->load(), nullptr);
        else
            parameters.removeChild (i, nullptr);
    }
}
} // namespace

SavedState::SavedState (juce::ValueTree& config, juce::AudioProcessorValueTreeState& parameters, SpeakerActivityManager& activity,
                        ListenerSetup& listenerToUse, HeadTracker& trackerToUse)
    : configState (config), apvts (parameters), speakerActivity (activity), listener (listenerToUse), tracker (trackerToUse)
{
}

juce::MemoryBlock SavedState::write (const Parts* pending) const
{
    auto config = configState.createCopy();
    if (pending != nullptr && pending->config != nullptr)
        config.copyPropertiesFrom (juce::ValueTree::fromXml (*pending->config), nullptr);

    juce::XmlElement state (tagPluginState);
    state.setAttribute (attrVersion, AppDefines::pluginVersion);
    state.setAttribute (attrConfigState, toDocumentText (config.createXml().get()));
    auto parameters = apvts.copyState();
    if (pending != nullptr && pending->parameters != nullptr)
    {
        parameters = juce::ValueTree::fromXml (*pending->parameters);
        keepCurrentValues (parameters, apvts, true);
    }

    state.setAttribute (attrProcessorState, toDocumentText (parameters.createXml().get()));
    state.setAttribute (attrSpeakerActivity, toDocumentText (speakerActivity.save().get()));
    auto listenerXml = listener.getChoice().toXml();
    const auto trackerSettings = pending != nullptr ? HeadTrackerSettings::fromXml (pending->tracker.get()) : tracker.getSettings();
    listenerXml->addChildElement (trackerSettings.toXml().release());
    state.setAttribute (attrListenerState, toDocumentText (listenerXml.get()));

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    return block;
}

std::optional<SavedState::Parts> SavedState::read (const juce::MemoryBlock& block) const
{
    if (block.getSize() > maxStateBytes)
        return std::nullopt;

    const auto* bytes = static_cast<const char*> (block.getData());

    if (block.getSize() >= 8 && juce::ByteOrder::littleEndianInt (bytes) == binaryXmlMagic
        && block.getSize() < 8 + static_cast<size_t> (juce::ByteOrder::littleEndianInt (bytes + 4)))
        return std::nullopt;

    if (block.getSize() >= 8 && ! isShallowXml (bytes + 8, block.getSize() - 8))
        return std::nullopt;

    const auto state = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    if (state == nullptr || ! state->hasTagName (tagPluginState))
        return std::nullopt;

    // A part nested too deep refuses the whole state, not only itself: the other parts would
    // otherwise arrive without it.
    for (const auto* attribute : { &attrConfigState, &attrProcessorState, &attrSpeakerActivity, &attrListenerState })
        if (const auto text = state->getStringAttribute (*attribute).toStdString(); ! isShallowXml (text.data(), text.size()))
            return std::nullopt;

    const auto version = state->getStringAttribute (attrVersion);
    if (version.isNotEmpty() && version != AppDefines::pluginVersion)
        juce::Logger::outputDebugString ("Plugin versions are diffrent between program and stored setting.\n");

    const auto parse = [&state] (const juce::String& attribute, const juce::String& tag) -> std::unique_ptr<juce::XmlElement>
    {
        const auto text = state->getStringAttribute (attribute).toStdString();
        if (text.empty())
            return nullptr;

        auto element = juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
        return element != nullptr && (tag.isEmpty() || element->hasTagName (tag)) ? std::move (element) : nullptr;
    };

    Parts parts;
    parts.config = parse (attrConfigState, SavedState::configStateType.toString());
    parts.parameters = parse (attrProcessorState, apvts.state.getType().toString());
    parts.activity = parse (attrSpeakerActivity, {});
    parts.listener = parse (attrListenerState, "LISTENER");
    if (parts.listener != nullptr)
        if (const auto* trackerXml = parts.listener->getChildByName ("TRACKER"))
            parts.tracker = std::make_unique<juce::XmlElement> (*trackerXml);
    return parts;
}

void SavedState::applyValues (const Parts& parts) const
{
    if (parts.parameters != nullptr)
    {
        for (const auto* child : parts.parameters->getChildIterator())
        {
            auto* parameter = apvts.getParameter (child->getStringAttribute ("id"));
            const auto value = juce::var (child->getStringAttribute ("value"));

            if (parameter != nullptr && child->hasAttribute ("value") && isNumber (value))
                parameter->setValueNotifyingHost (parameter->convertTo0to1 (static_cast<float> (child->getDoubleAttribute ("value"))));
        }
    }

    speakerActivity.load (parts.activity.get());
    listener.restore (ListenerChoice::fromXml (parts.listener.get()));
}

void SavedState::restore (const Parts& parts, bool valuesInForce) const
{
    if (parts.config != nullptr)
        configState.copyPropertiesFrom (juce::ValueTree::fromXml (*parts.config), nullptr);

    if (parts.parameters != nullptr)
    {
        auto tree = juce::ValueTree::fromXml (*parts.parameters);
        keepCurrentValues (tree, apvts, valuesInForce);
        apvts.replaceState (tree);
    }

    if (! valuesInForce)
    {
        speakerActivity.load (parts.activity.get());
        listener.restore (ListenerChoice::fromXml (parts.listener.get()));
    }

    // Opening a socket belongs to the message thread, so the settings wait for the restore.
    tracker.setSettings (HeadTrackerSettings::fromXml (parts.tracker.get()));
}

} // namespace quorvane
