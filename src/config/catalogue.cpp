/*
 * Builds the addresses, ordered key lists and lookup tables of the data sources, classifies URLs
 * and keys against them, and settles conflicts between parse switches. The constants are lambdas
 * inside Lazy, so a host is read from endpoints when a value is first asked for, and one constant
 * can be built from another. Two tables feed most of the others: the EQSC rows and the Nerith
 * sub-source specs, whose order carries over to each list derived from them. URL strings double as
 * switch and lookup keys, so editing a path or query also changes a key. Apart from the two mutex
 * functions, which write to the MessageConfig they are given, the functions only read and return
 * values.
 */
#include "config/catalogue.h"

#include "base/pycompat.h"
#include "base/url_utils.h"
#include "record/record_keys.h"

#include <QUrl>

namespace velmora {

namespace {

// Shared builder for the WebSocket constants. default_port goes to endpoints::ws_url unchanged;
// EQSC_WS_URL is the one constant that supplies its own. The path must be plain ASCII or Latin-1
// with its leading slash, because the conversion is fromLatin1.
QString ws(Service s, const char* path, int default_port = -1)
{
    return endpoints::ws_url(s, QString::fromLatin1(path), default_port);
}

// HTTP counterpart of ws(). An empty path is allowed and is how EQSC_BASE_URL gets its form
// without a final slash.
QString https(Service s, const char* path)
{
    return endpoints::http_url(s, QString::fromLatin1(path));
}

} // namespace

// ---- version ---------------------------------------------------------------------

const Lazy<QString> AUTO_UPDATE_MANIFEST_URL_DEFAULT { [] {
    return https(Service::Update, "/orvane/velmora/releases/latest/download/manifest.json");
} };

// Joined from the host text and a path without going through http_url, unlike the current default
// above, so the two strings are not built the same way and should not be compared as if they were.
QString retired_update_manifest_location()
{
    return endpoints::host(Service::UpdateRetired) + QStringLiteral("/velmora-update/manifest.json");
}

QString auto_update_manifest_url_default()
{
    return AUTO_UPDATE_MANIFEST_URL_DEFAULT;
}

// ---- providers -----------------------------------------------------------------------

QString normalize_data_provider(const QString& value)
{
    // Blank or unknown text falls to Nerith, so the Nerith predicates in the header treat an
    // unrecognised provider setting as Nerith chosen. For example " VEDAD " gives "vedad" and ""
    // gives "nerith".
    return value.trimmed().toLower() == DATA_PROVIDER_VEDAD ? DATA_PROVIDER_VEDAD : DATA_PROVIDER_NERITH;
}

// ---- hosts --------------------------------------------------------------------------------

const Lazy<QString> VEDAD_HOST_PRIMARY { [] { return endpoints::host(Service::VedadPrimary); } };
const Lazy<QString> VEDAD_HOST_BACKUP { [] { return endpoints::host(Service::VedadBackup); } };
// Primary stays first: normalize_vedad_host tries the hosts in this order.
const Lazy<QStringList> VEDAD_HOSTS { [] { return QStringList { VEDAD_HOST_PRIMARY, VEDAD_HOST_BACKUP }; } };
const Lazy<QString> NERITH_API_HOST_PRIMARY { [] { return endpoints::host(Service::NerithApiPrimary); } };
const Lazy<QString> NERITH_API_HOST_BACKUP { [] { return endpoints::host(Service::NerithApiBackup); } };
const Lazy<QString> NERITH_API_PRIMARY_DOMAIN { [] { return endpoints::domain(Service::NerithApiPrimary); } };
const Lazy<QStringList> NERITH_API_HOSTS { [] {
    return QStringList { NERITH_API_HOST_PRIMARY, NERITH_API_HOST_BACKUP };
} };
const Lazy<QString> NERITH_AUTH_HOST_PRIMARY { [] { return endpoints::host(Service::NerithAuthPrimary); } };
const Lazy<QString> NERITH_AUTH_HOST_BACKUP { [] { return endpoints::host(Service::NerithAuthBackup); } };
const Lazy<QString> NERITH_BACKUP_DOMAIN { [] { return endpoints::domain(Service::NerithApiBackup); } };
const Lazy<QString> NERITH_AUTH_ACCESS_URL_PRIMARY { [] {
    return https(Service::NerithAuthPrimary, "/api/access");
} };
const Lazy<QString> NERITH_AUTH_ACCESS_URL_BACKUP { [] {
    return https(Service::NerithAuthBackup, "/api/access");
} };
const Lazy<QString> NERITH_REFRESH_URL { [] { return https(Service::NerithAuthPrimary, "/api/refresh"); } };
const Lazy<QString> KREL_API_DOMAIN { [] { return endpoints::host(Service::Krel); } };
const Lazy<QString> ORVANE_DOMAIN { [] { return endpoints::domain(Service::OrvaneWs); } };
const Lazy<QString> ORVANE_WS_HOST { [] { return endpoints::host(Service::OrvaneWs); } };
const Lazy<QString> ORVANE_API_HOST { [] { return endpoints::host(Service::OrvaneApi); } };
const Lazy<QString> P2PQUAKE_HOST { [] { return endpoints::host(Service::P2PQuake); } };
const Lazy<QString> WOLFX_HOST { [] { return endpoints::host(Service::Wolfx); } };
const Lazy<QString> NOWQUAKE_HOST { [] { return endpoints::host(Service::Nowquake); } };
const Lazy<QString> OPENQUAKE_HOST { [] { return endpoints::host(Service::Pancakes); } };
const Lazy<QString> EQSC_HOST { [] { return endpoints::host(Service::Eqsc); } };
// Differs from EQSC_HTTP_MASTER, which is built with the path "/". The two strings are not
// interchangeable as keys or as a prefix for appended paths.
const Lazy<QString> EQSC_BASE_URL { [] { return https(Service::Eqsc, ""); } };

QString vedad_host_primary_default()
{
    return VEDAD_HOST_PRIMARY;
}

// ---- endpoint constants ------------------------------------------------------------------

QString orvane_ws_url(const QString& path)
{
    // The slash is added here, so callers pass the bare name: "all" becomes the path "/all".
    return endpoints::ws_url(Service::OrvaneWs, QLatin1Char('/') + path);
}

const Lazy<QString> ORVANE_ALL_URL { [] { return orvane_ws_url(QStringLiteral("all")); } };
const Lazy<QStringList> ORVANE_ALL_URLS { [] { return QStringList { ORVANE_ALL_URL }; } };
const Lazy<QString> KREL_ALL_URL { [] { return ws(Service::Krel, "/all"); } };
const Lazy<QString> KREL_KREL_URL { [] { return ws(Service::Krel, "/krel"); } };
const Lazy<QString> KREL_CMT_URL { [] { return ws(Service::Krel, "/krel-cmt"); } };
const Lazy<QString> KREL_DOCS_URL { [] { return https(Service::Krel, "/"); } };
// Two hosts times five paths gives ten URLs, the five of the primary host first. The order is the
// nesting of the loops, host outside and path inside.
const Lazy<QStringList> VEDAD_WS_URLS { [] {
    QStringList urls;
    for (Service host : { Service::VedadPrimary, Service::VedadBackup }) {
        for (const char* path : { "/ws/all", "/ws/cenc", "/ws/cea", "/ws/cea-pr", "/ws/cea_all" })
            urls << ws(host, path);
    }
    return urls;
} };
const Lazy<QString> P2PQUAKE_WSS_URL { [] { return ws(Service::P2PQuake, "/v2/ws"); } };
// One request asks for both codes, so a single key, switch and poll period cover them. The query
// is part of the key: changing the limit here changes the string that stored settings are matched
// against.
const Lazy<QString> P2PQUAKE_HISTORY_AGGREGATE_URL { [] {
    return https(Service::P2PQuake, "/v2/history?codes=551&codes=552&limit=10");
} };
const Lazy<QStringList> P2PQUAKE_HTTP_SOURCE_KEYS { [] {
    return QStringList { P2PQUAKE_HISTORY_AGGREGATE_URL };
} };
const Lazy<QString> WOLFX_ALL_EEW_URL { [] { return ws(Service::Wolfx, "/all_eew"); } };
const Lazy<QString> WOLFX_CWA_EEW_URL { [] { return ws(Service::Wolfx, "/cwa_eew"); } };
const Lazy<QString> WOLFX_CENC_EQLIST_URL { [] { return ws(Service::Wolfx, "/cenc_eqlist"); } };
const Lazy<QString> WOLFX_JMA_EQLIST_URL { [] { return ws(Service::Wolfx, "/jma_eqlist"); } };
const Lazy<QStringList> WOLFX_VIRTUAL_SOURCE_KEYS { [] {
    return QStringList { WOLFX_CENC_EQLIST_URL, WOLFX_JMA_EQLIST_URL };
} };
const Lazy<QString> NOWQUAKE_CENCINT_WSS_URL { [] { return ws(Service::Nowquake, "/websocket"); } };
const Lazy<QString> OPENQUAKE_WS_ALL_URL { [] { return ws(Service::Pancakes, "/api/v1/alert/ws/all"); } };
// Same host as OPENQUAKE_WS_ALL_URL with the older path. openquake_master_enabled looks up only
// the newer URL, so a switch stored under this one does not turn the source on there.
const Lazy<QString> OPENQUAKE_WS_ALL_URL_LEGACY { [] { return ws(Service::Pancakes, "/ws/all"); } };
const Lazy<QString> EQSC_HTTP_MASTER { [] { return https(Service::Eqsc, "/"); } };
const Lazy<QString> EQSC_WS_URL { [] { return ws(Service::Eqsc, "/", 50023); } };
const Lazy<QString> NERITH_PROJECT_ALL_URL { [] { return ws(Service::NerithApiPrimary, "/all"); } };
const Lazy<QString> NERITH_TYPHOON_HTTP { [] {
    return https(Service::NerithApiPrimary, "/get/typhoon.php");
} };
const Lazy<QStringList> NERITH_TYPHOON_HTTP_KEYS { [] { return QStringList { NERITH_TYPHOON_HTTP }; } };
const Lazy<QString> _LEGACY_ORVANE_TYPHOON_HTTP { [] {
    return https(Service::OrvaneApi, "/we/typhoon.php");
} };

const Lazy<QString> EQSC_JMA_EEW_HTTP { [] { return https(Service::Eqsc, "/jma_eew.json"); } };
const Lazy<QString> EQSC_JMA_REPORT_HTTP { [] { return https(Service::Eqsc, "/jma_report.json"); } };
const Lazy<QString> EQSC_JMA_TSUNAMI_HTTP { [] { return https(Service::Eqsc, "/jma_tsunami.json"); } };
// As with the other EQSC lists that have a limit, the query belongs to the key, so the poll table
// and the scope table find this entry only by the full string.
const Lazy<QString> EQSC_CENC_HTTP { [] { return https(Service::Eqsc, "/eqlistCENC.json?limit=2"); } };
const Lazy<QString> EQSC_CENC_IR_HTTP { [] {
    return https(Service::Eqsc, "/listIntensityReportCENC.json?limit=2");
} };
const Lazy<QString> EQSC_CWA_HTTP { [] { return https(Service::Eqsc, "/eqlistCWA.json?limit=2"); } };
const Lazy<QString> EQSC_HKO_HTTP { [] { return https(Service::Eqsc, "/eqlistHKO.json?limit=2"); } };
const Lazy<QString> EQSC_USGS_HTTP { [] { return https(Service::Eqsc, "/eqlistUSGS4.json?limit=2"); } };
const Lazy<QString> EQSC_EMSC_HTTP { [] { return https(Service::Eqsc, "/eqlistEMSC4.json?limit=2"); } };
const Lazy<QString> EQSC_TYPHOON_HTTP { [] { return https(Service::Eqsc, "/typhoonNMC.json"); } };
const Lazy<QString> EQSC_VOLCANO_HTTP { [] { return https(Service::Eqsc, "/volcanoJMA.json"); } };

namespace {
// The EQSC lists in order: URL, scope, name (switch "eqsc_parse_" + name).
struct EqscRow
{
    // Points at the Lazy constant instead of holding its text, so filling the table does not read
    // the host table. The URL is resolved when a derived list calls get().
    const Lazy<QString>* url;
    // Kept apart from the URL because it cannot always be cut out of the path: the USGS list is
    // fetched from eqlistUSGS4.json but its scope is eqlistUSGS.
    const char* scope;
    // Also the tail of the source name: "cenc_ir" yields the switch "eqsc_parse_cenc_ir" and the
    // name "eqsc_cenc_ir". Renaming it therefore changes both strings.
    const char* name;
};
// Single source for the four EQSC tables below, which keep this row order. A new list needs its
// URL constant and a row here. Its poll period is separate and has to be added to
// DEFAULT_HTTP_POLL_INTERVALS by hand.
const EqscRow kEqscRows[] = {
    { &EQSC_JMA_EEW_HTTP, "jma_eew", "jma_eew" },
    { &EQSC_JMA_REPORT_HTTP, "jma_report", "jma_report" },
    { &EQSC_JMA_TSUNAMI_HTTP, "jma_tsunami", "jma_tsunami" },
    { &EQSC_CENC_HTTP, "eqlistCENC", "cenc" },
    { &EQSC_CENC_IR_HTTP, "listIntensityReportCENC", "cenc_ir" },
    { &EQSC_CWA_HTTP, "eqlistCWA", "cwa" },
    { &EQSC_HKO_HTTP, "eqlistHKO", "hko" },
    { &EQSC_USGS_HTTP, "eqlistUSGS", "usgs" },
    { &EQSC_EMSC_HTTP, "eqlistEMSC", "emsc" },
    { &EQSC_TYPHOON_HTTP, "typhoonNMC", "typhoon" },
    { &EQSC_VOLCANO_HTTP, "volcanoJMA", "volcano" },
};
}

const Lazy<QStringList> EQSC_HTTP_SOURCE_KEYS { [] {
    QStringList urls;
    for (const auto& row : kEqscRows)
        urls << row.url->get();
    return urls;
} };
const Lazy<TextPairs> EQSC_HTTP_URL_TO_SCOPE { [] {
    TextPairs pairs;
    for (const auto& row : kEqscRows)
        pairs.append({ row.url->get(), QString::fromLatin1(row.scope) });
    return pairs;
} };
const Lazy<TextPairs> EQSC_PARSE_FLAG_TO_URL { [] {
    TextPairs pairs;
    for (const auto& row : kEqscRows)
        pairs.append({ QStringLiteral("eqsc_parse_") + QLatin1String(row.name), row.url->get() });
    return pairs;
} };
const Lazy<TextPairs> EQSC_HTTP_URL_TO_NAME { [] {
    TextPairs pairs;
    for (const auto& row : kEqscRows)
        pairs.append({ row.url->get(), QStringLiteral("eqsc_") + QLatin1String(row.name) });
    return pairs;
} };

// Three fixed keys followed by the eleven EQSC rows make the fourteen entries. A row added to
// kEqscRows shows up here without further work.
const Lazy<QStringList> ALL_KNOWN_HTTP_SOURCE_KEYS { [] {
    return QStringList { P2PQUAKE_HISTORY_AGGREGATE_URL, NERITH_TYPHOON_HTTP, EQSC_HTTP_MASTER }
    + EQSC_HTTP_SOURCE_KEYS.get();
} };

// Written out by hand and not derived from kEqscRows. It holds thirteen entries: EQSC_HTTP_MASTER
// is a known key but has no period here, so a lookup must cope with a URL that is not found.
const Lazy<QVector<QPair<QString, int>>> DEFAULT_HTTP_POLL_INTERVALS { [] {
    return QVector<QPair<QString, int>> {
        { P2PQUAKE_HISTORY_AGGREGATE_URL, 2 },
        { EQSC_JMA_EEW_HTTP, 1 },
        { EQSC_JMA_REPORT_HTTP, 30 },
        { EQSC_JMA_TSUNAMI_HTTP, 15 },
        { EQSC_CENC_HTTP, 30 },
        { EQSC_CENC_IR_HTTP, 30 },
        { EQSC_CWA_HTTP, 30 },
        { EQSC_HKO_HTTP, 60 },
        { EQSC_USGS_HTTP, 60 },
        { EQSC_EMSC_HTTP, 60 },
        { EQSC_TYPHOON_HTTP, 300 },
        { NERITH_TYPHOON_HTTP, 60 },
        { EQSC_VOLCANO_HTTP, 300 },
    };
} };

// ---- Nerith sub-sources ------------------------------------------------------------------

const Lazy<TextPairs> NERITH_SUB_SOURCE_SPECS { [] {
    // The short name on the left drives everything else: the logical key, the internal type and
    // the parse switch are all computed from it. It must be lower case with hyphens, as
    // parse_flag_of_short neither trims nor lowers it. Renaming one changes its keys and switch
    // name; the caption on the right can change freely.
    return TextPairs {
        { QStringLiteral("cea"), QStringLiteral("中国地震预警网") },
        { QStringLiteral("cea-pr"), QStringLiteral("中国地震预警网省级分中心") },
        { QStringLiteral("cwa-eew"), QStringLiteral("台湾中央气象署地震预警") },
        { QStringLiteral("jma-eew"), QStringLiteral("日本气象厅紧急地震速报") },
        { QStringLiteral("sa"), QStringLiteral("美国 ShakeAlert 地震预警") },
        { QStringLiteral("kma-eew"), QStringLiteral("韩国气象厅地震预警") },
        { QStringLiteral("early-est"), QStringLiteral("INGV Early-est 快速定位") },
        { QStringLiteral("weather"), QStringLiteral("中国气象局气象预警") },
        { QStringLiteral("nmefc-tsunami"), QStringLiteral("自然资源部海啸预警") },
        { QStringLiteral("cwa-tsunami"), QStringLiteral("台湾中央气象署海啸资讯") },
        { QStringLiteral("jma-tsunami"), QStringLiteral("日本气象厅津波警报") },
        { QStringLiteral("jma-volcano"), QStringLiteral("日本气象厅火山情报") },
        { QStringLiteral("usgs-volcano"), QStringLiteral("USGS 火山警戒") },
        { QStringLiteral("usgs-tsunami"), QStringLiteral("NOAA/USGS 海啸预警") },
        { QStringLiteral("cenc"), QStringLiteral("CENC 中国地震台网中心") },
        { QStringLiteral("ningxia"), QStringLiteral("宁夏地震局") },
        { QStringLiteral("yunnan"), QStringLiteral("云南省地震局") },
        { QStringLiteral("shanxi"), QStringLiteral("山西省地震局") },
        { QStringLiteral("beijing"), QStringLiteral("北京市地震局") },
        { QStringLiteral("cwa"), QStringLiteral("CWA 台湾中央气象署速报") },
        { QStringLiteral("jma"), QStringLiteral("日本气象厅地震情报") },
        { QStringLiteral("hko"), QStringLiteral("HKO 香港天文台") },
        { QStringLiteral("kma"), QStringLiteral("KMA 韩国气象厅速报") },
        { QStringLiteral("tmd"), QStringLiteral("TMD 泰国气象局") },
        { QStringLiteral("mmd"), QStringLiteral("MMD 马来西亚气象局") },
        { QStringLiteral("bmkg"), QStringLiteral("BMKG 印尼气象气候地球物理局") },
        { QStringLiteral("geonet"), QStringLiteral("GeoNet 新西兰地质灾害监测网") },
        { QStringLiteral("usgs"), QStringLiteral("USGS 美国地质调查局") },
        { QStringLiteral("emsc"), QStringLiteral("EMSC 欧洲地中海地震中心") },
        { QStringLiteral("gfz"), QStringLiteral("GFZ 德国地学研究中心") },
        { QStringLiteral("bcsf"), QStringLiteral("BCSF 法国中央地震局") },
        { QStringLiteral("ingv"), QStringLiteral("INGV 意大利国家地球物理与火山学研究所") },
        { QStringLiteral("usp"), QStringLiteral("USP 巴西圣保罗大学") },
        { QStringLiteral("afad"), QStringLiteral("AFAD 土耳其灾害应急管理局") },
        { QStringLiteral("ipma"), QStringLiteral("IPMA 葡萄牙气象局") },
        { QStringLiteral("noa"), QStringLiteral("NOA 希腊国家天文台") },
        { QStringLiteral("sed"), QStringLiteral("SED 瑞士地震服务中心") },
        { QStringLiteral("scsn"), QStringLiteral("SCSN 南加州地震数据中心") },
        { QStringLiteral("ipgp"), QStringLiteral("IPGP 巴黎地球物理研究所") },
        { QStringLiteral("infp"), QStringLiteral("INFP 罗马尼亚国家地球物理研究所") },
        { QStringLiteral("isc"), QStringLiteral("ISC 国际地震中心") },
        { QStringLiteral("knmi"), QStringLiteral("KNMI 荷兰皇家气象研究所") },
        { QStringLiteral("ncedc"), QStringLiteral("NCEDC 北加州地震数据中心") },
        { QStringLiteral("lmu"), QStringLiteral("LMU 慕尼黑大学地震服务") },
        { QStringLiteral("koeri"), QStringLiteral("KOERI 土耳其坎迪利天文台") },
        { QStringLiteral("gsras"), QStringLiteral("GSRAS 俄罗斯地球物理局") },
        { QStringLiteral("csn"), QStringLiteral("CSN 智利国家地震中心") },
        { QStringLiteral("phivolcs"), QStringLiteral("PHIVOLCS 菲律宾火山与地震研究所") },
        { QStringLiteral("ssn"), QStringLiteral("SSN 墨西哥国家地震服务") },
        { QStringLiteral("ga"), QStringLiteral("GA 澳大利亚地质局") },
        { QStringLiteral("igepn"), QStringLiteral("IGEPN 厄瓜多尔地球物理研究所") },
        { QStringLiteral("peru"), QStringLiteral("IGP 秘鲁地球物理研究所") },
    };
} };

QString nerith_logical_key(const QString& short_name)
{
    return NERITH_LOGICAL_PREFIX + short_name.trimmed().toLower();
}

QString nerith_short_to_internal(const QString& short_name)
{
    // Exceptions whose internal type is not simply the short name. Note the shift between the two
    // JMA entries: "jma-eew" becomes "jma", while "jma" becomes "jma_eq". The result must not be
    // passed through this function again, or "jma" would turn into "jma_eq" and an early warning
    // would be taken for a report.
    static const QHash<QString, QString> fixed = {
        { QStringLiteral("early-est"), QStringLiteral("early_est") },
        { QStringLiteral("jma-eew"), QStringLiteral("jma") },
        { QStringLiteral("jma"), QStringLiteral("jma_eq") },
        { QStringLiteral("weather"), QStringLiteral("weatheralarm") },
        { QStringLiteral("nmefc-tsunami"), QStringLiteral("tsunami") },
        { QStringLiteral("cwa-tsunami"), QStringLiteral("cwa_tsunami") },
        { QStringLiteral("jma-tsunami"), QStringLiteral("jma_tsunami") },
        { QStringLiteral("usgs-tsunami"), QStringLiteral("usgs_tsunami") },
        { QStringLiteral("jma-volcano"), QStringLiteral("jma_volcano") },
        { QStringLiteral("usgs-volcano"), QStringLiteral("usgs_volcano") },
    };
    const QString s = short_name.trimmed().toLower();
    auto it = fixed.constFind(s);
    if (it != fixed.constEnd())
        return *it;
    // Names outside the table keep their hyphens and have underscores turned into them, so
    // "cea_pr" and "cea-pr" both give "cea-pr". A new sub-source whose records use an underscore
    // type needs an entry in the table above.
    return QString(s).replace(QLatin1Char('_'), QLatin1Char('-'));
}

namespace {
QString parse_flag_of_short(const QString& short_name)
{
    // Switch names use underscores throughout: "cea-pr" gives "nerith_parse_cea_pr". They have to
    // match the field names that MessageConfig::bool_field is asked for.
    return QStringLiteral("nerith_parse_") + QString(short_name).replace(QLatin1Char('-'), QLatin1Char('_'));
}
}

const Lazy<TextPairs> NERITH_LOGICAL_TO_INTERNAL { [] {
    TextPairs pairs;
    for (const auto& spec : NERITH_SUB_SOURCE_SPECS)
        pairs.append({ nerith_logical_key(spec.first), nerith_short_to_internal(spec.first) });
    return pairs;
} };

const Lazy<QStringList> NERITH_SUB_SOURCE_KEYS { [] {
    QStringList keys;
    for (const auto& spec : NERITH_SUB_SOURCE_SPECS)
        keys << nerith_logical_key(spec.first);
    return keys;
} };

const Lazy<TextPairs> NERITH_SHORT_TO_PARSE_FLAG { [] {
    TextPairs pairs;
    for (const auto& spec : NERITH_SUB_SOURCE_SPECS)
        pairs.append({ spec.first, parse_flag_of_short(spec.first) });
    return pairs;
} };

// Both halves come from the short name, not from each other, so they can look crossed: internal
// "jma_eq" maps to "nerith_parse_jma", and internal "jma" maps to "nerith_parse_jma_eew". Building
// the switch from the internal type would pick the wrong one.
const Lazy<TextPairs> NERITH_INTERNAL_TO_PARSE_FLAG { [] {
    TextPairs pairs;
    for (const auto& spec : NERITH_SUB_SOURCE_SPECS)
        pairs.append({ nerith_short_to_internal(spec.first), parse_flag_of_short(spec.first) });
    return pairs;
} };

std::optional<QString> nerith_parse_flag_for_internal(const QString& internal)
{
    // An empty type never has a switch. nerith_internal_enabled treats the missing result as
    // disabled, so records of an unknown type are not taken.
    if (internal.isEmpty())
        return std::nullopt;
    // Exact, case-sensitive scan in table order; the caller must pass the type already normalised.
    for (const auto& pair : NERITH_INTERNAL_TO_PARSE_FLAG) {
        if (pair.first == internal)
            return pair.second;
    }
    return std::nullopt;
}

bool is_nerith_project_url(const QString& url)
{
    // Lower-cased once so that scheme and host compare without regard to case.
    const QString u = url::without_trailing_slash(url.toLower());
    // Only WebSocket addresses count. NERITH_TYPHOON_HTTP is on the same primary host but is an
    // HTTP endpoint, so it returns false here.
    if (!u.startsWith(QLatin1String("ws://")) && !u.startsWith(QLatin1String("wss://")))
        return false;
    for (const QString& host : NERITH_API_HOSTS.get()) {
        if (u.contains(host.toLower()))
            return true;
    }
    return false;
}

bool is_nerith_logical_key(const QString& key)
{
    // A case-sensitive prefix test that does not check the rest: NERITH_MASTER_KEY passes too, as
    // does a name that is not in the sub-source table.
    return key.startsWith(NERITH_LOGICAL_PREFIX);
}

// ---- DuDav ----------------------------------------------------------------------------------

QString normalize_vedad_host(const QString& value)
{
    const QString v = value.trimmed().toLower();
    const QStringList& hosts = VEDAD_HOSTS;
    // An exact host wins before the looser search below is tried.
    if (hosts.contains(v))
        return v;
    // Accepts a whole URL or a host with a port by finding a known host inside the text, primary
    // first. Anything that matches neither, including blank text, ends at the primary host.
    for (const QString& host : hosts) {
        if (v.contains(host))
            return host;
    }
    return VEDAD_HOST_PRIMARY;
}

QString vedad_ws_url(const QString& path, const QString& host, const QString& token)
{
    const QString chosen = normalize_vedad_host(host.isNull() ? VEDAD_HOST_PRIMARY.get() : host);
    // The host text is mapped back to a Service because endpoints::ws_url builds from the table
    // entry, not from a string. Since chosen is already one of the known hosts, anything other
    // than the backup is the primary.
    const Service service = chosen == VEDAD_HOST_BACKUP.get() ? Service::VedadBackup : Service::VedadPrimary;
    QString p = path;
    // Leading slashes go so that "all", "/all" and "//all" all give "/ws/all". The caller must
    // leave out the "/ws/" part, which is added below.
    while (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    QString url = endpoints::ws_url(service, QStringLiteral("/ws/") + p);
    const QString t = token.trimmed();
    if (!t.isEmpty()) {
        // The path may already carry a query, in which case the token joins it with "&" instead of
        // starting a second one with "?".
        url += url.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
        // Percent-encoding keeps characters such as "&", "+" or "=" in the token from being read
        // as query syntax.
        url += QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(t));
    }
    return url;
}

QStringList all_vedad_ws_urls()
{
    return VEDAD_WS_URLS;
}

bool is_vedad_url(const QString& url)
{
    const QString u = url.toLower();
    // Looks for the host anywhere in the text, so the scheme, port and path do not matter.
    for (const QString& host : VEDAD_HOSTS.get()) {
        if (u.contains(host.toLower()))
            return true;
    }
    return false;
}

QString vedad_url_path(const QString& url)
{
    QString u = url.toLower();
    u = u.section(QLatin1Char('#'), 0, 0);
    u = u.section(QLatin1Char('?'), 0, 0);
    return url::without_trailing_slash(u);
}

namespace {
// Host check plus suffix check behind the endpoint predicates below. Suffixes must be lower case,
// because the path is lowered before the comparison. They include "/ws/" so that a longer channel
// name does not match a shorter one: "/ws/cea_all" ends neither with "/ws/all" nor with "/ws/cea".
bool vedad_path_ends(const QString& url, std::initializer_list<const char*> suffixes)
{
    if (!is_vedad_url(url))
        return false;
    const QString path = vedad_url_path(url);
    for (const char* s : suffixes) {
        if (path.endsWith(QLatin1String(s)))
            return true;
    }
    return false;
}
}

bool is_vedad_all_url(const QString& url)
{
    return vedad_path_ends(url, { "/ws/all" });
}
bool is_vedad_dedicated_endpoint(const QString& url)
{
    return vedad_path_ends(url, { "/ws/cenc" });
}
bool is_vedad_cea_endpoint(const QString& url)
{
    // Both spellings of the provincial channel are recognised, although VEDAD_WS_URLS itself only
    // produces the hyphen form.
    return vedad_path_ends(url, { "/ws/cea", "/ws/cea-pr", "/ws/cea_pr", "/ws/cea_all" });
}
bool is_vedad_cea_all_endpoint(const QString& url)
{
    return vedad_path_ends(url, { "/ws/cea_all" });
}
bool is_vedad_cea_split_endpoint(const QString& url)
{
    return vedad_path_ends(url, { "/ws/cea", "/ws/cea-pr", "/ws/cea_pr" }) && !is_vedad_cea_all_endpoint(url);
}

// ---- custom source --------------------------------------------------------------------------

QString normalize_source_url(const QString& url)
{
    // Case is kept, so two URLs that differ only in letter case count as different sources.
    return url::without_trailing_slash(url.trimmed());
}

bool is_custom_data_source_url(const QString& url, const QString& custom_data_source_url)
{
    const QString custom = normalize_source_url(custom_data_source_url);
    // The empty check matters: without it an unset custom source would equal an empty URL, and
    // is_ws_url_enabled would report it as enabled before looking at any switch.
    return !custom.isEmpty() && custom == normalize_source_url(url);
}

// ---- mutual exclusion -------------------------------------------------------------------------

const Lazy<TextPairs> WEATHER_SOURCE_FLAGS { [] {
    return TextPairs {
        { QStringLiteral("nerith"), QStringLiteral("nerith_parse_weather") },
        { QStringLiteral("vedad"), QStringLiteral("vedad_parse_weatheralarm") },
        { QStringLiteral("openquake"), QStringLiteral("openquake_parse_cma") },
    };
} };

QString active_weather_source(const MessageConfig& mc)
{
    // The first switch that is on wins, so with several on the answer follows the table order:
    // nerith, vedad, openquake. A field without a value counts as off here, whereas the Nerith
    // predicates in the header count it as on.
    for (const auto& pair : WEATHER_SOURCE_FLAGS) {
        if (mc.bool_field(pair.second).value_or(false))
            return pair.first;
    }
    return QString();
}

QString enforce_weather_source_mutex(MessageConfig& mc, const QString& prefer)
{
    // Collected in table order before anything is written, so on.first() is the most preferred
    // source among those switched on.
    QStringList on;
    for (const auto& pair : WEATHER_SOURCE_FLAGS) {
        if (mc.bool_field(pair.second).value_or(false))
            on << pair.first;
    }
    if (on.isEmpty())
        return QString();
    // With a single source on, nothing is changed, even if prefer names another one. This function
    // only switches sources off.
    if (on.size() == 1)
        return on.first();
    const QString p = prefer.trimmed().toLower();
    // prefer counts only if its own switch is on. With nerith and openquake on, prefer "openquake"
    // keeps openquake and clears nerith; prefer "vedad" falls back to nerith and clears openquake.
    const QString keep = on.contains(p) ? p : on.first();
    for (const auto& pair : WEATHER_SOURCE_FLAGS) {
        // Writes only the switches that were on, so fields that were off or had no value are left
        // untouched.
        if (pair.first != keep && on.contains(pair.first))
            mc.set_bool_field(pair.second, false);
    }
    return keep;
}

std::optional<QString> weather_provider_for_parsed(const QVariantMap& parsed)
{
    const QString kind = parsed.value(keys::type).toString().trimmed().toLower();
    const QString source_type = parsed.value(keys::source_type).toString().trimmed().toLower();
    auto flag = [&](const QString& name) { return py::truthy(parsed.value(name)); };
    const bool weather = kind == QLatin1String("weather");
    // Tested first, so a weather record that carries both the openquake and the nerith marker is
    // attributed to openquake.
    if (source_type == QLatin1String("openquake_cma") || (weather && flag(keys::openquake)))
        return QStringLiteral("openquake");
    // "weatheralarm" is accepted as a source type even when the record's kind is not "weather".
    // Within this branch nerith is checked before vedad.
    if (source_type == QLatin1String("weatheralarm") || weather) {
        if (flag(keys::nerith))
            return QStringLiteral("nerith");
        if (flag(keys::vedad))
            return QStringLiteral("vedad");
        // Reached with the openquake marker only for "weatheralarm" records whose kind is not
        // "weather", as the others returned above. These must also name the China Meteorological
        // Administration as the organization.
        if (parsed.value(keys::organization).toString().contains(QStringLiteral("中国气象局"))
            && flag(keys::openquake))
            return QStringLiteral("openquake");
    }
    return std::nullopt;
}

bool main_jma_report_enabled(const MessageConfig& mc)
{
    // Either main provider's switch is enough, whichever provider is currently selected; the
    // provider setting is not consulted.
    for (const QString& name : MAIN_JMA_REPORT_PARSE_FLAGS) {
        if (mc.bool_field(name).value_or(false))
            return true;
    }
    return false;
}

bool p2p_jma_report_enabled(const MessageConfig& mc)
{
    return mc.bool_field(P2P_JMA_REPORT_PARSE_FLAG).value_or(false);
}

QString enforce_jma_report_mutex(MessageConfig& mc)
{
    // Both states are read before anything is written, so the result describes the switches as
    // they were on entry.
    const bool main = main_jma_report_enabled(mc);
    const bool p2p = p2p_jma_report_enabled(mc);
    if (!main && !p2p)
        return QString();
    if (!main)
        return QStringLiteral("p2p");
    // Only the P2P switch is ever cleared. With both on, p2pquake_parse_551 becomes false and
    // "main" is returned; with P2P alone on, the configuration stays as it is and the result is
    // "p2p". The return value therefore names the source in force, not whether something changed.
    if (p2p)
        mc.set_bool_field(P2P_JMA_REPORT_PARSE_FLAG, false);
    return QStringLiteral("main");
}

}
