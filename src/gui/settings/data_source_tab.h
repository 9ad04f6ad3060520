#pragma once

// The "数据源" page of the settings window: the main provider, the sign-ins,
// the server choices, every source switch of the catalogue grouped by
// service, and the HTTP poll periods. Controls hold pending values; the
// sync pass brings the connection switches into the configuration before
// every save, the page's own save applies all of it.

#include "config/source_selection.h"
#include "gui/settings/settings_tab.h"

#include <QMap>
#include <QPointer>
#include <QString>

class QButtonGroup;
class QCheckBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;
class QWidget;

namespace velmora {

class SignInPanels;
namespace settings {
class SwitchExclusionBoxes;
struct SwitchRow;
}

class DataSourceTab : public SettingsTab
{
public:
    explicit DataSourceTab(SettingsWindow& window);
    ~DataSourceTab() override;

    QString title() const override { return QStringLiteral("数据源"); }
    QWidget* build() override;
    void load_from_config(const Config& config) override;
    bool apply_to_config(Config& config, bool show_messages) override;
    void before_write(Config& config) override;
    bool save_page() override;
    void refresh_status() override;
    bool restore_default_selection() override;

    // The page's values as they stand (the Nerith key only when it is a login key).
    SourceSelection selection() const;
    // The page's save: apply, write, announce.
    void save_data_source_settings();
    void toggle_select_all();
    void select_all_sources();
    void restore_default_on_screen();
    void update_parse_status_labels();

    // Controls by configuration name (parse switch or URL), for tests and tools.
    QCheckBox* parse_box(const QString& name) const { return m_parse_boxes.value(name); }
    QCheckBox* source_box(const QString& url) const { return m_source_vars.value(url); }
    QLabel* status_label(const QString& key) const { return m_status_labels.value(key); }
    QSpinBox* poll_spin(const QString& url) const { return m_poll_spins.value(url); }
    SignInPanels* sign_in() const { return m_sign_in; }

private:
    struct StatusTexts
    {
        QString on;
        QString off;
        QString tooltip;
    };

    // The parse switches, the GlobalQuake threshold and the poll periods as rows
    // of the window's table; the page's save still takes the whole selection,
    // since the exclusions and forced switches need every switch at once.
    void bind_rows();
    // Provider, servers, sign-in entries, connection and URL switches.
    void bind_connection_rows();
    void build_provider_group(QVBoxLayout* layout);
    void build_vedad_panel(QVBoxLayout* layout);
    void build_nerith_panel(QVBoxLayout* layout);
    void build_aux_panels(QVBoxLayout* layout);
    void build_always_on_groups(QVBoxLayout* layout);
    void build_button_row(QVBoxLayout* layout);
    QCheckBox* add_switch_row(QVBoxLayout* group, const settings::SwitchRow& row, const QString& tooltip,
        bool fixed_status_column, bool with_status = true);
    QCheckBox* add_source_checkbox(QVBoxLayout* group, const QString& url, const QString& label,
        const QString& status_key = QString(), const StatusTexts& texts = {});
    void add_poll_grid(QVBoxLayout* group, const QVector<QPair<QString, QString>>& rows);
    QCheckBox* master_box(const QString& object_name, const QString& text, const QString& tooltip);
    void update_panels_visible();
    void set_poll_spins_from(const Config& config);

    QMap<QString, QCheckBox*> m_parse_boxes;
    QMap<QString, QCheckBox*> m_source_vars;
    QMap<QString, QSpinBox*> m_poll_spins;
    QMap<QString, QLabel*> m_status_labels;
    QMap<QString, StatusTexts> m_status_texts;

    QRadioButton* m_provider_vedad = nullptr;
    QRadioButton* m_provider_nerith = nullptr;
    QRadioButton* m_vedad_host_primary = nullptr;
    QRadioButton* m_vedad_host_backup = nullptr;
    QRadioButton* m_nerith_ep_auto = nullptr;
    QRadioButton* m_nerith_ep_primary = nullptr;
    QRadioButton* m_nerith_ep_backup = nullptr;
    QWidget* m_panel_vedad = nullptr;
    QWidget* m_panel_nerith = nullptr;
    QWidget* m_aux_container = nullptr;
    QCheckBox* m_aux_master = nullptr;
    QCheckBox* m_wolfx_connect = nullptr;
    QCheckBox* m_p2pquake_connect = nullptr;
    QCheckBox* m_openquake_connect = nullptr;
    QCheckBox* m_krel_connect = nullptr;
    QDoubleSpinBox* m_gq_spin = nullptr;
    QLineEdit* m_vedad_token_entry = nullptr;
    QLineEdit* m_nerith_entry = nullptr;
    QLineEdit* m_eqsc_entry = nullptr;
    QPushButton* m_select_all_btn = nullptr;
    SignInPanels* m_sign_in = nullptr;
    settings::SwitchExclusionBoxes* m_exclusions = nullptr;
    QPointer<QWidget> m_page;
    bool m_is_all_selected = false;
    bool m_built = false;
};

}
