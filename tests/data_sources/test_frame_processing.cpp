/*
 * Feeds single frames to process_frame() with stub adapters, then passes the FrameResult to
 * deliver_frame_result() with a recording callback, so a test can check both how a frame was
 * classified and which key and record pairs a receiver gets. The fixture's run() joins the two
 * steps and keeps the last result in m_last. Most checks go by position, because status copies
 * come first, the records to show follow them, and a Nerith snapshot ends with the gate marker.
 * The decoding, source key, expiry and Wolfx query helpers are also called directly, without
 * run().
 */
#include "adapters/base_adapter.h"
#include "base/clock.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "data_sources/frame_processing.h"
#include "support/env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Answers parse() from a script and counts the calls; offers the bulk
// operation that snapshots and arrays use.
class ScriptedAdapter : public BaseAdapter, public ParseAllSourcesCapable
{
public:
    using Script = std::function<QVariant(const Json&)>;
    // The manager type goes to the adapter here and to the frame through
    // FrameContext::manager_type. The Nerith, DuDav and Krel tests give both the same string, so
    // keep the two in step when adding a case.
    explicit ScriptedAdapter(Script script, QString manager_type = QString())
        : BaseAdapter(QStringLiteral("test"), QStringLiteral("ws://127.0.0.1:1/"))
        , m_script(std::move(script))
    {
        set_manager_source_type(manager_type);
    }
    QVariant parse(const Json& raw) override
    {
        // Counted before the script runs, so a call that throws is counted too.
        ++parse_calls;
        // Calling an empty std::function throws, so an adapter without a script answers with an
        // invalid QVariant instead.
        return m_script ? m_script(raw) : QVariant();
    }
    QString get_message_type(const ParsedData& r) const override
    {
        return r.value(QStringLiteral("type")).toString();
    }
    // Takes both bulk shapes used below: a bare array, as in the DuDav first-connect test, and an
    // object holding "items", as in the Nerith snapshot. An object without "items" gives an empty
    // list.
    ParsedDataList parse_all_sources(const Json& raw) override
    {
        ParsedDataList out;
        const Json items = raw.is_array() ? raw : raw.value("items", Json::array());
        for (const Json& item : items)
            out << json_to_variant(item).toMap();
        return out;
    }
    int parse_calls = 0;

private:
    Script m_script;
};

// Implements ParseAllCapable where ScriptedAdapter has ParseAllSourcesCapable. Since parse()
// yields an invalid QVariant, a record that reaches the callback in the custom feed test can only
// have come from parse_all().
class CustomLike : public BaseAdapter, public ParseAllCapable
{
public:
    CustomLike()
        : BaseAdapter(QStringLiteral("custom"), QStringLiteral("ws://127.0.0.1:1/"))
    {
    }
    QVariant parse(const Json&) override { return {}; }
    QString get_message_type(const ParsedData&) const override { return QStringLiteral("warning"); }
    ParsedDataList parse_all(const Json& raw) override
    {
        ParsedDataList out;
        // An empty object still adds an empty map to the list. Dropping it is left to the code
        // under test, which the custom feed test relies on.
        for (const Json& item : raw)
            out << json_to_variant(item).toMap();
        return out;
    }
};

QVariant echo(const Json& raw)
{
    return json_to_variant(raw);
}

// Records share the event id "e1" unless a test passes its own, so give distinct ids wherever two
// records must count as different events.
ParsedData record(const QString& type, const QString& source_type, const QString& id = QStringLiteral("e1"))
{
    return ParsedData { { QStringLiteral("type"), type }, { QStringLiteral("source_type"), source_type },
        { QStringLiteral("event_id"), id }, { QStringLiteral("place_name"), QStringLiteral("somewhere") } };
}

// Switches not set here, such as url_enabled, vedad_url and custom_url, keep the defaults of
// FrameContext, and the tests flip them one at a time. "link" is the key a record gets when
// nothing better names its source, and "medium" limits a batch to one record per source type.
FrameContext context(const QString& manager_type = QString())
{
    FrameContext c;
    c.source_name = QStringLiteral("link");
    c.url = QStringLiteral("ws://127.0.0.1:1/feed");
    c.manager_type = manager_type;
    c.performance_mode = QStringLiteral("medium");
    return c;
}

struct Collected
{
    QList<QPair<QString, ParsedData>> calls;
    // The lambda holds a pointer to this object, so the callback must not be called after the
    // Collected is gone or has been returned by value. run() makes its delivery before it returns.
    MessageCallback callback()
    {
        return [this](const QString& k, const ParsedData& r) { calls.append({ k, r }); };
    }
    QStringList keys() const
    {
        QStringList out;
        for (const auto& c : calls)
            out << c.first;
        return out;
    }
};

class FrameProcessing : public ::testing::Test
{
protected:
    FrameProcessing()
        : m_config(test::make_temp_dir())
        , m_services(FrameServices::defaults(m_config))
    {
    }

    // Delivery has finished when this returns, so callers can check the list at once. Each call
    // overwrites m_last; read mark and vedad_control before the next run.
    Collected run(const FeedFrame& frame, BaseAdapter& adapter, const FrameContext& ctx)
    {
        Collected out;
        m_last = process_frame(frame, adapter, ctx, m_services);
        deliver_frame_result(m_last, ctx.source_name, out.callback(), m_services);
        return out;
    }

    // Must stay declared before m_services: members are initialised in declaration order, and
    // FrameServices::defaults() is given this object.
    Config m_config;
    FrameServices m_services;
    FrameResult m_last;
};

}

TEST_F(FrameProcessing, controlFramesNeverReachTheAdapter)
{
    struct Case
    {
        const char* frame;
        bool binary;
        bool vedad;
        HealthMark mark;
        bool to_control_handler;
    };
    // Words and JSON types match whatever their case and outer spaces, as " PONG " and " pong "
    // show. Code 555 counts as a heartbeat both as a string and as a number, and wins over an
    // unrelated type. With vedad set, a plain hello is swallowed without a mark, while one with
    // needAuth, or an auth_fail, is flagged for the control handler.
    const Case cases[] = {
        { " PONG ", false, false, HealthMark::Pong, false },
        { "heartbeat", false, false, HealthMark::Heartbeat, false },
        { "Ping", false, false, HealthMark::Ping, false },
        { R"({"type": "Heartbeat"})", false, false, HealthMark::Heartbeat, false },
        { R"({"type": " pong "})", false, false, HealthMark::Pong, false },
        { R"({"code": "555"})", false, false, HealthMark::Heartbeat, false },
        { R"({"code": 555, "type": "x"})", true, false, HealthMark::Heartbeat, false },
        { R"({"type": "hello"})", false, true, HealthMark::None, false },
        { R"({"type": "hello", "data": {"needAuth": true}})", false, true, HealthMark::None, true },
        { R"({"type": "auth_fail"})", false, true, HealthMark::None, true },
        { "ping", true, false, HealthMark::None, false }, // binary: not a text word, not JSON
    };
    for (const Case& c : cases) {
        ScriptedAdapter adapter(echo);
        FrameContext ctx = context();
        ctx.vedad_url = c.vedad;
        const QString text = QString::fromUtf8(c.frame);
        const FeedFrame frame = c.binary ? FeedFrame::from_bytes(text.toUtf8()) : FeedFrame::from_text(text);
        const Collected out = run(frame, adapter, ctx);
        // Both checks are needed: a frame could be parsed and then dropped, or delivered without
        // being parsed, and either would break the rule that control frames stop early.
        EXPECT_EQ(adapter.parse_calls, 0) << c.frame;
        EXPECT_TRUE(out.calls.isEmpty()) << c.frame;
        EXPECT_EQ(int(m_last.mark), int(c.mark)) << c.frame;
        EXPECT_EQ(m_last.vedad_control, c.to_control_handler) << c.frame;
    }
}

TEST_F(FrameProcessing, businessFramesNeedTheirUrlSwitchAndAReadableCode)
{
    // The script returns a deliverable record for whatever frame it gets, so silence in the first
    // half can only come from the URL switch.
    ScriptedAdapter adapter([](const Json&) { return QVariant(record("report", "cenc")); });
    FrameContext off = context();
    off.url_enabled = false;
    test::LogCapture log;
    EXPECT_TRUE(run(FeedFrame::from_text(R"({"type": "report"})"), adapter, off).calls.isEmpty());
    EXPECT_EQ(adapter.parse_calls, 0);
    EXPECT_TRUE(
        log.contains(LogLevel::Debug, QStringLiteral("[link] 该 WebSocket 已在配置中关闭，跳过业务消息")));

    // A code that is no whole number is simply not the P2PQuake heartbeat,
    // and a hello on a link that is not DuDav is an ordinary frame.
    for (const char* frame : { R"({"code": "5x5", "id": 1})", R"({"type": "hello"})" }) {
        // The key is the link's name and not "cenc", because a plain report gets its own source as
        // key only under the conditions tested in
        // singleRecordKeyNeedsDirectTypeFamilyFlagOrUpdateFrame.
        const Collected out = run(FeedFrame::from_text(QString::fromUtf8(frame)), adapter, context());
        EXPECT_EQ(out.keys(), QStringList { QStringLiteral("link") }) << frame;
    }
}

TEST_F(FrameProcessing, almostJsonIsSanitisedOnceAndOnlyForText)
{
    struct Case
    {
        const char* text;
        qlonglong updates; // -1: stays unreadable
    };
    // Leading zeros are dropped and the rest is read as decimal: 016 gives 16, not octal 14, and
    // 000 gives 0. The repair is tied to the updates key in either spelling, so "count":016 stays
    // unreadable. The third row has a raw control character between two tokens, which strict JSON
    // rejects.
    const Case cases[] = {
        { R"({"updates":016,"x":1})", 16 },
        { R"({"Updates" : 000})", 0 },
        { "{\"updates\":0,\n\"x\":\x01\"y\"}", 0 },
        { R"({"updates":0})", 0 },
        { R"({"count":016})", -1 },
        { "not json at all", -1 },
    };
    for (const Case& c : cases) {
        const auto decoded = decode_frame_json(QString::fromUtf8(c.text));
        if (c.updates < 0) {
            EXPECT_FALSE(decoded.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(decoded.has_value()) << c.text;
        // The key keeps the spelling it had in the text. The lookup tests for it first because
        // operator[] on a const Json must not be used with a missing key.
        const Json& v = decoded->contains("updates") ? (*decoded)["updates"] : (*decoded)["Updates"];
        EXPECT_EQ(v.get<qlonglong>(), c.updates) << c.text;
    }
    // Only the digits change: the space after the colon survives.
    EXPECT_EQ(sanitize_json_text(QStringLiteral("{\"updates\": 0042}")), QStringLiteral("{\"updates\": 42}"));

    ScriptedAdapter adapter(echo);
    test::LogCapture log;
    // The same malformed text goes in twice, first as bytes and then as text. The adapter is
    // shared, so the count going from 0 to 1 shows that only the text frame was repaired and
    // parsed.
    run(FeedFrame::from_bytes(R"({"updates":016})"), adapter, context());
    EXPECT_EQ(adapter.parse_calls, 0);
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("[link] JSON解析失败，跳过消息")));
    run(FeedFrame::from_text(R"({"updates":016})"), adapter, context());
    EXPECT_EQ(adapter.parse_calls, 1);
}

TEST_F(FrameProcessing, sourceKeyFollowsTypeRawSourceUpdateSourceOrganisation)
{
    const QVariantMap raw_cea { { QStringLiteral("source"), QStringLiteral("cea") } };
    const QVariantMap raw_update { { QStringLiteral("_update_source"), QStringLiteral("fujian") } };
    struct Case
    {
        ParsedData record;
        QString key;
    };
    // Each row lacks the fields that rank higher than the one it tests. An empty source_type
    // counts as missing, so the second row falls through to raw_data. An organisation that is not
    // recognised gives the fallback "link", the same as an empty record.
    const QList<Case> cases = {
        { { { QStringLiteral("source_type"), QStringLiteral("wolfx_jma_eew") } },
            QStringLiteral("wolfx_jma_eew") },
        { { { QStringLiteral("source_type"), QString() }, { QStringLiteral("raw_data"), raw_cea } },
            QStringLiteral("cea") },
        { { { QStringLiteral("raw_data"), raw_update } }, QStringLiteral("fujian") },
        { { { QStringLiteral("organization"), QStringLiteral("日本气象厅") } }, QStringLiteral("jma") },
        { { { QStringLiteral("organization"), QStringLiteral("自然资源部海啸预警中心") } },
            QStringLiteral("tsunami") },
        { { { QStringLiteral("organization"), QStringLiteral("某地震局") } }, QStringLiteral("link") },
        { {}, QStringLiteral("link") },
    };
    for (const Case& c : cases)
        EXPECT_EQ(source_key_of(c.record, QStringLiteral("link")), c.key);
}

TEST_F(FrameProcessing, singleRecordKeyNeedsDirectTypeFamilyFlagOrUpdateFrame)
{
    struct Case
    {
        const char* frame;
        ParsedData parsed;
        QString key;
    };
    // Same report as record("report", "cenc") plus the family flag. The flag alone moves the key
    // from "link" to "cenc" in the table below.
    ParsedData flagged = record("report", "cenc");
    flagged.insert(QStringLiteral("vedad"), true);
    // Has no source_type, so its key can only come from the organisation name, and that is looked
    // at only if the frame itself is an update.
    const ParsedData organised { { QStringLiteral("type"), QStringLiteral("report") },
        { QStringLiteral("organization"), QStringLiteral("日本气象厅") } };
    // Read the rows in pairs: three and four differ only in the vedad flag, five and six only in
    // the frame type. " Update " also shows that the type is trimmed and compared without regard
    // to case.
    const QList<Case> cases = {
        { R"({"type": "x"})", record("warning", "wolfx_cwa_eew"), QStringLiteral("wolfx_cwa_eew") },
        { R"({"type": "x"})", record("report", "p2pquake"), QStringLiteral("p2pquake") },
        { R"({"type": "x"})", flagged, QStringLiteral("cenc") },
        { R"({"type": "x"})", record("report", "cenc"), QStringLiteral("link") },
        { R"({"type": " Update "})", organised, QStringLiteral("jma") },
        { R"({"type": "x"})", organised, QStringLiteral("link") },
    };
    for (const Case& c : cases) {
        ScriptedAdapter adapter([&c](const Json&) { return QVariant(c.parsed); });
        const Collected out = run(FeedFrame::from_text(QString::fromUtf8(c.frame)), adapter, context());
        ASSERT_EQ(out.calls.size(), 1);
        EXPECT_EQ(out.calls.first().first, c.key) << c.frame;
        EXPECT_FALSE(out.calls.first().second.contains(control_keys::kSuppressTts));
    }
}

TEST_F(FrameProcessing, nerithSnapshotGivesStatusCopiesThenLimitedRecordsThenTheGate)
{
    Json snapshot = { { "type", "all" }, { "items", Json::array() } };
    const char* types[] = { "cenc", "cea", "jma", "cwa" };
    // Cycles through four source types, so 40 items give ten of each. The limiter therefore has
    // something to drop for every type.
    for (int i = 0; i < 40; ++i)
        snapshot["items"].push_back({ { "type", "report" }, { "source_type", types[i % 4] },
            { "event_id", std::to_string(i) }, { "nerith", true } });
    ScriptedAdapter adapter(echo, QStringLiteral("nerith_all"));
    test::LogCapture log;
    const Collected out
        = run(FeedFrame::from_text(QString::fromStdString(snapshot.dump())), adapter, context("nerith_all"));

    // 40 status copies, one for each item, then 4 records left by the limit, then 1 gate marker:
    // 45 calls.
    ASSERT_EQ(out.calls.size(), 45);
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(out.calls.at(i).second.value(control_keys::kParseStatusOnly).toBool());
        EXPECT_EQ(out.calls.at(i).first, QString::fromLatin1(types[i % 4]));
    }
    QStringList shown_types;
    // These are the records meant for display. Unlike the DuDav array tested further down, a
    // Nerith snapshot does not carry the silence flag.
    for (const auto& c : out.calls.mid(40, 4)) {
        EXPECT_FALSE(c.second.contains(control_keys::kParseStatusOnly));
        EXPECT_FALSE(c.second.contains(control_keys::kSuppressTts));
        shown_types << c.first;
    }
    // Sorted because the test fixes which types are shown, not the order in which the limiter
    // hands them out.
    shown_types.sort();
    EXPECT_EQ(shown_types, (QStringList { "cea", "cenc", "cwa", "jma" })); // medium: one per source type
    EXPECT_EQ(out.calls.last().first, control_keys::kOrderGateSourceKey);
    EXPECT_EQ(out.calls.last().second, make_order_gate_marker());
    EXPECT_TRUE(
        log.contains(LogLevel::Info, QStringLiteral("批量快照已按性能模式限流: 40 -> 4 (mode=medium)")));

    // A snapshot with no record still opens the rotation.
    const Collected empty
        = run(FeedFrame::from_text(R"({"type": "all", "items": []})"), adapter, context("nerith_all"));
    EXPECT_EQ(empty.keys(), QStringList { control_keys::kOrderGateSourceKey });
}

TEST_F(FrameProcessing, nerithSinglePushPassesTheLowModeAfterItsStatusCopy)
{
    ScriptedAdapter adapter(
        [](const Json&) { return QVariant(record("report", "cenc")); }, QStringLiteral("nerith_all"));
    FrameContext ctx = context("nerith_all");
    // The frame type is "cenc" and not "all", so this is a single push and the limit of the low
    // mode must not remove it. The two calls are the status copy and the record itself, with no
    // gate marker after them.
    ctx.performance_mode = QStringLiteral("low");
    const Collected out = run(FeedFrame::from_text(R"({"type": "cenc"})"), adapter, ctx);
    ASSERT_EQ(out.calls.size(), 2);
    EXPECT_TRUE(out.calls.at(0).second.value(control_keys::kParseStatusOnly).toBool());
    EXPECT_FALSE(out.calls.at(1).second.contains(control_keys::kParseStatusOnly));
    EXPECT_FALSE(out.calls.at(1).second.contains(control_keys::kSuppressTts));
}

TEST_F(FrameProcessing, backlogDeliveriesAreMarkedForSilence)
{
    // A DuDav first-connect array in the high mode.
    Json array = Json::array();
    for (const char* st : { "cenc", "cea", "jma" })
        array.push_back({ { "type", "report" }, { "source_type", st }, { "vedad", true } });
    ScriptedAdapter vedad(echo, QStringLiteral("vedad_all"));
    FrameContext ctx = context("vedad_all");
    ctx.performance_mode = QStringLiteral("high");
    Collected out = run(FeedFrame::from_text(QString::fromStdString(array.dump())), vedad, ctx);
    // Three status copies followed by the same three records, silenced. No gate marker follows, in
    // contrast to the Nerith snapshot.
    ASSERT_EQ(out.calls.size(), 6);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(out.calls.at(i).second.value(control_keys::kParseStatusOnly).toBool());
    for (int i = 3; i < 6; ++i) {
        EXPECT_TRUE(out.calls.at(i).second.value(control_keys::kSuppressTts).toBool());
        EXPECT_FALSE(out.calls.at(i).second.contains(control_keys::kParseStatusOnly));
    }

    // A Krel list response versus a Krel single push.
    ScriptedAdapter krel(
        [](const Json& raw) {
            // The list reply holds two reports of one source type and an empty map. The empty map
            // is dropped, both reports get a status copy, and the medium limit leaves one of them
            // to show: 2 + 1 = 3 calls.
            if (raw.value("type", "") == "KrelList_Response")
                return QVariant(QVariantList {
                    record("report", "krel", "a"), record("report", "krel", "b"), QVariantMap() });
            return QVariant(record("report", "krel"));
        },
        QStringLiteral("krel"));
    out = run(FeedFrame::from_text(R"({"type": "KrelList_Response"})"), krel, context("krel"));
    ASSERT_EQ(out.calls.size(), 3); // two copies, then the newest of the type
    EXPECT_TRUE(out.calls.at(0).second.value(control_keys::kParseStatusOnly).toBool());
    EXPECT_TRUE(out.calls.at(2).second.value(control_keys::kSuppressTts).toBool());
    // A single push from the same adapter is live news: one call, neither silenced nor preceded by
    // a status copy.
    out = run(FeedFrame::from_text(R"({"type": "krel"})"), krel, context("krel"));
    ASSERT_EQ(out.calls.size(), 1);
    EXPECT_FALSE(out.calls.first().second.contains(control_keys::kSuppressTts));
    EXPECT_FALSE(out.calls.first().second.contains(control_keys::kParseStatusOnly));
}

TEST_F(FrameProcessing, customFeedDeliversEveryRecordUnderItsOwnType)
{
    CustomLike adapter;
    FrameContext ctx = context("custom");
    ctx.custom_url = true;
    ctx.source_name = QStringLiteral("custom");
    // Four items give three calls, since the empty object is dropped. The last report has no
    // source_type and falls back to the link's name, here "custom", and a second record under the
    // same key is kept because no limit applies.
    const Collected out = run(FeedFrame::from_text(R"([{"type": "report", "source_type": "usgs"},
        {"type": "report", "source_type": "custom"}, {}, {"type": "report"}])"),
        adapter, ctx);
    EXPECT_EQ(out.keys(), (QStringList { "usgs", "custom", "custom" }));
    for (const auto& c : out.calls)
        EXPECT_FALSE(c.second.contains(control_keys::kParseStatusOnly));
}

TEST_F(FrameProcessing, expiredWarningArrivesOnlyAsStatusCopy)
{
    // 10:00:00 in the display zone (Asia/Shanghai).
    clock::ManualClock fixed(QDateTime(QDate(2024, 3, 5), QTime(2, 0, 0), Qt::UTC));
    // Shock times are read in the display zone. Against a clock at 10:00, 09:50 is ten minutes old
    // and expired, while 09:59 is one minute old and still valid.
    ParsedData old_warning = record("warning", "cea");
    old_warning.insert(QStringLiteral("shock_time"), QStringLiteral("2024-03-05 09:50:00"));
    ParsedData fresh_warning = record("warning", "cea");
    fresh_warning.insert(QStringLiteral("shock_time"), QStringLiteral("2024-03-05 09:59:00"));
    // Without a shock time an age can't be worked out, and such a warning counts as valid.
    const ParsedData timeless_warning = record("warning", "cea");
    // Years old, yet never marked: only warnings expire, reports do not.
    ParsedData old_report = record("report", "cenc");
    old_report.insert(QStringLiteral("shock_time"), QStringLiteral("2020-01-01 00:00:00"));
    struct Case
    {
        ParsedData record;
        bool expired;
    };
    const QList<Case> cases = { { old_warning, true }, { fresh_warning, false }, { timeless_warning, false },
        { old_report, false } };
    for (const Case& c : cases) {
        Collected out;
        dispatch_parsed_message(c.record, QStringLiteral("cea"), out.callback(), m_services);
        ASSERT_EQ(out.calls.size(), 1);
        // toBool() on a missing value gives false, so the flag may be absent or false for a record
        // that has not expired.
        EXPECT_EQ(out.calls.first().second.value(control_keys::kWsExpired).toBool(), c.expired);
        EXPECT_FALSE(c.record.contains(control_keys::kWsExpired)); // the sender's record is untouched
    }
}

TEST_F(FrameProcessing, failuresEndTheFrameNotTheLink)
{
    ScriptedAdapter adapter([](const Json&) {
        return QVariant(QVariantList { record("report", "cenc", "1"), record("report", "cenc", "2") });
    });
    test::LogCapture log;
    int calls = 0;
    // Calls the two steps itself, since the callback that run() supplies only records and does not
    // throw.
    const FrameResult result
        = process_frame(FeedFrame::from_text(R"({"type": "x"})"), adapter, context(), m_services);
    deliver_frame_result(
        result, QStringLiteral("link"),
        [&calls](const QString&, const ParsedData&) {
            ++calls;
            throw std::runtime_error("receiver gone");
        },
        m_services);
    // The script gave two records, so a count of 1 shows that the exception ended delivery for the
    // rest of this frame. It was logged and did not reach the caller.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(log.contains(LogLevel::Error, QStringLiteral("[link] 处理消息时出错: receiver gone")));

    // Here the exception comes from parse(), inside process_frame(), and ends the same way: a log
    // line and no delivery.
    ScriptedAdapter broken([](const Json&) -> QVariant { throw std::runtime_error("bad frame"); });
    EXPECT_TRUE(run(FeedFrame::from_text(R"({"type": "x"})"), broken, context()).calls.isEmpty());
    EXPECT_TRUE(log.contains(LogLevel::Error, QStringLiteral("[link] 处理消息时出错: bad frame")));
    // The first adapter is used again after both failures and still delivers its two records, so a
    // failed frame leaves nothing behind that blocks the next.
    EXPECT_TRUE(run(FeedFrame::from_text(R"({"type": "x"})"), adapter, context("x")).calls.size() == 2);
}

TEST_F(FrameProcessing, wolfxQueryCommandsAndReplies)
{
    // The map goes from list URL to its switch. Only the list that is on adds a command, after the
    // five warning queries that are sent even for an empty map.
    const QVariantMap cenc_only { { WOLFX_CENC_EQLIST_URL, true }, { WOLFX_JMA_EQLIST_URL, false } };
    EXPECT_EQ(wolfx_all_eew_query_commands(cenc_only),
        (QStringList { "query_sceew", "query_jmaeew", "query_fjeew", "query_cqeew", "query_cenceew",
            "query_cenceqlist" }));
    EXPECT_EQ(wolfx_all_eew_query_commands({}).size(), 5);

    // Parses nothing but "custom_kind". That row tests recognition through the adapter, while
    // JMA_EEW and cenc_eqlist must be recognised by their type alone.
    ScriptedAdapter adapter([](const Json& raw) {
        return raw.value("type", "") == "custom_kind" ? QVariant(record("report", "x")) : QVariant();
    });
    struct Case
    {
        const char* text;
        bool reply;
    };
    // The heartbeat test comes before the type: "jma_eew" with code 555 is not a reply, though the
    // type alone would be. Words, blank text and objects without a type are refused without an
    // error.
    const Case cases[] = {
        { R"({"type": "JMA_EEW"})", true },
        { R"({"type": "cenc_eqlist"})", true },
        { R"({"type": "custom_kind"})", true },
        { R"({"type": "other"})", false },
        { R"({"type": "heartbeat"})", false },
        { R"({"type": "jma_eew", "code": 555})", false },
        { "pong", false },
        { "   ", false },
        { R"({"no_type": 1})", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(wolfx_frame_is_query_response(QString::fromUtf8(c.text), adapter), c.reply) << c.text;
}
