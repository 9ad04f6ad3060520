#include "data_sources/nerith_ws_prepare.h"

#include "config/config.h"
#include "utils/base/logger.h"
#include "utils/signin/nerith_credentials.h"

namespace velmora {

std::function<NerithPreStep(const QString&, const QString&, const QString&)>
make_nerith_ws_prepare(Config& config, double exchange_timeout)
{
    Config* cfg = &config;
    return [cfg, exchange_timeout](const QString& dial_url, const QString& api_host, const QString& name) {
        namespace nc = nerith_credentials;
        NerithPreStep step;
        step.host = api_host;
        const WebSocketConfig ws = cfg->ws_config();
        const QString login = ws.nerith_login_token.trimmed();
        const QString stored = ws.nerith_refresh_token.trimmed();
        const double expire = ws.nerith_refresh_expire_at;
        const TokenResult token = nc::get_nerith_access_token(login, stored, expire, false, exchange_timeout, api_host);
        if (!token.ok || token.token.isEmpty()) {
            step.error_message = token.message;
            return step;
        }
        nc::RefreshBundle bundle = nc::peek_nerith_refresh_bundle(stored.isEmpty() ? login : stored);
        if (bundle.token.isEmpty() && !stored.isEmpty() && !login.isEmpty())
            bundle = nc::peek_nerith_refresh_bundle(login);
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
        step.dial_url = nc::append_nerith_ws_key(dial_url, token.token);
        step.ok = true;
        return step;
    };
}

}
