#pragma once

// The Nerith link's pre-step before each connect: an access token from the
// token client for the API host in use, the rotated long-term token written
// back to the settings, and the token added to the URL as `key`.

#include "data_sources/ws_hooks.h"

namespace velmora {

class Config;

// The pre-step for links whose settings live in `config`. The exchange runs
// on the caller's (worker) thread; the settings write happens in the
// returned `on_loop_thread` step, on the WebSocket thread.
std::function<NerithPreStep(const QString& dial_url, const QString& api_host, const QString& source_name)>
make_nerith_ws_prepare(Config& config, double exchange_timeout = 15.0);

}
