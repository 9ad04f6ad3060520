// Blocking requests wait on their own event loop; on the GUI thread that loop
// would re-enter the window's handlers mid-update, so they are refused there.
#include "utils/base/blocking_http.h"

#include "support/fake_http_server.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>

#include <atomic>
#include <thread>

using namespace velmora;
using velmora::test::FakeHttpServer;
using velmora::test::HttpResponse;

namespace {

class BlockingHttpOnGuiApp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
        ASSERT_TRUE(m_server.listen());
        HttpResponse ok;
        ok.body = R"({"ok": true})";
        m_server.route(QStringLiteral("/doc"), { ok });
    }

    FakeHttpServer m_server;
};

TEST_F(BlockingHttpOnGuiApp, RefusedOnTheGuiThreadWithoutDialling)
{
    const BlockingHttpResult r = blocking_http_request("GET", m_server.url(QStringLiteral("/doc")), {}, 2.0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("网络请求不可在界面线程上执行"));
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
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, QByteArray(R"({"ok": true})"));
    EXPECT_EQ(m_server.hits(QStringLiteral("/doc")), 1);
}

}
