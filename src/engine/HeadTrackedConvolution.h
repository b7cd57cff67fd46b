#pragma once

#include "engine/BinauralProcessor.h"
#include "engine/DelayedConvolver.h"
#include "engine/EarlyResponseGrid.h"

#include <optional>

namespace quorvane
{

/** What a renderer needs to follow the head: the grid of early parts at the session's rate, and
    where each speaker of the layout stands (none for a speaker that does not follow the head,
    such as a low-frequency one). */
struct HeadTrackingSetup
{
    std::shared_ptr<const EarlyResponseGrid> grid;
    std::vector<std::optional<Direction>> speakers;
};

/** The convolution of a head-tracked renderer. Each speaker's response is its early part for the
    direction it has relative to the head, taken from the grid, plus its own late part (see
    headTracking), in three engines:
    - the early parts' first headTracking::earlySplit samples (the direct sound and the first
      reflections), with no latency, in partitions of the host's block size up to 128 samples;
    - the rest of the early parts, behind that much delay (DelayedConvolver), computed ahead in
      chunks of 512 samples, which cost what such blocks cost whatever the host's block size;
    - the late parts, with no latency, as the untracked engine renders whole responses: its
      larger partitions' work is spread evenly over the host's blocks. Computing them ahead in
      512-sample chunks would cost a little less on average, but at 64-sample blocks one block
      in eight would carry a whole chunk, several times a usual block's work.

    When the head moves, the speakers whose nearest grid direction changed crossfade to the new
    early parts over headTracking::exchangeFade on the audio thread: the first piece from its
    next head block on, the rest up to two chunks later (it has been computed ahead). While a
    crossfade runs, later moves wait for it and then go to the latest pose.

    A grid made at another rate than the session's cannot be used: the speakers' whole responses
    play instead, as without tracking (isFollowingHead()). */
class HeadTrackedConvolution final : public BinauralProcessor::Convolution
{
public:
    explicit HeadTrackedConvolution (HeadTrackingSetup setup);

    void prepare (const ResponseSet& responses, double sampleRate, int maximumBlockSize) override;
    void reset() override;
    int getNumSpeakers() const noexcept override;
    void render (const float* const* inputs, float* left, float* right, int n) noexcept override;
    void setHeadOrientation (const Quaternion& head) noexcept override;

    bool isFollowingHead() const noexcept { return following; }

private:
    /** One engine of early pieces and the grid direction each speaker plays in it (−1: silence,
        it does not follow the head). */
    struct Follower
    {
        std::vector<int> current;
        std::vector<std::shared_ptr<const ResponseSpectra>> incoming;
        bool moved = false;
    };
    template <typename Engine>
    void follow (Engine& engine, Follower& follower, const std::vector<std::shared_ptr<const ResponseSpectra>>& pieces) noexcept;

    HeadTrackingSetup setup;
    PartitionedConvolver plain;           // without a usable grid: the whole responses
    PartitionedConvolver earlyHead, late;
    DelayedConvolver earlyTail;
    Follower headFollower, tailFollower;
    std::vector<Direction> relative;      // per speaker, for the current head
    std::shared_ptr<const EarlyResponseGrid::Spectra> spectra;
    std::vector<std::shared_ptr<const ResponseSpectra>> ownEarly; // the silence early engines play for speakers that do not follow the head
    juce::AudioBuffer<float> ears;        // the early engines' ears, then the late engine's
    Quaternion head;
    int fadeSamples = 1;
    bool active = false, following = false, hasTail = false;
};

} // namespace quorvane
