// The ticker's intake: control records, the filters, cancellations, the
// validity window, feedback and the hand-off queue, with a recording bar.

#include "ticker/ticker.h"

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

// A status-only copy says that a source has been parsed and has nothing to show, so it must stop
// before the queue and leave only its status key.
TEST_F(TickerTest, startsWithLoadingTextAndStatusOnlyCopiesOnlyMarkTheSource)
{
    open();
    EXPECT_EQ(bar_text(), RecordingBar::kLoading);
    EXPECT_EQ(display_type(), "loading");

    ParsedData copy = report("usgs", "某地");
    copy.insert(control_keys::kParseStatusOnly, true);
    // This flag and the source name form the status key: a "nerith" record from "usgs" is recorded
    // as "nerith_parse_usgs".
    copy.insert(QStringLiteral("nerith"), true);
    deliver("usgs", copy);
    EXPECT_EQ(m_ticker->message_queue().qsize(), 0);
    EXPECT_TRUE(m_ticker->get_parsed_status_keys().contains("nerith_parse_usgs"));
}

// E1 is on the bar when E2 is withdrawn, so the bar must not change: no notice appears for a
// warning the viewer is not looking at. The alert sequence is still told to cancel E2.
TEST_F(TickerTest, cancellationOfAnotherEventRemovesItSilently)
{
    open();
    const ParsedData w1 = cea_warning("E1", 1);
    deliver_and_tick("cea", w1);
    deliver_and_tick("cea-pr", cea_warning("E2", 1, 5, "云南大理州"));
    ASSERT_EQ(m_ticker->warning_buffer().size(), 2);

    ParsedData cancel = cea_warning("E2", 2, 5, "云南大理州");
    cancel.insert("is_cancel", true);
    // The capture starts after both warnings are in, so the log line it finds belongs to the
    // cancellation.
    LogCapture logs;
    deliver("cea-pr", cancel);
    EXPECT_EQ(m_ticker->warning_buffer().size(), 1);
    EXPECT_EQ(bar_text(), text_of(w1));
    EXPECT_EQ(m_alert->cancels, QStringList { "E2" });
    EXPECT_TRUE(logs.contains(
        LogLevel::Info, "取消报：已从预警缓冲区移除 1 条（source=cea-pr, source_type=cea, event_id=E2）"));
    EXPECT_EQ(m_ticker->message_queue().qsize(), 0) << "a cancellation is never queued";

    // With no id the cancellation matches no buffered warning, so E1 stays. It still reaches the
    // alert side with an empty id.
    ParsedData no_id = cancel;
    no_id.remove("event_id");
    deliver("cea-pr", no_id);
    EXPECT_EQ(m_ticker->warning_buffer().size(), 1);
    EXPECT_EQ(m_alert->cancels, (QStringList { "E2", "" })) << "without an id any running sequence stops";
}

// The buffer and the bar part ways here. The warning leaves the buffer as soon as the cancellation
// arrives, but the notice stays on the bar as a warning until it has scrolled through.
TEST_F(TickerTest, cancellingTheOnlyWarningKeepsTheNoticeUntilItsScrollEnd)
{
    open();
    const ParsedData w1 = cea_warning("E1", 1);
    deliver_and_tick("cea", w1);
    ASSERT_EQ(bar_text(), text_of(w1));

    ParsedData cancel = cea_warning("E1", 2);
    cancel.insert("cancel", true);
    deliver("cea", cancel);
    // The prefix is the source label of the withdrawn warning, so viewers can tell whose warning
    // was taken back.
    const QString notice = QStringLiteral("【中国地震预警网】收到取消报，撤回当前预警信息");
    EXPECT_EQ(bar_text(), notice);
    EXPECT_EQ(display_type(), "warning");
    EXPECT_EQ(m_ticker->warning_buffer().size(), 0);

    // Ticks with nothing new leave the notice alone.
    tick();
    EXPECT_EQ(bar_text(), notice);

    finish_scroll();
    // Nothing is left in either buffer, so the end of the notice leads back to the loading text
    // and not to the withdrawn warning.
    EXPECT_EQ(bar_text(), RecordingBar::kLoading);
    EXPECT_EQ(display_type(), "loading");
}

// Same path as with a lone warning, but a report is waiting in the buffer, so the end of the
// notice leads to that report and not to the loading text.
TEST_F(TickerTest, cancellationWithReportsBufferedResumesRotationAfterTheNotice)
{
    open();
    const ParsedData r = report("usgs", "某地");
    deliver_and_tick("usgs", r);
    deliver_and_tick("cea", cea_warning("E1", 1));
    ParsedData cancel = cea_warning("E1", 2);
    // The tests use three spellings of the flag, "cancel", "is_cancel" and "isCancel", and each
    // must be recognised as a cancellation.
    cancel.insert("isCancel", true);
    deliver("cea", cancel);
    EXPECT_TRUE(bar_text().endsWith("收到取消报，撤回当前预警信息"));
    finish_scroll();
    EXPECT_EQ(bar_text(), text_of(r));
    EXPECT_EQ(display_type(), "report");
}

// The rows follow the order of choice. A bracketed name in the withdrawn text wins over the label,
// then a label that already has brackets is used as it is, and a bare label gets brackets.
TEST_F(TickerTest, cancellationNoticePrefix)
{
    open();
    struct Row
    {
        QString withdrawn;
        QString label;
        QString notice;
    };
    // A label that already ends in 预警 or 速报 only gets brackets. Any other is trimmed and gets 预警
    // added, so " cea " becomes 【cea预警】, and an empty label gives the general 【地震预警】.
    const std::vector<Row> rows = {
        { "【四川地震局】第3报，某地", "ignored", "【四川地震局】收到取消报，撤回当前预警信息" },
        { "no bracket", "【福建】", "【福建】收到取消报，撤回当前预警信息" },
        { "no bracket", "福建地震预警", "【福建地震预警】收到取消报，撤回当前预警信息" },
        { "no bracket", "CENC速报", "【CENC速报】收到取消报，撤回当前预警信息" },
        { "no bracket", " cea ", "【cea预警】收到取消报，撤回当前预警信息" },
        { "no bracket", "", "【地震预警】收到取消报，撤回当前预警信息" },
    };
    for (const Row& row : rows) {
        auto item = MessageItem::create(row.withdrawn, "#FF0000");
        // The display is called directly, without a delivery, so each row tests the wording alone.
        m_ticker->display().show_cancellation_notice(row.label, item);
        EXPECT_EQ(bar_text(), row.notice) << row.label.toStdString();
    }
}

// A feed may resend an expired warning many times, so the log line is limited to one per event in
// 600 seconds. The backlog copy must neither write a warning nor restart that period.
TEST_F(TickerTest, expiredWarningLogsOneWarningPerEventIn600Seconds)
{
    open();
    LogCapture logs;
    // Counts by prefix, because only the start of the message is fixed here. It reads the capture
    // afresh on each call, so the counts below are running totals.
    const auto warnings = [&logs] {
        int n = 0;
        for (const QString& m : logs.messages(LogLevel::Warning))
            n += m.startsWith("预警消息已过期（on_message_received 阶段）") ? 1 : 0;
        return n;
    };
    // The third argument makes the warning too old to be valid, so it is refused at intake and
    // never enters the queue.
    const ParsedData old = cea_warning("E9", 3, 400);
    deliver("cea", old);
    deliver("cea", old);
    EXPECT_EQ(warnings(), 1);
    EXPECT_EQ(m_ticker->message_queue().qsize(), 0);

    ParsedData backlog = old;
    backlog.insert(control_keys::kSuppressTts, true);
    // 601 seconds is just past the limit. The backlog copy goes first on purpose: if it restarted
    // the period, the normal copy after it would stay silent and the count would remain 1.
    m_clock.advance_secs(601);
    deliver("cea", backlog);
    EXPECT_EQ(warnings(), 1) << "a backlog copy logs at DEBUG";
    deliver("cea", old);
    EXPECT_EQ(warnings(), 2) << "600 s later the event warns again; the backlog copy did not reset it";
    deliver("cea", cea_warning("E10", 1, 400));
    EXPECT_EQ(warnings(), 3) << "another event has its own limit";
}

// The intake may be called from any feed thread, but the records must be handled on the thread
// that owns the ticker.
TEST_F(TickerTest, recordsFromFourFeedThreadsAreHandledOnTheGuiThread)
{
    open();
    std::atomic<int> off_gui { 0 };
    int queued = 0;
    QObject::connect(m_ticker.get(), &Ticker::item_queued, m_ticker.get(), [&](const MessageItemPtr&) {
        ++queued;
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++off_gui;
    });
    const QStringList sources = { "usgs", "emsc", "hko", "cwa" };
    std::vector<std::thread> feeds;
    for (const QString& source : sources) {
        // The source is captured by value, so each thread has its own copy and does not depend on
        // the loop variable.
        feeds.emplace_back([this, source] {
            for (int i = 0; i < 10; ++i)
                m_ticker->on_message_received(source, report(source, QStringLiteral("地点%1").arg(i)));
        });
    }
    // The joins block this thread, so its event loop cannot run. All forty calls have returned by
    // the time the count is read, and it must still be 0.
    for (auto& t : feeds)
        t.join();
    EXPECT_EQ(queued, 0) << "nothing is handled on the calling threads";
    // Four sources with ten records each give 40. The wait lets the event loop run, and only then
    // are the records handled.
    EXPECT_TRUE(test::run_until([&] { return queued == 40; }, 5000));
    EXPECT_EQ(off_gui.load(), 0);
}

// The intensity becomes a whole level from 1 to 12: 0.2 is raised to 1 and 15 is cut to 12. Halves
// are not rounded up here, so 6.5 gives 6 and 2.5 gives 2.
TEST_F(TickerTest, alertSimulationLevelsAndRefusal)
{
    open();
    struct Row
    {
        double epi;
        const char* level;
    };
    for (const Row& row : { Row { 0.2, "1" }, Row { 6.5, "6" }, Row { 15, "12" }, Row { 2.5, "2" } }) {
        ASSERT_TRUE(m_ticker->trigger_alert_simulation("测试地点", 5.0, row.epi));
        EXPECT_EQ(m_alert->triggers.last(),
            QStringLiteral("【模拟】测试地点附近发生5.0级地震（最大烈度 %1）").arg(row.level));
        // The record keeps the intensity as it was passed in. Only the text shows the limited
        // level, so 15 stays 15 here although the line reads 12.
        EXPECT_EQ(m_alert->last_record.value("epiIntensity").toDouble(), row.epi);
        EXPECT_TRUE(m_alert->last_simulate);
        EXPECT_EQ(display_type(), "test");
    }
    EXPECT_EQ(m_ticker->message_queue().qsize(), 0);

    // The stub now refuses the trigger. The call must return false and log the reason, here a
    // magnitude of 2.0 against a threshold of 3.0.
    m_alert->accept_trigger = false;
    LogCapture logs;
    EXPECT_FALSE(m_ticker->trigger_alert_simulation("测试地点", 2.0, 7.0));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, "模拟预警未触发: 震级 2.0 低于最低阈值 3.0"));

    // A simulated warning counts as interruptible.
    const ParsedData w = cea_warning("E1", 1);
    deliver_and_tick("cea", w);
    EXPECT_EQ(bar_text(), text_of(w));
}

// A warning can be withdrawn while it is still in the queue. Removing it from the buffer alone
// would not be enough, because the next tick would bring it in from the queue.
TEST_F(TickerTest, cancellationBeforeTheBatchTickDropsTheQueuedWarning)
{
    open();
    const ParsedData r = report("usgs", "某地");
    deliver_and_tick("usgs", r);
    finish_scroll();
    ASSERT_EQ(bar_text(), text_of(r));

    deliver("cea", cea_warning("E1", 1));
    // An unrelated report is queued behind the warning to show that the cancellation takes out
    // only what it matches.
    deliver("cenc", report("cenc", "四川"));
    ParsedData cancel = cea_warning("E1", 2);
    cancel.insert("cancel", true);
    deliver("cea", cancel);
    EXPECT_EQ(m_ticker->message_queue().qsize(), 1) << "only the unrelated report stays queued";
    tick();
    EXPECT_EQ(m_ticker->warning_buffer().size(), 0);
    EXPECT_EQ(bar_text(), text_of(r)) << "the withdrawn warning never reaches the bar";
}

// The report is buffered at once and the image follows later from a worker, so the test waits for
// the path instead of expecting it after the tick.
TEST_F(TickerTest, momentTensorReportGetsItsImageFromAWorkerAndDropsItsHeavyKeys)
{
    open();
    ParsedData cmt = report("usgs", "某地", 6.1);
    cmt.insert("nodal_plane_1", "120/45/90");
    cmt.insert("event_id", "us7000");
    // The raw data holds a different plane on purpose. The recorded call shows 120/45/90, so the
    // value at the top level is the one used.
    cmt.insert("raw_data", QVariantMap { { "nodalPlane1", "1/2/3" } });
    deliver_and_tick("usgs", cmt);
    const MessageItemPtr item = m_ticker->report_buffer().find_by_source("usgs");
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->image_after_text) << "the image follows the text from the start";
    ASSERT_TRUE(test::run_until([&] { return item->image_path.has_value(); }, 5000));
    EXPECT_EQ(*item->image_path, "/tmp/cmt_beachball_test.png");
    // The renderer was still given the raw data, as the last part of the recorded call shows. It
    // is dropped from the stored record afterwards, so the buffered item does not keep it.
    EXPECT_FALSE(item->parsed_data->contains("raw_data"));
    EXPECT_EQ(m_feedback->calls(), QStringList { "ReportImageRenderer|120/45/90|us7000|raw" });
}

// Holding the renderer back makes the order certain: the line goes on show without an image, and
// the finished image must then be passed to the bar while that line is still there.
TEST_F(TickerTest, imageDrawnForTheLineOnShowReachesTheBar)
{
    open();
    m_feedback->hold_renders = true;
    ParsedData cmt = report("usgs", "某地", 6.1);
    cmt.insert("nodal_plane_1", "120/45/90");
    cmt.insert("event_id", "us7000");
    deliver_and_tick("usgs", cmt);
    finish_scroll();
    ASSERT_TRUE(test::run_until([&] { return bar_text() == text_of(cmt); }, 5000));
    EXPECT_TRUE(m_bar->image_updates.isEmpty());
    m_feedback->hold_renders = false;
    ASSERT_TRUE(test::run_until([&] { return !m_bar->image_updates.isEmpty(); }, 5000));
    EXPECT_EQ(m_bar->image_updates, QStringList { "/tmp/cmt_beachball_test.png" });
    EXPECT_TRUE(m_bar->preloads.isEmpty()) << "a local file is not fetched";
}

// No tick runs here, so the fetch must start at intake, before the line has its turn on the bar.
TEST_F(TickerTest, webIconIsFetchedAheadOfItsLine)
{
    open();
    ParsedData tsunami = report("jma_tsunami", "北海道");
    tsunami.insert("is_tsunami", true);
    tsunami.insert("logo_url", "https://example.invalid/tsunami.png");
    deliver("jma", tsunami);
    EXPECT_EQ(m_bar->preloads, QStringList { "https://example.invalid/tsunami.png" });
}

// The alert sequence can draw a warning on the bar before the batch has moved it to the buffer.
// The cancellation must replace that text too, although the warning buffer is still empty.
TEST_F(TickerTest, cancellationWithdrawsAWarningTheAlertSequenceDrewBeforeTheBatchTick)
{
    open();
    m_alert->draw_on = m_bar.get();
    const ParsedData w = cea_warning("E1", 1);
    deliver("cea", w);
    // Only the start is compared, so the sequence may draw more text after the warning's own.
    ASSERT_TRUE(bar_text().startsWith(text_of(w)));
    ParsedData cancel = cea_warning("E1", 2);
    cancel.insert("cancel", true);
    deliver("cea", cancel);
    EXPECT_EQ(bar_text(), QStringLiteral("【中国地震预警网】收到取消报，撤回当前预警信息"));
    // The tick shows that no queued copy is left that could bring the withdrawn warning back.
    tick();
    EXPECT_EQ(m_ticker->warning_buffer().size(), 0);
    finish_scroll();
    EXPECT_EQ(bar_text(), RecordingBar::kLoading);
}

// The queue compares a newcomer only with its head, so a warning at the head would make it refuse
// the next warning. The ticker must make room by taking out a report from further back.
TEST_F(TickerTest, fullQueueHeadedByAWarningStillTakesTheNextWarning)
{
    open();
    const int capacity = m_ticker->message_queue().capacity();
    const ParsedData w1 = cea_warning("E1", 1);
    deliver("cea", w1);
    // The loop starts at 1 because the warning already fills one place: 1 + (capacity - 1) is
    // exactly full, with the warning at the head.
    for (int i = 1; i < capacity; ++i)
        deliver("usgs", report("usgs", QStringLiteral("某地%1").arg(i)));
    ASSERT_EQ(m_ticker->message_queue().qsize(), capacity);

    LogCapture logs;
    const ParsedData w2 = cea_warning("E2", 1, 5, "云南大理州");
    deliver("cea-pr", w2);
    EXPECT_FALSE(logs.contains(LogLevel::Warning, "消息队列已满，丢弃消息"));
    EXPECT_EQ(m_ticker->message_queue().qsize(), capacity) << "a report made room";

    tick();
    EXPECT_EQ(m_ticker->warning_buffer().size(), 2);
    ASSERT_TRUE(m_ticker->warning_buffer().find_by_source("cea-pr"));
    EXPECT_EQ(m_ticker->warning_buffer().find_by_source("cea-pr")->text, text_of(w2));
    EXPECT_EQ(display_type(), "warning");

    // With only warnings queued the queue's own rule stands: nothing is displaced.
    while (m_ticker->message_queue().get()) { }
    // The queue does not merge items of one source, so these warnings fill it completely. With no
    // report to give up, the next one is refused and the loss is logged.
    for (int i = 0; i < capacity; ++i)
        deliver("cea", cea_warning(QStringLiteral("F%1").arg(i), 1));
    deliver("cea-pr", cea_warning("G1", 1, 5, "云南大理州"));
    EXPECT_EQ(m_ticker->message_queue().qsize(), capacity);
    EXPECT_TRUE(logs.contains(LogLevel::Warning, "消息队列已满，丢弃消息"));
}

TEST_F(TickerTest, cancellationWithoutAHypocentrePassesTheAreaFilter)
{
    open([](ConfigState& st) {
        st.message_config.geo_filter_enabled = true;
        st.message_config.geo_filter_latitude = 30.6;
        st.message_config.geo_filter_longitude = 104.1;
        st.message_config.geo_filter_radius_km = 300.0;
    });
    ParsedData w = cea_warning("E1", 1);
    // This point is about 15 km from the centre of the filter, well inside the 300 km radius, so
    // the warning itself passes.
    w.insert("latitude", 30.7);
    w.insert("longitude", 104.0);
    deliver_and_tick("cea", w);
    ASSERT_EQ(bar_text(), text_of(w));

    // Withdrawals often carry a zeroed hypocentre.
    ParsedData cancel = cea_warning("E1", 2);
    // Measured by distance, 0/0 lies far outside the radius. The cancellation must be let through
    // on its event id, or the withdrawn warning would stay on the bar.
    cancel.insert("latitude", 0.0);
    cancel.insert("longitude", 0.0);
    cancel.insert("cancel", true);
    deliver("cea", cancel);
    EXPECT_EQ(m_ticker->warning_buffer().size(), 0);
    EXPECT_TRUE(bar_text().endsWith("收到取消报，撤回当前预警信息")) << bar_text().toStdString();
    EXPECT_EQ(m_alert->cancels, QStringList { "E1" });

    // Without an event id there is nothing it could withdraw; the filter stands
    // and an unrelated running sequence is left alone.
    cancel.remove("event_id");
    deliver("cea", cancel);
    // With no area filter set, a cancellation without an id does reach the alert side and adds an
    // empty entry. Here the list must stay as it was.
    EXPECT_EQ(m_alert->cancels, QStringList { "E1" });
}
