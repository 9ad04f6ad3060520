#pragma once

// Every data source the program knows: providers, endpoint constants, switch
// keys, the Nerith sub-source table, default poll periods and the predicates
// that decide what is connected and shown.
//
// Constants that contain a service host are `Lazy` values built from the host
// table (config/endpoints.h) on first use, so a deployment's endpoints.json is
// honoured everywhere; they read like QString / QStringList constants.

#include "config/config_sections.h"
#include "config/endpoints.h"
#include "config/nerith_endpoint.h"

#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <optional>

namespace velmora {

using TextPairs = QVector<QPair<QString, QString>>;

// ---- version and fixed texts ---------------------------------------------------

inline const QString APP_VERSION = QStringLiteral("2.9.5");
extern const Lazy<QString> AUTO_UPDATE_MANIFEST_URL_DEFAULT;
// Manifest location of the former update host; a setting that still points
// there is moved to the current default.
QString retired_update_manifest_location();
inline const QStringList CHANGELOG_TEXT = {
    QStringLiteral("版本 2.9.5"),
    QStringLiteral("1、Nerith Project 主/备服务器状态名称与双卡片显示修复"),
    QStringLiteral("2、主备切换时连接任务键保持稳定，避免状态页分裂"),
    QStringLiteral("3、移除 NRCAN（加拿大自然资源部）速报"),
    QStringLiteral("4、主备主机变化时强制重启 Nerith 连接"),
};
inline const QStringList APP_DECLARATION_TEXT = {
    QStringLiteral("本软件依托第三方接口获取数据，内容时效性、准确性不作保证"),
    QStringLiteral("所有参考内容仅作娱乐查阅使用，官方公告为最终标准！"),
    QStringLiteral("严禁盗用、转载及各类商业化牟利使用！"),
    QStringLiteral("本软件为免费开源软件，严禁任何形式的收费行为！"),
};

// ---- providers --------------------------------------------------------------------

inline const QString DATA_PROVIDER_NERITH = QStringLiteral("nerith");
inline const QString DATA_PROVIDER_VEDAD = QStringLiteral("vedad");
inline const QStringList DATA_PROVIDERS = { QStringLiteral("vedad"), QStringLiteral("nerith") };
inline const QString DATA_PROVIDER_ORVANE = QStringLiteral("orvane");
inline const QString DATA_PROVIDER_OFFICIAL = QStringLiteral("official");

// Trimmed, lower case; "vedad" stays, everything else is "nerith".
QString normalize_data_provider(const QString& value);

// ---- hosts --------------------------------------------------------------------------

extern const Lazy<QString> VEDAD_HOST_PRIMARY;
extern const Lazy<QString> VEDAD_HOST_BACKUP;
extern const Lazy<QStringList> VEDAD_HOSTS;
extern const Lazy<QString> NERITH_API_HOST_PRIMARY;
extern const Lazy<QString> NERITH_API_HOST_BACKUP;
// Domain of the primary API host (old switch keys on it are cleaned up at load).
extern const Lazy<QString> NERITH_API_PRIMARY_DOMAIN;
extern const Lazy<QStringList> NERITH_API_HOSTS;
extern const Lazy<QString> NERITH_AUTH_HOST_PRIMARY;
extern const Lazy<QString> NERITH_AUTH_HOST_BACKUP;
// Domain shared by the backup API host and its sign-in host.
extern const Lazy<QString> NERITH_BACKUP_DOMAIN;
extern const Lazy<QString> NERITH_AUTH_ACCESS_URL_PRIMARY;
extern const Lazy<QString> NERITH_AUTH_ACCESS_URL_BACKUP;
extern const Lazy<QString> NERITH_REFRESH_URL;
extern const Lazy<QString> KREL_API_DOMAIN;
extern const Lazy<QString> ORVANE_DOMAIN;
extern const Lazy<QString> ORVANE_WS_HOST;
extern const Lazy<QString> ORVANE_API_HOST;
extern const Lazy<QString> P2PQUAKE_HOST;
extern const Lazy<QString> WOLFX_HOST;
extern const Lazy<QString> NOWQUAKE_HOST;
extern const Lazy<QString> OPENQUAKE_HOST;
extern const Lazy<QString> EQSC_HOST;
// https on the EQSC host, no trailing "/" (token and detail requests append paths).
extern const Lazy<QString> EQSC_BASE_URL;

// ---- endpoint constants ------------------------------------------------------------

// WebSocket URL of a path on the retired feed's WebSocket host.
QString orvane_ws_url(const QString& path);

extern const Lazy<QString> ORVANE_ALL_URL;
extern const Lazy<QStringList> ORVANE_ALL_URLS;
extern const Lazy<QString> KREL_ALL_URL;
extern const Lazy<QString> KREL_KREL_URL;
extern const Lazy<QString> KREL_CMT_URL;
extern const Lazy<QString> KREL_DOCS_URL;
extern const Lazy<QStringList> VEDAD_WS_URLS;
extern const Lazy<QString> P2PQUAKE_WSS_URL;
extern const Lazy<QString> P2PQUAKE_HISTORY_AGGREGATE_URL;
extern const Lazy<QStringList> P2PQUAKE_HTTP_SOURCE_KEYS;
extern const Lazy<QString> WOLFX_ALL_EEW_URL;
extern const Lazy<QString> WOLFX_CWA_EEW_URL;
extern const Lazy<QString> WOLFX_CENC_EQLIST_URL;
extern const Lazy<QString> WOLFX_JMA_EQLIST_URL;
extern const Lazy<QStringList> WOLFX_VIRTUAL_SOURCE_KEYS;
extern const Lazy<QString> NOWQUAKE_CENCINT_WSS_URL;
extern const Lazy<QString> OPENQUAKE_WS_ALL_URL;
extern const Lazy<QString> OPENQUAKE_WS_ALL_URL_LEGACY;
extern const Lazy<QString> EQSC_HTTP_MASTER;
extern const Lazy<QString> EQSC_WS_URL;
extern const Lazy<QString> NERITH_PROJECT_ALL_URL;
extern const Lazy<QString> NERITH_TYPHOON_HTTP;
extern const Lazy<QStringList> NERITH_TYPHOON_HTTP_KEYS;
extern const Lazy<QString> _LEGACY_ORVANE_TYPHOON_HTTP;

// The eleven EQSC lists.
extern const Lazy<QString> EQSC_JMA_EEW_HTTP;
extern const Lazy<QString> EQSC_JMA_REPORT_HTTP;
extern const Lazy<QString> EQSC_JMA_TSUNAMI_HTTP;
extern const Lazy<QString> EQSC_CENC_HTTP;
extern const Lazy<QString> EQSC_CENC_IR_HTTP;
extern const Lazy<QString> EQSC_CWA_HTTP;
extern const Lazy<QString> EQSC_HKO_HTTP;
extern const Lazy<QString> EQSC_USGS_HTTP;
extern const Lazy<QString> EQSC_EMSC_HTTP;
extern const Lazy<QString> EQSC_TYPHOON_HTTP;
extern const Lazy<QString> EQSC_VOLCANO_HTTP;
extern const Lazy<QStringList> EQSC_HTTP_SOURCE_KEYS;
// URL -> scope asked of the token service, in list order.
extern const Lazy<TextPairs> EQSC_HTTP_URL_TO_SCOPE;
// Switch name -> URL, in list order.
extern const Lazy<TextPairs> EQSC_PARSE_FLAG_TO_URL;
// URL -> source name ("eqsc_jma_eew" ...), in list order.
extern const Lazy<TextPairs> EQSC_HTTP_URL_TO_NAME;

// The HTTP keys `enabled_sources` may hold (14, in order).
extern const Lazy<QStringList> ALL_KNOWN_HTTP_SOURCE_KEYS;
// Default poll period in seconds per HTTP URL, in order.
extern const Lazy<QVector<QPair<QString, int>>> DEFAULT_HTTP_POLL_INTERVALS;

// ---- logical source keys ------------------------------------------------------------

inline const QString NERITH_MASTER_KEY = QStringLiteral("nerith://master");
inline const QString NERITH_LOGICAL_PREFIX = QStringLiteral("nerith://");
inline const QString VEDAD_MASTER_KEY = QStringLiteral("vedad://all");
inline const QString KREL_MASTER_KEY = QStringLiteral("krel://master");
inline const QString WOLFX_MASTER_KEY = QStringLiteral("wolfx://master");
inline const QString AUX_SOURCES_MASTER_KEY = QStringLiteral("aux://master");

// ---- Nerith sub-sources ------------------------------------------------------------------

// (short name, switch caption), the 52 sub-sources in order.
extern const Lazy<TextPairs> NERITH_SUB_SOURCE_SPECS;
// "nerith://<short>" -> internal source type, in order.
extern const Lazy<TextPairs> NERITH_LOGICAL_TO_INTERNAL;
extern const Lazy<QStringList> NERITH_SUB_SOURCE_KEYS;
// short name -> switch name, in order.
extern const Lazy<TextPairs> NERITH_SHORT_TO_PARSE_FLAG;
// internal source type -> switch name, in order.
extern const Lazy<TextPairs> NERITH_INTERNAL_TO_PARSE_FLAG;

QString nerith_logical_key(const QString& short_name);
QString nerith_short_to_internal(const QString& short_name);
// Switch of an internal source type (exact match); nothing when it has none.
std::optional<QString> nerith_parse_flag_for_internal(const QString& internal);
bool is_nerith_project_url(const QString& url);
bool is_nerith_logical_key(const QString& key);

// ---- DuDav --------------------------------------------------------------------------------

QString normalize_vedad_host(const QString& value);
// wss URL of a DuDav channel; a non-blank token is added percent-encoded.
QString vedad_ws_url(const QString& path, const QString& host = QString(), const QString& token = QString());
QStringList all_vedad_ws_urls();
bool is_vedad_url(const QString& url);
QString vedad_url_path(const QString& url);
bool is_vedad_all_url(const QString& url);
bool is_vedad_dedicated_endpoint(const QString& url);
bool is_vedad_cea_endpoint(const QString& url);
bool is_vedad_cea_all_endpoint(const QString& url);
bool is_vedad_cea_split_endpoint(const QString& url);

// ---- switch predicates ----------------------------------------------------------------------
// `Switches` is any ordered map of key -> bool with value(key, fallback),
// contains(key) and keys() (the configuration's switch map, or a QMap).

template <class Switches> bool switch_on(const Switches& s, const QString& key)
{
    return s.contains(key) && s.value(key, false);
}

template <class Switches> bool is_vedad_all_enabled(const Switches& s)
{
    if (switch_on(s, VEDAD_MASTER_KEY))
        return true;
    for (const QString& key : s.keys()) {
        if (is_vedad_all_url(key) && switch_on(s, key))
            return true;
    }
    return false;
}

// Trimmed, without trailing "/".
QString normalize_source_url(const QString& url);
bool is_custom_data_source_url(const QString& url, const QString& custom_data_source_url);

// Whether the business messages of a WebSocket URL are processed.
template <class Switches>
bool is_ws_url_enabled(const Switches& s, const QString& url, const QString& custom_data_source_url)
{
    if (is_custom_data_source_url(url, custom_data_source_url))
        return true;
    if (s.contains(url))
        return s.value(url, false);
    const QString norm = normalize_source_url(url);
    for (const QString& key : s.keys()) {
        if (normalize_source_url(key) == norm)
            return s.value(key, false);
    }
    return true;
}

template <class Switches> bool aux_sources_enabled(const Switches& s)
{
    return !s.contains(AUX_SOURCES_MASTER_KEY) || s.value(AUX_SOURCES_MASTER_KEY, false);
}

template <class Switches> bool wolfx_master_enabled(const Switches& s)
{
    return switch_on(s, WOLFX_MASTER_KEY) || switch_on(s, WOLFX_ALL_EEW_URL.get());
}

template <class Switches> bool openquake_master_enabled(const Switches& s)
{
    return aux_sources_enabled(s) && switch_on(s, OPENQUAKE_WS_ALL_URL.get());
}

template <class Switches> bool p2pquake_master_enabled(const Switches& s)
{
    return switch_on(s, P2PQUAKE_WSS_URL.get());
}

// Whether the Nerith link is to be opened.
template <class Switches>
bool any_nerith_source_enabled(const QString& data_provider, const Switches& s, const MessageConfig& mc)
{
    if (normalize_data_provider(data_provider) != DATA_PROVIDER_NERITH || !switch_on(s, NERITH_MASTER_KEY))
        return false;
    for (const auto& pair : NERITH_SHORT_TO_PARSE_FLAG) {
        if (mc.bool_field(pair.second).value_or(true))
            return true;
    }
    return false;
}

// Whether records of one Nerith sub-source are taken.
template <class Switches>
bool nerith_internal_enabled(
    const QString& data_provider, const Switches& s, const MessageConfig& mc, const QString& internal)
{
    if (normalize_data_provider(data_provider) != DATA_PROVIDER_NERITH || !switch_on(s, NERITH_MASTER_KEY))
        return false;
    const auto flag = nerith_parse_flag_for_internal(internal);
    if (!flag)
        return false;
    return mc.bool_field(*flag).value_or(true);
}

// ---- mutual exclusion of parse switches -----------------------------------------------------

// weather-warning source -> its switch, in order of preference.
extern const Lazy<TextPairs> WEATHER_SOURCE_FLAGS;
inline const QStringList MAIN_JMA_REPORT_PARSE_FLAGS
    = { QStringLiteral("nerith_parse_jma"), QStringLiteral("vedad_parse_jma") };
inline const QString P2P_JMA_REPORT_PARSE_FLAG = QStringLiteral("p2pquake_parse_551");

QString active_weather_source(const MessageConfig& mc);
// Keeps at most one weather-warning switch on (`prefer` wins among those on);
// returns the kept source or "".
QString enforce_weather_source_mutex(MessageConfig& mc, const QString& prefer = QString());
// Which weather-warning source a parsed record comes from; nothing when none.
std::optional<QString> weather_provider_for_parsed(const QVariantMap& parsed);
bool main_jma_report_enabled(const MessageConfig& mc);
bool p2p_jma_report_enabled(const MessageConfig& mc);
// One source of JMA earthquake information; the main provider wins.
// Returns "", "p2p" or "main".
QString enforce_jma_report_mutex(MessageConfig& mc);

}
