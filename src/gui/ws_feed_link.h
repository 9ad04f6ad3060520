#pragma once

#include "data_sources/feed_timings.h"
#include "data_sources/ws_hooks.h"
#include "gui/window_services.h"

namespace velmora {

// The WebSocket manager behind the window's feed interface.
std::unique_ptr<FeedLink> make_websocket_feed_link(
    FeedMessageCallback callback, Config& config, FeedTimings timings = {}, WsHooks hooks = {});

}
