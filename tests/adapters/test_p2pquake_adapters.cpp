/*
 * Checks how P2PQuake frames turn into records on three adapters: a WebSocket one that picks the
 * kind of record by the frame's code, and separate ones for earthquakes and tsunami forecasts.
 * Most tests copy one of two JSON fixtures, change a member and look at the record or at its
 * absence. The WebSocket adapter obeys two parse switches in the Config singleton, which its test
 * sets step by step and the fixture resets. The tsunami text is also tested by calling its builder
 * directly.
 */
#include "adapters/p2pquake_adapter.h"
#include "adapters/p2pquake_tsunami_adapter.h"
#include "adapters/p2pquake_ws_adapter.h"
#include "config/config.h"
#include "support/env.h"
#include "support/feed_env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Starts from a default MessageConfig, not from the current one, so a call fixes both switches and
// puts other message settings back to their defaults.
void set_switches(bool parse_551, bool parse_552)
{
    MessageConfig mc;
    mc.set_bool_field(QStringLiteral("p2pquake_parse_551"), parse_551);
    mc.set_bool_field(QStringLiteral("p2pquake_parse_552"), parse_552);
    Config::instance().set_message_config(mc);
}

class P2PQuakeTest : public ::testing::Test
{
protected:
    // set_switches writes to the singleton, and the next test expects the default switches again.
    void TearDown() override { Config::instance().set_message_config(MessageConfig()); }
    P2PQuakeWebSocketAdapter m_ws { QStringLiteral("p2pquake_ws"), QStringLiteral("wss://x/v2/ws") };
    P2PQuakeAdapter m_quake { QStringLiteral("p2pquake"), QStringLiteral("https://x/v2/history") };
    P2PQuakeTsunamiAdapter m_tsunami { QStringLiteral("p2pquake_tsunami"),
        QStringLiteral("https://x/v2/history") };
};

}

// Runs through three switch states in order: defaults, both off, both on. The default block has to
// come first, because any set_switches call would replace the state it checks, which is 551 off
// and 552 on.
TEST_F(P2PQuakeTest, defaultSwitchesPassTsunamiForecastsOnly)
{
    const Json frame_551 = test::feed_fixture("p2pquake_551.json");
    const Json frame_552 = test::feed_fixture("p2pquake_552.json");
    EXPECT_FALSE(m_ws.parse(frame_551).isValid());

    // dump() turns the frame back into text, so this call goes through the adapter's decoding,
    // while the others pass an already decoded object. Both forms have to work.
    const ParsedData r = m_ws.parse(Json(frame_552.dump())).toMap();
    EXPECT_EQ(r.value("type").toString(), QStringLiteral("report"));
    EXPECT_EQ(r.value("source_type").toString(), QStringLiteral("p2pquake_tsunami"));
    EXPECT_TRUE(r.value("is_tsunami").toBool());
    EXPECT_EQ(r.value("organization").toString(), QStringLiteral("日本气象厅海啸预报"));
    EXPECT_EQ(r.value("place_name").toString(),
        QStringLiteral("大津波警报 预计浪高约５ｍ。石川県能登(立即)、新潟県上中下越(15:30)"));
    EXPECT_EQ(r.value("shock_time").toString(), QStringLiteral("2024-01-01 15:22:00"));
    EXPECT_EQ(r.value("event_id").toString(), QStringLiteral("65a1b2c3d4e5f60718293a4b"));
    EXPECT_DOUBLE_EQ(r.value("magnitude").toDouble(), 0.0);

    // The same 552 frame gave a record a moment ago, so its switch is what stops it here.
    set_switches(false, false);
    EXPECT_FALSE(m_ws.parse(frame_552).isValid());

    set_switches(true, true);
    const ParsedData q = m_ws.parse(frame_551).toMap();
    EXPECT_EQ(q.value("source_type").toString(), QStringLiteral("p2pquake"));
    EXPECT_EQ(q.value("place_name").toString(), QStringLiteral("石川県能登地方"));
    EXPECT_DOUBLE_EQ(q.value("magnitude").toDouble(), 7.6);
    EXPECT_DOUBLE_EQ(q.value("depth").toDouble(), 10.0);
    // The feed gives 16:10:00 in Japan time, as the built id in earthquakeRecordEdges shows; the
    // record carries it one hour earlier, in Beijing time.
    EXPECT_EQ(q.value("shock_time").toString(), QStringLiteral("2024-01-01 15:10:00"));
    EXPECT_EQ(q.value("issue_time").toString(), QStringLiteral("2024-01-01 15:18:00"));
    EXPECT_EQ(q.value("organization").toString(), QStringLiteral("日本气象厅地震情报"));
    // max_scale keeps the feed's number and epiIntensity holds its label: 70 reads 7, and in the
    // next test 45 reads 5弱.
    EXPECT_EQ(q.value("max_scale").toLongLong(), 70);
    EXPECT_EQ(q.value("epiIntensity").toString(), QStringLiteral("7"));
    EXPECT_EQ(q.value("points").toList().size(), 1);

    // A magnitude of -1 costs the whole record, unlike a depth of -1, which costs just the depth
    // field.
    Json unknown_magnitude = frame_551;
    unknown_magnitude["earthquake"]["hypocenter"]["magnitude"] = -1;
    EXPECT_FALSE(m_ws.parse(unknown_magnitude).isValid());
    // Both switches are still on, so these are refused for their code or shape. Json(text) makes a
    // string value without decoding it, so the malformed text fails inside the adapter and not
    // here.
    for (const char* text : { R"({"code": 555})", R"({"id": "x"})", R"({"code": 554})", "[1, 2]", "{bad" })
        EXPECT_FALSE(m_ws.parse(Json(text)).isValid()) << text;
}

// Calls the earthquake adapter directly under the default config. Records come back although the
// 551 switch is off, so parse_single_item does not depend on that switch.
TEST_F(P2PQuakeTest, earthquakeRecordEdges)
{
    const Json base = test::feed_fixture("p2pquake_551.json");
    struct Case
    {
        const char* what;
        std::function<void(Json&)> edit;
        std::function<void(const std::optional<ParsedData>&)> check;
    };
    // Missing, empty and -1 are separate inputs. A missing name becomes 未知地区 but an empty one
    // stays empty; depth 0 is a real value and is kept, while -1 removes the key. Without an id,
    // one is built from the source, place, origin time and coordinates with four decimals, and
    // that time stays as the feed wrote it, 16:10:00, not the converted shock_time.
    const QList<Case> cases = {
        { "unknown depth", [](Json& f) { f["earthquake"]["hypocenter"]["depth"] = -1; },
            [](const auto& r) { EXPECT_FALSE(r->contains("depth")); } },
        { "depth zero", [](Json& f) { f["earthquake"]["hypocenter"]["depth"] = 0; },
            [](const auto& r) { EXPECT_DOUBLE_EQ(r->value("depth").toDouble(), 0.0); } },
        { "scale 45", [](Json& f) { f["earthquake"]["maxScale"] = 45; },
            [](const auto& r) {
                EXPECT_EQ(r->value("max_scale").toLongLong(), 45);
                EXPECT_EQ(r->value("epiIntensity").toString(), QStringLiteral("5弱"));
                EXPECT_EQ(r->value("epi_intensity").toString(), QStringLiteral("5弱"));
            } },
        { "scale unknown", [](Json& f) { f["earthquake"]["maxScale"] = -1; },
            [](const auto& r) {
                EXPECT_FALSE(r->contains("max_scale"));
                EXPECT_FALSE(r->contains("epiIntensity"));
            } },
        { "no name", [](Json& f) { f["earthquake"]["hypocenter"].erase("name"); },
            [](const auto& r) { EXPECT_EQ(r->value("place_name").toString(), QStringLiteral("未知地区")); } },
        { "empty name", [](Json& f) { f["earthquake"]["hypocenter"]["name"] = ""; },
            [](const auto& r) { EXPECT_EQ(r->value("place_name").toString(), QString()); } },
        { "no id", [](Json& f) { f.erase("id"); },
            [](const auto& r) {
                EXPECT_EQ(r->value("event_id").toString(),
                    QStringLiteral("p2pquake:石川県能登地方:2024/01/01 16:10:00:37.5000:137.2000"));
            } },
        { "other code", [](Json& f) { f["code"] = 552; }, [](const auto& r) { EXPECT_FALSE(r); } },
        { "magnitude missing", [](Json& f) { f["earthquake"]["hypocenter"].erase("magnitude"); },
            [](const auto& r) { EXPECT_FALSE(r); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row edits its own copy, so changes do not add up from row to row.
        Json item = base;
        c.edit(item);
        c.check(m_quake.parse_single_item(item));
    }

    test::LogCapture log;
    Json broken = base;
    // Text where an object belongs makes the lookup fail inside the adapter, which must log an
    // error and give no record instead of throwing.
    broken["earthquake"] = "text";
    EXPECT_FALSE(m_quake.parse_single_item(broken));
    EXPECT_TRUE(log.contains(LogLevel::Error, QStringLiteral("【P2PQuake适配器】 解析单个事件时出错: ")));

    // Whole bodies: a list gives every record, a map is refused by parse_all.
    Json other = base;
    other["id"] = "second";
    // The middle entry has the right code but no earthquake member. It is skipped without losing
    // its neighbours, so three entries give two records.
    const Json list = Json::array({ base, Json { { "code", 551 } }, other });
    EXPECT_EQ(m_quake.parse_all(list).size(), 2);
    EXPECT_EQ(
        m_quake.parse(list).toMap().value("event_id").toString(), QStringLiteral("65a1b2c3d4e5f6071829aaaa"));
    EXPECT_TRUE(m_quake.parse_all(base).isEmpty());
    EXPECT_TRUE(log.contains(
        LogLevel::Warning, QStringLiteral("【P2PQuake适配器】 数据格式错误，期望数组，得到: dict")));
}

TEST_F(P2PQuakeTest, tsunamiDetailText)
{
    Json eight = Json::array();
    for (int i = 1; i <= 8; ++i)
        eight.push_back(Json { { "name", "区域" + std::to_string(i) }, { "grade", "Watch" } });
    // These edits cover the optional parts of an area. An arrival of 11:10 Japan time shows as
    // 10:10, immediate shows as 立即, and the third area supplies the height.
    eight[0]["firstHeight"] = Json { { "arrivalTime", "2024/01/01 11:10:00" } };
    eight[1]["immediate"] = true;
    eight[2]["maxHeight"] = Json { { "value", 1 } };
    // Replaces the whole entry, leaving an English name to fall back on. Its higher grade does not
    // reach the text, because the height was already found in the third area and the grade comes
    // from the areas up to there.
    eight[3] = Json { { "name_en", "Area4" }, { "grade", "MajorWarning" } };
    struct Case
    {
        const char* what;
        Json areas;
        QString text;
    };
    // The last two rows are the least obvious. An arrival that cannot be read as a date keeps its
    // clock digits without the one-hour shift. Six bare numbers fill the six places, so G is not
    // listed, yet its grade is still picked up and shown untranslated.
    const QList<Case> cases = {
        { "first six areas, grade and height", eight,
            QStringLiteral("注意报 预计浪高约1m。区域1(10:10)、区域2(立即)、区域3、Area4、区域5、区域6") },
        { "no areas", Json::array(), QStringLiteral("fallback") },
        { "grade only from areas before the height",
            Json::array({ Json { { "name", "A" }, { "maxHeight", { { "description", "巨大" } } } },
                Json { { "name", "B" }, { "grade", "Warning" } } }),
            QStringLiteral("预计浪高约巨大。A、B") },
        { "unreadable arrival keeps its clock",
            Json::array(
                { Json { { "name", "A" }, { "firstHeight", { { "arrivalTime", "xx 12:34:56" } } } } }),
            QStringLiteral("A(12:34)") },
        { "nameless entries use up their place",
            Json::array({ 1, 2, 3, 4, 5, 6, Json { { "name", "G" }, { "grade", "Other" } } }),
            QStringLiteral("Other") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(p2pquake::build_tsunami_detail(c.areas, QStringLiteral("fallback")), c.text) << c.what;
}

TEST_F(P2PQuakeTest, tsunamiForecastsThatGiveNothingOrTheFallback)
{
    Json cancelled = test::feed_fixture("p2pquake_552.json");
    cancelled["cancelled"] = true;
    EXPECT_FALSE(m_tsunami.parse_single_item(cancelled));
    Json other_code = test::feed_fixture("p2pquake_552.json");
    other_code["code"] = 551;
    EXPECT_FALSE(m_tsunami.parse_single_item(other_code));
    // The right code alone is not enough: with neither areas nor issue data there is nothing to
    // report.
    EXPECT_FALSE(m_tsunami.parse_single_item(Json { { "code", 552 }, { "id", "x" } }));

    const auto issue_only = m_tsunami.parse_single_item(
        Json { { "code", 552 }, { "issue", { { "type", "Focus" }, { "time", "2024/01/01 16:22:00" } } } });
    ASSERT_TRUE(issue_only);
    EXPECT_EQ(issue_only->value("place_name").toString(), QStringLiteral("Focus"));
    // This item has no code and is still accepted, whereas a different code was refused above.
    // With no areas and no issue type the text falls back to 海啸情报, and the id stays empty; none is
    // built as it is for earthquakes.
    const auto bare
        = m_tsunami.parse_single_item(Json { { "issue", { { "time", "2024/01/01 16:22:00" } } } });
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->value("place_name").toString(), QStringLiteral("海啸情报"));
    EXPECT_EQ(bare->value("event_id").toString(), QString());
    // A list body gives its first forecast.
    EXPECT_TRUE(m_tsunami.parse(Json::array({ "x", test::feed_fixture("p2pquake_552.json") })).isValid());
}
