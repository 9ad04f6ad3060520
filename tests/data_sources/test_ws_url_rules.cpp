// Which adapter, heartbeat watch and start-up stage each WebSocket URL gets.

#include "config/catalogue.h"
#include "data_sources/ws_url_rules.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Passed to adapter_choice as the configured custom source and also listed as a row, where the
// exact match yields CustomAdapter. heartbeat_kind and startup_group take no custom URL, so for
// them the same string falls to "other".
const QString kCustom = QStringLiteral("ws://127.0.0.9:1/feed");

QString on_host(const QString& scheme, const QString& host, const QString& path)
{
    return scheme + QStringLiteral("://") + host + path;
}

}

// Runs a table of URLs through adapter_choice and compares all four result fields. The checks are
// EXPECT, so a failing row does not hide later ones, and the URL streamed into each message tells
// which row failed.
TEST(WsUrlRules, adapterChoiceByUrl)
{
    struct Case
    {
        QString url;
        QString class_name; // empty: no connection
        // Need not equal manager_type: the Nerith rows expect "nerith" here but "nerith_all"
        // there.
        QString source_name;
        QString manager_type;
        // The expected text is this prefix followed by the URL exactly as the row spells it.
        QString refusal; // start of the WARNING, empty for a silent refusal
    };
    // Relies on catalogue order: the first entry has to be the one that maps to "vedad_all".
    const QString vedad_all = VEDAD_WS_URLS.get().first();
    // Index 2 has to be the entry that maps to "vedad_cea", so the list needs at least three
    // entries and reordering it breaks this row.
    const QString vedad_cea = VEDAD_WS_URLS.get().at(2);
    // Several rows vary a known URL to pin down what matching ignores: upper case plus a trailing
    // slash still gives wolfx_all_eew, and an added "?token=t" still gives vedad_all. Others pin
    // down what it does not ignore: an unlisted path on the Wolfx host is refused silently, and
    // the P2PQuake host under https is refused as unrecognised.
    const QList<Case> cases = {
        { WOLFX_ALL_EEW_URL.get().toUpper() + QStringLiteral("/"), QStringLiteral("WolfxAdapter"),
            QStringLiteral("wolfx_all_eew"), QStringLiteral("wolfx_all_eew"), {} },
        { WOLFX_CWA_EEW_URL, QStringLiteral("WolfxAdapter"), QStringLiteral("wolfx_cwa_eew"),
            QStringLiteral("wolfx_cwa_eew"), {} },
        { on_host(QStringLiteral("wss"), WOLFX_HOST, QStringLiteral("/jma_eew")), {}, {}, {}, {} },
        { NOWQUAKE_CENCINT_WSS_URL.get() + QStringLiteral("/"), QStringLiteral("NowquakeCencintAdapter"),
            QStringLiteral("cenc-ir"), QStringLiteral("cenc-ir"), {} },
        { EQSC_WS_URL, {}, {}, {}, QStringLiteral("已拒绝连接 EQSC WebSocket（请改用 HTTP 轮询）: ") },
        { vedad_all + QStringLiteral("?token=t"), QStringLiteral("VedadAdapter"), QStringLiteral("vedad_all"),
            QStringLiteral("vedad_all"), {} },
        { vedad_cea, QStringLiteral("VedadAdapter"), QStringLiteral("vedad_cea"), QStringLiteral("vedad_cea"),
            {} },
        { NERITH_PROJECT_ALL_URL, QStringLiteral("NerithProjectAdapter"), QStringLiteral("nerith"),
            QStringLiteral("nerith_all"), {} },
        { on_host(QStringLiteral("wss"), NERITH_API_HOST_BACKUP, QStringLiteral("/all")),
            QStringLiteral("NerithProjectAdapter"), QStringLiteral("nerith"), QStringLiteral("nerith_all"),
            {} },
        { KREL_ALL_URL, QStringLiteral("KrelAdapter"), QStringLiteral("krel"), QStringLiteral("krel"), {} },
        { on_host(QStringLiteral("wss"), ORVANE_WS_HOST, QStringLiteral("/all")), {}, {}, {},
            QStringLiteral("已拒绝连接已下线的 Orvane 主源: ") },
        { P2PQUAKE_WSS_URL, QStringLiteral("P2PQuakeWebSocketAdapter"), QStringLiteral("p2pquake_ws"),
            QStringLiteral("p2pquake_ws"), {} },
        { on_host(QStringLiteral("https"), P2PQUAKE_HOST, QStringLiteral("/v2/ws")), {}, {}, {},
            QStringLiteral("未识别的 WebSocket URL，跳过建连: ") },
        { OPENQUAKE_WS_ALL_URL, QStringLiteral("OpenQuakeApiAdapter"), QStringLiteral("openquake"),
            QStringLiteral("openquake"), {} },
        { kCustom, QStringLiteral("CustomAdapter"), QStringLiteral("custom"), QStringLiteral("custom"), {} },
        { QStringLiteral("wss://elsewhere.invalid/feed"), {}, {}, {},
            QStringLiteral("未识别的 WebSocket URL，跳过建连: ") },
    };
    for (const Case& c : cases) {
        const AdapterChoice choice = ws_rules::adapter_choice(c.url, kCustom);
        EXPECT_EQ(choice.class_name, c.class_name) << c.url.toStdString();
        EXPECT_EQ(choice.source_name, c.source_name) << c.url.toStdString();
        EXPECT_EQ(choice.manager_type, c.manager_type) << c.url.toStdString();
        // An empty prefix needs its own branch. Joined with the URL it would expect the bare URL
        // as refusal text, while a silent refusal or an accepted URL must leave the field empty.
        if (c.refusal.isEmpty())
            EXPECT_TRUE(choice.refusal.isEmpty()) << c.url.toStdString();
        else
            EXPECT_EQ(choice.refusal, c.refusal + c.url) << c.url.toStdString();
    }

    // A refused URL gets no adapter and its WARNING; a custom URL over HTTP is no WebSocket source.
    test::LogCapture log;
    // The capture has to exist before this call, or the warning checked next would not be
    // recorded.
    EXPECT_EQ(ws_rules::create_ws_adapter(EQSC_WS_URL, kCustom), nullptr);
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("已拒绝连接 EQSC WebSocket")));
    // The same string is given as URL and as custom source, so the match itself succeeds and only
    // the http scheme can rule the adapter out.
    const QString http_custom = QStringLiteral("http://127.0.0.9:1/feed");
    EXPECT_TRUE(ws_rules::adapter_choice(http_custom, http_custom).class_name.isEmpty());
}

// Checks two independent classifications of one URL, the heartbeat kind and the start-up stage,
// then the orderings built on the stage names.
TEST(WsUrlRules, heartbeatKindsAndStartupStages)
{
    struct Case
    {
        QString url;
        QString kind;
        // Seconds; 0 goes with kind "other", where no timeout is set.
        int timeout;
        // Empty where the kind has no automatic ping text, as for p2pquake and eqsc.
        QString auto_ping;
        // Can differ from kind: the NowQuake URL has its own heartbeat kind but starts in stage
        // "other".
        QString stage;
    };
    // Compared as a plain string, not as parsed JSON, so the space after the colon counts.
    const QString json_ping = QStringLiteral("{\"type\": \"ping\"}");
    // The mirror.invalid row shows that the two rules look at different things: its path is enough
    // for the p2pquake heartbeat with 120 seconds, yet its unknown host leaves it in stage
    // "other".
    const QList<Case> cases = {
        { KREL_ALL_URL, QStringLiteral("krel"), 60, QStringLiteral("ping"), QStringLiteral("krel") },
        { on_host(QStringLiteral("wss"), ORVANE_WS_HOST, QStringLiteral("/all")), QStringLiteral("other"), 0,
            {}, QStringLiteral("other") },
        { VEDAD_WS_URLS.get().first() + QStringLiteral("?token=t"), QStringLiteral("vedad"), 90, json_ping,
            QStringLiteral("vedad") },
        { NERITH_PROJECT_ALL_URL.get() + QStringLiteral("/"), QStringLiteral("nerith"), 90, json_ping,
            QStringLiteral("nerith") },
        { WOLFX_ALL_EEW_URL, QStringLiteral("wolfx"), 90, QStringLiteral("ping"), QStringLiteral("wolfx") },
        { WOLFX_CWA_EEW_URL.get().toUpper(), QStringLiteral("wolfx"), 90, QStringLiteral("ping"),
            QStringLiteral("wolfx") },
        { NOWQUAKE_CENCINT_WSS_URL, QStringLiteral("nowquake"), 90, {}, QStringLiteral("other") },
        { P2PQUAKE_WSS_URL, QStringLiteral("p2pquake"), 120, {}, QStringLiteral("p2pquake") },
        { QStringLiteral("wss://mirror.invalid/p2pquake/ws"), QStringLiteral("p2pquake"), 120, {},
            QStringLiteral("other") },
        { EQSC_WS_URL, QStringLiteral("eqsc"), 45, {}, QStringLiteral("eqsc") },
        { OPENQUAKE_WS_ALL_URL, QStringLiteral("openquake"), 120, {}, QStringLiteral("openquake") },
        { kCustom, QStringLiteral("other"), 0, {}, QStringLiteral("other") },
    };
    for (const Case& c : cases) {
        const HeartbeatKind kind = ws_rules::heartbeat_kind(c.url);
        EXPECT_EQ(kind.kind, c.kind) << c.url.toStdString();
        EXPECT_EQ(kind.timeout_seconds, c.timeout) << c.url.toStdString();
        EXPECT_EQ(kind.auto_ping, c.auto_ping) << c.url.toStdString();
        EXPECT_EQ(ws_rules::startup_group(c.url), c.stage) << c.url.toStdString();
    }
    // This URL has a nerith scheme instead of a WebSocket one and must still land in the Nerith
    // stage.
    EXPECT_EQ(ws_rules::startup_group(QStringLiteral("nerith://master")), QStringLiteral("nerith"));

    // Start-up opens the main provider first; a hot start puts Krel and Nerith last.
    EXPECT_EQ(ws_rules::startup_stage_order(),
        (QStringList { "vedad", "nerith", "krel", "p2pquake", "wolfx", "eqsc", "openquake", "other" }));
    // Ranks are collected in loop order, so each expected number belongs to the group at the same
    // position: vedad gets 1, other gets 6.
    QList<int> ranks;
    for (const char* group : { "vedad", "p2pquake", "wolfx", "eqsc", "openquake", "other", "krel", "nerith" })
        ranks << ws_rules::reload_rank(QString::fromLatin1(group));
    // Krel and Nerith share rank 9, so the rank alone does not order one before the other.
    EXPECT_EQ(ranks, (QList<int> { 1, 2, 3, 4, 5, 6, 9, 9 }));
}
