// DuDav earthquake, weather and volcano records: each builder's edge list
// from frames shaped as the service sends them.

#include "adapters/vedad_fixture.h"
#include "support/log_capture.h"

using namespace velmora;
using velmora::test::j;

namespace {

// Feeds JSON frames to the record builders and compares the records they return. Each row of a
// table holds a case name, the frame type that picks the builder, the frame, and the expected part
// of the record; an empty expected text means that no record may come out. The rows go through
// check together with the running fixture, and one frame goes straight to record because its log
// line is what matters. The class adds nothing to VedadFixture and only gives these tests their
// own suite name.
class VedadRecordsTest : public test::VedadFixture
{
};

using Case = test::RecordCase;
using test::check;

}

// Japanese and Korean times are expected in Beijing time: 16:10 in the JMA frame becomes 15:10,
// and 1700000000000 ms, which is 22:13:20 UTC on 14 November, becomes 06:13:20 on the 15th. The
// cwa_eew and cea-pr times stay as sent. Unlike most reports below, a warning is built even
// without place and time, with empty texts in their stead.
TEST_F(VedadRecordsTest, earlyWarnings)
{
    // The three JMA area cases fix an order. A type found in the areas is used first, after
    // skipping the entry 5 and the blank type and trimming " 予報 ". With no typed area, isWarn true
    // gives 警報, and without isWarn the type is null. For the KMA magnitude, zeros and empty text
    // count as missing, so 0, "", 0 and 3.2 give 3.2. An update count of "3" becomes 3, while "x"
    // or no count gives 1.
    const Case cases[] = {
        { "JMA warning with isWarn true and untyped warning areas", "jma_eew",
            R"j({"placeName": "石川県能登地方", "shockTime": "2024-01-01 16:10:00", "magnitude": 7.4, "depth": 10,
                "latitude": 37.5, "longitude": 137.2, "eventId": 20240101161010, "updates": "3", "isWarn": true,
                "isFinal": false, "isCancel": 0, "infoTypeName": "警報", "lgIntensity": " 不明 ",
                "warnArea": [{"Chiiki": "石川県能登"}, {"Chiiki": "富山県東部"}], "maxIntensity": "7"})j",
            R"j({"type": "warning", "shock_time": "2024-01-01 15:10:00", "magnitude": 7.4, "event_id": 20240101161010,
                "updates": 3, "intensity": "7", "organization": "日本气象厅地震预警", "warn_area_type": "警報",
                "isWarn": true, "final": false, "cancel": false, "info_type": "警報", "lg_intensity": null,
                "wolfx_warn_areas": [{"Chiiki": "石川県能登"}, {"Chiiki": "富山県東部"}], "isPLUM": null})j" },
        { "JMA warning areas without isWarn get no area type", "jma_eew",
            R"j({"placeName": "千葉県北西部", "shockTime": "2024-01-01 16:20:00", "warnArea": [{"Chiiki": "千葉県"}],
                "final": 1, "cancel": "", "isPLUM": 1, "lgIntensity": "2"})j",
            R"j({"warn_area_type": null, "final": true, "cancel": false, "isPLUM": true, "lg_intensity": "2",
                "event_id": "", "updates": 1})j" },
        { "JMA area type from the first typed area", "jma_eew",
            R"j({"placeName": "x", "shockTime": "2024-01-01 16:20:00", "isWarn": false,
                "WarnArea": [5, {"type": " "}, {"Type": " 予報 "}]})j",
            R"j({"warn_area_type": "予報"})j" },
        { "KMA warning from epoch milliseconds, Korean place and MMI", "kma_eew",
            R"j({"placeNameKo": "경북 경주시", "originTime": 1700000000000, "magnitude": 0, "ML": "", "Mw": 0, "ms": 3.2,
                "maxMmi": 5, "maxAreasZh": ["庆尚北道"], "infoType": "발표", "id": "k1"})j",
            R"j({"place_name": "경북 경주시", "shock_time": "2023-11-15 06:13:20", "magnitude": 3.2,
                "intensity": "5", "affected_areas": ["庆尚北道"], "info_type": "발표", "event_id": "k1"})j" },
        { "KMA intensity label when MMI is empty text", "kma_eew",
            R"j({"placeName": "경주", "originTime": "unreadable", "maxMmi": "", "maxMmiLabel": "Ⅴ"})j",
            R"j({"shock_time": "", "intensity": "Ⅴ"})j" },
        { "without place and time a warning is still built", "cea",
            R"j({"magnitude": "4.5", "updates": "x"})j",
            R"j({"place_name": "", "shock_time": "", "magnitude": 4.5, "updates": 1, "intensity": ""})j" },
        { "CWA keeps its location description", "cwa_eew",
            R"j({"loc": "花蓮縣近海", "time": "2024-04-03 07:58:09", "locationDesc": "花蓮縣政府南南東方 25.0 公里"})j",
            R"j({"place_name": "花蓮縣近海", "shock_time": "2024-04-03 07:58:09",
                "location_desc": "花蓮縣政府南南東方 25.0 公里"})j" },
        { "provincial warning keeps its province, Beijing time stays", "cea-pr",
            R"j({"epicenter": "云南大理州漾濞县", "shockTime": "2024-01-01 12:00:00", "province": " 云南 ", "updates": 2.0})j",
            R"j({"province": "云南", "shock_time": "2024-01-01 12:00:00", "updates": 2.0})j" },
    };
    // googletest makes one fixture object for the whole test, not one per row, so the rows share
    // it and anything it keeps carries over from row to row.
    for (const Case& c : cases)
        check(*this, c);
    // The capture has to exist before the frame is handed over, or the warning would be logged
    // unseen.
    test::LogCapture log;
    record("sa_eew", j(R"j({"id": 77})j"));
    // The message names the source as sa, without the _eew ending of the frame type, and prints
    // the numeric id 77 as text.
    EXPECT_TRUE(log.contains(LogLevel::Warning,
        QStringLiteral("[VEDAD] 预警缺少 placeName/shockTime: source_type=sa, eventId=77")));
}

// A report without an id gets one joined from source, place, time and, when the frame has them,
// coordinates with four decimals: 30.1 and 104.2 end the id as 30.1000,104.2000. The fallback keys
// follow different rules. For the place, an empty placeName still blocks title, since the key is
// there. For the magnitude, 0 blocks magnitudel but null does not.
TEST_F(VedadRecordsTest, earthquakeReports)
{
    // The raw strings carry the delimiter j because the JSON itself can hold a closing parenthesis
    // followed by a quote, as the CWA loc does, and that pair would end a plain raw string. The
    // CWA place is taken from inside the parentheses with the leading 位於 dropped; a loc that is a
    // number gives 未知地区 even though placeName is set. The JMA report keeps 16:10, whereas the JMA
    // warning above is moved back an hour.
    const Case cases[] = {
        { "report with an id", "cenc",
            R"j({"placeName": "四川成都市", "shockTime": "2024-01-01 12:00:00", "magnitude": 4.2, "depth": 10,
                "latitude": 30.1, "longitude": 104.2, "eventId": " CC1 ", "infoTypeName": "[正式测定]",
                "maxIntensity": 5})j",
            R"j({"type": "report", "place_name": "四川成都市", "event_id": "CC1", "info_type": "[正式测定]",
                "intensity": "5", "organization": "中国地震台网中心自动测定/正式测定", "vedad": true, "nerith": false})j" },
        { "synthesised id with coordinates", "cenc",
            R"j({"placeName": "四川成都市", "shockTime": "2024-01-01 12:00:00", "latitude": 30.1, "longitude": 104.2})j",
            R"j({"event_id": "cenc:四川成都市:2024-01-01 12:00:00:30.1000,104.2000"})j" },
        { "placeName present but empty: title not read, no time, no record", "usgs",
            R"j({"placeName": "", "title": "M 5.0 - Fiji"})j", "" },
        { "title when placeName is absent; createTime when shockTime is absent", "emsc",
            R"j({"title": "CRETE, GREECE", "createTime": "2024-01-01 12:00:00", "magnitudel": 4.5})j",
            R"j({"place_name": "CRETE, GREECE", "shock_time": "2024-01-01 12:00:00", "magnitude": 4.5})j" },
        { "magnitude 0 present: the misspelt key is not read", "bmkg",
            R"j({"placeName": "Jawa", "shockTime": "2024-01-01 12:00:00", "magnitude": 0, "magnitudel": 4.5})j",
            R"j({"magnitude": 0.0})j" },
        { "magnitude null: the misspelt key is read", "bmkg",
            R"j({"placeName": "Jawa", "shockTime": "2024-01-01 12:00:00", "magnitude": null, "magnitudel": "4.5"})j",
            R"j({"magnitude": 4.5})j" },
        { "Hong Kong keeps its region and drops the info type", "hko",
            R"j({"placeName": "广东阳江", "shockTime": "2024-01-01 12:00:00", "region": "广东", "infoTypeName": "x"})j",
            R"j({"region": "广东", "info_type": null})j" },
        { "USGS keeps its URL", "usgs",
            R"j({"placeName": "Fiji", "shockTime": "2024-01-01 12:00:00", "url": "https://example.invalid/e"})j",
            R"j({"url": "https://example.invalid/e", "info_type": null})j" },
        { "CWA place from the parentheses", "cwa",
            R"j({"loc": "花蓮縣政府東南方 20.6 公里 (位於花蓮縣近海)", "shockTime": "2024-01-01 12:00:00"})j",
            R"j({"place_name": "花蓮縣近海"})j" },
        { "CWA place without parentheses", "cwa",
            R"j({"loc": " 臺東縣池上鄉 ", "shockTime": "2024-01-01 12:00:00"})j",
            R"j({"place_name": "臺東縣池上鄉"})j" },
        { "CWA loc that is no text", "cwa",
            R"j({"loc": 5, "placeName": "x", "shockTime": "2024-01-01 12:00:00"})j",
            R"j({"place_name": "未知地区"})j" },
        { "typhoon frames become plain reports", "typhoon",
            R"j({"placeName": "台风“摩羯”", "shockTime": "2024-09-06 16:00:00"})j",
            R"j({"type": "report", "source_type": "vedad_typhoon", "organization": "实时台风"})j" },
        { "JMA report type", "JMA", R"j({"placeName": "能登半島沖", "shockTime": "2024-01-01 16:10:00"})j",
            R"j({"source_type": "jma_eq", "shock_time": "2024-01-01 16:10:00"})j" },
    };
    for (const Case& c : cases)
        check(*this, c);
}

// Four kinds of frame that need more than the plain report keys. Offshore observations are moved
// from 16:30 to 15:30, and a synthesised id is built from the converted time and the finished
// place text, so a change to either changes the id too. A hazard notice without an id uses its
// headline as the id.
TEST_F(VedadRecordsTest, momentTensorsIntensityHazardsAndOffshoreObservations)
{
    // Depth text counts only when it starts with a digit: "10km" gives 10.0, while "about 30"
    // falls back to the default 10.0 and not to 30. The magnitude table goes before the plain
    // magnitude and its zeros are skipped, so Mww 0, Mw 0 and mb 5.1 give 5.1 although magnitude
    // says 6. Tensor components keep their JSON type, 1.5 as a number and "-2" as text, and empty
    // text becomes null.
    const Case cases[] = {
        { "depth text with unit, magnitude from the table", "cmt_usgs",
            R"j({"placeName": " Chile ", "shockTime": "2024-01-01 12:00:00", "depth": "10km",
                "allMagnitudes": {"Mww": 0, "Mw": 0, "mb": 5.1}, "magnitude": 6, "np1": " 10/20/30 ",
                "nodalPlane2": "", "mnn": 1.5, "mee": "", "mdd": "-2"})j",
            R"j({"is_cmt": true, "place_name": "Chile", "depth": 10.0, "magnitude": 5.1, "nodal_plane_1": "10/20/30",
                "nodal_plane_2": null, "mnn": 1.5, "mee": null, "mdd": "-2", "event_id": "cmt_usgs:Chile:2024-01-01 12:00:00"})j" },
        { "depth text not starting with a digit", "cmt_emsc",
            R"j({"title": "Crete", "createTime": "2024-01-01 12:00:00", "depth": "about 30", "magnitude": "5.5"})j",
            R"j({"depth": 10.0, "magnitude": 5.5, "place_name": "Crete"})j" },
        { "numeric depth unchanged, missing depth 10", "cmt_gfz",
            R"j({"placeName": "x", "shockTime": "2024-01-01 12:00:00", "depth": 33.5})j",
            R"j({"depth": 33.5})j" },
        { "missing depth", "cmt_ingv", R"j({"placeName": "x", "shockTime": "2024-01-01 12:00:00"})j",
            R"j({"depth": 10.0, "magnitude": 0.0})j" },
        { "tensor without place or time", "cmt_cenc", R"j({"magnitude": 5})j", "" },
        { "CENC intensity report", "cenc_int",
            R"j({"place": "四川泸定", "originTime": "2022-09-05 12:52:18", "magnitude": 6.8, "maxIntensity": 9,
                "latitude": 29.59, "longitude": 102.08})j",
            R"j({"source_type": "cenc_int", "place_name": "四川泸定", "intensity": "9", "vedad": true,
                "event_id": "cenc_int:四川泸定:2022-09-05 12:52:18:29.5900,102.0800"})j" },
        { "hazard notice", "cheji",
            R"j({"headline": "地质灾害气象风险预警", "publishTime": "2024-07-01T08:00:00+08:00"})j",
            R"j({"place_name": "地质灾害气象风险预警", "shock_time": "2024-07-01 08:00:00", "is_hazard": true,
                "event_id": "地质灾害气象风险预警", "magnitude": 0.0, "depth": 0.0})j" },
        { "hazard notice id", "cheji", R"j({"title": "x", "time": "2024-07-01 08:00:00", "id": 12})j",
            R"j({"event_id": "12"})j" },
        { "offshore observation with a height", "jma_okiai",
            R"j({"placeName": "岩手県沖", "observeTime": "2024-01-01 16:30:00", "height": "0.2m"})j",
            R"j({"place_name": "岩手県沖 观测浪高0.2m", "shock_time": "2024-01-01 15:30:00", "is_tsunami": true,
                "event_id": "jma_okiai:2024-01-01 15:30:00:岩手県沖 观测浪高0.2m"})j" },
        { "offshore observation without a place", "jma_okiai",
            R"j({"maxHeight": "1.0m", "createTime": "2024-01-01 16:30:00", "eventId": "o1"})j",
            R"j({"place_name": "观测浪高1.0m", "event_id": "o1"})j" },
    };
    for (const Case& c : cases)
        check(*this, c);
}

// The headline is split at 发布 into issuer and warning, joined again by a space; the synthesised id
// keeps the unsplit headline and adds the effective time after an underscore. Without that time
// the Macao case expects an empty id. A volcano frame needs some content: an observation alone is
// enough, a report time alone is not.
TEST_F(VedadRecordsTest, weatherAndVolcano)
{
    // The parentheses matter: braces would build a string of two characters instead of 120 times
    // b.
    const std::string exact_text(120, 'b');
    // The run of three spaces collapses to one, leaving 116 + 1 + 84 = 201 characters, which is
    // over the limit of 120.
    const std::string weather_long = "{\"headline\": \"x\", \"description\": \"" + std::string(116, 'a')
        + "   " + std::string(84, 'a') + "\"}";
    const std::string weather_exact = "{\"headline\": \"x\", \"description\": \"" + exact_text + "\"}";
    // The result is 119 characters long, 116 letters and three dots. The blank after the last kept
    // letter must not show up before the dots, which is why the input has its gap just there.
    const std::string long_expected = "{\"description\": \"" + std::string(116, 'a') + "...\"}";
    // A text of exactly 120 characters comes back whole, so the limit is inclusive.
    const std::string exact_expected = "{\"description\": \"" + exact_text + "\"}";
    // The long texts are named locals declared ahead of the table, so the pointers from c_str()
    // stay valid for as long as the rows are used.
    const Case cases[] = {
        { "weather warning", "weatheralarm",
            R"j({"headline": "四川省成都市气象台发布暴雨蓝色预警", "title": "暴雨蓝色预警",
                "effective": "2024-07-01 08:00", "description": "  预计未来\n12小时   有暴雨  ", "type": "11B03"})j",
            R"j({"type": "weather", "place_name": "四川省成都市气象台 暴雨蓝色预警", "title": "四川省成都市气象台 暴雨蓝色预警",
                "shock_time": "2024-07-01 08:00", "description": "预计未来 12小时 有暴雨", "warning_type": "11B03",
                "event_id": "四川省成都市气象台发布暴雨蓝色预警_2024-07-01 08:00", "organization": "气象预警"})j" },
        { "Hong Kong warning", "weatheralarm",
            R"j({"title": "香港天文台发布黄色暴雨警告信号", "effective": "2024-07-01T08:00:00+08:00", "id": "w1"})j",
            R"j({"place_name": "【港澳气象预警】香港天文台 黄色暴雨警告信号", "shock_time": "2024-07-01 08:00:00",
                "event_id": "w1", "warning_type": ""})j" },
        { "Macao warning without 发布", "weatheralarm", R"j({"headline": "澳門 熱帶氣旋信號"})j",
            R"j({"place_name": "【港澳气象预警】澳門 熱帶氣旋信號", "event_id": "", "shock_time": ""})j" },
        { "发布 at the start is not a split", "weatheralarm", R"j({"headline": "发布暴雨预警"})j",
            R"j({"place_name": "发布暴雨预警"})j" },
        { "long description", "weatheralarm", weather_long.c_str(), long_expected.c_str() },
        { "description of exactly 120 characters", "weatheralarm", weather_exact.c_str(),
            exact_expected.c_str() },
        { "volcano", "va",
            R"j({"volcanoName": " 桜島 ", "kindName": "噴火警報", "observation": "噴火が発生", "reportTime":
                "2024-01-01 09:00:00", "id": 5, "latitude": 31.58})j",
            R"j({"type": "volcano", "volcano": "桜島", "title": "噴火警報", "description": "噴火が発生",
                "name": "日本气象厅", "shock_time": "2024-01-01 08:00:00", "place_name": "桜島", "event_id": "5",
                "organization": "日本气象厅火山情报", "magnitude": null, "depth": null})j" },
        { "volcano with only an observation", "va",
            R"j({"observation": "火山性地震が増加", "publishingOffice": "福岡管区気象台"})j",
            R"j({"title": "", "volcano": "", "place_name": "", "name": "福岡管区気象台", "event_id": ""})j" },
        { "volcano with nothing to say", "va", R"j({"reportTime": "2024-01-01 09:00:00"})j", "" },
    };
    for (const Case& c : cases)
        check(*this, c);
}
