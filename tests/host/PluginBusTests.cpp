#include "HostTestSupport.h"

#include <cmath>

namespace juce
{
// Test names show the arrangement, not its bytes.
inline void PrintTo (const AudioChannelSet& set, std::ostream* os)
{
    *os << set.getSpeakerArrangementAsString();
}
} // namespace juce

namespace quorvane::test
{
namespace
{
using CT = juce::AudioChannelSet::ChannelType;

struct BusCase
{
    int inputs;
    int outputs;
    bool accepted;

    friend void PrintTo (const BusCase& c, std::ostream* os) { *os << c.inputs << " in, " << c.outputs << " out"; }
};

class PluginBusNegotiation : public ::testing::TestWithParam<BusCase>
{
};

// Only channel counts count: 1 … 24 inputs, 2 … 24 outputs (this is no Ableton Live).
TEST_P (PluginBusNegotiation, AcceptsExactlyTheSupportedChannelCounts)
{
    const auto& c = GetParam();
    auto session = loadSession();
    ASSERT_NE (session, nullptr);
    const auto before = session->getPlugin().getBusesLayout();

    EXPECT_EQ (session->setBuses (c.inputs, c.outputs), c.accepted) << c.inputs << " in, " << c.outputs << " out";

    const auto after = session->getPlugin().getBusesLayout();
    if (c.accepted)
    {
        EXPECT_EQ (after.getMainInputChannels(), c.inputs);
        EXPECT_EQ (after.getMainOutputChannels(), c.outputs);
    }
    else
    {
        EXPECT_EQ (after, before) << "a refused layout changes nothing";
    }
}

INSTANTIATE_TEST_SUITE_P (Counts,
                          PluginBusNegotiation,
                          ::testing::Values (BusCase { 1, 2, true },
                                             BusCase { 2, 2, true },
                                             BusCase { 6, 8, true },
                                             BusCase { 24, 2, true },
                                             BusCase { 24, 24, true },
                                             BusCase { 25, 2, false },
                                             BusCase { 2, 25, false },
                                             BusCase { 2, 1, false }));
// (A VST3 host may always switch the input bus off: JUCE's client then feeds the processor
// silence rather than refusing. The processor's own refusal is tested in-process.)

/** Solos one speaker, then sends an impulse into each host channel in turn: only the channel
    that the host labels with `hostType` may be heard. */
struct RoutingCase
{
    const char* name;
    juce::AudioChannelSet hostInput;
    const char* layout;
    const char* soloLabel;
    CT hostType;

    friend void PrintTo (const RoutingCase& c, std::ostream* os) { *os << c.name; }
};

class PluginChannelRouting : public ::testing::TestWithParam<RoutingCase>
{
};

TEST_P (PluginChannelRouting, NamedHostChannelReachesItsSpeaker)
{
    const auto& c = GetParam();
    auto session = loadSession();
    ASSERT_NE (session, nullptr);
    ASSERT_TRUE (session->setBuses (c.hostInput, juce::AudioChannelSet::stereo()));
    session->prepare (false);

    const auto layoutName = juce::String::fromUTF8 (c.layout);
    ASSERT_TRUE (session->chooseLayout (layoutName));
    ASSERT_TRUE (session->waitUntilRendering (c.hostInput.size(), 60000)) << "the layout never started rendering";

    juce::StringArray labels;
    for (const auto& layout : session->readLayouts())
        if (layout.name == layoutName)
            labels = layout.speakers;
    ASSERT_EQ (labels.size(), c.hostInput.size());

    std::vector<bool> active;
    for (const auto& label : labels)
        active.push_back (label == c.soloLabel);
    ASSERT_TRUE (session->setActivity (layoutName, labels, active, 10000));
    session->settle (0.5);

    const auto target = c.hostInput.getChannelIndexForType (c.hostType);
    ASSERT_GE (target, 0);

    for (int ch = 0; ch < c.hostInput.size(); ++ch)
    {
        const auto [left, right] = session->probeChannel (ch);
        const auto type = juce::AudioChannelSet::getAbbreviatedChannelTypeName (c.hostInput.getTypeOfChannel (ch));
        if (ch == target)
        {
            EXPECT_GT (left, 1e-6) << type << " must be heard";
            EXPECT_GT (right, 1e-6) << type << " must be heard";
        }
        else
        {
            EXPECT_LT (left + right, 1e-12) << type << " must be silent while " << c.soloLabel << " is soloed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    HostArrangements,
    PluginChannelRouting,
    ::testing::Values (
        RoutingCase { "lfe_of_5_1", juce::AudioChannelSet::create5point1(), "5.1ch", "LFE", CT::LFE },
        RoutingCase { "lfe_of_7_1_4", juce::AudioChannelSet::create7point1point4(), "7.1.4ch (Tp 30\xc2\xb0)", "LFE", CT::LFE },
        // VST3 puts the rear pair fifth and sixth, JUCE puts the side pair there: speaker 4 of
        // the layout is fed by the host's fifth channel, whatever JUCE calls it.
        RoutingCase { "fifth_of_7_1_4", juce::AudioChannelSet::create7point1point4(), "7.1.4ch (Tp 30\xc2\xb0)", "Ls110", CT::leftSurroundRear },
        RoutingCase { "first_height_of_7_1_4", juce::AudioChannelSet::create7point1point4(), "7.1.4ch (Tp 30\xc2\xb0)", "HL30", CT::topFrontLeft }),
    [] (const auto& info) { return std::string (info.param.name); });

/** A layout on VST3's 22.2 bus, and how many of its speakers the host carries at another
    position than the layout's own. */
struct TwentyTwoTwoCase
{
    const char* layout;
    int reordered;

    friend void PrintTo (const TwentyTwoTwoCase& c, std::ostream* os) { *os << c.layout; }
};

class PluginTwentyTwoTwoRouting : public ::testing::TestWithParam<TwentyTwoTwoCase>
{
};

// VST3's 22.2 arrangement orders its speakers differently from the "22.2ch" layout from the
// ninth on (its second LFE follows the upper layer), and "22.0ch" and "LFE2ch" are parts of that
// set. Each speaker must be heard from its own host channel: with the speaker of the host
// channel's type soloed, that channel is heard and the channel at the layout's own position of
// that speaker is not.
TEST_P (PluginTwentyTwoTwoRouting, EveryHostSpeakerIsHeardFromItsOwnChannel)
{
    const auto& c = GetParam();

    // The catalogue speaker of each host position of VST3's 22.2: L R C Lfe Ls Rs Lc Rc Cs Sl Sr
    // Tc Tfl Tfc Tfr Trl Trc Trr Lfe2 Tsl Tsr Bfl Bfc Bfr.
    const juce::StringArray speakerOfHostPosition {
        "FL45",   "FR45",    "FC",      "LFEL40", "BL135",   "BR135",   "FLc22p5", "FRc22p5",
        "BC180",  "SiL90",   "SiR90",   "TpC",    "TpFL45",  "TpFC",    "TpFR45",  "TpBL135",
        "TpBC180", "TpBR135", "LFER40", "TpSiL90", "TpSiR90", "BtFL45", "BtFC0",   "BtFR45"
    };

    auto session = loadSession();
    ASSERT_NE (session, nullptr);
    const auto input = session->getPlugin().getBusesLayout().getMainInputChannelSet();
    ASSERT_EQ (input.size(), 24);
    ASSERT_TRUE (session->setBuses (input, juce::AudioChannelSet::stereo()));
    session->prepare (false);
    ASSERT_TRUE (session->chooseLayout (c.layout));

    juce::StringArray labels;
    for (const auto& layout : session->readLayouts())
        if (layout.name == c.layout)
            labels = layout.speakers;
    ASSERT_GT (labels.size(), 0);

    // Every host channel of the layout's speakers heard and every other one silent: the layout
    // chosen, not the one before it, is rendering.
    const auto rendersTheLayout = [&]
    {
        for (int v = 0; v < 24; ++v)
        {
            const auto [left, right] = session->probe (v);
            if (labels.contains (speakerOfHostPosition[v]) ? ! (left > 1e-7 && right > 1e-7) : left + right != 0.0)
                return false;
        }
        return true;
    };
    ASSERT_TRUE (hosting::pumpUntil (rendersTheLayout, 60000)) << c.layout << " never started rendering";

    int reordered = 0, heard = 0;
    for (int v = 0; v < 24; ++v)
    {
        const auto& label = speakerOfHostPosition[v];
        if (! labels.contains (label))
            continue;

        std::vector<bool> active;
        for (const auto& l : labels)
            active.push_back (l == label);
        ASSERT_TRUE (session->setActivity (c.layout, labels, active, 10000)) << label;
        session->settle (0.3);

        const auto [left, right] = session->probe (v);
        EXPECT_GT (left, 1e-7) << "host position " << v << " (" << label << ") must be heard";
        EXPECT_GT (right, 1e-7) << "host position " << v << " (" << label << ") must be heard";
        ++heard;

        if (const auto layoutPosition = labels.indexOf (label); layoutPosition != v)
        {
            ++reordered;
            const auto [otherLeft, otherRight] = session->probe (layoutPosition);
            EXPECT_EQ (otherLeft + otherRight, 0.0) << "host position " << layoutPosition << " must not feed " << label;
        }
    }

    EXPECT_EQ (heard, labels.size()) << "every speaker of the layout has a host channel of its type";
    EXPECT_EQ (reordered, c.reordered);
}

INSTANTIATE_TEST_SUITE_P (Layouts,
                          PluginTwentyTwoTwoRouting,
                          ::testing::Values (TwentyTwoTwoCase { "22.2ch", 12 }, TwentyTwoTwoCase { "22.0ch", 19 }, TwentyTwoTwoCase { "LFE2ch", 2 }),
                          [] (const auto& info) { return juce::String (info.param.layout).replaceCharacter ('.', '_').toStdString(); });

// A host that changes the buses but not the layout (here narrowing an 8-channel track to 6
// with "5.1ch" chosen) prepares again: every speaker is rendered again in both ears, after no
// more than the master gain's fade-in over the first block of a new engine.
TEST (PluginBusChange, NarrowingTheBusesKeepsTheLayoutRendering)
{
    auto session = loadSession();
    ASSERT_NE (session, nullptr);
    ASSERT_TRUE (session->setBuses (8, 2));
    session->prepare (false);
    ASSERT_TRUE (session->chooseLayout ("5.1ch"));
    ASSERT_TRUE (session->waitUntilRendering (6, 60000));

    session->getPlugin().releaseResources();
    ASSERT_TRUE (session->setBuses (6, 2));
    session->prepare (false);
    session->settle (0.05);

    for (int v = 0; v < 6; ++v)
    {
        const auto [left, right] = session->probe (v);
        EXPECT_GT (left, 1e-7) << "speaker " << v;
        EXPECT_GT (right, 1e-7) << "speaker " << v;
    }
}

juce::AudioChannelSet makeSet (std::initializer_list<CT> types)
{
    juce::AudioChannelSet set;
    for (auto type : types)
        set.addChannel (type);
    return set;
}

class PluginOutputPair : public ::testing::TestWithParam<juce::AudioChannelSet>
{
};

// Whatever the input arrangement, the binaural pair arrives on the host's two output channels:
// also when the input's first two host channels are not JUCE's first two.
TEST_P (PluginOutputPair, BothEarsReachTheHostForAnyInputArrangement)
{
    const auto& input = GetParam();
    auto session = loadSession();
    ASSERT_NE (session, nullptr);
    ASSERT_TRUE (session->setBuses (input, juce::AudioChannelSet::stereo()));
    session->prepare (false);
    ASSERT_TRUE (session->chooseLayout ("Stereo"));
    ASSERT_TRUE (session->waitUntilRendering (2, 60000)) << input.getDescription();

    for (int v = 0; v < 2; ++v)
    {
        const auto [left, right] = session->probe (v);
        EXPECT_GT (left, 1e-6) << "host channel " << v << " of " << input.getDescription();
        EXPECT_GT (right, 1e-6) << "host channel " << v << " of " << input.getDescription();
    }
}

INSTANTIATE_TEST_SUITE_P (
    Arrangements,
    PluginOutputPair,
    ::testing::Values (juce::AudioChannelSet::stereo(),
                       juce::AudioChannelSet::create7point1point4(),
                       hosting::makeChannelSet (24), // its first two host channels are JUCE's 1st and 14th
                       makeSet ({ CT::leftSurroundRear, CT::rightSurroundRear, CT::topSideLeft, CT::topSideRight })));

// The VST3 validator, and hosts like it, process with the plug-in's own default arrangement and
// never negotiate buses. Nothing may crash, and the host must hear both ears.
TEST (PluginDefaultBuses, ProcessingWithTheDefaultArrangementWorksWithoutNegotiation)
{
    auto session = loadSession();
    ASSERT_NE (session, nullptr);
    RawVst3Processor raw (session->getPlugin());

    Steinberg::Vst::SpeakerArrangement inArrangement = 0, outArrangement = 0;
    ASSERT_EQ (raw.getProcessor().getBusArrangement (Steinberg::Vst::kInput, 0, inArrangement), Steinberg::kResultOk);
    ASSERT_EQ (raw.getProcessor().getBusArrangement (Steinberg::Vst::kOutput, 0, outArrangement), Steinberg::kResultOk);
    const auto numIn = Steinberg::Vst::SpeakerArr::getChannelCount (inArrangement);
    const auto numOut = Steinberg::Vst::SpeakerArr::getChannelCount (outArrangement);
    EXPECT_EQ (numIn, 24);
    EXPECT_EQ (numOut, 2);

    constexpr int blockSize = 256;
    ASSERT_TRUE (raw.start (48000.0, blockSize));

    std::vector<std::vector<float>> inStorage (static_cast<size_t> (numIn), std::vector<float> (blockSize));
    std::vector<std::vector<float>> outStorage (static_cast<size_t> (numOut), std::vector<float> (blockSize));
    std::vector<float*> inputs, outputs;
    for (auto& channel : inStorage)
        inputs.push_back (channel.data());
    for (auto& channel : outStorage)
        outputs.push_back (channel.data());

    juce::Random random (42);
    double energy[2] = { 0.0, 0.0 };
    auto peak = 0.0f;
    auto allFinite = true;

    // Two seconds: long enough for the engine to start rendering the default layout.
    for (int block = 0; block < 2 * 48000 / blockSize; ++block)
    {
        for (auto& channel : inStorage)
            for (auto& sample : channel)
                sample = random.nextFloat() - 0.5f;

        ASSERT_EQ (raw.process (inputs, outputs, blockSize), Steinberg::kResultOk);

        for (int ear = 0; ear < 2; ++ear)
            for (const auto sample : outStorage[static_cast<size_t> (ear)])
            {
                allFinite = allFinite && std::isfinite (sample);
                peak = std::max (peak, std::abs (sample));
                energy[ear] += static_cast<double> (sample) * sample;
            }

        hosting::pumpUntil ([] { return false; }, 1);
    }

    raw.stop();
    EXPECT_TRUE (allFinite);
    EXPECT_LE (peak, 2.0f);
    EXPECT_GT (energy[0], 1.0);
    EXPECT_GT (energy[1], 1.0);
}

} // namespace
} // namespace quorvane::test
