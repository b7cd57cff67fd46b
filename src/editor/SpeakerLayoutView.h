#pragma once

#include "core/IProcessorStateProvider.h"
#include "core/ISpeakerActivityProvider.h"
#include "model/SpeakerLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace quorvane
{

/** `image` with every pixel's HSB brightness multiplied by `factor` (capped at 1); hue,
    saturation and alpha kept. The badges' hover pictures. */
juce::Image brightenImage (const juce::Image& image, float factor);

/** One speaker's badge. Click solos (or, on the only audible speaker, brings every speaker back),
    shift-click adds the speaker to those heard. Only the picture's opaque pixels take the mouse,
    so neighbouring or coinciding badges are reached through each other's margins and shadows. */
class SpeakerUI : public juce::Component
{
public:
    SpeakerUI (SpeakerLayoutID layoutId, const Speaker& speaker, ISpeakerActivityController& controller);

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent&) override { repaint(); }
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }
    bool hitTest (int x, int y) override;

    const Speaker& getSpeaker() const { return speaker; }

private:
    SpeakerLayoutID layoutId;
    Speaker speaker;
    juce::Image enabledImage, enabledHoverImage, disabledImage, disabledHoverImage;
    ISpeakerActivityController& controller;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpeakerUI)
};

/** The chosen layout seen from above: one badge per speaker at its catalogue position. The
    view's height sets the scale (480 reference pixels), its width only the horizontal centre.
    Badges are rebuilt on every "Channel Config" notification (a name that is no layout keeps
    the current ones) and repainted on every activity change. Takes clicks only through its
    badges.

    With "Head Tracking" on it paints, under the badges, where the listener faces: a beam from
    the head at the map's centre towards "Head Yaw" (clockwise, seen from above). The speakers
    stay where they stand in the room, as the listener hears them with tracking, and the labels
    stay upright and clickable where they are. */
class SpeakerLayoutView : public juce::Component,
                          public juce::AudioProcessorValueTreeState::Listener,
                          public ISpeakerActivityProvider::Listener
{
public:
    SpeakerLayoutView (IProcessorStateProvider& provider, ISpeakerActivityController& controller);
    ~SpeakerLayoutView() override;

    void updateSpeakerList();
    void resized() override;
    void paint (juce::Graphics&) override;

    /** Any thread, the audio thread included (hosts apply parameter changes inside process()):
        only flags the change, which the message thread picks up within 20 ms; posting a
        message would allocate. */
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void activityChanged (SpeakerLayoutID layoutId) override;

    /** The yaw the beam shows, in degrees; none while "Head Tracking" is off. Message thread. */
    std::optional<float> getShownHeadYaw() const;
    /** Where the map's centre (the listener's head) is, and the beam's length, in the view. */
    juce::Point<float> getHeadCentre() const;
    float getBeamLength() const;

    /** The badges of the current layout, in channel order. */
    int getNumSpeakerUIs() const;
    SpeakerUI& getSpeakerUI (int index);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpeakerLayoutView)
};

} // namespace quorvane
