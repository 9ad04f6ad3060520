/*
 * Checks the token sign-in of links: first the functions that work out renewal delays, renewal
 * frames and the outcome of control frames, then the whole exchange against a loopback server. The
 * server's text handler notes what a client sent and then hands it to the test's own handler,
 * which answers with grants or closes the link. Waits run on a shrunk time scale, so a renewal due
 * after 540 s comes within a second. The end of each fixture test stops the manager and then
 * searches the log and console lines for tokens.
 */
#include "config/catalogue.h"
#include "config/config.h"
#include "data_sources/vedad_ws_signin.h"
#include "data_sources/websocket_manager.h"
#include "support/env.h"
#include "support/fake_ws_server.h"
#include "support/feed_env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/record_echo_adapter.h"
#include "support/wait.h"

#include <QMap>
#include <QMutex>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace velmora;
using test::FakeWsServer;

namespace {

// TearDown searches the output for a fragment of this text, so a new value must keep that fragment
// or the search finds nothing to object to.
const QString kToken = QStringLiteral("wat_S3cretUserToken");
const QString kHost = QStringLiteral("127.0.0.31");

TEST(VedadCeaRefresh, delayAndFrameFollowTheGrantedLifetime)
{
    struct Case
    {
        const char* payload;
        long long expiry;
        long long delay;
    };
    // The delay is the lifetime less 60 s, but at least 5 s: 3600 gives 3540, while 30 would give
    // -30 and so becomes 5. Digits in quotes count as a number; a missing, null or unreadable
    // value counts as 600.
    const Case cases[] = {
        { R"({"expiresIn": 600})", 600, 540 },
        { R"({"expiresIn": 0})", 0, 540 }, // 0 is shown as it is, renewed as 600
        { R"({"expiresIn": 2})", 2, 5 },
        { R"({"expiresIn": 30})", 30, 5 },
        { R"({"expiresIn": "3600"})", 3600, 3540 },
        { R"({"expiresIn": -7})", -7, 5 },
        { R"({})", 600, 540 },
        { R"({"expiresIn": "soon"})", 600, 540 },
        { R"({"expiresIn": null})", 600, 540 },
    };
    for (const Case& c : cases) {
        // The two steps are kept apart because 0 is treated differently in them: the expiry stays
        // 0 for display, and the delay function then reads it as 600 and gives 540.
        const long long expiry = vedad_cea_expiry(Json::parse(c.payload));
        EXPECT_EQ(expiry, c.expiry) << c.payload;
        EXPECT_EQ(vedad_cea_refresh_delay(expiry), c.delay) << c.payload;
    }
    // The comparison is on exact text, including the space after each colon and comma. The quote
    // in the token is escaped, while the non-ASCII character is left as it is.
    EXPECT_EQ(vedad_cea_refresh_frame(QStringLiteral("a\"b中")),
        QStringLiteral(R"({"type": "refresh", "data": {"accessToken": "a\"b中"}})"));
}

TEST(VedadCeaControl, framesGiveTheirStatusAndLogLine)
{
    struct Case
    {
        const char* frame;
        bool cea;
        const char* state; // nullptr: status unchanged
        const char* message;
        const char* log;
        bool drops_access;
    };
    // Types match whatever their case and surrounding blanks, and messages are trimmed. Code and
    // message are joined as "4010: expired", taken from "data" or from the top level; if neither
    // gives them, a fixed text is used. With the CEA flag off, an error is logged but neither
    // changes the status nor drops the access token.
    const Case cases[] = {
        { R"({"type": " Hello ", "data": {"needAuth": true}})", true, "ok", "无需 App 鉴权（已取消二次鉴权）",
            "", false },
        { R"({"type": "auth_ok", "data": {"accessToken": " t1 ", "expiresIn": 0}})", true, "ok",
            "CEA App 鉴权成功（约 0s 有效）", "CEA App 鉴权成功, expiresIn=0", false },
        { R"({"type": "auth_fail", "data": {"code": 4010, "message": " expired "}})", true, "failed",
            "4010: expired", "CEA App 鉴权失败: 4010: expired", true },
        { R"({"type": "auth_fail", "data": "nope"})", true, "failed", "鉴权失败",
            "CEA App 鉴权失败: 鉴权失败", true },
        { R"({"type": "error", "code": "E9", "message": "busy"})", true, "failed", "E9: busy",
            "CEA 控制错误: E9: busy", true },
        { R"({"type": "error", "data": {}})", true, "failed", "服务端错误", "CEA 控制错误: 服务端错误",
            true },
        { R"({"type": "ERROR", "data": {"code": 1, "message": "m"}})", false, nullptr, "", "DuDav 错误: 1: m",
            false },
    };
    for (const Case& c : cases) {
        const VedadControlOutcome out = vedad_control_outcome(Json::parse(c.frame), c.cea);
        // An absent status means that the present one stays, which is not the same as an empty
        // status, so the two are checked apart.
        if (c.state) {
            ASSERT_TRUE(out.status.has_value()) << c.frame;
            EXPECT_EQ(out.status->state, QString::fromUtf8(c.state)) << c.frame;
            EXPECT_EQ(out.status->message, QString::fromUtf8(c.message)) << c.frame;
        } else {
            EXPECT_FALSE(out.status.has_value()) << c.frame;
        }
        EXPECT_EQ(out.log_line, QString::fromUtf8(c.log)) << c.frame;
        EXPECT_EQ(out.drop_access, c.drops_access) << c.frame;
    }
    const VedadControlOutcome granted = vedad_control_outcome(
        Json::parse(R"({"type": "auth_ok", "data": {"accessToken": " t1 ", "expiresIn": 0}})"), true);
    EXPECT_EQ(granted.access_token, QStringLiteral("t1"));
    // The lifetime is passed on as 0, not yet as 600. vedad_cea_refresh_delay() makes the 540 s
    // delay out of it later.
    EXPECT_EQ(granted.refresh_after_expiry, 0);
}

// Texts one server received, per client in order.
class ClientTexts
{
public:
    void add(int client, const QString& text)
    {
        QMutexLocker lock(&m_mutex);
        m_texts[client] << text;
    }
    QStringList of(int client) const
    {
        QMutexLocker lock(&m_mutex);
        // value() returns an empty list for a client that has sent nothing. Unlike the [] used in
        // add(), it does not insert an entry, so it works in a const method.
        return m_texts.value(client);
    }
    bool any(const QString& text) const
    {
        // Compares whole texts, not fragments, so a renewal frame is found only if it matches
        // refresh() to the last blank.
        QMutexLocker lock(&m_mutex);
        for (const QStringList& list : m_texts)
            if (list.contains(text))
                return true;
        return false;
    }

private:
    mutable QMutex m_mutex;
    QMap<int, QStringList> m_texts;
};

class VedadSigninTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::RecordEchoAdapter::install("VedadAdapter");
        m_config = std::make_unique<Config>(test::make_temp_dir());
        // Console lines are gathered under a mutex because log lines may come from the link's
        // thread while the test is running.
        get_logger().set_console_writer([this](const QByteArray& line) {
            QMutexLocker lock(&m_console_mutex);
            m_console << QString::fromUtf8(line);
        });
        m_server.set_text_handler([this](FakeWsServer& s, int client, const QString& text) {
            // The text is noted before the test's handler runs, so it is on record even when that
            // handler closes the connection at once. m_on_text is looked up at each call, so a
            // test can set it after SetUp, as long as it does so before start().
            m_texts.add(client, text);
            if (m_on_text)
                m_on_text(s, client, text);
        });
        ASSERT_TRUE(m_server.listen());
        // The service's heartbeat, so that long scaled waits see a live link.
        QObject::connect(&m_heartbeat, &QTimer::timeout, &m_server,
            [this] { m_server.send_text(QStringLiteral(R"({"type": "heartbeat"})")); });
        m_heartbeat.start(20);
        test::use_loopback_endpoints({ { QStringLiteral("vedad_primary"), { kHost, m_server.port() } } });
    }

    void TearDown() override
    {
        // The links end first, so that nothing more is logged during the search below. There is no
        // manager if a test failed before start().
        if (m_manager)
            m_manager->stop_all(3000);
        m_manager.reset();
        test::reset_endpoints();
        // The writer set in SetUp refers to this fixture, so it has to be replaced before the
        // fixture is destroyed.
        get_logger().set_console_writer(
            [](const QByteArray& line) { std::fwrite(line.constData(), 1, size_t(line.size()), stderr); });
        // Neither the user's token nor a granted CEA token reaches a log or console line.
        QStringList lines = m_log.lines();
        {
            QMutexLocker lock(&m_console_mutex);
            lines << m_console;
        }
        for (const QString& line : lines) {
            EXPECT_FALSE(line.contains(QStringLiteral("S3cret"))) << line.toStdString();
            EXPECT_FALSE(line.contains(QStringLiteral("cea-grant"))) << line.toStdString();
        }
    }

    // The aggregate link (its URL carrying the token, as the settings build it).
    QString use_all_link()
    {
        const QString url = VEDAD_WS_URLS.get().first() + QStringLiteral("?token=") + kToken;
        m_config->update([&url](ConfigState& st) {
            st.data_provider = QStringLiteral("vedad");
            st.ws_urls = QStringList { url };
            // The blanks around the token are deliberate: the test expects the bare token as the
            // first frame, which shows that the setting is trimmed before it is sent.
            st.ws_config.vedad_token = QStringLiteral("  ") + kToken + QStringLiteral(" ");
            st.ws_config.startup_stagger_seconds = 0;
        });
        return url;
    }

    // A CEA endpoint, reached as the user's own source.
    QString use_cea_link()
    {
        const QString url = vedad_ws_url(QStringLiteral("cea_all"));
        // Guards the tests built on this link: if the URL did not count as a CEA endpoint, they
        // would be waiting for a status that a plain link never sets.
        EXPECT_TRUE(is_vedad_cea_endpoint(url)) << url.toStdString();
        m_config->update([&url](ConfigState& st) {
            st.ws_urls.clear();
            st.custom_data_source_url = url;
            st.ws_config.vedad_token = kToken;
            st.ws_config.startup_stagger_seconds = 0;
        });
        return url;
    }

    void start(double scale)
    {
        // Protocol pings out of the way of the shrunk waits.
        m_config->update([](ConfigState& st) {
            st.ws_config.ping_interval = 3600;
            st.ws_config.ping_timeout = 3600;
        });
        FeedTimings t;
        t.scale = scale;
        // The handler and the link settings have to be in place before this, since the links start
        // to dial on the next line.
        m_manager = std::make_unique<WebSocketManager>(m_recorder.callback(), *m_config, t);
        m_manager->start_all_connections();
    }

    static QString auth_ok(const QString& token, const char* expires)
    {
        // The lifetime goes in without quotes and so arrives as a JSON number. Passing both values
        // to one arg() call replaces them in a single pass, so a percent sign in the token could
        // not be taken for a marker.
        return QStringLiteral(R"({"type": "auth_ok", "data": {"accessToken": "%1", "expiresIn": %2}})")
            .arg(token, QString::fromLatin1(expires));
    }

    static QString refresh(const QString& token)
    {
        // Must have the same spacing as the text made by vedad_cea_refresh_frame(), because the
        // tests compare whole strings.
        return QStringLiteral(R"({"type": "refresh", "data": {"accessToken": "%1"}})").arg(token);
    }

    bool status_is(const QString& state, const QString& message) const
    {
        // Polls until state and message match in the same snapshot, and gives false if they do not
        // within the default wait. It needs the manager that start() creates.
        return test::run_until([&] {
            const AuthStatus s = m_manager->get_vedad_cea_auth_status();
            return s.state == state && s.message == message;
        });
    }

    test::LogCapture m_log;
    QMutex m_console_mutex;
    QStringList m_console;
    FakeWsServer m_server { FakeWsServer::Mode::WebSocket, kHost };
    QTimer m_heartbeat;
    ClientTexts m_texts;
    FakeWsServer::TextHandler m_on_text;
    test::MessageRecorder m_recorder;
    std::unique_ptr<Config> m_config;
    std::unique_ptr<WebSocketManager> m_manager;
};

}

TEST_F(VedadSigninTest, tokenIsTheFirstFrameOfEveryOpenAnd4401EndsTheRetries)
{
    const QString url = use_all_link();
    // The first two connections are ended normally right after the token, the third refused.
    m_on_text = [](FakeWsServer& s, int client, const QString&) {
        // Clients 0 and 1 get an ordinary close, after which the link dials again. Client 2 gets
        // 4401, which must end the retries.
        s.close_clients(client < 2 ? 1000 : 4401, QStringLiteral("bye"));
    };
    start(0.01);
    ASSERT_TRUE(test::run_until(
        [&] { return m_log.contains(LogLevel::Error, QStringLiteral("DuDav 鉴权失败(4401)")); }));
    for (int client = 0; client < 3; ++client) {
        const QStringList texts = m_texts.of(client);
        ASSERT_FALSE(texts.isEmpty()) << client;
        EXPECT_EQ(texts.first(), kToken) << client;
    }
    // One line per open, so the token was sent again after each reconnect and not just on the
    // first connection.
    EXPECT_EQ(m_log.messages(LogLevel::Info).filter(QStringLiteral("已发送 DuDav 纯文本令牌鉴权")).size(), 3);
    EXPECT_TRUE(
        m_log.contains(LogLevel::Error, QStringLiteral("] DuDav 鉴权失败(4401)，已停止重连，请检查令牌")));
    // At scale 0.01 these 200 ms stand for 20 s, well beyond the first reconnect waits, so a link
    // that was still retrying would have opened a fourth connection.
    test::run_for(200);
    EXPECT_EQ(m_server.upgrades(), 3);
    EXPECT_EQ(m_manager->get_connection_status().value(url), QStringLiteral("unconnected"));
    // The aggregate link is no CEA endpoint: the CEA status stays empty.
    const AuthStatus status = m_manager->get_vedad_cea_auth_status();
    EXPECT_EQ(status.state, QStringLiteral("none"));
    EXPECT_EQ(status.message, QString());
}

TEST_F(VedadSigninTest, grantedCeaTokenIsRenewedAMinuteBeforeItRunsOut)
{
    struct Case
    {
        const char* expires;
        int delay;
    };
    const Case cases[] = { { "600", 540 }, { "0", 540 }, { "2", 5 } };
    use_cea_link();
    int round = 0;
    // The handler shares the round counter with the loop below, so the counter picks both the
    // lifetime granted and the token's name. Once the cases are used up, a sign-in gets no answer.
    m_on_text = [&round, &cases](FakeWsServer& s, int client, const QString& text) {
        if (text == kToken && round < int(std::size(cases)))
            s.send_text(auth_ok(QStringLiteral("cea-grant-%1").arg(round), cases[round].expires), client);
    };
    // At this scale the 540 s renewal is due after 0.54 s and the 5 s one after 5 ms.
    start(0.001);
    for (const Case& c : cases) {
        const QString grant = QStringLiteral("cea-grant-%1").arg(round);
        SCOPED_TRACE(c.expires);
        EXPECT_TRUE(status_is(
            QStringLiteral("ok"), QStringLiteral("CEA App 鉴权成功（约 %1s 有效）").arg(c.expires)));
        EXPECT_TRUE(test::run_until([&] { return m_texts.any(refresh(grant)); }));
        EXPECT_TRUE(m_log.contains(
            LogLevel::Debug, QStringLiteral("] CEA AccessToken 将在 %1s 后续票").arg(c.delay)));
        EXPECT_TRUE(m_log.contains(
            LogLevel::Info, QStringLiteral("] CEA App 鉴权成功, expiresIn=%1").arg(c.expires)));
        EXPECT_TRUE(m_log.contains(LogLevel::Info, QStringLiteral("] 已发送 CEA AccessToken 续票")));
        // The first two cases expect the same 540 s line and all of them the same renewal line, so
        // old lines could otherwise satisfy the next round.
        m_log.clear();
        // The next case on a fresh connection.
        ++round;
        if (round < int(std::size(cases)))
            m_server.close_clients(1000);
    }
    // A refused renewal marks the sign-in failed.
    m_server.send_text(
        QStringLiteral(R"({"type": "auth_fail", "data": {"code": 401, "message": "expired"}})"));
    EXPECT_TRUE(status_is(QStringLiteral("failed"), QStringLiteral("401: expired")));
    // Gone for good: the status says so until the next open.
    m_server.close();
    // With the listener gone the link cannot open again, so the status stays at this text instead
    // of changing with the next sign-in.
    EXPECT_TRUE(status_is(QStringLiteral("none"), QStringLiteral("连接已断开")));
}

TEST_F(VedadSigninTest, pendingRenewalIsReplacedByANewGrantAndDroppedWithItsConnection)
{
    use_cea_link();
    m_on_text = [](FakeWsServer& s, int client, const QString& text) {
        if (text != kToken)
            return;
        // The client index tells the connections apart: 0 gets two grants in a row, 1 gets one and
        // is closed at once, and 2 gets none.
        if (client == 0) {
            // Renewed in 540 s; replaced at once by a grant renewed in 5 s.
            s.send_text(auth_ok(QStringLiteral("cea-grant-old"), "600"), client);
            s.send_text(auth_ok(QStringLiteral("cea-grant-new"), "2"), client);
        } else if (client == 1) {
            // Renewed in 540 s, but the connection ends first.
            s.send_text(auth_ok(QStringLiteral("cea-grant-lost"), "600"), client);
            s.close_clients(1000);
        }
    };
    start(0.001);
    // The newer grant is renewed after about 5 ms. The older one would be due at 0.54 s, so it is
    // still pending if the second grant did not replace it.
    ASSERT_TRUE(test::run_until([&] { return m_texts.any(refresh(QStringLiteral("cea-grant-new"))); }));
    m_server.close_clients(1000);
    ASSERT_TRUE(test::run_until([&] { return m_server.upgrades() >= 3; }));
    // The third connection has been granted nothing, so its status must be the one of a link
    // without App sign-in and not what the lost grant left behind.
    EXPECT_TRUE(status_is(QStringLiteral("ok"), QStringLiteral("无需 App 鉴权（已取消二次鉴权）")));
    // Well past 540 s (scaled) on the last connection: neither old grant comes back.
    test::run_for(1500);
    EXPECT_FALSE(m_texts.any(refresh(QStringLiteral("cea-grant-old"))));
    EXPECT_FALSE(m_texts.any(refresh(QStringLiteral("cea-grant-lost"))));
    // The token is the only text on the last connection, so no renewal of either kind was carried
    // over to it.
    EXPECT_EQ(m_texts.of(2), QStringList { kToken });
}
