// How the main window opens its settings window, and the warm-up that makes
// the first opening quick.

#include "gui/settings/settings_window.h"

#include "gui/main_window.h"
#include "gui/settings/display_tab.h"
#include "gui/settings/font_list.h"
#include "gui/settings/settings_style.h"
#include "gui/update_flow.h"

#include "base/logger.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>

#include <cstdlib>

namespace velmora {

namespace {

bool g_text_engine_warmed = false;

}

void prefetch_settings_assets()
{
    try {
        (void)settings::deduplicated_font_list();
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("预热设置页字体列表失败（可忽略）: %1").arg(QString::fromUtf8(e.what())));
    }
    if (g_text_engine_warmed)
        return;
    try {
        // The first Chinese text laid out in a line edit pays for the font
        // fallback; do it once at an idle moment instead of at the opening.
        auto* edit = new QLineEdit;
        edit->setStyleSheet(settings::STYLE_LINEEDIT);
        edit->setText(QStringLiteral("预热"));
        (void)edit->sizeHint();
        edit->deleteLater();
        g_text_engine_warmed = true;
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("预热设置页文本引擎失败（可忽略）: %1").arg(QString::fromUtf8(e.what())));
    }
}

void open_settings_window(MainWindow& window)
{
    try {
        prefetch_settings_assets();
        SettingsWindow* open = window.findChild<SettingsWindow*>(QString(), Qt::FindDirectChildrenOnly);
        if (open) {
            if (!open->secondary_tabs_ready())
                open->complete_secondary_tabs();
            open->reload_controls_from_config();
            open->show();
            open->raise();
            open->activateWindow();
            return;
        }
        // The display tab's "检查更新": once the hand-off has started it owns
        // the installation, so the program ends at once, as after the
        // start-up check.
        Config& config = window.config();
        set_update_check_runner([&config](QWidget* parent) {
            if (run_interactive_update_check(parent, config))
                std::_Exit(0);
        });
        SettingsWindowOptions options;
        options.defer_secondary_tabs = true;
        auto* created = new SettingsWindow(window.config(), &window, options);
        created->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<MainWindow> owner(&window);
        QObject::connect(created, &QObject::destroyed, &window, [owner] {
            if (owner)
                owner->settings_window_closed();
        });
        created->show();
        created->raise();
        created->activateWindow();
        // The first page paints before the other six are built.
        QApplication::processEvents();
        QPointer<SettingsWindow> guard(created);
        if (guard)
            guard->complete_secondary_tabs();
    } catch (const std::exception& e) {
        log_error(QStringLiteral("打开设置窗口失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace velmora
