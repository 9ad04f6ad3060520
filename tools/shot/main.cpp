// Shows the bar with one line, lets it run and saves the bar as a PNG, so the
// look of both render back ends can be checked on a virtual display.

#include "gui/scrolling_text.h"
#include "shot_options.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <cstdio>

using namespace velmora;

namespace {

// Puts the bar into the state the options ask for, right after it is shown.
void apply_scenario(const shot::ShotOptions& o, ScrollingBar& bar)
{
    if (o.badge)
        bar.set_lead_earthquake_badge_flashing(true);
    bar.update_text(o.text, QStringLiteral("#FFFFFF"), std::nullopt, true, o.type);
}

void run_events_for(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    shot::add_options(parser);
    parser.process(app);
    shot::ShotOptions options;
    if (const auto error = shot::read_options(parser, options)) {
        std::fprintf(stderr, "velmora-shot: %s\n", qPrintable(*error));
        return 2;
    }

    BarEnvironment env = default_bar_environment();
    const BarSettings s = env.settings();
    ScrollingBar* bar = create_scrolling_bar(options.backend, nullptr, env);
    QWidget* w = bar->widget();
    w->resize(s.window_width, s.window_height);
    w->show();
    run_events_for(50);
    apply_scenario(options, *bar);
    run_events_for(options.at_ms);

    const QImage frame = bar->grab_frame();
    if (frame.isNull() || !frame.save(options.out, "PNG")) {
        std::fprintf(stderr, "velmora-shot: could not save %s\n", qPrintable(options.out));
        return 1;
    }
    std::printf("saved %s (%dx%d)\n", qPrintable(options.out), frame.width(), frame.height());
    delete w;
    return 0;
}
