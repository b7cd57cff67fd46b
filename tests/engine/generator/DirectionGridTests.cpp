#include "engine/generator/HrtfSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace quorvane;
using generator::directionOf;

namespace
{
constexpr double degrees = 3.14159265358979323846 / 180.0;

double angle (const generator::Vec3& a, const generator::Vec3& b)
{
    return std::acos (std::clamp (generator::dot (a, b) / (generator::norm (a) * generator::norm (b)), -1.0, 1.0));
}
} // namespace

// For directions between measurements, on rings and on irregular grids alike, the blend uses a
// few measurements with positive weights adding up to one, whose weighted mean points at the
// direction: exactly on a triangle (barycentric), within a fraction of the spacing between rings
// (bilinear in azimuth and elevation). A measured direction is its measurement alone, and so
// is a direction outside the set.
TEST (DirectionGrid, BlendsSurroundTheDirectionOnEveryShapeOfGrid)
{
    struct Case
    {
        const char* file;
        bool rings;
    };
    const std::filesystem::path shared (QUORVANE_SHARED_SOFA_DIR);
    const Case cases[] = {
        { "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa", true },
        { "CIPIC_subject_003_hrir_final.sofa", false },
        { "FHK_HRIR_L2354.sofa", false },
        { "LISTEN_1002_IRC_1002_C_HRIR.sofa", true },
    };
    const std::pair<double, double> directions[] = { { 22.5, 0.0 }, { -110.0, 30.0 }, { 45.0, 35.0 }, { 135.0, -25.0 },
                                                     { -40.0, -30.0 }, { 7.0, 3.0 }, { 170.0, 10.0 }, { -90.0, 65.0 }, { 179.9, 0.2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto set = HrtfSet::loadSofa (shared / c.file);
        const auto& grid = set->getGrid();
        EXPECT_EQ (grid.isRings(), c.rings);

        for (const auto& [azimuth, elevation] : directions)
        {
            SCOPED_TRACE (testing::Message() << azimuth << "/" << elevation);
            const auto target = directionOf (azimuth, elevation);
            ASSERT_TRUE (grid.covers (target));
            const auto weights = grid.blend (azimuth, elevation);
            ASSERT_FALSE (weights.empty());
            EXPECT_LE (weights.size(), c.rings ? 4u : 3u);

            generator::Vec3 mean {};
            double total = 0.0;
            for (const auto& w : weights)
            {
                EXPECT_GT (w.weight, 0.0);
                total += w.weight;
                const auto& d = grid.direction (w.index);
                for (std::size_t i = 0; i < 3; ++i)
                    mean[i] += w.weight * d[i];
            }
            EXPECT_NEAR (total, 1.0, 1e-12);
            EXPECT_LT (angle (mean, target), c.rings ? 1.0 * degrees : 1e-7);
        }

        const auto& measured = set->getMeasurements()[17];
        const auto alone = grid.blend (measured.azimuth, measured.elevation);
        ASSERT_EQ (alone.size(), 1u);
        EXPECT_EQ (alone.front().index, 17);

        if (! grid.covers (directionOf (0.0, -80.0)))
        {
            const auto outside = grid.blend (0.0, -80.0);
            ASSERT_EQ (outside.size(), 1u);
            EXPECT_EQ (outside.front().index, grid.nearest (directionOf (0.0, -80.0)));
        }
    }
}
