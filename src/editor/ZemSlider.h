#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace quorvane
{

/** The vertical gain fader. It draws only its cap (the groove is part of the skin) and is bound
    to one parameter directly: value 1 at the top, 0 at the bottom; the cap is as wide as the
    fader and keeps the image's proportions, and its centre travels over the height minus the
    cap's height.

    Only a press within the centre strip of the effective width is taken: it moves the cap's
    centre to the pointer, or with Command held resets to the default and keeps the grab
    offset for the drag that follows. The wheel steps by 0.15 per wheel unit. Every change is
    one complete gesture for the host.

    Parameter changes may arrive on the audio thread (host automation). There the callback only
    raises a flag; the fader's timer picks it up on the message thread and repaints. Posting a
    message from that callback would allocate and lock on the audio thread. */
class ZemSlider : public juce::Component,
                  public juce::AudioProcessorValueTreeState::Listener,
                  private juce::Timer
{
public:
    ZemSlider (juce::AudioProcessorValueTreeState& apvts, juce::Identifier parameterID);
    ~ZemSlider() override;

    int getEffectiveSliderWidth() const { return effectiveSliderWidth; }
    void setEffectiveSliderWidth (int width) { effectiveSliderWidth = width; }

    /** The cap centre's y for a normalised value. */
    float normalisedToSliderPos (float value) const;
    /** The normalised value for a cap centre at y. */
    float sliderPosToNormalised (float y) const;
    /** The cap's height; the travel of its centre; where that travel starts. */
    float getThumbHeight() const;
    float getSliderPosRange() const;
    float getSliderPosOffset() const { return getThumbHeight() * 0.5f; }

    void setParameterValueNotifyingHost (float value);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override {}
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** How often the fader has painted itself. */
    int getPaintCount() const { return paintCount; }

private:
    bool accepts (const juce::MouseEvent&) const;
    void timerCallback() override;

    bool dragging = false;
    float dragOffset = 0.0f;
    juce::AudioProcessorValueTreeState& apvts;
    juce::Identifier parameterID;
    juce::RangedAudioParameter& parameter;
    juce::Image thumb;
    int effectiveSliderWidth = 0;
    std::atomic<bool> parameterMoved { false };
    int paintCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZemSlider)
};

} // namespace quorvane
