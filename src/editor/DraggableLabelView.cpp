/*
 * Turns a parameter read-out into a control. The label shows the parameter's text, and a mouse
 * listener on the label turns presses, drags and wheel events into writes through
 * `setParameterAsGesture`. Parameter changes from any thread only raise `parameterMoved`, and the
 * 30 Hz timer refreshes the text on the message thread.
 */
#include "editor/DraggableLabelView.h"

#include "editor/ParameterGesture.h"

#include <EditorPalette.h>

namespace quorvane
{

namespace
{
const juce::Colour colReadOut { palette::common_INDICATOR };
constexpr double pixelsForWholeRange = 200.0;
constexpr int parameterPollHz = 30;
} // namespace

DraggableLabelView::DraggableLabelView (juce::AudioProcessorValueTreeState& tree, juce::Identifier id)
    : parameterID (std::move (id)),
      apvts (tree),
      parameter (*tree.getParameter (parameterID.toString()))
{
    apvts.addParameterListener (parameterID.toString(), this);

    addAndMakeVisible (label);
    // The label fills the view, so it receives the mouse events; `false` leaves out events of the
    // label's children.
    label.addMouseListener (&mouseListener, false);
    label.setColour (juce::Label::textColourId, colReadOut);
    label.setJustificationType (juce::Justification::centred);

    mouseListener.onMouseDown = [this] (const juce::MouseEvent& e)
    {
        // Stores the normalised value; with Command held, the drag starts from the default
        // instead.
        valueAtDragStart = e.mods.isCommandDown() ? parameter.getDefaultValue() : parameter.getValue();
    };
    mouseListener.onMouseDrag = [this] (const juce::MouseEvent& e)
    {
        // Dragging upward gives a negative distance, hence the negative divisor. Example: a drag
        // starting at 0.5 and moved 50 pixels up gives -50 / -200 = +0.25, so 0.75, and the result
        // is clamped to 0…1.
        const auto value = static_cast<double> (valueAtDragStart.load()) + e.getDistanceFromDragStartY() / -pixelsForWholeRange;
        setParameterValueNotifyingHost (static_cast<float> (juce::jlimit (0.0, 1.0, value)));
    };
    mouseListener.onMouseWheelMove = [this] (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
    {
        // Each wheel event starts from the parameter's current value, not from a stored start.
        setParameterValueNotifyingHost (applyWheel (parameter.getValue(), wheel));
    };

    // Shows the current text at once, since the timer only updates after a change.
    updateLabelStatus();
    startTimerHz (parameterPollHz);
}

DraggableLabelView::~DraggableLabelView()
{
    // The timer and both listeners are detached before the members they use are destroyed.
    stopTimer();
    label.removeMouseListener (&mouseListener);
    apvts.removeParameterListener (parameterID.toString(), this);
}

void DraggableLabelView::updateLabelStatus()
{
    label.setText (parameter.getCurrentValueAsText(), juce::dontSendNotification);
}

void DraggableLabelView::setParameterValueNotifyingHost (float value)
{
    setParameterAsGesture (parameter, value);
}

void DraggableLabelView::resized()
{
    label.setBounds (getLocalBounds());
}

void DraggableLabelView::parameterChanged (const juce::String& id, float)
{
    if (parameterID == juce::StringRef (id))
        parameterMoved = true;
}

void DraggableLabelView::timerCallback()
{
    // `exchange` reads and clears the flag in one step, so a change arriving after it is not lost.
    // Several changes between ticks become one update.
    if (parameterMoved.exchange (false))
        updateLabelStatus();
}

} // namespace quorvane
