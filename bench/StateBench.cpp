// How soon a state the host sets is in force, on the plug-in's message thread and on another.
//
//   StateSetOnTheMessageThread     ms_to_in_force: from the call to its return; everything is in
//                                  force when it returns.
//   StateSetOnAnotherThread        ms_in_call: the call itself, after which parameter values and
//                                  solo/mute are in force; ms_to_trees: from its return until the
//                                  message thread has restored the value trees too (the skin).

#include "core/ParameterIds.h"
#include "core/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace
{
using namespace quorvane;
using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

/** Two saved states that differ in every part, to alternate between. */
std::pair<juce::MemoryBlock, juce::MemoryBlock> twoStates()
{
    juce::MemoryBlock a, b;
    AudioPluginAudioProcessor source;
    source.getStateInformation (a);
    source.configState.setProperty (ConfigStateProperties::isDark, true, nullptr);
    source.getApvtsManager().setParameterWithChoice (ParameterIds::channelConfig, juce::String ("7.1ch"));
    source.getApvtsManager().setParameterWithRangedValue (ParameterIds::masterGain, -7.5f);
    source.getStateInformation (b);
    return { a, b };
}

void StateSetOnTheMessageThread (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto [light, dark] = twoStates();
    AudioPluginAudioProcessor processor;
    double total = 0.0;
    bool toDark = true;

    for (auto _ : state)
    {
        const auto& block = toDark ? dark : light;
        const auto start = Clock::now();
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        total += msSince (start);
        if (static_cast<bool> (processor.configState[ConfigStateProperties::isDark]) != toDark)
            state.SkipWithError ("not in force when the call returned");
        toDark = ! toDark;
    }

    state.counters["ms_to_in_force"] = total / static_cast<double> (state.iterations());
}

void StateSetOnAnotherThread (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto [light, dark] = twoStates();
    AudioPluginAudioProcessor processor;
    double inCall = 0.0, toTrees = 0.0, worstToTrees = 0.0;
    bool toDark = true;

    for (auto _ : state)
    {
        const auto& block = toDark ? dark : light;
        Clock::time_point returned;
        std::thread ([&]
        {
            const auto start = Clock::now();
            processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
            returned = Clock::now();
            inCall += std::chrono::duration<double, std::milli> (returned - start).count();
        }).join();

        while (static_cast<bool> (processor.configState[ConfigStateProperties::isDark]) != toDark)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        const auto trees = msSince (returned);
        toTrees += trees;
        worstToTrees = std::max (worstToTrees, trees);
        toDark = ! toDark;
    }

    const auto n = static_cast<double> (state.iterations());
    state.counters["ms_in_call"] = inCall / n;
    state.counters["ms_to_trees"] = toTrees / n;
    state.counters["ms_to_trees_max"] = worstToTrees;
}
} // namespace

BENCHMARK (StateSetOnTheMessageThread)->Iterations (200)->Unit (benchmark::kMillisecond);
BENCHMARK (StateSetOnAnotherThread)->Iterations (200)->Unit (benchmark::kMillisecond);
