// The offset tables must agree with the toolkit's zone rules wherever they
// answer, and stay silent near transitions, where the toolkit decides.

#include "base/time_utils.h"
#include "base/zone_offsets.h"

#include <gtest/gtest.h>

#include <random>

using namespace velmora;

TEST(ZoneOffsets, agreeWithTheToolkitAtRandomInstantsAndReadings)
{
    // Whole-hour and half-hour shifts, southern summers, a zone that skipped a day.
    const char* const zones[] = { "Asia/Shanghai", "Asia/Tokyo", "Europe/London", "America/New_York",
        "Australia/Lord_Howe", "Pacific/Apia", "Asia/Kolkata", "America/Sao_Paulo" };
    std::mt19937_64 rng(42);
    for (const char* id : zones) {
        const QTimeZone zone(id);
        ASSERT_TRUE(zone.isValid()) << id;
        const auto table = zone_offsets(zone);
        int unanswered = 0;
        for (int i = 0; i < 4000; ++i) {
            // Up to 2100 for agreement; the answer rate is counted before 2038,
            // where the toolkit lists every transition.
            const bool early = i % 2 == 0;
            const qint64 secs = qint64(rng() % (early ? 2145916800ULL : 4102444800ULL));
            const QDateTime instant = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
            const std::optional<int> at = table->at_utc(secs);
            if (at)
                ASSERT_EQ(*at, zone.offsetFromUtc(instant)) << id << " " << secs;
            else if (early)
                ++unanswered;

            // The same number read as a wall clock in the zone.
            const QDateTime wall = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
            const std::optional<int> offset = table->for_wall(secs);
            if (!offset) {
                unanswered += early;
                continue;
            }
            const QDateTime local(wall.date(), wall.time(), zone);
            ASSERT_TRUE(local.isValid()) << id << " " << secs;
            EXPECT_EQ(*offset, local.offsetFromUtc()) << id << " " << secs;
            EXPECT_EQ(wall_clock_text(secs * 1000), wall.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        }
        EXPECT_LT(unanswered, 200) << id << ": only readings near a transition go to the toolkit";
    }
    EXPECT_EQ(zone_offsets(QTimeZone("Asia/Shanghai"))->at_utc(-1), std::nullopt);
    EXPECT_EQ(zone_offsets(QTimeZone())->at_utc(0), std::nullopt);
    EXPECT_EQ(wall_clock_text(-62135596800000LL), QString()) << "year 1 is outside the written range";
}

TEST(ZoneOffsets, displayTextMatchesTheToolkitAcrossATransition)
{
    set_display_zone_source([] { return QStringLiteral("Europe/London"); });
    // The hour before, in and after the spring gap and the autumn overlap of 2024.
    for (const char* text : { "2024-03-31T00:30:00Z", "2024-03-31T01:30:00Z", "2024-10-27T00:30:00Z",
             "2024-10-27T01:30:00Z", "2024-10-27T02:30:00Z" }) {
        const QDateTime instant = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
        EXPECT_EQ(to_display_text(instant),
            instant.toTimeZone(QTimeZone("Europe/London")).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
            << text;
    }
    // A Beijing reading shown in London: converted, not copied.
    EXPECT_EQ(cst_to_display(QStringLiteral("2024-07-01 08:00:00")), QStringLiteral("2024-07-01 01:00:00"));
    set_display_zone_source(nullptr);
    EXPECT_EQ(cst_to_display(QStringLiteral("2024-07-01 08:00:00")), QStringLiteral("2024-07-01 08:00:00"));
}
