#pragma once

#include "data_sources/connection_health.h"
#include "data_sources/feed_timings.h"
#include "data_sources/frame_processing.h"
#include "data_sources/ws_hooks.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class QThread;

namespace velmora {

class Config;
class WsManagerCore;
struct WsTables;

// Holds every WebSocket feed connection of the process on one thread,
// "WebSocketThread", with one state machine per URL. The owner (GUI thread)
// reaches it only by queued calls and reads copied snapshots.
class WebSocketManager : public QObject
{
    Q_OBJECT
public:
    explicit WebSocketManager(MessageCallback message_callback, Config& config, FeedTimings timings = {},
        WsHooks hooks = {}, FrameServices services = {}, QObject* parent = nullptr);
    ~WebSocketManager() override;

    // Starts the thread and opens every wanted connection in stages.
    void start_all_connections();
    // Re-reads the configuration; stops what is no longer wanted and starts
    // what is missing. Reloads run one at a time.
    void reload_connections();
    // Stops every connection; waits at most `wait_ms` for them to end.
    // Returns true when the stop finished in time. Harmless when stopped.
    bool stop_all(int wait_ms = 3000);
    bool is_running() const;
    // For an owner whose thread is gone: marks the manager stopped.
    void clear_running();

    // Queues a text frame for an open connection (any thread).
    bool send_message(const QString& url, const QString& text);

    QMap<QString, QString> get_connection_status() const;
    QMap<QString, QVariantMap> get_health_status() const;
    AuthStatus get_eqsc_auth_status() const;
    // The CEA sign-in status of the first DuDav CEA endpoint, open ones first;
    // ("none", "") when there is none.
    AuthStatus get_vedad_cea_auth_status() const;

    QThread* thread_handle() const { return m_thread; }

private:
    std::shared_ptr<WsTables> m_tables;
    QThread* m_thread = nullptr;
    WsManagerCore* m_core = nullptr;
    bool m_started = false;
};

}
