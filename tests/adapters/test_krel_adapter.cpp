/*
 * Feeds hand-written JSON frames to KrelAdapter and checks the records it returns, the commands it
 * sends on opening and the lines it logs. A parse result is one of three shapes: a map for a
 * single record, a list for several, or an invalid QVariant for nothing; the helpers flatten these
 * so one table can cover them. The fixture holds two adapters that differ only in the last part of
 * their URL, which decides the sub-source when a frame names none. The sub-source switches live in
 * the process-wide Config, so the fixture resets them after each test.
 */
#include "adapters/krel_adapter.h"
#include "config/config.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

Json j(const char* text)
{
    return Json::parse(text);
}

// A lone record is wrapped as a one-element list. An invalid QVariant converts to an empty list,
// so a frame that gives nothing compares equal to an empty expectation.
QVariantList records_of(const QVariant& v)
{
    if (v.type() == QVariant::Map)
        return { v };
    return v.toList();
}

// A record without the key adds an empty string instead of being skipped, so the result has one
// entry per record and also checks their number and order.
QStringList field_of(const QVariant& v, const char* key)
{
    QStringList out;
    for (const QVariant& r : records_of(v))
        out << r.toMap().value(QString::fromLatin1(key)).toString();
    return out;
}

// Edits a copy of the message config and stores it back; without the second step the adapter would
// not see the change. The ASSERT leaves only this helper, so after a refused name the calling test
// runs on with the old switches.
void set_switch(const char* name, bool on)
{
    MessageConfig mc = Config::instance().message_config();
    ASSERT_TRUE(mc.set_bool_field(QString::fromLatin1(name), on));
    Config::instance().set_message_config(mc);
}

class KrelAdapterTest : public ::testing::Test
{
protected:
    // Config::instance() outlives the test, so a switch left off here would make later tests drop
    // their frames.
    void TearDown() override { Config::instance().set_message_config(MessageConfig()); }

    KrelAdapter all { QStringLiteral("krel"), QStringLiteral("wss://krel.invalid/all") };
    KrelAdapter cmt_channel { QStringLiteral("krel"), QStringLiteral("wss://krel.invalid/krel-cmt") };
};

// The blanks around the texts and the magnitude given as a string are deliberate: they make the
// test prove trimming and number conversion. There is no id, which forces the adapter to compose
// one.
const char* kReport
    = R"({"placeName_zh": " 四川宜宾 ", "shockTime": "2024-05-01 10:00:00", "magnitude": "4.6",
    "latitude": 28.5, "longitude": 104.9, "depth": 10, "infoTypeName": " 正式测定 "})";

}

TEST_F(KrelAdapterTest, openCommandsFollowTheChannel)
{
    // The last path segment selects the commands. Upper case and a query string do not matter, as
    // KREL-CMT?x=1 shows, and an unknown or absent segment falls back to asking for both lists.
    const struct
    {
        const char* url;
        QStringList commands;
    } cases[] = {
        { "wss://krel.invalid/all", { "krellist", "cmtlist" } },
        { "wss://krel.invalid/krel", { "krellist" } },
        { "wss://krel.invalid/KREL-CMT?x=1", { "cmtlist" } },
        { "wss://krel.invalid/other", { "krellist", "cmtlist" } },
        { "wss://krel.invalid", { "krellist", "cmtlist" } },
    };
    for (const auto& c : cases) {
        KrelAdapter a(QStringLiteral("krel"), QString::fromLatin1(c.url));
        EXPECT_EQ(a.on_open_commands(), c.commands) << c.url;
    }
}

TEST_F(KrelAdapterTest, reportRecordCarriesItsFields)
{
    const QVariant v = all.parse(j((std::string(R"({"type": "krel", "Data": )") + kReport + "}").c_str()));
    ASSERT_EQ(v.type(), QVariant::Map);
    const ParsedData r = v.toMap();
    EXPECT_EQ(r.value("type").toString(), QStringLiteral("report"));
    EXPECT_EQ(r.value("source_type").toString(), QStringLiteral("krel"));
    EXPECT_EQ(r.value("place_name").toString(), QStringLiteral("四川宜宾"));
    EXPECT_EQ(r.value("shock_time").toString(), QStringLiteral("2024-05-01 10:00:00"));
    EXPECT_DOUBLE_EQ(r.value("magnitude").toDouble(), 4.6);
    EXPECT_DOUBLE_EQ(r.value("depth").toDouble(), 10.0);
    EXPECT_EQ(r.value("organization").toString(), QStringLiteral("KREL"));
    EXPECT_EQ(r.value("info_type").toString(), QStringLiteral("正式测定"));
    EXPECT_TRUE(r.value("krel").toBool());
    // No id: composed from type, time, place and the rounded coordinates.
    EXPECT_EQ(
        r.value("event_id").toString(), QStringLiteral("krel:2024-05-01 10:00:00:四川宜宾:28.500:104.900"));
    // raw_data keeps the payload as received, so its blanks survive although place_name is
    // trimmed.
    EXPECT_EQ(r.value("raw_data").toMap().value("placeName_zh").toString(), QStringLiteral(" 四川宜宾 "));
}

TEST_F(KrelAdapterTest, framesAndWhatTheyGive)
{
    // A time alone makes a valid record, as the third item of "list of three" shows, while a
    // magnitude alone does not. In "initial_all" the krel record comes first although the frame
    // names krel-cmt first, so the order is the adapter's and not the frame's.
    const struct
    {
        const char* name;
        // An update without source yields nothing on the all channel, yet on the krel-cmt channel
        // the URL supplies the sub-source.
        KrelAdapter* adapter;
        const char* frame;
        QStringList source_types; // empty: nothing
        // States the shape and not the count: a list response with one valid item still gives a
        // list, and one with no valid item gives an invalid value, not an empty list.
        bool list;
    } cases[] = {
        { "heartbeat", &all, R"({"type": "heartbeat"})", {}, false },
        { "auth_ok", &all, R"({"type": "AUTH_OK", "Data": {"placeName": "x"}})", {}, false },
        { "list of three", &all,
            R"({"type": "krellist_response", "Data": [{"placeName": "a", "id": 1}, {"placeName": "b", "id": 2},
                {"shockTime": "2024-05-01 10:00:00", "id": 3}]})",
            { "krel", "krel", "krel" }, true },
        { "list without valid item", &all,
            R"({"type": "krellist_response", "Data": [{}, 5, {"magnitude": 3}]})", {}, false },
        { "list payload not an array", &all, R"({"type": "cmtlist_response", "data": {"placeName": "a"}})",
            {}, false },
        { "cmt list", &all, R"({"type": "cmtlist_response", "data": [{"placeName": "a"}]})", { "krel-cmt" },
            true },
        { "initial_all, krel first", &all,
            R"({"type": "initial_all", "krel-cmt": {"Data": {"placeName": "m"}}, "krel": {"Data": {"placeName": "k"}}})",
            { "krel", "krel-cmt" }, true },
        { "update without source on all", &all, R"({"type": "update", "Data": {"placeName": "a"}})", {},
            false },
        { "update without source on krel-cmt", &cmt_channel,
            R"({"type": "update", "Data": {"placeName": "a"}})", { "krel-cmt" }, false },
        { "initial with source", &all,
            R"({"type": "initial", "source": " KREL ", "Data": {"placeName": "a"}})", { "krel" }, false },
        { "unknown sub-source", &all, R"({"type": "initial", "source": "other", "Data": {"placeName": "a"}})",
            {}, false },
        { "no type, source krel", &all, R"({"source": "krel", "Data": {"placeName": "a"}})", { "krel" },
            false },
        { "no type, no source on all", &all, R"({"Data": {"placeName": "a"}})", {}, false },
        { "no type, payload not a map", &cmt_channel, R"({"Data": [1]})", {}, false },
        { "push with a list payload", &all, R"({"type": "krel", "Data": [1]})", {}, false },
        { "array mixing a push and a list", &all,
            R"([{"type": "krel", "Data": {"placeName": "a"}}, 7,
                {"type": "cmtlist_response", "Data": [{"placeName": "b"}, {"placeName": "c"}]}])",
            { "krel", "krel-cmt", "krel-cmt" }, true },
        { "empty array", &all, R"([])", {}, false },
        { "a number", &all, R"(5)", {}, false },
    };
    for (const auto& c : cases) {
        const QVariant v = c.adapter->parse(j(c.frame));
        EXPECT_EQ(field_of(v, "source_type"), c.source_types) << c.name;
        EXPECT_EQ(v.type() == QVariant::List, c.list) << c.name;
    }
}

TEST_F(KrelAdapterTest, textFramesAreDecodedFirst)
{
    test::LogCapture log;
    // Json(std::string) makes a JSON string value and does not parse it, unlike j(), so the
    // adapter has to decode the text itself. Keep-alive words and broken JSON must both end
    // quietly.
    for (const char* text : { "", "  ping ", "pong", "{not json" })
        EXPECT_FALSE(all.parse(Json(std::string(text))).isValid()) << text;
    EXPECT_TRUE(log.contains(LogLevel::Debug, QStringLiteral("[KREL] 非 JSON，跳过")));
    // Blanks around the JSON are accepted, and title stands in for an absent placeName.
    EXPECT_EQ(
        field_of(all.parse(Json(std::string(R"( {"type": "krel", "Data": {"title": "t"}} )"))), "place_name"),
        QStringList { "t" });
}

TEST_F(KrelAdapterTest, controlAndUnassignedFramesAreLogged)
{
    // The capture has to exist before the frames are parsed. The last two payloads would be valid
    // records; they are dropped because neither the frame nor the all channel tells their
    // sub-source.
    test::LogCapture log;
    all.parse(j(R"({"type": "error", "message": "bad key"})"));
    all.parse(j(R"({"type": "query_response", "Data": {"placeName": "a"}})"));
    all.parse(j(R"({"Data": {"placeName": "a"}})"));
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("[KREL] 错误: bad key")));
    EXPECT_TRUE(log.contains(LogLevel::Debug, QStringLiteral("[KREL] query_response 帧缺少 source，跳过")));
    EXPECT_TRUE(log.contains(LogLevel::Debug, QStringLiteral("[KREL] 无 type 帧无法确定 source，跳过")));
}

TEST_F(KrelAdapterTest, subSourceSwitchesApplyToTheNextFrame)
{
    const Json list = j(R"({"type": "krellist_response", "Data": [{"placeName": "a"}]})");
    const Json cmt = j(R"({"type": "krel-cmt", "Data": {"placeName": "a"}})");
    // The adapter was built before the switch changed, so this shows that the setting is read per
    // frame. Each switch is then turned off alone to show that it leaves the other sub-source
    // running.
    set_switch("krel_parse_krel", false);
    EXPECT_FALSE(all.parse(list).isValid());
    EXPECT_TRUE(all.parse(cmt).isValid());
    set_switch("krel_parse_krel", true);
    set_switch("krel_parse_krel_cmt", false);
    EXPECT_TRUE(all.parse(list).isValid());
    EXPECT_FALSE(all.parse(cmt).isValid());
}

TEST_F(KrelAdapterTest, momentTensorFields)
{
    // Depth takes the leading number of a text, so "33 km" gives 33, and falls back to 10 when it
    // is absent, null or has no number. In the magnitude table a zero counts as no value, so Mww 0
    // with mb 5.1 gives 5.1, while a usable M of "6.2" wins over mb.
    const struct
    {
        const char* payload;
        double depth;
        double magnitude;
    } cases[] = {
        { R"({"placeName": "a", "depth": "33 km"})", 33.0, 0.0 },
        { R"({"placeName": "a"})", 10.0, 0.0 },
        { R"({"placeName": "a", "depth": null})", 10.0, 0.0 },
        { R"({"placeName": "a", "depth": "km"})", 10.0, 0.0 },
        { R"({"placeName": "a", "depth": 12.5})", 12.5, 0.0 },
        { R"({"placeName": "a", "allMagnitudes": {"Mww": 0, "mb": 5.1}})", 10.0, 5.1 },
        { R"({"placeName": "a", "allMagnitudes": {"M": "6.2", "mb": 5.1}})", 10.0, 6.2 },
    };
    for (const auto& c : cases) {
        const Json frame = { { "type", "krel-cmt" }, { "Data", j(c.payload) } };
        const ParsedData r = all.parse(frame).toMap();
        EXPECT_DOUBLE_EQ(r.value("depth").toDouble(), c.depth) << c.payload;
        EXPECT_DOUBLE_EQ(r.value("magnitude").toDouble(), c.magnitude) << c.payload;
    }

    const ParsedData r = all.parse(j(R"({"type": "krel-cmt", "Data": {"placeName": " 日本本州 ",
        "shockTime": "2024-05-01 10:00:00", "id": 0, "nodalPlane1": "10/20/30", "nodalPlane2": "",
        "mnn": 1.5, "mee": "", "mdd": null, "mne": "2e20"}})"))
                             .toMap();
    EXPECT_EQ(r.value("place_name").toString(), QStringLiteral("日本本州"));
    EXPECT_EQ(r.value("organization").toString(), QStringLiteral("KREL 矩心矩张量解"));
    // An id of 0 is a real id and must not be mistaken for an absent one, which would lead to a
    // composed id.
    EXPECT_EQ(r.value("event_id").toString(), QStringLiteral("0"));
    EXPECT_EQ(r.value("nodal_plane_1").toString(), QStringLiteral("10/20/30"));
    // Empty and null values leave their key out altogether, hence contains() here and for mee and
    // mdd; reading the value would not tell an absent key from an empty one.
    EXPECT_FALSE(r.contains("nodal_plane_2"));
    EXPECT_DOUBLE_EQ(r.value("mnn").toDouble(), 1.5);
    EXPECT_EQ(r.value("mne").toString(), QStringLiteral("2e20"));
    EXPECT_FALSE(r.contains("mee"));
    EXPECT_FALSE(r.contains("mdd"));
    EXPECT_TRUE(r.value("krel").toBool());

    // A magnitude table that is no map ends the frame for the manager to log.
    EXPECT_THROW(all.parse(j(R"({"type": "krel-cmt", "Data": {"placeName": "a", "allMagnitudes": [5]}})")),
        std::exception);
}
