/*
 * Checks the pictures and typeface compiled into BinaryData: exactly this set of resources is
 * embedded, each picture decodes at its listed pixel size, and the typeface reports the expected
 * family and style. The skin tests then sample pixels at the rectangles where the editor places
 * views on dark artwork. They check that the inside is dark, that brightness steps at each edge,
 * that the meter corners show the meter background, and that the light skin is brighter than the
 * dark one.
 */
#include "BinaryData.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
// Pairs a BinaryData resource name with the file name it was built from and the size that its
// picture must decode to.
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

struct DarkArea
{
    const char* what;
    juce::Rectangle<int> bounds;
};

// Where the editor puts the views that lie on dark artwork, in skin pixels.
const DarkArea darkAreas[] = {
    { "input meter", { 174, 274, 56, 574 } },   { "output meter", { 1450, 274, 56, 574 } },
    { "layout list", { 106, 892, 196, 44 } },   { "gain read-out", { 1340, 892, 180, 40 } },
    { "speaker map", { 400, 84, 798, 960 } },   { "control strip", { 420, 900, 754, 124 } },
};

// Weighted sum of the 0–255 channels with green weighted most. Alpha is ignored, so results run
// from 0 to 255.
float luminance (juce::Colour c)
{
    return 0.2126f * (float) c.getRed() + 0.7152f * (float) c.getGreen() + 0.0722f * (float) c.getBlue();
}

// Looks the resource up by name and returns an invalid image when the name is unknown or the data
// does not decode.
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

    // The typeface is the only embedded resource that is not a picture.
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

TEST (EditorArtwork, TypefaceIsRobotoMedium)
{
    const auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::RobotoMedium_ttf,
                                                                   (size_t) BinaryData::RobotoMedium_ttfSize);
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Roboto");
    EXPECT_EQ (typeface->getStyle(), "Medium");
}

// Each dark area's artwork starts and ends at the view's rectangle: on every side the picture
// changes between two pixels inside and three outside, and the inside is dark in both skins.
TEST (EditorArtwork, SkinsPutTheirDarkAreasUnderTheViews)
{
    for (const auto* skin : { "Light_Mode_Skin_png", "Dark_Mode_Skin_png" })
    {
        const auto image = decode (skin);
        ASSERT_TRUE (image.isValid());

        for (const auto& area : darkAreas)
        {
            SCOPED_TRACE (std::string (skin) + ", " + area.what);
            const auto r = area.bounds;
            const auto centre = r.getCentre();
            // On that 0–255 scale, below 64 counts as dark.
            EXPECT_LT (luminance (image.getPixelAt (centre.x, centre.y)), 64.0f);

            // Each pair samples a pixel two in and three out from one side, along the centre line.
            // getRight and getBottom are one past the last pixel, which is why the offsets there
            // are -3 and +2. A luminance difference of at least 2 counts as an edge.
            const std::pair<juce::Point<int>, juce::Point<int>> edges[] = {
                { { r.getX() + 2, centre.y }, { r.getX() - 3, centre.y } },
                { { r.getRight() - 3, centre.y }, { r.getRight() + 2, centre.y } },
                { { centre.x, r.getY() + 2 }, { centre.x, r.getY() - 3 } },
                { { centre.x, r.getBottom() - 3 }, { centre.x, r.getBottom() + 2 } },
            };
            for (const auto& [inside, outside] : edges)
                EXPECT_GE (std::abs (luminance (image.getPixelAt (inside.x, inside.y))
                                     - luminance (image.getPixelAt (outside.x, outside.y))),
                           2.0f)
                    << "no edge between " << inside.toString() << " and " << outside.toString();
        }
    }
}

// Narrow meter bars leave the skin visible between them, so the skin under a meter is the meter's
// own background colour, corner to corner.
TEST (EditorArtwork, MeterAreasShowTheMetersBackground)
{
    const auto meterBackground = juce::Colour (0xFF2D2D2D);
    for (const auto* skin : { "Light_Mode_Skin_png", "Dark_Mode_Skin_png" })
    {
        const auto image = decode (skin);
        // The first two dark areas are the input and output meters.
        for (const auto& area : { darkAreas[0], darkAreas[1] })
        {
            SCOPED_TRACE (std::string (skin) + ", " + area.what);
            const auto r = area.bounds;
            // Right and bottom are exclusive, so one is subtracted to land on each corner's last
            // pixel. The comparison uses the full ARGB value, so alpha must match as well as
            // colour.
            for (const auto& p : { r.getTopLeft(), r.getTopRight() - juce::Point<int> (1, 0),
                                   r.getBottomLeft() - juce::Point<int> (0, 1), r.getBottomRight() - juce::Point<int> (1, 1) })
                EXPECT_EQ (image.getPixelAt (p.x, p.y).getARGB(), meterBackground.getARGB()) << p.toString();
        }
    }
}

TEST (EditorArtwork, LightSkinIsLighterThanDarkSkin)
{
    const auto light = decode ("Light_Mode_Skin_png");
    const auto dark = decode ("Dark_Mode_Skin_png");
    // At each sample point, the light skin must exceed the dark one by more than 60 luminance
    // units.
    for (const auto& p : { juce::Point<int> (20, 20), juce::Point<int> (80, 500), juce::Point<int> (1420, 200) })
        EXPECT_GT (luminance (light.getPixelAt (p.x, p.y)), luminance (dark.getPixelAt (p.x, p.y)) + 60.0f) << p.toString();
}
