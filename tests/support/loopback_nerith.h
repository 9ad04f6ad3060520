#pragma once

// The Nerith link alone, dialled at a loopback server, for end-to-end runs of
// the whole window. Header-only so that benchmarks can use it too.

#include "gui/main_window.h"
#include "gui/ws_feed_link.h"
#include "support/nerith_feed_only.h"

namespace velmora::test {

// The real WebSocket manager with the login pre-step passed straight through
// (a loopback server has no login service) and no HTTP polling.
inline WindowServices loopback_nerith_services()
{
    WindowServices services = default_window_services();
    services.create_ws_manager = [](FeedMessageCallback callback, Config& cfg) {
        WsHooks hooks;
        hooks.nerith_prepare = [](const QString& dial_url, const QString& host, const QString&) {
            WsDialResult step;
            step.ok = true;
            step.dial_url = dial_url;
            step.host = host;
            return step;
        };
        return make_websocket_feed_link(std::move(callback), cfg, FeedTimings {}, hooks);
    };
    services.create_http_poller = [](FeedMessageCallback, Config&) { return std::unique_ptr<FeedLink>(); };
    // The change list of a first start is modal and would hold the run.
    services.show_changelog_if_needed = [](MainWindow&) {};
    return services;
}

}
