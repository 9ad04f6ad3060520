// The DuDav aggregate link: the source-name table, the frame rules (member
// spelling, gating, drills, arrays) and the failures that must drop a frame
// with a log line instead of a record.

#include "adapters/vedad_fixture.h"
#include "data_sources/ws_url_rules.h"
#include "support/log_capture.h"

using namespace velmora;
using velmora::test::j;

namespace {

// Adds nothing of its own. The adapter, the config and the helpers record, set_switch and make
// used below come from the base fixture.
class VedadAdapterTest : public test::VedadFixture
{
};

// One map that every builder can make a record of.
Json any_kind_data()
{
    // Carries the members of several record kinds at once: flat quake fields, a weather headline,
    // a volcano name and a nested shockInfo. The same map can then be sent under any source name,
    // so a missing record points to the name or its switch and not to the data.
    return j(R"j({"placeName": "四川成都市", "shockTime": "2024-01-01 12:00:00",
        "createTime": "2024-01-01 12:00:00", "headline": "成都市气象台发布暴雨蓝色预警",
        "volcanoName": "桜島", "shockInfo": {"placeName": "日本本州东部海域", "shockTime": "2024-01-01 12:00:00"}})j");
}

// One source name of the feed with everything its record and its switch must show.
struct NameRow
{
    const char* name;
    // Becomes the record's source_type and is the key for set_switch. It can differ from the
    // feed's name in a misleading way: the feed's jma_eew is jma here, while the feed's jma is
    // jma_eq. Two names can also share one type, as cea-pr and cea_pr do.
    const char* internal;
    // Cannot be derived from the internal type by adding a prefix: jma_eq goes with
    // vedad_parse_jma, and cwa-eew with vedad_parse_cwa_eew.
    const char* parse_switch;
    const char* record_type;
    // Compared as a prefix, so the adapter may append details after this text.
    const char* organization;
};

// Needs a row for every entry of VEDAD_SOURCE_TO_INTERNAL, because the first test compares the two
// sizes. all_switches walks this table as well, so a source without a row would keep its switch
// when the others change.
const NameRow kNames[] = {
    { "jma_eew", "jma", "vedad_parse_jma_eew", "warning", "日本气象厅地震预警" },
    { "jma", "jma_eq", "vedad_parse_jma", "report", "日本气象厅地震情报" },
    { "cwa_eew", "cwa-eew", "vedad_parse_cwa_eew", "warning", "台湾中央气象署地震预警" },
    { "sa_eew", "sa", "vedad_parse_sa_eew", "warning", "美国ShakeAlert地震预警" },
    { "kma_eew", "kma-eew", "vedad_parse_kma_eew", "warning", "韩国气象厅地震预警" },
    { "cea", "cea", "vedad_parse_cea", "warning", "中国地震预警网" },
    { "cea-pr", "cea-pr", "vedad_parse_cea_pr", "warning", "中国地震预警网-省级预警" },
    { "cea_pr", "cea-pr", "vedad_parse_cea_pr", "warning", "中国地震预警网-省级预警" },
    { "cenc", "cenc", "vedad_parse_cenc", "report", "中国地震台网中心自动测定/正式测定" },
    { "cwa", "cwa", "vedad_parse_cwa", "report", "台湾中央气象署" },
    { "hko", "hko", "vedad_parse_hko", "report", "香港天文台" },
    { "usgs", "usgs", "vedad_parse_usgs", "report", "美国地质调查局" },
    { "emsc", "emsc", "vedad_parse_emsc", "report", "欧洲地中海地震中心" },
    { "bcsf", "bcsf", "vedad_parse_bcsf", "report", "法国中央地震研究所" },
    { "gfz", "gfz", "vedad_parse_gfz", "report", "德国地学研究中心" },
    { "usp", "usp", "vedad_parse_usp", "report", "巴西圣保罗大学" },
    { "kma", "kma", "vedad_parse_kma", "report", "韩国气象厅" },
    { "bmkg", "bmkg", "vedad_parse_bmkg", "report", "印尼气象气候和地球物理局" },
    { "geonet", "geonet", "vedad_parse_geonet", "report", "新西兰 GeoNet" },
    { "tmd", "tmd", "vedad_parse_tmd", "report", "泰国地震局" },
    { "ingv", "ingv", "vedad_parse_ingv", "report", "意大利国家地球物理与火山学研究所" },
    { "mmd", "mmd", "vedad_parse_mmd", "report", "马来西亚气象局" },
    { "phivolcs", "phivolcs", "vedad_parse_phivolcs", "report", "菲律宾火山与地震研究所" },
    { "sgc", "sgc", "vedad_parse_sgc", "report", "哥伦比亚地质服务局" },
    { "ga", "ga", "vedad_parse_ga", "report", "澳大利亚地质局" },
    { "cenais", "cenais", "vedad_parse_cenais", "report", "古巴国家地震研究中心" },
    { "gsras", "gsras", "vedad_parse_gsras", "report", "俄罗斯地球物理局" },
    { "bgs", "bgs", "vedad_parse_bgs", "report", "英国地质调查局" },
    { "ipma", "ipma", "vedad_parse_ipma", "report", "葡萄牙气象局" },
    { "ssn", "ssn", "vedad_parse_ssn", "report", "墨西哥国家地震服务" },
    { "afad", "afad", "vedad_parse_afad", "report", "土耳其灾害和应急管理总局" },
    { "sed", "sed", "vedad_parse_sed", "report", "瑞士地震服务中心" },
    { "noa", "noa", "vedad_parse_noa", "report", "希腊国家天文台" },
    { "scsn", "scsn", "vedad_parse_scsn", "report", "南加州地震数据中心" },
    { "iag", "iag", "vedad_parse_iag", "report", "阿根廷国家地震研究所" },
    { "igp", "igp", "vedad_parse_igp", "report", "秘鲁地质矿产与金属研究所" },
    { "nepal", "nepal", "vedad_parse_nepal", "report", "尼泊尔地震局" },
    { "typhoon", "vedad_typhoon", "vedad_parse_typhoon", "report", "实时台风" },
    { "tsunami", "tsunami", "vedad_parse_tsunami", "report", "自然资源部海啸预警中心" },
    { "ntwc", "ntwc", "vedad_parse_ntwc", "report", "美国国家海啸预警中心 (NTWC)" },
    { "ptwc", "ptwc", "vedad_parse_ptwc", "report", "太平洋海啸预警中心 (PTWC)" },
    { "incois", "incois", "vedad_parse_incois", "report", "印度海啸早期预警中心 (INCOIS)" },
    { "cat_tsunami", "cat_tsunami", "vedad_parse_cat_tsunami", "report", "墨西哥海啸预警中心 (CAT)" },
    { "cwa_tsunami", "cwa_tsunami", "vedad_parse_cwa_tsunami", "report", "台湾气象署海啸信息" },
    { "jma_tsunami", "jma_tsunami", "vedad_parse_jma_tsunami", "report", "日本气象厅海啸预警" },
    { "weatheralarm", "weatheralarm", "vedad_parse_weatheralarm", "weather", "气象预警" },
    { "va", "jma_volcano", "vedad_parse_jma_volcano", "volcano", "日本气象厅火山情报" },
    { "early_est", "early_est", "vedad_parse_early_est", "warning", "Early-est" },
    { "cmt_usgs", "cmt_usgs", "vedad_parse_cmt_usgs", "report", "USGS 矩心矩张量解" },
    { "cmt_emsc", "cmt_emsc", "vedad_parse_cmt_emsc", "report", "EMSC 矩心矩张量解" },
    { "cmt_cenc", "cmt_cenc", "vedad_parse_cmt_cenc", "report", "中国地震台网中心矩心矩张量解" },
    { "cmt_ingv", "cmt_ingv", "vedad_parse_cmt_ingv", "report", "INGV 矩心矩张量解" },
    { "cmt_gfz", "cmt_gfz", "vedad_parse_cmt_gfz", "report", "GFZ 矩心矩张量解" },
    { "cenc_int", "cenc_int", "vedad_parse_cenc_int", "report", "中国地震台网中心地震烈度速报" },
    { "funvisis", "funvisis", "vedad_parse_funvisis", "report", "委内瑞拉地震研究中心" },
    { "cheji", "cheji", "vedad_parse_cheji", "report", "自然资源部自然灾害风险预警中心" },
    { "nea", "nea", "vedad_parse_nea", "report", "新加坡国家环境局" },
    { "jma_okiai", "jma_okiai", "vedad_parse_jma_okiai", "report", "日本气象厅冲合海啸观测" },
    { "beijing", "beijing", "vedad_parse_beijing", "report", "北京地震局" },
    { "yunnan", "yunnan", "vedad_parse_yunnan", "report", "云南地震局" },
    { "ningxia", "ningxia", "vedad_parse_ningxia", "report", "宁夏地震局" },
};

// Works on internal types, so cea-pr is set twice, to the same value, because two names lead to
// it.
void all_switches(test::VedadFixture& f, bool on)
{
    for (const NameRow& row : kNames)
        f.set_switch(QString::fromLatin1(row.internal), on);
}

}

// For each row the test first checks the name lookup and the record, then the switch from both
// sides: its own off with the rest on, and its own on with the rest off. The second half would
// expose a source tied to another one's switch.
TEST_F(VedadAdapterTest, everySourceNameGivesItsTypeAndOnlyItsOwnSwitchDropsIt)
{
    // Catches a name added to the adapter's table but not to kNames, which the loop below could
    // not notice.
    ASSERT_EQ(VEDAD_SOURCE_TO_INTERNAL().size(), int(std::size(kNames)));
    const Json data = any_kind_data();
    for (const NameRow& row : kNames) {
        SCOPED_TRACE(row.name);
        const QString internal = QString::fromLatin1(row.internal);
        // The upper-cased name has to resolve too, so the lookup must ignore case.
        EXPECT_EQ(resolve_vedad_internal_source(QString::fromLatin1(row.name).toUpper()), internal);
        // value_or turns a type without a switch into an empty string, which then fails as an
        // ordinary comparison.
        EXPECT_EQ(
            source_types::vedad_switch(internal).value_or(QString()), QString::fromLatin1(row.parse_switch));

        const ParsedData r = record(row.name, data);
        ASSERT_FALSE(r.isEmpty());
        EXPECT_EQ(r.value("source_type").toString(), internal);
        EXPECT_EQ(r.value("type").toString(), QString::fromLatin1(row.record_type));
        EXPECT_TRUE(r.value("organization").toString().startsWith(QString::fromUtf8(row.organization)))
            << r.value("organization").toString().toStdString();
        EXPECT_TRUE(r.value("vedad").toBool());
        // An absent key also reads as false, so the record may leave this flag out.
        EXPECT_FALSE(r.value("nerith").toBool());

        set_switch(internal, false);
        EXPECT_TRUE(record(row.name, data).isEmpty()) << "its own switch";
        all_switches(*this, false);
        set_switch(internal, true);
        EXPECT_FALSE(record(row.name, data).isEmpty()) << "other switches";
        // Puts all switches back on, because the next row's first record call needs its own switch
        // on.
        all_switches(*this, true);
    }
}

TEST_F(VedadAdapterTest, memberNamesAnyCaseFirstSpellingCounts)
{
    const char* place = R"j({"placeName": "花蓮縣近海", "shockTime": "2024-01-01 12:00:00"})j";
    struct Case
    {
        Json frame;
        // A refused frame gives an invalid value, whose toMap is empty and whose source_type
        // therefore reads as "", so one comparison serves both outcomes.
        const char* internal; // "" for no record
    };
    // With both Source and source present, Source decides, so that frame is cenc and not usgs. An
    // empty outer source lets the one inside Data step in. Auth_OK and heartbeat frames give
    // nothing even when they carry a source and data. Data that is null, empty, text or missing
    // gives nothing either.
    const Case cases[] = {
        { Json { { "SOURCE", "CWA-EEW" }, { "data", j(place) } }, "cwa-eew" },
        { Json { { "Source", " Cea_PR " }, { "DATA", j(place) } }, "cea-pr" },
        { Json { { "source", "cea-pr" }, { "Data", j(place) } }, "cea-pr" },
        { j(R"j({"Source": "cenc", "source": "usgs", "Data": {"placeName": "x", "shockTime": "2024-01-01 12:00:00"}})j"),
            "cenc" },
        { j(R"j({"source": "", "Data": {"source": "USGS", "placeName": "x", "shockTime": "2024-01-01 12:00:00"}})j"),
            "usgs" },
        { j(R"j({"Type": "Auth_OK", "source": "cenc", "Data": {"placeName": "x", "shockTime": "2024-01-01"}})j"),
            "" },
        { j(R"j({"type": "heartbeat", "source": "cenc", "Data": {"placeName": "x"}})j"), "" },
        { j(R"j({"source": "cenc", "Data": null})j"), "" },
        { j(R"j({"source": "cenc", "Data": {}})j"), "" },
        { j(R"j({"source": "cenc", "Data": "text"})j"), "" },
        { j(R"j({"source": "cenc"})j"), "" },
    };
    for (const Case& c : cases) {
        const ParsedData r = m_adapter->parse(c.frame).toMap();
        EXPECT_EQ(r.value("source_type").toString(), QString::fromLatin1(c.internal)) << c.frame.dump();
    }
}

TEST_F(VedadAdapterTest, endpointSuppliesAMissingSourceName)
{
    // Has no source in the frame or inside Data, so the adapter's URL is the one place left to
    // take it from.
    const Json frame = j(R"j({"Data": {"placeName": "四川", "shockTime": "2024-01-01 12:00:00"}})j");
    const struct
    {
        // Goes into the URL as the last path part. "CEA-PR" and "cea_pr/" must lead to the same
        // type, while "all" names no single source and leaves the frame without a record.
        const char* path;
        const char* internal;
    } cases[] = { { "cenc", "cenc" }, { "cea", "cea" }, { "cea_pr/", "cea-pr" }, { "CEA-PR", "cea-pr" },
        { "all", "" } };
    for (const auto& c : cases) {
        // The query is added so that the test also shows it does not end up in the endpoint name.
        const auto adapter = make(vedad_ws_url(QString::fromLatin1(c.path)) + QStringLiteral("?token=t"));
        EXPECT_EQ(
            adapter->parse(frame).toMap().value("source_type").toString(), QString::fromLatin1(c.internal))
            << c.path;
    }
    // endpoint() drops the trailing slash but keeps the underscore; the step to the internal name
    // cea-pr happens when a frame is parsed.
    EXPECT_EQ(make(vedad_ws_url(QStringLiteral("cea_pr/")))->endpoint(), QStringLiteral("cea_pr"));
    // A URL without a path counts as the link for all sources.
    EXPECT_EQ(make(QStringLiteral("wss://host.invalid/"))->endpoint(), QStringLiteral("all"));
}

TEST_F(VedadAdapterTest, droppedFramesSayWhy)
{
    // Complete enough for a quake record, so the frames that carry it are dropped for their source
    // alone.
    const Json data = j(R"j({"placeName": "Yukon", "shockTime": "2024-01-01 12:00:00"})j");
    struct Case
    {
        Json frame;
        // Part of the check: an unknown source is logged at Info, while the other drops in the
        // table are logged at Debug.
        LogLevel level;
        const char* line;
    };
    // The last four rows mark a drill in four ways: a tag inside infoTypeName, a padded upper-case
    // Y, the number 1.0 and a messageType of DRILL. Each must be recognised. The log line gives
    // the feed's name with the internal type in brackets, so jma_eew appears as jma_eew(jma).
    const Case cases[] = {
        { Json { { "source", "nrcan" }, { "Data", data } }, LogLevel::Debug,
            "[VEDAD] source=nrcan 已下线/跳过，忽略" },
        { Json { { "source", "abc" }, { "Data", data } }, LogLevel::Info,
            "[VEDAD] 未支持的 source=abc，跳过" },
        { Json { { "Data", data } }, LogLevel::Debug, "[VEDAD] 无法识别 source，跳过" },
        { Json { { "source", "usgs" },
              { "Data", j(R"j({"placeName": "x", "infoTypeName": "【训练】自动测定"})j") } },
            LogLevel::Debug, "[VEDAD] 训练报跳过: source=usgs(usgs)" },
        { Json { { "source", "jma_eew" }, { "Data", j(R"j({"placeName": "x", "isDrill": " Y "})j") } },
            LogLevel::Debug, "[VEDAD] 训练报跳过: source=jma_eew(jma)" },
        { Json { { "source", "cenc" }, { "Data", j(R"j({"placeName": "x", "isTraining": 1.0})j") } },
            LogLevel::Debug, "[VEDAD] 训练报跳过: source=cenc(cenc)" },
        { Json { { "source", "cenc" }, { "Data", j(R"j({"placeName": "x", "messageType": "DRILL"})j") } },
            LogLevel::Debug, "[VEDAD] 训练报跳过: source=cenc(cenc)" },
    };
    for (const Case& c : cases) {
        // A new capture for each row, so a line logged for an earlier row cannot satisfy this one.
        test::LogCapture log;
        EXPECT_FALSE(m_adapter->parse(c.frame).isValid()) << c.line;
        EXPECT_TRUE(log.contains(c.level, QString::fromUtf8(c.line))) << c.line << "\n"
                                                                      << log.lines().join('\n').toStdString();
    }
    // A retired source is dropped by name whatever the switches say.
    all_switches(*this, false);
    test::LogCapture log;
    EXPECT_FALSE(m_adapter->parse(Json { { "source", "NRCAN" }, { "Data", data } }).isValid());
    // With every switch off, the message still speaks of a retired source and not of an unticked
    // one, so the name is checked before the switches.
    EXPECT_TRUE(log.contains(QStringLiteral("已下线")));
    // Turning on a single other source shows that cenc is judged by its own switch; the log line
    // must say it is not ticked.
    set_switch(QStringLiteral("usgs"), true);
    EXPECT_FALSE(m_adapter->parse(Json { { "source", "cenc" }, { "Data", data } }).isValid());
    EXPECT_TRUE(log.contains(LogLevel::Debug, QStringLiteral("[VEDAD] source=cenc(cenc) 未勾选解析，跳过")));
}

// The adapter object stays the same throughout, so the config is consulted on each parse and not
// just when the link is created.
TEST_F(VedadAdapterTest, providerAndMasterSwitchSilenceAnOpenLink)
{
    const Json frame
        = j(R"j({"source": "cenc", "Data": {"placeName": "四川", "shockTime": "2024-01-01 12:00:00"}})j");
    // Shows that the frame gives a record under the starting config; without this the later checks
    // could pass for an unrelated reason.
    ASSERT_TRUE(m_adapter->parse(frame).isValid());
    m_config->set_source_enabled(VEDAD_MASTER_KEY, false);
    EXPECT_FALSE(m_adapter->parse(frame).isValid());
    // The master switch has to be on again before the provider changes, so that the provider alone
    // explains the next refusal.
    m_config->set_source_enabled(VEDAD_MASTER_KEY, true);
    m_config->set_data_provider(DATA_PROVIDER_NERITH);
    EXPECT_FALSE(m_adapter->parse(frame).isValid());
    EXPECT_TRUE(m_adapter->parse_all_sources(Json::array({ frame })).isEmpty());
}

TEST_F(VedadAdapterTest, firstConnectArray)
{
    // Leaves two of the six entries: the heartbeat, the number 5 and both usgs frames drop out,
    // and emsc and cenc remain. The dropped entries come first, so the first record is not the
    // first element.
    set_switch(QStringLiteral("usgs"), false);
    const Json array = j(R"j([
        {"type": "heartbeat"},
        {"source": "usgs", "Data": {"placeName": "Fiji Islands", "shockTime": "2024-01-01 12:00:00"}},
        5,
        {"source": "usgs", "Data": {"placeName": "Fiji Islands", "shockTime": "2024-01-01 12:00:00"}},
        {"source": "emsc", "Data": {"placeName": "Fiji Islands", "shockTime": "2024-01-01 12:00:00"}},
        {"source": "cenc", "Data": {"placeName": "四川", "shockTime": "2024-01-01 13:00:00"}}
    ])j");
    test::LogCapture log;
    const ParsedDataList records = m_adapter->parse_all_sources(array);
    // ASSERT, because records[0] is read below and must exist.
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].value("source_type").toString(), QStringLiteral("emsc"));
    EXPECT_TRUE(log.contains(LogLevel::Info, QStringLiteral("[VEDAD] 首连数组解析出 2 条")));
    // parse of an array gives its first record; the text form decodes the same.
    EXPECT_EQ(m_adapter->parse(array).toMap().value("source_type").toString(), QStringLiteral("emsc"));
    // Passes the array as text this time, which has to be decoded to the same two records.
    EXPECT_EQ(m_adapter->parse_all_sources(Json(array.dump())).size(), 2);
    EXPECT_EQ(
        m_adapter->parse(Json(array.dump())).toMap().value("source_type").toString(), QStringLiteral("emsc"));
    // A synthesised id leaves out coordinates at 0,0.
    EXPECT_EQ(
        records[0].value("event_id").toString(), QStringLiteral("emsc:Fiji Islands:2024-01-01 12:00:00"));
    // array[5] is the cenc frame as a single object; it is handled like a list of one.
    EXPECT_EQ(m_adapter->parse_all_sources(array[5]).size(), 1);
    EXPECT_TRUE(m_adapter->parse_all_sources(Json(5)).isEmpty());
}

TEST_F(VedadAdapterTest, unreadableInputLogsAndGivesNothing)
{
    // allMagnitudes holds text where the moment tensor record needs structured data. The frame is
    // valid JSON and names a known source, so the failure comes while the record is being built.
    const Json bad_tensor
        = j(R"j({"source": "cmt_usgs", "Data": {"placeName": "Chile", "shockTime": "2024-01-01 12:00:00",
        "allMagnitudes": "Mw 7.1"}})j");
    // A number stands where the tsunami title should be text, which makes a second builder fail in
    // the same way.
    const Json bad_title
        = j(R"j({"source": "tsunami", "Data": {"shockInfo": {"shockTime": "2024-01-01 12:00:00"},
        "warningInfo": {"title": 5}}})j");
    const Json good
        = j(R"j({"source": "cenc", "Data": {"placeName": "四川", "shockTime": "2024-01-01 12:00:00"}})j");
    for (const Json& frame : { bad_tensor, bad_title }) {
        test::LogCapture log;
        EXPECT_FALSE(m_adapter->parse(frame).isValid());
        EXPECT_TRUE(log.contains(LogLevel::Error, QStringLiteral("[VEDAD] parse 失败: "))) << frame.dump();
        // One unreadable frame empties the whole first-connect array.
        EXPECT_TRUE(m_adapter->parse_all_sources(Json::array({ good, frame })).isEmpty());
        EXPECT_TRUE(log.contains(LogLevel::Error, QStringLiteral("[VEDAD] parse_all_sources 失败: ")));
    }
    // The level depends on the entry point: undecodable text is a Debug line from parse but an
    // Error line from parse_all_sources.
    test::LogCapture log;
    EXPECT_FALSE(m_adapter->parse(Json("{not json")).isValid());
    EXPECT_TRUE(log.contains(LogLevel::Debug, QStringLiteral("[VEDAD] 非 JSON 字符串，跳过")));
    EXPECT_TRUE(m_adapter->parse_all_sources(Json("[{")).isEmpty());
    EXPECT_TRUE(log.contains(LogLevel::Error, QStringLiteral("[VEDAD] parse_all_sources 失败: ")));
    EXPECT_FALSE(m_adapter->parse(Json(3.5)).isValid());
    // Wrong kinds where a builder only reads text or numbers fall back to defaults.
    const ParsedData r = m_adapter
                             ->parse(j(R"j({"source": "cenc", "Data": {"placeName": ["a"], "shockTime":
        "2024-01-01 12:00:00", "magnitude": {"v": 1}, "latitude": "north", "depth": true}})j"))
                             .toMap();
    // An object as magnitude and a word as latitude both read as 0 and the frame is not refused,
    // in contrast to the two frames above.
    EXPECT_EQ(r.value("magnitude").toDouble(), 0.0);
    EXPECT_EQ(r.value("latitude").toDouble(), 0.0);
}

TEST_F(VedadAdapterTest, normalisedSourceNames)
{
    EXPECT_EQ(normalize_vedad_source(Json(" CENC ")), QStringLiteral("cenc"));
    // A null source becomes an empty string, not the word "null", so it counts as missing.
    EXPECT_EQ(normalize_vedad_source(Json()), QString());
    // Numbers are turned into text, so a numeric source can still be looked up and reported by
    // name.
    EXPECT_EQ(normalize_vedad_source(Json(12)), QStringLiteral("12"));
    EXPECT_EQ(resolve_vedad_internal_source(QStringLiteral("CWA-EEW")), QStringLiteral("cwa-eew"));
    // Dash and underscore are interchangeable on input, but the result keeps the spelling of the
    // internal type: jma_okiai with an underscore, cwa-eew with a dash.
    EXPECT_EQ(resolve_vedad_internal_source(QStringLiteral("jma-okiai")), QStringLiteral("jma_okiai"));
    // A retired name gives the same empty result as an empty input, so this function alone cannot
    // tell the two apart.
    EXPECT_EQ(resolve_vedad_internal_source(QStringLiteral("nrcan")), QString());
    EXPECT_EQ(resolve_vedad_internal_source(QString()), QString());
    // Without any data to judge by, the message type is report.
    EXPECT_EQ(m_adapter->get_message_type({}), QStringLiteral("report"));
}

TEST_F(VedadAdapterTest, theManagerGivesDuDavLinksThisAdapter)
{
    // Both hosts are tried, since a link moved to the backup has to get the same adapter as one on
    // the primary.
    for (const QString& host : { VEDAD_HOST_PRIMARY.get(), VEDAD_HOST_BACKUP.get() }) {
        const std::unique_ptr<BaseAdapter> adapter = ws_rules::create_ws_adapter(
            vedad_ws_url(QStringLiteral("all"), host, QStringLiteral("t")), QString());
        // Besides checking the type, this stops the test before the static_cast below, which is
        // valid only for a VedadAdapter.
        ASSERT_TRUE(dynamic_cast<VedadAdapter*>(adapter.get())) << host.toStdString();
        EXPECT_EQ(adapter->manager_source_type(), QStringLiteral("vedad_all"));
        // Callers hold a BaseAdapter pointer, so support for first-connect arrays has to be
        // discoverable through it.
        EXPECT_TRUE(offers<ParseAllSourcesCapable>(adapter.get()));
        EXPECT_EQ(static_cast<VedadAdapter*>(adapter.get())->endpoint(), QStringLiteral("all"));
    }
}
