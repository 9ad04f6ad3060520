#include "data_sources/ws_hooks.h"

#include "data_sources/nerith_ws_prepare.h"
#include "data_sources/startup_history.h"

namespace velmora {

// The service steps this build plugs into every WebSocket manager; members
// an owner passes explicitly win. Each service's module sets its own member
// here, e.g. `hooks.nerith_prepare = nerith_ws_prepare;`.
WsHooks builtin_ws_hooks(Config& config)
{
    WsHooks hooks;
    hooks.nerith_prepare = make_nerith_ws_prepare(config);
    hooks.p2pquake_history = [&config](const MessageCallback& callback) { fetch_p2p_initial_http(config, callback); };
    hooks.open_fetch = [](BaseAdapter& adapter, const QString& /*url*/, const QString& source_name) {
        return nowquake_bootstrap_latest(adapter, source_name);
    };
    return hooks;
}

}
