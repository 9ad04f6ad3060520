/*
 * Adapts a WebSocketManager to the FeedLink interface, so the window code can start, stop and
 * query the connections without knowing the manager type. Callers go through the factory
 * functions; the adapter behind them keeps no state but the manager it owns, and its methods
 * forward straight to it.
 */
#include "gui/ws_feed_link.h"

#include "config/memory_policy.h"
#include "data_sources/websocket_manager.h"

namespace velmora {

namespace {

// In the unnamed namespace, so the factories below are the one way to get an instance.
class WebSocketFeedLink : public FeedLink
{
public:
    WebSocketFeedLink(FeedMessageCallback callback, Config& config, FeedTimings timings, WsHooks hooks)
        : m_manager(
            std::make_unique<WebSocketManager>(std::move(callback), config, timings, std::move(hooks)))
    {
    }
    void start() override { m_manager->start_all_connections(); }
    void reload() override { m_manager->reload_connections(); }
    bool stop(int wait_ms) override { return m_manager->stop_all(wait_ms); }
    bool is_running() const override { return m_manager->is_running(); }
    void clear_running() override { m_manager->clear_running(); }
    bool send_message(const QString& url, const QString& text) override
    {
        return m_manager->send_message(url, text);
    }
    QMap<QString, QString> connection_status() const override { return m_manager->get_connection_status(); }
    QMap<QString, QVariantMap> health_status() const override { return m_manager->get_health_status(); }
    AuthStatus vedad_cea_auth_status() const override { return m_manager->get_vedad_cea_auth_status(); }

private:
    // Sole owner: destroying the link destroys the manager with it.
    std::unique_ptr<WebSocketManager> m_manager;
};

}

std::unique_ptr<FeedLink> make_websocket_feed_link(
    FeedMessageCallback callback, Config& config, FeedTimings timings, WsHooks hooks)
{
    return std::make_unique<WebSocketFeedLink>(std::move(callback), config, timings, std::move(hooks));
}

std::unique_ptr<FeedLink> create_websocket_feed_link(FeedMessageCallback callback, Config& config)
{
    // Leaves out timings and hooks, so the defaults declared in the header apply.
    return make_websocket_feed_link(std::move(callback), config);
}

bool trim_working_set_service()
{
    return trim_process_working_set();
}

}
