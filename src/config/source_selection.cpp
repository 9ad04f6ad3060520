/*
 * Carries the data-source choices between a SourceSelection and the ConfigState, in both
 * directions. selection_from_config reads the values out; sync_source_selection writes provider,
 * keys and link switches back, runs the source_rules passes over them and ends by rebuilding
 * ws_urls. apply_source_selection first writes the full set of parse switches and the Nerith
 * server mode, then calls the sync pass and finally stores the poll periods. The order of steps
 * matters throughout, because later passes read or overrule switches that earlier ones set.
 */
#include "config/source_selection.h"

#include "base/logger.h"
#include "base/pycompat.h"
#include "base/redact.h"
#include "config/catalogue.h"
#include "config/nerith_endpoint.h"
#include "config/source_rules.h"

namespace velmora {

namespace {

// Case-sensitive test that stops at the first match; an empty list gives false.
bool has_prefix(const QString& name, std::initializer_list<const char*> prefixes)
{
    for (const char* p : prefixes)
        if (name.startsWith(QLatin1String(p)))
            return true;
    return false;
}

void write_parse_switches(ConfigState& c, const SourceSelection& s, bool sync_only)
{
    // With sync_only set, names outside the three sync families keep the value the configuration
    // already has.
    for (auto it = s.parse_switches.constBegin(); it != s.parse_switches.constEnd(); ++it) {
        if (sync_only && !is_sync_pass_parse_switch(it.key()))
            continue;
        c.message_config.set_bool_field(it.key(), it.value());
    }
}

// Krel, the three keys and the DuDav host: written by both passes.
void write_keys_and_hosts(ConfigState& c, const SourceSelection& s)
{
    c.enabled_sources.set(KREL_MASTER_KEY, s.krel_connect);
    c.enabled_sources.set(KREL_ALL_URL, s.krel_connect);
    c.ws_config.eqsc_login_token = s.eqsc_login_key.trimmed();
    c.ws_config.nerith_login_token = s.nerith_login_key.trimmed();
    c.ws_config.vedad_token = s.vedad_token.trimmed();
    // The CEA application pair stays with the installation: the feed layer
    // reads it from there, so it is never copied into the settings file.
    const QString host = normalize_vedad_host(s.vedad_host);
    // Anything that does not normalize to the backup host ends up as the primary one, so only
    // these two values are stored.
    c.ws_config.vedad_host
        = host == VEDAD_HOST_BACKUP.get() ? VEDAD_HOST_BACKUP.get() : VEDAD_HOST_PRIMARY.get();
}

void enforce_exclusions(ConfigState& c, const QString& provider)
{
    // Must run after the parse switches are written, since it corrects message_config in place and
    // leaves the selection untouched.
    enforce_weather_source_mutex(c.message_config, normalize_data_provider(provider));
    enforce_jma_report_mutex(c.message_config);
}

}

bool is_sync_pass_parse_switch(const QString& name)
{
    return has_prefix(name, { "nerith_parse_", "eqsc_parse_", "openquake_parse_" });
}

SourceSelection selection_from_config(const ConfigState& c)
{
    SourceSelection s;
    const auto& sw = c.enabled_sources;
    s.provider = normalize_data_provider(c.data_provider);
    s.vedad_host = normalize_vedad_host(c.ws_config.vedad_host);
    s.nerith_endpoint_mode = normalize_nerith_endpoint_mode(c.ws_config.nerith_endpoint_mode);
    // Either key counts as on; write_keys_and_hosts later sets both to the same value, which
    // brings a differing pair back together.
    s.krel_connect = switch_on(sw, KREL_MASTER_KEY) || switch_on(sw, KREL_ALL_URL.get());
    s.aux_master = aux_sources_enabled(sw);
    s.wolfx_connect = wolfx_master_enabled(sw);
    s.p2pquake_connect = p2pquake_master_enabled(sw);
    s.openquake_connect = openquake_master_enabled(sw);
    s.eqsc_login_key = c.ws_config.eqsc_login_token;
    s.nerith_login_key = c.ws_config.nerith_login_token;
    s.vedad_token = c.ws_config.vedad_token;
    for (const QString& url :
        { WOLFX_CWA_EEW_URL.get(), WOLFX_CENC_EQLIST_URL.get(), WOLFX_JMA_EQLIST_URL.get(),
            NOWQUAKE_CENCINT_WSS_URL.get(), EQSC_HTTP_MASTER.get(), NERITH_TYPHOON_HTTP.get() })
        s.url_switches.insert(url, switch_on(sw, url));
    // A flag name that bool_field yields no value for is read as off.
    for (const QString& name : MessageConfig::parse_flag_names())
        s.parse_switches.insert(name, c.message_config.bool_field(name).value_or(false));
    s.gq_min_magnitude = c.message_config.openquake_gq_min_magnitude;
    for (const QString& url : EQSC_HTTP_SOURCE_KEYS.get())
        s.poll_periods.insert(url, source_rules::get_http_poll_interval(c, url));
    s.poll_periods.insert(NERITH_TYPHOON_HTTP, source_rules::get_http_poll_interval(c, NERITH_TYPHOON_HTTP));
    s.poll_periods.insert(
        CUSTOM_HTTP_POLL_KEY, source_rules::get_http_poll_interval(c, CUSTOM_HTTP_POLL_KEY));
    return s;
}

void apply_main_provider_flags(ConfigState& c, const QString& provider)
{
    // Any provider other than vedad falls back to Nerith, so exactly one of the two master keys is
    // on at the end.
    const QString p = provider == DATA_PROVIDER_VEDAD ? DATA_PROVIDER_VEDAD : DATA_PROVIDER_NERITH;
    c.data_provider = p;
    c.enabled_sources.set(VEDAD_MASTER_KEY, false);
    c.enabled_sources.set(NERITH_MASTER_KEY, false);
    for (const QString& url : VEDAD_WS_URLS.get())
        c.enabled_sources.set(url, false);
    source_rules::disable_vedad_dedicated_endpoints(c);
    // The provider choice alone opens the provider's link.
    c.enabled_sources.set(p == DATA_PROVIDER_VEDAD ? VEDAD_MASTER_KEY : NERITH_MASTER_KEY, true);
}

// Takes the selection by reference because it may turn wolfx_connect on. The caller should show
// the selection again after the call.
SyncOutcome sync_source_selection(ConfigState& c, SourceSelection& s)
{
    SyncOutcome out;
    auto& sw = c.enabled_sources;
    apply_main_provider_flags(c, s.provider);
    write_keys_and_hosts(c, s);
    sw.set(AUX_SOURCES_MASTER_KEY, s.aux_master);
    for (const auto& pair : NERITH_SHORT_TO_PARSE_FLAG.get()) {
        // Flags the selection does not hold keep their configured value instead of being switched
        // off.
        if (s.parse_switches.contains(pair.second))
            c.message_config.set_bool_field(pair.second, s.parse_switches.value(pair.second));
    }
    for (auto it = s.url_switches.constBegin(); it != s.url_switches.constEnd(); ++it)
        sw.set(it.key(), it.value());
    // Read only after the aux master key has been written above, so it reflects the new choice.
    const bool aux = aux_sources_enabled(sw);

    sw.set(P2PQUAKE_WSS_URL, aux && s.p2pquake_connect);
    // The HTTP keys are cleared first and then left to the sync pass, so no earlier HTTP choice
    // survives.
    for (const QString& key : P2PQUAKE_HTTP_SOURCE_KEYS.get())
        sw.set(key, false);
    source_rules::sync_p2pquake_http_with_wss(c);

    bool wolfx = aux && s.wolfx_connect;
    // Relies on the URL switches copied above. With aux on, wolfx_connect off and the CENC list
    // on, wolfx becomes true and wolfx_forced_on reports it; a second run with the same selection
    // reports false, because wolfx_connect is now true.
    if (aux && (switch_on(sw, WOLFX_CENC_EQLIST_URL.get()) || switch_on(sw, WOLFX_JMA_EQLIST_URL.get()))) {
        // The two lists arrive over the all_eew link.
        out.wolfx_forced_on = !s.wolfx_connect;
        wolfx = true;
        s.wolfx_connect = true;
    }
    sw.set(WOLFX_MASTER_KEY, wolfx);
    sw.set(WOLFX_ALL_EEW_URL, wolfx);
    source_rules::ensure_wolfx_source_defaults(c);

    sw.set(OPENQUAKE_WS_ALL_URL, aux && s.openquake_connect);
    // The page's URL switches were copied whatever the aux master says, so they are cleared here,
    // after the Wolfx defaults pass has run.
    if (!aux) {
        for (const QString& key : { EQSC_HTTP_MASTER.get(), WOLFX_MASTER_KEY, WOLFX_ALL_EEW_URL.get(),
                 WOLFX_CWA_EEW_URL.get(), WOLFX_CENC_EQLIST_URL.get(), WOLFX_JMA_EQLIST_URL.get(),
                 P2PQUAKE_WSS_URL.get(), OPENQUAKE_WS_ALL_URL.get() })
            sw.set(key, false);
    }
    // The Nerith flags were handled through their table above; only these two families remain.
    for (auto it = s.parse_switches.constBegin(); it != s.parse_switches.constEnd(); ++it) {
        if (it.key().startsWith(QLatin1String("eqsc_parse_"))
            || it.key().startsWith(QLatin1String("openquake_parse_")))
            c.message_config.set_bool_field(it.key(), it.value());
    }
    c.message_config.openquake_gq_min_magnitude = s.gq_min_magnitude;
    enforce_exclusions(c, s.provider);
    // Comes after the flag writes and the exclusions, so it works from the final parse flags.
    source_rules::sync_eqsc_http_from_parse_flags(c);
    source_rules::ensure_vedad_source_defaults(c);
    out.removed = source_rules::enforce_public_ws_sources(c);
    if (!out.removed.isEmpty()) {
        QStringList shown;
        for (const QString& key : out.removed)
            shown << redact_urls(key);
        log_debug(
            QStringLiteral("同步数据源连接开关时已清理非公开 WebSocket: %1").arg(py::str(QVariant(shown))));
    }
    // Last step, because the list is derived from the switches that the steps above settle.
    c.ws_urls = source_rules::build_ws_urls_ordered(c);
    return out;
}

SyncOutcome apply_source_selection(ConfigState& c, SourceSelection& s)
{
    apply_main_provider_flags(c, s.provider);
    write_keys_and_hosts(c, s);
    const QString mode = normalize_nerith_endpoint_mode(s.nerith_endpoint_mode);
    c.ws_config.nerith_endpoint_mode = mode;
    // The live choice changes before the sync pass below builds the URL list.
    set_nerith_endpoint_mode(mode);
    write_parse_switches(c, s, false);
    c.message_config.openquake_gq_min_magnitude = s.gq_min_magnitude;
    // The sync pass writes some of these switches from the selection again, which is why it
    // repeats the exclusions itself.
    enforce_exclusions(c, s.provider);
    SyncOutcome out = sync_source_selection(c, s);
    // Periods end up between 1 and the largest int: an entry of 0 is stored as 1, and 3000000000
    // as 2147483647.
    for (auto it = s.poll_periods.constBegin(); it != s.poll_periods.constEnd(); ++it)
        c.http_poll_intervals.set(
            it.key(), std::max<qint64>(1, source_rules::clamp_poll_seconds(it.value())));
    source_rules::ensure_http_poll_interval_defaults(c);
    c.gui_config.performance_mode = QStringLiteral("custom");
    return out;
}

QString ws_urls_for_log(const QStringList& urls)
{
    QStringList shown;
    for (const QString& url : urls)
        shown << redact_urls(url);
    // The list is inserted by the last arg call, so a percent sequence inside a URL is not taken
    // for a place marker.
    return QStringLiteral("已更新ws_urls，包含%1个WebSocket数据源: %2")
        .arg(urls.size())
        .arg(py::str(QVariant(shown)));
}

}
