/*
 * Tests that the plug-in's saved state holds its defaults and version, comes back unchanged in a
 * fresh instance, and has a restored layout wider than the input buses corrected. It also checks
 * that thousands of unusable blocks change nothing. Three helpers work on the host's state block.
 * saveHostState asks the plug-in for the whole block, and saveComponentState takes the component
 * part out of it. restoreComponentState puts a chosen component part back into the current host
 * block and hands that block to the plug-in. Restores finish later on the plug-in's message
 * thread, so every check after a restore polls with pumpUntil.
 */
#include "HostTestSupport.h"

namespace quorvane::test
{
namespace
{

// The whole block the host would store for this instance, as getStateInformation writes it.
juce::MemoryBlock saveHostState (hosting::PluginSession& session)
{
    juce::MemoryBlock block;
    session.getPlugin().getStateInformation (block);
    return block;
}

juce::MemoryBlock saveComponentState (hosting::PluginSession& session)
{
    // Gives an empty block when the host state carries no component part, so callers never deal
    // with an empty optional.
    return hosting::getComponentState (saveHostState (session)).value_or (juce::MemoryBlock());
}

void restoreComponentState (hosting::PluginSession& session, const juce::MemoryBlock& componentState)
{
    // Keeps every other part of the current host block and swaps in componentState only, so the
    // tests can feed the component raw or broken blocks while the rest stays well-formed.
    const auto hostState = hosting::withComponentState (saveHostState (session), componentState);
    session.getPlugin().setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
}

TEST (PluginState, FreshInstanceSavesDefaultsUnderItsVersion)
{
    auto session = loadSession();
    ASSERT_NE (session, nullptr);
    const auto state = session->readPluginState();
    ASSERT_NE (state, nullptr);

    EXPECT_TRUE (state->hasTagName ("PluginState"));
    EXPECT_EQ (state->getStringAttribute ("Quorvane_ZEM_Quintar_Version"), "3.3.2");

    const auto config = part (*state, "ConfigState");
    ASSERT_NE (config, nullptr);
    EXPECT_TRUE (config->hasTagName ("ConfigState"));
    // The skin defaults to light; makeCustomisedSession flips it to 1.
    EXPECT_EQ (config->getStringAttribute ("isDark"), "0");

    EXPECT_EQ (parameterValue (*state, "ZEM On").getFloatValue(), 1.0f);
    EXPECT_EQ (parameterValue (*state, "Master Gain").getFloatValue(), 0.0f);
    EXPECT_EQ (parameterValue (*state, "Channel Config").getFloatValue(), 0.0f);

    const auto activity = part (*state, "SpeakerActivity");
    ASSERT_NE (activity, nullptr);
    // One child per speaker layout, with every speaker in each of them on by default; the layout
    // label names the failing one in the message.
    EXPECT_EQ (activity->getNumChildElements(), 42);
    for (auto* layout : activity->getChildIterator())
        for (auto* speaker : layout->getChildIterator())
            EXPECT_EQ (speaker->getStringAttribute ("ACTIVE"), "1") << layout->getStringAttribute ("LABEL");
}

/** An instance with every part of its state away from the defaults. */
std::unique_ptr<hosting::PluginSession> makeCustomisedSession()
{
    // Returns null only when the plug-in does not load; later steps are checked with EXPECT, so a
    // failure is reported but the session still comes back.
    auto session = loadSession();
    if (session == nullptr)
        return {};

    session->prepare (false);
    EXPECT_TRUE (session->chooseLayout ("5.1ch"));
    session->setMasterGain (-6.0f);
    session->setRendering (false);
    session->settle (0.05); // parameter changes travel with the audio

    // The six speakers of the 5.1ch layout; the flags switch off R30 and LFE, so the activity part
    // differs from the all-active default.
    const juce::StringArray labels { "L30", "R30", "C", "LFE", "Ls110", "Rs110" };
    EXPECT_TRUE (session->setActivity ("5.1ch", labels, { true, false, true, false, true, true }, 10000));

    // The skin choice has no parameter; a host can only set it through the state.
    auto state = session->readPluginState();
    auto config = part (*state, "ConfigState");
    // ConfigState is kept in the state as XML text inside an attribute, so the edited element is
    // serialised back into that attribute before the whole state is restored.
    config->setAttribute ("isDark", 1);
    state->setAttribute ("ConfigState", config->toString());
    restoreComponentState (*session, hosting::withPluginState (saveComponentState (*session), *state));
    // Polls for up to ten seconds until the skin change shows in the state the plug-in reports.
    EXPECT_TRUE (hosting::pumpUntil ([&] { return part (*session->readPluginState(), "ConfigState")->getStringAttribute ("isDark") == "1"; },
                                     10000));
    return session;
}

TEST (PluginState, SavedStateRestoresIntoAFreshInstanceByteForByte)
{
    auto original = makeCustomisedSession();
    ASSERT_NE (original, nullptr);
    const auto saved = saveHostState (*original);

    auto fresh = loadSession();
    ASSERT_NE (fresh, nullptr);
    // Without this the poll below could pass at once; the fresh defaults must differ from the
    // customised block in gain, rendering, layout, activity and skin.
    ASSERT_NE (saveHostState (*fresh), saved);
    fresh->getPlugin().setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    // The restore runs later, on the plug-in's message thread.
    EXPECT_TRUE (hosting::pumpUntil ([&] { return saveHostState (*fresh) == saved; }, 10000))
        << "saved again:\n" << saveHostState (*fresh).toString() << "\noriginal:\n" << saved.toString();

    const auto state = fresh->readPluginState();
    EXPECT_EQ (parameterValue (*state, "Master Gain").getFloatValue(), -6.0f);
    EXPECT_EQ (parameterValue (*state, "ZEM On").getFloatValue(), 0.0f);
    // Index 5 of Channel Config is the 5.1ch layout, as the text check on the next line confirms
    // from the host's side.
    EXPECT_EQ (parameterValue (*state, "Channel Config").getIntValue(), 5);
    EXPECT_EQ (hosting::findParameter (fresh->getPlugin(), "Channel Config")->getCurrentValueAsText(), "5.1ch")
        << "the host's view of the parameter follows the restore";
}

TEST (PluginState, LayoutWiderThanTheInputComesBackAsStereo)
{
    auto original = makeCustomisedSession();
    ASSERT_NE (original, nullptr);
    const auto saved = saveHostState (*original);

    auto narrow = loadSession();
    ASSERT_NE (narrow, nullptr);
    // Four inputs and two outputs: too few inputs for the six channels of the 5.1ch layout saved
    // in the original.
    ASSERT_TRUE (narrow->setBuses (4, 2));
    narrow->prepare (false); // a VST3 host's new arrangement reaches the plug-in on activation
    narrow->getPlugin().setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    // Master Gain arriving at -6 shows that the restore itself ran; only after that is the layout
    // expected to fall back.
    ASSERT_TRUE (hosting::pumpUntil ([&] { return parameterValue (*narrow->readPluginState(), "Master Gain").getFloatValue() == -6.0f; }, 10000))
        << "the state was never restored";
    // The correction follows on the plug-in's message thread, and the host is told of it.
    EXPECT_TRUE (hosting::pumpUntil ([&] { return parameterValue (*narrow->readPluginState(), "Channel Config").getIntValue() == 0; }, 10000))
        << "5.1ch does not fit 4 inputs";
    // Index 0 reads as Stereo; checking the text through the host's parameter catches a correction
    // made in the state but never reported to the host.
    EXPECT_TRUE (hosting::pumpUntil ([&] { return hosting::findParameter (narrow->getPlugin(), "Channel Config")->getCurrentValueAsText() == "Stereo"; }, 10000))
        << "the host still shows " << hosting::findParameter (narrow->getPlugin(), "Channel Config")->getCurrentValueAsText();
}

/** Blocks a plug-in must survive and learn nothing from. */
std::vector<juce::MemoryBlock> makeUnusableStates (const juce::MemoryBlock& valid, int count)
{
    // A fixed seed, so every run builds the same blocks and a failure can be replayed.
    juce::Random random (20240611);
    std::vector<juce::MemoryBlock> blocks;
    // Reads the 32-bit little-endian count stored after the first four bytes of the valid block
    // and takes it as the length of the XML text that starts at byte 8; the random cases below cut
    // and mangle within that range.
    const auto textLength = static_cast<size_t> (juce::ByteOrder::littleEndianInt (static_cast<const char*> (valid.getData()) + 4));

    // Packs any XML text into the same binary form a real state uses, so foreign documents reach
    // the plug-in's parser behind a well-formed header.
    const auto binaryXml = [] (const juce::String& text)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (text), block);
        return block;
    };

    // The parsed valid state, used only to take a real ProcessorState to corrupt.
    const auto validState = hosting::readPluginState (valid);
    // A state whose only part is a broken or foreign one.
    const auto withAttribute = [&] (const char* name, const juce::String& value)
    {
        auto state = std::make_unique<juce::XmlElement> ("PluginState");
        state->setAttribute ("Quorvane_ZEM_Quintar_Version", "3.3.2");
        state->setAttribute (name, value);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*state, block);
        return block;
    };

    // Hand-made: empty, a bare header, absurd lengths, foreign documents, foreign parts.
    blocks.emplace_back();
    blocks.emplace_back ("\x56\x43\x32\x21", 4);
    {
        juce::MemoryBlock header ("\x56\x43\x32\x21\xff\xff\xff\x7f<PluginState", 20);
        blocks.push_back (header);
    }
    blocks.push_back (binaryXml ("<VST3PluginState/>"));
    blocks.push_back (binaryXml ("<Parameters><PARAM id=\"Master Gain\" value=\"-30\"/></Parameters>"));
    // The right root element, but with no parts at all.
    blocks.push_back (binaryXml ("<PluginState/>"));
    // A ConfigState part whose XML has another tag and an unknown attribute.
    blocks.push_back (withAttribute ("ConfigState", "<Skin isDark=\"0\" colour=\"red\"/>"));
    // A ConfigState part whose XML text is cut off in the middle of an attribute.
    blocks.push_back (withAttribute ("ConfigState", "<ConfigState isDark="));
    {
        // A real parameter tree with Master Gain's value replaced by a non-number, so only that
        // one value is wrong.
        auto parameters = juce::parseXML (validState->getStringAttribute ("ProcessorState"));
        for (auto* param : parameters->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == "Master Gain")
                param->setAttribute ("value", "nan");
        blocks.push_back (withAttribute ("ProcessorState", parameters->toString()));
    }
    // The same kind of PARAM child as a real tree, but under a Presets root.
    blocks.push_back (withAttribute ("ProcessorState", "<Presets><PARAM id=\"Master Gain\" value=\"-30\"/></Presets>"));
    // Speaker activity cut off inside an element.
    blocks.push_back (withAttribute ("SpeakerActivity", "<SPEAKER-ACTIVITY><SPEAKER-LAYOUT LABEL=\"5.1ch\"><SPEAKER"));
    // Well-formed speaker activity under a foreign root tag, which would switch C off if it were
    // applied.
    blocks.push_back (withAttribute ("SpeakerActivity", "<OTHER><SPEAKER-LAYOUT LABEL=\"5.1ch\"><SPEAKER LABEL=\"C\" ACTIVE=\"0\"/></SPEAKER-LAYOUT></OTHER>"));
    {
        // Eight megabytes of a single repeated byte behind an eight-byte header, so that size
        // alone is tested for crashes or stalls during a restore.
        juce::MemoryBlock huge (8 * 1024 * 1024);
        huge.fillWith (0x3c);
        std::memcpy (huge.getData(), "\x56\x43\x32\x21\xf8\xff\x7f\x00", 8);
        blocks.push_back (huge);
    }

    while (static_cast<int> (blocks.size()) < count)
    {
        switch (random.nextInt (3))
        {
            case 0: // a valid state cut off inside its XML text
            {
                // The cut runs from 0 to 7 + textLength bytes, so the block always ends before the
                // last text byte; with textLength 1000, a cut of 8 keeps only the header.
                const auto cut = static_cast<size_t> (random.nextInt (static_cast<int> (8 + textLength)));
                blocks.emplace_back (valid.getData(), cut);
                break;
            }
            case 1: // noise, sometimes behind a valid header
            {
                // Up to 4095 random bytes. When there are at least eight, about half keep the
                // valid block's first four bytes, and about half of those also keep its length
                // field, so the noise gets past header checks.
                juce::MemoryBlock noise (static_cast<size_t> (random.nextInt (4096)));
                random.fillBitsRandomly (noise.getData(), noise.getSize());
                if (noise.getSize() >= 8 && random.nextBool())
                {
                    std::memcpy (noise.getData(), valid.getData(), 4);
                    if (random.nextBool())
                        std::memcpy (static_cast<char*> (noise.getData()) + 4, static_cast<const char*> (valid.getData()) + 4, 4);
                }
                blocks.push_back (noise);
                break;
            }
            default: // a valid state with a few bytes of its XML text flipped into markup
            {
                juce::MemoryBlock mangled (valid);
                // Flips land only within the first textLength bytes after the header.
                auto* text = static_cast<char*> (mangled.getData()) + 8;
                for (int i = 0; i < 1 + random.nextInt (4); ++i)
                    text[random.nextInt (static_cast<int> (textLength))] = "<>\"&="[random.nextInt (5)];
                // A flip may still leave a well-formed document that differs from the valid one
                // in what it says: only keep those that break the outer document.
                if (hosting::readPluginState (mangled) == nullptr)
                    blocks.push_back (mangled);
                break;
            }
        }
    }

    return blocks;
}

// Empty, truncated, random, oversized and foreign blocks: the plug-in neither crashes nor hangs,
// and restores nothing from them. After each batch a valid block that changes one part only
// proves that every earlier block has been handled (restores run in order) and, by the other two
// parts, that they left no trace. Two batches, so that each part is checked once.
TEST (PluginState, UnusableStatesRestoreNothingAndNeverHurt)
{
    // Customised so that every part differs from the defaults, which makes a reset to defaults
    // show up in the final comparison.
    auto session = makeCustomisedSession();
    ASSERT_NE (session, nullptr);
    const auto before = saveComponentState (*session);
    auto expected = hosting::readPluginState (before);
    ASSERT_NE (expected, nullptr);

    // 3000 blocks split into two halves of 1500: blocks 0 to 1499 run before the ConfigState
    // sentinel, and 1500 to 2999 before the ProcessorState one.
    const auto blocks = makeUnusableStates (before, 3000);
    const auto half = blocks.size() / 2;

    for (const auto* changedPart : { "ConfigState", "ProcessorState" })
    {
        const auto first = juce::String (changedPart) == "ConfigState" ? size_t { 0 } : half;
        for (auto i = first; i < first + half; ++i)
            restoreComponentState (*session, blocks[i]);

        // The sentinel: only the one part, changed.
        juce::XmlElement sentinel ("PluginState");
        sentinel.setAttribute ("Quorvane_ZEM_Quintar_Version", "3.3.2");
        auto partXml = part (*expected, changedPart);
        // isDark goes from the customised 1 back to 0, or Master Gain from -6 to -7.5; either
        // value differs from the starting one, so seeing it proves that the sentinel, and every
        // block before it, was handled.
        if (juce::String (changedPart) == "ConfigState")
            partXml->setAttribute ("isDark", 0);
        else
            for (auto* param : partXml->getChildWithTagNameIterator ("PARAM"))
                if (param->getStringAttribute ("id") == "Master Gain")
                    param->setAttribute ("value", -7.5);
        sentinel.setAttribute (changedPart, partXml->toString());
        // Built on `before`, so the rest of the component block is the valid one even though the
        // sentinel XML holds only this part.
        restoreComponentState (*session, hosting::withPluginState (before, sentinel));

        const auto arrived = [&]
        {
            const auto now = session->readPluginState();
            return juce::String (changedPart) == "ConfigState"
                       ? part (*now, "ConfigState")->getStringAttribute ("isDark") == "0"
                       : parameterValue (*now, "Master Gain").getFloatValue() == -7.5f;
        };
        // Allows two minutes, since all of the batch's restores must run before the sentinel's.
        ASSERT_TRUE (hosting::pumpUntil (arrived, 120000)) << "the plug-in stopped restoring states";

        auto after = session->readPluginState();
        // Every part but the changed one must match what was there before the batch; a block that
        // had leaked through would show here.
        for (const auto* name : { "Quorvane_ZEM_Quintar_Version", "ConfigState", "ProcessorState", "SpeakerActivity" })
            if (juce::String (name) != changedPart)
                EXPECT_EQ (after->getStringAttribute (name), expected->getStringAttribute (name)) << name << " after the " << changedPart << " batch";

        // The next batch compares against this state, which already holds the first sentinel's
        // change.
        expected = std::move (after);
    }
}

} // namespace
} // namespace quorvane::test
