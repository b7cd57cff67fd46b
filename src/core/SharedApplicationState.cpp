/*
 * Keeps at most one shared object per process: a mutex guards a weak pointer, so getInstance()
 * hands back the live object or builds a new one, and getInstanceWithoutCreation() only looks.
 * Building it installs the look-and-feel as JUCE's default, and destroying it removes that
 * default.
 */
#include "core/SharedApplicationState.h"

#include "editor/ZemLookAndFeel.h"

#include <BinaryData.h>

namespace quorvane
{

namespace
{
std::mutex mtxForSharedApplicationState;
}

std::weak_ptr<SharedApplicationState> SharedApplicationState::instance;

std::shared_ptr<SharedApplicationState> SharedApplicationState::getInstance()
{
    const std::lock_guard<std::mutex> lock (mtxForSharedApplicationState);

    if (auto existing = instance.lock())
        return existing;

    // The constructor is private, so std::make_shared cannot reach it and the object is built with
    // new.
    std::shared_ptr<SharedApplicationState> created (new SharedApplicationState());
    instance = created;
    return created;
}

std::shared_ptr<SharedApplicationState> SharedApplicationState::getInstanceWithoutCreation()
{
    const std::lock_guard<std::mutex> lock (mtxForSharedApplicationState);
    return instance.lock();
}

SharedApplicationState::SharedApplicationState()
    : lookAndFeel (std::make_unique<ZemLookAndFeel>())
{
    lookAndFeel->setDefaultSansSerifTypeface (juce::Typeface::createSystemTypefaceFor (BinaryData::RobotoMedium_ttf,
                                                                                       static_cast<size_t> (BinaryData::RobotoMedium_ttfSize)));
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());
}

SharedApplicationState::~SharedApplicationState()
{
    // The destructor body runs before lookAndFeel is destroyed, so JUCE never points its default
    // at a freed object.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

} // namespace quorvane
