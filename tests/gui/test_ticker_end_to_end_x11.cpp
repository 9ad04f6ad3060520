// The whole road of a record under a real X server: a loopback Nerith server
// named in endpoints.json, the real WebSocket manager and frame processing,
// the window's intake and state machine, and the software bar on screen.
// Screenshots of each stage are saved beside the test binaries.

#include "config/catalogue.h"
#include "config/config.h"
#include "gui/main_window.h"
#include "gui/scrolling_bar_checks.h"
#include "gui/ws_feed_link.h"
#include "utils/message_processor.h"
#include "utils/time_utils.h"

#include "support/env.h"
#include "support/fake_ws_server.h"
#include "support/feed_env.h"
#include "support/loopback_nerith.h"
#include "support/qt_printers.h"
#include "support/record_echo_adapter.h"
#include "support/wait.h"

#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

Json record_json(const ParsedData& record)
{
    return variant_to_json(QVariant(record));
}

QString frame_of(const ParsedData& record)
{
    Json frame = Json::object();
    frame["record"] = record_json(record);
    return QString::fromStdString(frame.dump());
}

QString snapshot_of(const QList<ParsedData>& records)
{
    Json frame = Json::object();
    frame["type"] = "all";
    frame["items"] = Json::array();
    for (const ParsedData& r : records)
        frame["items"].push_back(record_json(r));
    return QString::fromStdString(frame.dump());
}

int pixels_near(const QImage& img, const QColor& want)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x)
            n += test::near_color(img.pixel(x, y), want, 50) ? 1 : 0;
    }
    return n;
}

void save_shot(const QImage& img, const char* name)
{
    const QString dir = QStringLiteral(VELMORA_BIN_DIR) + QStringLiteral("/../screenshots");
    QDir().mkpath(dir);
    img.save(dir + QStringLiteral("/ticker_%1.png").arg(QString::fromLatin1(name)));
}

} // namespace

TEST(TickerEndToEnd, loadingReportWarningAndCancellationNoticeOnScreen)
{
    test::FakeWsServer server(test::FakeWsServer::Mode::WebSocket, QStringLiteral("127.0.0.41"));
    ASSERT_TRUE(server.listen());
    test::use_loopback_endpoints(
        { { QStringLiteral("nerith_api_primary"), { QStringLiteral("127.0.0.41"), server.port() } } });
    test::RecordEchoAdapter::install("NerithProjectAdapter");

    Config config(test::make_temp_dir());
    config.update([](ConfigState& st) {
        test::use_nerith_feed_only(st);
        st.gui_config.text_speed = 20.0;
        st.gui_config.font_family = QStringLiteral("Noto Sans CJK SC");
    });
    config.normalize_enabled_sources(false);
    ASSERT_EQ(config.ws_urls(), QStringList { NERITH_PROJECT_ALL_URL.get() })
        << "nothing but the loopback server is dialled";

    const WindowServices services = test::loopback_nerith_services();

    MainWindow win(config, services);
    win.show();
    ScrollingBar* bar = win.scrolling_text();

    ASSERT_TRUE(test::run_until([&] { return bar->current_text() == kLoadingText; }, 5000));
    ASSERT_TRUE(test::run_until([&] { return server.upgrades() >= 1; }, 10000));
    test::run_for(300);
    const QImage loading = bar->grab_frame();
    save_shot(loading, "1_loading");
    EXPECT_GT(pixels_near(loading, QColor(0x01, 0xFF, 0x00)), 50) << "loading text in green";

    const QString now = now_display_str();
    ParsedData report { { "type", "report" }, { "source_type", "cenc" }, { "nerith", true },
        { "organization", "中国地震台网中心" }, { "place_name", "四川宜宾市长宁县" }, { "magnitude", 4.3 },
        { "depth", 12 }, { "shock_time", now }, { "event_id", "R1" } };
    server.send_text(snapshot_of({ report }));
    const QString report_text = win.message_processor().format_message(report).value_or(QString());
    ASSERT_FALSE(report_text.isEmpty());
    ASSERT_TRUE(test::run_until([&] { return bar->current_text() == report_text; }, 10000));
    test::run_for(500);
    const QImage report_shot = bar->grab_frame();
    save_shot(report_shot, "2_report");
    EXPECT_GT(pixels_near(report_shot, QColor(0x00, 0xFF, 0xFF)), 50) << "report in the report colour";

    ParsedData warning { { "type", "warning" }, { "source_type", "cea" }, { "nerith", true },
        { "organization", "中国地震预警网" }, { "updates", 1 }, { "place_name", "四川宜宾市长宁县" },
        { "magnitude", 5.6 }, { "depth", 10 }, { "shock_time", now_display_str() }, { "event_id", "W1" },
        { "epiIntensity", 7.0 } };
    const QString warning_text = win.message_processor().format_message(warning).value_or(QString());
    ASSERT_FALSE(warning_text.isEmpty());
    QElapsedTimer since_frame;
    server.send_text(frame_of(warning));
    since_frame.start();
    ASSERT_TRUE(test::run_until([&] { return bar->current_text().startsWith(warning_text); }, 5000));
    const qint64 warning_ms = since_frame.elapsed();
    test::run_for(500);
    const QImage warning_shot = bar->grab_frame();
    save_shot(warning_shot, "3_warning");
    EXPECT_GT(pixels_near(warning_shot, QColor(0xFF, 0x00, 0x00)), 50) << "warning in the warning colour";
    EXPECT_LT(pixels_near(warning_shot, QColor(0x00, 0xFF, 0xFF)), 10) << "the report left the bar";
    std::printf("frame to warning on the bar: %lld ms\n", static_cast<long long>(warning_ms));

    ParsedData cancel = warning;
    cancel.insert(QStringLiteral("cancel"), true);
    cancel.insert(QStringLiteral("updates"), 2);
    server.send_text(frame_of(cancel));
    const QString notice = QStringLiteral("【中国地震预警网】收到取消报，撤回当前预警信息");
    ASSERT_TRUE(test::run_until([&] { return bar->current_text() == notice; }, 5000));
    test::run_for(400);
    const QImage notice_shot = bar->grab_frame();
    save_shot(notice_shot, "4_cancel_notice");
    EXPECT_GT(pixels_near(notice_shot, QColor(0xFF, 0x00, 0x00)), 50);

    win.close();
    test::reset_endpoints();
}
