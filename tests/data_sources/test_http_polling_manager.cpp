/*
 * Runs HTTPPollingManager against servers on loopback addresses and checks which URLs are polled,
 * when they are fetched, what reaches the recorder and what is logged. The fixture puts stub
 * adapters under the names the manager looks up, switches off the HTTP sources and shortens the
 * waits; a test then sets routes, endpoints and switches before it calls start(). Fetching happens
 * on other threads, so tests wait with run_until() for hits, records or log lines before they
 * compare anything. Records are delivered only when a document changes, which lets many fetches be
 * checked against a short list of events.
 */
#include "adapters/base_adapter.h"
#include "adapters/nerith_typhoon_http_adapter.h"
#include "base/clock.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "data_sources/http_polling_manager.h"
#include "support/env.h"
#include "support/fake_http_server.h"
#include "support/feed_env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <QFile>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>

using namespace velmora;
using test::FakeHttpServer;
using test::HttpResponse;
using test::redirect_to;

namespace {

// {"id": n} becomes a report keyed by n; the EQSC stand-in also hands the
// poller an access-token header.
class EchoAdapter : public BaseAdapter
{
public:
    using BaseAdapter::BaseAdapter;
    QVariant parse(const Json& raw) override
    {
        // The invalid result means no record. The EQSC documents answered with "[]" and bodies
        // such as "{}" take this path.
        if (!raw.is_object() || !raw.contains("id"))
            return {};
        ParsedData r;
        r.insert(QStringLiteral("type"), QStringLiteral("report"));
        // A missing source_type becomes an empty string, which counts as no source, so the record
        // is delivered under the connection's name.
        r.insert(
            QStringLiteral("source_type"), QString::fromStdString(raw.value("source_type", std::string())));
        r.insert(QStringLiteral("event_id"), QString::number(raw["id"].get<int>()));
        return r;
    }
    QString get_message_type(const ParsedData&) const override { return QStringLiteral("report"); }
};

class TokenEchoAdapter : public EchoAdapter, public HeaderProvider
{
public:
    using EchoAdapter::EchoAdapter;
    // The method is not told which URL the headers are for, so it hands out the token each time.
    // Keeping it from other hosts is the poller's task, and the redirect test depends on this stub
    // not doing it.
    QMap<QByteArray, QByteArray> fetch_headers() override { return { { "Authorization", "Bearer warm" } }; }
};

HttpResponse body(const char* json, int status = 200)
{
    HttpResponse r;
    r.status = status;
    r.body = json;
    return r;
}

// HTTPS on a loopback address with the self-signed test certificate.
class TlsHttpServer : public QTcpServer
{
public:
    explicit TlsHttpServer(QByteArray reply)
        : m_reply(std::move(reply))
    {
        QFile crt(test::data_path(QStringLiteral("tls/loopback.crt")));
        QFile key(test::data_path(QStringLiteral("tls/loopback.key")));
        // EXPECT does not stop a constructor. If a file can't be read, the test is marked as
        // failed here, and the handshakes further on fail as well.
        EXPECT_TRUE(crt.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
        m_cert = QSslCertificate(crt.readAll());
        m_key = QSslKey(key.readAll(), QSsl::Rsa);
    }
    int handshakes_done = 0;
    // Counts complete requests, redirected ones included. A value of 0 means that no client got
    // past the handshake and sent a request.
    int requests_served = 0;
    // Answers a request for `path` with a 302 to `location`.
    void redirect(const QByteArray& path, const QByteArray& location) { m_redirects.insert(path, location); }

protected:
    // Overridden because the raw descriptor is needed to build a QSslSocket; the base class would
    // make a plain QTcpSocket. The handlers are connected before encryption starts so that no
    // signal is missed. The sockets live on the test's thread, so they are served only while its
    // event loop runs, as it must during run_until().
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(m_cert);
        socket->setPrivateKey(m_key);
        connect(socket, &QSslSocket::encrypted, this, [this] { ++handshakes_done; });
        connect(socket, &QSslSocket::readyRead, this, [this, socket] {
            m_buffer[socket] += socket->readAll();
            // A request can arrive in several pieces. Nothing is answered until the blank line
            // that ends the headers is there.
            if (!m_buffer[socket].contains("\r\n\r\n"))
                return;
            ++requests_served;
            // The request line is "GET /feed HTTP/1.1", so the second part after splitting at
            // spaces is the path, with its query if it has one.
            const QByteArray path = m_buffer[socket].split(' ').value(1);
            if (m_redirects.contains(path)) {
                socket->write("HTTP/1.1 302 Found\r\nLocation: " + m_redirects.value(path)
                    + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
                socket->disconnectFromHost();
                return;
            }
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                + QByteArray::number(m_reply.size()) + "\r\n\r\n" + m_reply);
            // Data already written is still sent before the connection closes, so the reply is not
            // cut short.
            socket->disconnectFromHost();
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    QByteArray m_reply;
    QSslCertificate m_cert;
    QSslKey m_key;
    QMap<QSslSocket*, QByteArray> m_buffer;
    QMap<QByteArray, QByteArray> m_redirects;
};

class HttpPollingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The registry is shared by the whole process and a test may change it, so the stubs are
        // registered again before each test.
        register_adapter_class(QStringLiteral("CustomAdapter"),
            [](const QString& n, const QString& u) { return std::make_unique<EchoAdapter>(n, u); });
        register_adapter_class(QStringLiteral("EqscAdapter"),
            [](const QString& n, const QString& u) { return std::make_unique<TokenEchoAdapter>(n, u); });
        m_config = std::make_unique<Config>(test::make_temp_dir());
        // Only what a test switches on is polled (the typhoon document is on by default).
        m_config->update([](ConfigState& st) {
            // The prefix also matches https URLs. WebSocket sources keep their defaults, as they
            // play no part here.
            for (const QString& key : st.enabled_sources.keys())
                if (key.startsWith(QLatin1String("http")))
                    st.enabled_sources.set(key, false);
        });
        // One second of configured time becomes 20 ms. Log lines still give the unscaled seconds.
        m_timings.scale = 0.02;
    }

    void TearDown() override
    {
        // The manager goes first, because its pollers use the clock and the endpoints that the
        // next two lines put back.
        m_manager.reset();
        clock::clear_override();
        test::reset_endpoints();
        // One test has this word in the query of its URL. The search covers the log of every test,
        // so a line that prints a full URL with that query fails here.
        for (const QString& line : m_log.lines())
            EXPECT_FALSE(line.contains(QStringLiteral("s3cr3t"))) << line.toStdString();
    }

    // Changes the configuration only. The tests call it before they build the manager that is to
    // use it.
    void use_custom(const QString& url, bool insecure = false)
    {
        m_config->update([&](ConfigState& st) {
            st.custom_data_source_url = url;
            st.custom_data_source_insecure_ssl = insecure;
        });
    }

    void start(HttpPollHooks hooks = {})
    {
        // A test that does not care about the warm-up gets one that succeeds at once. The pair
        // holds success and, on failure, the text to log.
        if (!hooks.warm_eqsc_access_token)
            hooks.warm_eqsc_access_token = [](const QString&) { return std::make_pair(true, QString()); };
        // The new manager is built before the assignment destroys the old one. Tests that start
        // twice call m_manager.reset() first, so that two sets of pollers do not run side by side.
        m_manager = std::make_unique<HTTPPollingManager>(m_recorder.callback(), *m_config, m_timings, hooks);
        m_manager->start_all_connections();
    }

    QStringList event_ids() const
    {
        QStringList ids;
        for (const auto& call : m_recorder.calls())
            ids << call.record.value(QStringLiteral("event_id")).toString();
        return ids;
    }

    // Counts lines, where contains() would only show that there is at least one. The tests need
    // this to prove that a message was logged exactly once.
    int count(LogLevel level, const QString& fragment) const
    {
        int n = 0;
        for (const QString& line : m_log.messages(level))
            n += line.contains(fragment) ? 1 : 0;
        return n;
    }

    test::LogCapture m_log;
    test::MessageRecorder m_recorder;
    std::unique_ptr<Config> m_config;
    HttpPollTimings m_timings;
    // The manager is given the configuration by reference and a callback of the recorder, so both
    // must outlive it. Declared last, it is also destroyed first.
    std::unique_ptr<HTTPPollingManager> m_manager;
};

}

TEST_F(HttpPollingTest, unchangedBodiesAndFailuresGiveNothingNew)
{
    FakeHttpServer server(QStringLiteral("127.0.0.6"));
    ASSERT_TRUE(server.listen());
    // The answers are used in order and the last one repeats. Fetch 1 delivers id 1, fetch 2 has
    // the same body, fetch 3 fails, fetch 4 has the old body again and fetch 5 delivers id 2. A
    // failure must not make the poller forget the last body, or id 1 would arrive twice.
    server.route(QStringLiteral("/feed"),
        { body(R"({"id": 1})"), body(R"({"id": 1})"), body("oops", 500), body(R"({"id": 1})"),
            body(R"({"id": 2})") });
    const QString url = server.url(QStringLiteral("/feed?key=s3cr3t"));
    use_custom(url);
    EXPECT_EQ(m_config->get_http_poll_interval(url), 1);
    start();
    EXPECT_EQ(m_manager->get_custom_source_status(url), QStringLiteral("unknown"));

    // Eight is more than the five scripted answers, so at least three fetches have repeated the
    // last body by the time the events are compared.
    ASSERT_TRUE(test::run_until([&] { return server.hits(QStringLiteral("/feed")) >= 8; }));
    EXPECT_EQ(event_ids(), (QStringList { QStringLiteral("1"), QStringLiteral("2") }));
    const auto calls = m_recorder.calls();
    for (const auto& call : calls) {
        EXPECT_EQ(call.key, QStringLiteral("custom")); // no source type: the connection's name
        EXPECT_EQ(call.thread, QStringLiteral("HTTPPoll-custom"));
    }
    EXPECT_EQ(count(LogLevel::Error, QStringLiteral("[custom] 轮询失败: HTTP 500")), 1);
    EXPECT_EQ(m_manager->get_custom_source_status(url), QStringLiteral("ok"));
    EXPECT_EQ(server.requests().first().headers.value("user-agent"), ("Tremline/" + APP_VERSION).toUtf8());
    EXPECT_TRUE(
        m_log.contains(LogLevel::Info, QStringLiteral("开始启动 1 个HTTP数据源（错开首包间隔 1.0s）...")));
    EXPECT_TRUE(m_log.contains(LogLevel::Info, QStringLiteral("已启动HTTP轮询: custom（首包延迟 0.0s）")));

    // A reload starts afresh: the current document is delivered once more.
    m_manager->reload_connections();
    // The server still answers with id 2, so the third record is a repeat of the second. It
    // arrives because the reload dropped the remembered body.
    ASSERT_TRUE(test::run_until([&] { return m_recorder.size() == 3; }));
    EXPECT_EQ(event_ids().last(), QStringLiteral("2"));

    m_manager->stop_all();
    EXPECT_TRUE(m_manager->polled_urls().isEmpty());
    EXPECT_EQ(m_manager->get_custom_source_status(url), QStringLiteral("unknown"));
    const int hits = server.hits(QStringLiteral("/feed"));
    test::run_for(150);
    EXPECT_LE(server.hits(QStringLiteral("/feed")), hits + 1); // at most the request in flight
}

// seconds × 1000 once wrapped negative from about 24.8 days up, and the
// source was fetched on every tick; such a period now means one poll.
TEST_F(HttpPollingTest, periodsBeyondTheIntRangeOfMillisecondsPollOnce)
{
    struct Case
    {
        double seconds;
        qint64 ms;
    };
    HttpPollTimings unscaled;
    // The result is at least 1 ms, even for 0 seconds. 2147483.648 s gives 2147483648 ms, the
    // first value that no longer fits a 32-bit int, and 1e300 is capped at the milliseconds of
    // 2147483647 s.
    for (const Case& c : { Case { 0.0, 1 }, Case { 0.5, 500 }, Case { 2147483.648, 2147483648LL },
             Case { 2147483647.0, 2147483647000LL }, Case { 1e300, 2147483647000LL } })
        EXPECT_EQ(unscaled.ms(c.seconds), c.ms) << c.seconds;

    FakeHttpServer server(QStringLiteral("127.0.0.6"));
    ASSERT_TRUE(server.listen());
    server.route(QStringLiteral("/feed"), { body(R"({"id": 1})") });
    const QString url = server.url(QStringLiteral("/feed"));
    use_custom(url);
    // This is 2^32 + 1. Cut down to 32 bits it would be 1, a poll every second, and the hit count
    // below would climb quickly.
    m_config->update([](ConfigState& st) { st.http_poll_intervals.set(CUSTOM_HTTP_POLL_KEY, 4294967297LL); });
    start();
    ASSERT_TRUE(test::run_until([&] { return server.hits(QStringLiteral("/feed")) >= 1; }));
    test::run_for(300); // thirty ticks of the scaled loop
    EXPECT_EQ(server.hits(QStringLiteral("/feed")), 1);
}

TEST_F(HttpPollingTest, sameFailureIsLoggedOncePerMinute)
{
    // Atomic because the pollers read the clock and the status from their own threads while the
    // test changes them.
    std::atomic<qint64> offset_s { 0 };
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    // The clock stands still except for offset_s, so the one-minute window moves only when the
    // test says so, however long the waits take.
    clock::set_override([&offset_s, t0] { return t0.addSecs(offset_s.load()); });

    FakeHttpServer server(QStringLiteral("127.0.0.6"));
    ASSERT_TRUE(server.listen());
    std::atomic<int> status { 500 };
    server.route(
        QStringLiteral("/feed"), [&status](const test::HttpRequest&) { return body("{}", status.load()); });
    const QString url = server.url(QStringLiteral("/feed"));
    use_custom(url);
    start();

    const QString line_500 = QStringLiteral("[custom] 轮询失败: HTTP 500");
    ASSERT_TRUE(test::run_until([&] { return server.hits(QStringLiteral("/feed")) >= 6; }));
    // At least six failed fetches with the same text at the same clock time give one line.
    EXPECT_EQ(count(LogLevel::Error, line_500), 1);
    EXPECT_EQ(m_manager->get_custom_source_status(url), QStringLiteral("error"));

    offset_s = 59;
    int hits = server.hits(QStringLiteral("/feed"));
    // Waits for three more fetches and not one, since a fetch already under way when the clock
    // moved could still have used the old time.
    ASSERT_TRUE(test::run_until([&] { return server.hits(QStringLiteral("/feed")) >= hits + 3; }));
    EXPECT_EQ(count(LogLevel::Error, line_500), 1);

    // One second past the minute the line appears again. The next three fetches show that this
    // starts a new window and does not open the log for good.
    offset_s = 61;
    ASSERT_TRUE(test::run_until([&] { return count(LogLevel::Error, line_500) == 2; }));
    hits = server.hits(QStringLiteral("/feed"));
    ASSERT_TRUE(test::run_until([&] { return server.hits(QStringLiteral("/feed")) >= hits + 3; }));
    EXPECT_EQ(count(LogLevel::Error, line_500), 2);

    // Another text is logged at once.
    status = 503;
    // The clock is still at 61 s, so the window opened by the second HTTP 500 line has not run
    // out. The limit goes by text, not by source.
    ASSERT_TRUE(test::run_until(
        [&] { return count(LogLevel::Error, QStringLiteral("[custom] 轮询失败: HTTP 503")) == 1; }));
    EXPECT_TRUE(m_recorder.calls().isEmpty());
}

TEST_F(HttpPollingTest, eqscDocumentsStartAfterTheWarmUpOneStaggerApart)
{
    FakeHttpServer server(QStringLiteral("127.0.0.9"));
    ASSERT_TRUE(server.listen());
    test::use_loopback_endpoints({ { QStringLiteral("eqsc"),
        { QStringLiteral("127.0.0.9"), server.port(), QStringLiteral("http") } } });
    // A fixed number of documents, because the stagger, the log line and the order of first
    // requests below are all checked against five.
    const QStringList docs = EQSC_HTTP_SOURCE_KEYS->mid(0, 5);
    for (const QString& doc : docs)
        server.route(QUrl(doc).path(), { body("[]") });

    // Both the master switch and each document's own switch are on, which leaves the login key as
    // the one condition not met.
    m_config->update([&](ConfigState& st) {
        st.enabled_sources.set(EQSC_HTTP_MASTER, true);
        for (const QString& doc : docs)
            st.enabled_sources.set(doc, true);
    });
    // Without a login key no document is polled.
    for (const QString& doc : docs)
        EXPECT_FALSE(is_http_source_enabled(*m_config, doc)) << doc.toStdString();
    // The spaces are there on purpose: the warm-up hook below must receive the key without them.
    m_config->update([](ConfigState& st) { st.ws_config.eqsc_login_token = QStringLiteral(" login-key "); });
    EXPECT_TRUE(is_http_source_enabled(*m_config, docs.first()));

    // Widens the stagger from 20 ms to 100 ms, so that the first requests of the five pollers
    // arrive in a clear order.
    m_timings.scale = 0.1;
    // Starts at zero, so the hook blocks in acquire() until the test releases it. That holds the
    // manager in its warm-up for as long as the test needs.
    QSemaphore release;
    std::atomic<bool> warmed { false };
    HttpPollHooks hooks;
    hooks.warm_eqsc_access_token = [&](const QString& key) {
        EXPECT_EQ(key, QStringLiteral("login-key"));
        release.acquire();
        warmed = true;
        // Reports a failure on purpose: the pollers must start all the same, with only a warning
        // in the log.
        return std::make_pair(false, QStringLiteral("服务暂不可用"));
    };
    start(hooks);
    EXPECT_TRUE(m_manager->warming_up());
    test::run_for(150);
    EXPECT_TRUE(server.requests().isEmpty()); // the pollers wait for the warm-up

    release.release();
    ASSERT_TRUE(test::run_until([&] {
        QSet<QString> seen;
        for (const auto& r : server.requests())
            seen.insert(r.path);
        // Counts distinct paths, because the first documents may have been fetched several times
        // before the last poller starts.
        return seen.size() == 5;
    }));
    EXPECT_TRUE(m_log.contains(LogLevel::Warning, QStringLiteral("EQSC AccessToken 预热失败: 服务暂不可用")));
    EXPECT_TRUE(
        m_log.contains(LogLevel::Info, QStringLiteral("开始启动 5 个HTTP数据源（错开首包间隔 1.0s）...")));
    QStringList first_order;
    for (const auto& r : server.requests()) {
        // Later polls repeat the paths, so only the first appearance of each counts for the order.
        if (!first_order.contains(r.path))
            first_order << r.path;
        EXPECT_EQ(r.headers.value("authorization"), QByteArray("Bearer warm"));
    }
    QStringList doc_paths;
    for (int i = 0; i < docs.size(); ++i) {
        doc_paths << QUrl(docs[i]).path();
        // Document i starts i staggers after the first, so the lines must end in 0.0s up to 4.0s.
        // These are configured seconds, not the scaled wait.
        const QString delay = QStringLiteral("%1.0s）").arg(i);
        bool found = false;
        for (const QString& line : m_log.messages(LogLevel::Info))
            found |= line.startsWith(QStringLiteral("已启动HTTP轮询: ")) && line.endsWith(delay);
        EXPECT_TRUE(found) << i;
    }
    EXPECT_EQ(first_order, doc_paths);
}

TEST_F(HttpPollingTest, selfSignedHttpsOnlyForTheCustomSourceWithItsSwitch)
{
    ASSERT_TRUE(QSslSocket::supportsSsl());
    TlsHttpServer tls(R"({"id": 7})");
    ASSERT_TRUE(tls.listen(QHostAddress(QStringLiteral("127.0.0.8"))));
    const QString url = QStringLiteral("https://127.0.0.8:%1/feed").arg(tls.serverPort());

    // With the switch off, the self-signed certificate must fail verification: an error status, no
    // record, and no warning about TLS being relaxed.
    use_custom(url, false);
    start();
    ASSERT_TRUE(
        test::run_until([&] { return count(LogLevel::Error, QStringLiteral("[custom] 轮询失败: ")) >= 1; }));
    EXPECT_EQ(m_manager->get_custom_source_status(url), QStringLiteral("error"));
    EXPECT_EQ(m_recorder.size(), 0);
    EXPECT_FALSE(m_log.contains(LogLevel::Warning, QStringLiteral("TLS")));

    // Verification off applies to the custom URL alone: an EQSC document on
    // the same server is still refused.
    m_manager.reset();
    test::use_loopback_endpoints({ { QStringLiteral("eqsc"),
        { QStringLiteral("127.0.0.8"), tls.serverPort(), QStringLiteral("https") } } });
    const QString doc = EQSC_JMA_EEW_HTTP;
    m_config->update([&](ConfigState& st) {
        st.enabled_sources.set(EQSC_HTTP_MASTER, true);
        st.enabled_sources.set(doc, true);
        st.ws_config.eqsc_login_token = QStringLiteral("k");
    });
    use_custom(url, true);
    // The first half logged a failure for the custom source. Without clearing it, the count of
    // zero below could not hold.
    m_log.clear();
    start();
    ASSERT_EQ(m_manager->polled_urls().size(), 0); // still warming up
    // Waits for both outcomes, the custom record and a failure under some name, before it
    // compares. The checks after that show that the failure is not the custom source's, which
    // leaves the EQSC document.
    ASSERT_TRUE(test::run_until([&] { return m_recorder.size() >= 1; }));
    ASSERT_TRUE(test::run_until([&] { return count(LogLevel::Error, QStringLiteral("] 轮询失败: ")) >= 1; }));
    EXPECT_EQ(m_recorder.calls().first().key, QStringLiteral("custom"));
    EXPECT_EQ(m_manager->get_custom_source_status(url), QStringLiteral("ok"));
    EXPECT_EQ(count(LogLevel::Error, QStringLiteral("[custom] 轮询失败")), 0);
    // Said once for the connection, not again on each poll.
    EXPECT_EQ(count(LogLevel::Warning, QStringLiteral("[custom] 已关闭 TLS 证书校验")), 1);
    EXPECT_EQ(m_manager->get_custom_source_status(doc), QStringLiteral("error"));
}

// The custom source's certificate exception is for its own server: a redirect
// there still works, one to another server is checked and refused.
TEST_F(HttpPollingTest, insecureTlsOfTheCustomSourceStaysOnItsOwnServer)
{
    ASSERT_TRUE(QSslSocket::supportsSsl());
    TlsHttpServer own(R"({"id": 8})");
    TlsHttpServer other(R"({"id": 9})");
    ASSERT_TRUE(own.listen(QHostAddress(QStringLiteral("127.0.0.8"))));
    ASSERT_TRUE(other.listen(QHostAddress(QStringLiteral("127.0.0.81"))));
    // The full URL leads to a second server with the same self-signed certificate but another
    // host. The relative one on the next redirect stays on this server.
    own.redirect(
        "/moved-away", QStringLiteral("https://127.0.0.81:%1/feed").arg(other.serverPort()).toUtf8());
    own.redirect("/moved-here", "/feed");

    const QString away = QStringLiteral("https://127.0.0.8:%1/moved-away").arg(own.serverPort());
    use_custom(away, true);
    start();
    ASSERT_TRUE(
        test::run_until([&] { return count(LogLevel::Error, QStringLiteral("[custom] 轮询失败: ")) >= 1; }));
    // The custom source's switch is on, yet no request got through: the certificate was refused in
    // the handshake, before anything was sent.
    EXPECT_EQ(other.requests_served, 0);
    EXPECT_EQ(m_recorder.size(), 0);
    EXPECT_EQ(m_manager->get_custom_source_status(away), QStringLiteral("error"));

    m_manager.reset();
    const QString here = QStringLiteral("https://127.0.0.8:%1/moved-here").arg(own.serverPort());
    use_custom(here, true);
    start();
    ASSERT_TRUE(test::run_until([&] { return m_recorder.size() >= 1; }));
    // Id 8 is the body of the server that was configured, reached through its own redirect.
    EXPECT_EQ(event_ids().first(), QStringLiteral("8"));
    EXPECT_EQ(m_manager->get_custom_source_status(here), QStringLiteral("ok"));
}

// The EQSC access token goes to the EQSC server only: a document redirected
// to another host is fetched without it (and without it in the query), one
// moved on the same server still gets it.
TEST_F(HttpPollingTest, pollRedirectedToAnotherHostGoesWithoutTheToken)
{
    FakeHttpServer eqsc(QStringLiteral("127.0.0.79"));
    FakeHttpServer elsewhere(QStringLiteral("127.0.0.80"));
    ASSERT_TRUE(eqsc.listen());
    ASSERT_TRUE(elsewhere.listen());
    test::use_loopback_endpoints({ { QStringLiteral("eqsc"),
        { QStringLiteral("127.0.0.79"), eqsc.port(), QStringLiteral("http") } } });
    const QString moved_away = EQSC_JMA_EEW_HTTP;
    const QString moved_here = EQSC_CENC_HTTP;
    // The target carries the token in its query next to a harmless parameter, to check that the
    // first is removed and the second kept.
    eqsc.route(QUrl(moved_away).path(),
        { redirect_to(elsewhere.url(QStringLiteral("/mirror?token=warm&v=2")), 307) });
    elsewhere.route(QStringLiteral("/mirror"), { body(R"({"id": 1})") });
    eqsc.route(QUrl(moved_here).path(), { redirect_to(QStringLiteral("/renamed"), 301) });
    eqsc.route(QStringLiteral("/renamed"), { body(R"({"id": 2})") });
    m_config->update([&](ConfigState& st) {
        st.enabled_sources.set(EQSC_HTTP_MASTER, true);
        st.enabled_sources.set(moved_away, true);
        st.enabled_sources.set(moved_here, true);
        st.ws_config.eqsc_login_token = QStringLiteral("k");
    });
    start();
    // Each document delivers one record, so two records mean that both redirects were followed.
    ASSERT_TRUE(test::run_until([&] { return m_recorder.size() >= 2; }));
    EXPECT_TRUE(event_ids().contains(QStringLiteral("1")));
    EXPECT_TRUE(event_ids().contains(QStringLiteral("2")));
    ASSERT_FALSE(elsewhere.requests().isEmpty());
    for (const auto& r : elsewhere.requests()) {
        EXPECT_FALSE(r.headers.contains("authorization"));
        // "token=warm&v=2" must arrive as "v=2".
        EXPECT_EQ(r.query, QStringLiteral("v=2"));
    }
    ASSERT_GE(eqsc.hits(QStringLiteral("/renamed")), 1);
    // Covers the first requests for both documents and those for the renamed path, so a redirect
    // on the same host must not lose the header.
    for (const auto& r : eqsc.requests())
        EXPECT_EQ(r.headers.value("authorization"), QByteArray("Bearer warm")) << r.path.toStdString();
}

TEST_F(HttpPollingTest, whatIsPolled)
{
    const QString custom = QStringLiteral("http://127.0.0.6:1/custom");
    const QString other = QStringLiteral("http://127.0.0.6:1/unknown.json");
    // The spaces check that the URL is trimmed: the table below and the list of polled URLs use it
    // without them.
    use_custom(QStringLiteral("  ") + custom + QStringLiteral(" "));
    // These switches are all on, so where the table expects false, the reason is a rule and not a
    // missing switch.
    m_config->update([&](ConfigState& st) {
        st.enabled_sources.set(P2PQUAKE_HISTORY_AGGREGATE_URL, true);
        st.enabled_sources.set(EQSC_HTTP_MASTER, true);
        st.enabled_sources.set(EQSC_BASE_URL, true);
        st.enabled_sources.set(other, true);
        st.ws_config.eqsc_login_token = QStringLiteral("k");
    });
    struct Case
    {
        QString url;
        bool enabled;
    };
    // The history URL is fetched only at start-up, and the EQSC master and base URL are switches
    // or prefixes rather than documents, also when a slash is added. The custom URL counts because
    // it is configured.
    const QList<Case> cases = {
        { QString(), false }, { P2PQUAKE_HISTORY_AGGREGATE_URL, false }, { EQSC_HTTP_MASTER, false },
        { EQSC_BASE_URL + QStringLiteral("/"), false }, { custom, true }, // no switch needed
        { other, false }, // not a source of the provider
        { QStringLiteral("http://127.0.0.6:1/off.json"), false },
        { EQSC_JMA_EEW_HTTP, false }, // its own switch is off
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_http_source_enabled(*m_config, c.url), c.enabled) << c.url.toStdString();

    // Built but not started, so that the list of wanted URLs can be checked without any fetch.
    m_manager = std::make_unique<HTTPPollingManager>(m_recorder.callback(), *m_config, m_timings);
    const QString typhoon = NERITH_TYPHOON_HTTP;
    m_config->update([&](ConfigState& st) { st.enabled_sources.set(typhoon, true); });
    // The custom URL comes last. The history URL is left out although its switch is on.
    EXPECT_EQ(m_manager->collect_desired_http_urls(), (QStringList { typhoon, custom }));
    // The query of a logged URL is cut off.
    EXPECT_TRUE(m_log.contains(LogLevel::Debug,
        QStringLiteral("跳过 P2PQuake HTTP 持续轮询（仅启动补拉）: ")
            + P2PQUAKE_HISTORY_AGGREGATE_URL->section(QLatin1Char('?'), 0, 0)));
    // A URL whose adapter this build lacks is simply not polled.
    unregister_adapter_class(QStringLiteral("NerithTyphoonHttpAdapter"));
    // No EQSC document is wanted, so there is no warm-up to wait for and polled_urls() can be read
    // straight away.
    m_manager->start_all_connections();
    EXPECT_EQ(m_manager->polled_urls(), QStringList { custom });
    // The count is that of wanted URLs, taken before the adapters are made, so it says 2 though
    // one poller starts. The custom source still has a delay of 0.0s: a URL without an adapter
    // takes no place in the stagger.
    EXPECT_TRUE(m_log.contains(LogLevel::Info, QStringLiteral("开始启动 2 个HTTP数据源")));
    EXPECT_TRUE(m_log.contains(LogLevel::Info, QStringLiteral("已启动HTTP轮询: custom（首包延迟 0.0s）")));

    m_config->update([&](ConfigState& st) {
        st.custom_data_source_url.clear();
        st.enabled_sources.set(typhoon, false);
    });
    m_manager->reload_connections();
    EXPECT_TRUE(m_log.contains(LogLevel::Info, QStringLiteral("没有启用的HTTP数据源")));
}

TEST_F(HttpPollingTest, typhoonDocumentIsPolledIntoOneReportPerChange)
{
    // The real adapter (another test here takes the class away).
    register_adapter_class(QStringLiteral("NerithTyphoonHttpAdapter"),
        [](const QString& n, const QString& u) { return std::make_unique<NerithTyphoonHttpAdapter>(n, u); });
    test::FakeHttpServer server(QStringLiteral("127.0.0.21"));
    ASSERT_TRUE(server.listen());
    test::HttpResponse none;
    // An object with only a message is the answer when there is no typhoon. It must give no record
    // and not count as a failure to parse.
    none.body = R"({"msg": "当前无台风"})";
    test::HttpResponse one;
    one.body
        = R"([{"id": 2501, "name": "蝴蝶", "points": [{"updateTime": "2025-07-06 14:00:00", "Power": 12}]}])";
    // First the empty answer, then one typhoon, which repeats from then on.
    server.route(QStringLiteral("/get/typhoon.php"), { none, one });
    test::use_loopback_endpoints({ { QStringLiteral("nerith_api_primary"),
        { QStringLiteral("127.0.0.21"), server.port(), QStringLiteral("http") } } });
    const QString url = NERITH_TYPHOON_HTTP;
    m_config->update([&](ConfigState& st) { st.enabled_sources.set(url, true); });
    start();
    // Three hits cover the empty answer, the first typhoon body and at least one repeat of it, so
    // a second record would have had its chance to appear.
    ASSERT_TRUE(
        test::run_until([&] { return m_recorder.size() >= 1 && server.hits("/get/typhoon.php") >= 3; }));
    // Stops the polling before the count, so that the exact comparison below is made on a list
    // that no longer grows.
    m_manager.reset();
    ASSERT_EQ(m_recorder.size(), 1);
    const auto call = m_recorder.calls().first();
    EXPECT_EQ(call.key, QStringLiteral("nerith_typhoon"));
    // The event id joins the source type, the typhoon's id and the time of its point, so a later
    // point of the same typhoon makes a new event.
    EXPECT_EQ(
        call.record.value("event_id").toString(), QStringLiteral("nerith_typhoon:2501:2025-07-06 14:00:00"));
    EXPECT_EQ(call.record.value("power").toString(), QStringLiteral("12"));
}
