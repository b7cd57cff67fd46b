#include "core/PluginProcessor.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

namespace quorvane
{
namespace
{
juce::File sharedSet (const char* name)
{
    return juce::File (QUORVANE_SHARED_SOFA_DIR).getChildFile (name);
}

/** A processor prepared at 48 kHz, whose listener is driven as the editor drives it. */
struct Rig
{
    Rig()
    {
        processor.setBusesLayout (layout (2, 2));
        processor.prepareToPlay (48000.0, 256);
    }

    static juce::AudioProcessor::BusesLayout layout (int inputs, int outputs)
    {
        juce::AudioProcessor::BusesLayout result;
        result.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inputs));
        result.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outputs));
        return result;
    }

    ListenerSetup& listener() { return processor.getListenerSetup(); }

    bool settles()
    {
        return test::pumpUntil ([&] { return ! listener().getStatus().working; }, 120000)
               && test::drainMessagesAndTimers (100);
    }

    /** "ListenerState" of the processor's saved state. */
    ListenerChoice savedChoice()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        const auto state = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
        const auto listenerXml = state != nullptr ? juce::parseXML (state->getStringAttribute ("ListenerState")) : nullptr;
        return ListenerChoice::fromXml (listenerXml.get());
    }

    AudioPluginAudioProcessor processor;
};
} // namespace

// The user's choices: a set that can be made plays and is saved with its hash; one that cannot
// leaves what played and what is saved, with one line saying why; a correction chosen while the
// set is still being made keeps the set; "Built-in" goes back.
TEST (ListenerSetup, TheUsersChoicesAreSavedOnlyOnceTheyPlay)
{
    Rig rig;
    const auto set = sharedSet ("LISTEN_1002_IRC_1002_C_HRIR.sofa");
    const auto eq = juce::File::createTempFile (".txt");
    eq.replaceWithText ("Preamp: -2 dB\nFilter 1: ON PK Fc 3000 Hz Gain -3 dB Q 1.4\n");

    rig.listener().chooseHrtf (set);
    rig.listener().chooseHeadphoneEq (eq);
    ASSERT_TRUE (rig.settles());
    auto status = rig.listener().getStatus();
    EXPECT_EQ (status.hrtfName, set.getFileName());
    EXPECT_EQ (status.headphoneEqName, eq.getFileName());
    EXPECT_FALSE (status.isError) << status.message;

    const auto saved = rig.savedChoice();
    EXPECT_EQ (saved.hrtfFile, set.getFullPathName());
    EXPECT_EQ (saved.hrtfSha256, sha256OfFile (set));
    EXPECT_EQ (saved.headphoneEqSha256, sha256OfFile (eq));

    const auto text = juce::File::createTempFile (".sofa");
    text.replaceWithText ("not a set");
    rig.listener().chooseHrtf (text);
    ASSERT_TRUE (rig.settles());
    status = rig.listener().getStatus();
    EXPECT_TRUE (status.isError);
    EXPECT_TRUE (status.message.contains (text.getFileName())) << status.message;
    EXPECT_EQ (status.hrtfName, set.getFileName()) << "the previous set still plays";
    EXPECT_EQ (rig.savedChoice(), saved);

    rig.listener().chooseHrtf ({});
    rig.listener().chooseHeadphoneEq ({});
    ASSERT_TRUE (rig.settles());
    EXPECT_TRUE (rig.savedChoice().isDefault());
    EXPECT_EQ (rig.listener().getStatus().hrtfName, "Built-in");

    eq.deleteFile();
    text.deleteFile();
}

// A project whose set is missing or has changed: the built-in set plays, the stored choice is
// kept for the project, and the user is told until they choose again.
TEST (ListenerSetup, ARestoredChoiceThatCannotBeMadeIsKeptAndSaid)
{
    Rig rig;
    const ListenerChoice missing { "/gone/ears.sofa", juce::String::repeatedString ("c", 64), {}, {} };
    const ListenerChoice changed { sharedSet ("CIPIC_subject_003_hrir_final.sofa").getFullPathName(), juce::String::repeatedString ("d", 64), {}, {} };

    for (const auto& choice : { missing, changed })
    {
        rig.listener().restore (choice);
        ASSERT_TRUE (rig.settles());
        const auto status = rig.listener().getStatus();
        EXPECT_TRUE (status.isError);
        EXPECT_TRUE (status.message.contains ("built-in set plays")) << status.message;
        EXPECT_EQ (rig.savedChoice(), choice);
    }

    // Choosing again starts from what plays: the built-in set, not the stored paths.
    const auto eq = juce::File::createTempFile (".txt");
    eq.replaceWithText ("Filter 1: ON PK Fc 1000 Hz Gain -2 dB Q 1\n");
    rig.listener().chooseHeadphoneEq (eq);
    ASSERT_TRUE (rig.settles());
    EXPECT_FALSE (rig.listener().getStatus().isError) << rig.listener().getStatus().message;
    EXPECT_TRUE (rig.savedChoice().usesBuiltInSet());
    EXPECT_EQ (rig.savedChoice().headphoneEqFile, eq.getFullPathName());
    eq.deleteFile();
}

} // namespace quorvane
