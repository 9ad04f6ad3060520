// Latency of an early warning from the wire to the screen: a loopback
// WebSocket server plays a Nerith feed (named in endpoints.json), the real
// WebSocket manager, frame processing, window intake, batch loop and bar
// handle it, while the bar shows a report. For each run it measures the
// frame leaving the server to the warning entering the message queue, and to
// the first paint of the warning line; then a cancellation returns the bar to
// the report for the next run. With the alert controller (the default) the
// sequence draws the warning during intake; --without-alert-sequence measures
// the batch-loop road alone. It draws through the platform it is given: run it
// under a real X server (xvfb-run) to see what a user sees.

#include "base/logger.h"
#include "base/resource_path.h"
#include "base/time_utils.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "config/endpoints.h"
#include "gui/app_startup.h"
#include "gui/main_window.h"
#include "gui/ws_feed_link.h"
#include "utils/text/message_processor.h"

#include "support/loopback_nerith.h"
#include "support/record_echo_adapter.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace velmora;

namespace {

// Waits in the event loop (asleep between events, never spinning) until
// `done` holds; the times measured are taken by the events themselves, so the
// check's own period does not enter them.
bool run_until(const std::function<bool()>& done, int timeout_ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(2);
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

QString frame_of(const ParsedData& record)
{
    Json frame = Json::object();
    frame["record"] = variant_to_json(QVariant(record));
    return QString::fromStdString(frame.dump());
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    // Nearest rank.
    size_t rank = size_t(std::ceil(p / 100.0 * double(v.size())));
    rank = std::clamp<size_t>(rank, 1, v.size());
    return v[rank - 1];
}

class PaintWatch : public QObject
{
public:
    std::function<void()> on_paint;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && on_paint)
            on_paint();
        return false;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    prefer_plain_x11_puts(); // as the program does
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption runs_opt(QStringLiteral("runs"), QStringLiteral("number of warnings sent"),
        QStringLiteral("N"), QStringLiteral("20"));
    parser.addOption(runs_opt);
    QCommandLineOption no_alert_opt(QStringLiteral("without-alert-sequence"),
        QStringLiteral("no alert controller: the warning waits for the batch loop"));
    parser.addOption(no_alert_opt);
    QCommandLineOption no_feedback_opt(QStringLiteral("without-feedback"),
        QStringLiteral("do-nothing speech, sounds and notifications instead of the real services"));
    parser.addOption(no_feedback_opt);
    parser.process(app);
    const int runs = std::max(1, parser.value(runs_opt).toInt());

    get_logger().set_console_level(LogLevel::Critical);
    LogSettings quiet;
    quiet.output_to_file = false;
    get_logger().set_log_config(quiet);

    QWebSocketServer server(QStringLiteral("loopback-nerith"), QWebSocketServer::NonSecureMode);
    if (!server.listen(QHostAddress(QStringLiteral("127.0.0.41")), 0)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.41\n");
        return 1;
    }
    QWebSocket* client = nullptr;
    QObject::connect(
        &server, &QWebSocketServer::newConnection, [&] { client = server.nextPendingConnection(); });

    const QString resources = home.path() + QStringLiteral("/resources");
    QDir().mkpath(resources);
    QJsonObject entry { { QStringLiteral("scheme"), QStringLiteral("ws") },
        { QStringLiteral("host"), QStringLiteral("127.0.0.41") },
        { QStringLiteral("port"), int(server.serverPort()) } };
    QFile endpoints_file(resources + QStringLiteral("/endpoints.json"));
    endpoints_file.open(QIODevice::WriteOnly);
    endpoints_file.write(
        QJsonDocument(QJsonObject { { QStringLiteral("nerith_api_primary"), entry } }).toJson());
    endpoints_file.close();
    set_resource_root_override(resources);
    endpoints::reload();
    test::RecordEchoAdapter::install("NerithProjectAdapter");

    Config config(home.path() + QStringLiteral("/settings"));
    config.update([](ConfigState& st) {
        test::use_nerith_feed_only(st);
        st.gui_config.text_speed = 20.0;
        st.gui_config.font_size = 20;
        st.gui_config.window_width = 800;
        st.log_config.output_to_file = false;
        // Every feedback kind on, so the real services are in the measured road.
        st.alert_config.felt_tts_enabled = true;
        st.alert_config.critical_tts_enabled = true;
        st.gui_config.toast_notifications_enabled = true;
    });
    config.normalize_enabled_sources(false);
    if (config.ws_urls() != QStringList { NERITH_PROJECT_ALL_URL.get() }) {
        std::fprintf(stderr, "unexpected feed list\n");
        return 1;
    }

    WindowServices services = test::loopback_nerith_services();
    if (parser.isSet(no_alert_opt))
        services.create_alert_controller
            = [](ScrollingBar&, Config&) { return std::unique_ptr<BarAlertSequence>(); };

    if (parser.isSet(no_feedback_opt)) {
        services.trigger_alert_feedback = nullptr;
        services.play_jma_eew_alert_sound = nullptr;
        services.play_nhk_news_bell = nullptr;
        services.show_event_notification = nullptr;
        complete_with_null_services(services);
    }

    MainWindow win(config, services);
    win.show();
    ScrollingBar* bar = win.scrolling_text();
    if (!run_until([&] { return client != nullptr; }, 10000)) {
        std::fprintf(stderr, "the feed never connected\n");
        return 1;
    }

    ParsedData report { { "type", "report" }, { "source_type", "cenc" }, { "nerith", true },
        { "organization", "中国地震台网中心" }, { "place_name", "四川宜宾市长宁县" }, { "magnitude", 4.3 },
        { "depth", 12 }, { "shock_time", now_display_str() }, { "event_id", "R1" } };
    const QString report_text = win.ticker().message_processor().format_message(report).value_or(QString());
    {
        Json snapshot = Json::object();
        snapshot["type"] = "all";
        snapshot["items"] = Json::array({ variant_to_json(QVariant(report)) });
        client->sendTextMessage(QString::fromStdString(snapshot.dump()));
        client->flush();
    }
    if (!run_until([&] { return bar->current_text() == report_text; }, 10000)) {
        std::fprintf(stderr, "the report never reached the bar\n");
        return 1;
    }

    QElapsedTimer clock;
    qint64 t_queue = -1;
    qint64 t_paint = -1;
    QString wanted_event;
    QString wanted_text;
    QObject::connect(&win.ticker(), &Ticker::item_queued, [&](const MessageItemPtr& item) {
        if (t_queue < 0 && item->message_type == QLatin1String("warning") && item->event_id == wanted_event)
            t_queue = clock.nsecsElapsed();
    });
    PaintWatch watch;
    watch.on_paint = [&] {
        if (t_paint < 0 && !wanted_text.isEmpty() && bar->current_text().startsWith(wanted_text))
            t_paint = clock.nsecsElapsed();
    };
    bar->widget()->installEventFilter(&watch);

    std::vector<double> to_queue;
    std::vector<double> to_paint;
    for (int i = 0; i < runs; ++i) {
        ParsedData warning { { "type", "warning" }, { "source_type", "cea" }, { "nerith", true },
            { "organization", "中国地震预警网" }, { "updates", 1 }, { "place_name", "四川宜宾市长宁县" },
            { "magnitude", 5.6 }, { "depth", 10 }, { "shock_time", now_display_str() },
            { "event_id", QStringLiteral("W%1").arg(i) }, { "epiIntensity", 7.0 } };
        wanted_event = warning.value(QStringLiteral("event_id")).toString();
        wanted_text = win.ticker().message_processor().format_message(warning).value_or(QString());
        t_queue = -1;
        t_paint = -1;
        // Spread the sends over the batch period so the figures cover every phase of it.
        QEventLoop pause;
        QTimer::singleShot(37 * (i % 7) + 5, &pause, &QEventLoop::quit);
        pause.exec();

        const QString frame = frame_of(warning);
        clock.start();
        client->sendTextMessage(frame);
        client->flush();
        if (!run_until([&] { return t_paint >= 0; }, 5000)) {
            std::fprintf(stderr, "run %d: the warning never painted\n", i);
            return 1;
        }
        to_queue.push_back(t_queue / 1e6);
        to_paint.push_back(t_paint / 1e6);
        std::printf("run %d: queue %.2f ms, paint %.2f ms\n", i, t_queue / 1e6, t_paint / 1e6);

        ParsedData cancel = warning;
        cancel.insert(QStringLiteral("cancel"), true);
        client->sendTextMessage(frame_of(cancel));
        client->flush();
        if (!run_until([&] { return bar->current_text() == report_text; }, 15000)) {
            std::fprintf(stderr, "run %d: the bar did not return to the report\n", i);
            return 1;
        }
    }

    win.close();
    std::printf("frame_to_queue_p50_ms=%.2f frame_to_queue_p99_ms=%.2f frame_to_paint_p50_ms=%.2f "
                "frame_to_paint_p95_ms=%.2f\n",
        percentile(to_queue, 50), percentile(to_queue, 99), percentile(to_paint, 50),
        percentile(to_paint, 95));
    return 0;
}
