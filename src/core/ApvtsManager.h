#pragma once

#include "core/IAudioStateProvider.h"
#include "core/IProcessorStateProvider.h"
#include "engine/EngineSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quorvane
{

/** Owns the plug-in's parameter tree: "ZEM On", "Master Gain", "Channel Config", "Head Tracking",
    "Head Yaw", "Head Pitch" and "Head Roll", in this order. The engine finds them in the
    processor's flat parameter list by that position, so the order is part of the contract (as are
    the IDs, which hosts store in their projects); the head's parameters came later and follow.

    Every setter silently ignores an unknown ID. The getters are only ever asked for these
    IDs; an unknown one is a programming error, which asserts in debug builds and otherwise
    yields a neutral value (0, false, empty text) instead of taking the host down. */
class ApvtsManager final : public IProcessorStateController
{
public:
    /** Adds the parameters to `processor`; construct it once, from the processor's constructor.
        The audio-state provider is part of the construction contract but not needed by the
        parameters themselves. */
    ApvtsManager (juce::AudioProcessor& processor, IAudioStateProvider& audioStateProvider);
    ~ApvtsManager() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    juce::AudioProcessorValueTreeState& getApvts() noexcept { return apvts; }
    const juce::AudioProcessorValueTreeState& getApvts() const noexcept { return apvts; }

    /** The parameter with that ID, or null. */
    juce::RangedAudioParameter* getParameter (juce::StringRef id) const;

    /** What the parameters ask of the engine now: linear gain (exactly 0 at the bottom of the
        range), rendering on and head tracking on while the raw value is at least 0.5 (a host may
        send any value between 0 and 1), the pose the three head angles give. Reads atomics only:
        for the audio thread. */
    EngineSettings getEngineSettings() const noexcept;

    /** "Head Yaw", "Head Pitch" and "Head Roll" now. Atomics only. */
    HeadPose getParameterPose() const noexcept;

    // IProcessorStateProvider
    float getRangedParameterValue (juce::String id) const override;
    int getRangedParameterIntValue (juce::String id) const override;
    float getNormalizedParameterValue (juce::String id) const override;
    juce::String getTextParameterValue (juce::String id) const override;
    float getDefaultParameterValue (juce::String id) const override;
    bool getBoolParameterValue (juce::String id) const override;
    SpeakerLayoutID getChosenLayout() const noexcept override;
    void addParameterListener (juce::StringRef id, juce::AudioProcessorValueTreeState::Listener* listener) override;
    void removeParameterListener (juce::StringRef id, juce::AudioProcessorValueTreeState::Listener* listener) override;

    // IProcessorStateController
    /** Only for integer parameters; on any other kind this throws std::bad_cast (the plug-in has
        none, so nothing calls it). */
    void setParameterWithRangedValue (juce::String id, int value) override;
    /** `value` is in the parameter's own range (dB for the gain); out-of-range values are limited. */
    void setParameterWithRangedValue (juce::String id, float value) override;
    /** Only for choice parameters; on any other kind this throws std::bad_cast. */
    void setParameterWithChoice (juce::String id, int index) override;
    /** Selects the first choice whose text equals `choice` exactly (case-sensitive); a text that
        is no choice changes nothing. */
    void setParameterWithChoice (juce::String id, const juce::String& choice) override;
    void beginChangeGesture (juce::String id) override;
    void endChangeGesture (juce::String id) override;
    void setValueNotifyingHost (juce::String id, float normalisedValue) override;
    void setBoolValueNotifyingHost (juce::String id, bool value) override;

private:
    /** The parameter a getter was asked for; null (after a debug assertion) for an unknown ID. */
    juce::RangedAudioParameter* getParameterForGetter (const juce::String& id) const;

    juce::AudioProcessorValueTreeState apvts;
    juce::AudioParameterFloat* masterGainParameter = nullptr;
    juce::AudioProcessorParameter* zemOnParameter = nullptr;
    juce::RangedAudioParameter* channelConfigParameter = nullptr;
    juce::AudioProcessorParameter* headTrackingParameter = nullptr;
    juce::AudioParameterFloat* headYawParameter = nullptr;
    juce::AudioParameterFloat* headPitchParameter = nullptr;
    juce::AudioParameterFloat* headRollParameter = nullptr;
    std::vector<SpeakerLayoutID> choiceLayouts; // "Channel Config"'s choices, in order

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ApvtsManager)
};

} // namespace quorvane
