#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace quorvane
{

/** Writes a property of the processor's "ConfigState" tree. The processor does it under the lock
    that its state save and restore hold, so a host saving the project on its own thread never
    reads the tree while the editor changes it. Message thread. */
class IConfigStateController
{
public:
    virtual ~IConfigStateController() = default;
    virtual void setConfigStateProperty (const juce::Identifier& property, const juce::var& value) = 0;
};

} // namespace quorvane
