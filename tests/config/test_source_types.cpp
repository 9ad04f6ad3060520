/*
 * Checks the source type table against expectations written out by hand, so that a change to a row
 * shows up as a failing name. The lists are space-separated strings, which words() splits and
 * set_of() turns into sets, while members_of() builds the other side by running a predicate over
 * the rows of all(). Spot checks alone would miss a row that gained or lost a value, so several
 * tests also count the rows that fill a column. The tests only read the table and share no state
 * of their own, so their order doesn't matter.
 */
#include "config/source_order.h"
#include "config/source_types.h"

#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::source_types;

namespace {

// The long lists below are joined from adjacent literals, so each piece needs a space at the join
// or two names merge into one. A doubled space does no harm, because empty parts are dropped.
// Decoding as UTF-8 matters for names such as 海啸信息.
QStringList words(const char* text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Every type the predicate answers true for, in table order.
QSet<QString> members_of(bool (*pred)(const QString&))
{
    QSet<QString> out;
    // Only names that have a row are tried, so a predicate that also accepts some unlisted string
    // looks correct here. Callers have to test such strings separately.
    for (const SourceTypeInfo& row : all())
        if (pred(QString::fromUtf8(row.type)))
            out.insert(QString::fromUtf8(row.type));
    return out;
}

QSet<QString> set_of(const char* text)
{
    // The list is kept in a variable because begin() and end() must belong to the same container;
    // two calls of words() would give iterators into two different temporaries.
    const QStringList list = words(text);
    return QSet<QString>(list.begin(), list.end());
}

}

// Each predicate answers true exactly for the members of the set it replaces.
TEST(SourceTypes, predicatesMatchTheSetsTheyReplace)
{
    // The members string must hold the complete set, while others holds only near misses. These
    // include other letter cases, such as JMA beside jma, and names that differ by a suffix, such
    // as p2pquake_tsunami beside p2pquake.
    const struct
    {
        const char* name;
        bool (*pred)(const QString&);
        const char* members;
        const char* others;
    } cases[] = {
        { "news bell", rings_news_bell, "p2pquake", "jma jma_eq p2pquake_tsunami P2PQUAKE" },
        { "JMA early warning", is_jma_eew, "jma wolfx_jma_eew", "eqsc_jma_eew jma_eq JMA" },
        { "max shindo report", reports_max_shindo, "cwa jma_eq p2pquake wolfx_jma_eqlist",
            "jma eqsc_cwa cwa-eew" },
        { "JP/TW scale", on_jp_tw_scale,
            "cwa jma jma_eq eqsc_cwa p2pquake eqsc_jma_eew wolfx_cwa_eew wolfx_jma_eew wolfx_jma_eqlist "
            "cwa-eew",
            "eqsc_jma_report cea usgs kma" },
        { "keeps place names", keeps_original_place_name,
            "cea cea-pr cwa cwa-eew hko cenc cenc-ir hubei fujian shanxi yunnan beijing guangxi ningxia "
            "shaanxi "
            "sichuan nmefc nmefc-tsunami tsunami 海啸信息 cwa_tsunami eqsc_cwa eqsc_hko eqsc_cenc "
            "eqsc_cenc_ir "
            "eqsc_typhoon wolfx_cq wolfx_fj wolfx_sc wolfx_cwa wolfx_cenc wolfx_cq_eew wolfx_fj_eew "
            "wolfx_sc_eew "
            "wolfx_cwa_eew wolfx_cenc_eew openquake_cma openquake_nmefc openquake_nmefc_wave "
            "openquake_nmefc_surge "
            "jma jma_eq jma_tsunami jma_volcano p2pquake p2pquake_tsunami eqsc_jma_eew eqsc_jma_report "
            "eqsc_jma_tsunami eqsc_volcano wolfx_jma_eew wolfx_jma_eqlist",
            "usgs sa kma kma-eew openquake_gq custom" },
        { "own region tables", has_own_region_tables, "sa kma kma-eew", "usgs cea KMA" },
        { "own source key", is_own_source_key,
            "wolfx_jma_eew wolfx_sc_eew wolfx_fj_eew wolfx_cenc_eew wolfx_cq_eew wolfx_cwa_eew wolfx_cenc "
            "wolfx_jma_eqlist p2pquake p2pquake_tsunami emsc cenc-ir eqsc_jma_eew eqsc_jma_report "
            "eqsc_jma_tsunami eqsc_cenc eqsc_cenc_ir eqsc_cwa eqsc_hko eqsc_usgs eqsc_emsc eqsc_typhoon "
            "eqsc_volcano openquake_gq openquake_nmefc openquake_nmefc_wave openquake_nmefc_surge "
            "openquake_cma",
            "cea jma usgs p2pquake_ws openquake eqsc" },
        { "final report", states_final_report, "jma wolfx_jma_eew wolfx_fj_eew eqsc_jma_eew",
            "wolfx_sc_eew cea sa" },
        { "JMA area summary", has_jma_area_summary, "jma_eq wolfx_jma_eqlist eqsc_jma_report",
            "jma p2pquake eqsc_jma_eew" },
        { "early warning", is_early_warning,
            "cea cea-pr cwa-eew jma sa kma-eew early_est wolfx_jma_eew wolfx_sc_eew wolfx_fj_eew "
            "wolfx_cenc_eew wolfx_cq_eew wolfx_cwa_eew eqsc_jma_eew",
            "openquake_gq jma_eq cwa" },
    };
    for (const auto& c : cases) {
        // Equality fails in both directions: when a row is accepted but not listed, and when a
        // listed name has no row or is rejected. A new row that a predicate accepts therefore
        // needs its name added to the list above.
        EXPECT_EQ(members_of(c.pred), set_of(c.members)) << c.name;
        // Asked directly, since a wrongly accepted name without a row would not appear in the set
        // compared above.
        for (const QString& other : words(c.others))
            EXPECT_FALSE(c.pred(other)) << c.name << ": " << other.toStdString();
    }
}

TEST(SourceTypes, auxMasterCoversTheSingleFeedRecordTypes)
{
    for (const QString& t :
        words("p2pquake p2pquake_tsunami wolfx_cenc wolfx_jma_eqlist wolfx_jma_eew eqsc_cwa "
              "openquake_gq"))
        EXPECT_TRUE(under_aux_master(t)) << t.toStdString();
    // Connection names are not record types.
    for (const QString& t : words("p2pquake_ws eqsc openquake custom jma cea-pr"))
        EXPECT_FALSE(under_aux_master(t)) << t.toStdString();
    // The feed of a name doesn't settle the master question: p2pquake_ws belongs to
    // Feed::P2pQuake, yet under_aux_master() has just answered false for it.
    EXPECT_EQ(feed_of(QStringLiteral("p2pquake_ws")), Feed::P2pQuake);
    EXPECT_EQ(feed_of(QStringLiteral("krel-cmt")), Feed::Krel);
    // An unknown type falls back to Feed::Shared instead of reporting an error, so getting Shared
    // does not prove that the type has a row.
    EXPECT_EQ(feed_of(QStringLiteral("no_such_type")), Feed::Shared);
}

TEST(SourceTypes, switchColumnsKeepTheGateTables)
{
    // The feed is part of the question: eqsc_jma_eew has a switch when asked for Feed::Eqsc and
    // none when asked for Feed::Wolfx. The switch names can't be derived from the types either, as
    // wolfx_jma_eew maps to ali_all_parse_nied.
    const struct
    {
        const char* type;
        Feed feed;
        const char* expected; // "" for none
    } cases[] = {
        { "wolfx_jma_eew", Feed::Wolfx, "ali_all_parse_nied" },
        { "wolfx_sc_eew", Feed::Wolfx, "ali_all_parse_early_est" },
        { "wolfx_fj_eew", Feed::Wolfx, "ali_all_parse_jma_volcano" },
        { "wolfx_cenc_eew", Feed::Wolfx, "ali_all_parse_bmkg" },
        { "wolfx_cq_eew", Feed::Wolfx, "ali_all_parse_cq_eew" },
        { "wolfx_cwa_eew", Feed::Wolfx, "" },
        { "wolfx_jma_eqlist", Feed::Wolfx, "" },
        { "eqsc_jma_eew", Feed::Eqsc, "eqsc_parse_jma_eew" },
        { "eqsc_cenc_ir", Feed::Eqsc, "eqsc_parse_cenc_ir" },
        { "eqsc_volcano", Feed::Eqsc, "eqsc_parse_volcano" },
        { "eqsc_jma_eew", Feed::Wolfx, "" },
        { "openquake_gq", Feed::PancakesApi, "openquake_parse_gq" },
        { "openquake_nmefc_surge", Feed::PancakesApi, "openquake_parse_nmefc_surge" },
        { "openquake_cma", Feed::PancakesApi, "openquake_parse_cma" },
        { "openquake", Feed::PancakesApi, "" },
        { "p2pquake", Feed::P2pQuake, "p2pquake_parse_551" },
        { "p2pquake_tsunami", Feed::P2pQuake, "p2pquake_parse_552" },
    };
    // A missing switch becomes a null QString, which compares equal to the empty one made from "",
    // so one comparison serves rows with and without a switch.
    for (const auto& c : cases)
        EXPECT_EQ(
            feed_switch(QString::fromUtf8(c.type), c.feed).value_or(QString()), QString::fromUtf8(c.expected))
            << c.type;
    // The cases above name three Eqsc switches; the count guards the remaining ones against being
    // lost or added unnoticed, though it can't tell whether their names are right. The total has
    // to be adjusted with the table.
    int eqsc = 0;
    for (const SourceTypeInfo& row : all())
        eqsc += feed_switch(QString::fromUtf8(row.type), Feed::Eqsc) ? 1 : 0;
    EXPECT_EQ(eqsc, 11);

    // These pairs are spelled out because most of them break the plain prefix rule tested below.
    // Take care with the first two: vedad_parse_jma belongs to jma_eq, while jma itself uses
    // vedad_parse_jma_eew.
    const char* vedad_rows[][2] = {
        { "jma", "vedad_parse_jma_eew" },
        { "jma_eq", "vedad_parse_jma" },
        { "cwa-eew", "vedad_parse_cwa_eew" },
        { "sa", "vedad_parse_sa_eew" },
        { "kma-eew", "vedad_parse_kma_eew" },
        { "cea", "vedad_parse_cea" },
        { "cea-pr", "vedad_parse_cea_pr" },
        { "vedad_typhoon", "vedad_parse_typhoon" },
        { "jma_volcano", "vedad_parse_jma_volcano" },
    };
    for (const auto& r : vedad_rows)
        EXPECT_EQ(vedad_switch(QString::fromUtf8(r[0])).value_or(QString()), QString::fromUtf8(r[1])) << r[0];
    // For these types the switch is the prefix plus the type, so cenc gives vedad_parse_cenc. A
    // name must not be repeated here, because the size of the list enters the row count below.
    const QStringList same
        = words("cenc cwa hko usgs emsc bcsf gfz usp kma bmkg geonet tmd ingv mmd phivolcs sgc ga "
                "cenais gsras bgs ipma ssn afad sed noa scsn iag igp nepal tsunami ntwc ptwc incois "
                "cat_tsunami cwa_tsunami jma_tsunami weatheralarm early_est cmt_usgs cmt_emsc "
                "cmt_cenc cmt_ingv cmt_gfz cenc_int funvisis cheji nea jma_okiai beijing yunnan "
                "ningxia");
    for (const QString& t : same)
        EXPECT_EQ(vedad_switch(t).value_or(QString()), QStringLiteral("vedad_parse_") + t) << t.toStdString();
    int vedad = 0;
    for (const SourceTypeInfo& row : all())
        vedad += row.vedad_switch ? 1 : 0;
    // The 9 is the number of pairs in vedad_rows and has to be changed by hand with them. With the
    // 51 names in the list, 60 rows must carry a switch.
    EXPECT_EQ(vedad, 9 + same.size());
    // A switch doesn't pass between related names: tsunami has one, but 海啸信息, which shares its
    // tsunami kind in a later test, has none.
    for (const QString& t : words("wolfx_cenc p2pquake 海啸信息 ipgp guangxi"))
        EXPECT_FALSE(vedad_switch(t)) << t.toStdString();
}

TEST(SourceTypes, validityWindowsAndLayouts)
{
    // Standard is also what a name gets when its spelling doesn't match: early_est yields
    // EarlyEst, but EARLY_EST yields Standard, so a wrong letter case changes the result silently.
    EXPECT_EQ(validity_of(QStringLiteral("wolfx_jma_eew")), Validity::Nied);
    EXPECT_EQ(validity_of(QStringLiteral("wolfx_sc_eew")), Validity::EarlyEst);
    EXPECT_EQ(validity_of(QStringLiteral("early_est")), Validity::EarlyEst);
    EXPECT_EQ(validity_of(QStringLiteral("EARLY_EST")), Validity::Standard);
    EXPECT_EQ(validity_of(QStringLiteral("jma")), Validity::Standard);

    // The word in a name doesn't choose the layout. Only the two types in the first row get
    // Typhoon here, while eqsc_typhoon and typhoon get Earthquake; likewise krel-cmt is Cmt but
    // krel is not.
    const struct
    {
        const char* types;
        Layout layout;
    } layouts[] = {
        { "nerith_typhoon vedad_typhoon", Layout::Typhoon },
        { "krel-cmt cmt_usgs cmt_emsc cmt_cenc cmt_ingv cmt_gfz", Layout::Cmt },
        { "cenc-ir eqsc_cenc_ir", Layout::IntensityReport },
        { "eqsc_typhoon cenc krel typhoon", Layout::Earthquake },
    };
    for (const auto& c : layouts)
        for (const QString& t : words(c.types))
            EXPECT_EQ(layout_of(t), c.layout) << t.toStdString();

    // The kind can't be guessed from the name: nmefc-tsunami is None although it contains the
    // word, and openquake_nmefc is Other although it doesn't.
    const struct
    {
        const char* types;
        Tsunami tsunami;
    } tsunamis[] = {
        { "jma_tsunami p2pquake_tsunami eqsc_jma_tsunami", Tsunami::Jma },
        { "tsunami 海啸信息", Tsunami::Nmefc },
        { "ntwc ptwc incois cat_tsunami cwa_tsunami usgs_tsunami openquake_nmefc", Tsunami::Other },
        { "nmefc-tsunami jma cwa", Tsunami::None },
    };
    for (const auto& c : tsunamis)
        for (const QString& t : words(c.types))
            EXPECT_EQ(tsunami_of(t), c.tsunami) << t.toStdString();
}

TEST(SourceTypes, wolfxFramesAndFilingOrganisations)
{
    // Prefixing the frame name isn't enough to find the type: cenc_eqlist leads to wolfx_cenc,
    // without the suffix, whereas jma_eqlist keeps it.
    const char* frames[][2] = {
        { "cq_eew", "wolfx_cq_eew" },
        { "fj_eew", "wolfx_fj_eew" },
        { "sc_eew", "wolfx_sc_eew" },
        { "cwa_eew", "wolfx_cwa_eew" },
        { "jma_eew", "wolfx_jma_eew" },
        { "cenc_eew", "wolfx_cenc_eew" },
        { "cenc_eqlist", "wolfx_cenc" },
        { "jma_eqlist", "wolfx_jma_eqlist" },
    };
    for (const auto& f : frames) {
        const SourceTypeInfo* row = find_by_wolfx_frame(QString::fromUtf8(f[0]));
        // ASSERT ends the test on a null row, which the next line would otherwise dereference.
        ASSERT_TRUE(row) << f[0];
        EXPECT_STREQ(row->type, f[1]);
    }
    // Frames without a row give null, and so does a type name passed in place of a frame name, so
    // the two kinds of name are not interchangeable.
    EXPECT_FALSE(find_by_wolfx_frame(QStringLiteral("heartbeat")));
    EXPECT_FALSE(find_by_wolfx_frame(QStringLiteral("wolfx_jma_eew")));

    // Several names are the beginning of another, such as 韩国气象厅 and 韩国气象厅地震预警, and lead to
    // different rows, so the lookup has to compare the whole text.
    const char* filed[][2] = {
        { "中国地震台网中心自动测定/正式测定", "cenc" },
        { "中国地震预警网", "cea" },
        { "中国地震预警网-省级预警", "cea-pr" },
        { "宁夏地震局", "ningxia" },
        { "广西地震局", "guangxi" },
        { "山西地震局", "shanxi" },
        { "北京地震局", "beijing" },
        { "云南地震局", "yunnan" },
        { "福建地震局", "fujian" },
        { "四川地震局", "sichuan" },
        { "陕西地震局", "shaanxi" },
        { "湖北地震局", "hubei" },
        { "台湾中央气象署", "cwa" },
        { "台湾中央气象署地震预警", "cwa-eew" },
        { "日本气象厅", "jma" },
        { "香港天文台", "hko" },
        { "美国地质调查局", "usgs" },
        { "美国ShakeAlert地震预警", "sa" },
        { "欧洲地中海地震中心", "emsc" },
        { "法国中央地震研究所", "bcsf" },
        { "德国地学研究中心", "gfz" },
        { "巴西圣保罗大学", "usp" },
        { "韩国气象厅", "kma" },
        { "韩国气象厅地震预警", "kma-eew" },
        { "KREL", "krel" },
        { "气象预警", "weatheralarm" },
        { "自然资源部海啸预警中心", "tsunami" },
    };
    for (const auto& f : filed) {
        const SourceTypeInfo* row = find_filed_by(QString::fromUtf8(f[0]));
        ASSERT_TRUE(row) << f[0];
        EXPECT_STREQ(row->type, f[1]);
    }
    // The list above has 27 entries leading to 27 different types, so an equal count means that
    // each row with a filing name has been checked.
    int filed_rows = 0;
    for (const SourceTypeInfo& row : all())
        filed_rows += row.filed_by ? 1 : 0;
    EXPECT_EQ(filed_rows, 27);
    EXPECT_FALSE(find_filed_by(QStringLiteral("日本气象厅地震预警")));
    // Rows without filed_by hold a null pointer, which would convert to an empty QString; an empty
    // query must not match one of them.
    EXPECT_FALSE(find_filed_by(QString()));
}

TEST(SourceTypes, headerTextsByType)
{
    // Each case picks one text column through a function pointer, and "" means that the type has
    // no text in that column. The columns are filled independently: eqsc_emsc has a report header
    // while eqsc_cenc has none.
    const struct
    {
        QString (*column)(const QString&);
        const char* type;
        const char* expected;
    } cases[] = {
        { warning_name, "cea-pr", "省级地震局" },
        { warning_name, "cwa-eew", "台湾中央气象局" },
        { warning_name, "wolfx_cenc_eew", "中国地震台网地震预警" },
        { warning_name, "wolfx_cq_eew", "" },
        { warning_header, "globalquake", "【GlobalQuake地震预警】" },
        { warning_header, "wolfx_cwa_eew", "【Wolfx 台湾中央气象署】" },
        { warning_header, "jma", "" },
        { report_header, "krel", "【KREL地震信息】" },
        { report_header, "eqsc_emsc", "【EQSC 欧洲地中海地震中心地震信息】" },
        { report_header, "eqsc_cenc", "" },
        { weather_header, "openquake_cma", "【中国气象局气象预警】" },
        { weather_header, "openquake_nmefc_wave", "【国家海洋环境预报中心海浪警报】" },
        { weather_header, "weatheralarm", "" },
        { organization, "wolfx_jma_eew", "緊急地震速報" },
        { organization, "nmefc", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.column(QString::fromUtf8(c.type)), QString::fromUtf8(c.expected)) << c.type;
}

TEST(SourceTypes, rowsAreUniqueAndTheDisplayOrderAgrees)
{
    QSet<QString> seen;
    for (const SourceTypeInfo& row : all()) {
        // Looked up before inserting, because the set would swallow a repeat. With two rows of one
        // type, a lookup returning a single row would leave the other without effect.
        EXPECT_FALSE(seen.contains(QString::fromUtf8(row.type))) << row.type;
        seen.insert(QString::fromUtf8(row.type));
    }
    // The display order keeps its own sequence but names only known types,
    // and its warning group is the table's early warnings.
    for (const QString& name : source_fixed_order())
        EXPECT_TRUE(find(name)) << name.toStdString();
    // Both sides are sets, so only membership is compared here; the sequence of the display order
    // isn't tested.
    EXPECT_EQ(warning_sources(), members_of(is_early_warning));
}
