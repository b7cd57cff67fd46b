/*
 * Exercises the per-layout record store, which keeps an atomic active flag and an atomic gain for
 * each speaker of each valid layout; updateGainLevel moves that gain toward 1 or 0 over 100 ms.
 * The solo calls (set, add and toggle) change only the flags of one layout and notify each
 * registered listener once with that layout. load changes flags without notifying anyone and
 * without touching gains. Records come back in the layout's channel order, and the read-only and
 * writable views share them, so writes made through getMutableSpeakerActivity are what
 * updateGainLevel and activeSpeakers later see. save and load round-trip the flags as XML keyed by
 * layout and speaker labels.
 */
#include "core/SpeakerActivityManager.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>

using namespace quorvane;

namespace
{
using L = SpeakerLayoutID;
using S = SpeakerID;

// Collects the ids whose active flag is set, reading through the const view, so solo tests can
// compare sets without caring about channel order.
std::set<S> activeSpeakers (const SpeakerActivityManager& manager, L layout)
{
    std::set<S> result;

    for (const auto& record : manager.getSpeakerActivities (layout))
        if (record.active.load())
            result.insert (record.speaker.id);

    return result;
}

// Returns every speaker id that the layout table lists, which is what a manager with no solo, or
// with its solo lifted, reports as active.
std::set<S> allSpeakersOf (L layout)
{
    std::set<S> result;

    for (const auto& speaker : getSpeakerLayout (layout).speakers)
        result.insert (speaker.id);

    return result;
}

// Logs each notified layout id in call order, so a test can check both how many notifications came
// and which layout each one carried.
struct CountingListener final : ISpeakerActivityProvider::Listener
{
    void activityChanged (SpeakerLayoutID layoutId) override
    {
        layouts.push_back (layoutId);
    }

    std::vector<SpeakerLayoutID> layouts;
};

// Gives null when the text is not well-formed XML, and the callers assert against that before
// loading.
std::unique_ptr<juce::XmlElement> parse (const char* text)
{
    return juce::parseXML (juce::String::fromUTF8 (text));
}
} // namespace

TEST (SpeakerActivityManager, FreshManagerHearsEverySpeakerOfEveryLayoutInChannelOrder)
{
    SpeakerActivityManager manager;
    const auto layouts = getValidSpeakerLayouts (Edition::Quintar);
    // Pins this edition's layout count at 42. Every record then starts active with gain 0, so a
    // fade in begins on the first processed block.
    ASSERT_EQ (layouts.size(), 42u);

    for (const auto& layout : layouts)
    {
        const auto records = manager.getSpeakerActivities (layout.id);
        ASSERT_EQ (records.size(), layout.speakers.size()) << layout.name;

        for (size_t i = 0; i < records.size(); ++i)
        {
            EXPECT_EQ (records[i].speaker.id, layout.speakers[i].id) << layout.name << " channel " << i;
            EXPECT_EQ (records[i].speaker.label, layout.speakers[i].label);
            EXPECT_TRUE (records[i].active.load());
            EXPECT_EQ (records[i].gainLevel.load(), 0.0f);
        }

        // The writable and the read-only view are the same records.
        EXPECT_EQ (manager.getMutableSpeakerActivities (layout.id).data(), records.data());
    }

    // An invalid layout has no records, so both views return empty instead of throwing, unlike the
    // single-record lookups tested further down.
    EXPECT_TRUE (manager.getSpeakerActivities (L::Invalid).empty());
    EXPECT_TRUE (manager.getMutableSpeakerActivities (L::Invalid).empty());
}

TEST (SpeakerActivityManager, FirstBlockAfterStartRisesByItsShareOfTheHundredMilliseconds)
{
    SpeakerActivityManager manager;
    auto& record = manager.getMutableSpeakerActivity (L::Ch5_1, S::C);

    // 480 samples at 48 kHz is 10 ms, a tenth of the 100 ms fade, so an active speaker at gain 0
    // rises to 0.1. The call returns the gain before and after the block.
    const auto [before, after] = manager.updateGainLevel (record, 48000.0, 480);
    EXPECT_EQ (before, 0.0f);
    EXPECT_FLOAT_EQ (after, 0.1f);
    EXPECT_FLOAT_EQ (record.gainLevel.load(), 0.1f);
}

// A change of a speaker's state is a linear fade of 100 ms, whatever the rate and block size:
// equal steps, the last one clamped onto the target, then no movement at all.
TEST (SpeakerActivityManager, GainFadesLinearlyOverOneTenthOfASecondAtAnyBlockSize)
{
    struct Row
    {
        double sampleRate;
        int blockSize;
        bool fadeIn;
        int expectedBlocks;
    };

    const Row rows[] = {
        { 48000.0, 512, false, 10 }, // 9 steps of 0.10667 and a clamped last one
        { 48000.0, 480, true, 10 },  // exactly 0.1 per block; float sums may need a clamped 11th
        { 44100.0, 64, true, 69 },   { 44100.0, 64, false, 69 },
        { 96000.0, 1, false, 9600 }, { 48000.0, 4096, true, 2 },
        { 48000.0, 8192, false, 1 }, { 192000.0, 333, true, 58 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << row.sampleRate << " Hz, " << row.blockSize << " samples, "
                                         << (row.fadeIn ? "in" : "out"));
        SpeakerActivityManager manager;
        auto& record = manager.getMutableSpeakerActivity (L::Stereo, S::L30);
        record.gainLevel = row.fadeIn ? 0.0f : 1.0f;
        record.active = row.fadeIn;

        const auto target = row.fadeIn ? 1.0f : 0.0f;
        // The step per block is the block's length in seconds divided by 0.1 s. For example, 512 /
        // 48000 / 0.1 ≈ 0.10667, which gives ten blocks with the tenth clamped.
        const auto step = (float) (row.blockSize / row.sampleRate / 0.1);
        int blocks = 0;

        // The 100000 cap ends the loop if the gain never reaches its target exactly.
        for (; blocks < 100000 && record.gainLevel.load() != target; ++blocks)
        {
            const auto [from, to] = manager.updateGainLevel (record, row.sampleRate, row.blockSize);
            const auto remaining = std::abs (target - from);

            // A full step is expected only while more than one step remains. Otherwise the block
            // must land exactly on the target and must not overshoot it.
            if (remaining > step)
                ASSERT_NEAR (std::abs (to - from), step, 1.0e-5f) << "block " << blocks;
            else
                ASSERT_EQ (to, target) << "block " << blocks;
        }

        EXPECT_EQ (record.gainLevel.load(), target);
        // Accumulated float error may leave the gain just short of the target after the nominal
        // count, so one extra clamped block is allowed.
        EXPECT_GE (blocks, row.expectedBlocks);
        EXPECT_LE (blocks, row.expectedBlocks + 1);

        // Once the gain is at its target, a further block reports that same value both before and
        // after.
        const auto settled = manager.updateGainLevel (record, row.sampleRate, row.blockSize);
        EXPECT_EQ (settled.first, target);
        EXPECT_EQ (settled.second, target);
    }
}

TEST (SpeakerActivityManager, AudioThreadOperationsDoNotAllocate)
{
    SpeakerActivityManager manager;
    manager.setSolo (L::Ch22_2, S::C);
    long allocations = 0;

    {
        // The counter sees any heap allocation made within its scope. The solo beforehand lets one
        // record fade in while the muted ones stay at 0, so both cases run under the counter.
        test::ScopedAllocationCounter counter;

        for (int block = 0; block < 20; ++block)
            for (auto& record : manager.getMutableSpeakerActivities (L::Ch22_2))
                manager.updateGainLevel (record, 48000.0, 256);

        allocations = counter.getCount();
    }

    EXPECT_EQ (allocations, 0);
}

TEST (SpeakerActivityManager, FadeReversesFromWhereItIsAndIgnoresEmptyBlocks)
{
    SpeakerActivityManager manager;
    auto& record = manager.getMutableSpeakerActivity (L::Stereo, S::R30);
    record.gainLevel = 1.0f;
    record.active = false;

    // 960 samples at 48 kHz is two tenths of the fade, so an inactive speaker at 1.0 drops to 0.8.
    // When it is reactivated, it climbs from 0.8 rather than jumping to 0 or 1.
    manager.updateGainLevel (record, 48000.0, 960); // 1.0 -> 0.8
    record.active = true;
    const auto [from, to] = manager.updateGainLevel (record, 48000.0, 480);
    EXPECT_FLOAT_EQ (from, 0.8f);
    EXPECT_FLOAT_EQ (to, 0.9f);

    // Before the engine knows its rate, or for an empty block, nothing moves (no jump, no NaN).
    for (const auto [rate, samples] : { std::pair { 0.0, 512 }, std::pair { -1.0, 512 }, std::pair { 48000.0, 0 } })
    {
        // A rate of zero or below, or a block of zero samples, returns the current gain as both
        // values, so no step is computed from a zero or negative divisor.
        const auto unchanged = manager.updateGainLevel (record, rate, samples);
        EXPECT_FLOAT_EQ (unchanged.first, 0.9f);
        EXPECT_FLOAT_EQ (unchanged.second, 0.9f);
    }
}

TEST (SpeakerActivityManager, SoloOperationsFollowTheClickRules)
{
    enum class Op { set, add, toggle };

    struct Step
    {
        Op op;
        S speaker;
    };

    struct Row
    {
        const char* what;
        L layout;
        std::vector<Step> steps;
        std::set<S> expected; // empty set means "every speaker of the layout" when allOn is set
        bool allOn = false;
    };

    // Each row runs on a fresh manager. set leaves only its speaker on, add turns one more on, and
    // toggle solos its speaker unless that speaker alone is on, in which case the solo is lifted.
    // For a speaker the layout lacks, set mutes all, add does nothing, and toggle mutes all when
    // any speaker is on and unmutes all when none is.
    const std::vector<Row> rows = {
        { "toggle with all on solos the speaker", L::Ch5_1, { { Op::toggle, S::C } }, { S::C } },
        { "second toggle lifts the solo", L::Ch5_1, { { Op::toggle, S::C }, { Op::toggle, S::C } }, {}, true },
        { "toggle on another speaker while one is soloed moves the solo", L::Ch5_1,
          { { Op::set, S::C }, { Op::toggle, S::LFE } }, { S::LFE } },
        { "set then add gives exactly two", L::Ch5_1, { { Op::set, S::L30 }, { Op::add, S::R30 } }, { S::L30, S::R30 } },
        { "toggle on the one muted speaker solos it", L::Stereo,
          { { Op::set, S::R30 }, { Op::add, S::L30 }, { Op::toggle, S::R30 } }, { S::R30 } },
        { "toggle when only this speaker is on lifts the solo", L::Stereo, { { Op::set, S::L30 }, { Op::toggle, S::L30 } }, {}, true },
        { "set on a speaker the layout lacks mutes all", L::Stereo, { { Op::set, S::T0 } }, {} },
        { "add on a speaker the layout lacks changes nothing", L::Stereo, { { Op::set, S::L30 }, { Op::add, S::T0 } }, { S::L30 } },
        { "toggle on a speaker the layout lacks mutes all when any is on", L::Stereo, { { Op::toggle, S::T0 } }, {} },
        { "and unmutes all when none is on", L::Stereo, { { Op::toggle, S::T0 }, { Op::toggle, S::T0 } }, {}, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        SpeakerActivityManager manager;

        for (const auto& step : row.steps)
        {
            switch (step.op)
            {
                case Op::set: manager.setSolo (row.layout, step.speaker); break;
                case Op::add: manager.addSolo (row.layout, step.speaker); break;
                case Op::toggle: manager.toggleSolo (row.layout, step.speaker); break;
            }
        }

        // Rows with allOn are compared against the whole layout, so they need not list every
        // speaker.
        EXPECT_EQ (activeSpeakers (manager, row.layout), row.allOn ? allSpeakersOf (row.layout) : row.expected);
    }
}

TEST (SpeakerActivityManager, EachLayoutKeepsItsOwnState)
{
    SpeakerActivityManager manager;
    manager.setSolo (L::Ch5_1, S::C);

    // Soloing in one layout leaves every other layout's flags untouched, and isActive reads the
    // same per-layout flags.
    EXPECT_EQ (activeSpeakers (manager, L::Ch5_1), std::set<S> { S::C });
    EXPECT_EQ (activeSpeakers (manager, L::Ch7_1), allSpeakersOf (L::Ch7_1));
    EXPECT_TRUE (manager.isActive (L::Ch7_1, S::L30));
    EXPECT_FALSE (manager.isActive (L::Ch5_1, S::L30));
}

TEST (SpeakerActivityManager, EverySoloOperationNotifiesOnceWithItsLayout)
{
    SpeakerActivityManager manager;
    CountingListener listener;
    manager.addSpeakerActivityListener (&listener);
    // A duplicate registration and a null registration both leave a single entry, as the
    // four-entry log below shows.
    manager.addSpeakerActivityListener (&listener); // a second registration is ignored
    manager.addSpeakerActivityListener (nullptr);

    manager.setSolo (L::Ch5_1, S::C);
    // A notification follows every solo call, even one that changes no flag. An add for a speaker
    // the layout lacks still notifies with that layout.
    manager.addSolo (L::Ch5_1, S::C); // changes nothing, still notifies
    manager.toggleSolo (L::Stereo, S::L30);
    manager.addSolo (L::Stereo, S::T0);

    EXPECT_EQ (listener.layouts, (std::vector<L> { L::Ch5_1, L::Ch5_1, L::Stereo, L::Stereo }));

    // After removal, no further layouts are logged.
    manager.removeSpeakerActivityListener (&listener);
    manager.setSolo (L::Ch5_1, S::L30);
    EXPECT_EQ (listener.layouts.size(), 4u);
}

TEST (SpeakerActivityManager, ListenerMayUnregisterAnotherDuringNotification)
{
    SpeakerActivityManager manager;
    CountingListener victim;

    struct Remover final : ISpeakerActivityProvider::Listener
    {
        SpeakerActivityManager& manager;
        Listener& other;
        int calls = 0;
        Remover (SpeakerActivityManager& m, Listener& o) : manager (m), other (o) {}
        void activityChanged (SpeakerLayoutID) override
        {
            ++calls;
            manager.removeSpeakerActivityListener (&other);
        }
    } remover { manager, victim };

    manager.addSpeakerActivityListener (&victim);
    // Listeners are called newest first, so the remover runs before the victim and unregisters it
    // during the notification. The victim then receives no call, and the notification loop has to
    // cope with the list shrinking under it.
    manager.addSpeakerActivityListener (&remover); // notified first: the most recent comes first

    manager.setSolo (L::Stereo, S::L30);
    EXPECT_EQ (remover.calls, 1);
    EXPECT_TRUE (victim.layouts.empty());
}

TEST (SpeakerActivityManager, UnknownSpeakerOfALayoutIsAnError)
{
    SpeakerActivityManager manager;

    // Passes only if the call throws std::runtime_error with exactly this message. Any other
    // exception type escapes and fails the test.
    const auto expectThrow = [] (auto&& call)
    {
        try
        {
            call();
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), "Unexpected layoutId and speakerId pair is specified");
        }
    };

    expectThrow ([&] { manager.isActive (L::Stereo, S::C); });
    expectThrow ([&] { manager.getMutableSpeakerActivity (L::Ch5_1, S::T0); });
    // An invalid layout throws here too, unlike the span lookups, which return empty.
    expectThrow ([&] { manager.isActive (L::Invalid, S::C); });

    EXPECT_NO_THROW (manager.isActive (L::Ch5_1, S::LFE));
}

TEST (SpeakerActivityManager, SaveWritesEveryLayoutAndSpeakerInOrder)
{
    SpeakerActivityManager manager;
    manager.setSolo (L::Ch5_1, S::LFE);

    // The root carries no attributes. It holds one SPEAKER-LAYOUT child per valid layout in table
    // order, and each of those holds one SPEAKER child per channel with LABEL, and with ACTIVE
    // written as 1 or 0.
    const auto xml = manager.save();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "SPEAKER-ACTIVITY");
    EXPECT_EQ (xml->getNumAttributes(), 0);

    const auto layouts = getValidSpeakerLayouts (Edition::Quintar);
    ASSERT_EQ (xml->getNumChildElements(), (int) layouts.size());

    int index = 0;

    for (auto* layoutElement : xml->getChildIterator())
    {
        const auto& layout = layouts[(size_t) index++];
        EXPECT_EQ (layoutElement->getTagName(), "SPEAKER-LAYOUT");
        EXPECT_EQ (layoutElement->getStringAttribute ("LABEL"), layout.name);
        ASSERT_EQ (layoutElement->getNumChildElements(), (int) layout.speakers.size());

        int speakerIndex = 0;

        for (auto* speakerElement : layoutElement->getChildIterator())
        {
            const auto& speaker = layout.speakers[(size_t) speakerIndex++];
            EXPECT_EQ (speakerElement->getTagName(), "SPEAKER");
            EXPECT_EQ (speakerElement->getStringAttribute ("LABEL"), speaker.label);

            // Only the soloed 5.1 layout has speakers off; every other layout keeps all of its
            // speakers on.
            const auto expectedActive = layout.id != L::Ch5_1 || speaker.id == S::LFE;
            EXPECT_EQ (speakerElement->getStringAttribute ("ACTIVE"), expectedActive ? "1" : "0")
                << layout.name << " " << speaker.label;
        }
    }
}

TEST (SpeakerActivityManager, SavedStateRestoresIntoAFreshManager)
{
    SpeakerActivityManager original;
    original.setSolo (L::Ch22_2, S::BtFC0);
    original.addSolo (L::Ch22_2, S::LFER40);
    original.toggleSolo (L::Ch5_0_5_1, S::L30);
    original.setSolo (L::Stereo, S::T0);

    SpeakerActivityManager restored;
    const auto xml = original.save();
    // Through text, as the plug-in state stores it.
    const auto reparsed = juce::parseXML (xml->toString());
    restored.load (reparsed.get());

    for (const auto& layout : getValidSpeakerLayouts (Edition::Quintar))
        EXPECT_EQ (activeSpeakers (restored, layout.id), activeSpeakers (original, layout.id)) << layout.name;
}

TEST (SpeakerActivityManager, LoadAppliesWhatItKnowsAndSkipsTheRest)
{
    SpeakerActivityManager manager;
    manager.setSolo (L::Ch7_1, S::C);
    CountingListener listener;
    manager.addSpeakerActivityListener (&listener);
    manager.getMutableSpeakerActivity (L::Ch5_1, S::LFE).gainLevel = 0.5f;

    // The document mixes entries that load applies with entries it skips: unknown speaker and
    // layout labels, a root child with another tag, and labels that differ only in case ("c",
    // "stereo"), which are not matched.
    const auto xml = parse (R"xml(
        <SPEAKER-ACTIVITY>
          <SPEAKER-LAYOUT LABEL="5.1ch">
            <SPEAKER LABEL="LFE" ACTIVE="0"/>
            <SPEAKER LABEL="NoSuchSpeaker" ACTIVE="0"/>
            <SPEAKER LABEL="c" ACTIVE="0"/>
          </SPEAKER-LAYOUT>
          <SPEAKER-LAYOUT LABEL="No Such Layout">
            <SPEAKER LABEL="C" ACTIVE="0"/>
          </SPEAKER-LAYOUT>
          <SPEAKER-LAYOUT LABEL="stereo">
            <SPEAKER LABEL="L30" ACTIVE="0"/>
          </SPEAKER-LAYOUT>
          <SPEAKER-LAYOUT LABEL="5.0.4ch (Tp 30°)">
            <SPEAKER LABEL="L30"/>
            <SPEAKER LABEL="R30" ACTIVE="0"/>
            <SPEAKER LABEL="R30" ACTIVE="1"/>
          </SPEAKER-LAYOUT>
          <OTHER LABEL="LCR"><SPEAKER LABEL="C" ACTIVE="0"/></OTHER>
        </SPEAKER-ACTIVITY>)xml");
    ASSERT_NE (xml, nullptr);
    manager.load (xml.get());

    auto expected51 = allSpeakersOf (L::Ch5_1);
    expected51.erase (S::LFE);
    EXPECT_EQ (activeSpeakers (manager, L::Ch5_1), expected51);

    auto expected504 = allSpeakersOf (L::Ch5_0_4_Tp30);
    expected504.erase (S::L30); // a missing ACTIVE reads as off; the later R30 entry wins
    EXPECT_EQ (activeSpeakers (manager, L::Ch5_0_4_Tp30), expected504);

    EXPECT_EQ (activeSpeakers (manager, L::Stereo), allSpeakersOf (L::Stereo));
    EXPECT_EQ (activeSpeakers (manager, L::LCR), allSpeakersOf (L::LCR));
    EXPECT_EQ (activeSpeakers (manager, L::Ch7_1), std::set<S> { S::C }); // not mentioned: kept

    // load sends no notification and leaves gains as they were; only active flags change.
    EXPECT_TRUE (listener.layouts.empty());
    EXPECT_EQ (manager.getMutableSpeakerActivity (L::Ch5_1, S::LFE).gainLevel.load(), 0.5f);
    manager.removeSpeakerActivityListener (&listener);
}

TEST (SpeakerActivityManager, LoadIgnoresOtherRootsAndNull)
{
    SpeakerActivityManager manager;

    // A root tag with an extra suffix, a root tag in different case, and a bare SPEAKER-LAYOUT
    // root are all ignored, so Stereo keeps both speakers on.
    for (const auto* text : { R"(<SPEAKER-ACTIVITY-X><SPEAKER-LAYOUT LABEL="Stereo"><SPEAKER LABEL="L30" ACTIVE="0"/></SPEAKER-LAYOUT></SPEAKER-ACTIVITY-X>)",
                              R"(<speaker-activity><SPEAKER-LAYOUT LABEL="Stereo"><SPEAKER LABEL="L30" ACTIVE="0"/></SPEAKER-LAYOUT></speaker-activity>)",
                              R"(<SPEAKER-LAYOUT LABEL="Stereo"><SPEAKER LABEL="L30" ACTIVE="0"/></SPEAKER-LAYOUT>)" })
    {
        const auto xml = parse (text);
        ASSERT_NE (xml, nullptr);
        manager.load (xml.get());
        EXPECT_EQ (activeSpeakers (manager, L::Stereo), allSpeakersOf (L::Stereo)) << text;
    }

    // A null element is accepted and changes nothing.
    manager.load (nullptr);
    EXPECT_EQ (activeSpeakers (manager, L::Stereo), allSpeakersOf (L::Stereo));
}
