#pragma once

// What the data-source page of the settings window shows, as one value, and
// the two ways it reaches the configuration: the sync pass, which every save
// runs before its file write (connection switches, keys and the switches that
// decide which links open), and the full apply of the page's own save, which
// adds the remaining parse switches, the Nerith server choice and the poll
// periods. Both work on a ConfigState and are idempotent.

#include "config/config_state.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace velmora {

struct SourceSelection
{
    QString provider = QStringLiteral("nerith"); // "vedad" or "nerith"
    QString vedad_host; // empty: the primary host
    QString nerith_endpoint_mode = QStringLiteral("auto");
    bool krel_connect = false;
    bool aux_master = true;
    bool wolfx_connect = false;
    bool p2pquake_connect = false;
    bool openquake_connect = false;
    QString eqsc_login_key;
    QString nerith_login_key;
    QString vedad_token;
    // URL switches of the page (Wolfx cwa_eew and the two lists, Nowquake,
    // the EQSC HTTP master, the Nerith typhoon poll).
    QMap<QString, bool> url_switches;
    // Every parse switch the page shows, by its configuration name.
    QMap<QString, bool> parse_switches;
    double gq_min_magnitude = 4.5;
    // HTTP URL (or the custom poll key) -> period in seconds as entered.
    QMap<QString, qint64> poll_periods;
};

// Reads the page's values back from a configuration (reload, default selection).
SourceSelection selection_from_config(const ConfigState& c);

struct SyncOutcome
{
    // The Wolfx link had to be switched on because a Wolfx list is on; the
    // page ticks its box to match.
    bool wolfx_forced_on = false;
    // Keys the public-source rule removed.
    QStringList removed;
};

// The provider's master key on, the other off, every DuDav URL key off.
void apply_main_provider_flags(ConfigState& c, const QString& provider);
SyncOutcome sync_source_selection(ConfigState& c, SourceSelection& s);
// Also applies the Nerith server choice to the live host choice.
SyncOutcome apply_source_selection(ConfigState& c, SourceSelection& s);

// "n 个 WebSocket 数据源" line of the page's save: the URL list with every
// query and user-info removed.
QString ws_urls_for_log(const QStringList& urls);

// Families of the parse switches by prefix.
bool is_sync_pass_parse_switch(const QString& name);

}
