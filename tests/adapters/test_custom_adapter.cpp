/*
 * Feeds JSON text to the custom-source adapter and checks the records that come out. The first
 * test covers the accepted shapes (a bare object, one wrapped in "Data", a mixed list) and the
 * input that yields nothing. The second is a table of one-record bodies, each checked on a single
 * output field, for the fallbacks between alternative input keys. Adapters are built per call, so
 * rows don't depend on each other.
 */
#include "adapters/custom_adapter.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// The text is passed as a JSON string value, not as a parsed document, so the adapter's own
// parsing of raw frames is exercised too.
ParsedDataList parse_all(const char* text)
{
    CustomAdapter adapter(QStringLiteral("custom"), QStringLiteral("http://127.0.0.1/feed"));
    return adapter.parse_all(Json(std::string(text)));
}

// If the count is wrong the test goes on: value(0) on an empty list gives an empty map, so later
// lookups fail as mismatches instead of reading out of range.
ParsedData one(const char* text)
{
    const ParsedDataList all = parse_all(text);
    EXPECT_EQ(all.size(), 1) << text;
    return all.value(0);
}

const char* kFlat = R"({"placeName": "测试", "originTime": 1700000000000, "magnitude": "5.2"})";

}

TEST(CustomAdapter, flatWrappedAndListedRecords)
{
    const ParsedData flat = one(kFlat);
    EXPECT_EQ(flat.value("type").toString(), QStringLiteral("warning"));
    EXPECT_EQ(flat.value("place_name").toString(), QStringLiteral("测试"));
    // 1700000000000 ms is 2023-11-14 22:13:20 UTC, and the output is in UTC+8, hence 06:13:20 the
    // next day.
    EXPECT_EQ(flat.value("shock_time").toString(), QStringLiteral("2023-11-15 06:13:20"));
    EXPECT_DOUBLE_EQ(flat.value("magnitude").toDouble(), 5.2);
    EXPECT_EQ(flat.value("source_type").toString(), QStringLiteral("custom"));
    EXPECT_EQ(flat.value("organization").toString(), QStringLiteral("自定义"));
    // The key is present with an invalid value when the record has no report number.
    EXPECT_TRUE(flat.contains("updates"));
    EXPECT_FALSE(flat.value("updates").isValid());
    // Without an id in the record, the event id is put together from source, place and formatted
    // time.
    EXPECT_EQ(flat.value("event_id").toString(), QStringLiteral("custom:测试:2023-11-15 06:13:20"));

    const std::string framed = std::string(R"({"Data": )") + kFlat + R"(, "seq": 1})";
    const ParsedData wrapped = one(framed.c_str());
    EXPECT_EQ(wrapped.value("shock_time"), flat.value("shock_time"));
    // raw_data keeps the whole envelope, so "seq" and "Data" survive although the fields were read
    // from the inner object.
    EXPECT_EQ(wrapped.value("raw_data").toMap().value("seq").toLongLong(), 1);
    EXPECT_TRUE(wrapped.value("raw_data").toMap().contains("Data"));

    // The 7 is not an object and is skipped without losing its neighbours: four items give three
    // records, in input order.
    const std::string list = "[" + framed + ", 7, " + framed + ", " + std::string(kFlat) + "]";
    const ParsedDataList three = parse_all(list.c_str());
    ASSERT_EQ(three.size(), 3);
    EXPECT_EQ(three[0].value("raw_data").toMap().value("seq").toLongLong(), 1);
    EXPECT_FALSE(three[2].value("raw_data").toMap().contains("seq"));
    CustomAdapter adapter(QStringLiteral("custom"), QString());
    // parse() returns the first record of what parse_all() would give, and it takes an already
    // parsed array as well as text.
    EXPECT_EQ(adapter.parse(Json::parse(list)).toMap(), three[0]);

    // The object with just a magnitude is valid JSON but has neither a place nor coordinates, so
    // it is dropped like the malformed bodies.
    for (const char* bad : { "", "not json", "[1, 2]", "\"text\"", "{\"magnitude\": 5}", "null" })
        EXPECT_TRUE(parse_all(bad).isEmpty()) << bad;
    EXPECT_TRUE(adapter.parse_all(Json()).isEmpty());
}

TEST(CustomAdapter, fieldRules)
{
    struct Case
    {
        const char* record;
        const char* field;
        QVariant value;
    };
    // Blank or zero values don't stop a search: a blank originTime gives way to effective,
    // intensity 0 to mmi, and updates 0 to reportNum. Midnight UTC becomes 08:00, while times
    // without an offset keep their clock reading. An eventId stands as the event id when the
    // record has no time; with a reportTime, place and time form the id instead. A revisionId of
    // 2.9 is truncated to 2, and an unreadable magnitude such as "M5" gives 0.0.
    const Case cases[] = {
        { R"({"placeName": "p", "shockTime": "2026.07.03-08:22:46"})", "shock_time",
            QStringLiteral("2026-07-03 08:22:46") },
        { R"({"placeName": "p", "shockTime": "<b>2026/7/3 8:22:46</b>"})", "shock_time",
            QStringLiteral("2026-07-03 08:22:46") },
        // Digits only are epoch milliseconds, never a compact date.
        { R"({"placeName": "p", "shockTime": "20240101120000"})", "shock_time",
            QStringLiteral("2611-05-21 18:18:40") },
        { R"({"placeName": "p", "originTime": "  ", "effective": "2024-01-01T00:00:00+00:00"})", "shock_time",
            QStringLiteral("2024-01-01 08:00:00") },
        { R"({"placeName": "p", "id": "EE_2024-01-01 10:00:00"})", "shock_time",
            QStringLiteral("2024-01-01 10:00:00") },
        { R"({"placeName": "p", "id": "EE_2024-01-01 10:00:00"})", "event_id",
            QStringLiteral("custom:p:2024-01-01 10:00:00") },
        { R"({"placeName": "p", "eventId": "abc"})", "event_id", QStringLiteral("abc") },
        { R"({"placeName": "p", "eventId": "abc", "reportTime": "2024-01-01 10:00:00"})", "event_id",
            QStringLiteral("custom:p:2024-01-01 10:00:00") },
        { R"({"placeName": "p", "eventID": "ev-12"})", "event_id", QStringLiteral("ev-12") },
        { R"({"latitude": -12.5, "longitude": -77.03})", "place_name", QStringLiteral("12.50°S, -77.03°E") },
        { R"({"latitude": "35", "longitude": 139.7})", "place_name", QStringLiteral("35.00°N, 139.70°E") },
        { R"({"title": "<i>T</i> ", "region": "", "latitude": 1, "longitude": 2})", "place_name",
            QStringLiteral("T") },
        { R"({"placeName": "p", "organization": "GlobalQuake Network"})", "source_type",
            QStringLiteral("globalquake") },
        { R"({"placeName": "p", "source": {"sourceName": "S"}})", "organization", QStringLiteral("S") },
        { R"({"placeName": "p", "source": "站", "sourceName": "N"})", "organization", QStringLiteral("站") },
        { R"({"placeName": "p", "sourceName": "中国地震预警网"})", "source_type",
            QStringLiteral("globalquake") },
        { R"({"placeName": "p", "intensity": "VII"})", "intensity", QStringLiteral("VII") },
        { R"({"placeName": "p", "intensity": 0, "mmi": 6})", "epiIntensity", 6.0 },
        { R"({"placeName": "p", "intensity": NaN, "mmi": "6"})", "epiIntensity", 6.0 },
        { R"({"placeName": "p", "updates": 0, "reportNum": "3"})", "updates", qlonglong(3) },
        { R"({"placeName": "p", "revisionId": 2.9})", "updates", qlonglong(2) },
        { R"({"placeName": "p", "magnitude": "M5", "depth": null})", "magnitude", 0.0 },
        // Records already in our shape pass through.
        { R"({"type": "Weather"})", "place_name", QStringLiteral("气象预警") },
        { R"({"type": "Weather"})", "title", QStringLiteral("气象预警") },
        { R"({"type": "weather", "headline": " H "})", "title", QStringLiteral("H") },
        { R"({"type": "report", "place_name": "q", "shock_time": " as sent ", "source_type": "cenc"})",
            "shock_time", QStringLiteral("as sent") },
        { R"({"type": "report", "place_name": "q", "source_type": " cenc "})", "source_type",
            QStringLiteral("cenc") },
        { R"({"type": "report", "place_name": "q", "cancel": true, "mmi": ""})", "cancel", true },
        { R"({"type": "warning", "place_name": "q", "event_id": " e1 "})", "event_id", QStringLiteral("e1") },
    };
    for (const Case& c : cases) {
        const ParsedData r = one(c.record);
        EXPECT_EQ(r.value(QString::fromLatin1(c.field)), c.value) << c.record;
    }
    // A report with neither place nor coordinates gives nothing.
    EXPECT_TRUE(parse_all(R"({"type": "report", "magnitude": 5})").isEmpty());
    // Unlike flat records, which carry an invalid "updates" entry, a passed-through record lacks
    // the key altogether, and an empty mmi is removed.
    const ParsedData passed = one(R"({"type": "report", "place_name": "q", "mmi": ""})");
    EXPECT_FALSE(passed.contains("mmi"));
    EXPECT_FALSE(passed.contains("updates"));
}
