#include "HostTestSupport.h"

#ifndef QUORVANE_INSTALL_SCRIPT
 #error "QUORVANE_INSTALL_SCRIPT must name scripts/install"
#endif

// scripts/install against this build's bundles, into a temporary home and a temporary DESTDIR,
// so that nothing of the user's or the system's is touched.
namespace quorvane::test
{
namespace
{

RunResult run (const juce::StringArray& environment, const juce::StringArray& args)
{
    juce::StringArray command { "env" };
    command.addArray (environment);
    command.add (QUORVANE_INSTALL_SCRIPT);
    command.addArray (args);
    return runProgram (command, 60000);
}

/** Every file below `folder`, by relative path, with its contents. */
std::map<juce::String, juce::MemoryBlock> filesBelow (const juce::File& folder)
{
    std::map<juce::String, juce::MemoryBlock> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
    {
        juce::MemoryBlock contents;
        entry.getFile().loadFileAsData (contents);
        files[entry.getFile().getRelativePathFrom (folder)] = contents;
    }
    return files;
}

juce::File lv2Bundle()
{
    return juce::File (QUORVANE_LV2_BUNDLE_PATH);
}

struct TemporaryFolder
{
    TemporaryFolder() { folder.createDirectory(); }
    ~TemporaryFolder() { folder.deleteRecursively(); }
    juce::File folder = juce::File::createTempFile ("install-test");
};

} // namespace

// A user's install, then a second one over it: both bundles land in ~/.vst3 and ~/.lv2 exactly
// as built, the output names where; the second replaces the first whole (a file an older
// version left in the bundle is gone); lilv finds the installed LV2 where hosts look.
TEST (InstallScript, PutsBothBundlesInTheUsersFoldersAndReplacesOlderCopies)
{
    TemporaryFolder home;
    const auto vst3 = home.folder.getChildFile (".vst3").getChildFile (getBundle().getFileName());
    const auto lv2 = home.folder.getChildFile (".lv2").getChildFile (lv2Bundle().getFileName());
    const juce::StringArray environment { "HOME=" + home.folder.getFullPathName() };
    const juce::StringArray args { "--build-dir", QUORVANE_BUILD_DIR };

    const auto first = run (environment, args);
    ASSERT_EQ (first.exitCode, 0) << first.output;
    EXPECT_TRUE (first.output.contains ("installed " + vst3.getFullPathName())) << first.output;
    EXPECT_TRUE (first.output.contains ("installed " + lv2.getFullPathName())) << first.output;
    EXPECT_EQ (filesBelow (vst3), filesBelow (getBundle()));
    EXPECT_EQ (filesBelow (lv2), filesBelow (lv2Bundle()));
    EXPECT_TRUE (filesBelow (vst3).count ("Contents/Resources/manual.html"));
    EXPECT_TRUE (filesBelow (lv2).count ("Resources/manual.html"));

    ASSERT_TRUE (vst3.getChildFile ("Contents/x86_64-linux/left-over.so").replaceWithText ("old"));
    ASSERT_TRUE (lv2.getChildFile ("old.ttl").replaceWithText ("old"));
    const auto second = run (environment, args);
    ASSERT_EQ (second.exitCode, 0) << second.output;
    EXPECT_TRUE (second.output.contains ("replaced " + vst3.getFullPathName())) << second.output;
    EXPECT_TRUE (second.output.contains ("replaced " + lv2.getFullPathName())) << second.output;
    EXPECT_EQ (filesBelow (vst3), filesBelow (getBundle()));
    EXPECT_EQ (filesBelow (lv2), filesBelow (lv2Bundle()));
    EXPECT_EQ (home.folder.getChildFile (".lv2").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "staging left behind";

    juce::ChildProcess lv2ls;
    ASSERT_TRUE (lv2ls.start (juce::StringArray { "env", "LV2_PATH=" + lv2.getParentDirectory().getFullPathName(), "lv2ls" }));
    EXPECT_EQ (lv2ls.readAllProcessOutput().trim(), "https://quorvane.example/plugins/zem-processor-quintar");
}

// --system installs into /usr/local/lib/{vst3,lv2} under DESTDIR and leaves the home alone.
TEST (InstallScript, SystemInstallGoesToTheSystemFoldersUnderDestdir)
{
    TemporaryFolder home, root;
    const auto result = run ({ "HOME=" + home.folder.getFullPathName(), "DESTDIR=" + root.folder.getFullPathName() },
                             { "--system", "--build-dir", QUORVANE_BUILD_DIR });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto vst3 = root.folder.getChildFile ("usr/local/lib/vst3").getChildFile (getBundle().getFileName());
    const auto lv2 = root.folder.getChildFile ("usr/local/lib/lv2").getChildFile (lv2Bundle().getFileName());
    EXPECT_EQ (filesBelow (vst3), filesBelow (getBundle()));
    EXPECT_EQ (filesBelow (lv2), filesBelow (lv2Bundle()));
    EXPECT_TRUE (result.output.contains (vst3.getFullPathName()) && result.output.contains (lv2.getFullPathName())) << result.output;
    EXPECT_EQ (home.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// Nothing built, or arguments it does not know: it says so, exits non-zero and installs nothing.
TEST (InstallScript, RefusesWithoutBundlesOrWithUnknownArguments)
{
    TemporaryFolder home, emptyBuild;
    const struct
    {
        juce::StringArray args;
        int exitCode;
        const char* message;
    } cases[] = {
        { { "--build-dir", emptyBuild.folder.getFullPathName() }, 1, "no built VST3 bundle" },
        { { "--build-dir" }, 2, "usage:" },
        { { "--user" }, 2, "usage:" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args.joinIntoString (" "));
        const auto result = run ({ "HOME=" + home.folder.getFullPathName() }, c.args);
        EXPECT_EQ (result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        EXPECT_EQ (home.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

} // namespace quorvane::test
