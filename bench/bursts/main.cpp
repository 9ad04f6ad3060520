// Resident memory across bursts of feed records: three first-connect
// deliveries of 10,000 Nerith records each are parsed on a feed thread and
// handed to the ticker on the main thread, as a link does; after each burst
// has settled (queue empty, a few batch ticks later) the resident set is
// read. The last line compares it with the value at start-up.

#include "base/logger.h"
#include "base/time_utils.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "config/memory_policy.h"
#include "data_sources/frame_processing.h"
#include "data_sources/ws_config_access.h"
#include "data_sources/ws_url_rules.h"
#include "ticker/ticker.h"
#include "ticker/ticker_ports.h"

#include "../support/synthetic_feed.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

using namespace velmora;

namespace {

double rss_mib()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : -1;
}

void run_events_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The bar takes every line at once, so the display keeps moving.
class QuietBar : public TickerBar
{
public:
    bool update_text(const QString& text, const QString&, const std::optional<QString>&, bool,
        const std::optional<QString>&, const std::optional<QVariantMap>&, const std::optional<QString>&, bool,
        const TextColorSegments&) override
    {
        m_text = text;
        return true;
    }
    void show_loading_message() override { }
    bool is_scrolling() const override { return false; }
    QString current_text() const override { return m_text; }
    void set_lead_earthquake_badge_flashing(bool) override { }

private:
    QString m_text;
};

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toUtf8());
    get_logger().set_console_level(LogLevel::Critical);
    LogSettings quiet;
    quiet.output_to_file = false;
    get_logger().set_log_config(quiet);
    Config& config = Config::instance();
    set_display_zone_source([&config] { return config.gui_config().timezone; });

    const QString url = NERITH_PROJECT_ALL_URL.get();
    std::unique_ptr<BaseAdapter> adapter = ws_rules::create_ws_adapter(url, QString());
    const WsConfigAccess access(config);
    const QString name = access.source_name(url);
    const FrameServices services = FrameServices::defaults(config);

    TickerTimings timings;
    timings.first_batch_ms = 0;
    Ticker ticker(config, timings);
    QuietBar bar;
    ticker.set_bar(&bar);
    // As the window does: a settled burst runs the working-set trim.
    int trims = 0;
    ticker.set_trim_request([&trims] {
        ++trims;
        trim_process_working_set();
    });
    ticker.start();
    std::atomic<int> handed { 0 };
    const MessageCallback callback = [&ticker, &handed](const QString& key, const ParsedData& record) {
        ++handed;
        ticker.on_message_received(key, record);
    };

    const auto burst = [&](int count, int seed) {
        const QString text = QString::fromStdString(bench::nerith_report_lists(count, seed).dump());
        std::thread feed([&] {
            const FrameContext ctx = access.frame_context(url, name, adapter->manager_source_type());
            const FrameResult result = process_frame(FeedFrame::from_text(text), *adapter, ctx, services);
            deliver_frame_result(result, name, callback, services);
        });
        feed.join();
        // Every hand-off is an event for the ticker's thread; let them all run,
        // then a second of batch ticks.
        run_events_for(1000);
        QCoreApplication::processEvents();
    };

    burst(60, 0); // warm-up: tables loaded, caches filled
    run_events_for(500);
    const double start = rss_mib();
    std::printf("start-up: %.1f MiB\n", start);
    double last = start;
    for (int i = 0; i < 3; ++i) {
        burst(10000, 10000 * (i + 1));
        run_events_for(2000);
        last = rss_mib();
        std::printf("after burst %d (%d records handed over, queue %d, trims %d): %.1f MiB\n", i + 1,
            handed.load(), ticker.message_queue().qsize(), trims, last);
    }
    std::printf("rss_start_mib=%.1f rss_settled_mib=%.1f growth_percent=%.1f\n", start, last,
        100.0 * (last - start) / start);
    return 0;
}
