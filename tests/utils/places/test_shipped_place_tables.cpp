// The shipped place tables read by the program's own readers: a table the
// readers cannot use would silently leave every foreign name uncorrected.

#include "base/resource_path.h"
#include "utils/places/china_place_lookup.h"
#include "utils/places/place_name_fixer.h"
#include "utils/places/region_name_fixer.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

QString shipped(const char* file)
{
    return get_resource_path(REGION_FIX_FOLDER + QLatin1Char('/') + QString::fromUtf8(file));
}

struct Case
{
    double lat, lon;
    const char* expected; // exact name, or a part of it for the fine tables; "" for none
};

}

TEST(ShippedPlaceTables, feTableAnswersEverywhere)
{
    const auto fixer = get_place_name_fixer();
    ASSERT_TRUE(fixer);
    const RegionNameFixer& fe = fixer->region_fixer();
    ASSERT_TRUE(fe.is_supported());
    ASSERT_TRUE(fe.has_grid());
    RegionNameFixer probe(fixer->fix_file_path(), QStringLiteral("fe"));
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
    EXPECT_EQ(
        fixer->fix_place_name(QStringLiteral("BEIJING"), 39.9042, 116.4074, QStringLiteral("usgs")), beijing);
    const QString tokyo
        = fixer->fix_place_name(QStringLiteral("NEAR TOKYO"), 35.68, 139.76, QStringLiteral("usgs"));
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

TEST(ShippedPlaceTables, feCorrectionNamesForeignAndChineseEpicentres)
{
    // (-0.5, 100.5) sits just south of the equator: a row rule that rounds or
    // keeps the sign of the latitude lands on a northern FE tier instead.
    const Case cases[] = {
        { 35.7, 139.7, "日本本州南岸近海" }, // FE 230
        { -21.2, -175.2, "汤加群岛" }, // FE 173
        { -0.5, 100.5, "印尼苏门答腊岛南部" }, // FE 274
        { 30.0, 125.0, "东海" }, // at sea inside the China box: FE 666
        { 38.3, 142.4, "日本本州东岸近海" }, // FE 228
        { 30.66, 104.06, "四川省" }, // inside China the province index wins
        { 43.8, 87.6, "新疆维吾尔自治区" },
        { 22.3, 114.17, "香港特别行政区" },
    };
    PlaceNameFixer fixer(shipped("fe_fix_region_data.json"));
    ASSERT_TRUE(fixer.is_supported(QStringLiteral("usgs")));
    for (const Case& c : cases) {
        EXPECT_EQ(fixer.fix_place_name(QStringLiteral("ORIGINAL"), c.lat, c.lon, QStringLiteral("usgs")),
            QString::fromUtf8(c.expected))
            << c.lat << ", " << c.lon;
    }
}

TEST(ShippedPlaceTables, chinaIndexAnswersOnlyOnLand)
{
    ChinaPlaceLookup china(shipped("china_place_index.json"));
    EXPECT_EQ(china.lookup(30.66, 104.06), QStringLiteral("四川省"));
    EXPECT_EQ(china.lookup(39.90, 116.40), QStringLiteral("北京市"));
    EXPECT_EQ(china.lookup(30.0, 125.0), QString()); // East China Sea
    EXPECT_EQ(china.lookup(35.0, 140.0), QString()); // outside the box
    EXPECT_EQ(china.lookup(47.9, 106.9), QString()); // Ulaanbaatar, inside the box
}

TEST(ShippedPlaceTables, fineTablesNameKoreanAndCaliforniaPlaces)
{
    const Case korea[] = {
        { 36.03, 129.37, "浦项" },
        { 37.5665, 126.978, "韩国首尔市" },
        { 33.4996, 126.5312, "济州" },
        { 36.0, 130.5, "韩国东部海域" },
        { 41.28, 129.08, "朝鲜咸镜北道" },
    };
    const Case sa[] = {
        { 34.05, -118.25, "洛杉矶" }, { 37.77, -122.42, "美国加州旧金山市" },
        { 47.61, -122.33, "美国华盛顿州金县" }, { 45.52, -122.68, "美国俄勒冈州马尔特诺马县" },
        { 40.5, -126.0, "美国加州北部近海" },
        { 39.5, -119.8, "" }, // Nevada: not covered, the delivered name stays
    };
    RegionNameFixer kma(QString(), QStringLiteral("kma"));
    for (const Case& c : korea) {
        const QString got = kma.lookup_zh_name(c.lat, c.lon);
        EXPECT_TRUE(got.contains(QString::fromUtf8(c.expected)))
            << c.lat << ", " << c.lon << " -> " << got.toStdString();
    }
    RegionNameFixer shake(QString(), QStringLiteral("sa"));
    for (const Case& c : sa) {
        const QString want = QString::fromUtf8(c.expected);
        const QString got = shake.fix_place_name(QStringLiteral("ORIGINAL"), c.lat, c.lon);
        if (want.isEmpty())
            EXPECT_EQ(got, QStringLiteral("ORIGINAL")) << c.lat << ", " << c.lon;
        else
            EXPECT_TRUE(got.contains(want)) << c.lat << ", " << c.lon << " -> " << got.toStdString();
    }
}
