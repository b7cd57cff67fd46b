#pragma once

#include "model/HeadPose.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <variant>

namespace quorvane::render
{

/** Exit codes, one per kind of failure, so that scripts can tell them apart. */
enum ExitCode
{
    exitOk = 0,
    exitUsage = 2,  ///< bad option or value, unknown or ambiguous layout, unknown speaker label
    exitInput = 3,  ///< input missing, unreadable, truncated, not a WAV file, too few channels, a
                    ///< channel mask that does not fit the layout, or an HRTF file or headphone
                    ///< correction that cannot be used
    exitOutput = 4, ///< output is the input, exists without --force, or cannot be written
    exitPlugin = 5, ///< the plug-in cannot be loaded or does not become ready
    exitAborted = 130
};

struct RenderOptions
{
    juce::File input;
    juce::File output;
    juce::File plugin;
    juce::File hrtf;        ///< a listener's own HRTF set (SOFA); none: the built-in set
    juce::File headphoneEq; ///< a headphone correction (parametric text or FIR WAV); none: no correction
    std::optional<juce::String> layout;
    std::optional<HeadPose> headPose; ///< --head-yaw/--head-pitch/--head-roll: the head held still there, tracking on
    juce::File headTrajectory;        ///< --head-trajectory: a moving head (HeadTrajectory), tracking on
    float gainDecibels = 0.0f;
    bool renderingOn = true;
    juce::StringArray solo;
    juce::StringArray mute;
    int blockSize = 512;
    int bitsPerSample = 32;
    bool renderTail = true;
    bool ignoreChannelMask = false;
    bool force = false;
    bool quiet = false;

    bool listLayouts = false;
    bool makeDemo = false;
    int demoChannels = 12;
    double demoSampleRate = 48000.0;
    bool help = false;
};

/** An error meant for the user: one line, and the exit code that goes with it. */
struct Failure
{
    ExitCode code;
    juce::String message;
};

/** Parses the command line (without the program name). Relative paths are taken from
    `workingDirectory`. */
std::variant<RenderOptions, Failure> parseOptions (const juce::StringArray& args,
                                                   const juce::File& workingDirectory,
                                                   const juce::File& defaultPlugin);

juce::String getUsage();

} // namespace quorvane::render
