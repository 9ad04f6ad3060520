/*
 * Brings a configuration's source switches and poll periods into their current form, then answers
 * which feeds to connect to and how often to poll. The functions edit the ConfigState in place:
 * migrations move the value of an old key to its successor, the ensure_ functions fill gaps and
 * align dependent switches, and the whitelist drops unknown keys. Migrations have to run before
 * the whitelist, or a saved choice is lost with its old key. build_ws_urls_ordered repeats the
 * WebSocket part of this clean-up before it reads the switches, so it changes the configuration
 * too.
 */
#include "config/source_rules.h"

#include "base/logger.h"
#include "base/url_utils.h"
#include "config/catalogue.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace velmora::source_rules {

namespace {

bool starts_with_http(const QString& key)
{
    const QString k = key.toLower();
    return k.startsWith(QLatin1String("http://")) || k.startsWith(QLatin1String("https://"));
}

// "api.nerith.example" -> "nerith.example"; an address or a two-label name stays.
QString domain_of(const QString& host)
{
    const QString h = host.trimmed().toLower();
    // Matches digits and dots only, a bracketed address, or anything with a colon, which also
    // leaves a host with a port uncut.
    static const QRegularExpression ip(QStringLiteral("^[0-9.]+$|^\\[.*\\]$|:"));
    if (ip.match(h).hasMatch())
        return h;
    const QStringList labels = h.split(QLatin1Char('.'));
    if (labels.size() <= 2)
        return h;
    // Only the first label goes: "earthquake.usgs.gov" gives "usgs.gov", while
    // "early-est.rm.ingv.it" gives "rm.ingv.it".
    return labels.mid(1).join(QLatin1Char('.'));
}

// This and the host helpers below return lowercase because callers search for the host inside keys
// they have lowercased themselves.
QString p2pquake_host()
{
    return P2PQUAKE_HOST->toLower();
}
QString wolfx_host()
{
    return WOLFX_HOST->toLower();
}
QString eqsc_host()
{
    return EQSC_HOST->toLower();
}
QString openquake_host()
{
    return OPENQUAKE_HOST->toLower();
}
QString nowquake_host()
{
    return NOWQUAKE_HOST->toLower();
}
QString krel_host()
{
    return KREL_API_DOMAIN->toLower();
}
QString orvane_api_host()
{
    return ORVANE_API_HOST->toLower();
}
QString nerith_primary_domain()
{
    return domain_of(NERITH_API_HOST_PRIMARY);
}

bool msg_flag(const ConfigState& c, const QString& name, bool fallback)
{
    return section_flag(c.message_config, name, fallback);
}

// The switch and period tables are keyed by the full URL, so the query string has to match the
// saved key character for character.
QString legacy_p2p_history_url()
{
    return QStringLiteral("https://") + p2pquake_host() + QStringLiteral("/v2/history?codes=551&limit=3");
}
QString legacy_p2p_tsunami_url()
{
    return QStringLiteral("https://") + p2pquake_host() + QStringLiteral("/v2/jma/tsunami?limit=1");
}

// Hosts of three official feeds that old versions polled and that are gone.
const QStringList& retired_official_hosts()
{
    static const QStringList hosts {
        QStringLiteral("tsunami.gov"),
        QStringLiteral("kma.go.kr"),
        QStringLiteral("xml.kishou.go.jp"),
    };
    return hosts;
}

// A URL missing from the table gets 2 seconds; `found` lets a caller tell that fallback from a
// listed value of 2.
qint64 default_poll(const QString& url, bool* found = nullptr)
{
    for (const auto& row : DEFAULT_HTTP_POLL_INTERVALS) {
        if (row.first == url) {
            if (found)
                *found = true;
            return row.second;
        }
    }
    if (found)
        *found = false;
    return 2;
}

bool in_list(const QStringList& list, const QString& key)
{
    return list.contains(key);
}

}

QString mask_token(const QString& url)
{
    static const QRegularExpression token(QStringLiteral("([?&]token=)[^&#]*"));
    QString out = url;
    // The first group keeps the "?token=" or "&token=" part and the match stops at the next "&" or
    // "#", so "?token=abc&x=1" becomes "?token=***&x=1" and the rest of the URL stays readable in
    // the log.
    out.replace(token, QStringLiteral("\\1***"));
    return out;
}

// Read twice: the migration looks for the full host in a saved key and appends the short name to
// the logical prefix, while the purge uses the host's parent domain. A new row therefore also
// makes the purge drop other HTTP switches under that domain.
const std::vector<LegacyHostRow>& legacy_http_to_nerith_logical_map()
{
    static const std::vector<LegacyHostRow> rows {
        { "bmkg", "data.bmkg.go.id" },
        { "geonet", "api.geonet.org.nz" },
        { "ingv", "webservices.ingv.it" },
        { "early-est", "early-est.rm.ingv.it" },
        { "usgs", "earthquake.usgs.gov" },
        { "hko", "www.hko.gov.hk" },
        { "gfz", "geofon.gfz-potsdam.de" },
        { "usp", "moho.iag.usp.br" },
        { "cwa", "cwa-relay.invalid" },
        { "emsc", "www.seismicportal.eu" },
        { "tmd", "earthquake.tmd.go.th" },
        { "bcsf", "api.franceseisme.fr" },
        { "mmd", "api.met.gov.my" },
        { "cenc", "cenc-relay.invalid" },
    };
    return rows;
}

bool is_websocket_url(const QString& key)
{
    return key.startsWith(QLatin1String("ws://")) || key.startsWith(QLatin1String("wss://"));
}

// True for a non-HTTP key on the Orvane domain other than the all-channel URL, which is recognised
// regardless of case or a trailing slash. Krel is ruled out first because its domain may contain
// the Orvane name.
bool is_orvane_individual_url(const QString& key)
{
    if (key.isEmpty() || !key.contains(ORVANE_DOMAIN) || key.contains(KREL_API_DOMAIN))
        return false;
    if (key.startsWith(QLatin1String("http://")) || key.startsWith(QLatin1String("https://")))
        return false;
    return url::without_trailing_slash(key).toLower()
        != url::without_trailing_slash(ORVANE_ALL_URL).toLower();
}

// Logical keys are switches that are not endpoint addresses themselves. The list is assembled once
// and then shared.
const QStringList& allowed_logical_source_keys()
{
    static const QStringList keys = [] {
        QStringList k { NERITH_MASTER_KEY, VEDAD_MASTER_KEY, KREL_MASTER_KEY, WOLFX_MASTER_KEY,
            AUX_SOURCES_MASTER_KEY };
        for (const auto& s : NERITH_SUB_SOURCE_KEYS)
            k << s;
        for (const auto& s : WOLFX_VIRTUAL_SOURCE_KEYS)
            k << s;
        return k;
    }();
    return keys;
}

const QStringList& allowed_public_ws_urls()
{
    static const QStringList urls = [] {
        QStringList u { ORVANE_ALL_URL, KREL_ALL_URL, KREL_KREL_URL, KREL_CMT_URL, NERITH_PROJECT_ALL_URL,
            P2PQUAKE_WSS_URL, NOWQUAKE_CENCINT_WSS_URL, WOLFX_ALL_EEW_URL, WOLFX_CWA_EEW_URL,
            OPENQUAKE_WS_ALL_URL };
        for (const auto& s : WOLFX_VIRTUAL_SOURCE_KEYS)
            u << s;
        for (const auto& s : VEDAD_WS_URLS)
            u << s;
        return u;
    }();
    return urls;
}

// The prefix test also accepts Nerith keys that are not in the list, so the whitelist leaves them
// for the migration to convert.
static bool is_logical_key(const QString& key)
{
    return in_list(allowed_logical_source_keys(), key) || key.startsWith(NERITH_LOGICAL_PREFIX);
}

// Decides by kind: logical keys pass, single Orvane channels fail, WebSocket URLs must be in the
// public list, and everything else must be a known HTTP key. Orvane's all-channel URL is not a
// single channel, so it reaches the public list and passes.
bool is_persisted_source_key(const QString& key)
{
    if (is_logical_key(key))
        return true;
    if (is_orvane_individual_url(key))
        return false;
    if (is_websocket_url(key))
        return in_list(allowed_public_ws_urls(), key);
    return in_list(ALL_KNOWN_HTTP_SOURCE_KEYS, key);
}

// Filters into a new table and leaves the live switches untouched, so keys needed only at run time
// can stay there.
SourceSwitches get_persisted_enabled_sources(const SourceSwitches& switches)
{
    SourceSwitches out;
    for (const auto& e : switches.entries())
        if (is_persisted_source_key(e.first))
            out.set(e.first, e.second);
    return out;
}

// Master switches and their feed URLs start with equal values, Wolfx both off and Krel both on,
// which is the state the ensure_ functions below would otherwise have to restore.
SourceSwitches default_enabled_sources()
{
    SourceSwitches s;
    s.set(ORVANE_ALL_URL, false);
    s.set(P2PQUAKE_HISTORY_AGGREGATE_URL, false);
    s.set(NERITH_TYPHOON_HTTP, true);
    s.set(WOLFX_MASTER_KEY, false);
    s.set(WOLFX_ALL_EEW_URL, false);
    s.set(WOLFX_CWA_EEW_URL, false);
    s.set(WOLFX_CENC_EQLIST_URL, false);
    s.set(WOLFX_JMA_EQLIST_URL, false);
    s.set(NOWQUAKE_CENCINT_WSS_URL, false);
    s.set(KREL_MASTER_KEY, true);
    s.set(KREL_ALL_URL, true);
    s.set(P2PQUAKE_WSS_URL, false);
    s.set(OPENQUAKE_WS_ALL_URL, false);
    s.set(AUX_SOURCES_MASTER_KEY, true);
    s.set(NERITH_MASTER_KEY, true);
    s.set(VEDAD_MASTER_KEY, false);
    return s;
}

// Deletes every switch that is neither logical, an accepted WebSocket URL nor a known HTTP key,
// and returns the deleted keys.
QStringList enforce_public_ws_sources(ConfigState& c)
{
    QStringList removed;
    for (const QString& key : c.enabled_sources.keys()) {
        if (is_logical_key(key))
            continue;
        bool keep;
        // A listed URL or a Vedad all or CEA-all endpoint stays. Another Vedad URL stays unless it
        // is a dedicated or CEA endpoint, and a WebSocket URL of any other host goes.
        if (is_websocket_url(key)) {
            if (in_list(allowed_public_ws_urls(), key) || is_vedad_all_url(key)
                || is_vedad_cea_all_endpoint(key))
                keep = true;
            else if (is_vedad_url(key))
                keep = !(is_vedad_dedicated_endpoint(key) || is_vedad_cea_endpoint(key));
            else
                keep = false;
        } else {
            keep = in_list(ALL_KNOWN_HTTP_SOURCE_KEYS, key);
        }
        if (!keep) {
            c.enabled_sources.remove(key);
            removed << key;
        }
    }
    return removed;
}

void cleanup_invalid_orvane_ws_sources(ConfigState& c)
{
    const QString orvane_name = ORVANE_DOMAIN->toLower();
    // Every string contains the empty string, so without this exit an empty domain would make
    // almost every WebSocket switch look like an Orvane one.
    if (orvane_name.isEmpty())
        return;
    for (const QString& key : c.enabled_sources.keys()) {
        const QString k = key.toLower();
        if (!(k.startsWith(QLatin1String("ws://")) || k.startsWith(QLatin1String("wss://"))))
            continue;
        if (!k.contains(orvane_name) || k.contains(KREL_API_DOMAIN->toLower()) || key == ORVANE_ALL_URL)
            continue;
        c.enabled_sources.remove(key);
        log_debug(QStringLiteral("已移除无效 Orvane WebSocket 配置: %1").arg(mask_token(key)));
    }
}

void disable_legacy_orvane_master(ConfigState& c)
{
    // The key is forced off rather than removed, so it stays in the table with a definite value.
    c.enabled_sources.set(ORVANE_ALL_URL, false);
}

void migrate_typhoon_http_url(ConfigState& c)
{
    const QString legacy = _LEGACY_ORVANE_TYPHOON_HTTP;
    // take() removes the old entry as it reads it, so a second run finds nothing to move. The old
    // value replaces one already stored under the new URL.
    if (auto v = c.enabled_sources.take(legacy)) {
        c.enabled_sources.set(NERITH_TYPHOON_HTTP, *v);
        log_info(QStringLiteral("已迁移台风 HTTP：%1 → %2").arg(legacy, NERITH_TYPHOON_HTTP));
    }
    // The period may outlive the switch (periods load after the switches).
    if (auto p = c.http_poll_intervals.take(legacy))
        c.http_poll_intervals.set(NERITH_TYPHOON_HTTP, *p);
}

void migrate_openquake_ws_url(ConfigState& c)
{
    if (auto v = c.enabled_sources.take(OPENQUAKE_WS_ALL_URL_LEGACY)) {
        // Where both keys exist the result is on if either was on: new on with legacy off stays
        // on, new off with legacy on becomes on.
        if (!c.enabled_sources.contains(OPENQUAKE_WS_ALL_URL) || *v)
            c.enabled_sources.set(OPENQUAKE_WS_ALL_URL, *v);
        log_info(QStringLiteral("已迁移 PancakesAPI WebSocket：%1 → %2")
                     .arg(OPENQUAKE_WS_ALL_URL_LEGACY, OPENQUAKE_WS_ALL_URL));
    }
}

// The two old URLs are dropped without carrying their values over. The aggregate URL that replaces
// them starts switched off with its default period, unless it already has entries.
void migrate_p2pquake_http_keys(ConfigState& c)
{
    for (const QString& legacy : { legacy_p2p_history_url(), legacy_p2p_tsunami_url() }) {
        c.enabled_sources.remove(legacy);
        c.http_poll_intervals.remove(legacy);
    }
    c.enabled_sources.set_if_missing(P2PQUAKE_HISTORY_AGGREGATE_URL, false);
    c.http_poll_intervals.set_if_missing(
        P2PQUAKE_HISTORY_AGGREGATE_URL, default_poll(P2PQUAKE_HISTORY_AGGREGATE_URL));
}

void sync_p2pquake_http_with_wss(ConfigState& c)
{
    migrate_p2pquake_http_keys(c);
    // Live over the WebSocket; the history is fetched once at start-up instead.
    for (const auto& key : P2PQUAKE_HTTP_SOURCE_KEYS)
        c.enabled_sources.set(key, false);
}

void remove_legacy_orvane_aqi(ConfigState& c)
{
    // The |= below evaluates its right side each time, so every match is removed even after the
    // flag is set; || would stop after the first. One log line then covers both tables.
    bool removed = false;
    for (const QString& key : c.enabled_sources.keys())
        if (key.contains(QLatin1String("aqi.php"), Qt::CaseInsensitive))
            removed |= c.enabled_sources.remove(key);
    for (const QString& key : c.http_poll_intervals.keys())
        if (key.contains(QLatin1String("aqi.php"), Qt::CaseInsensitive))
            removed |= c.http_poll_intervals.remove(key);
    if (removed)
        log_info(QStringLiteral("已移除遗留的 Orvane 空气质量（aqi.php）HTTP 数据源配置"));
}

// Converts an old direct HTTP switch into a Nerith logical key, e.g. an enabled URL on
// earthquake.usgs.gov into the prefix plus "usgs". The first matching row decides.
void migrate_legacy_http_to_nerith_logical_keys(ConfigState& c)
{
    bool moved = false;
    for (const QString& key : c.enabled_sources.keys()) {
        if (!starts_with_http(key))
            continue;
        const QString k = key.toLower();
        for (const auto& row : legacy_http_to_nerith_logical_map()) {
            if (!k.contains(QLatin1String(row.host)))
                continue;
            // A switch that is off carries no choice worth moving; it stays in the table for
            // purge_obsolete_intl_http_config to handle.
            if (c.enabled_sources.on(key)) {
                c.enabled_sources.remove(key);
                c.enabled_sources.set(NERITH_LOGICAL_PREFIX + QLatin1String(row.short_name), true);
                moved = true;
            }
            break;
        }
    }
    if (moved)
        log_info(QStringLiteral("已将遗留国际 HTTP 开关键迁移为 Nerith Project 解析开关"));
}

void migrate_nerith_logical_keys_to_parse_flags(ConfigState& c)
{
    for (const auto& row : NERITH_SHORT_TO_PARSE_FLAG) {
        // The logical key disappears either way, but only an enabled one touches the parse flag. A
        // key that is off does not clear a flag already set in the message section.
        auto v = c.enabled_sources.take(NERITH_LOGICAL_PREFIX + row.first);
        if (v && *v)
            set_section_field(c.message_config, row.second, true);
    }
    // An enabled master is put back, while one that is off vanishes here;
    // ensure_nerith_source_defaults adds it again as off.
    auto master = c.enabled_sources.take(NERITH_MASTER_KEY);
    if (master && *master)
        c.enabled_sources.set(NERITH_MASTER_KEY, true);
}

void purge_obsolete_intl_http_config(ConfigState& c)
{
    // Kept hosts win over retired ones: a key naming both survives, because this list is tested
    // first.
    const QStringList kept { p2pquake_host(), orvane_api_host(), eqsc_host(), nerith_primary_domain() };
    QStringList retired = retired_official_hosts();
    for (const auto& row : legacy_http_to_nerith_logical_map())
        retired << domain_of(QLatin1String(row.host));
    auto contains_any = [](const QString& k, const QStringList& hosts) {
        // An empty host is skipped since it would count as contained in every key.
        for (const auto& h : hosts)
            if (!h.isEmpty() && k.contains(h))
                return true;
        return false;
    };
    bool removed = false;
    for (const QString& key : c.enabled_sources.keys()) {
        if (!starts_with_http(key))
            continue;
        const QString k = key.toLower();
        if (contains_any(k, kept))
            continue;
        if (contains_any(k, retired))
            removed |= c.enabled_sources.remove(key);
    }
    // Stricter than for the switches: an HTTP period goes unless its URL names a kept host,
    // retired or not. In apply_default_rules the listed periods are filled in again afterwards.
    for (const QString& key : c.http_poll_intervals.keys()) {
        if (starts_with_http(key) && !contains_any(key.toLower(), kept))
            removed |= c.http_poll_intervals.remove(key);
    }
    if (removed)
        log_info(QStringLiteral("已清理遗留国际 HTTP 数据源配置项"));
}

// The order carries the saved choice along: old URLs become logical keys, logical keys become
// parse flags, and only then does the purge delete what is left. Purging first would lose switches
// that were still on.
void ensure_nerith_source_defaults(ConfigState& c)
{
    remove_legacy_orvane_aqi(c);
    migrate_legacy_http_to_nerith_logical_keys(c);
    migrate_nerith_logical_keys_to_parse_flags(c);
    purge_obsolete_intl_http_config(c);
    c.enabled_sources.set_if_missing(NERITH_MASTER_KEY, false);
    // The project URL is folded into the master: on turns the master on, off leaves it as it is,
    // and the URL key is gone in both cases.
    if (auto v = c.enabled_sources.take(NERITH_PROJECT_ALL_URL)) {
        if (*v)
            c.enabled_sources.set(NERITH_MASTER_KEY, true);
    }
    for (const auto& key : NERITH_SUB_SOURCE_KEYS)
        c.enabled_sources.remove(key);
}

void ensure_wolfx_source_defaults(ConfigState& c)
{
    auto& s = c.enabled_sources;
    // A missing master takes over the value of the all-feed switch, so an older configuration
    // keeps its behaviour.
    if (!s.contains(WOLFX_MASTER_KEY))
        s.set(WOLFX_MASTER_KEY, s.value(WOLFX_ALL_EEW_URL, false));
    // An enabled earthquake list needs the master, so a master that is off comes back on while
    // either list is on.
    if (s.on(WOLFX_CENC_EQLIST_URL) || s.on(WOLFX_JMA_EQLIST_URL))
        s.set(WOLFX_MASTER_KEY, true);
    // The all-feed switch mirrors the master and must be set after the step above. With the master
    // off and the CENC list on, both end up on.
    s.set(WOLFX_ALL_EEW_URL, s.on(WOLFX_MASTER_KEY));
    s.set_if_missing(WOLFX_CWA_EEW_URL, false);
    s.set_if_missing(WOLFX_CENC_EQLIST_URL, false);
    s.set_if_missing(WOLFX_JMA_EQLIST_URL, false);
}

// With neither key present Krel starts enabled; with one present the other copies it. If both
// exist they are left alone even when they differ, and build_ws_urls_ordered accepts either one.
void ensure_krel_defaults(ConfigState& c)
{
    auto& s = c.enabled_sources;
    const bool has_master = s.contains(KREL_MASTER_KEY);
    const bool has_all = s.contains(KREL_ALL_URL);
    if (!has_master && !has_all) {
        s.set(KREL_MASTER_KEY, true);
        s.set(KREL_ALL_URL, true);
        log_info(QStringLiteral("已默认开启 Krel 数据源（/all 频道）"));
    } else if (!has_master) {
        s.set(KREL_MASTER_KEY, s.on(KREL_ALL_URL));
    } else if (!has_all) {
        s.set(KREL_ALL_URL, s.on(KREL_MASTER_KEY));
    }
}

void migrate_vedad_url_keys_to_master(ConfigState& c)
{
    // Keys are gathered first and removed after the loop, because removing them here would change
    // the entries being iterated.
    QStringList all_keys;
    bool any_on = false;
    for (const auto& e : c.enabled_sources.entries()) {
        if (is_vedad_all_url(e.first)) {
            all_keys << e.first;
            any_on |= e.second;
        }
    }
    // One enabled URL is enough to turn the master on; if all were off, the master keeps its
    // value.
    if (any_on)
        c.enabled_sources.set(VEDAD_MASTER_KEY, true);
    for (const auto& k : all_keys)
        c.enabled_sources.remove(k);
}

void disable_vedad_dedicated_endpoints(ConfigState& c)
{
    auto dedicated = [](const QString& key) {
        if (!is_vedad_url(key))
            return false;
        const QString p = vedad_url_path(key);
        // Suffixes are compared, and "/ws/cea-pr" does not end in "/ws/cea", so each spelling
        // needs its own entry.
        for (const char* end : { "/ws/cenc", "/ws/cea", "/ws/cea-pr", "/ws/cea_pr", "/ws/cea_all" })
            if (p.endsWith(QLatin1String(end)))
                return true;
        return false;
    };
    for (const QString& key : c.enabled_sources.keys()) {
        if (!dedicated(key))
            continue;
        if (c.enabled_sources.on(key))
            log_info(QStringLiteral("已关闭 DuDav 专用端点（改走 /ws/all）: %1").arg(mask_token(key)));
        // Written for each match, not just enabled ones. The log masks the token because the key
        // is a full URL.
        c.enabled_sources.set(key, false);
    }
    // CEA data arrives only through /ws/all.
    for (const auto& url : VEDAD_WS_URLS)
        if (dedicated(url))
            c.enabled_sources.set(url, false);
}

// The all-endpoint switches move to the master before defaults are filled in, and dedicated
// endpoints are turned off last so that a saved "on" cannot survive.
void ensure_vedad_source_defaults(ConfigState& c)
{
    migrate_vedad_url_keys_to_master(c);
    c.enabled_sources.set_if_missing(VEDAD_MASTER_KEY, false);
    for (const auto& url : VEDAD_WS_URLS)
        c.enabled_sources.set_if_missing(url, false);
    disable_vedad_dedicated_endpoints(c);
}

void migrate_eqsc_ws_to_http_master(ConfigState& c)
{
    auto v = c.enabled_sources.take(EQSC_WS_URL);
    // Only an enabled WebSocket switch is carried over; one that is off does not turn the HTTP
    // master off.
    if (v && *v && !c.enabled_sources.on(EQSC_HTTP_MASTER)) {
        c.enabled_sources.set(EQSC_HTTP_MASTER, true);
        log_info(QStringLiteral("已将 EQSC WebSocket 开关迁移为 HTTP 总开关"));
    }
}

void disable_eqsc_ws(ConfigState& c)
{
    if (c.enabled_sources.on(EQSC_WS_URL))
        log_info(QStringLiteral("已关闭 EQSC WebSocket（改用 HTTP 轮询）"));
    c.enabled_sources.set(EQSC_WS_URL, false);
}

// Recomputes each mapped EQSC URL switch as auxiliary sources on, HTTP master on and parse flag
// set; a missing flag counts as off. Values stored under these URLs are overwritten, so a change
// has to be made in the flag or a master.
void sync_eqsc_http_from_parse_flags(ConfigState& c)
{
    const bool may_run = aux_sources_enabled(c.enabled_sources) && c.enabled_sources.on(EQSC_HTTP_MASTER);
    const Json m = section_to_json(c.message_config);
    for (const auto& row : EQSC_PARSE_FLAG_TO_URL) {
        auto it = m.find(row.first.toStdString());
        const bool flag = it != m.end() && py::truthy(*it);
        c.enabled_sources.set(row.second, may_run && flag);
    }
    disable_eqsc_ws(c);
}

void ensure_eqsc_http_defaults(ConfigState& c)
{
    // Has to come before disable_eqsc_ws, which would overwrite the old switch with false and lose
    // the choice to be migrated.
    migrate_eqsc_ws_to_http_master(c);
    disable_eqsc_ws(c);
    c.enabled_sources.set_if_missing(EQSC_HTTP_MASTER, false);
    for (const auto& key : EQSC_HTTP_SOURCE_KEYS)
        c.enabled_sources.set_if_missing(key, false);
    sync_eqsc_http_from_parse_flags(c);
}

// Fills gaps only, so saved periods stay. The custom feed has its own key and starts at 1 second.
void ensure_http_poll_interval_defaults(ConfigState& c)
{
    migrate_typhoon_http_url(c);
    for (const auto& row : DEFAULT_HTTP_POLL_INTERVALS)
        c.http_poll_intervals.set_if_missing(row.first, row.second);
    c.http_poll_intervals.set_if_missing(CUSTOM_HTTP_POLL_KEY, 1);
}

void apply_default_rules(ConfigState& c)
{
    ensure_nerith_source_defaults(c);
    ensure_wolfx_source_defaults(c);
    ensure_krel_defaults(c);
    ensure_vedad_source_defaults(c);
    ensure_eqsc_http_defaults(c);
    ensure_http_poll_interval_defaults(c);
    // Last, because earlier steps still read old keys this would delete. The old typhoon switch,
    // for example, is moved only in the poll-interval step just above.
    enforce_public_ws_sources(c);
}

QString get_vedad_host(const ConfigState& c)
{
    return normalize_vedad_host(c.ws_config.vedad_host);
}

// A blank host means the configured one. The map has the single entry "all", built with the
// trimmed token.
QMap<QString, QString> get_vedad_endpoint_urls(const ConfigState& c, const QString& host)
{
    const QString h = host.trimmed().isEmpty() ? get_vedad_host(c) : normalize_vedad_host(host);
    QMap<QString, QString> out;
    out.insert(
        QStringLiteral("all"), vedad_ws_url(QStringLiteral("all"), h, c.ws_config.vedad_token.trimmed()));
    return out;
}

bool is_custom_data_source_url(const ConfigState& c, const QString& url)
{
    const QString custom = normalize_source_url(c.custom_data_source_url);
    // Both sides are normalised before comparing, and the empty check keeps an unset custom feed
    // from matching an empty URL.
    return !custom.isEmpty() && custom == normalize_source_url(url);
}

// Tells whether the provider and the auxiliary master permit a URL; the URL's own switch is not
// consulted. The tests run from specific to general and the first match decides, so their order is
// part of the rule.
bool is_url_active_for_provider(const ConfigState& c, const QString& url, const QString& provider)
{
    const QString u = url.trimmed();
    const QString low = u.toLower();
    if (u.isEmpty())
        return false;
    // The auxiliary hosts come before the custom-feed test, so a custom URL on one of them still
    // follows the auxiliary master.
    const bool aux = aux_sources_enabled(c.enabled_sources);
    if (u == P2PQUAKE_WSS_URL || low.contains(p2pquake_host()))
        return aux;
    if (low.contains(eqsc_host()))
        return aux;
    if (low.contains(wolfx_host()) || in_list(WOLFX_VIRTUAL_SOURCE_KEYS, u) || u == WOLFX_MASTER_KEY)
        return aux;
    if (u == OPENQUAKE_WS_ALL_URL || u == OPENQUAKE_WS_ALL_URL_LEGACY || low.contains(openquake_host()))
        return aux;
    if (is_custom_data_source_url(c, u))
        return true;
    // From here to the typhoon test, feeds are allowed whichever provider is chosen.
    if (u == NOWQUAKE_CENCINT_WSS_URL || low.contains(nowquake_host()))
        return true;
    if (u == KREL_MASTER_KEY || u == KREL_ALL_URL || u == KREL_KREL_URL || u == KREL_CMT_URL
        || low.contains(KREL_API_DOMAIN->toLower()))
        return true;
    // Tested before the Orvane rejection, so a typhoon.php URL on an Orvane host is still
    // accepted.
    if (u == NERITH_TYPHOON_HTTP || u.contains(NERITH_TYPHOON_HTTP)
        || low.contains(QLatin1String("typhoon.php")))
        return true;
    if (u == ORVANE_ALL_URL || (low.contains(ORVANE_DOMAIN->toLower()) && url::host_of(low) != krel_host()))
        return false;
    // A blank argument falls back to the configured provider. What remains belongs to one
    // provider, and a URL of the other is refused.
    const QString p = normalize_data_provider(provider.trimmed().isEmpty() ? c.data_provider : provider);
    if (p == QLatin1String("vedad"))
        return u == VEDAD_MASTER_KEY || is_vedad_all_url(u);
    if (p == QLatin1String("nerith"))
        return u == NERITH_MASTER_KEY || u == NERITH_PROJECT_ALL_URL || is_nerith_project_url(u);
    return false;
}

// Returns the WebSocket URLs to open, in the order they are added below. The OpenQuake migration
// precedes the whitelist so that its old key is read before it can be dropped, and the Vedad URLs
// are folded into the master before that master is read.
QStringList build_ws_urls_ordered(ConfigState& c)
{
    disable_legacy_orvane_master(c);
    cleanup_invalid_orvane_ws_sources(c);
    migrate_openquake_ws_url(c);
    enforce_public_ws_sources(c);
    disable_vedad_dedicated_endpoints(c);
    migrate_vedad_url_keys_to_master(c);

    const auto& s = c.enabled_sources;
    const QString provider = normalize_data_provider(c.data_provider);
    QStringList candidates;
    // Skips empty and repeated URLs, so each endpoint appears once, at its first position.
    auto add = [&candidates](const QString& u) {
        if (!u.isEmpty() && !candidates.contains(u))
            candidates << u;
    };
    // The main feeds exclude each other: with Vedad chosen the Nerith feed is not considered, even
    // if Vedad is off.
    if (provider == QLatin1String("vedad")) {
        if (is_vedad_all_enabled(s))
            add(get_vedad_endpoint_urls(c).value(QStringLiteral("all")));
    } else if (any_nerith_source_enabled(c.data_provider, c.enabled_sources, c.message_config)) {
        add(NERITH_PROJECT_ALL_URL);
    }
    if (aux_sources_enabled(s)) {
        if (wolfx_master_enabled(s))
            add(WOLFX_ALL_EEW_URL);
        if (s.on(WOLFX_CWA_EEW_URL))
            add(WOLFX_CWA_EEW_URL);
        if (s.on(P2PQUAKE_WSS_URL))
            add(P2PQUAKE_WSS_URL);
        if (s.on(OPENQUAKE_WS_ALL_URL))
            add(OPENQUAKE_WS_ALL_URL);
    }
    if (s.on(NOWQUAKE_CENCINT_WSS_URL))
        add(NOWQUAKE_CENCINT_WSS_URL);
    // Either Krel switch is enough, but at least one of its two parse flags must be on as well;
    // both count as on when unset. With both off there is no use in connecting.
    if ((s.on(KREL_MASTER_KEY) || s.on(KREL_ALL_URL))
        && (msg_flag(c, QStringLiteral("krel_parse_krel"), true)
            || msg_flag(c, QStringLiteral("krel_parse_krel_cmt"), true)))
        add(KREL_ALL_URL);

    QStringList out;
    // A last pass through the provider rules, so a candidate added above still has to be permitted
    // for the chosen provider.
    for (const auto& u : candidates) {
        if (is_vedad_dedicated_endpoint(u))
            continue;
        if (!is_url_active_for_provider(c, u, provider))
            continue;
        out << u;
    }
    return out;
}

int get_http_poll_interval(const ConfigState& c, const QString& url)
{
    // The custom feed's period is stored under a fixed key instead of its URL, so it survives a
    // change of URL. Other URLs use their saved period, then the default; a saved 0 comes out as
    // 1.
    if (!c.custom_data_source_url.isEmpty() && url == c.custom_data_source_url) {
        const auto p = c.http_poll_intervals.get(CUSTOM_HTTP_POLL_KEY);
        return static_cast<int>(clamp_poll_seconds(p ? *p : qint64(1)));
    }
    if (auto p = c.http_poll_intervals.get(url))
        return static_cast<int>(clamp_poll_seconds(*p));
    return static_cast<int>(clamp_poll_seconds(default_poll(url)));
}

qint64 clamp_poll_seconds(qint64 seconds)
{
    return std::clamp<qint64>(seconds, 1, kMaxPollPeriodSeconds);
}

qint64 clamp_poll_seconds(double seconds)
{
    // The negated comparison also catches NaN, for which every ordering test is false.
    if (!(seconds >= 1.0)) // NaN too
        return 1;
    // Checked before the conversion, since converting a double outside the integer's range is
    // undefined. Fractions are cut, so 2.9 gives 2.
    if (seconds >= double(kMaxPollPeriodSeconds))
        return kMaxPollPeriodSeconds;
    return static_cast<qint64>(std::trunc(seconds));
}

// Accepts numbers, booleans and numeric strings and clamps them: " 5.7 " gives 5, and false
// becomes 0 and then 1. Null, arrays, objects and unreadable text give nullopt, which leaves the
// choice of a fallback to the caller.
std::optional<qint64> poll_seconds_from_json(const Json& value)
{
    // Unsigned values are compared before any signed cast; one above the signed range could turn
    // negative and be clamped to 1 instead of the maximum.
    if (value.is_number_unsigned()) {
        const quint64 u = value.get<quint64>();
        return u >= quint64(kMaxPollPeriodSeconds) ? kMaxPollPeriodSeconds : clamp_poll_seconds(qint64(u));
    }
    if (value.is_number_integer())
        return clamp_poll_seconds(value.get<qint64>());
    double v = 0;
    if (value.is_number()) {
        v = value.get<double>();
    } else if (value.is_boolean()) {
        v = value.get<bool>() ? 1 : 0;
    } else if (value.is_string()) {
        bool ok = false;
        v = QString::fromStdString(value.get<std::string>()).trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Text such as "inf" or "nan" can parse as a double, so it is rejected here rather than
    // clamped to a limit.
    if (!std::isfinite(v))
        return std::nullopt;
    return clamp_poll_seconds(v);
}

}
