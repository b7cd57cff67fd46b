#pragma once

#include <memory>
#include <mutex>

namespace quorvane
{

class ZemLookAndFeel;

/** What every plug-in instance in one process shares: the look-and-feel, with the embedded
    Roboto Medium as its sans-serif typeface, installed as JUCE's default so that every editor of
    every instance draws with it. Held only through the shared pointers that getInstance() hands
    out; the last instance to let go destroys it and leaves JUCE with no default look-and-feel. */
class SharedApplicationState
{
public:
    /** The current object, created if there is none. Any thread. */
    static std::shared_ptr<SharedApplicationState> getInstance();
    /** The current object, or empty; never creates one. Any thread. */
    static std::shared_ptr<SharedApplicationState> getInstanceWithoutCreation();

    ~SharedApplicationState();

    ZemLookAndFeel& getLookAndFeel() { return *lookAndFeel; }

    SharedApplicationState (const SharedApplicationState&) = delete;
    SharedApplicationState& operator= (const SharedApplicationState&) = delete;

private:
    SharedApplicationState();

    std::unique_ptr<ZemLookAndFeel> lookAndFeel;

    static std::weak_ptr<SharedApplicationState> instance;
};

} // namespace quorvane
