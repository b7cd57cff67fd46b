#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvane::test
{

/** Puts a component on the desktop and feeds it mouse input through its window peer, the way
    the windowing system's events arrive: mouse listeners, button triggers and modifiers all
    take their real paths. */
class InjectedMouse
{
public:
    explicit InjectedMouse (juce::Component& topLevel) : component (topLevel)
    {
        // Off the screen: other test programs on the same display take screenshots.
        component.setTopLeftPosition (4000, 4000);
        component.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        component.setVisible (true);
    }

    ~InjectedMouse() { component.removeFromDesktop(); }

    void move (juce::Component& target, juce::Point<int> local, juce::ModifierKeys mods = {}) { send (target, local, mods); }
    void down (juce::Component& target, juce::Point<int> local, juce::ModifierKeys mods = {})
    {
        send (target, local, mods);
        send (target, local, mods.withFlags (juce::ModifierKeys::leftButtonModifier));
    }
    void drag (juce::Component& target, juce::Point<int> local, juce::ModifierKeys mods = {})
    {
        send (target, local, mods.withFlags (juce::ModifierKeys::leftButtonModifier));
    }
    void up (juce::Component& target, juce::Point<int> local, juce::ModifierKeys mods = {}) { send (target, local, mods); }
    void click (juce::Component& target, juce::Point<int> local)
    {
        down (target, local);
        up (target, local);
    }
    void wheel (juce::Component& target, juce::Point<int> local, float deltaY, bool reversed = false)
    {
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        details.isReversed = reversed;
        peer().handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, toPeer (target, local), nextTime(), details);
    }

private:
    juce::ComponentPeer& peer() { return *component.getPeer(); }
    juce::Point<float> toPeer (juce::Component& target, juce::Point<int> local) { return component.getLocalPoint (&target, local).toFloat(); }
    juce::int64 nextTime() { return time += 400; } // apart enough not to count as double clicks

    void send (juce::Component& target, juce::Point<int> local, juce::ModifierKeys mods)
    {
        juce::ModifierKeys::currentModifiers = mods;
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, toPeer (target, local), mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, nextTime());
    }

    juce::Component& component;
    juce::int64 time = juce::Time::currentTimeMillis();
};

} // namespace quorvane::test
