/*
 * Keeps a fixed list of records for each speaker layout of the Quintar edition: the speaker,
 * whether it is heard, and its current gain. The solo operations rewrite the flags of one layout
 * and then tell every listener which layout changed. updateGainLevel moves a record's gain one
 * block's step toward its flag. save and load carry the flags as XML keyed by layout name and
 * speaker label rather than by id.
 */
#include "core/SpeakerActivityManager.h"

#include <stdexcept>

namespace quorvane
{
namespace
{
const juce::String tagSpeakerActivity { "SPEAKER-ACTIVITY" };
const juce::String tagSpeakerLayout { "SPEAKER-LAYOUT" };
const juce::String tagSpeaker { "SPEAKER" };
const juce::Identifier attrLabel { "LABEL" };
const juce::Identifier attrActive { "ACTIVE" };

/** A full 0-to-1 change of a speaker's gain takes this long, whatever the block size. */
constexpr double gainFadeSeconds = 0.1;

// Shared by isActive and getMutableSpeakerActivity, which must return a value and so cannot answer
// an unknown layout or speaker any other way.
[[noreturn]] void throwUnknownPair()
{
    throw std::runtime_error ("Unexpected layoutId and speakerId pair is specified");
}
} // namespace

SpeakerActivityManager::SpeakerActivityManager()
{
    for (const auto& layout : getValidSpeakerLayouts (Edition::Quintar))
    {
        // Records hold atomics and cannot move, so the list is sized once and filled in place.
        auto list = std::make_unique<ActivityList> (layout.speakers.size());

        for (size_t i = 0; i < layout.speakers.size(); ++i)
        {
            auto& record = (*list)[i];
            record.speaker = layout.speakers[i];
            // Every speaker starts heard, but at gain 0, so its first blocks fade it in rather
            // than starting at full level.
            record.active = true;
            record.gainLevel = 0.0f;
        }

        activities.emplace (layout.id, std::move (list));
    }
}

SpeakerActivityManager::~SpeakerActivityManager() = default;

// Null for a layout that is not in the Quintar edition.
SpeakerActivityManager::ActivityList* SpeakerActivityManager::findList (SpeakerLayoutID layoutId) const
{
    const auto found = activities.find (layoutId);
    return found != activities.end() ? found->second.get() : nullptr;
}

void SpeakerActivityManager::addSpeakerActivityListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void SpeakerActivityManager::removeSpeakerActivityListener (Listener* listener)
{
    listeners.remove (listener);
}

bool SpeakerActivityManager::isActive (SpeakerLayoutID layoutId, SpeakerID speakerId) const
{
    if (auto* list = findList (layoutId))
        for (const auto& record : *list)
            if (record.speaker.id == speakerId)
                return record.active.load();

    // Reached when the layout is unknown or the speaker is not part of it; throws
    // std::runtime_error.
    throwUnknownPair();
}

std::span<const ISpeakerActivityProvider::SpeakerActivity> SpeakerActivityManager::getSpeakerActivities (SpeakerLayoutID layoutId) const
{
    if (auto* list = findList (layoutId))
        return { list->data(), list->size() };

    // An unknown layout gives an empty span, so the solo operations change nothing for it but
    // still notify.
    return {};
}

std::span<ISpeakerActivityProvider::SpeakerActivity> SpeakerActivityManager::getMutableSpeakerActivities (SpeakerLayoutID layoutId)
{
    if (auto* list = findList (layoutId))
        return { list->data(), list->size() };

    return {};
}

ISpeakerActivityProvider::SpeakerActivity& SpeakerActivityManager::getMutableSpeakerActivity (SpeakerLayoutID layoutId, SpeakerID speakerId)
{
    if (auto* list = findList (layoutId))
        for (auto& record : *list)
            if (record.speaker.id == speakerId)
                return record;

    throwUnknownPair();
}

void SpeakerActivityManager::setSolo (SpeakerLayoutID layoutId, SpeakerID speakerId)
{
    // A speaker id that is not in the layout leaves every speaker of that layout muted.
    for (auto& record : getMutableSpeakerActivities (layoutId))
        record.active = (record.speaker.id == speakerId);

    notify (layoutId);
}

void SpeakerActivityManager::addSolo (SpeakerLayoutID layoutId, SpeakerID speakerId)
{
    // Only ever turns one speaker on; the flags of the others are left as they are.
    for (auto& record : getMutableSpeakerActivities (layoutId))
        if (record.speaker.id == speakerId)
            record.active = true;

    notify (layoutId);
}

void SpeakerActivityManager::toggleSolo (SpeakerLayoutID layoutId, SpeakerID speakerId)
{
    // With A, B and C all heard, toggling B leaves only B heard; toggling B again finds no other
    // speaker heard and turns all three back on.
    const auto records = getMutableSpeakerActivities (layoutId);

    // Only the other speakers decide: if any of them is heard, the clicked one becomes the only
    // one heard; if none is, the solo is lifted and every speaker is heard again.
    bool anotherIsActive = false;

    for (const auto& record : records)
        if (record.speaker.id != speakerId && record.active.load())
            anotherIsActive = true;

    if (anotherIsActive)
    {
        for (auto& record : records)
            record.active = (record.speaker.id == speakerId);
    }
    else
    {
        for (auto& record : records)
            record.active = true;
    }

    notify (layoutId);
}

std::pair<float, float> SpeakerActivityManager::updateGainLevel (SpeakerActivity& record, double sampleRate, int numSamples)
{
    const auto gain = record.gainLevel.load();
    const auto active = record.active.load();

    // A settled gain, a sample rate that is zero, negative or NaN, or an empty block leaves the
    // gain unchanged and gives a flat ramp.
    if ((active && gain == 1.0f) || (! active && gain == 0.0f) || ! (sampleRate > 0.0) || numSamples <= 0)
        return { gain, gain };

    // At 48000 Hz a 480-sample block gives a step of 480 / 48000 / 0.1 = 0.1, so a full fade takes
    // ten such blocks; a larger step is clamped to 0 or 1 on the next line.
    const auto step = static_cast<float> (static_cast<double> (numSamples) / sampleRate / gainFadeSeconds);
    const auto next = active ? juce::jmin (1.0f, gain + step) : juce::jmax (0.0f, gain - step);

    record.gainLevel.store (next);
    // The pair is the gain at the block's start and at its end, ready for a ramp across the block.
    return { gain, next };
}

std::unique_ptr<juce::XmlElement> SpeakerActivityManager::save() const
{
    auto root = std::make_unique<juce::XmlElement> (tagSpeakerActivity);

    for (const auto& [layoutId, list] : activities)
    {
        auto* layoutElement = root->createNewChildElement (tagSpeakerLayout);
        // Layouts are stored by name, and load looks them up by that name.
        layoutElement->setAttribute (attrLabel, getSpeakerLayout (layoutId).name);

        for (const auto& record : *list)
        {
            auto* speakerElement = layoutElement->createNewChildElement (tagSpeaker);
            speakerElement->setAttribute (attrLabel, record.speaker.label);
            speakerElement->setAttribute (attrActive, record.active.load() ? 1 : 0);
        }
    }

    return root;
}

void SpeakerActivityManager::load (const juce::XmlElement* element)
{
    if (element == nullptr || element->getTagName() != tagSpeakerActivity)
        return;

    for (auto* layoutElement : element->getChildWithTagNameIterator (tagSpeakerLayout))
    {
        const auto& layout = getSpeakerLayout (layoutElement->getStringAttribute (attrLabel));
        auto* list = findList (layout.id);

        // Unknown layout names are skipped, and so are saved labels that match no speaker;
        // speakers the document does not name keep their current flag.
        if (layout.id == SpeakerLayoutID::Invalid || list == nullptr)
            continue;

        for (auto* speakerElement : layoutElement->getChildWithTagNameIterator (tagSpeaker))
        {
            const auto label = speakerElement->getStringAttribute (attrLabel);

            for (auto& record : *list)
            {
                if (record.speaker.label == label)
                {
                    // A missing ACTIVE attribute mutes the speaker. Only the first record with the
                    // label is set.
                    record.active = speakerElement->getBoolAttribute (attrActive, false);
                    break;
                }
            }
        }
    }
}

void SpeakerActivityManager::notify (SpeakerLayoutID layoutId)
{
    // GCC mistakes the list's own bail-out iterator, which unlinks itself on scope exit, for a
    // dangling pointer.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdangling-pointer")
    listeners.call ([layoutId] (Listener& listener) { listener.activityChanged (layoutId); });
    // Each registered listener hears which layout changed, whether or not any flag actually
    // changed.
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
}

} // namespace quorvane
