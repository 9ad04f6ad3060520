#pragma once

// DuDav socket sign-in: the user's token as the first text frame of every
// open, the CEA control frames ("hello", "auth_ok", "auth_fail", "error")
// with the sign-in status they give and the CEA access token an "auth_ok"
// grants, renewed before it runs out, and close code 4401 meaning the
// service refused the token (no more retries until the next reload).

#include "adapters/base_adapter.h"
#include "data_sources/connection_health.h"
#include "data_sources/ws_hooks.h"

#include <QString>

#include <memory>
#include <optional>

namespace velmora {

// The lifetime an "auth_ok" grants, as its `expiresIn` reads (600 when
// absent or unreadable); 0 is kept so the status can show it.
long long vedad_cea_expiry(const Json& payload);
// Seconds until a token of that lifetime is renewed: a minute before it runs
// out, never sooner than 5 s; 0 (or less than 1) counts as 600.
long long vedad_cea_refresh_delay(long long expiry);
// The renewal frame, written the way the service expects it.
QString vedad_cea_refresh_frame(const QString& access_token);

// What a control frame does to a link's CEA state.
struct VedadControlOutcome
{
    std::optional<AuthStatus> status; // the new status, when it changes
    QString log_line; // without the "[<name>] " head; empty: nothing to log
    bool log_is_warning = false;
    QString access_token; // granted: keep it (empty: keep the old one)
    std::optional<long long> refresh_after_expiry; // schedule a renewal for this expiry
    bool drop_access = false; // cancel the renewal and forget the token
};
VedadControlOutcome vedad_control_outcome(const Json& frame, bool cea_endpoint);

// The service steps of a DuDav link (ws_hooks.h).
std::shared_ptr<WsService> make_vedad_ws_service();

}
