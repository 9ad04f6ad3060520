// The data-source page's values against the catalogue: what the sync pass and
// the full apply store, the exclusions they settle, and that running them
// again changes nothing.
#include "config/catalogue.h"
#include "config/config.h"
#include "config/source_rules.h"
#include "config/source_selection.h"
#include "support/env.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velmora;

namespace {

// Gives a test a Config over a new temporary directory, so no settings carry over from another
// test.
struct Fixture
{
    Fixture()
        : config(test::make_temp_dir(QStringLiteral("sel")))
    {
    }
    Config config;
};

// Everything a save can change, as one comparable text.
std::string dump(const ConfigState& c)
{
    // Built from values alone, so two dumps are equal when the stored settings are equal. A field
    // added to ConfigState is not compared until it is added here too.
    Json j;
    j["provider"] = c.data_provider.toStdString();
    j["mc"] = c.message_config.to_json();
    j["ws"] = c.ws_config.to_json();
    j["gui_mode"] = c.gui_config.performance_mode.toStdString();
    for (const auto& e : c.enabled_sources.entries())
        j["sw"][e.first.toStdString()] = e.second;
    // The URLs go into an array in list order, so a second pass that merely reorders the links
    // also counts as a change.
    for (const auto& u : c.ws_urls)
        j["urls"].push_back(u.toStdString());
    for (const auto& e : c.http_poll_intervals.entries())
        j["poll"][e.first.toStdString()] = e.second;
    return j.dump();
}

// Reads a switch through switch_on, so the checks use the catalogue's own lookup and not a second
// reading of the table.
bool on(const ConfigState& c, const QString& key)
{
    return switch_on(c.enabled_sources, key);
}

bool flag(const ConfigState& c, const char* name)
{
    // An empty result counts as off. EXPECT_TRUE on a flag therefore also proves that the field is
    // there, while EXPECT_FALSE does not tell a missing field from one that is off.
    return c.message_config.bool_field(QString::fromLatin1(name)).value_or(false);
}

// One scenario for the loop at the end of the test. The setup runs before the pass and the check
// after it, on the same two objects.
struct Case
{
    const char* name;
    // Receives the config as well as the selection, so a case can plant switches that were stored
    // before the page was opened.
    std::function<void(ConfigState&, SourceSelection&)> setup;
    // Sees the selection after the pass, because the pass may correct what the page shows, as it
    // does with wolfx_connect.
    std::function<void(const ConfigState&, const SourceSelection&, const SyncOutcome&)> check;
    // False runs sync_source_selection, true runs apply_source_selection, which also stores the
    // settings that the sync pass leaves alone.
    bool full_apply = false;
};

}

TEST(SourceSelection, syncPassAndFullApplyStoreWhatThePageShows)
{
    const QString vedad_cenc = vedad_ws_url(QStringLiteral("cenc"));
    const std::vector<Case> cases = {
        { "DuDav provider opens only the DuDav link, token in its URL",
            [](ConfigState&, SourceSelection& s) {
                s.provider = DATA_PROVIDER_VEDAD;
                // The blanks around the token must be gone both in the stored token and in the
                // link built from it.
                s.vedad_token = QStringLiteral("  wat_SECRET1  ");
                s.vedad_host = VEDAD_HOST_BACKUP;
            },
            [](const ConfigState& c, const SourceSelection&, const SyncOutcome&) {
                EXPECT_EQ(c.data_provider, DATA_PROVIDER_VEDAD);
                EXPECT_TRUE(on(c, VEDAD_MASTER_KEY));
                EXPECT_FALSE(on(c, NERITH_MASTER_KEY));
                EXPECT_EQ(c.ws_config.vedad_token, QStringLiteral("wat_SECRET1"));
                EXPECT_EQ(c.ws_config.vedad_host, VEDAD_HOST_BACKUP.get());
                // An assertion, because first() on an empty list is not allowed.
                ASSERT_FALSE(c.ws_urls.isEmpty());
                EXPECT_EQ(
                    c.ws_urls.first(), vedad_ws_url(QStringLiteral("all"), VEDAD_HOST_BACKUP, "wat_SECRET1"));
                for (const QString& url : c.ws_urls)
                    EXPECT_FALSE(is_nerith_project_url(url)) << url.toStdString();
                // The log line must name the links without giving away the token that the first of
                // them carries.
                const QString line = ws_urls_for_log(c.ws_urls);
                EXPECT_FALSE(line.contains(QStringLiteral("SECRET1"))) << line.toStdString();
                EXPECT_TRUE(line.startsWith(
                    QStringLiteral("已更新ws_urls，包含%1个WebSocket数据源: [").arg(c.ws_urls.size())));
            } },
        { "Nerith provider without any Nerith switch opens no Nerith link",
            [](ConfigState&, SourceSelection& s) {
                s.provider = DATA_PROVIDER_NERITH;
                // Turns off the parse flags of the whole Nerith table, so no Nerith source is left
                // that would need the link.
                for (const auto& p : NERITH_SHORT_TO_PARSE_FLAG.get())
                    s.parse_switches[p.second] = false;
            },
            [](const ConfigState& c, const SourceSelection&, const SyncOutcome&) {
                EXPECT_EQ(c.data_provider, DATA_PROVIDER_NERITH);
                // The master switch still follows the chosen provider. What keeps the Nerith link
                // out of the URL list is the lack of parse switches, not the master.
                EXPECT_TRUE(on(c, NERITH_MASTER_KEY));
                EXPECT_FALSE(on(c, VEDAD_MASTER_KEY));
                EXPECT_FALSE(c.ws_urls.contains(NERITH_PROJECT_ALL_URL.get()));
                for (const QString& url : c.ws_urls)
                    EXPECT_FALSE(is_vedad_url(url)) << url.toStdString();
            } },
        { "Nerith provider with one switch starts with the Nerith link",
            [](ConfigState&, SourceSelection& s) {
                s.provider = DATA_PROVIDER_NERITH;
                for (const auto& p : NERITH_SHORT_TO_PARSE_FLAG.get())
                    s.parse_switches[p.second] = false;
                // One parse switch is enough to bring the link back, and the provider's link has
                // to come first in the list.
                s.parse_switches[QStringLiteral("nerith_parse_cenc")] = true;
            },
            [](const ConfigState& c, const SourceSelection&, const SyncOutcome&) {
                ASSERT_FALSE(c.ws_urls.isEmpty());
                EXPECT_EQ(c.ws_urls.first(), NERITH_PROJECT_ALL_URL.get());
            } },
        { "auxiliary master off stores every auxiliary link off whatever the boxes show",
            [](ConfigState&, SourceSelection& s) {
                s.aux_master = false;
                s.wolfx_connect = s.p2pquake_connect = s.openquake_connect = true;
                // Ticks the boxes of the whole URL table, so whatever is stored off below was
                // turned off by the auxiliary master and not by its own box.
                for (auto it = s.url_switches.begin(); it != s.url_switches.end(); ++it)
                    it.value() = true;
                s.krel_connect = true;
            },
            [](const ConfigState& c, const SourceSelection&, const SyncOutcome&) {
                // Connection masters, single feeds and combined links are checked together, since
                // a link left on under a master that is off would still show as enabled in the
                // stored table.
                for (const QString& key : { EQSC_HTTP_MASTER.get(), WOLFX_MASTER_KEY, WOLFX_ALL_EEW_URL.get(),
                         WOLFX_CWA_EEW_URL.get(), WOLFX_CENC_EQLIST_URL.get(), WOLFX_JMA_EQLIST_URL.get(),
                         P2PQUAKE_WSS_URL.get(), OPENQUAKE_WS_ALL_URL.get() })
                    EXPECT_FALSE(on(c, key)) << key.toStdString();
                for (const QString& url : EQSC_HTTP_SOURCE_KEYS.get())
                    EXPECT_FALSE(on(c, url)) << url.toStdString();
                // Nowquake, the Nerith typhoon feed and Krel do not depend on the auxiliary
                // master, so their ticked boxes are stored as shown.
                EXPECT_TRUE(on(c, NOWQUAKE_CENCINT_WSS_URL));
                EXPECT_TRUE(on(c, NERITH_TYPHOON_HTTP));
                EXPECT_TRUE(on(c, KREL_MASTER_KEY));
                EXPECT_TRUE(on(c, KREL_ALL_URL));
                EXPECT_TRUE(c.ws_urls.contains(KREL_ALL_URL.get()));
                EXPECT_TRUE(c.ws_urls.contains(NOWQUAKE_CENCINT_WSS_URL.get()));
            } },
        { "a Wolfx list switch brings the Wolfx link with it",
            [](ConfigState&, SourceSelection& s) {
                s.aux_master = true;
                // The link is off while one of its lists is on. The pass settles this in favour of
                // the list.
                s.wolfx_connect = false;
                s.url_switches[WOLFX_CENC_EQLIST_URL] = true;
            },
            [](const ConfigState& c, const SourceSelection& s, const SyncOutcome& out) {
                // The outcome reports the forced change and the selection itself is corrected, so
                // the page can show the link as on. Without that correction the next save would
                // start from the same conflict.
                EXPECT_TRUE(out.wolfx_forced_on);
                EXPECT_TRUE(s.wolfx_connect);
                EXPECT_TRUE(on(c, WOLFX_MASTER_KEY));
                EXPECT_TRUE(on(c, WOLFX_ALL_EEW_URL));
                EXPECT_TRUE(c.ws_urls.contains(WOLFX_ALL_EEW_URL.get()));
            } },
        { "EQSC lists follow aux, the HTTP master and their own switch; P2PQuake history stays off",
            [](ConfigState&, SourceSelection& s) {
                s.aux_master = true;
                s.p2pquake_connect = true;
                s.url_switches[EQSC_HTTP_MASTER] = true;
                // Of the three conditions for an EQSC list this breaks just the last one, and for
                // CWA alone. The JMA warning list, whose switch is untouched, shows that the other
                // two hold.
                s.parse_switches[QStringLiteral("eqsc_parse_cwa")] = false;
            },
            [](const ConfigState& c, const SourceSelection&, const SyncOutcome&) {
                EXPECT_TRUE(on(c, EQSC_JMA_EEW_HTTP));
                EXPECT_FALSE(on(c, EQSC_CWA_HTTP));
                EXPECT_TRUE(on(c, P2PQUAKE_WSS_URL));
                // Connecting P2PQuake turns on its WebSocket link but not the HTTP history keys.
                for (const QString& key : P2PQUAKE_HTTP_SOURCE_KEYS.get())
                    EXPECT_FALSE(on(c, key)) << key.toStdString();
                EXPECT_FALSE(on(c, EQSC_WS_URL));
            } },
        { "the sync pass leaves DuDav, Krel, Wolfx and P2PQuake parse switches and the server choice alone",
            [](ConfigState&, SourceSelection& s) {
                // The first four switches are ones the sync pass must not store; the next three,
                // for Nerith, EQSC and OpenQuake, are ones it must. Setting them all to false lets
                // one run show both groups.
                s.parse_switches[QStringLiteral("vedad_parse_cenc")] = false;
                s.parse_switches[QStringLiteral("krel_parse_krel")] = false;
                s.parse_switches[QStringLiteral("ali_all_parse_nied")] = false;
                s.parse_switches[QStringLiteral("p2pquake_parse_552")] = false;
                s.parse_switches[QStringLiteral("nerith_parse_cenc")] = false;
                s.parse_switches[QStringLiteral("eqsc_parse_hko")] = false;
                s.parse_switches[QStringLiteral("openquake_parse_gq")] = false;
                s.nerith_endpoint_mode = NERITH_ENDPOINT_MODE_BACKUP;
                s.poll_periods[EQSC_HKO_HTTP] = 7;
            },
            [](const ConfigState& c, const SourceSelection&, const SyncOutcome&) {
                // These still have the values from the loaded config, although the selection says
                // false.
                EXPECT_TRUE(flag(c, "vedad_parse_cenc"));
                EXPECT_TRUE(flag(c, "krel_parse_krel"));
                EXPECT_TRUE(flag(c, "ali_all_parse_nied"));
                EXPECT_TRUE(flag(c, "p2pquake_parse_552"));
                EXPECT_FALSE(flag(c, "nerith_parse_cenc"));
                EXPECT_FALSE(flag(c, "eqsc_parse_hko"));
                EXPECT_FALSE(flag(c, "openquake_parse_gq"));
                // The server choice and the 7 second period from the setup are ignored too: the
                // mode is still "auto" and the period still 60.
                EXPECT_EQ(c.ws_config.nerith_endpoint_mode, QStringLiteral("auto"));
                EXPECT_EQ(source_rules::get_http_poll_interval(c, EQSC_HKO_HTTP), 60);
            } },
        { "the full apply stores the rest and marks the settings custom",
            [](ConfigState&, SourceSelection& s) {
                s.parse_switches[QStringLiteral("vedad_parse_cenc")] = false;
                s.parse_switches[QStringLiteral("p2pquake_parse_552")] = false;
                s.nerith_endpoint_mode = NERITH_ENDPOINT_MODE_PRIMARY;
                s.poll_periods[EQSC_HKO_HTTP] = 7;
                // Zero is below the shortest period allowed and must come back as 1, while the 7
                // set above is kept as it is.
                s.poll_periods[NERITH_TYPHOON_HTTP] = 0;
            },
            [](const ConfigState& c, const SourceSelection&, const SyncOutcome&) {
                EXPECT_FALSE(flag(c, "vedad_parse_cenc"));
                EXPECT_FALSE(flag(c, "p2pquake_parse_552"));
                EXPECT_EQ(c.ws_config.nerith_endpoint_mode, NERITH_ENDPOINT_MODE_PRIMARY);
                EXPECT_EQ(source_rules::get_http_poll_interval(c, EQSC_HKO_HTTP), 7);
                EXPECT_EQ(source_rules::get_http_poll_interval(c, NERITH_TYPHOON_HTTP), 1);
                // The full apply changes single settings, so a named performance mode would no
                // longer describe them.
                EXPECT_EQ(c.gui_config.performance_mode, QStringLiteral("custom"));
            },
            true },
        { "a Nerith text that is not a login key is stored empty by the page; keys are trimmed",
            [](ConfigState&, SourceSelection& s) {
                // The trailing line break, such as a paste can leave, has to be trimmed along with
                // the blanks.
                s.eqsc_login_key = QStringLiteral(" eqsc-key \n");
                s.nerith_login_key = QString();
            },
            [](const ConfigState& c, const SourceSelection&, const SyncOutcome&) {
                EXPECT_EQ(c.ws_config.eqsc_login_token, QStringLiteral("eqsc-key"));
                EXPECT_TRUE(c.ws_config.nerith_login_token.isEmpty());
            } },
        { "DuDav dedicated endpoints never stay on or reach the URL list",
            [vedad_cenc](ConfigState& c, SourceSelection& s) {
                // Planted directly in the stored switches, because the pass has to clean up
                // entries that were already in the config, not just those coming from the page.
                c.enabled_sources.set(vedad_cenc, true);
                c.enabled_sources.set(vedad_ws_url(QStringLiteral("cea")), true);
                s.provider = DATA_PROVIDER_VEDAD;
            },
            [vedad_cenc](const ConfigState& c, const SourceSelection&, const SyncOutcome&) {
                EXPECT_FALSE(on(c, vedad_cenc));
                // The master link for the same provider may be in the list, so the test looks for
                // the dedicated and cea endpoints and does not expect an empty list.
                for (const QString& url : c.ws_urls) {
                    EXPECT_FALSE(is_vedad_dedicated_endpoint(url)) << url.toStdString();
                    EXPECT_FALSE(is_vedad_cea_endpoint(url)) << url.toStdString();
                }
            } },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new fixture for each case, so a case cannot see what an earlier one stored.
        Fixture f;
        ConfigState c = f.config.snapshot();
        // The selection starts from the stored config, so a case states just the settings it
        // changes and the rest are already consistent.
        SourceSelection s = selection_from_config(c);
        k.setup(c, s);
        const SyncOutcome out = k.full_apply ? apply_source_selection(c, s) : sync_source_selection(c, s);
        k.check(c, s, out);
        // Idempotent: the page's save runs the pass again before its write.
        const std::string once = dump(c);
        // Copied after the first pass, with its corrections in it. The second run thus starts from
        // what the page would show by then.
        SourceSelection again = s;
        // The sync pass also runs after a full apply, where it must not undo anything the apply
        // has stored.
        sync_source_selection(c, again);
        EXPECT_EQ(dump(c), once);
        if (k.full_apply) {
            apply_source_selection(c, again);
            EXPECT_EQ(dump(c), once);
        }
    }
    // The failover state is not part of the ConfigState copies used here, so it is reset by hand
    // to keep it from reaching later tests.
    reset_nerith_failover();
}

TEST(SourceSelection, exclusionsKeepOneWeatherSourceAndTheMainJmaReport)
{
    // Inputs first, then the four flags expected after the full apply. The two JMA inputs have no
    // expected value, because they merely decide what happens to p2p551.
    struct Row
    {
        const char* provider;
        bool nerith_weather, vedad_weather, cma;
        bool p2p551, nerith_jma, vedad_jma;
        // expected
        bool e_nerith_weather, e_vedad_weather, e_cma, e_p2p551;
    };
    // With both weather switches on, the provider's own one wins: "vedad" keeps vedad_weather and
    // "nerith" keeps nerith_weather. The third row shows that a lone Nerith switch survives under
    // "vedad" and still beats cma, which stays on just in the fourth row, where neither of the
    // others is set. In the last two rows one JMA switch turns p2p551 off, even when it belongs to
    // the other provider.
    const std::vector<Row> rows = {
        { "vedad", true, true, true, false, true, true, false, true, false, false },
        { "nerith", true, true, true, false, true, true, true, false, false, false },
        { "vedad", true, false, true, false, true, true, true, false, false, false },
        { "nerith", false, false, true, true, false, false, false, false, true, true },
        { "nerith", false, false, false, true, false, true, false, false, false, false },
        { "vedad", false, false, false, true, true, false, false, false, false, false },
    };
    Fixture f;
    for (const Row& r : rows) {
        // The rows share one fixture, but each works on its own snapshot, so the exclusions of one
        // row do not reach the next.
        ConfigState c = f.config.snapshot();
        SourceSelection s = selection_from_config(c);
        s.provider = QString::fromLatin1(r.provider);
        s.parse_switches["nerith_parse_weather"] = r.nerith_weather;
        s.parse_switches["vedad_parse_weatheralarm"] = r.vedad_weather;
        s.parse_switches["openquake_parse_cma"] = r.cma;
        s.parse_switches["p2pquake_parse_551"] = r.p2p551;
        s.parse_switches["nerith_parse_jma"] = r.nerith_jma;
        s.parse_switches["vedad_parse_jma"] = r.vedad_jma;
        // The full apply is needed here: the sync pass does not store the vedad and p2pquake parse
        // switches that the rows check.
        apply_source_selection(c, s);
        SCOPED_TRACE(
            testing::Message() << r.provider << r.nerith_weather << r.vedad_weather << r.cma << r.p2p551);
        EXPECT_EQ(flag(c, "nerith_parse_weather"), r.e_nerith_weather);
        EXPECT_EQ(flag(c, "vedad_parse_weatheralarm"), r.e_vedad_weather);
        EXPECT_EQ(flag(c, "openquake_parse_cma"), r.e_cma);
        EXPECT_EQ(flag(c, "p2pquake_parse_551"), r.e_p2p551);
    }
    reset_nerith_failover();
}
