/*
 * Translates the stored configuration into the values the WebSocket layer works with: timings,
 * tokens, the list of URLs to connect and the context for one frame. The methods keep no cache, so
 * a changed setting shows at the next call. collect_desired_ws_urls() also writes, since it cleans
 * up switches in the configuration before it builds its list.
 */
#include "data_sources/ws_config_access.h"

#include "base/logger.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "config/source_names.h"
#include "config/source_rules.h"
#include "data_sources/ws_url_rules.h"

namespace velmora {

WsConnectionSettings WsConfigAccess::connection_settings() const
{
    // One copy of the section feeds the five fields, so they belong to the same moment even if the
    // configuration changes meanwhile.
    const WebSocketConfig ws = m_config.ws_config();
    WsConnectionSettings s;
    s.max_reconnect_attempts = int(ws.max_reconnect_attempts);
    s.ping_interval = int(ws.ping_interval);
    s.ping_timeout = int(ws.ping_timeout);
    s.close_timeout = int(ws.close_timeout);
    s.connection_timeout = int(ws.connection_timeout);
    return s;
}

double WsConfigAccess::startup_stagger_seconds() const
{
    const double v = double(m_config.ws_config().startup_stagger_seconds);
    // Zero, negative and NaN values come out as 0, because NaN > 0 is false: -2 gives 0, 1.5 stays
    // 1.5.
    return v > 0 ? v : 0.0;
}

QString WsConfigAccess::vedad_token() const
{
    return m_config.ws_config().vedad_token.trimmed();
}
QString WsConfigAccess::nerith_login_token() const
{
    return m_config.ws_config().nerith_login_token.trimmed();
}
QString WsConfigAccess::nerith_refresh_token() const
{
    return m_config.ws_config().nerith_refresh_token.trimmed();
}
QString WsConfigAccess::nerith_endpoint_mode() const
{
    return m_config.ws_config().nerith_endpoint_mode;
}
QString WsConfigAccess::performance_mode() const
{
    return m_config.gui_config().performance_mode;
}
QStringList WsConfigAccess::ws_urls() const
{
    return m_config.ws_urls();
}
QString WsConfigAccess::custom_data_source_url() const
{
    return m_config.custom_data_source_url();
}

QVariantMap WsConfigAccess::enabled_sources() const
{
    QVariantMap out;
    const auto switches = m_config.enabled_sources();
    for (const QString& key : switches.keys())
        out.insert(key, switches.value(key, false));
    return out;
}

QString WsConfigAccess::source_name(const QString& url) const
{
    return get_source_name(url, m_config.custom_data_source_url());
}

QStringList WsConfigAccess::collect_desired_ws_urls() const
{
    // Has to run before the switches are read below, or the loop would decide on their state
    // before the clean-up.
    m_config.update([](ConfigState& st) { source_rules::disable_vedad_dedicated_endpoints(st); });
    const auto switches = m_config.enabled_sources();
    QStringList desired;
    for (const QString& url : m_config.ws_urls()) {
        if (ws_rules::is_retired_orvane(url) && !ws_rules::is_krel_host(url)) {
            log_warning(QStringLiteral("跳过已移除的 Orvane 主源: %1").arg(url));
            continue;
        }
        if (is_vedad_dedicated_endpoint(url) || is_vedad_cea_split_endpoint(url)) {
            log_debug(QStringLiteral("跳过已废弃的 DuDav 专用端点: %1").arg(url));
            continue;
        }
        if (!m_config.is_url_active_for_provider(url))
            continue;
        // A URL with no switch counts as on; an explicit false drops it. This agrees with
        // WsTables::switch_on(), whose default is true.
        if (!switches.contains(url) || switches.value(url, false))
            desired << url;
    }
    const QString custom = m_config.custom_data_source_url().trimmed();
    // The custom URL skips the switch and provider tests above. The prefix test is case-sensitive,
    // and a URL already in the list is not added twice.
    if ((custom.startsWith(QLatin1String("ws://")) || custom.startsWith(QLatin1String("wss://")))
        && !desired.contains(custom)) {
        desired << custom;
        log_debug(QStringLiteral("添加自定义WebSocket数据源: %1").arg(custom));
    }
    return desired;
}

FrameContext WsConfigAccess::frame_context(
    const QString& url, const QString& source_name, const QString& manager_type) const
{
    FrameContext ctx;
    ctx.source_name = source_name;
    ctx.url = url;
    ctx.manager_type = manager_type;
    ctx.vedad_url = is_vedad_url(url);
    ctx.vedad_cea_endpoint = ctx.vedad_url && is_vedad_cea_endpoint(url);
    const QString custom = m_config.custom_data_source_url();
    ctx.custom_url = is_custom_data_source_url(url, custom);
    ctx.url_enabled = is_ws_url_enabled(m_config.enabled_sources(), url, custom);
    const QString mode = m_config.gui_config().performance_mode;
    // An unset mode becomes "standard" here, whereas performance_mode() hands back the empty text.
    ctx.performance_mode = mode.isEmpty() ? QStringLiteral("standard") : mode;
    return ctx;
}

}
