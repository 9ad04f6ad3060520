/*
 * Sends hand-written frames through the adapter's parse and compares fields of the record that
 * comes back, then checks the type lists published by the openquake and eqsc code. The adapter
 * takes its parse switches and its magnitude floor from the Config singleton, so a test that needs
 * other settings stores a MessageConfig before it parses. The fixture stores a default one again
 * afterwards. Frames mostly go in as undecoded text, so JSON decoding is tested along with the
 * mapping to records.
 */
#include "adapters/eqsc_adapter.h"
#include "adapters/openquake_api_adapter.h"
#include "config/config.h"
#include "config/source_types.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

class OpenQuakeApiTest : public ::testing::Test
{
protected:
    // Config outlives the fixture object, so a floor or switch left behind would change the
    // outcome of later tests in the same process. Storing a default-constructed MessageConfig
    // undoes whatever the test set.
    void TearDown() override { Config::instance().set_message_config(MessageConfig()); }

    // Copies the current message config, changes one field and stores the copy, so switches set
    // earlier survive. frameEdges relies on this: it turns CMA parsing on once and then calls this
    // for each row.
    void set_floor(double floor)
    {
        MessageConfig mc = Config::instance().message_config();
        mc.openquake_gq_min_magnitude = floor;
        Config::instance().set_message_config(mc);
    }

    // Wraps the text in a JSON string value instead of decoding it here, which leaves the decoding
    // to the adapter. An invalid QVariant and an empty map both come back as an empty ParsedData,
    // so a test that must tell them apart calls m_adapter.parse itself.
    ParsedData parse(const char* text)
    {
        const QVariant v = m_adapter.parse(Json(std::string(text)));
        return v.type() == QVariant::Map ? v.toMap() : ParsedData();
    }

    OpenQuakeApiAdapter m_adapter { QStringLiteral("openquake"),
        QStringLiteral("wss://x/api/v1/alert/ws/all") };
};

// The padded source, id, region and intensity, the capitalised type and the fractional revisionId
// have matching expectations in the first test: trimmed text, a type matched whatever its case,
// and 3.7 cut to 3. Magnitude 5.3 has to clear the default floor, because that test sets none.
const char* kGqUpdate
    = R"({"source": " GQ ", "type": "Earthquake", "action": "update", "timestampMs": 1700000000000,
    "payload": {"id": " ev1 ", "magnitude": 5.3, "region": " Near Coast ", "latitude": 10.5, "longitude": -70.25,
    "depth": 12, "revisionId": 3.7, "intensity": " VI ", "originTimeIso": "2023-11-14T22:13:20Z"}})";

}

TEST_F(OpenQuakeApiTest, globalQuakeUpdateGivesAWarning)
{
    // timestampMs and originTimeIso name the same instant, 22:13:20 UTC. Eight hours later it is
    // 06:13:20 on the next day, which is the shock_time expected below.
    const ParsedData r = parse(kGqUpdate);
    EXPECT_EQ(r.value("type").toString(), QStringLiteral("warning"));
    EXPECT_EQ(r.value("source_type").toString(), QStringLiteral("openquake_gq"));
    EXPECT_TRUE(r.value("openquake").toBool());
    EXPECT_DOUBLE_EQ(r.value("magnitude").toDouble(), 5.3);
    EXPECT_EQ(r.value("place_name").toString(), QStringLiteral("Near Coast"));
    EXPECT_DOUBLE_EQ(r.value("depth").toDouble(), 12.0);
    // The fraction is cut off, not rounded: 3.7 gives 3, where rounding would give 4.
    EXPECT_EQ(r.value("updates").toLongLong(), 3);
    EXPECT_EQ(r.value("intensity").toString(), QStringLiteral("VI"));
    EXPECT_EQ(r.value("organization").toString(), QStringLiteral("GlobalQuake地震预警"));
    // Built from the source type, a colon and the trimmed payload id, so equal ids from two
    // sources stay apart.
    EXPECT_EQ(r.value("event_id").toString(), QStringLiteral("openquake_gq:ev1"));
    // ISO with a zone is converted from it (Beijing display by default).
    EXPECT_EQ(r.value("shock_time").toString(), QStringLiteral("2023-11-15 06:13:20"));
    EXPECT_EQ(r.value("raw_data").toMap().value("source").toString(), QStringLiteral(" GQ "));
}

// One line per case: frame, whether it gives a record, the field checked and its value.
TEST_F(OpenQuakeApiTest, frameEdges)
{
    // One frame with the single record field it is meant to settle; other fields of the record go
    // unchecked.
    struct Case
    {
        // Stored as openquake_gq_min_magnitude before the frame is parsed. With 0, a quake whose
        // magnitude is missing or unreadable still gives a record.
        double floor;
        const char* frame;
        const char* field; // nullptr: no record
        QVariant value;
    };
    // Neighbouring rows differ in one point. Magnitude 4.4 gives nothing at floor 4.5 but a record
    // at 0. The action "archived" still gives a record, while "split" gives none even at floor 0.
    // An origin of 1700000000000 and a frame time of 1700000000 read as the same clock time, so a
    // value in seconds is accepted in timestampMs. An issue time or effective time that is no date
    // still goes into the event id as plain text.
    const Case cases[] = {
        // Noise whatever the source.
        { 4.5, R"({"source": "gq", "type": "station", "payload": {"id": "a", "magnitude": 9}})", nullptr,
            {} },
        { 4.5, R"({"source": "cma", "type": "weather", "action": "intensity", "payload": {"title": "t"}})",
            nullptr, {} },
        // The magnitude floor; a text that is no number counts as 0.
        { 4.5, R"({"source": "gq", "type": "earthquake", "payload": {"id": "a", "magnitude": 4.4}})", nullptr,
            {} },
        { 0, R"({"source": "gq", "type": "earthquake", "payload": {"id": "a", "magnitude": 4.4}})",
            "magnitude", 4.4 },
        { 0, R"({"source": "gq", "type": "earthquake", "payload": {"id": "a", "magnitude": "big"}})",
            "magnitude", 0.0 },
        { 4.5, R"({"source": "gq", "type": "earthquake", "action": "archived",
            "payload": {"id": "a", "magnitude": 6}})",
            "place_name", QStringLiteral("未知区域") },
        { 0, R"({"source": "gq", "type": "earthquake", "action": "split", "payload": {"id": "a"}})", nullptr,
            {} },
        { 0, R"({"source": "gq", "type": "earthquake", "payload": {"magnitude": 6}})", nullptr, {} },
        { 0, R"({"source": "gq", "type": "earthquake", "payload": {"id": "a", "magnitude": 6}})", "updates",
            qlonglong(0) },
        // Cancellation passes the floor.
        { 4.5, R"({"source": "gq", "type": "earthquake", "action": "Cancelled",
            "payload": {"id": "a", "magnitude": 1}})",
            "place_name", QStringLiteral("GlobalQuake地震取消") },
        // Times: an origin in milliseconds, else the frame's time; an ISO without offset is Beijing time.
        { 0,
            R"({"source": "gq", "type": "earthquake", "payload": {"id": "a", "originTimeMs": 1700000000000}})",
            "shock_time", QStringLiteral("2023-11-15 06:13:20") },
        { 0, R"({"source": "gq", "type": "earthquake", "timestampMs": 1700000000, "payload": {"id": "a"}})",
            "shock_time", QStringLiteral("2023-11-15 06:13:20") },
        { 0,
            R"({"source": "gq", "type": "earthquake", "payload": {"id": "a", "originTimeIso": "2024-01-01T08:00:00"}})",
            "shock_time", QStringLiteral("2024-01-01 08:00:00") },
        // NMEFC tsunami: default title and organisation, the level appended.
        { 0,
            R"({"source": "nmefc", "type": "tsunami", "payload": {"code": "T1", "issueTime": "2024-01-01 10:00:00"}})",
            "tsunami_warning_title", QStringLiteral("海啸预警") },
        { 0, R"({"source": "nmefc", "type": "tsunami", "payload": {"code": "T1"}})", "organization",
            QStringLiteral("国家海洋环境预报中心海啸预警") },
        { 0, R"({"source": "nmefc", "type": "tsunami", "payload": {"level": "黄色", "orgUnit": "某中心"}})",
            "organization", QStringLiteral("某中心海啸预警（黄色）") },
        { 0,
            R"({"source": "nmefc", "type": "tsunami", "payload": {"id": "T2", "title": "海啸", "issueTime": "x"}})",
            "event_id", QStringLiteral("openquake_nmefc:T2:x") },
        // Marine alerts: the title made from kind and level; a subtitle inside it is not added.
        { 0, R"({"source": "nmefc-surge", "type": "alert", "payload": {"level": "蓝色"}})", "title",
            QStringLiteral("风暴潮蓝色警报") },
        { 0,
            R"({"source": "nmefc-wave", "type": "alert", "payload": {"title": "海浪警报东海", "subtitle": "东海"}})",
            "title", QStringLiteral("海浪警报东海") },
        { 0,
            R"({"source": "nmefc-wave", "type": "alert", "payload": {"title": "海浪警报", "subtitle": " 东海 "}})",
            "place_name", QStringLiteral("海浪警报：东海") },
        { 0,
            R"({"source": "nmefc-wave", "type": "alert", "payload": {"description": "<p>大浪\n  来袭</p>"}})",
            "description", QStringLiteral("大浪 来袭") },
        // CMA: slashes in the effective time read like dashes; no text at all gives nothing.
        { 0,
            R"({"source": "cma", "type": "weather", "payload": {"headline": "h", "effective": "2024/01/02 03:04:05"}})",
            "shock_time", QStringLiteral("2024-01-02 03:04:05") },
        { 0, R"({"source": "cma", "type": "weather", "payload": {"id": 7, "effective": "x"}})", nullptr, {} },
        { 0, R"({"source": "cma", "type": "weather", "payload": {"title": "t", "effective": "e"}})",
            "event_id", QStringLiteral("openquake_cma:t_e") },
        // Pairs outside the table, wrong kinds of frame.
        { 0, R"({"source": "cma", "type": "alert", "payload": {"title": "t"}})", nullptr, {} },
        { 0, R"({"source": "usgs", "type": "earthquake", "payload": {"id": "a"}})", nullptr, {} },
        { 0, R"([{"source": "gq"}])", nullptr, {} },
        { 0, R"({"source": "gq", "type": "earthquake", "payload": "id"})", nullptr, {} },
    };
    // Without this switch the weather rows that name a field would fail, and those that expect no
    // record would pass for the wrong reason.
    MessageConfig mc;
    mc.set_bool_field(QStringLiteral("openquake_parse_cma"), true);
    Config::instance().set_message_config(mc);
    for (const Case& c : cases) {
        set_floor(c.floor);
        const QVariant v = m_adapter.parse(Json(std::string(c.frame)));
        if (!c.field) {
            // Looks at the raw QVariant, because a refused frame must give an invalid value and
            // not an empty map.
            EXPECT_FALSE(v.isValid()) << c.frame;
            continue;
        }
        // A failed ASSERT leaves the test body, so the remaining rows do not run; a wrong field
        // value lets the loop go on.
        ASSERT_EQ(v.type(), QVariant::Map) << c.frame;
        EXPECT_EQ(v.toMap().value(QString::fromLatin1(c.field)), c.value) << c.frame;
    }
}

TEST_F(OpenQuakeApiTest, tsunamiRemarksAndWaterLevels)
{
    // Of the eight waterLevels entries, the bare number 5 is skipped without using up a place. Six
    // stations, A to F, are listed and G falls off the end. Only A has an amplitude, so the others
    // appear as a name alone.
    const ParsedData r = parse(R"({"source": "nmefc", "type": "tsunami", "payload": {"title": "海啸蓝色警报",
        "location": "东海", "assessment": "<b>可能</b>", "waterLevels": [
        {"stationName": "A", "maxAmplitudeCm": 12}, {"stationName": "B"}, 5, {"stationName": "C"},
        {"stationName": "D"}, {"stationName": "E"}, {"stationName": "F"}, {"stationName": "G"}]}})");
    EXPECT_EQ(r.value("tsunami_remarks").toString(),
        QStringLiteral("海啸蓝色警报。东海。可能。水位观测：A最大振幅12厘米；B；C；D；E；F"));
    EXPECT_EQ(r.value("place_name").toString(), QStringLiteral("东海"));
    EXPECT_TRUE(r.value("is_tsunami").toBool());
    EXPECT_EQ(r.value("type").toString(), QStringLiteral("report"));
}

TEST_F(OpenQuakeApiTest, switchesAndUnreadableFrames)
{
    // Declared ahead of the parse calls so that it is already capturing when the cut-off frame at
    // the end is logged.
    test::LogCapture log;
    MessageConfig mc;
    mc.set_bool_field(QStringLiteral("openquake_parse_gq"), false);
    Config::instance().set_message_config(mc);
    // The first test gets a record from this same frame, so the switch alone accounts for the
    // missing one.
    EXPECT_FALSE(m_adapter.parse(Json(std::string(kGqUpdate))).isValid());
    // CMA weather warnings are off by default.
    EXPECT_TRUE(parse(R"({"source": "cma", "type": "weather", "payload": {"title": "t"}})").isEmpty());
    mc.set_bool_field(QStringLiteral("openquake_parse_cma"), true);
    Config::instance().set_message_config(mc);
    EXPECT_EQ(parse(R"({"source": "cma", "type": "weather", "payload": {"title": "t"}})").value("place_name"),
        QStringLiteral("t"));

    // The text breaks off inside a string. The adapter has to take the decoding error itself and
    // return an invalid value; an exception would fail the test.
    EXPECT_FALSE(m_adapter.parse(Json(std::string(R"({"source": "gq", "type": "eart)"))).isValid());
    EXPECT_TRUE(log.contains(LogLevel::Debug, QStringLiteral("[PancakesAPI] JSON 解析失败: ")));
}

// Records of these feeds are filed under their own type by the frame processing.
TEST(AuxFeedTypes, directTypesAreOwnSourceKeysOfTheirFeed)
{
    for (const QString& type : openquake::direct_source_types()) {
        EXPECT_TRUE(source_types::is_own_source_key(type)) << type.toStdString();
        EXPECT_EQ(source_types::feed_of(type), source_types::Feed::PancakesApi) << type.toStdString();
    }
    // Pins the number of types, so adding or removing one means changing it here. It also keeps
    // the loop below from passing on an empty list.
    EXPECT_EQ(eqsc::direct_source_types().size(), 11);
    for (const QString& type : eqsc::direct_source_types()) {
        EXPECT_TRUE(source_types::is_own_source_key(type)) << type.toStdString();
        // mid(5) drops the five characters of "eqsc_", so a type eqsc_x must have the switch
        // eqsc_parse_x.
        EXPECT_EQ(eqsc::parse_flags().value(type), QStringLiteral("eqsc_parse_") + type.mid(5))
            << type.toStdString();
    }
}
