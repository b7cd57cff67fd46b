#include "HostTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <string_view>

#ifndef QUORVANE_RENDER_PATH
 #error "QUORVANE_RENDER_PATH must name the built renderer"
#endif

namespace quorvane::test
{
namespace
{

struct RunResult
{
    int exitCode = -1;
    juce::String output;
};

RunResult runRenderer (const juce::StringArray& args)
{
    juce::StringArray command { QUORVANE_RENDER_PATH };
    command.addArray (args);

    juce::ChildProcess process;
    RunResult result;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;

    result.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish (120000))
        result.exitCode = static_cast<int> (process.getExitCode());
    return result;
}

void writeWav (const juce::File& file, int numChannels, double seconds, double sampleRate = 48000.0)
{
    juce::AudioBuffer<float> buffer (numChannels, static_cast<int> (seconds * sampleRate));
    juce::Random random (1);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, 0.1f * (random.nextFloat() - 0.5f));

    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), sampleRate,
                                                                                           static_cast<unsigned int> (numChannels), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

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
        folder = juce::File::createTempFile ("zem-render-test");
        ASSERT_TRUE (folder.createDirectory());
        writeWav (mix714(), 12, 0.5);
        writeWav (stereo(), 2, 0.5);
        ASSERT_TRUE (folder.getChildFile ("notes.wav").replaceWithText ("not audio at all"));
        ASSERT_TRUE (folder.getChildFile ("taken.wav").replaceWithText ("someone else's file"));
        ASSERT_TRUE (folder.getChildFile ("a folder.wav").createDirectory());
        ASSERT_TRUE (folder.getChildFile ("alias.wav").getFullPathName().isNotEmpty());
        ASSERT_TRUE (mix714().createSymbolicLink (folder.getChildFile ("alias.wav"), true));
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File mix714() const { return folder.getChildFile ("mix 7.1.4.wav"); }
    juce::File stereo() const { return folder.getChildFile ("stereo.wav"); }
    juce::String path (const char* name) const { return folder.getChildFile (name).getFullPathName(); }

    /** Every file name in the folder with its content's hash: what no failed run may change. */
    juce::StringPairArray snapshot() const
    {
        juce::StringPairArray files;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
            files.set (entry.getFile().getFileName(), entry.isDirectory() ? "folder" : contentHash (entry.getFile()));
        // Hidden files too: that is where a temporary output would be left behind.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*", juce::File::findFiles))
            files.set (entry.getFile().getFileName(), contentHash (entry.getFile()));
        return files;
    }

    juce::File folder;
};

struct BadInvocation
{
    const char* name;
    std::vector<const char*> args; // "$x" is replaced by the test folder's file x
    int exitCode;
    const char* message;

    friend void PrintTo (const BadInvocation& c, std::ostream* os) { *os << c.name; }
};

class RendererCliErrors : public RendererCli, public ::testing::WithParamInterface<BadInvocation>
{
};

TEST_P (RendererCliErrors, OneLineErrorExitCodeAndNothingTouched)
{
    const auto& c = GetParam();
    juce::StringArray args;
    for (const auto* arg : c.args)
        args.add (juce::String (arg).startsWith ("$") ? path (arg + 1) : juce::String::fromUTF8 (arg));

    const auto before = snapshot();
    const auto result = runRenderer (args);

    EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
    const auto lines = juce::StringArray::fromLines (result.output.trim());
    ASSERT_EQ (lines.size(), 1) << result.output;
    EXPECT_TRUE (lines[0].startsWith ("zem-render: error: ")) << lines[0];
    EXPECT_TRUE (lines[0].contains (c.message)) << lines[0];
    EXPECT_EQ (snapshot(), before) << "a failed run must leave every file as it was";
}

INSTANTIATE_TEST_SUITE_P (
    Table,
    RendererCliErrors,
    ::testing::Values (
        BadInvocation { "no_files", {}, 2, "expected an input and an output file" },
        BadInvocation { "unknown_option", { "--loud", "$stereo.wav", "$out.wav" }, 2, "unknown option '--loud'" },
        BadInvocation { "gain_out_of_range", { "--gain", "13", "$stereo.wav", "$out.wav" }, 2, "--gain must be" },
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
        BadInvocation { "no_plugin", { "--plugin", "$none.vst3", "$stereo.wav", "$out.wav" }, 5, "cannot load the plug-in" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (RendererCli, RendersALayoutToABinauralFileOfTheSameLength)
{
    const auto output = folder.getChildFile ("binaural.wav");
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
    EXPECT_EQ (reader->lengthInSamples, 24000);

    juce::Range<float> levels[2];
    reader->readMaxLevels (0, reader->lengthInSamples, levels, 2);
    EXPECT_GT (levels[0].getEnd(), 0.0f);
    EXPECT_GT (levels[1].getEnd(), 0.0f);

    // Only the output itself: no temporary file left next to it.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, ".*").size(), 0);
}

TEST_F (RendererCli, DemoMixWalksThroughEveryChannel)
{
    const auto demo = folder.getChildFile ("demo.wav");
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
        reader->readMaxLevels (k * half, half, levels, 12);
        for (int ch = 0; ch < 12; ++ch)
            EXPECT_EQ (levels[ch].getEnd() > 0.01f, ch == k) << "slot " << k << ", channel " << ch;
    }
}

} // namespace
} // namespace quorvane::test
