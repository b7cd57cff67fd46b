#include "RenderOptions.h"

#include <cmath>

namespace quorvane::render
{

namespace
{
Failure usage (const juce::String& message)
{
    return { exitUsage, message + " (see --help)" };
}

std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.-+eE"))
        return std::nullopt;

    const auto value = trimmed.getDoubleValue();
    if (! std::isfinite (value))
        return std::nullopt;

    return value;
}

juce::StringArray parseLabels (const juce::String& text)
{
    juce::StringArray labels;
    labels.addTokens (text, ",", {});
    labels.trim();
    labels.removeEmptyStrings();
    return labels;
}
} // namespace

std::variant<RenderOptions, Failure> parseOptions (const juce::StringArray& args,
                                                   const juce::File& workingDirectory,
                                                   const juce::File& defaultPlugin)
{
    RenderOptions options;
    options.plugin = defaultPlugin;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        const auto takeValue = [&] () -> std::optional<juce::String>
        {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };

        const auto needsValue = [&] (const juce::String& name) { return usage ("option " + name + " needs a value"); };

        if (arg == "-h" || arg == "--help")
        {
            options.help = true;
        }
        else if (arg == "--force")
        {
            options.force = true;
        }
        else if (arg == "--quiet")
        {
            options.quiet = true;
        }
        else if (arg == "--list-layouts")
        {
            options.listLayouts = true;
        }
        else if (arg == "--make-demo")
        {
            options.makeDemo = true;
        }
        else if (arg == "--layout")
        {
            const auto value = takeValue();
            if (! value || value->isEmpty())
                return needsValue (arg);
            options.layout = *value;
        }
        else if (arg == "--gain")
        {
            const auto value = takeValue();
            if (! value)
                return needsValue (arg);
            const auto number = parseNumber (*value);
            if (! number || *number < -48.0 || *number > 12.0)
                return usage ("--gain must be a number of decibels from -48 to 12, not '" + *value + "'");
            options.gainDecibels = static_cast<float> (*number);
        }
        else if (arg == "--render")
        {
            const auto value = takeValue();
            if (! value)
                return needsValue (arg);
            if (*value == "on")
                options.renderingOn = true;
            else if (*value == "off")
                options.renderingOn = false;
            else
                return usage ("--render must be 'on' or 'off', not '" + *value + "'");
        }
        else if (arg == "--solo" || arg == "--mute")
        {
            const auto value = takeValue();
            if (! value)
                return needsValue (arg);
            const auto labels = parseLabels (*value);
            if (labels.isEmpty())
                return usage (arg + " needs at least one speaker label");
            (arg == "--solo" ? options.solo : options.mute).addArray (labels);
        }
        else if (arg == "--block-size")
        {
            const auto value = takeValue();
            if (! value)
                return needsValue (arg);
            const auto number = parseNumber (*value);
            if (! number || *number != std::floor (*number) || *number < 16 || *number > 8192)
                return usage ("--block-size must be a whole number from 16 to 8192, not '" + *value + "'");
            options.blockSize = static_cast<int> (*number);
        }
        else if (arg == "--bits")
        {
            const auto value = takeValue();
            if (! value)
                return needsValue (arg);
            if (*value != "32" && *value != "24")
                return usage ("--bits must be 32 (float) or 24, not '" + *value + "'");
            options.bitsPerSample = value->getIntValue();
        }
        else if (arg == "--plugin")
        {
            const auto value = takeValue();
            if (! value || value->isEmpty())
                return needsValue (arg);
            options.plugin = workingDirectory.getChildFile (*value);
        }
        else if (arg == "--channels")
        {
            const auto value = takeValue();
            if (! value)
                return needsValue (arg);
            const auto number = parseNumber (*value);
            if (! number || *number != std::floor (*number) || *number < 1 || *number > 24)
                return usage ("--channels must be a whole number from 1 to 24, not '" + *value + "'");
            options.demoChannels = static_cast<int> (*number);
        }
        else if (arg == "--sample-rate")
        {
            const auto value = takeValue();
            if (! value)
                return needsValue (arg);
            const auto number = parseNumber (*value);
            if (! number || *number < 8000.0 || *number > 384000.0)
                return usage ("--sample-rate must be from 8000 to 384000, not '" + *value + "'");
            options.demoSampleRate = *number;
        }
        else if (arg.startsWith ("-") && arg != "-")
        {
            return usage ("unknown option '" + arg + "'");
        }
        else
        {
            positional.add (arg);
        }
    }

    if (options.help)
        return options;

    const auto expected = options.listLayouts ? 0 : (options.makeDemo ? 1 : 2);
    if (positional.size() != expected)
    {
        if (options.listLayouts)
            return usage ("--list-layouts takes no file names");
        if (options.makeDemo)
            return usage ("--make-demo needs exactly one output file");
        return usage ("expected an input and an output file");
    }

    if (options.makeDemo)
    {
        options.output = workingDirectory.getChildFile (positional[0]);
    }
    else if (! options.listLayouts)
    {
        options.input = workingDirectory.getChildFile (positional[0]);
        options.output = workingDirectory.getChildFile (positional[1]);
    }

    return options;
}

juce::String getUsage()
{
    return R"(zem-render: renders a loudspeaker mix (a multichannel WAV file) to binaural stereo through the
ZEM Processor Quintar plug-in, hosted as a DAW hosts it.

usage:
  zem-render [options] INPUT.wav OUTPUT.wav
  zem-render --list-layouts [--plugin PATH]
  zem-render --make-demo OUTPUT.wav [--channels N] [--sample-rate HZ] [--bits 32|24] [--force]

Channel v of the input feeds speaker v of the layout, in the order --list-layouts shows.

options:
  --layout NAME      loudspeaker layout: its name, or a unique part of it ignoring case and
                     punctuation ("7.1.4ch tp 30"). Default: the one layout with as many
                     speakers as the input has channels.
  --gain DB          master gain, -48 to 12 dB (default 0)
  --render on|off    binaural rendering (default on); off passes the first two channels
  --solo LABELS      speakers to hear alone, comma-separated labels (e.g. C,LFE)
  --mute LABELS      speakers to silence, comma-separated labels
  --block-size N     samples per processing block, 16 to 8192 (default 512)
  --bits 32|24       output as 32-bit float (default) or 24-bit integer samples
  --force            replace OUTPUT if it exists
  --plugin PATH      the .vst3 bundle to use (default: the one built with this program)
  --quiet            no progress bar
  --channels N       --make-demo: number of channels, 1 to 24 (default 12, a 7.1.4 mix)
  --sample-rate HZ   --make-demo: sample rate (default 48000)
  -h, --help         this text

The sample rate is the input's. The output has the input's length. It is written to a temporary
file next to OUTPUT and renamed when complete, so no half-written OUTPUT is ever left behind.

exit codes: 0 done; 2 bad usage, unknown or ambiguous layout, unknown speaker label; 3 input
missing, unreadable, not a WAV file or too few channels; 4 output is the input, exists, or cannot
be written; 5 the plug-in cannot be loaded or does not become ready; 130 interrupted.
)";
}

} // namespace quorvane::render
