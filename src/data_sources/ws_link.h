#pragma once

// Internal parts of the WebSocket manager: the shared tables, the all_eew
// gate, the per-URL connection state machine and the thread-side core.

#include "adapters/base_adapter.h"
#include "data_sources/connection_health.h"
#include "data_sources/feed_timings.h"
#include "data_sources/frame_processing.h"
#include "data_sources/ws_config_access.h"
#include "data_sources/ws_hooks.h"

#include <QAbstractSocket>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class QThreadPool;
class QWebSocket;

namespace velmora {

// Tables written on the WebSocket thread and copied by the getters under
// one lock, so a getter never sees a table while it changes.
struct WsTables
{
    mutable QMutex mutex;
    bool running = true;
    QMap<QString, ConnectionState> states;
    QMap<QString, int> attempts;
    QMap<QString, bool> switches;
    QSet<QString> connections;
    QMap<QString, QQueue<QString>> send_queues;
    QMap<QString, HealthEntry> health;
    QMap<QString, QPair<double, QString>> error_log;
    QMap<QString, bool> tasks;  // URL -> task still running
    AuthStatus vedad_cea_status;
    double time_scale = 1.0;
    QString nerith_mode;  // configured Nerith server choice, for the status

    // Callers hold the mutex.
    HealthEntry& health_of(const QString& url);
    bool switch_on(const QString& url) const { return switches.value(url, true); }
};

// Set once the all_eew link has finished its first pass of queries.
class WsGate : public QObject
{
    Q_OBJECT
public:
    bool is_set() const { return set_; }
    void set()
    {
        if (set_)
            return;
        set_ = true;
        Q_EMIT released();
    }
Q_SIGNALS:
    void released();

private:
    bool set_ = false;
};

class WsManagerCore;

// One URL's connection task: pre-steps, open, opening actions, receive loop,
// heartbeat watch and reconnects, for as long as the URL is wanted.
class WsLink : public QObject
{
    Q_OBJECT
public:
    WsLink(WsManagerCore* core, QString url, QString name, std::shared_ptr<BaseAdapter> adapter);
    ~WsLink() override;

    void start();
    // Ends the task: closes an open connection (bounded by the close
    // time-out) and calls `done` once. No clean-up of the tables.
    void cancel(std::function<void()> done);
    bool ended() const { return phase_ == Phase::Ended; }
    // Forgets the open connection in the tables (state disconnected).
    void cleanup();
    const QString& url() const { return url_; }
    const QString& name() const { return name_; }
    // The API host of the current (or last) attempt, for links whose service
    // picks one before dialling; empty otherwise.
    const QString& attempt_host() const { return connect_host_; }

    // For the service steps (ws_hooks.h), on the WebSocket thread.
    WsManagerCore& core() const { return *core_; }
    BaseAdapter& adapter() const { return *adapter_; }
    bool send_text(const QString& text, QString* error);
    // The next step after opening (or the receive loop after the last).
    void next_open_action();
    // Sends the commands one at a time, each waiting for a frame that
    // `is_reply` accepts (or the query deadline), then the stagger; `then`
    // after the last. `label` names the service in the log lines.
    using ReplyTest = std::function<bool(const QString& text, BaseAdapter& adapter)>;
    struct QueryTimes
    {
        double deadline = 0; // seconds to wait for a command's reply
        double stagger = 0; // seconds between commands
    };
    void run_queries(const QString& label, const QStringList& commands, QueryTimes times, ReplyTest is_reply,
        std::function<void()> then);
    // Runs `fetch` on a worker and delivers its records as backlog, then the next step.
    using BacklogFetch
        = std::function<ParsedDataList(BaseAdapter& adapter, const QString& url, const QString& name)>;
    void fetch_backlog(BacklogFetch fetch);

Q_SIGNALS:
    void task_ended();

private:
    enum class Phase
    {
        Idle,
        GateWait,
        PreStep,
        Opening,
        OpenActions,
        Receiving,
        Draining,
        Backoff,
        Ended,
        Cancelled,
    };

    struct Failure
    {
        enum class Kind
        {
            Closed,
            HandshakeTimeout,
            Reset,
            Network,
            Other,
        };
        Kind kind = Kind::Other;
        QString text;
        QString type_name;
        int close_code = 1006;
        QString close_reason;
        int http_status = 0;
    };

    void begin_round();
    void after_gate();
    void pre_steps();
    void pre_step_wait(double seconds);
    // Runs `next` when the wait timer fires after `seconds`, unless the link
    // has begun another round by then.
    void wait_then(double seconds, void (WsLink::*next)());
    void open_socket(const QString& dial_url);
    void on_connected();
    void on_socket_error(QAbstractSocket::SocketError error);
    void on_disconnected();
    void on_handshake_timeout();
    void attempt_failed(const Failure& failure);
    void fail_after_drain(const Failure& failure);
    void drain_step();
    void after_attempt(int http_status);
    void end_task(ConnectionState state);
    void release_socket();

    void wait_for_gate(const WsService::GateTexts& texts);
    void run_dial_step(std::shared_ptr<WsService> service, WsDialPlan plan);
    void query_send_next();
    void query_done(bool replied);
    void query_done_after_send_failure();
    void stagger_then_next();

    void start_receive_loop();
    void loop_iteration();
    void on_idle_tick();
    void check_heartbeat();
    void drain_send_queue();
    void enqueue_frame(const FeedFrame& frame);
    void process_next_frame();
    void frame_done(const FrameResult& result, bool query_reply, int generation);
    void apply_health_mark(HealthMark mark);

    void protocol_ping();
    void on_pong();

    WsManagerCore* core_;
    QString url_;
    QString name_;
    std::shared_ptr<BaseAdapter> adapter_;
    HeartbeatKind kind_;
    std::vector<std::shared_ptr<WsService>> services_;
    Phase phase_ = Phase::Idle;
    int generation_ = 0;

    QWebSocket* socket_ = nullptr;
    bool opened_ = false;
    bool close_frame_seen_ = false;
    bool dropped_by_us_ = false;
    bool attempt_done_ = false;
    QString dialled_url_;
    QString connect_host_; // API host of the current attempt, when a service picks one
    QTimer handshake_timer_;
    QTimer ping_timer_;
    QTimer pong_timer_;
    QTimer idle_timer_;
    QTimer wait_timer_;

    QList<std::function<void()>> open_actions_;
    QQueue<FeedFrame> pending_;
    bool busy_ = false;
    // The peer has gone; frames it sent before are still handed on first.
    bool draining_ = false;
    bool drain_flushed_ = false;  // frames the socket still held have been decoded
    Failure drain_failure_;

    // Opening query state.
    bool querying_ = false;
    QString query_label_;
    QueryTimes query_times_;
    ReplyTest query_reply_test_;
    QStringList query_commands_;
    int query_index_ = 0;
    bool query_deadline_hit_ = false;
    bool awaiting_reply_ = false;
    QTimer query_deadline_;
    std::function<void()> queries_then_;

    std::function<void()> cancel_done_;
};

// Lives on "WebSocketThread"; runs start-up, reloads and the stop.
class WsManagerCore : public QObject
{
    Q_OBJECT
public:
    WsManagerCore(MessageCallback callback, Config& config, FeedTimings timings, WsHooks hooks,
                  FrameServices services, std::shared_ptr<WsTables> tables);
    ~WsManagerCore() override;

    void start_all_connections();
    void reload_connections();
    void stop_all(std::function<void()> done);

    // Used by the links.
    const FeedTimings& timings() const { return timings_; }
    const WsConnectionSettings& settings() const { return settings_; }
    const WsConfigAccess& access() const { return access_; }
    const WsHooks& hooks() const { return hooks_; }
    const FrameServices& services() const { return services_; }
    const MessageCallback& callback() const { return callback_; }
    WsTables& tables() { return *tables_; }
    QThreadPool* pool() const { return pool_; }
    std::shared_ptr<WsGate> gate() const { return gate_; }
    bool running() const;
    void set_state(const QString& url, ConnectionState state);
    // Called by every link once its opening handshake succeeds.
    void link_connected();
    void prune_nerith_keys();

private:
    std::shared_ptr<BaseAdapter> make_adapter(const QString& url);
    WsLink* create_link(const QString& url, const QString& name, std::shared_ptr<BaseAdapter> adapter);
    void run_stage(int stage_index);
    void run_stage_url(int stage_index, int url_index, bool pause_first);
    void finish_startup();
    void reload_step();
    void hot_stop_next(QStringList urls, QSet<QString> forced, QString active_host, QStringList desired,
                       std::function<void()> then);
    void hot_start(const QStringList& desired);

    MessageCallback callback_;
    WsConfigAccess access_;
    FeedTimings timings_;
    WsConnectionSettings settings_;
    WsHooks hooks_;
    FrameServices services_;
    std::shared_ptr<WsTables> tables_;
    QThreadPool* pool_;
    std::shared_ptr<WsGate> gate_;
    QMap<QString, QPointer<WsLink>> links_;

    // Start-up stages.
    QMap<QString, QStringList> stage_urls_;
    QStringList stage_names_;
    int created_ = 0;
    double stagger_ = 0;

    int pending_reloads_ = 0;
    bool reloading_ = false;
    bool stopping_ = false;
};

}
