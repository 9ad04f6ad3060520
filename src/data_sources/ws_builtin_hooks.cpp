/*
 * Picks the service objects that add feed-specific steps to a generic link, judging by the link's
 * URL, and fills the hook table with the built-in blocking fetches. A WsLink asks for its services
 * when it is constructed and later lets them append closures that run once the socket is open.
 * Each closure has to lead to link.next_open_action(), directly or through a callback, or the link
 * never reaches its receive loop. The all_eew and cwa_eew services also share the core's gate: one
 * sets it after its queries, the other waits for it up to a time limit.
 */
#include "data_sources/ws_hooks.h"

#include "base/logger.h"
#include "config/catalogue.h"
#include "data_sources/nerith_ws_prepare.h"
#include "data_sources/startup_history.h"
#include "data_sources/vedad_ws_signin.h"
#include "data_sources/ws_link.h"
#include "data_sources/ws_url_rules.h"

#include <QMutexLocker>

namespace velmora {

namespace {

// KREL: the adapter's subscription commands right after opening.
class KrelService : public WsService
{
public:
    void add_open_actions(WsLink& link, QList<std::function<void()>>& actions) override
    {
        // An adapter without this capability adds no action, so the link goes straight on to its
        // next step. The raw pointer stays usable inside the closure because the link shares
        // ownership of its adapter.
        auto* commands = offers<OnOpenCommandsCapable>(&link.adapter());
        if (!commands)
            return;
        actions << [&link, commands] {
            for (const QString& command : commands->on_open_commands()) {
                QString error;
                // A failed send is logged and the loop goes on, so it stops neither the other
                // commands nor the opening sequence.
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
                    // Reconnecting runs these queries again, but the gate stays set once opened,
                    // so the log line and the release belong to the first pass alone. With no gate
                    // the link just carries on.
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
        // The closure holds its own copy of the function. An empty hook adds no action.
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
    // The closures keep a reference to config, so it must outlive the returned hooks and their
    // copies.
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
    // The tests are independent, so a URL may collect several services or none, except that the
    // two Wolfx ones exclude each other.
    std::vector<std::shared_ptr<WsService>> services;
    if (ws_rules::is_vedad(url))
        services.push_back(make_vedad_ws_service());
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
