/*
 * Turns command-line words into a RenderOptions value and writes the help text. parseOptions walks
 * the words once: flags set a field, options with values take the next word and check it at once,
 * and any other word is kept as a file name. The first problem returns a Failure with the usage
 * exit code. Combinations and the number of file names are checked only after the walk, so option
 * order does not matter, except that a later value of the same option wins; --solo and --mute
 * accumulate instead. getUsage builds its text from the same gain limits the parser checks.
 */
#include "RenderOptions.h"

#include "core/AppDefines.h"

#include <cmath>

namespace quorvane::render
{

namespace
{
// Rounds the limits for display only; the --gain check compares against the unrounded values.
juce::String gainRangeText()
{
    return juce::String (juce::roundToInt (AppDefines::masterGainDecibelFloor)) + " to "
         + juce::String (juce::roundToInt (AppDefines::masterGainDecibelCeiling));
}

// Every parse error shares exit code 2 and ends by pointing at --help.
Failure usage (const juce::String& message)
{
    return { exitUsage, message + " (see --help)" };
}

// The character filter turns away words such as 'inf', 'nan' or '0x10' before conversion. isfinite
// then refuses a value that overflows, such as '1e999'. Surrounding spaces are allowed.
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

// Splits on commas, trims, and drops empty pieces: ' C, ,LFE ' gives C and LFE. No quote
// characters are recognised.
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

    // Each word is tested against the options in turn. The lambdas below see the loop index by
    // reference, so a value taken by one option is skipped by the loop.
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        // Moves the loop index past the value so it is not read again as an option or file name.
        // Any next word is taken, so '--gain -6' reads -6. Returns nothing when the option is the
        // last word.
        const auto takeValue = [&] () -> std::optional<juce::String>
        {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };

        // Used when the option is the last word, or, for the path and layout options, when its
        // value is empty.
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
        else if (arg == "--no-tail")
        {
            options.renderTail = false;
        }
        else if (arg == "--ignore-channel-mask")
        {
            options.ignoreChannelMask = true;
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
            // Only an empty name is refused here; the name is matched against the plug-in's
            // layouts later, by findLayout, once the plug-in is loaded.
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
            // The range comes from AppDefines, the same limits gainRangeText prints.
            if (! number || *number < AppDefines::masterGainDecibelFloor || *number > AppDefines::masterGainDecibelCeiling)
                return usage ("--gain must be a number of decibels from " + gainRangeText() + ", not '" + *value + "'");
            options.gainDecibels = static_cast<float> (*number);
        }
        else if (arg == "--render")
        {
            const auto value = takeValue();
            if (! value)
                return needsValue (arg);
            // Only the exact lowercase words are accepted: 'On' or '1' is an error.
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
            // Labels are checked against the layout later, in resolveActivity; here only an empty
            // list is refused. Repeated options add to the same list, so '--mute C --mute LFE'
            // mutes both.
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
            // Whole numbers written with a decimal point pass: '512.0' gives 512, while '512.5' is
            // refused.
            if (! number || *number != std::floor (*number) || *number < 16 || *number > 8192)
                return usage ("--block-size must be a whole number from 16 to 8192, not '" + *value + "'");
            options.blockSize = static_cast<int> (*number);
        }
        else if (arg == "--bits")
        {
            const auto value = takeValue();
            if (! value)
                return needsValue (arg);
            // An exact text comparison, so '24.0' or '+24' is refused.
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
        else if (arg == "--hrtf" || arg == "--headphone-eq")
        {
            const auto value = takeValue();
            if (! value || value->isEmpty())
                return needsValue (arg);
            (arg == "--hrtf" ? options.hrtf : options.headphoneEq) = workingDirectory.getChildFile (*value);
        }
        else if (arg == "--head-yaw" || arg == "--head-pitch" || arg == "--head-roll")
        {
            const auto value = takeValue();
            if (! value)
                return needsValue (arg);
            // Pitch has its own limit, and yaw and roll each have theirs. These are the same
            // limits HeadTrajectory::parse applies to each line of a trajectory.
            const auto limit = arg == "--head-pitch" ? pitchLimit : (arg == "--head-yaw" ? yawLimit : rollLimit);
            const auto number = parseNumber (*value);
            if (! number || std::abs (*number) > limit)
                return usage (arg + " must be a number of degrees from " + juce::String (-limit, 0) + " to " + juce::String (limit, 0) + ", not '" + *value + "'");
            // Each angle option sets one field and keeps the others, which start from a default
            // HeadPose. '--head-yaw 30 --head-pitch 10' gives yaw 30, pitch 10 and the default
            // roll.
            auto pose = options.headPose.value_or (HeadPose {});
            (arg == "--head-yaw" ? pose.yaw : (arg == "--head-pitch" ? pose.pitch : pose.roll)) = static_cast<float> (*number);
            options.headPose = pose;
        }
        else if (arg == "--head-trajectory")
        {
            const auto value = takeValue();
            if (! value || value->isEmpty())
                return needsValue (arg);
            // Only the path is stored; run reads and parses the file, and its problems exit with
            // code 3.
            options.headTrajectory = workingDirectory.getChildFile (*value);
        }
        else if (arg == "--channels")
        {
            const auto value = takeValue();
            if (! value)
                return needsValue (arg);
            const auto number = parseNumber (*value);
            // As with --block-size, a whole value written as '12.0' is accepted.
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
            // Fractional rates are allowed; only the range is checked.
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

    // --help returns before the remaining checks, so it succeeds whatever else is on the line; run
    // then prints the usage.
    if (options.help)
        return options;

    // An unset path is the default juce::File, so any --head-trajectory together with any angle
    // option is refused.
    if (options.headPose && options.headTrajectory != juce::File())
        return usage ("--head-trajectory moves the head; it cannot be combined with --head-yaw, --head-pitch or --head-roll");

    // --list-layouts takes precedence over --make-demo when both are given. It expects no file
    // names, --make-demo expects one, and rendering expects two.
    const auto expected = options.listLayouts ? 0 : (options.makeDemo ? 1 : 2);
    if (positional.size() != expected)
    {
        if (options.listLayouts)
            return usage ("--list-layouts takes no file names");
        if (options.makeDemo)
            return usage ("--make-demo needs exactly one output file");
        return usage ("expected an input and an output file");
    }

    // With --list-layouts, input and output stay default; run does not use them in that mode.
    if (options.makeDemo)
    {
        options.output = workingDirectory.getChildFile (positional[0]);
    }
    else if (! options.listLayouts)
    {
        // Relative names are resolved against the workingDirectory argument, not read from the
        // process here.
        options.input = workingDirectory.getChildFile (positional[0]);
        options.output = workingDirectory.getChildFile (positional[1]);
    }

    return options;
}

juce::String getUsage()
{
    // The numbers in this text restate values used elsewhere: the -120 dBFS, 100 ms and 10 s of
    // the tail in Renderer.cpp, the option ranges in parseOptions, and the defaults and exit codes
    // in RenderOptions.h. Changing one means changing the text.
    return R"(zem-render: renders a loudspeaker mix (a multichannel WAV file) to binaural stereo through the
)" + juce::String (AppDefines::pluginName) + R"( plug-in, hosted as a DAW hosts it.

usage:
  zem-render [options] INPUT.wav OUTPUT.wav
  zem-render --list-layouts [--plugin PATH]
  zem-render --make-demo OUTPUT.wav [--channels N] [--sample-rate HZ] [--bits 32|24] [--force]

Channel v of the input feeds speaker v of the layout, in the order --list-layouts shows, unless
the file carries a channel mask (WAVE_FORMAT_EXTENSIBLE). Then its channels carry the mask's
speakers in the mask's order (FL FR FC LFE BL BR FLC FRC BC SL SR TC TFL TFC TFR TBL TBC TBR), and
each goes to the layout's speaker of the same tier (ear level, above, overhead, LFE) nearest in
azimuth, taken from the plug-in's speaker catalogue: FL=L30 FR=R30 FC=C LFE=LFE BL=BL135
BR=BR135 FLC=FLc22p5 FRC=FRc22p5 BC=BC180 SL=SL90 SR=SR90 TC=TpC TFL=TpFL45 TFC=TpFC TFR=TpFR45
TBL=TpBL135 TBC=TpBC180 TBR=TpBR135. So a 7.1 file (FL FR FC LFE BL BR SL SR) reaches "7.1ch"
(L30 R30 C LFE Lss110 Rss110 Lrs150 Rrs150) with its sides on Lss110/Rss110 and its backs on
Lrs150/Rrs150. A mask is refused (exit 3) when a channel has no position or no speaker of its
tier, is equally near two speakers, or shares a speaker with another channel, or when a speaker
gets no channel. A mask of 0, or none, keeps the plain order.

options:
  --layout NAME      loudspeaker layout: its name, or a unique part of it ignoring case and
                     punctuation ("7.1.4ch tp 30"). Default: the one layout with as many
                     speakers as the input has channels.
  --gain DB          master gain, )" + gainRangeText() + R"( dB (default 0)
  --render on|off    binaural rendering (default on); off passes the first two channels
  --solo LABELS      speakers to hear alone, comma-separated labels (e.g. C,LFE)
  --mute LABELS      speakers to silence, comma-separated labels
  --hrtf FILE.sofa   render through this HRTF set (a SOFA file of one listener's measurements)
                     instead of the built-in one
  --headphone-eq FILE  fold this headphone correction into the rendering: parametric text
                     ("Preamp: -6 dB", "Filter 1: ON PK Fc 105 Hz Gain -2.3 dB Q 0.7", ...) or an
                     FIR in a WAV file (one channel for both ears, or left and right)
  --head-yaw DEG, --head-pitch DEG, --head-roll DEG
                     follow the listener's head, held still at this pose: yaw -180 to 180
                     (positive to the right: at 30 the listener faces R30), pitch -90 to 90
                     (positive up), roll -180 to 180 (positive towards the right ear); the
                     angles not given are 0
  --head-trajectory FILE.csv  follow a moving head: one "time,yaw,pitch,roll" line per pose
                     (seconds, degrees); the angles move linearly in between (yaw and roll the
                     shorter way round), and hold before the first line and after the last
  --block-size N     samples per processing block, 16 to 8192 (default 512)
  --bits 32|24       output as 32-bit float (default) or 24-bit integer samples
  --no-tail          end the output with the input instead of rendering the room's decay
  --ignore-channel-mask  feed channel v to speaker v whatever the file's channel mask says
  --force            replace OUTPUT if it exists
  --plugin PATH      the .vst3 bundle to use (default: the one built with this program)
  --quiet            no progress bar
  --channels N       --make-demo: number of channels, 1 to 24 (default 12, a 7.1.4 mix)
  --sample-rate HZ   --make-demo: sample rate (default 48000)
  -h, --help         this text

The sample rate is the input's. After the input ends, silence is rendered until the output has
stayed below -120 dBFS for 100 ms (at most 10 s), and the output ends with its last sample above
-120 dBFS: the room's decay (about 170 ms) is kept, trailing silence is not. With --no-tail, or
when nothing rings on, the output has the input's length. It is written to a temporary file next
to OUTPUT and renamed when complete, so no half-written OUTPUT is ever left behind.

--hrtf and --headphone-eq are checked before anything is rendered, by the plug-in's own code:
a file that is missing, unreadable, not a usable SOFA set or not a correction stops the run
(exit 3) with the reason. Otherwise they go into the plug-in's state as a project carries them,
and the plug-in makes its responses from them before the first sample is rendered.

With a head pose or trajectory the plug-in's "Head Tracking" is on and its "Head Yaw", "Head
Pitch" and "Head Roll" are set before each block, as a host plays their automation; the plug-in
first makes the early responses of its grid of directions (some seconds, once per run).

exit codes: 0 done; 2 bad usage, unknown or ambiguous layout, unknown speaker label; 3 input
missing, unreadable, truncated (its data chunk promises more than the file holds), not a WAV
file, too few channels, a channel mask that does not fit the layout, an HRTF file or
headphone correction that cannot be used, or a head trajectory that cannot be read (the line
and the problem are named); 4 output is the input,
exists, or cannot be written; 5 the plug-in cannot be loaded or does not become ready; 130
interrupted.
)";
}

} // namespace quorvane::render
