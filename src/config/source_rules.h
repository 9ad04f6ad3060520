#pragma once

#include "config/config_state.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <limits>
#include <optional>

// The rules that bring the source switches into their current form. Each pass
// works on a ConfigState in place; the configuration object runs them in the
// orders of a load, the defaults, a preset and normalize_enabled_sources.
namespace velmora::source_rules {

// Key tests.
bool is_websocket_url(const QString& key);
bool is_orvane_individual_url(const QString& key);
const QStringList& allowed_logical_source_keys();
const QStringList& allowed_public_ws_urls();
bool is_persisted_source_key(const QString& key);
SourceSwitches get_persisted_enabled_sources(const SourceSwitches& switches);

// The defaults of a first start (before the passes run).
SourceSwitches default_enabled_sources();

// Passes.
QStringList enforce_public_ws_sources(ConfigState& c);
void cleanup_invalid_orvane_ws_sources(ConfigState& c);
void disable_legacy_orvane_master(ConfigState& c);
void migrate_typhoon_http_url(ConfigState& c);
void migrate_openquake_ws_url(ConfigState& c);
void migrate_p2pquake_http_keys(ConfigState& c);
void sync_p2pquake_http_with_wss(ConfigState& c);
void remove_legacy_orvane_aqi(ConfigState& c);
void migrate_legacy_http_to_nerith_logical_keys(ConfigState& c);
void migrate_nerith_logical_keys_to_parse_flags(ConfigState& c);
void purge_obsolete_intl_http_config(ConfigState& c);
void ensure_nerith_source_defaults(ConfigState& c);
void ensure_wolfx_source_defaults(ConfigState& c);
void ensure_krel_defaults(ConfigState& c);
void migrate_vedad_url_keys_to_master(ConfigState& c);
void ensure_vedad_source_defaults(ConfigState& c);
void disable_vedad_dedicated_endpoints(ConfigState& c);
void migrate_eqsc_ws_to_http_master(ConfigState& c);
void ensure_eqsc_http_defaults(ConfigState& c);
void sync_eqsc_http_from_parse_flags(ConfigState& c);
void disable_eqsc_ws(ConfigState& c);
void ensure_http_poll_interval_defaults(ConfigState& c);

// Rules of the defaults (after the default switch set is in place).
void apply_default_rules(ConfigState& c);

// The WebSocket URLs to open, in order; runs its clean-up passes first.
QStringList build_ws_urls_ordered(ConfigState& c);

// Queries.
QString get_vedad_host(const ConfigState& c);
QMap<QString, QString> get_vedad_endpoint_urls(const ConfigState& c, const QString& host = {});
bool is_custom_data_source_url(const ConfigState& c, const QString& url);
bool is_url_active_for_provider(const ConfigState& c, const QString& url, const QString& provider = {});
int get_http_poll_interval(const ConfigState& c, const QString& url);

// Poll periods are whole seconds from 1 up to what an int holds (the pollers
// count in int seconds and 64-bit milliseconds); anything outside clamps.
inline constexpr qint64 kMaxPollPeriodSeconds = std::numeric_limits<int>::max();
qint64 clamp_poll_seconds(qint64 seconds);
// A fraction is cut toward zero; the range is checked before any cast.
qint64 clamp_poll_seconds(double seconds);
// A period as the settings file or a preset writes it: a number, a boolean or
// a numeric text. Empty for anything else, NaN and infinities included.
std::optional<qint64> poll_seconds_from_json(const Json& value);

// Source key or URL as shown in a log line: a token query value is masked.
QString mask_token(const QString& url);

// Hosts of feeds that old versions polled directly, matched in legacy keys only.
struct LegacyHostRow
{
    const char* short_name;
    const char* host;
};
const std::vector<LegacyHostRow>& legacy_http_to_nerith_logical_map();

}
