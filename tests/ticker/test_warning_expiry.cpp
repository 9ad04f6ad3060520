// When a warning on the bar has expired: inactivity, the origin-time window,
// and the minimum display with and without an origin time.

#include "ticker/warning_expiry.h"

#include "support/ticker_rig.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

// Ages in the table are seconds before one clock reading. The 299 and 300 second rows pin the
// edge: a warning without an origin time expires once it has been shown for exactly the minimum
// display, and that time runs only from its first display.
TEST_F(TickerTest, displaySideExpiry)
{
    open([](ConfigState& st) { st.message_config.warning_min_display_seconds = 300; });
    const double now = velmora::clock::now_epoch();
    struct Row
    {
        const char* name;
        std::optional<double> origin_age;
        // Empty means the warning has not been on the bar yet, so it has no grace to use up.
        std::optional<double> shown_age;
        // Passed to create() as the item's time. 500 s is still valid and 601 s is not, even for a
        // recent origin.
        double updated_age;
        bool valid;
    };
    const std::vector<Row> rows = {
        { "fresh", 10, std::nullopt, 0, true },
        { "origin window passed, never shown", 360, std::nullopt, 0, false },
        { "window passed, shown 2 min: grace", 360, 120, 0, true },
        { "window passed, shown 5 min", 360, 301, 0, false },
        { "no origin, never shown", std::nullopt, std::nullopt, 500, true },
        { "no origin, shown 299 s", std::nullopt, 299, 0, true },
        { "no origin, shown 300 s", std::nullopt, 300, 0, false },
        { "no update for 601 s", 10, 5, 601, false },
    };
    for (const Row& row : rows) {
        auto item = MessageItem::create(
            "【中国地震预警网】第1报，某地发生5.0级地震", "#FF0000", now - row.updated_age);
        item->message_type = "warning";
        item->source = "cea";
        if (row.origin_age)
            item->shock_time = shock_ago(*row.origin_age);
        if (row.shown_age)
            item->first_displayed_at = now - *row.shown_age;
        EXPECT_EQ(warning_still_valid(*item, m_cfg->message_config()), row.valid) << row.name;
    }

    // The grace never outlasts the origin window, however long the minimum display.
    m_cfg->update([](ConfigState& st) { st.message_config.warning_min_display_seconds = 900; });
    // Shown for 310 s, well under the 900 s minimum, yet expired: raising the minimum display does
    // not stretch the grace for a 700 s old origin.
    auto item = MessageItem::create("x", "#FF0000", now);
    item->message_type = "warning";
    item->source = "cea";
    item->shock_time = shock_ago(700);
    item->first_displayed_at = now - 310;
    EXPECT_FALSE(warning_still_valid(*item, m_cfg->message_config()));
}
