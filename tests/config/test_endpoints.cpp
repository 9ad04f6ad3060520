/*
 * Drives the deployment files in the resource folder from text to effect: each fixture test writes
 * endpoints.json or installation.json into a temporary folder, reloads, and checks what the rest
 * of the program then sees. The URL constants, source names, sign-in addresses and failover hosts
 * all come from tables shared by the whole process, so a reload has to follow each write and the
 * teardown has to put the tables back. Log captures are opened before the reload, because the
 * warnings are raised while the file is being read. The last test needs no files and checks the
 * loopback rule that decides where cleartext is accepted.
 */
#include "base/resource_path.h"
#include "base/url_utils.h"
#include "config/catalogue.h"
#include "config/endpoints.h"
#include "config/nerith_endpoint.h"
#include "config/source_names.h"
#include "support/env.h"
#include "support/log_capture.h"

#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

#include <string>

using namespace velmora;
using velmora::test::LogCapture;

namespace {

// Points the resource folder at a fresh temporary folder holding `files`,
// and re-reads the host table from it.
class DeploymentFiles : public ::testing::Test
{
protected:
    // Truncation lets one test write the same name several times, each write replacing the last.
    // The file is closed when f leaves scope, so the content is on disk before the caller reloads.
    // A failed ASSERT leaves just this helper, not the calling test.
    void write(const QString& name, const QByteArray& content)
    {
        QFile f(m_dir + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // Redirects the root but loads nothing, so a test has to write its file and then call the
    // matching reload before it looks at a value.
    void SetUp() override
    {
        m_dir = test::make_temp_dir("res");
        set_resource_root_override(m_dir);
    }
    void TearDown() override
    {
        // The override is dropped before the two reloads so that they read from the ordinary root.
        // In the other order the hosts and credentials of this test would stay in the shared
        // tables and leak into later tests.
        set_resource_root_override(QString());
        endpoints::reload();
        reload_installation_values();
    }
    QString m_dir;
};

}

TEST_F(DeploymentFiles, wolfxOnLoopbackMovesEveryWolfxConstantPredicateAndName)
{
    // Names one service; the others are absent from the file, which the last check of this test
    // relies on.
    write("endpoints.json", R"({"wolfx": {"scheme": "ws", "host": "127.0.0.5", "port": 9001}})");
    endpoints::reload();

    const QString base = "ws://127.0.0.5:9001";
    EXPECT_EQ(WOLFX_HOST, QStringLiteral("127.0.0.5"));
    EXPECT_EQ(WOLFX_ALL_EEW_URL, base + "/all_eew");
    EXPECT_EQ(WOLFX_CWA_EEW_URL, base + "/cwa_eew");
    EXPECT_EQ(WOLFX_CENC_EQLIST_URL, base + "/cenc_eqlist");
    EXPECT_EQ(WOLFX_JMA_EQLIST_URL, base + "/jma_eqlist");
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(WOLFX_VIRTUAL_SOURCE_KEYS, (QStringList { base + "/cenc_eqlist", base + "/jma_eqlist" }));

    // The predicate compares with the address now in force: after the move a switch stored under
    // the default address no longer counts as the master.
    EXPECT_TRUE(wolfx_master_enabled(QMap<QString, bool> { { base + "/all_eew", true } }));
    EXPECT_FALSE(wolfx_master_enabled(QMap<QString, bool> { { "wss://ws-api.wolfx.jp/all_eew", true } }));
    EXPECT_EQ(get_source_name(base + "/all_eew"), "wolfx_all_eew");
    // One trailing slash does not hide a known address. The old default, by contrast, has become
    // an unknown URL and comes back unchanged.
    EXPECT_EQ(get_source_name(base + "/cwa_eew/"), "wolfx_cwa_eew");
    EXPECT_EQ(get_source_name("wss://ws-api.wolfx.jp/all_eew"), "wss://ws-api.wolfx.jp/all_eew");

    // Other services keep their defaults.
    EXPECT_EQ(P2PQUAKE_WSS_URL, QStringLiteral("wss://api.p2pquake.net/v2/ws"));
}

TEST_F(DeploymentFiles, cleartextForTokenServicesOnlyOnLoopback)
{
    LogCapture log;
    // Five entries for one rule: eqsc asks for cleartext to a remote host and is refused, the
    // three token services on 127.x addresses are accepted, and krel may use cleartext to a remote
    // name.
    write("endpoints.json", R"({
        "eqsc": {"scheme": "http", "host": "10.1.2.3", "port": 8080},
        "vedad_primary": {"scheme": "ws", "host": "127.0.0.2", "port": 9100},
        "nerith_api_primary": {"scheme": "ws", "host": "127.0.0.3", "ws_port": 9200, "http_port": 9201},
        "nerith_auth_primary": {"scheme": "http", "host": "127.0.0.4", "port": 9300},
        "krel": {"scheme": "ws", "host": "krel.example.org"}
    })");
    endpoints::reload();

    EXPECT_EQ(EQSC_JMA_EEW_HTTP, QStringLiteral("https://eqsc.invalid/jma_eew.json"));
    EXPECT_TRUE(log.contains(LogLevel::Warning, "eqsc"));
    EXPECT_TRUE(log.contains(LogLevel::Warning, "明文连接仅允许回环地址"));

    // The token is percent-encoded, so "t/1" becomes "t%2F1" and its slash cannot be read as part
    // of the URL structure.
    EXPECT_EQ(
        vedad_ws_url("all", QString(), "t/1"), QStringLiteral("ws://127.0.0.2:9100/ws/all?token=t%2F1"));
    EXPECT_TRUE(is_vedad_all_url("ws://127.0.0.2:9100/ws/all?token=x"));
    // Port and path are stripped, leaving the bare host.
    EXPECT_EQ(normalize_vedad_host("ws://127.0.0.2:9100/ws/all"), "127.0.0.2");

    // One entry serves two protocols: scheme ws with ws_port 9200 gives the socket URL, and the
    // matching http with http_port 9201 gives the polling URL.
    EXPECT_EQ(NERITH_PROJECT_ALL_URL, QStringLiteral("ws://127.0.0.3:9200/all"));
    EXPECT_EQ(NERITH_TYPHOON_HTTP, QStringLiteral("http://127.0.0.3:9201/get/typhoon.php"));
    EXPECT_EQ(get_source_name(NERITH_PROJECT_ALL_URL), "nerith");
    EXPECT_EQ(get_source_name("http://127.0.0.3:9201/get/typhoon.php/"), "nerith_typhoon");
    // The failover reads the same table.
    EXPECT_EQ(nerith_api_host_primary(), "127.0.0.3");
    EXPECT_EQ(nerith_auth_access_url("127.0.0.3"), QStringLiteral("http://127.0.0.4:9300/api/access"));
    EXPECT_EQ(NERITH_AUTH_ACCESS_URL_PRIMARY, QStringLiteral("http://127.0.0.4:9300/api/access"));

    // A service without tokens may use cleartext anywhere.
    EXPECT_EQ(KREL_ALL_URL, QStringLiteral("ws://krel.example.org/all"));
}

TEST_F(DeploymentFiles, cleartextNerithPrimaryPairsOnlyWithLoopbackBackups)
{
    {
        // Each block has its own capture, so the refusals logged here cannot upset the check for
        // silence in the second block.
        LogCapture log;
        write("endpoints.json", R"({
            "nerith_api_primary": {"scheme": "ws", "host": "127.0.0.3", "port": 9200},
            "nerith_api_backup": {"host": "api.backup.example.org"},
            "nerith_auth_primary": {"scheme": "http", "host": "127.0.0.4", "port": 9300},
            "nerith_auth_backup": {"host": "auth.backup.example.org"}
        })");
        endpoints::reload();
        // The failover dials the backup with the primary's cleartext scheme: it must never reach a remote
        // host.
        const QString dial = rewrite_nerith_api_url(NERITH_PROJECT_ALL_URL, nerith_api_host_backup());
        // Rewriting swaps the host and keeps the rest, so ws and port 9200 still come from the
        // primary. The refused backup has fallen back to its default name under .invalid, a
        // reserved domain that never resolves.
        EXPECT_EQ(dial, QStringLiteral("ws://api.nerith-backup.invalid:9200/all"));
        // The sign-in pair follows the same rule: http and 9300 from the primary, the default host
        // from the refused backup.
        EXPECT_EQ(nerith_auth_access_url(nerith_api_host_backup()),
            QStringLiteral("http://auth.nerith-backup.invalid:9300/api/access"));
        EXPECT_TRUE(log.contains(LogLevel::Warning, "已拒绝 nerith_api_backup 的设置"));
        EXPECT_TRUE(log.contains(LogLevel::Warning, "已拒绝 nerith_auth_backup 的设置"));
    }
    {
        // Loopback backups of a cleartext primary, and remote backups of a secure one, stand.
        LogCapture log;
        // The API pair is cleartext with both ends on loopback. The sign-in pair names no scheme
        // and so stays on https, which is why its backup may be remote.
        write("endpoints.json", R"({
            "nerith_api_primary": {"scheme": "ws", "host": "127.0.0.3", "port": 9200},
            "nerith_api_backup": {"scheme": "ws", "host": "127.0.0.6"},
            "nerith_auth_primary": {"host": "auth.example.org"},
            "nerith_auth_backup": {"host": "auth.backup.example.org"}
        })");
        endpoints::reload();
        EXPECT_EQ(nerith_api_host_backup(), "127.0.0.6");
        EXPECT_EQ(
            nerith_auth_access_url_backup(), QStringLiteral("https://auth.backup.example.org/api/access"));
        EXPECT_FALSE(log.contains(LogLevel::Warning, "明文连接仅允许回环地址"));
    }
}

// A backup takes both an API server and a sign-in server. Leaving either unnamed, or having either
// refused, makes the whole backup unusable for automatic failover.
TEST_F(DeploymentFiles, nerithBackupIsUsableOnlyWhenBothItsServersAreNamedAndAccepted)
{
    struct Case
    {
        const char* content;
        bool usable;
    };
    // The fourth row fails on the backup's own scheme. The fifth has a backup that would be
    // accepted alone but is refused because its primary is cleartext. The last row keeps all four
    // servers on loopback and passes.
    const Case cases[] = {
        { "{}", false },
        { R"({"nerith_api_backup": {"host": "api.backup.example.org"}})", false },
        { R"({"nerith_api_backup": {"host": "api.backup.example.org"},
              "nerith_auth_backup": {"host": "auth.backup.example.org"}})",
            true },
        // Refused as cleartext off loopback, on its own or as the pair of a cleartext primary.
        { R"({"nerith_api_backup": {"scheme": "ws", "host": "10.1.2.3"},
              "nerith_auth_backup": {"host": "auth.backup.example.org"}})",
            false },
        { R"({"nerith_api_primary": {"scheme": "ws", "host": "127.0.0.3"},
              "nerith_api_backup": {"host": "api.backup.example.org"},
              "nerith_auth_backup": {"host": "auth.backup.example.org"}})",
            false },
        { R"({"nerith_api_primary": {"scheme": "ws", "host": "127.0.0.3"},
              "nerith_api_backup": {"scheme": "ws", "host": "127.0.0.6"},
              "nerith_auth_primary": {"scheme": "http", "host": "127.0.0.4"},
              "nerith_auth_backup": {"scheme": "http", "host": "127.0.0.7"}})",
            true },
    };
    for (const Case& c : cases) {
        write("endpoints.json", c.content);
        endpoints::reload();
        EXPECT_EQ(endpoints::nerith_hosts().backup_usable, c.usable) << c.content;
        // The failover has its own view of the hosts, and one reload has to bring both views to
        // the same answer.
        EXPECT_EQ(nerith_hosts().backup_usable, c.usable) << c.content;
    }
}

// Bad input costs a warning and never a half-applied setting: after each row the wolfx URL must
// still be the built-in one.
TEST_F(DeploymentFiles, malformedFilesAndEntriesLeaveTheDefaults)
{
    struct Case
    {
        const char* content;
        const char* warning;
    };
    // Nested far past the decoder's depth: refused like any unreadable file.
    const std::string deep = "{\"wolfx\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The rows hold plain pointers, so deep has to outlive the table. The first three rows spoil
    // the whole file; the others spoil a single entry or key, and their warning names the problem.
    const Case cases[] = {
        { "{ not json", "endpoints.json 格式错误" },
        { deep.c_str(), "endpoints.json 格式错误" },
        { R"(["wolfx"])", "endpoints.json 格式错误" },
        { R"({"wolfx": {"host": "127.0.0.5/evil"}})", "host 格式错误" },
        { R"({"wolfx": {"host": "user@127.0.0.5"}})", "host 格式错误" },
        { R"({"wolfx": {"scheme": "ftp"}})", "未知 scheme" },
        { R"({"wolfx": {"port": 70000}})", "端口" },
        { R"({"wolfx": {"hots": "127.0.0.5"}})", "未知键 hots" },
        { R"({"wolfx": "127.0.0.5"})", "应为对象" },
        { R"({"wolfy": {"host": "127.0.0.5"}})", "未知服务 wolfy" },
    };
    for (const Case& c : cases) {
        // A fresh capture for each row, so a warning from an earlier row cannot satisfy a later
        // check.
        LogCapture log;
        write("endpoints.json", c.content);
        endpoints::reload();
        EXPECT_EQ(WOLFX_ALL_EEW_URL, QStringLiteral("wss://ws-api.wolfx.jp/all_eew")) << c.content;
        EXPECT_TRUE(log.contains(LogLevel::Warning, c.warning)) << c.content;
    }
}

TEST_F(DeploymentFiles, installationValuesAreReadAndNeverLogged)
{
    {
        LogCapture log;
        // The spaces around app-1 are deliberate: the value is expected back trimmed.
        write("installation.json", R"({"vedad_cea_app_id": " app-1 ", "vedad_cea_app_secret": "S3CRET-A",
                                       "zivor_client_id": "client-9", "zivor_client_secret": "S3CRET-Z"})");
        reload_installation_values();
        const InstallationValues& v = installation_values();
        EXPECT_EQ(v.vedad_cea_app_id, "app-1");
        EXPECT_EQ(v.vedad_cea_app_secret, "S3CRET-A");
        EXPECT_EQ(v.zivor_client_id, "client-9");
        EXPECT_EQ(v.zivor_client_secret, "S3CRET-Z");
        // Both secrets start with S3CRET, so one search of the log covers them.
        EXPECT_FALSE(log.contains("S3CRET"));
    }
    {
        LogCapture log;
        // The secret comes before the syntax error. It must not be taken from the readable part of
        // the file, nor quoted in the warning about it.
        write("installation.json", R"({"zivor_client_secret": "S3CRET-Z", broken)");
        reload_installation_values();
        EXPECT_TRUE(installation_values().zivor_client_secret.isEmpty());
        EXPECT_TRUE(log.contains(LogLevel::Warning, "installation.json"));
        EXPECT_FALSE(log.contains("S3CRET"));
    }
    {
        LogCapture log;
        // The client id is valid, but the nesting beside it goes too deep for the decoder, so the
        // whole file is refused and the id reads as empty.
        write("installation.json",
            "{\"zivor_client_id\": \"client-9\", \"x\": " + QByteArray(100000, '[') + QByteArray(100000, ']')
                + "}");
        reload_installation_values();
        EXPECT_TRUE(installation_values().zivor_client_id.isEmpty());
        EXPECT_TRUE(log.contains(LogLevel::Warning, "installation.json 格式错误"));
    }
    // A missing file also gives empty values after a reload.
    QFile::remove(m_dir + "/installation.json");
    reload_installation_values();
    EXPECT_TRUE(installation_values().vedad_cea_app_id.isEmpty());
}

TEST(LoopbackHosts, onlyLoopbackAddressesCount)
{
    for (const char* h : { "127.0.0.1", "127.9.8.7", "localhost", "::1", "[::1]" })
        EXPECT_TRUE(url::is_loopback_host(h)) << h;
    // Names that merely begin like a loopback address must fail, so a prefix test such as "starts
    // with 127." would be wrong. An empty host is not loopback either.
    for (const char* h : { "10.0.0.1", "128.0.0.1", "127.0.0.1.example.com", "localhost.example", "" })
        EXPECT_FALSE(url::is_loopback_host(h)) << h;
}
