/*
 * Runs the Nerith link against loopback sign-in and API servers, from token exchange through
 * failover and endpoint pinning to the detection of a silent service. A test calls start_servers()
 * first, changes routes, flags or settings as it needs, and then calls start_manager(). The link
 * trades the login key for a long-term token at /api/refresh, gets an access token from
 * /api/access and puts that into the API target as its key. The tests judge the outcome by server
 * counters, log lines and the manager's health status. The failover choice and the token cache
 * outlive a fixture, so they are cleared both before and after a test.
 */
#include "config/catalogue.h"
#include "config/config.h"
#include "config/nerith_endpoint.h"
#include "data_sources/websocket_manager.h"
#include "support/env.h"
#include "support/fake_http_server.h"
#include "support/fake_ws_server.h"
#include "support/feed_env.h"
#include "support/log_capture.h"
#include "support/nerith_feed_only.h"
#include "support/record_echo_adapter.h"
#include "support/wait.h"
#include "utils/signin/nerith_credentials.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace velmora;
using test::FakeHttpServer;
using test::FakeWsServer;
using test::HttpResponse;

namespace {

// Primary and backup servers share a port, so the host alone tells them apart in endpoints, log
// lines and connect_host().
const QString kAuthPrimary = QStringLiteral("127.0.0.71");
const QString kAuthBackup = QStringLiteral("127.0.0.72");
const QString kApiPrimary = QStringLiteral("127.0.0.73");
const QString kApiBackup = QStringLiteral("127.0.0.74");

// Only the body is set. A refused exchange is built with this too, so its refusal is carried by
// the JSON and not by the HTTP status.
HttpResponse json(const QByteArray& body)
{
    HttpResponse r;
    r.body = body;
    return r;
}

// A Nerith deployment on loopback: two sign-in servers issuing tokens and two
// API servers that open the link only for `?key=<token issued by their own
// sign-in server>`.
class NerithLinkTest : public ::testing::Test
{
protected:
    // Without `with_backup` the deployment names no backup: its hosts stay on their defaults.
    void start_servers(FakeWsServer::Mode primary_mode, bool with_backup = true)
    {
        ASSERT_TRUE(m_auth.listen());
        // The backup takes the primary's port, so the primary must be listening first. The
        // endpoint entries below rely on this and pass the primary's port for both; the API pair
        // works the same way.
        ASSERT_TRUE(m_auth_backup.listen(m_auth.port()));
        m_primary = std::make_unique<FakeWsServer>(primary_mode, kApiPrimary);
        m_backup = std::make_unique<FakeWsServer>(FakeWsServer::Mode::WebSocket, kApiBackup);
        ASSERT_TRUE(m_primary->listen());
        ASSERT_TRUE(m_backup->listen(m_primary->port()));
        // The filter reads m_primary_open at each upgrade, so a test can open the primary halfway
        // through. Each API server takes only its own token, so an accepted upgrade also proves
        // that the key came from the matching sign-in server.
        m_primary->set_upgrade_filter([this](const QString& t) {
            return m_primary_open && t == QStringLiteral("/all?key=at_primary");
        });
        m_backup->set_upgrade_filter(
            [](const QString& t) { return t == QStringLiteral("/all?key=at_backup"); });
        m_auth.route(QStringLiteral("/api/refresh"),
            { json(R"({"ok": true, "token": "lt_issued", "expires_after_min": 259200})") });
        m_auth.route(QStringLiteral("/api/access"),
            { json(R"({"ok": true, "token": "at_primary", "expires_after_sec": 3600})") });
        // The backup gets no /api/refresh route: the long-term token issued by the primary is
        // enough to obtain at_backup.
        m_auth_backup.route(QStringLiteral("/api/access"),
            { json(R"({"ok": true, "token": "at_backup", "expires_after_sec": 3600})") });
        QMap<QString, test::LoopbackService> services {
            { QStringLiteral("nerith_auth_primary"),
                { kAuthPrimary, m_auth.port(), QStringLiteral("http") } },
            { QStringLiteral("nerith_api_primary"),
                { kApiPrimary, m_primary->port(), QStringLiteral("ws") } },
        };
        // Both backup servers listen even when they are left out here, so a test can check that
        // nothing reached them.
        if (with_backup) {
            services.insert(
                QStringLiteral("nerith_auth_backup"), { kAuthBackup, m_auth.port(), QStringLiteral("http") });
            services.insert(
                QStringLiteral("nerith_api_backup"), { kApiBackup, m_primary->port(), QStringLiteral("ws") });
        }
        test::use_loopback_endpoints(services);
        // A choice left on the backup, or a key cached by an earlier test, would let the link skip
        // the steps whose hits the tests count.
        reset_nerith_failover();
        nerith_credentials::invalidate_nerith_token_cache();

        m_config = std::make_unique<Config>(test::make_temp_dir());
        m_config->update([](ConfigState& st) {
            test::use_nerith_feed_only(st);
            st.ws_config.nerith_login_token = QStringLiteral("lk_mailed");
            st.ws_config.max_reconnect_attempts = -1;
        });
        m_config->normalize_enabled_sources(false);
        // Confirms that Nerith is the only link left after normalizing, so the counters and log
        // lines below belong to it.
        ASSERT_EQ(m_config->ws_urls(), QStringList { NERITH_PROJECT_ALL_URL.get() });
        m_announcements = 0;
        // Registered after the set-up changes, so the count covers only what happens once the
        // servers are ready.
        m_config->add_config_callback([this] { ++m_announcements; });
    }

    void start_manager()
    {
        FeedTimings t;
        // A hundredth of real time. The first six reconnect waits add up to 42 s (2+4+6+8+10+12)
        // and take about 0.42 s, while the log still gives the unscaled seconds.
        t.scale = 0.01;
        m_manager = std::make_unique<WebSocketManager>(m_recorder.callback(), *m_config, t);
        m_manager->start_all_connections();
    }

    void TearDown() override
    {
        // The link is stopped before the cache and failover state are cleared, so it can't fill
        // them again for the next test.
        if (m_manager)
            m_manager->stop_all(3000);
        m_manager.reset();
        nerith_credentials::invalidate_nerith_token_cache();
        reset_nerith_failover();
        test::reset_endpoints();
        // Checked after every test and after the stop, so shutdown messages are covered as well:
        // neither the login key nor an issued token may appear in the log at any level.
        for (const QString& line : m_log.lines())
            for (const char* secret : { "lk_mailed", "lt_issued", "at_primary", "at_backup" })
                EXPECT_FALSE(line.contains(QString::fromLatin1(secret))) << line.toStdString();
    }

    // Reconnect waits of the Nerith link in seconds, as logged.
    QList<int> waits() const
    {
        // Anchored at both ends, so only the complete reconnect message counts. "[nerith]
        // 2秒后重连(第1次)" yields 2.
        static const QRegularExpression re(QStringLiteral("^\\[nerith\\] (\\d+)秒后重连\\(第\\d+次\\)$"));
        QList<int> out;
        for (const QString& line : m_log.messages(LogLevel::Debug)) {
            const auto m = re.match(line);
            if (m.hasMatch())
                out << m.captured(1).toInt();
        }
        return out;
    }

    // Each lookup falls back to an empty value, so the result is empty while the manager has no
    // host to report. Tests wait for it to fill before they rely on the client side being open.
    QString connect_host() const
    {
        return m_manager->get_health_status()
            .value(NERITH_PROJECT_ALL_URL.get())
            .value(QStringLiteral("connect_host"))
            .toString();
    }

    // The log capture and the recorder come first so that they outlive the manager declared
    // further down, which reports to them.
    test::LogCapture m_log;
    test::MessageRecorder m_recorder;
    FakeHttpServer m_auth { kAuthPrimary };
    FakeHttpServer m_auth_backup { kAuthBackup };
    std::unique_ptr<FakeWsServer> m_primary;
    std::unique_ptr<FakeWsServer> m_backup;
    // While false, the primary refuses even the right key.
    bool m_primary_open = true;
    std::unique_ptr<Config> m_config;
    std::unique_ptr<WebSocketManager> m_manager;
    int m_announcements = 0;
};

}

TEST_F(NerithLinkTest, loginKeyIsExchangedStoredProtectedAndTheLinkOpensWithTheKey)
{
    start_servers(FakeWsServer::Mode::WebSocket);
    start_manager();
    // The server side sees the upgrade before the client has handled the reply.
    ASSERT_TRUE(test::run_until([&] { return m_primary->open_clients() == 1 && !connect_host().isEmpty(); }));
    EXPECT_EQ(m_primary->request_targets(), QStringList { QStringLiteral("/all?key=at_primary") });
    EXPECT_EQ(m_auth.hits(QStringLiteral("/api/refresh")), 1);
    EXPECT_EQ(m_auth.hits(QStringLiteral("/api/access")), 1);
    // The first request is the refresh call, and it carries the mailed login key as its bearer
    // token.
    EXPECT_EQ(m_auth.requests().first().headers.value("authorization"), QByteArray("Bearer lk_mailed"));

    // The rotated long-term token replaced the spent login key, in memory and on disk.
    const WebSocketConfig ws = m_config->ws_config();
    EXPECT_EQ(ws.nerith_refresh_token, QStringLiteral("lt_issued"));
    EXPECT_GT(ws.nerith_refresh_expire_at, 0.0);
    EXPECT_EQ(ws.nerith_login_token, QString());
    QFile file(m_config->config_file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    const Json doc = Json::parse(saved.toStdString());
    // The first seven characters are exactly the "enc:v1:" marker, so the token is stored in
    // protected form. The raw file is searched as well, in case a plain copy sits under another
    // key.
    EXPECT_EQ(QString::fromStdString(doc["WS_CONFIG"]["nerith_refresh_token"].get<std::string>()).left(7),
        QStringLiteral("enc:v1:"));
    EXPECT_FALSE(saved.contains("lt_issued"));
    EXPECT_FALSE(saved.contains("lk_mailed"));
    // A second Config on the same directory must read the token back in plain, as a restarted
    // program would.
    EXPECT_EQ(Config(QFileInfo(m_config->config_file()).absolutePath()).ws_config().nerith_refresh_token,
        QStringLiteral("lt_issued"));
    EXPECT_TRUE(m_log.contains(LogLevel::Info, QStringLiteral("已将 Nerith 长期 Token 写入本地配置")));
    EXPECT_TRUE(
        m_log.contains(LogLevel::Info, QStringLiteral("已附带 Nerith 访问令牌握手（%1）").arg(kApiPrimary)));
    EXPECT_EQ(m_announcements, 0) << "the WebSocket thread saves without announcing";
    EXPECT_EQ(connect_host(), kApiPrimary);

    // A reload with the host unchanged leaves the link alone.
    m_manager->reload_connections();
    // Gives an unwanted restart time to happen. Without this pause the count of one upgrade would
    // hold trivially.
    test::run_for(300);
    EXPECT_EQ(m_primary->upgrades(), 1);
    EXPECT_FALSE(m_log.contains(QStringLiteral("已按 Nerith 服务器选择重启")));
}

TEST_F(NerithLinkTest, threeFailedConnectsMoveToTheBackupAndAReloadRestartsOnlyTheNerithLink)
{
    start_servers(FakeWsServer::Mode::RawAccept);
    // Must be set before start_manager(), or the first attempt would be accepted and no failover
    // would follow.
    m_primary_open = false; // the primary refuses every upgrade for now

    // A second link that must survive the reload untouched.
    test::RecordEchoAdapter::install("CustomAdapter");
    FakeWsServer custom(FakeWsServer::Mode::WebSocket, QStringLiteral("127.0.0.75"));
    ASSERT_TRUE(custom.listen());
    m_config->update(
        [&](ConfigState& st) { st.custom_data_source_url = custom.url(QStringLiteral("/feed")); });

    start_manager();
    ASSERT_TRUE(
        test::run_until([&] { return m_backup->open_clients() == 1 && !connect_host().isEmpty(); }, 20000));
    // Exactly three: the link moves on the third refusal, without a fourth try at the primary.
    EXPECT_EQ(m_primary->refused_upgrades(), 3);
    EXPECT_EQ(m_backup->request_targets(), QStringList { QStringLiteral("/all?key=at_backup") });
    EXPECT_EQ(m_auth_backup.hits(QStringLiteral("/api/access")), 1)
        << "the backup's own sign-in server issues its key";
    // The move to the backup reuses the stored long-term token, so there is no second refresh.
    EXPECT_EQ(m_auth.hits(QStringLiteral("/api/refresh")), 1);
    EXPECT_EQ(connect_host(), kApiBackup);
    ASSERT_TRUE(test::run_until([&] { return custom.open_clients() == 1; }));

    // The user pins the primary, which now accepts: only the Nerith link restarts.
    m_primary_open = true;
    // Starts from the current settings because the link has just stored its long-term token in
    // them; a blank WebSocketConfig would not carry it.
    WebSocketConfig ws = m_config->ws_config();
    ws.nerith_endpoint_mode = QStringLiteral("primary");
    m_config->set_ws_config(ws);
    m_manager->reload_connections();
    EXPECT_TRUE(test::run_until([&] {
        return m_log.contains(LogLevel::Info,
            QStringLiteral("已按 Nerith 服务器选择重启 WebSocket: nerith → %1").arg(kApiPrimary));
    }));
    // upgrades() counts accepted upgrades only, so the three refusals from before don't show up in
    // it.
    EXPECT_TRUE(test::run_until([&] { return m_primary->upgrades() == 1 && connect_host() == kApiPrimary; }));
    // The refused attempts are recorded as targets too, hence last().
    EXPECT_EQ(m_primary->request_targets().last(), QStringLiteral("/all?key=at_primary"));
    // The restart must also close the old connection, or two Nerith links would deliver the same
    // feed.
    EXPECT_TRUE(test::run_until([&] { return m_backup->open_clients() == 0; }));
    // Still the first upgrade, so the reload did not restart the custom link.
    EXPECT_EQ(custom.upgrades(), 1);
}

TEST_F(NerithLinkTest, pinningThePrimaryRestartsALinkWhoseBackupAttemptIsStillInFlight)
{
    start_servers(FakeWsServer::Mode::RawAccept);
    m_primary_open = false;
    HttpResponse held = json(R"({"ok": true, "token": "at_backup", "expires_after_sec": 3600})");
    // Holds the token reply for a second, which keeps the link between choosing the backup and
    // dialling it while the test changes the pin.
    held.delay_ms = 1000;
    // Replaces the immediate reply that start_servers() set for this path.
    m_auth_backup.route(QStringLiteral("/api/access"), { held });
    start_manager();
    // After three refusals the link asks the backup's sign-in server, which holds its answer.
    ASSERT_TRUE(
        test::run_until([&] { return m_auth_backup.hits(QStringLiteral("/api/access")) == 1; }, 20000));
    EXPECT_EQ(m_primary->refused_upgrades(), 3);

    // Opened before the reload, so the restarted link is not refused again and pushed back towards
    // the backup.
    m_primary_open = true;
    WebSocketConfig ws = m_config->ws_config();
    ws.nerith_endpoint_mode = QStringLiteral("primary");
    m_config->set_ws_config(ws);
    m_manager->reload_connections();
    EXPECT_TRUE(test::run_until([&] {
        return m_log.contains(LogLevel::Info,
            QStringLiteral("已按 Nerith 服务器选择重启 WebSocket: nerith → %1").arg(kApiPrimary));
    }));
    EXPECT_TRUE(
        test::run_until([&] { return m_primary->open_clients() == 1 && connect_host() == kApiPrimary; }));
    test::run_for(held.delay_ms + 300); // the held answer arrives and must not reopen on the backup
    // The late token belongs to the abandoned attempt. Had it been used, the backup would have
    // accepted it and counted an upgrade.
    EXPECT_EQ(m_backup->upgrades(), 0);
    EXPECT_EQ(m_primary->open_clients(), 1);
}

TEST_F(NerithLinkTest, refusedExchangeKeepsTheLinkUnconnectedAndCountsTowardsFailover)
{
    start_servers(FakeWsServer::Mode::WebSocket);
    // Overrides the good refresh reply before the link starts, so the exchange fails at its first
    // step and no access key is obtained.
    m_auth.route(QStringLiteral("/api/refresh"),
        { json(R"({"ok": false, "error": "invalid_login_key", "code": 4101})") });
    start_manager();
    ASSERT_TRUE(test::run_until([&] {
        return m_log.contains(
            LogLevel::Error, QStringLiteral("Nerith 换取访问令牌失败: invalid_login_key (code=4101)"));
    }));
    // The key comes before the dial, so a failed exchange leaves the primary without an accepted
    // upgrade although it is open.
    EXPECT_EQ(m_primary->upgrades(), 0);
    EXPECT_EQ(m_manager->get_connection_status().value(NERITH_PROJECT_ALL_URL.get()),
        QStringLiteral("unconnected"));
    EXPECT_EQ(m_config->ws_config().nerith_login_token, QStringLiteral("lk_mailed"))
        << "nothing is stored after a refusal";
    // Three refused exchanges in a row move the link to the other server, like three refused connects.
    EXPECT_TRUE(test::run_until([] { return nerith_active_host() == kApiBackup; }));
}

TEST_F(NerithLinkTest, withoutAConfiguredBackupRefusalsKeepDiallingThePrimaryOnTheBackOffSchedule)
{
    // With false, neither backup endpoint is set, so three refusals have nowhere to move the link.
    start_servers(FakeWsServer::Mode::RawAccept, false);
    m_primary_open = false;
    start_manager();
    ASSERT_TRUE(test::run_until([&] { return waits().size() >= 6; }, 20000));
    // The wait grows by 2 s per attempt, so attempt n waits 2n seconds. The series must run on
    // past the third refusal, where a link with a backup would switch. Later waits may already be
    // logged, hence mid().
    EXPECT_EQ(waits().mid(0, 6), (QList<int> { 2, 4, 6, 8, 10, 12 }));
    // Every attempt went to the primary: no detour to a backup sign-in or API host.
    EXPECT_GE(m_primary->refused_upgrades(), 6);
    for (const QString& target : m_primary->request_targets())
        EXPECT_EQ(target, QStringLiteral("/all?key=at_primary"));
    // An attempt at the unconfigured backup's sign-in server would fail and leave this error
    // behind.
    EXPECT_FALSE(m_log.contains(LogLevel::Error, QStringLiteral("Nerith 换取访问令牌失败")));
    EXPECT_FALSE(m_log.contains(QStringLiteral("已附带 Nerith 访问令牌握手（api.nerith-backup.invalid）")));
    EXPECT_EQ(nerith_active_host(), kApiPrimary);
    EXPECT_EQ(m_backup->upgrades(), 0);
}

TEST_F(NerithLinkTest, linkWithOnlyProtocolPongsIsLeftAfterThreeHeartbeatPeriods)
{
    start_servers(FakeWsServer::Mode::WebSocket); // answers pings, sends nothing
    start_manager(); // the 90 s heartbeat period becomes 0.9 s, the ping interval 0.3 s
    ASSERT_TRUE(test::run_until([&] { return m_primary->upgrades() == 1 && !connect_host().isEmpty(); }));
    // Three scaled periods are 2.7 s, after which the link drops and opens again. The second
    // upgrade shows that it recovered by itself.
    ASSERT_TRUE(test::run_until([&] { return m_primary->upgrades() >= 2; }, 20000));
    EXPECT_TRUE(m_log.contains(LogLevel::Warning,
        QStringLiteral("[nerith] 连续270秒未收到任何业务消息（心跳周期90秒的3倍），断开连接")));
    // Attempt 1 with the shortest wait: leaving a silent link starts the back-off from the
    // beginning.
    EXPECT_TRUE(m_log.contains(LogLevel::Debug, QStringLiteral("[nerith] 2秒后重连(第1次)")));
    // The pongs kept coming: the protocol ping never gave up on the peer.
    EXPECT_FALSE(m_log.contains(LogLevel::Warning, QStringLiteral("[nerith] 连接断开")));
    const QVariantMap health = m_manager->get_health_status().value(NERITH_PROJECT_ALL_URL.get());
    // The count is read after the reopen, so it has to survive the reconnect.
    EXPECT_GE(health.value(QStringLiteral("silence_count")).toLongLong(), 1);
    // Silence alone does not change servers: the new connection asks the primary again with its
    // own key.
    EXPECT_EQ(m_primary->request_targets().last(), QStringLiteral("/all?key=at_primary"));
}

TEST_F(NerithLinkTest, linkWhoseServiceKeepsSendingHeartbeatsIsKept)
{
    start_servers(FakeWsServer::Mode::WebSocket);
    QTimer beats;
    // The server is the context object, so the beats end with it at the latest. They are service
    // messages, unlike the protocol pongs of the previous test, and only such messages count
    // against silence.
    QObject::connect(&beats, &QTimer::timeout, m_primary.get(),
        [this] { m_primary->send_text(QStringLiteral(R"({"type": "heartbeat"})")); });
    beats.start(500); // within the scaled 0.9 s heartbeat period
    start_manager();
    ASSERT_TRUE(test::run_until([&] { return m_primary->open_clients() == 1 && !connect_host().isEmpty(); }));
    // Three scaled periods are 2.7 s, so a link that ignored the beats would have been dropped by
    // now. About eight beats fall into these 4 s.
    test::run_for(4000); // past three scaled heartbeat periods
    EXPECT_EQ(m_primary->upgrades(), 1);
    // Matches part of the message at any level, so it catches the silence warning whatever seconds
    // it names.
    EXPECT_FALSE(m_log.contains(QStringLiteral("未收到任何业务消息")));
    const QVariantMap health = m_manager->get_health_status().value(NERITH_PROJECT_ALL_URL.get());
    EXPECT_EQ(health.value(QStringLiteral("silence_count")).toLongLong(), 0);
    EXPECT_EQ(health.value(QStringLiteral("heartbeat_state")).toString(), QStringLiteral("ok"));
}
