// Shows the bar with one line, lets it run and saves the bar as a PNG, so the
// look of both render back ends can be checked on a virtual display. With
// --simulate-warning it runs the main window's alert simulation instead and
// saves the bar that far into the hint phase.

#include "base/user_data_dir.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "gui/bar/scrolling_text.h"
#include "gui/change_list_dialog.h"
#include "gui/main_window.h"
#include "gui/qt_light_theme.h"
#include "gui/screen_placement.h"
#include "gui/settings/settings_window.h"
#include "shot_options.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QTabWidget>
#include <QTemporaryDir>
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

void apply_display_overrides(const shot::ShotOptions& o, BarSettings& s)
{
    if (o.font_size)
        s.font_size = *o.font_size;
    if (o.text_speed)
        s.text_speed = *o.text_speed;
}

int save_frame(const QImage& frame, const QString& out)
{
    if (frame.isNull() || !frame.save(out, "PNG")) {
        std::fprintf(stderr, "velmora-shot: could not save %s\n", qPrintable(out));
        return 1;
    }
    std::printf("saved %s (%dx%d)\n", qPrintable(out), frame.width(), frame.height());
    return 0;
}

void copy_user_settings_into(const QString& folder)
{
    const QString own = QDir(get_user_data_dir()).filePath(QStringLiteral("settings.json"));
    if (QFile::exists(own))
        QFile::copy(own, QDir(folder).filePath(QStringLiteral("settings.json")));
}

int shoot_simulated_warning(const shot::ShotOptions& o)
{
    // A copy of the user's settings: the window stores its geometry as it
    // moves, and a screenshot run must never write the real settings file.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "velmora-shot: no temporary folder\n");
        return 1;
    }
    copy_user_settings_into(dir.path());
    Config config(dir.path());
    config.update([&](ConfigState& st) {
        st.gui_config.render_backend = o.backend;
        if (o.font_size)
            st.gui_config.font_size = *o.font_size;
        if (o.text_speed)
            st.gui_config.text_speed = *o.text_speed;
    });

    // No feeds, no speech, no dialogs: the shot shows only what the simulation draws.
    WindowServices services = default_window_services();
    services.create_ws_manager = [](FeedMessageCallback, Config&) { return std::unique_ptr<FeedLink>(); };
    services.create_http_poller = [](FeedMessageCallback, Config&) { return std::unique_ptr<FeedLink>(); };
    services.trigger_alert_feedback = [](Config&, const QString&, const ParsedData&, const QString&) {};
    services.show_changelog_if_needed = [](MainWindow&) {};
    services.open_notice_center = [](MainWindow&) {};
    WindowOptions options;
    options.timings.autostart = false;
    MainWindow window(config, services, options);
    window.show();
    window.start_background_tasks();
    run_events_for(50);
    if (!window.trigger_alert_simulation(QStringLiteral("测试地点"), *o.simulate_warning, o.epi_intensity)) {
        std::fprintf(stderr,
            "velmora-shot: the simulation started no alert sequence (magnitude below the "
            "minimum, or no intensity)\n");
        return 1;
    }
    run_events_for(o.at_ms);
    const int code = save_frame(window.scrolling_text()->grab_frame(), o.out);
    // Where the white hint begins, so a shot that shows only the warning text
    // is explained (the line enters at the right edge).
    const ScrollingTextCore* core = window.scrolling_text()->core();
    if (code == 0 && core->pieces().size() == 2) {
        std::printf("hint_x=%d bar_width=%d\n",
            int(core->badge_width() + core->x_position() + core->pieces().first().advance),
            window.scrolling_text()->widget()->width());
    }
    return code;
}

// The box over a black window like the bar, so that an inherited dark
// palette would show.
int shoot_message_box(const shot::ShotOptions& o)
{
    QWidget bar_like;
    bar_like.setStyleSheet(QStringLiteral("background-color: black;"));
    bar_like.resize(800, 100);
    bar_like.show();
    static const QMap<QString, QMessageBox::Icon> icons { { QStringLiteral("info"),
                                                              QMessageBox::Information },
        { QStringLiteral("warning"), QMessageBox::Warning },
        { QStringLiteral("critical"), QMessageBox::Critical },
        { QStringLiteral("question"), QMessageBox::Question } };
    const QString text = o.text.isEmpty() ? QStringLiteral("配置保存失败，请检查磁盘权限后重试。") : o.text;
    std::unique_ptr<QMessageBox> box(
        themed_message_box(&bar_like, icons.value(*o.message_box), QStringLiteral("岚汐"), text));
    if (*o.message_box == QLatin1String("question"))
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->show();
    run_events_for(std::max(50, o.at_ms));
    return save_frame(box->grab().toImage(), o.out);
}

int shoot_change_list(const shot::ShotOptions& o)
{
    std::unique_ptr<QDialog> dialog(build_change_list_dialog(nullptr, available_geometry_for(), APP_VERSION,
        APP_DECLARATION_TEXT.join(QLatin1Char('\n')), CHANGELOG_TEXT.join(QLatin1Char('\n'))));
    dialog->show();
    run_events_for(std::max(50, o.at_ms));
    return save_frame(dialog->grab().toImage(), o.out);
}

// The settings window over a copy of the user's settings, so that nothing
// the window might write reaches the real file.
int shoot_settings(const shot::ShotOptions& o)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "velmora-shot: no temporary folder\n");
        return 1;
    }
    copy_user_settings_into(dir.path());
    Config config(dir.path());
    SettingsWindow window(config);
    window.notebook()->setCurrentIndex(o.tab);
    window.show();
    run_events_for(std::max(100, o.at_ms));
    return save_frame(window.grab().toImage(), o.out);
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

    if (options.simulate_warning)
        return shoot_simulated_warning(options);
    if (options.message_box)
        return shoot_message_box(options);
    if (options.change_list)
        return shoot_change_list(options);
    if (options.settings)
        return shoot_settings(options);

    BarEnvironment env = default_bar_environment();
    env.settings = [base = env.settings, options] {
        BarSettings s = base();
        apply_display_overrides(options, s);
        return s;
    };
    const BarSettings s = env.settings();
    ScrollingBar* bar = create_scrolling_bar(options.backend, nullptr, env);
    QWidget* w = bar->widget();
    w->resize(s.window_width, s.window_height);
    w->show();
    run_events_for(50);
    apply_scenario(options, *bar);
    run_events_for(options.at_ms);

    const int code = save_frame(bar->grab_frame(), options.out);
    delete w;
    return code;
}
