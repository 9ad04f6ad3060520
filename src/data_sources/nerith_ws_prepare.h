#pragma once

// The Nerith link's steps: before each connect an access token from the token
// client for the API host in use, the rotated long-term token written back to
// the settings and the token added to the URL as `key`; after opening, the
// history list when the performance mode allows it.

#include "data_sources/ws_hooks.h"

namespace velmora {

class Config;

// The pre-step for links whose settings live in `config`. The exchange runs
// on the caller's (worker) thread; the settings write happens in the
// returned `on_loop_thread` step, on the WebSocket thread.
std::function<WsDialResult(const QString& dial_url, const QString& api_host, const QString& source_name)>
make_nerith_ws_prepare(Config& config, double exchange_timeout = 15.0);

// The service steps of a Nerith link (ws_hooks.h); the exchange itself is the
// manager's `nerith_prepare` hook.
std::shared_ptr<WsService> make_nerith_ws_service();
}
