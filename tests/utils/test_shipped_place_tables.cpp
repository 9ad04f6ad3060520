// The shipped place tables read by the program's own readers: a table the
// readers cannot use would silently leave every foreign name uncorrected.

#include "utils/china_place_lookup.h"
#include "utils/place_name_fixer.h"
#include "utils/region_name_fixer.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(ShippedPlaceTables, feTableAnswersEverywhere)
{
    // The fixer is fetched through the same getter the program uses, so a table that failed to
    // load shows up here and not only in a table parser's own test.
    const auto fixer = get_place_name_fixer();
    ASSERT_TRUE(fixer);
    const RegionNameFixer& fe = fixer->region_fixer();
    ASSERT_TRUE(fe.is_supported());
    ASSERT_TRUE(fe.has_grid());
    // A second fixer on the same file, asked directly, so the answers come from the grid alone and
    // not from any choice made by the place name fixer.
    RegionNameFixer probe(fixer->fix_file_path(), QStringLiteral("fe"));
    // The 25 points include both poles, the equator and both ends of the longitude range, so an
    // index that runs off the grid at -180, 180, -90 or 90 fails here.
    for (double lat : { -90.0, -33.0, 0.0, 35.7, 90.0 })
        for (double lon : { -180.0, -70.0, 0.0, 139.7, 180.0 })
            EXPECT_FALSE(probe.lookup_zh_name(lat, lon).isEmpty()) << lat << "," << lon;
}

TEST(ShippedPlaceTables, countyNamesInsideChinaRegionNamesOutside)
{
    const auto fixer = get_place_name_fixer();
    ASSERT_TRUE(fixer);
    ASSERT_TRUE(get_china_place_lookup()->is_available());
    const QString beijing = lookup_china_place_name(39.9042, 116.4074);
    EXPECT_FALSE(beijing.isEmpty());
    // Comparing with the direct lookup instead of a fixed string keeps the test valid whatever
    // wording the table uses for this county.
    EXPECT_EQ(
        fixer->fix_place_name(QStringLiteral("BEIJING"), 39.9042, 116.4074, QStringLiteral("usgs")), beijing);
    const QString tokyo
        = fixer->fix_place_name(QStringLiteral("NEAR TOKYO"), 35.68, 139.76, QStringLiteral("usgs"));
    // Only a change of name is required, because the region's exact wording belongs to the table.
    EXPECT_NE(tokyo, QStringLiteral("NEAR TOKYO"));
    EXPECT_FALSE(tokyo.isEmpty());
}

TEST(ShippedPlaceTables, shakeAlertAndKoreanTables)
{
    const auto sa = get_sa_region_fixer();
    ASSERT_TRUE(sa && sa->is_supported());
    EXPECT_FALSE(sa->lookup_zh_name(34.05, -118.25).isEmpty()); // Los Angeles
    const auto kma = get_kma_region_fixer();
    ASSERT_TRUE(kma && kma->is_supported());
    EXPECT_FALSE(kma->lookup_zh_name(37.57, 126.98).isEmpty()); // Seoul
}
