#include "data_sources/ws_hooks.h"

#include "data_sources/nerith_ws_prepare.h"

namespace velmora {

// The service steps this build plugs into every WebSocket manager; members
// an owner passes explicitly win. Each service's module sets its own member
// here, e.g. `hooks.nerith_prepare = nerith_ws_prepare;`.
WsHooks builtin_ws_hooks(Config& config)
{
    WsHooks hooks;
    hooks.nerith_prepare = make_nerith_ws_prepare(config);
    return hooks;
}

}
