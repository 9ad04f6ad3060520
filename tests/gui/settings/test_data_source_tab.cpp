// The data-source page: how it starts from the settings file, the box
// exclusions while editing, select all and the default selection, the
// status labels, and what its saves store.
#include "gui/settings/data_source_tab.h"
#include "gui/settings/status_queries.h"

#include "config/catalogue.h"
#include "config/source_rules.h"
#include "settings_rig.h"
#include "support/qt_printers.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

using namespace velmora;
using test::SettingsRig;

namespace {

// Drives the data-source page through a SettingsRig and compares its controls, its selection
// object and what reaches the settings folder. The helpers find widgets by object name; the tests
// then toggle boxes and radios, let the page's own handlers react, and check the neighbouring
// controls. A rig built from a Json object starts with that content, and a rig built without one
// starts as on first use. The saving tests end by reading the folder with a second Config, so they
// judge what was stored and not what is still in memory.
DataSourceTab* page(SettingsRig& rig)
{
    return dynamic_cast<DataSourceTab*>(rig.window->tab(SettingsWindow::DATA_SOURCE_TAB));
}

QCheckBox* box(SettingsRig& rig, const QString& name)
{
    // A box carries its switch name plus "_cb", so the switch vedad_parse_cenc is found as
    // vedad_parse_cenc_cb.
    return rig.find<QCheckBox>(name + QStringLiteral("_cb"));
}

bool shown(SettingsRig& rig, const char* name)
{
    QWidget* w = rig.find<QWidget>(QString::fromLatin1(name));
    // isHidden() is true only after an explicit hide, whereas isVisible() would also be false for
    // a panel on a tab that is not in front. A widget that isn't found counts as not shown.
    return w && !w->isHidden();
}

}

TEST(DataSourcePage, startsFromTheSettingsFile)
{
    // Three different stored providers, the empty string among them, must all open the page on the
    // nerith panel.
    for (const char* provider : { "official", "orvane", "" }) {
        SCOPED_TRACE(provider);
        // The file stores the link switched on and the auxiliary master switched off, so the later
        // check on the connect box shows that the stored true doesn't get past the master.
        Json sources = Json::object();
        sources[OPENQUAKE_WS_ALL_URL.get().toStdString()] = true;
        sources[AUX_SOURCES_MASTER_KEY.toStdString()] = false;
        SettingsRig rig(Json { { "DATA_PROVIDER", provider }, { "ENABLED_SOURCES", sources },
            { "MESSAGE_CONFIG", { { "openquake_gq_min_magnitude", 0 } } } });
        EXPECT_TRUE(rig.find<QRadioButton>("radio_provider_nerith")->isChecked());
        EXPECT_TRUE(shown(rig, "ds_panel_nerith"));
        EXPECT_FALSE(shown(rig, "ds_panel_vedad"));
        EXPECT_FALSE(box(rig, "aux_sources_master")->isChecked());
        EXPECT_FALSE(shown(rig, "aux_panels_container"));
        // The PancakesAPI box is off whenever the auxiliary master is.
        EXPECT_FALSE(box(rig, "openquake_connect")->isChecked());
        // The stored 0 must survive as a real value: it has to appear as "0.0" and not turn into
        // 4.5, which the same box shows when there is no file.
        EXPECT_EQ(rig.find<QDoubleSpinBox>("openquake_gq_min_magnitude_spin")->text(), QStringLiteral("0.0"));
    }

    SettingsRig rig; // first start: no file at all
    EXPECT_TRUE(box(rig, "aux_sources_master")->isChecked());
    EXPECT_TRUE(shown(rig, "aux_panels_container"));
    EXPECT_DOUBLE_EQ(rig.find<QDoubleSpinBox>("openquake_gq_min_magnitude_spin")->value(), 4.5);
    // Expected polling periods in seconds for a first start, keyed by the URL under which the page
    // hands out its spin box.
    const QVector<QPair<QString, int>> periods = { { EQSC_JMA_EEW_HTTP, 1 }, { EQSC_JMA_REPORT_HTTP, 30 },
        { EQSC_JMA_TSUNAMI_HTTP, 15 }, { EQSC_CENC_HTTP, 30 }, { EQSC_CENC_IR_HTTP, 30 },
        { EQSC_CWA_HTTP, 30 }, { EQSC_HKO_HTTP, 60 }, { EQSC_USGS_HTTP, 60 }, { EQSC_EMSC_HTTP, 60 },
        { EQSC_TYPHOON_HTTP, 300 }, { EQSC_VOLCANO_HTTP, 300 }, { NERITH_TYPHOON_HTTP, 60 } };
    for (const auto& p : periods) {
        QSpinBox* spin = page(rig)->poll_spin(p.first);
        // Stops the test when a spin box is missing, because the next checks dereference it.
        ASSERT_TRUE(spin) << p.first.toStdString();
        EXPECT_EQ(spin->value(), p.second) << p.first.toStdString();
        EXPECT_EQ(spin->suffix(), QStringLiteral(" 秒"));
    }
    // Every switch of the catalogue has its box, named after its field.
    for (const QString& name : MessageConfig::parse_flag_names())
        EXPECT_TRUE(box(rig, name)) << name.toStdString();
    EXPECT_EQ(rig.window->notebook()->tabText(SettingsWindow::DATA_SOURCE_TAB), QStringLiteral("数据源"));

    // Unticking the auxiliary master hides its panels without changing their boxes.
    box(rig, "wolfx_all_connect")->setChecked(true);
    box(rig, "aux_sources_master")->setChecked(false);
    EXPECT_FALSE(shown(rig, "aux_panels_container"));
    EXPECT_TRUE(box(rig, "wolfx_all_connect")->isChecked());
    // The provider radios swap the panels.
    rig.find<QRadioButton>("radio_provider_vedad")->setChecked(true);
    EXPECT_TRUE(shown(rig, "ds_panel_vedad"));
    EXPECT_FALSE(shown(rig, "ds_panel_nerith"));
}

TEST(DataSourcePage, boxExclusionSequences)
{
    struct Step
    {
        const char* box;
        bool on;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        // Reuses Step with `on` read as the state a box must have after the last step. Boxes that
        // a case does not list are not checked.
        std::vector<Step> expected;
    };
    // In the third case, ticking 551 clears both main JMA boxes. Ticking vedad_parse_jma again
    // then clears 551, but nerith_parse_jma stays off: lifting an exclusion does not bring back
    // what it had cleared.
    const std::vector<Case> cases = {
        { "the weather box ticked last wins",
            { { "nerith_parse_weather", true }, { "vedad_parse_weatheralarm", true } },
            { { "nerith_parse_weather", false }, { "vedad_parse_weatheralarm", true },
                { "openquake_parse_cma", false } } },
        { "unticking the one weather box leaves none",
            { { "openquake_parse_cma", true }, { "openquake_parse_cma", false } },
            { { "nerith_parse_weather", false }, { "vedad_parse_weatheralarm", false },
                { "openquake_parse_cma", false } } },
        { "551 unticks both main JMA boxes; a main box then unticks 551 only",
            { { "nerith_parse_jma", true }, { "vedad_parse_jma", true }, { "p2pquake_parse_551", true },
                { "vedad_parse_jma", true } },
            { { "p2pquake_parse_551", false }, { "vedad_parse_jma", true }, { "nerith_parse_jma", false } } },
        { "the two main JMA boxes stand together",
            { { "p2pquake_parse_551", true }, { "vedad_parse_jma", true }, { "nerith_parse_jma", true } },
            { { "p2pquake_parse_551", false }, { "vedad_parse_jma", true }, { "nerith_parse_jma", true } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps the boxes left ticked by one sequence out of the next.
        SettingsRig rig;
        // All three weather boxes start cleared, so the result comes from the listed steps and not
        // from the defaults.
        for (const char* name : { "nerith_parse_weather", "vedad_parse_weatheralarm", "openquake_parse_cma" })
            box(rig, name)->setChecked(false);
        // setChecked() signals a change only if the state differs. The second tick of
        // vedad_parse_jma in the third case therefore counts because 551 had cleared that box in
        // between.
        for (const Step& s : c.steps)
            box(rig, s.box)->setChecked(s.on);
        for (const Step& e : c.expected)
            EXPECT_EQ(box(rig, e.box)->isChecked(), e.on) << e.box;
    }
}

// One button does both jobs and its caption tells which comes next. The first click selects as
// much as the exclusions allow, and the second brings back the switches as they were before the
// first.
TEST(DataSourcePage, selectAllAndBackToTheStoredSelection)
{
    SettingsRig rig(
        Json { { "DATA_PROVIDER", "vedad" }, { "ENABLED_SOURCES", { { "vedad://all", true } } } });
    DataSourceTab* tab = page(rig);
    auto* button = rig.find<QPushButton>("select_all_btn");
    // Unticked on purpose: if these two were on already, their state after selecting all could not
    // show that the button passes them by.
    box(rig, "krel_connect")->setChecked(false);
    box(rig, "ali_all_parse_nied")->setChecked(false);
    // Clears any mark left by the two changes above, so the dirty flag checked later belongs to
    // the click.
    rig.window->clear_settings_dirty();
    // Taken after the two boxes were unticked, so the comparison at the end expects them to be off
    // as well.
    const SourceSelection before = tab->selection();

    button->click();
    EXPECT_EQ(button->text(), QStringLiteral("恢复默认"));
    EXPECT_TRUE(rig.window->is_settings_dirty());
    // Not every box can be on at once. 551 gives way to the two main JMA boxes, and of the three
    // weather boxes the nerith one is kept.
    EXPECT_FALSE(box(rig, "p2pquake_parse_551")->isChecked());
    EXPECT_TRUE(box(rig, "vedad_parse_jma")->isChecked());
    EXPECT_TRUE(box(rig, "nerith_parse_jma")->isChecked());
    EXPECT_TRUE(box(rig, "nerith_parse_weather")->isChecked());
    EXPECT_FALSE(box(rig, "vedad_parse_weatheralarm")->isChecked());
    EXPECT_FALSE(box(rig, "openquake_parse_cma")->isChecked());
    EXPECT_TRUE(box(rig, "vedad_parse_typhoon")->isChecked());
    EXPECT_TRUE(tab->source_box(NOWQUAKE_CENCINT_WSS_URL)->isChecked());
    // Left alone: the Krel link and the five Wolfx rows, and the provider.
    EXPECT_FALSE(box(rig, "krel_connect")->isChecked());
    EXPECT_FALSE(box(rig, "ali_all_parse_nied")->isChecked());
    EXPECT_TRUE(rig.find<QRadioButton>("radio_provider_vedad")->isChecked());

    button->click();
    EXPECT_EQ(button->text(), QStringLiteral("全选"));
    // The provider is not part of what returns to its earlier state: the page was opened with
    // vedad and ends on nerith.
    EXPECT_TRUE(rig.find<QRadioButton>("radio_provider_nerith")->isChecked());
    const SourceSelection after = tab->selection();
    EXPECT_EQ(after.parse_switches, before.parse_switches);
    EXPECT_EQ(after.url_switches, before.url_switches);
    EXPECT_EQ(after.p2pquake_connect, before.p2pquake_connect);
    EXPECT_EQ(after.openquake_connect, before.openquake_connect);
}

// Covers two kinds of label: parse rows, whose text changes when refresh_status() asks the query,
// and enable rows, whose text follows their box without a refresh.
TEST(DataSourcePage, statusLabelsShowParsedSourcesAndFollowEnableBoxes)
{
    SettingsRig rig;
    QSet<QString> parsed { QStringLiteral("vedad_parse_cenc"), WOLFX_JMA_EQLIST_URL };
    StatusQueries q;
    // The lambda refers to the set itself, so a key inserted later is seen at the next refresh
    // without installing the queries again.
    q.parsed_status_keys = [&parsed] { return parsed; };
    install_status_queries(*rig.window, q);
    DataSourceTab* tab = page(rig);
    tab->refresh_status();
    EXPECT_EQ(tab->status_label(QStringLiteral("vedad_parse_cenc"))->text(), QStringLiteral("已解析"));
    EXPECT_EQ(tab->status_label(WOLFX_JMA_EQLIST_URL)->text(), QStringLiteral("已解析"));
    EXPECT_EQ(tab->status_label(QStringLiteral("nerith_parse_cenc"))->text(), QStringLiteral("未解析"));
    EXPECT_EQ(tab->status_label(QStringLiteral("eqsc_parse_cenc"))->toolTip(),
        QStringLiteral("解析状态：本会话已解析到该源数据（含 initial；过期未上屏也算） / 尚未解析"));
    parsed.insert(QStringLiteral("nerith_parse_cenc"));
    tab->refresh_status();
    EXPECT_EQ(tab->status_label(QStringLiteral("nerith_parse_cenc"))->text(), QStringLiteral("已解析"));

    // Enable-state rows follow their box before anything is saved.
    QLabel* eqsc = tab->status_label(EQSC_HTTP_MASTER);
    // Switching off and then on passes through both texts whichever state the box began in.
    tab->source_box(EQSC_HTTP_MASTER)->setChecked(false);
    EXPECT_EQ(eqsc->text(), QStringLiteral("未启用"));
    tab->source_box(EQSC_HTTP_MASTER)->setChecked(true);
    EXPECT_EQ(eqsc->text(), QStringLiteral("已启用"));
    EXPECT_TRUE(eqsc->styleSheet().contains(QStringLiteral("#15803D")));
}

// Three boxes are unticked and one radio is moved, yet only part of that may reach the file. The
// nerith and eqsc switches are stored as off, while vedad_parse_cenc stays on and the endpoint
// mode stays "auto".
TEST(DataSourcePage, saveFromAnotherPageRunsOnlyTheSyncPass)
{
    SettingsRig rig;
    box(rig, "vedad_parse_cenc")->setChecked(false);
    box(rig, "nerith_parse_cenc")->setChecked(false);
    box(rig, "eqsc_parse_hko")->setChecked(false);
    rig.find<QRadioButton>("radio_nerith_ep_primary")->setChecked(true);
    ASSERT_TRUE(rig.window->write_config());
    Config reread(rig.dir);
    const MessageConfig mc = reread.message_config();
    EXPECT_TRUE(mc.vedad_parse_cenc);
    EXPECT_FALSE(mc.nerith_parse_cenc);
    EXPECT_FALSE(mc.eqsc_parse_hko);
    EXPECT_EQ(reread.ws_config().nerith_endpoint_mode, QStringLiteral("auto"));
}

TEST(DataSourcePage, pageSaveAppliesEverythingAndAnnounces)
{
    // Starting on vedad makes the later move to nerith a real change, so both master switches have
    // to flip in the file.
    SettingsRig rig(
        Json { { "DATA_PROVIDER", "vedad" }, { "ENABLED_SOURCES", { { "vedad://all", true } } } });
    int announced = 0;
    // Registered once the rig is complete, so the count covers just what happens from here on.
    rig.config->add_config_callback([&announced] { ++announced; });
    rig.find<QRadioButton>("radio_provider_nerith")->setChecked(true);
    box(rig, "vedad_parse_cenc")->setChecked(false);
    // A pasted long-term token is not a login key.
    rig.find<QLineEdit>("nerith_login_token_entry")->setText(QStringLiteral(" lt_pasted "));
    // The first-start period of this source is 60, so reading 9 back proves that the value was
    // written and not filled in from a default.
    page(rig)->poll_spin(EQSC_HKO_HTTP)->setValue(9);
    // The page's own save, unlike the window's write_config() in the test before, is expected to
    // store vedad_parse_cenc as off too.
    page(rig)->save_data_source_settings();

    EXPECT_TRUE(rig.boxes.saw(QStringLiteral("数据源设置已保存！\n设置已立即生效，无需重启程序。")));
    EXPECT_EQ(announced, 1);
    EXPECT_FALSE(rig.window->is_settings_dirty());
    Config reread(rig.dir);
    EXPECT_EQ(reread.data_provider(), DATA_PROVIDER_NERITH);
    EXPECT_TRUE(switch_on(reread.enabled_sources(), NERITH_MASTER_KEY));
    EXPECT_FALSE(switch_on(reread.enabled_sources(), VEDAD_MASTER_KEY));
    EXPECT_FALSE(reread.message_config().vedad_parse_cenc);
    EXPECT_TRUE(reread.ws_config().nerith_login_token.isEmpty());
    EXPECT_EQ(reread.get_http_poll_interval(EQSC_HKO_HTTP), 9);
    EXPECT_EQ(reread.gui_config().performance_mode, QStringLiteral("custom"));
    // The list of links to open must agree with the new provider, not just the switches it is
    // built from.
    for (const QString& url : reread.ws_urls())
        EXPECT_FALSE(is_vedad_url(url)) << url.toStdString();
    // Takes neither rig nor configuration, so it acts on state outside both; resetting it keeps
    // this test's provider change away from later ones.
    reset_nerith_failover();
}
