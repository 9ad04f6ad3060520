/*
 * Feeds earthquake records to the script builders and compares the Chinese sentences they return,
 * character for character. Most cases start from a shared sample or a small local record and
 * change a field or two through with, so a failing case points at the rule for that field. The
 * warning and report builders are tested apart, then build_tts_script is checked for choosing
 * between them. The last test covers the text helpers for brackets, places and times.
 */
#include "support/qt_printers.h"
#include "support/record_overrides.h"
#include "utils/alerts/spoken_scripts.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velmora;
using velmora::test::with;

namespace {

// The complete warning record. Its update number 1 is what becomes 第1报 in the first warning case.
const ParsedData kWarningSample { { keys::type, QStringLiteral("warning") },
    { keys::source_type, QStringLiteral("cea") }, { keys::organization, QStringLiteral("中国地震预警网") },
    { keys::place_name, QStringLiteral("测试地点") }, { keys::magnitude, 5.2 }, { keys::depth, 10 },
    { keys::updates, 1 }, { keys::shock_time, QStringLiteral("2026-01-01 12:00:00") } };

// The organisation ends in 正式测定 on purpose: the report script drops that ending and says such a
// label only when the record carries one of its own.
const ParsedData kReportSample { { keys::type, QStringLiteral("report") },
    { keys::source_type, QStringLiteral("cenc") },
    { keys::organization, QStringLiteral("中国地震台网中心正式测定") },
    { keys::place_name, QStringLiteral("测试地点") }, { keys::magnitude, 5.0 }, { keys::depth, 10 },
    { keys::shock_time, QStringLiteral("2026-01-01 12:00:00") } };

struct Case
{
    // Printed when the comparison fails, since the sentences alone do not tell which rule broke.
    const char* what;
    ParsedData record;
    QString script;
};

}

TEST(SpokenScripts, WarningSentences)
{
    // Both final and numbered 7, so one record shows which sources say 最终报 and which keep the
    // number: jma says the former, cea says 第7报.
    const ParsedData jma { { keys::source_type, QStringLiteral("jma") },
        { keys::place_name, QStringLiteral("石川县能登") }, { keys::magnitude, 7.6 }, { keys::updates, 7 },
        { keys::final, true } };
    // Has no update number, so its sentences carry no 第N报 part. The whole number 4 must still be
    // spoken as 4.0.
    const ParsedData pr { { keys::source_type, QStringLiteral("cea-pr") },
        { keys::place_name, QStringLiteral("某地") }, { keys::magnitude, 4 } };
    // A missing magnitude drops the figure, leaving 发生地震, while a missing place becomes 未知地点. The
    // update part is left out when there is no number, except for sa, which then counts as 1.
    // Provinces are completed to the full bureau name by their kind: 北京 gains 市, 四川 gains 省, 广西
    // its autonomous region title, and a name already ending in 省 or 地震局 is not doubled.
    const std::vector<Case> cases {
        { "sample", kWarningSample, QStringLiteral("中国地震预警网 第1报，测试地点发生5.2级地震") },
        { "empty place, no magnitude", { { keys::source_type, QStringLiteral("cea") } },
            QStringLiteral("中国地震预警网，未知地点发生地震") },
        { "final jma", jma, QStringLiteral("日本气象厅 最终报，石川县能登发生7.6级地震") },
        { "jma with area type", with(jma, { { keys::warn_area_type, QStringLiteral("警報") } }),
            QStringLiteral("日本气象厅 警報 最终报，石川县能登发生7.6级地震") },
        { "final cea says its number", with(jma, { { keys::source_type, QStringLiteral("cea") } }),
            QStringLiteral("中国地震预警网 第7报，石川县能登发生7.6级地震") },
        { "wolfx",
            with(jma, { { keys::source_type, QStringLiteral("wolfx_jma_eew") }, { keys::final, false } }),
            QStringLiteral("Wolfx 緊急地震速報 第7报，石川县能登发生7.6级地震") },
        { "shakealert counts 1", { { keys::source_type, QStringLiteral("sa") }, { keys::magnitude, 5 } },
            QStringLiteral("美国ShakeAlert 第1报，未知地点发生5.0级地震") },
        { "unknown source", { { keys::source_type, QStringLiteral("xyz") } },
            QStringLiteral("地震预警，未知地点发生地震") },
        { "organisation gains 地震预警", { { keys::organization, QStringLiteral("某机构") } },
            QStringLiteral("某机构地震预警，未知地点发生地震") },
        { "organisation ending 预警", { { keys::organization, QStringLiteral("四川预警") } },
            QStringLiteral("四川预警，未知地点发生地震") },
        { "bracketed organisation", { { keys::organization, QStringLiteral("【福建地震预警】") } },
            QStringLiteral("福建地震预警，未知地点发生地震") },
        { "province 广西", with(pr, { { keys::province, QStringLiteral("广西") } }),
            QStringLiteral("广西壮族自治区地震局，某地发生4.0级地震") },
        { "province 北京", with(pr, { { keys::province, QStringLiteral("北京") } }),
            QStringLiteral("北京市地震局，某地发生4.0级地震") },
        { "province 四川", with(pr, { { keys::province, QStringLiteral("四川") } }),
            QStringLiteral("四川省地震局，某地发生4.0级地震") },
        { "province bureau", with(pr, { { keys::province, QStringLiteral("四川省地震局") } }),
            QStringLiteral("四川省地震局，某地发生4.0级地震") },
        { "province 云南省", with(pr, { { keys::province, QStringLiteral("云南省") } }),
            QStringLiteral("云南省地震局，某地发生4.0级地震") },
        { "province 新疆", with(pr, { { keys::province, QStringLiteral("新疆") } }),
            QStringLiteral("新疆维吾尔自治区地震局，某地发生4.0级地震") },
        { "no province", pr, QStringLiteral("省级地震局，某地发生4.0级地震") },
        { "place with brackets",
            { { keys::source_type, QStringLiteral("cea") },
                { keys::place_name, QStringLiteral("四川（成都）|郊区") } },
            QStringLiteral("中国地震预警网，四川 成都 郊区发生地震") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(build_warning_tts_script(c.record), c.script) << c.what;
}

TEST(SpokenScripts, ReportSentences)
{
    // Has neither time nor depth, so the shortest sentence is organisation, place and magnitude,
    // and each added field shows up as one extra part.
    const ParsedData plain { { keys::organization, QStringLiteral("香港天文台") },
        { keys::place_name, QStringLiteral("A") }, { keys::magnitude, 3 } };
    // Depth is rounded to whole kilometres with halves going to the even number: 10.5 is spoken as
    // 10 but 11.5 as 12. Depth 0 is a real value and is spoken, while "?" drops the depth part.
    // The label comes from info_type or from infoTypeName in the raw data, without its brackets. A
    // time that cannot be parsed is trimmed and spoken as written.
    const std::vector<Case> cases {
        { "sample", kReportSample,
            QStringLiteral(
                "中国地震台网中心，2026年1月1日12时0分0秒，测试地点发生5.0级地震，震源深度10公里") },
        { "official label", with(kReportSample, { { keys::info_type, QStringLiteral("【正式测定】") } }),
            QStringLiteral(
                "中国地震台网中心正式测定，2026年1月1日12时0分0秒，测试地点发生5.0级地震，震源深度10公里") },
        { "label from raw data",
            with(kReportSample,
                { { keys::raw_data, QVariantMap { { keys::infoTypeName, QStringLiteral("[自动测定]") } } } }),
            QStringLiteral(
                "中国地震台网中心自动测定，2026年1月1日12时0分0秒，测试地点发生5.0级地震，震源深度10公里") },
        { "no depth", plain, QStringLiteral("香港天文台，A发生3.0级地震") },
        { "depth unreadable", with(plain, { { keys::depth, QStringLiteral("?") } }),
            QStringLiteral("香港天文台，A发生3.0级地震") },
        { "depth 0", with(plain, { { keys::depth, 0 } }),
            QStringLiteral("香港天文台，A发生3.0级地震，震源深度0公里") },
        { "depth 10.5", with(plain, { { keys::depth, 10.5 } }),
            QStringLiteral("香港天文台，A发生3.0级地震，震源深度10公里") },
        { "depth 11.5", with(plain, { { keys::depth, 11.5 } }),
            QStringLiteral("香港天文台，A发生3.0级地震，震源深度12公里") },
        { "unreadable time as written", with(plain, { { keys::shock_time, QStringLiteral(" 昨天中午 ") } }),
            QStringLiteral("香港天文台，昨天中午，A发生3.0级地震") },
        { "krel cmt", with(plain, { { keys::source_type, QStringLiteral("krel-cmt") } }),
            QStringLiteral("Krel 矩心矩张量解，A发生3.0级地震") },
        { "other organisation", with(plain, { { keys::organization, QStringLiteral("日本气象厅") } }),
            QStringLiteral("日本气象厅地震信息，A发生3.0级地震") },
        { "tsunami organisation", with(plain, { { keys::organization, QStringLiteral("【海啸预警中心】") } }),
            QStringLiteral("海啸预警中心，A发生3.0级地震") },
        { "nothing", {}, QStringLiteral("地震信息，未知地点发生地震") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(build_report_tts_script(c.record), c.script) << c.what;
    // The type is trimmed and compared without regard to case, so " Report " selects the report
    // script.
    EXPECT_EQ(
        build_tts_script(kReportSample, QStringLiteral(" Report ")), build_report_tts_script(kReportSample));
    // An empty type argument selects the warning script even though the record itself says report;
    // the record's own type is not consulted.
    EXPECT_EQ(build_tts_script(kReportSample, QString()), build_warning_tts_script(kReportSample));
}

TEST(SpokenScripts, DisplayTextCleaning)
{
    struct TextCase
    {
        QString in;
        // Longest text to keep, in characters and not counting the added ellipsis; 0 means no
        // limit.
        int max;
        QString out;
    };
    // A leading bracketed tag becomes the tag plus a comma, and a run of whitespace becomes one
    // space. In the last case the first five characters are 一二三四 and a space; the space is trimmed
    // before the ellipsis, giving 一二三四…
    const std::vector<TextCase> cases {
        { QStringLiteral("【气象预警】测试市发布暴雨黄色预警信号。"), 0,
            QStringLiteral("气象预警，测试市发布暴雨黄色预警信号。") },
        { QStringLiteral("[A]  b\nc \r"), 0, QStringLiteral("A， b c") },
        { QStringLiteral("【】x，"), 0, QStringLiteral("【】x") },
        { QStringLiteral("  \n "), 0, QString() },
        { QStringLiteral("一二三四五六七八九十壹贰叁肆伍"), 10, QStringLiteral("一二三四五六七八九十…") },
        { QStringLiteral("一二三四五六七八九十壹贰叁肆伍"), 0,
            QStringLiteral("一二三四五六七八九十壹贰叁肆伍") },
        { QStringLiteral("一二三四 六七八"), 5, QStringLiteral("一二三四…") },
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(sanitize_display_text(c.in, c.max), c.out) << c.in.toStdString();
    // Nested pairs are peeled until none is left around the text.
    EXPECT_EQ(strip_brackets(QStringLiteral(" 【【x】】 ")), QStringLiteral("x"));
    // Starts and ends with brackets, but they belong to two different pairs, so nothing may be
    // removed.
    EXPECT_EQ(strip_brackets(QStringLiteral("【a】[b]")), QStringLiteral("【a】[b]"));
    // Empty brackets leave no name, so the placeholder is used, whereas sanitize_display_text
    // keeps them as they are.
    EXPECT_EQ(sanitize_place_name(QStringLiteral("【】")), QStringLiteral("未知地点"));
    EXPECT_EQ(format_shock_time_for_tts(QStringLiteral("2026-01-01 12:00:00")),
        QStringLiteral("2026年1月1日12时0分0秒"));
    EXPECT_EQ(format_shock_time_for_tts(QString()), QString());
}
