/*
 * Drives the EQSC adapter with sample bodies and checks routing, field mapping, repeat suppression
 * and the login-protected intensity detail request. A body is routed by its type or scope, or
 * failing that by its shape, and then turned into one record or nothing. An adapter remembers what
 * it delivered, so tests reuse one instance to check repeats and build a new one where rows must
 * not affect each other. Configuration, token cache and endpoints are shared by the whole process
 * and are put back after each test.
 */
#include "adapters/eqsc_adapter.h"
#include "config/config.h"
#include "support/fake_http_server.h"
#include "support/feed_env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "utils/signin/eqsc_credentials.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Gives the tests parsing helpers and a log capture, and undoes their changes to process-wide
// state.
class EqscAdapterTest : public ::testing::Test
{
protected:
    // Without this reset, a parse switch, login key, access token or loopback endpoint set by one
    // test would carry over into the next. The token cache is cleared separately from the key,
    // because a token already obtained is held outside the configuration.
    void TearDown() override
    {
        Config::instance().set_message_config(MessageConfig());
        Config::instance().update([](ConfigState& st) { st.ws_config.eqsc_login_token.clear(); });
        eqsc_credentials::invalidate_eqsc_token_cache();
        test::reset_endpoints();
    }

    // Maps the adapter's "nothing to deliver" answer, an invalid QVariant, to nullopt, so that
    // callers can tell it from an empty record. The body goes in as a JSON string, leaving the
    // parsing to the adapter.
    static std::optional<ParsedData> parse(EqscAdapter& adapter, const std::string& text)
    {
        const QVariant v = adapter.parse(Json(text));
        if (!v.isValid())
            return std::nullopt;
        EXPECT_EQ(v.type(), QVariant::Map);
        return v.toMap();
    }

    // Builds a new adapter on each call, so repeat suppression can't swallow a row whose event id
    // was already used by an earlier one. A missing record is reported with its body and replaced
    // by an empty map, which lets the remaining rows run.
    ParsedData one(const QString& scope, const std::string& text)
    {
        EqscAdapter adapter(scope, QString());
        const std::optional<ParsedData> r = parse(adapter, text);
        EXPECT_TRUE(r.has_value()) << text;
        return r.value_or(ParsedData());
    }

    // Belongs to the fixture, so each test starts with its own capture. Lines pile up during a
    // test until clear() is called.
    test::LogCapture m_log;
};

}

TEST_F(EqscAdapterTest, jmaEarlyWarningRepeatsOnlyWithNewIdentity)
{
    // This one instance is kept for the repeat checks below, since the memory of delivered
    // warnings lives in the adapter.
    EqscAdapter adapter(QStringLiteral("jma_eew"), QString());
    const std::string eew = R"({"EventID": "2024", "Serial": 1, "Magnitude": 6.1, "MaxIntensity": "5+",
        "Hypocenter": "能登半島沖", "OriginTime": "2024/01/01 16:10:00", "AnnouncedTime": "16:10:30",
        "Depth": "10km", "Latitude": 37.5, "Longitude": 137.2, "isWarn": true, "isFinal": "yes",
        "WarnArea": [{"Chiiki": "石川県能登", "Shindo1": "5+", "Shindo2": "5-", "Time": "16:10", "Type": "警報",
        "Arrive": false}]})";
    const ParsedData r = *parse(adapter, eew);
    EXPECT_EQ(r.value("type").toString(), QStringLiteral("warning"));
    EXPECT_EQ(r.value("source_type").toString(), QStringLiteral("eqsc_jma_eew"));
    EXPECT_EQ(r.value("organization").toString(), QStringLiteral("日本气象厅（EQSC）"));
    EXPECT_TRUE(r.value("eqsc").toBool());
    EXPECT_FALSE(r.value("vedad").toBool());
    // The feed's 16:10 is Japan time (UTC+9); records carry UTC+8, so it becomes 15:10.
    EXPECT_EQ(r.value("shock_time").toString(), QStringLiteral("2024-01-01 15:10:00"));
    EXPECT_DOUBLE_EQ(r.value("depth").toDouble(), 10.0);
    EXPECT_EQ(r.value("updates").toLongLong(), 1);
    // The intensity stays text, because a grade such as "5+" has no plain numeric form.
    EXPECT_EQ(r.value("epiIntensity").toString(), QStringLiteral("5+"));
    EXPECT_EQ(r.value("warn_area_type").toString(), QStringLiteral("警報"));
    EXPECT_EQ(r.value("wolfx_warn_areas").toList().size(), 1);
    // The flag arrives as the word "yes", so flags are read from text as well as from JSON
    // booleans.
    EXPECT_TRUE(r.value("final").toBool());
    EXPECT_FALSE(r.value("cancel").toBool());

    // The identical body gives nothing the second time; raising Serial to 2 makes it a new report
    // of the same event.
    EXPECT_FALSE(parse(adapter, eew).has_value());
    Json next = Json::parse(eew);
    next["Serial"] = 2;
    EXPECT_EQ(parse(adapter, next.dump())->value("updates").toLongLong(), 2);
    // A fresh adapter (a poller restart) delivers the newest once more.
    EqscAdapter restarted(QStringLiteral("jma_eew"), QString());
    EXPECT_TRUE(parse(restarted, eew).has_value());
}

// record fields by scope: body, field, value (an invalid value: the key is absent).
TEST_F(EqscAdapterTest, fieldEdges)
{
    struct Case
    {
        const char* scope;
        const char* body;
        const char* field;
        QVariant value;
    };
    // Warnings: a Magunitude key that is present wins over Magnitude even when empty, giving 0.0;
    // a Serial of 0 gives way to ReportNum; a depth of -1 is left out while 0 is kept as a real
    // depth. Lists: No2 is picked ahead of No10, so the number counts and not text order, in which
    // "No10" sorts first. Without an eventID the id joins fields with "|", keeping empty ones. A
    // list time ending in Z is shifted by eight hours, one without an offset is not. Typhoons: the
    // text names three entries of four, and an active one supplies id and time ahead of the first.
    const Case cases[] = {
        { "jma_eew", R"({"Magunitude": "", "Magnitude": 5.2, "EventID": "a"})", "magnitude", 0.0 },
        { "jma_eew", R"({"Magnitude": 5.2, "EventID": "a", "Serial": 0, "ReportNum": 3})", "updates",
            qlonglong(3) },
        { "jma_eew", R"({"EventID": "a"})", "updates", {} },
        { "jma_eew", R"({"EventID": "a", "Depth": -1})", "depth", {} },
        { "jma_eew", R"({"EventID": "a", "Depth": 0})", "depth", 0.0 },
        { "jma_eew", R"({"EventID": "a"})", "place_name", QStringLiteral("未知地区") },
        { "jma_eew", R"({"EventID": "a", "WarnArea": [{"Chiiki": " 千葉県 "}]})", "place_name",
            QStringLiteral("千葉県") },
        { "jma_eew", R"({"OriginTime": "2024/01/01 16:10:00"})", "event_id",
            QStringLiteral("eqsc_jma_eew_2024-01-01 15:10:00") },
        { "jma_eew", R"({"EventID": "a", "Title": "緊急地震速報（予報）"})", "warn_area_type",
            QStringLiteral("予報") },
        { "jma_eew", R"({"EventID": "a", "isWarn": "False"})", "warn_area_type", QStringLiteral("予報") },
        { "jma_eew", R"({"EventID": "a", "isCancel": "on"})", "cancel", true },
        { "jma_report", R"({"Control": {"Title": "震源・震度情報"}, "Head": {"EventID": "e", "ReportDateTime":
            "2024-01-01T16:20:00+09:00"}, "Body": {"Earthquake": {"Hypocenter": {"Area": {"Name": "石川県能登地方",
            "Depth": "10km"}}, "Magnitude": "7.6"}, "Intensity": {"Observation": {"MaxInt": " 7 "}}}})",
            "intensity", QStringLiteral("7") },
        { "jma_report", R"({"Control": {"Title": "震源に関する情報"}, "Head": {}, "Body": {}})", "place_name",
            QStringLiteral("震源に関する情報") },
        { "jma_report", R"({"Control": {}, "Head": {"EventID": "e", "TargetDateTime": "2024-01-01 16:10:00"},
            "Body": {"Earthquake": {"OriginTime": "2024-01-01 16:10:00", "MagnitudeInfo": {"Magnitude": 7}}}})",
            "magnitude", 7.0 },
        { "jma_tsunami", R"({"areas": []})", "place_name", QStringLiteral("海啸情报") },
        { "jma_tsunami", R"({"data": {"areas": [{"grade": "Watch", "name": "A", "firstHeight":
            {"arrivalTime": " 17:00 "}}, {"name": "B", "firstHeight": {"condition": "到達中"}}]}})",
            "place_name", QStringLiteral("海啸注意报。A(17:00)、B(到達中)") },
        { "eqlistCENC",
            R"({"No2": {"eventID": "x2", "location": "四川", "type": "Automatic", "intensity": "6"},
            "No10": {"eventID": "x10", "location": "西藏"}})",
            "place_name", QStringLiteral("四川") },
        { "eqlistCENC", R"({"No1": {"eventID": "x", "location": "四川", "type": "AUTOMATIC"}})", "info_type",
            QStringLiteral("自动测定") },
        { "eqlistCENC",
            R"({"No1": {"eventID": "x", "location": "四川", "type": "reviewed", "intensity": "6"}})",
            "epiIntensity", QStringLiteral("6") },
        { "eqlistCENC",
            R"({"No1": {"location": "云南", "shockTime": "2024-01-01 10:00:00", "magnitude": 3}})",
            "shock_time", QStringLiteral("2024-01-01 10:00:00") },
        { "eqlistCENC",
            R"({"No1": {"location": "云南", "shockTime": "2024-01-01 10:00:00", "magnitude": 3}})",
            "event_id", QStringLiteral("|2024-01-01 10:00:00||云南") },
        { "eqlistUSGS", R"({"data": {"No_1": {"eventID": "us1", "placeName": "Alaska", "time":
            "2024-01-01T00:00:00Z", "depth": "12.5 km"}}})",
            "shock_time", QStringLiteral("2024-01-01 08:00:00") },
        { "eqlistUSGS", R"({"No_1": {"eventID": "us1", "depth": "12.5 km"}})", "depth", 12.5 },
        { "eqlistHKO", R"({"No1": {"hypoCenterName": " 南海 "}})", "place_name", QStringLiteral("南海") },
        { "intensityReportCENC", R"({"data": {"eventInfo": {"eventID": "ir1", "placeName": "四川泸定",
            "shockTime": "20220905 12:52:18", "magnitude": 6.8}, "intensityReport": {"maxIntensity": "IX",
            "info": " 最大烈度九度 "}}})",
            "shock_time", QStringLiteral("2022-09-05 12:52:18") },
        { "intensityReportCENC",
            R"({"eventInfo": {"eventID": "ir1"}, "intensityReport": {"MaxIntensity": 9}})", "max_intensity",
            qlonglong(9) },
        { "intensityReportCENC", R"({"eventInfo": {"eventID": "ir1"}, "intensityReport": {"info": " x "}})",
            "cenc_ir_intensity_info_text", QStringLiteral("x") },
        { "typhoonNMC",
            R"({"typhoon": [{"nameCN": "摩羯", "id": "2411", "historyTrack": [{"typeNameCN": "超强台风",
            "latitude": 20.1, "longitude": 110.5, "time": "2024-09-06 16:00"}]}, {"id": "2412"}, {"nameEN": "X"},
            {"id": "4"}]})",
            "place_name", QStringLiteral("摩羯(2411) 超强台风；2412；X") },
        { "typhoonNMC", R"({"typhoon": [{"id": "1"}, {"id": "2", "isActive": 1, "historyTrack":
            [{"latitude": 20.1, "time": 1725609600}]}]})",
            "shock_time", QStringLiteral("1725609600") },
        { "typhoonNMC", R"({"typhoon": [{"id": "1"}, {"id": "2", "isActive": 1}]})", "event_id",
            QStringLiteral("2") },
        { "volcanoJMA", R"({"volcanoes": [{"volcanoInfo": {"name": "桜島", "lat": 31.58, "lng": 130.66},
            "typeCode": "11", "typeName": "活火山"}, {"volcanoInfo": {}}, {"volcanoInfo": {"name": "阿蘇山"},
            "typeCode": "11"}, {"volcanoInfo": {"name": "富士山"}, "typeCode": "11"}]})",
            "place_name", QStringLiteral("桜島（活火山）；阿蘇山") },
        { "volcanoJMA", R"({"volcanoes": [{"volcanoInfo": {"name": "桜島", "lat": 31.58}, "typeCode": "11"},
            {"volcanoInfo": {"name": "新燃岳", "lat": 31.9}, "typeCode": "13"}]})",
            "latitude", 31.9 },
    };
    // Volcano records are off by default, so the volcano rows would yield nothing without this
    // switch. The setting is replaced as a whole and restored in TearDown.
    MessageConfig mc;
    mc.set_bool_field(QStringLiteral("eqsc_parse_volcano"), true);
    Config::instance().set_message_config(mc);
    for (const Case& c : cases) {
        const ParsedData r = one(QString::fromLatin1(c.scope), c.body);
        // For a missing key value() returns an invalid QVariant, which equals the {} used in the
        // table for absent fields.
        EXPECT_EQ(r.value(QString::fromLatin1(c.field)), c.value) << c.body;
    }
}

TEST_F(EqscAdapterTest, tsunamiTextAndStableIds)
{
    Json areas = Json::array();
    // This entry has a grade and a height but no name: it sets the opening of the text and adds
    // nothing to the area list.
    areas.push_back({ { "grade", "Warning" }, { "maxHeight", { { "value", 3 } } } });
    // Ten named areas go in and the text stops after the eighth, so a long list stays short enough
    // to display.
    for (int i = 1; i <= 10; ++i)
        areas.push_back({ { "name", "区域" + std::to_string(i) } });
    EXPECT_EQ(eqsc::tsunami_detail_text(areas),
        QStringLiteral("海啸警报。预计浪高约3m。区域1、区域2、区域3、区域4、区域5、区域6、区域7、区域8"));

    EqscAdapter adapter(QStringLiteral("jma_tsunami"), QString());
    const std::string empty = R"({"areas": []})";
    const ParsedData r = *parse(adapter, empty);
    EXPECT_TRUE(r.value("is_tsunami").toBool());
    // The body has no id, so one is derived by hashing the displayed text. The same text gives the
    // same id on each poll, and that lets the repeated body further down be recognised and
    // dropped.
    EXPECT_EQ(r.value("event_id").toString(),
        eqsc::stable_event_id(QStringLiteral("eqsc_tsunami"), r.value("place_name").toString()));
    // The id is the prefix, an underscore and 16 hex digits.
    EXPECT_EQ(r.value("event_id").toString().size(), QStringLiteral("eqsc_tsunami_").size() + 16);
    EXPECT_FALSE(parse(adapter, empty).has_value());
    // The first 16 hex digits of sha256("abc"): the same in every process.
    EXPECT_EQ(eqsc::stable_event_id(QStringLiteral("p"), QStringLiteral("abc")),
        QStringLiteral("p_ba7816bf8f01cfea"));
}

TEST_F(EqscAdapterTest, routingScopesAndSwitches)
{
    // A body without `type` is built under the adapter's own scope, whatever its shape suggests.
    const std::string cenc_shaped = R"({"No1": {"eventID": "CWA1", "location": "花莲", "areaIntensity": 1}})";
    // The eventID "CWA1" and the areaIntensity field both point to another agency, which makes
    // this body a real test of scope against shape.
    EXPECT_EQ(
        one(QStringLiteral("eqlistCENC"), cenc_shaped).value("source_type"), QStringLiteral("eqsc_cenc"));
    // Without a scope of its own the shape decides.
    EXPECT_EQ(one(QStringLiteral("eqsc"), cenc_shaped).value("source_type"), QStringLiteral("eqsc_cwa"));

    struct Frame
    {
        const char* body;
        const char* source_type; // nullptr: nothing
    };
    // The null rows cover keep-alives (even one carrying a list), training reports, unknown types
    // and unusable bodies. In a respond_data envelope the kind may come from the inner type, the
    // outer scope, the inner scope or, failing those, the inner shape. Trailing digits in a name
    // don't matter: eqlistEMSC7 counts as eqlistEMSC, and it outranks an eventID of "USGS1". With
    // the unknown type "x" that same eventID decides, giving eqsc_usgs.
    const Frame frames[] = {
        { R"({"type": "Heartbeat"})", nullptr },
        { R"({"type": "pong", "No1": {"location": "x"}})", nullptr },
        { R"({"type": "respond_data", "data": {"type": "eqlistHKO", "data": {"No1": {"location": "香港"}}}})",
            "eqsc_hko" },
        { R"({"type": "respond_data", "scope": "eqlistUSGS2", "data": {"No1": {"location": "x"}}})",
            "eqsc_usgs" },
        { R"({"type": "respond_data", "data": {"scope": "eqlistEMSC", "No1": {"location": "x"}}})",
            "eqsc_emsc" },
        { R"({"type": "respond_data", "data": {"EventID": "e", "Magunitude": 5}})", "eqsc_jma_eew" },
        { R"({"type": "respond_data", "data": 5})", nullptr },
        { R"({"type": "eqlistEMSC7", "No1": {"eventID": "x", "location": "y"}})", "eqsc_emsc" },
        { R"({"type": "eqlistEMSC7", "No1": {"eventID": "USGS1", "location": "y"}})", "eqsc_emsc" },
        { R"({"type": "x", "No1": {"eventID": "USGS1", "location": "y"}})", "eqsc_usgs" },
        { R"({"type": "mystery", "value": 1})", nullptr },
        { R"({"type": "x", "volcanoes": [{"volcanoInfo": {"name": "v"}}]})",
            nullptr }, // switched off by default
        { R"({"type": "x", "typhoon": [{"id": "1"}]})", "eqsc_typhoon" },
        { R"({"type": "x", "Control": {}, "Head": {}})", "eqsc_jma_report" },
        { R"({"type": "x", "areas": [{"grade": "Minor"}]})", "eqsc_jma_tsunami" },
        { R"({"type": "x", "No1": {"magnitudeType": "mb"}})", "eqsc_usgs" },
        { R"({"type": "x", "No1": {"author": "a"}})", "eqsc_emsc" },
        { R"({"type": "x", "isTraining": "1", "typhoon": [{"id": "1"}]})", nullptr },
        { R"([1, 2])", nullptr },
        { R"(not json)", nullptr },
    };
    for (const Frame& f : frames) {
        // Built without a scope, so that the body alone decides the route, and anew for each
        // frame, so that nothing is held back as a repeat.
        EqscAdapter adapter;
        const std::optional<ParsedData> r = parse(adapter, f.body);
        if (!f.source_type)
            EXPECT_FALSE(r.has_value()) << f.body;
        else
            EXPECT_EQ(
                r.value_or(ParsedData()).value("source_type").toString(), QString::fromLatin1(f.source_type))
                << f.body;
    }
    // Both lines were logged inside the loop above. They show that the frames were dropped for the
    // intended reason, which an empty result alone can't tell.
    EXPECT_TRUE(m_log.contains(LogLevel::Debug, QStringLiteral("[EQSC] 未知类型跳过: mystery")));
    EXPECT_TRUE(m_log.contains(LogLevel::Debug, QStringLiteral("[EQSC] 训练报跳过")));

    // With its switch off, the same body that gave a record at the start of this test gives
    // nothing, even though the scope matches.
    MessageConfig mc;
    mc.set_bool_field(QStringLiteral("eqsc_parse_cenc"), false);
    Config::instance().set_message_config(mc);
    EqscAdapter adapter(QStringLiteral("eqlistCENC"), QString());
    EXPECT_FALSE(parse(adapter, cenc_shaped).has_value());
}

TEST_F(EqscAdapterTest, intensityListEntryWithoutLoginKeyIsRetriedLater)
{
    // The list scope carries just ids and links. The record itself needs a second, authorised
    // request, and this test sets no login key for it.
    EqscAdapter adapter(QStringLiteral("listIntensityReportCENC"), QString());
    const std::string list = R"({"No1": {"eventID": "ir9", "url": "/intensity/ir9"}})";
    // Both passes return nothing, and a suppressed repeat would look the same. The log line tells
    // them apart: it appears on the second pass only if the entry was really tried again. Clearing
    // the log first keeps the line from pass one from satisfying pass two.
    for (int i = 0; i < 2; ++i) {
        m_log.clear();
        EXPECT_FALSE(parse(adapter, list).has_value());
        // The same entry is tried again: the list fingerprint was forgotten.
        EXPECT_TRUE(m_log.contains(
            LogLevel::Debug, QStringLiteral("[EQSC] CENC IR 详情拉取失败，已丢弃列表摘要 event_id=ir9")));
    }
}

TEST_F(EqscAdapterTest, intensityDetailFetchedWithTheBearerToken)
{
    // The server must be listening before the endpoint is redirected, because its port number is
    // put into the override.
    test::FakeHttpServer server(QStringLiteral("127.0.0.83"));
    ASSERT_TRUE(server.listen());
    test::use_loopback_endpoints({ { QStringLiteral("eqsc"),
        { QStringLiteral("127.0.0.83"), server.port(), QStringLiteral("http") } } });
    // Builds a JSON response, with status 200 unless another is given.
    auto reply = [](const char* json, int status = 200) {
        test::HttpResponse r;
        r.status = status;
        r.body = json;
        return r;
    };
    // Login takes two steps: the login key is exchanged for a refresh token, and that for the
    // access token. The two replies use different token values so that the header checks can tell
    // which one was sent.
    server.route(QStringLiteral("/createRefreshToken/v1"),
        { reply(R"({"code": 0, "token": "refresh-1", "expiresAfterMin": 60})") });
    server.route(QStringLiteral("/createAccessToken/v1"),
        { reply(R"({"code": 0, "token": "access-1", "expiresAfterSec": 3600})") });
    // Two replies are queued for the detail path: the first request gets the report, the second a
    // 500. The order of the two parse calls below depends on this.
    server.route(QStringLiteral("/intensityReportCENC.json"),
        { reply(R"({"eventInfo": {"eventID": "ir 9&x", "placeName": "四川"}, "intensityReport":
            {"maxIntensity": "VIII"}})"),
            reply("{}", 500) });
    // The key has to be in the configuration before the adapter first needs a token.
    Config::instance().update(
        [](ConfigState& st) { st.ws_config.eqsc_login_token = QStringLiteral(" key-1 "); });

    EqscAdapter adapter(QStringLiteral("listIntensityReportCENC"), QString());
    // Asking for the headers runs the login, and the bearer value is the access token, not the
    // refresh token.
    EXPECT_EQ(adapter.fetch_headers().value("Authorization"), QByteArray("Bearer access-1"));
    // The list entry holds nothing but an id, so the place and intensity checked below can only
    // come from the detail reply.
    const std::optional<ParsedData> r = parse(adapter, R"({"No1": {"eventID": "ir 9&x"}})");
    // Stops the test here if there is no record, since the lines below dereference it.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->value("source_type").toString(), QStringLiteral("eqsc_cenc_ir"));
    EXPECT_EQ(r->value("max_intensity").toString(), QStringLiteral("VIII"));
    EXPECT_EQ(r->value("place_name").toString(), QStringLiteral("四川"));
    // The detail request is the latest one at this point; it is copied before the next parse sends
    // another.
    const test::HttpRequest detail = server.requests().last();
    // The id "ir 9&x" has to be percent-encoded: a raw "&" would end the id parameter early and
    // ask for "ir 9".
    EXPECT_EQ(detail.query, QStringLiteral("id=ir%209%26x"));
    EXPECT_EQ(detail.headers.value("authorization"), QByteArray("Bearer access-1"));

    // A failing detail request: a warning, nothing delivered, retried with the next body.
    m_log.clear();
    // A different id is used, so the entry counts as new and triggers a second detail request,
    // which takes the queued 500.
    EXPECT_FALSE(parse(adapter, R"({"No1": {"eventID": "ir10"}})").has_value());
    EXPECT_TRUE(
        m_log.contains(LogLevel::Warning, QStringLiteral("[EQSC] 拉取烈度详情失败 id=ir10: HTTP 500")));
    // Dropping the list digest is what allows the retry: if it were kept, the next identical list
    // would be taken as already handled and ir10 would not be fetched.
    EXPECT_TRUE(m_log.contains(
        LogLevel::Debug, QStringLiteral("[EQSC] CENC IR 详情拉取失败，已丢弃列表摘要 event_id=ir10")));
}
