#include "gui/window_services.h"

#include "data_sources/http_polling_manager.h"

namespace velmora {

namespace {

// The HTTP pollers behind the window's feed interface.
class HttpPollFeedLink : public FeedLink
{
public:
    HttpPollFeedLink(FeedMessageCallback callback, Config& config)
        : m_manager(std::make_unique<HTTPPollingManager>(std::move(callback), config))
    {
    }
    void start() override { m_manager->start_all_connections(); }
    void reload() override { m_manager->reload_connections(); }
    // The pollers are asked to stop and end on their own; nothing to wait for.
    bool stop(int /*wait_ms*/) override
    {
        m_manager->stop_all();
        return true;
    }
    bool is_running() const override { return m_manager->is_running(); }
    void clear_running() override { m_manager->stop_all(); }
    QString custom_source_status(const QString& url) const override
    {
        return m_manager->get_custom_source_status(url);
    }

private:
    std::unique_ptr<HTTPPollingManager> m_manager;
};

}

std::unique_ptr<FeedLink> create_http_poll_feed_link(FeedMessageCallback callback, Config& config)
{
    return std::make_unique<HttpPollFeedLink>(std::move(callback), config);
}

}
