/*
 * Tests the adapter that turns seismic intensity frames into report maps. Frames built by the
 * helpers go straight to parse for the field, identity and station checks, and compressed
 * forecasts are made on the spot to test decoding and its size cap. The last tests fetch the
 * latest event through a loopback HTTP server. An adapter remembers what it delivered, and pushed
 * and fetched events share that memory, so a test that reuses one adapter depends on the order of
 * its calls.
 */
#include "adapters/nowquake_cencint_adapter.h"
#include "support/fake_http_server.h"
#include "support/feed_env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <QDateTime>

#include <zstd.h>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

Json j(const char* text)
{
    return Json::parse(text);
}

// Base64 of one Zstandard frame of `plain`; without a declared size when
// `declare_size` is false, as a streaming compressor writes it.
std::string forecast_of(const QByteArray& plain, bool declare_size = true)
{
    // A context is needed because the flag that writes or omits the content size is set on it.
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, declare_size ? 1 : 0);
    // The bound is the worst-case compressed size, so a single end call has room to finish the
    // frame. The buffer may start uninitialised because only the bytes written are kept.
    QByteArray out(int(ZSTD_compressBound(std::size_t(plain.size()))), Qt::Uninitialized);
    ZSTD_outBuffer o { out.data(), std::size_t(out.size()), 0 };
    ZSTD_inBuffer in { plain.constData(), std::size_t(plain.size()), 0 };
    const std::size_t left = ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_end);
    // The call returns how much is still to be flushed. Zero means the frame is complete; an error
    // code would be non-zero as well.
    EXPECT_EQ(left, 0u);
    ZSTD_freeCCtx(cctx);
    // Without the cut, the unused tail of the buffer would be encoded as junk after the frame.
    out.truncate(int(o.pos));
    return out.toBase64().toStdString();
}

// An event frame with one member replaced or added.
Json event(std::initializer_list<std::pair<const char*, Json>> extra = {})
{
    // Padded strings and a magnitude given as text are deliberate: the tests expect "CC.2026" and
    // 5.5 from them.
    Json e = j(
        R"({"type": "data", "eq_id": " CC.2026 ", "hypocenter": " 四川泸定 ", "happen_time": "2026-06-29 12:00:00",
        "update_time": "u1", "magnitude": "5.5", "latitude": 29.6, "longitude": 102.1, "depth": 10,
        "maxintensity": 7, "info": " 烈度速报 ", "stations": [{"longitude": 102, "latitude": 29, "int": 5.1}]})");
    for (const auto& [key, value] : extra)
        e[key] = value;
    return e;
}

// A call uses up the event's identity on this adapter, so repeating it with the same event fails
// the type check. That check is an EXPECT because a fatal assertion cannot be used in a function
// that returns a value; on failure the caller gets an empty map.
ParsedData one(NowquakeCencintAdapter& a, const Json& frame)
{
    const QVariant v = a.parse(frame);
    EXPECT_EQ(v.type(), QVariant::Map);
    return v.toMap();
}

NowquakeCencintAdapter make()
{
    return NowquakeCencintAdapter(
        QStringLiteral("cenc-ir"), QStringLiteral("wss://nowquake.invalid/websocket"));
}

}

TEST(NowquakeCencintAdapter, eventRecord)
{
    test::LogCapture log;
    auto a = make();
    const ParsedData r = one(a, event());
    EXPECT_EQ(r.value("type").toString(), QStringLiteral("report"));
    EXPECT_EQ(r.value("source_type").toString(), QStringLiteral("cenc-ir"));
    EXPECT_EQ(r.value("place_name").toString(), QStringLiteral("四川泸定"));
    EXPECT_EQ(r.value("shock_time").toString(), QStringLiteral("2026-06-29 12:00:00"));
    EXPECT_DOUBLE_EQ(r.value("magnitude").toDouble(), 5.5);
    EXPECT_DOUBLE_EQ(r.value("depth").toDouble(), 10.0);
    EXPECT_EQ(r.value("organization").toString(), QStringLiteral("中国地震台网中心地震烈度速报"));
    EXPECT_EQ(r.value("event_id").toString(), QStringLiteral("CC.2026"));
    // The maximum intensity is stored under two spellings, and both must be filled.
    EXPECT_DOUBLE_EQ(r.value("max_intensity").toDouble(), 7.0);
    EXPECT_DOUBLE_EQ(r.value("maxIntensity").toDouble(), 7.0);
    EXPECT_EQ(r.value("cenc_ir_intensity_info_text").toString(), QStringLiteral("烈度速报"));
    EXPECT_EQ(r.value("cenc_ir_instrument_intensity_json").toList().size(), 1);
    // No forecast was sent, so the contour key is absent rather than empty.
    EXPECT_FALSE(r.contains("cenc_ir_contour_geojson"));
    EXPECT_FALSE(r.contains("krel"));
    EXPECT_EQ(r.value("raw_data").toMap().value("update_time").toString(), QStringLiteral("u1"));
    EXPECT_TRUE(log.contains(LogLevel::Info,
        QStringLiteral("[cenc-ir/nowquake] 解析: eq_id=CC.2026 place=四川泸定 M5.5 stations=1 contour=no")));
    EXPECT_EQ(a.get_organization_name(), QStringLiteral("中国地震台网中心地震烈度速报"));
}

TEST(NowquakeCencintAdapter, framesThatGiveNothing)
{
    // A time alone or an id alone is too little, whereas an id with a place is enough even without
    // a time, as the checks after the loop show. An event inside a list is not picked out.
    const struct
    {
        const char* name;
        Json frame;
    } cases[] = {
        { "heartbeat", j(R"({"type": " HeartBeat "})") },
        { "other type", event({ { "type", "notice" } }) },
        { "no id and no place", j(R"({"type": "data", "happen_time": "2026-06-29 12:00:00"})") },
        { "id without place and time", j(R"({"eq_id": "x"})") },
        { "a list", j(R"([{"eq_id": "x", "hypocenter": "y"}])") },
        { "a number", j("5") },
        { "truncated text", Json(std::string(R"({"type": "data", "eq_id": "x", "hypo)")) },
        { "wrong-typed text", Json(std::string(R"("just a string")")) },
    };
    for (const auto& c : cases) {
        auto a = make();
        EXPECT_FALSE(a.parse(c.frame).isValid()) << c.name;
    }
    auto a = make();
    // Without a type the frame counts as data; a text frame decodes first.
    EXPECT_TRUE(a.parse(j(R"({"eq_id": "x", "hypocenter": "y"})")).isValid());
    // The id differs from the "x" just delivered, so that this frame cannot be dropped as a
    // repeat.
    EXPECT_TRUE(a.parse(Json(std::string(R"({"eq_id": "z", "hypocenter": "y"})"))).isValid());
}

TEST(NowquakeCencintAdapter, anUnchangedEventIsDeliveredOnce)
{
    // One adapter serves the whole test, since the memory of delivered events is what is being
    // checked.
    auto a = make();
    EXPECT_TRUE(a.parse(event()).isValid());
    EXPECT_FALSE(a.parse(event()).isValid());
    // Each change is applied to the base event, not added to the one before. The magnitude row,
    // for instance, goes back to update_time "u1".
    const struct
    {
        const char* key;
        Json value;
    } changes[] = {
        { "update_time", "u2" },
        { "magnitude", 5.6 },
        { "maxintensity", 8 },
        { "stations", j(R"([{"int": 5}, {"int": 6}])") },
        { "eq_id", "CC.2027" },
    };
    for (const auto& c : changes) {
        EXPECT_TRUE(a.parse(event({ { c.key, c.value } })).isValid()) << c.key;
        // The repeat shows that the changed event was itself remembered, not merely let through.
        EXPECT_FALSE(a.parse(event({ { c.key, c.value } })).isValid()) << c.key;
    }
    // Info text and forecast are no part of the identity.
    EXPECT_FALSE(a.parse(event({ { "eq_id", "CC.2027" }, { "info", "new" } })).isValid());
}

TEST(NowquakeCencintAdapter, timesNumbersAndFallbackId)
{
    // 04:00 UTC is 12:00 at UTC+8, the clock in which millisecond times are shown.
    const qint64 ms = QDateTime(QDate(2026, 6, 29), QTime(4, 0), Qt::UTC).toMSecsSinceEpoch();
    const struct
    {
        Json happen_time;
        // Readable text is brought to one layout, so "2026/6/29 8:05:00" gains its zeros and
        // dashes. Unreadable text passes through unchanged, and empty stays empty.
        const char* shown;
    } times[] = {
        { ms, "2026-06-29 12:00:00" },
        { double(ms), "2026-06-29 12:00:00" },
        { "2026-06-29 12:00:00", "2026-06-29 12:00:00" },
        { "2026/6/29 8:05:00", "2026-06-29 08:05:00" },
        { "soon", "soon" },
        { "", "" },
    };
    for (const auto& t : times) {
        // Several rows describe the same event at the same moment, so a shared adapter could drop
        // them as repeats.
        auto a = make();
        EXPECT_EQ(one(a, event({ { "happen_time", t.happen_time } })).value("shock_time").toString(),
            QString::fromLatin1(t.shown))
            << t.happen_time.dump();
    }

    auto a = make();
    // A blank id is replaced by one made of time, latitude and longitude with one decimal: "30"
    // gives 30.0 and the missing longitude gives 0.0.
    EXPECT_EQ(one(a, j(R"({"eq_id": " ", "hypocenter": "甘肃", "happen_time": "2026-06-29 12:00:00",
                  "latitude": "30"})"))
                  .value("event_id")
                  .toString(),
        QStringLiteral("nowquake_2026-06-29 12:00:00_30.0_0.0"));
    // The id lets the frame through although its place is empty, and a placeholder name is filled
    // in. Magnitude text that is no number becomes 0.
    const ParsedData r
        = one(a, j(R"({"eq_id": "E", "hypocenter": "", "happen_time": "2026-06-29 12:00:00", "magnitude": "x",
            "maxintensity": 0})"));
    EXPECT_EQ(r.value("place_name").toString(), QStringLiteral("未知地区"));
    EXPECT_DOUBLE_EQ(r.value("magnitude").toDouble(), 0.0);
    EXPECT_TRUE(r.contains("depth"));
    for (const char* key : { "max_intensity", "maxIntensity" }) {
        // An intensity of 0 is stored as a null value under both keys. Presence is asserted first
        // because reading a missing key would give null too.
        ASSERT_TRUE(r.contains(key)) << key;
        EXPECT_TRUE(r.value(key).isNull()) << key;
    }
    // Missing info and stations leave their keys out, unlike depth, whose key is present even
    // without input.
    EXPECT_FALSE(r.contains("cenc_ir_intensity_info_text"));
    EXPECT_FALSE(r.contains("cenc_ir_instrument_intensity_json"));
}

TEST(NowquakeCencintAdapter, stationRows)
{
    // The row holds both "int" and "INT" to show they do not collide: the service's INT stays 9
    // and the 5.2 goes to estimateInt.
    const QVariantMap row = nowquake::station_row(j(R"({"longitude": "102.5", "latitude": 29, "int": 5.2,
        "INT": 9, "pga": "12.5", "pgv": null, "code": "S1",
        "location_name": {"province": " 四川省 ", "city": "雅安市", "placename": " "}})"));
    EXPECT_DOUBLE_EQ(row.value("stlo").toDouble(), 102.5);
    EXPECT_DOUBLE_EQ(row.value("stla").toDouble(), 29.0);
    EXPECT_EQ(row.value("longitude").toString(), QStringLiteral("102.5")); // the service's own key stays
    EXPECT_DOUBLE_EQ(row.value("INT").toDouble(), 9.0);
    EXPECT_DOUBLE_EQ(row.value("estimateInt").toDouble(), 5.2);
    EXPECT_DOUBLE_EQ(row.value("PGA").toDouble(), 12.5);
    // A null reading counts as 0.
    EXPECT_DOUBLE_EQ(row.value("PGV").toDouble(), 0.0);
    EXPECT_EQ(row.value("code").toString(), QStringLiteral("S1"));
    EXPECT_EQ(row.value("Province").toString(), QStringLiteral("四川省"));
    EXPECT_EQ(row.value("City").toString(), QStringLiteral("雅安市"));
    EXPECT_EQ(row.value("County").toString(), QString());
    // With a location_name present, Town is set even though the input has nothing for it, while
    // the blank placename adds no placeName key.
    EXPECT_TRUE(row.contains("Town"));
    EXPECT_FALSE(row.contains("placeName"));

    const QVariantMap bare = nowquake::station_row(j(R"({"int": "x"})"));
    EXPECT_DOUBLE_EQ(bare.value("longitude").toDouble(), 0.0);
    EXPECT_DOUBLE_EQ(bare.value("INT").toDouble(), 0.0);
    // Without a location_name, none of the place keys may appear.
    for (const char* key : { "Province", "City", "County", "Town", "placeName" })
        EXPECT_FALSE(bare.contains(key)) << key;

    auto a = make();
    const ParsedData r = one(a, event({ { "stations", j(R"([{"int": 1}, 5, "x", {"int": 2}])") } }));
    // Entries that are not maps, here 5 and "x", are skipped, so two of the four remain.
    EXPECT_EQ(r.value("cenc_ir_instrument_intensity_json").toList().size(), 2);
}

TEST(NowquakeCencintAdapter, forecastDecoding)
{
    const QByteArray feature_map = R"({"type": "FeatureCollection", "features": [{"type": "Feature"}]})";
    const std::string plain = forecast_of(feature_map);
    // Surrounding quotes, outer spaces and line breaks in the Base64 text are tolerated. A bare
    // list of features is wrapped into a FeatureCollection, hence the type check that all readable
    // rows share.
    const struct
    {
        const char* name;
        // The truncated row is cut at half its length, rounded down to a multiple of four: 100
        // characters would leave 48. The rest is still whole Base64 groups, so it is the frame
        // that fails, not the Base64.
        Json forecast;
        int features; // -1: no contour
    } cases[] = {
        { "plain", plain, 1 },
        { "unknown size", forecast_of(feature_map, false), 1 },
        { "double quoted", "\"" + plain + "\"", 1 },
        { "single quoted", " '" + plain + "' ", 1 },
        { "broken into lines", plain.substr(0, 10) + "\n" + plain.substr(10), 1 },
        { "a list of features", forecast_of(R"([{"type": "Feature"}, {"type": "Feature"}])"), 2 },
        { "JSON that is no map or list", forecast_of("42"), -1 },
        { "not JSON inside", forecast_of("not json"), -1 },
        { "not Base64", "%%% not base64 %%%", -1 },
        { "Base64 of no frame", QByteArray("hello world").toBase64().toStdString(), -1 },
        { "truncated frame", plain.substr(0, plain.size() / 2 / 4 * 4), -1 },
        { "empty", "", -1 },
        { "quotes only", "\"\"", -1 },
        { "a number", 5, -1 },
        { "null", nullptr, -1 },
    };
    for (const auto& c : cases) {
        // A capture per row keeps an earlier row's "contour=yes" from satisfying this one.
        test::LogCapture log;
        auto a = make();
        const ParsedData r = one(a, event({ { "forecast", c.forecast } }));
        // A forecast that cannot be read costs only the contour.
        EXPECT_EQ(r.value("event_id").toString(), QStringLiteral("CC.2026")) << c.name;
        if (c.features < 0) {
            EXPECT_FALSE(r.contains("cenc_ir_contour_geojson")) << c.name;
            continue;
        }
        const QVariantMap contour = r.value("cenc_ir_contour_geojson").toMap();
        EXPECT_EQ(contour.value("type").toString(), QStringLiteral("FeatureCollection")) << c.name;
        EXPECT_EQ(contour.value("features").toList().size(), c.features) << c.name;
        EXPECT_TRUE(log.contains(LogLevel::Info, QStringLiteral("contour=yes"))) << c.name;
    }
    test::LogCapture log;
    // Called directly, the decoder reports failure as an empty optional and logs the reason at
    // debug level.
    EXPECT_FALSE(nowquake::decode_forecast(Json("!!!!")));
    EXPECT_TRUE(log.contains(LogLevel::Debug, QStringLiteral("[cenc-ir/nowquake] forecast 解压失败: ")));
}

TEST(NowquakeCencintAdapter, decompressionBombIsRefused)
{
    // A few kilobytes that would expand past the 32 MiB cap, with the size
    // declared in the frame and without it.
    const QByteArray huge = "[" + QByteArray(33 * 1024 * 1024, ' ') + "]";
    // A declared size can be refused before any output is made. Without one, the excess shows only
    // while the data is being expanded, so both routes need a case.
    for (const bool declared : { true, false }) {
        const std::string bomb = forecast_of(huge, declared);
        // The encoded text stays under 100000 characters, so a limit on input length of that order
        // would not catch it.
        EXPECT_LT(bomb.size(), 100000u);
        test::LogCapture log;
        EXPECT_FALSE(nowquake::decode_forecast(Json(bomb))) << declared;
        // The reason is part of the match, because a frame that failed for another cause would
        // also give no result.
        EXPECT_TRUE(log.contains(LogLevel::Debug,
            QStringLiteral("[cenc-ir/nowquake] forecast 解压失败: decompressed size above the limit")))
            << declared;
    }
    // Just under the cap still decodes.
    const QByteArray fits = "[" + QByteArray(31 * 1024 * 1024, ' ') + "]";
    // 31 MiB of spaces between brackets is an empty JSON list, which decodes to a collection with
    // no features. The size is left undeclared so that the counting route is shown to accept it.
    const std::optional<QVariantMap> contour = nowquake::decode_forecast(Json(forecast_of(fits, false)));
    // The assertion stops the test before an empty optional is dereferenced.
    ASSERT_TRUE(contour);
    EXPECT_EQ(contour->value("features").toList().size(), 0);
}

namespace {

// Points the "nowquake" endpoint at a local server, so that fetch_latest_event runs its real
// requests without leaving the machine.
class NowquakeFetchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Listening comes first because the endpoint entry needs the server's port.
        ASSERT_TRUE(m_http.listen());
        test::use_loopback_endpoints({ { QStringLiteral("nowquake"),
            { QStringLiteral("127.0.0.9"), m_http.port(), QStringLiteral("http") } } });
    }
    // The redirect is set outside the fixture and would otherwise outlast the server, which is
    // destroyed after this.
    void TearDown() override { test::reset_endpoints(); }

    static test::HttpResponse body(const Json& doc, int status = 200)
    {
        test::HttpResponse r;
        r.status = status;
        r.body = QByteArray::fromStdString(doc.dump());
        return r;
    }

    // The address must match the host given in the endpoint entry.
    test::FakeHttpServer m_http { QStringLiteral("127.0.0.9") };
    test::LogCapture m_log;
};

}

TEST_F(NowquakeFetchTest, latestEventGoesThroughTheSameIdentity)
{
    Json detail = event();
    // The detail reply carries no type and must still count as an event.
    detail.erase("type");
    // The id is trimmed and then percent-encoded into a single path segment, so " a/b c " is
    // requested as a%2Fb%20c. An unencoded slash would ask for a different path.
    m_http.route(QStringLiteral("/lastid"), { body(j(R"({"eq_id": " a/b c "})")) });
    m_http.route(QStringLiteral("/event/a%2Fb%20c"), { body(detail) });
    auto a = make();
    const std::optional<ParsedData> r = a.fetch_latest_event(5);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value("event_id").toString(), QStringLiteral("CC.2026"));
    // The pushed copy of the same report, and a second fetch, give nothing.
    EXPECT_FALSE(a.parse(event()).isValid());
    EXPECT_FALSE(a.fetch_latest_event(5));
    // The second fetch still asks for the detail; the repeat is recognised only once the event has
    // been read.
    EXPECT_EQ(m_http.hits(QStringLiteral("/event/a%2Fb%20c")), 2);
}

TEST_F(NowquakeFetchTest, fetchesThatGiveNothing)
{
    // A bad status counts even when the body is usable: the 503 reply has an eq_id and the 404
    // reply a full event.
    const struct
    {
        const char* name;
        test::HttpResponse lastid;
        test::HttpResponse detail;
        // A failure at /lastid must end the fetch before the detail is requested.
        bool detail_asked;
        // Where this is null, the row makes no claim about the log.
        const char* line;
    } cases[] = {
        { "no eq_id", body(j(R"({"id": "x"})")), {}, false, "/lastid 无有效 eq_id" },
        { "lastid not a map", body(j(R"(["x"])")), {}, false, "/lastid 无有效 eq_id" },
        { "lastid error status", body(j(R"({"eq_id": "x"})"), 503), {}, false,
            "首连拉取最新烈度速报失败: HTTP 503" },
        { "lastid not JSON", { 200, "<html>" }, {}, false, "首连拉取最新烈度速报失败: " },
        { "detail error status", body(j(R"({"eq_id": "x"})")), body(event(), 404), true,
            "首连拉取最新烈度速报失败: HTTP 404" },
        { "detail not a map", body(j(R"({"eq_id": "x"})")), body(j("[1]")), true, nullptr },
        { "detail of another type", body(j(R"({"eq_id": "x"})")), body(event({ { "type", "heartbeat" } })),
            true, nullptr },
    };
    for (const auto& c : cases) {
        // A server per row starts with no routes and a hit count of zero. Its endpoint entry takes
        // over from the fixture's, and TearDown resets it.
        test::FakeHttpServer http(QStringLiteral("127.0.0.9"));
        ASSERT_TRUE(http.listen());
        test::use_loopback_endpoints({ { QStringLiteral("nowquake"),
            { QStringLiteral("127.0.0.9"), http.port(), QStringLiteral("http") } } });
        http.route(QStringLiteral("/lastid"), { c.lastid });
        // The route is set even for rows that should not reach it, so a stray request would be
        // counted.
        http.route(QStringLiteral("/event/x"), { c.detail });
        // The first two rows expect the same message, so an uncleared log would let the second
        // pass on the first one's line.
        m_log.clear();
        auto a = make();
        EXPECT_FALSE(a.fetch_latest_event(5)) << c.name;
        EXPECT_EQ(http.hits(QStringLiteral("/event/x")), c.detail_asked ? 1 : 0) << c.name;
        if (c.line)
            EXPECT_TRUE(m_log.contains(QStringLiteral("[cenc-ir/nowquake] ") + QString::fromUtf8(c.line)))
                << c.name;
    }
}
