#include "engine/IrLibrary.h"
#include "engine/ResponseCache.h"

#include <juce_audio_formats/juce_audio_formats.h>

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

} // namespace

TEST (IrLibrary, RejectsEveryIdOutsideTheCatalogue)
{
    for (const auto raw : { -1, 42, 43, 1000, INT_MAX, INT_MIN })
        EXPECT_EQ (messageOf (static_cast<SpeakerLayoutID> (raw)), "Invalid SpeakerLayoutID is specified.") << raw;

    EXPECT_THROW (getBuiltInResponses (SpeakerLayoutID::Invalid), std::runtime_error);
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

// The built-in set: one decoded pair per speaker, the LFE included, at the files' 192 kHz and
// full length; responses with equal bytes are one decoded response.
TEST (IrLibrary, BuiltInSetHasOneDecodedPairPerSpeakerLfeIncluded)
{
    for (const auto id : { SpeakerLayoutID::LFE, SpeakerLayoutID::Stereo, SpeakerLayoutID::Ch5_1, SpeakerLayoutID::Ch22_2 })
    {
        const auto set = getBuiltInResponses (id);
        ASSERT_EQ (set.speakers.size(), getSpeakerLayout (id).speakers.size()) << getSpeakerLayout (id).name;

        for (const auto& response : set.speakers)
        {
            ASSERT_NE (response, nullptr);
            EXPECT_EQ (response->sampleRate, 192000.0);
            EXPECT_EQ (response->ears.getNumChannels(), 2);
            EXPECT_EQ (response->ears.getNumSamples(), responseLength);
            EXPECT_GT (response->ears.getMagnitude (0, 0, responseLength), 0.0f);
        }
    }

    const auto again = getBuiltInResponses (SpeakerLayoutID::Ch22_2);
    EXPECT_EQ (getBuiltInResponses (SpeakerLayoutID::Ch22_2).speakers.front().get(), again.speakers.front().get());
}

// The left ear is WAV channel 0 and the right ear channel 1, unscaled, a short file padded with
// silence to the full length, at the file's own rate (the cache converts it: a 96 kHz file
// played at 48 kHz keeps half as many samples).
TEST (IrLibrary, DecodingKeepsChannelsLevelsAndTheFilesRate)
{
    constexpr int fileLength = 1000;
    const auto response = makeResponse (fileLength);
    const auto wav = makeWav (response, 96000.0);

    const auto decoded = decodeEmbeddedResponse (metaDataOf (wav));
    ASSERT_EQ (decoded->ears.getNumSamples(), responseLength);
    EXPECT_EQ (decoded->sampleRate, 96000.0);

    for (int ear = 0; ear < 2; ++ear)
        for (int i = 0; i < responseLength; ++i)
            ASSERT_EQ (decoded->ears.getSample (ear, i), i < fileLength ? response.getSample (ear, i) : 0.0f) << "ear " << ear << " sample " << i;

    const auto spectra = getResponseSpectra ({ "test", { decoded } }, 48000.0, 256);
    ASSERT_EQ (spectra.size(), 1u);
    EXPECT_GE (spectra.front()->getScheme().getLength(), responseLength / 2);
    EXPECT_LT (spectra.front()->getScheme().getLength(), responseLength);
}

TEST (IrLibrary, DecodingRefusesDataThatIsNoAudioFileAndKeysFollowTheBytes)
{
    const auto good = makeWav (makeResponse (64), 48000.0);
    const auto sameBytes = good;
    const auto other = makeWav (makeResponse (65), 48000.0);
    const std::string notAudio (4096, 'x');
    const IrBinaryMetaData bad { reinterpret_cast<const unsigned char*> (notAudio.data()), notAudio.size() };

    EXPECT_THROW (decodeEmbeddedResponse (bad), std::runtime_error);
    EXPECT_THROW (decodeEmbeddedResponse (IrBinaryMetaData {}), std::runtime_error);

    EXPECT_EQ (embeddedResponseKey (metaDataOf (good)), embeddedResponseKey (metaDataOf (sameBytes)));
    EXPECT_NE (embeddedResponseKey (metaDataOf (good)), embeddedResponseKey (metaDataOf (other)));
    EXPECT_EQ (decodeEmbeddedResponse (metaDataOf (good))->key, embeddedResponseKey (metaDataOf (good)));
}
