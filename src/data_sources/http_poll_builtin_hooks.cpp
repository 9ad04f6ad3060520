#include "data_sources/http_polling_manager.h"

#include "utils/signin/eqsc_credentials.h"

namespace velmora {

// The service steps this build plugs into every HTTP polling manager;
// members an owner passes explicitly win.
HttpPollHooks builtin_http_poll_hooks()
{
    HttpPollHooks hooks;
    hooks.warm_eqsc_access_token = [](const QString& login_key) {
        const eqsc_credentials::Outcome outcome = eqsc_credentials::warm_eqsc_access_token(login_key);
        return std::make_pair(outcome.ok, outcome.message);
    };
    return hooks;
}

}
