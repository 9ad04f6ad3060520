// Blocking requests wait on their own event loop; on the GUI thread that loop
// would re-enter the window's handlers mid-update, so they are refused there.
#include "base/blocking_http.h"

#include "support/fake_http_server.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>

#include <atomic>
#include <thread>

using namespace velmora;
using velmora::test::FakeHttpServer;
using velmora::test::HttpRequest;
using velmora::test::HttpResponse;
using velmora::test::redirect_to;

namespace {

// The fake server answers from the event loop of the thread that runs the tests, which is also the
// GUI thread. A request that should get an answer must therefore run on another thread while this
// one keeps turning its loop.
class BlockingHttpOnGuiApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The refusal is about the GUI thread, so the tests need a real QApplication and not just
        // a core application.
        ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
        ASSERT_TRUE(m_server.listen());
        HttpResponse ok;
        ok.body = R"({"ok": true})";
        m_server.route(QStringLiteral("/doc"), { ok });
    }

    FakeHttpServer m_server;
};

// Runs the request on a worker while this thread serves the fake peers.
BlockingHttpResult request_on_worker(const QByteArray& method, const QString& url,
    const QList<QPair<QByteArray, QByteArray>>& headers = {}, double timeout = 5.0,
    const QByteArray& body = QByteArray())
{
    // Written by the worker and read here only after join(), so the two threads never touch it at
    // once.
    BlockingHttpResult r;
    std::atomic<bool> done { false };
    std::thread worker([&] {
        r = blocking_http_request(method, url, headers, timeout, kMaxHttpBodyBytes, body);
        done = true;
    });
    // Turning the event loop here is what lets the fake server reply; joining straight away would
    // block it until the request timed out. The 10 second limit is longer than the default 5
    // second request timeout, so a request that gets no answer ends first.
    const bool finished = velmora::test::run_until([&] { return done.load(); }, 10000);
    worker.join();
    EXPECT_TRUE(finished);
    return r;
}

TEST_F(BlockingHttpOnGuiApp, RefusedOnTheGuiThreadWithoutDialling)
{
    // Called directly on the test's own thread, which is the case to be refused.
    const BlockingHttpResult r = blocking_http_request("GET", m_server.url(QStringLiteral("/doc")), {}, 2.0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("网络请求不可在界面线程上执行"));
    // Gives a request that was sent after all time to reach the server, so that the zero hits
    // below mean something.
    velmora::test::run_for(200);
    EXPECT_EQ(m_server.hits(QStringLiteral("/doc")), 0);
}

TEST_F(BlockingHttpOnGuiApp, AnsweredOnAWorkerThread)
{
    BlockingHttpResult r;
    std::atomic<bool> done { false };
    const QString url = m_server.url(QStringLiteral("/doc"));
    std::thread worker([&] {
        r = blocking_http_request("GET", url, {}, 5.0);
        done = true;
    });
    // The server answers from this thread's event loop.
    const bool finished = velmora::test::run_until([&] { return done.load(); }, 10000);
    // Joined before the assertion: a failing ASSERT leaves the function, and destroying a thread
    // that is still joinable ends the whole program.
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, QByteArray(R"({"ok": true})"));
    EXPECT_EQ(m_server.hits(QStringLiteral("/doc")), 1);
}

// A sign-in server that redirects must not hand the caller's token to another
// server: another host or port gets neither the header, a token echoed into
// the query nor the form posted; the same server keeps all three.
TEST_F(BlockingHttpOnGuiApp, credentialsFollowARedirectOnlyOnTheSameServer)
{
    // Two servers share a host and differ in port, the third differs in host, so each half of
    // "same server" is tested by itself.
    FakeHttpServer signin(QStringLiteral("127.0.0.79"));
    FakeHttpServer other_host(QStringLiteral("127.0.0.80"));
    FakeHttpServer other_port(QStringLiteral("127.0.0.79"));
    ASSERT_TRUE(signin.listen() && other_host.listen() && other_port.listen());
    HttpResponse ok;
    ok.body = R"({"ok": true})";
    for (FakeHttpServer* s : { &signin, &other_host, &other_port })
        s->route(QStringLiteral("/landed"), { ok });

    // One redirect: where it points, which server should receive it, and what should still be in
    // the request on arrival.
    struct Case
    {
        const char* name;
        QString location;
        FakeHttpServer* lands_on;
        bool keeps_credentials;
        QString landed_query;
    };
    // The token stands under two names around a harmless parameter. mid(8) drops "/landed?", eight
    // characters, and leaves the full query; for another server only "keep=1" should remain.
    const QString echoed = QStringLiteral("/landed?token=lt_secret&keep=1&code=lt_secret");
    const QList<Case> cases = {
        { "same server, relative", echoed, &signin, true, echoed.mid(8) },
        { "same server, absolute", signin.url(echoed), &signin, true, echoed.mid(8) },
        { "another host", other_host.url(echoed), &other_host, false, QStringLiteral("keep=1") },
        { "another port", other_port.url(echoed), &other_port, false, QStringLiteral("keep=1") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Status 307 keeps the method and the body across the hop, so a form that was passed on
        // would be seen at the landing page.
        signin.route(QStringLiteral("/api/refresh"), { redirect_to(c.location, 307) });
        // The sign-in server is the landing place in two cases, so hits are compared with the
        // count before the request.
        const int before = c.lands_on->hits(QStringLiteral("/landed"));
        const QByteArray form = "client_secret=lt_secret";
        const BlockingHttpResult r = request_on_worker("POST", signin.url(QStringLiteral("/api/refresh")),
            { { "Authorization", "Bearer lt_secret" }, { "Accept", "application/json" } }, 5.0, form);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, ok.body);
        ASSERT_EQ(c.lands_on->hits(QStringLiteral("/landed")), before + 1);
        const HttpRequest landed = c.lands_on->requests().last();
        EXPECT_EQ(landed.path, QStringLiteral("/landed"));
        EXPECT_EQ(landed.method, QByteArray("POST"));
        EXPECT_EQ(landed.query, c.landed_query);
        // A header without credentials travels to any server, which shows that the headers are
        // filtered and not dropped as a whole.
        EXPECT_EQ(landed.headers.value("accept"), QByteArray("application/json"));
        EXPECT_EQ(landed.headers.value("authorization"),
            c.keeps_credentials ? QByteArray("Bearer lt_secret") : QByteArray());
        // On another server the request is still a POST, but with an empty body.
        EXPECT_EQ(landed.body, c.keeps_credentials ? form : QByteArray());
    }
    // Goes over each request these two servers received, not just the last one checked in the
    // loop.
    for (const HttpRequest& r : other_host.requests() + other_port.requests()) {
        EXPECT_FALSE(r.headers.contains("authorization"));
        EXPECT_FALSE(r.query.contains(QStringLiteral("lt_secret")));
    }
}

TEST_F(BlockingHttpOnGuiApp, refusedRedirectsAndBodilessPosts)
{
    FakeHttpServer server(QStringLiteral("127.0.0.79"));
    ASSERT_TRUE(server.listen());
    // The route redirects to itself, so the client has to stop by its own limit.
    server.route(QStringLiteral("/loop"), { redirect_to(QStringLiteral("/loop")) });
    server.route(QStringLiteral("/file"), { redirect_to(QStringLiteral("file:///etc/passwd")) });
    // The address is from a range reserved for documentation; the request must be refused by rule,
    // not fail by timing out.
    server.route(QStringLiteral("/outside"), { redirect_to(QStringLiteral("http://192.0.2.1/x")) });
    server.route(QStringLiteral("/see-other"), { redirect_to(QStringLiteral("/doc"), 303) });
    HttpResponse ok;
    server.route(QStringLiteral("/doc"), { ok });

    BlockingHttpResult r = request_on_worker("GET", server.url(QStringLiteral("/loop")));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("重定向次数过多"));
    EXPECT_EQ(server.hits(QStringLiteral("/loop")), 6); // the first request and five hops

    r = request_on_worker("GET", server.url(QStringLiteral("/file")));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("拒绝重定向到非 HTTP 地址"));
    // Cleartext stays on loopback, redirected or not.
    r = request_on_worker("GET", server.url(QStringLiteral("/outside")));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("明文 HTTP 仅允许回环地址"));

    // A POST without a body still says so; after a 303 the next hop is a GET.
    r = request_on_worker("POST", server.url(QStringLiteral("/see-other")));
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const QList<HttpRequest> requests = server.requests();
    ASSERT_GE(requests.size(), 2);
    // The server keeps requests in order of arrival, so after the redirect the last two are the
    // POST and the GET that followed it. The earlier refused redirects come before them.
    EXPECT_EQ(requests[requests.size() - 2].method, QByteArray("POST"));
    EXPECT_EQ(requests[requests.size() - 2].headers.value("content-length"), QByteArray("0"));
    EXPECT_EQ(requests.last().method, QByteArray("GET"));
    EXPECT_EQ(requests.last().path, QStringLiteral("/doc"));
}

}
