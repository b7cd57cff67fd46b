#include "core/RestoreChannelMapping.h"
#include "engine/ProcessorBase.h"
#include "support/AllocationCounter.h"

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
#include <juce_audio_processors/utilities/juce_FlagCache.h>
#include <juce_audio_processors/format_types/juce_VST3Common.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace quorvane
{
namespace
{
using CT = juce::AudioChannelSet::ChannelType;

class BusProcessor : public ProcessorBase
{
public:
    BusProcessor (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
    {
        BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        const auto applied = setBusesLayout (layout);
        jassert (applied);
        juce::ignoreUnused (applied);
    }
};

struct OrderCase
{
    const char* name;
    juce::AudioChannelSet input;
    int numOutputs;
    /** The host's speaker order of the input arrangement, written down from the VST3 speaker
        definitions: host channel v carries this type. */
    std::vector<CT> hostOrder;

    friend void PrintTo (const OrderCase& c, std::ostream* os) { *os << c.name; }
};

class RestoreChannelMappingOrder : public ::testing::TestWithParam<OrderCase>
{
};

// Plays the VST3 client: host channel v is delivered at the JUCE index of its channel type. The
// restored buffer must show host channel v at index v, refer to the same memory, and leave
// output-only channels where they were.
TEST_P (RestoreChannelMappingOrder, RestoredBufferIsInTheHostsOrder)
{
    const auto& c = GetParam();
    BusProcessor processor (c.input, juce::AudioChannelSet::discreteChannels (c.numOutputs));
    RestoreChannelMapping mapping;
    mapping.prepare (&processor);

    const auto numIn = c.input.size();
    const auto numChannels = juce::jmax (numIn, c.numOutputs);
    juce::AudioBuffer<float> buffer (numChannels, 8);
    buffer.clear();

    for (int v = 0; v < numIn; ++v)
    {
        const auto j = c.input.getChannelIndexForType (c.hostOrder[static_cast<size_t> (v)]);
        ASSERT_GE (j, 0);
        buffer.setSample (j, 0, static_cast<float> (v + 1));
    }
    for (int j = numIn; j < numChannels; ++j)
        buffer.setSample (j, 0, static_cast<float> (100 + j));

    test::ScopedAllocationCounter allocations;
    auto restored = mapping.getMappingRestoredBuffer (buffer);
    const auto allocated = allocations.getCount();
    EXPECT_EQ (allocated, 0);

    ASSERT_EQ (restored.getNumChannels(), numChannels);
    ASSERT_EQ (restored.getNumSamples(), 8);
    for (int v = 0; v < numIn; ++v)
        EXPECT_EQ (restored.getSample (v, 0), static_cast<float> (v + 1)) << "host channel " << v;
    for (int j = numIn; j < numChannels; ++j)
        EXPECT_EQ (restored.getSample (j, 0), static_cast<float> (100 + j)) << "output-only channel " << j;

    // Same memory: a write through the restored buffer lands in the block's buffer.
    for (int v = 0; v < numChannels; ++v)
        EXPECT_EQ (restored.getReadPointer (v), buffer.getReadPointer (v < numIn ? c.input.getChannelIndexForType (c.hostOrder[static_cast<size_t> (v)]) : v));
}

INSTANTIATE_TEST_SUITE_P (
    HostArrangements,
    RestoreChannelMappingOrder,
    ::testing::Values (
        OrderCase { "stereo", juce::AudioChannelSet::stereo(), 2, { CT::left, CT::right } },
        OrderCase { "mono_in_stereo_out", juce::AudioChannelSet::mono(), 2, { CT::centre } },
        OrderCase { "five_one", juce::AudioChannelSet::create5point1(), 2, { CT::left, CT::right, CT::centre, CT::LFE, CT::leftSurround, CT::rightSurround } },
        OrderCase { "seven_one", juce::AudioChannelSet::create7point1(), 2,
                    { CT::left, CT::right, CT::centre, CT::LFE, CT::leftSurroundRear, CT::rightSurroundRear, CT::leftSurroundSide, CT::rightSurroundSide } },
        OrderCase { "seven_one_four", juce::AudioChannelSet::create7point1point4(), 4,
                    { CT::left, CT::right, CT::centre, CT::LFE, CT::leftSurroundRear, CT::rightSurroundRear, CT::leftSurroundSide,
                      CT::rightSurroundSide, CT::topFrontLeft, CT::topFrontRight, CT::topRearLeft, CT::topRearRight } },
        OrderCase { "stereo_in_wide_out", juce::AudioChannelSet::stereo(), 6, { CT::left, CT::right } }),
    [] (const auto& info) { return std::string (info.param.name); });

bool isPermutation (std::vector<int> table)
{
    std::vector<int> expected (table.size());
    std::iota (expected.begin(), expected.end(), 0);
    std::sort (table.begin(), table.end());
    return table == expected;
}

// The client cannot map a 24-channel discrete set through the VST3 arrangement it reports for it.
// The table must still be a permutation, so that no channel is written out of range or twice.
TEST (RestoreChannelMapping, UnmappableClientTableStillGivesEveryChannelOnePosition)
{
    const auto discrete = juce::AudioChannelSet::discreteChannels (24);
    const juce::ChannelMapping clientTable (discrete);
    auto hasNegative = false;
    for (size_t v = 0; v < clientTable.size(); ++v)
        hasNegative = hasNegative || clientTable.getJuceChannelForVst3Channel (static_cast<int> (v)) < 0;
    ASSERT_TRUE (hasNegative) << "this JUCE maps discrete sets now; the guard is no longer exercised";

    BusProcessor processor (discrete, juce::AudioChannelSet::stereo());
    RestoreChannelMapping mapping;
    mapping.prepare (&processor);
    EXPECT_TRUE (isPermutation (mapping.getHostPositions()));

    juce::AudioBuffer<float> buffer (24, 16);
    auto restored = mapping.getMappingRestoredBuffer (buffer);
    std::vector<const float*> seen;
    for (int v = 0; v < 24; ++v)
        seen.push_back (restored.getReadPointer (v));
    std::vector<const float*> original;
    for (int j = 0; j < 24; ++j)
        original.push_back (buffer.getReadPointer (j));
    std::sort (seen.begin(), seen.end());
    std::sort (original.begin(), original.end());
    EXPECT_EQ (seen, original);
}

TEST (RestoreChannelMapping, CompatibleTwentyFourChannelSetSurvivesTheVst3RoundTrip)
{
    const auto set = juce::getVST3CompatibleChannelSet (juce::AudioChannelSet::discreteChannels (24));
    ASSERT_EQ (set.size(), 24);
    EXPECT_NE (set, juce::AudioChannelSet::discreteChannels (24));

    const auto arrangement = juce::getVst3SpeakerArrangement (set);
    EXPECT_EQ (juce::getChannelSetForSpeakerArrangement (arrangement), set);

    const juce::ChannelMapping clientTable (set);
    ASSERT_EQ (clientTable.size(), 24u);
    for (size_t v = 0; v < clientTable.size(); ++v)
        EXPECT_TRUE (juce::isPositiveAndBelow (clientTable.getJuceChannelForVst3Channel (static_cast<int> (v)), 24)) << v;

    BusProcessor processor (set, juce::AudioChannelSet::stereo());
    EXPECT_TRUE (isPermutation (juce::getVST3InputChannelMapping (&processor)));

    // Sets that already survive are left alone.
    for (const auto& named : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), juce::AudioChannelSet::create5point1(),
                               juce::AudioChannelSet::create7point1point4() })
        EXPECT_EQ (juce::getVST3CompatibleChannelSet (named), named) << named.getDescription();
}

TEST (RestoreChannelMapping, BufferThatDoesNotFitThePreparedTableKeepsItsOwnOrder)
{
    BusProcessor processor (juce::AudioChannelSet::create7point1(), juce::AudioChannelSet::stereo());
    RestoreChannelMapping mapping;
    mapping.prepare (&processor);

    for (const auto numChannels : { 4, 12 })
    {
        juce::AudioBuffer<float> buffer (numChannels, 4);
        auto restored = mapping.getMappingRestoredBuffer (buffer);
        ASSERT_EQ (restored.getNumChannels(), numChannels);
        for (int ch = 0; ch < numChannels; ++ch)
            EXPECT_EQ (restored.getReadPointer (ch), buffer.getReadPointer (ch));
    }

    juce::AudioBuffer<float> empty;
    EXPECT_EQ (mapping.getMappingRestoredBuffer (empty).getNumChannels(), 0);

    RestoreChannelMapping unprepared;
    juce::AudioBuffer<float> stereo (2, 4);
    EXPECT_EQ (unprepared.getMappingRestoredBuffer (stereo).getReadPointer (1), stereo.getReadPointer (1));
}

} // namespace
} // namespace quorvane

namespace quorvane
{
namespace
{

TEST (RestoreChannelMapping, DefaultInputIsTwentyTwoPointTwoInTheHostsOwnOrder)
{
    const auto set = createDefaultInputChannelSet();
    ASSERT_EQ (set.size(), 24);
    EXPECT_TRUE (set.getChannelTypes().contains (CT::LFE) && set.getChannelTypes().contains (CT::LFE2));
    EXPECT_EQ (juce::getChannelSetForSpeakerArrangement (juce::getVst3SpeakerArrangement (set)), set);

    const juce::ChannelMapping clientTable (set);
    ASSERT_EQ (clientTable.size(), 24u);
    for (int v = 0; v < 24; ++v)
        EXPECT_EQ (clientTable.getJuceChannelForVst3Channel (v), v);
}

// Input and output of one block share the buffer, but each bus has its own order: the binaural
// pair must go to the output's first two host positions, wherever the input put its own.
TEST (RestoreChannelMapping, OutputPositionsComeFromTheOutputBus)
{
    // In VST3 order: top side L/R (bits 24, 25) before rear centre-surround L/R (26, 27); in
    // JUCE's order the rear pair (types 20, 21) comes first.
    juce::AudioChannelSet exotic;
    for (auto type : { CT::leftSurroundRear, CT::rightSurroundRear, CT::topSideLeft, CT::topSideRight })
        exotic.addChannel (type);

    BusProcessor exoticIn (exotic, juce::AudioChannelSet::stereo());
    RestoreChannelMapping mapping;
    mapping.prepare (&exoticIn);
    EXPECT_EQ (mapping.getHostPositions(), (std::vector<int> { 2, 3, 0, 1 }));
    EXPECT_EQ (mapping.getOutputChannel (0), 0);
    EXPECT_EQ (mapping.getOutputChannel (1), 1);

    BusProcessor exoticOut (juce::AudioChannelSet::stereo(), exotic);
    mapping.prepare (&exoticOut);
    EXPECT_EQ (mapping.getOutputChannel (0), 2);
    EXPECT_EQ (mapping.getOutputChannel (1), 3);
    EXPECT_EQ (mapping.getOutputChannel (7), 7) << "beyond the bus: own index";
}

} // namespace
} // namespace quorvane

namespace quorvane
{
namespace
{

// On VST3's 22.2 bus, each speaker of "22.2ch", "22.0ch" and "LFE2ch" is fed by the host channel
// of its own type; a layout whose speakers the bus does not name takes speaker v from channel v.
TEST (RestoreChannelMapping, TwentyTwoTwoLayoutsTakeEachSpeakerFromTheChannelOfItsType)
{
    // VST3's 22.2 in host order: L R C Lfe Ls Rs Lc Rc Cs Sl Sr Tc Tfl Tfc Tfr Trl Trc Trr Lfe2
    // Tsl Tsr Bfl Bfc Bfr.
    const juce::StringArray hostOrder { "FL45",   "FR45",    "FC",      "LFEL40", "BL135",   "BR135",   "FLc22p5", "FRc22p5",
                                        "BC180",  "SiL90",   "SiR90",   "TpC",    "TpFL45",  "TpFC",    "TpFR45",  "TpBL135",
                                        "TpBC180", "TpBR135", "LFER40", "TpSiL90", "TpSiR90", "BtFL45", "BtFC0",   "BtFR45" };
    const auto bus = createDefaultInputChannelSet();

    for (const auto* name : { "22.2ch", "22.0ch", "LFE2ch" })
    {
        SCOPED_TRACE (name);
        const auto& layout = getSpeakerLayout (name);
        std::vector<int> expected;
        for (const auto& speaker : layout.speakers)
            expected.push_back (hostOrder.indexOf (speaker.label));
        ASSERT_EQ (std::count (expected.begin(), expected.end(), -1), 0);
        EXPECT_EQ (getSpeakerInputChannels (layout, bus), expected);
    }

    const auto& surround = getSpeakerLayout ("5.1ch");
    EXPECT_EQ (getSpeakerInputChannels (surround, bus), (std::vector<int> { 0, 1, 2, 3, 4, 5 }));
}

} // namespace
} // namespace quorvane
