#include "BinaryData.h"
#include "EditorDataSources.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <set>

namespace
{
struct EmbeddedPicture
{
    const char* resource;
    const char* fileName;
    int width;
    int height;
};

// The editor lays its views out in the pixels of the skins and scales its buttons, fader cap and
// logos from these sizes.
const EmbeddedPicture expectedPictures[] = {
    { "Light_Mode_Skin_png", "Light Mode Skin.png", 1652, 1078 },
    { "Dark_Mode_Skin_png", "Dark Mode Skin.png", 1652, 1078 },
    { "Light_Mode_Active_png", "Light Mode Active.png", 264, 164 },
    { "Dark_Mode_Active_png", "Dark Mode Active.png", 264, 164 },
    { "Info_Icon_png", "Info Icon.png", 40, 40 },
    { "Help_Icon_png", "Help Icon.png", 40, 40 },
    { "Slider_Thumb_png", "Slider Thumb.png", 124, 148 },
    { "Plugin_Logo_png", "Plugin Logo.png", 668, 87 },
    { "ZEM_Logo_png", "ZEM Logo.png", 190, 152 },
    { "Navigation_Close_png", "Navigation Close.png", 64, 64 },
};

juce::Image decode (const char* resource)
{
    int size = 0;
    const auto* data = BinaryData::getNamedResource (resource, size);
    return data == nullptr ? juce::Image() : juce::ImageFileFormat::loadFrom (data, (size_t) size);
}
} // namespace

TEST (EditorArtwork, EmbedsExactlyThePicturesAndTheTypeface)
{
    std::set<std::string> names;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        names.insert (BinaryData::namedResourceList[i]);

    std::set<std::string> expected { "RobotoMedium_ttf" };
    for (const auto& picture : expectedPictures)
        expected.insert (picture.resource);

    EXPECT_EQ (names, expected);
}

TEST (EditorArtwork, PicturesDecodeAtTheirDesignSizes)
{
    for (const auto& picture : expectedPictures)
    {
        SCOPED_TRACE (picture.resource);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (picture.resource), picture.fileName);

        const auto image = decode (picture.resource);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), picture.width);
        EXPECT_EQ (image.getHeight(), picture.height);
    }
}

TEST (EditorArtwork, TypefaceIsRobotoMediumAsInstalled)
{
    const juce::File installed (QUORVANE_ROBOTO_MEDIUM_SOURCE);
    ASSERT_TRUE (installed.existsAsFile());

    juce::MemoryBlock shipped;
    ASSERT_TRUE (installed.loadFileAsData (shipped));
    EXPECT_EQ (juce::MemoryBlock (BinaryData::RobotoMedium_ttf, (size_t) BinaryData::RobotoMedium_ttfSize), shipped);

    const auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::RobotoMedium_ttf,
                                                                   (size_t) BinaryData::RobotoMedium_ttfSize);
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Roboto");
    EXPECT_EQ (typeface->getStyle(), "Medium");
}
