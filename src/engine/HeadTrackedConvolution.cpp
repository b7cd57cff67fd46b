/*
 * Renders every speaker's input to two ears, turning the early response of each head-following
 * speaker with the listener's head. Without a grid made at the session rate, prepare sets up one
 * plain convolution of whole responses. Otherwise the grid's spectra for the direction nearest
 * each speaker, as seen from the head, feed a head engine and an optional tail engine. A separate
 * late engine plays late parts, which are shared per response and rate. setHeadOrientation only
 * flags a move; the next render recomputes directions, crossfades changed spectra in and sums
 * early and late ears.
 */
#include "engine/HeadTrackedConvolution.h"

#include "engine/ResponseCache.h"

#include <map>
#include <mutex>

namespace quorvane
{
namespace
{
/** Late parts are shared like the responses they come from: one per response and rate. */
std::shared_ptr<const EarResponses> latePartOf (const std::shared_ptr<const EarResponses>& response, double sampleRate)
{
    // Entries are weak, so a late part lives only while some engine holds it; expired entries are
    // swept out on every call before the lookup.
    static std::mutex mutex;
    static std::map<std::pair<std::string, double>, std::weak_ptr<const EarResponses>> made;

    const std::lock_guard lock (mutex);
    for (auto it = made.begin(); it != made.end();)
        it = it->second.expired() ? made.erase (it) : std::next (it);

    auto& slot = made[{ response->key, sampleRate }];
    if (auto found = slot.lock())
        return found;

    // The whole response at the session rate is scaled per sample by one minus the early weight;
    // the "|late" suffix keeps its key apart from the whole response's key.
    const auto whole = convertToRate (*response, sampleRate);
    auto part = std::make_shared<EarResponses>();
    part->key = response->key + "|late";
    part->sampleRate = sampleRate;
    part->ears.setSize (2, whole.getNumSamples());
    for (int ear = 0; ear < 2; ++ear)
        for (int n = 0; n < whole.getNumSamples(); ++n)
            part->ears.getWritePointer (ear)[n] = whole.getReadPointer (ear)[n] * (1.0f - headTracking::earlyWeight (n, sampleRate));

    slot = part;
    return part;
}
} // namespace

HeadTrackedConvolution::HeadTrackedConvolution (HeadTrackingSetup s) : setup (std::move (s)) {}

void HeadTrackedConvolution::prepare (const ResponseSet& responses, double sampleRate, int maximumBlockSize)
{
    const auto numSpeakers = setup.speakers.size();
    // Checked before any state changes: a speaker that does not follow the head still needs its
    // own response entry.
    if (responses.speakers.size() != numSpeakers)
        throw std::invalid_argument ("One direction, or none, per speaker.");

    const auto headSize = PartitionScheme::headSizeFor (maximumBlockSize);
    // With no grid, or one made at another rate, whole responses play without following the head.
    const bool canFollow = setup.grid != nullptr && setup.grid->getSampleRate() == sampleRate;

    if (! canFollow)
    {
        plain.prepare (getResponseSpectra (responses, sampleRate, headSize));
        following = false;
        active = true;
        return;
    }

    // Everything is built before anything is replaced, so that a throw leaves the engine as it was.
    const auto gridSpectra = setup.grid->spectraFor (std::min (headSize, headTracking::largestHeadSize));
    const auto split = setup.grid->getSplit();
    ResponseSet lateSet { responses.identity + " (late parts)", {} };
    std::vector<std::shared_ptr<const ResponseSpectra>> heads, tails, own;
    std::vector<int> directions (numSpeakers, -1);

    for (size_t s = 0; s < numSpeakers; ++s)
    {
        if (setup.speakers[s].has_value())
        {
            lateSet.speakers.push_back (latePartOf (responses.speakers[s], sampleRate));
            // The starting direction is the grid direction nearest to the speaker relative to the
            // current head. The -1 left in place for other speakers makes follow skip them.
            directions[s] = TrackingDirections::nearest (relativeDirection (head, *setup.speakers[s]));
            heads.push_back (gridSpectra->heads[static_cast<size_t> (directions[s])]);
            if (gridSpectra->hasTail())
                tails.push_back (gridSpectra->tails[static_cast<size_t> (directions[s])]);
            continue;
        }

        // A speaker that does not follow the head plays its whole response in the late engine,
        // which has no latency either, and silence in the early ones, which costs nothing there.
        lateSet.speakers.push_back (responses.speakers[s]);
        // The silent spectra are made once and shared by every speaker that does not follow the
        // head: a head piece of the split length, plus a tail piece of the rest when the grid has
        // a tail.
        if (own.empty())
        {
            const std::vector<float> silence (static_cast<size_t> (setup.grid->getLength()), 0.0f);
            own.push_back (std::make_shared<const ResponseSpectra> (silence.data(), silence.data(), split, gridSpectra->headScheme));
            if (gridSpectra->hasTail())
                own.push_back (std::make_shared<const ResponseSpectra> (silence.data(), silence.data(), setup.grid->getLength() - split, gridSpectra->tailScheme));
        }
        heads.push_back (own.front());
        if (gridSpectra->hasTail())
            tails.push_back (own.back());
    }

    auto lateSpectra = getResponseSpectra (lateSet, sampleRate, headSize);

    earlyHead.prepare (heads);
    if (gridSpectra->hasTail())
        earlyTail.prepare (tails, split, maximumBlockSize);
    late.prepare (std::move (lateSpectra));

    spectra = gridSpectra;
    ownEarly = std::move (own);
    // Both followers start at the prepared directions with no move pending and no incoming
    // spectra.
    for (auto* follower : { &headFollower, &tailFollower })
    {
        follower->current = directions;
        follower->incoming.assign (numSpeakers, nullptr);
        follower->moved = false;
    }
    relative.assign (numSpeakers, {});
    // Channels 0 and 1 hold the early ears and channels 2 and 3 the late ears; there is at least
    // one sample even for a zero block size.
    ears.setSize (4, std::max (1, maximumBlockSize));
    // For example, a 0.01 s fade at 48000 Hz gives 480 samples; the lower limit of 1 keeps the
    // fade from rounding to zero.
    fadeSamples = std::max (1, static_cast<int> (std::lround (headTracking::exchangeFade * sampleRate)));
    hasTail = gridSpectra->hasTail();
    following = true;
    active = true;
}

void HeadTrackedConvolution::reset()
{
    plain.reset();
    earlyHead.reset();
    earlyTail.reset();
    late.reset();
    active = false;
}

int HeadTrackedConvolution::getNumSpeakers() const noexcept
{
    if (! active)
        return 0;
    // Before prepare and after reset this is zero; otherwise it is the input count of whichever
    // engine render uses.
    return following ? earlyHead.getNumInputs() : plain.getNumInputs();
}

void HeadTrackedConvolution::setHeadOrientation (const Quaternion& orientation) noexcept
{
    head = orientation;
    // Directions are not recomputed here; the next render does it and clears these flags in
    // follow.
    headFollower.moved = tailFollower.moved = true;
}

template <typename Engine>
void HeadTrackedConvolution::follow (Engine& engine, Follower& follower, const std::vector<std::shared_ptr<const ResponseSpectra>>& pieces) noexcept
{
    // While an exchange is still fading, the move stays flagged and is tried again on a later
    // render.
    if (! follower.moved || engine.isExchanging())
        return;

    bool changed = false;
    for (size_t s = 0; s < setup.speakers.size(); ++s)
    {
        // Cleared on each pass so that only speakers whose nearest direction changed carry new
        // spectra into exchangeNow.
        follower.incoming[s] = nullptr;
        if (follower.current[s] < 0)
            continue;

        const auto direction = TrackingDirections::nearest (relative[s]);
        if (direction != follower.current[s])
        {
            follower.incoming[s] = pieces[static_cast<size_t> (direction)];
            follower.current[s] = direction;
            changed = true;
        }
    }

    follower.moved = false;
    if (changed)
        engine.exchangeNow (follower.incoming, fadeSamples);
}

void HeadTrackedConvolution::render (const float* const* inputs, float* left, float* right, int n) noexcept
{
    if (! following)
    {
        plain.process (inputs, left, right, n);
        return;
    }

    // Relative directions are recomputed only after a move, and only for speakers that follow the
    // head.
    if (headFollower.moved || tailFollower.moved)
        for (size_t s = 0; s < setup.speakers.size(); ++s)
            if (setup.speakers[s].has_value())
                relative[s] = relativeDirection (head, *setup.speakers[s]);

    follow (earlyHead, headFollower, spectra->heads);
    if (hasTail)
        follow (earlyTail, tailFollower, spectra->tails);

    // Every engine reads the inputs before the ears are written over inputs 0 and 1.
    auto* earsLeft = ears.getWritePointer (0);
    auto* earsRight = ears.getWritePointer (1);
    earlyHead.process (inputs, earsLeft, earsRight, n);
    if (hasTail)
        earlyTail.process (inputs, earsLeft, earsRight, n);
    auto* lateLeft = ears.getWritePointer (2);
    auto* lateRight = ears.getWritePointer (3);
    late.process (inputs, lateLeft, lateRight, n);
    // The late engine renders into its own pair of channels so that it can be summed onto the
    // early ears here.
    juce::FloatVectorOperations::add (earsLeft, lateLeft, n);
    juce::FloatVectorOperations::add (earsRight, lateRight, n);
    std::copy (earsLeft, earsLeft + n, left);
    std::copy (earsRight, earsRight + n, right);
}

} // namespace quorvane
