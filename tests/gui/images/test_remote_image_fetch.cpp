// Icon downloads against loopback HTTPS and HTTP servers: the cap, the
// time-out and its retries, certificate checks and redirects.

#include "gui/images/remote_image_fetch.h"
#include "gui/images/safe_image.h"
#include "support/env.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"

#include <QFile>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::FakeHttpServer;
using velmora::test::HttpResponse;

namespace {

// Short waits so that three tries take well under a second.
const RemoteFetchTimings kQuick { 0.5, 3, 0.05 };
// A large body: the loopback server encrypts all of it before sending, which
// can outlast a short wait on a busy machine.
const RemoteFetchTimings kLarge { 20.0, 3, 0.05 };

// The fetcher hands bytes back undecoded, so any text can stand for a picture here.
HttpResponse png_body(const QByteArray& bytes, int delay_ms = 0)
{
    HttpResponse r;
    r.body = bytes;
    r.content_type = "image/png";
    r.delay_ms = delay_ms;
    return r;
}

// Gives each test its own TLS and plain server. A test sets routes, fetches, then reads the
// servers' recorded requests and hits and the captured log. The default QSslConfiguration is
// shared by the whole process, so it is saved before and put back after each test; otherwise trust
// added by one test would reach the next.
class RemoteImageFetch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before the asserts, because TearDown runs even when SetUp fails and must have a
        // real configuration to restore.
        m_default = QSslConfiguration::defaultConfiguration();
        ASSERT_TRUE(https.listen_tls(test::data_path(QStringLiteral("tls/loopback.crt")),
            test::data_path(QStringLiteral("tls/loopback.key"))));
        ASSERT_TRUE(http.listen());
    }
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(m_default); }

    // The test certificate as a trusted root, as a real server's chain would be.
    void trust_test_certificate()
    {
        QFile crt(test::data_path(QStringLiteral("tls/loopback.crt")));
        ASSERT_TRUE(crt.open(QIODevice::ReadOnly));
        QSslConfiguration c = m_default;
        // The certificate the server presents is added to the existing roots, not put in their
        // place. This has to happen before the fetch whose handshake depends on it.
        c.setCaCertificates(c.caCertificates() << QSslCertificate(crt.readAll()));
        QSslConfiguration::setDefaultConfiguration(c);
    }

    FakeHttpServer https;
    FakeHttpServer http;
    QSslConfiguration m_default;
};

} // namespace

TEST_F(RemoteImageFetch, verifiedHttpsBodyIsTheResult)
{
    trust_test_certificate();
    https.route(QStringLiteral("/icon.png"), { png_body("PNGDATA") });
    const auto body = fetch_remote_image(https.url(QStringLiteral("/icon.png")), kQuick);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, QByteArray("PNGDATA"));
    // One request shows that a success ends the tries; it also guards the first() below.
    ASSERT_EQ(https.requests().size(), 1);
    EXPECT_EQ(https.requests().first().headers.value("user-agent"), QByteArray("Mozilla/5.0"));

    // Plain http is an icon address too.
    http.route(QStringLiteral("/icon.png"), { png_body("PLAIN") });
    EXPECT_EQ(fetch_remote_image(http.url(QStringLiteral("/icon.png")), kQuick), QByteArray("PLAIN"));
}

TEST_F(RemoteImageFetch, selfSignedCertificateIsNeverAccepted)
{
    // The certificate is not added to the roots in this test, so each handshake fails before any
    // HTTP request is sent.
    https.route(QStringLiteral("/icon.png"), { png_body("PNGDATA") });
    test::LogCapture log;
    EXPECT_FALSE(fetch_remote_image(https.url(QStringLiteral("/icon.png")), kQuick));
    // Three tries, none of which got as far as a request.
    EXPECT_EQ(https.requests().size(), 0);
    const QStringList warnings = log.messages(LogLevel::Warning);
    // Each try logs its own numbered warning, and one closing warning follows after the last.
    EXPECT_EQ(warnings.filter(QRegularExpression(QStringLiteral("加载图片失败\\(第[123]次\\)"))).size(), 3)
        << warnings.join('\n').toStdString();
    EXPECT_EQ(warnings.filter(QStringLiteral("从 URL 加载图片失败(已重试 3 次)")).size(), 1);
}

TEST_F(RemoteImageFetch, oversizedBodyStopsAtOnceWithoutRetry)
{
    trust_test_certificate();
    // One byte over the cap, the smallest body that must be refused.
    https.route(QStringLiteral("/big.png"), { png_body(QByteArray(int(MAX_IMAGE_BYTES) + 1, 'x')) });
    test::LogCapture log;
    EXPECT_FALSE(fetch_remote_image(https.url(QStringLiteral("/big.png")), kLarge, MAX_IMAGE_BYTES));
    // kLarge allows three tries, but an oversized body is final. The single warning below also
    // shows that no closing retry message is logged.
    EXPECT_EQ(https.hits(QStringLiteral("/big.png")), 1);
    const QStringList warnings = log.messages(LogLevel::Warning);
    ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
    EXPECT_TRUE(
        warnings.first().startsWith(QStringLiteral("远程图片超过大小上限已中止: https://127.0.0.1:")));
    // Exactly at the cap is still a picture.
    https.route(QStringLiteral("/edge.png"), { png_body(QByteArray(int(MAX_IMAGE_BYTES), 'x')) });
    const auto edge = fetch_remote_image(https.url(QStringLiteral("/edge.png")), kLarge, MAX_IMAGE_BYTES);
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->size(), MAX_IMAGE_BYTES);
}

TEST_F(RemoteImageFetch, slowServerCostsThreeTries)
{
    trust_test_certificate();
    // The 3000 ms delay outlasts the wait of kQuick on every try. Unlike a failed handshake, each
    // try does reach the server and counts as a hit.
    https.route(QStringLiteral("/slow.png"), { png_body("late", 3000) });
    test::LogCapture log;
    EXPECT_FALSE(fetch_remote_image(https.url(QStringLiteral("/slow.png")), kQuick));
    EXPECT_EQ(https.hits(QStringLiteral("/slow.png")), 3);
    const QStringList warnings = log.messages(LogLevel::Warning);
    // Three warnings for the tries plus the closing one, which repeats the last reason.
    EXPECT_EQ(warnings.filter(QStringLiteral("Timeout: Read timed out.")).size(), 4)
        << warnings.join('\n').toStdString();
}

TEST_F(RemoteImageFetch, redirectFromHttpsToHttpIsRefused)
{
    trust_test_certificate();
    // The plain target exists and would answer, so zero hits on it means the redirect was refused,
    // not that it led nowhere.
    http.route(QStringLiteral("/icon.png"), { png_body("PLAIN") });
    https.route(QStringLiteral("/moved.png"), { test::redirect_to(http.url(QStringLiteral("/icon.png"))) });
    test::LogCapture log;
    EXPECT_FALSE(fetch_remote_image(https.url(QStringLiteral("/moved.png")), kQuick));
    EXPECT_EQ(http.hits(QStringLiteral("/icon.png")), 0);
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("拒绝从 HTTPS 重定向到 HTTP")));

    // The other way round, and within https, a redirect is followed.
    https.route(QStringLiteral("/icon.png"), { png_body("SECURE") });
    http.route(QStringLiteral("/up.png"), { test::redirect_to(https.url(QStringLiteral("/icon.png"))) });
    // The second hop is checked against the trusted roots as well, so this too relies on the
    // certificate added at the top.
    EXPECT_EQ(fetch_remote_image(http.url(QStringLiteral("/up.png")), kQuick), QByteArray("SECURE"));
}

TEST_F(RemoteImageFetch, errorStatusAndOtherSchemesGiveNothing)
{
    trust_test_certificate();
    test::LogCapture log;
    // No route is set for this path, so the server answers 404. An error status is retried like a
    // time-out, hence three hits.
    EXPECT_FALSE(fetch_remote_image(https.url(QStringLiteral("/missing.png")), kQuick));
    EXPECT_EQ(https.hits(QStringLiteral("/missing.png")), 3);
    EXPECT_TRUE(log.contains(LogLevel::Warning, QStringLiteral("HTTPError: 404")));
    EXPECT_FALSE(fetch_remote_image(QString(), kQuick));
    // Only web addresses are fetched; a local file gives nothing even where it exists.
    EXPECT_FALSE(fetch_remote_image(QStringLiteral("file:///etc/hostname"), kQuick));
}
