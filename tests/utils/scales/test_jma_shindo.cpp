/*
 * Drives the shindo helpers with tables of inputs and expected results: notations and codes become
 * ranks, reports become a highest rank and a bell decision, and early-warning payloads become a
 * warning type and a method label. Ranks run from 0 to 10, with lower and upper 5 at 5 and 6,
 * lower and upper 6 at 7 and 8, shindo 7 at 9 and an over-range reading at 10. The expected
 * maxima, bell decisions and area order follow that scale. Inputs are variant maps built in
 * memory, so the tests need no files or network.
 */
#include "config/source_types.h"
#include "utils/scales/epi_intensity_estimate.h"
#include "utils/scales/jma_eew_special.h"
#include "utils/scales/jma_shindo.h"

#include <QVariantList>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Lies below the lowest rank, so a missing rank cannot be taken for shindo 0.
constexpr int kNone = -1;

// Flattens the optional so that a table row can state its expectation as one plain int.
int rank_or_none(const std::optional<int>& r)
{
    return r ? *r : kNone;
}

QVariantMap record(std::initializer_list<std::pair<QString, QVariant>> items)
{
    QVariantMap m;
    for (const auto& [k, v] : items)
        m.insert(k, v);
    return m;
}

}

// The type of the value decides how it is read. The text "5" has no rank, while the number 5 ranks
// like 5.2, at 6; the number 45 is a scale code and gives 5, while the text "45" gives nothing.
// Half-width and full-width signs must agree, and true must not pass as 1.
TEST(ShindoRank, readsEveryNotationOntoOneRank)
{
    const struct
    {
        QVariant value;
        int rank;
    } cases[] = {
        { QStringLiteral("5弱"), 5 },
        { QStringLiteral("震度5+"), 6 },
        { QStringLiteral("6－"), 7 },
        { QStringLiteral("6−"), 7 },
        { QStringLiteral("6＋"), 8 },
        { QStringLiteral("7"), 9 },
        { QStringLiteral("OVER"), 10 },
        { QStringLiteral("Over"), 10 },
        { QStringLiteral("3超"), 10 },
        { QStringLiteral(" 5 弱 "), 5 },
        { QStringLiteral("4度"), 4 },
        { QStringLiteral("5"), kNone }, // 5 and 6 are split, a bare digit says nothing
        { QStringLiteral("6"), kNone },
        { QStringLiteral("3+"), kNone },
        { QStringLiteral("45"), kNone }, // scale codes only count as numbers
        { QStringLiteral("不明"), kNone },
        { QStringLiteral(""), kNone },
        { 55, 7 },
        { 46, 5 },
        { 45, 5 },
        { 10, 1 },
        { 0, 0 },
        { 4, 4 },
        { 5, 6 },
        { 5.2, 6 },
        { 7, 9 },
        { 3.7, kNone },
        { -1, kNone },
        { true, kNone },
        { QVariant(), kNone },
    };
    for (const auto& c : cases)
        EXPECT_EQ(rank_or_none(shindo_rank(c.value)), c.rank) << c.value.toString().toStdString();
}

// From 4.5 up the bands include their lower end: 4.99 is still 5, 5.0 is already 6, 6.49 is 8 and
// 6.5 is 9. Below that, whole values such as 3.0 keep their number, but 4.4 has no rank.
TEST(ShindoRank, instrumentalBoundaries)
{
    const struct
    {
        double value;
        int rank;
    } cases[] = { { -0.1, kNone }, { 0.0, 0 }, { 3.0, 3 }, { 4.4, kNone }, { 4.5, 5 }, { 4.99, 5 },
        { 5.0, 6 }, { 5.5, 7 }, { 6.0, 8 }, { 6.49, 8 }, { 6.5, 9 }, { 9.0, 9 } };
    for (const auto& c : cases)
        EXPECT_EQ(rank_or_none(instrumental_shindo_to_rank(c.value)), c.rank) << c.value;
}

// A code may come as a number or as numeric text, and a fraction is dropped, so 45.7 reads as 45.
// Code 46 has a decimal form but no text form, so the two conversions are checked apart.
TEST(P2PQuakeScale, codesToTextAndDecimal)
{
    EXPECT_EQ(p2pquake_scale_to_shindo_text(55), QStringLiteral("6弱"));
    EXPECT_EQ(p2pquake_scale_to_shindo_text(45.7), QStringLiteral("5弱"));
    EXPECT_EQ(p2pquake_scale_to_shindo_text(QStringLiteral("50")), QStringLiteral("5強"));
    EXPECT_EQ(p2pquake_scale_to_shindo_text(46), QString());
    EXPECT_EQ(p2pquake_scale_to_shindo_text(-1), QString());
    EXPECT_EQ(p2pquake_scale_to_shindo_text(true), QString());
    EXPECT_EQ(p2pquake_scale_to_decimal(46), 4.6);
    EXPECT_FALSE(p2pquake_scale_to_decimal(-1));
    EXPECT_FALSE(p2pquake_scale_to_decimal(35));
    EXPECT_FALSE(p2pquake_scale_to_decimal(QStringLiteral("abc")));
    EXPECT_EQ(rank_or_none(p2pquake_scale_rank(60)), 8);
}

// The highest rank is taken over the report's own scale and its points: 50 gives 6 and the point
// with 55 gives 7, so 7 comes out. The bell threshold lies between the two, at lower 6.
TEST(MaxShindo, p2pquakeReportsReadScalesAndPoints)
{
    QVariantMap report = record({ { "source_type", " P2PQuake " }, { "max_scale", 50 },
        { "points", QVariantList { QVariantMap { { "scale", 30 } }, QVariantMap { { "scale", 55 } } } } });
    EXPECT_EQ(rank_or_none(max_jma_shindo_rank(report)), 7);
    EXPECT_TRUE(jma_shindo_meets_nhk_bell_threshold(report));

    report.remove(QStringLiteral("points"));
    EXPECT_EQ(rank_or_none(max_jma_shindo_rank(report)), 6);
    EXPECT_FALSE(jma_shindo_meets_nhk_bell_threshold(report));

    // Only the P2PQuake fields count for P2PQuake: an intensity key is ignored.
    report.insert(QStringLiteral("intensity"), QStringLiteral("7"));
    EXPECT_FALSE(jma_shindo_meets_nhk_bell_threshold(report));

    // Without a max_scale at the top level, the scale is found in the raw message under
    // earthquake.maxScale. A report with neither has no rank at all.
    const QVariantMap from_raw = record({ { "source_type", "p2pquake" },
        { "raw_data", QVariantMap { { "earthquake", QVariantMap { { "maxScale", 60 } } } } } });
    EXPECT_EQ(rank_or_none(max_jma_shindo_rank(from_raw)), 8);
    EXPECT_FALSE(max_jma_shindo_rank(record({ { "source_type", "p2pquake" } })));
}

TEST(MaxShindo, otherSourcesReadIntensityKeysAndAreaRows)
{
    EXPECT_TRUE(jma_shindo_meets_nhk_bell_threshold(
        record({ { "source_type", "jma_eq" }, { "epiIntensity", "6弱" } })));
    // Rank 8 from shindo1 rings the bell although shindo2 is only 4.
    EXPECT_TRUE(jma_shindo_meets_nhk_bell_threshold(record({ { "source_type", "wolfx_jma_eew" },
        { "wolfx_warn_areas",
            QVariantList { QVariantMap { { "shindo1", "6強" }, { "shindo2", "4" } } } } })));
    // Here WarnArea is a single map instead of a list, and its keys are capitalised. 5+ is rank 6
    // and 5- is rank 5, so 6 must come out.
    const QVariantMap raw_area = record({ { "source_type", "jma" },
        { "raw_data",
            QVariantMap { { "WarnArea", QVariantMap { { "Shindo1", "5+" }, { "Shindo2", "5-" } } } } } });
    EXPECT_EQ(rank_or_none(max_jma_shindo_rank(raw_area)), 6);
    const QVariantMap lower_key = record({ { "source_type", "jma" },
        { "raw_data",
            QVariantMap { { "warnArea", QVariantList { QVariantMap { { "intensityTo", "7" } } } } } } });
    EXPECT_EQ(rank_or_none(max_jma_shindo_rank(lower_key)), 9);
    EXPECT_FALSE(jma_shindo_meets_nhk_bell_threshold(
        record({ { "source_type", "jma_eq" }, { "epiIntensity", "不明" } })));
}

// Areas are grouped by rank, not by spelling, with the strongest group first and the names inside
// a group in the order they arrived. The text is compared whole, so a change of punctuation fails
// here too.
TEST(IntensityAreas, groupsByFallingRankAndKeepsMessageOrder)
{
    auto area = [](const QVariant& name, const QVariant& intensity) {
        return QVariantMap { { "name", name }, { "intensity", intensity } };
    };
    EXPECT_EQ(format_jma_intensity_areas_detail(QVariantList {
                  area("石狩地方北部", "3"), area("上川地方中部", 1), area("空知地方南部", 3) }),
        QStringLiteral("各地震度详情：震度3：石狩地方北部、空知地方南部；震度1：上川地方中部"));

    // 乙 comes twice, as 5- and 5弱, and is listed once; the number 45 puts 己 into the same group. 丁
    // with 0 and the row without a name are dropped, the latter in spite of its 7. The unknown
    // intensity of 戊 is kept, after the ranked groups.
    EXPECT_EQ(
        format_jma_intensity_areas_detail(QVariantList { area("甲", "1"), area("乙", "5-"), area("丙", "5弱"),
            area("丁", "0"), area("戊", "不明"), area("", "7"), area("乙", "5弱"), area("己", 45) }),
        QStringLiteral("各地震度详情：震度5弱：乙、丙、己；震度1：甲；震度不明：戊"));

    EXPECT_EQ(format_jma_intensity_areas_detail(
                  QVariantList { area("甲", "6+"), area("乙", "震度7"), area("丙", "5強") }),
        QStringLiteral("各地震度详情：震度7：乙；震度6強：甲；震度5強：丙"));
    // If no area remains, the heading goes too and the result is empty, as it is for an empty list
    // or a value that is no list.
    EXPECT_EQ(format_jma_intensity_areas_detail(QVariantList { area("甲", "0") }), QString());
    EXPECT_EQ(format_jma_intensity_areas_detail(QVariantList {}), QString());
    EXPECT_EQ(format_jma_intensity_areas_detail(QStringLiteral("x")), QString());
}

// The cea record gets no type even though the field is filled. For the others warn_area_type beats
// isWarn, and isWarn false beats a title that says 警報. Simplified spellings come out in the
// Japanese form, and among area rows one 警報 outweighs the 予報 before it.
TEST(JmaEewWarnType, recordFieldsBeforeUpstreamFields)
{
    const struct
    {
        QVariantMap rec;
        QString expected;
    } cases[] = {
        { record({ { "source_type", "cea" }, { "warn_area_type", "警報" } }), "" },
        { record({ { "source_type", "jma" }, { "warn_area_type", "予報" },
              { "raw_data", QVariantMap { { "isWarn", true } } } }),
            "予報" },
        { record({ { "source_type", "wolfx_jma_eew" },
              { "raw_data", QVariantMap { { "Title", "緊急地震速報（警報）" } } } }),
            "警報" },
        { record({ { "source_type", "jma" }, { "info_type", "緊急地震速報(预报)" } }), "予報" },
        { record({ { "source_type", "jma" },
              { "raw_data", QVariantMap { { "isWarn", false }, { "Title", "（警報）" } } } }),
            "予報" },
        { record({ { "source_type", "jma" }, { "raw_data", QVariantMap { { "infoTypeName", "警报" } } } }),
            "警報" },
        { record({ { "source_type", "jma" },
              { "raw_data",
                  QVariantMap { { "WarnArea",
                      QVariantList {
                          QVariantMap { { "Type", "予報" } }, QVariantMap { { "type", "警報" } } } } } } }),
            "警報" },
        { record({ { "source_type", "jma" },
              { "raw_data", QVariantMap { { "WarnArea", QVariantMap { { "Type", "予報" } } } } } }),
            "予報" },
        { record({ { "source_type", "jma" } }), "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(jma_eew_warn_type(c.rec), c.expected);
}

// The second argument is the type known before. An empty one counts as not yet a warning, so a
// first message that is already 警報 is an upgrade. A repeated 警報 is not, even if the earlier text
// is padded or in the simplified spelling.
TEST(JmaEewWarnType, upgradeOnlyWhenTheEventBecomesAWarning)
{
    const QVariantMap warning = record({ { "source_type", "jma" }, { "warn_area_type", "警報" } });
    const QVariantMap forecast = record({ { "source_type", "jma" }, { "warn_area_type", "予報" } });
    EXPECT_TRUE(jma_eew_upgraded_to_alert(warning, QString()));
    EXPECT_TRUE(jma_eew_upgraded_to_alert(warning, QStringLiteral("予報")));
    EXPECT_FALSE(jma_eew_upgraded_to_alert(warning, QStringLiteral("警報")));
    EXPECT_FALSE(jma_eew_upgraded_to_alert(warning, QStringLiteral(" 警报 ")));
    EXPECT_FALSE(jma_eew_upgraded_to_alert(forecast, QString()));
}

// The label prefers PLUM to Level, Level to IPF, and PLUM to 深発. Depth is judged apart from the
// label, so the row with depth 600 and isAssumption is called PLUM and still has is_deep. The
// depth is rounded before the comparison: 150.5 becomes 150 and is not deep, 150.6 becomes 151 and
// is.
TEST(JmaEewSpecial, methodPrecedenceAndDepth)
{
    const struct
    {
        QVariantMap payload;
        QString method;
        bool plum, level, ipf1, deep;
    } cases[] = {
        { record({ { "isAssumption", true }, { "OriginalText", "35 03 00 ..." } }), "PLUM", true, false,
            false, false },
        { record({ { "OriginalText", "35 03 00 ..." } }), "Level", false, true, false, false },
        { record({ { "Title", "緊急地震速報（最大予測震度のみ）" } }), "Level", false, true, false, false },
        { record({ { "codeType", "最大予測震度のみ" } }), "Level", false, true, false, false },
        { record({ { "originalText", "36 03 00 ..." } }), "", false, false, false, false },
        { record({ { "accuracyEpicenter", "IPF法 （1点）" } }), "IPF", false, false, true, false },
        { record({ { "Accuracy", QVariantMap { { "Epicenter", "IPF法(1点)" } } } }), "IPF", false, false,
            true, false },
        { record({ { "accuracyEpicenter", "IPF法（1点）" }, { "OriginalText", "35" } }), "Level", false, true,
            false, false },
        { record({ { "Depth", "600" } }), "深発", false, false, false, true },
        { record({ { "depth", 600 }, { "isAssumption", true } }), "PLUM", true, false, false, true },
        { record({ { "Depth", "abc" } }), "", false, false, false, false },
        { record({ { "Depth", 150.4 } }), "", false, false, false, false },
        { record({ { "Depth", 150.5 } }), "", false, false, false, false }, // half to even: 150
        { record({ { "Depth", 150.6 } }), "深発", false, false, false, true },
    };
    for (const auto& c : cases) {
        const JmaEewSpecial r = classify_jma_eew_special(c.payload);
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.is_plum, c.plum);
        EXPECT_EQ(r.is_level, c.level);
        EXPECT_EQ(r.is_ipf1, c.ipf1);
        EXPECT_EQ(r.is_deep, c.deep);
    }
}

TEST(JmaEewSpecial, predictedIntensityValidityAndTelegramCode)
{
    for (const QVariant& v : { QVariant("5弱"), QVariant("1"), QVariant(3) })
        EXPECT_TRUE(intensity_valid(v)) << v.toString().toStdString();
    // Zero counts as no prediction, both as a number and as text, just like the slashes, the
    // padded dash and the empty values.
    for (const QVariant& v : { QVariant("不明"), QVariant("//"), QVariant("/"), QVariant("0"), QVariant(0),
             QVariant(""), QVariant(" - "), QVariant("None"), QVariant(), QVariant(false) })
        EXPECT_FALSE(intensity_valid(v)) << v.toString().toStdString();
    // The code is the first two characters after trimming, and both must be digits: "3" is too
    // short and "3a" has a letter.
    EXPECT_EQ(telegram_aa(QStringLiteral(" 37 03")), QStringLiteral("37"));
    EXPECT_EQ(telegram_aa(QStringLiteral("3")), QString());
    EXPECT_EQ(telegram_aa(QStringLiteral("3a")), QString());
    // Blanks and tabs are removed inside the text too, so spaced and unspaced forms compare equal.
    EXPECT_EQ(normalize_acc_text(QStringLiteral(" IPF法 （1 点）\t")), QStringLiteral("IPF法（1点）"));
    EXPECT_EQ(normalize_acc_text(QVariant()), QString());
}

// Values may be numbers or text with an optional 度, and blank text passes the search on to the
// next key. A 0 does not: with epiIntensity 0 and maxIntensity 6 the search ends at the 0 and
// nothing is returned. The JMA and cwa-eew records give nothing even with a usable number.
TEST(EpicentralIntensity, takesOnlyWhatTheMessageCarries)
{
    const struct
    {
        QVariantMap rec;
        double expected; // 0: nothing
    } cases[] = {
        { record({ { "source_type", "cea" }, { "epiIntensity", 7.2 } }), 7.2 },
        { record({ { "source_type", "cea" }, { "intensity", "6度" } }), 6.0 },
        { record({ { "source_type", "cea" }, { "intensity", "" }, { "epiIntensity", 5 } }), 5.0 },
        { record({ { "source_type", "cea" }, { "intensity", "  " }, { "epiIntensity", " 4.5度 " } }), 4.5 },
        { record({ { "source_type", "cea" }, { "epiIntensity", 0 } }), 0 },
        { record({ { "source_type", "cea" }, { "epiIntensity", 0 }, { "maxIntensity", 6 } }),
            0 }, // 0 is a value
        { record({ { "source_type", "cea" }, { "epiIntensity", "强" } }), 0 },
        { record({ { "source_type", "cea" }, { "epiIntensity", true } }), 0 },
        { record({ { "source_type", " JMA " }, { "epiIntensity", 7 } }), 0 },
        { record({ { "source_type", "cwa-eew" }, { "intensity", 5 } }), 0 },
        { record({ { "source_type", "cea" }, { "raw_data", QVariantMap { { "Intensity", "4.5" } } } }), 4.5 },
        { record({ { "source_type", "cea" } }), 0 },
    };
    for (const auto& c : cases) {
        const auto v = effective_epi_for_alert(c.rec);
        // The streamed *v is evaluated only when the check fails, and then v does hold a value. In
        // the other branch value_or(-1) turns a missing value into an ordinary mismatch.
        if (c.expected == 0)
            EXPECT_FALSE(v) << *v;
        else
            EXPECT_EQ(v.value_or(-1), c.expected);
    }
    // The number of types on this scale is pinned, so adding or removing one means changing the
    // count here too.
    EXPECT_EQ(source_types::types_where([](const source_types::SourceTypeInfo& r) {
        return source_types::on_jp_tw_scale(QString::fromUtf8(r.type));
    }).size(),
        10);
    EXPECT_TRUE(source_types::reports_max_shindo(QStringLiteral("wolfx_jma_eqlist")));
    EXPECT_FALSE(source_types::reports_max_shindo(QStringLiteral("jma")));
}
