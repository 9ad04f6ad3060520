/*
 * Checks the conversion of timestamps and time texts into the form shown to the user, in a
 * configurable display zone. The zone comes from a callback, which the fixture takes off after
 * each test; without a usable one, conversions fall back to a default eight hours ahead of UTC.
 * The current time and some zone labels also depend on the clock, so those checks hold it still
 * with a ManualClock.
 */
#include "base/clock.h"
#include "base/time_utils.h"
#include "support/qt_printers.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

class DisplayTime : public ::testing::Test
{
protected:
    // Without this, the next test would start in the zone set by this one.
    void TearDown() override { set_display_zone_source(nullptr); }
    void use_zone(const QString& zone)
    {
        // The callback runs after use_zone has returned, so it must own a copy of the zone.
        set_display_zone_source([zone] { return zone; });
    }
};

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

}

TEST_F(DisplayTime, convertersInTheDefaultZone)
{
    // Holds finished results: the conversions all run while the array is built, in the default
    // zone.
    struct Case
    {
        const char* what;
        QString got;
        const char* expected;
    };
    // Numbers up to 10000000000 are seconds and larger ones milliseconds, so one more drops from
    // 2286 to 1970. Text without an offset is read in the converter's own zone: 09:00 in Japan is
    // 08:00 here. A written offset wins in jst_to_display, but cst_to_display hands such text back
    // unchanged. Text that no layout fits is also returned as it came, while a timestamp that is
    // no number gives an empty text.
    const Case cases[] = {
        { "seconds", timestamp_to_display(qlonglong(1700000000)), "2023-11-15 06:13:20" },
        { "milliseconds", timestamp_to_display(qlonglong(1700000000123)), "2023-11-15 06:13:20" },
        { "fraction cut", timestamp_to_display(1700000000.9), "2023-11-15 06:13:20" },
        { "seconds at the limit", timestamp_to_display(qlonglong(10000000000)), "2286-11-21 01:46:40" },
        { "milliseconds past it", timestamp_to_display(qlonglong(10000000001)), "1970-04-27 01:46:40" },
        { "integer text", timestamp_to_display(s("1700000000")), "2023-11-15 06:13:20" },
        { "no value", timestamp_to_display(QVariant()), "" },
        { "word", timestamp_to_display(s("abc")), "" },
        { "ms float", ms_timestamp_utc_to_display(1700000000123.0), "2023-11-15 06:13:20" },
        { "ms text is no number", ms_timestamp_utc_to_display(s("1700000000123")), "" },
        { "utc Z", utc_to_display(s("2024-01-01T00:00:00Z")), "2024-01-01 08:00:00" },
        { "utc naive blank", utc_to_display(s("2024-01-01 00:00:00")), "2024-01-01 08:00:00" },
        { "utc offset", utc_to_display(s(" 2024-01-01T09:00:00+09:00 ")), "2024-01-01 08:00:00" },
        { "utc word", utc_to_display(s("hello")), "hello" },
        { "utc empty", utc_to_display(QString()), "" },
        { "jst layout", jst_to_display(s("2024-01-01 09:00:00")), "2024-01-01 08:00:00" },
        { "jst compact", jst_to_display(s("20240101090000")), "2024-01-01 08:00:00" },
        { "jst offset wins", jst_to_display(s("2024-01-01T09:00:00+00:00")), "2024-01-01 17:00:00" },
        { "jst fraction", jst_to_display(s("2024-01-01T09:00:00.5")), "2024-01-01 08:00:00" },
        { "jst word", jst_to_display(s("later")), "later" },
        { "cst one-digit", cst_to_display(s("2024-1-5 3:04:05")), "2024-01-05 03:04:05" },
        { "cst dotted", cst_to_display(s("2024.01.05-03:04:05")), "2024-01-05 03:04:05" },
        { "cst minutes", cst_to_display(s("202401050304")), "2024-01-05 03:04:00" },
        { "cst iso with offset stays", cst_to_display(s("2024-01-01T00:00:00+00:00")),
            "2024-01-01T00:00:00+00:00" },
        { "flexible offset", flexible_time_to_display(s("2024-01-01T00:00:00+00:00")),
            "2024-01-01 08:00:00" },
        { "flexible Z", flexible_time_to_display(s("2024-01-01T00:00:00Z")), "2024-01-01 08:00:00" },
        { "flexible naive is beijing", flexible_time_to_display(s("2024-01-01T12:00:00.123")),
            "2024-01-01 12:00:00" },
        { "flexible no T", flexible_time_to_display(s("2024/01/01 12:00:00")), "2024-01-01 12:00:00" },
        { "flexible blanks", flexible_time_to_display(s("   ")), "" },
        { "flexible word", flexible_time_to_display(s("Tuesday")), "Tuesday" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, s(c.expected)) << c.what;
}

TEST_F(DisplayTime, configuredZoneAppliesAtTheNextConversion)
{
    use_zone(s("Asia/Tokyo"));
    // Noon at UTC+8 is 13:00 in Tokyo, while the Japanese times below keep their hour.
    EXPECT_EQ(cst_to_display(s("20240101120000")), s("2024-01-01 13:00:00"));
    EXPECT_EQ(jst_to_display(s("2024/01/01 09:00")), s("2024-01-01 09:00:00"));
    EXPECT_EQ(jst_to_display(s("2024-01-01T09:00:00+09:00")), s("2024-01-01 09:00:00"));

    // A zone with daylight saving, at a winter and a summer instant.
    use_zone(s("America/New_York"));
    // The offset follows the converted date: five hours behind UTC in January, four in July.
    EXPECT_EQ(utc_to_display(s("2024-01-15T12:00:00Z")), s("2024-01-15 07:00:00"));
    EXPECT_EQ(utc_to_display(s("2024-07-15T12:00:00Z")), s("2024-07-15 08:00:00"));
    EXPECT_EQ(get_display_zone_id(), s("America/New_York"));

    // Besides empty and unknown names, an offset notation and file paths are refused, even a path
    // to a real zone file.
    for (const char* bad :
        { "", "Mars/Olympus", "UTC+08:00", "../../etc/localtime", "/usr/share/zoneinfo/Asia/Tokyo" }) {
        use_zone(s(bad));
        EXPECT_EQ(get_display_zone_id(), DEFAULT_DISPLAY_ZONE) << bad;
        EXPECT_EQ(utc_to_display(s("2024-01-01T00:00:00Z")), s("2024-01-01 08:00:00")) << bad;
    }
    // An exception from the callback must not escape. The return type is spelled out because a
    // body that only throws would deduce void.
    set_display_zone_source([]() -> QString { throw std::runtime_error("config gone"); });
    EXPECT_EQ(get_display_zone_id(), DEFAULT_DISPLAY_ZONE);
}

TEST_F(DisplayTime, displayDateTimesAndTheCurrentTime)
{
    // Outer blanks and one-digit months and days are accepted, but a "T" between date and time is
    // not.
    const auto parsed = parse_display_time(s(" 2024-1-2 03:04:05 "));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->toString(s("yyyy-MM-dd HH:mm:ss")), s("2024-01-02 03:04:05"));
    EXPECT_TRUE(parse_display_time(s("2024/01/02 03:04:05")));
    EXPECT_FALSE(parse_display_time(s("2024-01-02T03:04:05")));
    EXPECT_FALSE(parse_display_time(s("  ")));

    clock::ManualClock clock(QDateTime(QDate(2024, 1, 1), QTime(0, 0, 30), Qt::UTC));
    EXPECT_EQ(now_display_str(), s("2024-01-01 08:00:30"));
    // Thirty seconds shows that the parsed text carries the display zone; in another zone the gap
    // would be off by hours.
    EXPECT_EQ(now_in_display_tz().secsTo(*parse_display_time(s("2024-01-01 08:01:00"))), 30);
    use_zone(s("Asia/Tokyo"));
    EXPECT_EQ(now_display_str(), s("2024-01-01 09:00:30"));
}

TEST_F(DisplayTime, zoneChooserRowsAndTheirLabels)
{
    const auto rows = get_tz_options();
    ASSERT_EQ(rows.size(), 28);
    // Captures the sign, the hours and optional minutes, and requires a name after the blank.
    const QRegularExpression label(s("^UTC([+-])(\\d+)(?::(\\d\\d))? \\S"));
    const QDateTime january(QDate(2024, 1, 15), QTime(12, 0), Qt::UTC);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first.toStdString());
        ASSERT_TRUE(is_valid_zone_id(row.second));
        const auto m = label.match(row.first);
        ASSERT_TRUE(m.hasMatch());
        // The sign covers hours and minutes together. Absent minutes convert to 0, so "UTC+8"
        // gives 28800.
        const int expected = (m.captured(2).toInt() * 3600 + m.captured(3).toInt() * 60)
            * (m.captured(1) == s("-") ? -1 : 1);
        // Labels state standard time, so the offset is compared without daylight saving, which
        // southern zones may observe in January.
        EXPECT_EQ(zone_by_id(row.second).standardTimeOffset(january), expected);
        // The clock is not held here: a listed zone must give back its own label whatever the
        // season.
        EXPECT_EQ(iana_to_display(row.second), row.first);
    }
    EXPECT_EQ(rows.at(21), qMakePair(s("UTC+8 北京"), s("Asia/Shanghai")));

    clock::ManualClock clock(january);
    // A zone outside the list borrows the label of a row with its current offset. Kathmandu's 5:45
    // fits no row, so its offset and id are shown, and an unknown id gets the default zone's
    // label.
    EXPECT_EQ(iana_to_display(s("Asia/Hong_Kong")), s("UTC+8 北京"));
    EXPECT_EQ(iana_to_display(s("Asia/Kathmandu")), s("UTC+5:45（Asia/Kathmandu）"));
    EXPECT_EQ(iana_to_display(s("Nowhere/Town")), s("UTC+8 北京"));
    EXPECT_EQ(iana_to_display(s("Europe/Berlin")), s("UTC+1 巴黎"));
    EXPECT_EQ(iana_to_display(s("America/St_Johns")), s("UTC-3:30（America/St_Johns）"));
    // In July Berlin is two hours ahead of UTC, so it moves from the UTC+1 row to the UTC+2 row.
    clock.set(QDateTime(QDate(2024, 7, 15), QTime(12, 0), Qt::UTC));
    EXPECT_EQ(iana_to_display(s("Europe/Berlin")), s("UTC+2 开罗"));
    EXPECT_EQ(iana_to_display(s("Asia/Kolkata")), s("UTC+5:30 新德里"));
}
