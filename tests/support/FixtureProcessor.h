#pragma once

#include "core/ApvtsManager.h"
#include "core/IAudioStateProvider.h"
#include "engine/ProcessorBase.h"

#include <memory>

namespace quorvane::test
{

/** Stands in for the plug-in processor where the engine needs an owner: it owns the parameters
    (in the order the engine relies on) and reports its audio set-up. */
class FixtureProcessor final : public ProcessorBase,
                               public IAudioStateProvider
{
public:
    explicit FixtureProcessor (int numInputs = 2, int numOutputs = 2);

    ApvtsManager& getApvtsManager() { return *apvtsManager; }

    /** Sets a parameter the way a host would, by its own-range value. */
    void setRanged (const juce::String& id, float value);
    void setLayout (const juce::String& layoutName);

    double getCurrentSampleRate() const override { return getSampleRate(); }
    int getCurrentBlockSize() const override { return getBlockSize(); }
    juce::AudioProcessor::BusesLayout getBusesLayout() const override { return juce::AudioProcessor::getBusesLayout(); }

private:
    std::unique_ptr<ApvtsManager> apvtsManager;
};

} // namespace quorvane::test
