#pragma once

#include "adapters/base_adapter.h"
#include "data_sources/frame_processing.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class Config;

// Result of a step run before dialling (the Nerith endpoint choice and
// token exchange).
struct WsDialResult
{
    bool ok = false;
    QString dial_url; // the URL to dial, access key included
    QString host; // API host dialled
    QString error_message; // for the failure line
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
    std::function<WsDialResult(const QString& dial_url, const QString& api_host, const QString& source_name)>
        nerith_prepare;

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

class WsLink;

// A step that runs on a worker before dialling (a token exchange).
struct WsDialPlan
{
    // Blocking, on a worker thread; empty: dial the link's URL as it is.
    std::function<WsDialResult()> run;
    QString host; // the API host this attempt is for, known before the step ends
    // The step cannot run now (the service has logged why); wait retry_seconds.
    bool refused = false;
    double retry_seconds = 0; // the wait after a refused or failed step
};

// What one service does differently on its links. The generic link calls
// these at fixed points of each round, on the WebSocket thread; every default
// does nothing, so a plain feed has no service at all. Service log lines are
// written here, not by the link.
class WsService
{
public:
    virtual ~WsService() = default;

    // The wait for the start-up gate: its bound and its lines, "%1" the link
    // name and "%2" the wait in seconds. A service that gives them holds its
    // link until the gate opens.
    struct GateTexts
    {
        double seconds = 0;
        QString unregistered;
        QString waiting;
        QString timed_out;
    };
    virtual std::optional<GateTexts> gate_wait(WsLink& link) const { return std::nullopt; }

    // Before each connect: logs and returns true when the credentials the
    // service needs are missing; the link tries again after a while.
    virtual bool lacks_credentials(WsLink& link) const { return false; }
    virtual WsDialPlan plan_dial(WsLink& link) { return {}; }
    // Back on the WebSocket thread after the dial step; `failure` is the text of
    // an exception it threw. False (after logging) makes the link wait.
    virtual bool dial_step_done(
        WsLink& link, const WsDialPlan& plan, const WsDialResult& result, const QString& failure)
    {
        return true;
    }
    // Each opening handshake's outcome.
    virtual void connect_result(WsLink& link, bool ok) { }
    // A close code after which the link stops for good (the service logs it).
    virtual bool ends_on_close(WsLink& link, int close_code) const { return false; }
    virtual void cleaned_up(WsLink& link) { }
    // Steps right after opening, appended in order; each ends with
    // link.next_open_action().
    virtual void add_open_actions(WsLink& link, QList<std::function<void()>>& actions) { }
    // Every decoded frame's result, before it is delivered.
    virtual void after_frame(WsLink& link, const FrameResult& result) { }
};

// The services a URL's link consults, in the order their steps run.
std::vector<std::shared_ptr<WsService>> ws_services_for(const QString& url);
}
