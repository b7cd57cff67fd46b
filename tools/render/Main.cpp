/*
 * Entry point of the command-line renderer. It starts JUCE's message-thread machinery and routes
 * SIGINT and SIGTERM to a flag. It turns the arguments into options, with the built-in plug-in
 * bundle as the default. Then it either prints a parse failure and returns its exit code, or hands
 * the options and the flag to run.
 */
#include "RenderOptions.h"
#include "Renderer.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <iostream>

#ifndef QUORVANE_VST3_BUNDLE_PATH
 #error "QUORVANE_VST3_BUNDLE_PATH must name the built plug-in bundle"
#endif

namespace
{
std::atomic<bool> abortRequested { false };

extern "C" void onSignal (int)
{
    abortRequested = true;
}
} // namespace

int main (int argc, char** argv)
{
    // Hosting a VST3 plug-in needs JUCE's message thread, which is this one.
    juce::ScopedJuceInitialiser_GUI juce;

    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    auto parsed = quorvane::render::parseOptions (args, juce::File::getCurrentWorkingDirectory(), juce::File (QUORVANE_VST3_BUNDLE_PATH));

    if (auto* failure = std::get_if<quorvane::render::Failure> (&parsed))
    {
        std::cerr << "zem-render: error: " << failure->message << std::endl;
        return failure->code;
    }

    return quorvane::render::run (std::get<quorvane::render::RenderOptions> (parsed), abortRequested);
}
