/*
 * Gets a WebSocket link an access token before each dial and asks for the history list once it is
 * open. plan_dial picks the host for the configured endpoint mode and wraps the prepare hook in a
 * closure; the closure's result comes back to dial_step_done, which decides whether the dial may
 * go on. make_nerith_ws_prepare builds a function of that hook's shape: it trades the stored
 * tokens for an access token, puts this into the dial URL and leaves any settings change as a
 * deferred step. That step has to run after the exchange and before the socket is dialled, and
 * dial_step_done is where it runs.
 */
#include "data_sources/nerith_ws_prepare.h"

#include "base/logger.h"
#include "config/config.h"
#include "config/memory_policy.h"
#include "config/nerith_endpoint.h"
#include "data_sources/ws_link.h"
#include "utils/signin/nerith_credentials.h"

namespace velmora {

namespace {

class NerithService : public WsService
{
public:
    // Either token is enough. The settings write after an exchange clears the login token, so from
    // then on the refresh token alone keeps this check from pausing the link.
    bool lacks_credentials(WsLink& link) const override
    {
        const WsConfigAccess& access = link.core().access();
        if (!access.nerith_login_token().isEmpty() || !access.nerith_refresh_token().isEmpty())
            return false;
        // "lk_" is the fixed prefix of the mailed login keys; shown as a hint only.
        log_error(QStringLiteral(
            "[%1] 未配置 Nerith 长期 Token，暂停连接（请在设置中粘贴邮件 %2 并点「连接」换取 180 天 Token）")
                      .arg(link.name(), QStringLiteral("lk_")));
        return true;
    }

    WsDialPlan plan_dial(WsLink& link) override
    {
        WsDialPlan plan;
        // Set ahead of the hook check, so a refused plan carries the retry wait too.
        plan.retry_seconds = link.core().timings().nerith_exchange_retry;
        m_mode = normalize_nerith_endpoint_mode(link.core().access().nerith_endpoint_mode());
        set_nerith_endpoint_mode(m_mode);
        // One host value feeds both the URL rewrite and the exchange, so the two cannot work from
        // different hosts when the setting changes in between.
        const QString host = nerith_active_host(m_mode);
        const QString dial = rewrite_nerith_api_url(link.url(), host);
        const auto prepare = link.core().hooks().nerith_prepare;
        if (!prepare) {
            log_error(QStringLiteral("[%1] Nerith 鉴权异常: 令牌客户端不可用").arg(link.name()));
            plan.refused = true;
            return plan;
        }
        plan.host = host;
        // The closure holds copies and neither the link nor this object, so it reads no link state
        // while it runs on another thread.
        plan.run = [prepare, dial, host, name = link.name()] { return prepare(dial, host, name); };
        return plan;
    }

    // True lets the dial go on. A failure text is logged and nothing more; an exchange that ended
    // without a usable URL is also reported to the endpoint bookkeeping.
    bool dial_step_done(
        WsLink& link, const WsDialPlan& plan, const WsDialResult& result, const QString& failure) override
    {
        if (!failure.isEmpty()) {
            log_error(QStringLiteral("[%1] Nerith 鉴权异常: %2").arg(link.name(), failure));
            return false;
        }
        if (!result.ok || result.dial_url.isEmpty()) {
            log_error(
                QStringLiteral("[%1] Nerith 换取访问令牌失败: %2").arg(link.name(), result.error_message));
            // Booked under the mode plan_dial stored, because the setting may have changed while
            // the exchange was running.
            note_nerith_connect_result(false, m_mode);
            return false;
        }
        // An exception from the deferred settings write fails the whole step, although a token was
        // obtained. A save that just returns false is logged inside that step and does not stop
        // the dial.
        try {
            if (result.on_loop_thread)
                result.on_loop_thread();
        } catch (const std::exception& e) {
            log_error(
                QStringLiteral("[%1] Nerith 鉴权异常: %2").arg(link.name(), QString::fromUtf8(e.what())));
            return false;
        }
        log_info(QStringLiteral("[%1] 已附带 Nerith 访问令牌握手（%2）")
                     .arg(link.name(), result.host.isEmpty() ? plan.host : result.host));
        return true;
    }

    void connect_result(WsLink& link, bool ok) override
    {
        note_nerith_connect_result(
            ok, normalize_nerith_endpoint_mode(link.core().access().nerith_endpoint_mode()));
    }

    // An open action must call next_open_action itself, or the actions queued behind it never run.
    // This one calls it whether the request was sent, failed or was skipped for the performance
    // mode.
    void add_open_actions(WsLink& link, QList<std::function<void()>>& actions) override
    {
        actions << [&link] {
            QString mode = link.core().access().performance_mode();
            if (mode.isEmpty())
                mode = QStringLiteral("medium");
            if (should_fetch_nerith_alllist(mode)) {
                QString error;
                if (link.send_text(QStringLiteral("alllist"), &error))
                    log_info(
                        QStringLiteral("[%1] 已发送 Nerith Project alllist 拉取历史列表").arg(link.name()));
                else
                    log_warning(
                        QStringLiteral("[%1] Nerith Project alllist 发送失败: %2").arg(link.name(), error));
            } else {
                log_debug(QStringLiteral("[%1] 当前性能模式(%2)跳过 Nerith alllist").arg(link.name(), mode));
            }
            link.next_open_action();
        };
    }

private:
    QString m_mode; // the server choice of the current attempt
};

}

std::shared_ptr<WsService> make_nerith_ws_service()
{
    return std::make_shared<NerithService>();
}

std::function<WsDialResult(const QString&, const QString&, const QString&)> make_nerith_ws_prepare(
    Config& config, double exchange_timeout)
{
    // The returned function and the deferred step both keep this pointer, so the configuration has
    // to outlive them.
    Config* cfg = &config;
    return [cfg, exchange_timeout](const QString& dial_url, const QString& api_host, const QString& name) {
        namespace nc = nerith_credentials;
        WsDialResult step;
        step.host = api_host;
        // One copy of the settings, so that both tokens and the expiry belong together even if the
        // settings change during the exchange.
        const WebSocketConfig ws = cfg->ws_config();
        const QString login = ws.nerith_login_token.trimmed();
        const QString stored = ws.nerith_refresh_token.trimmed();
        const double expire = ws.nerith_refresh_expire_at;
        const TokenResult token
            = nc::get_nerith_access_token(login, stored, expire, false, exchange_timeout, api_host);
        if (!token.ok || token.token.isEmpty()) {
            step.error_message = token.message;
            return step;
        }
        // The stored token is looked up first and the login key is the fallback. With stored "A"
        // and login "B", B is tried only if A has no bundle; with nothing stored, B is looked up
        // once.
        nc::RefreshBundle bundle = nc::peek_nerith_refresh_bundle(stored.isEmpty() ? login : stored);
        if (bundle.token.isEmpty() && !stored.isEmpty() && !login.isEmpty())
            bundle = nc::peek_nerith_refresh_bundle(login);
        // A long-term token equal to the stored one causes no write, so a reconnect without
        // rotation leaves the settings file alone.
        if (!bundle.token.isEmpty() && bundle.token != stored) {
            // The settings are written on the WebSocket thread, under the
            // configuration's save lock; nothing is announced from there, so
            // no listener runs on that thread.
            step.on_loop_thread = [cfg, bundle, name] {
                cfg->update([&bundle](ConfigState& st) {
                    st.ws_config.nerith_refresh_token = bundle.token;
                    st.ws_config.nerith_refresh_expire_at = bundle.expire_at;
                    st.ws_config.nerith_login_token.clear();
                });
                if (cfg->save_config())
                    log_info(QStringLiteral("[%1] 已将 Nerith 长期 Token 写入本地配置").arg(name));
                else
                    log_warning(QStringLiteral("[%1] 保存 Nerith 长期 Token 失败: %2")
                                    .arg(name, QStringLiteral("写入设置文件失败")));
            };
        }
        // From here on the URL contains the access token; the log lines here print the source name
        // and host instead.
        step.dial_url = nc::append_nerith_ws_key(dial_url, token.token);
        step.ok = true;
        return step;
    };
}

}
