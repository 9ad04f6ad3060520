#include "config/catalogue.h"
#include "config/config.h"
#include "data_sources/websocket_manager.h"
#include "utils/signin/nerith_credentials.h"
#include "config/nerith_endpoint.h"
#include "support/env.h"
#include "support/fake_http_server.h"
#include "support/fake_ws_server.h"
#include "support/feed_env.h"
#include "support/log_capture.h"
#include "support/nerith_feed_only.h"
#include "support/record_echo_adapter.h"
#include "support/wait.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

using namespace velmora;
using test::FakeHttpServer;
using test::FakeWsServer;
using test::HttpResponse;

namespace {

const QString kAuthPrimary = QStringLiteral("127.0.0.71");
const QString kAuthBackup = QStringLiteral("127.0.0.72");
const QString kApiPrimary = QStringLiteral("127.0.0.73");
const QString kApiBackup = QStringLiteral("127.0.0.74");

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
    void start_servers(FakeWsServer::Mode primary_mode)
    {
        ASSERT_TRUE(auth.listen());
        ASSERT_TRUE(auth_backup.listen(auth.port()));
        primary = std::make_unique<FakeWsServer>(primary_mode, kApiPrimary);
        backup = std::make_unique<FakeWsServer>(FakeWsServer::Mode::WebSocket, kApiBackup);
        ASSERT_TRUE(primary->listen());
        ASSERT_TRUE(backup->listen(primary->port()));
        primary->set_upgrade_filter([this](const QString& t) { return primary_open && t == QStringLiteral("/all?key=at_primary"); });
        backup->set_upgrade_filter([](const QString& t) { return t == QStringLiteral("/all?key=at_backup"); });
        auth.route(QStringLiteral("/api/refresh"), {json(R"({"ok": true, "token": "lt_issued", "expires_after_min": 259200})")});
        auth.route(QStringLiteral("/api/access"), {json(R"({"ok": true, "token": "at_primary", "expires_after_sec": 3600})")});
        auth_backup.route(QStringLiteral("/api/access"), {json(R"({"ok": true, "token": "at_backup", "expires_after_sec": 3600})")});
        test::use_loopback_endpoints({
            {QStringLiteral("nerith_auth_primary"), {kAuthPrimary, auth.port(), QStringLiteral("http")}},
            {QStringLiteral("nerith_auth_backup"), {kAuthBackup, auth.port(), QStringLiteral("http")}},
            {QStringLiteral("nerith_api_primary"), {kApiPrimary, primary->port(), QStringLiteral("ws")}},
            {QStringLiteral("nerith_api_backup"), {kApiBackup, primary->port(), QStringLiteral("ws")}},
        });
        reset_nerith_failover();
        nerith_credentials::invalidate_nerith_token_cache();

        config = std::make_unique<Config>(test::make_temp_dir());
        config->update([](ConfigState& st) {
            test::use_nerith_feed_only(st);
            st.ws_config.nerith_login_token = QStringLiteral("lk_mailed");
            st.ws_config.max_reconnect_attempts = -1;
        });
        config->normalize_enabled_sources(false);
        ASSERT_EQ(config->ws_urls(), QStringList{NERITH_PROJECT_ALL_URL.get()});
        announcements = 0;
        config->add_config_callback([this] { ++announcements; });
    }

    void start_manager()
    {
        FeedTimings t;
        t.scale = 0.01;
        manager = std::make_unique<WebSocketManager>(recorder.callback(), *config, t);
        manager->start_all_connections();
    }

    void TearDown() override
    {
        if (manager)
            manager->stop_all(3000);
        manager.reset();
        nerith_credentials::invalidate_nerith_token_cache();
        reset_nerith_failover();
        test::reset_endpoints();
        for (const QString& line : log.lines())
            for (const char* secret : {"lk_mailed", "lt_issued", "at_primary", "at_backup"})
                EXPECT_FALSE(line.contains(QString::fromLatin1(secret))) << line.toStdString();
    }

    QString connect_host() const
    {
        return manager->get_health_status().value(NERITH_PROJECT_ALL_URL.get()).value(QStringLiteral("connect_host")).toString();
    }

    test::LogCapture log;
    test::MessageRecorder recorder;
    FakeHttpServer auth{kAuthPrimary};
    FakeHttpServer auth_backup{kAuthBackup};
    std::unique_ptr<FakeWsServer> primary;
    std::unique_ptr<FakeWsServer> backup;
    bool primary_open = true;
    std::unique_ptr<Config> config;
    std::unique_ptr<WebSocketManager> manager;
    int announcements = 0;
};

}

TEST_F(NerithLinkTest, loginKeyIsExchangedStoredProtectedAndTheLinkOpensWithTheKey)
{
    start_servers(FakeWsServer::Mode::WebSocket);
    start_manager();
    // The server side sees the upgrade before the client has handled the reply.
    ASSERT_TRUE(test::run_until([&] { return primary->open_clients() == 1 && !connect_host().isEmpty(); }));
    EXPECT_EQ(primary->request_targets(), QStringList{QStringLiteral("/all?key=at_primary")});
    EXPECT_EQ(auth.hits(QStringLiteral("/api/refresh")), 1);
    EXPECT_EQ(auth.hits(QStringLiteral("/api/access")), 1);
    EXPECT_EQ(auth.requests().first().headers.value("authorization"), QByteArray("Bearer lk_mailed"));

    // The rotated long-term token replaced the spent login key, in memory and on disk.
    const WebSocketConfig ws = config->ws_config();
    EXPECT_EQ(ws.nerith_refresh_token, QStringLiteral("lt_issued"));
    EXPECT_GT(ws.nerith_refresh_expire_at, 0.0);
    EXPECT_EQ(ws.nerith_login_token, QString());
    QFile file(config->config_file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    const Json doc = Json::parse(saved.toStdString());
    EXPECT_EQ(QString::fromStdString(doc["WS_CONFIG"]["nerith_refresh_token"].get<std::string>()).left(7), QStringLiteral("enc:v1:"));
    EXPECT_FALSE(saved.contains("lt_issued"));
    EXPECT_FALSE(saved.contains("lk_mailed"));
    EXPECT_EQ(Config(QFileInfo(config->config_file()).absolutePath()).ws_config().nerith_refresh_token, QStringLiteral("lt_issued"));
    EXPECT_TRUE(log.contains(LogLevel::Info, QStringLiteral("已将 Nerith 长期 Token 写入本地配置")));
    EXPECT_TRUE(log.contains(LogLevel::Info, QStringLiteral("已附带 Nerith 访问令牌握手（%1）").arg(kApiPrimary)));
    EXPECT_EQ(announcements, 0) << "the WebSocket thread saves without announcing";
    EXPECT_EQ(connect_host(), kApiPrimary);

    // A reload with the host unchanged leaves the link alone.
    manager->reload_connections();
    test::run_for(300);
    EXPECT_EQ(primary->upgrades(), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("已按 Nerith 服务器选择重启")));
}

TEST_F(NerithLinkTest, threeFailedConnectsMoveToTheBackupAndAReloadRestartsOnlyTheNerithLink)
{
    start_servers(FakeWsServer::Mode::RawAccept);
    primary_open = false;  // the primary refuses every upgrade for now

    // A second link that must survive the reload untouched.
    test::RecordEchoAdapter::install("CustomAdapter");
    FakeWsServer custom(FakeWsServer::Mode::WebSocket, QStringLiteral("127.0.0.75"));
    ASSERT_TRUE(custom.listen());
    config->update([&](ConfigState& st) { st.custom_data_source_url = custom.url(QStringLiteral("/feed")); });

    start_manager();
    ASSERT_TRUE(test::run_until([&] { return backup->open_clients() == 1 && !connect_host().isEmpty(); }, 20000));
    EXPECT_EQ(primary->refused_upgrades(), 3);
    EXPECT_EQ(backup->request_targets(), QStringList{QStringLiteral("/all?key=at_backup")});
    EXPECT_EQ(auth_backup.hits(QStringLiteral("/api/access")), 1) << "the backup's own sign-in server issues its key";
    EXPECT_EQ(auth.hits(QStringLiteral("/api/refresh")), 1);
    EXPECT_EQ(connect_host(), kApiBackup);
    ASSERT_TRUE(test::run_until([&] { return custom.open_clients() == 1; }));

    // The user pins the primary, which now accepts: only the Nerith link restarts.
    primary_open = true;
    WebSocketConfig ws = config->ws_config();
    ws.nerith_endpoint_mode = QStringLiteral("primary");
    config->set_ws_config(ws);
    manager->reload_connections();
    EXPECT_TRUE(test::run_until(
        [&] { return log.contains(LogLevel::Info, QStringLiteral("已按 Nerith 服务器选择重启 WebSocket: nerith → %1").arg(kApiPrimary)); }));
    EXPECT_TRUE(test::run_until([&] { return primary->upgrades() == 1 && connect_host() == kApiPrimary; }));
    EXPECT_EQ(primary->request_targets().last(), QStringLiteral("/all?key=at_primary"));
    EXPECT_TRUE(test::run_until([&] { return backup->open_clients() == 0; }));
    EXPECT_EQ(custom.upgrades(), 1);
}

TEST_F(NerithLinkTest, pinningThePrimaryRestartsALinkWhoseBackupAttemptIsStillInFlight)
{
    start_servers(FakeWsServer::Mode::RawAccept);
    primary_open = false;
    HttpResponse held = json(R"({"ok": true, "token": "at_backup", "expires_after_sec": 3600})");
    held.delay_ms = 1000;
    auth_backup.route(QStringLiteral("/api/access"), {held});
    start_manager();
    // After three refusals the link asks the backup's sign-in server, which holds its answer.
    ASSERT_TRUE(test::run_until([&] { return auth_backup.hits(QStringLiteral("/api/access")) == 1; }, 20000));
    EXPECT_EQ(primary->refused_upgrades(), 3);

    primary_open = true;
    WebSocketConfig ws = config->ws_config();
    ws.nerith_endpoint_mode = QStringLiteral("primary");
    config->set_ws_config(ws);
    manager->reload_connections();
    EXPECT_TRUE(test::run_until(
        [&] { return log.contains(LogLevel::Info, QStringLiteral("已按 Nerith 服务器选择重启 WebSocket: nerith → %1").arg(kApiPrimary)); }));
    EXPECT_TRUE(test::run_until([&] { return primary->open_clients() == 1 && connect_host() == kApiPrimary; }));
    test::run_for(held.delay_ms + 300);  // the held answer arrives and must not reopen on the backup
    EXPECT_EQ(backup->upgrades(), 0);
    EXPECT_EQ(primary->open_clients(), 1);
}

TEST_F(NerithLinkTest, refusedExchangeKeepsTheLinkUnconnectedAndCountsTowardsFailover)
{
    start_servers(FakeWsServer::Mode::WebSocket);
    auth.route(QStringLiteral("/api/refresh"), {json(R"({"ok": false, "error": "invalid_login_key", "code": 4101})")});
    start_manager();
    ASSERT_TRUE(test::run_until([&] { return log.contains(LogLevel::Error, QStringLiteral("Nerith 换取访问令牌失败: invalid_login_key (code=4101)")); }));
    EXPECT_EQ(primary->upgrades(), 0);
    EXPECT_EQ(manager->get_connection_status().value(NERITH_PROJECT_ALL_URL.get()), QStringLiteral("unconnected"));
    EXPECT_EQ(config->ws_config().nerith_login_token, QStringLiteral("lk_mailed")) << "nothing is stored after a refusal";
    // Three refused exchanges in a row move the link to the other server, like three refused connects.
    EXPECT_TRUE(test::run_until([] { return nerith_active_host() == kApiBackup; }));
}
