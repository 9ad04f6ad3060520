/*
 * Drives WebSocketManager against fake servers and checks reconnect waits, time-outs, close codes,
 * frame order, hot reload and stopping. A test sets up a server, writes its URL and the timings
 * into the config, calls start() and then watches the log, the recorder, the manager's status and
 * the server's counters. Adapters that echo or hold frames replace the usual ones, so a frame's
 * fate can be followed by its id. The time scale shortens real waits, while logged waits keep
 * their full seconds. A server must listen before its port goes into a URL or endpoint, and
 * endpoints must be set before a URL is read from the catalogue.
 */
#include "adapters/base_adapter.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "data_sources/websocket_manager.h"
#include "support/env.h"
#include "support/fake_ws_server.h"
#include "support/feed_env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <QAtomicInt>
#include <QRegularExpression>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

using namespace velmora;
using test::FakeWsServer;

namespace {

// Put into link URLs and, for some tests, into the token setting. TearDown looks for it in the log
// lines, so tests with a token should use this one.
const QString kSecret = QStringLiteral("s3cr3tTOKEN");

// Turns every JSON object into a report keyed by its "id"; objects marked
// "slow" take a few milliseconds, like a heavy snapshot.
class EchoAdapter : public BaseAdapter
{
public:
    using BaseAdapter::BaseAdapter;
    QVariant parse(const Json& raw) override
    {
        // Frames without an id, such as heartbeats, give an invalid QVariant and hence no record.
        // Tests that count records depend on this.
        if (!raw.is_object() || !raw.contains("id"))
            return {};
        // The delay adds up over a burst: 200 such frames keep a link busy for at least 0.6 s.
        if (raw.value("slow", false))
            QThread::msleep(3);
        ParsedData r;
        r.insert(QStringLiteral("type"), QString::fromStdString(raw.value("kind", std::string("report"))));
        r.insert(
            QStringLiteral("source_type"), QString::fromStdString(raw.value("source_type", std::string())));
        // The id has to be a JSON number, as get<int>() throws on text. The record holds it as
        // text, so tests turn it back with toInt().
        r.insert(QStringLiteral("event_id"), QString::number(raw["id"].get<int>()));
        return r;
    }
    QString get_message_type(const ParsedData& r) const override
    {
        return r.value(QStringLiteral("type")).toString();
    }
};

// Holds every parse until the test lets it go, like a parse or an exchange
// that takes very long.
class BlockingAdapter : public BaseAdapter
{
public:
    using BaseAdapter::BaseAdapter;
    // Static because the factory creates the adapters and the test never holds them. The same
    // semaphore and counter serve all instances and outlive the test, so a test has to reset the
    // counter and release one permit for each parse held.
    static QSemaphore& gate()
    {
        static QSemaphore s;
        return s;
    }
    static QAtomicInt& entered()
    {
        static QAtomicInt n;
        return n;
    }
    QVariant parse(const Json& raw) override
    {
        if (!raw.is_object() || !raw.contains("id"))
            return {};
        // Counted before the wait, so the test can tell when a parse is stuck here and not merely
        // on its way.
        entered().fetchAndAddOrdered(1);
        // The 10 s limit keeps a failing test from hanging for good. The result is not looked at,
        // so a parse that runs into the limit goes on and delivers its record as well.
        gate().tryAcquire(1, 10000);
        ParsedData r;
        r.insert(QStringLiteral("type"), QStringLiteral("report"));
        r.insert(QStringLiteral("source_type"), QStringLiteral("held"));
        return r;
    }
    QString get_message_type(const ParsedData&) const override { return QStringLiteral("report"); }
};

void register_echo(const char* class_name)
{
    // Registering a name again replaces its factory. One test puts BlockingAdapter under
    // VedadAdapter this way, and SetUp puts the echo back before the next test.
    register_adapter_class(QString::fromLatin1(class_name),
        [](const QString& name, const QString& url) { return std::make_unique<EchoAdapter>(name, url); });
}

class WebSocketManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name :
            { "CustomAdapter", "VedadAdapter", "WolfxAdapter", "P2PQuakeWebSocketAdapter" })
            register_echo(name);
        m_config = std::make_unique<Config>(test::make_temp_dir());
    }

    void TearDown() override
    {
        // Stopping first means the log is complete when it is searched below. Tests that loop over
        // several servers have already reset the manager themselves.
        if (m_manager)
            m_manager->stop_all(3000);
        m_manager.reset();
        test::reset_endpoints();
        // No token of a URL query may reach any log line.
        for (const QString& line : m_log.lines())
            EXPECT_FALSE(line.contains(kSecret)) << line.toStdString();
    }

    // A custom WebSocket source on `server`, its URL carrying a token.
    QString use_custom(FakeWsServer& server)
    {
        const QString url = server.url(QStringLiteral("/feed?token=") + kSecret);
        m_config->update([&url](ConfigState& st) {
            // Clears the URL list so that the custom source is the only link. A test that wants
            // further links has to add them after calling this.
            st.ws_urls.clear();
            st.custom_data_source_url = url;
        });
        return url;
    }

    void settings(int max_attempts, int ping_interval, int ping_timeout, int connection_timeout)
    {
        // Times are in seconds before scaling. An attempt limit of -1 means no limit, which the
        // longer reconnect schedules below need. The stagger is zero so that links start at once.
        m_config->update([=](ConfigState& st) {
            st.ws_config.max_reconnect_attempts = max_attempts;
            st.ws_config.ping_interval = ping_interval;
            st.ws_config.ping_timeout = ping_timeout;
            st.ws_config.connection_timeout = connection_timeout;
            st.ws_config.startup_stagger_seconds = 0;
        });
    }

    void start(double scale)
    {
        FeedTimings t;
        // The scale shortens waits by that factor: at 0.001 a reconnect wait of 2 s takes 2 ms.
        t.scale = scale;
        m_manager = std::make_unique<WebSocketManager>(m_recorder.callback(), *m_config, t);
        m_manager->start_all_connections();
    }

    // Reconnect waits in seconds, as logged.
    QList<int> waits(const QString& name) const
    {
        // Reads lines such as "[custom] 2秒后重连(第1次)": the first group is the link's name and the
        // second the wait, here 2. The wait is logged unscaled, so expectations are in full
        // seconds whatever the scale.
        static const QRegularExpression re(QStringLiteral("^\\[(.+)\\] (\\d+)秒后重连\\(第(\\d+)次\\)$"));
        QList<int> out;
        for (const QString& line : m_log.messages(LogLevel::Debug)) {
            const auto m = re.match(line);
            if (m.hasMatch() && m.captured(1) == name)
                out << m.captured(2).toInt();
        }
        return out;
    }

    bool logged(LogLevel level, const QString& fragment) const
    {
        // Polls for up to 10 s, unlike a plain m_log.contains(), which is enough only when the
        // line must already be there.
        return test::run_until([&] { return m_log.contains(level, fragment); }, 10000);
    }

    test::LogCapture m_log;
    test::MessageRecorder m_recorder;
    std::unique_ptr<Config> m_config;
    std::unique_ptr<WebSocketManager> m_manager;
};

}

TEST_F(WebSocketManagerTest, reconnectWaitsFollowTheSchedule)
{
    struct Case
    {
        FakeWsServer::Mode mode;
        int status;
        QList<int> expected;
    };
    // A dropped connection waits 2 s times the attempt, up to 30 s, which is reached at attempt
    // 15. Status 429 starts at 90 s and adds 30 s up to 300 s, so attempt 3 waits 150 s. The 5xx
    // statuses start at 45 s and add 15 s up to 120 s, reached at attempt 6.
    const QList<Case> cases = {
        { FakeWsServer::Mode::RawDropOnRequest, 0,
            { 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 30 } },
        { FakeWsServer::Mode::RawRefuse, 429, { 90, 120, 150, 180, 210, 240, 270, 300, 300 } },
        { FakeWsServer::Mode::RawRefuse, 503, { 45, 60, 75, 90, 105, 120, 120 } },
        { FakeWsServer::Mode::RawRefuse, 521, { 45, 60 } },
    };
    for (const Case& c : cases) {
        // waits() reads the whole log, so the waits of the previous case would otherwise come
        // first in the list.
        m_log.clear();
        FakeWsServer server(c.mode);
        server.set_refuse_status(c.status);
        ASSERT_TRUE(server.listen());
        use_custom(server);
        settings(-1, 30, 10, 1000);
        start(0.001);
        EXPECT_TRUE(
            test::run_until([&] { return waits(QStringLiteral("custom")).size() >= c.expected.size(); }));
        // The link goes on retrying while the test looks, so only as many waits as expected are
        // compared.
        EXPECT_EQ(waits(QStringLiteral("custom")).mid(0, c.expected.size()), c.expected) << c.status;
        if (c.status) {
            // A refused upgrade is logged once in full, its repeats quietly.
            EXPECT_EQ(m_log.messages(LogLevel::Warning)
                          .filter(QStringLiteral("[custom] 连接错误: InvalidStatus: "))
                          .filter(QString::number(c.status))
                          .size(),
                1);
            EXPECT_TRUE(m_log.contains(
                LogLevel::Debug, QStringLiteral("[custom] 连接错误（已降噪）: InvalidStatus")));
        } else {
            EXPECT_TRUE(m_log.contains(
                LogLevel::Warning, QStringLiteral("[custom] 连接被重置或拒绝（握手/建连阶段）")));
        }
        // The server belongs to this pass of the loop, so its link has to end before the server is
        // destroyed and the log is cleared for the next case.
        m_manager->stop_all();
        m_manager.reset();
    }
}

TEST_F(WebSocketManagerTest, pausesAfterMaxReconnectAttemptsUntilReload)
{
    FakeWsServer server(FakeWsServer::Mode::RawDropOnRequest);
    ASSERT_TRUE(server.listen());
    const QString url = use_custom(server);
    settings(3, 30, 10, 1000);
    start(0.001);
    ASSERT_TRUE(logged(LogLevel::Warning, QStringLiteral("[custom] 重连失败3次，暂停")));
    ASSERT_TRUE(test::run_until(
        [&] { return m_manager->get_connection_status().value(url) == QLatin1String("unconnected"); }));
    test::run_for(100);
    // With a limit of 3 there are three dials but only two waits, 2 s and 4 s: the third failure
    // pauses the link instead of scheduling another attempt.
    EXPECT_EQ(server.tcp_accepts(), 3);
    EXPECT_EQ(waits(QStringLiteral("custom")), (QList<int> { 2, 4 }));

    m_manager->reload_connections();
    EXPECT_TRUE(logged(LogLevel::Info, QStringLiteral("已热启动 WebSocket: custom")));
    // A reload starts the count afresh, so the link gets another three attempts: 3 + 3 = 6.
    EXPECT_TRUE(test::run_until([&] { return server.tcp_accepts() >= 6; }));
}

TEST_F(WebSocketManagerTest, silentServerTimesOutTheHandshake)
{
    // This server takes the TCP connection but never answers the upgrade, so only the connection
    // time-out of 1 s can end the attempt.
    FakeWsServer server(FakeWsServer::Mode::RawSilent);
    ASSERT_TRUE(server.listen());
    use_custom(server);
    settings(-1, 30, 10, 1);
    start(0.05);
    EXPECT_TRUE(logged(LogLevel::Warning, QStringLiteral("[custom] 连接超时（握手阶段）")));
    // A handshake time-out is treated as an ordinary failure: the first wait is 2 s, as for a
    // dropped connection.
    EXPECT_TRUE(logged(LogLevel::Debug, QStringLiteral("[custom] 2秒后重连(第1次)")));
}

TEST_F(WebSocketManagerTest, droppedTcpReportsCode1006AndReconnects)
{
    FakeWsServer server(FakeWsServer::Mode::RawAccept);
    bool dropped = false;
    server.set_open_handler([&dropped](FakeWsServer& s, int) {
        // Only the first connection is dropped. If the second were dropped too, the status might
        // never be seen as connected at the end.
        if (!dropped) {
            dropped = true;
            // The delay lets the upgrade finish on the client's side. A drop during the handshake
            // would be logged as a failed connect and not with a close code.
            QTimer::singleShot(50, &s, [&s] { s.drop_clients(); });
        }
    });
    ASSERT_TRUE(server.listen());
    const QString url = use_custom(server);
    settings(-1, 30, 10, 10);
    start(0.01);
    // 1006 is the code reported when a connection ends without a close frame, so there is no
    // reason text either.
    EXPECT_TRUE(logged(LogLevel::Warning, QStringLiteral("[custom] 连接断开: code=1006, reason=")));
    EXPECT_TRUE(test::run_until([&] { return server.upgrades() >= 2; }));
    EXPECT_TRUE(test::run_until(
        [&] { return m_manager->get_connection_status().value(url) == QLatin1String("connected"); }));
}

TEST_F(WebSocketManagerTest, dudavCode4401StopsTheLinkUntilReload)
{
    FakeWsServer server(FakeWsServer::Mode::WebSocket, QStringLiteral("127.0.0.31"));
    ASSERT_TRUE(server.listen());
    test::use_loopback_endpoints(
        { { QStringLiteral("vedad_primary"), { QStringLiteral("127.0.0.31"), server.port() } } });
    const QString url = VEDAD_WS_URLS.get().first() + QStringLiteral("?token=") + kSecret;
    // Every open is closed with 4401, so the number of upgrades equals the number of tries.
    server.set_open_handler(
        [](FakeWsServer& s, int index) { s.close_clients(4401, QStringLiteral("unauthorized")); });
    m_config->update([&url](ConfigState& st) {
        st.data_provider = QStringLiteral("vedad");
        st.ws_urls = QStringList { url };
        st.ws_config.vedad_token = kSecret;
    });
    // There is no limit on attempts, so if the retries end, the close code is what ended them.
    settings(-1, 30, 10, 10);
    start(0.01);
    EXPECT_TRUE(logged(LogLevel::Error, QStringLiteral("DuDav 鉴权失败(4401)，已停止重连，请检查令牌")));
    EXPECT_TRUE(
        m_log.contains(LogLevel::Warning, QStringLiteral("连接断开: code=4401, reason=unauthorized")));
    // These 200 ms stand for 20 s at this scale, many times the first reconnect wait of 2 s, so a
    // single upgrade shows that no retry was pending.
    test::run_for(200);
    EXPECT_EQ(server.upgrades(), 1);
    EXPECT_EQ(m_manager->get_connection_status().value(url), QStringLiteral("unconnected"));

    m_manager->reload_connections();
    // The reload lifts the stop and allows a new try. That one is refused as well, so the count
    // reaches 2.
    EXPECT_TRUE(test::run_until([&] { return server.upgrades() == 2; }));
}

TEST_F(WebSocketManagerTest, missingDudavTokenKeepsTheLinkUnconnected)
{
    FakeWsServer server(FakeWsServer::Mode::WebSocket, QStringLiteral("127.0.0.31"));
    ASSERT_TRUE(server.listen());
    test::use_loopback_endpoints(
        { { QStringLiteral("vedad_primary"), { QStringLiteral("127.0.0.31"), server.port() } } });
    // Neither the URL nor the config carries a token here, unlike in the test before.
    const QString url = VEDAD_WS_URLS.get().first();
    m_config->update([&url](ConfigState& st) {
        st.data_provider = QStringLiteral("vedad");
        st.ws_urls = QStringList { url };
    });
    start(0.01);
    EXPECT_TRUE(logged(LogLevel::Error, QStringLiteral("未配置 DuDav 令牌，暂停连接")));
    // It re-tests the token on its own schedule and never dials meanwhile.
    EXPECT_TRUE(test::run_until([&] {
        return m_log.messages(LogLevel::Error).filter(QStringLiteral("未配置 DuDav 令牌")).size() >= 2;
    }));
    // Counted at the TCP level, so this also rules out a connection that was begun and dropped
    // before its upgrade.
    EXPECT_EQ(server.tcp_accepts(), 0);
    EXPECT_EQ(m_manager->get_connection_status().value(url), QStringLiteral("unconnected"));
}

TEST_F(WebSocketManagerTest, silentFeedAfterOneHeartbeatIsTimedOutAndPinged)
{
    FakeWsServer server(FakeWsServer::Mode::WebSocket, QStringLiteral("127.0.0.5"));
    server.set_text_handler([](FakeWsServer& s, int client, const QString& text) {
        // Answers only the query. After one reply and one heartbeat the server stays silent, even
        // when the link sends its ping, so the heartbeat time-out has to fire.
        if (text == QLatin1String("query_cwaeew")) {
            s.send_text(QStringLiteral(R"({"type": "cwa_eew", "id": 1})"), client);
            s.send_text(QStringLiteral(R"({"type": "heartbeat"})"), client);
        }
    });
    ASSERT_TRUE(server.listen());
    test::use_loopback_endpoints(
        { { QStringLiteral("wolfx"), { QStringLiteral("127.0.0.5"), server.port() } } });
    // Read only after the endpoint is set, so that it leads to the local server.
    const QString url = WOLFX_CWA_EEW_URL;
    m_config->update([&url](ConfigState& st) { st.ws_urls = QStringList { url }; });
    settings(-1, 30, 10, 10);
    start(0.01); // the 90 s heartbeat time-out becomes 0.9 s

    EXPECT_TRUE(
        logged(LogLevel::Info, QStringLiteral("[wolfx_cwa_eew] 已发送 Wolfx 查询指令: query_cwaeew")));
    // This is a text frame with the word "ping", not a protocol ping, so it turns up among the
    // received texts.
    EXPECT_TRUE(test::run_until([&] { return server.received_texts().contains(QStringLiteral("ping")); }));
    EXPECT_TRUE(m_log.contains(LogLevel::Info, QStringLiteral("[wolfx_cwa_eew] 心跳超时，已自动发送 ping")));
    const QVariantMap health = m_manager->get_health_status().value(url);
    EXPECT_EQ(health.value(QStringLiteral("heartbeat_state")).toString(), QStringLiteral("timeout"));
    EXPECT_EQ(health.value(QStringLiteral("source_kind")).toString(), QStringLiteral("wolfx"));
    // The time-out count may have grown beyond 1 by the time it is read, while the ping count is
    // held at 1 by the longer gap between pings.
    EXPECT_GE(health.value(QStringLiteral("timeout_count")).toLongLong(), 1);
    EXPECT_EQ(health.value(QStringLiteral("auto_ping_count")).toLongLong(), 1); // next one only after 45 s
    EXPECT_TRUE(health.value(QStringLiteral("enabled")).toBool());
    EXPECT_EQ(health.value(QStringLiteral("connection_state")).toString(), QStringLiteral("connected"));
    // The cwa_eew reply counts as the answer to query_cwaeew, so the wait for it must not run out.
    EXPECT_FALSE(m_log.contains(LogLevel::Warning, QStringLiteral("在等待业务回包时超时")));
    // Without an all_eew link the cwa_eew link has nothing to wait for.
    EXPECT_FALSE(m_log.contains(QStringLiteral("等待 all_eew 首轮错峰查询完成")));
}

TEST_F(WebSocketManagerTest, messageAboveTheSizeCapIsRefusedAndTheLinkReconnects)
{
    // 17 MiB is past the 16 MiB cap: the link refuses it and dials again; the
    // next, ordinary message arrives as usual.
    const QString huge
        = QStringLiteral(R"({"id": 1, "pad": "%1"})").arg(QString(17 * 1024 * 1024, QLatin1Char('x')));
    FakeWsServer server(FakeWsServer::Mode::WebSocket);
    // The index numbers the connections: the first gets the oversized message and later ones get
    // the small message with id 2.
    server.set_open_handler([&huge](FakeWsServer& s, int index) {
        // Sent once the upgrade reply has gone out, so the handshake is not held up.
        QTimer::singleShot(20, &s,
            [&s, &huge, index] { s.send_text(index == 0 ? huge : QStringLiteral(R"({"id": 2})"), index); });
    });
    ASSERT_TRUE(server.listen());
    use_custom(server);
    settings(-1, 30, 10, 1000);
    start(0.01);
    // 1009 is the WebSocket close code for a message that is too big.
    EXPECT_TRUE(logged(LogLevel::Warning, QStringLiteral("[custom] 连接断开: code=1009")));
    ASSERT_TRUE(test::run_until([&] { return m_recorder.size() >= 1; }));
    // A single record with id 2 shows that nothing of the refused message reached the callback and
    // that the link worked again after its reconnect.
    EXPECT_EQ(m_recorder.size(), 1);
    EXPECT_EQ(m_recorder.calls().first().record.value(QStringLiteral("event_id")).toInt(), 2);
    EXPECT_GE(server.upgrades(), 2);
}

TEST_F(WebSocketManagerTest, peerIgnoringProtocolPingsIsClosed)
{
    FakeWsServer server(FakeWsServer::Mode::RawAccept);
    ASSERT_TRUE(server.listen());
    use_custom(server);
    // A ping is due every second and its answer within one more. This server completes the upgrade
    // but does not answer pings, so the link has to give up by itself.
    settings(-1, 1, 1, 10);
    start(0.05);
    EXPECT_TRUE(logged(LogLevel::Warning, QStringLiteral("[custom] 连接断开: code=1006, reason=")));
    // Makes sure a ping really went out before the close, so that the 1006 above is not due to
    // some other failure.
    EXPECT_GE(server.pings_received(), 1);
}

TEST_F(WebSocketManagerTest, framesStayInOrderWhileAnotherLinkKeepsDelivering)
{
    FakeWsServer slow(FakeWsServer::Mode::WebSocket, QStringLiteral("127.0.0.1"));
    FakeWsServer quick(FakeWsServer::Mode::WebSocket, QStringLiteral("127.0.0.7"));
    ASSERT_TRUE(slow.listen());
    ASSERT_TRUE(quick.listen());
    test::use_loopback_endpoints(
        { { QStringLiteral("p2pquake"), { QStringLiteral("127.0.0.7"), quick.port() } } });
    const QString slow_url = slow.url(QStringLiteral("/feed?token=") + kSecret);
    const QString quick_url = P2PQUAKE_WSS_URL;
    m_config->update([&](ConfigState& st) {
        st.ws_urls = QStringList { quick_url };
        st.custom_data_source_url = slow_url;
    });
    settings(-1, 30, 10, 10);
    start(0.01);
    // Both links must be open before the frames are sent, as the frames go to the clients
    // connected at that moment.
    ASSERT_TRUE(test::run_until([&] { return slow.open_clients() == 1 && quick.open_clients() == 1; }));
    // The slow frames are all sent first, which gives their link at least 0.6 s of parsing before
    // the quick frames are even sent.
    for (int i = 0; i < 200; ++i)
        slow.send_text(QStringLiteral(R"({"id": %1, "slow": true, "source_type": "slowfeed"})").arg(i));
    for (int i = 0; i < 20; ++i)
        quick.send_text(QStringLiteral(R"({"id": %1, "source_type": "p2pquake"})").arg(i));
    ASSERT_TRUE(test::run_until([&] { return m_recorder.size() == 220; }, 20000));

    QList<int> slow_ids;
    int last_slow = -1;
    int last_quick = -1;
    const auto calls = m_recorder.calls();
    for (int i = 0; i < calls.size(); ++i) {
        // The callback runs on the one thread of this name for both links, however their frames
        // are parsed.
        EXPECT_EQ(calls.at(i).thread, QStringLiteral("WebSocketThread"));
        // The slow records name "slowfeed" as their source type and yet arrive under "custom", so
        // for this link the key does not follow the frame.
        if (calls.at(i).key == QLatin1String("custom")) {
            slow_ids << calls.at(i).record.value(QStringLiteral("event_id")).toInt();
            last_slow = i;
        } else {
            EXPECT_EQ(calls.at(i).key, QStringLiteral("p2pquake"));
            last_quick = i;
        }
    }
    QList<int> expected;
    for (int i = 0; i < 200; ++i)
        expected << i;
    EXPECT_EQ(slow_ids, expected);
    // The quick frames were sent last. If the links shared one queue they would also arrive last,
    // so finding the final quick record before the final slow one shows that the links proceed
    // independently.
    EXPECT_LT(last_quick, last_slow);
}

TEST_F(WebSocketManagerTest, sendQueueStatusAndStop)
{
    FakeWsServer server(FakeWsServer::Mode::WebSocket);
    ASSERT_TRUE(server.listen());
    const QString url = use_custom(server);
    const QString unknown = EQSC_WS_URL; // EQSC is polled over HTTP only
    // use_custom() has emptied the URL list, so this adds the second URL and leaves the custom
    // source alone.
    m_config->update([&](ConfigState& st) { st.ws_urls = QStringList { unknown }; });
    settings(-1, 30, 10, 10);
    start(0.01);
    ASSERT_TRUE(test::run_until(
        [&] { return m_manager->get_connection_status().value(url) == QLatin1String("connected"); }));

    // A URL without an adapter gets no task but is listed, with a default health entry.
    EXPECT_TRUE(m_log.contains(
        LogLevel::Warning, QStringLiteral("已拒绝连接 EQSC WebSocket（请改用 HTTP 轮询）: ") + unknown));
    EXPECT_EQ(m_manager->get_connection_status().value(unknown), QStringLiteral("unconnected"));
    const QVariantMap unknown_health = m_manager->get_health_status().value(unknown);
    EXPECT_EQ(unknown_health.value(QStringLiteral("heartbeat_state")).toString(), QStringLiteral("unknown"));
    // No heartbeat has been seen on this URL, so its age is an invalid value and not 0, which
    // would read as a heartbeat just now.
    EXPECT_FALSE(unknown_health.value(QStringLiteral("heartbeat_age_seconds")).isValid());

    EXPECT_FALSE(m_manager->send_message(unknown, QStringLiteral("hello")));
    EXPECT_TRUE(m_log.contains(LogLevel::Warning, QStringLiteral("连接不存在: ") + unknown));
    // True says that the message was accepted for sending. Its arrival is a separate matter and is
    // waited for below.
    EXPECT_TRUE(m_manager->send_message(url, QStringLiteral("query_jmaeew")));
    EXPECT_TRUE(
        test::run_until([&] { return server.received_texts().contains(QStringLiteral("query_jmaeew")); }));

    EXPECT_TRUE(m_manager->stop_all());
    EXPECT_TRUE(m_log.contains(LogLevel::Info, QStringLiteral("所有 WebSocket 连接已停止")));
    EXPECT_FALSE(m_manager->is_running());
    // Stopping twice is allowed: the second call also returns true, and since the stopping line is
    // logged just once, it does nothing further.
    EXPECT_TRUE(m_manager->stop_all());
    EXPECT_EQ(m_log.messages(LogLevel::Info).filter(QStringLiteral("正在停止所有 WebSocket 连接")).size(), 1);
    // After the stop even a known URL is refused, and a reload only logs a warning and does not
    // start the links again.
    EXPECT_FALSE(m_manager->send_message(url, QStringLiteral("late")));
    m_manager->reload_connections();
    EXPECT_TRUE(m_log.contains(LogLevel::Warning, QStringLiteral("WebSocket 管理器未运行，无法热重载连接")));
}

TEST_F(WebSocketManagerTest, hotReloadRestartsOnlyWhatChanged)
{
    FakeWsServer custom(FakeWsServer::Mode::WebSocket, QStringLiteral("127.0.0.1"));
    FakeWsServer p2p(FakeWsServer::Mode::WebSocket, QStringLiteral("127.0.0.7"));
    ASSERT_TRUE(custom.listen());
    ASSERT_TRUE(p2p.listen());
    test::use_loopback_endpoints(
        { { QStringLiteral("p2pquake"), { QStringLiteral("127.0.0.7"), p2p.port() } } });
    const QString p2p_url = P2PQUAKE_WSS_URL;
    use_custom(custom);
    m_config->update([&](ConfigState& st) { st.ws_urls = QStringList { p2p_url }; });
    settings(-1, 30, 10, 10);
    start(0.01);
    ASSERT_TRUE(test::run_until([&] { return custom.open_clients() == 1 && p2p.open_clients() == 1; }));

    // Removes the p2pquake link only. The custom source is held in a setting of its own, so it
    // stays wanted.
    m_config->update([](ConfigState& st) { st.ws_urls.clear(); });
    m_manager->reload_connections();
    EXPECT_TRUE(logged(
        LogLevel::Info, QStringLiteral("已热停止 WebSocket: p2pquake_ws (") + p2p_url + QStringLiteral(")")));
    EXPECT_TRUE(test::run_until([&] { return p2p.open_clients() == 0; }));
    // A link taken out by a reload is reported as "disconnected", whereas a wanted URL that has no
    // connection is reported as "unconnected" in the other tests.
    EXPECT_EQ(m_manager->get_connection_status().value(p2p_url), QStringLiteral("disconnected"));
    EXPECT_FALSE(m_manager->get_health_status().value(p2p_url).value(QStringLiteral("enabled")).toBool());

    m_config->update([&](ConfigState& st) { st.ws_urls = QStringList { p2p_url }; });
    m_manager->reload_connections();
    EXPECT_TRUE(logged(
        LogLevel::Info, QStringLiteral("已热启动 WebSocket: p2pquake_ws (") + p2p_url + QStringLiteral(")")));
    // Two upgrades with one open client mean that the old connection was not reused: the reload
    // made a new one.
    EXPECT_TRUE(test::run_until([&] { return p2p.upgrades() == 2 && p2p.open_clients() == 1; }));
    EXPECT_EQ(custom.upgrades(), 1); // the link that stayed wanted was never touched
    EXPECT_FALSE(m_log.contains(QStringLiteral("已热停止 WebSocket: custom")));
}

TEST_F(WebSocketManagerTest, wolfxQueriesAreStaggeredAndCwaWaitsForAllEew)
{
    FakeWsServer server(FakeWsServer::Mode::WebSocket, QStringLiteral("127.0.0.5"));
    QStringList order;
    server.set_text_handler([&order](FakeWsServer& s, int client, const QString& text) {
        order << text;
        if (text == QLatin1String("query_fjeew"))
            return; // never answered: the wait for it runs out
        // The other replies take their type from the query: "query_jmaeew" has 12 characters, so
        // mid(6, 3) gives "jma" and the type "jma_eew". The list query does not end in "eew" and
        // needs its own reply. That reply has no id and gives no record, so the five records
        // awaited at the end come from sc, jma, cq, cenc and cwa.
        if (text == QLatin1String("query_cenceqlist"))
            s.send_text(QStringLiteral(R"({"type": "cenc_eqlist"})"), client);
        else if (text.startsWith(QLatin1String("query_")))
            s.send_text(
                QStringLiteral(R"({"type": "%1", "id": 1})").arg(text.mid(6, text.size() - 9) + "_eew"),
                client);
    });
    ASSERT_TRUE(server.listen());
    test::use_loopback_endpoints(
        { { QStringLiteral("wolfx"), { QStringLiteral("127.0.0.5"), server.port() } } });
    m_config->update([](ConfigState& st) {
        // cwa_eew is listed first on purpose: it still has to wait until the queries of all_eew
        // are through.
        st.ws_urls = QStringList { WOLFX_CWA_EEW_URL, WOLFX_ALL_EEW_URL };
        // Enabling this source is what should add query_cenceqlist to the queries of the all_eew
        // link.
        st.enabled_sources.set(WOLFX_CENC_EQLIST_URL, true);
    });
    settings(-1, 30, 10, 10);
    start(0.01);
    ASSERT_TRUE(test::run_until([&] { return order.contains(QStringLiteral("query_cwaeew")); }));
    // query_fjeew gets no answer, so query_cqeew follows only after the 20 s wait, about 0.2 s at
    // this scale. One missing reply therefore holds up the round but does not end it, and
    // query_cwaeew still comes last.
    EXPECT_EQ(order,
        (QStringList { "query_sceew", "query_jmaeew", "query_fjeew", "query_cqeew", "query_cenceew",
            "query_cenceqlist", "query_cwaeew" }));
    EXPECT_TRUE(m_log.contains(LogLevel::Warning,
        QStringLiteral("[wolfx_all_eew] 查询指令 'query_fjeew' 在等待业务回包时超时（20s），继续下一条")));
    EXPECT_TRUE(m_log.contains(
        LogLevel::Info, QStringLiteral("[wolfx_cwa_eew] 等待 all_eew 首轮错峰查询完成后再建立 WebSocket…")));
    EXPECT_TRUE(m_log.contains(
        LogLevel::Info, QStringLiteral("[wolfx_all_eew] all_eew 首轮错峰查询已完成，已放行 cwa_eew 建连")));
    // The replies went through frame processing under their own keys.
    EXPECT_TRUE(test::run_until([&] { return m_recorder.size() >= 5; }));
}

TEST_F(WebSocketManagerTest, framesReceivedBeforeThePeerGoesAwayAreAllDelivered)
{
    // The peer sends a burst that takes a while to parse and leaves before the
    // link has worked through it: every frame it sent still reaches the display.
    struct Case
    {
        FakeWsServer::Mode mode;
        bool drop; // TCP drop instead of a close frame
    };
    for (const Case& c :
        { Case { FakeWsServer::Mode::WebSocket, false }, Case { FakeWsServer::Mode::RawAccept, true } }) {
        m_log.clear();
        m_recorder.clear();
        FakeWsServer server(c.mode);
        bool sent = false;
        server.set_open_handler([&sent, c](FakeWsServer& s, int) {
            // Only the first connection gets the burst. The reconnect would otherwise send the
            // same ids again and spoil the comparison below.
            if (sent)
                return;
            sent = true;
            for (int i = 0; i < 30; ++i)
                s.send_text(QStringLiteral(R"({"id": %1, "slow": true})").arg(i));
            // The 30 frames need at least 90 ms to parse and the peer leaves after 10 ms, so most
            // of them are still waiting when the connection ends.
            QTimer::singleShot(10, &s, [&s, c] {
                if (c.drop)
                    s.drop_clients();
                else
                    s.close_clients(1000, QStringLiteral("bye"));
            });
        });
        ASSERT_TRUE(server.listen());
        use_custom(server);
        settings(-1, 30, 10, 10);
        start(0.01);
        ASSERT_TRUE(logged(LogLevel::Warning, QStringLiteral("[custom] 连接断开: code=")));
        EXPECT_TRUE(test::run_until([&] { return server.upgrades() >= 2; }));
        QList<int> ids;
        // The ids can be read now because the disconnect line awaited above is logged only after
        // the last frame has been handled.
        for (const auto& call : m_recorder.calls())
            ids << call.record.value(QStringLiteral("event_id")).toInt();
        QList<int> expected;
        for (int i = 0; i < 30; ++i)
            expected << i;
        EXPECT_EQ(ids, expected) << "drop=" << c.drop;
        // The frames came before the close, so the close is reported after them.
        EXPECT_TRUE(m_log.contains(LogLevel::Warning,
            c.drop ? QStringLiteral("[custom] 连接断开: code=1006, reason=")
                   : QStringLiteral("[custom] 连接断开: code=1000, reason=bye")));
        m_manager->stop_all();
        m_manager.reset();
    }
}

TEST_F(WebSocketManagerTest, linksBusyWithLongTasksNeverHoldBackAnotherLink)
{
    // More links stuck in a long parse than the machine has cores: a frame on
    // one more link is still delivered meanwhile.
    register_adapter_class(QStringLiteral("VedadAdapter"),
        [](const QString& name, const QString& url) { return std::make_unique<BlockingAdapter>(name, url); });
    FakeWsServer held(FakeWsServer::Mode::WebSocket, QStringLiteral("127.0.0.31"));
    FakeWsServer quick(FakeWsServer::Mode::WebSocket, QStringLiteral("127.0.0.7"));
    ASSERT_TRUE(held.listen());
    ASSERT_TRUE(quick.listen());
    test::use_loopback_endpoints(
        { { QStringLiteral("vedad_primary"), { QStringLiteral("127.0.0.31"), held.port() } },
            { QStringLiteral("p2pquake"), { QStringLiteral("127.0.0.7"), quick.port() } } });
    // One more than the larger of 4 and the core count: a machine with 8 cores gets 9 held links
    // and one with 2 cores gets 5. A pool with one thread per core would thus be used up before
    // the quick link got its turn.
    const int n = std::max(4, QThread::idealThreadCount()) + 1;
    QStringList urls;
    // The query makes each URL distinct, so the same endpoint gives n separate links.
    for (int i = 0; i < n; ++i)
        urls << VEDAD_WS_URLS.get().first() + QStringLiteral("?link=%1").arg(i);
    urls << P2PQUAKE_WSS_URL;
    m_config->update([&urls](ConfigState& st) {
        st.data_provider = QStringLiteral("vedad");
        st.ws_urls = urls;
        st.ws_config.vedad_token = kSecret;
    });
    settings(-1, 30, 10, 10);
    // The counter is static and may still hold the value of an earlier run in the same process.
    BlockingAdapter::entered().storeRelease(0);
    start(0.01);
    ASSERT_TRUE(
        test::run_until([&] { return held.open_clients() == n && quick.open_clients() == 1; }, 10000));
    held.send_text(QStringLiteral(R"({"id": 1})"));
    // Waits until all n links are inside parse(), so that the quick frame is sent while none of
    // them can make progress.
    ASSERT_TRUE(test::run_until([&] { return BlockingAdapter::entered().loadAcquire() == n; }, 10000));
    quick.send_text(QStringLiteral(R"({"id": 2, "source_type": "p2pquake"})"));
    // The 3 s allowed here are shorter than the 10 s after which a held parse gives up, so a
    // record arriving in time cannot owe its delivery to a link that was set free.
    EXPECT_TRUE(test::run_until([&] { return m_recorder.size() == 1; }, 3000));
    // One permit for each held parse. Afterwards the n held records join the quick one, n + 1 in
    // all.
    BlockingAdapter::gate().release(n);
    EXPECT_TRUE(test::run_until([&] { return m_recorder.size() == n + 1; }, 10000));
    // The expectations above do not end the test when they fail, and first() must not be called on
    // an empty list.
    if (!m_recorder.calls().isEmpty()) {
        EXPECT_EQ(m_recorder.calls().first().key, QStringLiteral("p2pquake"));
    }
}
