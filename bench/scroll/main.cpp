// Scrolls a default report line in a default-sized bar for a while and
// reports what it cost: CPU time per wall second (percent of one core) and
// the peak resident memory of the process.

#include "gui/bar/scrolling_text.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

using namespace velmora;

namespace {

double cpu_seconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

double peak_rss_mb()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0; // kilobytes on Linux
}

void run_events_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

const QString kReportLine
    = QStringLiteral("【中国地震台网正式测定】2026-03-14 08:21:37 "
                     "四川省宜宾市长宁县（北纬28.34度，东经104.90度）发生4.6级地震，震源深度10千米");

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({ QStringLiteral("backend"), QStringLiteral("cpu or opengl"), QStringLiteral("backend"),
        QStringLiteral("cpu") });
    parser.addOption({ QStringLiteral("fps"), QStringLiteral("target frame rate"), QStringLiteral("n"),
        QStringLiteral("30") });
    parser.addOption({ QStringLiteral("seconds"), QStringLiteral("measured run time"), QStringLiteral("s"),
        QStringLiteral("10") });
    parser.process(app);
    const QString backend = parser.value(QStringLiteral("backend"));
    const int fps = parser.value(QStringLiteral("fps")).toInt();
    const double seconds = parser.value(QStringLiteral("seconds")).toDouble();
    if ((backend != QLatin1String("cpu") && backend != QLatin1String("opengl")) || fps < 1 || seconds <= 0) {
        std::fprintf(stderr, "usage: velmora-bench-scroll --backend cpu|opengl --fps N --seconds S\n");
        return 2;
    }

    // The program's own settings, with only the frame rate replaced.
    BarEnvironment env = default_bar_environment();
    const auto base = env.settings;
    env.settings = [base, fps] {
        BarSettings s = base();
        s.target_fps = fps;
        return s;
    };
    const BarSettings s = env.settings();
    ScrollingBar* bar = create_scrolling_bar(backend, nullptr, env);
    QWidget* w = bar->widget();
    w->resize(s.window_width, s.window_height);
    w->show();
    // Keep a line on the bar for the whole run, as the display does.
    QObject::connect(bar->core(), &ScrollingTextCore::scroll_completed, w, [bar] {
        bar->update_text(
            kReportLine, QStringLiteral("#00FFFF"), std::nullopt, false, QStringLiteral("report"));
    });
    bar->update_text(kReportLine, QStringLiteral("#00FFFF"), std::nullopt, true, QStringLiteral("report"));
    long ticks = 0;
    QObject::connect(bar->timer(), &QTimer::timeout, w, [&ticks] { ++ticks; });
    run_events_for(1000); // warm-up: first paints, glyph caches

    ticks = 0;
    const double cpu0 = cpu_seconds();
    QElapsedTimer wall;
    wall.start();
    run_events_for(static_cast<int>(seconds * 1000));
    const double elapsed = wall.nsecsElapsed() / 1e9;
    const double cpu = cpu_seconds() - cpu0;

    std::printf("backend=%s target_fps=%d interval_ms=%d seconds=%.2f ticks_per_second=%.1f\n",
        qPrintable(backend), fps, bar->core()->timer_interval(), elapsed, ticks / elapsed);
    std::printf("cpu_percent=%.2f peak_rss_mb=%.1f\n", 100.0 * cpu / elapsed, peak_rss_mb());
    std::fflush(stdout);
    delete w;
    return 0;
}
