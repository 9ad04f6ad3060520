/*
 * Checks the filters that decide whether an incoming record is shown: the magnitude floor, the
 * circle around a centre point, and the region and level filters for weather alerts. Records are
 * plain QVariantMaps built by small helpers, and the settings start from FilterSettings defaults
 * with only the tested field changed. The lower-level functions for distance, coordinates,
 * keywords and level recognition are tested on their own as well. should_accept_message, which
 * combines the filters, comes last, with settings given directly and then read from a Config.
 */
#include "config/config.h"
#include "support/env.h"
#include "utils/filters/geo_utils.h"
#include "utils/places/place_name_utils.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velmora;

namespace {

QVariantMap quake(const QString& type, double mag, double lat, double lon)
{
    return { { "type", type }, { "source_type", "cenc" }, { "magnitude", mag }, { "latitude", lat },
        { "longitude", lon } };
}

// Only the switch is changed, so the centre and radius in these tests are the defaults.
FilterSettings circle_on()
{
    FilterSettings s;
    s.geo_filter_enabled = true;
    return s;
}

}

TEST(Haversine, knownDistances)
{
    // One degree along the equator is 6371 × π / 180 = 111.19 km.
    EXPECT_NEAR(haversine_km(0, 0, 0, 1), 111.19, 0.01);
    EXPECT_NEAR(haversine_km(39.9042, 116.4074, 31.2304, 121.4737), 1067.3, 0.1);
    EXPECT_NEAR(haversine_km(39.9042, 116.4074, 36.0671, 120.3826), 550.7, 0.1);
    EXPECT_NEAR(haversine_km(0, 0, 0, 180), 3.14159265 * 6371.0, 0.01); // antipode, a clamped at 1
}

TEST(EventCoordinates, zeroPairAndUnreadableValuesMeanNone)
{
    EXPECT_FALSE(event_coordinates(QVariant(QStringLiteral("not a map"))));
    EXPECT_FALSE(event_coordinates(QVariantMap {}));
    // Two zeros are treated as a position never filled in, not as the point on the equator.
    EXPECT_FALSE(event_coordinates(QVariantMap { { "latitude", 0 }, { "longitude", 0.0 } }));
    EXPECT_FALSE(event_coordinates(QVariantMap { { "latitude", "abc" }, { "longitude", 10 } }));
    // An empty latitude is read as 0, and since only the pair of zeros is refused, (0, 10) still
    // counts as a position. Unreadable text such as "abc" refuses the whole pair.
    const auto only_lon = event_coordinates(QVariantMap { { "latitude", "" }, { "longitude", 10 } });
    ASSERT_TRUE(only_lon);
    EXPECT_EQ(*only_lon, std::make_pair(0.0, 10.0));
    const auto text
        = event_coordinates(QVariant(QVariantMap { { "latitude", " 35.5 " }, { "longitude", 139 } }));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, std::make_pair(35.5, 139.0));
}

TEST(MagnitudeFilter, floorAppliesToEarthquakeReportsOnly)
{
    FilterSettings s;
    s.min_report_magnitude = 3.0;
    // The floor is inclusive, so 3.0 passes and 2.9 does not. A missing or unreadable magnitude
    // fails, but text holding a number is accepted. Tsunami and typhoon records arrive under the
    // type report without a useful magnitude and are exempt. The type argument wins over the
    // record's own, which is used only when the argument is empty.
    const struct
    {
        QVariantMap rec;
        QString type;
        bool pass;
    } cases[] = {
        { quake("report", 2.9, 30, 100), "report", false }, { quake("report", 3.0, 30, 100), "report", true },
        { QVariantMap { { "type", "report" } }, "report", false },
        { QVariantMap { { "type", "report" }, { "magnitude", "x" } }, "report", false },
        { QVariantMap { { "type", "report" }, { "magnitude", "3.5" } }, "report", true },
        { QVariantMap { { "type", "report" }, { "is_tsunami", true }, { "magnitude", 0 } }, "report", true },
        { QVariantMap { { "type", "report" }, { "is_typhoon", true } }, "report", true },
        { QVariantMap { { "type", "report" }, { "nerith_typhoon", true } }, "report", true },
        { QVariantMap { { "type", "report" }, { "source_type", "vedad_typhoon" }, { "magnitude", 0 } },
            "report", true },
        { quake("warning", 1.0, 30, 100), "warning", true },
        { quake("report", 1.0, 30, 100), "weather", true },
        { quake("report", 1.0, 30, 100), "", false }, // the record's own type
    };
    for (const auto& c : cases)
        EXPECT_EQ(passes_magnitude_filter(c.rec, s, c.type), c.pass) << c.type.toStdString();
    // A floor of 0 turns the filter off, so even an unreadable magnitude passes.
    s.min_report_magnitude = 0.0;
    EXPECT_TRUE(passes_magnitude_filter(QVariantMap { { "magnitude", "x" } }, s, "report"));
}

TEST(CircleFilter, defaultCentreAndRadius)
{
    const FilterSettings s = circle_on();
    // The default radius has to lie between the distances of these two cities, so changing the
    // default centre or radius can break this pair.
    EXPECT_FALSE(passes_geo_filter(quake("report", 5, 31.2304, 121.4737), s)); // Shanghai, 1067.3 km
    EXPECT_TRUE(passes_geo_filter(quake("report", 5, 36.0671, 120.3826), s)); // Qingdao, 550.7 km
    // The same distant place passes once the switch is off.
    EXPECT_TRUE(passes_geo_filter(quake("report", 5, 31.2304, 121.4737), FilterSettings {}));
}

TEST(CircleFilter, recordsWithoutCoordinates)
{
    const FilterSettings s = circle_on();
    // Without a position, earthquake reports and warnings are refused, because their distance
    // cannot be judged. Volcano, tsunami, typhoon and weather records pass, as they often have
    // none. The tsunami at latitude 0 and longitude 160 does have a position, since only one value
    // is zero, so it is measured like the others and is too far away.
    const struct
    {
        QVariantMap rec;
        bool pass;
    } cases[] = {
        { quake("report", 5, 0, 0), false }, { quake("warning", 5, 0, 0), false },
        { QVariantMap { { "type", "volcano" } }, true },
        { QVariantMap { { "type", "report" }, { "is_tsunami", true } }, true },
        { QVariantMap { { "type", "report" }, { "source_type", "vedad_typhoon" } }, true },
        { QVariantMap { { "type", "weather" } }, true },
        { QVariantMap { { "type", "report" }, { "source_type", "weatheralarm" } }, true },
        { QVariantMap {
              { "type", "report" }, { "is_tsunami", true }, { "latitude", 0.0 }, { "longitude", 160.0 } },
            false },
        { QVariantMap { { "magnitude", 5 } }, false }, // no type counts as a report
    };
    for (const auto& c : cases)
        EXPECT_EQ(passes_geo_filter(c.rec, s), c.pass) << c.rec.value("type").toString().toStdString();
}

TEST(CircleFilter, radiusZeroActsAsDefaultAndNegativeSwitchesItOff)
{
    FilterSettings s = circle_on();
    // Expects the same two answers as the default radius gives, so 0 does not mean an empty
    // circle.
    s.geo_filter_radius_km = 0;
    EXPECT_TRUE(passes_geo_filter(quake("report", 5, 36.0671, 120.3826), s));
    EXPECT_FALSE(passes_geo_filter(quake("report", 5, 31.2304, 121.4737), s));
    s.geo_filter_radius_km = -5;
    // A point in South America passes, so a negative radius removes the distance limit altogether.
    EXPECT_TRUE(passes_geo_filter(quake("report", 5, -33.0, -70.0), s));
    EXPECT_FALSE(passes_geo_filter(quake("report", 5, 0, 0), s)); // still needs a position
    // The boundary passes.
    s.geo_filter_radius_km = haversine_km(s.geo_filter_latitude, s.geo_filter_longitude, 36.0671, 120.3826);
    EXPECT_TRUE(passes_geo_filter(quake("warning", 5, 36.0671, 120.3826), s));
    // The next smaller double is the smallest possible step inside the boundary, and it must
    // already refuse the place.
    s.geo_filter_radius_km = std::nextafter(s.geo_filter_radius_km, 0.0);
    EXPECT_FALSE(passes_geo_filter(quake("warning", 5, 36.0671, 120.3826), s));
}

TEST(WeatherFilter, regionKeywords)
{
    FilterSettings s;
    s.weather_region_filter_enabled = true;
    // The spaces at the ends and the full-width comma are part of the test: the list must split
    // into 阳江市 and 茂名.
    s.weather_region_filter = QStringLiteral(" 阳江市，茂名 ");
    auto weather = [](const QString& place, const QVariantMap& raw = {}) {
        return QVariantMap { { "type", "weather" }, { "place_name", place }, { "raw_data", raw } };
    };
    EXPECT_TRUE(passes_weather_filter(weather("广东省阳江发布暴雨黄色预警"), s));
    EXPECT_TRUE(passes_weather_filter(weather("茂名市气象台"), s));
    EXPECT_FALSE(passes_weather_filter(weather("湛江市发布大风预警"), s));
    // With an empty place name the match comes from areaDesc in the raw data.
    EXPECT_TRUE(passes_weather_filter(weather("", { { "areaDesc", "阳江市阳东区" } }), s));
    EXPECT_FALSE(passes_weather_filter(weather(""), s));
    // The region filter applies to weather records only, and below to those not marked as
    // typhoons.
    EXPECT_TRUE(passes_weather_filter(QVariantMap { { "type", "report" }, { "place_name", "湛江" } }, s));
    QVariantMap typhoon = weather("湛江");
    typhoon.insert("is_typhoon", true);
    EXPECT_TRUE(passes_weather_filter(typhoon, s));

    // Both words are single characters and are dropped. With no usable keyword the filter lets
    // records through instead of blocking them all.
    s.weather_region_filter = QStringLiteral("市 县");
    EXPECT_TRUE(weather_region_keywords(s.weather_region_filter).isEmpty());
    EXPECT_TRUE(passes_weather_filter(weather("湛江"), s));

    // Covers each separator in turn, half and full width, including the ideographic space. The
    // lone 寅 at the end is too short and is dropped.
    EXPECT_EQ(weather_region_keywords(QStringLiteral("甲乙;丙丁；戊己、庚辛,壬癸\u3000子丑 寅")),
        (QStringList { "甲乙", "丙丁", "戊己", "庚辛", "壬癸", "子丑" }));
}

TEST(WeatherFilter, keywordCoreLosesOnlyOneSuffix)
{
    // A keyword matches as written or without its administrative suffix, so 阳江市 finds 阳江发布. The
    // suffix goes as one unit: 延边朝鲜族自治州 loses 自治州 and keeps 延边朝鲜族. A core of one character is not
    // used, since 北 would match far too much.
    const struct
    {
        QString keyword, text;
        bool match;
    } cases[] = {
        { "阳江市", "阳江发布", true },
        { "阳江", "阳江市发布", true },
        { "延边朝鲜族自治州", "延边朝鲜族发布", true },
        { "大兴安岭地区", "大兴安岭", true },
        { "市", "市", false }, // too short
        { "北区", "北京", false }, // the core 北 is too short
        { "阿拉善盟", "阿拉善", true },
        { "Yangjiang", "yangjiang", false }, // case matters
        { "阳江市", "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(weather_region_keyword_matches(c.keyword, c.text), c.match) << c.keyword.toStdString();
}

TEST(WeatherFilter, levelFilter)
{
    FilterSettings s;
    s.weather_level_filter = QStringLiteral("orange_up");
    auto weather = [](const QString& title) {
        return QVariantMap { { "type", "weather" }, { "title", title } };
    };
    EXPECT_FALSE(passes_weather_filter(weather("暴雨黄色预警"), s));
    EXPECT_TRUE(passes_weather_filter(weather("暴雨橙色预警"), s));
    EXPECT_TRUE(passes_weather_filter(weather("暴雨红色预警"), s));
    // A title with no recognisable level cannot meet a minimum and is refused.
    EXPECT_FALSE(passes_weather_filter(weather("雷电预警"), s));
    QVariantMap typhoon = weather("台风");
    typhoon.insert("is_typhoon", true);
    EXPECT_TRUE(passes_weather_filter(typhoon, s));
    EXPECT_EQ(weather_level_min_rank("none"), 0);
    EXPECT_EQ(weather_level_min_rank("yellow_up"), 2);
    EXPECT_EQ(weather_level_min_rank("red"), 4);
    // An unknown setting gets the same rank as "none".
    EXPECT_EQ(weather_level_min_rank("purple"), 0);
    s.weather_level_filter = QStringLiteral("red");
    EXPECT_FALSE(passes_weather_filter(weather("暴雨橙色预警"), s));
}

TEST(WeatherLevel, recognitionOrder)
{
    auto rec = [](const QVariantMap& fields, const QVariantMap& raw = {}) {
        QVariantMap m = fields;
        // raw_data is added only when given, so the other cases test records that lack the key
        // entirely.
        if (!raw.isEmpty())
            m.insert("raw_data", raw);
        return QVariant(m);
    };
    // Codes in the raw type, title, warning type or level field are recognised as well as colour
    // words, in either letter case. Short codes must stand alone: code/0991-x counts, 10994 does
    // not. White has no level of its own and is reported as blue.
    const struct
    {
        QVariant rec;
        QString level;
    } cases[] = {
        { rec({}, { { "type", "p0005002" } }), "orange" },
        { rec({ { "title", "icon P0001001 暴雨蓝色" } }), "red" }, // icon code before colour words
        { rec({ { "warning_type", "11B09_blue" } }), "blue" },
        { rec({ { "weather_level", "0994" } }), "red" },
        { rec({ { "weather_level", "code/0991-x" } }), "blue" },
        { rec({ { "weather_level", "10994" } }), "" }, // not a standalone short code
        { rec({ { "title", "暴雨白色预警" } }), "blue" },
        { rec({ { "title", "Red warning, yellow later" } }), "red" },
        { rec({ { "title", "reddish orange" } }), "orange" }, // "red" must end at a word boundary
        { rec({ { "title", "red预警 yellow" } }), "yellow" }, // a Chinese letter is a word character
        { rec({ { "title", "red预警" } }), "red" }, // found again by the plain colour-word search
        { rec({ { "title", "WHITE" } }), "blue" },
        { rec({ { "title", "大风预警" } }), "" },
        { rec({}), "" },
        { QVariant(QStringLiteral("red")), "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract_weather_level(c.rec), c.level)
            << c.rec.toMap().value("title").toString().toStdString();
}

TEST(AcceptMessage, filtersInOrderAndOffByDefault)
{
    const FilterSettings defaults;
    // Magnitude 0.1 without a position would fail both earthquake filters, so passing shows that
    // they are off by default.
    EXPECT_TRUE(should_accept_message(quake("report", 0.1, 0, 0), defaults, "report"));
    FilterSettings s = circle_on();
    s.min_report_magnitude = 3.0;
    // This place is inside the circle, so only the magnitude can refuse it. The next line turns
    // that round, with a good magnitude outside the circle.
    EXPECT_FALSE(should_accept_message(quake("report", 2.0, 36.0671, 120.3826), s, "report"));
    EXPECT_FALSE(should_accept_message(quake("report", 5.0, 31.2304, 121.4737), s, "report"));
    EXPECT_TRUE(should_accept_message(quake("report", 5.0, 36.0671, 120.3826), s, "report"));
    // A DuDav typhoon report has magnitude 0 and often no position.
    const QVariantMap typhoon { { "type", "report" }, { "source_type", "vedad_typhoon" },
        { "magnitude", 0 } };
    EXPECT_TRUE(should_accept_message(typhoon, s, "report"));
}

TEST(AcceptMessage, readsTheConfigurationObject)
{
    Config config(velmora::test::make_temp_dir());
    const QVariantMap shanghai = quake("report", 5.0, 31.2304, 121.4737);
    EXPECT_TRUE(should_accept_message(shanghai, config, "report"));
    MessageConfig message = config.message_config();
    message.geo_filter_enabled = true;
    // The edited message is a local copy, so the filter sees the change only after it is stored
    // back.
    config.set_message_config(message);
    EXPECT_FALSE(should_accept_message(shanghai, config, "report"));
    EXPECT_FALSE(passes_geo_filter(shanghai, config));

    EXPECT_TRUE(should_apply_place_name_fix(config));
    TranslationConfig translation = config.translation_config();
    translation.enabled = true;
    config.set_translation_config(translation);
    // Turning translation on switches the place name correction off; it is on by default.
    EXPECT_FALSE(should_apply_place_name_fix(config));
}
