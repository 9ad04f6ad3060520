#include "gui/settings/appearance_tab.h"

#include "gui/qt_light_theme.h"
#include "gui/settings/settings_style.h"
#include "gui/settings/settings_widgets.h"
#include "gui/settings/settings_window.h"

#include "base/logger.h"
#include "config/config.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace velmora {

using namespace settings;

QWidget* AppearanceTab::build()
{
    TabShell shell = make_settings_tab_shell();
    auto* group = prep_groupbox(new QGroupBox(QStringLiteral("字体")));
    auto* form = new QFormLayout(group);
    form->setContentsMargins(GROUP_MARGIN_LEFT, GROUP_MARGIN_TOP, GROUP_MARGIN_RIGHT, GROUP_MARGIN_BOTTOM);
    form->setSpacing(GROUP_SPACING);
    m_font_size = new QSpinBox;
    m_font_size->setObjectName(QStringLiteral("font_size"));
    m_font_size->setRange(10, 100);
    set_widget_style(m_font_size, STYLE_SPINBOX);
    auto* label = new QLabel(QStringLiteral("字体大小"));
    set_widget_style(label, STYLE_LABEL);
    form->addRow(label, m_font_size);
    shell.layout->addWidget(group);
    add_tab_save_row(shell.layout, [this] { save_page(); });
    shell.layout->addStretch();
    shell.scroll->setWidget(shell.body);
    return shell.scroll;
}

void AppearanceTab::load_from_config(const Config& config)
{
    if (m_font_size)
        m_font_size->setValue(config.gui_config().font_size);
}

bool AppearanceTab::apply_to_config(Config& config, bool show_messages)
{
    Q_UNUSED(show_messages);
    const int font_size = m_font_size ? m_font_size->value() : config.gui_config().font_size;
    const QCheckBox* auto_save = window().auto_save_checkbox();
    config.update([&](ConfigState& st) {
        st.gui_config.font_size = font_size;
        if (auto_save)
            st.gui_config.auto_save_settings = auto_save->isChecked();
        // A manual save leaves the preset modes behind.
        st.gui_config.performance_mode = QStringLiteral("custom");
    });
    return true;
}

bool AppearanceTab::save_page()
{
    SettingsWindow& w = window();
    try {
        apply_to_config(w.config(), true);
        if (SettingsTab* audio = w.tab(SettingsWindow::AUDIO_TAB))
            audio->apply_to_config(w.config(), true);
        if (!w.write_config()) {
            show_critical(&w, QStringLiteral("错误"), QStringLiteral("配置保存失败，请检查磁盘权限后重试。"));
            return true;
        }
        w.config().notify_config_changed();
        w.clear_settings_dirty();
        log_debug(QStringLiteral("外观/显示设置已保存"));
        show_info(&w, QStringLiteral("成功"), QStringLiteral("设置已保存！\n设置已立即生效，无需重启程序。"));
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        log_error(QStringLiteral("保存外观/显示设置失败: %1").arg(what));
        show_critical(&w, QStringLiteral("错误"), QStringLiteral("保存设置失败: %1").arg(what));
    }
    return true;
}

} // namespace velmora
