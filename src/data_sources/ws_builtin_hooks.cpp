#include "data_sources/ws_hooks.h"

#include "base/logger.h"
#include "config/catalogue.h"
#include "data_sources/nerith_ws_prepare.h"
#include "data_sources/startup_history.h"
#include "data_sources/ws_link.h"
#include "data_sources/ws_url_rules.h"

#include <QMutexLocker>

namespace velmora {

namespace {

// DuDav: a token before connecting, the sign-in frames after, its control
// frames answered on the same connection, and 4401 meaning a bad token.
class VedadService : public WsService
{
public:
    bool lacks_credentials(WsLink& link) const override
    {
        if (!link.core().access().vedad_token().isEmpty())
            return false;
        // "wat_" is the fixed prefix of the service's tokens; shown as a hint only.
        log_error(QStringLiteral("[%1] 未配置 DuDav 令牌，暂停连接（请统一登录或填写 %2 令牌）")
                      .arg(link.name(), QStringLiteral("wat_")));
        return true;
    }

    bool ends_on_close(WsLink& link, int close_code) const override
    {
        if (close_code != 4401)
            return false;
        log_error(QStringLiteral("[%1] DuDav 鉴权失败(4401)，已停止重连，请检查令牌").arg(link.name()));
        return true;
    }

    void cleaned_up(WsLink& link) override
    {
        WsManagerCore& core = link.core();
        if (core.hooks().vedad_cleanup)
            core.hooks().vedad_cleanup(link.url());
        if (is_vedad_cea_endpoint(link.url())) {
            QMutexLocker lock(&core.tables().mutex);
            core.tables().vedad_cea_status
                = AuthStatus { QStringLiteral("none"), QStringLiteral("连接已断开") };
        }
    }

    void add_open_actions(WsLink& link, QList<std::function<void()>>& actions) override
    {
        if (!link.core().hooks().vedad_open_frames)
            return;
        actions << [&link] {
            for (const QString& frame : link.core().hooks().vedad_open_frames(link.url(), link.name())) {
                QString error;
                if (!link.send_text(frame, &error))
                    log_warning(QStringLiteral("[%1] 发送 DuDav 鉴权帧失败: %2").arg(link.name(), error));
            }
            link.next_open_action();
        };
    }

    void after_frame(WsLink& link, const FrameResult& result) override
    {
        const auto& control = link.core().hooks().vedad_control;
        if (!result.vedad_control || !control)
            return;
        try {
            control(link.url(), link.name(), result.control, [&link](const QString& text) {
                QString error;
                if (!link.send_text(text, &error))
                    log_warning(QStringLiteral("[%1] 发送消息失败: %2").arg(link.name(), error));
            });
        } catch (const std::exception& e) {
            log_exception(
                QStringLiteral("[%1] 处理消息时出错: %2").arg(link.name(), QString::fromUtf8(e.what())));
        }
    }
};

// KREL: the adapter's subscription commands right after opening.
class KrelService : public WsService
{
public:
    void add_open_actions(WsLink& link, QList<std::function<void()>>& actions) override
    {
        auto* commands = offers<OnOpenCommandsCapable>(&link.adapter());
        if (!commands)
            return;
        actions << [&link, commands] {
            for (const QString& command : commands->on_open_commands()) {
                QString error;
                if (link.send_text(command, &error))
                    log_info(QStringLiteral("[%1] 已发送 KREL 指令: %2").arg(link.name(), command));
                else
                    log_warning(QStringLiteral("[%1] 发送 KREL 指令失败: %2").arg(link.name(), error));
            }
            link.next_open_action();
        };
    }
};

void run_wolfx_queries(WsLink& link, const QStringList& commands, std::function<void()> then)
{
    const FeedTimings& t = link.core().timings();
    link.run_queries(QStringLiteral("Wolfx"), commands, { t.wolfx_query_deadline, t.wolfx_query_stagger },
        wolfx_frame_is_query_response, std::move(then));
}

// Wolfx all_eew: the staggered first queries, which then release cwa_eew.
class WolfxAllEewService : public WsService
{
public:
    void add_open_actions(WsLink& link, QList<std::function<void()>>& actions) override
    {
        actions << [&link] {
            run_wolfx_queries(
                link, wolfx_all_eew_query_commands(link.core().access().enabled_sources()), [&link] {
                    const std::shared_ptr<WsGate> gate = link.core().gate();
                    if (gate && !gate->is_set()) {
                        log_info(QStringLiteral("[%1] all_eew 首轮错峰查询已完成，已放行 cwa_eew 建连")
                                     .arg(link.name()));
                        gate->set();
                    }
                    link.next_open_action();
                });
        };
    }
};

// Wolfx cwa_eew: connects only after the all_eew queries (or a bounded wait),
// then sends its own.
class WolfxCwaEewService : public WsService
{
public:
    std::optional<GateTexts> gate_wait(WsLink& link) const override
    {
        GateTexts texts;
        texts.seconds = link.core().timings().cwa_wait_for_all_eew;
        texts.unregistered
            = QStringLiteral("[%1] 未注册 all_eew 放行事件（应经 start_all_connections 启动），将直接连接");
        texts.waiting = QStringLiteral("[%1] 等待 all_eew 首轮错峰查询完成后再建立 WebSocket…");
        texts.timed_out
            = QStringLiteral("[%1] 等待 all_eew 首轮错峰查询完成超时（%2s），仍将尝试连接 cwa_eew");
        return texts;
    }

    void add_open_actions(WsLink& link, QList<std::function<void()>>& actions) override
    {
        actions << [&link] {
            run_wolfx_queries(link, wolfx_cwa_eew_query_commands(), [&link] { link.next_open_action(); });
        };
    }
};

// NowQuake: the latest events fetched once after each connect.
class NowquakeService : public WsService
{
public:
    void add_open_actions(WsLink& link, QList<std::function<void()>>& actions) override
    {
        const auto& fetch = link.core().hooks().open_fetch;
        if (fetch)
            actions << [&link, fetch] { link.fetch_backlog(fetch); };
    }
};

}

// The service steps this build plugs into every WebSocket manager; members
// an owner passes explicitly win. Each service's module sets its own member
// here, e.g. `hooks.nerith_prepare = nerith_ws_prepare;`.
WsHooks builtin_ws_hooks(Config& config)
{
    WsHooks hooks;
    hooks.nerith_prepare = make_nerith_ws_prepare(config);
    hooks.p2pquake_history
        = [&config](const MessageCallback& callback) { fetch_p2p_initial_http(config, callback); };
    hooks.open_fetch = [](BaseAdapter& adapter, const QString& /*url*/, const QString& source_name) {
        return nowquake_bootstrap_latest(adapter, source_name);
    };
    return hooks;
}

std::vector<std::shared_ptr<WsService>> ws_services_for(const QString& url)
{
    std::vector<std::shared_ptr<WsService>> services;
    if (ws_rules::is_vedad(url))
        services.push_back(std::make_shared<VedadService>());
    if (ws_rules::is_krel_host(url))
        services.push_back(std::make_shared<KrelService>());
    if (ws_rules::is_wolfx_all_eew(url))
        services.push_back(std::make_shared<WolfxAllEewService>());
    else if (ws_rules::is_wolfx_cwa_eew(url))
        services.push_back(std::make_shared<WolfxCwaEewService>());
    if (ws_rules::is_nowquake(url))
        services.push_back(std::make_shared<NowquakeService>());
    if (ws_rules::is_nerith(url))
        services.push_back(make_nerith_ws_service());
    return services;
}
}
