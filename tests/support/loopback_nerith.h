#pragma once

// The Nerith link alone, dialled at a loopback server, for end-to-end runs of
// the whole window. Header-only so that benchmarks can use it too.

#include "gui/main_window.h"
#include "gui/ws_feed_link.h"
#include "support/nerith_feed_only.h"
#include "support/offline_window.h"

namespace velmora::test {

// The real WebSocket manager with the login pre-step passed straight through
// (a loopback server has no login service); nothing else is fetched.
inline WindowServices loopback_nerith_services()
{
    WindowServices services = offline_window_services();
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
    return services;
}

}
