// DuDav tsunami records: NMEFC bulletins (headline, organisation, logo and the
// remarks of their web page, fetched from a local server), the overseas
// centres' flat bulletins and JMA warnings.

#include "adapters/vedad_fixture.h"
#include "base/blocking_http.h"
#include "support/fake_http_server.h"
#include "support/feed_env.h"
#include "support/log_capture.h"

using namespace velmora;
using velmora::test::j;

namespace {

// Checks the tsunami records built from three shapes of frame: nested NMEFC bulletins, flat
// overseas bulletins and JMA warnings with a list of areas. NMEFC tests patch a minimal bulletin
// through nmefc and read the record back; the other two use tables run by check. A bulletin that
// names a web page makes the builder fetch it, so those tests point it at a local server or a
// closed loopback port. Remarks are tested twice, through that fetch and directly on lists of text
// nodes. The endpoint table is shared by the whole process, so a test that changes it relies on
// the reset in TearDown.
class VedadTsunamiTest : public test::VedadFixture
{
protected:
    // googletest calls this even when a fatal assertion ended the test early, so the image server
    // set by the logo test does not stay in force for the next one.
    void TearDown() override { test::reset_endpoints(); }

    // An NMEFC bulletin with the given parts merged over a minimal one.
    ParsedData nmefc(const Json& parts)
    {
        // Holds the place and origin time that most cases rely on; with no forecasts or level, the
        // headline is then just the place.
        Json d = j(R"j({"shockInfo": {"placeName": "日本本州东部海域", "shockTime": "2024-01-01 12:00:00",
            "magnitude": 7.5, "latitude": 38.1, "longitude": 142.9}, "id": "T1"})j");
        // The flag true merges nested objects key by key, so a patch of shockInfo.placeName keeps
        // the magnitude and coordinates; without it the whole shockInfo would be replaced. Lists
        // and plain values are still replaced. A patch can't remove a key, so tests of a missing
        // origin time call record directly.
        d.update(parts, true);
        return record("tsunami", d);
    }

    // Builds an answer for the fake server. The content type is a parameter because it helps
    // decide whether a body is read as HTML at all.
    static test::HttpResponse page(
        const QByteArray& html, const QByteArray& type = "text/html; charset=utf-8")
    {
        // Only body and content type are set below; the other members keep their defaults.
        test::HttpResponse r;
        r.body = html;
        r.content_type = type;
        return r;
    }
};

Json forecasts(int n)
{
    // Starting from an explicit array keeps the result a list even for n = 0, where a default Json
    // would be null.
    Json list = Json::array();
    // Counts from 1 so that the names read 省1 to 省n, and a cut after eight areas shows as a list
    // ending in 省8.
    for (int i = 1; i <= n; ++i)
        list.push_back(Json { { "province", "省" + std::to_string(i) } });
    return list;
}

}

// The headline is put together as place, wave height, then areas joined by 、, and a part with no
// data drops out. The organisation is a label or the issuing unit, followed by the bulletin number
// and the level; batch " 2 " gives 第2报, while "0" gives no number.
TEST_F(VedadTsunamiTest, nmefcHeadlineAndOrganisation)
{
    // The parts are a patch for nmefc, not a whole bulletin.
    struct Case
    {
        const char* what;
        Json parts;
        const char* place;
        const char* organization;
    };
    // The height comes from the first forecast that has one, which need not be the first in the
    // list. Text made of digits alone gets 厘米, so "30" reads 30厘米; text that already has 米 or cm
    // is kept, and a JSON number such as 0.5 is shown without a unit. With a height but no area,
    // the headline ends at the full stop. Sections of the wrong type, such as text for
    // warningInfo, count as missing.
    const Case cases[] = {
        { "batch and level", j(R"j({"details": {"batch": " 2 "}, "warningInfo": {"level": "黄色警报"},
            "forecasts": [{"maxWaveHeight": "30", "province": "浙江省", "estimatedArrivalTime": "2024-01-01 18:00"},
                          {"province": " 福建省 "}]})j"),
            "日本本州东部海域。预计浪高约30厘米。浙江省(2024-01-01 18:00)、福建省",
            "自然资源部海啸预警中心 第2报 黄色警报" },
        { "issuing unit in place of the label",
            j(R"j({"warningInfo": {"orgUnit": "国家海洋环境预报中心", "level": "信息"},
            "details": {"batch": "0"}})j"),
            "日本本州东部海域", "国家海洋环境预报中心 信息" },
        { "height as text without a unit",
            j(R"j({"forecasts": [{"forecastArea": "A"}, {"maxWaveHeight": " 50 "}]})j"),
            "日本本州东部海域。预计浪高约50厘米。A", "自然资源部海啸预警中心" },
        { "height with 米 unchanged",
            j(R"j({"forecasts": [{"maxWaveHeight": "0.5米", "forecastPoint": "石浦"}]})j"),
            "日本本州东部海域。预计浪高约0.5米。石浦", "自然资源部海啸预警中心" },
        { "height with cm unchanged", j(R"j({"forecasts": [{"maxWaveHeight": "30cm"}]})j"),
            "日本本州东部海域。预计浪高约30cm。", "自然资源部海啸预警中心" },
        { "a number as height has no unit",
            j(R"j({"forecasts": [{"maxWaveHeight": 0.5, "province": "浙江省"}]})j"),
            "日本本州东部海域。预计浪高约0.5。浙江省", "自然资源部海啸预警中心" },
        { "ten forecasts, eight areas", Json { { "forecasts", forecasts(10) } },
            "日本本州东部海域。省1、省2、省3、省4、省5、省6、省7、省8", "自然资源部海啸预警中心" },
        { "subtitle when the epicentre has no place", j(R"j({"shockInfo": {"shockTime": "2024-01-01 12:00:00",
            "placeName": ""}, "warningInfo": {"subtitle": " 智利中部沿岸 "}})j"),
            "智利中部沿岸", "自然资源部海啸预警中心" },
        { "nothing to name", j(R"j({"shockInfo": {"shockTime": "2024-01-01 12:00:00", "placeName": ""},
            "warningInfo": "not a map", "forecasts": "not a list"})j"),
            "海啸信息", "自然资源部海啸预警中心" },
    };
    for (const Case& c : cases) {
        // Adds the case name to any failure below, which would otherwise show only the shared
        // line.
        SCOPED_TRACE(c.what);
        const ParsedData r = nmefc(c.parts);
        // A fatal check, so an empty record ends the test here instead of adding two misleading
        // text mismatches.
        ASSERT_FALSE(r.isEmpty());
        // The expected texts are UTF-8 literals and have to be decoded as such before they can be
        // compared.
        EXPECT_EQ(r.value("place_name").toString(), QString::fromUtf8(c.place));
        EXPECT_EQ(r.value("organization").toString(), QString::fromUtf8(c.organization));
    }
}

// Covers the keys beyond headline and organisation: trimmed texts, lists and maps passed through,
// and defaults for a bare bulletin.
TEST_F(VedadTsunamiTest, nmefcRecordKeys)
{
    // The empty logoUrl and the absent htmlUrl are deliberate input for the check of absent keys
    // further down.
    const ParsedData r
        = nmefc(j(R"j({"code": "CN2024", "warningInfo": {"title": " 海啸蓝色警报 ", "subtitle": " 副标题 ",
        "level": " 蓝色 "}, "timeInfo": {"alarmDate": " 2024-01-01 12:10:00 ", "updateDate": "2024-01-01 12:20:00"},
        "details": {"maps": {"a": "https://x.invalid/a.png"}, "logoUrl": ""}, "waterLevelMonitoring": [{"s": 1}],
        "forecasts": [{"province": "浙江省"}]})j"));
    // The one level text is expected under two keys. Depth is 0.0 although the bulletin gives
    // none.
    const Json expected = j(R"j({"type": "report", "is_tsunami": true, "source_type": "tsunami",
        "shock_time": "2024-01-01 12:00:00", "magnitude": 7.5, "depth": 0.0, "latitude": 38.1, "event_id": "T1",
        "tsunami_level": "蓝色", "tsunami_warning_level": "蓝色", "tsunami_code": "CN2024",
        "tsunami_warning_title": "海啸蓝色警报", "tsunami_warning_subtitle": "副标题", "tsunami_place": "日本本州东部海域",
        "tsunami_alarm_time": "2024-01-01 12:10:00", "tsunami_update_time": "2024-01-01 12:20:00",
        "tsunami_forecasts": [{"province": "浙江省"}], "tsunami_water_level_monitoring": [{"s": 1}],
        "tsunami_maps": {"a": "https://x.invalid/a.png"}, "vedad": true})j");
    // Walks the expected keys only, so additional keys in the record pass unnoticed; those that
    // must not appear are tested separately.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(variant_to_json(r.value(QString::fromStdString(it.key()))), it.value()) << it.key();
    // contains is needed here because value() of a missing key also reads as empty text and could
    // not tell the two apart.
    for (const char* absent : { "logo_url", "detail_url", "tsunami_remarks" })
        EXPECT_FALSE(r.contains(QString::fromLatin1(absent))) << absent;

    // An empty patch leaves only shockInfo and id, which brings out the defaults.
    const ParsedData bare = nmefc(Json::object());
    EXPECT_EQ(bare.value("tsunami_warning_title").toString(), QStringLiteral("海啸信息"));
    EXPECT_EQ(bare.value("tsunami_code").toString(), QString());
    // Missing maps come out as an empty object, not as null.
    EXPECT_EQ(variant_to_json(bare.value("tsunami_maps")), Json::object());
    // The alarm time stands in for a missing origin time; without either, no record.
    EXPECT_EQ(record("tsunami", j(R"j({"timeInfo": {"alarmDate": "2024-01-01 12:10:00"}, "code": "C9"})j"))
                  .value("event_id")
                  .toString(),
        QStringLiteral("C9"));
    // Goes through record because nmefc would merge its own shockTime back in.
    EXPECT_TRUE(record("tsunami", j(R"j({"shockInfo": {"placeName": "x"}})j")).isEmpty());
}

// A logo address is first resolved against the bulletin page and only then compared with the image
// server's host; the /up/图.png case needs that order, as its host comes from the page. On a match
// the scheme becomes https and the path is percent-encoded as UTF-8.
TEST_F(VedadTsunamiTest, logoUrlsResolvedAndImageServerPathsReencoded)
{
    test::use_loopback_endpoints(
        { { QStringLiteral("nmefc_images"), { QStringLiteral("127.0.0.9"), 8080, "https" } } });
    // The port is not part of the match and stays as given: 8080, none or 1. Query and fragment
    // survive. The second case mixes %E6%B5%B7 with a raw 啸 and expects no double encoding, which
    // would show as %25E6. The last two hosts are not the image server, so scheme and raw
    // characters are left alone.
    const struct
    {
        const char* logo;
        const char* page;
        const char* expected;
    } cases[] = {
        { "http://127.0.0.9:8080/upload/海啸 图.png?x=1#top", "",
            "https://127.0.0.9:8080/upload/%E6%B5%B7%E5%95%B8%20%E5%9B%BE.png?x=1#top" },
        { "http://127.0.0.9/up/%E6%B5%B7啸.png", "", "https://127.0.0.9/up/%E6%B5%B7%E5%95%B8.png" },
        { "/up/图.png", "http://127.0.0.9:1/page/1.html", "https://127.0.0.9:1/up/%E5%9B%BE.png" },
        { "img/logo.png", "http://127.0.0.1:1/a/b.html", "http://127.0.0.1:1/a/img/logo.png" },
        { "http://other.invalid/海啸.png", "", "http://other.invalid/海啸.png" },
    };
    for (const auto& c : cases) {
        // The extra pair of braces makes this an object with one key; an htmlUrl is added only
        // when the case names a page.
        Json details = { { "logoUrl", c.logo } };
        // A page on a closed loopback port: it resolves the logo, its fetch fails at once.
        if (*c.page)
            details["htmlUrl"] = c.page;
        EXPECT_EQ(nmefc(Json { { "details", details } }).value("logo_url").toString(),
            QString::fromUtf8(c.expected))
            << c.logo;
    }
}

// Follows the remarks from bulletin to page to record, and checks that a page that fails costs the
// record only its remarks and leaves a debug line.
TEST_F(VedadTsunamiTest, remarksFromTheBulletinPage)
{
    test::FakeHttpServer server;
    ASSERT_TRUE(server.listen());
    // The marker 备注： also stands in the script and in an HTML comment, and neither may count. The
    // quoted attribute a>b would end the tag too soon for a parser that stops at the first >. The
    // entities &nbsp; and &amp; are decoded, runs of spaces shrink to one, and the 注： line ends
    // the remarks.
    server.route(QStringLiteral("/marked.html"),
        { page("<html><head><title>海啸信息</title><script>var s = '备注：脚本';</script></head><body>"
               "<table><tr><td class=\"a>b\">|| 备注：</td><td>第一行&nbsp;说明</td></tr>"
               "<tr><td>第二行 &amp;  说明</td></tr><!-- 备注: 注释 --><tr><td>注：本信息仅供参考</td></tr>"
               "</table></body></html>") });
    // Has no 备注 marker, so the whole text up to 注: is taken, and no full stop is added.
    server.route(
        QStringLiteral("/plain.html"), { page("<p>预计\n\n到达  时间</p><p>注: 以上</p>", "text/html") });
    // The body contains the marker, yet no remarks may come from it, as it is served as JSON.
    server.route(QStringLiteral("/json"), { page("{\"备注：\": 1}", "application/json") });
    // One byte above the size limit, so the fetch itself must fail and not the parsing.
    server.route(QStringLiteral("/big.html"), { page(QByteArray(kMaxHttpBodyBytes + 1, 'a')) });
    // The length is given because the text holds a NUL byte, at which a plain literal would stop:
    // three characters of 3 bytes, the NUL and x make 11.
    server.route(QStringLiteral("/binary.html"), { page(QByteArray("备注：\0x", 11)) });

    struct Case
    {
        // Built at run time from the server's own address, hence no literal like the other
        // members.
        QString url;
        const char* remarks; // nullptr: none
        const char* log; // a line that says why there are none
    };
    // The order of the rows is also the order of requests compared at the end. The log texts
    // separate a failed fetch from a page that arrived but could not be read as HTML. The file and
    // ftp addresses must be refused before any request is made.
    const Case cases[] = {
        { server.url(QStringLiteral("/marked.html")), "第一行 说明。第二行 & 说明。", nullptr },
        { server.url(QStringLiteral("/plain.html")), "预计 到达 时间", nullptr },
        { server.url(QStringLiteral("/json")), nullptr, "[VEDAD][海啸] 解析 HTML 失败: " },
        { server.url(QStringLiteral("/binary.html")), nullptr, "[VEDAD][海啸] 解析 HTML 失败: " },
        { server.url(QStringLiteral("/big.html")), nullptr, "[VEDAD][海啸] 拉取 htmlUrl 失败: " },
        { server.url(QStringLiteral("/missing.html")), nullptr, "[VEDAD][海啸] 拉取 htmlUrl 失败: " },
        { QStringLiteral("file:///etc/hostname"), nullptr,
            "[VEDAD][海啸] 拉取 htmlUrl 失败: file:///etc/hostname..." },
        { QStringLiteral("ftp://127.0.0.1/remarks.html"), nullptr, "[VEDAD][海啸] 拉取 htmlUrl 失败: " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        test::LogCapture log;
        // The blanks around the address test trimming, since detail_url is compared with the bare
        // address.
        const ParsedData r
            = nmefc(Json { { "details", { { "htmlUrl", " " + c.url.toStdString() + " " } } } });
        ASSERT_FALSE(r.isEmpty()) << "the record comes whatever the page does";
        EXPECT_EQ(r.value("detail_url").toString(), c.url);
        if (c.remarks) {
            EXPECT_EQ(r.value("tsunami_remarks").toString(), QString::fromUtf8(c.remarks));
        } else {
            EXPECT_FALSE(r.contains(QStringLiteral("tsunami_remarks")));
            // The capture is created anew for each row, so a line logged by an earlier page can't
            // satisfy this check.
            EXPECT_TRUE(log.contains(LogLevel::Debug, QString::fromUtf8(c.log)))
                << log.lines().join('\n').toStdString();
        }
    }
    // Only the http pages were asked for, each once, as a browser would.
    QStringList paths;
    // The server has recorded all rows by now, so this runs once after the loop.
    for (const test::HttpRequest& request : server.requests()) {
        paths << request.path;
        EXPECT_EQ(request.headers.value("user-agent"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36");
    }
    // Comparing the whole list catches a repeated request after a failure as well as a missing
    // one.
    EXPECT_EQ(paths,
        (QStringList {
            "/marked.html", "/plain.html", "/json", "/binary.html", "/big.html", "/missing.html" }));
}

// Tests the text rules without HTML or network. Nodes before the 备注 marker are dropped, later ones
// each get a full stop, and text behind the marker in the same node counts as the first line. 备注:
// itself ends in the stop mark 注:, so the marker must not be taken for the end. Both colon forms,
// : and ：, occur in the cases.
TEST_F(VedadTsunamiTest, remarksTextRules)
{
    const struct
    {
        QStringList nodes;
        const char* remarks;
    } cases[] = {
        { { "标题", "备注:", "第一行", "第二行", "注:尾注" }, "第一行。第二行。" },
        { { "|| 备注:a", "b  c" }, "a。b c" },
        { { "备注：" }, "" },
        { { "无标记", "注：以下略" }, "无标记" },
        { {}, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(tsunami_remarks_from_text(c.nodes), QString::fromUtf8(c.remarks))
            << c.nodes.join('|').toStdString();
    // An empty address gives empty remarks.
    EXPECT_EQ(fetch_tsunami_remarks(QString()), QString());
}

// Flat bulletins share one layout, and the frame type selects the centre's label. The origin time
// falls back to issueTime; with neither there is no record.
TEST_F(VedadTsunamiTest, overseasBulletins)
{
    // Level words are matched regardless of case, outer blanks and underscores, so " info_rmation
    // " becomes 信息, while an unknown word is kept as sent. A missing place is replaced by the
    // level, and without a level by 海啸信息. An update count of 0, as number or text, adds no
    // bulletin number.
    const test::RecordCase cases[] = {
        { "PTWC warning", "ptwc",
            R"j({"shockTime": "2024-01-01 12:00:00", "issueTime": " 2024-01-01 12:05:00 ", "level": "WARNING",
                "headline": "  TSUNAMI\n THREAT  MESSAGE ", "description": "a\n\nb", "instruction": " c ",
                "placeName": "off the coast of Chile", "updates": 3, "eventId": " P1 ", "magType": " Mwp ",
                "bulletinType": " Threat ", "maps": {"m": 1}, "capUrl": " https://c.invalid/x.cap ",
                "bulletinUrl": "", "detailUrl": "https://d.invalid/"})j",
            R"j({"organization": "太平洋海啸预警中心 (PTWC) 第3报 警报", "tsunami_level": "警报", "tsunami_level_raw": "WARNING",
                "tsunami_headline": "TSUNAMI THREAT MESSAGE", "tsunami_description": "a b", "tsunami_instruction": "c",
                "place_name": "coast of Chile", "event_id": "P1", "tsunami_mag_type": "Mwp", "tsunami_bulletin_type": "Threat",
                "tsunami_issue_time": "2024-01-01 12:05:00", "tsunami_maps": {"m": 1}, "cap_url": "https://c.invalid/x.cap",
                "bulletin_url": null, "detail_url": "https://d.invalid/", "is_tsunami": true, "type": "report"})j" },
        { "unknown level word", "ntwc",
            R"j({"issueTime": "2024-01-01 12:05:00", "level": "Tsunami-Warning", "title": "Bulletin", "updates": "0",
                "placeName": "Near Islands, Aleutian Islands.", "id": 9})j",
            R"j({"tsunami_level": "Tsunami-Warning", "organization": "美国国家海啸预警中心 (NTWC) Tsunami-Warning",
                "tsunami_headline": "Bulletin", "place_name": "Islands, Aleutian Islands", "event_id": "9",
                "shock_time": "2024-01-01 12:05:00", "tsunami_maps": {}})j" },
        { "cancellation", "incois",
            R"j({"shockTime": "2024-01-01 12:00:00", "level": "Cancellation", "placeName": "offshore of"})j",
            R"j({"tsunami_level": "解除", "place_name": "of", "tsunami_issue_time": "",
                "organization": "印度海啸早期预警中心 (INCOIS) 解除"})j" },
        { "information", "cat_tsunami",
            R"j({"shockTime": "2024-01-01 12:00:00", "level": " info_rmation ", "updates": 0})j",
            R"j({"tsunami_level": "信息", "place_name": "信息", "organization": "墨西哥海啸预警中心 (CAT) 信息"})j" },
        { "no level", "cwa_tsunami", R"j({"shockTime": "2024-01-01 12:00:00"})j",
            R"j({"tsunami_level": "", "place_name": "海啸信息", "organization": "台湾气象署海啸信息"})j" },
        { "without a time", "ptwc", R"j({"level": "WARNING", "placeName": "Chile"})j", "" },
    };
    for (const test::RecordCase& c : cases)
        test::check(*this, c);
}

// The creation time is required and is moved from Japanese to Beijing time, 16:22 to 15:22.
// Arrival times in the headline move likewise, 14:30 to 13:30, but the tsunami_areas list keeps
// them as sent.
TEST_F(VedadTsunamiTest, jmaWarnings)
{
    // The first case puts the weaker 津波注意報 ahead of 津波警報 to show that rank decides and not
    // position; the height shown is then the 3m of the leading area, not the 1 of the first. The
    // entry 7 is dropped as it is no object. Without an arrival time the condition text takes its
    // place, and an unreadable time is shown unchanged. If no level is known, the organisation
    // ends in the information type.
    const test::RecordCase cases[] = {
        { "highest kind leads, its height shown", "jma_tsunami",
            R"j({"createTime": "2024-01-01 16:22:00", "updates": 2, "id": " J1 ", "headline": " 津波警報を発表 ",
                "areas": [{"kind": "津波注意報", "name": "岩手県", "maxHeight": 1, "arrivalTime": "2024-01-01 14:30:00"},
                          {"kind": "津波警報", "name": "宮城県", "maxHeightDesc": "3m", "condition": "第1波到達"}, 7]})j",
            R"j({"place_name": "海啸警报 预计浪高约3m。岩手県(13:30)、宮城県(第1波到達)", "tsunami_level": "海啸警报",
                "organization": "日本气象厅海啸预警 第2报 海啸警报", "shock_time": "2024-01-01 15:22:00", "event_id": "J1",
                "tsunami_headline": "津波警報を発表", "tsunami_cancel": false, "magnitude": 0.0,
                "tsunami_areas": [{"arrivalTime": "2024-01-01 14:30:00", "kind": "津波注意報", "maxHeight": 1, "name": "岩手県"},
                                  {"condition": "第1波到達", "kind": "津波警報", "maxHeightDesc": "3m", "name": "宮城県"}]})j" },
        { "cancellation by information type", "jma_tsunami",
            R"j({"createTime": "2024-01-01 16:22:00", "infoTypeName": "取消", "updates": "0",
                "areas": [{"kind": "津波注意報", "name": "石川県"}]})j",
            R"j({"tsunami_level": "解除", "tsunami_cancel": true, "place_name": "解除 石川県",
                "organization": "日本气象厅海啸预警 解除", "tsunami_info_type": "取消"})j" },
        { "unknown kinds: the first area's kind as sent", "jma_tsunami",
            R"j({"createTime": "2024-01-01 16:22:00", "areas": [{"kind": " 若干の海面変動 ", "name": "A", "maxHeight": "0.2ｍ"},
                {"kind": "other", "name": "B", "arrivalTime": "unreadable"}]})j",
            R"j({"tsunami_level": "若干の海面変動", "place_name": "若干の海面変動 预计浪高约0.2ｍ。A、B(unreadable)"})j" },
        { "no areas: the headline, then the title", "jma_tsunami",
            R"j({"createTime": "2024-01-01 16:22:00", "title": " 津波情報 ", "infoTypeName": "発表", "cancel": 0})j",
            R"j({"place_name": "津波情報", "tsunami_level": "", "organization": "日本气象厅海啸预警 発表",
                "tsunami_title": "津波情報", "tsunami_areas": []})j" },
        { "without its creation time", "jma_tsunami", R"j({"areas": [{"kind": "津波警報", "name": "A"}]})j",
            "" },
    };
    for (const test::RecordCase& c : cases)
        test::check(*this, c);
}
