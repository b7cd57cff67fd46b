/*
 * Checks what the built VST3 bundle shows a host: the factory read straight from the Linux module,
 * the description and parameters a JUCE host sees through loadSession, and the manual and pictures
 * shipped in the bundle's resources. readFactory opens the module, calls ModuleEntry before
 * touching the factory and ModuleExit before dlclose, and gathers the audio-effect class into a
 * FactoryClass. The parameter checks run once per ParameterCase row, each with a fresh session.
 */
#include "HostTestSupport.h"

#include <dlfcn.h>

namespace quorvane::test
{
namespace
{

/** What the bundle's VST3 factory says about its audio effect class, read straight from the
    module as a host's scanner reads it. */
struct FactoryClass
{
    // These hold the last audio-effect class found; numEffectClasses counts every match so the
    // test can demand exactly one.
    std::string vendor, name, version, subCategories, sdkVersion;
    int numEffectClasses = 0;
};

FactoryClass readFactory()
{
    // Only the module under Contents/x86_64-linux is read, named after the bundle, e.g. Foo.vst3
    // gives Foo.so.
    const auto binary = getBundle().getChildFile ("Contents/x86_64-linux").getChildFile (getBundle().getFileNameWithoutExtension() + ".so");
    FactoryClass result;

    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here with dlerror's text
    // instead of during the calls below.
    auto* handle = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE (handle, nullptr) << ::dlerror();
    if (handle == nullptr)
        return result;

    using EntryFn = bool (*) (void*);
    using ExitFn = bool (*)();
    using FactoryFn = Steinberg::IPluginFactory* (*)();
    const auto entry = reinterpret_cast<EntryFn> (::dlsym (handle, "ModuleEntry"));
    const auto exit = reinterpret_cast<ExitFn> (::dlsym (handle, "ModuleExit"));
    const auto getFactory = reinterpret_cast<FactoryFn> (::dlsym (handle, "GetPluginFactory"));
    // EXPECT rather than ASSERT because the helper returns a value; on a missing entry point the
    // result stays default and the caller's checks fail.
    EXPECT_TRUE (entry != nullptr && exit != nullptr && getFactory != nullptr) << "the module lacks its VST3 entry points";

    // ModuleExit is called only when ModuleEntry succeeded, keeping the two paired.
    if (entry != nullptr && exit != nullptr && getFactory != nullptr && entry (handle))
    {
        if (auto* factory = getFactory())
        {
            Steinberg::PFactoryInfo info;
            factory->getFactoryInfo (&info);
            result.vendor = info.vendor;

            // Class category, subcategories and SDK version come only through IPluginFactory2; if
            // the query fails the loop never runs and numEffectClasses stays 0.
            Steinberg::IPluginFactory2* factory2 = nullptr;
            factory->queryInterface (Steinberg::IPluginFactory2::iid, reinterpret_cast<void**> (&factory2));
            EXPECT_NE (factory2, nullptr);

            // Classes whose category is not the audio effect one, such as a controller class, are
            // skipped by the continue below.
            for (Steinberg::int32 i = 0; factory2 != nullptr && i < factory2->countClasses(); ++i)
            {
                Steinberg::PClassInfo2 classInfo;
                if (factory2->getClassInfo2 (i, &classInfo) != Steinberg::kResultOk
                    || std::string (classInfo.category) != kVstAudioEffectClass)
                    continue;

                ++result.numEffectClasses;
                result.name = classInfo.name;
                result.version = classInfo.version;
                result.subCategories = classInfo.subCategories;
                result.sdkVersion = classInfo.sdkVersion;
            }

            // Both references are released before ModuleExit and dlclose, while the module's code
            // is still loaded.
            if (factory2 != nullptr)
                factory2->release();
            factory->release();
        }
        exit();
    }

    ::dlclose (handle);
    return result;
}

TEST (PluginIdentity, FactoryReportsNameVendorVersionAndSubcategories)
{
    const auto factory = readFactory();
    EXPECT_EQ (factory.numEffectClasses, 1);
    EXPECT_EQ (factory.name, "ZEM Processor Quintar");
    EXPECT_EQ (factory.vendor, "Quorvane");
    EXPECT_EQ (factory.version, "3.3.2");
    EXPECT_EQ (factory.subCategories, "Spatial|Fx|Up-Downmix");
    // Whatever SDK the build compiles against: recorded for the build report.
    EXPECT_EQ (factory.sdkVersion.rfind ("VST 3.", 0), 0u) << factory.sdkVersion;
    ::testing::Test::RecordProperty ("vst3_sdk_version", factory.sdkVersion);
    std::cout << "VST3 SDK version reported by the bundle: " << factory.sdkVersion << std::endl;
}

TEST (PluginIdentity, HostSeesAnEffectWithOneProgramNoMidiNoLatencyNoTail)
{
    auto session = loadSession();
    ASSERT_NE (session, nullptr);
    auto& plugin = session->getPlugin();

    const auto description = plugin.getPluginDescription();
    EXPECT_EQ (description.name, "ZEM Processor Quintar");
    EXPECT_EQ (description.manufacturerName, "Quorvane");
    EXPECT_EQ (description.version, "3.3.2");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 24);
    EXPECT_EQ (description.numOutputChannels, 2);

    EXPECT_EQ (plugin.getName(), "ZEM Processor Quintar");
    EXPECT_FALSE (plugin.acceptsMidi());
    EXPECT_FALSE (plugin.producesMidi());
    EXPECT_EQ (plugin.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (plugin.hasEditor());

    // Latency and bus counts are read only after prepare, once the plug-in has been set up to
    // play.
    session->prepare (false);
    EXPECT_EQ (plugin.getLatencySamples(), 0);
    EXPECT_EQ (plugin.getBusCount (true), 1);
    EXPECT_EQ (plugin.getBusCount (false), 1);
}

// One row per parameter; texts pairs a normalised value with the exact text getText must return
// for it.
struct ParameterCase
{
    const char* name;
    bool automatable;
    float defaultValue;
    int numSteps;
    /** normalised value → text the host shows */
    std::vector<std::pair<float, juce::String>> texts;

    // Lets gtest name a failing case by its parameter name instead of printing the struct's bytes.
    friend void PrintTo (const ParameterCase& c, std::ostream* os) { *os << c.name; }
};

class PluginParameters : public ::testing::TestWithParam<ParameterCase>
{
};

TEST_P (PluginParameters, HostSeesNameDefaultStepsTextsAndAutomation)
{
    const auto& c = GetParam();
    auto session = loadSession();
    ASSERT_NE (session, nullptr);

    auto* parameter = hosting::findParameter (session->getPlugin(), c.name);
    ASSERT_NE (parameter, nullptr) << c.name;

    EXPECT_EQ (parameter->isAutomatable(), c.automatable);
    EXPECT_NEAR (parameter->getDefaultValue(), c.defaultValue, 1e-6f);
    // A fresh session's current value must equal the reported default, not just the default field.
    EXPECT_NEAR (parameter->getValue(), c.defaultValue, 1e-6f) << "a fresh instance starts at the default";
    EXPECT_EQ (parameter->getNumSteps(), c.numSteps);

    for (const auto& [value, text] : c.texts)
        EXPECT_EQ (parameter->getText (value, 1024), text) << "at " << value;
}

// Master Gain spans 60 dB: 0.7 gives -48 + 42 = -6 dB, and 0.0001666 gives about -47.99, shown as
// "-48.0 dB" at one decimal. Channel Config has 42 choices, so index 5 sits at 5/41. 0x7fffffff is
// JUCE's step count for a continuous parameter. The name lambda drops spaces because gtest names
// allow no spaces.
INSTANTIATE_TEST_SUITE_P (
    ThreeParameters,
    PluginParameters,
    ::testing::Values (
        ParameterCase { "ZEM On", true, 1.0f, 2, { { 1.0f, "On" }, { 0.0f, "Off" } } },
        // -48 … +12 dB, linear: -6 dB is 0.7, 0 dB the default 0.8.
        ParameterCase { "Master Gain", true, 0.8f, 0x7fffffff,
                        { { 0.0f, "-48.0 dB" }, { 0.7f, "-6.0 dB" }, { 0.8f, "0.0 dB" }, { 1.0f, "12.0 dB" }, { 0.0001666f, "-48.0 dB" } } },
        ParameterCase { "Channel Config", false, 0.0f, 42,
                        { { 0.0f, "Stereo" }, { 5.0f / 41.0f, "5.1ch" }, { 1.0f, "LFE2ch" } } }),
    [] (const auto& info) { return juce::String (info.param.name).removeCharacters (" ").toStdString(); });

TEST (PluginParameters, ChannelConfigOffersEveryLayoutByItsExactName)
{
    auto session = loadSession();
    ASSERT_NE (session, nullptr);
    auto* parameter = hosting::findParameter (session->getPlugin(), "Channel Config");
    ASSERT_NE (parameter, nullptr);

    const auto names = hosting::getChoices (*parameter);
    // Order matters: choice i must equal the i-th expected layout name, not merely appear
    // somewhere.
    ASSERT_EQ (names.size(), 42);
    for (int i = 0; i < 42; ++i)
        EXPECT_EQ (names[i], getExpectedLayoutNames()[i]) << "choice " << i;
}

TEST (PluginParameters, OnlyItsSevenParametersAndJucesBypass)
{
    auto session = loadSession();
    ASSERT_NE (session, nullptr);

    juce::StringArray names;
    // A limit of 1024 keeps names from being shortened before comparison.
    for (auto* parameter : session->getPlugin().getParameters())
        names.add (parameter->getName (1024));

    // The VST3 client adds a host bypass of its own when the processor has none.
    names.removeString ("Bypass");
    // StringArray equality compares element by element, so the order of the seven is checked too.
    EXPECT_EQ (names, juce::StringArray ("ZEM On", "Master Gain", "Channel Config", "Head Tracking", "Head Yaw", "Head Pitch", "Head Roll"));
}

// The help button opens the manual inside the bundle, offline: the page and every picture it
// shows must have travelled with the bundle, and the pictures must be the window's real size.
TEST (PluginBundle, CarriesTheManualWithEveryPictureItShows)
{
    const auto resources = getBundle().getChildFile ("Contents/Resources");
    const auto page = resources.getChildFile ("manual.html").loadFileAsString();
    ASSERT_TRUE (page.contains ("<h1")) << "the manual is in the bundle";

    int pictures = 0;
    // Each pass cuts rest after the next img src marker, so pictures counts every occurrence and
    // source runs up to the closing quote.
    for (auto rest = page; rest.contains ("<img src=\""); ++pictures)
    {
        rest = rest.fromFirstOccurrenceOf ("<img src=\"", false, false);
        const auto source = rest.upToFirstOccurrenceOf ("\"", false, false);
        const auto file = resources.getChildFile (source);
        const auto image = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (image.isValid()) << source << " is in the bundle and readable";

        // Named after the size it shows, e.g. window-dark-826x539.png.
        const auto size = file.getFileNameWithoutExtension().fromLastOccurrenceOf ("-", false, false);
        // For window-dark-826x539.png the part after the last dash is "826x539", which must equal
        // the loaded width and height.
        EXPECT_EQ (juce::String (image.getWidth()) + "x" + juce::String (image.getHeight()), size) << source;
    }
    // The count is fixed, so a picture dropped from the page is noticed as well as one missing
    // from the bundle.
    EXPECT_EQ (pictures, 8);
}

} // namespace
} // namespace quorvane::test
