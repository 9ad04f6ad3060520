/*
 * Checks how long an earthquake warning stays valid: a window chosen by source type, minus the
 * warning's age since its origin time. The fixture holds a hand-set clock, at_age places it
 * relative to one fixed origin, and warning() builds the matching message, so ages are exact. A
 * warning with nothing left is expired, one without a readable origin time is not, and the test
 * switch lifts the limit.
 */
#include "base/clock.h"
#include "base/time_utils.h"
#include "support/log_capture.h"
#include "utils/scales/warning_validity.h"

#include <QDateTime>
#include <cmath>
#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::LogCapture;

namespace {

// 2024-01-01 08:00:00 on the default display zone's wall clock (UTC+8).
const QDateTime kOrigin = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
// Carries no zone, so its meaning depends on the display zone; with the default it is the same
// instant as kOrigin.
const QString kOriginText = QStringLiteral("2024-01-01 08:00:00");

ParsedData warning(const QString& source_type, const QVariant& shock_time = kOriginText)
{
    ParsedData p { { "type", "warning" }, { "source_type", source_type }, { "event_id", "ev1" } };
    // An invalid QVariant leaves the key out, which differs from a key holding an empty string;
    // both cases are tested.
    if (shock_time.isValid())
        p.insert("shock_time", shock_time);
    return p;
}

class WarningValidity : public ::testing::Test
{
protected:
    // Milliseconds keep half seconds exact: 299.5 becomes 299500. A negative age puts the clock
    // before the origin.
    void at_age(double seconds) { m_clock.set(kOrigin.addMSecs(static_cast<qint64>(seconds * 1000))); }
    clock::ManualClock m_clock { kOrigin };
    ValiditySettings m_defaults;
};

}

// A type that matches no special case, including an empty one, gets the general 300 s window.
// Blanks around the name are ignored, but case is not.
TEST_F(WarningValidity, windowBySourceType)
{
    const struct
    {
        QString source_type;
        double window;
    } cases[] = {
        { "cea", 300 },
        { "wolfx_jma_eew", 300 },
        { "wolfx_sc_eew", 600 },
        { "early_est", 600 },
        { "  early_est ", 600 },
        { "EARLY_EST", 300 }, // exact comparison
        { "", 300 },
    };
    ValiditySettings s;
    // This setting governs wolfx_jma_eew, whose window falls from 300 to 120.
    s.warning_shock_validity_seconds_nied = 120;
    for (const auto& c : cases) {
        EXPECT_EQ(warning_shock_validity_max_seconds(c.source_type, m_defaults), c.window)
            << c.source_type.toStdString();
    }
    EXPECT_EQ(warning_shock_validity_max_seconds(QStringLiteral("wolfx_jma_eew"), s), 120);
}

// Remaining is window minus age: 600 - 400 = 200 for early_est, but 300 - 400 = -100 for its
// upper-case form, which gets the general window. An origin 60 s ahead leaves 300 + 60 = 360.
TEST_F(WarningValidity, remainingSecondsFromTheOriginTime)
{
    const struct
    {
        QString source_type;
        double age;
        double remaining;
        bool valid;
    } cases[] = {
        { "cea", 299.5, 0.5, true }, { "cea", 300, 0, false }, // exactly 0 left is expired
        { "wolfx_sc_eew", 400, 200, true }, { "early_est", 400, 200, true },
        { " early_est ", 400, 200, true }, { "EARLY_EST", 400, -100, false },
        { "wolfx_jma_eew", 400, -100, false }, { "cea", -60, 360, true }, // an origin time in the future
    };
    for (const auto& c : cases) {
        at_age(c.age);
        const auto remaining = warning_shock_validity_remaining_seconds(warning(c.source_type), m_defaults);
        ASSERT_TRUE(remaining) << c.source_type.toStdString();
        EXPECT_DOUBLE_EQ(*remaining, c.remaining) << c.source_type.toStdString() << " " << c.age;
        EXPECT_EQ(is_warning_valid(warning(c.source_type), m_defaults), c.valid)
            << c.source_type.toStdString() << " " << c.age;
    }
    at_age(300);
    EXPECT_EQ(warning_shock_validity_remaining_seconds(
                  warning(QStringLiteral("cea"), QStringLiteral("2024/01/01 08:00:00")), m_defaults),
        0.0);
}

TEST_F(WarningValidity, withoutUsableOriginTimeTheWarningStaysValid)
{
    // Far beyond the cea window, so the warning can be valid only because its origin time is
    // unusable. The form with a T between date and time counts as unusable here.
    at_age(10000);
    for (const QVariant& shock : { QVariant(), QVariant(QString()), QVariant(QStringLiteral("yesterday")),
             QVariant(QStringLiteral("2024-01-01T08:00:00")), QVariant(0) }) {
        EXPECT_FALSE(
            warning_shock_validity_remaining_seconds(warning(QStringLiteral("cea"), shock), m_defaults));
        EXPECT_TRUE(is_warning_valid(warning(QStringLiteral("cea"), shock), m_defaults));
    }
}

TEST_F(WarningValidity, testSwitchMeansNoLimit)
{
    ValiditySettings s;
    s.disable_warning_expiry_for_test = true;
    at_age(1e6);
    LogCapture log;
    // The switch takes effect before the origin time matters, so even a warning without one gets
    // infinity instead of no value.
    for (const QVariant& shock : { QVariant(kOriginText), QVariant() }) {
        const auto remaining
            = warning_shock_validity_remaining_seconds(warning(QStringLiteral("cea"), shock), s);
        ASSERT_TRUE(remaining);
        EXPECT_TRUE(std::isinf(*remaining) && *remaining > 0);
        EXPECT_TRUE(is_warning_valid(warning(QStringLiteral("cea"), shock), s));
    }
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

TEST_F(WarningValidity, logLines)
{
    LogCapture log;
    // The 0.5 s left is printed as 0 because seconds are cut, not rounded; 401.9 below becomes 401
    // in the same way.
    at_age(299.5);
    EXPECT_TRUE(is_warning_valid(warning(QStringLiteral("cea")), m_defaults));
    EXPECT_EQ(log.messages(LogLevel::Debug),
        QStringList { "预警消息仍在有效期内: source_type=cea, event_id=ev1, shock_time=2024-01-01 08:00:00, "
                      "remained=0秒" });
    log.clear();
    at_age(401.9);
    EXPECT_FALSE(is_warning_valid(warning(QStringLiteral("wolfx_jma_eew")), m_defaults));
    EXPECT_EQ(log.messages(LogLevel::Info),
        QStringList { "预警消息已过期(入口判定): source_type=wolfx_jma_eew, event_id=ev1, "
                      "shock_time=2024-01-01 08:00:00, time_diff=401秒(6.7分钟), max_seconds=300" });
    log.clear();
    // Without a source type it still gets the 300 s window and is expired at 401.9 s; the log
    // writes None for both absent fields.
    ParsedData bare { { "shock_time", kOriginText } };
    EXPECT_FALSE(is_warning_valid(bare, m_defaults));
    EXPECT_TRUE(log.contains(LogLevel::Info, QStringLiteral("source_type=None, event_id=None,")));
}

TEST_F(WarningValidity, ageIsCountedOnTheDisplayZoneClock)
{
    set_display_zone_source([] { return QStringLiteral("Asia/Tokyo"); });
    at_age(100);
    // 08:00 Shanghai is 09:00 Tokyo: read as Tokyo time the same text is an hour older.
    EXPECT_DOUBLE_EQ(*warning_shock_validity_remaining_seconds(warning(QStringLiteral("cea")), m_defaults),
        300 - 100 - 3600);
    // 09:00 in Tokyo is the origin instant itself, so just the 100 s of age are taken off.
    EXPECT_DOUBLE_EQ(*warning_shock_validity_remaining_seconds(
                         warning(QStringLiteral("cea"), QStringLiteral("2024-01-01 09:00:00")), m_defaults),
        200);
    // The zone source outlives the fixture; left set, it would shift the origin times of later
    // tests by an hour.
    set_display_zone_source(nullptr);
}

// The message section is passed in place of ValiditySettings, so its fields must reach the
// calculation: 100 - 80 leaves 20 for cea, while the 50 for early_est are already used up.
TEST_F(WarningValidity, readsTheMessageSection)
{
    MessageConfig config;
    config.warning_shock_validity_seconds = 100;
    config.warning_shock_validity_seconds_early_est = 50;
    at_age(80);
    EXPECT_EQ(warning_shock_validity_max_seconds(QStringLiteral("early_est"), config), 50);
    EXPECT_DOUBLE_EQ(*warning_shock_validity_remaining_seconds(warning(QStringLiteral("cea")), config), 20);
    EXPECT_FALSE(is_warning_valid(warning(QStringLiteral("early_est")), config));
    config.disable_warning_expiry_for_test = true;
    EXPECT_TRUE(is_warning_valid(warning(QStringLiteral("early_est")), config));
}
