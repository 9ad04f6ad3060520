/*
 * Checks what loading a settings file does to the source switches, the WebSocket link list and the
 * poll periods. The tests write a small settings.json, let Config load it and write it back, then
 * compare the state in memory and, for some keys, the rewritten file. They cover the migration of
 * old keys, the clamping of periods, the test for whether a URL is active under a provider, and
 * that normalising a loaded config again changes nothing.
 */
#include "config/catalogue.h"
#include "config/config.h"
#include "support/env.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

using namespace velmora;

namespace {

// Short because it is used inside the JSON literals, whose keys are std::string while the
// catalogue's constants are Qt strings.
std::string s(const QString& q)
{
    return q.toStdString();
}

// Result of one load. A migration has to show in both members: in the config that is running and
// in the file the next start will read.
struct Loaded
{
    std::unique_ptr<Config> config;
    Json file; // settings.json after the load's write-back
};

// Loads a current-version file with the given switches; the saved mode is
// "custom" so that no preset touches the switches.
Loaded load(const Json& switches, const Json& extra = Json::object())
{
    // A new directory per call, so two loads in one test do not read each other's file.
    const QString dir = test::make_temp_dir(QStringLiteral("sw"));
    Json file = Json::object();
    file["config_version"] = "2.9.5";
    file["GUI_CONFIG"] = Json { { "performance_mode", "custom" } };
    file["ENABLED_SOURCES"] = switches;
    // Extra entries are put in last and replace a whole top-level key. Passing GUI_CONFIG here
    // would therefore drop the "custom" mode set above.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        file[it.key()] = *it;
    {
        // The inner block ends the life of this QFile, which flushes and closes it before Config
        // opens the same path.
        QFile f(dir + QStringLiteral("/settings.json"));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray::fromStdString(file.dump(2)));
    }
    Loaded out;
    // The constructor does the load, the migrations and the write-back, so the file can be read
    // again straight afterwards.
    out.config = std::make_unique<Config>(dir);
    QFile f(dir + QStringLiteral("/settings.json"));
    f.open(QIODevice::ReadOnly);
    const QByteArray b = f.readAll();
    out.file = Json::parse(b.constData(), b.constData() + b.size());
    return out;
}

bool flag(const Config& c, const char* name)
{
    return c.message_config().to_json()[name].get<bool>();
}

}

TEST(SourceSwitches, vedadLinkCarriesThePercentEncodedToken)
{
    // Krel is turned off explicitly because it comes on when its keys are missing, and the second
    // half expects a list with exactly one link.
    const Json sw { { s(VEDAD_MASTER_KEY), true }, { s(KREL_MASTER_KEY), false },
        { s(KREL_ALL_URL), false } };
    // The token is trimmed first and then encoded: " a/b+c " becomes "a/b+c" and then a%2Fb%2Bc. A
    // bare plus sign in a query could be read as a blank by the server.
    auto with_token = load(
        sw, Json { { "DATA_PROVIDER", "vedad" }, { "WS_CONFIG", Json { { "vedad_token", " a/b+c " } } } });
    ASSERT_FALSE(with_token.config->ws_urls().isEmpty());
    EXPECT_EQ(with_token.config->ws_urls().first(),
        QStringLiteral("wss://") + VEDAD_HOST_PRIMARY + QStringLiteral("/ws/all?token=a%2Fb%2Bc"));

    // Without a token the link has no query part at all, not an empty "token=".
    auto without = load(sw, Json { { "DATA_PROVIDER", "vedad" } });
    EXPECT_EQ(without.config->ws_urls(),
        QStringList { QStringLiteral("wss://") + VEDAD_HOST_PRIMARY + QStringLiteral("/ws/all") });
    // A link URL with a token is never stored.
    for (auto it = without.file["ENABLED_SOURCES"].begin(); it != without.file["ENABLED_SOURCES"].end(); ++it)
        EXPECT_FALSE(QString::fromStdString(it.key()).contains("token=")) << it.key();
}

TEST(SourceSwitches, auxMasterOffSilencesAuxiliaryFeedsButNotNowquakeOrKrel)
{
    // The auxiliary feeds are stored as on, so their absence from the list below can come just
    // from the master being off.
    const Json sw { { s(AUX_SOURCES_MASTER_KEY), false }, { s(WOLFX_MASTER_KEY), true },
        { s(WOLFX_CWA_EEW_URL), true }, { s(P2PQUAKE_WSS_URL), true }, { s(OPENQUAKE_WS_ALL_URL), true },
        { s(NOWQUAKE_CENCINT_WSS_URL), true }, { s(KREL_MASTER_KEY), true }, { s(KREL_ALL_URL), true },
        { s(EQSC_HTTP_MASTER), true } };
    auto l = load(sw);
    // Compares the whole list, order included: the provider's link first, then Nowquake, then
    // Krel. No provider is stored, so this also covers the Nerith default.
    EXPECT_EQ(l.config->ws_urls(),
        (QStringList { NERITH_PROJECT_ALL_URL, NOWQUAKE_CENCINT_WSS_URL, KREL_ALL_URL }));
    for (const auto& url : EQSC_HTTP_SOURCE_KEYS)
        EXPECT_FALSE(l.config->enabled_sources().on(url)) << s(url);
    // Both URLs are HTTP feeds, but just the EQSC one depends on the auxiliary master.
    EXPECT_FALSE(l.config->is_url_active_for_provider(EQSC_JMA_EEW_HTTP));
    EXPECT_TRUE(l.config->is_url_active_for_provider(NERITH_TYPHOON_HTTP));

    // With the aux master on, the EQSC lists follow their parse switches.
    auto on = load(Json { { s(EQSC_HTTP_MASTER), true } },
        Json { { "MESSAGE_CONFIG", Json { { "eqsc_parse_cenc", false } } } });
    // The auxiliary master is not in this file, so its default has to be on for this list to be
    // enabled.
    EXPECT_TRUE(on.config->enabled_sources().on(EQSC_JMA_EEW_HTTP));
    EXPECT_FALSE(on.config->enabled_sources().on(EQSC_CENC_HTTP));
    EXPECT_FALSE(on.config->enabled_sources().on(EQSC_VOLCANO_HTTP)); // its switch defaults off
}

TEST(SourceSwitches, migrationsOfOldFiles)
{
    // A row gives the switches of an old file, further top-level settings if needed, and a check
    // on the loaded result.
    struct Case
    {
        const char* name;
        Json switches;
        Json extra;
        std::function<void(const Loaded&)> check;
    };
    // Uses the backup host, so the migration has to recognise the link by more than the primary
    // host name.
    const QString vedad_all_with_token
        = QStringLiteral("wss://") + VEDAD_HOST_BACKUP + QStringLiteral("/ws/all?token=xyz");
    const QString cea_all = QStringLiteral("wss://") + VEDAD_HOST_PRIMARY + QStringLiteral("/ws/cea_all");
    const std::vector<Case> cases {
        { "wolfx list switch turns the master on",
            Json { { s(WOLFX_MASTER_KEY), false }, { s(WOLFX_JMA_EQLIST_URL), true } }, Json::object(),
            [](const Loaded& l) {
                // The list that is on outweighs the master stored as off, and the combined link
                // comes on with it.
                EXPECT_TRUE(l.config->enabled_sources().on(WOLFX_MASTER_KEY));
                EXPECT_TRUE(l.config->enabled_sources().on(WOLFX_ALL_EEW_URL));
                EXPECT_TRUE(l.config->ws_urls().contains(WOLFX_ALL_EEW_URL));
            } },
        { "legacy nerith sub-source key becomes its parse switch",
            Json { { "nerith://cea", true }, { s(NERITH_MASTER_KEY), true } },
            Json { { "MESSAGE_CONFIG", Json { { "nerith_parse_cea", false } } } },
            [](const Loaded& l) {
                // The old key says on and the parse switch says off; the old key wins. It must
                // then be gone from the file too, or it would override the user's later choice at
                // the next load.
                EXPECT_TRUE(flag(*l.config, "nerith_parse_cea"));
                EXPECT_FALSE(l.config->enabled_sources().contains("nerith://cea"));
                EXPECT_FALSE(l.file["ENABLED_SOURCES"].contains("nerith://cea"));
            } },
        { "legacy direct HTTP feed switched on becomes its parse switch",
            Json { { "https://earthquake.usgs.gov/earthquakes/feed/v1.0/summary/all_hour.geojson", true },
                { "https://api.geonet.org.nz/quake?MMI=3", false }, { s(NERITH_MASTER_KEY), true } },
            Json { { "MESSAGE_CONFIG",
                Json { { "nerith_parse_usgs", false }, { "nerith_parse_geonet", false } } } },
            [](const Loaded& l) {
                // A feed that was on turns its parse switch on, while one that was off leaves the
                // switch as stored. Both URL keys are dropped either way.
                EXPECT_TRUE(flag(*l.config, "nerith_parse_usgs"));
                EXPECT_FALSE(flag(*l.config, "nerith_parse_geonet"));
                const QStringList keys = l.config->enabled_sources().keys();
                EXPECT_EQ(keys.filter(QStringLiteral("usgs.gov")) + keys.filter(QStringLiteral("geonet")),
                    QStringList());
                EXPECT_FALSE(keys.contains("nerith://usgs"));
            } },
        { "DuDav /ws/all key with a token becomes the DuDav master",
            Json { { s(vedad_all_with_token), true } }, Json { { "DATA_PROVIDER", "vedad" } },
            [vedad_all_with_token](const Loaded& l) {
                EXPECT_TRUE(l.config->enabled_sources().on(VEDAD_MASTER_KEY));
                // The old key holds the token in plain text, so it has to go once its state has
                // moved to the master.
                EXPECT_FALSE(l.config->enabled_sources().contains(vedad_all_with_token));
                EXPECT_TRUE(l.file["ENABLED_SOURCES"][s(VEDAD_MASTER_KEY)].get<bool>());
            } },
        { "EQSC WebSocket switch becomes the EQSC HTTP master", Json { { s(EQSC_WS_URL), true } },
            Json::object(),
            [](const Loaded& l) {
                // The old switch keeps its meaning under a new key: the HTTP master comes on, and
                // the WebSocket link is neither opened nor stored.
                EXPECT_TRUE(l.config->enabled_sources().on(EQSC_HTTP_MASTER));
                EXPECT_FALSE(l.config->ws_urls().contains(EQSC_WS_URL));
                EXPECT_FALSE(l.file["ENABLED_SOURCES"].contains(s(EQSC_WS_URL)));
            } },
        { "both Krel keys missing: both on", Json { { s(NERITH_MASTER_KEY), true } }, Json::object(),
            [](const Loaded& l) {
                EXPECT_TRUE(l.config->enabled_sources().on(KREL_MASTER_KEY));
                EXPECT_TRUE(l.config->enabled_sources().on(KREL_ALL_URL));
            } },
        { "Krel master off and link key missing: link added off", Json { { s(KREL_MASTER_KEY), false } },
            Json::object(),
            [](const Loaded& l) {
                // Asserted first, so that the next line tests a stored "off" and not a missing
                // key. The added link follows its master, unlike in the case before, where both
                // keys are missing and both come on.
                ASSERT_TRUE(l.config->enabled_sources().contains(KREL_ALL_URL));
                EXPECT_FALSE(l.config->enabled_sources().on(KREL_ALL_URL));
                EXPECT_FALSE(l.config->ws_urls().contains(KREL_ALL_URL));
            } },
        { "legacy PancakesAPI key off never turns the current one off",
            Json { { s(OPENQUAKE_WS_ALL_URL_LEGACY), false }, { s(OPENQUAKE_WS_ALL_URL), true } },
            Json::object(),
            [](const Loaded& l) {
                // The current key is already there, so its value counts and the old key is just
                // removed.
                EXPECT_TRUE(l.config->enabled_sources().on(OPENQUAKE_WS_ALL_URL));
                EXPECT_FALSE(l.config->enabled_sources().contains(OPENQUAKE_WS_ALL_URL_LEGACY));
            } },
        { "DuDav /ws/cea_all stays stored but forced off", Json { { s(cea_all), true } }, Json::object(),
            [cea_all](const Loaded& l) {
                // Unlike the old keys above, this one is kept, but its value is changed from true
                // to false in memory and in the file.
                ASSERT_TRUE(l.config->enabled_sources().contains(cea_all));
                EXPECT_FALSE(l.config->enabled_sources().on(cea_all));
                ASSERT_TRUE(l.file["ENABLED_SOURCES"].contains(s(cea_all)));
                EXPECT_FALSE(l.file["ENABLED_SOURCES"][s(cea_all)].get<bool>());
            } },
        { "typhoon switch stored off stays off; legacy typhoon key and period move",
            Json { { s(_LEGACY_ORVANE_TYPHOON_HTTP), false } },
            Json { { "HTTP_POLL_INTERVALS", Json { { s(_LEGACY_ORVANE_TYPHOON_HTTP), 90 } } } },
            [](const Loaded& l) {
                // The switch and the period move together from the old address to the new one.
                // Losing the stored false would turn the feed back on, and losing the 90 would
                // bring back the default period.
                EXPECT_FALSE(l.config->enabled_sources().on(NERITH_TYPHOON_HTTP));
                EXPECT_EQ(l.config->get_http_poll_interval(NERITH_TYPHOON_HTTP), 90);
                EXPECT_FALSE(l.config->http_poll_intervals().contains(_LEGACY_ORVANE_TYPHOON_HTTP));
            } },
        { "retired Orvane link and per-channel keys",
            Json { { s(ORVANE_ALL_URL), true },
                { s(QStringLiteral("wss://ws.") + ORVANE_DOMAIN + QStringLiteral("/cenc")), true } },
            Json { { "DATA_PROVIDER", "" } },
            [](const Loaded& l) {
                // An empty provider is replaced by "nerith", while the old link is forced off and
                // the per-channel key disappears.
                EXPECT_EQ(l.config->data_provider(), QStringLiteral("nerith"));
                EXPECT_FALSE(l.config->enabled_sources().on(ORVANE_ALL_URL));
                EXPECT_EQ(
                    l.config->enabled_sources().keys().filter(QStringLiteral("/cenc")).filter(ORVANE_DOMAIN),
                    QStringList());
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The load happens inside the trace scope, so a failure in load is also reported with the
        // name of its case.
        c.check(load(c.switches, c.extra));
    }
}

TEST(SourceSwitches, pollPeriodsAreWholeSecondsOfAtLeastOne)
{
    auto l = load(Json { { s(NERITH_MASTER_KEY), true } },
        Json { { "HTTP_POLL_INTERVALS", Json { { s(EQSC_CWA_HTTP), 0 }, { s(EQSC_HKO_HTTP), 7.9 } } } });
    // Zero is raised to 1, and 7.9 is cut down to 7, not rounded to 8.
    EXPECT_EQ(l.config->get_http_poll_interval(EQSC_CWA_HTTP), 1);
    EXPECT_EQ(l.config->get_http_poll_interval(EQSC_HKO_HTTP), 7);
    EXPECT_EQ(l.config->get_http_poll_interval(EQSC_USGS_HTTP), 60); // default added
    // An address without a period of its own gets 2 seconds.
    EXPECT_EQ(l.config->get_http_poll_interval(QStringLiteral("https://elsewhere.invalid/x.json")), 2);

    // One value that is not a number spoils the whole table: the valid 5 is dropped as well and
    // both feeds return to their defaults, 30 and 60.
    auto bad = load(Json { { s(NERITH_MASTER_KEY), true } },
        Json { { "HTTP_POLL_INTERVALS", Json { { s(EQSC_CWA_HTTP), 5 }, { s(EQSC_HKO_HTTP), "often" } } } });
    EXPECT_EQ(bad.config->get_http_poll_interval(EQSC_CWA_HTTP), 30);
    EXPECT_EQ(bad.config->get_http_poll_interval(EQSC_HKO_HTTP), 60);

    // The custom feed's period is stored under a fixed key, not under its address, so it stays in
    // place when the user changes the address.
    auto custom = load(Json { { s(NERITH_MASTER_KEY), true } },
        Json { { "CUSTOM_DATA_SOURCE_URL", " https://127.0.0.9/feed.json " },
            { "HTTP_POLL_INTERVALS", Json { { "__custom_http__", 0 } } } });
    EXPECT_EQ(custom.config->custom_data_source_url(), QStringLiteral("https://127.0.0.9/feed.json"));
    // The lookup by address has to find that fixed key, and it needs the trimmed address to match.
    // The zero is raised to 1 as for the other feeds.
    EXPECT_EQ(custom.config->get_http_poll_interval(QStringLiteral("https://127.0.0.9/feed.json")), 1);
    // A slash at the end does not make it a different feed.
    EXPECT_TRUE(custom.config->is_url_active_for_provider(QStringLiteral("https://127.0.0.9/feed.json/")));
}

// Periods beyond what an int holds used to wrap (4294967297 s read back as
// 1 s) or cast out of range; they are clamped, in 64-bit arithmetic, to
// between 1 s and the largest int.
TEST(SourceSwitches, pollPeriodsAtAndBeyondTheIntRangeAreClamped)
{
    // Held in 64 bits, so the comparisons below are not themselves narrowed to int.
    const qint64 most = std::numeric_limits<int>::max();
    struct Case
    {
        Json stored;
        qint64 expected;
    };
    // The rows sit on both sides of the limits. 2147483648 is the first value too large for an
    // int, and the largest quint64 would turn into -1 if read as signed, ending at 1 instead of
    // the upper limit. 2147483646.9 loses its fraction and stays just below the limit. Numbers
    // written as text follow the same rules, blanks around them included.
    const std::vector<Case> cases {
        { 2147483647, most },
        { 2147483648LL, most },
        { 4294967297LL, most },
        { std::numeric_limits<quint64>::max(), most },
        { 1e20, most },
        { 1e300, most },
        { "1e300", most },
        { " 4294967297 ", most },
        { 2147483646.9, 2147483646 },
        { 0, 1 },
        { -1, 1 },
        { -4294967297LL, 1 },
        { -1e300, 1 },
        { "-1e300", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        auto l = load(Json { { s(NERITH_MASTER_KEY), true } },
            Json { { "HTTP_POLL_INTERVALS", Json { { s(EQSC_CWA_HTTP), c.stored } } } });
        // The getter and the stored table are checked separately, because the load has to clamp
        // the value it keeps and not just the one it hands out.
        EXPECT_EQ(l.config->get_http_poll_interval(EQSC_CWA_HTTP), c.expected);
        EXPECT_EQ(l.config->http_poll_intervals().value(EQSC_CWA_HTTP), c.expected);
    }

    // A period set in memory is clamped when read as well.
    Config config(test::make_temp_dir(QStringLiteral("sw")));
    // The address has to equal custom_data_source_url set below, as that is how the getter gets to
    // the custom key.
    const QString custom = QStringLiteral("https://127.0.0.9/feed.json");
    for (const auto& [stored, expected] : { std::pair<qint64, qint64> { 4294967297LL, most },
             { std::numeric_limits<qint64>::max(), most }, { std::numeric_limits<qint64>::min(), 1 } }) {
        SCOPED_TRACE(stored);
        // Goes past the file loader, so clamping done at load time cannot help here. Both the
        // custom key and an ordinary feed are set, since the getter reaches them by different
        // ways.
        config.update([&](ConfigState& st) {
            st.custom_data_source_url = custom;
            st.http_poll_intervals.set(CUSTOM_HTTP_POLL_KEY, stored);
            st.http_poll_intervals.set(EQSC_CWA_HTTP, stored);
        });
        EXPECT_EQ(config.get_http_poll_interval(custom), expected);
        EXPECT_EQ(config.get_http_poll_interval(EQSC_CWA_HTTP), expected);
    }
}

TEST(SourceSwitches, normalisingTwiceChangesNothingMore)
{
    const QString cea_all = QStringLiteral("wss://") + VEDAD_HOST_PRIMARY + QStringLiteral("/ws/cea_all");
    auto l = load(Json { { s(WOLFX_CENC_EQLIST_URL), true }, { s(EQSC_HTTP_MASTER), true },
        { s(cea_all), true }, { s(P2PQUAKE_WSS_URL), true }, { "nerith://usgs", true },
        { s(NOWQUAKE_CENCINT_WSS_URL), true } });
    Config& c = *l.config;
    int calls = 0;
    c.add_config_callback([&] { ++calls; });
    // With false the pass must not call the callbacks; the later call without an argument must
    // call them exactly once.
    c.normalize_enabled_sources(false);
    EXPECT_EQ(calls, 0);
    // Taken by value, so the second pass cannot change what it is compared with.
    const SourceSwitches once = c.enabled_sources();
    const QStringList urls_once = c.ws_urls();
    const PollIntervals polls_once = c.http_poll_intervals();
    c.normalize_enabled_sources();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(c.enabled_sources(), once);
    EXPECT_EQ(c.ws_urls(), urls_once);
    EXPECT_EQ(c.http_poll_intervals(), polls_once);
    // Wolfx is here because its list is on, and Krel because its keys were missing. The cea_all
    // link is forced off, and the EQSC master adds no WebSocket link.
    EXPECT_EQ(urls_once,
        (QStringList { NERITH_PROJECT_ALL_URL, WOLFX_ALL_EEW_URL, P2PQUAKE_WSS_URL, NOWQUAKE_CENCINT_WSS_URL,
            KREL_ALL_URL }));
}

TEST(SourceSwitches, providerTest)
{
    // No provider is stored, so rows that leave it empty are tested against a config with the
    // default one.
    auto l = load(Json { { s(NERITH_MASTER_KEY), true } });
    const Config& c = *l.config;
    struct Row
    {
        QString url;
        QString provider;
        bool active;
    };
    // A provider's own link or master key is active under that provider alone, and "VEDAD " shows
    // that case and blanks in the name do not matter. P2PQuake, Krel and the typhoon feed belong
    // to neither provider. An empty address, the old Orvane link and an unknown host are inactive.
    const std::vector<Row> rows {
        { QString(), {}, false },
        { P2PQUAKE_WSS_URL, {}, true },
        { NERITH_PROJECT_ALL_URL, QStringLiteral("nerith"), true },
        { NERITH_PROJECT_ALL_URL, QStringLiteral("vedad"), false },
        { NERITH_MASTER_KEY, {}, true },
        { VEDAD_MASTER_KEY, QStringLiteral("VEDAD "), true },
        { VEDAD_MASTER_KEY, QStringLiteral("nerith"), false },
        { QStringLiteral("wss://") + VEDAD_HOST_PRIMARY + QStringLiteral("/ws/all?token=t"),
            QStringLiteral("vedad"), true },
        { ORVANE_ALL_URL, {}, false },
        { KREL_CMT_URL, QStringLiteral("vedad"), true },
        { NERITH_TYPHOON_HTTP, QStringLiteral("vedad"), true },
        { QStringLiteral("wss://unknown.invalid/x"), {}, false },
    };
    for (const auto& r : rows)
        EXPECT_EQ(c.is_url_active_for_provider(r.url, r.provider), r.active)
            << s(r.url) << " / " << s(r.provider);
}
