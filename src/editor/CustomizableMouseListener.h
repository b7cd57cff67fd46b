/*
 * Forwards five mouse events to optional function members. The owner assigns the reactions and
 * attaches the object to a component with `addMouseListener`. Events not overridden here keep
 * `MouseListener`'s empty defaults, and each reaction runs synchronously in the event call.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quorvane
{

/** A mouse listener whose reactions are plain function objects; an unset one does nothing. */
class CustomizableMouseListener : public juce::MouseListener
{
public:
    std::function<void (const juce::MouseEvent&)> onMouseDown;
    std::function<void (const juce::MouseEvent&)> onMouseDrag;
    std::function<void (const juce::MouseEvent&)> onMouseUp;
    std::function<void (const juce::MouseEvent&)> onMouseDoubleClick;
    std::function<void (const juce::MouseEvent&, const juce::MouseWheelDetails&)> onMouseWheelMove;

    void mouseDown (const juce::MouseEvent& e) override { call (onMouseDown, e); }
    void mouseDrag (const juce::MouseEvent& e) override { call (onMouseDrag, e); }
    void mouseUp (const juce::MouseEvent& e) override { call (onMouseUp, e); }
    void mouseDoubleClick (const juce::MouseEvent& e) override { call (onMouseDoubleClick, e); }
    // The wheel reaction has its own signature, so it cannot go through `call` and checks itself.
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override
    {
        if (onMouseWheelMove)
            onMouseWheelMove (e, wheel);
    }

private:
    // An empty function is skipped, so an unset reaction does nothing instead of throwing
    // `std::bad_function_call`.
    static void call (const std::function<void (const juce::MouseEvent&)>& f, const juce::MouseEvent& e)
    {
        if (f)
            f (e);
    }
};

} // namespace quorvane
