// The batch loop and the display state machine: interruptions, rotation,
// the report order gate and the custom text, with a recording bar.

#include "ticker/ticker.h"

#include "config/source_rules.h"

#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/ticker_rig.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velmora;
using namespace velmora::test;

// The two warnings come from different sources on purpose. The buffer keeps one item per source,
// so a second warning from "cea" would take the place of E1 and there would be nothing left to
// rotate.
TEST_F(TickerTest, warningInterruptsReportAtOnceAndSecondEventWaitsForScrollEnd)
{
    open();
    const ParsedData r = report("usgs", "日本本州东岸近海");
    deliver_and_tick("usgs", r);
    finish_scroll(); // loading text ends: the report goes on
    ASSERT_EQ(bar_text(), text_of(r));
    ASSERT_EQ(display_type(), "report");

    // No scroll end is simulated between the report and this warning, so the change of text can
    // only come from the batch tick itself.
    const ParsedData w1 = cea_warning("E1", 1);
    deliver_and_tick("cea", w1);
    EXPECT_EQ(bar_text(), text_of(w1)) << "a warning interrupts a report within one batch tick";
    EXPECT_EQ(display_type(), "warning");
    EXPECT_EQ(m_alert->triggers.size(), 1);

    const ParsedData w2 = cea_warning("E2", 1, 5, "云南大理州");
    deliver_and_tick("cea-pr", w2);
    EXPECT_EQ(bar_text(), text_of(w1)) << "a second event waits while the first scrolls";
    EXPECT_EQ(m_ticker->warning_buffer().size(), 2);

    // Each scroll end moves the rotation on by one. The first goes from E1 to E2, the second wraps
    // round to E1, since neither warning has expired or been withdrawn.
    finish_scroll();
    EXPECT_EQ(bar_text(), text_of(w2));
    finish_scroll();
    EXPECT_EQ(bar_text(), text_of(w1)) << "warnings rotate while both are valid";
}

// In both settings the update replaces the buffered warning. The setting only decides whether the
// line that is still scrolling is redrawn at once or left to finish with the old text.
TEST_F(TickerTest, sameEventUpdateReplacesSilentlyUnlessOneAlertPerReceived)
{
    for (bool one_per_received : { false, true }) {
        open([one_per_received](
                 ConfigState& st) { st.message_config.show_one_alert_per_received = one_per_received; });
        const ParsedData first = cea_warning("E1", 1);
        const ParsedData update = cea_warning("E1", 2);
        deliver_and_tick("cea", first);
        ASSERT_EQ(bar_text(), text_of(first));
        // The first line is still scrolling.
        deliver_and_tick("cea", update);
        // The update has the same source and event, so it takes the old item's place: the size
        // stays at 1 and the stored text is already the new one, whatever the bar shows.
        EXPECT_EQ(m_ticker->warning_buffer().size(), 1);
        EXPECT_EQ(m_ticker->warning_buffer().find_by_source("cea")->text, text_of(update));
        EXPECT_EQ(bar_text(), one_per_received ? text_of(update) : text_of(first)) << one_per_received;
        // Destroying the ticker here lets the next pass open one with the other setting and with
        // empty buffers. The warning of this pass would otherwise still be on show.
        m_ticker.reset();
    }
}

// Without an origin time, the warning's stay is governed by the minimum display time, here 60
// seconds. The first scroll end comes with no time passed and keeps the item.
TEST_F(TickerTest, warningWithoutOriginTimeLeavesAfterMinimumDisplay)
{
    open([](ConfigState& st) { st.message_config.warning_min_display_seconds = 60; });
    ParsedData w = cea_warning("E1", 1);
    w.remove("shock_time");
    deliver_and_tick("cea", w);
    ASSERT_EQ(display_type(), "warning");
    finish_scroll();
    EXPECT_EQ(m_ticker->warning_buffer().size(), 1) << "still within its minimum display";
    // 61 seconds is just past the 60-second minimum, so the next scroll end drops the warning. No
    // report is buffered either, so the bar falls back to the loading text.
    m_clock.advance_secs(61);
    finish_scroll();
    EXPECT_EQ(m_ticker->warning_buffer().size(), 0);
    EXPECT_EQ(bar_text(), RecordingBar::kLoading);
}

// The less urgent report is delivered first, so a ticker that showed reports in arrival order
// would fail here. While the gate is closed both reports are held back, and when it opens the
// rotation starts with "cenc", not "usgs".
TEST_F(TickerTest, reportsWaitForTheSnapshotMarkerThenStartWithTheHighestPriority)
{
    open([](ConfigState& st) {
        // The master switch and a login key together make the ticker expect a snapshot. With
        // either of them missing the gate could be open from the start and the first half of the
        // test would not hold.
        st.enabled_sources.set(NERITH_MASTER_KEY, true);
        st.ws_config.nerith_login_token = "lk_test";
    });
    const ParsedData low = report("usgs", "某地");
    const ParsedData high = report("cenc", "四川");
    deliver_and_tick("usgs", low);
    deliver_and_tick("cenc", high);
    finish_scroll();
    EXPECT_EQ(bar_text(), RecordingBar::kLoading) << "reports stay behind the loading text";
    EXPECT_EQ(display_type(), "loading");

    // The marker is a control record and is delivered without a batch tick. The gate must already
    // read as open on the next line, before any scroll end.
    deliver(control_keys::kOrderGateSourceKey, make_order_gate_marker());
    EXPECT_TRUE(m_ticker->display().report_order_ready());
    finish_scroll();
    EXPECT_EQ(bar_text(), text_of(high));

    // Warnings are never held by the gate.
    const ParsedData w = cea_warning("E1", 1);
    deliver_and_tick("cea", w);
    EXPECT_EQ(bar_text(), text_of(w));
}

// Waiting makes sense only if a snapshot marker can arrive. The rows show that this takes three
// things: the right provider, parse switches that are on, and at least one of the two credentials.
// A gate that waited without them would keep reports off the bar for good.
TEST_F(TickerTest, orderGateWaitsOnlyForANerithLinkThatWillDial)
{
    struct Row
    {
        const char* name;
        QString provider;
        bool parse_switches_on;
        QString login_key;
        QString long_term_token;
        bool waits;
    };
    // The first three rows each lack one condition and the last two meet them all. The first row,
    // for example, has a login key and its switches on, but the provider is "vedad", so reports
    // must flow at once.
    const Row rows[] = {
        { "other provider, presets switched the master on", "vedad", true, "lk_test", "", false },
        { "every nerith_parse switch off", "nerith", false, "lk_test", "", false },
        { "no login key and no long-term token", "nerith", true, "", "", false },
        { "login key", "nerith", true, "lk_test", "", true },
        { "long-term token", "nerith", true, "", "rt_test", true },
    };
    for (const Row& row : rows) {
        open([&row](ConfigState& st) {
            st.data_provider = row.provider;
            // The master switch is on in every row, which shows that it is not enough by itself to
            // close the gate.
            st.enabled_sources.set(NERITH_MASTER_KEY, true);
            for (const auto& flag : NERITH_SHORT_TO_PARSE_FLAG.get())
                st.message_config.set_bool_field(flag.second, row.parse_switches_on);
            st.ws_config.nerith_login_token = row.login_key;
            st.ws_config.nerith_refresh_token = row.long_term_token;
            // The URL list as a load builds it from these switches.
            st.ws_urls = source_rules::build_ws_urls_ordered(st);
        });
        // This is read before any delivery, so it tests the decision made when the ticker opens,
        // not a later release.
        EXPECT_EQ(m_ticker->display().report_order_ready(), !row.waits) << row.name;
        const ParsedData r = report("usgs", "某地");
        deliver_and_tick("usgs", r);
        // Five scroll ends instead of one: a closed gate must hold through all of them, while an
        // open one keeps showing the only report there is.
        for (int i = 0; i < 5; ++i)
            finish_scroll();
        EXPECT_EQ(bar_text(), row.waits ? RecordingBar::kLoading : text_of(r)) << row.name;
        m_ticker.reset();
    }
}

// The custom text is shown first, a report may interrupt it for 30 seconds, and then the custom
// text comes back and the report leaves the buffer.
TEST_F(TickerTest, limitedReportModeReturnsToCustomTextAndDropsReports)
{
    open([](ConfigState& st) {
        st.message_config.use_custom_text = true;
        st.message_config.custom_text = "自定义";
        st.message_config.custom_text_return_after_warning = true;
        st.message_config.custom_text_return_seconds = 30;
    });
    EXPECT_EQ(m_ticker->report_buffer().size(), 1) << "custom text is buffered before any feed";
    finish_scroll();
    EXPECT_EQ(bar_text(), "自定义");

    const ParsedData r = report("usgs", "某地");
    deliver_and_tick("usgs", r);
    finish_scroll();
    EXPECT_EQ(bar_text(), text_of(r));
    // The return time must be set once the report is on show. Without it, moving the clock below
    // would have nothing to trigger.
    ASSERT_TRUE(m_ticker->display().custom_text_return_at().has_value());

    // 31 seconds is just past the 30-second limit. The change is checked after a scroll end, and a
    // buffer size of 1 then means that the report is gone and the custom text is the only item.
    m_clock.advance_secs(31);
    finish_scroll();
    EXPECT_EQ(bar_text(), "自定义");
    EXPECT_EQ(m_ticker->report_buffer().size(), 1);
    EXPECT_EQ(m_ticker->report_buffer().find_by_source("__custom_text__")->text, "自定义");
}

// Both items are put straight into the queue, so no intake filter sees them and the drop can only
// happen in the batch tick.
TEST_F(TickerTest, customTextModeWithoutLimitedModeDropsWeatherWarnings)
{
    open([](ConfigState& st) { st.message_config.use_custom_text = true; });
    auto weather = MessageItem::create("【气象预警】某地暴雨蓝色预警", "#FFF500");
    // create() takes the text, the colour and a timestamp, so the type and the source are set by
    // hand. The report keeps its default type.
    weather->message_type = "weather";
    weather->source = "weatheralarm";
    auto rep = MessageItem::create("【某台】某地发生4.0级地震", "#00FFFF");
    rep->source = "usgs";
    m_ticker->message_queue().put(weather);
    m_ticker->message_queue().put(rep);
    tick();
    EXPECT_FALSE(m_ticker->report_buffer().find_by_source("weatheralarm"));
    EXPECT_TRUE(m_ticker->report_buffer().find_by_source("usgs"));
}

// The report stays in the buffer while the warning is on show. Once the warning is cancelled and
// its notice has scrolled, the custom text must return and the report must not get a turn.
TEST_F(TickerTest, warningEndingInCustomOnlyModeReturnsToTheCustomText)
{
    open([](ConfigState& st) {
        st.message_config.use_custom_text = true;
        st.message_config.custom_text = "自定义";
    });
    deliver_and_tick("usgs", report("usgs", "某地"));
    const ParsedData w = cea_warning("E1", 1);
    deliver_and_tick("cea", w);
    ASSERT_EQ(bar_text(), text_of(w));
    // The cancellation is a copy of the warning with a flag added, so its event id matches and the
    // warning is withdrawn.
    ParsedData cancel = w;
    cancel.insert("cancel", true);
    deliver("cea", cancel);
    finish_scroll();
    EXPECT_EQ(bar_text(), "自定义");
    EXPECT_EQ(m_ticker->report_buffer().size(), 1) << "reports leave with the warning";
}

// The queue is filled to the brim first, so the warning has to find room in it and then overtake
// every report that is still ahead of it.
TEST_F(TickerTest, warningBehindABurstOfReportsReachesTheBarInTheNextTick)
{
    open();
    const ParsedData r = report("usgs", "日本本州东岸近海");
    deliver_and_tick("usgs", r);
    finish_scroll();
    ASSERT_EQ(bar_text(), text_of(r));

    const int capacity = m_ticker->message_queue().capacity();
    for (int i = 0; i < capacity; ++i)
        deliver("usgs", report("usgs", QStringLiteral("某地%1").arg(i)));
    ASSERT_EQ(m_ticker->message_queue().qsize(), capacity);

    const ParsedData w = cea_warning("E1", 1);
    deliver("cea", w);
    tick();
    EXPECT_EQ(bar_text(), text_of(w)) << "the warning does not wait for the reports queued before it";
    EXPECT_EQ(display_type(), "warning");
    // The warning displaced one report, so the full queue held capacity - 1 reports and the
    // warning. One tick takes out the warning and five reports: with a capacity of 24, 18 would
    // remain.
    EXPECT_EQ(m_ticker->message_queue().qsize(), capacity - 1 - 5) << "reports still leave five per tick";
}

// All three updates are waiting when the single tick runs, so the batch has to pick one of them.
// One source and one event leave one buffered item, the latest.
TEST_F(TickerTest, burstOfUpdatesOfOneSourceShowsTheLatestAtOnce)
{
    open();
    const ParsedData r = report("usgs", "日本本州东岸近海");
    deliver_and_tick("usgs", r);
    finish_scroll();
    ASSERT_EQ(bar_text(), text_of(r));

    deliver("cea", cea_warning("E1", 1));
    // Moving the clock between deliveries keeps the three updates apart in time, so there is no
    // doubt which is the latest.
    m_clock.advance_secs(1);
    deliver("cea", cea_warning("E1", 2));
    m_clock.advance_secs(1);
    const ParsedData latest = cea_warning("E1", 3);
    deliver("cea", latest);
    tick();
    EXPECT_EQ(m_ticker->warning_buffer().size(), 1);
    EXPECT_EQ(bar_text(), text_of(latest)) << "an older update of the same warning never goes on the bar";
    EXPECT_TRUE(m_ticker->warning_buffer().find_by_source("cea")->first_displayed_at)
        << "the buffered item counts as shown, so its display grace applies";
}

TEST_F(TickerTest, queuedWarningReachesTheBarWithoutWaitingForTheNextTick)
{
    // The batch loop runs once at start and then not for an hour: only the
    // warning's own pass can bring it to the bar.
    open(nullptr, [](TickerTimings& t) {
        t.autostart = true;
        t.first_batch_ms = 0;
        t.batch_interval_ms = 3600 * 1000;
    });
    // The start-up batch needs the event loop to run. It has to be over before the first delivery,
    // or it could take the report out of the queue and spoil the count below.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    m_alert->accept_trigger = false; // below the alert level: no sequence draws it

    const ParsedData r = report("usgs", "日本本州东岸近海");
    deliver("usgs", r);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_ticker->message_queue().qsize(), 1) << "reports keep the tick's cadence";

    const ParsedData w = cea_warning("E1", 1);
    deliver("cea", w);
    // This only gives the event loop a turn and calls no tick, so the warning must have scheduled
    // its own pass when it was queued.
    QCoreApplication::processEvents();
    EXPECT_EQ(bar_text(), text_of(w));
    EXPECT_EQ(display_type(), "warning");
    EXPECT_EQ(m_ticker->message_queue().qsize(), 1) << "the report still waits for its tick";

    // An update of the same event takes the same short path into the buffer.
    const ParsedData w2 = cea_warning("E1", 2);
    deliver("cea", w2);
    QCoreApplication::processEvents();
    // The pointer is checked first because the next line dereferences it. Only the buffer is
    // checked, not the bar, since the first version of the warning may still be scrolling there.
    ASSERT_TRUE(m_ticker->warning_buffer().find_by_source("cea"));
    EXPECT_EQ(m_ticker->warning_buffer().find_by_source("cea")->text, text_of(w2));
}
