/*
 * Builds the plug-in's parameters into a juce::AudioProcessorValueTreeState and gives the rest of
 * the program typed access to them. The constructor creates the tree from createParameterLayout()
 * and caches a pointer to each parameter. getEngineSettings() and getParameterPose() read those
 * pointers on the audio thread without looking anything up by ID. The string-keyed getters and
 * setters serve the interfaces: they look the parameter up on each call and go through the tree's
 * own value handling and host notification. The layout list from getValidSpeakerLayouts
 * (Edition::Quintar) is read twice, for the choice names and for choiceLayouts, and both reads
 * must give the same order.
 */
#include "core/ApvtsManager.h"

#include "core/AppDefines.h"
#include "core/ParameterIds.h"
#include "core/UnautomatableParameter.h"
#include "model/SpeakerLayout.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace quorvane
{
namespace
{
// Every parameter's ParameterID carries this same hint; all seven parameters below share it.
constexpr int parameterVersionHint = 1;

// Shows the gain with one decimal, as "-7.5 dB"; the length limit a host passes is not used.
juce::String gainToText (float decibels, int /*maximumStringLength*/)
{
    return juce::String (decibels, 1) + " dB";
}

juce::String angleToText (float degrees, int /*maximumStringLength*/)
{
    return juce::String (degrees, 1) + juce::String::fromUTF8 ("\xc2\xb0");
}
} // namespace

// The tree is built first because the pointer members are initialised from it, which works only
// while apvts stays declared before them. Each dynamic_cast gives null if the parameter is not an
// AudioParameterFloat, and the assertions catch that in debug builds.
ApvtsManager::ApvtsManager (juce::AudioProcessor& processor, IAudioStateProvider& /*audioStateProvider*/)
    : apvts (processor, nullptr, juce::Identifier ("Parameters"), createParameterLayout()),
      masterGainParameter (dynamic_cast<juce::AudioParameterFloat*> (apvts.getParameter (ParameterIds::masterGain))),
      zemOnParameter (apvts.getParameter (ParameterIds::zemOn)),
      channelConfigParameter (apvts.getParameter (ParameterIds::channelConfig)),
      headTrackingParameter (apvts.getParameter (ParameterIds::headTracking)),
      headYawParameter (dynamic_cast<juce::AudioParameterFloat*> (apvts.getParameter (ParameterIds::headYaw))),
      headPitchParameter (dynamic_cast<juce::AudioParameterFloat*> (apvts.getParameter (ParameterIds::headPitch))),
      headRollParameter (dynamic_cast<juce::AudioParameterFloat*> (apvts.getParameter (ParameterIds::headRoll)))
{
    jassert (masterGainParameter != nullptr && zemOnParameter != nullptr && channelConfigParameter != nullptr);
    jassert (headTrackingParameter != nullptr && headYawParameter != nullptr && headPitchParameter != nullptr && headRollParameter != nullptr);

    // choiceLayouts takes the same list in the same order as the names createParameterLayout gives
    // "Channel Config", so a choice index selects the matching layout.
    for (const auto& layout : getValidSpeakerLayouts (Edition::Quintar))
        choiceLayouts.push_back (layout.id);
}

SpeakerLayoutID ApvtsManager::getChosenLayout() const noexcept
{
    // The raw value is normalised, and converting it back gives the choice index as a float, which
    // is then rounded. With, say, five choices, a raw value of 0.5 gives 2.0 and so
    // choiceLayouts[2]. An index outside the list yields Invalid.
    const auto index = juce::roundToInt (channelConfigParameter->convertFrom0to1 (channelConfigParameter->getValue()));
    return juce::isPositiveAndBelow (index, static_cast<int> (choiceLayouts.size())) ? choiceLayouts[static_cast<size_t> (index)]
                                                                                   : SpeakerLayoutID::Invalid;
}

EngineSettings ApvtsManager::getEngineSettings() const noexcept
{
    const auto decibels = masterGainParameter->get();
    EngineSettings settings;
    // Converts decibels to linear amplitude as 10^(dB/20): 0 dB gives 1.0, -6 dB about 0.50 and
    // +12 dB about 3.98. At or below -47.99 dB the gain is exactly 0.
    settings.masterGain = decibels > AppDefines::masterGainDecibelMin ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
    settings.renderingOn = zemOnParameter->getValue() >= 0.5f;
    settings.headTracking = headTrackingParameter->getValue() >= 0.5f;
    settings.pose = getParameterPose();
    return settings;
}

HeadPose ApvtsManager::getParameterPose() const noexcept
{
    return { headYawParameter->get(), headPitchParameter->get(), headRollParameter->get() };
}

ApvtsManager::~ApvtsManager() = default;

juce::AudioProcessorValueTreeState::ParameterLayout ApvtsManager::createParameterLayout()
{
    // Every parameter goes into this one group, and the order of the addChild calls below is the
    // order the engine relies on.
    auto group = std::make_unique<juce::AudioProcessorParameterGroup> ("Group", "Global", "|");

    group->addChild (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParameterIds::zemOn, parameterVersionHint },
                                                                 ParameterIds::zemOn,
                                                                 true));

    // A linear range from -48 to +12 dB with no step, defaulting to 0 dB, which is unity gain.
    group->addChild (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { ParameterIds::masterGain, parameterVersionHint },
        ParameterIds::masterGain,
        juce::NormalisableRange<float> (AppDefines::masterGainDecibelFloor, AppDefines::masterGainDecibelCeiling, 0.0f, 1.0f, false),
        0.0f,
        juce::AudioParameterFloatAttributes()
            .withLabel ({})
            .withCategory (juce::AudioProcessorParameter::genericParameter)
            .withStringFromValueFunction (gainToText)));

    juce::StringArray layoutNames;
    int defaultIndex = -1;

    for (const auto& layout : getValidSpeakerLayouts (Edition::Quintar))
    {
        // The first Stereo layout becomes the default; if there is none, the jmax below falls back
        // to the first choice.
        if (layout.id == SpeakerLayoutID::Stereo && defaultIndex < 0)
            defaultIndex = layoutNames.size();

        layoutNames.add (layout.name);
    }

    group->addChild (std::make_unique<UnautomatableParameter<juce::AudioParameterChoice>> (
        juce::ParameterID { ParameterIds::channelConfig, parameterVersionHint },
        ParameterIds::channelConfig,
        layoutNames,
        juce::jmax (0, defaultIndex)));

    group->addChild (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParameterIds::headTracking, parameterVersionHint },
                                                                 ParameterIds::headTracking,
                                                                 false));

    // Yaw, pitch and roll are added in that order, each with a symmetric range from -limit to
    // +limit degrees and a default of 0.
    const std::pair<const juce::String*, float> angles[] { { &ParameterIds::headYaw, yawLimit },
                                                           { &ParameterIds::headPitch, pitchLimit },
                                                           { &ParameterIds::headRoll, rollLimit } };
    for (const auto& [id, limit] : angles)
        group->addChild (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { *id, parameterVersionHint },
            *id,
            juce::NormalisableRange<float> (-limit, limit),
            0.0f,
            juce::AudioParameterFloatAttributes()
                .withLabel ({})
                .withCategory (juce::AudioProcessorParameter::genericParameter)
                .withStringFromValueFunction (angleToText)));

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::move (group));
    return layout;
}

juce::RangedAudioParameter* ApvtsManager::getParameter (juce::StringRef id) const
{
    return apvts.getParameter (id);
}

juce::RangedAudioParameter* ApvtsManager::getParameterForGetter (const juce::String& id) const
{
    auto* parameter = apvts.getParameter (id);
    jassert (parameter != nullptr); // only the three parameter IDs may be asked for
    return parameter;
}

float ApvtsManager::getRangedParameterValue (juce::String id) const
{
    // The raw value is limited to 0..1 before conversion, so a stray host value above 1 still maps
    // to the top of the range.
    if (auto* parameter = getParameterForGetter (id))
        return parameter->getNormalisableRange().convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter->getValue()));

    return 0.0f;
}

int ApvtsManager::getRangedParameterIntValue (juce::String id) const
{
    // Rounds the ranged value to the nearest integer: 2.6 gives 3.
    return juce::roundToInt (getRangedParameterValue (id));
}

float ApvtsManager::getNormalizedParameterValue (juce::String id) const
{
    // Returns the raw 0..1 value, not the ranged one.
    if (auto* parameter = getParameterForGetter (id))
        return parameter->getValue();

    return 0.0f;
}

juce::String ApvtsManager::getTextParameterValue (juce::String id) const
{
    if (auto* parameter = getParameterForGetter (id))
        return parameter->getCurrentValueAsText();

    return {};
}

float ApvtsManager::getDefaultParameterValue (juce::String id) const
{
    // The default is normalised, 0..1: for Master Gain, 0 dB in a -48..12 range gives 48 / 60 =
    // 0.8.
    if (auto* parameter = getParameterForGetter (id))
        return parameter->getDefaultValue();

    return 0.0f;
}

bool ApvtsManager::getBoolParameterValue (juce::String id) const
{
    // Any raw value above 0 counts as true here, whereas getEngineSettings needs at least 0.5.
    if (auto* parameter = getParameterForGetter (id))
        return parameter->getValue() != 0.0f;

    return false;
}

void ApvtsManager::addParameterListener (juce::StringRef id, juce::AudioProcessorValueTreeState::Listener* listener)
{
    // The tree calls the listener with the parameter's ranged value whenever it changes.
    apvts.addParameterListener (id, listener);
}

void ApvtsManager::removeParameterListener (juce::StringRef id, juce::AudioProcessorValueTreeState::Listener* listener)
{
    apvts.removeParameterListener (id, listener);
}

void ApvtsManager::setParameterWithRangedValue (juce::String id, int value)
{
    // Assigning through AudioParameterInt converts the value to normalised form and notifies the
    // host.
    if (auto* parameter = apvts.getParameter (id))
        dynamic_cast<juce::AudioParameterInt&> (*parameter) = value;
}

void ApvtsManager::setParameterWithRangedValue (juce::String id, float value)
{
    // Converts the ranged value to normalised form before notifying the host: -7.5 dB on Master
    // Gain gives (-7.5 + 48) / 60 = 0.675.
    if (auto* parameter = apvts.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void ApvtsManager::setParameterWithChoice (juce::String id, int index)
{
    // Assigning through AudioParameterChoice notifies the host, as the other setters do.
    if (auto* parameter = apvts.getParameter (id))
        dynamic_cast<juce::AudioParameterChoice&> (*parameter) = index;
}

void ApvtsManager::setParameterWithChoice (juce::String id, const juce::String& choice)
{
    if (auto* parameter = apvts.getParameter (id))
    {
        auto& choiceParameter = dynamic_cast<juce::AudioParameterChoice&> (*parameter);
        // indexOf with ignoreCase set to false makes the match case-sensitive; it returns -1 when
        // no choice has that text.
        const auto index = choiceParameter.choices.indexOf (choice, false);

        if (index >= 0)
            choiceParameter = index;
    }
}

void ApvtsManager::beginChangeGesture (juce::String id)
{
    // Hosts treat the changes between beginChangeGesture and endChangeGesture as one user gesture,
    // so each begin needs a matching end.
    if (auto* parameter = apvts.getParameter (id))
        parameter->beginChangeGesture();
}

void ApvtsManager::endChangeGesture (juce::String id)
{
    if (auto* parameter = apvts.getParameter (id))
        parameter->endChangeGesture();
}

void ApvtsManager::setValueNotifyingHost (juce::String id, float normalisedValue)
{
    // normalisedValue is already in 0..1, and no range conversion happens here.
    if (auto* parameter = apvts.getParameter (id))
        parameter->setValueNotifyingHost (normalisedValue);
}

void ApvtsManager::setBoolValueNotifyingHost (juce::String id, bool value)
{
    // true sends 1 and false sends 0, the two ends of a bool parameter's range.
    if (auto* parameter = apvts.getParameter (id))
        parameter->setValueNotifyingHost (value ? 1.0f : 0.0f);
}

} // namespace quorvane
