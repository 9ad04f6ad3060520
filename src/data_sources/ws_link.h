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
    QMap<QString, bool> tasks; // URL -> task still running
    QMap<QString, AuthStatus> vedad_cea_status; // DuDav URL -> CEA sign-in status
    double time_scale = 1.0;
    QString nerith_mode; // configured Nerith server choice, for the status

    // Callers hold the mutex.
    HealthEntry& health_of(const QString& url);
    bool switch_on(const QString& url) const { return switches.value(url, true); }
};

// Set once the all_eew link has finished its first pass of queries.
class WsGate : public QObject
{
    Q_OBJECT
public:
    bool is_set() const { return m_set; }
    void set()
    {
        if (m_set)
            return;
        m_set = true;
        Q_EMIT released();
    }
Q_SIGNALS:
    void released();

private:
    bool m_set = false;
};

class WsManagerCore;

// One URL's connection task: pre-steps, open, opening actions, receive loop,
// heartbeat watch and reconnects, for as long as the URL is wanted. Defined
// in ws_link.cpp (state machine), ws_link_failures.cpp (failures, back-off),
// ws_link_queries.cpp (opening queries, backlog) and ws_link_receive.cpp
// (receive loop, sending, heartbeat watch).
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
    bool ended() const { return m_phase == Phase::Ended; }
    // Forgets the open connection in the tables (state disconnected).
    void cleanup();
    const QString& url() const { return m_url; }
    const QString& name() const { return m_name; }
    // The API host of the current (or last) attempt, for links whose service
    // picks one before dialling; empty otherwise.
    const QString& attempt_host() const { return m_connect_host; }

    // For the service steps (ws_hooks.h), on the WebSocket thread.
    WsManagerCore& core() const { return *m_core; }
    BaseAdapter& adapter() const { return *m_adapter; }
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
            Silent, // no frame of the service for too long; we leave
            Other,
        };
        Kind kind = Kind::Other;
        QString text;
        QString type_name;
        int close_code = 1006;
        QString close_reason;
        int http_status = 0;
        int silent_seconds = 0; // nominal length of the silence, for the log line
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
    // False when the link was left for silence.
    bool check_heartbeat();
    void drain_send_queue();
    void enqueue_frame(const FeedFrame& frame);
    void process_next_frame();
    void frame_done(const FrameResult& result, bool query_reply, int generation);
    void apply_health_mark(HealthMark mark);

    void protocol_ping();
    void on_pong();

    WsManagerCore* m_core;
    QString m_url;
    QString m_name;
    std::shared_ptr<BaseAdapter> m_adapter;
    HeartbeatKind m_kind;
    std::vector<std::shared_ptr<WsService>> m_services;
    Phase m_phase = Phase::Idle;
    int m_generation = 0;

    QWebSocket* m_socket = nullptr;
    bool m_opened = false;
    bool m_close_frame_seen = false;
    bool m_dropped_by_us = false;
    bool m_attempt_done = false;
    QString m_dialled_url;
    QString m_connect_host; // API host of the current attempt, when a service picks one
    QTimer m_handshake_timer;
    QTimer m_ping_timer;
    QTimer m_pong_timer;
    QTimer m_idle_timer;
    QTimer m_wait_timer;

    QList<std::function<void()>> m_open_actions;
    QQueue<FeedFrame> m_pending;
    bool m_busy = false;
    // The peer has gone; frames it sent before are still handed on first.
    bool m_draining = false;
    bool m_drain_flushed = false; // frames the socket still held have been decoded
    Failure m_drain_failure;

    // Opening query state.
    bool m_querying = false;
    QString m_query_label;
    QueryTimes m_query_times;
    ReplyTest m_query_reply_test;
    QStringList m_query_commands;
    int m_query_index = 0;
    bool m_query_deadline_hit = false;
    bool m_awaiting_reply = false;
    QTimer m_query_deadline;
    std::function<void()> m_queries_then;

    std::function<void()> m_cancel_done;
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
    const FeedTimings& timings() const { return m_timings; }
    const WsConnectionSettings& settings() const { return m_settings; }
    const WsConfigAccess& access() const { return m_access; }
    const WsHooks& hooks() const { return m_hooks; }
    const FrameServices& services() const { return m_services; }
    const MessageCallback& callback() const { return m_callback; }
    WsTables& tables() { return *m_tables; }
    QThreadPool* pool() const { return m_pool; }
    std::shared_ptr<WsGate> gate() const { return m_gate; }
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

    MessageCallback m_callback;
    WsConfigAccess m_access;
    FeedTimings m_timings;
    WsConnectionSettings m_settings;
    WsHooks m_hooks;
    FrameServices m_services;
    std::shared_ptr<WsTables> m_tables;
    QThreadPool* m_pool;
    std::shared_ptr<WsGate> m_gate;
    QMap<QString, QPointer<WsLink>> m_links;

    // Start-up stages.
    QMap<QString, QStringList> m_stage_urls;
    QStringList m_stage_names;
    int m_created = 0;
    double m_stagger = 0;

    int m_pending_reloads = 0;
    bool m_reloading = false;
    bool m_stopping = false;
};

}
