/*
 * Checks how records fetched over HTTP or from an adapter at start-up reach the message callback,
 * and that they come before the live frames of a WebSocket link. The fixture serves the history
 * from a loopback server, aims the p2pquake endpoint at it, runs the blocking fetch on a worker
 * thread and reads the results from a recorder and a log capture. Later tests run a whole
 * WebSocketManager against a fake link. Endpoints and adapter classes are set through free
 * functions, not held by the fixture, so a test that changes them has to put them back.
 */
#include "adapters/base_adapter.h"
#include "base/resource_path.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "config/endpoints.h"
#include "data_sources/startup_history.h"
#include "data_sources/websocket_manager.h"
#include "support/env.h"
#include "support/fake_http_server.h"
#include "support/fake_ws_server.h"
#include "support/feed_env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <QFile>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace velmora;
using test::FakeHttpServer;
using test::HttpResponse;

namespace {

// The recorder and the log are filled for the length of one test. Counts therefore add up over
// several fetches unless the test clears them in between, and some checks below rely on that sum.
class StartupHistoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_config = std::make_unique<Config>(test::make_temp_dir());
        // The server has to listen first, because its port is known only then and goes into the
        // endpoint set next.
        ASSERT_TRUE(m_server.listen());
        test::use_loopback_endpoints({ { QStringLiteral("p2pquake"),
            { QStringLiteral("127.0.0.7"), m_server.port(), QStringLiteral("http") } } });
    }
    // The endpoint table outlives the fixture, so without this a later test would still be pointed
    // at a port whose server is gone.
    void TearDown() override { test::reset_endpoints(); }

    void reply(const Json& body) { reply_bytes(QByteArray::fromStdString(body.dump())); }
    // Takes raw bytes so that a test can serve bodies a Json value cannot produce, such as a bare
    // NaN. Tests call it again on the same path before the next fetch and rely on the newest
    // answer being the one served.
    void reply_bytes(const QByteArray& body)
    {
        HttpResponse r;
        r.body = body;
        m_server.route(QStringLiteral("/v2/history"), { r });
    }

    // The fetch blocks, so it runs on a worker while this thread serves it.
    void fetch()
    {
        QThread* worker
            = QThread::create([this] { fetch_p2p_initial_http(*m_config, m_recorder.callback(), 5.0); });
        worker->start();
        // If the wait runs out, the assertion leaves fetch() before the delete, since destroying a
        // QThread that still runs aborts the program. It leaves only this helper, so the calling
        // test goes on to its own checks.
        ASSERT_TRUE(test::run_until([worker] { return worker->isFinished(); }));
        delete worker;
    }

    // Changes the stored setting only. The fetch is handed the Config anew on each call, so the
    // switch shows its effect at the next fetch().
    void switch_551(bool on)
    {
        m_config->update([on](ConfigState& st) {
            st.message_config.set_bool_field(QStringLiteral("p2pquake_parse_551"), on);
        });
    }

    test::LogCapture m_log;
    test::MessageRecorder m_recorder;
    FakeHttpServer m_server { QStringLiteral("127.0.0.7") };
    std::unique_ptr<Config> m_config;
};

}

TEST_F(StartupHistoryTest, tenItemsWithEarthquakeInformationOff)
{
    Json items = Json::array();
    for (int i = 0; i < 10; ++i) {
        // Items 0, 3 and 6 become code 552. Item 9 also divides by 3 but is kept out by i < 9,
        // which leaves 3 tsunami items and 7 earthquake items.
        Json item = test::feed_fixture(i % 3 == 0 && i < 9 ? "p2pquake_552.json" : "p2pquake_551.json");
        item["id"] = "item" + std::to_string(i);
        items.push_back(item);
    }
    reply(items);
    fetch();

    const QList<test::MessageRecorder::Call> calls = m_recorder.calls();
    // The 7 items of code 551 are dropped while the switch is off, so only the 3 tsunami items
    // reach the callback.
    ASSERT_EQ(calls.size(), 3);
    for (const auto& call : calls) {
        EXPECT_EQ(call.key, QStringLiteral("p2pquake_tsunami"));
        // History is old news, so its records carry the suppress flag. Live frames come without
        // it, as the link tests further down check.
        EXPECT_EQ(call.record.value(control_keys::kSuppressTts), QVariant(true));
        EXPECT_TRUE(call.record.value(QStringLiteral("is_tsunami")).toBool());
    }
    EXPECT_TRUE(m_log.contains(LogLevel::Info,
        QStringLiteral("P2PQuake WSS 启动前，先通过 HTTP 拉取一次最新地震/海啸情报（聚合 551/552）")));
    // The summary counts what was passed on, not what was received: it says 0 earthquake items
    // although the reply held 7.
    EXPECT_TRUE(m_log.contains(LogLevel::Info,
        QStringLiteral(
            "[p2pquake] 启动前 HTTP 推送 0 条地震情报, 3 条海啸情报；后续由 WSS 长连接接收实时更新")));
    // value(0) gives an empty request if none arrived, so the comparison fails instead of reading
    // past the list. Both codes are asked for even with the switch off, which means the switch
    // filters the reply and not the query.
    const test::HttpRequest request = m_server.requests().value(0);
    EXPECT_EQ(request.query, QStringLiteral("codes=551&codes=552&limit=10"));

    // With the switch on, the earthquake items come too; a code given as
    // text is read as a number.
    switch_551(true);
    // Item 1 is one of the earthquake items. Its record is looked up at index 1 below, so the
    // check also needs records to come in the order of the reply.
    items[1]["code"] = "551";
    reply(items);
    // Without this the 3 records of the first fetch would stay and the count below would be 13
    // instead of 10.
    m_recorder.clear();
    fetch();
    EXPECT_EQ(m_recorder.size(), 10);
    EXPECT_EQ(m_recorder.calls().at(1).key, QStringLiteral("p2pquake"));
    EXPECT_EQ(m_recorder.calls().at(1).record.value(control_keys::kSuppressTts), QVariant(true));
}

// The recorder is never cleared here. The single record from the mixed list must still be the only
// one at the end, which shows that the failing fetches after it delivered nothing.
TEST_F(StartupHistoryTest, repliesThatGiveNothing)
{
    reply(Json { { "code", 551 } });
    fetch();
    EXPECT_TRUE(m_log.contains(
        LogLevel::Error, QStringLiteral("[p2pquake] 启动前 HTTP 返回数据格式错误，期望 list，实际 dict")));

    // The error of the previous reply has to go, or the check for an empty error list below would
    // fail on it.
    m_log.clear();
    reply(Json::array());
    fetch();
    // An empty list is neither an error nor worth a summary. The line that announces the fetch
    // begins with "P2PQuake WSS" and does not contain "[p2pquake]", so the filter does not count
    // it.
    EXPECT_EQ(m_log.messages(LogLevel::Info).filter(QStringLiteral("[p2pquake]")).size(), 0);
    EXPECT_TRUE(m_log.messages(LogLevel::Error).isEmpty());

    // Odd elements are skipped without ending the rest.
    reply(Json::array({ 1, Json { { "code", 554 } }, Json { { "code", 552 }, { "cancelled", true } },
        test::feed_fixture("p2pquake_552.json") }));
    fetch();
    // The bare number, the unknown code 554 and the cancelled 552 give no record. Only the
    // complete fixture at the end of the list does.
    EXPECT_EQ(m_recorder.size(), 1);

    HttpResponse failure;
    failure.status = 503;
    m_server.route(QStringLiteral("/v2/history"), { failure });
    fetch();
    EXPECT_TRUE(m_log.contains(
        LogLevel::Error, QStringLiteral("[p2pquake] 启动前 HTTP 获取地震/海啸情报失败: HTTP 503")));

    // A port nobody listens on.
    quint16 dead_port = 0;
    {
        // listen() without a port lets the system choose a free one. The probe is destroyed at the
        // end of the block, which closes the port again and leaves a number to dial that refuses
        // connections.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress(QStringLiteral("127.0.0.7"))));
        dead_port = probe.serverPort();
    }
    test::use_loopback_endpoints({ { QStringLiteral("p2pquake"),
        { QStringLiteral("127.0.0.7"), dead_port, QStringLiteral("http") } } });
    // The 503 failure logged a line with the same beginning as the one expected below, so an old
    // line could otherwise satisfy the check.
    m_log.clear();
    fetch();
    EXPECT_TRUE(
        m_log.contains(LogLevel::Error, QStringLiteral("[p2pquake] 启动前 HTTP 获取地震/海啸情报失败: ")));
    EXPECT_EQ(m_recorder.size(), 1);
}

// A reply nested tens of thousands deep used to overflow the stack; one with
// NaN (as Python peers write it) used to be thrown away whole.
TEST_F(StartupHistoryTest, hostileRepliesCostOnlyThemselves)
{
    // The body is well-formed: one object in a list, with 47812 arrays inside each other under
    // "x". The whole reply is turned down as not being JSON, so the code 552 beside it yields no
    // record either.
    reply_bytes("[{\"code\": 552, \"x\": " + QByteArray(47812, '[') + QByteArray(47812, ']') + "}]");
    fetch();
    EXPECT_TRUE(m_log.contains(LogLevel::Error,
        QStringLiteral("[p2pquake] 启动前 HTTP 获取地震/海啸情报失败: Expecting value: reply is not JSON")));
    EXPECT_EQ(m_recorder.size(), 0);

    const QByteArray tsunami = QByteArray::fromStdString(test::feed_fixture("p2pquake_552.json").dump());
    const QByteArray with_nan = QByteArray(tsunami).replace("{\"code\":552", "{\"code\":552,\"depth\":NaN");
    // replace() changes nothing when its pattern is absent, for instance if "code" were no longer
    // the first key written. This check stops the test there, rather than letting it pass on a
    // reply without NaN.
    ASSERT_NE(with_nan, tsunami);
    // Sent as bytes because dumping a Json value writes NaN as null, which would lose the very
    // token under test.
    reply_bytes("[" + with_nan + "]");
    fetch();
    ASSERT_EQ(m_recorder.size(), 1);
    EXPECT_EQ(m_recorder.calls().at(0).key, QStringLiteral("p2pquake_tsunami"));
}

namespace {

// Lets a test script the outcome of the latest-event fetch: the function it is given may return a
// record, return nothing or throw. No link is opened in these tests, so parse() has no frames to
// handle.
class LatestAdapter : public BaseAdapter, public LatestEventFetcher
{
public:
    LatestAdapter(std::function<std::optional<ParsedData>()> latest)
        : BaseAdapter(QStringLiteral("cenc-ir"), QStringLiteral("wss://x"))
        , m_latest(std::move(latest))
    {
    }
    QVariant parse(const Json&) override { return {}; }
    QString get_message_type(const ParsedData&) const override { return QStringLiteral("report"); }
    std::optional<ParsedData> fetch_latest_event() override { return m_latest(); }

private:
    std::function<std::optional<ParsedData>()> m_latest;
};

}

TEST(NowquakeBootstrap, latestReportIsBacklog)
{
    test::LogCapture log;
    LatestAdapter none([] { return std::nullopt; });
    // Having no report is an ordinary outcome, logged at Info, while the failing fetch below is
    // logged as a Warning.
    EXPECT_TRUE(nowquake_bootstrap_latest(none, QStringLiteral("cenc-ir")).isEmpty());
    EXPECT_TRUE(log.contains(LogLevel::Info, QStringLiteral("[cenc-ir] Nowquake 首连无可用烈度速报")));

    LatestAdapter one([] {
        return ParsedData { { QStringLiteral("event_id"), QStringLiteral("CC.2024") } };
    });
    const ParsedDataList records = nowquake_bootstrap_latest(one, QStringLiteral("cenc-ir"));
    ASSERT_EQ(records.size(), 1);
    // The scripted record holds only an event_id, so the flag must have been added by
    // nowquake_bootstrap_latest().
    EXPECT_EQ(records.first().value(control_keys::kSuppressTts), QVariant(true));
    EXPECT_TRUE(
        log.contains(LogLevel::Info, QStringLiteral("[cenc-ir] Nowquake 首连已拉取最新烈度速报: CC.2024")));

    LatestAdapter failing(
        []() -> std::optional<ParsedData> { throw std::runtime_error("connection refused"); });
    // The exception does not leave the function. The caller gets the same empty list as when there
    // is no report, and only the log line, which ends in the exception's text, tells the two
    // apart.
    EXPECT_TRUE(nowquake_bootstrap_latest(failing, QStringLiteral("cenc-ir")).isEmpty());
    EXPECT_TRUE(log.contains(
        LogLevel::Warning, QStringLiteral("[cenc-ir] Nowquake 首连拉取失败: connection refused")));
}

namespace {

// The P2PQuake service with its WebSocket and its HTTP history on two ports.
void use_p2pquake_ports(quint16 ws_port, quint16 http_port)
{
    // use_loopback_endpoints() is given a single port per service, so two ports are set through an
    // endpoints.json in a fresh resource directory instead.
    const QString dir = test::make_temp_dir(QStringLiteral("resources"));
    QFile file(dir + QStringLiteral("/endpoints.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(
        R"({"p2pquake": {"scheme": "ws", "host": "127.0.0.7", "ws_port": %1, "http_port": %2}})")
                   .arg(ws_port)
                   .arg(http_port)
                   .toUtf8());
    // Closing writes out the buffered text. It has to happen before the reload, and the override
    // has to be in place by then too, so that the reload reads this file.
    file.close();
    set_resource_root_override(dir);
    endpoints::reload();
}

}

TEST_F(StartupHistoryTest, historyIsDeliveredBeforeTheLinkStarts)
{
    test::FakeWsServer link(test::FakeWsServer::Mode::WebSocket, QStringLiteral("127.0.0.7"));
    ASSERT_TRUE(link.listen());
    Json live = test::feed_fixture("p2pquake_552.json");
    live["id"] = "live";
    // The live frame and the history item come from the same fixture, so their ids are the only
    // way to tell the two records apart below.
    link.set_greeting({ QString::fromStdString(live.dump()) });
    Json old = test::feed_fixture("p2pquake_552.json");
    old["id"] = "history";
    reply(Json::array({ old }));
    // Both servers are listening by now, so their ports are known. The link's URL is read from the
    // catalogue only after this call, so that it holds the new port.
    use_p2pquake_ports(link.port(), m_server.port());
    m_config->update([](ConfigState& st) {
        st.ws_urls = QStringList { P2PQUAKE_WSS_URL.get() };
        st.ws_config.startup_stagger_seconds = 0;
    });

    auto manager = std::make_unique<WebSocketManager>(m_recorder.callback(), *m_config);
    manager->start_all_connections();
    ASSERT_TRUE(test::run_until([&] { return m_recorder.shown().size() >= 2; }));
    const auto shown = m_recorder.shown();
    // The link's server greets with the live frame as soon as it is opened. History at index 0 and
    // live at index 1 therefore show that the fetch had finished before the link's frames were
    // handled.
    EXPECT_EQ(shown.at(0).record.value(QStringLiteral("event_id")).toString(), QStringLiteral("history"));
    EXPECT_EQ(shown.at(0).record.value(control_keys::kSuppressTts), QVariant(true));
    EXPECT_EQ(shown.at(1).record.value(QStringLiteral("event_id")).toString(), QStringLiteral("live"));
    EXPECT_EQ(shown.at(1).key, QStringLiteral("p2pquake_tsunami"));
    EXPECT_FALSE(shown.at(1).record.contains(control_keys::kSuppressTts));
    manager->stop_all(3000);

    // An unreachable history still lets the link start right after it.
    quint16 dead_port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress(QStringLiteral("127.0.0.7"))));
        dead_port = probe.serverPort();
    }
    use_p2pquake_ports(link.port(), dead_port);
    // The first part of the test already opened the link, so only a count above this one proves a
    // new open.
    const int upgrades = link.upgrades();
    // The new manager is built before the assignment destroys the old one, which is why the old
    // one is stopped first.
    manager = std::make_unique<WebSocketManager>(m_recorder.callback(), *m_config);
    manager->start_all_connections();
    ASSERT_TRUE(test::run_until([&] { return link.upgrades() > upgrades; }));
    EXPECT_TRUE(
        m_log.contains(LogLevel::Error, QStringLiteral("[p2pquake] 启动前 HTTP 获取地震/海啸情报失败: ")));
    manager->stop_all(3000);
}

namespace {

// Stands in for the Nowquake adapter: its latest-event fetch answers from a
// script, and a frame {"id": x} becomes a report x.
class NowquakeStandIn : public BaseAdapter, public LatestEventFetcher
{
public:
    NowquakeStandIn(
        const QString& name, const QString& url, std::function<std::optional<ParsedData>()> latest)
        : BaseAdapter(name, url)
        , m_latest(std::move(latest))
    {
    }
    QVariant parse(const Json& raw) override
    {
        // A frame may arrive as parsed JSON or as a JSON string that holds the text. With
        // exceptions switched off, bad text parses to a discarded value, which is_object() then
        // turns down.
        const Json frame = raw.is_string() ? Json::parse(raw.get<std::string>(), nullptr, false) : raw;
        if (!frame.is_object() || !frame.contains("id"))
            return {};
        return ParsedData { { QStringLiteral("type"), QStringLiteral("report") },
            { QStringLiteral("source_type"), QStringLiteral("cenc-ir") },
            { QStringLiteral("event_id"), QString::fromStdString(frame["id"].get<std::string>()) } };
    }
    QString get_message_type(const ParsedData&) const override { return QStringLiteral("report"); }
    std::optional<ParsedData> fetch_latest_event() override { return m_latest(); }

private:
    std::function<std::optional<ParsedData>()> m_latest;
};

}

TEST_F(StartupHistoryTest, nowquakeLatestReportPrecedesTheFramesOfEveryOpen)
{
    test::FakeWsServer link(test::FakeWsServer::Mode::WebSocket, QStringLiteral("127.0.0.7"));
    ASSERT_TRUE(link.listen());
    link.set_greeting({ QStringLiteral(R"({"id": "live"})") });
    test::use_loopback_endpoints({ { QStringLiteral("nowquake"),
        { QStringLiteral("127.0.0.7"), link.port(), QStringLiteral("ws") } } });

    // The first open finds no report; every later one finds one without a source type.
    std::atomic<int> fetches { 0 };
    register_adapter_class(
        QStringLiteral("NowquakeCencintAdapter"), [&fetches](const QString& n, const QString& u) {
            return std::make_unique<NowquakeStandIn>(n, u, [&fetches]() -> std::optional<ParsedData> {
                const int count = ++fetches;
                if (count == 1)
                    return std::nullopt;
                // The second fetch gives boot2, the third boot3. As the record names no source
                // type, the key cenc-ir checked below has to come from the link and not from the
                // record.
                return ParsedData { { QStringLiteral("type"), QStringLiteral("report") },
                    { QStringLiteral("event_id"), QStringLiteral("boot%1").arg(count) } };
            });
        });
    m_config->update([](ConfigState& st) {
        st.ws_urls = QStringList { NOWQUAKE_CENCINT_WSS_URL.get() };
        st.ws_config.startup_stagger_seconds = 0;
    });

    FeedTimings timings;
    timings.scale = 0.05;
    auto manager = std::make_unique<WebSocketManager>(m_recorder.callback(), *m_config, timings);
    manager->start_all_connections();
    // Nothing fetched: the link still goes on to read its frames.
    ASSERT_TRUE(test::run_until([&] { return m_recorder.shown().size() >= 1; }));
    EXPECT_TRUE(m_log.contains(LogLevel::Info, QStringLiteral("[cenc-ir] Nowquake 首连无可用烈度速报")));

    // Dropping the client forces a second open. That open fetches boot2 and then reads the
    // greeting again, so the event ids run live, boot2, live.
    link.drop_clients();
    ASSERT_TRUE(test::run_until([&] { return m_recorder.shown().size() >= 3; }));
    manager->stop_all(3000);
    // The factory refers to the local counter, so it must be unregistered before the test returns,
    // and only after the manager that uses it has stopped.
    unregister_adapter_class(QStringLiteral("NowquakeCencintAdapter"));

    QStringList order;
    for (const auto& call : m_recorder.shown())
        order << call.record.value(QStringLiteral("event_id")).toString();
    // Only the first three are compared, since a further reconnect could add more records.
    EXPECT_EQ(order.mid(0, 3),
        (QStringList { QStringLiteral("live"), QStringLiteral("boot2"), QStringLiteral("live") }));
    const auto boot = m_recorder.shown().at(1);
    EXPECT_EQ(boot.key, QStringLiteral("cenc-ir"));
    EXPECT_EQ(boot.record.value(control_keys::kSuppressTts), QVariant(true));
    EXPECT_FALSE(m_recorder.shown().at(2).record.contains(control_keys::kSuppressTts));
}
