#include "engine/IrLibrary.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

using namespace quorvane;

namespace
{
constexpr int responseLength = 32768;

std::string messageOf (SpeakerLayoutID id)
{
    try
    {
        GetIRBinaryListOf (id);
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "no exception";
}

/** A 2-channel, 32-bit float WAV file in memory. */
juce::MemoryBlock makeWav (const juce::AudioBuffer<float>& data, double sampleRate)
{
    juce::MemoryBlock block;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::MemoryOutputStream (block, false), sampleRate,
                             static_cast<unsigned int> (data.getNumChannels()), 32, {}, 0));
    writer->writeFromAudioSampleBuffer (data, 0, data.getNumSamples());
    writer.reset(); // completes the header
    return block;
}

IrBinaryMetaData metaDataOf (const juce::MemoryBlock& block)
{
    return { static_cast<const unsigned char*> (block.getData()), block.getSize() };
}

/** Two channels of decaying noise that differ from each other. */
juce::AudioBuffer<float> makeResponse (int length)
{
    juce::AudioBuffer<float> data (2, length);
    juce::Random rng (1234);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < length; ++i)
            data.setSample (channel, i, (rng.nextFloat() - 0.5f) * std::exp (-static_cast<float> (i) / 200.0f));

    return data;
}

/** The engine's answer to a unit impulse, `length` samples long. */
std::vector<float> impulseResponseOf (juce::dsp::Convolution& engine, int length, int blockSize)
{
    juce::AudioBuffer<float> in (1, blockSize), out (1, blockSize);
    std::vector<float> result;

    for (int start = 0; start < length; start += blockSize)
    {
        in.clear();
        if (start == 0)
            in.setSample (0, 0, 1.0f);

        juce::dsp::AudioBlock<float> inBlock (in), outBlock (out);
        engine.process (juce::dsp::ProcessContextNonReplacing<float> (inBlock, outBlock));
        result.insert (result.end(), out.getReadPointer (0), out.getReadPointer (0) + blockSize);
    }

    result.resize (static_cast<size_t> (length));
    return result;
}
} // namespace

TEST (IrLibrary, RejectsEveryIdOutsideTheCatalogue)
{
    for (const auto raw : { -1, 42, 43, 1000, INT_MAX, INT_MIN })
        EXPECT_EQ (messageOf (static_cast<SpeakerLayoutID> (raw)), "Invalid SpeakerLayoutID is specified.") << raw;

    EXPECT_THROW (createConvolvers (SpeakerLayoutID::Invalid, 48000.0, 256), std::runtime_error);
}

// Input channel i meets response i: the lookup must hand out the layout's own list, whose length
// is the layout's speaker count (the lists' contents are checked with the embedded data).
TEST (IrLibrary, EveryLayoutGetsItsOwnListWithOneResponsePerSpeaker)
{
    for (int raw = 0; raw < numIrLayouts; ++raw)
    {
        const auto id = static_cast<SpeakerLayoutID> (raw);
        const auto& list = GetIRBinaryListOf (id);

        EXPECT_EQ (&list, &irBinaryLayoutTable[static_cast<size_t> (raw)].get()) << raw;
        EXPECT_EQ (list.size(), getSpeakerLayout (id).speakers.size()) << getSpeakerLayout (id).name;
    }
}

TEST (IrLibrary, CreatesTwoEnginesPerSpeakerLfeIncluded)
{
    for (const auto id : { SpeakerLayoutID::LFE, SpeakerLayoutID::Stereo, SpeakerLayoutID::Ch5_1, SpeakerLayoutID::Ch22_2 })
    {
        const auto engines = createConvolvers (id, 48000.0, 256);

        EXPECT_EQ (engines.size(), 2 * getSpeakerLayout (id).speakers.size()) << getSpeakerLayout (id).name;
        for (const auto& engine : engines)
            EXPECT_NE (engine, nullptr);
    }
}

// The left-ear engine must hold exactly WAV channel 0 and the right-ear engine exactly channel 1,
// unscaled: a short file is padded to the full response length.
TEST (IrLibrary, LoadIrGivesTheLeftEarChannelZeroAndTheRightEarChannelOne)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int fileLength = 1000;

    const auto response = makeResponse (fileLength);
    const auto wav = makeWav (response, rate);

    juce::AudioFormatManager formatManager;
    formatManager.registerBasicFormats();

    ConvolverList engines;
    LoadIR (formatManager, metaDataOf (wav), rate, blockSize, engines);
    ASSERT_EQ (engines.size(), 2u);

    for (int ear = 0; ear < 2; ++ear)
    {
        auto& engine = *engines[static_cast<size_t> (ear)];
        ASSERT_EQ (engine.getCurrentIRSize(), responseLength) << "ear " << ear;

        const auto heard = impulseResponseOf (engine, fileLength + 2 * blockSize, blockSize);
        float maxError = 0.0f;

        for (size_t i = 0; i < heard.size(); ++i)
        {
            const auto expected = i < fileLength ? response.getSample (ear, static_cast<int> (i)) : 0.0f;
            maxError = std::max (maxError, std::abs (heard[i] - expected));
        }

        EXPECT_LT (maxError, 1.0e-6f) << "ear " << ear;
    }
}

// The engines come back live, and with the response declared at the file's own rate, so that
// the engine converts it to the processing rate: a 96 kHz file played at 48 kHz keeps half as
// many samples.
TEST (IrLibrary, LoadIrReturnsLiveEnginesAtTheProcessingRate)
{
    const auto wav = makeWav (makeResponse (responseLength), 96000.0);

    juce::AudioFormatManager formatManager;
    formatManager.registerBasicFormats();

    ConvolverList engines;
    LoadIR (formatManager, metaDataOf (wav), 48000.0, 512, engines);
    ASSERT_EQ (engines.size(), 2u);

    for (auto& engine : engines)
        EXPECT_EQ (engine->getCurrentIRSize(), responseLength / 2);
}

TEST (IrLibrary, LoadIrRejectsDataThatIsNoAudioFileAndKeepsEarlierEngines)
{
    juce::AudioFormatManager formatManager;
    formatManager.registerBasicFormats();

    const auto good = makeWav (makeResponse (64), 48000.0);
    const std::string notAudio (4096, 'x');
    const IrBinaryMetaData bad { reinterpret_cast<const unsigned char*> (notAudio.data()), notAudio.size() };

    ConvolverList engines;
    LoadIR (formatManager, metaDataOf (good), 48000.0, 256, engines);
    ASSERT_EQ (engines.size(), 2u);

    EXPECT_THROW (LoadIR (formatManager, bad, 48000.0, 256, engines), std::runtime_error);
    EXPECT_THROW (LoadIR (formatManager, IrBinaryMetaData {}, 48000.0, 256, engines), std::runtime_error);

    EXPECT_EQ (engines.size(), 2u);
}
