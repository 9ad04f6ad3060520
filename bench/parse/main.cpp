// Turns a snapshot file into records the way a feed link does (decoding, the
// adapter, the per-link branches and the bulk limit) and reports records per
// second and microseconds per record, beside the JSON parse alone of the same
// bytes. `--make-list N OUT` writes a Nerith snapshot of N report records to
// measure with; `--time` measures the time-text converters instead.

#include "base/logger.h"
#include "base/time_utils.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "data_sources/frame_processing.h"
#include "data_sources/ws_config_access.h"
#include "data_sources/ws_url_rules.h"

#include "../support/synthetic_feed.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace velmora;

namespace {

// Smallest, middle and largest of a set of timings. The struct carries no unit: time_converters()
// fills it with microseconds per call, main() with milliseconds per pass.
struct Spread
{
    double min = 0, median = 0, max = 0;
};

// Takes the samples by value, so sorting leaves the caller's vector in its order. The vector must
// hold at least one sample, since front() and back() are undefined on an empty one. With an even
// count the upper of the two middle values is the median: four samples give index 2, the third
// smallest.
Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return { v.front(), v[v.size() / 2], v.back() };
}

// The return value becomes the exit status of the program. The seed stays at its default of 0, so
// the same count gives the same records each time. A count of 0, which is also what toInt() makes
// of text that is no number, writes an empty array.
int make_list(int count, const QString& out_path)
{
    QFile out(out_path);
    if (!out.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out_path));
        return 1;
    }
    out.write(QByteArray::fromStdString(bench::nerith_report_lists(count).dump()));
    std::printf("wrote %d records to %s\n", count, qPrintable(out_path));
    return 0;
}

// Needs the display zone source that main() installs before calling it. The three texts name the
// same moment on clocks at UTC+8, UTC and UTC+9, so the cases differ in the input format and zone
// and not in the time converted.
int time_converters()
{
    struct Case
    {
        const char* name;
        std::function<QString()> call;
    };
    const QString cst = QStringLiteral("2024-07-01 08:00:00");
    const QString utc = QStringLiteral("2024-07-01T00:00:00Z");
    const QString jst = QStringLiteral("2024/07/01 09:00:00");
    const std::vector<Case> cases = {
        { "cst_to_display", [&] { return cst_to_display(cst); } },
        { "utc_to_display", [&] { return utc_to_display(utc); } },
        { "jst_to_display", [&] { return jst_to_display(jst); } },
    };
    for (const Case& c : cases) {
        std::vector<double> per_call;
        for (int run = 0; run < 3; ++run) {
            const int n = 20000;
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < n; ++i)
                c.call();
            // Nanoseconds to microseconds, then shared among the calls: 40,000,000 ns for 20,000
            // calls is 40,000 µs, or 2 µs a call.
            per_call.push_back(t.nsecsElapsed() / 1e3 / n);
        }
        const Spread s = spread(per_call);
        std::printf(
            "%-16s %.2f / %.2f / %.2f µs a call (min/median/max of 3)\n", c.name, s.min, s.median, s.max);
    }
    return 0;
}

// Taking the larger count avoids counting a record twice when it appears both as a status copy and
// as a record: 10,000 copies with 200 records passed on count as 10,000, and a frame with one
// record and no copy counts as 1.
int count_records(const FrameResult& result)
{
    int status = 0, records = 0;
    for (const Delivery& d : result.deliveries) {
        if (d.kind == Delivery::Kind::StatusCopy)
            ++status;
        else if (d.kind == Delivery::Kind::Record)
            ++records;
    }
    // A snapshot reports every record as a status copy and passes on what the bulk limit keeps.
    return std::max(status, records);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == QLatin1String("--make-list"))
        return make_list(args[1].toInt(), args[2]);

    // The settings come from a private folder: the user's own stay untouched.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    // Has to stay ahead of Config::instance(), so that a path built from HOME leads into the
    // temporary folder.
    qputenv("HOME", home.path().toUtf8());
    get_logger().set_console_level(LogLevel::Warning);
    LogSettings quiet;
    quiet.output_to_file = false;
    get_logger().set_log_config(quiet);
    Config& config = Config::instance();
    set_display_zone_source([&config] { return config.display_timezone(); });

    if (args.size() == 1 && args[0] == QLatin1String("--time"))
        return time_converters();

    QString file, url = NERITH_PROJECT_ALL_URL.get();
    int runs = 5;
    // The i + 1 test keeps ++i inside the list. An option with nothing after it falls through to
    // the last branch and is taken as the file, and of several bare arguments the last one wins.
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--url") && i + 1 < args.size())
            url = args[++i];
        else if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else
            file = args[i];
    }
    if (file.isEmpty()) {
        std::fprintf(stderr,
            "usage: velmora-bench-parse FILE [--url URL] [--runs N]\n"
            "       velmora-bench-parse --make-list N OUT\n"
            "       velmora-bench-parse --time\n");
        return 2;
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(file));
        return 2;
    }
    const QByteArray bytes = in.readAll();
    // Decoded once, outside the timed loop, so the frame figures leave out the conversion from
    // UTF-8, while the JSON parse below works on the raw bytes.
    const QString text = QString::fromUtf8(bytes);

    std::unique_ptr<BaseAdapter> adapter = ws_rules::create_ws_adapter(url, QString());
    if (!adapter) {
        std::fprintf(stderr, "no adapter for %s\n", qPrintable(url));
        return 2;
    }
    const WsConfigAccess access(config);
    const QString name = access.source_name(url);
    const FrameServices services = FrameServices::defaults(config);

    std::vector<double> frame_ms, json_ms;
    int records = 0;
    // With the bound included there are runs + 1 passes: --runs 5 does six and keeps five. The
    // same adapter serves them all.
    for (int run = 0; run <= runs; ++run) { // the first run warms the caches and is not counted
        QElapsedTimer t;
        t.start();
        const FrameContext ctx = access.frame_context(url, name, adapter->manager_source_type());
        const FrameResult result = process_frame(FeedFrame::from_text(text), *adapter, ctx, services);
        // Read before count_records(), so the counting stays out of the figure. The frame context
        // is built inside the timed part.
        const double ms = t.nsecsElapsed() / 1e6;
        records = count_records(result);
        t.restart();
        const Json parsed = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        const double parse_ms = t.nsecsElapsed() / 1e6;
        if (run > 0) {
            frame_ms.push_back(ms);
            json_ms.push_back(parse_ms);
        }
    }
    const Spread f = spread(frame_ms), j = spread(json_ms);
    std::printf(
        "%s: %lld bytes, %d records\n", qPrintable(file), static_cast<long long>(bytes.size()), records);
    std::printf(
        "frame -> records  %.2f / %.2f / %.2f ms (min/median/max of %d)\n", f.min, f.median, f.max, runs);
    // Guards the division by the record count. With 10,000 records and a median of 50 ms this
    // prints 200,000 records/s and 5 µs a record.
    if (records > 0)
        std::printf("                  %.0f records/s, %.1f µs a record (median)\n",
            records / (f.median / 1e3), f.median * 1e3 / records);
    std::printf("JSON parse alone  %.2f / %.2f / %.2f ms\n", j.min, j.median, j.max);
    // Status 1 means the file gave no records, as distinct from 2 for bad arguments, an unreadable
    // file or a URL without an adapter.
    return records > 0 ? 0 : 1;
}
