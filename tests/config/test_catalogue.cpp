/*
 * Checks the catalogue of feed addresses, switch tables and predicates against values written out
 * by hand and against each other. The tests share no state: those that need switch maps or a
 * MessageConfig build their own, so their order does not matter. Catalogue tables are tied to the
 * message section through parse_flag_names(), so an entry naming a switch that is not a field
 * fails here. The two mutex functions change the MessageConfig they are given, so their tests
 * check the returned name and also the fields left behind.
 */
#include "config/catalogue.h"

#include <QMap>

#include <gtest/gtest.h>

using namespace velmora;

using Switches = QMap<QString, bool>;

TEST(Catalogue, endpointConstantsCarryTheirFixedPathsAndQueries)
{
    // The first three addresses are spelled out in full. The others are built from the host
    // constants, so a host can change without touching these lines, while scheme, port and path
    // cannot.
    EXPECT_EQ(WOLFX_ALL_EEW_URL, QStringLiteral("wss://ws-api.wolfx.jp/all_eew"));
    EXPECT_EQ(P2PQUAKE_WSS_URL, QStringLiteral("wss://api.p2pquake.net/v2/ws"));
    EXPECT_EQ(P2PQUAKE_HISTORY_AGGREGATE_URL,
        QStringLiteral("https://api.p2pquake.net/v2/history?codes=551&codes=552&limit=10"));
    EXPECT_EQ(EQSC_WS_URL, QStringLiteral("wss://") + EQSC_HOST + ":50023/");
    EXPECT_EQ(EQSC_HTTP_MASTER, QStringLiteral("https://") + EQSC_HOST + "/");
    EXPECT_EQ(EQSC_BASE_URL, QStringLiteral("https://") + EQSC_HOST);
    EXPECT_EQ(OPENQUAKE_WS_ALL_URL, QStringLiteral("wss://") + OPENQUAKE_HOST + "/api/v1/alert/ws/all");
    EXPECT_EQ(ORVANE_ALL_URL, QStringLiteral("wss://ws.") + ORVANE_DOMAIN + "/all");
    EXPECT_EQ(
        _LEGACY_ORVANE_TYPHOON_HTTP, QStringLiteral("https://api.") + ORVANE_DOMAIN + "/we/typhoon.php");
    EXPECT_EQ(NERITH_TYPHOON_HTTP, QStringLiteral("https://") + NERITH_API_HOST_PRIMARY + "/get/typhoon.php");
    // No default host but the two public feeds may ever resolve.
    for (const ServiceEndpoint& e : endpoints::all()) {
        // The .invalid ending is reserved by standard for names that never resolve, so an entry
        // with such a default host cannot reach a real server by accident.
        if (e.service != Service::P2PQuake && e.service != Service::Wolfx) {
            EXPECT_TRUE(e.host.endsWith(".invalid")) << e.key.toStdString();
        }
    }

    const QStringList vedad = VEDAD_WS_URLS;
    ASSERT_EQ(vedad.size(), 10);
    // Indexes 3 and 9 pin the order as well as the text. Index 9 is the last of the ten and lies
    // on the backup host.
    EXPECT_EQ(vedad.at(3), QStringLiteral("wss://") + VEDAD_HOST_PRIMARY + "/ws/cea-pr");
    EXPECT_EQ(vedad.at(9), QStringLiteral("wss://") + VEDAD_HOST_BACKUP + "/ws/cea_all");
    EXPECT_EQ(all_vedad_ws_urls(), vedad);
}

TEST(Catalogue, httpListsAndPollPeriodsAgreeWithTheSwitches)
{
    const QStringList eqsc = EQSC_HTTP_SOURCE_KEYS;
    ASSERT_EQ(eqsc.size(), 11);
    EXPECT_EQ(eqsc.at(3), QStringLiteral("https://") + EQSC_HOST + "/eqlistCENC.json?limit=2");
    EXPECT_EQ(eqsc.at(7), QStringLiteral("https://") + EQSC_HOST + "/eqlistUSGS4.json?limit=2");
    // The scope table runs parallel to the address list: row 4 must hold the address at index 4.
    // An address inserted into one list alone shifts the pairs.
    EXPECT_EQ(
        EQSC_HTTP_URL_TO_SCOPE->at(4), qMakePair(eqsc.at(4), QStringLiteral("listIntensityReportCENC")));
    EXPECT_EQ(EQSC_HTTP_URL_TO_SCOPE->at(10).second, QStringLiteral("volcanoJMA"));

    // Every switch the catalogue names is a field of the message section.
    const QStringList flags = MessageConfig::parse_flag_names();
    // These loops check one direction only, from catalogue to section. A section field that no
    // catalogue table names goes unnoticed here.
    for (const auto& pair : EQSC_PARSE_FLAG_TO_URL)
        EXPECT_TRUE(flags.contains(pair.first)) << pair.first.toStdString();
    EXPECT_EQ(EQSC_PARSE_FLAG_TO_URL->at(10), qMakePair(QStringLiteral("eqsc_parse_volcano"), eqsc.at(10)));
    for (const auto& pair : WEATHER_SOURCE_FLAGS)
        EXPECT_TRUE(flags.contains(pair.second));
    for (const QString& f : MAIN_JMA_REPORT_PARSE_FLAGS + QStringList { P2P_JMA_REPORT_PARSE_FLAG })
        EXPECT_TRUE(flags.contains(f));

    const QStringList known = ALL_KNOWN_HTTP_SOURCE_KEYS;
    // List equality includes order: the two stand-alone addresses, then the master, then the
    // eleven others, 14 keys in all.
    EXPECT_EQ(known,
        (QStringList { P2PQUAKE_HISTORY_AGGREGATE_URL, NERITH_TYPHOON_HTTP, EQSC_HTTP_MASTER } + eqsc));

    const auto& polls = *DEFAULT_HTTP_POLL_INTERVALS;
    ASSERT_EQ(polls.size(), 13);
    // value() gives 0 for a missing key, and no expected period is 0, so an absent row fails just
    // as a wrong one does.
    QMap<QString, int> by_url;
    for (const auto& p : polls)
        by_url.insert(p.first, p.second);
    EXPECT_EQ(by_url.value(P2PQUAKE_HISTORY_AGGREGATE_URL), 2);
    EXPECT_EQ(by_url.value(EQSC_JMA_EEW_HTTP), 1);
    EXPECT_EQ(by_url.value(EQSC_JMA_TSUNAMI_HTTP), 15);
    EXPECT_EQ(by_url.value(EQSC_TYPHOON_HTTP), 300);
    EXPECT_EQ(by_url.value(NERITH_TYPHOON_HTTP), 60);
    EXPECT_EQ(by_url.value(EQSC_VOLCANO_HTTP), 300);
    // The master address is a known key but has no polling period, which fits the counts: 14 known
    // keys less the master leave 13 periods.
    EXPECT_FALSE(by_url.contains(EQSC_HTTP_MASTER));
}

TEST(Catalogue, nerithTablesLineUpWithTheParseSwitches)
{
    ASSERT_EQ(NERITH_SUB_SOURCE_SPECS->size(), 52);
    ASSERT_EQ(NERITH_SUB_SOURCE_KEYS->size(), 52);
    EXPECT_EQ(NERITH_SUB_SOURCE_KEYS->at(1), "nerith://cea-pr");

    // The 52 nerith_parse_* fields of the section are exactly the switch table, in order.
    QStringList section_flags;
    // The filter keeps the order of parse_flag_names(), so moving a field within the section
    // breaks the comparison just as a missing field does.
    for (const QString& f : MessageConfig::parse_flag_names())
        if (f.startsWith("nerith_parse_"))
            section_flags << f;
    QStringList table_flags;
    for (const auto& pair : NERITH_SHORT_TO_PARSE_FLAG)
        table_flags << pair.second;
    EXPECT_EQ(section_flags, table_flags);

    // Input is trimmed and lower-cased, and the separator follows the internal name: "CEA_PR"
    // becomes "cea-pr", but "early-est" becomes "early_est". Beware of "jma": as an internal name
    // it belongs to "jma-eew", while the short name "jma" turns into "jma_eq".
    const std::pair<const char*, const char*> internals[]
        = { { "jma-eew", "jma" }, { "jma", "jma_eq" }, { "weather", "weatheralarm" }, { "CEA_PR", "cea-pr" },
              { " nmefc-tsunami ", "tsunami" }, { "early-est", "early_est" }, { "peru", "peru" } };
    for (const auto& [short_name, internal] : internals)
        EXPECT_EQ(nerith_short_to_internal(short_name), internal) << short_name;

    // This lookup takes internal names, so "jma" leads to the jma_eew switch. Unlike the
    // short-name conversion it does not fold case: "JMA" finds nothing.
    EXPECT_EQ(nerith_parse_flag_for_internal("jma"), std::optional<QString>("nerith_parse_jma_eew"));
    EXPECT_EQ(nerith_parse_flag_for_internal("weatheralarm"), std::optional<QString>("nerith_parse_weather"));
    EXPECT_EQ(nerith_parse_flag_for_internal("JMA"), std::nullopt);
    EXPECT_EQ(nerith_parse_flag_for_internal(""), std::nullopt);
    EXPECT_EQ(NERITH_LOGICAL_TO_INTERNAL->at(3),
        qMakePair(QStringLiteral("nerith://jma-eew"), QStringLiteral("jma")));
    EXPECT_EQ(nerith_logical_key(" CWA-EEW "), "nerith://cwa-eew");
    EXPECT_TRUE(is_nerith_logical_key("nerith://x"));
    EXPECT_FALSE(is_nerith_logical_key("vedad://all"));

    // Upper case, a closing slash and the backup host must not hide the link address. The typhoon
    // address shares the primary host and is still refused, so the host alone does not decide.
    const QString backup_link = QStringLiteral("WSS://") + NERITH_API_HOST_BACKUP->toUpper() + "/all/";
    EXPECT_TRUE(is_nerith_project_url(NERITH_PROJECT_ALL_URL));
    EXPECT_TRUE(is_nerith_project_url(backup_link));
    EXPECT_FALSE(is_nerith_project_url(NERITH_TYPHOON_HTTP));
    // The added dot forces a match at a label boundary, so a host that merely ends in the same
    // letters does not pass.
    EXPECT_TRUE(NERITH_API_HOST_PRIMARY->endsWith(QStringLiteral(".") + NERITH_API_PRIMARY_DOMAIN));
    EXPECT_TRUE(NERITH_AUTH_HOST_BACKUP->endsWith(QStringLiteral(".") + NERITH_BACKUP_DOMAIN));
}

TEST(Catalogue, providerAndDudavHostNormalisation)
{
    // Only "vedad", after trimming and lower-casing, selects that provider. Empty and unknown
    // names fall back to "nerith".
    for (const auto& [raw, expected] :
        { std::pair<const char*, const char*> { "VEDAD ", "vedad" }, { "official", "nerith" },
            { "orvane", "nerith" }, { "", "nerith" }, { "nerith", "nerith" }, { "whatever", "nerith" } })
        EXPECT_EQ(normalize_data_provider(raw), expected) << raw;

    // A full address with path and query and a bare host in upper case both reduce to the known
    // host. Empty or unknown input gives the primary host.
    EXPECT_EQ(normalize_vedad_host(QStringLiteral("wss://") + VEDAD_HOST_BACKUP + "/ws/all?token=x"),
        VEDAD_HOST_BACKUP.get());
    EXPECT_EQ(
        normalize_vedad_host(QStringLiteral(" ") + VEDAD_HOST_BACKUP->toUpper()), VEDAD_HOST_BACKUP.get());
    EXPECT_EQ(normalize_vedad_host("other.example"), VEDAD_HOST_PRIMARY.get());
    EXPECT_EQ(normalize_vedad_host(""), VEDAD_HOST_PRIMARY.get());
}

TEST(Catalogue, dudavUrlsAndTheirTests)
{
    const QString primary_all = QStringLiteral("wss://") + VEDAD_HOST_PRIMARY + "/ws/all";
    EXPECT_EQ(vedad_ws_url("all"), primary_all);
    EXPECT_EQ(
        vedad_ws_url("//cenc", VEDAD_HOST_BACKUP), QStringLiteral("wss://") + VEDAD_HOST_BACKUP + "/ws/cenc");
    // A token made of blanks counts as no token, so no empty "?token=" is appended.
    EXPECT_EQ(vedad_ws_url("all", QString(), "  "), primary_all);
    // The token is trimmed first and then percent-encoded as UTF-8, so é becomes %C3%A9. An
    // unescaped "&" would end the token early, and many servers read "+" as a space.
    EXPECT_EQ(
        vedad_ws_url("all", QString(), " a/b+c d=?&é "), primary_all + "?token=a%2Fb%2Bc%20d%3D%3F%26%C3%A9");
    // When the path already carries a query, the token joins it with "&" instead of a second "?".
    EXPECT_EQ(vedad_ws_url("all?x=1", QString(), "t"), primary_all + "?x=1&token=t");

    const QString with_token = primary_all + "?token=abc";
    EXPECT_TRUE(is_vedad_all_url(with_token));
    EXPECT_TRUE(is_vedad_all_url(primary_all + "/"));
    EXPECT_TRUE(is_vedad_all_url(primary_all.toUpper() + "#frag"));
    // Query, closing slash, fragment and case are ignored above, but the host still counts: the
    // same path elsewhere is refused.
    EXPECT_FALSE(is_vedad_all_url("wss://elsewhere.example/ws/all"));

    auto on = [](const char* path) { return QStringLiteral("wss://") + VEDAD_HOST_BACKUP + path; };
    struct Row
    {
        const char* path;
        bool dedicated, cea, cea_all, split;
    };
    // The cea forms are never "dedicated", and split means cea without cea_all. The combined
    // /ws/all belongs to none of the four groups.
    const Row rows[] = {
        { "/ws/cenc", true, false, false, false },
        { "/ws/cea", false, true, false, true },
        { "/ws/cea_pr", false, true, false, true },
        { "/ws/cea-pr/", false, true, false, true },
        { "/ws/cea_all", false, true, true, false },
        { "/ws/all", false, false, false, false },
    };
    for (const Row& r : rows) {
        EXPECT_EQ(is_vedad_dedicated_endpoint(on(r.path)), r.dedicated) << r.path;
        EXPECT_EQ(is_vedad_cea_endpoint(on(r.path)), r.cea) << r.path;
        EXPECT_EQ(is_vedad_cea_all_endpoint(on(r.path)), r.cea_all) << r.path;
        EXPECT_EQ(is_vedad_cea_split_endpoint(on(r.path)), r.split) << r.path;
    }

    EXPECT_TRUE(is_vedad_all_enabled(Switches { { VEDAD_MASTER_KEY, true } }));
    EXPECT_TRUE(is_vedad_all_enabled(Switches { { with_token, true } }));
    // A true switch for a single feed does not stand in for the combined one, which is stored as
    // false here.
    EXPECT_FALSE(is_vedad_all_enabled(Switches { { with_token, false }, { on("/ws/cenc"), true } }));
}

TEST(Catalogue, switchPredicates)
{
    const QString custom = "wss://mine.example/feed/";
    const QString url = QStringLiteral("wss://") + WOLFX_HOST + "/cwa_eew";
    // A switch stored with a closing slash also governs the address without it, but an exact key
    // wins: in the third check the exact false beats the slashed true. An address with no switch
    // counts as on.
    EXPECT_FALSE(is_ws_url_enabled(Switches { { url + "/", false } }, url, QString()));
    EXPECT_TRUE(is_ws_url_enabled(Switches { { url + "/", true }, { url, true } }, url, QString()));
    EXPECT_FALSE(is_ws_url_enabled(Switches { { url, false }, { url + "/", true } }, url, QString()));
    EXPECT_TRUE(is_ws_url_enabled(Switches {}, url, QString()));
    // The custom address stays enabled even though its own stored switch says false.
    EXPECT_TRUE(is_ws_url_enabled(Switches { { custom, false } }, " wss://mine.example/feed", custom));

    EXPECT_TRUE(aux_sources_enabled(Switches {}));
    EXPECT_FALSE(aux_sources_enabled(Switches { { AUX_SOURCES_MASTER_KEY, false } }));
    // The auxiliary master overrides the feed's own switch. When the master is absent it counts as
    // on.
    EXPECT_FALSE(openquake_master_enabled(
        Switches { { AUX_SOURCES_MASTER_KEY, false }, { OPENQUAKE_WS_ALL_URL, true } }));
    EXPECT_TRUE(openquake_master_enabled(Switches { { OPENQUAKE_WS_ALL_URL, true } }));
    EXPECT_TRUE(wolfx_master_enabled(Switches { { WOLFX_ALL_EEW_URL, true } }));
    EXPECT_TRUE(wolfx_master_enabled(Switches { { WOLFX_MASTER_KEY, true } }));
    // One feed's switch does not count as the master switch, and neither does the history address
    // two lines below.
    EXPECT_FALSE(wolfx_master_enabled(Switches { { WOLFX_CWA_EEW_URL, true } }));
    EXPECT_TRUE(p2pquake_master_enabled(Switches { { P2PQUAKE_WSS_URL, true } }));
    EXPECT_FALSE(p2pquake_master_enabled(Switches { { P2PQUAKE_HISTORY_AGGREGATE_URL, true } }));

    EXPECT_TRUE(is_custom_data_source_url("https://x.example/a/ ", "https://x.example/a"));
    // Two blank values must not count as a match, or an unset custom address would claim every
    // blank one.
    EXPECT_FALSE(is_custom_data_source_url("", " / "));
}

TEST(Catalogue, nerithSourcesFollowProviderMasterAndSwitches)
{
    MessageConfig mc;
    const Switches master { { NERITH_MASTER_KEY, true } };
    // A source needs three things: the right provider, the master switch and its own parse flag.
    // Here the master is on and the provider alone shuts off each source in the table.
    for (const auto& pair : NERITH_LOGICAL_TO_INTERNAL)
        EXPECT_FALSE(nerith_internal_enabled("vedad", master, mc, pair.second));
    EXPECT_TRUE(nerith_internal_enabled("nerith", master, mc, "jma"));
    EXPECT_FALSE(nerith_internal_enabled("nerith", Switches {}, mc, "jma"));
    EXPECT_FALSE(nerith_internal_enabled("nerith", master, mc, "cenc_int"));
    mc.nerith_parse_jma_eew = false;
    EXPECT_FALSE(nerith_internal_enabled(" NERITH ", master, mc, "jma"));

    EXPECT_TRUE(any_nerith_source_enabled("nerith", master, mc));
    EXPECT_FALSE(any_nerith_source_enabled("vedad", master, mc));
    // Clearing the flags by name through the table reaches all 52, so the single field set
    // afterwards must be what turns the result back on.
    for (const auto& pair : NERITH_SHORT_TO_PARSE_FLAG)
        mc.set_bool_field(pair.second, false);
    EXPECT_FALSE(any_nerith_source_enabled("nerith", master, mc));
    mc.nerith_parse_peru = true;
    EXPECT_TRUE(any_nerith_source_enabled("nerith", master, mc));
}

TEST(Catalogue, oneWeatherSourceAndOneJmaReportSource)
{
    struct Case
    {
        bool nerith, vedad, openquake;
        const char* prefer;
        const char* kept;
        bool nerith_after, vedad_after, openquake_after;
    };
    // A preference counts only if that source is on. Otherwise the order is nerith, vedad,
    // openquake: in the fourth row nerith is preferred but off, so vedad stays and openquake is
    // cleared. With none on, the result is empty.
    const Case cases[] = {
        { true, true, false, "vedad", "vedad", false, true, false },
        { true, true, false, "", "nerith", true, false, false },
        { true, true, true, " VEDAD ", "vedad", false, true, false },
        { false, true, true, "nerith", "vedad", false, true, false },
        { false, false, true, "nerith", "openquake", false, false, true },
        { false, false, false, "nerith", "", false, false, false },
    };
    for (const Case& c : cases) {
        MessageConfig mc;
        mc.nerith_parse_weather = c.nerith;
        mc.vedad_parse_weatheralarm = c.vedad;
        mc.openquake_parse_cma = c.openquake;
        EXPECT_EQ(enforce_weather_source_mutex(mc, c.prefer), c.kept) << c.prefer;
        EXPECT_EQ(mc.nerith_parse_weather, c.nerith_after);
        EXPECT_EQ(mc.vedad_parse_weatheralarm, c.vedad_after);
        EXPECT_EQ(mc.openquake_parse_cma, c.openquake_after);
        EXPECT_EQ(active_weather_source(mc), c.kept);
    }

    MessageConfig mc;
    mc.p2pquake_parse_551 = true;
    // One main flag is enough for the main side to win: vedad_parse_jma alone clears
    // p2pquake_parse_551. The p2p side is kept only once no main flag is left.
    mc.nerith_parse_jma = false;
    mc.vedad_parse_jma = true;
    EXPECT_EQ(enforce_jma_report_mutex(mc), "main");
    EXPECT_FALSE(mc.p2pquake_parse_551);
    EXPECT_TRUE(mc.vedad_parse_jma);
    mc.vedad_parse_jma = false;
    mc.p2pquake_parse_551 = true;
    EXPECT_TRUE(p2p_jma_report_enabled(mc));
    EXPECT_FALSE(main_jma_report_enabled(mc));
    EXPECT_EQ(enforce_jma_report_mutex(mc), "p2p");
    mc.p2pquake_parse_551 = false;
    EXPECT_EQ(enforce_jma_report_mutex(mc), "");
}

TEST(Catalogue, weatherProviderOfParsedRecords)
{
    auto rec = [](QVariantMap m) { return m; };
    // When several marks are set, openquake goes before nerith and nerith before vedad. Marks
    // count only on weather records, so the "cenc" report gives nothing despite its nerith mark. A
    // mark may be any true value, such as 1, and a false one equals none.
    const std::pair<QVariantMap, std::optional<QString>> cases[] = {
        { rec({ { "type", "weather" }, { "openquake", true }, { "nerith", true } }), QString("openquake") },
        { rec({ { "type", "report" }, { "source_type", " OpenQuake_CMA " } }), QString("openquake") },
        { rec({ { "type", " Weather " }, { "nerith", true }, { "vedad", true } }), QString("nerith") },
        { rec({ { "source_type", "weatheralarm" }, { "vedad", 1 } }), QString("vedad") },
        { rec({ { "source_type", "weatheralarm" }, { "organization", "中国气象局气象预警" },
              { "openquake", true } }),
            QString("openquake") },
        { rec({ { "source_type", "weatheralarm" }, { "nerith", false } }), std::nullopt },
        { rec({ { "type", "report" }, { "source_type", "cenc" }, { "nerith", true } }), std::nullopt },
        { QVariantMap {}, std::nullopt },
    };
    for (const auto& [parsed, expected] : cases)
        EXPECT_EQ(weather_provider_for_parsed(parsed), expected);
}

TEST(Catalogue, versionAndFixedTexts)
{
    EXPECT_EQ(APP_VERSION, "2.9.5");
    EXPECT_EQ(CHANGELOG_TEXT.size(), 5);
    // The first changelog line repeats the version, so both must change together. The settings
    // tests also expect this number in saved files.
    EXPECT_EQ(CHANGELOG_TEXT.first(), "版本 2.9.5");
    EXPECT_EQ(APP_DECLARATION_TEXT.size(), 4);
    EXPECT_TRUE(AUTO_UPDATE_MANIFEST_URL_DEFAULT->startsWith("https://"));
    EXPECT_TRUE(AUTO_UPDATE_MANIFEST_URL_DEFAULT->endsWith("/manifest.json"));
}
