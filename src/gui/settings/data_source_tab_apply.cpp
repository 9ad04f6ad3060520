// The data-source page between its controls and the configuration: reading
// the controls into a selection, the sync pass and the full apply, the page's
// save, the reload, select all and the default selection, and the status
// labels beside the switches.

#include "gui/settings/data_source_tab.h"

#include "gui/qt_light_theme.h"
#include "gui/settings/control_binding.h"
#include "gui/settings/data_source_rows.h"
#include "gui/settings/settings_style.h"
#include "gui/settings/settings_window.h"
#include "gui/settings/sign_in_panels.h"
#include "gui/settings/status_queries.h"
#include "gui/settings/switch_exclusion_boxes.h"

#include "base/logger.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "config/source_rules.h"
#include "utils/signin/nerith_credentials.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

namespace velmora {

using namespace settings;

namespace {

// Does nothing for a null box. select_all_sources and restore_default_on_screen look boxes up by
// row name, and a lookup in m_parse_boxes gives null for a row that has no box on the page.
void tick(QCheckBox* box, bool on)
{
    if (box)
        box->setChecked(on);
}

}

// Reads the controls as they stand, saved or not. The provider, host and endpoint radios are
// tested for null, but the other controls are used directly, so callers must make sure the page is
// built first.
SourceSelection DataSourceTab::selection() const
{
    SourceSelection s;
    // Vedad is taken only when its button is on and the Nerith one is off. With neither or both on
    // the result is Nerith.
    s.provider = m_provider_vedad && m_provider_vedad->isChecked()
            && !(m_provider_nerith && m_provider_nerith->isChecked())
        ? DATA_PROVIDER_VEDAD
        : DATA_PROVIDER_NERITH;
    s.vedad_host = m_vedad_host_backup && m_vedad_host_backup->isChecked() ? VEDAD_HOST_BACKUP.get()
                                                                           : VEDAD_HOST_PRIMARY.get();
    if (m_nerith_ep_primary && m_nerith_ep_primary->isChecked())
        s.nerith_endpoint_mode = NERITH_ENDPOINT_MODE_PRIMARY;
    else if (m_nerith_ep_backup && m_nerith_ep_backup->isChecked())
        s.nerith_endpoint_mode = NERITH_ENDPOINT_MODE_BACKUP;
    else
        s.nerith_endpoint_mode = NERITH_ENDPOINT_MODE_AUTO;
    s.krel_connect = m_krel_connect->isChecked();
    s.aux_master = m_aux_master->isChecked();
    s.wolfx_connect = m_wolfx_connect->isChecked();
    s.p2pquake_connect = m_p2pquake_connect->isChecked();
    s.openquake_connect = m_openquake_connect->isChecked();
    s.eqsc_login_key = m_eqsc_entry->text().trimmed();
    // Trimmed before the prefix test, so blanks in front of a pasted key do not make it look like
    // some other text.
    const QString nerith = m_nerith_entry->text().trimmed();
    // Only a mailed login key is kept; anything else pasted there is not one.
    s.nerith_login_key = nerith.startsWith(nerith_credentials::kLoginKeyPrefix) ? nerith : QString();
    s.vedad_token = m_vedad_token_entry->text().trimmed();
    // The maps are keyed by URL or switch name, so the selection holds entries only for switches
    // that have a box on this page.
    for (auto it = m_source_vars.constBegin(); it != m_source_vars.constEnd(); ++it)
        s.url_switches.insert(it.key(), it.value()->isChecked());
    for (auto it = m_parse_boxes.constBegin(); it != m_parse_boxes.constEnd(); ++it)
        s.parse_switches.insert(it.key(), it.value()->isChecked());
    s.gq_min_magnitude = m_gq_spin->value();
    for (auto it = m_poll_spins.constBegin(); it != m_poll_spins.constEnd(); ++it)
        s.poll_periods.insert(it.key(), it.value()->value());
    return s;
}

// Runs the sync pass on the pending values. An unbuilt page has no controls to read, so it leaves
// the configuration untouched.
void DataSourceTab::before_write(Config& config)
{
    if (!m_built)
        return;
    SourceSelection s = selection();
    SyncOutcome out;
    config.update([&](ConfigState& st) { out = sync_source_selection(st, s); });
    // The sync may turn Wolfx on although its box is off. The box is ticked to match, otherwise
    // the next selection() would hand the old value over again.
    if (out.wolfx_forced_on)
        m_wolfx_connect->setChecked(true);
}

// Works like before_write but stores the whole selection through apply_source_selection. An
// unbuilt page reports success, since it has no pending values that could fail to apply.
bool DataSourceTab::apply_to_config(Config& config, bool show_messages)
{
    Q_UNUSED(show_messages);
    if (!m_built)
        return true;
    SourceSelection s = selection();
    SyncOutcome out;
    config.update([&](ConfigState& st) { out = apply_source_selection(st, s); });
    if (out.wolfx_forced_on)
        m_wolfx_connect->setChecked(true);
    return true;
}

bool DataSourceTab::save_page()
{
    save_data_source_settings();
    return true;
}

// Applies in memory, writes, then clears the dirty mark and announces, in that order. If the write
// fails the function returns early: the dirty mark stays and no change notice goes out, while the
// configuration in memory already holds the new values.
void DataSourceTab::save_data_source_settings()
{
    SettingsWindow& w = window();
    try {
        apply_to_config(w.config(), true);
        log_info(ws_urls_for_log(w.config().ws_urls()));
        if (!w.write_config()) {
            show_critical(&w, QStringLiteral("错误"), QStringLiteral("数据源设置保存失败"));
            return;
        }
        w.clear_settings_dirty();
        w.config().notify_config_changed();
        log_debug(QStringLiteral("数据源设置已保存"));
        show_info(
            &w, QStringLiteral("成功"), QStringLiteral("数据源设置已保存！\n设置已立即生效，无需重启程序。"));
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        log_error(QStringLiteral("保存数据源设置失败: %1").arg(what));
        show_critical(&w, QStringLiteral("错误"), QStringLiteral("保存设置失败: %1").arg(what));
    }
}

void DataSourceTab::refresh_status()
{
    update_parse_status_labels();
    if (m_sign_in)
        m_sign_in->refresh_eqsc_status(false);
}

// A spin box clamps what it is given to its own range, so a stored period outside that range shows
// as the nearest bound.
void DataSourceTab::set_poll_spins_from(const Config& config)
{
    for (auto it = m_poll_spins.constBegin(); it != m_poll_spins.constEnd(); ++it)
        it.value()->setValue(config.get_http_poll_interval(it.key()));
}

// A null m_provider_vedad means the page is not built yet. The table fills the controls first; the
// panels and the sign-in states are brought up to date after it.
void DataSourceTab::load_from_config(const Config& config)
{
    if (!m_provider_vedad)
        return;
    table_of(&window()).load(config, SettingsWindow::DATA_SOURCE_TAB);
    update_panels_visible();
    if (m_sign_in) {
        m_sign_in->refresh_eqsc_status(true);
        m_sign_in->refresh_nerith_status(true);
    }
}

// Ticks boxes on screen and stores nothing itself. The order of the ticks decides which side of an
// exclusion ends up on, so keep the sequence when adding a family.
void DataSourceTab::select_all_sources()
{
    for (QCheckBox* box : { m_aux_master, m_wolfx_connect, m_p2pquake_connect })
        tick(box, true);
    for (QCheckBox* box : m_source_vars)
        tick(box, true);
    // P2PQuake first: the main JMA boxes ticked after it take over, so both
    // of them end on and 551 off.
    for (const auto* family : { &p2pquake_switch_rows(), &vedad_switch_rows(), &krel_switch_rows(),
             &eqsc_switch_rows(), &openquake_switch_rows() })
        for (const SwitchRow& r : *family)
            tick(m_parse_boxes.value(r.name), true);
    tick(m_openquake_connect, true);
    for (const SwitchRow& r : nerith_switch_rows())
        tick(m_parse_boxes.value(r.name), true);
    update_parse_status_labels();
}

// The values come from the window's current configuration, not from a built-in list of defaults.
// The exception is the provider, which becomes Nerith whatever is stored. The function itself only
// sets controls.
void DataSourceTab::restore_default_on_screen()
{
    const Config& config = window().config();
    const SourceSelection s = selection_from_config(config.snapshot());
    m_provider_nerith->setChecked(true);
    for (auto it = m_source_vars.constBegin(); it != m_source_vars.constEnd(); ++it)
        it.value()->setChecked(s.url_switches.value(it.key()));
    m_wolfx_connect->setChecked(s.wolfx_connect);
    m_aux_master->setChecked(s.aux_master);
    update_panels_visible();
    m_p2pquake_connect->setChecked(s.p2pquake_connect);
    const MessageConfig mc = config.message_config();
    // The five Wolfx rows stay as they are.
    for (const auto* family : { &vedad_switch_rows(), &krel_switch_rows(), &p2pquake_switch_rows(),
             &eqsc_switch_rows(), &openquake_switch_rows() })
        for (const SwitchRow& r : *family)
            tick(m_parse_boxes.value(r.name), mc.bool_field(r.name).value_or(true));
    for (const SwitchRow& r : nerith_switch_rows())
        tick(m_parse_boxes.value(r.name), mc.bool_field(r.name).value_or(true));
    // Runs after the P2PQuake and main JMA boxes have their stored values; any earlier, a later
    // tick in the loops above could change the pair again.
    m_exclusions->apply_jma_report_mutex_to_ui();
    m_gq_spin->setValue(mc.openquake_gq_min_magnitude);
    m_openquake_connect->setChecked(s.openquake_connect);
    set_poll_spins_from(config);
    update_parse_status_labels();
}

// Returns false when there is no page to restore. Otherwise it also resets the select-all button,
// so the next click selects everything again.
bool DataSourceTab::restore_default_selection()
{
    if (!m_built)
        return false;
    restore_default_on_screen();
    m_is_all_selected = false;
    m_select_all_btn->setText(QStringLiteral("全选"));
    return true;
}

// The direction depends on m_is_all_selected alone, not on the boxes. After a select all,
// unticking one box by hand still makes the next click restore.
void DataSourceTab::toggle_select_all()
{
    if (m_is_all_selected) {
        restore_default_on_screen();
        m_is_all_selected = false;
        m_select_all_btn->setText(QStringLiteral("全选"));
    } else {
        select_all_sources();
        m_is_all_selected = true;
        m_select_all_btn->setText(QStringLiteral("恢复默认"));
    }
    update_parse_status_labels();
}

// Handles two kinds of label: those with enabled texts follow a check box, the others follow the
// keys the status query reports as parsed.
void DataSourceTab::update_parse_status_labels()
{
    QSet<QString> parsed;
    try {
        // If the query throws, the set stays empty, so labels of the parsed kind show their off
        // text and the rest still update.
        parsed = status_queries_for(window()).parsed_status_keys();
    } catch (...) {
    }
    try {
        const MessageConfig mc = window().config().message_config();
        for (auto it = m_status_labels.constBegin(); it != m_status_labels.constEnd(); ++it) {
            QLabel* label = it.value();
            if (!label)
                continue;
            const StatusTexts texts = m_status_texts.value(it.key(),
                { QStringLiteral("已解析"), QStringLiteral("未解析"),
                    QStringLiteral("解析状态：已解析 / 未解析") });
            label->setToolTip(texts.tooltip);
            bool on;
            // The kind is recognised by these exact texts. Rewording them where the labels are
            // made, but not here, would turn an enabled label into a parsed one.
            if (texts.on == QStringLiteral("已启用") || texts.off == QStringLiteral("未启用")) {
                // Looks for a URL box first, then a parse box of that name. Without either, the
                // stored field decides, and an unknown name counts as off.
                QCheckBox* box = m_source_vars.value(it.key(), m_parse_boxes.value(it.key()));
                on = box ? box->isChecked() : mc.bool_field(it.key()).value_or(false);
            } else {
                on = parsed.contains(it.key());
            }
            const QString text = on ? texts.on : texts.off;
            // The text carries the state, so an unchanged label is not restyled on every refresh.
            if (label->text() != text) {
                label->setText(text);
                set_widget_style(label, on ? STYLE_STATUS_CONNECTED : STYLE_STATUS_NEUTRAL);
            }
        }
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("更新解析状态标签失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

}
