/*
 * Checks how a performance mode is chosen and what applying it does to the configuration. Memory
 * and processor counts come in through injected functions, so the automatic choice can be tested
 * for machines of any size. A preset is applied either to a bare ConfigState, which shows its raw
 * effect, or through a Config object, which also restores the main provider's link and notifies
 * callbacks. The snapshot tests fix which settings count as a change of data sources.
 */
#include "config/catalogue.h"
#include "config/config.h"
#include "config/performance_presets.h"
#include "support/env.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace velmora;

namespace {

// The lambdas capture by value because they are called after this function has returned.
MachineInfo machine(qint64 mb, int cpus)
{
    return { [mb] { return mb; }, [cpus] { return cpus; } };
}

// The state of a first start on a medium machine.
ConfigState fresh_state()
{
    // A new temporary folder means no saved settings are found, so the snapshot holds first-start
    // values. It is returned by value and outlives the Config.
    Config config(test::make_temp_dir(QStringLiteral("preset")), machine(8192, 4));
    return config.snapshot();
}

bool msg(const ConfigState& st, const char* name)
{
    return st.message_config.bool_field(name).value();
}

}

TEST(AutomaticMode, choiceFromMemoryAndProcessors)
{
    struct Row
    {
        qint64 mb;
        int cpus;
        const char* mode;
    };
    // Both figures have to suffice: 32768 MB with 2 processors is still low. The pair 3072 and
    // 3071 marks the lower memory edge, and 16384 MB with 6 processors is high while 12288 MB with
    // 7 is already extreme.
    const Row rows[] = {
        { 32768, 2, "low" },
        { 8192, 4, "medium" },
        { 8192, 8, "high" },
        { 16384, 6, "high" },
        { 16384, 8, "extreme" },
        { 3072, 8, "medium" },
        { 3071, 8, "low" },
        { 12288, 7, "extreme" },
    };
    for (const auto& r : rows)
        EXPECT_EQ(detect_auto_performance_mode(machine(r.mb, r.cpus)), QString::fromLatin1(r.mode))
            << r.mb << " MB, " << r.cpus << " cpus";
    // Unreadable memory counts as 4096 MB, an unknown processor count as 2.
    EXPECT_EQ(get_system_total_memory_mb(machine(0, 8)), 4096);
    // With memory unreadable, 4096 MB is assumed, and that caps even 8 processors at medium.
    EXPECT_EQ(detect_auto_performance_mode(machine(-1, 8)), QStringLiteral("medium"));
    EXPECT_EQ(get_processor_count(machine(8192, 0)), 2);
    EXPECT_GT(get_system_total_memory_mb(), 0);
}

TEST(PresetTexts, labelsAndBudgetHints)
{
    EXPECT_EQ(
        performance_mode_budget_hint("custom"), QStringLiteral("CPU 占用不大于 3%，内存占用不高于 70MB"));
    EXPECT_EQ(
        performance_mode_budget_hint("turbo"), QStringLiteral("CPU 占用不大于 3%，内存占用不高于 160MB"));
    EXPECT_EQ(
        performance_mode_budget_hint(" EXTREME"), QStringLiteral("CPU 占用不大于 5%，内存占用不高于 220MB"));
    EXPECT_EQ(performance_mode_label("low"), QStringLiteral("低性能模式"));
    EXPECT_EQ(performance_mode_label("standard"), QStringLiteral("中性能模式"));
    // Custom stands for the user's own settings, so there is no preset to fetch or apply.
    EXPECT_THROW(get_preset_payload("custom"), std::invalid_argument);
    ConfigState st = fresh_state();
    // A full copy taken before the failing call: the exception must come before any change to the
    // state.
    const ConfigState before = st;
    EXPECT_THROW(apply_performance_preset(st, " Custom "), std::invalid_argument);
    EXPECT_EQ(st.enabled_sources, before.enabled_sources);
    EXPECT_EQ(st.gui_config, before.gui_config);
}

TEST(PresetPayload, lowModeStretchesEveryPollPeriodByTwoAndAHalf)
{
    const Json low = get_preset_payload("low")["http_poll_intervals"];
    const Json high = get_preset_payload("high")["http_poll_intervals"];
    // Each row holds the high period and the low one. Halves round to the even neighbour: 1
    // becomes 2.5 and then 2, while 15 becomes 37.5 and then 38. The addresses are held as
    // pointers to lazy values and resolved when used.
    const std::pair<const Lazy<QString>*, std::pair<int, int>> rows[] = {
        { &P2PQUAKE_HISTORY_AGGREGATE_URL, { 2, 5 } },
        { &EQSC_JMA_EEW_HTTP, { 1, 2 } },
        { &EQSC_JMA_REPORT_HTTP, { 30, 75 } },
        { &EQSC_JMA_TSUNAMI_HTTP, { 15, 38 } },
        { &EQSC_CENC_HTTP, { 30, 75 } },
        { &EQSC_CENC_IR_HTTP, { 30, 75 } },
        { &EQSC_CWA_HTTP, { 30, 75 } },
        { &EQSC_HKO_HTTP, { 60, 150 } },
        { &EQSC_USGS_HTTP, { 60, 150 } },
        { &EQSC_EMSC_HTTP, { 60, 150 } },
        { &EQSC_TYPHOON_HTTP, { 300, 750 } },
        { &NERITH_TYPHOON_HTTP, { 60, 150 } },
        { &EQSC_VOLCANO_HTTP, { 300, 750 } },
    };
    // Comparing the sizes makes the table complete: a newly polled address has to be added here
    // too.
    EXPECT_EQ(low.size(), std::size(rows));
    for (const auto& r : rows) {
        const std::string key = r.first->get().toStdString();
        EXPECT_EQ(high[key], r.second.first) << key;
        EXPECT_EQ(low[key], r.second.second) << key;
    }
}

TEST(PresetApply, sameModeTwiceReportsNoChange)
{
    ConfigState st = fresh_state();
    apply_performance_preset(st, "high");
    // The different spelling is deliberate: "HIGH" is normalised to "high" before the comparison,
    // so nothing counts as changed.
    const PresetApplyResult again = apply_performance_preset(st, "HIGH");
    EXPECT_FALSE(again.render_backend_changed);
    EXPECT_FALSE(again.sources_changed);
    EXPECT_FALSE(again.needs_restart);
    EXPECT_EQ(again.mode, QStringLiteral("high"));
    EXPECT_EQ(st.gui_config.performance_mode, QStringLiteral("high"));
}

TEST(PresetApply, lowAfterHighTurnsTheLinksOffUntilTheConfigurationRestoresTheMaster)
{
    ConfigState st = fresh_state();
    // Switched on by hand so that low mode has something to turn off.
    st.translation_config.enabled = true;
    apply_performance_preset(st, "high");
    EXPECT_EQ(st.gui_config.render_backend, QStringLiteral("opengl"));
    EXPECT_TRUE(st.ws_urls.contains(WOLFX_ALL_EEW_URL));
    EXPECT_TRUE(msg(st, "nerith_parse_usgs"));

    const PresetApplyResult r = apply_performance_preset(st, "low");
    EXPECT_TRUE(r.render_backend_changed);
    EXPECT_TRUE(r.sources_changed);
    // Low mode clears the masters as well as the single links, which leaves ws_urls empty.
    for (const QString& key : QStringList { NERITH_MASTER_KEY, KREL_MASTER_KEY, KREL_ALL_URL,
             WOLFX_MASTER_KEY, WOLFX_ALL_EEW_URL, NOWQUAKE_CENCINT_WSS_URL, P2PQUAKE_WSS_URL })
        EXPECT_FALSE(st.enabled_sources.on(key)) << key.toStdString();
    EXPECT_TRUE(st.ws_urls.isEmpty());
    // The high period of 60 times 2.5.
    EXPECT_EQ(st.http_poll_intervals.value(EQSC_HKO_HTTP), 150);
    EXPECT_FALSE(st.translation_config.enabled);
    // The place name correction is separate from translation and stays on.
    EXPECT_TRUE(st.translation_config.use_place_name_fix);
    EXPECT_FALSE(msg(st, "nerith_parse_usgs"));
    EXPECT_TRUE(msg(st, "nerith_parse_cea"));
    // The sub-source keys must be absent, not merely stored as off.
    for (const QString& key : NERITH_SUB_SOURCE_KEYS)
        EXPECT_FALSE(st.enabled_sources.contains(key));

    // Through the configuration object the main provider's link survives.
    Config config(test::make_temp_dir(QStringLiteral("preset")), machine(8192, 4));
    // Counts notifications: one for each preset applied, even though the configuration adjusts the
    // result afterwards.
    int calls = 0;
    config.add_config_callback([&] { ++calls; });
    config.apply_performance_preset("high");
    config.apply_performance_preset("low");
    EXPECT_EQ(calls, 2);
    // The raw state above lost this master; the configuration puts it back, and its link is the
    // single one left.
    EXPECT_TRUE(config.enabled_sources().on(NERITH_MASTER_KEY));
    EXPECT_EQ(config.ws_urls(), QStringList { NERITH_PROJECT_ALL_URL });
    EXPECT_THROW(config.apply_performance_preset("custom"), std::invalid_argument);
}

TEST(PresetApply, mediumRestoresDefaultsButLeavesTheExtraDuDavSwitches)
{
    ConfigState st = fresh_state();
    // Going through low first makes the later checks meaningful, since the switches must really be
    // turned on again by medium.
    apply_performance_preset(st, "low");
    EXPECT_FALSE(msg(st, "enable_strong_felt_alert_flow"));
    EXPECT_FALSE(st.alert_config.weather_tts_enabled);
    apply_performance_preset(st, "medium");
    EXPECT_TRUE(msg(st, "enable_strong_felt_alert_flow"));
    EXPECT_TRUE(st.alert_config.weather_tts_enabled);
    EXPECT_TRUE(msg(st, "vedad_parse_usgs"));
    EXPECT_TRUE(msg(st, "nerith_parse_usgs"));
    // These switches are not raised by medium, unlike vedad_parse_usgs just above.
    for (const char* name : { "vedad_parse_gsras", "vedad_parse_bgs", "vedad_parse_ipma", "vedad_parse_ssn",
             "vedad_parse_afad", "vedad_parse_sed", "vedad_parse_noa", "vedad_parse_scsn", "vedad_parse_iag",
             "vedad_parse_igp", "vedad_parse_nepal" })
        EXPECT_FALSE(msg(st, name)) << name;
    EXPECT_EQ(st.message_config.message_queue_maxsize, 32);
}

TEST(PresetApply, presetPeriodsReplaceTheUsersButNotTheCustomFeeds)
{
    ConfigState st = fresh_state();
    // The first period belongs to a feed the preset knows and is overwritten with 30; the second
    // belongs to the user's own feed and is kept.
    st.http_poll_intervals.set(EQSC_CWA_HTTP, 10);
    st.http_poll_intervals.set(CUSTOM_HTTP_POLL_KEY, 7);
    apply_performance_preset(st, "extreme");
    EXPECT_EQ(st.http_poll_intervals.value(EQSC_CWA_HTTP), 30);
    EXPECT_EQ(st.http_poll_intervals.value(CUSTOM_HTTP_POLL_KEY), 7);
}

TEST(DataSourceSnapshot, ignoresSwitchesAndSettingsOutsideIt)
{
    ConfigState st = fresh_state();
    const DataSourceSnapshot before = data_source_snapshot(st);
    // Negating the current value guarantees a real change whatever the default is.
    st.message_config.set_bool_field("vedad_parse_cenc_int", !msg(st, "vedad_parse_cenc_int"));
    st.message_config.set_bool_field("krel_parse_krel_cmt", false);
    st.ws_config.nerith_login_token = QStringLiteral("changed");
    st.http_poll_intervals.set(EQSC_CWA_HTTP, 99);
    EXPECT_EQ(data_source_snapshot(st), before);

    // The counterpart: a switch inside the snapshot does make it differ, so the equality above is
    // not trivial.
    st.message_config.set_bool_field("nerith_parse_peru", false);
    EXPECT_NE(data_source_snapshot(st), before);
    // Starts afresh so that the previous change does not carry over into the check on trimming.
    st = fresh_state();
    st.custom_data_source_url = QStringLiteral(" https://127.0.0.9/x ");
    EXPECT_EQ(data_source_snapshot(st).custom_data_source_url, QStringLiteral("https://127.0.0.9/x"));
    // The sum is kept in parts, one for each group of switches, 114 in all. Adding a switch to the
    // snapshot means updating its part.
    EXPECT_EQ(snapshot_parse_switch_names().size(), 1 + 54 + 5 + 2 + 52);
}

TEST(AutomaticMode, firstStartOnASmallMachineKeepsOnlyTheMainLink)
{
    // 2048 MB lies below the 3072 MB edge, so the first start selects low without being asked, and
    // the 60 second typhoon poll becomes 150.
    Config config(test::make_temp_dir(QStringLiteral("small")), machine(2048, 2));
    EXPECT_EQ(config.gui_config().performance_mode, QStringLiteral("low"));
    EXPECT_EQ(config.ws_urls(), QStringList { NERITH_PROJECT_ALL_URL });
    EXPECT_EQ(config.get_http_poll_interval(NERITH_TYPHOON_HTTP), 150);
}
