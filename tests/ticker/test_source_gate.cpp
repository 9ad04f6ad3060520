// The display's source gate and the settings-page parse marks, one row per rule.

#include "config/catalogue.h"
#include "config/memory_policy.h"
#include "record/record_keys.h"
#include "ticker/source_gate.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velmora;

namespace {

// Every switch the gate reads is on, so a row changes only what its rule needs.
GateSettings all_on(const QString& provider = DATA_PROVIDER_NERITH)
{
    // message_config keeps its own defaults here, and some rows lean on that. Row 13b, for
    // example, never touches p2pquake_parse_551 and still expects its parsing to be reported as
    // off.
    GateSettings s;
    s.data_provider = provider;
    for (const QString& key :
        { AUX_SOURCES_MASTER_KEY, KREL_MASTER_KEY, VEDAD_MASTER_KEY, NERITH_MASTER_KEY, WOLFX_MASTER_KEY })
        s.enabled_sources.insert(key, true);
    // Link switches share one map with the master switches and are keyed by URL, so both kinds
    // have to be on before a row can blame a single one.
    for (const QString& key : { NOWQUAKE_CENCINT_WSS_URL.get(), EQSC_HTTP_MASTER.get(),
             WOLFX_ALL_EEW_URL.get(), WOLFX_CWA_EEW_URL.get(), WOLFX_CENC_EQLIST_URL.get(),
             WOLFX_JMA_EQLIST_URL.get(), P2PQUAKE_WSS_URL.get(), OPENQUAKE_WS_ALL_URL.get(),
             NERITH_TYPHOON_HTTP.get(), KREL_ALL_URL.get() })
        s.enabled_sources.insert(key, true);
    // Taken from the catalogue instead of being written out, so an EQSC link added there is
    // switched on here too and cannot trip unrelated rows.
    for (const QString& url : EQSC_HTTP_SOURCE_KEYS.get())
        s.enabled_sources.insert(url, true);
    return s;
}

// The key stays in the map with the value false, so the rows cover an explicit "off" and not a
// missing entry.
void off(GateSettings& s, const QString& key)
{
    s.enabled_sources.insert(key, false);
}
// Parse flags are fields of message_config addressed by name, apart from the URL and master
// switches that off() changes. The name has to match the field exactly; rows 6b, 8b and 14b also
// expect it inside the refusal text.
void parse_off(GateSettings& s, const char* name)
{
    s.message_config.set_bool_field(QString::fromLatin1(name), false);
}
void parse_on(GateSettings& s, const char* name)
{
    s.message_config.set_bool_field(QString::fromLatin1(name), true);
}

// One call of the gate. The source key and the record's source_type are separate inputs and may
// disagree on purpose: row 12c passes the key "wolfx" and lets the record name wolfx_jma_eqlist,
// while 12b has no source_type and leaves the choice to the key.
struct GateRow
{
    // Only labels a failure; the gate never sees it.
    const char* rule;
    QString source_key;
    ParsedData record;
    // Changes applied to a fresh all_on() result. A null function means the row runs with
    // everything left on.
    std::function<void(GateSettings&)> setup;
    QString reason; // empty: accepted
};

// Field names go through fromLatin1 and so must stay ASCII. Values become QVariant, which reads a
// char literal as UTF-8, so a Chinese source_type survives, and a bare true stays a bool.
ParsedData rec(std::initializer_list<std::pair<const char*, QVariant>> fields)
{
    ParsedData r;
    for (const auto& [k, v] : fields)
        r.insert(QString::fromLatin1(k), v);
    return r;
}

} // namespace

// Each row builds its own settings, asks the gate once and compares both the verdict and the exact
// refusal text. Since several rules could refuse the same record, the text is what proves which
// one did, and rewording a line in the gate means changing it here.
TEST(SourceGate, everyRuleRefusesWithItsLine)
{
    // Finds the link that belongs to eqsc_parse_usgs through the catalogue, so row 6c follows a
    // changed URL without an edit.
    const QString eqsc_usgs_url = [] {
        for (const auto& p : EQSC_PARSE_FLAG_TO_URL.get()) {
            if (p.first == QLatin1String("eqsc_parse_usgs"))
                return p.second;
        }
        // Reached when the catalogue has no such flag; the assertion below turns that into a clear
        // failure.
        return QString();
    }();
    // With an empty URL, row 6c would switch off an empty key and leave the real link on, so the
    // test stops before building the rows.
    ASSERT_FALSE(eqsc_usgs_url.isEmpty());
    // Serves as the source key of row 13d, whose record has no source_type: the key alone has to
    // lead to the refusal, even with p2pquake_parse_551 on.
    const QString p2p_history = QStringLiteral("https://%1/v2/history?codes=556").arg(P2PQUAKE_HOST.get());

    // Neighbouring rows often differ in one input to show where a rule ends. An orvane record is
    // refused under "cenc" but passes under "nerith_typhoon" (3c). The vedad record of row 4 is
    // refused under the default provider and accepted once the provider is switched (8). Row 7
    // passes " NRCAN_west " and expects "nrcan_west" in the text, so the name is trimmed and
    // lowercased before it is matched.
    const std::vector<GateRow> rows = {
        { "accepted warning", "cea", rec({ { "type", "warning" }, { "source_type", "cea" } }), nullptr, "" },
        { "accepted nerith report", "cenc",
            rec({ { "type", "report" }, { "source_type", "cenc" }, { "nerith", true } }), nullptr, "" },
        { "1", "weatheralarm",
            rec({ { "type", "weather" }, { "source_type", "weatheralarm" }, { "vedad", true } }), nullptr,
            "已忽略消息：气象预警源「vedad」未启用（当前为 nerith）" },
        { "1 none active", "weatheralarm", rec({ { "type", "weather" }, { "nerith", true } }),
            [](GateSettings& s) { parse_off(s, "nerith_parse_weather"); },
            "已忽略消息：气象预警源「nerith」未启用（当前为 无）" },
        { "2a", "p2pquake", rec({ { "type", "report" }, { "source_type", "p2pquake" } }), nullptr,
            "已忽略消息：主源 JMA 情报已启用，互斥丢弃 P2PQuake 551" },
        { "2b", "jma_eq", rec({ { "type", "report" }, { "source_type", "jma_eq" } }),
            [](GateSettings& s) {
                // Has to be turned on here because its default is off. Row 2a shows the opposite
                // outcome: with the main JMA flags untouched, the P2PQuake record is the one
                // dropped.
                parse_on(s, "p2pquake_parse_551");
                // The JMA flags of both providers go off, so P2PQuake 551 holds the exclusive slot
                // whichever provider is active.
                parse_off(s, "nerith_parse_jma");
                parse_off(s, "vedad_parse_jma");
            },
            "已忽略消息：P2PQuake 551 已启用，互斥丢弃主源 JMA 情报" },
        { "3a", "krel", rec({ { "type", "report" }, { "krel", true } }),
            [](GateSettings& s) { off(s, AUX_SOURCES_MASTER_KEY); },
            "已忽略消息：辅助数据源总开关已关闭（KREL）" },
        { "3b", "krel-cmt", rec({ { "type", "report" }, { "source_type", "krel-cmt" } }),
            [](GateSettings& s) {
                // The auxiliary master stays on, otherwise the line of row 3a would be the answer.
                // Master and link are both off here, so KREL has no switch left on.
                off(s, KREL_MASTER_KEY);
                off(s, KREL_ALL_URL.get());
            },
            "已忽略消息：KREL 已关闭" },
        { "3c", "cenc", rec({ { "type", "report" }, { "orvane", true } }), nullptr,
            "已忽略消息：Orvane 主源已下线" },
        { "3c typhoon passes", "nerith_typhoon", rec({ { "type", "report" }, { "orvane", true } }), nullptr,
            "" },
        { "4", "cenc", rec({ { "type", "report" }, { "source_type", "cenc" }, { "vedad", true } }), nullptr,
            "已忽略消息：当前非 DuDav 提供者" },
        { "5", "cenc-ir", rec({ { "type", "report" }, { "source_type", "cenc-ir" } }),
            [](GateSettings& s) { off(s, NOWQUAKE_CENCINT_WSS_URL.get()); },
            "已忽略消息：CENC 烈度速报（Nowquake）已关闭" },
        { "6a", "eqsc_usgs", rec({ { "type", "report" }, { "source_type", "eqsc_usgs" } }),
            [](GateSettings& s) { off(s, EQSC_HTTP_MASTER.get()); }, "已忽略消息：EQSC 总开关已关闭" },
        { "6b", "eqsc_usgs", rec({ { "type", "report" }, { "source_type", "eqsc_usgs" } }),
            [](GateSettings& s) { parse_off(s, "eqsc_parse_usgs"); },
            "已忽略消息：EQSC 子源「eqsc_usgs」解析已关闭（eqsc_parse_usgs=False）" },
        { "6c", "eqsc_usgs", rec({ { "type", "report" }, { "source_type", "eqsc_usgs" } }),
            [eqsc_usgs_url](GateSettings& s) { off(s, eqsc_usgs_url); },
            QStringLiteral("已忽略消息：EQSC HTTP 源已关闭: ") + eqsc_usgs_url },
        { "7", "x", rec({ { "type", "report" }, { "source_type", " NRCAN_west " } }), nullptr,
            "已忽略消息：下架源 nrcan_west" },
        { "8a", "cenc", rec({ { "type", "report" }, { "source_type", "cenc" }, { "vedad", true } }),
            [](GateSettings& s) {
                // Without this the record would be refused as in row 4, for belonging to a
                // provider that is not active, and the master switch would not decide the result.
                s.data_provider = DATA_PROVIDER_VEDAD;
                off(s, VEDAD_MASTER_KEY);
            },
            "已忽略消息：DuDav /ws/all 已关闭" },
        { "8b", "cenc", rec({ { "type", "report" }, { "source_type", "cenc" }, { "vedad", true } }),
            [](GateSettings& s) {
                // The provider is switched but its master stays on, so the row gets past the
                // refusals of 4 and 8a and only the parse flag is left to refuse.
                s.data_provider = DATA_PROVIDER_VEDAD;
                parse_off(s, "vedad_parse_cenc");
            },
            "已忽略消息：DuDav 子源「cenc」解析已关闭（vedad_parse_cenc=False）" },
        { "8 accepted under DuDav", "cenc",
            rec({ { "type", "report" }, { "source_type", "cenc" }, { "vedad", true } }),
            [](GateSettings& s) { s.data_provider = DATA_PROVIDER_VEDAD; }, "" },
        { "9a", "cenc", rec({ { "type", "report" }, { "source_type", "cenc" }, { "nerith", true } }),
            [](GateSettings& s) { off(s, NERITH_MASTER_KEY); }, "已忽略消息：Nerith Project 国际源均未启用" },
        { "9b", "usgs", rec({ { "type", "report" }, { "source_type", "usgs" }, { "nerith", true } }),
            [](GateSettings& s) { parse_off(s, "nerith_parse_usgs"); },
            "已忽略消息：Nerith Project 子源「usgs」未启用或解析已关闭" },
        { "10", "wolfx_sc_eew", rec({ { "type", "warning" }, { "source_type", "wolfx_sc_eew" } }),
            [](GateSettings& s) { off(s, AUX_SOURCES_MASTER_KEY); }, "已忽略消息：辅助数据源总开关已关闭" },
        { "11", "wolfx_sc_eew", rec({ { "type", "warning" }, { "source_type", "wolfx_sc_eew" } }),
            [](GateSettings& s) {
                // All three switches have to be off for this line. Row 12d sends the same record
                // with the CWA link still on and gets the narrower all_eew line instead.
                off(s, WOLFX_MASTER_KEY);
                off(s, WOLFX_ALL_EEW_URL.get());
                off(s, WOLFX_CWA_EEW_URL.get());
            },
            "已忽略消息：Wolfx 全局辅助源已关闭" },
        { "12a", "wolfx_cwa_eew", rec({ { "type", "warning" }, { "source_type", "wolfx_cwa_eew" } }),
            [](GateSettings& s) { off(s, WOLFX_CWA_EEW_URL.get()); },
            "已忽略消息：Wolfx 台湾中央气象署专线已关闭" },
        { "12b", "wolfx_cenc_eqlist", rec({ { "type", "report" } }),
            [](GateSettings& s) { off(s, WOLFX_CENC_EQLIST_URL.get()); },
            "已忽略消息：Wolfx 中国地震台网地震信息已关闭" },
        { "12c", "wolfx", rec({ { "type", "report" }, { "source_type", "wolfx_jma_eqlist" } }),
            [](GateSettings& s) { off(s, WOLFX_JMA_EQLIST_URL.get()); },
            "已忽略消息：Wolfx JMA 地震情報已关闭" },
        { "12d", "wolfx_sc_eew", rec({ { "type", "warning" }, { "source_type", "wolfx_sc_eew" } }),
            [](GateSettings& s) {
                // Leaving WOLFX_CWA_EEW_URL on keeps the global Wolfx refusal of row 11 from
                // answering first.
                off(s, WOLFX_MASTER_KEY);
                off(s, WOLFX_ALL_EEW_URL.get());
            },
            "已忽略消息：Wolfx 聚合预警（all_eew）已关闭" },
        { "13a", "p2pquake_tsunami", rec({ { "type", "report" }, { "source_type", "p2pquake_tsunami" } }),
            [](GateSettings& s) { off(s, P2PQUAKE_WSS_URL.get()); }, "已忽略消息：P2PQuake 总开关已关闭" },
        { "13b", "p2pquake_ws", rec({ { "type", "report" }, { "source_type", "p2pquake" } }),
            [](GateSettings& s) {
                // Clears the main JMA source out of the way. With these flags on, the record would
                // be dropped by mutual exclusion as in 2a, before its own parse flag, off by
                // default, could be reported.
                parse_off(s, "nerith_parse_jma");
                parse_off(s, "vedad_parse_jma");
            },
            "已忽略消息：P2PQuake 地震情報解析已关闭" },
        { "13c", "p2pquake_tsunami", rec({ { "type", "report" }, { "source_type", "p2pquake_tsunami" } }),
            [](GateSettings& s) { parse_off(s, "p2pquake_parse_552"); },
            "已忽略消息：P2PQuake 津波予報解析已关闭" },
        { "13d", p2p_history, rec({ { "type", "warning" } }),
            [](GateSettings& s) { parse_on(s, "p2pquake_parse_551"); },
            "已忽略消息：P2PQuake 緊急地震速報（556）已移除" },
        { "14a", "openquake_gq", rec({ { "type", "report" }, { "source_type", "openquake_gq" } }),
            [](GateSettings& s) { off(s, OPENQUAKE_WS_ALL_URL.get()); },
            "已忽略消息：PancakesAPI 总开关已关闭" },
        { "14b", "openquake_gq", rec({ { "type", "report" }, { "source_type", "openquake_gq" } }),
            [](GateSettings& s) { parse_off(s, "openquake_parse_gq"); },
            "已忽略消息：PancakesAPI 子源「openquake_gq」解析已关闭（openquake_parse_gq=False）" },
        { "15", "nerith_typhoon", rec({ { "type", "report" }, { "nerith_typhoon", true } }),
            [](GateSettings& s) { off(s, NERITH_TYPHOON_HTTP.get()); },
            "已忽略消息：台风 HTTP 源「nerith_typhoon」已关闭" },
    };

    for (const GateRow& row : rows) {
        // Built anew for each row, so a switch turned off by one rule cannot leak into the next.
        GateSettings s = all_on();
        // Calling an empty std::function throws std::bad_function_call, and many rows pass
        // nullptr.
        if (row.setup)
            row.setup(s);
        const GateDecision d = source_gate_decision(row.source_key, row.record, s);
        // EXPECT instead of ASSERT, so one broken rule does not hide the results of the rows after
        // it.
        EXPECT_EQ(d.accepted, row.reason.isEmpty()) << "rule " << row.rule << ": " << d.reason.toStdString();
        EXPECT_EQ(d.reason, row.reason) << "rule " << row.rule;
    }
}

// Comparing whole lists checks order and repeats as well as content. Rule 3, for instance, must
// give the parse flag, then the link, then the EQSC master. Other rows pin how names are cleaned
// up: "krel-cmt" gives krel_parse_krel_cmt, "WOLFX_JMA_EEW " matches despite its case and trailing
// space, and a padded URL comes back trimmed.
TEST(ParseStatusKeys, eachRuleAddsItsKeysOnceInOrder)
{
    // Row 3 uses this URL twice, as the source key and as the second expected key, so both come
    // from one lookup.
    const QString eqsc_cenc_url = [] {
        for (const auto& p : EQSC_PARSE_FLAG_TO_URL.get()) {
            if (p.first == QLatin1String("eqsc_parse_cenc"))
                return p.second;
        }
        return QString();
    }();
    struct Row
    {
        const char* rule;
        QString source_key;
        ParsedData record;
        // The complete expected result; an empty list means the record marks nothing.
        QStringList keys;
    };
    const std::vector<Row> rows = {
        { "1", "wolfx_jma_eew", rec({ { "source_type", "WOLFX_JMA_EEW " } }), { "ali_all_parse_nied" } },
        { "2", "wolfx_cenc", rec({ { "source_type", "wolfx_cenc" } }), { WOLFX_CENC_EQLIST_URL.get() } },
        { "2 cwa", "wolfx_cwa_eew", rec({ { "source_type", "wolfx_cwa_eew" } }),
            { WOLFX_CWA_EEW_URL.get() } },
        { "3", eqsc_cenc_url, rec({ { "source_type", "eqsc_cenc" }, { "eqsc", true } }),
            { "eqsc_parse_cenc", eqsc_cenc_url, EQSC_HTTP_MASTER.get() } },
        { "4", "cenc", rec({ { "source_type", "cenc" }, { "vedad", true } }), { "vedad_parse_cenc" } },
        { "4 tsunami", "海啸信息", rec({ { "source_type", "海啸信息" }, { "vedad", true } }),
            { "vedad_parse_tsunami" } },
        { "5", "usgs", rec({ { "source_type", "usgs" }, { "nerith", true } }), { "nerith_parse_usgs" } },
        { "6", "krel", rec({ { "source_type", "krel-cmt" } }), { "krel_parse_krel_cmt" } },
        { "7", "nerith_typhoon", rec({ { "type", "report" } }), { NERITH_TYPHOON_HTTP.get() } },
        { "8", "p2pquake", rec({ { "source_type", "p2pquake" } }), { "p2pquake_parse_551" } },
        { "9", "P2PQUAKE_TSUNAMI", rec({}), { "p2pquake_parse_552" } },
        { "10", "openquake", rec({ { "source_type", "openquake_nmefc_wave" } }),
            { "openquake_parse_nmefc_wave", OPENQUAKE_WS_ALL_URL.get() } },
        { "11", "custom", rec({ { "source_type", "globalquake" } }), { "custom" } },
        { "13", " https://example.invalid/feed ", rec({}), { "https://example.invalid/feed" } },
        { "none", "cea", rec({ { "source_type", "cea" } }), {} },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(resolve_parse_status_keys(row.source_key, row.record), row.keys) << "rule " << row.rule;
        // The status-only copy of a bulk record carries only what these rules
        // read: it must mark the same keys as the full record.
        ParsedData full = row.record;
        // Two extra fields that must not change the keys. raw_data is also checked to be gone from
        // the copy.
        full.insert(QStringLiteral("place_name"), QStringLiteral("某地"));
        full.insert(QStringLiteral("raw_data"), QVariantMap { { "source", "x" } });
        const ParsedData copy = parse_status_copy(full);
        EXPECT_TRUE(copy.value(control_keys::kParseStatusOnly).toBool());
        EXPECT_FALSE(copy.contains(QStringLiteral("raw_data")));
        // The source key is passed again unchanged, because rows 9 and 13 resolve from it with an
        // empty record.
        EXPECT_EQ(resolve_parse_status_keys(row.source_key, copy), row.keys) << "copy, rule " << row.rule;
    }
}
