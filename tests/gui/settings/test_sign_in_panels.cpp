// The three sign-ins driven through the data-source page against loopback
// services: what each result writes, what the lines and boxes say, that no
// token reaches a log line, the console or a file other than the protected
// settings file, and that a window closed mid-way drops a late result.
#include "gui/settings/data_source_tab.h"
#include "gui/settings/sign_in_panels.h"

#include "base/logger.h"
#include "base/resource_path.h"
#include "config/catalogue.h"
#include "config/endpoints.h"
#include "settings_rig.h"
#include "support/fake_http_server.h"
#include "support/feed_env.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/wait.h"
#include "utils/signin/eqsc_credentials.h"
#include "utils/signin/nerith_credentials.h"

#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velmora;
using test::FakeHttpServer;
using test::HttpResponse;

namespace {

// A non-zero delay_ms holds the answer back, so that a test can look at the page while its request
// is still out.
HttpResponse json(const QByteArray& body, int status = 200, int delay_ms = 0)
{
    HttpResponse r;
    r.status = status;
    r.body = body;
    r.delay_ms = delay_ms;
    return r;
}

// The fixture rebuilds everything a sign-in depends on for each test: listening servers, the
// endpoint table, the installation values, empty token caches and, last, the window. TearDown
// undoes this in an order that keeps background workers from outliving what they use.
class SignInPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The servers have to listen before the endpoint table is filled, because the table takes
        // their port() values.
        ASSERT_TRUE(m_auth.listen());
        ASSERT_TRUE(m_eqsc.listen());
        ASSERT_TRUE(m_zivor.listen());
        // Both Nerith auth entries lead to the same server, so m_auth counts a request whichever
        // of the two is chosen. The two API entries name port 9 on addresses where this fixture
        // starts no server.
        test::use_loopback_endpoints({
            { QStringLiteral("nerith_auth_primary"),
                { QStringLiteral("127.0.0.61"), m_auth.port(), "http" } },
            { QStringLiteral("nerith_auth_backup"), { QStringLiteral("127.0.0.61"), m_auth.port(), "http" } },
            { QStringLiteral("nerith_api_primary"), { QStringLiteral("127.0.0.62"), 9, "ws" } },
            { QStringLiteral("nerith_api_backup"), { QStringLiteral("127.0.0.63"), 9, "ws" } },
            { QStringLiteral("eqsc"), { QStringLiteral("127.0.0.64"), m_eqsc.port(), "http" } },
            { QStringLiteral("zivor"), { QStringLiteral("127.0.0.65"), m_zivor.port(), "http" } },
        });
        // The file is closed before reload_installation_values() reads it, since bytes still
        // buffered in an open QFile might not be on disk yet.
        QFile file(get_resource_path(QStringLiteral("installation.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"zivor_client_id": "client-7", "zivor_client_secret": "client-hidden-7"})");
        file.close();
        reload_installation_values();
        // Failover state and cached tokens live outside the fixture and would carry over from an
        // earlier test. A token left in a cache could take the place of a request that the test
        // expects to count.
        reset_nerith_failover();
        nerith_credentials::invalidate_nerith_token_cache();
        eqsc_credentials::invalidate_eqsc_token_cache();
        // The writer may be called from a worker thread as well as from the test's own thread,
        // hence the lock around m_console. It captures the fixture, so TearDown has to replace it
        // before the fixture is destroyed.
        get_logger().set_console_writer([this](const QByteArray& line) {
            QMutexLocker lock(&m_mutex);
            m_console << QString::fromUtf8(line);
        });
        m_rig = std::make_unique<test::SettingsRig>();
        m_tab = dynamic_cast<DataSourceTab*>(m_rig->window->tab(SettingsWindow::DATA_SOURCE_TAB));
        ASSERT_TRUE(m_tab);
    }

    void TearDown() override
    {
        // Workers are counted per process, not per window, so waiting for zero also covers a
        // sign-in whose window a test has already destroyed. The wait comes first because a
        // running worker may still log or use the endpoints reset below.
        EXPECT_TRUE(test::run_until([] { return SignInPanels::workers_running() == 0; }, 30000));
        m_rig.reset();
        // The replacement captures nothing, so lines logged after this fixture is gone still have
        // a valid writer.
        get_logger().set_console_writer(
            [](const QByteArray& line) { std::fwrite(line.constData(), 1, size_t(line.size()), stderr); });
        // The file goes before the reload, so that the client values written in SetUp are not
        // simply read in again.
        QFile::remove(get_resource_path(QStringLiteral("installation.json")));
        reload_installation_values();
        test::reset_endpoints();
        reset_nerith_failover();
    }

    // No secret in any log record, console line, or file under HOME but the
    // settings file, which holds it only in protected form.
    void expect_secret_kept(const QByteArray& secret)
    {
        // Log records and console lines are collected separately and then searched together, since
        // a secret could be masked in one and not in the other.
        QStringList lines = m_log.lines();
        {
            QMutexLocker lock(&m_mutex);
            lines << m_console;
        }
        for (const QString& line : lines)
            EXPECT_FALSE(line.contains(QString::fromUtf8(secret))) << line.toStdString();
        // QDirIterator passes over hidden files unless QDir::Hidden is given. The settings file is
        // searched like the rest, so a secret stored there as plain text fails here too.
        QDirIterator it(test::test_home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            EXPECT_FALSE(test::read_bytes(path).contains(secret)) << path.toStdString();
        }
        // The prefix shows that a protected value really was stored; without this check the search
        // above would also pass if nothing had been saved.
        EXPECT_TRUE(test::read_bytes(test::settings_path(m_rig->dir)).contains("enc:v1:"));
    }

    template <class T> T* find(const char* name) { return m_rig->find<T>(QString::fromLatin1(name)); }
    QString line(const char* name) { return find<QLabel>(name)->text(); }

    test::LogCapture m_log;
    FakeHttpServer m_auth { QStringLiteral("127.0.0.61") };
    FakeHttpServer m_eqsc { QStringLiteral("127.0.0.64") };
    FakeHttpServer m_zivor { QStringLiteral("127.0.0.65") };
    // Members are destroyed in reverse order, so m_mutex and m_console would go before the rig.
    // TearDown resets the rig explicitly while both still exist.
    std::unique_ptr<test::SettingsRig> m_rig;
    DataSourceTab* m_tab = nullptr;
    QMutex m_mutex;
    QStringList m_console;
};

}

TEST_F(SignInPanelTest, nerithLoginKeyBuysALongTermTokenWrittenAtOnce)
{
    // The 100 ms delay keeps the exchange running while the busy state is checked. The lifetime is
    // in minutes: 259200 / 1440 gives 180 days.
    m_auth.route(QStringLiteral("/api/refresh"),
        { json(R"({"ok": true, "token": "lt_SECRET-long", "expires_after_min": 259200})", 200, 100) });
    m_auth.route(QStringLiteral("/api/access"), { json(R"({"ok": true, "token": "at_SECRET-acc"})") });
    EXPECT_EQ(line("nerith_auth_status_label"), QStringLiteral("请粘贴邮件内 lk_ 登录密钥后点「连接」"));
    find<QLineEdit>("nerith_login_token_entry")->setText(QStringLiteral("  lk_SECRET-mail \n"));
    // Typing alone does not recompute the line.
    EXPECT_EQ(line("nerith_auth_status_label"), QStringLiteral("请粘贴邮件内 lk_ 登录密钥后点「连接」"));

    // click() runs the connected handler before it returns, so the disabled buttons and the
    // progress text can be checked without waiting.
    find<QPushButton>("nerith_auth_btn")->click();
    EXPECT_FALSE(find<QPushButton>("nerith_auth_btn")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("nerith_clear_token_btn")->isEnabled());
    EXPECT_EQ(line("nerith_auth_status_label"), QStringLiteral("正在换取 / 验证长期 Token…"));
    // A second press while it runs does nothing.
    find<QPushButton>("nerith_auth_btn")->setEnabled(true);
    // click() has no effect on a disabled button, so the button was enabled by hand to reach the
    // handler's own guard. The single hit on /api/refresh below proves that the guard held.
    find<QPushButton>("nerith_auth_btn")->click();
    ASSERT_TRUE(test::run_until([this] { return !m_tab->sign_in()->nerith_testing(); }, 20000));
    EXPECT_EQ(m_auth.hits(QStringLiteral("/api/refresh")), 1);
    // The key was entered with blanks and a line break around it; the header shows that it is
    // trimmed before it is sent.
    EXPECT_EQ(m_auth.requests().first().headers.value("authorization"), QByteArray("Bearer lk_SECRET-mail"));

    EXPECT_TRUE(find<QPushButton>("nerith_auth_btn")->isEnabled());
    // A key that has been exchanged is removed from the entry, whereas a refused one stays there,
    // as the next test shows.
    EXPECT_TRUE(find<QLineEdit>("nerith_login_token_entry")->text().isEmpty());
    EXPECT_TRUE(line("nerith_auth_status_label").startsWith(QStringLiteral("已保存长期 Token（约有效至 ")))
        << line("nerith_auth_status_label").toStdString();
    ASSERT_EQ(m_rig->boxes.boxes.size(), 1);
    EXPECT_EQ(m_rig->boxes.boxes[0].title, QStringLiteral("鉴权成功"));
    // On disk at once, even if the window is then cancelled.
    Config reread(m_rig->dir);
    // A new Config on the same directory sees what was written to disk, not what the window's own
    // Config holds in memory.
    EXPECT_EQ(reread.ws_config().nerith_refresh_token, QStringLiteral("lt_SECRET-long"));
    EXPECT_GT(reread.ws_config().nerith_refresh_expire_at, 0.0);
    EXPECT_TRUE(reread.ws_config().nerith_login_token.isEmpty());
    // The mail key, the long-term token and the access token all contain "SECRET", so one search
    // covers the three.
    expect_secret_kept("SECRET");

    // "清除" empties everything and writes at once.
    find<QPushButton>("nerith_clear_token_btn")->click();
    EXPECT_TRUE(m_rig->boxes.saw(QStringLiteral("已清除本地 Nerith 长期 Token，请重新用邮件 lk_ 换票。")));
    EXPECT_TRUE(Config(m_rig->dir).ws_config().nerith_refresh_token.isEmpty());
    EXPECT_EQ(line("nerith_auth_status_label"), QStringLiteral("请粘贴邮件内 lk_ 登录密钥后点「连接」"));
}

TEST_F(SignInPanelTest, refusedOrMissingKeysChangeNothing)
{
    // With an empty entry both buttons stop at a message box before a worker is started, which the
    // count of zero confirms.
    find<QPushButton>("nerith_auth_btn")->click();
    EXPECT_TRUE(m_rig->boxes.saw(QStringLiteral("请先粘贴邮件内 lk_ 登录密钥（约 5 分钟有效）。")));
    find<QPushButton>("eqsc_auth_btn")->click();
    // The expected text ends at the colon because the port that follows is only known at run time.
    EXPECT_TRUE(m_rig->boxes.saw(QStringLiteral("请先填写 EQSC 登录密钥（在 http://127.0.0.64:")));
    EXPECT_EQ(SignInPanels::workers_running(), 0);

    m_auth.route(QStringLiteral("/api/refresh"), { json(R"({"ok": false, "message": "invalid"})", 401) });
    find<QLineEdit>("nerith_login_token_entry")->setText(QStringLiteral("lk_refused"));
    find<QPushButton>("nerith_auth_btn")->click();
    ASSERT_TRUE(test::run_until([this] { return !m_tab->sign_in()->nerith_testing(); }, 20000));
    ASSERT_FALSE(m_rig->boxes.boxes.isEmpty());
    EXPECT_EQ(m_rig->boxes.boxes.last().title, QStringLiteral("鉴权失败"));
    // The recomputed line replaces the failure text; the entry keeps the key.
    EXPECT_TRUE(line("nerith_auth_status_label").startsWith(QStringLiteral("已填写 lk_")));
    EXPECT_EQ(find<QLineEdit>("nerith_login_token_entry")->text(), QStringLiteral("lk_refused"));
    // The refusal must leave the configuration in memory untouched as well, or a later save would
    // write a token that was never granted.
    EXPECT_TRUE(m_rig->config->ws_config().nerith_refresh_token.isEmpty());
}

TEST_F(SignInPanelTest, eqscKeyTestMarksTheWindowUnsavedWithoutWriting)
{
    // The EQSC test takes two steps, first a refresh token and then an access token, so both
    // routes need an answer.
    m_eqsc.route(QStringLiteral("/createRefreshToken/v1"), { json(R"({"code": 0, "token": "r"})") });
    m_eqsc.route(QStringLiteral("/createAccessToken/v1"), { json(R"({"code": 0, "token": "a"})") });
    find<QLineEdit>("eqsc_login_token_entry")->setText(QStringLiteral(" eqsc-SECRET "));
    // Unlike the Nerith entry, this one recomputes its status line as soon as the text changes.
    EXPECT_EQ(line("eqsc_auth_status_label"), QStringLiteral("已填写，点击「连接」进行鉴权"));
    // The flag is cleared after the entry was edited, so that the dirty state checked below can
    // come only from the sign-in result.
    m_rig->window->clear_settings_dirty();
    find<QPushButton>("eqsc_auth_btn")->click();
    EXPECT_EQ(line("eqsc_auth_status_label"), QStringLiteral("正在换取 AccessToken…"));
    ASSERT_TRUE(test::run_until([this] { return !m_tab->sign_in()->eqsc_testing(); }, 20000));
    // The trimmed key goes into the window's Config only. The fresh Config read from disk further
    // down is still empty, so the key is lost unless the user saves.
    EXPECT_EQ(m_rig->config->ws_config().eqsc_login_token, QStringLiteral("eqsc-SECRET"));
    EXPECT_TRUE(m_rig->window->is_settings_dirty());
    EXPECT_TRUE(line("eqsc_auth_status_label").contains(QStringLiteral("鉴权成功")));
    EXPECT_TRUE(m_rig->boxes.saw(QStringLiteral("鉴权成功")));
    EXPECT_TRUE(Config(m_rig->dir).ws_config().eqsc_login_token.isEmpty());
    // Editing keeps the success text until the entry is emptied.
    find<QLineEdit>("eqsc_login_token_entry")->setText(QStringLiteral("other"));
    EXPECT_TRUE(line("eqsc_auth_status_label").contains(QStringLiteral("鉴权成功")));
    find<QLineEdit>("eqsc_login_token_entry")->clear();
    EXPECT_EQ(line("eqsc_auth_status_label"), QStringLiteral("请输入登录密钥"));
}

TEST_F(SignInPanelTest, browserSignInStoresTheDuDavTokenProtectedAndAnnounces)
{
    // The reply carries two tokens, and the one stored is api_token, trimmed. The other also
    // contains "SECRET", so the final search would catch it as well.
    m_zivor.route(QStringLiteral("/oauth2/token"),
        { json(R"({"api_token": " wat_SECRET-api \n", "access_token": "oa-SECRET"})") });
    m_zivor.route(QStringLiteral("/oauth2/userinfo"), { json(R"({"preferred_username": "小明"})") });
    quint16 port = 0;
    {
        // Port 0 lets the system pick a free port. The probe closes at the end of this block,
        // which frees the port for the sign-in's callback listener.
        QTcpServer probe;
        probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        port = probe.serverPort();
    }
    std::atomic<bool> browsed { false };
    ZIvorLoginOptions options;
    options.timeout_seconds = 30;
    options.callback_port = port;
    // Plays the user's browser: straight back to the callback with the code.
    options.open_url = [&browsed, port](const QUrl& url) {
        // The state value is taken from the URL being opened and sent back unchanged, which ties
        // the callback to this sign-in.
        const QString state = QUrlQuery(url.query()).queryItemValue(QStringLiteral("state"));
        // The blocking socket calls run on their own thread so that open_url can return at once.
        // The thread holds browsed by reference, so the test must not end before it has finished
        // with it.
        std::thread([&browsed, port, state] {
            QTcpSocket socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), port);
            if (socket.waitForConnected(5000)) {
                socket.write("GET /callback?code=c1&state=" + state.toLatin1()
                    + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
                socket.waitForBytesWritten(5000);
                // The reply is read until the connection closes or five seconds pass without data,
                // so the client does not hang up before the page is delivered.
                while (socket.waitForReadyRead(5000))
                    socket.readAll();
            }
            browsed = true;
        }).detach();
        return true;
    };
    m_tab->sign_in()->set_browser_login_options(options);
    // The counter starts once the window is built, so it holds only announcements made from here
    // on.
    int announced = 0;
    m_rig->config->add_config_callback([&announced] { ++announced; });

    find<QPushButton>("vedad_login_btn")->click();
    EXPECT_FALSE(find<QPushButton>("vedad_login_btn")->isEnabled());
    // A second press while waiting explains instead of starting again.
    m_tab->sign_in()->on_vedad_unified_login();
    // The button is disabled by now, so the handler was called directly to reach its check for a
    // running login.
    EXPECT_TRUE(m_rig->boxes.saw(QStringLiteral("正在等待浏览器完成登录。")));
    ASSERT_TRUE(test::run_until([this] { return !m_tab->sign_in()->vedad_login_running(); }, 30000));
    // This wait protects the local variable as well: the detached thread sets browsed as its last
    // use of it.
    EXPECT_TRUE(test::run_until([&browsed] { return browsed.load(); }));

    EXPECT_EQ(find<QLineEdit>("vedad_token_entry")->text(), QStringLiteral("wat_SECRET-api"));
    EXPECT_EQ(line("vedad_login_status"), QStringLiteral("登录成功：小明（令牌已自动保存）"));
    EXPECT_TRUE(
        m_rig->boxes.saw(QStringLiteral("令牌已写入并保存；将主数据源选为 DuDav 并保存后即可生效。")));
    // One announcement goes with the immediate save, and the window stays unmarked because nothing
    // is left to write. The EQSC key test has the opposite outcome.
    EXPECT_EQ(announced, 1);
    EXPECT_FALSE(m_rig->window->is_settings_dirty());
    Config reread(m_rig->dir);
    EXPECT_EQ(reread.ws_config().vedad_token, QStringLiteral("wat_SECRET-api"));
    // The provider stays as it was.
    EXPECT_EQ(reread.data_provider(), DATA_PROVIDER_NERITH);
    expect_secret_kept("SECRET");
}

TEST_F(SignInPanelTest, savedDuDavTokenLeavesNoTraceOutsideTheProtectedSettings)
{
    find<QRadioButton>("radio_provider_vedad")->setChecked(true);
    find<QLineEdit>("vedad_token_entry")->setText(QStringLiteral(" wat_SECRET-pasted\n"));
    m_tab->save_data_source_settings();
    EXPECT_TRUE(m_rig->boxes.saw(QStringLiteral("数据源设置已保存！")));
    Config reread(m_rig->dir);
    EXPECT_EQ(reread.ws_config().vedad_token, QStringLiteral("wat_SECRET-pasted"));
    // The addresses read back carry the token in plain text, so a log line about them is a likely
    // place for a leak. The check that this line was logged makes sure the search below has it to
    // examine.
    ASSERT_FALSE(reread.ws_urls().isEmpty());
    EXPECT_TRUE(reread.ws_urls().first().contains(QStringLiteral("token=wat_SECRET-pasted")));
    EXPECT_TRUE(m_log.contains(QStringLiteral("已更新ws_urls，包含")));
    expect_secret_kept("SECRET");
}

TEST_F(SignInPanelTest, closingTheWindowDuringASignInDropsTheLateResult)
{
    // The 400 ms delay leaves time to destroy the window while the answer is still on its way.
    m_auth.route(QStringLiteral("/api/refresh"),
        { json(R"({"ok": true, "token": "lt_late", "expires_after_min": 100})", 200, 400) });
    m_auth.route(QStringLiteral("/api/access"), { json(R"({"ok": true, "token": "at_late"})") });
    find<QLineEdit>("nerith_login_token_entry")->setText(QStringLiteral("lk_late"));
    find<QPushButton>("nerith_auth_btn")->click();
    // Without a running worker the rest of the test would pass without showing anything.
    ASSERT_EQ(SignInPanels::workers_running(), 1);
    m_rig->window->close();
    // Destroying the window takes the page with it, so m_tab is cleared. The rig itself stays,
    // which keeps its Config and recorded boxes available for the checks below.
    m_rig->window.reset();
    m_tab = nullptr;
    ASSERT_TRUE(test::run_until([] { return SignInPanels::workers_running() == 0; }, 20000));
    // A result may be queued just before its worker ends, so events run a little longer to give it
    // the chance to arrive.
    test::run_for(100);
    EXPECT_EQ(m_auth.hits(QStringLiteral("/api/refresh")), 1);
    // Nothing was written for the gone window, and no box opened.
    EXPECT_TRUE(m_rig->config->ws_config().nerith_refresh_token.isEmpty());
    EXPECT_TRUE(Config(m_rig->dir).ws_config().nerith_refresh_token.isEmpty());
    EXPECT_FALSE(m_rig->boxes.saw(QStringLiteral("鉴权成功")));
}
