/*
 * Turns ear responses into partitioned spectra at a processing rate and shares them process-wide.
 * Conversion to the rate is cached by response key and rate, spectra by key, rate, head size and
 * length. The cache holds only weak pointers, so entries live exactly as long as some caller holds
 * a result. Dead entries are pruned on each request under one mutex.
 */
#include "engine/ResponseCache.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>

namespace quorvane
{
namespace
{
struct ConvertedResponse
{
    juce::AudioBuffer<float> ears; // left, right, at the processing rate
};

/** The conversion of juce::dsp::Convolution for a response that is not normalised. */
juce::AudioBuffer<float> convert (const juce::AudioBuffer<float>& response, double fileRate, double sampleRate)
{
    // Scales by the rate ratio, e.g. 44.1 kHz to 48 kHz gives 0.91875, because the resampled
    // response has more samples per second to sum over. At equal rates this is 1.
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

    // The new length is the old length over the ratio, at least 1: 1000 samples at 44.1 kHz become
    // round(1000 / 0.91875) = 1088 at 48 kHz.
    const auto length = juce::roundToInt (std::max (1.0, response.getNumSamples() / factor));
    resampler.setResamplingRatio (factor);
    resampler.prepareToPlay (length, fileRate);

    juce::AudioBuffer<float> result (response.getNumChannels(), length);
    resampler.getNextAudioBlock ({ &result, 0, length });
    result.applyGain (gain);
    return result;
}

std::shared_ptr<const ConvertedResponse> convertResponse (const EarResponses& response, double sampleRate)
{
    auto converted = std::make_shared<ConvertedResponse>();
    converted->ears = convert (response.ears, response.sampleRate, sampleRate);
    return converted;
}

/** A response's spectra together with the converted response they were made from, which stays
    alive as long as they do, so that another scheme at the same rate skips decoding. */
struct SpectraEntry
{
    std::shared_ptr<const ConvertedResponse> converted;
    ResponseSpectra spectra;
};

using ResponseKey = std::tuple<std::string, double>;         // the response's key, rate
using SpectraKey = std::tuple<std::string, double, int, int>; // + head size, length

struct Cache
{
    std::mutex mutex;
    std::map<ResponseKey, std::weak_ptr<const ConvertedResponse>> converted;
    std::map<SpectraKey, std::weak_ptr<const SpectraEntry>> spectra;

    template <typename Map>
    static void dropExpired (Map& map)
    {
        // erase returns the following iterator, so the loop stays valid while it removes entries.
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

std::vector<std::shared_ptr<const ResponseSpectra>> getResponseSpectra (const ResponseSet& set,
                                                                        double sampleRate,
                                                                        int headSize,
                                                                        int minimumLength)
{
    auto& c = cache();
    // The lock is held through decoding and transforming as well, so concurrent requests for the
    // same response build it once.
    const std::lock_guard<std::mutex> lock (c.mutex);
    Cache::dropExpired (c.converted);
    Cache::dropExpired (c.spectra);

    std::vector<std::shared_ptr<const ConvertedResponse>> converted;
    auto length = std::max (1, minimumLength);

    for (const auto& speaker : set.speakers)
    {
        // The negated comparison also rejects a NaN rate.
        if (speaker == nullptr || speaker->ears.getNumChannels() < 2 || ! (speaker->sampleRate > 0.0))
            throw std::runtime_error ("Impulse response cannot be decoded.");

        const ResponseKey key { speaker->key, sampleRate };
        auto response = c.converted[key].lock();

        if (response == nullptr)
        {
            response = convertResponse (*speaker, sampleRate);
            c.converted[key] = response;
        }

        // The longest converted response, or minimumLength if that is larger, sets one length for
        // the whole set.
        length = std::max (length, response->ears.getNumSamples());
        converted.push_back (std::move (response));
    }

    // All speakers share this scheme, as PartitionedConvolver::prepare requires of its responses.
    const auto scheme = PartitionScheme::make (headSize, length);
    std::vector<std::shared_ptr<const ResponseSpectra>> result;

    for (size_t i = 0; i < set.speakers.size(); ++i)
    {
        // The length is part of the key, so the same response in sets of different lengths gets
        // separate spectra.
        const SpectraKey key { set.speakers[i]->key, sampleRate, headSize, length };
        auto entry = c.spectra[key].lock();

        if (entry == nullptr)
        {
            const auto& ears = converted[i]->ears;
            entry = std::make_shared<const SpectraEntry> (SpectraEntry {
                converted[i],
                ResponseSpectra (ears.getReadPointer (0), ears.getReadPointer (1), ears.getNumSamples(), scheme) });
            c.spectra[key] = entry;
        }

        // The aliasing constructor points at the spectra but owns the entry, which keeps the
        // converted response alive too.
        result.emplace_back (entry, &entry->spectra);
    }

    return result;
}

// Bypasses the cache and converts afresh on every call.
juce::AudioBuffer<float> convertToRate (const EarResponses& response, double sampleRate)
{
    return convert (response.ears, response.sampleRate, sampleRate);
}

} // namespace quorvane
