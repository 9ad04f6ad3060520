// The alert sequence as the window runs it: the build's own controller behind
// the real intake, state machine and software bar (offscreen), on an injected
// clock and a settings file in a temporary folder.

#include "base/clock.h"
#include "base/time_utils.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "gui/alert/alert_controller.h"
#include "gui/main_window.h"
#include "utils/text/message_processor.h"

#include "support/env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// The two hint texts the tests expect on the bar. A warning with an epiIntensity of 6.2 must bring
// the first, one of 4.0 or a simulation at 5.0 the second. Each is compared as a whole string, so
// a change of wording in the program has to be repeated here.
const QString kStrong = QStringLiteral("现正发生强有感地震，请保持冷静，注意保护头部并远离掉落物。");
const QString kFelt = QStringLiteral("现正发生有感地震。请注意安全");

// Builds the parsed form of a first report. Only the event id, the intensity and the place vary:
// the id tells events apart, and epi picks the alert level, with 0.0 earning no sequence at all.
ParsedData cea_warning(
    const QString& event_id, double epi, const QString& place = QStringLiteral("四川成都市"))
{
    ParsedData r;
    r.insert(QStringLiteral("type"), QStringLiteral("warning"));
    r.insert(QStringLiteral("source_type"), QStringLiteral("cea"));
    r.insert(QStringLiteral("organization"), QStringLiteral("中国地震预警网"));
    r.insert(QStringLiteral("updates"), 1);
    r.insert(QStringLiteral("place_name"), place);
    r.insert(QStringLiteral("magnitude"), 5.2);
    r.insert(QStringLiteral("depth"), 10);
    r.insert(QStringLiteral("event_id"), event_id);
    r.insert(QStringLiteral("epiIntensity"), epi);
    // Ten seconds before the injected clock, so the quake is recent by the same clock the window
    // is run on.
    r.insert(QStringLiteral("shock_time"), to_display_text(clock::now().addSecs(-10)));
    return r;
}

// A cancellation carries no place, magnitude or text. Between two events from this source only
// event_id differs, so it alone tells which warning is withdrawn.
ParsedData cea_cancellation(const QString& event_id)
{
    ParsedData r;
    r.insert(QStringLiteral("type"), QStringLiteral("warning"));
    r.insert(QStringLiteral("source_type"), QStringLiteral("cea"));
    r.insert(QStringLiteral("organization"), QStringLiteral("中国地震预警网"));
    r.insert(QStringLiteral("event_id"), event_id);
    r.insert(QStringLiteral("cancel"), true);
    return r;
}

// Derives the expected notice from the warning's own text: the head up to and including the
// closing bracket stays and the rest is replaced. "【中国地震预警网】第1报…" becomes
// "【中国地震预警网】收到取消报，撤回当前预警信息". Without a bracket indexOf gives -1, left(0) is empty and only the
// fixed sentence remains.
QString withdrawal_notice(const QString& withdrawn_text)
{
    return withdrawn_text.left(withdrawn_text.indexOf(QStringLiteral("】")) + 1)
        + QStringLiteral("收到取消报，撤回当前预警信息");
}

class AlertWindowTest : public ::testing::Test
{
protected:
    // Called by each test rather than from SetUp, because the tests differ in whether alerts are
    // enabled and one of them opens two windows in turn.
    void open(bool alert_enabled)
    {
        m_cfg = std::make_unique<Config>(test::make_temp_dir());
        m_cfg->update([&](ConfigState& st) {
            st.enabled_sources.set(NERITH_MASTER_KEY, false);
            st.alert_config.enabled = alert_enabled;
        });
        WindowServices services = default_window_services();
        // Both factories return null links, so no feed is connected and the window sees just the
        // messages a test hands to the ticker.
        services.create_ws_manager = [](FeedMessageCallback, Config&) { return std::unique_ptr<FeedLink>(); };
        services.create_http_poller
            = [](FeedMessageCallback, Config&) { return std::unique_ptr<FeedLink>(); };
        WindowOptions options;
        options.timings.autostart = false;
        options.timings.switch_to_report_ms = 0;
        // The bar reads its time from m_mono, so scrolling advances by what finish_scroll adds and
        // not by how fast the machine is. The lambda holds the fixture, which outlives the window.
        options.bar_env.monotonic_seconds = [this] { return m_mono; };
        m_win = std::make_unique<MainWindow>(*m_cfg, services, options);
        m_win->show();
        m_win->start_background_tasks();
        // The window hands out its controller under another type, and the cast gives null if a
        // different controller was built. The pointer is not owned and dangles once the window is
        // reset.
        m_ctl = dynamic_cast<AlertController*>(m_win->alert_controller());
        ASSERT_NE(m_ctl, nullptr) << "the window builds this build's alert controller";
    }
    // The window was built on a reference to the configuration, so it has to go first. A second
    // call finds empty pointers and does nothing, which matters because one test also calls this
    // by hand.
    void TearDown() override
    {
        m_win.reset();
        m_cfg.reset();
    }
    // The full path of a message: intake, one round of the batch loop, then the queued Qt events.
    // Tests that must look at the bar between intake and batch make these calls themselves.
    void deliver_and_tick(const ParsedData& parsed)
    {
        m_win->ticker().process_message_received(QStringLiteral("cea"), parsed);
        m_win->ticker().process_batch_tick();
        QCoreApplication::processEvents();
    }
    // Runs the bar until the line on show has left it once.
    void finish_scroll()
    {
        // The line moves left, so x only falls during one pass. A different text, or an x to the
        // right of where we began, means that the pass is over. The iteration cap keeps a bar that
        // stands still from hanging the test.
        auto* core = m_win->scrolling_text()->core();
        const QString line = core->current_text();
        const double x0 = core->x_position();
        for (int i = 0; i < 100000 && core->current_text() == line && core->x_position() <= x0; ++i) {
            // The bar counts at most 0.1 s per tick, so a larger step would gain nothing.
            m_mono += 0.1;
            core->scroll_tick();
        }
    }
    ScrollingTextCore* core() const { return m_win->scrolling_text()->core(); }
    // The pieces are joined with an ASCII bar, which differs from the full-width one inside the
    // hints, so a check on the hint's ending cannot match a separator.
    QString piece_texts() const
    {
        QStringList out;
        for (const auto& p : core()->pieces())
            out << p.text;
        return out.join(QLatin1Char('|'));
    }

    // Set once to the real time and not advanced by any test here, so the age of a warning stays
    // the same however long a test runs. Declared ahead of the window, it is also destroyed after
    // it.
    clock::ManualClock m_clock { QDateTime::currentDateTimeUtc() };
    // Seconds for the scrolling only, independent of m_clock. The start value is arbitrary, since
    // just differences count.
    double m_mono = 1000.0;
    std::unique_ptr<Config> m_cfg;
    std::unique_ptr<MainWindow> m_win;
    AlertController* m_ctl = nullptr;
};

} // namespace

TEST_F(AlertWindowTest, strongWarningTakesTheBarThenRotatesWithItsHint)
{
    open(true);
    const ParsedData w = cea_warning(QStringLiteral("E1"), 6.2);
    // The expected text comes from the window's own formatter, so this test checks the sequence
    // and the hint and does not depend on the wording of a warning.
    const QString text = m_win->ticker().message_processor().format_message(w).value_or(QString());
    ASSERT_FALSE(text.isEmpty());

    // Intake starts the sequence at once, before the batch loop runs.
    m_win->ticker().process_message_received(QStringLiteral("cea"), w);
    EXPECT_TRUE(m_ctl->alert_sequence_active());
    EXPECT_TRUE(core()->lead_badge_enabled());
    EXPECT_EQ(core()->current_text(), text + QStringLiteral("。｜ %1 ｜").arg(kStrong));
    // The warning and its hint are separate pieces, each with its own colour, though
    // current_text() joins them.
    ASSERT_EQ(core()->pieces().size(), 2);
    EXPECT_EQ(core()->pieces()[1].color, QColor(Qt::white));

    // The batch loop leaves the bar to the controller.
    m_win->ticker().process_batch_tick();
    QCoreApplication::processEvents();
    // The state machine now shows the warning too, yet the two pieces survive. Had the batch loop
    // drawn it, the plain text would have replaced them.
    EXPECT_EQ(m_win->ticker().display().current_display_type(), QStringLiteral("warning"));
    EXPECT_EQ(core()->pieces().size(), 2);

    // A second service's copy of another event at the same level cuts nothing off.
    deliver_and_tick(cea_warning(QStringLiteral("E2"), 6.8, QStringLiteral("云南大理州")));
    // The newcomer's 6.8 against 6.2 is not enough to take over the running sequence.
    EXPECT_EQ(m_ctl->current_event_id(), QStringLiteral("E1"));

    // The first scroll end closes the hint phase with the plain text.
    finish_scroll();
    EXPECT_FALSE(m_ctl->alert_sequence_active());
    EXPECT_FALSE(core()->lead_badge_enabled());
    EXPECT_EQ(core()->current_text(), text);
    EXPECT_TRUE(core()->pieces().isEmpty());

    // Later rounds of the rotation draw the hint themselves, without a sequence.
    finish_scroll();
    finish_scroll();
    EXPECT_FALSE(m_ctl->alert_sequence_active());
    // Only the ending is checked, because two warnings are now in rotation and either may be on
    // the bar.
    EXPECT_TRUE(piece_texts().endsWith(QStringLiteral("｜ %1 ｜").arg(kStrong)))
        << piece_texts().toStdString();
}

TEST_F(AlertWindowTest, simulationStartsEvenWhenSwitchedOffAndRefusesASecondOne)
{
    open(false);
    // Installed before the first trigger, so that the log line checked below is caught.
    test::LogCapture logs;
    ASSERT_TRUE(m_win->trigger_alert_simulation(QStringLiteral("测试地点"), 5.0, 5.0));
    EXPECT_EQ(m_win->ticker().display().current_display_type(), QStringLiteral("test"));
    // The hint follows the simulated text directly, while a real warning gets a full stop before
    // it.
    EXPECT_EQ(core()->current_text(),
        QStringLiteral("【模拟】测试地点附近发生5.0级地震（最大烈度 5）｜ %1 ｜").arg(kFelt));
    EXPECT_TRUE(core()->lead_badge_enabled());

    // The first sequence is still running, so the same request is turned down and reports false.
    EXPECT_FALSE(m_win->trigger_alert_simulation(QStringLiteral("测试地点"), 5.0, 5.0));
    EXPECT_TRUE(
        logs.contains(LogLevel::Info, QStringLiteral("模拟预警: 告警序列未启用，已尝试播放音频反馈")));

    // A real warning interrupts the alert test at once; with the sequence off
    // it starts none of its own and shows no hint, and the test's text never
    // comes back.
    const QString sim_text = QStringLiteral("【模拟】测试地点附近发生5.0级地震（最大烈度 5）");
    const ParsedData w = cea_warning(QStringLiteral("E1"), 6.2);
    const QString real_text = m_win->ticker().message_processor().format_message(w).value_or(QString());
    deliver_and_tick(w);
    // Exactly the plain text: the simulation ran with alerts switched off, but a real warning
    // respects the switch.
    EXPECT_EQ(core()->current_text(), real_text);
    EXPECT_TRUE(core()->pieces().isEmpty());
    EXPECT_FALSE(m_ctl->alert_sequence_active());
    finish_scroll();
    EXPECT_NE(core()->current_text(), sim_text);
}

TEST_F(AlertWindowTest, realWarningCutsIntoAnAlertTestEvenAtALowerLevel)
{
    open(true);
    // The test alert is given 9.0, well above the 6.2 that follows, so the level cannot be what
    // lets the real warning through.
    ASSERT_TRUE(m_win->trigger_alert_simulation(QStringLiteral("测试地点"), 7.0, 9.0));
    ASSERT_TRUE(m_ctl->alert_sequence_simulated());

    // A weaker real warning still takes the sequence and the bar from the test.
    const ParsedData w = cea_warning(QStringLiteral("E1"), 6.2);
    const QString text = m_win->ticker().message_processor().format_message(w).value_or(QString());
    m_win->ticker().process_message_received(QStringLiteral("cea"), w);
    EXPECT_TRUE(m_ctl->alert_sequence_active());
    // Still active but no longer simulated: the sequence has changed hands rather than ended.
    EXPECT_FALSE(m_ctl->alert_sequence_simulated());
    EXPECT_EQ(m_ctl->current_event_id(), QStringLiteral("E1"));
    EXPECT_EQ(core()->current_text(), text + QStringLiteral("。｜ %1 ｜").arg(kStrong));
    m_win->ticker().process_batch_tick();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_win->ticker().display().current_display_type(), QStringLiteral("warning"));
    EXPECT_TRUE(core()->current_text().startsWith(text));
}

TEST_F(AlertWindowTest, withdrawalActsOnTheWarningWhoseSequenceHoldsTheBar)
{
    // Both rounds build the same situation, A plain in the buffer and B holding the bar, and
    // differ only in which of the two is withdrawn.
    for (const bool cancel_the_sequence_warning : { true, false }) {
        SCOPED_TRACE(cancel_the_sequence_warning ? "cancel B" : "cancel A");
        open(true);
        // A earns no sequence; it is the plain warning on the bar.
        const ParsedData a = cea_warning(QStringLiteral("A1"), 0.0);
        const QString a_text = m_win->ticker().message_processor().format_message(a).value_or(QString());
        deliver_and_tick(a);
        ASSERT_EQ(core()->current_text(), a_text);
        ASSERT_FALSE(m_ctl->alert_sequence_active());

        // A felt warning of another event starts its sequence at intake and
        // takes the bar from A.
        const ParsedData b = cea_warning(QStringLiteral("B1"), 4.0, QStringLiteral("云南大理州"));
        const QString b_text = m_win->ticker().message_processor().format_message(b).value_or(QString());
        // B comes in under another source name than A, although both payloads carry the same
        // source_type.
        m_win->ticker().process_message_received(QStringLiteral("cea-pr"), b);
        m_win->ticker().process_batch_tick();
        QCoreApplication::processEvents();
        ASSERT_TRUE(m_ctl->alert_sequence_active());
        ASSERT_EQ(core()->current_text(), b_text + QStringLiteral("。｜ %1 ｜").arg(kFelt));
        // B took the bar but did not push A out of the buffer, which is what lets A return after B
        // is withdrawn.
        EXPECT_EQ(m_win->ticker().warning_buffer().size(), 2);

        if (cancel_the_sequence_warning) {
            m_win->ticker().process_message_received(QStringLiteral("cea-pr"), cea_cancellation("B1"));
            EXPECT_EQ(core()->current_text(), withdrawal_notice(b_text));
            EXPECT_FALSE(m_ctl->alert_sequence_active());
            EXPECT_FALSE(core()->lead_badge_enabled());
            // After the notice the warning still valid comes back.
            finish_scroll();
            EXPECT_EQ(core()->current_text(), a_text);
        } else {
            // A is off the bar: it leaves the buffer silently and B's
            // sequence goes on as it was.
            m_win->ticker().process_message_received(QStringLiteral("cea"), cea_cancellation("A1"));
            EXPECT_EQ(core()->current_text(), b_text + QStringLiteral("。｜ %1 ｜").arg(kFelt));
            EXPECT_TRUE(m_ctl->alert_sequence_active());
            EXPECT_EQ(m_ctl->current_event_id(), QStringLiteral("B1"));
            EXPECT_EQ(m_win->ticker().warning_buffer().size(), 1);
            finish_scroll();
            EXPECT_EQ(core()->current_text(), b_text);
        }
        // Needed before the next open(), which replaces the configuration first and would leave
        // the old window referring to a destroyed one.
        TearDown();
    }
}

TEST_F(AlertWindowTest, withdrawalNoticeStartsAtTheRightEdgeWithTheBadgeOff)
{
    open(true);
    const ParsedData w = cea_warning(QStringLiteral("E1"), 6.2);
    const QString text = m_win->ticker().message_processor().format_message(w).value_or(QString());
    deliver_and_tick(w);
    ASSERT_TRUE(m_ctl->alert_sequence_active());
    ASSERT_TRUE(core()->lead_badge_enabled());
    // Guards the last check: with a badge of width zero the two possible start positions would
    // coincide and prove nothing.
    ASSERT_GT(core()->badge_width(), 0);

    m_win->ticker().process_message_received(QStringLiteral("cea"), cea_cancellation(QStringLiteral("E1")));
    EXPECT_EQ(core()->current_text(), withdrawal_notice(text));
    EXPECT_FALSE(m_ctl->alert_sequence_active());
    EXPECT_FALSE(core()->lead_badge_enabled());
    // A line beside the badge starts at the bar's width minus the badge's. The full width
    // therefore shows that the badge was already off when the notice was placed.
    EXPECT_EQ(core()->x_position(), double(m_win->scrolling_text()->widget()->width()))
        << "the notice enters at the right edge of the bar";
}
