// The EQSC documents and the user's own source against loopback servers,
// with the real adapters behind the real managers.

#include "config/catalogue.h"
#include "config/config.h"
#include "data_sources/http_polling_manager.h"
#include "data_sources/websocket_manager.h"
#include "support/env.h"
#include "support/fake_http_server.h"
#include "support/fake_ws_server.h"
#include "support/feed_env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/wait.h"
#include "utils/signin/eqsc_credentials.h"

#include <QUrl>

#include <gtest/gtest.h>

using namespace velmora;
using test::FakeHttpServer;
using test::HttpResponse;

namespace {

HttpResponse reply(const QByteArray& body, int status = 200)
{
    HttpResponse r;
    r.status = status;
    r.body = body;
    return r;
}

// Runs managers against local servers and records what they deliver. The HTTP tests work on the
// process-wide Config, which outlives each test, so SetUp and TearDown both reset the parts these
// tests change.
class FeedLinksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The adapters read the process configuration: only what a test
        // switches on is polled.
        Config::instance().update([](ConfigState& st) {
            // HTTP sources are keyed by their URL, so the prefix finds them. Without this, sources
            // enabled by default or by an earlier test would be polled too.
            for (const QString& key : st.enabled_sources.keys())
                if (key.startsWith(QLatin1String("http")))
                    st.enabled_sources.set(key, false);
            st.custom_data_source_url.clear();
            st.custom_data_source_insecure_ssl = false;
        });
        // Has to be set before start_polling(), which hands the timings to the manager's
        // constructor.
        m_timings.scale = 0.02;
    }

    void TearDown() override
    {
        // The managers go first, so that they are gone before the configuration and the endpoints
        // they work with are reset.
        m_http.reset();
        // Only the WebSocket test creates this manager, so it is null in the others.
        if (m_ws)
            m_ws->stop_all(3000);
        m_ws.reset();
        Config::instance().update([](ConfigState& st) {
            st.ws_config.eqsc_login_token.clear();
            st.custom_data_source_url.clear();
        });
        // The token cache is separate from the configuration; clearing the login token alone would
        // leave an access token behind for the next test.
        eqsc_credentials::invalidate_eqsc_token_cache();
        test::reset_endpoints();
        // access-1 is the token handed out by the fake server, and it must not reach the log.
        // Checking after the managers are gone includes the lines written while they shut down.
        for (const QString& line : m_log.lines())
            EXPECT_FALSE(line.contains(QStringLiteral("access-1"))) << line.toStdString();
    }

    // The configuration has to be updated before this call. A caller that starts polling again
    // should reset m_http first, because the assignment builds the new manager before it destroys
    // the old one.
    void start_polling()
    {
        m_http = std::make_unique<HTTPPollingManager>(m_recorder.callback(), Config::instance(), m_timings);
        m_http->start_all_connections();
    }

    // Has one entry per delivered record, in order and with repeats, so tests can check both
    // counts and sequence.
    QStringList keys() const
    {
        QStringList out;
        for (const auto& call : m_recorder.calls())
            out << call.key;
        return out;
    }

    // The recorder and the log are declared before the managers and so are destroyed after them;
    // the managers hold a callback into the recorder.
    test::LogCapture m_log;
    test::MessageRecorder m_recorder;
    HttpPollTimings m_timings;
    std::unique_ptr<HTTPPollingManager> m_http;
    std::unique_ptr<WebSocketManager> m_ws;
};

}

TEST_F(FeedLinksTest, eqscPollsCarryTheBearerTokenAndTheIntensityListFetchesItsDetail)
{
    FakeHttpServer server(QStringLiteral("127.0.0.87"));
    ASSERT_TRUE(server.listen());
    test::use_loopback_endpoints({ { QStringLiteral("eqsc"),
        { QStringLiteral("127.0.0.87"), server.port(), QStringLiteral("http") } } });
    // Polling needs two exchanges first, one for a refresh token and one for an access token.
    // Their lifetimes use different units: 60 minutes and 3600 seconds are both one hour, longer
    // than the test runs.
    server.route(QStringLiteral("/createRefreshToken/v1"),
        { reply(R"({"code": 0, "token": "refresh-1", "expiresAfterMin": 60})") });
    server.route(QStringLiteral("/createAccessToken/v1"),
        { reply(R"({"code": 0, "token": "access-1", "expiresAfterSec": 3600})") });
    const QString list_url = EQSC_CENC_IR_HTTP;
    const QString eew_url = EQSC_JMA_EEW_HTTP;
    // Its body carries 9 * 1024 * 1024 = 9437184 filler bytes against a cap of 8388608, so the
    // poll must fail and no eqsc_hko record may appear.
    const QString big_url = EQSC_HKO_HTTP;
    // Only the path of the catalogue URL is routed, since the endpoint override replaces the host.
    // The eventID given here, ir1, is what the detail request must send as its id.
    server.route(QUrl(list_url).path(), { reply(R"({"No1": {"eventID": "ir1", "url": "/x/intensity"}})") });
    server.route(QStringLiteral("/intensityReportCENC.json"),
        { reply(R"({"eventInfo": {"eventID": "ir1", "placeName": "四川泸定", "magnitude": 6.8},
            "intensityReport": {"maxIntensity": "IX"}})") });
    // The second reply repeats Serial 1 with an extra field, so its bytes differ and comparing raw
    // bodies would not recognise it as a repeat. Serial 2 counts as new. The truncated last reply
    // is served again for later polls, which leaves two records.
    server.route(QUrl(eew_url).path(),
        { reply(R"({"EventID": "j1", "Serial": 1, "Magnitude": 5, "Hypocenter": "x"})"),
            reply(R"({"EventID": "j1", "Serial": 1, "Magnitude": 5, "Hypocenter": "x", "pad": 1})"),
            reply(R"({"EventID": "j1", "Serial": 2, "Magnitude": 5, "Hypocenter": "x"})"), reply("{trunc") });
    // A document past the 8 MiB cap.
    server.route(QUrl(big_url).path(),
        { reply("{\"No1\": {\"location\": \"" + QByteArray(9 * 1024 * 1024, 'a') + "\"}}") });
    Config::instance().update([&](ConfigState& st) {
        st.enabled_sources.set(AUX_SOURCES_MASTER_KEY, true);
        st.enabled_sources.set(EQSC_HTTP_MASTER, true);
        for (const QString& url : { list_url, eew_url, big_url })
            st.enabled_sources.set(url, true);
        st.ws_config.eqsc_login_token = QStringLiteral("key-1");
    });
    start_polling();

    // Four different replies are queued for the warning, so waiting for a fifth request makes sure
    // that the truncated one has been sent before anything is counted.
    ASSERT_TRUE(test::run_until([&] {
        return keys().count(QStringLiteral("eqsc_jma_eew")) >= 2
            && keys().contains(QStringLiteral("eqsc_cenc_ir")) && server.hits(QUrl(eew_url).path()) >= 5
            && m_log.contains(QStringLiteral("轮询失败: response body"));
    }));
    // Each poll carries the access token; the detail follows the list.
    int list_polls = 0;
    // Requests are walked in order of arrival, so list_polls holds the list requests seen before
    // the detail. The .json test leaves out the token requests, which are made before an access
    // token exists.
    for (const test::HttpRequest& r : server.requests()) {
        if (r.path.endsWith(QLatin1String(".json")))
            EXPECT_EQ(r.headers.value("authorization"), QByteArray("Bearer access-1"))
                << r.path.toStdString();
        if (r.path == QUrl(list_url).path())
            ++list_polls;
        if (r.path == QLatin1String("/intensityReportCENC.json")) {
            EXPECT_GE(list_polls, 1);
            EXPECT_EQ(r.query, QStringLiteral("id=ir1"));
        }
    }
    // The list is polled repeatedly with the same event, but its detail is fetched only once.
    EXPECT_EQ(server.hits(QStringLiteral("/intensityReportCENC.json")), 1);
    EXPECT_EQ(keys().count(QStringLiteral("eqsc_cenc_ir")), 1);
    for (const auto& call : m_recorder.calls()) {
        // IX occurs only in the detail document, so finding it shows that the detail reached the
        // record.
        if (call.key == QLatin1String("eqsc_cenc_ir"))
            EXPECT_EQ(call.record.value("max_intensity").toString(), QStringLiteral("IX"));
        EXPECT_NE(call.key, QStringLiteral("eqsc_hko"));
    }
    // The repeat of Serial 1 and the truncated body gave nothing more.
    EXPECT_EQ(keys().count(QStringLiteral("eqsc_jma_eew")), 2);
    // A lower bound, because each further poll of the truncated body may log the line again.
    EXPECT_GE(m_log.messages(LogLevel::Debug).count(QStringLiteral("[eqsc_jma_eew] 数据无效或被过滤")), 2);
}

TEST_F(FeedLinksTest, customSourceOverHttpPolling)
{
    FakeHttpServer server(QStringLiteral("127.0.0.88"));
    ASSERT_TRUE(server.listen());
    // One reply may hold several records. The item wrapped in Data is delivered as custom, while
    // the second goes out under its own source_type, weatheralarm. The three replies after it are
    // unusable in different ways.
    server.route(QStringLiteral("/feed"),
        { reply(R"([{"Data": {"placeName": "一", "originTime": 1700000000000, "magnitude": 4}},
            {"type": "weather", "title": "大风蓝色预警", "source_type": "weatheralarm"}])"),
            reply(R"({"placeName": "二", "magnitude": )"), reply(R"("just text")"), reply("[5, null]") });
    const QString url = server.url(QStringLiteral("/feed"));
    Config::instance().update([&](ConfigState& st) { st.custom_data_source_url = url; });
    start_polling();
    ASSERT_TRUE(test::run_until([&] { return server.hits(QStringLiteral("/feed")) >= 5; }));
    EXPECT_EQ(keys(), (QStringList { QStringLiteral("custom"), QStringLiteral("weatheralarm") }));
    // 1700000000000 is in milliseconds and equals 2023-11-14 22:13:20 UTC; the record shows it
    // eight hours later, in UTC+8.
    EXPECT_EQ(m_recorder.calls().first().record.value("shock_time").toString(),
        QStringLiteral("2023-11-15 06:13:20"));
    // The callback runs on the poller's own thread, not on the thread of the test.
    EXPECT_EQ(m_recorder.calls().first().thread, QStringLiteral("HTTPPoll-custom"));
    // The truncated, the plain-text and the wrong-typed bodies: a line each, no record.
    EXPECT_EQ(m_log.messages(LogLevel::Debug).count(QStringLiteral("[custom] 数据无效或被过滤")), 3);
}

TEST_F(FeedLinksTest, customSourceOverWebSocket)
{
    test::FakeWsServer server;
    // Usable messages stand first and last with three bad ones between them, so receiving ws-2
    // proves that a bad message neither closes the connection nor stops later ones.
    server.set_greeting(
        { QStringLiteral("{\"placeName\": \"三\", \"magnitude\": 5.5, \"eventId\": \"ws-1\"}"),
            QStringLiteral("{\"placeName\": \"四\""), QStringLiteral("[1, \"x\"]"), QStringLiteral("42"),
            QStringLiteral("{\"Data\": {\"placeName\": \"五\", \"eventId\": \"ws-2\"}}") });
    ASSERT_TRUE(server.listen());
    // Uses its own Config in a temporary directory, and clearing ws_urls leaves the custom source
    // as the only connection.
    Config config(test::make_temp_dir());
    const QString url = server.url(QStringLiteral("/live"));
    config.update([&](ConfigState& st) {
        st.ws_urls.clear();
        st.custom_data_source_url = url;
        st.ws_config.startup_stagger_seconds = 0;
    });
    FeedTimings timings;
    timings.scale = 0.02;
    m_ws = std::make_unique<WebSocketManager>(m_recorder.callback(), config, timings);
    m_ws->start_all_connections();
    ASSERT_TRUE(test::run_until([&] { return m_recorder.shown().size() >= 2; }));
    // Leaves time for an unwanted third record to arrive before the list is compared.
    test::run_for(100);
    QStringList ids;
    for (const auto& call : m_recorder.shown()) {
        EXPECT_EQ(call.key, QStringLiteral("custom"));
        ids << call.record.value("event_id").toString();
    }
    EXPECT_EQ(ids, (QStringList { QStringLiteral("ws-1"), QStringLiteral("ws-2") }));
    // Text that isn't JSON gets a warning, while valid JSON without a usable record, such as 42,
    // gets only a debug line.
    EXPECT_TRUE(m_log.contains(LogLevel::Warning, QStringLiteral("[custom] JSON解析失败，跳过消息")));
    EXPECT_TRUE(m_log.contains(LogLevel::Debug, QStringLiteral("[custom] 数据无效或被过滤")));
}

TEST_F(FeedLinksTest, customUrlOfAnotherSchemeIsRefused)
{
    for (const char* url : { "ftp://127.0.0.1/feed", "file:///etc/passwd", "127.0.0.1:80/feed" }) {
        // Cleared for each URL, or the warning from the previous one would satisfy the check.
        m_log.clear();
        Config::instance().update(
            [&](ConfigState& st) { st.custom_data_source_url = QString::fromLatin1(url); });
        start_polling();
        EXPECT_TRUE(m_log.contains(
            LogLevel::Warning, QStringLiteral("自定义数据源 URL 仅支持 http/https/ws/wss，已忽略")))
            << url;
        EXPECT_TRUE(m_http->polled_urls().isEmpty()) << url;
        m_http.reset();
    }
    // The function returns the reason for refusal, so empty means accepted. Surrounding spaces are
    // tolerated, and an empty URL is not an error.
    EXPECT_TRUE(custom_url_refusal(QStringLiteral(" wss://x/y ")).isEmpty());
    EXPECT_TRUE(custom_url_refusal(QString()).isEmpty());
}
