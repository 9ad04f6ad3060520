#pragma once

// The "显示" page of the settings window: speed, time zone, window, message
// filters, rendering with the performance modes, warning display, the
// update check, what the bar shows while no warning is active, and the
// custom text.

#include "gui/settings/settings_tab.h"

#include <QSize>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;

namespace velmora {

namespace settings {
class ControlBindingTable;
}

// What "检查更新" runs, with the settings window as parent. It may throw;
// the page reports the failure. Until the update check is wired in, it logs
// that the check is not available.
using UpdateCheckRunner = std::function<void(QWidget* parent)>;
void set_update_check_runner(UpdateCheckRunner runner);

class DisplayTab : public SettingsTab
{
public:
    using SettingsTab::SettingsTab;
    QString title() const override { return QStringLiteral("显示"); }
    QWidget* build() override;
    void load_from_config(const Config& config) override;
    bool apply_to_config(Config& config, bool show_messages) override;
    // One save button serves this page and the appearance page.
    bool save_page() override;

    bool is_built() const { return m_speed != nullptr; }
    // The unsaved window size fields (empty before the page is built).
    QSize pending_window_size() const;

    // "应用性能模式": the chosen preset into the configuration, announced,
    // the controls reloaded, saved and announced again.
    void apply_performance_preset();
    // Every manual save leaves the preset modes behind.
    void mark_performance_mode_custom();
    void run_update_check();

private:
    // The controls that edit one configuration field each, as rows of the window's table.
    void bind_rows();
    // The combos, radio pairs and the custom text, each one row.
    void bind_choice_rows(settings::ControlBindingTable& table);
    QWidget* build_basic_group();
    QWidget* build_window_group();
    QWidget* build_filter_group();
    QWidget* build_render_group();
    QWidget* build_warning_group();
    QWidget* build_update_group();
    QWidget* build_idle_group();
    QWidget* build_custom_text_group();
    void on_custom_text_return_after_warning_toggled(bool checked);
    bool confirm_extreme_mode();

    QSlider* m_speed = nullptr;
    QComboBox* m_timezone = nullptr;
    QSpinBox* m_width = nullptr;
    QSpinBox* m_height = nullptr;
    QSlider* m_opacity = nullptr;
    QCheckBox* m_always_on_top = nullptr;
    QCheckBox* m_borderless = nullptr;
    QCheckBox* m_minimize_to_tray = nullptr;
    QCheckBox* m_toast = nullptr;
    QDoubleSpinBox* m_min_magnitude = nullptr;
    QCheckBox* m_geo_enabled = nullptr;
    QDoubleSpinBox* m_geo_latitude = nullptr;
    QDoubleSpinBox* m_geo_longitude = nullptr;
    QSpinBox* m_geo_radius = nullptr;
    QCheckBox* m_weather_region_enabled = nullptr;
    QLineEdit* m_weather_region = nullptr;
    QComboBox* m_weather_level = nullptr;
    QComboBox* m_performance_mode = nullptr;
    QRadioButton* m_cpu_radio = nullptr;
    QRadioButton* m_opengl_radio = nullptr;
    QCheckBox* m_vsync = nullptr;
    QSpinBox* m_target_fps = nullptr;
    QCheckBox* m_show_one_alert = nullptr;
    QCheckBox* m_force_single_line = nullptr;
    QCheckBox* m_return_after_warning = nullptr;
    QSpinBox* m_return_minutes = nullptr;
    QSpinBox* m_warning_min_minutes = nullptr;
    QCheckBox* m_disable_expiry = nullptr;
    QCheckBox* m_update_on_startup = nullptr;
    QRadioButton* m_radio_report = nullptr;
    QRadioButton* m_radio_custom_text = nullptr;
    QPlainTextEdit* m_custom_text = nullptr;
    // Set while the controls follow the configuration, so the beta box asks nothing.
    bool m_loading = false;
};

} // namespace velmora
