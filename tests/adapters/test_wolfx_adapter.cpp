/*
 * Feeds JSON frames to a WolfxAdapter and checks the record that parse returns, or that it returns
 * an invalid QVariant. Most frames start as a copy of a stored fixture that a test edits, so a
 * case shows just what differs from a normal frame. Adapters come from adapter_for, and the
 * switches that gate some types live in the process-wide Config instance, which the test fixture
 * puts back after a test. The list tests also depend on call order, because an adapter remembers
 * the fingerprint of the list it last delivered.
 */
#include "adapters/wolfx_adapter.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "support/env.h"
#include "support/feed_env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// An empty manager type falls back to wolfx_all_eew for the name alone; set_manager_source_type
// still gets the empty string. That keeps "no manager type" distinct from wolfx_all_eew: the
// former lets a cwa_eew frame through, the latter refuses it.
std::unique_ptr<WolfxAdapter> adapter_for(const QString& manager_type)
{
    const QString name = manager_type.isEmpty() ? QStringLiteral("wolfx_all_eew") : manager_type;
    auto a = std::make_unique<WolfxAdapter>(name, QStringLiteral("wss://x/all_eew"));
    a->set_manager_source_type(manager_type);
    return a;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. An invalid variant
// is reported here and becomes an empty map, so the caller's field checks fail too instead of
// crashing.
ParsedData record_of(const QVariant& v)
{
    EXPECT_EQ(v.type(), QVariant::Map);
    return v.toMap();
}

// Removing the entry first gives three states: on, off and absent. Passing std::nullopt leaves the
// URL absent, which the list test checks separately from false.
void set_list_switch(const QString& url, std::optional<bool> on)
{
    Config::instance().update([&](ConfigState& st) {
        st.enabled_sources.remove(url);
        if (on)
            st.enabled_sources.set(url, *on);
    });
}

// The tests write to the shared Config instance, so a switch left behind would change the result
// of whichever test runs next. Resetting in TearDown also covers a test that an ASSERT ended
// early.
class WolfxAdapterTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        set_list_switch(WOLFX_CENC_EQLIST_URL, std::nullopt);
        set_list_switch(WOLFX_JMA_EQLIST_URL, std::nullopt);
        Config::instance().set_message_config(MessageConfig());
    }
};

}

TEST_F(WolfxAdapterTest, jmaEarlyWarningGivesItsFields)
{
    const ParsedData r = record_of(
        adapter_for(QStringLiteral("wolfx_all_eew"))->parse(test::feed_fixture("wolfx_jma_eew.json")));
    EXPECT_EQ(r.value("type").toString(), QStringLiteral("warning"));
    EXPECT_EQ(r.value("source_type").toString(), QStringLiteral("wolfx_jma_eew"));
    EXPECT_DOUBLE_EQ(r.value("magnitude").toDouble(), 7.4);
    EXPECT_DOUBLE_EQ(r.value("depth").toDouble(), 10.0);
    EXPECT_EQ(r.value("place_name").toString(), QStringLiteral("石川県能登地方"));
    // Japan time shown in the display zone (Beijing by default).
    EXPECT_EQ(r.value("shock_time").toString(), QStringLiteral("2024-01-01 15:10:09"));
    EXPECT_EQ(r.value("organization").toString(), QStringLiteral("日本气象厅（Wolfx）"));
    EXPECT_EQ(r.value("event_id").toString(), QStringLiteral("20240101161010"));
    EXPECT_EQ(r.value("updates").toLongLong(), 5);
    EXPECT_TRUE(r.value("final").toBool());
    EXPECT_FALSE(r.value("cancel").toBool());
    EXPECT_EQ(r.value("warn_area_type").toString(), QStringLiteral("警報"));
    EXPECT_EQ(r.value("epiIntensity").toString(), QStringLiteral("7"));
    EXPECT_EQ(r.value("wolfx_issue_source").toString(), QStringLiteral("東京"));
    EXPECT_EQ(r.value("wolfx_issue_status").toString(), QStringLiteral("通常"));
    EXPECT_EQ(r.value("wolfx_jma_title").toString(), QStringLiteral("緊急地震速報（警報）"));
    EXPECT_EQ(r.value("wolfx_jma_accuracy_magnitude").toString(), QStringLiteral("防災科研システム"));
    EXPECT_EQ(r.value("wolfx_jma_max_int_change").toMap().value("reason").toString(),
        QStringLiteral("主としてＭが変化したため"));
    // An ordinary report carries no method key at all; the PLUM and deep-earthquake cases further
    // down are the ones that set it.
    EXPECT_FALSE(r.contains("jma_method"));
    EXPECT_FALSE(r.value("orvane").toBool());
    // The frame is kept under raw_data with the service's own key spelling, next to the converted
    // event_id.
    EXPECT_EQ(r.value("raw_data").toMap().value("EventID").toString(), QStringLiteral("20240101161010"));

    const QVariantList rows = r.value("wolfx_warn_areas").toList();
    // Must stop the test on a mismatch, since rows[0] and rows[1] are indexed below.
    ASSERT_EQ(rows.size(), 2);
    const QVariantMap first = rows[0].toMap();
    EXPECT_EQ(first.value("chiiki").toString(), QStringLiteral("石川県能登"));
    EXPECT_EQ(first.value("shindo1").toString(), QStringLiteral("7"));
    EXPECT_EQ(first.value("shindo2").toString(), QStringLiteral("6強"));
    EXPECT_EQ(first.value("time").toString(), QStringLiteral("16:10:20"));
    EXPECT_EQ(first.value("warn_type").toString(), QStringLiteral("警報"));
    // The type is checked before the value because toBool would also convert the text "true",
    // hiding a flag that had turned into a string.
    EXPECT_EQ(first.value("arrive").type(), QVariant::Bool);
    EXPECT_TRUE(first.value("arrive").toBool());
    // A text flag stays the text the service sent.
    const QVariantMap second = rows[1].toMap();
    EXPECT_EQ(second.value("arrive").type(), QVariant::String);
    EXPECT_EQ(second.value("arrive").toString(), QStringLiteral("false"));
    EXPECT_EQ(second.value("warn_type").toString(), QStringLiteral("予報"));
}

// Runs the same two frames through adapters with different manager types. A named endpoint drops a
// type that belongs to another one, while an empty manager type accepts both.
TEST_F(WolfxAdapterTest, endpointsPassOnlyTheirOwnTypes)
{
    Json jma = test::feed_fixture("wolfx_jma_eew.json");
    Json cwa = jma;
    cwa["type"] = "cwa_eew";
    cwa["HypoCenter"] = "花莲县海域";
    struct Case
    {
        QString manager;
        // Points at jma or cwa above, which must outlive the table; no frame is copied per case.
        const Json* frame;
        bool record;
    };
    const Case cases[] = {
        { QStringLiteral("wolfx_cwa_eew"), &jma, false },
        { QStringLiteral("wolfx_all_eew"), &cwa, false },
        { QStringLiteral("wolfx_cwa_eew"), &cwa, true },
        { QString(), &cwa, true },
        { QString(), &jma, true },
    };
    for (const Case& c : cases) {
        const QVariant v = adapter_for(c.manager)->parse(*c.frame);
        EXPECT_EQ(v.isValid(), c.record) << c.manager.toStdString() << " " << (*c.frame)["type"];
    }
    // Times of every type but the JMA ones are Beijing time.
    const ParsedData r = adapter_for(QStringLiteral("wolfx_cwa_eew"))->parse(cwa).toMap();
    // The fixture's 16:10:09 comes out unchanged here, while the same clock time in the JMA test
    // moves back one hour to 15:10:09.
    EXPECT_EQ(r.value("shock_time").toString(), QStringLiteral("2024-01-01 16:10:09"));
    EXPECT_EQ(r.value("organization").toString(), QStringLiteral("台湾中央气象署（Wolfx）"));
}

// Each row edits a fresh copy of the JMA fixture and checks just the fields that the edit affects.
// The type is set before the edit runs, and the parse goes through the wolfx_all_eew manager, so a
// row's type has to be one which that manager lets through.
TEST_F(WolfxAdapterTest, warningFieldsReadTheWaysTheServiceWritesThem)
{
    const Json base = test::feed_fixture("wolfx_jma_eew.json");
    struct Case
    {
        const char* what;
        const char* type;
        std::function<void(Json&)> edit;
        std::function<void(const ParsedData&)> check;
    };
    const QList<Case> cases = {
        { "service's own magnitude key wins", "jma_eew",
            [](Json& f) {
                // The key is spelled this way in the frames. With both spellings present, 5.2 is
                // expected rather than 6.0.
                f["Magunitude"] = 5.2;
                f["Magnitude"] = 6.0;
            },
            [](const ParsedData& r) { EXPECT_DOUBLE_EQ(r.value("magnitude").toDouble(), 5.2); } },
        { "magnitude as text", "sc_eew",
            [](Json& f) {
                // Erased so that the fixture's own magnitude cannot be read in place of the text
                // "4.5".
                f.erase("Magunitude");
                f["magnitude"] = "4.5";
            },
            [](const ParsedData& r) { EXPECT_DOUBLE_EQ(r.value("magnitude").toDouble(), 4.5); } },
        { "depth with unit", "sc_eew", [](Json& f) { f["Depth"] = "10km"; },
            [](const ParsedData& r) { EXPECT_DOUBLE_EQ(r.value("depth").toDouble(), 10.0); } },
        { "unknown depth", "sc_eew", [](Json& f) { f["Depth"] = -1; },
            [](const ParsedData& r) { EXPECT_FALSE(r.contains("depth")); } },
        { "PLUM hides magnitude and depth", "jma_eew", [](Json& f) { f["isAssumption"] = true; },
            [](const ParsedData& r) {
                // A missing key also reads as 0.0, so this accepts either an absent or a zero
                // magnitude; for depth the key itself must be gone.
                EXPECT_DOUBLE_EQ(r.value("magnitude").toDouble(), 0.0);
                EXPECT_FALSE(r.contains("depth"));
                EXPECT_EQ(r.value("jma_method").toString(), QStringLiteral("PLUM"));
                EXPECT_TRUE(r.value("jma_omit_depth").toBool());
                EXPECT_EQ(r.value("place_name").toString(), QStringLiteral("（PLUM）石川県能登地方"));
            } },
        { "PLUM prefix not doubled", "jma_eew",
            [](Json& f) {
                f["isAssumption"] = true;
                f["Hypocenter"] = "（PLUM）石川県能登地方";
            },
            [](const ParsedData& r) {
                EXPECT_EQ(r.value("place_name").toString(), QStringLiteral("（PLUM）石川県能登地方"));
            } },
        { "deep earthquake keeps its hypocentre", "jma_eew", [](Json& f) { f["Depth"] = 200; },
            [](const ParsedData& r) {
                // At 200 km the method is set but magnitude and depth stay, unlike PLUM, which
                // suppresses both. The fixture's 10 km gives no method.
                EXPECT_EQ(r.value("jma_method").toString(), QStringLiteral("深発"));
                EXPECT_DOUBLE_EQ(r.value("magnitude").toDouble(), 7.4);
                EXPECT_DOUBLE_EQ(r.value("depth").toDouble(), 200.0);
            } },
        { "unknown intensity", "jma_eew", [](Json& f) { f["MaxIntensity"] = "不明"; },
            [](const ParsedData& r) { EXPECT_FALSE(r.contains("epiIntensity")); } },
        { "grade from the title", "jma_eew",
            [](Json& f) {
                // With no areas to take a grade from, the title has to supply it: 予報 in its
                // brackets becomes warn_area_type.
                f["WarnArea"] = Json::array();
                f["Title"] = "緊急地震速報（予報）";
            },
            [](const ParsedData& r) {
                EXPECT_EQ(r.value("warn_area_type").toString(), QStringLiteral("予報"));
                // An empty list leaves the key out instead of storing an empty list.
                EXPECT_FALSE(r.contains("wolfx_warn_areas"));
            } },
        { "report number zero", "jma_eew", [](Json& f) { f["ReportNum"] = 0; },
            [](const ParsedData& r) {
                // Zero is not passed on as a report number: the key exists but holds an invalid
                // QVariant, which differs from both a missing key and the number 0.
                EXPECT_TRUE(r.contains("updates"));
                EXPECT_FALSE(r.value("updates").isValid());
            } },
        { "report number as text", "jma_eew", [](Json& f) { f["ReportNum"] = "3"; },
            [](const ParsedData& r) { EXPECT_EQ(r.value("updates").toLongLong(), 3); } },
        { "one area as a map, Arrive false kept", "jma_eew",
            [](Json& f) {
                // A single object stands where an array is usual and still gives one row. Both
                // spellings of the flag are present with opposite values, so the lookup must go by
                // presence: a fallback taken whenever Arrive is false would wrongly yield true.
                f["WarnArea"] = Json { { "Chiiki", "石川県加賀" }, { "Shindo1", "5弱" }, { "Arrive", false },
                    { "arrive", true } };
            },
            [](const ParsedData& r) {
                const QVariantList rows = r.value("wolfx_warn_areas").toList();
                // Returns from this lambda only; the loop then goes on to the next case.
                ASSERT_EQ(rows.size(), 1);
                EXPECT_EQ(rows[0].toMap().value("arrive"), QVariant(false));
                EXPECT_FALSE(rows[0].toMap().contains("shindo2"));
            } },
        { "event id from the time", "sc_eew", [](Json& f) { f.erase("EventID"); },
            [](const ParsedData& r) {
                // The substitute id joins the source type and the shock time, here wolfx_sc_eew
                // and 2024-01-01 16:10:09, so it depends on how the time is formatted.
                EXPECT_EQ(r.value("event_id").toString(), QStringLiteral("wolfx_sc_eew_2024-01-01 16:10:09"));
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json frame = base;
        frame["type"] = c.type;
        c.edit(frame);
        const QVariant v = adapter_for(QStringLiteral("wolfx_all_eew"))->parse(frame);
        // A failure here ends the whole test, so the rows after it do not run; the trace names the
        // row.
        ASSERT_TRUE(v.isValid());
        c.check(v.toMap());
    }
}

TEST_F(WolfxAdapterTest, framesThatGiveNothing)
{
    test::LogCapture log;
    Json training = test::feed_fixture("wolfx_jma_eew.json");
    training["isTraining"] = true;
    // The copy still has isTraining set, so the message expected for kma_eew shows that an
    // unsupported type is reported even on a training frame.
    Json unknown = training;
    unknown["type"] = "kma_eew";
    auto a = adapter_for(QStringLiteral("wolfx_all_eew"));
    EXPECT_FALSE(a->parse(training).isValid());
    EXPECT_TRUE(log.contains(LogLevel::Debug, QStringLiteral("WolfxAdapter: 训练报 isTraining，跳过")));
    EXPECT_FALSE(a->parse(unknown).isValid());
    EXPECT_TRUE(log.contains(LogLevel::Debug, QStringLiteral("WolfxAdapter: 未支持的 type='kma_eew'，跳过")));
    // Json(text) makes a JSON string and does not parse the text, so even the entries that look
    // like objects or arrays reach parse as plain strings.
    for (const char* text :
        { "heartbeat", "{\"type\": \"Heartbeat\"}", "{\"type\": \"initial_all\"}", "not json", "[1]" })
        EXPECT_FALSE(a->parse(Json(text)).isValid()) << text;

    // The historical switch names: ali_all_parse_jma_volcano governs Fujian.
    Json fj = test::feed_fixture("wolfx_jma_eew.json");
    fj["type"] = "fj_eew";
    MessageConfig mc;
    mc.set_bool_field(QStringLiteral("ali_all_parse_jma_volcano"), false);
    // The adapter was built before this change and still obeys it, so the switch is read while
    // parsing. Turning it off stops fj_eew but leaves sc_eew working.
    Config::instance().set_message_config(mc);
    EXPECT_FALSE(a->parse(fj).isValid());
    fj["type"] = "sc_eew";
    EXPECT_TRUE(a->parse(fj).isValid());
}

// Walks one adapter through the life of a list: switch absent, switch off, first delivery,
// unchanged repeat, changed fingerprint. The steps build on each other and cannot be reordered.
TEST_F(WolfxAdapterTest, cencListGivesItsNewestEntryOncePerChange)
{
    const Json frame = test::feed_fixture("wolfx_cenc_eqlist.json");
    auto a = adapter_for(QStringLiteral("wolfx_all_eew"));
    EXPECT_FALSE(a->parse(frame).isValid()); // switch absent
    set_list_switch(WOLFX_CENC_EQLIST_URL, false);
    EXPECT_FALSE(a->parse(frame).isValid());
    // The two refused calls above must not have recorded the fingerprint, or this same frame would
    // now count as unchanged.
    set_list_switch(WOLFX_CENC_EQLIST_URL, true);

    const ParsedData r = record_of(a->parse(frame));
    EXPECT_EQ(r.value("type").toString(), QStringLiteral("report"));
    EXPECT_EQ(r.value("source_type").toString(), QStringLiteral("wolfx_cenc"));
    EXPECT_EQ(r.value("place_name").toString(), QStringLiteral("新疆阿克苏地区乌什县"));
    EXPECT_DOUBLE_EQ(r.value("magnitude").toDouble(), 7.1);
    EXPECT_DOUBLE_EQ(r.value("depth").toDouble(), 22.0);
    EXPECT_DOUBLE_EQ(r.value("latitude").toDouble(), 41.26);
    EXPECT_EQ(r.value("shock_time").toString(), QStringLiteral("2024-01-22 02:09:04"));
    EXPECT_EQ(r.value("info_type").toString(), QStringLiteral("正式测定"));
    EXPECT_EQ(r.value("intensity").toString(), QStringLiteral("9"));
    EXPECT_EQ(r.value("organization").toString(), QStringLiteral("中国地震台网中心（Wolfx）"));
    // No event id upstream: the fingerprint stands in.
    EXPECT_EQ(r.value("event_id").toString(), QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0"));

    // Opened after the first delivery, so the message must come from the repeat. It shows the
    // first 16 of the fingerprint's 32 characters.
    test::LogCapture log;
    EXPECT_FALSE(a->parse(frame).isValid());
    EXPECT_TRUE(log.contains(
        LogLevel::Debug, QStringLiteral("WolfxAdapter: wolfx_cenc 列表未变化（0f1e2d3c4b5a6978…），跳过")));
    Json changed = frame;
    // Only the fingerprint differs; the entries are the same. Change is judged by md5, not by
    // comparing contents.
    changed["md5"] = "ffff";
    EXPECT_TRUE(a->parse(changed).isValid());
    // A new adapter (a reload) delivers the newest entry again.
    EXPECT_TRUE(adapter_for(QStringLiteral("wolfx_all_eew"))->parse(frame).isValid());
}

TEST_F(WolfxAdapterTest, listEntryAndFingerprintFallbacks)
{
    set_list_switch(WOLFX_JMA_EQLIST_URL, true);
    // No1 is missing and one number is zero-padded. No02 counts as 2 and is taken ahead of No3,
    // though No3 is written first.
    Json frame = { { "type", "jma_eqlist" }, { "No3", { { "location", "遠い" }, { "magnitude", "3.0" } } },
        { "No02",
            { { "Title", "震源・震度情報" }, { "time", "2024/01/01 16:10" }, { "location", "石川県能登地方" },
                { "magnitude", "7.6" }, { "depth", "10km" }, { "shindo", "7" },
                { "info", "津波警報発表中" } } } };
    auto a = adapter_for(QStringLiteral("wolfx_all_eew"));
    const ParsedData r = record_of(a->parse(frame));
    EXPECT_EQ(r.value("place_name").toString(), QStringLiteral("石川県能登地方"));
    EXPECT_EQ(r.value("epiIntensity").toString(), QStringLiteral("7"));
    EXPECT_EQ(r.value("wolfx_jma_eqlist_title").toString(), QStringLiteral("震源・震度情報"));
    EXPECT_EQ(r.value("tsunami_info").toString(), QStringLiteral("津波警報発表中"));
    // Without md5 the fingerprint is built from parts joined by bars, here the time and the
    // magnitude as sent, with nothing before the first bar. It then serves as the event id too.
    EXPECT_EQ(r.value("event_id").toString(), QStringLiteral("|2024/01/01 16:10|7.6"));
    // A time without seconds gets 00, and 16:10 in Japan is shown as 15:10 Beijing time.
    EXPECT_EQ(r.value("shock_time").toString(), QStringLiteral("2024-01-01 15:10:00"));

    // The new fingerprint rules out the unchanged check; nothing comes out because the list holds
    // no numbered entry.
    const Json empty = { { "type", "jma_eqlist" }, { "md5", "x" } };
    EXPECT_FALSE(a->parse(empty).isValid());
}
