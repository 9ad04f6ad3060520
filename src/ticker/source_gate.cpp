/*
 * Decides whether a parsed record is let in under the current settings, and lists the parse-status
 * keys it touches. The gate runs its numbered checks in order and returns at the first refusal,
 * with the reason as text, so a record must get past each check that applies to it. A feed may be
 * recognized by a flag in the record, by its source type or by the source key, which is why many
 * checks look at more than one of them. Both public functions look up switches through replaceable
 * tables; resolving the keys is independent of the gate's verdict.
 */
#include "ticker/source_gate.h"

#include "base/pycompat.h"
#include "config/catalogue.h"
#include "config/source_types.h"
#include "record/record_keys.h"

namespace velmora {

namespace {

QString trimmed_lower(const QVariant& v)
{
    return parsed_text(v).trimmed().toLower();
}

bool flag(const ParsedData& parsed, const QString& key)
{
    return py::truthy(parsed.value(key));
}

bool starts_any(const QString& text, std::initializer_list<const char*> prefixes)
{
    for (const char* p : prefixes) {
        if (text.startsWith(QLatin1String(p)))
            return true;
    }
    return false;
}

bool is_any(const QString& text, std::initializer_list<const char*> values)
{
    for (const char* v : values) {
        if (text == QLatin1String(v))
            return true;
    }
    return false;
}

bool contains_host(const QString& sn, const QString& host)
{
    // A string contains the empty string, so without the first test an empty host would match any
    // source key.
    return !host.isEmpty() && sn.contains(host);
}

// A parse switch of the message settings; a switch the section lacks counts as `fallback`.
bool parse_switch_on(const MessageConfig& mc, const QString& name, bool fallback = true)
{
    // Absent and off are different: a missing field yields the fallback, which is on unless the
    // caller says otherwise.
    return mc.bool_field(name).value_or(fallback);
}

GateDecision refuse(const QString& reason)
{
    return GateDecision { false, reason };
}

std::optional<QString> openquake_switch(const QString& st)
{
    return source_types::feed_switch(st, source_types::Feed::PancakesApi);
}

std::optional<QString> eqsc_url_of_flag(const QString& flag_name)
{
    // No URL for a flag is a normal result; the callers then leave out the URL step.
    for (const auto& pair : EQSC_PARSE_FLAG_TO_URL.get()) {
        if (pair.first == flag_name)
            return pair.second;
    }
    return std::nullopt;
}

std::optional<QString> lookup(
    const std::function<std::optional<QString>(const QString&)>& table, const QString& key)
{
    // Calling an empty std::function throws, so a table left unset is read as "no switch for this
    // type".
    if (!table)
        return std::nullopt;
    return table(key);
}

} // namespace

// Built once on first use and shared afterwards. The lambdas capture nothing, so the tables hold
// no state of their own.
const ParseSwitchTables& ParseSwitchTables::builtin()
{
    // The switch columns of the source-type table.
    static const ParseSwitchTables tables = [] {
        ParseSwitchTables t;
        t.vedad_flag = [](const QString& type) { return source_types::vedad_switch(type); };
        t.wolfx_flag
            = [](const QString& type) { return source_types::feed_switch(type, source_types::Feed::Wolfx); };
        t.eqsc_flag
            = [](const QString& type) { return source_types::feed_switch(type, source_types::Feed::Eqsc); };
        return t;
    }();
    return tables;
}

GateDecision source_gate_decision(const QString& source_key, const ParsedData& parsed,
    const GateSettings& settings, const ParseSwitchTables& tables)
{
    const QString st = trimmed_lower(parsed.value(keys::source_type));
    // Unlike the type, the key is neither trimmed nor lower-cased here, so comparisons with it are
    // case-sensitive.
    const QString sn = source_key;
    const QString type = trimmed_lower(parsed.value(keys::type));
    const SwitchMap& es = settings.enabled_sources;
    const MessageConfig& mc = settings.message_config;
    const QString provider = normalize_data_provider(settings.data_provider);
    // Typhoon records are exempt from the Orvane refusal and the Nerith sub-source check below;
    // check 15 applies their own switch.
    const bool typhoon = st == QLatin1String("nerith_typhoon") || sn == QLatin1String("nerith_typhoon")
        || flag(parsed, keys::nerith_typhoon);

    // 1: one weather-warning source at a time.
    if (const auto wp = weather_provider_for_parsed(parsed); wp && !wp->isEmpty()) {
        const QString active = active_weather_source(mc);
        // With no active weather source the name is empty, so any record that names a weather
        // provider is refused.
        if (*wp != active) {
            return refuse(QStringLiteral("已忽略消息：气象预警源「%1」未启用（当前为 %2）")
                              .arg(*wp, active.isEmpty() ? QStringLiteral("无") : active));
        }
    }
    // 2: one source of JMA earthquake information.
    if (type == QLatin1String("report")
        && (st == QLatin1String("p2pquake") || sn == QLatin1String("p2pquake"))
        && main_jma_report_enabled(mc))
        return refuse(QStringLiteral("已忽略消息：主源 JMA 情报已启用，互斥丢弃 P2PQuake 551"));
    // The main source wins when both are on: P2PQuake reports are refused above and this branch
    // does not apply. It refuses main reports only when P2PQuake is on alone. With both off,
    // neither is refused in this step.
    if (type == QLatin1String("report") && st == QLatin1String("jma_eq") && p2p_jma_report_enabled(mc)
        && !main_jma_report_enabled(mc))
        return refuse(QStringLiteral("已忽略消息：P2PQuake 551 已启用，互斥丢弃主源 JMA 情报"));

    // 3: Krel, and the retired Orvane feed.
    const bool krel = flag(parsed, keys::krel) || source_types::feed_of(st) == source_types::Feed::Krel
        || source_types::feed_of(sn) == source_types::Feed::Krel;
    if (krel) {
        if (!aux_sources_enabled(es))
            return refuse(QStringLiteral("已忽略消息：辅助数据源总开关已关闭（KREL）"));
        // Either switch is enough to keep Krel open; both must be off for a refusal.
        if (!switch_on(es, KREL_MASTER_KEY) && !switch_on(es, KREL_ALL_URL.get()))
            return refuse(QStringLiteral("已忽略消息：KREL 已关闭"));
    } else if (flag(parsed, keys::orvane) && !typhoon) {
        // Tested only for records not recognized as Krel, so one carrying both flags is judged by
        // the Krel switches.
        return refuse(QStringLiteral("已忽略消息：Orvane 主源已下线"));
    }

    // 4: DuDav records only under the DuDav provider.
    const bool vedad = flag(parsed, keys::vedad);
    // Works in one direction: a record without the flag passes this step under any provider.
    if (vedad && provider != DATA_PROVIDER_VEDAD)
        return refuse(QStringLiteral("已忽略消息：当前非 DuDav 提供者"));

    // 5: Nowquake intensity reports.
    if ((sn == QLatin1String("cenc-ir") || st == QLatin1String("cenc-ir"))
        && !switch_on(es, NOWQUAKE_CENCINT_WSS_URL.get()))
        return refuse(QStringLiteral("已忽略消息：CENC 烈度速报（Nowquake）已关闭"));

    // 6: EQSC lists.
    const bool eqsc = flag(parsed, keys::eqsc) || st.startsWith(QLatin1String("eqsc_"))
        || sn.startsWith(QLatin1String("eqsc_"));
    // Up to three switches in a row: the master, the sub-source's parse switch and the URL tied to
    // that switch. A type the table does not know needs only the master.
    if (eqsc) {
        if (!switch_on(es, EQSC_HTTP_MASTER.get()))
            return refuse(QStringLiteral("已忽略消息：EQSC 总开关已关闭"));
        if (const auto f = lookup(tables.eqsc_flag, st)) {
            if (!parse_switch_on(mc, *f))
                return refuse(
                    QStringLiteral("已忽略消息：EQSC 子源「%1」解析已关闭（%2=False）").arg(st, *f));
            if (const auto url = eqsc_url_of_flag(*f); url && !switch_on(es, *url))
                return refuse(QStringLiteral("已忽略消息：EQSC HTTP 源已关闭: %1").arg(*url));
        }
    }

    // 7: retired source.
    if (st == QLatin1String("nrcan") || starts_any(st, { "nrcan-", "nrcan_" }))
        return refuse(QStringLiteral("已忽略消息：下架源 %1").arg(st));

    // 8: DuDav channel and sub-source switches.
    if (vedad) {
        if (!is_vedad_all_enabled(es))
            return refuse(QStringLiteral("已忽略消息：DuDav /ws/all 已关闭"));
        // An empty type has no sub-source to look up, so the channel switch alone decides.
        if (!st.isEmpty()) {
            if (const auto f = lookup(tables.vedad_flag, st); f && !parse_switch_on(mc, *f))
                return refuse(
                    QStringLiteral("已忽略消息：DuDav 子源「%1」解析已关闭（%2=False）").arg(st, *f));
        }
        // This switch is tested by name, in addition to whatever the table gives for the type.
        if (st == QLatin1String("jma_eq") && !parse_switch_on(mc, QStringLiteral("vedad_parse_jma")))
            return refuse(QStringLiteral("已忽略消息：DuDav JMA 地震情报解析已关闭"));
    }

    // 9: Nerith sub-sources.
    if (flag(parsed, keys::nerith) && !typhoon) {
        if (!any_nerith_source_enabled(provider, es, mc))
            return refuse(QStringLiteral("已忽略消息：Nerith Project 国际源均未启用"));
        // Without a type it is enough that some Nerith source is enabled.
        if (!st.isEmpty() && !nerith_internal_enabled(provider, es, mc, st))
            return refuse(QStringLiteral("已忽略消息：Nerith Project 子源「%1」未启用或解析已关闭").arg(st));
    }

    // 10: the auxiliary master switch.
    const bool aux = flag(parsed, keys::eqsc) || flag(parsed, keys::openquake)
        || starts_any(st, { "eqsc_", "openquake", "wolfx_" })
        || starts_any(sn, { "eqsc_", "openquake", "wolfx_" }) || source_types::under_aux_master(st)
        || source_types::feed_of(sn) == source_types::Feed::P2pQuake;
    // The master comes on top of a feed's own switches: an "eqsc_" record that passed check 6 is
    // still refused here when the master is off.
    if (aux && !aux_sources_enabled(es))
        return refuse(QStringLiteral("已忽略消息：辅助数据源总开关已关闭"));

    // 11, 12: Wolfx links.
    const bool wolfx = st.startsWith(QLatin1String("wolfx_")) || sn.startsWith(QLatin1String("wolfx_"));
    // The CWA link can run without the Wolfx master, so this refuses only when both are off. The
    // branches below then sort out which records may use it.
    if (wolfx && !wolfx_master_enabled(es) && !switch_on(es, WOLFX_CWA_EEW_URL.get()))
        return refuse(QStringLiteral("已忽略消息：Wolfx 全局辅助源已关闭"));
    if (st == QLatin1String("wolfx_cwa_eew") || sn == QLatin1String("wolfx_cwa_eew")) {
        if (!switch_on(es, WOLFX_CWA_EEW_URL.get()))
            return refuse(QStringLiteral("已忽略消息：Wolfx 台湾中央气象署专线已关闭"));
    } else if (st == QLatin1String("wolfx_cenc") || is_any(sn, { "wolfx_cenc", "wolfx_cenc_eqlist" })) {
        if (!switch_on(es, WOLFX_CENC_EQLIST_URL.get()))
            return refuse(QStringLiteral("已忽略消息：Wolfx 中国地震台网地震信息已关闭"));
    } else if (st == QLatin1String("wolfx_jma_eqlist") || sn == QLatin1String("wolfx_jma_eqlist")) {
        if (!switch_on(es, WOLFX_JMA_EQLIST_URL.get()))
            return refuse(QStringLiteral("已忽略消息：Wolfx JMA 地震情報已关闭"));
    } else if (wolfx && !wolfx_master_enabled(es)) {
        // Reached only while the CWA link is on, as the test above has otherwise refused already.
        // It keeps that link from letting in other Wolfx records while the master is off.
        return refuse(QStringLiteral("已忽略消息：Wolfx 聚合预警（all_eew）已关闭"));
    }

    // 13: P2PQuake.
    const QString p2p_host = P2PQUAKE_HOST.get();
    // The key may be a short name or a connection address. An address counts as earthquake
    // information only if it has the host and also "551" or the history path.
    const bool p2p_eq = is_any(sn, { "p2pquake", "p2pquake_ws" }) || st == QLatin1String("p2pquake")
        || (contains_host(sn, p2p_host)
            && (sn.contains(QLatin1String("551")) || sn.contains(QLatin1String("/v2/history"))));
    const bool p2p_tsunami = sn == QLatin1String("p2pquake_tsunami")
        || st == QLatin1String("p2pquake_tsunami")
        || (contains_host(sn, p2p_host) && sn.toLower().contains(QLatin1String("tsunami")));
    if (p2p_eq || p2p_tsunami) {
        if (!switch_on(es, P2PQUAKE_WSS_URL.get()))
            return refuse(QStringLiteral("已忽略消息：P2PQuake 总开关已关闭"));
        // The fallback is off here: settings that lack this field refuse 551 records, whereas a
        // missing 552 switch lets tsunami records through.
        if (p2p_eq && !parse_switch_on(mc, QStringLiteral("p2pquake_parse_551"), false))
            return refuse(QStringLiteral("已忽略消息：P2PQuake 地震情報解析已关闭"));
        if (p2p_tsunami && !parse_switch_on(mc, QStringLiteral("p2pquake_parse_552")))
            return refuse(QStringLiteral("已忽略消息：P2PQuake 津波予報解析已关闭"));
        if (sn == QLatin1String("p2pquake_eew") || st == QLatin1String("p2pquake_eew")
            || (contains_host(sn, p2p_host) && sn.contains(QLatin1String("556"))))
            return refuse(QStringLiteral("已忽略消息：P2PQuake 緊急地震速報（556）已移除"));
    }

    // 14: PancakesAPI.
    const bool openquake = flag(parsed, keys::openquake) || st.startsWith(QLatin1String("openquake"))
        || sn.startsWith(QLatin1String("openquake")) || contains_host(sn, OPENQUAKE_HOST.get());
    if (openquake) {
        if (!openquake_master_enabled(es))
            return refuse(QStringLiteral("已忽略消息：PancakesAPI 总开关已关闭"));
        // A type without a switch of its own depends on the master alone.
        if (const auto f = openquake_switch(st); f && !parse_switch_on(mc, *f))
            return refuse(
                QStringLiteral("已忽略消息：PancakesAPI 子源「%1」解析已关闭（%2=False）").arg(st, *f));
    }

    // 15: typhoon tracks.
    if (typhoon && !switch_on(es, NERITH_TYPHOON_HTTP.get()))
        return refuse(QStringLiteral("已忽略消息：台风 HTTP 源「%1」已关闭").arg(sn.isEmpty() ? st : sn));

    return {};
}

// Collects the keys from several independent groups, so one record can yield more than one: an
// EQSC type gives its parse flag, the URL tied to it if there is one, and the master. The list
// keeps the order of discovery, and a record that matches nothing gives an empty list.
QStringList resolve_parse_status_keys(
    const QString& source_key, const ParsedData& parsed, const ParseSwitchTables& tables)
{
    QStringList keys;
    const QString st = trimmed_lower(parsed.value(keys::source_type));
    const QString sn = source_key.trimmed();
    const QString sn_low = sn.toLower();
    // Groups can overlap, so empty and repeated keys are dropped here and not at each call.
    const auto add = [&keys](const QString& k) {
        if (!k.isEmpty() && !keys.contains(k))
            keys << k;
    };

    // An exception in a lookup ends only its own group: keys added before it stay, and the groups
    // after it still run.
    try {
        if (const auto f = lookup(tables.wolfx_flag, st))
            add(*f);
        if (st == QLatin1String("wolfx_cwa_eew"))
            add(WOLFX_CWA_EEW_URL.get());
        else if (st == QLatin1String("wolfx_cenc"))
            add(WOLFX_CENC_EQLIST_URL.get());
        else if (st == QLatin1String("wolfx_jma_eqlist"))
            add(WOLFX_JMA_EQLIST_URL.get());
    } catch (...) {
    }
    try {
        if (const auto f = lookup(tables.eqsc_flag, st)) {
            add(*f);
            if (const auto url = eqsc_url_of_flag(*f))
                add(*url);
            add(EQSC_HTTP_MASTER.get());
        }
    } catch (...) {
    }

    // Both spellings of the tsunami type are reduced to one, so the lookups below see a single
    // name.
    QString norm = st;
    if (norm == QStringLiteral("海啸信息") || norm == QLatin1String("tsunami"))
        norm = QStringLiteral("tsunami");
    // Wolfx types were handled by their own table above and are kept out of the DuDav and Nerith
    // lookups.
    const bool typed = !norm.isEmpty() && !norm.startsWith(QLatin1String("wolfx_"));
    // The branches exclude each other: the DuDav flag goes before the Nerith flag, and Krel is
    // considered only if neither applied.
    if (typed && py::truthy(parsed.value(keys::vedad))) {
        try {
            if (const auto f = lookup(tables.vedad_flag, norm))
                add(*f);
        } catch (...) {
        }
    } else if (typed && py::truthy(parsed.value(keys::nerith))) {
        try {
            if (const auto f = nerith_parse_flag_for_internal(norm))
                add(*f);
        } catch (...) {
        }
    } else if (py::truthy(parsed.value(keys::krel)) || norm == QLatin1String("krel")
        || norm == QLatin1String("krel-cmt")) {
        // Builds the key from the type: "krel-cmt" gives "krel_parse_krel_cmt". The copy is needed
        // because replace() edits its string in place.
        add(QStringLiteral("krel_parse_") + QString(norm).replace(QLatin1Char('-'), QLatin1Char('_')));
    }

    // Either the type or the key may carry the name. The key is compared in lower case here, so
    // its spelling does not matter, unlike in the gate.
    const auto st_or_sn = [&](const char* v) { return st == QLatin1String(v) || sn_low == QLatin1String(v); };
    if (st_or_sn("nerith_typhoon"))
        add(NERITH_TYPHOON_HTTP.get());
    if (st_or_sn("p2pquake"))
        add(QStringLiteral("p2pquake_parse_551"));
    if (st_or_sn("p2pquake_tsunami"))
        add(QStringLiteral("p2pquake_parse_552"));
    if (const auto f = openquake_switch(st))
        add(*f);
    if (st_or_sn("custom") || st_or_sn("globalquake"))
        add(QStringLiteral("custom"));
    if (st_or_sn("openquake"))
        add(OPENQUAKE_WS_ALL_URL.get());
    // A source key that is itself a web address serves as its own status key, trimmed but with its
    // letter case kept.
    if (sn.startsWith(QLatin1String("http://")) || sn.startsWith(QLatin1String("https://")))
        add(sn);
    return keys;
}

}
