#include "gui/window_services.h"

#if __has_include("data_sources/websocket_manager.h")
#include "data_sources/websocket_manager.h"
#define VELMORA_HAVE_WS_MANAGER 1
#endif
#if __has_include("utils/memory_policy.h")
#include "utils/memory_policy.h"
#define VELMORA_HAVE_MEMORY_POLICY 1
#endif

namespace velmora {

#ifdef VELMORA_HAVE_WS_MANAGER
namespace {

class WebSocketFeedLink : public FeedLink
{
public:
    WebSocketFeedLink(FeedMessageCallback callback, Config& config)
        : manager_(std::make_unique<WebSocketManager>(std::move(callback), config))
    {
    }
    void start() override { manager_->start_all_connections(); }
    void reload() override { manager_->reload_connections(); }
    bool stop(int wait_ms) override { return manager_->stop_all(wait_ms); }
    bool is_running() const override { return manager_->is_running(); }
    void clear_running() override { manager_->clear_running(); }
    bool send_message(const QString& url, const QString& text) override { return manager_->send_message(url, text); }
    QMap<QString, QString> connection_status() const override { return manager_->get_connection_status(); }
    QMap<QString, QVariantMap> health_status() const override { return manager_->get_health_status(); }
    AuthStatus vedad_cea_auth_status() const override { return manager_->get_vedad_cea_auth_status(); }

private:
    std::unique_ptr<WebSocketManager> manager_;
};

}
#endif

std::unique_ptr<FeedLink> create_websocket_feed_link(FeedMessageCallback callback, Config& config)
{
#ifdef VELMORA_HAVE_WS_MANAGER
    return std::make_unique<WebSocketFeedLink>(std::move(callback), config);
#else
    Q_UNUSED(callback);
    Q_UNUSED(config);
    return nullptr;
#endif
}

bool trim_working_set_service()
{
#ifdef VELMORA_HAVE_MEMORY_POLICY
    return trim_process_working_set();
#else
    return false;
#endif
}

}
