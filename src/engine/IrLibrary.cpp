/*
 * Maps a layout id to its embedded impulse-response list, derives a content key from an embedded
 * file's bytes, and decodes a file into a two-ear response. The key depends only on the bytes and
 * their size, and decodeEmbeddedResponse stamps it on every response it builds. Decoding reads
 * from memory through JUCE's basic formats and throws when nothing can decode the data.
 */
#include "engine/IrLibrary.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <stdexcept>

namespace quorvane
{
const IrBinaryList& GetIRBinaryListOf (SpeakerLayoutID id)
{
    // One unsigned comparison rejects negative values (Invalid included) and values past the end.
    const auto index = static_cast<std::uint32_t> (id);

    // For example, −1 becomes 4294967295 and is rejected; 41 passes and 42 is rejected.
    if (index >= static_cast<std::uint32_t> (numIrLayouts))
        throw std::runtime_error ("Invalid SpeakerLayoutID is specified.");

    return irBinaryLayoutTable[index].get();
}

std::string embeddedResponseKey (const IrBinaryMetaData& ir)
{
    // The size is mixed into the seed and also written into the key, so data of different lengths
    // never share a key.
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ ir.size;
    size_t i = 0;

    // memcpy reads each 8-byte word without an alignment requirement. For 20 bytes, this loop
    // takes bytes 0–15 and the loop below takes bytes 16–19.
    for (; i + 8 <= ir.size; i += 8)
    {
        std::uint64_t word;
        std::memcpy (&word, ir.data + i, 8);
        h = (h ^ word) * 0x100000001b3ull;
        h ^= h >> 29;
    }

    for (; i < ir.size; ++i)
        h = (h ^ ir.data[i]) * 0x100000001b3ull;

    return "built-in/" + std::to_string (h) + "/" + std::to_string (ir.size);
}

std::shared_ptr<const EarResponses> decodeEmbeddedResponse (const IrBinaryMetaData& ir)
{
    juce::AudioFormatManager formatManager;
    formatManager.registerBasicFormats();

    // Null data skips the reader entirely and falls into the throw below. The stream reads the
    // static bytes without copying them.
    std::unique_ptr<juce::AudioFormatReader> reader (ir.data == nullptr ? nullptr : formatManager.createReaderFor (
        std::make_unique<juce::MemoryInputStream> (ir.data, static_cast<size_t> (ir.size), false)));

    if (reader == nullptr || ! (reader->sampleRate > 0.0))
        throw std::runtime_error ("Impulse response cannot be decoded.");

    auto response = std::make_shared<EarResponses>();
    response->key = embeddedResponseKey (ir);
    response->sampleRate = reader->sampleRate;
    response->ears.setSize (2, irResponseLength);
    // Frames past the end of a shorter file are written as zeros, giving every response exactly
    // irResponseLength frames.
    reader->read (&response->ears, 0, irResponseLength, 0, true, true);
    return response;
}

} // namespace quorvane
