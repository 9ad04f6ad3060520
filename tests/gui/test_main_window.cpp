// The bar window's intake and display state machine, driven step by step on
// an injected clock with a real software bar (offscreen) and a real settings
// file in a temporary folder.

#include "config/catalogue.h"
#include "config/config.h"
#include "gui/main_window.h"
#include "utils/base/clock.h"
#include "utils/text/message_processor.h"
#include "utils/base/time_utils.h"

#include "support/env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QLayout>
#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velmora;
using velmora::test::LogCapture;

namespace {

class RecordingAlert : public AlertSequence
{
public:
    bool trigger(const ParsedData& parsed, const std::optional<QVariantMap>&, const QString& text,
        const QString&, bool simulate) override
    {
        triggers << text;
        last_record = parsed;
        last_simulate = simulate;
        if (draw_on && accept_trigger)
            draw_on->update_text(
                text + QStringLiteral(" 请注意避险"), QStringLiteral("#FF0000"), std::nullopt, true);
        return accept_trigger;
    }
    void cancel(const QString& event_id) override { cancels << event_id; }
    bool consume_scroll_completed_for_hint_phase() override { return false; }
    bool alert_sequence_active() const override { return false; }
    void set_scrolling_bar(ScrollingBar*) override { }
    void dispose() override { }

    QStringList triggers;
    QStringList cancels;
    ParsedData last_record;
    bool last_simulate = false;
    bool accept_trigger = true;
    // Draws the line at once, as the real sequence does when it starts.
    ScrollingBar* draw_on = nullptr;
};

class RecordingFeed : public FeedLink
{
public:
    void start() override { }
    void reload() override { ++reloads; }
    bool stop(int wait_ms) override
    {
        stops << wait_ms;
        return true;
    }
    bool send_message(const QString& url, const QString& text) override
    {
        sent << (url + QLatin1Char(' ') + text);
        return true;
    }
    QStringList sent;
    int reloads = 0;
    QList<int> stops;
};

ParsedData rec(std::initializer_list<std::pair<const char*, QVariant>> fields)
{
    ParsedData r;
    for (const auto& [k, v] : fields)
        r.insert(QString::fromLatin1(k), v);
    return r;
}

QString shock_ago(double seconds)
{
    return to_display_text(velmora::clock::now().addMSecs(qint64(-seconds * 1000)));
}

ParsedData cea_warning(
    const QString& event_id, int updates, double age_s = 10, const QString& place = "四川成都市")
{
    return rec({ { "type", "warning" }, { "source_type", "cea" }, { "organization", "中国地震预警网" },
        { "updates", updates }, { "place_name", place }, { "magnitude", 5.2 }, { "depth", 10 },
        { "event_id", event_id }, { "shock_time", shock_ago(age_s) } });
}

ParsedData report(const QString& source_type, const QString& place, double magnitude = 4.5)
{
    return rec({ { "type", "report" }, { "source_type", source_type }, { "place_name", place },
        { "magnitude", magnitude }, { "depth", 10 }, { "shock_time", shock_ago(600) } });
}

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override { _reset_expired_warning_log(); }

    // Builds and shows the window; `edit` adjusts the settings first.
    void open(const std::function<void(ConfigState&)>& edit = nullptr, bool with_alert = true)
    {
        cfg = std::make_unique<Config>(test::make_temp_dir());
        cfg->update([&](ConfigState& st) {
            st.enabled_sources.set(NERITH_MASTER_KEY, false);
            if (edit)
                edit(st);
        });
        WindowServices services = default_window_services();
        services.create_ws_manager = [this](FeedMessageCallback, Config&) {
            auto feed = std::make_unique<RecordingFeed>();
            ws = feed.get();
            return std::unique_ptr<FeedLink>(std::move(feed));
        };
        services.create_http_poller
            = [](FeedMessageCallback, Config&) { return std::unique_ptr<FeedLink>(); };
        if (with_alert) {
            services.create_alert_controller = [this](ScrollingBar&, Config&) {
                auto a = std::make_unique<RecordingAlert>();
                alert = a.get();
                return std::unique_ptr<AlertSequence>(std::move(a));
            };
        }
        services.render_beachball_to_file
            = [this](const QString& plane, const QVariantMap& parsed,
                  const std::optional<QString>& event_id) -> std::optional<QString> {
            const QString name = QThread::currentThread()->objectName();
            QMutexLocker lock(&render_mutex);
            render_calls << QStringLiteral("%1|%2|%3|%4")
                                .arg(name, plane, event_id.value_or("-"),
                                    parsed.contains("raw_data") ? "raw" : "slim");
            return QStringLiteral("/tmp/cmt_beachball_test.png");
        };
        WindowOptions options;
        options.timings.autostart = false;
        options.timings.switch_to_report_ms = 0;
        options.bar_env.monotonic_seconds = [this] { return mono; };
        win = std::make_unique<MainWindow>(*cfg, services, options);
        win->show();
        QObject::connect(win->scrolling_text()->core(), &ScrollingTextCore::scroll_completed, win.get(),
            [this] { ++scroll_ends; });
        win->_delayed_startup();
    }

    void TearDown() override
    {
        win.reset();
        cfg.reset();
    }

    void deliver(const QString& key, const ParsedData& parsed)
    {
        win->_process_message_received(key, parsed);
    }
    // One batch tick plus the zero-delay switch it may schedule.
    void tick()
    {
        win->_process_batch_tick();
        QCoreApplication::processEvents();
    }
    void deliver_and_tick(const QString& key, const ParsedData& parsed)
    {
        deliver(key, parsed);
        tick();
    }
    // Moves the line on show until it has left the bar once (the state
    // machine then runs from the bar's own signal).
    void finish_scroll()
    {
        const int before = scroll_ends;
        auto* core = win->scrolling_text()->core();
        for (int i = 0; i < 100000 && scroll_ends == before; ++i) {
            mono += 0.1;
            core->scroll_tick();
        }
        ASSERT_GT(scroll_ends, before);
    }
    QString bar_text() const { return win->scrolling_text()->current_text(); }
    QString display_type() const { return win->current_display_type.value_or(QStringLiteral("<unset>")); }
    QString text_of(const ParsedData& parsed) const
    {
        return win->message_processor().format_message(parsed).value_or("");
    }

    velmora::clock::ManualClock clock_ { QDateTime::currentDateTimeUtc() };
    double mono = 1000.0;
    int scroll_ends = 0;
    std::unique_ptr<Config> cfg;
    std::unique_ptr<MainWindow> win;
    RecordingAlert* alert = nullptr;
    RecordingFeed* ws = nullptr;
    QMutex render_mutex;
    QStringList render_calls;
};

} // namespace

TEST_F(WindowTest, startsWithLoadingTextAndStatusOnlyCopiesOnlyMarkTheSource)
{
    open();
    EXPECT_EQ(bar_text(), kLoadingText);
    EXPECT_EQ(display_type(), "loading");

    ParsedData copy = report("usgs", "某地");
    copy.insert(control_keys::kParseStatusOnly, true);
    copy.insert(QStringLiteral("nerith"), true);
    deliver("usgs", copy);
    EXPECT_EQ(win->message_queue().qsize(), 0);
    EXPECT_TRUE(win->get_parsed_status_keys().contains("nerith_parse_usgs"));
}

TEST_F(WindowTest, warningInterruptsReportAtOnceAndSecondEventWaitsForScrollEnd)
{
    open();
    const ParsedData r = report("usgs", "日本本州东岸近海");
    deliver_and_tick("usgs", r);
    finish_scroll(); // loading text ends: the report goes on
    ASSERT_EQ(bar_text(), text_of(r));
    ASSERT_EQ(display_type(), "report");

    const ParsedData w1 = cea_warning("E1", 1);
    deliver_and_tick("cea", w1);
    EXPECT_EQ(bar_text(), text_of(w1)) << "a warning interrupts a report within one batch tick";
    EXPECT_EQ(display_type(), "warning");
    EXPECT_EQ(alert->triggers.size(), 1);

    const ParsedData w2 = cea_warning("E2", 1, 5, "云南大理州");
    deliver_and_tick("cea-pr", w2);
    EXPECT_EQ(bar_text(), text_of(w1)) << "a second event waits while the first scrolls";
    EXPECT_EQ(win->warning_buffer().size(), 2);

    finish_scroll();
    EXPECT_EQ(bar_text(), text_of(w2));
    finish_scroll();
    EXPECT_EQ(bar_text(), text_of(w1)) << "warnings rotate while both are valid";
}

TEST_F(WindowTest, sameEventUpdateReplacesSilentlyUnlessOneAlertPerReceived)
{
    for (bool one_per_received : { false, true }) {
        open([one_per_received](
                 ConfigState& st) { st.message_config.show_one_alert_per_received = one_per_received; });
        const ParsedData first = cea_warning("E1", 1);
        const ParsedData update = cea_warning("E1", 2);
        deliver_and_tick("cea", first);
        ASSERT_EQ(bar_text(), text_of(first));
        mono += 0.3;
        win->scrolling_text()->core()->scroll_tick();
        deliver_and_tick("cea", update);
        EXPECT_EQ(win->warning_buffer().size(), 1);
        EXPECT_EQ(win->warning_buffer().find_by_source("cea")->text, text_of(update));
        EXPECT_EQ(bar_text(), one_per_received ? text_of(update) : text_of(first)) << one_per_received;
        win.reset();
    }
}

TEST_F(WindowTest, cancellationOfAnotherEventRemovesItSilently)
{
    open();
    const ParsedData w1 = cea_warning("E1", 1);
    deliver_and_tick("cea", w1);
    deliver_and_tick("cea-pr", cea_warning("E2", 1, 5, "云南大理州"));
    ASSERT_EQ(win->warning_buffer().size(), 2);

    ParsedData cancel = cea_warning("E2", 2, 5, "云南大理州");
    cancel.insert("is_cancel", true);
    LogCapture logs;
    deliver("cea-pr", cancel);
    EXPECT_EQ(win->warning_buffer().size(), 1);
    EXPECT_EQ(bar_text(), text_of(w1));
    EXPECT_EQ(alert->cancels, QStringList { "E2" });
    EXPECT_TRUE(logs.contains(
        LogLevel::Info, "取消报：已从预警缓冲区移除 1 条（source=cea-pr, source_type=cea, event_id=E2）"));
    EXPECT_EQ(win->message_queue().qsize(), 0) << "a cancellation is never queued";

    ParsedData no_id = cancel;
    no_id.remove("event_id");
    deliver("cea-pr", no_id);
    EXPECT_EQ(win->warning_buffer().size(), 1);
    EXPECT_EQ(alert->cancels, (QStringList { "E2", "" })) << "without an id any running sequence stops";
}

TEST_F(WindowTest, cancellingTheOnlyWarningKeepsTheNoticeUntilItsScrollEnd)
{
    open();
    const ParsedData w1 = cea_warning("E1", 1);
    deliver_and_tick("cea", w1);
    ASSERT_EQ(bar_text(), text_of(w1));

    ParsedData cancel = cea_warning("E1", 2);
    cancel.insert("cancel", true);
    deliver("cea", cancel);
    const QString notice = QStringLiteral("【中国地震预警网】收到取消报，撤回当前预警信息");
    EXPECT_EQ(bar_text(), notice);
    EXPECT_EQ(display_type(), "warning");
    EXPECT_EQ(win->warning_buffer().size(), 0);

    // Ticks with nothing new leave the notice alone.
    tick();
    mono += 0.5;
    win->scrolling_text()->core()->scroll_tick();
    EXPECT_EQ(bar_text(), notice);

    finish_scroll();
    EXPECT_EQ(bar_text(), kLoadingText);
    EXPECT_EQ(display_type(), "loading");
}

TEST_F(WindowTest, cancellationWithReportsBufferedResumesRotationAfterTheNotice)
{
    open();
    const ParsedData r = report("usgs", "某地");
    deliver_and_tick("usgs", r);
    deliver_and_tick("cea", cea_warning("E1", 1));
    ParsedData cancel = cea_warning("E1", 2);
    cancel.insert("isCancel", true);
    deliver("cea", cancel);
    EXPECT_TRUE(bar_text().endsWith("收到取消报，撤回当前预警信息"));
    finish_scroll();
    EXPECT_EQ(bar_text(), text_of(r));
    EXPECT_EQ(display_type(), "report");
}

TEST_F(WindowTest, cancellationNoticePrefix)
{
    open();
    struct Row
    {
        QString withdrawn;
        QString label;
        QString notice;
    };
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
        win->_show_cancellation_notice(row.label, item);
        EXPECT_EQ(bar_text(), row.notice) << row.label.toStdString();
    }
}

TEST_F(WindowTest, expiredWarningLogsOneWarningPerEventIn600Seconds)
{
    open();
    LogCapture logs;
    const auto warnings = [&logs] {
        int n = 0;
        for (const QString& m : logs.messages(LogLevel::Warning))
            n += m.startsWith("预警消息已过期（on_message_received 阶段）") ? 1 : 0;
        return n;
    };
    const ParsedData old = cea_warning("E9", 3, 400);
    deliver("cea", old);
    deliver("cea", old);
    EXPECT_EQ(warnings(), 1);
    EXPECT_EQ(win->message_queue().qsize(), 0);

    ParsedData backlog = old;
    backlog.insert(control_keys::kSuppressTts, true);
    clock_.advance_secs(601);
    deliver("cea", backlog);
    EXPECT_EQ(warnings(), 1) << "a backlog copy logs at DEBUG";
    deliver("cea", old);
    EXPECT_EQ(warnings(), 2) << "600 s later the event warns again; the backlog copy did not reset it";
    deliver("cea", cea_warning("E10", 1, 400));
    EXPECT_EQ(warnings(), 3) << "another event has its own limit";
}

TEST_F(WindowTest, displaySideExpiry)
{
    open([](ConfigState& st) { st.message_config.warning_min_display_seconds = 300; });
    const double now = velmora::clock::now_epoch();
    struct Row
    {
        const char* name;
        std::optional<double> origin_age;
        std::optional<double> shown_age;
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
        EXPECT_EQ(win->_is_warning_still_valid(item), row.valid) << row.name;
    }

    // The grace never outlasts the origin window, however long the minimum display.
    cfg->update([](ConfigState& st) { st.message_config.warning_min_display_seconds = 900; });
    auto item = MessageItem::create("x", "#FF0000", now);
    item->message_type = "warning";
    item->source = "cea";
    item->shock_time = shock_ago(700);
    item->first_displayed_at = now - 310;
    EXPECT_FALSE(win->_is_warning_still_valid(item));
}

TEST_F(WindowTest, warningWithoutOriginTimeLeavesAfterMinimumDisplay)
{
    open([](ConfigState& st) { st.message_config.warning_min_display_seconds = 60; });
    ParsedData w = cea_warning("E1", 1);
    w.remove("shock_time");
    deliver_and_tick("cea", w);
    ASSERT_EQ(display_type(), "warning");
    finish_scroll();
    EXPECT_EQ(win->warning_buffer().size(), 1) << "still within its minimum display";
    clock_.advance_secs(61);
    finish_scroll();
    EXPECT_EQ(win->warning_buffer().size(), 0);
    EXPECT_EQ(bar_text(), kLoadingText);
}

TEST_F(WindowTest, reportsWaitForTheSnapshotMarkerThenStartWithTheHighestPriority)
{
    open([](ConfigState& st) { st.enabled_sources.set(NERITH_MASTER_KEY, true); });
    const ParsedData low = report("usgs", "某地");
    const ParsedData high = report("cenc", "四川");
    deliver_and_tick("usgs", low);
    deliver_and_tick("cenc", high);
    finish_scroll();
    EXPECT_EQ(bar_text(), kLoadingText) << "reports stay behind the loading text";
    EXPECT_EQ(display_type(), "loading");

    deliver(control_keys::kOrderGateSourceKey, make_order_gate_marker());
    EXPECT_TRUE(win->_report_order_ready);
    finish_scroll();
    EXPECT_EQ(bar_text(), text_of(high));

    // Warnings are never held by the gate.
    const ParsedData w = cea_warning("E1", 1);
    deliver_and_tick("cea", w);
    EXPECT_EQ(bar_text(), text_of(w));
}

TEST_F(WindowTest, limitedReportModeReturnsToCustomTextAndDropsReports)
{
    open([](ConfigState& st) {
        st.message_config.use_custom_text = true;
        st.message_config.custom_text = "自定义";
        st.message_config.custom_text_return_after_warning = true;
        st.message_config.custom_text_return_seconds = 30;
    });
    EXPECT_EQ(win->report_buffer().size(), 1) << "custom text is buffered before any feed";
    finish_scroll();
    EXPECT_EQ(bar_text(), "自定义");

    const ParsedData r = report("usgs", "某地");
    deliver_and_tick("usgs", r);
    finish_scroll();
    EXPECT_EQ(bar_text(), text_of(r));
    ASSERT_TRUE(win->_custom_text_return_at.has_value());

    clock_.advance_secs(31);
    finish_scroll();
    EXPECT_EQ(bar_text(), "自定义");
    EXPECT_EQ(win->report_buffer().size(), 1);
    EXPECT_EQ(win->report_buffer().find_by_source("__custom_text__")->text, "自定义");
}

TEST_F(WindowTest, customTextModeWithoutLimitedModeDropsWeatherWarnings)
{
    open([](ConfigState& st) { st.message_config.use_custom_text = true; });
    auto weather = MessageItem::create("【气象预警】某地暴雨蓝色预警", "#FFF500");
    weather->message_type = "weather";
    weather->source = "weatheralarm";
    auto rep = MessageItem::create("【某台】某地发生4.0级地震", "#00FFFF");
    rep->source = "usgs";
    win->message_queue().put(weather);
    win->message_queue().put(rep);
    tick();
    EXPECT_FALSE(win->report_buffer().find_by_source("weatheralarm"));
    EXPECT_TRUE(win->report_buffer().find_by_source("usgs"));
}

TEST_F(WindowTest, warningEndingInCustomOnlyModeReturnsToTheCustomText)
{
    open([](ConfigState& st) {
        st.message_config.use_custom_text = true;
        st.message_config.custom_text = "自定义";
    });
    deliver_and_tick("usgs", report("usgs", "某地"));
    const ParsedData w = cea_warning("E1", 1);
    deliver_and_tick("cea", w);
    ASSERT_EQ(bar_text(), text_of(w));
    ParsedData cancel = w;
    cancel.insert("cancel", true);
    deliver("cea", cancel);
    finish_scroll();
    EXPECT_EQ(bar_text(), "自定义");
    EXPECT_EQ(win->report_buffer().size(), 1) << "reports leave with the warning";
}

TEST_F(WindowTest, recordsFromFourFeedThreadsAreHandledOnTheGuiThread)
{
    open();
    std::atomic<int> off_gui { 0 };
    int queued = 0;
    QObject::connect(win.get(), &MainWindow::item_queued, win.get(), [&](const MessageItemPtr&) {
        ++queued;
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++off_gui;
    });
    const QStringList sources = { "usgs", "emsc", "hko", "cwa" };
    std::vector<std::thread> feeds;
    for (const QString& source : sources) {
        feeds.emplace_back([this, source] {
            for (int i = 0; i < 10; ++i)
                win->on_message_received(source, report(source, QStringLiteral("地点%1").arg(i)));
        });
    }
    for (auto& t : feeds)
        t.join();
    EXPECT_EQ(queued, 0) << "nothing is handled on the calling threads";
    EXPECT_TRUE(test::run_until([&] { return queued == 40; }, 5000));
    EXPECT_EQ(off_gui.load(), 0);
}

TEST_F(WindowTest, alertSimulationLevelsAndRefusal)
{
    open();
    struct Row
    {
        double epi;
        const char* level;
    };
    for (const Row& row : { Row { 0.2, "1" }, Row { 6.5, "6" }, Row { 15, "12" }, Row { 2.5, "2" } }) {
        ASSERT_TRUE(win->trigger_alert_simulation("测试地点", 5.0, row.epi));
        EXPECT_EQ(alert->triggers.last(),
            QStringLiteral("【模拟】测试地点附近发生5.0级地震（最大烈度 %1）").arg(row.level));
        EXPECT_EQ(alert->last_record.value("epiIntensity").toDouble(), row.epi);
        EXPECT_TRUE(alert->last_simulate);
        EXPECT_EQ(display_type(), "test");
    }
    EXPECT_EQ(win->message_queue().qsize(), 0);

    alert->accept_trigger = false;
    LogCapture logs;
    EXPECT_FALSE(win->trigger_alert_simulation("测试地点", 2.0, 7.0));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, "模拟预警未触发: 震级 2.0 低于最低阈值 3.0"));

    // A simulated warning counts as interruptible.
    const ParsedData w = cea_warning("E1", 1);
    deliver_and_tick("cea", w);
    EXPECT_EQ(bar_text(), text_of(w));
}

TEST_F(WindowTest, wolfxManualQueryIsCheckedBeforeSending)
{
    open();
    EXPECT_TRUE(win->send_wolfx_manual_query("  QUERY_JMAEEW "));
    EXPECT_FALSE(win->send_wolfx_manual_query("rm -rf"));
    EXPECT_EQ(ws->sent, QStringList { WOLFX_ALL_EEW_URL.get() + " query_jmaeew" });
}

TEST_F(WindowTest, settingsChangeReloadsFeedsOnlyForConnectionSettings)
{
    open();
    ParsedData nerith_usgs = report("usgs", "某地");
    nerith_usgs.insert("nerith", true);
    cfg->update([](ConfigState& st) { st.enabled_sources.set(NERITH_MASTER_KEY, true); });
    win->_on_config_changed();
    ASSERT_EQ(ws->reloads, 1);
    deliver_and_tick("usgs", nerith_usgs);
    deliver_and_tick("cenc", report("cenc", "四川"));
    ASSERT_EQ(win->report_buffer().size(), 2);

    cfg->update([](ConfigState& st) { st.gui_config.font_size = 30; });
    win->_on_config_changed();
    EXPECT_EQ(ws->reloads, 1) << "a font change restarts no feed";
    EXPECT_EQ(win->report_buffer().size(), 2);

    cfg->update([](ConfigState& st) { st.message_config.set_bool_field("nerith_parse_usgs", false); });
    win->_on_config_changed();
    EXPECT_EQ(ws->reloads, 2);
    EXPECT_FALSE(win->report_buffer().find_by_source("usgs")) << "the switched-off source leaves the buffer";
    EXPECT_TRUE(win->report_buffer().find_by_source("cenc"));

    cfg->update([](ConfigState& st) { st.data_provider = DATA_PROVIDER_VEDAD; });
    win->_on_config_changed();
    EXPECT_EQ(ws->reloads, 3);
    EXPECT_EQ(win->report_buffer().size(), 0) << "a provider switch empties both buffers";
    EXPECT_EQ(bar_text(), kLoadingText);
}

TEST_F(WindowTest, cancellationBeforeTheBatchTickDropsTheQueuedWarning)
{
    open();
    const ParsedData r = report("usgs", "某地");
    deliver_and_tick("usgs", r);
    finish_scroll();
    ASSERT_EQ(bar_text(), text_of(r));

    deliver("cea", cea_warning("E1", 1));
    deliver("cenc", report("cenc", "四川"));
    ParsedData cancel = cea_warning("E1", 2);
    cancel.insert("cancel", true);
    deliver("cea", cancel);
    EXPECT_EQ(win->message_queue().qsize(), 1) << "only the unrelated report stays queued";
    tick();
    EXPECT_EQ(win->warning_buffer().size(), 0);
    EXPECT_EQ(bar_text(), text_of(r)) << "the withdrawn warning never reaches the bar";
}

TEST_F(WindowTest, momentTensorReportGetsItsImageFromAWorkerAndDropsItsHeavyKeys)
{
    open();
    ParsedData cmt = report("usgs", "某地", 6.1);
    cmt.insert("nodal_plane_1", "120/45/90");
    cmt.insert("event_id", "us7000");
    cmt.insert("raw_data", QVariantMap { { "nodalPlane1", "1/2/3" } });
    deliver_and_tick("usgs", cmt);
    const MessageItemPtr item = win->report_buffer().find_by_source("usgs");
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->image_after_text) << "the image follows the text from the start";
    ASSERT_TRUE(test::run_until([&] { return item->image_path.has_value(); }, 5000));
    EXPECT_EQ(*item->image_path, "/tmp/cmt_beachball_test.png");
    EXPECT_FALSE(item->parsed_data->contains("raw_data"));
    QMutexLocker lock(&render_mutex);
    EXPECT_EQ(render_calls, QStringList { "ReportImageRenderer|120/45/90|us7000|raw" });
}

TEST_F(WindowTest, closeStopsFeedsWithinTheBoundSavesGeometryAndStopsListening)
{
    open();
    win->move(40, 50);
    LogCapture logs;
    win->close();
    EXPECT_FALSE(win->running);
    EXPECT_EQ(ws->stops, QList<int> { 3000 });
    const GUIConfig gui = cfg->gui_config();
    EXPECT_NE(gui.window_x, -1);
    EXPECT_NE(gui.window_y, -1);
    cfg->_notify_config_changed();
    EXPECT_FALSE(logs.contains("检测到配置变更")) << "the listener left with the window";
    EXPECT_TRUE(logs.contains(LogLevel::Info, "程序正在关闭..."));
}

TEST_F(WindowTest, windowFlagsFollowTheSettings)
{
    for (const auto& [borderless, on_top] : { std::pair { false, false }, { true, false }, { true, true } }) {
        open([b = borderless, t = on_top](ConfigState& st) {
            st.gui_config.borderless = b;
            st.gui_config.always_on_top = t;
            st.gui_config.opacity = 0.5;
        });
        EXPECT_EQ(win->windowFlags().testFlag(Qt::FramelessWindowHint), borderless);
        EXPECT_EQ(win->windowFlags().testFlag(Qt::WindowStaysOnTopHint), on_top);
        EXPECT_TRUE(win->isVisible());
        EXPECT_NEAR(win->windowOpacity(), 0.5, 0.01);
        EXPECT_EQ(win->centralWidget()->layout()->itemAt(0)->widget(), win->scrolling_text()->widget());
        win.reset();
    }
}

TEST_F(WindowTest, cancellationWithdrawsAWarningTheAlertSequenceDrewBeforeTheBatchTick)
{
    open();
    alert->draw_on = win->scrolling_text();
    const ParsedData w = cea_warning("E1", 1);
    deliver("cea", w);
    ASSERT_TRUE(bar_text().startsWith(text_of(w)));
    ParsedData cancel = cea_warning("E1", 2);
    cancel.insert("cancel", true);
    deliver("cea", cancel);
    EXPECT_EQ(bar_text(), QStringLiteral("【中国地震预警网】收到取消报，撤回当前预警信息"));
    tick();
    EXPECT_EQ(win->warning_buffer().size(), 0);
    finish_scroll();
    EXPECT_EQ(bar_text(), kLoadingText);
}

TEST_F(WindowTest, warningBehindABurstOfReportsReachesTheBarInTheNextTick)
{
    open();
    const ParsedData r = report("usgs", "日本本州东岸近海");
    deliver_and_tick("usgs", r);
    finish_scroll();
    ASSERT_EQ(bar_text(), text_of(r));

    const int capacity = win->message_queue().capacity();
    for (int i = 0; i < capacity; ++i)
        deliver("usgs", report("usgs", QStringLiteral("某地%1").arg(i)));
    ASSERT_EQ(win->message_queue().qsize(), capacity);

    const ParsedData w = cea_warning("E1", 1);
    deliver("cea", w);
    tick();
    EXPECT_EQ(bar_text(), text_of(w)) << "the warning does not wait for the reports queued before it";
    EXPECT_EQ(display_type(), "warning");
    EXPECT_EQ(win->message_queue().qsize(), capacity - 1 - 5) << "reports still leave five per tick";
}

TEST_F(WindowTest, fullQueueHeadedByAWarningStillTakesTheNextWarning)
{
    open();
    const int capacity = win->message_queue().capacity();
    const ParsedData w1 = cea_warning("E1", 1);
    deliver("cea", w1);
    for (int i = 1; i < capacity; ++i)
        deliver("usgs", report("usgs", QStringLiteral("某地%1").arg(i)));
    ASSERT_EQ(win->message_queue().qsize(), capacity);

    LogCapture logs;
    const ParsedData w2 = cea_warning("E2", 1, 5, "云南大理州");
    deliver("cea-pr", w2);
    EXPECT_FALSE(logs.contains(LogLevel::Warning, "消息队列已满，丢弃消息"));
    EXPECT_EQ(win->message_queue().qsize(), capacity) << "a report made room";

    tick();
    EXPECT_EQ(win->warning_buffer().size(), 2);
    ASSERT_TRUE(win->warning_buffer().find_by_source("cea-pr"));
    EXPECT_EQ(win->warning_buffer().find_by_source("cea-pr")->text, text_of(w2));
    EXPECT_EQ(display_type(), "warning");

    // With only warnings queued the queue's own rule stands: nothing is displaced.
    while (win->message_queue().get()) { }
    for (int i = 0; i < capacity; ++i)
        deliver("cea", cea_warning(QStringLiteral("F%1").arg(i), 1));
    deliver("cea-pr", cea_warning("G1", 1, 5, "云南大理州"));
    EXPECT_EQ(win->message_queue().qsize(), capacity);
    EXPECT_TRUE(logs.contains(LogLevel::Warning, "消息队列已满，丢弃消息"));
}

TEST_F(WindowTest, cancellationWithoutAHypocentrePassesTheAreaFilter)
{
    open([](ConfigState& st) {
        st.message_config.geo_filter_enabled = true;
        st.message_config.geo_filter_latitude = 30.6;
        st.message_config.geo_filter_longitude = 104.1;
        st.message_config.geo_filter_radius_km = 300.0;
    });
    ParsedData w = cea_warning("E1", 1);
    w.insert("latitude", 30.7);
    w.insert("longitude", 104.0);
    deliver_and_tick("cea", w);
    ASSERT_EQ(bar_text(), text_of(w));

    // Withdrawals often carry a zeroed hypocentre.
    ParsedData cancel = cea_warning("E1", 2);
    cancel.insert("latitude", 0.0);
    cancel.insert("longitude", 0.0);
    cancel.insert("cancel", true);
    deliver("cea", cancel);
    EXPECT_EQ(win->warning_buffer().size(), 0);
    EXPECT_TRUE(bar_text().endsWith("收到取消报，撤回当前预警信息")) << bar_text().toStdString();
    EXPECT_EQ(alert->cancels, QStringList { "E1" });

    // Without an event id there is nothing it could withdraw; the filter stands
    // and an unrelated running sequence is left alone.
    cancel.remove("event_id");
    deliver("cea", cancel);
    EXPECT_EQ(alert->cancels, QStringList { "E1" });
}

TEST_F(WindowTest, burstOfUpdatesOfOneSourceShowsTheLatestAtOnce)
{
    open();
    const ParsedData r = report("usgs", "日本本州东岸近海");
    deliver_and_tick("usgs", r);
    finish_scroll();
    ASSERT_EQ(bar_text(), text_of(r));

    deliver("cea", cea_warning("E1", 1));
    clock_.advance_secs(1);
    deliver("cea", cea_warning("E1", 2));
    clock_.advance_secs(1);
    const ParsedData latest = cea_warning("E1", 3);
    deliver("cea", latest);
    tick();
    EXPECT_EQ(win->warning_buffer().size(), 1);
    EXPECT_EQ(bar_text(), text_of(latest)) << "an older update of the same warning never goes on the bar";
    EXPECT_TRUE(win->warning_buffer().find_by_source("cea")->first_displayed_at)
        << "the buffered item counts as shown, so its display grace applies";
}
