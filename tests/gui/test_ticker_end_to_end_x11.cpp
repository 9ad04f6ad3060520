// The whole road of a record under a real X server: a loopback Nerith server
// named in endpoints.json sends the service's own frames (an aggregate
// snapshot, then pushes), and the real WebSocket manager, Nerith adapter and
// frame processing, the window's intake and state machine, and the software
// bar on screen handle them. Screenshots of each stage are saved beside the
// test binaries.

#include "base/time_utils.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "gui/main_window.h"
#include "gui/scrolling_bar_checks.h"
#include "gui/ws_feed_link.h"

#include "support/env.h"
#include "support/fake_ws_server.h"
#include "support/feed_env.h"
#include "support/loopback_nerith.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// A Nerith push of one sub-source: {"type": "<source>", "Data": {...}}.
QString push_of(const char* source, const Json& data)
{
    Json frame = Json::object();
    frame["type"] = source;
    frame["Data"] = data;
    return QString::fromStdString(frame.dump());
}

// The aggregate snapshot, one entry per sub-source under "source：<name>".
QString snapshot_of(const char* source, const Json& data)
{
    Json entry = Json::object();
    entry["Data"] = data;
    Json frame = Json::object();
    frame["type"] = "all";
    // The colon inside the key is the full-width character, not the ASCII one, so it has to be
    // kept exactly as written when this key is edited or searched for.
    frame[std::string("source：") + source] = entry;
    return QString::fromStdString(frame.dump());
}

// Visits the whole image and counts the pixels that near_color accepts with a tolerance of 50. The
// tests compare the count with a threshold instead of an exact number, since the edges of drawn
// text blend into the background.
int pixels_near(const QImage& img, const QColor& want)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x)
            n += test::near_color(img.pixel(x, y), want, 50) ? 1 : 0;
    }
    return n;
}

// The results of mkpath and save are ignored, so a screenshot that cannot be written does not fail
// a test. The pictures are an aid for reading a failure; the assertions work on the image in
// memory.
void save_shot(const QImage& img, const char* name)
{
    const QString dir = QStringLiteral(VELMORA_BIN_DIR) + QStringLiteral("/../screenshots");
    QDir().mkpath(dir);
    img.save(dir + QStringLiteral("/ticker_%1.png").arg(QString::fromLatin1(name)));
}

} // namespace

TEST(TickerEndToEnd, loadingReportWarningAndCancellationNoticeOnScreen)
{
    // The server has to listen before the endpoints are written, because its port goes into them,
    // and both come before the config and the window that will dial the address.
    test::FakeWsServer server(test::FakeWsServer::Mode::WebSocket, QStringLiteral("127.0.0.41"));
    ASSERT_TRUE(server.listen());
    test::use_loopback_endpoints(
        { { QStringLiteral("nerith_api_primary"), { QStringLiteral("127.0.0.41"), server.port() } } });

    Config config(test::make_temp_dir());
    config.update([](ConfigState& st) {
        test::use_nerith_feed_only(st);
        st.gui_config.text_speed = 20.0;
        st.gui_config.font_family = QStringLiteral("Noto Sans CJK SC");
    });
    config.normalize_enabled_sources(false);
    // This is an assertion and not an expectation, so the test stops here, before a window exists,
    // if the settings would dial any other address.
    ASSERT_EQ(config.ws_urls(), QStringList { NERITH_PROJECT_ALL_URL.get() })
        << "nothing but the loopback server is dialled";

    const WindowServices services = test::loopback_nerith_services();

    MainWindow win(config, services);
    win.show();
    ScrollingBar* bar = win.scrolling_text();

    ASSERT_TRUE(test::run_until([&] { return bar->current_text() == kLoadingText; }, 5000));
    // A counted upgrade means that a client has completed the WebSocket handshake. Without this
    // wait the snapshot below could be sent while nobody is connected.
    ASSERT_TRUE(test::run_until([&] { return server.upgrades() >= 1; }, 10000));
    // The bar draws its text over time, so the fixed pause lets enough of it appear before the
    // frame is grabbed and its pixels are counted.
    test::run_for(300);
    const QImage loading = bar->grab_frame();
    save_shot(loading, "1_loading");
    EXPECT_GT(pixels_near(loading, QColor(0x01, 0xFF, 0x00)), 50) << "loading text in green";

    Json report = Json::object();
    report["id"] = "R1";
    report["placeName"] = "四川宜宾市长宁县";
    report["originTime"] = now_display_str().toStdString();
    report["magnitude"] = 4.3;
    report["depth"] = 12;
    report["latitude"] = 28.3;
    report["longitude"] = 104.9;
    server.send_text(snapshot_of("cenc", report));
    // Tests the message for presence before reading its source, since the display may hold no
    // message yet while run_until keeps calling this.
    const auto on_bar_from = [&](const char* source) {
        return win.ticker().display().current_message()
            && win.ticker().display().current_message()->source == QLatin1String(source);
    };
    ASSERT_TRUE(test::run_until(
        [&] {
            // Both the source and the display type must match. A display type that is not set
            // becomes an empty string, which never equals "report", so the wait simply goes on.
            return on_bar_from("cenc")
                && win.ticker().display().current_display_type().value_or(QString())
                == QLatin1String("report");
        },
        10000))
        << "the snapshot's report follows the loading text";
    EXPECT_TRUE(win.ticker().display().report_order_ready()) << "the snapshot opened the report order gate";
    // Compares two layers: the text the bar is drawing and the text of the message that the
    // display state holds as current.
    EXPECT_EQ(bar->current_text(), win.ticker().display().current_message()->text);
    EXPECT_TRUE(bar->current_text().contains(QStringLiteral("4.3"))) << bar->current_text().toStdString();
    test::run_for(500);
    const QImage report_shot = bar->grab_frame();
    save_shot(report_shot, "2_report");
    EXPECT_GT(pixels_near(report_shot, QColor(0x00, 0xFF, 0xFF)), 50) << "report in the report colour";

    Json warning = Json::object();
    warning["id"] = "W1";
    warning["updates"] = 1;
    warning["placeName"] = "四川宜宾市长宁县";
    warning["originTime"] = now_display_str().toStdString();
    warning["magnitude"] = 5.6;
    warning["depth"] = 10;
    warning["latitude"] = 28.3;
    warning["longitude"] = 104.9;
    warning["epiIntensity"] = 7.0;
    // Looks at the bar's own text and not at the display state, because the bar changes first. The
    // prefix together with 5.6 cannot be met by the report still on screen, whose magnitude is
    // 4.3.
    const auto warning_on_bar = [&] {
        return bar->current_text().startsWith(QStringLiteral("【中国地震预警网】"))
            && bar->current_text().contains(QStringLiteral("5.6"));
    };
    QElapsedTimer since_frame;
    server.send_text(push_of("cea", warning));
    // The clock starts once send_text has returned, so the printed time leaves out the send call
    // itself but includes the polling of run_until. It is only reported; the sole limit on it is
    // the 5000 ms wait.
    since_frame.start();
    ASSERT_TRUE(test::run_until(warning_on_bar, 5000)) << bar->current_text().toStdString();
    const qint64 warning_ms = since_frame.elapsed();
    // The alert sequence draws the warning during intake; the next batch tick switches the display.
    EXPECT_TRUE(test::run_until(
        [&] {
            return win.ticker().display().current_display_type().value_or(QString())
                == QLatin1String("warning");
        },
        1000));
    test::run_for(500);
    const QImage warning_shot = bar->grab_frame();
    save_shot(warning_shot, "3_warning");
    EXPECT_GT(pixels_near(warning_shot, QColor(0xFF, 0x00, 0x00)), 50) << "warning in the warning colour";
    // Visible text is expected to give more than 50 matching pixels, so fewer than 10 means the
    // report's text is gone while a few stray blended pixels are still allowed.
    EXPECT_LT(pixels_near(warning_shot, QColor(0x00, 0xFF, 0xFF)), 10) << "the report left the bar";
    std::printf("frame to warning on the bar: %lld ms\n", static_cast<long long>(warning_ms));

    // The copy keeps the id W1 and all other fields. Only the update number, raised from 1 to 2,
    // and the cancel flag differ, so the frame refers to the warning already on the bar.
    Json cancel = warning;
    cancel["updates"] = 2;
    cancel["isCancel"] = true;
    server.send_text(push_of("cea", cancel));
    const QString notice = QStringLiteral("【中国地震预警网】收到取消报，撤回当前预警信息");
    ASSERT_TRUE(test::run_until([&] { return bar->current_text() == notice; }, 5000));
    EXPECT_EQ(win.ticker().warning_buffer().size(), 0);
    test::run_for(400);
    const QImage notice_shot = bar->grab_frame();
    save_shot(notice_shot, "4_cancel_notice");
    EXPECT_GT(pixels_near(notice_shot, QColor(0xFF, 0x00, 0x00)), 50);

    // The window closes before the endpoints are reset, so it does not go on running after its
    // loopback addresses have been taken away.
    win.close();
    test::reset_endpoints();
}
