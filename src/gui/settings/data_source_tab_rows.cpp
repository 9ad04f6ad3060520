// The data-source page's controls as rows of the window's binding table. The
// page saves through its whole selection (the exclusions and the switches a
// save forces on need every switch at once); the rows are what reload and
// cancel use, and each writes its own plain field for one-row stores.

#include "gui/settings/data_source_tab.h"

#include "gui/settings/control_binding.h"
#include "gui/settings/data_source_rows.h"
#include "gui/settings/settings_window.h"

#include "config/catalogue.h"
#include "config/nerith_endpoint.h"
#include "config/source_rules.h"
#include "config/source_selection.h"
#include "utils/signin/nerith_credentials.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

namespace velmora {

using namespace settings;

namespace {

// Files the rows under this page; load_from_config passes the same tab number to the table to load
// them.
constexpr int TAB = SettingsWindow::DATA_SOURCE_TAB;

// Screen order of the families, Nerith last.
QVector<const QVector<SwitchRow>*> families_without_nerith()
{
    // Nerith is kept out because bind_rows gives its switches a different fallback: always on,
    // where these families use each row's default_on.
    return { &vedad_switch_rows(), &krel_switch_rows(), &wolfx_switch_rows(), &p2pquake_switch_rows(),
        &eqsc_switch_rows(), &openquake_switch_rows() };
}

// A choice among radio buttons, each standing for one stored text; the first
// button is the one a value no other button has selects.
ControlBinding radio_row(const QString& name, const QString& key,
    const QVector<QPair<QRadioButton*, QString>>& choices, std::function<QString(const ConfigState&)> read,
    std::function<void(ConfigState&, const QString&)> write, const QString& sample)
{
    // The list must not be empty: its first button becomes the row's main control and the
    // remaining ones are attached as its companions.
    ControlBinding row = bare_row(name, key, TAB, choices.first().first);
    for (int i = 1; i < choices.size(); ++i)
        row.others << choices[i].first;
    // The row outlives this call, so its functions hold copies of what they need instead of
    // references to the parameters.
    row.from_config = [read](const ConfigState& s) { return QVariant(read(s)); };
    row.to_config = [write](ConfigState& s, const QVariant& v) { write(s, v.toString()); };
    row.control_value = [choices] {
        // Checks from the last button down to the second and otherwise returns the first one's
        // text. For auto, primary, backup: with backup on, index 2 returns at once; with neither
        // backup nor primary on, the result is auto.
        for (int i = choices.size() - 1; i > 0; --i) {
            if (choices[i].first->isChecked())
                return QVariant(choices[i].second);
        }
        return QVariant(choices.first().second);
    };
    row.set_control = [choices](const QVariant& v) {
        // Starts from the first button, so a value that matches no text selects it. Just the
        // chosen button is set, since radio buttons in one exclusive group release each other.
        QRadioButton* chosen = choices.first().first;
        for (const auto& [button, value] : choices) {
            if (value == v.toString())
                chosen = button;
        }
        chosen->setChecked(true);
    };
    row.sample = sample;
    return row;
}

// Reading and writing are given separately because they may differ: read can be a rule over
// several switches, while a store sets every name in keys to the same value. The key parameter
// only forms the row's configuration path.
ControlBinding source_switch_row(QCheckBox* box, const QString& name, const QString& key,
    std::function<bool(const SourceSwitches&)> read, QStringList keys)
{
    return check_row(
        box, name, QStringLiteral("ENABLED_SOURCES.") + key, TAB,
        [read](const ConfigState& s) { return read(s.enabled_sources); },
        [keys](ConfigState& s, bool on) {
            for (const QString& k : keys)
                s.enabled_sources.set(k, on);
        });
}

}

// The controls must exist before this runs, because the rows take their object names here and keep
// pointers to them. bind_rows calls it first.
void DataSourceTab::bind_connection_rows()
{
    ControlBindingTable& table = table_of(&window());
    const QString vedad_primary = VEDAD_HOST_PRIMARY.get();
    const QString vedad_backup = VEDAD_HOST_BACKUP.get();
    // The provider's master switches follow the choice, as the page's save sets them.
    table.add(radio_row(
        QStringLiteral("data_provider"), QStringLiteral("data_provider"),
        { { m_provider_nerith, DATA_PROVIDER_NERITH }, { m_provider_vedad, DATA_PROVIDER_VEDAD } },
        [](const ConfigState& s) { return normalize_data_provider(s.data_provider); },
        [](ConfigState& s, const QString& v) { apply_main_provider_flags(s, v); }, DATA_PROVIDER_VEDAD));
    table.add(radio_row(
        QStringLiteral("vedad_host"), QStringLiteral("WS_CONFIG.vedad_host"),
        { { m_vedad_host_primary, vedad_primary }, { m_vedad_host_backup, vedad_backup } },
        [vedad_backup, vedad_primary](const ConfigState& s) {
            // Anything that does not normalise to the backup host counts as the primary one. The
            // result is therefore one of the two button texts, which set_control compares for
            // equality.
            return normalize_vedad_host(s.ws_config.vedad_host) == vedad_backup ? vedad_backup
                                                                                : vedad_primary;
        },
        [vedad_backup, vedad_primary](ConfigState& s, const QString& v) {
            s.ws_config.vedad_host = normalize_vedad_host(v) == vedad_backup ? vedad_backup : vedad_primary;
        },
        vedad_backup));
    // Sign-in entries hold secrets: the table moves them, nothing logs them.
    table.add(text_row(
        m_vedad_token_entry, m_vedad_token_entry->objectName(), QStringLiteral("WS_CONFIG.vedad_token"), TAB,
        [](const ConfigState& s) { return s.ws_config.vedad_token; },
        [](ConfigState& s, const QString& v) { s.ws_config.vedad_token = v; },
        QStringLiteral("wat_table-sample")));
    // The entry takes a mailed login key only, and shows none once a long-term token is kept.
    const QString login_prefix = nerith_credentials::kLoginKeyPrefix;
    table.add(text_row(
        m_nerith_entry, m_nerith_entry->objectName(), QStringLiteral("WS_CONFIG.nerith_login_token"), TAB,
        [](const ConfigState& s) {
            return s.ws_config.nerith_refresh_token.isEmpty() ? s.ws_config.nerith_login_token : QString();
        },
        [login_prefix](ConfigState& s, const QString& v) {
            // Same prefix rule as in selection(): other text is stored as an empty key, which
            // replaces the key held before.
            s.ws_config.nerith_login_token = v.startsWith(login_prefix) ? v : QString();
        },
        login_prefix + QStringLiteral("table-sample")));
    table.add(text_row(
        m_eqsc_entry, m_eqsc_entry->objectName(), QStringLiteral("WS_CONFIG.eqsc_login_token"), TAB,
        [](const ConfigState& s) { return s.ws_config.eqsc_login_token; },
        [](ConfigState& s, const QString& v) { s.ws_config.eqsc_login_token = v; },
        QStringLiteral("eqsc-table-sample")));
    // The mode is normalised in both directions. Auto stands first in the list, so it is also what
    // a mode without a button would show.
    table.add(radio_row(
        QStringLiteral("nerith_endpoint_mode"), QStringLiteral("WS_CONFIG.nerith_endpoint_mode"),
        { { m_nerith_ep_auto, NERITH_ENDPOINT_MODE_AUTO },
            { m_nerith_ep_primary, NERITH_ENDPOINT_MODE_PRIMARY },
            { m_nerith_ep_backup, NERITH_ENDPOINT_MODE_BACKUP } },
        [](const ConfigState& s) { return normalize_nerith_endpoint_mode(s.ws_config.nerith_endpoint_mode); },
        [](ConfigState& s, const QString& v) {
            s.ws_config.nerith_endpoint_mode = normalize_nerith_endpoint_mode(v);
        },
        NERITH_ENDPOINT_MODE_PRIMARY));

    table.add(source_switch_row(m_aux_master, m_aux_master->objectName(), AUX_SOURCES_MASTER_KEY,
        [](const SourceSwitches& s) { return aux_sources_enabled(s); }, { AUX_SOURCES_MASTER_KEY }));
    // The box shows what the master rule says, but a store writes the master key and the combined
    // EEW URL together, so the two agree afterwards.
    table.add(source_switch_row(m_wolfx_connect, m_wolfx_connect->objectName(), WOLFX_MASTER_KEY,
        [](const SourceSwitches& s) { return wolfx_master_enabled(s); },
        { WOLFX_MASTER_KEY, WOLFX_ALL_EEW_URL.get() }));
    table.add(source_switch_row(m_p2pquake_connect, m_p2pquake_connect->objectName(), P2PQUAKE_WSS_URL.get(),
        [](const SourceSwitches& s) { return p2pquake_master_enabled(s); }, { P2PQUAKE_WSS_URL.get() }));
    // Either key is enough to show the box ticked. With the master key off and the URL on, it
    // appears ticked, and storing that tick turns both on.
    table.add(source_switch_row(m_krel_connect, m_krel_connect->objectName(), KREL_MASTER_KEY,
        [](const SourceSwitches& s) {
            return switch_on(s, KREL_MASTER_KEY) || switch_on(s, KREL_ALL_URL.get());
        },
        { KREL_MASTER_KEY, KREL_ALL_URL.get() }));
    // These rows are named after their URL instead of the box's object name. The URL is copied
    // because the row's functions run long after the loop.
    for (auto it = m_source_vars.constBegin(); it != m_source_vars.constEnd(); ++it) {
        const QString url = it.key();
        table.add(source_switch_row(it.value(), QStringLiteral("source_switch:") + url, url,
            [url](const SourceSwitches& s) { return switch_on(s, url); }, { url }));
    }
}

// Needs a fully built page. Connection rows go in first, then the parse switches, the threshold
// and the poll periods, with the OpenQuake connection at the end.
void DataSourceTab::bind_rows()
{
    ControlBindingTable& table = table_of(&window());
    bind_connection_rows();
    // The fallback applies when the message configuration has no value for the switch name, so it
    // decides how such a box appears after a load.
    const auto add_switch = [&](const SwitchRow& r, bool fallback) {
        // A switch without a box on the page gets no row, which keeps null controls out of the
        // table.
        QCheckBox* box = m_parse_boxes.value(r.name);
        if (!box)
            return;
        const QString name = r.name;
        table.add(check_row(
            box, box->objectName(), QStringLiteral("MESSAGE_CONFIG.") + name, TAB,
            [name, fallback](
                const ConfigState& s) { return s.message_config.bool_field(name).value_or(fallback); },
            [name](ConfigState& s, bool on) { s.message_config.set_bool_field(name, on); }));
    };
    for (const auto* family : families_without_nerith())
        for (const SwitchRow& r : *family)
            add_switch(r, r.default_on);
    // The Nerith switches are on until the file says otherwise.
    for (const SwitchRow& r : nerith_switch_rows())
        add_switch(r, true);
    table.add(real_spin_row(
        m_gq_spin, m_gq_spin->objectName(), QStringLiteral("MESSAGE_CONFIG.openquake_gq_min_magnitude"), TAB,
        [](const ConfigState& s) { return s.message_config.openquake_gq_min_magnitude; },
        [](ConfigState& s, double v) { s.message_config.openquake_gq_min_magnitude = v; }, 6.5));
    for (auto it = m_poll_spins.constBegin(); it != m_poll_spins.constEnd(); ++it) {
        const QString url = it.key();
        table.add(spin_row(
            it.value(), QStringLiteral("http_poll_interval:") + url,
            QStringLiteral("HTTP_POLL_INTERVALS.") + url, TAB,
            [url](const ConfigState& s) { return source_rules::get_http_poll_interval(s, url); },
            [url](ConfigState& s, int v) {
                // The outer maximum guarantees at least one second whatever the clamp returns: a
                // result of 0 would be stored as 1. Both arguments are qint64 because std::max
                // needs a single type.
                s.http_poll_intervals.set(
                    url, std::max<qint64>(1, source_rules::clamp_poll_seconds(qint64(v))));
            },
            97));
    }
    // Last, after the switches it shows beside.
    table.add(source_switch_row(m_openquake_connect, m_openquake_connect->objectName(),
        OPENQUAKE_WS_ALL_URL.get(), [](const SourceSwitches& s) { return openquake_master_enabled(s); },
        { OPENQUAKE_WS_ALL_URL.get() }));
}

}
