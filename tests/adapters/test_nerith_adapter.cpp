/*
 * Checks NerithProjectAdapter from single fields up to whole frames run through process_frame.
 * Frames come as snapshots keyed by source, list responses, pushes, or arrays mixing these; parse
 * returns the first record and parse_all_sources returns them in frame order. The adapter reads
 * its provider, master key, switches and translation setting from a Config that each test owns, so
 * a change takes effect on the next frame. The later tests compare the deliveries of
 * process_frame, where status copies, passed records and a closing marker appear, and check that
 * reading bulk frames in two steps changes nothing in them.
 */
#include "adapters/nerith_adapter.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "data_sources/frame_processing.h"
#include "support/env.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace velmora;

namespace {

Json j(const char* text)
{
    return Json::parse(text);
}

// Each test gets its own Config in a temporary directory, so switches and provider changes cannot
// leak into another test and no reset is needed.
class NerithAdapterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_config = std::make_unique<Config>(test::make_temp_dir());
        // Both settings are preconditions for any record: with another provider or with the master
        // key off, the adapter returns nothing for frames that are otherwise valid.
        m_config->update([](ConfigState& st) {
            st.data_provider = DATA_PROVIDER_NERITH;
            st.enabled_sources.set(NERITH_MASTER_KEY, true);
        });
        m_adapter = std::make_unique<NerithProjectAdapter>(
            QStringLiteral("nerith"), NERITH_PROJECT_ALL_URL.get(), m_config.get());
    }

    // Changes a copy and stores it back. A failed ASSERT returns from this helper only, so the
    // test goes on with the switch unchanged and its later expectations fail too.
    void set_switch(const char* name, bool on)
    {
        MessageConfig mc = m_config->message_config();
        ASSERT_TRUE(mc.set_bool_field(QString::fromLatin1(name), on));
        m_config->set_message_config(mc);
    }

    // An invalid parse result becomes an empty map, so a frame that is wrongly dropped shows up as
    // failed field comparisons and not as a crash.
    ParsedData one(const char* frame)
    {
        const QVariant v = m_adapter->parse(j(frame));
        return v.toMap();
    }

    // Gives one entry per record, in order, so a single comparison checks number, order and source
    // of the records.
    QStringList types(const ParsedDataList& records)
    {
        QStringList out;
        for (const ParsedData& r : records)
            out << r.value(QStringLiteral("source_type")).toString();
        return out;
    }

    // Declared before the adapter, which holds a raw pointer to it. Members are destroyed in
    // reverse order, so the adapter goes first and its pointer stays valid until then.
    std::unique_ptr<Config> m_config;
    std::unique_ptr<NerithProjectAdapter> m_adapter;
};

}

TEST_F(NerithAdapterTest, snapshotWithMixedKeySpellingsInFrameOrder)
{
    // The first four entries count: upper or lower case, an ASCII or full-width colon, stray
    // blanks and "_" for "-" all lead to the same sub-source, and the usgs entry shows that the
    // Data wrapper may be left out. The rest give nothing: two unknown names, a key without a
    // colon, an empty payload and a payload that is no map.
    const Json frame = j(R"({
        "type": "all",
        "Source: JMA-EEW": {"Data": {"placeName": "石川県能登地方", "originTime": "2024-01-01 16:10:00", "magnitude": 7.4}},
        "source：cea": {"Data": {"placeName": "四川宜宾", "originTime": "2024-01-01 12:00:00", "magnitude": 4.1}},
        " source : usgs ": {"placeName": "Alaska", "originTime": "2024-01-01T03:00:00Z"},
        "source：jma_eew": {"Data": {"placeName": "千葉県北西部", "originTime": "2024-01-01 16:20:00"}},
        "source：nrcan": {"Data": {"placeName": "Yukon", "originTime": "2024-01-01 12:00:00"}},
        "source：nothing": {"Data": {"placeName": "x", "originTime": "2024-01-01 12:00:00"}},
        "sourcecea": {"Data": {"placeName": "y", "originTime": "2024-01-01 12:00:00"}},
        "source：cenc": {"Data": {}},
        "source：kma": "not a map"
    })");
    const ParsedDataList records = m_adapter->parse_all_sources(frame);
    // The two spellings of jma-eew stay two records; the snapshot is not reduced to one record per
    // source at this stage.
    EXPECT_EQ(types(records), (QStringList { "jma", "cea", "usgs", "jma" }));
    // An ASSERT and not an EXPECT, because the lines below index the list and would run past its
    // end if it were shorter.
    ASSERT_EQ(records.size(), 4);
    EXPECT_EQ(records[0].value("type").toString(), QStringLiteral("warning"));
    EXPECT_EQ(records[0].value("place_name").toString(), QStringLiteral("石川県能登地方"));
    // Times come out in UTC+8. The JMA time carries no zone and is read as UTC+9, so 16:10 becomes
    // 15:10; the usgs time below ends in Z, so 03:00 becomes 11:00.
    EXPECT_EQ(records[0].value("shock_time").toString(), QStringLiteral("2024-01-01 15:10:00"));
    EXPECT_EQ(records[2].value("type").toString(), QStringLiteral("report"));
    EXPECT_EQ(records[2].value("shock_time").toString(), QStringLiteral("2024-01-01 11:00:00"));
    EXPECT_TRUE(records[1].value("nerith").toBool());
    EXPECT_EQ(records[1].value("raw_data").toMap().value("placeName").toString(), QStringLiteral("四川宜宾"));
    // parse gives the first record of the snapshot.
    EXPECT_EQ(m_adapter->parse(frame).toMap().value("source_type").toString(), QStringLiteral("jma"));
    // The same frame as text.
    EXPECT_EQ(m_adapter->parse_all_sources(Json(frame.dump())).size(), 4);
}

TEST_F(NerithAdapterTest, providerAndSwitchesGateEveryFrame)
{
    // The two keys look alike but name different sub-sources: jma is the earthquake report, given
    // out as jma_eq, and jma-eew is the warning, given out as jma.
    const Json snapshot = j(R"({"type": "all",
        "source：jma": {"Data": {"placeName": "能登", "originTime": "2024-01-01 16:10:00"}},
        "source：jma-eew": {"Data": {"placeName": "能登", "originTime": "2024-01-01 16:10:00"}}})");
    EXPECT_EQ(types(m_adapter->parse_all_sources(snapshot)), (QStringList { "jma_eq", "jma" }));

    // The switch is named after the key in the frame, not after the internal type, so
    // nerith_parse_jma drops jma_eq and leaves the records whose source_type is jma.
    set_switch("nerith_parse_jma", false);
    EXPECT_EQ(types(m_adapter->parse_all_sources(snapshot)), (QStringList { "jma" }))
        << "EEW has its own switch";

    m_config->set_source_enabled(NERITH_MASTER_KEY, false);
    EXPECT_TRUE(m_adapter->parse_all_sources(snapshot).isEmpty());
    // The master key goes back on first, so that the empty result below can only come from the
    // changed provider.
    m_config->set_source_enabled(NERITH_MASTER_KEY, true);
    m_config->set_data_provider(QStringLiteral("vedad"));
    EXPECT_TRUE(m_adapter->parse_all_sources(snapshot).isEmpty());
    // parse has to obey the same gate as parse_all_sources, and for a push as well as for a
    // snapshot.
    EXPECT_FALSE(
        m_adapter
            ->parse(j(R"({"type": "cea", "Data": {"placeName": "a", "originTime": "2024-01-01 12:00:00"}})"))
            .isValid());
}

TEST_F(NerithAdapterTest, listResponsesPushesAndArrays)
{
    struct Case
    {
        const char* type;
        const char* record;
        const char* internal;
    };
    // The sub-source is the part of the type before "list_response", whatever the case of that
    // ending, as cencList_response shows. The internal name may differ from it: weather becomes
    // weatheralarm, and usgsvolcano, written without a hyphen, becomes usgs_volcano.
    const Case cases[] = {
        { "weatherlist_response",
            R"({"headline": "北京市气象台发布暴雨蓝色预警", "originTime": "2024-07-01 08:00:00"})",
            "weatheralarm" },
        { "usgsvolcanolist_response",
            R"({"title": "Kilauea", "colorCode": "ORANGE", "originTime": "2024-07-01T00:00:00Z"})",
            "usgs_volcano" },
        { "jmavolcanolist_response",
            R"({"title": "桜島", "alertLevel": "3", "originTime": "2024-07-01 09:00:00"})", "jma_volcano" },
        { "cea-prlist_response",
            R"({"placeName": "云南大理", "originTime": "2024-07-01 08:00:00", "province": " 云南 "})",
            "cea-pr" },
        { "cencList_response", R"({"placeName": "新疆和田", "originTime": "2024-07-01 08:00:00"})", "cenc" },
    };
    for (const Case& c : cases) {
        // The same record twice and a number: the number is skipped without ending the list, and
        // equal records are not merged, so three items give two records.
        const Json frame = { { "type", c.type }, { "Data", Json::array({ j(c.record), j(c.record), 5 }) } };
        const ParsedDataList all = m_adapter->parse_all_sources(frame);
        ASSERT_EQ(all.size(), 2) << c.type;
        EXPECT_EQ(all[0].value("source_type").toString(), QString::fromLatin1(c.internal)) << c.type;
        EXPECT_EQ(
            m_adapter->parse(frame).toMap().value("source_type").toString(), QString::fromLatin1(c.internal));
    }
    EXPECT_EQ(
        m_adapter
            ->parse_all_sources(j(
                R"({"type": "cea-prlist_response", "Data": [{"placeName": "云南大理", "originTime": "2024-07-01 08:00:00", "province": " 云南 "}]})"))
            .first()
            .value("province")
            .toString(),
        QStringLiteral("云南"));

    // A list response's records in array order; parse gives the first.
    const Json list = j(R"({"type": "cencList_response", "Data": [
        {"placeName": "甲", "originTime": "2024-07-01 08:00:00"}, {"placeName": "乙", "originTime": "2024-07-01 09:00:00"}]})");
    // The two entries have different places, so a swapped order or a repeated first item would be
    // seen here.
    const ParsedDataList records = m_adapter->parse_all_sources(list);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1].value("place_name").toString(), QStringLiteral("乙"));
    EXPECT_EQ(m_adapter->parse(list).toMap().value("place_name").toString(), QStringLiteral("甲"));

    // Pushes: the type names the sub-source when there is no `source`.
    EXPECT_EQ(
        one(R"({"type": "cea", "Data": {"placeName": "a", "originTime": "2024-07-01 08:00:00"}, "md5": "x"})")
            .value("source_type")
            .toString(),
        QStringLiteral("cea"));
    // The source is trimmed, lower-cased and has "_" turned into "-" before it is looked up, so "
    // CWA_EEW " gives cwa-eew. It also takes precedence over the type, which says only that this
    // is an update.
    EXPECT_EQ(
        one(R"({"type": "update", "source": " CWA_EEW ", "Data": {"placeName": "a", "originTime": "2024-07-01 08:00:00"}})")
            .value("source_type")
            .toString(),
        QStringLiteral("cwa-eew"));
    // Each of these must give nothing through both methods: a response that is no list response, a
    // heartbeat that carries a payload, an empty payload, a payload that is an array, a text that
    // is not JSON, and an empty array.
    for (const char* nothing :
        { R"({"type": "cea_response", "Data": {"placeName": "a", "originTime": "2024-07-01 08:00:00"}})",
            R"({"type": "heartbeat", "Data": {"placeName": "a"}})", R"({"type": "cea", "Data": {}})",
            R"({"type": "cea", "Data": [1]})", R"("not a frame")", "[]" }) {
        EXPECT_FALSE(m_adapter->parse(j(nothing)).isValid()) << nothing;
        EXPECT_TRUE(m_adapter->parse_all_sources(j(nothing)).isEmpty()) << nothing;
    }

    // An array mixes all shapes, in order.
    const Json array = Json::array(
        { j(R"({"type": "cea", "Data": {"placeName": "p1", "originTime": "2024-07-01 08:00:00"}})"), 7, list,
            j(R"({"type": "all", "source：hko": {"Data": {"placeName": "p4", "originTime": "2024-07-01 08:00:00"}}})") });
    // The array holds a push, a number, a list of two and a snapshot of one. The number is
    // skipped, so 1 + 2 + 1 gives the four records, which is also the count expected in the log
    // line.
    test::LogCapture log;
    const ParsedDataList mixed = m_adapter->parse_all_sources(array);
    EXPECT_EQ(types(mixed), (QStringList { "cea", "cenc", "cenc", "hko" }));
    EXPECT_TRUE(log.contains(LogLevel::Info, QStringLiteral("[Nerith] 批量解析 4 条")));
    EXPECT_EQ(m_adapter->parse(array).toMap().value("place_name").toString(), QStringLiteral("p1"));

    // This is a JSON string whose content cannot be decoded. parse_all_sources has to catch the
    // failure, log it and return an empty list, and parse has to give an invalid value; neither
    // may throw.
    EXPECT_TRUE(m_adapter->parse_all_sources(Json("{broken")).isEmpty());
    EXPECT_TRUE(log.contains(LogLevel::Error, QStringLiteral("[Nerith] parse_all_sources 失败: ")));
    EXPECT_FALSE(m_adapter->parse(Json("{broken")).isValid());
}

TEST_F(NerithAdapterTest, originTimeRule)
{
    struct Case
    {
        const char* record;
        const char* internal;
        const char* expected;
    };
    // Results are in UTC+8. 1700000000000 is taken as milliseconds and 1700000000 as seconds, both
    // giving 06:13:20. A time without a zone is read in the zone of its source, so 12:00 stays
    // 12:00 for cenc and becomes 11:00 for jma_eq; a written offset or Z overrides that. An empty
    // originTime ends the search with an empty result even though shockTime is filled, while a
    // null one passes on to the next field, as does a shockTime of blanks.
    const Case cases[] = {
        { R"({"originTime": 1700000000000})", "cenc", "2023-11-15 06:13:20" },
        { R"({"originTime": " 1700000000 "})", "cenc", "2023-11-15 06:13:20" },
        { R"({"originTime": "2024-01-01 12:00:00"})", "jma_eq", "2024-01-01 11:00:00" },
        { R"({"originTime": "2024-01-01 12:00:00"})", "cenc", "2024-01-01 12:00:00" },
        { R"({"originTime": "2024-01-01 12:00:00+09:00"})", "usgs", "2024-01-01 11:00:00" },
        { R"({"originTime": "2024-01-01T03:00:00Z"})", "jma_eq", "2024-01-01 11:00:00" },
        { R"({"originTime": "2024-01-01T03:00:00Z"})", "cenc", "2024-01-01 11:00:00" },
        { R"({"originTime": "2024-01-01T03:00:00+00:00"})", "jma_volcano", "2024-01-01 11:00:00" },
        { R"({"originTime": "", "shockTime": "2024-01-01 12:00:00"})", "cenc", "" },
        { R"({"originTime": null, "shockTime": " ", "createTime": "2024-01-01 12:00:00"})", "cenc",
            "2024-01-01 12:00:00" },
        { R"({"effective": "2024-01-01 12:00:00"})", "weatheralarm", "2024-01-01 12:00:00" },
        { R"({})", "cenc", "" },
        // Fourteen digits forming a date and time are a compact local time, not epoch milliseconds.
        { R"({"originTime": "20240101120000"})", "cenc", "2024-01-01 12:00:00" },
        { R"({"originTime": " 20240101120000 "})", "jma", "2024-01-01 11:00:00" },
        { R"({"originTime": 20240101120000})", "cenc", "2024-01-01 12:00:00" },
        { R"({"originTime": "1700000000000"})", "cenc", "2023-11-15 06:13:20" },
    };
    // The rule is a static function of the record and the internal source type, so neither the
    // switches nor the fixture's adapter plays a part here.
    for (const Case& c : cases)
        EXPECT_EQ(NerithProjectAdapter::parse_origin_time(j(c.record), QString::fromLatin1(c.internal)),
            QString::fromUtf8(c.expected))
            << c.record << " " << c.internal;
}

TEST_F(NerithAdapterTest, earlyWarningRecords)
{
    // JMA: training reports are dropped only for the JSON value true.
    EXPECT_FALSE(
        m_adapter
            ->parse(j(
                R"({"type": "jma-eew", "Data": {"placeName": "能登", "originTime": "2024-01-01 16:10:00", "isTraining": true}})"))
            .isValid());
    // A training flag given as the text "true" does not drop the report, so the record is expected
    // to come through with its usual source type.
    const ParsedData text_true = one(
        R"({"type": "jma-eew", "Data": {"placeName": "能登", "originTime": "2024-01-01 16:10:00", "is_training": "true"}})");
    EXPECT_EQ(text_true.value("source_type").toString(), QStringLiteral("jma"));

    // Fifteen areas exceed what the joined text shows. Only the first has an intensity and only
    // the second has a Type, so the test can tell where each of these was taken from.
    Json areas = Json::array();
    for (int i = 1; i <= 15; ++i)
        areas.push_back({ { "Chiiki", "地域" + std::to_string(i) }, { "intensityFrom", i == 1 ? "5+" : "" },
            { "Type", i == 2 ? "予報" : "" } });
    // The values are chosen for their odd types: a count given as text, a null flag, an unknown
    // long-period intensity and an isWarn that is text and no boolean.
    Json jma
        = j(R"({"placeName": "能登", "originTime": "2024-01-01 16:10:00", "magnitude": 7.6, "number": "3",
                     "isFinal": false, "isCancel": null, "lgIntensity": "不明", "isWarn": "yes", "infoTypeName": " 警報 "})");
    jma["warnArea"] = areas;
    const ParsedData w = m_adapter->parse(Json { { "type", "jma-eew" }, { "Data", jma } }).toMap();
    EXPECT_EQ(w.value("updates").toLongLong(), 3);
    EXPECT_FALSE(w.value("final").toBool());
    // Reading an absent key would also give false, so contains() is needed to show that a null
    // isCancel leaves no entry. The unknown lgIntensity below is left out in the same way.
    EXPECT_FALSE(w.contains("cancel"));
    EXPECT_FALSE(w.contains("lg_intensity"));
    EXPECT_EQ(w.value("info_type").toString(), QStringLiteral("警報"));
    EXPECT_EQ(w.value("warn_area_type").toString(), QStringLiteral("予報"))
        << "the first Type of an item when isWarn is no boolean";
    // The list keeps the fifteen areas complete. Only the joined text is cut: it shows twelve,
    // adds the intensity in brackets where there is one, and ends with 等 to say that there are
    // more.
    EXPECT_EQ(w.value("wolfx_warn_areas").toList().size(), 15);
    const QString joined = w.value("warning_areas").toString();
    EXPECT_TRUE(joined.startsWith(QStringLiteral("地域1(5+)、地域2、"))) << joined.toStdString();
    EXPECT_TRUE(joined.endsWith(QStringLiteral("地域12等"))) << joined.toStdString();
    EXPECT_EQ(w.value("event_id").toString(), QString()) << "a warning keeps an empty id";

    // KMA: the Chinese name replaces the place; extra fields.
    const ParsedData k = one(
        R"({"type": "kma-eew", "Data": {"placeName": "Gyeongju", "placename_zh": " 庆州 ", "originTime": "2024-01-01 12:00:00",
        "maxMMI": "VI", "isWarn": 1, "phase": "2", "maxIntensityArea": [" 경북 ", "", 3], "isCancel": false, "cancel": 1, "eventId": 42}})");
    // For this warning the Chinese name takes the place of placeName. The kma report in the next
    // test keeps the original name and carries the Chinese one only in placename_zh.
    EXPECT_EQ(k.value("place_name").toString(), QStringLiteral("庆州"));
    EXPECT_EQ(k.value("placename_zh").toString(), QStringLiteral("庆州"));
    EXPECT_EQ(k.value("intensity").toString(), QStringLiteral("VI"));
    EXPECT_EQ(k.value("max_mmi").toString(), QStringLiteral("VI"));
    EXPECT_TRUE(k.value("isWarn").toBool());
    EXPECT_EQ(k.value("phase").toLongLong(), 2);
    // Items are trimmed, blank ones dropped and numbers turned into text, so three entries give
    // two.
    EXPECT_EQ(k.value("affected_areas").toStringList(), (QStringList { "경북", "3" }));
    // isCancel is false but cancel is 1, and the record counts as cancelled: a false under one
    // spelling must not hide a true value under the other.
    EXPECT_TRUE(k.value("cancel").toBool());
    EXPECT_EQ(k.value("event_id").toString(), QStringLiteral("42"));

    // Intensity numbers become text; nothing but a blank place and no time gives nothing.
    EXPECT_EQ(
        one(R"({"type": "cea", "Data": {"placeName": "a", "originTime": "2024-01-01 12:00:00", "epiIntensity": 6.0}})")
            .value("intensity")
            .toString(),
        QStringLiteral("6.0"));
    // A magnitude alone does not make a record. The place is only a blank and there is no time, so
    // there is nothing to show or to identify the event by.
    EXPECT_FALSE(
        m_adapter->parse(j(R"({"type": "cea", "Data": {"placeName": " ", "magnitude": 5}})")).isValid());
}

TEST_F(NerithAdapterTest, reportWeatherTsunamiAndVolcanoRecords)
{
    // The numbers come as text and as JSON numbers on purpose. "36.0" is converted, but "10km" is
    // no plain number and reads as 0 here.
    const ParsedData kma = one(
        R"({"type": "kma", "Data": {"placeName": "Pohang", "placeName_zh": "浦项", "originTime": "2024-01-01 12:00:00",
        "latitude": "36.0", "longitude": 129.3, "depth": "10km", "maxIntensity": 4, "intensityAreas": [{"a": 1}]}})");
    EXPECT_EQ(kma.value("place_name").toString(), QStringLiteral("Pohang"));
    EXPECT_EQ(kma.value("placename_zh").toString(), QStringLiteral("浦项"));
    EXPECT_DOUBLE_EQ(kma.value("latitude").toDouble(), 36.0);
    EXPECT_DOUBLE_EQ(kma.value("depth").toDouble(), 0.0);
    EXPECT_EQ(kma.value("intensity").toString(), QStringLiteral("4"));
    EXPECT_EQ(kma.value("intensity_areas").toList().size(), 1);
    // Without an id, a report gets one composed from source type and time. A warning in the same
    // position keeps an empty id, as the JMA case above shows.
    EXPECT_EQ(kma.value("event_id").toString(), QStringLiteral("kma:2024-01-01 12:00:00"));

    struct Weather
    {
        const char* headline;
        const char* place;
    };
    // The word 发布 separates the issuer from the warning and is replaced by one blank, also when a
    // blank already follows it. With nothing before it, the headline stays as it is. A Hong Kong
    // issuer, in Chinese or in English, gets the regional prefix, even in a headline without 发布.
    const Weather weather[] = {
        { "北京市气象台发布暴雨蓝色预警", "北京市气象台 暴雨蓝色预警" },
        { "香港天文台发布 黄色暴雨警告", "【港澳气象预警】香港天文台 黄色暴雨警告" },
        { "HKO Hong Kong typhoon signal", "【港澳气象预警】HKO Hong Kong typhoon signal" },
        { "发布暴雨", "发布暴雨" },
    };
    for (const Weather& c : weather) {
        const ParsedData r
            = m_adapter
                  ->parse(Json { { "type", "weather" },
                      { "Data",
                          { { "headline", c.headline }, { "originTime", "2024-07-01 08:00:00" },
                              { "type", " 11B03 " } } } })
                  .toMap();
        EXPECT_EQ(r.value("place_name").toString(), QString::fromUtf8(c.place)) << c.headline;
        EXPECT_EQ(r.value("type").toString(), QStringLiteral("weather"));
        EXPECT_EQ(r.value("warning_type").toString(), QStringLiteral("11B03"));
        // The id is built from the headline as received, with its whitespace simplified, and from
        // the time. It does not use the rewritten place name, so the prefix and the removed word
        // never reach the id.
        EXPECT_EQ(r.value("event_id").toString(),
            QString::fromUtf8(c.headline).simplified() + QStringLiteral("_2024-07-01 08:00:00"));
    }

    struct Tsunami
    {
        const char* internal_short;
        const char* record;
        const char* place;
        // Null means that the organization is not checked for that row; QString::fromUtf8 is then
        // not called for it.
        const char* organization;
    };
    // When the title is only a bulletin code, the level becomes the place name, with 黃色 turned
    // into the simplified 黄色, and a fixed text is used when there is no level either. A title with
    // a middle dot gives the part after it. For usgs-tsunami the unit, number and level go into
    // the organization, so PTWC, 3 and Warning give its name, 第3报 and 警报.
    const Tsunami tsunami[] = {
        { "nmefc-tsunami", R"({"title": "WEAK53", "level": "黃色", "originTime": "2024-01-01 12:00:00"})",
            "黄色", nullptr },
        { "nmefc-tsunami", R"({"title": "VTSE41", "originTime": "2024-01-01 12:00:00"})", "海啸信息",
            nullptr },
        { "cwa-tsunami", R"({"title": "海嘯警報·花蓮外海", "originTime": "2024-01-01 12:00:00"})", "花蓮外海",
            nullptr },
        { "usgs-tsunami",
            R"({"title": "Tsunami Info", "orgUnit": "PTWC", "number": 3, "level": "Warning", "originTime": "2024-01-01T00:00:00Z"})",
            "Tsunami Info", "太平洋海啸预警中心 (PTWC) 第3报 警报" },
    };
    for (const Tsunami& c : tsunami) {
        const ParsedData r
            = m_adapter->parse(Json { { "type", c.internal_short }, { "Data", j(c.record) } }).toMap();
        EXPECT_TRUE(r.value("is_tsunami").toBool()) << c.record;
        EXPECT_EQ(r.value("place_name").toString(), QString::fromUtf8(c.place)) << c.record;
        if (c.organization)
            EXPECT_EQ(r.value("organization").toString(), QString::fromUtf8(c.organization));
    }
    // The description is cut to 220 characters including the dots: 217 of the 300 are kept and
    // "..." makes up the rest.
    const QString long_text(300, QLatin1Char('x'));
    const ParsedData coded
        = m_adapter
              ->parse(Json { { "type", "jma-tsunami" },
                  { "Data",
                      { { "headline", "VTSE41" }, { "description", long_text.toStdString() },
                          { "originTime", "2024-01-01 12:00:00" }, { "telegram", " T " } } } })
              .toMap();
    EXPECT_EQ(coded.value("tsunami_product_code").toString(), QStringLiteral("VTSE41"));
    // A headline that is only a product code moves to tsunami_product_code and leaves the headline
    // empty, so the code is not shown as if it were text for the reader.
    EXPECT_EQ(coded.value("tsunami_headline").toString(), QString());
    EXPECT_EQ(coded.value("tsunami_description").toString(),
        QString(217, QLatin1Char('x')) + QStringLiteral("..."));
    EXPECT_EQ(coded.value("telegram").toString(), QStringLiteral("T"));

    // The colour code serves twice, as the end of the organization and as the title, which is why
    // the volcano's name from title moves to place_name.
    const ParsedData volcano = one(
        R"({"type": "usgs-volcano", "Data": {"title": "Kilauea", "observatory": " HVO ", "colorCode": "ORANGE",
        "originTime": "2024-07-01T00:00:00Z", "id": " v1 "}})");
    EXPECT_EQ(volcano.value("type").toString(), QStringLiteral("volcano"));
    EXPECT_TRUE(volcano.value("organization").toString().endsWith(QStringLiteral("(HVO) ORANGE")))
        << volcano.value("organization").toString().toStdString();
    EXPECT_EQ(volcano.value("title").toString(), QStringLiteral("ORANGE"));
    EXPECT_EQ(volcano.value("place_name").toString(), QStringLiteral("Kilauea"));
    EXPECT_EQ(volcano.value("event_id").toString(), QStringLiteral("v1"));
    // The key itself must be absent: a magnitude of 0 would look like a measured value on a record
    // that has none.
    EXPECT_FALSE(volcano.contains("magnitude"));
    // For jma-volcano the alert level takes the part that the colour code plays above. The payload
    // has no time, and the title is enough to make a record.
    EXPECT_EQ(one(R"({"type": "jma-volcano", "Data": {"title": "桜島", "alertLevel": "3"}})")
                  .value("title")
                  .toString(),
        QStringLiteral("警戒级别 3"));
}

TEST_F(NerithAdapterTest, placeNamesAreCorrectedFromCoordinatesWhenCorrectionIsOn)
{
    // No setting is changed before the first parse, so this relies on place name correction being
    // on in a new Config.
    const char* frame
        = R"({"type": "usgs", "Data": {"placeName": "Xizang-Nepal border region", "originTime": "2024-01-01T00:00:00Z",
        "latitude": 28.5, "longitude": 87.4}})";
    const QString corrected = one(frame).value("place_name").toString();
    // The corrected text is not pinned. It only has to differ from the original and not be empty,
    // so changes to the place name data do not break this test.
    EXPECT_NE(corrected, QStringLiteral("Xizang-Nepal border region"));
    EXPECT_FALSE(corrected.isEmpty());
    TranslationConfig tc = m_config->translation_config();
    tc.use_place_name_fix = false;
    m_config->set_translation_config(tc);
    // The same adapter and the same frame give the original name once the setting is off, which
    // shows that the setting is read while parsing.
    EXPECT_EQ(one(frame).value("place_name").toString(), QStringLiteral("Xizang-Nepal border region"));
}

TEST_F(NerithAdapterTest, fortyRecordSnapshotInMediumMode)
{
    // Five spellings of eight sub-sources: forty records, eight types.
    const char* shorts[] = { "cea", "cenc", "usgs", "jma", "emsc", "hko", "weather", "cwa" };
    // Once %1 is filled in, the five results are different JSON keys, so none overwrites another
    // in the frame, yet each is read as the same sub-source.
    const char* spellings[] = { "source：%1", "Source:%1", "SOURCE: %1", " source ：%1", "source:  %1 " };
    Json frame = { { "type", "all" } };
    // Counts on across both loops and gives each record its own place and id: cea gets 1 to 5,
    // cenc 6 to 10, and so on up to 40. The last cea record is therefore cea-5, which the end of
    // the test looks for.
    int n = 0;
    for (const char* s : shorts) {
        for (const char* spelling : spellings) {
            ++n;
            const QString key = QString::fromUtf8(spelling).arg(QString::fromLatin1(s));
            const std::string place = std::string(s) + "-" + std::to_string(n);
            // The headline repeats the place because weather records take their name from it. The
            // time is the same in each record, so it cannot decide which spelling is kept.
            frame[key.toStdString()] = { { "Data",
                { { "placeName", place }, { "headline", place }, { "originTime", "2099-01-01 12:00:00" },
                    { "id", std::to_string(n) } } } };
        }
    }
    // Shows that none of the forty is lost in parsing, so the smaller number of records below is
    // the work of the later frame processing.
    ASSERT_EQ(m_adapter->parse_all_sources(frame).size(), 40);

    FrameContext ctx;
    ctx.source_name = QStringLiteral("nerith");
    ctx.url = NERITH_PROJECT_ALL_URL.get();
    ctx.manager_type = QStringLiteral("nerith_all");
    ctx.performance_mode = QStringLiteral("medium");
    // The services are built from the same Config as the adapter, so both work from one set of
    // settings.
    const FrameServices services = FrameServices::defaults(*m_config);
    const FrameResult result = process_frame(
        FeedFrame::from_text(QString::fromStdString(frame.dump())), *m_adapter, ctx, services);
    int copies = 0;
    QStringList shown;
    int gates = 0;
    // Three kinds of delivery are counted: a status copy for each of the forty parsed records, a
    // record for each of the eight that pass the limit, and one closing marker, which falls into
    // the last branch.
    for (const Delivery& d : result.deliveries) {
        if (d.kind == Delivery::Kind::StatusCopy) {
            ++copies;
            EXPECT_TRUE(d.record.value(control_keys::kParseStatusOnly).toBool());
        } else if (d.kind == Delivery::Kind::Record) {
            // The count goes up when the marker is met, so any record that comes after it fails
            // here.
            EXPECT_EQ(gates, 0) << "the marker comes last";
            shown << d.record.value("source_type").toString();
        } else {
            ++gates;
        }
    }
    EXPECT_EQ(copies, 40);
    EXPECT_EQ(gates, 1);
    EXPECT_EQ(shown.size(), 8) << shown.join(',').toStdString();
    // Eight records could still be two of one type and none of another. Removing duplicates from a
    // sorted copy and finding eight again rules that out.
    QStringList sorted = shown;
    sorted.sort();
    sorted.removeDuplicates();
    EXPECT_EQ(sorted.size(), 8) << "one record per type";
    // The newest spelling of each type wins.
    for (const Delivery& d : result.deliveries)
        if (d.kind == Delivery::Kind::Record && d.record.value("source_type") == QStringLiteral("cea"))
            EXPECT_EQ(d.record.value("place_name").toString(), QStringLiteral("cea-5"));
}

TEST_F(NerithAdapterTest, everySubSourceReachesItsOwnKindAndOnlyItsOwnSwitchDropsIt)
{
    // Short name, internal source type, record kind ("tsunami": a report flagged as tsunami).
    struct Row
    {
        const char* short_name;
        const char* internal;
        const char* kind;
    };
    // Beware of the crossed names: jma-eew gives jma, while jma gives jma_eq. Several other rows
    // change "-" to "_" or take a different internal name, so the middle column cannot be worked
    // out from the first.
    const Row rows[] = {
        { "cea", "cea", "warning" },
        { "cea-pr", "cea-pr", "warning" },
        { "cwa-eew", "cwa-eew", "warning" },
        { "jma-eew", "jma", "warning" },
        { "sa", "sa", "warning" },
        { "kma-eew", "kma-eew", "warning" },
        { "early-est", "early_est", "warning" },
        { "weather", "weatheralarm", "weather" },
        { "nmefc-tsunami", "tsunami", "tsunami" },
        { "cwa-tsunami", "cwa_tsunami", "tsunami" },
        { "jma-tsunami", "jma_tsunami", "tsunami" },
        { "jma-volcano", "jma_volcano", "volcano" },
        { "usgs-volcano", "usgs_volcano", "volcano" },
        { "usgs-tsunami", "usgs_tsunami", "tsunami" },
        { "cenc", "cenc", "report" },
        { "ningxia", "ningxia", "report" },
        { "yunnan", "yunnan", "report" },
        { "shanxi", "shanxi", "report" },
        { "beijing", "beijing", "report" },
        { "cwa", "cwa", "report" },
        { "jma", "jma_eq", "report" },
        { "hko", "hko", "report" },
        { "kma", "kma", "report" },
        { "tmd", "tmd", "report" },
        { "mmd", "mmd", "report" },
        { "bmkg", "bmkg", "report" },
        { "geonet", "geonet", "report" },
        { "usgs", "usgs", "report" },
        { "emsc", "emsc", "report" },
        { "gfz", "gfz", "report" },
        { "bcsf", "bcsf", "report" },
        { "ingv", "ingv", "report" },
        { "usp", "usp", "report" },
        { "afad", "afad", "report" },
        { "ipma", "ipma", "report" },
        { "noa", "noa", "report" },
        { "sed", "sed", "report" },
        { "scsn", "scsn", "report" },
        { "ipgp", "ipgp", "report" },
        { "infp", "infp", "report" },
        { "isc", "isc", "report" },
        { "knmi", "knmi", "report" },
        { "ncedc", "ncedc", "report" },
        { "lmu", "lmu", "report" },
        { "koeri", "koeri", "report" },
        { "gsras", "gsras", "report" },
        { "csn", "csn", "report" },
        { "phivolcs", "phivolcs", "report" },
        { "ssn", "ssn", "report" },
        { "ga", "ga", "report" },
        { "igepn", "igepn", "report" },
        { "peru", "peru", "report" },
    };
    // Guards the table itself: a row that is dropped or added by accident fails here, since the
    // loop alone would not notice it.
    ASSERT_EQ(std::size(rows), 52u);
    // Carries a place, a title and a headline together, so that one payload is valid for warnings,
    // reports, weather, tsunami and volcano records alike.
    const Json record
        = j(R"({"placeName": "P", "title": "T", "headline": "H", "originTime": "2024-01-01 12:00:00",
                              "magnitude": 5.1})");
    // The flag has to be looked at before the type, because a tsunami record is a report by type
    // and would otherwise be counted as one.
    auto kind_of = [](const QVariant& v) {
        const ParsedData r = v.toMap();
        if (r.value("is_tsunami").toBool())
            return QStringLiteral("tsunami");
        return r.value("type").toString();
    };
    for (const Row& row : rows) {
        const QString short_name = QString::fromLatin1(row.short_name);
        // The type as pushed, and `source` in upper case with "_" for "-".
        QString shouting = short_name.toUpper();
        shouting.replace(QLatin1Char('-'), QLatin1Char('_'));
        const Json by_type = { { "type", row.short_name }, { "Data", record } };
        const Json by_source
            = { { "type", "update" }, { "source", shouting.toStdString() }, { "Data", record } };
        // Both ways of naming the sub-source must lead to the same result. Pointers are used so
        // that the list does not copy the frames.
        for (const Json* frame : { &by_type, &by_source }) {
            const QVariant r = m_adapter->parse(*frame);
            EXPECT_EQ(r.toMap().value("source_type").toString(), QString::fromLatin1(row.internal))
                << frame->dump();
            EXPECT_EQ(kind_of(r), QString::fromLatin1(row.kind)) << frame->dump();
        }
        // replace() changes the string it is called on, so it works on a copy and short_name stays
        // intact. For example, early-est leads to the switch nerith_parse_early_est.
        const QString flag = QStringLiteral("nerith_parse_")
            + QString(short_name).replace(QLatin1Char('-'), QLatin1Char('_'));
        set_switch(flag.toLatin1().constData(), false);
        EXPECT_FALSE(m_adapter->parse(by_type).isValid()) << row.short_name;
        // The first row serves as the witness that other sources still pass; when it is itself the
        // one switched off, the second row takes over.
        const Row& other = &row == &rows[0] ? rows[1] : rows[0];
        EXPECT_TRUE(m_adapter->parse(Json { { "type", other.short_name }, { "Data", record } }).isValid())
            << "switching off " << row.short_name << " dropped " << other.short_name;
        // Switched on again before the next row. Otherwise cea would stay off after the first
        // round and fail as the witness in the later ones.
        set_switch(flag.toLatin1().constData(), true);
    }
}

namespace {

// The same adapter without its two-step reading of bulk frames: every record
// is made whole before the bulk limit runs.
class WholeRecordsOnly : public BaseAdapter, public ParseAllSourcesCapable
{
public:
    // Keeps only a reference, so the wrapped adapter has to outlive this object. Both work on the
    // same Config, which leaves the way of reading as the one difference between them.
    explicit WholeRecordsOnly(NerithProjectAdapter& inner)
        : BaseAdapter(QStringLiteral("nerith"), NERITH_PROJECT_ALL_URL.get())
        , m_inner(inner)
    {
    }
    QVariant parse(const Json& raw) override { return m_inner.parse(raw); }
    ParsedDataList parse_all_sources(const Json& raw) override { return m_inner.parse_all_sources(raw); }
    // Forwarded like the parsing, so that both adapters sort records into the same message types
    // and a difference in the deliveries cannot come from here.
    QString get_message_type(const ParsedData& record) const override
    {
        return m_inner.get_message_type(record);
    }

private:
    NerithProjectAdapter& m_inner;
};

// Builds a list response whose items differ in time, magnitude and latitude. Different values of
// first_id keep the given ids of two lists in one frame apart.
Json report_list(const char* type, int count, int first_id)
{
    Json data = Json::array();
    for (int i = 0; i < count; ++i) {
        // Items whose number is divisible by three get no id. With first_id 1 and a count of 30
        // these are the indexes 2, 5, 8 and so on to 29; their minutes, the index modulo 10, are
        // all different, so the composed ids do not clash although the minutes repeat every ten
        // items.
        const int n = first_id + i;
        Json item = { { "placeName", "四川甘孜州泸定县" },
            { "originTime", "2024-07-01 08:0" + std::to_string(i % 10) + ":00" },
            { "magnitude", 3.0 + i / 10.0 }, { "latitude", 29.5 + i / 100.0 }, { "longitude", 102.1 },
            { "depth", 10 } };
        if (n % 3 != 0)
            item["id"] = std::to_string(n); // else the event id comes from the type and time
        data.push_back(item);
    }
    return { { "type", type }, { "Data", data } };
}

}

TEST_F(NerithAdapterTest, bulkFramesDeliverTheSameWhetherRecordsStartAsHeadsOrWhole)
{
    // Mixes the shapes that could be read differently in two steps: report lists with and without
    // ids, items lacking a place or a time, items that are no maps, lists of weather, volcano and
    // warning records, a snapshot, a push, and a list of an unknown source.
    const Json mixed = Json::array({
        report_list("cencList_response", 7, 1),
        j(R"({"type": "kmaList_response", "Data": [
            {"placeName": "경북 경주시", "originTime": "2024-07-01 08:00:00", "latitude": 35.8, "longitude": 129.2},
            {"placeName": "", "latitude": 1, "longitude": 2},
            {"title": "전북 부안군", "eventId": "k-2", "originTime": "2024-07-01 09:00:00"},
            {"placeName": "", "originTime": "2024-07-01 10:00:00"},
            7, "text"]})"),
        report_list("usgsList_response", 4, 100),
        j(R"({"type": "weatherlist_response", "Data": [
            {"headline": "北京市气象台发布暴雨蓝色预警", "originTime": "2024-07-01 08:00:00"}]})"),
        j(R"({"type": "jmavolcanolist_response", "Data": [
            {"title": "桜島", "alertLevel": "3", "originTime": "2024-07-01 09:00:00"}]})"),
        j(R"({"type": "cea-prlist_response", "Data": [
            {"placeName": "云南大理", "originTime": "2024-07-01 08:00:00", "province": " 云南 "}]})"),
        j(R"({"type": "all", "source：usgs": {"Data": {"placeName": "Alaska", "originTime": "2024-07-01T03:00:00Z"}}})"),
        j(R"({"type": "cenc", "Data": {"placeName": "新疆和田", "originTime": "2024-07-01 11:00:00", "id": "p-1"}})"),
        report_list("cencList_response", 3, 200), // a later list of the same source
        report_list("nothingList_response", 2, 300),
    });
    struct Case
    {
        const char* name;
        Json frame;
        const char* mode;
    };
    // The smaller cases cover the edges: a list of one, a list with no valid item, a snapshot that
    // is no list, and a list response wrapped as a JSON string, which is dumped once more below
    // and so has to be decoded twice.
    const std::vector<Case> cases = {
        { "array of lists, medium", mixed, "medium" },
        { "array of lists, standard", mixed, "standard" },
        { "array of lists, low", mixed, "low" },
        { "one report list", report_list("emscList_response", 30, 1), "standard" },
        { "one report list of one, low", report_list("emscList_response", 1, 1), "low" },
        { "report list with nothing valid",
            j(R"({"type": "cencList_response", "Data": [{"placeName": " "}, {"title": ""}]})"), "standard" },
        { "snapshot", j(R"({"type": "all",
            "source：cenc": {"Data": {"placeName": "四川宜宾", "originTime": "2024-01-01 12:00:00"}},
            "source：usgs": {"placeName": "Alaska", "originTime": "2024-01-01T03:00:00Z"}})"),
            "standard" },
        { "list response as text", Json(report_list("cencList_response", 3, 1).dump()), "standard" },
    };
    WholeRecordsOnly whole(*m_adapter);
    const FrameServices services = FrameServices::defaults(*m_config);
    for (const Case& c : cases) {
        FrameContext ctx;
        ctx.source_name = QStringLiteral("nerith");
        ctx.url = NERITH_PROJECT_ALL_URL.get();
        ctx.manager_type = QStringLiteral("nerith_all");
        ctx.performance_mode = QString::fromLatin1(c.mode);
        // Both runs get the same frame, context and services, so the adapter is the only thing
        // that varies.
        const FeedFrame frame = FeedFrame::from_text(QString::fromStdString(c.frame.dump()));
        const FrameResult two_step = process_frame(frame, *m_adapter, ctx, services);
        const FrameResult one_step = process_frame(frame, whole, ctx, services);
        // Has to be an ASSERT, because the loop below uses one index for both lists.
        ASSERT_EQ(two_step.deliveries.size(), one_step.deliveries.size()) << c.name;
        int records = 0;
        for (int i = 0; i < one_step.deliveries.size(); ++i) {
            const Delivery& a = two_step.deliveries[i];
            const Delivery& b = one_step.deliveries[i];
            EXPECT_EQ(int(a.kind), int(b.kind)) << c.name << " #" << i;
            EXPECT_EQ(a.key, b.key) << c.name << " #" << i;
            // Compares the complete records, so a head that was passed on without being made
            // whole, or was completed from the wrong item, is found here.
            EXPECT_EQ(a.record, b.record) << c.name << " #" << i;
            records += b.kind == Delivery::Kind::Record ? 1 : 0;
        }
        // Two equal but empty results would pass the comparison above. This floor shows that
        // records really came through for the mixed frame; low mode is exempt from it.
        if (QLatin1String(c.name).startsWith(QLatin1String("array"))
            && QLatin1String(c.mode) != QLatin1String("low"))
            EXPECT_GE(records, 5) << c.name << ": whole records were passed on";
    }
}

TEST_F(NerithAdapterTest, aFailingBulkLimitPassesOnEveryWholeRecord)
{
    FrameServices services = FrameServices::defaults(*m_config);
    // Stands in for the bulk limit and fails on each call. The return type has to be written out,
    // since a body that only throws would be deduced as void and not fit the callback.
    services.limit_bulk = [](const ParsedDataList&, const QString&) -> QList<int> {
        throw std::runtime_error("limit broke");
    };
    FrameContext ctx;
    ctx.source_name = QStringLiteral("nerith");
    ctx.url = NERITH_PROJECT_ALL_URL.get();
    ctx.manager_type = QStringLiteral("nerith_all");
    const Json frame
        = Json::array({ report_list("cencList_response", 4, 1), report_list("usgsList_response", 2, 50) });
    // The limit fails while the records may still be heads, so processing has to complete them and
    // pass them on without a selection.
    const FrameResult result = process_frame(
        FeedFrame::from_text(QString::fromStdString(frame.dump())), *m_adapter, ctx, services);
    QStringList places;
    int copies = 0;
    for (const Delivery& d : result.deliveries) {
        copies += d.kind == Delivery::Kind::StatusCopy ? 1 : 0;
        if (d.kind == Delivery::Kind::Record) {
            EXPECT_TRUE(d.record.contains(QStringLiteral("raw_data"))) << "a whole record, not a head";
            places << d.record.value(QStringLiteral("place_name")).toString();
        }
    }
    // The lists hold 4 and 2 items, so six status copies and six records are expected: a broken
    // limit must neither lose records nor deliver them twice.
    EXPECT_EQ(copies, 6);
    EXPECT_EQ(places.size(), 6);
}
