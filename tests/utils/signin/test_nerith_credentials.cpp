/*
 * Exercises the sign-in clients of two services against fake HTTP servers on loopback addresses.
 * In both, a credential is exchanged for a longer-lived token, that one for an access token, and
 * the pair is cached with its expiry times. Client calls run on worker threads while the test
 * thread turns the event loop that answers them. The fixture points the endpoints at the fakes,
 * empties the caches and freezes the clock; tests then script replies by path and check results,
 * request counts and headers. The last test drives the shared single-flight cache directly,
 * without a server.
 */
#include "base/clock.h"
#include "config/catalogue.h"
#include "config/nerith_endpoint.h"
#include "support/fake_http_server.h"
#include "support/feed_env.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "utils/signin/eqsc_credentials.h"
#include "utils/signin/nerith_credentials.h"
#include "utils/signin/token_cache.h"

#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

using namespace velmora;
namespace nc = velmora::nerith_credentials;
namespace ec = velmora::eqsc_credentials;
using test::FakeHttpServer;
using test::HttpRequest;
using test::HttpResponse;

namespace {

// Whole seconds in a double, so sums such as kNow + 86400 stay exact.
const double kNow = 1800000000.0;

// delay_ms holds the reply back, which keeps an exchange open long enough for a second caller to
// join it.
HttpResponse json(const QByteArray& body, int delay_ms = 0)
{
    HttpResponse r;
    r.body = body;
    r.delay_ms = delay_ms;
    return r;
}

// Runs `work` on a worker thread while this thread serves the fake peers.
template <class F> auto on_worker(F work)
{
    using R = decltype(work());
    // Written by the worker and read here after wait(), so it needs no lock of its own.
    R result {};
    std::atomic<bool> done { false };
    QThread* t = QThread::create([&] {
        result = work();
        done = true;
    });
    t->start();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and would skip the join
    // below.
    EXPECT_TRUE(test::run_until([&] { return done.load(); }, 20000));
    // done is set inside the thread's function, so the thread may still be ending; deleting a
    // running QThread is fatal, hence the wait.
    t->wait();
    delete t;
    return result;
}

// The servers are new for each test, but the token caches, the endpoint table, the failover state
// and the clock override outlive a test object, so they have to be reset around it.
class TokenClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_auth.listen());
        // The backup takes the primary's port on another address, so the primary must listen first
        // to have a port to share. The two then differ by host alone.
        ASSERT_TRUE(m_backup_auth.listen(m_auth.port()));
        ASSERT_TRUE(m_eqsc.listen());
        // The API entries point at port 9, where the fixture starts no server; their hosts serve
        // to select a sign-in server.
        test::use_loopback_endpoints({
            { QStringLiteral("nerith_auth_primary"), { m_auth_host, m_auth.port(), QStringLiteral("http") } },
            { QStringLiteral("nerith_auth_backup"),
                { m_backup_host, m_auth.port(), QStringLiteral("http") } },
            { QStringLiteral("nerith_api_primary"),
                { QStringLiteral("127.0.0.33"), 9, QStringLiteral("ws") } },
            { QStringLiteral("nerith_api_backup"),
                { QStringLiteral("127.0.0.34"), 9, QStringLiteral("ws") } },
            { QStringLiteral("eqsc"),
                { QStringLiteral("127.0.0.35"), m_eqsc.port(), QStringLiteral("http") } },
        });
        // Runs after the endpoints are replaced, so the choice between primary and backup starts
        // from the new table.
        reset_nerith_failover();
        nc::invalidate_nerith_token_cache();
        ec::invalidate_eqsc_token_cache();
        // With time standing still, a lifetime is exactly expire_at - kNow.
        clock::set_override([] { return QDateTime::fromSecsSinceEpoch(qint64(kNow), Qt::UTC); });
    }
    void TearDown() override
    {
        clock::clear_override();
        nc::invalidate_nerith_token_cache();
        ec::invalidate_eqsc_token_cache();
        test::reset_endpoints();
    }

    QString key_for(const QString& credential) const { return credential + QLatin1Char('|') + m_auth_host; }

    // The two host names must equal the addresses given to the servers below, because the endpoint
    // table is built from them.
    const QString m_auth_host = QStringLiteral("127.0.0.31");
    const QString m_backup_host = QStringLiteral("127.0.0.32");
    FakeHttpServer m_auth { QStringLiteral("127.0.0.31") };
    FakeHttpServer m_backup_auth { QStringLiteral("127.0.0.32") };
    FakeHttpServer m_eqsc { QStringLiteral("127.0.0.35") };
};

}

namespace {

// Runs two callers on their own threads at the same time, the GUI loop
// turning meanwhile; true when both finished within the bound.
bool run_two_at_once(const std::function<void()>& first, const std::function<void()>& second)
{
    std::atomic<int> done { 0 };
    QThread* t1 = QThread::create([&] {
        first();
        ++done;
    });
    QThread* t2 = QThread::create([&] {
        second();
        ++done;
    });
    t1->start();
    t2->start();
    const bool finished = test::run_until([&] { return done == 2; }, 20000);
    // The joins run even after a time-out, since both threads hold references to done and to the
    // callers' results, which must not go out of scope first.
    t1->wait();
    t2->wait();
    delete t1;
    delete t2;
    return finished;
}

}

TEST_F(TokenClientTest, loginKeyBuysOneLongTermAndOneAccessTokenForTwoCallersAtOnce)
{
    // The 300 ms delay keeps the first refresh open while the second caller arrives; the padded
    // and the plain key must then count as the same one.
    m_auth.route(QStringLiteral("/api/refresh"),
        { json(R"({"ok": true, "token": "lt_issued", "expires_after_min": 259200})", 300) });
    m_auth.route(QStringLiteral("/api/access"),
        { json(R"({"ok": true, "token": "at_issued", "expires_after_sec": 3600})") });

    TokenResult a, b;
    ASSERT_TRUE(run_two_at_once([&] { a = nc::get_nerith_access_token(QStringLiteral(" lk_mail ")); },
        [&] { b = nc::get_nerith_access_token(QStringLiteral("lk_mail")); }));

    EXPECT_TRUE(a.ok) << a.message.toStdString();
    EXPECT_EQ(a.token, QStringLiteral("at_issued"));
    EXPECT_EQ(b.token, a.token);
    EXPECT_EQ(m_auth.hits(QStringLiteral("/api/refresh")), 1);
    EXPECT_EQ(m_auth.hits(QStringLiteral("/api/access")), 1);
    const QList<HttpRequest> requests = m_auth.requests();
    ASSERT_EQ(requests.size(), 2);
    // The requests show the chain: the mailed key pays for the long-term token, and that token
    // pays for the access token.
    EXPECT_EQ(requests[0].method, QByteArray("POST"));
    EXPECT_EQ(requests[0].headers.value("authorization"), QByteArray("Bearer lk_mail"));
    EXPECT_EQ(requests[0].headers.value("user-agent"), QByteArray("Velmora-Nerith/1.0"));
    EXPECT_EQ(requests[0].headers.value("accept"), QByteArray("application/json"));
    EXPECT_EQ(requests[1].headers.value("authorization"), QByteArray("Bearer lt_issued"));

    // The bundle can be looked up by the login key that bought it. 259200 minutes times 60 puts
    // its end 15552000 s after kNow.
    const nc::RefreshBundle bundle = nc::peek_nerith_refresh_bundle(QStringLiteral("lk_mail"));
    EXPECT_EQ(bundle.token, QStringLiteral("lt_issued"));
    EXPECT_DOUBLE_EQ(bundle.expire_at, kNow + 259200.0 * 60);

    // A third call is served from the cache without a request.
    const TokenResult c = on_worker([] { return nc::get_nerith_access_token(QStringLiteral("lk_mail")); });
    EXPECT_EQ(c.message, QStringLiteral("OK(cached)"));
    EXPECT_EQ(m_auth.requests().size(), 2);
}

TEST_F(TokenClientTest, eqscTwoCallersShareOneExchange)
{
    m_eqsc.route(QStringLiteral("/createRefreshToken/v1"),
        { json(R"({"code": 0, "token": "r1", "expiresAfterMin": 60})", 300) });
    // The success code may be the number 0 or the text "0", and a description, once trimmed, takes
    // the place of the usual message.
    m_eqsc.route(QStringLiteral("/createAccessToken/v1"),
        { json(R"({"code": "0", "token": "a1", "description": " fine "})") });
    TokenResult a, b;
    ASSERT_TRUE(run_two_at_once([&] { a = ec::get_eqsc_access_token(QStringLiteral("key")); },
        [&] { b = ec::get_eqsc_access_token(QStringLiteral("key ")); }));
    EXPECT_EQ(a.token, QStringLiteral("a1"));
    EXPECT_EQ(a.message, QStringLiteral("fine"));
    EXPECT_EQ(b.token, QStringLiteral("a1"));
    EXPECT_EQ(m_eqsc.hits(QStringLiteral("/createRefreshToken/v1")), 1);
    EXPECT_EQ(m_eqsc.hits(QStringLiteral("/createAccessToken/v1")), 1);
    EXPECT_EQ(m_eqsc.requests()[0].method, QByteArray("GET"));
    EXPECT_EQ(m_eqsc.requests()[0].headers.value("user-agent"), QByteArray("Velmora-EQSC/1.0"));

    // The header is built from the cached token, as the unchanged request count below confirms.
    const ec::Headers h = on_worker([] { return ec::eqsc_auth_headers(QStringLiteral("key")); });
    EXPECT_TRUE(h.ok);
    EXPECT_EQ(h.headers.value("Authorization"), QByteArray("Bearer a1"));
    EXPECT_EQ(m_eqsc.requests().size(), 2);
}

TEST_F(TokenClientTest, lifetimesOfIssuedTokens)
{
    struct Case
    {
        const char* refresh_body;
        const char* access_body;
        double refresh_ttl;
        double access_ttl;
    };
    // Refresh lifetimes have a floor of 3600 s: 30 minutes is 1800 and is raised, 90 s likewise,
    // while 1440 minutes gives 86400. Zero minutes or no field gives 15552000. Access lifetimes
    // lose 120 s and have a floor of 60: 3600 gives 3480, 100 gives 60. No field or zero seconds
    // counts as 3600, but zero minutes ends at the floor.
    const Case cases[] = {
        { R"({"token": "lt_a", "expires_after_min": 30})", R"({"token": "at_a", "expires_after_sec": 3600})",
            3600, 3480 },
        { R"({"token": "lt_b", "expires_after_min": 0})", R"({"token": "at_b", "expires_after_sec": 100})",
            15552000, 60 },
        { R"({"token": "lt_c"})", R"({"token": "at_c"})", 15552000, 3480 },
        { R"({"token": "lt_d", "expires_after_sec": 90})", R"({"token": "at_d", "expires_after_min": 0})",
            3600, 60 },
        { R"({"token": "lt_e", "expires_after_min": 1440})", R"({"token": "at_e", "expires_after_sec": 0})",
            86400, 3480 },
    };
    for (const Case& c : cases) {
        // The rows share one login key, so without this the second row would be answered from the
        // first row's tokens.
        nc::invalidate_nerith_token_cache();
        m_auth.route(QStringLiteral("/api/refresh"), { json(c.refresh_body) });
        m_auth.route(QStringLiteral("/api/access"), { json(c.access_body) });
        const TokenResult r = on_worker([] { return nc::get_nerith_access_token(QStringLiteral("lk_x")); });
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        const auto bundle = nc::nerith_token_cache().get(key_for(QStringLiteral("lk_x")));
        ASSERT_TRUE(bundle);
        EXPECT_DOUBLE_EQ(bundle->refresh_expire_at - kNow, c.refresh_ttl) << c.refresh_body;
        EXPECT_DOUBLE_EQ(bundle->access_expire_at - kNow, c.access_ttl) << c.access_body;
    }

    // EQSC counts minutes for the refresh and seconds for the access token, whichever key carries them.
    const Case eqsc_cases[] = {
        { R"({"code": 0, "token": "r", "expiresAfterMin": 30})",
            R"({"code": 0, "token": "a", "expiresAfterSec": 3600})", 3600, 3480 },
        { R"({"code": 0, "token": "r", "expiresAfterSec": 120})",
            R"({"code": 0, "token": "a", "expiresAfterMin": 100})", 7200, 60 },
        { R"({"code": 0, "token": "r"})", R"({"code": 0, "token": "a"})", 15552000, 3480 },
    };
    // In the second row the 120 is taken as minutes although its key says seconds, 120 * 60 =
    // 7200, and the 100 as seconds although its key says minutes, which margin and floor turn into
    // 60.
    for (const Case& c : eqsc_cases) {
        ec::invalidate_eqsc_token_cache();
        m_eqsc.route(QStringLiteral("/createRefreshToken/v1"), { json(c.refresh_body) });
        m_eqsc.route(QStringLiteral("/createAccessToken/v1"), { json(c.access_body) });
        const TokenResult r = on_worker([] { return ec::get_eqsc_access_token(QStringLiteral("k")); });
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        // This cache is keyed by the credential alone, with no host part.
        const auto bundle = ec::eqsc_token_cache().get(QStringLiteral("k"));
        ASSERT_TRUE(bundle);
        EXPECT_DOUBLE_EQ(bundle->refresh_expire_at - kNow, c.refresh_ttl) << c.refresh_body;
        EXPECT_DOUBLE_EQ(bundle->access_expire_at - kNow, c.access_ttl) << c.access_body;
    }
}

// A token with exactly 5 s left is renewed and one with 6 s left is served, so the limit itself
// falls on the renewing side.
TEST_F(TokenClientTest, cachedAccessTokenIsServedOnlyMoreThanFiveSecondsAhead)
{
    m_auth.route(
        QStringLiteral("/api/access"), { json(R"({"token": "at_new", "expires_after_sec": 3600})") });
    for (const auto& [ahead, served] : { std::pair { 5.0, false }, std::pair { 6.0, true } }) {
        nc::invalidate_nerith_token_cache();
        // Planted directly, because a token obtained through an exchange is stored with at least
        // 60 s and would not come near this limit under the frozen clock.
        nc::nerith_token_cache().put(key_for(QStringLiteral("lt_keep")),
            TokenBundle { QStringLiteral("lt_keep"), kNow + 86400, QStringLiteral("at_old"), kNow + ahead });
        // Hits add up over the loop, so the difference is compared.
        const int before = m_auth.hits(QStringLiteral("/api/access"));
        const TokenResult r = on_worker(
            [] { return nc::get_nerith_access_token(QString(), QStringLiteral("lt_keep"), kNow + 86400); });
        EXPECT_EQ(r.token, served ? QStringLiteral("at_old") : QStringLiteral("at_new")) << ahead;
        EXPECT_EQ(m_auth.hits(QStringLiteral("/api/access")) - before, served ? 0 : 1) << ahead;
    }
}

TEST_F(TokenClientTest, refusalsAndTheirHints)
{
    test::LogCapture log;
    // A refused mailed key names the code and says where to ask for a new one.
    m_auth.route(QStringLiteral("/api/refresh"),
        { json(R"({"ok": false, "error": "invalid_login_key", "code": 4101})", 0) });
    TokenResult r = on_worker([] { return nc::get_nerith_access_token(QStringLiteral("lk_spent")); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message,
        QStringLiteral("invalid_login_key (code=4101)。lk_ 约 5 分钟有效且用后作废，请到 %1 重新申请邮件密钥")
            .arg(m_auth_host));

    // A long-term token alone is not retried; its refusal asks for a new mailed key.
    m_auth.route(QStringLiteral("/api/access"),
        { json(R"({"ok": false, "message": "token revoked", "code": 4202})") });
    // Counted before the call, because the refused lk_spent above already reached this path.
    const int refresh_before = m_auth.hits(QStringLiteral("/api/refresh"));
    r = on_worker(
        [] { return nc::get_nerith_access_token(QString(), QStringLiteral("lt_old"), kNow + 86400); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message,
        QStringLiteral("token revoked (code=4202)。请重新申请邮件 lk_ 并点「连接」换取新的长期 Token"));
    EXPECT_EQ(m_auth.hits(QStringLiteral("/api/refresh")), refresh_before);
    EXPECT_EQ(nc::peek_nerith_refresh_bundle(QStringLiteral("lt_old")).token, QStringLiteral("lt_old"))
        << "a failed call keeps what it stored";

    // An access token in the login field is refused before any request.
    const int all_before = m_auth.requests().size();
    r = on_worker([] { return nc::get_nerith_access_token(QStringLiteral("at_wrong")); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, QStringLiteral("请勿填写 at_ 访问令牌；请填邮件 lk_，由软件换取并保存 lt_"));
    EXPECT_EQ(m_auth.requests().size(), all_before);

    // Neither credential.
    r = on_worker([] { return nc::get_nerith_access_token(); });
    EXPECT_EQ(r.message, QStringLiteral("请先填写邮件内 lk_ 登录密钥，或确认已保存长期 Token"));

    // A body that is no JSON is a failed request with a WARNING line; a JSON array is no valid answer.
    HttpResponse broken = json("<html>busy</html>");
    broken.status = 502;
    // The replies are used in turn: the first call meets the broken body, the direct exchange
    // further down meets the array.
    m_auth.route(QStringLiteral("/api/access"), { broken, json("[1, 2]") });
    r = on_worker([] { return nc::get_nerith_access_token(QString(), QStringLiteral("lt_other")); });
    EXPECT_TRUE(r.message.startsWith(QStringLiteral("获取访问令牌失败: "))) << r.message.toStdString();
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("[Nerith] 获取访问令牌失败: ")));
    const nc::ExchangeResult shape
        = on_worker([] { return nc::create_access_token(QStringLiteral("lt_other")); });
    EXPECT_EQ(shape.message, QStringLiteral("响应格式无效"));

    // EQSC answers: code as text, an empty token, a description.
    struct EqscCase
    {
        const char* body;
        bool ok;
        const char* message;
    };
    // Success needs a code equal to 0, as number or text, and a token that is not blank. A missing
    // code fails even with a token and is shown as None; a description, if given, becomes the
    // message.
    const EqscCase eqsc_cases[] = {
        { R"({"code": "0", "token": "r"})", true, "OK" },
        { R"({"code": 0, "token": " "})", false, "鉴权失败(code=0)" },
        { R"({"code": 7, "description": "key disabled"})", false, "key disabled" },
        { R"({"token": "r"})", false, "鉴权失败(code=None)" },
    };
    for (const EqscCase& c : eqsc_cases) {
        // Replaces the reply for the next row. create_refresh_token is called directly, outside
        // the cache, so the repeated key k is asked afresh.
        m_eqsc.route(QStringLiteral("/createRefreshToken/v1"), { json(c.body) });
        const ec::ExchangeResult e = on_worker([] { return ec::create_refresh_token(QStringLiteral("k")); });
        EXPECT_EQ(e.ok, c.ok) << c.body;
        EXPECT_EQ(e.message, QString::fromUtf8(c.message)) << c.body;
    }
}

// The saved token is tried first. When it is refused, the mailed key is spent on a new long-term
// token and the access exchange is repeated with that one, so the order is access, refresh,
// access.
TEST_F(TokenClientTest, failedAccessWithFreshLoginKeySpendsItOnceAndRotatesTheLongTermToken)
{
    m_auth.route(
        QStringLiteral("/api/refresh"), { json(R"({"token": "lt_rotated", "expires_after_min": 259200})") });
    // The list is served in order: a refusal for lt_stale, then at_fresh for lt_rotated.
    m_auth.route(QStringLiteral("/api/access"),
        { json(R"({"ok": false, "error": "invalid_token", "code": 4201})"),
            json(R"({"token": "at_fresh"})") });
    const TokenResult r = on_worker([] {
        return nc::get_nerith_access_token(
            QStringLiteral("lk_fresh"), QStringLiteral("lt_stale"), kNow + 86400);
    });
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.token, QStringLiteral("at_fresh"));
    EXPECT_EQ(m_auth.hits(QStringLiteral("/api/refresh")), 1);
    EXPECT_EQ(m_auth.hits(QStringLiteral("/api/access")), 2);
    // The lookup uses the old token and finds the new one, so a caller can tell that its saved
    // token has to be replaced.
    const nc::RefreshBundle b = nc::peek_nerith_refresh_bundle(QStringLiteral("lt_stale"));
    EXPECT_EQ(b.token, QStringLiteral("lt_rotated")) << "the read-back differs from the persisted token";

    // A long-term token pasted into the login field is used as the long-term token.
    nc::invalidate_nerith_token_cache();
    m_auth.route(QStringLiteral("/api/access"), { json(R"({"token": "at_direct"})") });
    const TokenResult d = on_worker([] { return nc::get_nerith_access_token(QStringLiteral("lt_pasted")); });
    EXPECT_EQ(d.token, QStringLiteral("at_direct"));
    // Still 1 from the first half: a pasted lt_ token is not sent to the refresh path.
    EXPECT_EQ(m_auth.hits(QStringLiteral("/api/refresh")), 1);
    EXPECT_EQ(m_auth.requests().last().headers.value("authorization"), QByteArray("Bearer lt_pasted"));
}

// The mailed key and the long-term token are for the sign-in server alone: a
// redirect to another host gets neither, one on the same server keeps them.
// Both bodiless POSTs say Content-Length 0, as strict front ends require.
TEST_F(TokenClientTest, signInPostsCarryALengthAndCredentialsStayOnTheSignInServer)
{
    // Two addresses stand for two hosts; the endpoint table is replaced below so that the primary
    // sign-in server is the first of them.
    FakeHttpServer signin(QStringLiteral("127.0.0.79"));
    FakeHttpServer elsewhere(QStringLiteral("127.0.0.80"));
    ASSERT_TRUE(signin.listen());
    ASSERT_TRUE(elsewhere.listen());
    test::use_loopback_endpoints({
        { QStringLiteral("nerith_auth_primary"),
            { QStringLiteral("127.0.0.79"), signin.port(), QStringLiteral("http") } },
        { QStringLiteral("nerith_auth_backup"), { m_backup_host, m_auth.port(), QStringLiteral("http") } },
        { QStringLiteral("nerith_api_primary"), { QStringLiteral("127.0.0.33"), 9, QStringLiteral("ws") } },
        { QStringLiteral("nerith_api_backup"), { QStringLiteral("127.0.0.34"), 9, QStringLiteral("ws") } },
    });
    reset_nerith_failover();
    // The target repeats the mailed key in its query, so the client has to drop it there as well
    // as in the header, while from=signin must survive.
    signin.route(QStringLiteral("/api/refresh"),
        { test::redirect_to(elsewhere.url(QStringLiteral("/api/refresh?key=lk_mail&from=signin"))) });
    elsewhere.route(QStringLiteral("/api/refresh"),
        { json(R"({"ok": true, "token": "lt_issued", "expires_after_min": 259200})") });
    // A relative target stays on the same server, so the token goes along; 308 requires the method
    // to stay POST.
    signin.route(QStringLiteral("/api/access"), { test::redirect_to(QStringLiteral("/v2/api/access"), 308) });
    signin.route(QStringLiteral("/v2/api/access"),
        { json(R"({"ok": true, "token": "at_issued", "expires_after_sec": 3600})") });

    const TokenResult r = on_worker([] { return nc::get_nerith_access_token(QStringLiteral("lk_mail")); });
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.token, QStringLiteral("at_issued"));

    ASSERT_EQ(elsewhere.requests().size(), 1);
    const HttpRequest moved = elsewhere.requests().first();
    EXPECT_FALSE(moved.headers.contains("authorization"));
    EXPECT_EQ(moved.query, QStringLiteral("from=signin"));

    const QList<HttpRequest> own = signin.requests();
    // Two exchanges make three requests here, because the access call is redirected once. The
    // indexing below relies on this size.
    ASSERT_EQ(own.size(), 3);
    const QStringList paths { QStringLiteral("/api/refresh"), QStringLiteral("/api/access"),
        QStringLiteral("/v2/api/access") };
    const QByteArray credentials[] = { "Bearer lk_mail", "Bearer lt_issued", "Bearer lt_issued" };
    for (int i = 0; i < own.size(); ++i) {
        SCOPED_TRACE(paths[i].toStdString());
        EXPECT_EQ(own[i].path, paths[i]);
        EXPECT_EQ(own[i].method, QByteArray("POST"));
        EXPECT_EQ(own[i].headers.value("content-length"), QByteArray("0"));
        EXPECT_EQ(own[i].headers.value("authorization"), credentials[i]);
    }
}

// Both calls use the same long-term token and differ in the API host, which picks the sign-in
// server: the backup API host leads to the backup one. The second call must not get at_backup from
// the cache.
TEST_F(TokenClientTest, accessExchangeGoesToTheSignInHostOfTheApiHost)
{
    m_backup_auth.route(QStringLiteral("/api/access"), { json(R"({"token": "at_backup"})") });
    m_auth.route(QStringLiteral("/api/access"), { json(R"({"token": "at_primary"})") });
    const TokenResult b = on_worker([] {
        return nc::get_nerith_access_token(
            QString(), QStringLiteral("lt_same"), 0, false, 15, QStringLiteral("127.0.0.34"));
    });
    const TokenResult p = on_worker([] {
        return nc::get_nerith_access_token(
            QString(), QStringLiteral("lt_same"), 0, false, 15, QStringLiteral("127.0.0.33"));
    });
    EXPECT_EQ(b.token, QStringLiteral("at_backup"));
    EXPECT_EQ(p.token, QStringLiteral("at_primary")) << "a token of one sign-in host never serves the other";
}

TEST_F(TokenClientTest, settingsChecks)
{
    m_auth.route(
        QStringLiteral("/api/refresh"), { json(R"({"token": "lt_checked", "expires_after_min": 259200})") });
    m_auth.route(QStringLiteral("/api/access"), { json(R"({"token": "at_checked"})") });
    const nc::AuthCheck login = on_worker([] { return nc::test_nerith_auth(QStringLiteral("lk_mail")); });
    EXPECT_TRUE(login.ok);
    EXPECT_EQ(login.refresh_token, QStringLiteral("lt_checked"));
    // Just the fixed start of the message is compared; the validity text that follows it is left
    // open.
    EXPECT_TRUE(login.message.startsWith(QStringLiteral("鉴权成功，已换取并保存长期 Token，约有效至 ")))
        << login.message.toStdString();

    // With the access token cached, the check still asks the service.
    const int before = m_auth.hits(QStringLiteral("/api/access"));
    const nc::AuthCheck saved = on_worker(
        [] { return nc::test_nerith_auth(QString(), QStringLiteral("lt_checked"), kNow + 86400); });
    EXPECT_TRUE(saved.ok);
    EXPECT_EQ(m_auth.hits(QStringLiteral("/api/access")), before + 1);
    EXPECT_TRUE(saved.message.startsWith(QStringLiteral("长期 Token 有效，已换取访问令牌，约有效至 ")));

    const nc::AuthCheck none = on_worker([] { return nc::test_nerith_auth(); });
    EXPECT_EQ(none.message, QStringLiteral("请先粘贴邮件内 lk_ 登录密钥"));

    // The EQSC check goes through both exchanges, so both paths need a reply.
    m_eqsc.route(QStringLiteral("/createRefreshToken/v1"), { json(R"({"code": 0, "token": "r"})") });
    m_eqsc.route(QStringLiteral("/createAccessToken/v1"), { json(R"({"code": 0, "token": "a"})") });
    const ec::Outcome e = on_worker([] { return ec::test_eqsc_auth(QStringLiteral("k")); });
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.message, QStringLiteral("鉴权成功，已换取 AccessToken"));
    EXPECT_EQ(on_worker([] { return ec::test_eqsc_auth(QStringLiteral(" ")); }).message,
        QStringLiteral("请先填写 EQSC 登录密钥"));
}

TEST(NerithCredentialText, expiryDatesAndWsKeys)
{
    // Zero, negative, non-numeric and far too large times have no date and give an empty text.
    EXPECT_EQ(nc::format_nerith_refresh_expire(0), QString());
    EXPECT_EQ(nc::format_nerith_refresh_expire(-5), QString());
    EXPECT_EQ(nc::format_nerith_refresh_expire(QStringLiteral("soon")), QString());
    EXPECT_EQ(nc::format_nerith_refresh_expire(1e300), QString());
    // The expected date is built in the local zone as well, so the test holds wherever it runs.
    EXPECT_EQ(nc::format_nerith_refresh_expire(1800000000.0),
        QDateTime::fromSecsSinceEpoch(1800000000, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-dd")));

    struct Case
    {
        const char* url;
        const char* token;
        const char* expected;
    };
    // A blank token returns the trimmed address unchanged. An old key is replaced where it stands;
    // otherwise key goes to the end of the query, before the fragment. When a is given twice, the
    // last value takes the first one's place, and the token is percent-encoded while q=a+b stays
    // as written.
    const Case cases[] = {
        { "wss://h/all", " ", "wss://h/all" },
        { " wss://h/all ", "", "wss://h/all" },
        { "wss://h/all", "at_1", "wss://h/all?key=at_1" },
        { "wss://h/all?a=1", "at_1", "wss://h/all?a=1&key=at_1" },
        { "wss://h/all?key=old&b=2", "at_1", "wss://h/all?key=at_1&b=2" },
        { "wss://h:81/all?a=x%20y&e=&a=2#f", "at/+1", "wss://h:81/all?a=2&e=&key=at%2F%2B1#f" },
        { "wss://h/all?q=a+b", "t", "wss://h/all?q=a+b&key=t" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(nc::append_nerith_ws_key(QString::fromUtf8(c.url), QString::fromUtf8(c.token)),
            QString::fromUtf8(c.expected))
            << c.url;

    // Blanks are trimmed, but the prefix is matched by case: LT_ is not lt_.
    EXPECT_EQ(nc::classify_nerith_credential(QStringLiteral(" lk_a")), QStringLiteral("login"));
    EXPECT_EQ(nc::classify_nerith_credential(QStringLiteral("LT_a")), QStringLiteral("unknown"));
}

TEST_F(TokenClientTest, invalidationAndReadBackOrder)
{
    nc::seed_nerith_refresh_cache(QStringLiteral("lt_one"), kNow + 30); // about to end: skipped by the scan
    nc::seed_nerith_refresh_cache(QStringLiteral("lt_two"), kNow + 86400);
    // Seeded without an expiry, it gets the default of 15552000 s, as checked below.
    nc::seed_nerith_refresh_cache(QStringLiteral("lt_three"));
    EXPECT_EQ(nc::peek_nerith_refresh_bundle().token, QStringLiteral("lt_two"));
    // Naming the token finds it even with 30 s left; the skipping applies to the search without a
    // name.
    EXPECT_EQ(nc::peek_nerith_refresh_bundle(QStringLiteral("lt_one")).token, QStringLiteral("lt_one"));
    // Removes one entry and leaves the others, so the search now falls to lt_three.
    nc::invalidate_nerith_token_cache(QStringLiteral("lt_two"));
    EXPECT_EQ(nc::peek_nerith_refresh_bundle().token, QStringLiteral("lt_three"));
    EXPECT_DOUBLE_EQ(nc::peek_nerith_refresh_bundle().expire_at, kNow + 15552000);
    nc::invalidate_nerith_token_cache();
    EXPECT_EQ(nc::peek_nerith_refresh_bundle().token, QString());
}

TEST(TokenCacheFlight, followerGivesUpAfterItsWaitWhileTheLeaderStillFinishes)
{
    TokenCache cache(QStringLiteral("[Test]"));
    // Holds the leader inside its exchange until the follower has given up.
    QSemaphore release;
    TokenResult leader;
    QThread* t = QThread::create([&] {
        leader = cache.single_flight(QStringLiteral("k"), false, -10, [&release](bool) {
            // Bounded, so the thread ends even if no release comes.
            release.tryAcquire(1, 20000);
            return TokenResult { true, QStringLiteral("tok"), QStringLiteral("OK") };
        });
    });
    t->start();
    // Without this wait the main thread could arrive first and become the leader itself.
    ASSERT_TRUE(test::run_until([&] { return cache.flights_in_progress() == 1; }));
    // A time-out of -10 s gives the shortest follower wait, 5 s; even a forced
    // follower never starts an exchange of its own while one is in flight.
    const TokenResult follower = cache.single_flight(QStringLiteral("k"), true, -10, [](bool) {
        ADD_FAILURE() << "a follower ran an exchange";
        return TokenResult {};
    });
    EXPECT_FALSE(follower.ok);
    EXPECT_EQ(follower.message, QStringLiteral("等待鉴权超时"));
    release.release();
    // leader is a plain variable written by the thread, so it is read only after the thread has
    // ended.
    t->wait();
    delete t;
    EXPECT_TRUE(leader.ok);
    EXPECT_EQ(leader.token, QStringLiteral("tok"));
    EXPECT_EQ(cache.flights_in_progress(), 0);

    // An exchange that throws is a failed result with its WARNING, and frees the key.
    test::LogCapture log;
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // void.
    const TokenResult thrown = cache.single_flight(
        QStringLiteral("k"), false, 15, [](bool) -> TokenResult { throw std::runtime_error("boom"); });
    EXPECT_FALSE(thrown.ok);
    EXPECT_EQ(thrown.message, QStringLiteral("鉴权异常: boom"));
    EXPECT_TRUE(
        log.contains(LogLevel::Warning, QStringLiteral("[Test] AccessToken single-flight 异常: boom")));
    EXPECT_EQ(cache.flights_in_progress(), 0);
}
