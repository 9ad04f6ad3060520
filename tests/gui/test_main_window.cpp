// The bar window itself: its flags, closing, the feed links it builds and the
// settings changes it passes on, and the wiring of the ticker to the real
// software bar (offscreen) and the alert sequence, on an injected clock and a
// real settings file in a temporary folder.

#include "base/clock.h"
#include "base/screen_geometry.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "config/source_rules.h"
#include "gui/main_window.h"
#include "gui/screen_placement.h"
#include "gui/settings/settings_window.h"
#include "utils/text/message_processor.h"

#include "support/env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/ticker_rig.h"

#include <QCoreApplication>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>

#include <QOpenGLWidget>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::cea_warning;
using velmora::test::LogCapture;
using velmora::test::report;

namespace {

// Takes the place of the window's alert sequence and notes the calls it gets. It never claims to
// be active and never consumes a scroll end, so the ticker carries on as if no alert were playing.
class RecordingAlert : public BarAlertSequence
{
public:
    bool trigger(const ParsedData&, const std::optional<QVariantMap>&, const QString& text, const QString&,
        bool) override
    {
        triggers << text;
        return true;
    }
    void cancel(const QString& event_id) override { cancels << event_id; }
    bool consume_scroll_completed_for_hint_phase() override { return false; }
    bool alert_sequence_active() const override { return false; }
    // Called when the window swaps its bar; the first bar goes to the factory function instead, so
    // this list holds replacements only.
    void set_scrolling_bar(ScrollingBar* bar) override { bars << bar; }
    void dispose() override { ++disposals; }

    QStringList triggers;
    QStringList cancels;
    QList<ScrollingBar*> bars;
    int disposals = 0;
};

// A feed link without a network: start() does nothing, and stop() reports success at once while
// noting how long it was allowed to wait.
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

// Opens a real MainWindow on a real settings file, with both feeds and the alert sequence replaced
// by recorders. The window owns the recorders; m_ws, m_http and m_alert are borrowed pointers that
// dangle once m_win is reset.
class WindowTest : public ::testing::Test
{
protected:
    // Builds and shows the window; `edit` adjusts the settings first.
    void open(const std::function<void(ConfigState&)>& edit = nullptr)
    {
        // Each call gets a new folder, so a test that opens several windows starts each from
        // default settings.
        m_dir = test::make_temp_dir();
        m_cfg = std::make_unique<Config>(m_dir);
        m_cfg->update([&](ConfigState& st) {
            // Set before `edit` runs, so a test can still switch this source on for itself.
            st.enabled_sources.set(NERITH_MASTER_KEY, false);
            if (edit)
                edit(st);
        });
        WindowServices services = default_window_services();
        services.create_ws_manager = [this](FeedMessageCallback callback, Config&) {
            auto feed = std::make_unique<RecordingFeed>();
            // The plain pointer is taken before ownership moves to the window, as the unique_ptr
            // is empty afterwards.
            m_ws = feed.get();
            // Kept so that a test can hand in a record the way the link would. The poller's
            // callback below is not kept.
            m_feed_callback = std::move(callback);
            return std::unique_ptr<FeedLink>(std::move(feed));
        };
        services.create_http_poller = [this](FeedMessageCallback, Config&) {
            auto feed = std::make_unique<RecordingFeed>();
            m_http = feed.get();
            return std::unique_ptr<FeedLink>(std::move(feed));
        };
        services.create_alert_controller = [this](ScrollingBar&, Config&) {
            auto a = std::make_unique<RecordingAlert>();
            m_alert = a.get();
            return std::unique_ptr<BarAlertSequence>(std::move(a));
        };
        // No probe of the display's OpenGL: each test says what renderer it has.
        services.opengl_renderer = [this] { return m_renderer; };
        WindowOptions options;
        // The tests drive the batches themselves through tick().
        options.timings.autostart = false;
        // With no delay, one turn of the event loop in tick() is enough to carry out the switch.
        options.timings.switch_to_report_ms = 0;
        // Copied here, so a test that wants another delay must change the member before it calls
        // open().
        options.timings.geometry_save_ms = m_geometry_save_ms;
        // The bar takes its time from m_mono, which moves only when finish_scroll() advances it,
        // so scrolling does not depend on how fast the test runs.
        options.bar_env.monotonic_seconds = [this] { return m_mono; };
        m_win = std::make_unique<MainWindow>(*m_cfg, services, options);
        m_win->show();
        // Tied to the core of the first bar only; after a back end swap the new core needs a
        // connection of its own to be counted.
        QObject::connect(m_win->scrolling_text()->core(), &ScrollingTextCore::scroll_completed, m_win.get(),
            [this] { ++m_scroll_ends; });
        m_win->start_background_tasks();
    }

    void TearDown() override
    {
        // The window holds a reference to the settings, so it has to go first.
        m_win.reset();
        m_cfg.reset();
    }

    // Goes straight to the ticker, past the feed callback.
    void deliver(const QString& key, const ParsedData& parsed)
    {
        m_win->ticker().process_message_received(key, parsed);
    }
    // One batch tick plus the zero-delay switch it may schedule.
    void tick()
    {
        m_win->ticker().process_batch_tick();
        QCoreApplication::processEvents();
    }
    void deliver_and_tick(const QString& key, const ParsedData& parsed)
    {
        deliver(key, parsed);
        tick();
    }
    // Moves the line on show until it has left the bar once (the ticker then
    // runs from the bar's own signal).
    void finish_scroll()
    {
        const int before = m_scroll_ends;
        auto* core = m_win->scrolling_text()->core();
        for (int i = 0; i < 100000 && m_scroll_ends == before; ++i) {
            m_mono += 0.1;
            core->scroll_tick();
        }
        ASSERT_GT(m_scroll_ends, before);
    }
    QString bar_text() const { return m_win->scrolling_text()->current_text(); }
    QString display_type() const
    {
        return m_win->ticker().display().current_display_type().value_or(QStringLiteral("<unset>"));
    }
    // The expected text comes from the ticker's own formatter, so the tests compare what is shown
    // without repeating the message format. A record that cannot be formatted gives an empty
    // string.
    QString text_of(const ParsedData& parsed) const
    {
        return m_win->ticker().message_processor().format_message(parsed).value_or("");
    }

    velmora::clock::ManualClock m_clock { QDateTime::currentDateTimeUtc() };
    double m_mono = 1000.0;
    int m_geometry_save_ms = 400;
    QString m_dir;
    int m_scroll_ends = 0;
    QString m_renderer;
    std::unique_ptr<Config> m_cfg;
    std::unique_ptr<MainWindow> m_win;
    RecordingAlert* m_alert = nullptr;
    RecordingFeed* m_ws = nullptr;
    RecordingFeed* m_http = nullptr;
    FeedMessageCallback m_feed_callback;
};

} // namespace

TEST_F(WindowTest, tickerDrawsOnTheRealBarAndRunsOnItsScrollEnds)
{
    open();
    EXPECT_EQ(bar_text(), kLoadingText);
    EXPECT_EQ(display_type(), "loading");

    // The feed links' callback hands records to the ticker.
    const ParsedData r = report("usgs", "日本本州东岸近海");
    // Calling an empty std::function throws, so a window that never passed its callback should
    // stop the test here.
    ASSERT_TRUE(m_feed_callback);
    m_feed_callback("usgs", r);
    // The callback only queues the record; it is taken up at the next batch tick.
    EXPECT_EQ(m_win->ticker().message_queue().qsize(), 1);
    tick();
    finish_scroll(); // loading text ends: the report goes on
    EXPECT_EQ(bar_text(), text_of(r));
    EXPECT_EQ(display_type(), "report");

    const ParsedData w = cea_warning("E1", 1);
    deliver_and_tick("cea", w);
    // No finish_scroll() comes before this check: the warning replaces the report in the middle of
    // its scroll.
    EXPECT_EQ(bar_text(), text_of(w)) << "a warning interrupts a report on the real bar";
    EXPECT_EQ(m_alert->triggers, QStringList { text_of(w) }) << "the window's alert sequence is the ticker's";
}

TEST_F(WindowTest, renderBackendSwitchRebindsTheTickerAndTheAlertToTheNewBar)
{
    open();
    const ParsedData r = report("usgs", "某地");
    deliver_and_tick("usgs", r);
    finish_scroll();
    ASSERT_EQ(bar_text(), text_of(r));
    ScrollingBar* before = m_win->scrolling_text();

    m_cfg->update([](ConfigState& st) {
        st.gui_config.render_backend = st.gui_config.render_backend == "cpu" ? "opengl" : "cpu";
    });
    // update() changes the stored settings, and this call tells the window about them; the tests
    // need both.
    m_cfg->notify_config_changed();
    ScrollingBar* after = m_win->scrolling_text();
    ASSERT_NE(after, before);
    // Exactly one entry: the alert sequence is told of the new bar once.
    EXPECT_EQ(m_alert->bars, QList<ScrollingBar*> { after });
    EXPECT_EQ(after->current_text(), text_of(r)) << "the line on show moves to the new bar";

    QObject::connect(
        after->core(), &ScrollingTextCore::scroll_completed, m_win.get(), [this] { ++m_scroll_ends; });
    const ParsedData w = cea_warning("E1", 1);
    deliver_and_tick("cea", w);
    EXPECT_EQ(after->current_text(), text_of(w)) << "the ticker draws on the new bar";
}

TEST_F(WindowTest, wolfxManualQueryIsCheckedBeforeSending)
{
    open();
    // The query is trimmed and put in lower case before it is sent.
    EXPECT_TRUE(m_win->send_wolfx_manual_query("  QUERY_JMAEEW "));
    EXPECT_FALSE(m_win->send_wolfx_manual_query("rm -rf"));
    // A single entry also proves that the refused text never reached the link. The recorder joins
    // address and message with a space.
    EXPECT_EQ(m_ws->sent, QStringList { WOLFX_ALL_EEW_URL.get() + " query_jmaeew" });
}

TEST_F(WindowTest, settingsChangeReloadsFeedsOnlyForConnectionSettings)
{
    open();
    ParsedData nerith_usgs = report("usgs", "某地");
    // Marks the record as coming through this provider, so the nerith_parse_usgs switch turned off
    // further down applies to it.
    nerith_usgs.insert("nerith", true);
    m_cfg->update([](ConfigState& st) { st.enabled_sources.set(NERITH_MASTER_KEY, true); });
    m_cfg->notify_config_changed();
    ASSERT_EQ(m_ws->reloads, 1);
    deliver_and_tick("usgs", nerith_usgs);
    deliver_and_tick("cenc", report("cenc", "四川"));
    ASSERT_EQ(m_win->ticker().report_buffer().size(), 2);

    m_cfg->update([](ConfigState& st) { st.gui_config.font_size = 30; });
    m_cfg->notify_config_changed();
    EXPECT_EQ(m_ws->reloads, 1) << "a font change restarts no feed";
    EXPECT_EQ(m_win->ticker().report_buffer().size(), 2);

    m_cfg->update([](ConfigState& st) { st.message_config.set_bool_field("nerith_parse_usgs", false); });
    m_cfg->notify_config_changed();
    // The count runs on from the first reload, so 2 means one more for the parse switch and none
    // for the font.
    EXPECT_EQ(m_ws->reloads, 2);
    EXPECT_FALSE(m_win->ticker().report_buffer().find_by_source("usgs"))
        << "the switched-off source leaves the buffer";
    EXPECT_TRUE(m_win->ticker().report_buffer().find_by_source("cenc"));

    m_cfg->update([](ConfigState& st) { st.data_provider = DATA_PROVIDER_VEDAD; });
    m_cfg->notify_config_changed();
    EXPECT_EQ(m_ws->reloads, 3);
    EXPECT_EQ(m_win->ticker().report_buffer().size(), 0) << "a provider switch empties both buffers";
    EXPECT_EQ(bar_text(), kLoadingText);
}

TEST_F(WindowTest, closeStopsFeedsWithinTheBoundSavesGeometryAndStopsListening)
{
    open();
    m_win->move(40, 50);
    LogCapture logs;
    m_win->close();
    EXPECT_FALSE(m_win->ticker().running());
    // One call, allowed to wait 3000 ms, so closing cannot hang on a slow link.
    EXPECT_EQ(m_ws->stops, QList<int> { 3000 });
    const GUIConfig gui = m_cfg->gui_config();
    // -1 stands for a position that was never stored, so any other value shows that closing saved
    // it.
    EXPECT_NE(gui.window_x, -1);
    EXPECT_NE(gui.window_y, -1);
    // The window object still exists after close(), so a listener left behind would run and log
    // its line here.
    m_cfg->notify_config_changed();
    EXPECT_FALSE(logs.contains("检测到配置变更")) << "the listener left with the window";
    EXPECT_TRUE(logs.contains(LogLevel::Info, "程序正在关闭..."));
}

TEST_F(WindowTest, windowFlagsFollowTheSettings)
{
    for (const auto& [borderless, on_top] : { std::pair { false, false }, { true, false }, { true, true } }) {
        // The flags are copied into new names because a C++17 lambda cannot capture structured
        // bindings directly.
        open([b = borderless, t = on_top](ConfigState& st) {
            st.gui_config.borderless = b;
            st.gui_config.always_on_top = t;
            st.gui_config.opacity = 0.5;
        });
        EXPECT_EQ(m_win->windowFlags().testFlag(Qt::FramelessWindowHint), borderless);
        EXPECT_EQ(m_win->windowFlags().testFlag(Qt::WindowStaysOnTopHint), on_top);
        EXPECT_TRUE(m_win->isVisible());
        EXPECT_NEAR(m_win->windowOpacity(), 0.5, 0.01);
        EXPECT_EQ(m_win->centralWidget()->layout()->itemAt(0)->widget(), m_win->scrolling_text()->widget());
        // Must go before the next open(), which replaces the Config this window still refers to.
        m_win.reset();
    }
}

TEST_F(WindowTest, storedPositionIsUsedOnlyWhereAScreenShowsIt)
{
    struct Case
    {
        const char* name;
        int x;
        int y;
        bool kept;
    };
    // In the last case y alone would be valid; one unset coordinate is enough to drop the stored
    // place.
    for (const Case& c : { Case { "on the screen", 10, 20, true },
             Case { "off every screen", 9000, 9000, false }, Case { "half unset", -1, 20, false } }) {
        open([&](ConfigState& st) {
            st.gui_config.window_x = c.x;
            st.gui_config.window_y = c.y;
        });
        // A position that is not kept is not compared with a fixed point; the window just has to
        // be on some screen.
        if (c.kept)
            EXPECT_EQ(m_win->pos(), QPoint(c.x, c.y)) << c.name;
        else
            EXPECT_TRUE(screens::is_rect_on_any_screen(m_win->frameGeometry(), screen_work_areas()))
                << c.name;
        m_win.reset();
    }
}

TEST_F(WindowTest, settingsChangeReloadsTheFeedLayerOnlyForConnectionSettings)
{
    struct Case
    {
        const char* name;
        std::function<void(ConfigState&)> edit;
        bool feeds_reload;
    };
    // The cases run on one window and build on each other, so their order matters. The token with
    // blanks follows the one without: after trimming it is the same "tok", and nothing reloads.
    // The checks after the loop also read the values left by earlier cases.
    const Case cases[] = {
        { "a message colour", [](ConfigState& st) { st.message_config.report_color = "#123456"; }, false },
        { "the window colour", [](ConfigState& st) { st.gui_config.bg_color = "#202020"; }, false },
        { "font and speed",
            [](ConfigState& st) {
                st.gui_config.font_size = 40;
                st.gui_config.text_speed = 3.0;
            },
            false },
        { "opacity", [](ConfigState& st) { st.gui_config.opacity = 0.7; }, false },
        { "a source switch", [](ConfigState& st) { st.enabled_sources.set(NERITH_MASTER_KEY, true); }, true },
        { "a parse switch",
            [](ConfigState& st) { st.message_config.set_bool_field("nerith_parse_usgs", false); }, true },
        { "a sign-in token", [](ConfigState& st) { st.ws_config.vedad_token = "tok"; }, true },
        { "a token with blanks only around it", [](ConfigState& st) { st.ws_config.vedad_token = " tok "; },
            false },
        { "a poll interval", [](ConfigState& st) { st.http_poll_intervals.set("https://x.example/a", 90); },
            true },
    };
    open();
    // From a source that none of the cases switches off, so its report should stay in the buffer
    // throughout.
    const ParsedData r = report("cenc", "四川");
    deliver_and_tick("cenc", r);
    finish_scroll();
    ASSERT_EQ(bar_text(), text_of(r));
    for (const Case& c : cases) {
        // Reloads add up over the cases, so each one is judged by the difference it makes.
        const int ws_before = m_ws->reloads;
        const int http_before = m_http->reloads;
        ScrollingBar* bar_before = m_win->scrolling_text();
        m_cfg->update(c.edit);
        m_cfg->notify_config_changed();
        const int expected = c.feeds_reload ? 1 : 0;
        EXPECT_EQ(m_ws->reloads - ws_before, expected) << c.name;
        EXPECT_EQ(m_http->reloads - http_before, expected) << c.name;
        EXPECT_EQ(m_win->scrolling_text(), bar_before) << c.name << ": the bar stays";
        EXPECT_EQ(m_win->ticker().report_buffer().size(), 1) << c.name << ": the report stays buffered";
    }
    const GUIConfig gui = m_cfg->gui_config();
    EXPECT_EQ(m_win->scrolling_text()->core()->settings().font_size, 40) << "fonts apply live";
    EXPECT_NEAR(m_win->windowOpacity(), 0.7, 0.01);
    EXPECT_EQ(m_win->styleSheet(), QString("QMainWindow { background-color: #202020; }"));
    EXPECT_EQ(bar_text(), text_of(r)) << "no change interrupts the line";
}

TEST_F(WindowTest, backEndSwapKeepsTheLineTheWindowPlaceAndTheFeeds)
{
    open([](ConfigState& st) { st.gui_config.borderless = true; });
    m_win->move(60, 70);
    const ParsedData r = report("cenc", "四川");
    deliver_and_tick("cenc", r);
    finish_scroll();
    ScrollingBar* before = m_win->scrolling_text();
    const QColor color = before->current_color();
    const QPoint place = m_win->pos();
    const QSize size = m_win->size();
    // Starting with the back end not in use makes the first pass a real swap. The list is built
    // once before the loop, so its second entry is the original back end and the second pass swaps
    // back.
    const QString first = m_cfg->gui_config().render_backend == "opengl" ? "cpu" : "opengl";
    for (const QString& name : { first, m_cfg->gui_config().render_backend }) {
        const std::string backend = name.toStdString();
        m_cfg->update([&](ConfigState& st) { st.gui_config.render_backend = name; });
        m_cfg->notify_config_changed();
        ScrollingBar* after = m_win->scrolling_text();
        EXPECT_NE(after, before) << backend;
        EXPECT_EQ(after->current_text(), text_of(r)) << backend;
        EXPECT_EQ(after->current_color(), color) << backend;
        EXPECT_EQ(after->current_message_type(), std::optional<QString>("report")) << backend;
        EXPECT_EQ(m_win->pos(), place) << backend;
        EXPECT_EQ(m_win->size(), size) << backend;
        // A count of 1 means the old bar was taken out and not left beside the new one.
        EXPECT_EQ(m_win->centralWidget()->layout()->count(), 1) << backend << ": the old bar left the layout";
        EXPECT_EQ(m_win->centralWidget()->layout()->itemAt(0)->widget(), after->widget()) << backend;
        before = after;
    }
    EXPECT_EQ(m_ws->reloads, 0);
    EXPECT_EQ(m_http->reloads, 0);

    // The borderless window is still dragged by the new bar (manual drag: the
    // offscreen platform has no system move).
    QWidget* bar = m_win->scrolling_text()->widget();
    const QPoint grip = bar->mapToGlobal(QPoint(10, 10));
    // The press fixes the grip at (10,10). The move then shifts the local and the global point by
    // the same (20,15), and the window should follow by exactly that. A move event names no button
    // of its own, but the left one is listed as held.
    QMouseEvent press(
        QEvent::MouseButtonPress, QPointF(10, 10), grip, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &press);
    QMouseEvent drag(QEvent::MouseMove, QPointF(30, 25), grip + QPoint(20, 15), Qt::NoButton, Qt::LeftButton,
        Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &drag);
    EXPECT_EQ(m_win->pos(), place + QPoint(20, 15));
}

TEST_F(WindowTest, providerSwitchRearmsTheReportOrderGate)
{
    open([](ConfigState& st) { st.data_provider = DATA_PROVIDER_VEDAD; });
    // The gate must be open at the start, or finding it closed after the switch would prove
    // nothing.
    ASSERT_TRUE(m_win->ticker().display().report_order_ready());
    // The new provider's link will dial (it has a login key), so its snapshot is awaited.
    m_cfg->update([](ConfigState& st) {
        st.enabled_sources.set(NERITH_MASTER_KEY, true);
        st.data_provider = DATA_PROVIDER_NERITH;
        st.ws_config.nerith_login_token = QStringLiteral("lk_test");
        // Comes last because the list is worked out from the source, provider and login key set
        // just above.
        st.ws_urls = source_rules::build_ws_urls_ordered(st);
    });
    m_cfg->notify_config_changed();
    EXPECT_FALSE(m_win->ticker().display().report_order_ready())
        << "rotation waits for the new provider's snapshot marker";
    EXPECT_EQ(bar_text(), kLoadingText);
}

TEST_F(WindowTest, geometryIsSavedOnceAfterTheLastMoveWithinItsLimits)
{
    // No wait: the save timers fire at the next turn of the event loop, so a
    // series of moves within one turn is one series.
    m_geometry_save_ms = 0;
    open();
    // Lets the saves caused by opening the window run before the log is captured, so the counts
    // below belong to the moves alone.
    QCoreApplication::processEvents();
    LogCapture logs;
    m_win->move(10, 10);
    m_win->move(20, 20);
    // Beyond the lower limit, so x is stored as -32000, while y stays 30. The width of 700 set
    // next is raised to 800, and the height of 120 is kept.
    m_win->move(-40000, 30);
    m_win->resize(700, 120);
    QCoreApplication::processEvents();
    const QStringList lines = logs.lines();
    // Three moves in one turn of the loop give one write; the resize has a timer and a log line of
    // its own.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const QString& l) { return l.contains("主窗口位置已写入配置"); }),
        1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const QString& l) { return l.contains("主窗口大小已写入配置"); }),
        1);
    const GUIConfig gui = m_cfg->gui_config();
    EXPECT_EQ(gui.window_x, -32000);
    EXPECT_EQ(gui.window_y, 30);
    EXPECT_EQ(gui.window_width, 800) << "never stored below the settings' minimum";
    EXPECT_EQ(gui.window_height, 120);
    EXPECT_FALSE(logs.contains("检测到配置变更")) << "a geometry save announces nothing";
    // A second Config on the same folder has to read the file, so it does not see values held only
    // in memory.
    Config reread(m_dir);
    EXPECT_EQ(reread.gui_config().window_x, -32000) << "written to the file";
}

TEST_F(WindowTest, chromeIsReappliedOnlyWhenAFlagSettingChanged)
{
    open();
    ASSERT_FALSE(m_win->windowFlags().testFlag(Qt::FramelessWindowHint));
    {
        // Captured in a block of its own, so the second capture below starts with nothing from
        // this change.
        LogCapture logs;
        m_cfg->update([](ConfigState& st) { st.gui_config.font_size = 33; });
        m_cfg->notify_config_changed();
        EXPECT_FALSE(logs.contains("窗口外观已更新")) << "neither flag changed: nothing happens";
    }
    LogCapture logs;
    m_cfg->update([](ConfigState& st) { st.gui_config.borderless = true; });
    m_cfg->notify_config_changed();
    EXPECT_TRUE(m_win->windowFlags().testFlag(Qt::FramelessWindowHint));
    // Qt hides a window when its flags change, so it has to be shown again afterwards.
    EXPECT_TRUE(m_win->isVisible()) << "shown again after the flag change";
    EXPECT_TRUE(logs.contains(LogLevel::Info, "窗口外观已更新: borderless=True, always_on_top=False"));
}

TEST_F(WindowTest, contextMenuHasItsEntriesInTheMenuStyle)
{
    open();
    // The context menu is recognised by its three entries, since the window may own other menus; a
    // fourth entry would need this number changed as well.
    QMenu* menu = nullptr;
    for (QMenu* m : m_win->findChildren<QMenu*>()) {
        if (m->actions().size() == 3)
            menu = m;
    }
    ASSERT_TRUE(menu);
    QStringList entries;
    for (QAction* a : menu->actions())
        entries << a->text();
    EXPECT_EQ(entries, (QStringList { "设置", "通知中心", "退出" }));
    EXPECT_TRUE(menu->styleSheet().contains("border: 1px solid #ccc"));
    // The first entry is the settings one. The window it opens is a child of the main window,
    // which is how it is found.
    menu->actions().first()->trigger();
    const auto* settings = m_win->findChild<SettingsWindow*>();
    ASSERT_TRUE(settings) << "the settings entry opens the settings window";
    EXPECT_TRUE(settings->isVisible());
    EXPECT_TRUE(settings->secondary_tabs_ready());
}

TEST_F(WindowTest, openGlOnASoftwareRendererGivesWayUnlessChosenByHand)
{
    struct Row
    {
        const char* renderer;
        const char* mode;
        bool opengl_bar;
    };
    // The same software renderer loses the OpenGL bar under a preset and keeps it under "custom".
    // An empty name says nothing about the renderer, so it is not taken for a software one.
    const Row rows[] = {
        { "llvmpipe (LLVM 15.0.6, 256 bits)", "medium", false },
        { "softpipe", "high", false },
        { "Software Rasterizer", "standard", false },
        { "llvmpipe (LLVM 15.0.6, 256 bits)", "custom", true },
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "medium", true },
        { "", "medium", true },
    };
    for (const Row& row : rows) {
        m_renderer = QString::fromLatin1(row.renderer);
        open([&](ConfigState& st) {
            st.gui_config.render_backend = QStringLiteral("opengl");
            st.gui_config.performance_mode = QString::fromLatin1(row.mode);
        });
        // The kind of widget tells which bar was built; render_backend was set to "opengl" in each
        // row and would not show it.
        const bool opengl = qobject_cast<QOpenGLWidget*>(m_win->scrolling_text()->widget()) != nullptr;
        EXPECT_EQ(opengl, row.opengl_bar) << row.renderer << " / " << row.mode;
        // A later settings change keeps the same choice without rebuilding the bar.
        ScrollingBar* bar = m_win->scrolling_text();
        // The settings still say "opengl" while a software bar may be on show; comparing the two
        // without repeating the renderer check would rebuild the bar at each change.
        m_cfg->update([](ConfigState& st) { st.gui_config.font_size += 1; });
        m_cfg->notify_config_changed();
        EXPECT_EQ(m_win->scrolling_text(), bar) << row.renderer << " / " << row.mode;
        m_win.reset();
    }
}

TEST_F(WindowTest, softwareBarStandingInForOpenGlTakesTheSoftwarePresetRate)
{
    // The preset's 60 fps belonged to its OpenGL bar; values chosen by hand stand.
    struct Row
    {
        const char* renderer;
        const char* backend;
        const char* mode;
        int fps;
        int bar_fps;
    };
    // In the first row the stored 60 becomes 30, because a preset's OpenGL bar was replaced by a
    // software one. "high" is already at 30, and the two "custom" rows and the real graphics chip
    // keep their 60.
    const Row rows[] = {
        { "llvmpipe (LLVM 15.0.6, 256 bits)", "opengl", "extreme", 60, 30 },
        { "llvmpipe (LLVM 15.0.6, 256 bits)", "opengl", "high", 30, 30 },
        { "llvmpipe (LLVM 15.0.6, 256 bits)", "cpu", "custom", 60, 60 },
        { "llvmpipe (LLVM 15.0.6, 256 bits)", "opengl", "custom", 60, 60 },
        { "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "opengl", "extreme", 60, 60 },
    };
    for (const Row& row : rows) {
        m_renderer = QString::fromLatin1(row.renderer);
        open([&](ConfigState& st) {
            st.gui_config.render_backend = QString::fromLatin1(row.backend);
            st.gui_config.performance_mode = QString::fromLatin1(row.mode);
            st.gui_config.target_fps = row.fps;
        });
        const ScrollingTextCore* core = m_win->scrolling_text()->core();
        EXPECT_EQ(core->settings().target_fps, row.bar_fps) << row.renderer << " / " << row.mode;
        // The timer must follow the rate the bar runs at, not the stored one.
        EXPECT_EQ(core->timer_interval(), compute_timer_interval(row.bar_fps, 0.0))
            << row.renderer << " / " << row.mode;
        m_win.reset();
    }

    // Choosing the values by hand later gives the software bar the chosen rate.
    m_renderer = QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)");
    open([](ConfigState& st) {
        st.gui_config.render_backend = QStringLiteral("opengl");
        st.gui_config.performance_mode = QStringLiteral("extreme");
        st.gui_config.target_fps = 60;
    });
    // target_fps is not touched here. The bar reaching 60 below shows that the earlier reduction
    // applied to the bar alone and left the stored value as it was.
    m_cfg->update([](ConfigState& st) {
        st.gui_config.render_backend = QStringLiteral("cpu");
        st.gui_config.performance_mode = QStringLiteral("custom");
    });
    m_cfg->notify_config_changed();
    EXPECT_EQ(m_win->scrolling_text()->core()->settings().target_fps, 60);
    EXPECT_EQ(m_win->scrolling_text()->core()->timer_interval(), compute_timer_interval(60, 0.0));
}
