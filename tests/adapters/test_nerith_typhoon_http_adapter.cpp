/*
 * Checks how the typhoon adapter turns one reply body into a report map. Two helpers build an
 * adapter on the Typhoon.php address and hand it literal JSON, so table rows share no adapter. The
 * tests start with which document shapes give an entry at all, go on to the names and text of the
 * resulting fields and the fallbacks for centre and event id, and end with text bodies, upstream
 * errors and an address whose replies are not parsed.
 */
#include "adapters/nerith_typhoon_http_adapter.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// The address matters as much as the name: with the same name and an address ending in /x, parse
// gives nothing, as the last test shows.
NerithTyphoonHttpAdapter typhoon_adapter()
{
    return NerithTyphoonHttpAdapter(
        QStringLiteral("nerith_typhoon"), QStringLiteral("https://api.nerith.invalid/get/Typhoon.php"));
}

QVariant parse_text(const char* body)
{
    // The body becomes a parsed document here. A body that should reach the adapter as raw text
    // has to be wrapped in a Json string instead.
    auto a = typhoon_adapter();
    return a.parse(Json::parse(body));
}

}

TEST(NerithTyphoonHttpAdapter, documentShapes)
{
    // In a list, the first entry that counts as active wins. A flag of 0, "0", false or null is
    // inactive, while a missing flag counts as active, so {甲: false, 乙: no flag} gives 乙. When no
    // entry is active the first is used, as with {甲: "0", 乙: null}, which gives 甲.
    const struct
    {
        const char* body;
        const char* name; // nullptr: nothing
    } cases[] = {
        { R"({"msg": "当前无台风"})", nullptr },
        { R"([])", nullptr },
        { R"([1, "x"])", nullptr },
        { R"({"error": ""})", "" },
        { R"([{"name": "甲", "isactive": 0}, {"name": "乙", "isactive": 1}])", "乙" },
        { R"([{"name": "甲", "isactive": "0"}, {"name": "乙", "active": null}])", "甲" },
        { R"([{"name": "甲", "isactive": false}, {"name": "乙"}])", "乙" },
        { R"([{"name": "甲", "isactive": "Yes"}])", "甲" },
        { R"([{"name": "甲", "active": " "}])", "甲" },
        { R"({"Data": [{"name": "甲", "isactive": 0}, {"name": "乙", "isactive": "true"}]})", "乙" },
        { R"({"Data": {"name": "丙"}})", "丙" },
        { R"({"Data": null})", nullptr },
        { R"({"name": "丁"})", "丁" },
        { R"(7)", nullptr },
    };
    for (const auto& c : cases) {
        const QVariant v = parse_text(c.body);
        // A null name differs from an empty one: {"error": ""} still gives a report, just without
        // a place name.
        if (!c.name) {
            EXPECT_FALSE(v.isValid()) << c.body;
            continue;
        }
        // The type is checked first because toMap() on another type gives an empty map, which
        // would satisfy the row expecting "".
        ASSERT_EQ(v.type(), QVariant::Map) << c.body;
        EXPECT_EQ(v.toMap().value("place_name").toString(), QString::fromUtf8(c.name)) << c.body;
    }
}

TEST(NerithTyphoonHttpAdapter, entryAndFirstPointFields)
{
    // Power and a time stand both on the entry and in its points. The first point wins: Power is
    // 12, not the entry's 3 or the second point's 1, and updateTime replaces "ignored".
    const ParsedData r = parse_text(R"({"id": 2501, "name": " 蝴蝶 ", "enname": "Danas", "ckposition": "",
        "latitude": 1, "longitude": 2, "Power": 3, "Time": "ignored",
        "points": [{"updateTime": "2025-07-06 14:00", "Power": 12, "speed": 33.0, "Strong": "台风",
            "Pressure": "975", "moveSpeed": 15, "Movedirection": "北西", "jl": "备注"}, {"Power": 1}]})")
                             .toMap();
    EXPECT_EQ(r.value("type").toString(), QStringLiteral("report"));
    EXPECT_EQ(r.value("source_type").toString(), QStringLiteral("nerith_typhoon"));
    EXPECT_EQ(r.value("organization").toString(), QStringLiteral("实时台风"));
    EXPECT_EQ(r.value("place_name").toString(), QStringLiteral("蝴蝶"));
    EXPECT_EQ(r.value("Name").toString(), QStringLiteral("蝴蝶"));
    EXPECT_EQ(r.value("Enname").toString(), QStringLiteral("Danas"));
    EXPECT_EQ(r.value("shock_time").toString(), QStringLiteral("2025-07-06 14:00"));
    EXPECT_EQ(r.value("Time").toString(), QStringLiteral("2025-07-06 14:00"));
    EXPECT_EQ(r.value("event_id").toString(), QStringLiteral("nerith_typhoon:2501:2025-07-06 14:00"));
    EXPECT_TRUE(r.value("nerith_typhoon").toBool());
    // A missing key would also read as false, so presence is asserted before the value.
    for (const char* flag : { "nerith", "vedad", "orvane" }) {
        ASSERT_TRUE(r.contains(flag)) << flag;
        EXPECT_FALSE(r.value(flag).toBool()) << flag;
    }
    // The centre text is empty in the input, so it is built from latitude 1 and longitude 2 with
    // two decimals.
    const struct
    {
        const char* key;
        const char* value;
    } fields[] = {
        { "Ckposition", "北纬1.00°，东经2.00°" },
        { "Power", "12" },
        { "Speed", "33.0" },
        { "Strong", "台风" },
        { "Pressure", "975" },
        { "Movespeed", "15" },
        { "Movedirection", "北西" },
        { "Jl", "备注" },
    };
    for (const auto& f : fields) {
        const QString key = QString::fromLatin1(f.key);
        EXPECT_EQ(r.value(key).toString(), QString::fromUtf8(f.value)) << f.key;
        // Each value is stored under a lowercase key too, and both spellings must agree.
        EXPECT_EQ(r.value(key.toLower()).toString(), QString::fromUtf8(f.value)) << f.key;
    }
    EXPECT_EQ(r.value("raw_data").toMap().value("enname").toString(), QStringLiteral("Danas"));
}

TEST(NerithTyphoonHttpAdapter, centreAndEventIdFallbacks)
{
    const struct
    {
        const char* body;
        // Signs choose the hemisphere and are then dropped, so -12.5 becomes 南纬12.50°. Numeric
        // text such as "18.4" is read as a number; if one coordinate is unreadable, both are shown
        // as they came. One coordinate alone gives nothing, and a trimmed centre text outranks the
        // pair.
        const char* centre;
        // Without an id, the middle part falls back to a name and then to "unknown"; a missing
        // time also becomes "unknown".
        const char* event_id;
    } cases[] = {
        { R"({"latitude": -12.5, "longitude": -75})", "南纬12.50°，西经75.00°",
            "nerith_typhoon:unknown:unknown" },
        { R"({"centerLat": "18.4", "centerLng": "125.6", "Enname": "Wipha"})", "北纬18.40°，东经125.60°",
            "nerith_typhoon:Wipha:unknown" },
        { R"({"latitude": "N18", "longitude": 125, "name": "甲", "time": "t"})", "N18，125",
            "nerith_typhoon:甲:t" },
        { R"({"latitude": 18})", "", "nerith_typhoon:unknown:unknown" },
        { R"({"center": " 近海 ", "latitude": 1, "longitude": 2, "points": [{}]})", "近海",
            "nerith_typhoon:unknown:unknown" },
    };
    for (const auto& c : cases) {
        const ParsedData r = parse_text(c.body).toMap();
        EXPECT_EQ(r.value("ckposition").toString(), QString::fromUtf8(c.centre)) << c.body;
        EXPECT_EQ(r.value("event_id").toString(), QString::fromUtf8(c.event_id)) << c.body;
    }
}

TEST(NerithTyphoonHttpAdapter, textBodiesErrorsAndOtherUrls)
{
    test::LogCapture log;
    auto a = typhoon_adapter();
    // Wrapping the text in a Json string mimics a body that was never decoded. Text holding JSON
    // is decoded by parse itself, as the 甲 case below shows.
    EXPECT_FALSE(a.parse(Json(std::string("<html>busy</html>"))).isValid());
    EXPECT_TRUE(log.contains(LogLevel::Debug, QStringLiteral("[Typhoon HTTP] 非 JSON 字符串，跳过")));
    // A non-empty error text ends the parse and is logged, unlike the empty one in documentShapes.
    EXPECT_FALSE(a.parse(Json::parse(R"({"error": "quota"})")).isValid());
    EXPECT_TRUE(log.contains(LogLevel::Debug, QStringLiteral("[Typhoon HTTP] 上游错误: quota")));
    EXPECT_EQ(a.parse(Json(std::string(R"({"name": "甲"})"))).toMap().value("place_name").toString(),
        QStringLiteral("甲"));
    EXPECT_EQ(a.http_type(), QStringLiteral("typhoon"));

    // The type follows the address; when that is not recognised, the source name is returned
    // instead.
    NerithTyphoonHttpAdapter other(
        QStringLiteral("nerith_typhoon"), QStringLiteral("https://api.nerith.invalid/x"));
    EXPECT_EQ(other.http_type(), QStringLiteral("nerith_typhoon"));
    EXPECT_FALSE(other.parse(Json::parse(R"({"name": "甲"})")).isValid());
    EXPECT_EQ(a.get_message_type({}), QStringLiteral("report"));
}
