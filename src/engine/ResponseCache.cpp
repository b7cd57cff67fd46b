#include "engine/ResponseCache.h"

#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

namespace quorvane
{
namespace
{
/** Identifies a response by its bytes, so that copies stored apart are shared too. */
std::uint64_t hashOf (const IrBinaryMetaData& ir) noexcept
{
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ ir.size;
    size_t i = 0;

    for (; i + 8 <= ir.size; i += 8)
    {
        std::uint64_t word;
        std::memcpy (&word, ir.data + i, 8);
        h = (h ^ word) * 0x100000001b3ull;
        h ^= h >> 29;
    }

    for (; i < ir.size; ++i)
        h = (h ^ ir.data[i]) * 0x100000001b3ull;

    return h;
}

struct ConvertedResponse
{
    juce::AudioBuffer<float> ears; // left, right, at the processing rate
};

/** The conversion of juce::dsp::Convolution for a response that is not normalised. */
juce::AudioBuffer<float> convert (const juce::AudioBuffer<float>& response, double fileRate, double sampleRate)
{
    const auto gain = static_cast<float> (fileRate / sampleRate);

    if (fileRate == sampleRate)
    {
        auto result = response;
        result.applyGain (gain);
        return result;
    }

    const auto factor = fileRate / sampleRate;
    auto original = response;
    juce::MemoryAudioSource memorySource (original, false);
    juce::ResamplingAudioSource resampler (&memorySource, false, response.getNumChannels());

    const auto length = juce::roundToInt (std::max (1.0, response.getNumSamples() / factor));
    resampler.setResamplingRatio (factor);
    resampler.prepareToPlay (length, fileRate);

    juce::AudioBuffer<float> result (response.getNumChannels(), length);
    resampler.getNextAudioBlock ({ &result, 0, length });
    result.applyGain (gain);
    return result;
}

std::shared_ptr<const ConvertedResponse> decodeAndConvert (const IrBinaryMetaData& ir, double sampleRate)
{
    juce::AudioFormatManager formatManager;
    formatManager.registerBasicFormats();

    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (
        std::make_unique<juce::MemoryInputStream> (ir.data, static_cast<size_t> (ir.size), false)));

    if (ir.data == nullptr || reader == nullptr || ! (reader->sampleRate > 0.0))
        throw std::runtime_error ("Impulse response cannot be decoded.");

    // Exactly the stored length; a shorter file is padded with silence by the reader.
    juce::AudioBuffer<float> response (2, irResponseLength);
    reader->read (&response, 0, irResponseLength, 0, true, true);

    auto converted = std::make_shared<ConvertedResponse>();
    converted->ears = convert (response, reader->sampleRate, sampleRate);
    return converted;
}

/** A response's spectra together with the converted response they were made from, which stays
    alive as long as they do, so that another scheme at the same rate skips decoding. */
struct SpectraEntry
{
    std::shared_ptr<const ConvertedResponse> converted;
    ResponseSpectra spectra;
};

using ResponseKey = std::tuple<std::uint64_t, std::uint64_t, double>; // hash, size, rate
using SpectraKey = std::tuple<std::uint64_t, std::uint64_t, double, int, int>; // + head size, length

struct Cache
{
    std::mutex mutex;
    std::map<ResponseKey, std::weak_ptr<const ConvertedResponse>> converted;
    std::map<SpectraKey, std::weak_ptr<const SpectraEntry>> spectra;

    template <typename Map>
    static void dropExpired (Map& map)
    {
        for (auto it = map.begin(); it != map.end();)
            it = it->second.expired() ? map.erase (it) : std::next (it);
    }
};

Cache& cache()
{
    static Cache instance;
    return instance;
}
} // namespace

std::vector<std::shared_ptr<const ResponseSpectra>> getResponseSpectra (const IrBinaryList& list,
                                                                        double sampleRate,
                                                                        int headSize)
{
    auto& c = cache();
    const std::lock_guard<std::mutex> lock (c.mutex);
    Cache::dropExpired (c.converted);
    Cache::dropExpired (c.spectra);

    std::vector<ResponseKey> keys;
    std::vector<std::shared_ptr<const ConvertedResponse>> converted;
    auto length = 1;

    for (const auto& ir : list)
    {
        const ResponseKey key { hashOf (ir), ir.size, sampleRate };
        auto response = c.converted[key].lock();

        if (response == nullptr)
        {
            response = decodeAndConvert (ir, sampleRate);
            c.converted[key] = response;
        }

        length = std::max (length, response->ears.getNumSamples());
        keys.push_back (key);
        converted.push_back (std::move (response));
    }

    const auto scheme = PartitionScheme::make (headSize, length);
    std::vector<std::shared_ptr<const ResponseSpectra>> result;

    for (size_t i = 0; i < list.size(); ++i)
    {
        const auto& [hash, size, rate] = keys[i];
        const SpectraKey key { hash, size, rate, headSize, length };
        auto entry = c.spectra[key].lock();

        if (entry == nullptr)
        {
            const auto& ears = converted[i]->ears;
            entry = std::make_shared<const SpectraEntry> (SpectraEntry {
                converted[i],
                ResponseSpectra (ears.getReadPointer (0), ears.getReadPointer (1), ears.getNumSamples(), scheme) });
            c.spectra[key] = entry;
        }

        result.emplace_back (entry, &entry->spectra);
    }

    return result;
}

} // namespace quorvane
