#pragma once

// The "高级" page of the settings window: place-name handling, the alert
// sequence with its risk dialog and simulation, the log file options and the
// user's own custom data source.

#include "gui/settings/settings_tab.h"
#include "gui/settings/status_cards.h"

#include <QMap>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

namespace velmora {

// Starts a simulated early warning; true when the alert sequence started.
using AlertSimulation
    = std::function<bool(const QString& place_name, double magnitude, double epi_intensity)>;

class AdvancedTab : public SettingsTab
{
public:
    using SettingsTab::SettingsTab;
    QString title() const override { return QStringLiteral("高级"); }
    QWidget* build() override;
    void load_from_config(const Config& config) override;
    bool apply_to_config(Config& config, bool show_messages) override;
    bool save_page() override;
    // The status line, while this page is shown.
    void refresh_status() override;

    // Copies the page into the configuration in memory; false when the page is
    // not built or the log settings do not validate.
    bool apply_advanced_settings_to_config(bool show_url_warning = true);
    // The four alert controls into the alert section.
    void save_alert_settings();
    // The page's save: apply, write the file, announce, report.
    bool save_advanced_settings(bool show_message = true);
    // A simulated warning with the values on screen, through the main window.
    void simulate_alert();
    // Replaces the way to the main window's simulation (tests).
    void set_alert_simulation(AlertSimulation simulation) { m_simulation = std::move(simulation); }
    // How the status line asks the poller about a polled custom URL.
    void set_http_status(std::function<QString(const QString&)> status) { m_http_status = std::move(status); }

    QLabel* custom_source_status_label() const { return m_status_label; }

private:
    QWidget* build_place_name_card();
    QWidget* build_alert_card();
    QWidget* build_log_card();
    QWidget* build_custom_source_card();
    void update_baidu_api_visible();
    void on_alert_enable_toggled(bool on);
    void on_pick_color();
    void restyle_color_button(const QString& colour);
    AlertSimulation simulation() const;

    QButtonGroup* m_place_group = nullptr;
    QWidget* m_baidu_fields = nullptr;
    QCheckBox* m_alert_enable = nullptr;
    QPushButton* m_color_btn = nullptr;
    QLabel* m_status_label = nullptr;
    AlertSimulation m_simulation;
    std::function<QString(const QString&)> m_http_status;
    bool m_reverting_alert_enable = false;
    bool m_built = false;
};

} // namespace velmora
