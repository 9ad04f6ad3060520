// A simulated early warning started from the advanced page of the settings
// window, through the main window's real intake, on a bar under X: the badge
// flashes in the colour the page shows, before anything is saved.

#include "config/config.h"
#include "gui/bar/scrolling_text.h"
#include "gui/bar/scrolling_text_core.h"
#include "gui/main_window.h"
#include "gui/settings/control_binding.h"
#include "gui/settings/settings_window.h"

#include "gui/settings/settings_test_support.h"
#include "support/env.h"
#include "support/offline_window.h"

#include <QApplication>
#include <QDir>
#include <QTabWidget>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::settings::table_of;
using velmora::test::answer_next_box;
using velmora::test::button_with_text;

TEST(AlertSimulationFromSettings, flashesTheBadgeOnTheBarInTheColourOnScreen)
{
    const QString dir = test::make_temp_dir(QStringLiteral("simulation"));
    Config config(dir);
    config.update([](ConfigState& s) { s.alert_config.enabled = false; });
    config.save_config();
    WindowServices services = test::offline_window_services();
    WindowOptions options;
    options.timings.autostart = false;
    // The bar's own position save writes the whole configuration; held off
    // here so only the simulation can be seen touching the file.
    options.timings.geometry_save_ms = 24 * 3600 * 1000;
    MainWindow main(config, services, options);
    main.show();
    main.start_background_tasks();

    SettingsWindow w(config, &main);
    w.show();
    w.notebook()->setCurrentIndex(SettingsWindow::ADVANCED_TAB);
    table_of(&w).find("alert_enable_cb")->set_quietly(true);
    table_of(&w).find("flash_color_btn")->set_control(QStringLiteral("#00C853"));
    const auto box = answer_next_box();
    button_with_text(&w, QStringLiteral("模拟预警"))->click();
    EXPECT_EQ(box->text.left(7), "已触发模拟预警");
    ScrollingTextCore* core = main.scrolling_text()->core();
    EXPECT_TRUE(core->lead_badge_enabled());
    EXPECT_EQ(core->lead_badge_flash_color(), QColor("#00C853")) << "the colour on screen, unsaved";
    EXPECT_FALSE(Config(dir).alert_config().enabled);

    QApplication::processEvents();
    const QImage bar = main.grab().toImage();
    const QString shots = QStringLiteral(VELMORA_BIN_DIR) + QStringLiteral("/../screenshots");
    QDir().mkpath(shots);
    const QString shot = shots + QStringLiteral("/simulated_alert_bar.png");
    bar.save(shot);
    int badge_pixels = 0;
    for (int y = 0; y < bar.height(); ++y) {
        for (int x = 0; x < std::min(bar.width(), 200); ++x) {
            const QColor c = bar.pixelColor(x, y);
            if (c.green() > 150 && c.red() < 80 && c.blue() < 140)
                ++badge_pixels;
        }
    }
    EXPECT_GT(badge_pixels, 50) << "the lit badge in the flash colour near the left edge; see "
                                << shot.toStdString();
}
