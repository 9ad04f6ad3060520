#pragma once

#include "adapters/base_adapter.h"
#include "data_sources/frame_processing.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace velmora {

class Config;

// Result of the Nerith pre-step (endpoint choice and token exchange).
struct NerithPreStep
{
    bool ok = false;
    QString dial_url;       // the URL to dial, access key included
    QString host;           // API host dialled
    QString error_message;  // for the failure line
    // Runs on the WebSocket thread after a successful exchange (saving a
    // rotated long-term token belongs here).
    std::function<void()> on_loop_thread;
};

// Service-specific steps that later parts of the feed layer plug into the
// connection state machine. Every member may be empty; an empty member does
// nothing (or, for the Nerith exchange, fails the pre-step).
struct WsHooks
{
    // Blocking; runs on a worker thread before each Nerith connect, given the
    // link URL already moved onto the active API host.
    std::function<NerithPreStep(const QString& dial_url, const QString& api_host, const QString& source_name)>
        nerith_prepare;

    // DuDav: text frames to send right after opening (the sign-in frame).
    std::function<QStringList(const QString& url, const QString& source_name)> vedad_open_frames;
    // DuDav control frames (hello, auth_ok, auth_fail, error); `send`
    // queues a text frame on the same connection.
    std::function<void(const QString& url, const QString& source_name, const Json& frame,
                       const std::function<void(const QString&)>& send)>
        vedad_control;
    // DuDav: forget the URL's CEA sign-in state at clean-up.
    std::function<void(const QString& url)> vedad_cleanup;

    // Blocking fetch after each connect (the latest-event bootstrap); runs on
    // a worker thread; the records returned are delivered as backlog.
    std::function<ParsedDataList(BaseAdapter& adapter, const QString& url, const QString& source_name)>
        open_fetch;
    // Blocking history fetch before the P2PQuake stage; runs on a worker
    // thread and delivers through the callback itself.
    std::function<void(const MessageCallback& callback)> p2pquake_history;
};

// The hooks this build offers (see ws_builtin_hooks.cpp); the manager uses
// them for every member its owner leaves empty. `config` is the manager's.
WsHooks builtin_ws_hooks(Config& config);

}
