#include "base/logger.h"
#include "base/resource_path.h"
#include "config/config.h"
#include "config/endpoints.h"
#include "support/env.h"
#include "support/fake_http_server.h"
#include "support/feed_env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/wait.h"
#include "utils/signin/zivor_login.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMutex>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace velmora;
using test::FakeHttpServer;
using test::HttpRequest;
using test::HttpResponse;

namespace {

const QString kZivorHost = QStringLiteral("127.0.0.41");
const QString kClientId = QStringLiteral("client-9");
const QString kClientSecret = QStringLiteral("S3CRET-client");
const QString kApiToken = QStringLiteral("wat_S3CRET-api");
const QString kAccessToken = QStringLiteral("oa-S3CRET-access");

struct Page
{
    int status = 0;
    QString body;
};

// What a browser does with one address: a plain GET, reading to the close.
Page browser_get(const QString& address)
{
    const QUrl url(address);
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port()));
    if (!socket.waitForConnected(5000))
        return {};
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    socket.write(
        "GET " + target + " HTTP/1.1\r\nHost: " + url.host().toUtf8() + "\r\nConnection: close\r\n\r\n");
    socket.waitForBytesWritten(5000);
    QByteArray all;
    while (socket.waitForReadyRead(5000))
        all += socket.readAll();
    all += socket.readAll();
    Page page;
    const QList<QByteArray> status_line = all.left(all.indexOf("\r\n")).split(' ');
    if (status_line.size() >= 2)
        page.status = status_line[1].toInt();
    page.body = QString::fromUtf8(all.mid(all.indexOf("\r\n\r\n") + 4));
    return page;
}

// A port nothing listens on right now.
quint16 free_port()
{
    QTcpServer probe;
    probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    return probe.serverPort();
}

class ZIvorLoginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_zivor.listen());
        test::use_loopback_endpoints(
            { { QStringLiteral("zivor"), { kZivorHost, m_zivor.port(), QStringLiteral("http") } } });
        write_installation(kClientId, kClientSecret);
        m_config = std::make_unique<Config>(test::make_temp_dir());
        get_logger().set_console_writer([this](const QByteArray& line) {
            QMutexLocker lock(&m_mutex);
            m_console << QString::fromUtf8(line);
        });
        m_port = free_port();
    }

    void TearDown() override
    {
        get_logger().set_console_writer(
            [](const QByteArray& line) { std::fwrite(line.constData(), 1, size_t(line.size()), stderr); });
        QFile::remove(get_resource_path(QStringLiteral("installation.json")));
        reload_installation_values();
        test::reset_endpoints();
        // Neither the client secret, a token nor the code verifier reaches a log or console line.
        QStringList lines = m_log.lines();
        {
            QMutexLocker lock(&m_mutex);
            lines << m_console;
        }
        QStringList secrets { QStringLiteral("S3CRET") };
        for (const HttpRequest& r : m_zivor.requests()) {
            const QString verifier
                = QUrlQuery(QString::fromUtf8(r.body)).queryItemValue(QStringLiteral("code_verifier"));
            if (!verifier.isEmpty())
                secrets << verifier;
        }
        for (const QString& line : lines)
            for (const QString& secret : secrets)
                EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }

    static void write_installation(const QString& id, const QString& secret)
    {
        QFile file(get_resource_path(QStringLiteral("installation.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(R"({"zivor_client_id": "%1", "zivor_client_secret": "%2"})")
                       .arg(id, secret)
                       .toUtf8());
        file.close();
        reload_installation_values();
    }

    // Runs one sign-in on a worker, as the settings window does, while this
    // thread serves the fake account service. `browse` gets the address the
    // browser was asked to open and plays the user (on a thread of its own).
    ZIvorLoginResult sign_in(
        std::function<void(const QString& authorize_url)> browse, bool opener_works = true)
    {
        m_opened.clear();
        m_statuses.clear();
        ZIvorLoginOptions options;
        options.timeout_seconds = 30;
        options.callback_port = m_port;
        options.on_status = [this](const QString& text) {
            QMutexLocker lock(&m_mutex);
            m_statuses << text;
        };
        options.on_authorize_url = [this](const QString& url) {
            QMutexLocker lock(&m_mutex);
            m_authorize_url = url;
        };
        std::thread browser;
        options.open_url = [&, opener_works](const QUrl& url) {
            {
                QMutexLocker lock(&m_mutex);
                m_opened << url.toString(QUrl::FullyEncoded);
            }
            browser = std::thread([browse, url] { browse(url.toString(QUrl::FullyEncoded)); });
            return opener_works;
        };
        ZIvorLoginResult result;
        std::atomic<bool> done { false };
        std::thread worker([&] {
            result = login_with_browser(*m_config, options);
            done = true;
        });
        test::run_until([&] { return done.load(); }, 60000);
        worker.join();
        if (browser.joinable())
            browser.join();
        return result;
    }

    // The callback address the authorization URL names, with its own query.
    static QString callback(const QString& authorize_url, const QString& path, const QString& query)
    {
        const QUrlQuery q(QUrl(authorize_url).query(QUrl::FullyEncoded));
        const QString redirect = q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
        return QUrl(redirect).resolved(QUrl(path)).toString() + QLatin1Char('?') + query;
    }

    static QString state_of(const QString& authorize_url)
    {
        return QUrlQuery(QUrl(authorize_url).query()).queryItemValue(QStringLiteral("state"));
    }

    void serve_tokens(const HttpResponse& token_reply, const HttpResponse& user_reply)
    {
        m_zivor.route(QStringLiteral("/oauth2/token"), { token_reply });
        m_zivor.route(QStringLiteral("/oauth2/userinfo"), { user_reply });
    }

    static HttpResponse json(const QByteArray& body, int status = 200)
    {
        HttpResponse r;
        r.status = status;
        r.body = body;
        return r;
    }

    test::LogCapture m_log;
    FakeHttpServer m_zivor { kZivorHost };
    std::unique_ptr<Config> m_config;
    quint16 m_port = 0;
    QMutex m_mutex;
    QStringList m_console;
    QStringList m_statuses;
    QStringList m_opened;
    QString m_authorize_url;
};

}

TEST_F(ZIvorLoginTest, happyPathExchangesTheCodeForTheApiToken)
{
    serve_tokens(json(QStringLiteral(R"({"api_token": " %1 ", "access_token": "%2"})")
                          .arg(kApiToken, kAccessToken)
                          .toUtf8()),
        json(R"({"preferred_username": " 小明 ", "sub": "u-1"})"));
    QList<Page> pages;
    const ZIvorLoginResult r = sign_in([&pages](const QString& url) {
        // A stray favicon request first; the trailing slash still counts as the callback.
        pages << browser_get(callback(url, QStringLiteral("/favicon.ico"), QString()));
        pages << browser_get(
            callback(url, QStringLiteral("/callback/"), QStringLiteral("code=c%2B1&state=") + state_of(url)));
    });
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.message, QStringLiteral("登录成功：小明"));
    EXPECT_EQ(r.api_token, kApiToken);
    EXPECT_EQ(r.access_token, kAccessToken);
    EXPECT_EQ(r.user_id, QStringLiteral("u-1"));

    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(pages[0].status, 404);
    EXPECT_TRUE(pages[0].body.contains(QStringLiteral("无效的回调路径。")));
    EXPECT_EQ(pages[1].status, 200);
    EXPECT_TRUE(pages[1].body.contains(QStringLiteral("<title>登录成功</title>")));
    EXPECT_TRUE(pages[1].body.contains(QStringLiteral("DuDav 统一登录已完成，请返回设置窗口。")));

    // The address the browser was sent to, parameters in their order.
    ASSERT_EQ(m_opened.size(), 1);
    EXPECT_EQ(m_opened[0], m_authorize_url);
    const QUrl authorize(m_authorize_url);
    EXPECT_EQ(authorize.toString(QUrl::RemoveQuery), m_zivor.url(QStringLiteral("/oauth2/authorize")));
    const QUrlQuery query(authorize.query(QUrl::FullyEncoded));
    QStringList names;
    for (const auto& item : query.queryItems())
        names << item.first;
    EXPECT_EQ(names,
        (QStringList { "response_type", "client_id", "redirect_uri", "scope", "state", "code_challenge",
            "code_challenge_method" }));
    EXPECT_TRUE(m_authorize_url.contains(QStringLiteral("&scope=openid+profile+email&")));
    EXPECT_TRUE(m_authorize_url.contains(
        QStringLiteral("redirect_uri=http%3A%2F%2F127.0.0.1%3A%1%2Fcallback&").arg(m_port)));
    EXPECT_EQ(state_of(m_authorize_url).size(), 22);

    // The code goes back with the verifier that the challenge was made of.
    const QList<HttpRequest> requests = m_zivor.requests();
    ASSERT_EQ(requests.size(), 2);
    const HttpRequest& token = requests[0];
    EXPECT_EQ(token.method, "POST");
    EXPECT_EQ(token.path, QStringLiteral("/oauth2/token"));
    EXPECT_EQ(token.headers.value("authorization"),
        "Basic " + (kClientId + ":" + kClientSecret).toUtf8().toBase64());
    EXPECT_EQ(token.headers.value("accept"), "application/json");
    const QUrlQuery form(QString::fromUtf8(token.body));
    EXPECT_EQ(form.queryItemValue("grant_type"), QStringLiteral("authorization_code"));
    EXPECT_EQ(form.queryItemValue("code", QUrl::FullyDecoded), QStringLiteral("c+1"));
    EXPECT_EQ(form.queryItemValue("client_id"), kClientId);
    EXPECT_EQ(form.queryItemValue("client_secret"), kClientSecret);
    EXPECT_EQ(form.queryItemValue("redirect_uri", QUrl::FullyDecoded),
        QStringLiteral("http://127.0.0.1:%1/callback").arg(m_port));
    const QByteArray verifier = form.queryItemValue("code_verifier").toLatin1();
    EXPECT_EQ(verifier.size(), 43);
    EXPECT_EQ(query.queryItemValue("code_challenge").toLatin1(),
        QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), QStringLiteral("S256"));
    EXPECT_EQ(requests[1].path, QStringLiteral("/oauth2/userinfo"));
    EXPECT_EQ(requests[1].headers.value("authorization"), "Bearer " + kAccessToken.toUtf8());

    EXPECT_EQ(m_statuses,
        (QStringList { QStringLiteral("正在打开浏览器…"),
            QStringLiteral(
                "已打开浏览器，请完成登录；成功后应跳转到本地回调页（http://127.0.0.1:%1/callback）…")
                .arg(m_port),
            QStringLiteral("已收到授权码，正在换取令牌…") }));
}

TEST_F(ZIvorLoginTest, callbacksAndAnswersThatEndTheSignIn)
{
    struct Case
    {
        const char* name;
        QString query; // "%state" stands for the expected state
        HttpResponse token_reply;
        HttpResponse user_reply;
        int page_status;
        QString page_text;
        QString message; // the whole message, or its start when it ends in "…"
        bool opener_works = true;
    };
    const QString good_tokens
        = QStringLiteral(R"({"api_token": "%1", "access_token": "%2"})").arg(kApiToken, kAccessToken);
    const QList<Case> cases = {
        { "wrong state", QStringLiteral("code=good&state=forged"), json(good_tokens.toUtf8()), json("{}"),
            400, QStringLiteral("state 校验失败，请重试。"), QStringLiteral("授权失败：invalid_state") },
        { "denied", QStringLiteral("error=access_denied&state=%state"), json("{}"), json("{}"), 400,
            QStringLiteral("授权被拒绝或失败：access_denied"), QStringLiteral("授权失败：access_denied") },
        { "no code", QStringLiteral("state=%state"), json("{}"), json("{}"), 400,
            QStringLiteral("回调中缺少授权码。"), QStringLiteral("授权失败：missing_code") },
        { "token refused, not JSON", QStringLiteral("code=good&state=%state"), json("<html>nope</html>", 401),
            json("{}"), 200, QStringLiteral("登录成功"),
            QStringLiteral("登录失败：换取令牌失败：invalid_response — <html>nope</html>") },
        { "token refused, JSON", QStringLiteral("code=good&state=%state"),
            json(R"({"error": "invalid_grant", "message": "code used"})", 400), json("{}"), 200,
            QStringLiteral("登录成功"), QStringLiteral("登录失败：换取令牌失败：invalid_grant — code used") },
        { "no api token", QStringLiteral("code=good&state=%state"),
            json(QStringLiteral(R"({"access_token": "%1"})").arg(kAccessToken).toUtf8()), json("{}"), 200,
            QStringLiteral("登录成功"),
            QStringLiteral("令牌响应中缺少 api_token，请检查应用权限或联系 DuDav") },
        { "user information fails", QStringLiteral("code=good&state=%state"), json(good_tokens.toUtf8()),
            json("{}", 500), 200, QStringLiteral("登录成功"), QStringLiteral("登录成功") },
        { "browser opened by hand", QStringLiteral("code=good&state=%state"), json(good_tokens.toUtf8()),
            json(R"({"name": "n", "user_id": 7})"), 200, QStringLiteral("登录成功"),
            QStringLiteral("登录成功：n"), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serve_tokens(c.token_reply, c.user_reply);
        const int token_calls = m_zivor.hits(QStringLiteral("/oauth2/token"));
        Page page;
        const ZIvorLoginResult r = sign_in(
            [&page, &c](const QString& url) {
                QString q = c.query;
                page = browser_get(callback(
                    url, QStringLiteral("/callback"), q.replace(QStringLiteral("%state"), state_of(url))));
            },
            c.opener_works);
        EXPECT_EQ(page.status, c.page_status);
        EXPECT_TRUE(page.body.contains(c.page_text)) << page.body.toStdString();
        EXPECT_TRUE(page.body.contains(QStringLiteral("可关闭本页，返回岚汐设置窗口。")));
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.ok, c.message.startsWith(QStringLiteral("登录成功")));
        if (!r.ok)
            EXPECT_TRUE(r.api_token.isEmpty());
        if (c.page_status == 400)
            EXPECT_EQ(m_zivor.hits(QStringLiteral("/oauth2/token")), token_calls);
        EXPECT_EQ(
            m_statuses.contains(QStringLiteral("无法自动打开浏览器，请手动打开授权链接")), !c.opener_works);
    }
}

TEST_F(ZIvorLoginTest, nothingStartsWithoutAClientOrAFreePort)
{
    int opened = 0;
    ZIvorLoginOptions options;
    options.callback_port = m_port;
    options.open_url = [&opened](const QUrl&) { return bool(++opened); };
    options.on_status = [&opened](const QString&) { ++opened; };

    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress(QStringLiteral("127.0.0.1")), m_port));
    ZIvorLoginResult r = login_with_browser(*m_config, options);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.startsWith(
        QStringLiteral("无法监听 http://127.0.0.1:%1/callback（端口可能被占用，请关闭残留进程后重试）：")
            .arg(m_port)))
        << r.message.toStdString();
    EXPECT_GT(r.message.size(),
        QStringLiteral("无法监听 http://127.0.0.1:%1/callback（端口可能被占用，请关闭残留进程后重试）：")
            .arg(m_port)
            .size());

    write_installation(QString(), kClientSecret);
    r = login_with_browser(*m_config, options);
    EXPECT_EQ(r.message, QStringLiteral("未配置 ZIvor AppID"));
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(m_zivor.requests().size(), 0);
}

TEST_F(ZIvorLoginTest, settingsValuesWinOverTheInstallation)
{
    EXPECT_EQ(get_zivor_client_credentials(*m_config), qMakePair(kClientId, kClientSecret));
    m_config->update([](ConfigState& st) { st.ws_config.zivor_client_id = QStringLiteral(" own-id "); });
    EXPECT_EQ(get_zivor_client_credentials(*m_config), qMakePair(QStringLiteral("own-id"), kClientSecret));
    EXPECT_FALSE(vedad_cea_app_configured(*m_config));
    m_config->update([](ConfigState& st) {
        st.ws_config.vedad_cea_app_id = QStringLiteral("cea-app");
        st.ws_config.vedad_cea_app_secret = QStringLiteral("S3CRET-cea");
    });
    EXPECT_TRUE(vedad_cea_app_configured(*m_config));
}

TEST(ZIvorResultPage, titleAndBodyAreEscaped)
{
    const QString page
        = QString::fromUtf8(zivor_result_page(QStringLiteral("登录失败"), QStringLiteral("<b>x</b> & 'y'")));
    EXPECT_TRUE(page.startsWith(QStringLiteral("<!DOCTYPE html>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<html lang=\"zh-CN\">")));
    EXPECT_TRUE(page.contains(QStringLiteral("<title>登录失败</title>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<h2>登录失败</h2>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<p>&lt;b&gt;x&lt;/b&gt; &amp; &#x27;y&#x27;</p>")));
}
