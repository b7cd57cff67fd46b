/*
 * Wraps a layout's generated responses into a ResponseSet. Each distinct response object is copied
 * once into a two-ear buffer, and every speaker that points to it shares that wrapper. The
 * wrapper's key is built from its samples, length and rate.
 */
#include "engine/GeneratedResponseSet.h"

#include <cstdint>
#include <cstring>
#include <map>

namespace quorvane
{
namespace
{
std::string keyOf (const GeneratedResponse& response, double sampleRate)
{
    // Each float's bit pattern is folded into one 64-bit value, so responses with identical
    // samples get identical keys whichever set they come from.
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (const auto& ear : response.ears)
        for (const auto x : ear)
        {
            std::uint32_t bits;
            std::memcpy (&bits, &x, sizeof (bits));
            h = (h ^ bits) * 0x100000001b3ull;
            h ^= h >> 29;
        }
    return "generated/" + std::to_string (h) + "/" + std::to_string (response.ears[0].size()) + "/" + std::to_string (sampleRate);
}
} // namespace

ResponseSet makeResponseSet (const GeneratedResponses& made, std::string identity)
{
    ResponseSet set;
    set.identity = std::move (identity);
    std::map<const GeneratedResponse*, std::shared_ptr<const EarResponses>> wrapped;

    for (const auto& response : made.speakers)
    {
        // Keyed by pointer, so only speakers sharing one object share a wrapper here; equal but
        // separate responses get separate wrappers with the same key.
        auto& ears = wrapped[response.get()];
        if (ears == nullptr)
        {
            auto wrapper = std::make_shared<EarResponses>();
            wrapper->key = keyOf (*response, made.sampleRate);
            wrapper->sampleRate = made.sampleRate;
            wrapper->ears.setSize (2, static_cast<int> (response->ears[0].size()));
            for (int ear = 0; ear < 2; ++ear)
                wrapper->ears.copyFrom (ear, 0, response->ears[static_cast<std::size_t> (ear)].data(), static_cast<int> (response->ears[static_cast<std::size_t> (ear)].size()));
            ears = std::move (wrapper);
        }
        set.speakers.push_back (ears);
    }
    return set;
}

} // namespace quorvane
