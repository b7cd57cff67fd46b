/*
 * Tests the command-line renderer by launching the built executable as a child process on WAV
 * files written into a temporary folder, then reading back what it wrote. The helpers write WAV
 * files either through JUCE's writer or byte by byte, so a test can set the header's channel mask
 * and data size. Other helpers read files back, fill channels with seeded noise and measure how
 * far two buffers differ. The RendererCli fixture builds a folder of usable and unusable inputs in
 * SetUp and deletes it in TearDown, and its snapshot lets the table of bad invocations show that a
 * failed run changes no file. The remaining tests render real inputs and compare the results: head
 * tracking, gain and mute, the room's tail, channel masks and the demo generator.
 */
#include "HostTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <limits>
#include <optional>
#include <string_view>

#ifndef QUORVANE_RENDER_PATH
 #error "QUORVANE_RENDER_PATH must name the built renderer"
#endif

namespace quorvane::test
{
namespace
{

// Runs the renderer with the given arguments and returns runProgram's result, whose exitCode and
// output the tests inspect.
RunResult runRenderer (const juce::StringArray& args)
{
    // The executable comes first, so the test's arguments follow it as the program's own
    // arguments.
    juce::StringArray command { QUORVANE_RENDER_PATH };
    command.addArray (args);
    // Following a head first makes the early responses of its grid: a minute or more under the
    // sanitizers, with another test doing the same beside it.
    return runProgram (command, 540000);
}

// Fills each channel with noise of at most ±0.05 (0.1 × (r − 0.5)) from a generator seeded with 1,
// so every run writes the same samples.
void writeWav (const juce::File& file, int numChannels, double seconds, double sampleRate = 48000.0)
{
    // The length is truncated to whole frames: 0.5 s at 48000 Hz gives 24000 frames.
    juce::AudioBuffer<float> buffer (numChannels, static_cast<int> (seconds * sampleRate));
    juce::Random random (1);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.1f * (random.nextFloat() - 0.5f));

    // The writer completes the file's header when the unique_ptr destroys it at the end of the
    // function.
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), sampleRate,
                                                                                           static_cast<unsigned int> (numChannels), 32, {}, 0));
    // ASSERT_NE in a void helper returns early on failure, so nothing is written through a null
    // writer.
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

/** A 32-bit float WAV written byte by byte, so that the test decides the header: with a channel
    mask (WAVE_FORMAT_EXTENSIBLE) or without, and a data size that may promise more frames than
    the file holds. */
void writeRawWav (const juce::File& file, const juce::AudioBuffer<float>& audio, std::optional<juce::uint32> channelMask,
                  int declaredFrames = -1, double sampleRate = 48000.0)
{
    const auto channels = audio.getNumChannels();
    const auto frames = audio.getNumSamples();
    const auto blockAlign = channels * 4;
    // A plain float format chunk is 16 bytes. The extensible one adds 24 bytes: the extension
    // size, valid bits, the mask and a 16-byte sub-format.
    const auto fmtSize = channelMask ? 40 : 16;
    // Example for truncated.wav: 2 channels give blockAlign 8, and 24000 declared frames give
    // dataSize 192000, while only 12000 frames (96000 bytes) follow.
    const auto dataSize = (declaredFrames >= 0 ? declaredFrames : frames) * blockAlign;

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size counts "WAVE" (4), the fmt chunk header (8), its body, the data chunk header
    // (8) and the data. For a plain stereo file of 4800 frames that is 4 + 8 + 16 + 8 + 38400.
    out.writeInt (4 + 8 + fmtSize + 8 + dataSize);
    // One 8-byte write gives both the RIFF form type and the fmt chunk's id.
    out.write ("WAVEfmt ", 8);
    out.writeInt (fmtSize);
    // JUCE's writeShort and writeInt write little-endian, as RIFF requires. The tag is 3 for plain
    // float and 0xfffe for the extensible form.
    out.writeShort (static_cast<short> (channelMask ? 0xfffe : 3));
    out.writeShort (static_cast<short> (channels));
    out.writeInt (static_cast<int> (sampleRate));
    // Byte rate is frames per second times bytes per frame, e.g. 48000 × 8 = 384000 for stereo.
    out.writeInt (static_cast<int> (sampleRate) * blockAlign);
    out.writeShort (static_cast<short> (blockAlign));
    out.writeShort (32);
    if (channelMask)
    {
        // Extension size, then 32 valid bits per sample, then the mask exactly as given, then the
        // 16-byte sub-format identifier.
        out.writeShort (22);
        out.writeShort (32);
        out.writeInt (static_cast<int> (*channelMask));
        const unsigned char floatSubFormat[] { 3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        out.write (floatSubFormat, sizeof (floatSubFormat));
    }
    out.write ("data", 4);
    // The declared size goes here, not the number of bytes that follow, which is how a file can
    // promise more frames than it holds.
    out.writeInt (dataSize);
    // Samples are interleaved: every channel of frame i comes before frame i + 1.
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
            out.writeFloat (audio.getSample (ch, i));

    // The whole file is written from memory in one step, replacing any file already at that path.
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
}

// Returns an empty buffer with no channels when the file cannot be opened as WAV, so callers'
// channel-count checks fail instead of dereferencing null.
juce::AudioBuffer<float> readWav (const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (file), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    // Reads every frame from the start of the file into the buffer from its first sample, using
    // both the left and right source flags.
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

/** Noise in the given channels (each its own), silence elsewhere. */
juce::AudioBuffer<float> noiseIn (int numChannels, int numSamples, std::initializer_list<int> channels)
{
    // Channels not listed stay at zero after clear().
    juce::AudioBuffer<float> audio (numChannels, numSamples);
    audio.clear();
    for (auto ch : channels)
    {
        // Each listed channel is seeded with its own index plus 7, so listed channels differ from
        // one another but repeat from run to run. Amplitude is at most ±0.1.
        juce::Random random (ch + 7);
        for (int i = 0; i < numSamples; ++i)
            audio.setSample (ch, i, 0.2f * (random.nextFloat() - 0.5f));
    }
    return audio;
}

// Returns the largest absolute difference between any two matching samples.
float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();

    float largest = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
    return largest;
}

// The 7.1 channel mask of WAVE order: FL FR FC LFE BL BR SL SR, backs before sides.
constexpr juce::uint32 mask7point1 = 0x63f;
// What JUCE writes for any 8-channel file: FL FR FC LFE BL BR FLC FRC.
constexpr juce::uint32 maskSdds7point1 = 0xff;

// Hashes the file's bytes with std::hash and renders the value in hex; snapshots only compare
// these strings for equality.
juce::String contentHash (const juce::File& file)
{
    juce::MemoryBlock content;
    file.loadFileAsData (content);
    return juce::String::toHexString (static_cast<juce::int64> (
        std::hash<std::string_view> {}(std::string_view (static_cast<const char*> (content.getData()), content.getSize()))));
}

/** A folder of inputs for the renderer, removed afterwards. */
class RendererCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile gives an unused name in the temporary folder, which is then made a
        // directory.
        folder = juce::File::createTempFile ("zem-render-test");
        ASSERT_TRUE (folder.createDirectory());
        // The 12-channel, half-second mix is the one several layouts with 12 speakers could fit,
        // as the ambiguous_default_layout row expects.
        writeWav (mix714(), 12, 0.5);
        writeWav (stereo(), 2, 0.5);
        // A text file with a .wav name, for the not_a_wav row.
        ASSERT_TRUE (folder.getChildFile ("notes.wav").replaceWithText ("not audio at all"));
        // An existing output, so writing to it needs --force, as the output_exists row expects.
        ASSERT_TRUE (folder.getChildFile ("taken.wav").replaceWithText ("someone else's file"));
        // A directory with a file-like name, used both as an input and as an output.
        ASSERT_TRUE (folder.getChildFile ("a folder.wav").createDirectory());
        ASSERT_TRUE (folder.getChildFile ("alias.wav").getFullPathName().isNotEmpty());
        // alias.wav is a symbolic link to the 7.1.4 mix, so the output_is_input_by_link row names
        // the input under another path.
        ASSERT_TRUE (mix714().createSymbolicLink (folder.getChildFile ("alias.wav"), true));
        // Noise on channels 0 and 6 under the 8-channel mask JUCE writes. Two rows use it to show
        // a mask that does not fit a layout.
        writeRawWav (folder.getChildFile ("sdds.wav"), noiseIn (8, 4800, { 0, 6 }), maskSdds7point1);
        writeRawWav (folder.getChildFile ("quad sides.wav"), noiseIn (4, 4800, { 0 }), 0x603u); // FL FR SL SR
        // A listener's files that cannot be used: a WAV file named as a SOFA set, an empty one, a
        // parametric correction with a typing error, an FIR correction with three channels.
        ASSERT_TRUE (stereo().copyFileTo (folder.getChildFile ("ears.sofa")));
        // Zero bytes, for the hrtf_empty row.
        ASSERT_TRUE (folder.getChildFile ("empty.sofa").create());
        ASSERT_TRUE (folder.getChildFile ("bad eq.txt").replaceWithText ("Preamp: -4 dB\nFilter 1: ON PK Fc 1kHz Gain 2 dB Q 1\n"));
        // 480 frames of three-channel noise, for the eq_three_channels row.
        writeWav (folder.getChildFile ("three.wav"), 3, 0.01);
        // Half the frames its header promises.
        writeRawWav (folder.getChildFile ("truncated.wav"), noiseIn (2, 12000, { 0, 1 }), std::nullopt, 24000);
        // Head trajectories that cannot be used.
        ASSERT_TRUE (folder.getChildFile ("typo.csv").replaceWithText ("time,yaw,pitch,roll\n0,0,0,0\n1,3O,0,0\n"));
        ASSERT_TRUE (folder.getChildFile ("backwards.csv").replaceWithText ("0,0,0,0\n2,10,0,0\n1,20,0,0\n"));
        ASSERT_TRUE (folder.getChildFile ("too far.csv").replaceWithText ("0,0,95,0\n"));
        // Only a comment line, so no pose at all.
        ASSERT_TRUE (folder.getChildFile ("empty.csv").replaceWithText ("# nothing\n"));
    }

    // Removes the folder with every input and every output a test wrote.
    void TearDown() override { folder.deleteRecursively(); }

    juce::File mix714() const { return folder.getChildFile ("mix 7.1.4.wav"); }
    juce::File stereo() const { return folder.getChildFile ("stereo.wav"); }
    // The path need not exist; the error table builds missing inputs and outputs with it.
    juce::String path (const char* name) const { return folder.getChildFile (name).getFullPathName(); }

    /** Every file name in the folder with its content's hash: what no failed run may change. */
    juce::StringPairArray snapshot() const
    {
        juce::StringPairArray files;
        // The first pass lists visible files and directories, with directories marked "folder"
        // rather than hashed.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
            files.set (entry.getFile().getFileName(), entry.isDirectory() ? "folder" : contentHash (entry.getFile()));
        // Hidden files too: that is where a temporary output would be left behind.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*", juce::File::findFiles))
            files.set (entry.getFile().getFileName(), contentHash (entry.getFile()));
        return files;
    }

    juce::File folder;
};

// One row of the error table: its arguments and the exit code and message the renderer must give.
struct BadInvocation
{
    const char* name;
    std::vector<const char*> args; // "$x" is replaced by the test folder's file x
    // In the table, 2 goes with option and layout errors, 3 with inputs the renderer cannot use, 4
    // with output paths and 5 with the plug-in.
    int exitCode;
    // A substring that the single error line must contain.
    const char* message;

    // Lets GoogleTest print a row by its name.
    friend void PrintTo (const BadInvocation& c, std::ostream* os) { *os << c.name; }
};

class RendererCliErrors : public RendererCli, public ::testing::WithParamInterface<BadInvocation>
{
};

// Runs one bad invocation and requires the expected exit code and exactly one line of output. That
// line must begin with the renderer's error prefix and contain the row's message, and the folder's
// snapshot must not change.
TEST_P (RendererCliErrors, OneLineErrorExitCodeAndNothingTouched)
{
    const auto& c = GetParam();
    juce::StringArray args;
    for (const auto* arg : c.args)
        args.add (juce::String (arg).startsWith ("$") ? path (arg + 1) : juce::String::fromUTF8 (arg));

    const auto before = snapshot();
    const auto result = runRenderer (args);

    EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
    // Trimming drops the final newline, so a single message counts as one line.
    const auto lines = juce::StringArray::fromLines (result.output.trim());
    ASSERT_EQ (lines.size(), 1) << result.output;
    EXPECT_TRUE (lines[0].startsWith ("zem-render: error: ")) << lines[0];
    EXPECT_TRUE (lines[0].contains (c.message)) << lines[0];
    EXPECT_EQ (snapshot(), before) << "a failed run must leave every file as it was";
}

// The lambda names each instance after its row, so row names must be unique and valid in a test
// name.
INSTANTIATE_TEST_SUITE_P (
    Table,
    RendererCliErrors,
    ::testing::Values (
        BadInvocation { "no_files", {}, 2, "expected an input and an output file" },
        BadInvocation { "unknown_option", { "--loud", "$stereo.wav", "$out.wav" }, 2, "unknown option '--loud'" },
        BadInvocation { "gain_out_of_range", { "--gain", "13", "$stereo.wav", "$out.wav" }, 2, "--gain must be a number of decibels from -48 to 12" },
        BadInvocation { "gain_below_range", { "--gain", "-48.5", "$stereo.wav", "$out.wav" }, 2, "--gain must be" },
        BadInvocation { "bad_block_size", { "--block-size", "0", "$stereo.wav", "$out.wav" }, 2, "--block-size must be" },
        BadInvocation { "missing_input", { "$nothing.wav", "$out.wav" }, 3, "does not exist" },
        BadInvocation { "input_is_folder", { "$a folder.wav", "$out.wav" }, 3, "is a folder" },
        BadInvocation { "not_a_wav", { "$notes.wav", "$out.wav" }, 3, "is not a WAV file" },
        BadInvocation { "too_few_channels", { "--layout", "5.1ch", "$stereo.wav", "$out.wav" }, 3, "needs 6" },
        BadInvocation { "output_is_input", { "--force", "$stereo.wav", "$stereo.wav" }, 4, "is the input file" },
        BadInvocation { "output_is_input_by_link", { "--force", "--layout", "7.1.4ch (Tp 30\xc2\xb0)", "$mix 7.1.4.wav", "$alias.wav" }, 4, "is the input file" },
        BadInvocation { "output_exists", { "--layout", "Stereo", "$stereo.wav", "$taken.wav" }, 4, "use --force" },
        BadInvocation { "output_folder_missing", { "$stereo.wav", "$no/such/folder/out.wav" }, 4, "does not exist" },
        BadInvocation { "output_is_folder", { "$stereo.wav", "$a folder.wav" }, 4, "is a folder" },
        BadInvocation { "unknown_layout", { "--layout", "Dolby 9.2", "$mix 7.1.4.wav", "$out.wav" }, 2, "unknown layout 'Dolby 9.2'; the layouts are 'Stereo'" },
        BadInvocation { "ambiguous_layout", { "--layout", "7.1.4", "$mix 7.1.4.wav", "$out.wav" }, 2, "is ambiguous" },
        BadInvocation { "ambiguous_default_layout", { "$mix 7.1.4.wav", "$out.wav" }, 2, "fit several layouts" },
        BadInvocation { "unknown_speaker", { "--layout", "5.1ch", "--solo", "C,Top", "$mix 7.1.4.wav", "$out.wav" }, 2, "unknown speaker label 'Top'" },
        BadInvocation { "truncated_data", { "--layout", "Stereo", "$truncated.wav", "$out.wav" }, 3,
                        "is truncated: its header promises 24000 samples, the file holds 12000" },
        BadInvocation { "mask_two_channels_one_speaker", { "--layout", "7.1ch", "$sdds.wav", "$out.wav" }, 3,
                        "its FL and FLC channels would both feed speaker L30" },
        BadInvocation { "mask_channel_without_speaker", { "--layout", "Octagonal", "$sdds.wav", "$out.wav" }, 3,
                        "does not fit layout 'Octagonal': no speaker stands where its LFE channel belongs" },
        BadInvocation { "mask_channel_between_speakers", { "--layout", "Quadraphonic", "$quad sides.wav", "$out.wav" }, 3,
                        "its SL channel is as near to BL135 as to L45" },
        BadInvocation { "hrtf_needs_value", { "$stereo.wav", "$out.wav", "--hrtf" }, 2, "option --hrtf needs a value" },
        BadInvocation { "hrtf_missing", { "--hrtf", "$nowhere.sofa", "$stereo.wav", "$out.wav" }, 3, "The HRTF file nowhere.sofa is missing" },
        BadInvocation { "hrtf_a_wav_file", { "--hrtf", "$ears.sofa", "$stereo.wav", "$out.wav" }, 3, "ears.sofa: not a readable SOFA file" },
        BadInvocation { "hrtf_empty", { "--hrtf", "$empty.sofa", "$stereo.wav", "$out.wav" }, 3, "empty.sofa: the file is empty" },
        BadInvocation { "eq_bad_line", { "--headphone-eq", "$bad eq.txt", "$stereo.wav", "$out.wav" }, 3, "bad eq.txt: line 2" },
        BadInvocation { "eq_three_channels", { "--headphone-eq", "$three.wav", "$stereo.wav", "$out.wav" }, 3, "three.wav: a correction WAV has one channel" },
        BadInvocation { "no_plugin", { "--plugin", "$none.vst3", "$stereo.wav", "$out.wav" }, 5, "cannot load the plug-in" },
        BadInvocation { "head_yaw_out_of_range", { "--head-yaw", "181", "$stereo.wav", "$out.wav" }, 2, "--head-yaw must be a number of degrees from -180 to 180" },
        BadInvocation { "head_pitch_not_a_number", { "--head-pitch", "up", "$stereo.wav", "$out.wav" }, 2, "--head-pitch must be a number of degrees from -90 to 90" },
        BadInvocation { "pose_and_trajectory", { "--head-yaw", "10", "--head-trajectory", "$typo.csv", "$stereo.wav", "$out.wav" }, 2,
                        "cannot be combined with --head-yaw" },
        BadInvocation { "trajectory_missing", { "--head-trajectory", "$nowhere.csv", "$stereo.wav", "$out.wav" }, 3, "nowhere.csv' does not exist" },
        BadInvocation { "trajectory_typo", { "--head-trajectory", "$typo.csv", "$stereo.wav", "$out.wav" }, 3, "line 3: expected four numbers" },
        BadInvocation { "trajectory_backwards", { "--head-trajectory", "$backwards.csv", "$stereo.wav", "$out.wav" }, 3, "line 3: times must" },
        BadInvocation { "trajectory_too_far", { "--head-trajectory", "$too far.csv", "$stereo.wav", "$out.wav" }, 3, "line 1: yaw and roll must be within" },
        BadInvocation { "trajectory_empty", { "--head-trajectory", "$empty.csv", "$stereo.wav", "$out.wav" }, 3, "no poses in the file" }),
    [] (const auto& info) { return std::string (info.param.name); });

/** Impulses on the given speakers (channel, seconds), silence elsewhere. */
void writeProbes (const juce::File& file, int channels, double seconds, std::initializer_list<std::pair<int, double>> probes)
{
    // Example: 1.2 s gives 57600 frames, and an impulse at 0.7 s lands on sample 33600 with value
    // 0.5.
    juce::AudioBuffer<float> audio (channels, static_cast<int> (seconds * 48000.0));
    audio.clear();
    for (const auto& [channel, at] : probes)
        audio.setSample (channel, static_cast<int> (at * 48000.0), 0.5f);
    // With no mask, file channel v feeds the layout's speaker v.
    writeRawWav (file, audio, std::nullopt);
}

TEST_F (RendererCli, AFollowedHeadHearsEachSpeakerWhereTheRoomPutsIt)
{
    // "5.0.5.1ch (Tp 30℃ 90°)": L30 R30 C Ls110 Rs110 HL30 HR30 HLs110 HRs110 T0 HC0.
    const auto layout = juce::String::fromUTF8 ("5.0.5.1ch (Tp 30\xe2\x84\x83 90\xc2\xb0)");
    // Indices in the layout's speaker order listed above.
    enum { L30 = 0, R30 = 1, C = 2, T0 = 9, HC0 = 10 };
    // Octagonal: L45 R45 C BL135 BR135 BC180 SL90 SR90.
    enum { SL90 = 6, SR90 = 7 };

    // At rest, without tracking: where each speaker is heard from.
    writeProbes (folder.getChildFile ("rest.wav"), 11, 1.2, { { C, 0.2 }, { L30, 0.7 } });
    writeProbes (folder.getChildFile ("rest octagonal.wav"), 8, 1.2, { { SR90, 0.2 }, { SL90, 0.7 } });
    // Two reference renders with the head at rest. The octagonal layout supplies speakers at ±90°,
    // which the 11-speaker layout lacks.
    for (const auto& [in, layoutName, out] : { std::tuple { "rest.wav", layout, "rest out.wav" },
                                               std::tuple { "rest octagonal.wav", juce::String ("Octagonal"), "rest octagonal out.wav" } })
    {
        // --no-tail keeps the output as long as the input, so probe times match between input and
        // output.
        const auto result = runRenderer ({ "--quiet", "--no-tail", "--layout", layoutName, path (in), path (out) });
        ASSERT_EQ (result.exitCode, 0) << result.output;
    }

    // One run with the head moving from pose to pose, each held while a speaker is probed.
    ASSERT_TRUE (folder.getChildFile ("poses.csv").replaceWithText ("time,yaw,pitch,roll\n"
                                                                    "0,30,0,0\n0.999,30,0,0\n"      // turned to R30
                                                                    "1.0,-90,0,0\n1.499,-90,0,0\n"  // turned to the left
                                                                    "1.5,0,30,0\n1.999,0,30,0\n"    // looking up 30°
                                                                    "2.0,0,90,0\n2.499,0,90,0\n"    // looking straight up
                                                                    "2.5,0,0,90\n"));                  // right ear down
    // Each probe falls inside a held pose: 0.2 and 0.7 s while turned to R30, 1.2 s while turned
    // left, 1.7 s looking up, 2.2 s looking straight up, and 2.7 s after the last pose.
    writeProbes (folder.getChildFile ("moving.wav"), 11, 3.2, { { R30, 0.2 }, { C, 0.7 }, { C, 1.2 }, { HC0, 1.7 }, { T0, 2.2 }, { T0, 2.7 } });
    const auto result = runRenderer ({ "--quiet", "--no-tail", "--layout", layout, "--head-trajectory", path ("poses.csv"), path ("moving.wav"),
                                       path ("moving out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto rest = readWav (folder.getChildFile ("rest out.wav"));
    const auto octagonal = readWav (folder.getChildFile ("rest octagonal out.wav"));
    const auto moving = readWav (folder.getChildFile ("moving out.wav"));

    // at is a time in the moving render; expected and expectedAt say where at rest the same cues
    // are heard.
    struct Case
    {
        const char* what;
        double at;
        const juce::AudioBuffer<float>* expected;
        double expectedAt;
    };
    const Case cases[] {
        { "R30 facing R30 is C at rest", 0.2, &rest, 0.2 },
        { "C facing R30 is L30 at rest", 0.7, &rest, 0.7 },
        { "C facing left is SR90 at rest", 1.2, &octagonal, 0.2 },
        { "HC0 looking up 30 degrees is C at rest", 1.7, &rest, 0.2 },
        { "T0 looking straight up is C at rest", 2.2, &rest, 0.2 },
        { "T0 with the right ear down is SL90 at rest", 2.7, &octagonal, 0.7 },
    };

    for (const auto& c : cases)
    {
        const auto got = interauralCues (moving, c.at, 48000.0);
        const auto want = interauralCues (*c.expected, c.expectedAt, 48000.0);
        // Left–right level must agree within 1 dB and time difference within 50 µs.
        EXPECT_NEAR (got.levelDb, want.levelDb, 1.0) << c.what;
        EXPECT_NEAR (got.timeMicroseconds, want.timeMicroseconds, 50.0) << c.what;
        // Printed even on success, so the margins of each case can be read in the log.
        std::cout << c.what << ": " << got.levelDb << " dB, " << got.timeMicroseconds << " us against " << want.levelDb << " dB, "
                  << want.timeMicroseconds << " us" << std::endl;
    }

    // And the ones that turned are no longer where they stood: a wrong sign would pass the rest.
    EXPECT_GT (std::abs (interauralCues (moving, 0.7, 48000.0).levelDb - interauralCues (rest, 0.2, 48000.0).levelDb), 3.0);
    // With the right ear down, T0 must no longer sound centred.
    EXPECT_GT (std::abs (interauralCues (moving, 2.7, 48000.0).levelDb), 3.0);
}

TEST_F (RendererCli, RendersALayoutToABinauralFile)
{
    const auto output = folder.getChildFile ("binaural.wav");
    // The layout is given loosely and the LFE in lower case. The output confirms the loose name is
    // matched to its canonical form.
    const auto result = runRenderer ({ "--quiet", "--layout", "7.1.4ch tp 30", "--gain", "-3", "--mute", "lfe", "--bits", "24",
                                       mix714().getFullPathName(), output.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("layout '7.1.4ch (Tp 30\xc2\xb0)'")) << result.output;
    EXPECT_TRUE (result.output.contains ("left  ear: peak")) << result.output;
    EXPECT_TRUE (result.output.contains ("right ear: peak")) << result.output;

    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (output), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    // The input's half second and the room's decay after it.
    EXPECT_GT (reader->lengthInSamples, 24000);
    EXPECT_LT (reader->lengthInSamples, 48000);

    juce::Range<float> levels[2];
    // Peak range of each ear over the whole file; both ears must carry sound.
    reader->readMaxLevels (0, reader->lengthInSamples, levels, 2);
    EXPECT_GT (levels[0].getEnd(), 0.0f);
    EXPECT_GT (levels[1].getEnd(), 0.0f);

    // Only the output itself: no temporary file left next to it.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, ".*").size(), 0);
}

// --gain scales the whole output by its decibels, and --mute takes exactly that speaker out:
// each is compared with the same file rendered without it.
TEST_F (RendererCli, GainScalesTheOutputAndMuteSilencesThatSpeakerOnly)
{
    // Noise on the front left and on the LFE of 5.1, and the same file without the LFE.
    constexpr int length = 48000, lfe = 3;
    // Channel 3 is the LFE in 5.1 order; both files share the front-left noise exactly.
    auto both = noiseIn (6, length, { 0, lfe });
    auto frontOnly = both;
    frontOnly.clear (lfe, 0, length);
    writeRawWav (folder.getChildFile ("both.wav"), both, std::nullopt);
    writeRawWav (folder.getChildFile ("front.wav"), frontOnly, std::nullopt);

    const auto render = [&] (const char* in, const juce::String& out, juce::StringArray extra)
    {
        // Extra options come first and the fixed options and paths after them; the output is read
        // back at once.
        extra.addArray (juce::StringArray { "--quiet", "--no-tail", "--layout", "5.1ch", path (in), folder.getChildFile (out).getFullPathName() });
        const auto result = runRenderer (extra);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        return readWav (folder.getChildFile (out));
    };

    const auto reference = render ("both.wav", "reference.wav", {});
    ASSERT_EQ (reference.getNumChannels(), 2);
    // With --no-tail the output keeps the input's 48000 frames.
    ASSERT_EQ (reference.getNumSamples(), length);
    const auto peak = reference.getMagnitude (0, length);
    ASSERT_GT (peak, 0.01f);

    // Each gain must match the reference scaled by its factor, e.g. −6 dB ≈ 0.501, within 1e-4 of
    // the reference's peak.
    for (const auto decibels : { -6.0f, -20.0f, 4.5f })
    {
        SCOPED_TRACE (juce::String (decibels) + " dB");
        const auto gained = render ("both.wav", "gained " + juce::String (decibels) + ".wav", { "--gain", juce::String (decibels) });
        auto expected = reference;
        expected.applyGain (juce::Decibels::decibelsToGain (decibels));
        EXPECT_LT (largestDifference (gained, expected), 1.0e-4f * peak);
    }

    // The muted speaker is heard no more once its gain has ramped down (a tenth of a second) and
    // the room's decay of what came before has died away; the other speaker is heard as before.
    const auto muted = render ("both.wav", "muted.wav", { "--mute", "LFE" });
    const auto withoutLfe = render ("front.wav", "front-rendered.wav", {});
    // Half the length, 24000 samples or 0.5 s, by which point the ramp and decay the comment above
    // describes have passed.
    const auto settled = length / 2;
    float mutedDifference = 0.0f, lfeContribution = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = settled; i < length; ++i)
        {
            mutedDifference = std::max (mutedDifference, std::abs (muted.getSample (ch, i) - withoutLfe.getSample (ch, i)));
            // The same span in the unmuted reference, to show the LFE is really heard there;
            // otherwise the mute check would prove nothing.
            lfeContribution = std::max (lfeContribution, std::abs (reference.getSample (ch, i) - withoutLfe.getSample (ch, i)));
        }
    }
    EXPECT_GT (lfeContribution, 0.01f * peak) << "the LFE is heard in the reference";
    // Muting must leave what the front-only file gives, almost sample for sample.
    EXPECT_LT (mutedDifference, 1.0e-5f * peak) << "the muted LFE is still heard, or the front speaker changed";
}

TEST_F (RendererCli, RendersTheRoomsDecayAfterTheInputEnds)
{
    // An impulse on the centre speaker at the input's last sample, and the same impulse at its
    // first sample, whose rendering shows the whole room response.
    constexpr int length = 12000, centre = 2;
    juce::AudioBuffer<float> last (6, length), first (6, length);
    last.clear();
    first.clear();
    // Sample 11999 is the input's last, so everything after it in the output is tail.
    last.setSample (centre, length - 1, 0.5f);
    first.setSample (centre, 0, 0.5f);
    writeRawWav (folder.getChildFile ("last.wav"), last, std::nullopt);
    writeRawWav (folder.getChildFile ("first.wav"), first, std::nullopt);

    const auto render = [&] (const char* in, const char* out, bool tail)
    {
        juce::StringArray args { "--quiet", "--layout", "5.1ch", path (in), path (out) };
        // --no-tail goes in front, before the other options.
        if (! tail)
            args.insert (0, "--no-tail");
        const auto result = runRenderer (args);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        return readWav (folder.getChildFile (out));
    };

    const auto withTail = render ("last.wav", "with tail.wav", true);
    const auto cut = render ("last.wav", "cut.wav", false);
    const auto response = render ("first.wav", "response.wav", false);
    ASSERT_EQ (withTail.getNumChannels(), 2);
    ASSERT_EQ (cut.getNumChannels(), 2);
    ASSERT_EQ (response.getNumChannels(), 2);

    // Without the tail the output is exactly as long as the input.
    EXPECT_EQ (cut.getNumSamples(), length);
    const auto tailLength = withTail.getNumSamples() - length;
    ASSERT_GT (tailLength, 0);
    EXPECT_LT (tailLength, length) << "the response is far shorter than the input";

    juce::AudioBuffer<float> inputPart (2, length);
    for (int ear = 0; ear < 2; ++ear)
        inputPart.copyFrom (ear, 0, withTail, ear, 0, length);
    // Exact equality: adding the tail must not alter a single earlier sample.
    EXPECT_EQ (largestDifference (inputPart, cut), 0.0f) << "the tail must not change what comes before it";

    // The tail is the response, delayed to the last input sample, up to where it has decayed.
    float tailPeak = 0.0f, responsePeak = 0.0f;
    for (int ear = 0; ear < 2; ++ear)
    {
        // The impulse at 11999 lines up with the one at 0, so the tail from there on must equal
        // the response, sample for sample, within 1e-5.
        for (int k = 0; k < withTail.getNumSamples() - (length - 1); ++k)
            ASSERT_NEAR (withTail.getSample (ear, length - 1 + k), response.getSample (ear, k), 1.0e-5f) << "ear " << ear << ", sample " << k;
        tailPeak = std::max (tailPeak, withTail.getMagnitude (ear, length, tailLength));
        responsePeak = std::max (responsePeak, response.getMagnitude (ear, 1, length - 1));
        // Past the tail's length the response must be near silent, or the renderer cut the tail
        // short.
        EXPECT_LT (response.getMagnitude (ear, tailLength + 1, length - tailLength - 1), 1.0e-6f) << "the tail stopped before the response did";
    }
    EXPECT_GT (tailPeak, 0.5f * responsePeak);
    EXPECT_GT (tailPeak, 0.01f);
    // The last 480 samples (10 ms at 48 kHz) of either ear must be below 1e-4.
    EXPECT_LT (std::max (withTail.getMagnitude (0, withTail.getNumSamples() - 480, 480), withTail.getMagnitude (1, withTail.getNumSamples() - 480, 480)),
               1.0e-4f)
        << "the tail ends once it has decayed";
}

TEST_F (RendererCli, ChannelMaskPutsEachChannelOnItsOwnSpeaker)
{
    constexpr int length = 9600;
    const auto render = [&] (const char* in, const char* out, const char* layout, juce::StringArray extra = {})
    {
        // Extra options go between the layout and the paths.
        juce::StringArray args { "--quiet", "--no-tail", "--layout", layout };
        args.addArray (extra);
        args.addArray ({ path (in), path (out) });
        const auto result = runRenderer (args);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        return readWav (folder.getChildFile (out));
    };

    // A 7.1 file in WAVE order: file channel 4 is BL, 6 is SL. "7.1ch" takes Lss110 at position
    // 4 and Lrs150 at position 6, so a maskless file carries the same sound swapped.
    const auto masked = noiseIn (8, length, { 0, 4, 6 });
    juce::AudioBuffer<float> plain (8, length);
    plain.clear();
    plain.copyFrom (0, 0, masked, 0, 0, length);
    // Channels 4 and 6 swapped, so a maskless file puts each sound where the mask says it belongs.
    plain.copyFrom (4, 0, masked, 6, 0, length);
    plain.copyFrom (6, 0, masked, 4, 0, length);
    writeRawWav (folder.getChildFile ("masked 7.1.wav"), masked, mask7point1);
    writeRawWav (folder.getChildFile ("plain 7.1.wav"), plain, std::nullopt);
    // The masked samples without their mask, so they play in file order.
    writeRawWav (folder.getChildFile ("unmasked 7.1.wav"), masked, std::nullopt);

    const auto fromMask = render ("masked 7.1.wav", "from mask.wav", "7.1ch");
    const auto fromPlain = render ("plain 7.1.wav", "from plain.wav", "7.1ch");
    const auto unmasked = render ("unmasked 7.1.wav", "unmasked.wav", "7.1ch");
    ASSERT_EQ (fromMask.getNumSamples(), length);
    ASSERT_EQ (fromPlain.getNumSamples(), length);
    ASSERT_EQ (unmasked.getNumSamples(), length);
    EXPECT_GT (fromPlain.getMagnitude (0, length), 0.01f);
    // If side and back rendered alike, the next check would pass whatever the mask did.
    EXPECT_GT (largestDifference (fromPlain, unmasked), 0.01f) << "side and back must sound different for this test to mean anything";
    EXPECT_LT (largestDifference (fromMask, fromPlain), 1.0e-6f) << "the mask's SL must be heard from Lss110, its BL from Lrs150";

    // A mask in the layout's own order changes nothing.
    const auto fivePointOne = noiseIn (6, length, { 1, 4 });
    // The mask lists the channels in the order 5.1ch already uses, so the output must match the
    // maskless render exactly.
    writeRawWav (folder.getChildFile ("masked 5.1.wav"), fivePointOne, 0x60fu); // FL FR FC LFE SL SR
    writeRawWav (folder.getChildFile ("plain 5.1.wav"), fivePointOne, std::nullopt);
    EXPECT_EQ (largestDifference (render ("masked 5.1.wav", "masked 5.1 out.wav", "5.1ch"), render ("plain 5.1.wav", "plain 5.1 out.wav", "5.1ch")),
               0.0f);

    // A mask that does not fit can be set aside: then channel v feeds speaker v.
    writeRawWav (folder.getChildFile ("sdds 7.1.wav"), masked, maskSdds7point1);
    // With the mask ignored, the output must equal the maskless render of the same samples
    // exactly.
    EXPECT_EQ (largestDifference (render ("sdds 7.1.wav", "sdds out.wav", "7.1ch", { "--ignore-channel-mask" }), unmasked), 0.0f);
}

TEST_F (RendererCli, DemoMixWalksThroughEveryChannel)
{
    const auto demo = folder.getChildFile ("demo.wav");
    // Asks for a 12-channel demo file at the given path.
    const auto result = runRenderer ({ "--make-demo", demo.getFullPathName(), "--channels", "12" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (demo), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->numChannels, 12u);

    // Channel k sounds in its own half second and nowhere else.
    const auto half = static_cast<juce::int64> (reader->sampleRate / 2);
    for (int k = 0; k < 12; ++k)
    {
        juce::Range<float> levels[12];
        // Reads the k-th half-second window of the file and its peak in each of the 12 channels.
        reader->readMaxLevels (k * half, half, levels, 12);
        for (int ch = 0; ch < 12; ++ch)
            EXPECT_EQ (levels[ch].getEnd() > 0.01f, ch == k) << "slot " << k << ", channel " << ch;
    }
}

} // namespace
} // namespace quorvane::test
