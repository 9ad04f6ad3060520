// Scrolls a default report line in a default-sized bar for a while and
// reports what it cost: CPU time per wall second (percent of one core) and
// the peak resident memory of the process.

#include "gui/app_startup.h"
#include "gui/bar/scrolling_text.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QPainter>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace velmora;

namespace {

// User plus system time of the whole process, all threads together, since it began. One reading
// says little by itself: main() subtracts two of them to get the cost of the measured stretch.
double cpu_seconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// A high-water mark that never falls, so the figure printed at the end also covers start-up and
// warm-up.
double peak_rss_mb()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0; // kilobytes on Linux
}

// Blocks the caller for about ms milliseconds while a local event loop keeps timers and paints
// running, which is what moves the bar.
void run_events_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

const QString kReportLine
    = QStringLiteral("【中国地震台网正式测定】2026-03-14 08:21:37 "
                     "四川省宜宾市长宁县（北纬28.34度，东经104.90度）发生4.6级地震，震源深度10千米");

// The baseline: the same line at the same speed and frame rate, filled and
// drawn with QPainter::drawText from scratch every frame.
class NaiveBar : public QWidget
{
public:
    explicit NaiveBar(const BarSettings& s)
        : m_speed(s.text_speed)
        , m_background(s.bg_color)
    {
        // paintEvent() fills the whole rectangle itself, so Qt need not erase the background
        // first.
        setAttribute(Qt::WA_OpaquePaintEvent, true);
        m_font = QFont(resolve_font_family(s.font_family, s.font_size));
        // QFont accepts only point sizes above zero, hence the floor of 1.
        m_font.setPointSize(std::max(1, s.font_size));
        m_font.setBold(s.font_bold);
        m_font.setItalic(s.font_italic);
        m_interval = compute_timer_interval(s.target_fps, 0.0);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_clock.start();
    }

    // The widget must have its final size by now, because the line starts at the right edge given
    // by width(). Setting m_last here keeps the time since construction out of the first step.
    void start_line(const QString& text, const QColor& color)
    {
        m_text = text;
        m_color = color;
        m_width = QFontMetricsF(m_font).horizontalAdvance(text);
        m_x = width();
        m_last = m_clock.nsecsElapsed() / 1e9;
        m_timer.start(m_interval);
    }
    QTimer* timer() { return &m_timer; }
    int interval() const { return m_interval; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), m_background);
        p.setFont(m_font);
        p.setPen(m_color);
        const QFontMetricsF fm(m_font);
        // drawText() takes the baseline, not the top of the text. In a bar 40 high with a font
        // height of 24 and an ascent of 19, the top margin is 8 and the baseline lies at 27.
        p.drawText(QPointF(m_x, (height() - fm.height()) / 2.0 + fm.ascent()), m_text);
    }

private:
    void tick()
    {
        const double now = m_clock.nsecsElapsed() / 1e9;
        // The speed is in pixels per sixtieth of a second, and the step follows the real time
        // passed, so late ticks do not slow the line. At speed 2, a gap of 0.033 s moves it 3.96
        // pixels. The clamp limits a long stall to 0.1 s, here 12 pixels.
        m_x -= m_speed * 60.0 * std::clamp(now - m_last, 0.0, 0.1);
        m_last = now;
        // Once the end of the line has passed the left edge, it enters again from the right.
        if (m_x + m_width < 0)
            m_x = width();
        update();
    }

    double m_speed;
    QColor m_background;
    QFont m_font;
    QString m_text;
    QColor m_color;
    double m_width = 0.0;
    double m_x = 0.0;
    double m_last = 0.0;
    int m_interval = 33;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

} // namespace

int main(int argc, char** argv)
{
    // Both bars draw through the platform set up as the program does.
    prefer_plain_x11_puts();
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({ QStringLiteral("backend"), QStringLiteral("cpu, opengl or naive"),
        QStringLiteral("backend"), QStringLiteral("cpu") });
    parser.addOption({ QStringLiteral("fps"), QStringLiteral("target frame rate"), QStringLiteral("n"),
        QStringLiteral("30") });
    parser.addOption({ QStringLiteral("seconds"), QStringLiteral("measured run time"), QStringLiteral("s"),
        QStringLiteral("10") });
    parser.process(app);
    const QString backend = parser.value(QStringLiteral("backend"));
    const int fps = parser.value(QStringLiteral("fps")).toInt();
    const double seconds = parser.value(QStringLiteral("seconds")).toDouble();
    const bool naive = backend == QLatin1String("naive");
    // Text that is no number converts to 0, so the range checks reject it as well.
    if ((backend != QLatin1String("cpu") && backend != QLatin1String("opengl") && !naive) || fps < 1
        || seconds <= 0) {
        std::fprintf(stderr, "usage: velmora-bench-scroll --backend cpu|opengl|naive --fps N --seconds S\n");
        return 2;
    }

    // The program's own settings, with only the frame rate replaced.
    BarEnvironment env = default_bar_environment();
    // A copy of the original function, taken before env.settings is replaced. Calling env.settings
    // inside the new lambda would make it call itself.
    const auto base = env.settings;
    env.settings = [base, fps] {
        BarSettings s = base();
        s.target_fps = fps;
        return s;
    };
    const BarSettings s = env.settings();
    ScrollingBar* bar = nullptr;
    std::unique_ptr<NaiveBar> naive_bar;
    QWidget* w = nullptr;
    QTimer* frame_timer = nullptr;
    if (naive) {
        // Comes before the NaiveBar constructor, which resolves its font family.
        install_cjk_font_substitutions();
        naive_bar = std::make_unique<NaiveBar>(s);
        w = naive_bar.get();
    } else {
        bar = create_scrolling_bar(backend, nullptr, env);
        w = bar->widget();
    }
    // Must precede start_line(), which reads the width.
    w->resize(s.window_width, s.window_height);
    w->show();
    if (naive) {
        naive_bar->start_line(kReportLine, QColor(s.report_color));
        frame_timer = naive_bar->timer();
    } else {
        // Keep a line on the bar for the whole run, as the display does.
        QObject::connect(bar->core(), &ScrollingTextCore::scroll_completed, w, [bar] {
            bar->update_text(
                kReportLine, QStringLiteral("#00FFFF"), std::nullopt, false, QStringLiteral("report"));
        });
        bar->update_text(
            kReportLine, QStringLiteral("#00FFFF"), std::nullopt, true, QStringLiteral("report"));
        frame_timer = bar->timer();
    }
    long ticks = 0;
    // A second slot on the bar's own frame timer. It counts timeouts, not paints.
    QObject::connect(frame_timer, &QTimer::timeout, w, [&ticks] { ++ticks; });
    run_events_for(1000); // warm-up: first paints, glyph caches

    // Drops the ticks of the warm-up, so the count covers the same stretch as the clocks started
    // next.
    ticks = 0;
    const double cpu0 = cpu_seconds();
    QElapsedTimer wall;
    wall.start();
    run_events_for(static_cast<int>(seconds * 1000));
    // The rates divide by the time really spent, since the event loop may run past the time asked
    // for.
    const double elapsed = wall.nsecsElapsed() / 1e9;
    const double cpu = cpu_seconds() - cpu0;

    std::printf("backend=%s target_fps=%d interval_ms=%d seconds=%.2f ticks_per_second=%.1f\n",
        qPrintable(backend), fps, naive ? naive_bar->interval() : bar->core()->timer_interval(), elapsed,
        ticks / elapsed);
    // 0.35 s of CPU time over 10 s gives 3.50. Work on several threads can take it above 100.
    std::printf("cpu_percent=%.2f peak_rss_mb=%.1f", 100.0 * cpu / elapsed, peak_rss_mb());
    if (!naive && backend == QLatin1String("cpu"))
        std::printf(" line_images_drawn=%d", bar->core()->line_image_builds());
    std::printf("\n");
    std::fflush(stdout);
    // In the naive case w belongs to naive_bar, which deletes it on leaving main(), so a delete
    // here would free it twice.
    if (!naive)
        delete w;
    return 0;
}
