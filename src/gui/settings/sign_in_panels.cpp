/*
 * Runs three sign-ins for the settings window without blocking it. A click handler checks the
 * input on the GUI thread, sets a running flag and hands copied values to a detached worker; the
 * worker makes the slow call and posts the result back, where the matching finish handler clears
 * the flag, updates the configuration and shows the outcome. Widgets and flags are touched only on
 * the GUI thread, and a result whose panel is gone is dropped. The eqsc result only changes the
 * configuration in memory, while the other two try to write the file at once.
 */
#include "gui/settings/sign_in_panels.h"

#include "gui/qt_light_theme.h"
#include "gui/settings/settings_window.h"
#include "gui/zivor_browser.h"

#include "base/logger.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "utils/signin/eqsc_credentials.h"
#include "utils/signin/nerith_credentials.h"
#include "utils/signin/zivor_credentials.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <atomic>
#include <thread>

namespace velmora {

namespace {

namespace nc = nerith_credentials;

const QString kGrey = QStringLiteral("#888888");
const QString kBusy = QStringLiteral("#666666");
const QString kGood = QStringLiteral("#2E7D32");
const QString kBad = QStringLiteral("#C62828");
// Doubles as the marker for "no result yet": set_line() falls back to it and refresh_eqsc_status()
// compares the label with it.
const QString kEnterKey = QStringLiteral("请输入登录密钥");
// refresh_eqsc_status() recognises a running test by the first four characters of this text, so
// the two must change together.
const QString kEqscBusy = QStringLiteral("正在换取 AccessToken…");
const QString kNerithBusy = QStringLiteral("正在换取 / 验证长期 Token…");

std::atomic<int> g_workers { 0 };

// A worker that outlives its window: the result is posted to the GUI thread
// and handed over only when the receiver still exists there.
template <class Work> void run_detached(Work work)
{
    // Counted before the thread exists, so workers_running() cannot miss a worker that has been
    // requested but not yet scheduled.
    ++g_workers;
    std::thread([work = std::move(work)]() mutable {
        // `work` must not let an exception out: one that leaves a thread function ends the
        // process. The callers therefore catch everything around their network call and turn it
        // into a message.
        work();
        --g_workers;
    }).detach();
}

template <class Fn> void post_to(QPointer<SignInPanels> receiver, Fn fn)
{
    // Without an application object there is no event loop to deliver to, and the result is
    // dropped.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app,
        [receiver, fn = std::move(fn)]() mutable {
            // Tested here and not in the worker, because the panel lives on this thread and cannot
            // be destroyed between the test and the call.
            if (receiver)
                fn(*receiver);
        },
        Qt::QueuedConnection);
}

// Turns a captured exception into text by throwing it again, the only standard way to get back to
// its type. Anything not derived from std::exception gets a generic text.
QString what_of(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

}

// The window is the QObject parent, so the panels go away with it and the m_window reference holds
// for their lifetime. Each widget pointer may be null, and a missing one just leaves its part out.
SignInPanels::SignInPanels(SettingsWindow& window, const SignInWidgets& widgets)
    : QObject(&window)
    , m_window(window)
    , m_w(widgets)
{
    if (m_w.eqsc_button)
        connect(m_w.eqsc_button, &QPushButton::clicked, this, &SignInPanels::on_eqsc_test_clicked);
    if (m_w.eqsc_entry)
        connect(m_w.eqsc_entry, &QLineEdit::textChanged, this, [this] { refresh_eqsc_status(true); });
    if (m_w.nerith_button)
        connect(m_w.nerith_button, &QPushButton::clicked, this, &SignInPanels::on_nerith_test_clicked);
    if (m_w.nerith_clear_button)
        connect(m_w.nerith_clear_button, &QPushButton::clicked, this, &SignInPanels::on_nerith_clear_clicked);
    if (m_w.vedad_button)
        connect(m_w.vedad_button, &QPushButton::clicked, this, &SignInPanels::on_vedad_unified_login);
    // Seeds the label with the marker text, so the refresh below does not take text already in the
    // label for an earlier result.
    set_line(m_w.eqsc_status, kEnterKey, kGrey);
    set_line(m_w.nerith_status, kEnterKey, kGrey);
    refresh_eqsc_status(true);
    refresh_nerith_status(true);
}

int SignInPanels::workers_running()
{
    return g_workers.load();
}

void SignInPanels::set_line(QLabel* label, const QString& text, const QString& color)
{
    if (!label)
        return;
    // An empty text would leave a blank line, so the prompt for a key takes its place.
    label->setText(text.isEmpty() ? kEnterKey : text);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(color));
}

// Reports twice, in the status line and in a dialog, each with its own fallback when the worker
// gave no message.
void SignInPanels::report_failure(QLabel* line, const QString& message)
{
    set_line(line, message.isEmpty() ? QStringLiteral("鉴权失败") : message, kBad);
    show_warning(&m_window, QStringLiteral("鉴权失败"),
        message.isEmpty() ? QStringLiteral("鉴权失败，请检查登录密钥。") : message);
}

// ---- EQSC ------------------------------------------------------------------------------------

void SignInPanels::on_eqsc_test_clicked()
{
    const QString key = m_w.eqsc_entry ? m_w.eqsc_entry->text().trimmed() : QString();
    if (key.isEmpty()) {
        show_warning(&m_window, QStringLiteral("提示"),
            QStringLiteral("请先填写 EQSC 登录密钥（在 %1/auth 申请）。").arg(EQSC_BASE_URL.get()));
        return;
    }
    // The flag holds off a second run even if this handler is reached while the button is disabled
    // or absent.
    if (m_eqsc_testing)
        return;
    m_eqsc_testing = true;
    if (m_w.eqsc_button)
        m_w.eqsc_button->setEnabled(false);
    set_line(m_w.eqsc_status, kEqscBusy, kBusy);
    QPointer<SignInPanels> self(this);
    run_detached([self, key] {
        bool ok = false;
        QString message;
        try {
            const eqsc_credentials::Outcome r = eqsc_credentials::test_eqsc_auth(key, 15.0);
            ok = r.ok;
            message = r.message;
        } catch (...) {
            message = QStringLiteral("鉴权异常: %1").arg(what_of(std::current_exception()));
        }
        // The tested key travels with the result, because the user may edit the entry while the
        // worker runs.
        post_to(self, [ok, message, key](SignInPanels& p) { p.on_eqsc_finished(ok, message, key); });
    });
}

void SignInPanels::on_eqsc_finished(bool ok, const QString& message, const QString& key)
{
    m_eqsc_testing = false;
    if (m_w.eqsc_button)
        m_w.eqsc_button->setEnabled(true);
    if (ok) {
        // Stores the key that passed, not the entry's present text. This changes memory only, so
        // the window is marked unsaved and the user still has to save.
        m_window.config().update([&key](ConfigState& st) { st.ws_config.eqsc_login_token = key; });
        m_window.mark_settings_dirty();
        const QString text = message.isEmpty() ? QStringLiteral("鉴权成功，已换取 AccessToken。") : message;
        set_line(m_w.eqsc_status, text, kGood);
        show_info(&m_window, QStringLiteral("鉴权成功"), text);
    } else {
        report_failure(m_w.eqsc_status, message);
    }
    refresh_eqsc_status(false);
}

// `force` only skips the check for a running test; the checks on the key and on the label's text
// below apply either way.
void SignInPanels::refresh_eqsc_status(bool force)
{
    if (!m_w.eqsc_status)
        return;
    if (!force && m_eqsc_testing) {
        set_line(m_w.eqsc_status, kEqscBusy, kBusy);
        return;
    }
    const QString stored = m_window.config().ws_config().eqsc_login_token.trimmed();
    // The entry wins over the stored key, which counts only when the panel has no entry.
    const QString key = m_w.eqsc_entry ? m_w.eqsc_entry->text().trimmed() : stored;
    if (key.isEmpty()) {
        set_line(m_w.eqsc_status, kEnterKey, kGrey);
        return;
    }
    // The label's own text acts as state here: one that contains a success or failure phrase, or
    // starts like the busy text, is left standing and not replaced by the saved/filled-in hint.
    const QString current = m_w.eqsc_status->text();
    if (!current.isEmpty() && current != kEnterKey
        && (current.contains(QStringLiteral("鉴权成功")) || current.contains(QStringLiteral("鉴权失败"))
            || current.startsWith(QStringLiteral("正在换取"))))
        return;
    if (stored == key)
        set_line(m_w.eqsc_status, QStringLiteral("已保存登录密钥，点击「连接」可重新验证"), kGood);
    else
        set_line(m_w.eqsc_status, QStringLiteral("已填写，点击「连接」进行鉴权"), kBusy);
}

// ---- Nerith ----------------------------------------------------------------------------------

void SignInPanels::on_nerith_test_clicked()
{
    const QString key = m_w.nerith_entry ? m_w.nerith_entry->text().trimmed() : QString();
    // A copy taken on the GUI thread; the worker gets its token and expiry from it and does not
    // read the configuration itself.
    const WebSocketConfig ws = m_window.config().ws_config();
    const QString rt = ws.nerith_refresh_token.trimmed();
    // Either one is enough: with an empty entry a stored refresh token can still be checked again.
    if (key.isEmpty() && rt.isEmpty()) {
        show_warning(&m_window, QStringLiteral("提示"),
            QStringLiteral("请先粘贴邮件内 %1 登录密钥（约 5 分钟有效）。").arg(nc::kLoginKeyPrefix));
        return;
    }
    if (m_nerith_testing)
        return;
    m_nerith_testing = true;
    // Clearing is blocked as well, because a result arriving after it would store a token again.
    for (QPushButton* b : { m_w.nerith_button, m_w.nerith_clear_button })
        if (b)
            b->setEnabled(false);
    set_line(m_w.nerith_status, kNerithBusy, kBusy);
    const double exp = ws.nerith_refresh_expire_at;
    QPointer<SignInPanels> self(this);
    run_detached([self, key, rt, exp] {
        nc::AuthCheck r;
        try {
            r = nc::test_nerith_auth(key, rt, exp, 15.0);
        } catch (...) {
            r = {};
            r.message = QStringLiteral("鉴权异常: %1").arg(what_of(std::current_exception()));
        }
        post_to(self, [r](SignInPanels& p) {
            p.on_nerith_finished(r.ok, r.message, r.refresh_token, r.refresh_expire_at);
        });
    });
}

void SignInPanels::on_nerith_finished(bool ok, const QString& message, const QString& token, double expire_at)
{
    m_nerith_testing = false;
    for (QPushButton* b : { m_w.nerith_button, m_w.nerith_clear_button })
        if (b)
            b->setEnabled(true);
    if (ok) {
        const QString t = token.trimmed();
        m_window.config().update([&](ConfigState& st) {
            // Only a token with the long-term prefix replaces the stored one, together with its
            // expiry. With any other value the previous pair stays, while the login key is cleared
            // in both cases.
            if (t.startsWith(nc::kLongTermPrefix)) {
                st.ws_config.nerith_refresh_token = t;
                st.ws_config.nerith_refresh_expire_at = expire_at;
            }
            // A mailed key works once.
            st.ws_config.nerith_login_token.clear();
        });
        if (m_w.nerith_entry) {
            // Blocks textChanged, so emptying the entry from code does not look like an edit by
            // the user to whoever listens.
            const QSignalBlocker block(m_w.nerith_entry);
            m_w.nerith_entry->clear();
        }
        // Saved at once, because the mailed key is used up and the new token would otherwise exist
        // only in memory. If the write fails, the unsaved mark keeps the change pending.
        if (!m_window.config().save_config())
            m_window.mark_settings_dirty();
        const QString text = message.isEmpty() ? QStringLiteral("鉴权成功，已保存长期 Token。") : message;
        set_line(m_w.nerith_status, text, kGood);
        show_info(&m_window, QStringLiteral("鉴权成功"), text);
    } else {
        report_failure(m_w.nerith_status, message);
    }
    refresh_nerith_status(false);
}

void SignInPanels::on_nerith_clear_clicked()
{
    m_window.config().update([](ConfigState& st) {
        st.ws_config.nerith_login_token.clear();
        st.ws_config.nerith_refresh_token.clear();
        st.ws_config.nerith_refresh_expire_at = 0.0;
    });
    if (m_w.nerith_entry)
        m_w.nerith_entry->clear();
    // Dropping the cached token is a side step: if it throws, the cleared values are still saved
    // below.
    try {
        nc::invalidate_nerith_token_cache();
    } catch (...) {
    }
    if (!m_window.config().save_config())
        m_window.mark_settings_dirty();
    refresh_nerith_status(true);
    show_info(&m_window, QStringLiteral("已清除"),
        QStringLiteral("已清除本地 Nerith 长期 Token，请重新用邮件 %1 换票。").arg(nc::kLoginKeyPrefix));
}

// Works from the configuration and the entry alone, so unlike refresh_eqsc_status() it replaces
// whatever result text the label held.
void SignInPanels::refresh_nerith_status(bool force)
{
    if (!m_w.nerith_status)
        return;
    if (!force && m_nerith_testing) {
        set_line(m_w.nerith_status, kNerithBusy, kBusy);
        return;
    }
    const WebSocketConfig ws = m_window.config().ws_config();
    const QString& lk = nc::kLoginKeyPrefix;
    // A stored long-term token takes precedence over anything typed in the entry. When no expiry
    // text can be formed, the line is shown without a date.
    if (ws.nerith_refresh_token.startsWith(nc::kLongTermPrefix)) {
        const QString d = nc::format_nerith_refresh_expire(ws.nerith_refresh_expire_at);
        set_line(m_w.nerith_status,
            d.isEmpty() ? QStringLiteral("已保存长期 Token（约 180 天）；可点「连接」验证")
                        : QStringLiteral("已保存长期 Token（约有效至 %1）；到期前无需再收邮件").arg(d),
            kGood);
        return;
    }
    const QString key
        = m_w.nerith_entry ? m_w.nerith_entry->text().trimmed() : ws.nerith_login_token.trimmed();
    // Three cases remain: nothing entered gives the grey prompt, the expected prefix the hint to
    // connect soon, and any other text a red line before a connection is even tried.
    if (key.isEmpty())
        set_line(m_w.nerith_status, QStringLiteral("请粘贴邮件内 %1 登录密钥后点「连接」").arg(lk), kGrey);
    else if (key.startsWith(lk))
        set_line(m_w.nerith_status,
            QStringLiteral("已填写 %1，请尽快点「连接」换取并保存长期 Token（约 5 分钟内有效）").arg(lk),
            kBusy);
    else
        set_line(m_w.nerith_status, QStringLiteral("请填写 %1 开头的登录密钥").arg(lk), kBad);
}

// ---- DuDav -----------------------------------------------------------------------------------

void SignInPanels::on_vedad_unified_login()
{
    // Unlike the other two sign-ins, a repeated call is answered with a reminder, since the login
    // may be waiting for the user in the browser.
    if (m_vedad_running) {
        show_info(&m_window, QStringLiteral("提示"),
            QStringLiteral("正在等待浏览器完成登录。\n请确认浏览器最终跳转到本地回调页：\n%1\n"
                           "（仅登录 DuDav 个人中心不算完成统一登录）")
                .arg(ZIVOR_REDIRECT_URI));
        return;
    }
    m_vedad_running = true;
    if (m_w.vedad_button)
        m_w.vedad_button->setEnabled(false);
    if (m_w.vedad_status)
        m_w.vedad_status->setText(QStringLiteral("正在打开浏览器，请在网页中完成登录…"));
    QPointer<SignInPanels> self(this);
    ZIvorLoginOptions options = m_login_options;
    options.timeout_seconds = m_login_options.timeout_seconds;
    // Progress goes through the same queue as the result, so the callback itself never touches a
    // label, whichever thread calls it.
    options.on_status = [self](const QString& text) {
        post_to(self, [text](SignInPanels& p) { p.on_vedad_progress(text); });
    };
    // A plain pointer, not guarded like `self`: the Config object must stay alive until the login
    // call returns, even if the window closes earlier.
    const Config* config = &m_window.config();
    run_detached([self, options, config] {
        ZIvorLoginResult result;
        try {
            result = login_with_desktop_browser(*config, options);
        } catch (...) {
            result = {};
            result.message = QStringLiteral("登录失败：%1").arg(what_of(std::current_exception()));
        }
        post_to(self, [result](SignInPanels& p) { p.on_vedad_finished(result); });
    });
}

void SignInPanels::on_vedad_progress(const QString& text)
{
    // An empty progress text keeps the last message visible.
    if (m_w.vedad_status && !text.isEmpty())
        m_w.vedad_status->setText(text);
}

void SignInPanels::on_vedad_finished(const ZIvorLoginResult& result)
{
    m_vedad_running = false;
    if (m_w.vedad_button)
        m_w.vedad_button->setEnabled(true);
    const QString message = result.message;
    const QString token = result.api_token.trimmed();
    if (m_w.vedad_status)
        m_w.vedad_status->setText(message);
    // A result that is ok but has an empty token enters neither branch: the message is shown in
    // the status line and the configuration stays as it was.
    if (result.ok && !token.isEmpty()) {
        // Filled before the save, so an unsaved mark caused by this change is cleared again once
        // the write succeeds.
        if (m_w.vedad_entry)
            m_w.vedad_entry->setText(token);
        m_window.config().update([&token](ConfigState& st) { st.ws_config.vedad_token = token; });
        bool written = false;
        // An exception counts as a failed write: `written` stays false and the user is asked to
        // save again.
        try {
            written = m_window.config().save_config();
        } catch (const std::exception& e) {
            log_warning(QStringLiteral("统一登录后自动保存令牌失败: %1").arg(QString::fromUtf8(e.what())));
        }
        if (written) {
            m_window.clear_settings_dirty();
            // The token is already on disk here, so a listener that throws must not turn the
            // sign-in into a failure.
            try {
                m_window.config().notify_config_changed();
            } catch (...) {
            }
            if (m_w.vedad_status)
                m_w.vedad_status->setText(QStringLiteral("%1（令牌已自动保存）").arg(message));
            show_info(&m_window, QStringLiteral("成功"),
                QStringLiteral("%1\n令牌已写入并保存；将主数据源选为 DuDav 并保存后即可生效。").arg(message));
        } else {
            m_window.mark_settings_dirty();
            show_info(&m_window, QStringLiteral("成功"),
                QStringLiteral("%1\n令牌已填入，但自动保存失败，请再点一次「保存」。").arg(message));
        }
    } else if (!result.ok) {
        // Both values go into one arg() call, which replaces them in a single pass; a "%2" inside
        // the message is then not mistaken for a placeholder.
        show_warning(&m_window, QStringLiteral("登录失败"),
            QStringLiteral("%1\n\n若提示 redirect_uri 无效，请在 ZIvor 开发者后台为本应用登记：\n%2")
                .arg(message, ZIVOR_REDIRECT_URI));
    }
}

}
