#include "data_sources/http_polling_manager.h"

namespace velmora {

// The service steps this build plugs into every HTTP polling manager; the
// token client sets its warm-up here:
//     hooks.warm_eqsc_access_token = [](const QString& key) { ... };
HttpPollHooks builtin_http_poll_hooks()
{
    HttpPollHooks hooks;
    return hooks;
}

}
