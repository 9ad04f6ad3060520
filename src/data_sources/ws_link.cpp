// The connection state machine of one link: rounds, the gate, pre-steps,
// opening, the opening actions, clean-up, the end and cancellation. Failures
// and back-off are in ws_link_failures.cpp, the opening queries and backlog in
// ws_link_queries.cpp, the receive loop, sending and heartbeat watch in
// ws_link_receive.cpp.

#include "data_sources/ws_link.h"

#include "base/clock.h"
#include "base/logger.h"
#include "data_sources/ws_url_rules.h"

#include <QMutexLocker>
#include <QThreadPool>
#include <QWebSocket>

namespace velmora {

namespace {

// Large deliveries stay below this; past it a message counts as unreadable.
constexpr qint64 kMaxMessageBytes = 16LL * 1024 * 1024;

// Keeps an access key carried in the query out of the log: "a/b?k=1" becomes "a/b", and text
// without a question mark is returned unchanged.
QString without_query(const QString& url)
{
    const int q = url.indexOf(QLatin1Char('?'));
    return q < 0 ? url : url.left(q);
}

}

// Creates the entry on first use, with the heartbeat kind and time-out that follow from the URL.
// The result refers into the shared map, so finish with it before giving up the mutex.
HealthEntry& WsTables::health_of(const QString& url)
{
    auto it = health.find(url);
    if (it == health.end()) {
        HealthEntry entry;
        const HeartbeatKind kind = ws_rules::heartbeat_kind(url);
        entry.source_kind = kind.kind;
        entry.timeout_seconds = kind.timeout_seconds;
        it = health.insert(url, entry);
    }
    return it.value();
}

WsLink::WsLink(WsManagerCore* core, QString url, QString name, std::shared_ptr<BaseAdapter> adapter)
    : QObject(core)
    , m_core(core)
    , m_url(std::move(url))
    , m_name(std::move(name))
    , m_adapter(std::move(adapter))
    , m_kind(ws_rules::heartbeat_kind(m_url))
    , m_services(ws_services_for(m_url))
{
    // The ping timer is left out because it has to repeat. The wait timer gets no handler here,
    // since each wait connects its own.
    for (QTimer* t : { &m_handshake_timer, &m_pong_timer, &m_idle_timer, &m_wait_timer, &m_query_deadline })
        t->setSingleShot(true);
    connect(&m_handshake_timer, &QTimer::timeout, this, &WsLink::on_handshake_timeout);
    connect(&m_ping_timer, &QTimer::timeout, this, &WsLink::protocol_ping);
    connect(&m_pong_timer, &QTimer::timeout, this, [this] {
        // No pong within the time-out: the link is dead; drop it without a
        // closing handshake (reported as 1006).
        if (m_socket) {
            // Must be set before abort(), so that the aboutToClose handler does not take our own
            // drop for a close frame from the peer.
            m_dropped_by_us = true;
            m_socket->abort();
        }
    });
    connect(&m_idle_timer, &QTimer::timeout, this, &WsLink::on_idle_tick);
    connect(&m_query_deadline, &QTimer::timeout, this, [this] {
        // While m_busy is set the deadline is only recorded; otherwise the query ends now as
        // unanswered.
        if (m_busy)
            m_query_deadline_hit = true;
        else
            query_done(false);
    });
}

WsLink::~WsLink()
{
    if (m_socket) {
        // Detached first, so that signals raised by abort() cannot call into a link that is being
        // destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
}

void WsLink::start()
{
    {
        // Marked as running before the round begins, because begin_round() may end the task at
        // once and end_task() then writes false; the other order would leave a finished task
        // marked as running.
        QMutexLocker lock(&m_core->tables().mutex);
        m_core->tables().tasks[m_url] = true;
    }
    begin_round();
}

// Entry point of the first attempt and of the retries after a pre-step wait. It checks the manager
// and the URL's switch afresh, so a link that was turned off while waiting ends here instead of
// dialling.
void WsLink::begin_round()
{
    if (m_phase == Phase::Cancelled || m_phase == Phase::Ended)
        return;
    if (!m_core->running()) {
        end_task(ConnectionState::Unconnected);
        return;
    }
    bool on;
    {
        QMutexLocker lock(&m_core->tables().mutex);
        on = m_core->tables().switch_on(m_url);
    }
    if (!on) {
        end_task(ConnectionState::Unconnected);
        return;
    }
    for (const auto& service : m_services) {
        if (const auto texts = service->gate_wait(*this)) {
            const std::shared_ptr<WsGate> gate = m_core->gate();
            if (!gate) {
                log_warning(texts->unregistered.arg(m_name));
            } else if (!gate->is_set()) {
                wait_for_gate(*texts);
                return;
            }
            // The first service that gives gate texts decides; later ones are not asked. Getting
            // here means the gate is missing or already open, so the link connects without
            // waiting.
            break;
        }
    }
    after_gate();
}

void WsLink::wait_for_gate(const WsService::GateTexts& texts)
{
    const std::shared_ptr<WsGate> gate = m_core->gate();
    log_info(texts.waiting.arg(m_name));
    m_phase = Phase::GateWait;
    // Release and time-out race for the same link. Whichever comes first disconnects the release
    // handler and moves the phase on, and the generation test discards a signal that arrives after
    // end_task() or cancel().
    const int gen = m_generation;
    auto released = std::make_shared<QMetaObject::Connection>();
    *released = connect(gate.get(), &WsGate::released, this, [this, gen, released] {
        disconnect(*released);
        if (gen != m_generation || m_phase != Phase::GateWait)
            return;
        m_wait_timer.stop();
        log_info(QStringLiteral("[%1] 已放行，开始连接 %2").arg(m_name, m_url));
        after_gate();
    });
    // The wait timer is shared with wait_then(), so the handler of an earlier wait has to go or it
    // would fire as well.
    m_wait_timer.disconnect();
    const double wait = texts.seconds;
    connect(&m_wait_timer, &QTimer::timeout, this, [this, gen, released, timed_out = texts.timed_out, wait] {
        disconnect(*released);
        if (gen != m_generation || m_phase != Phase::GateWait)
            return;
        log_warning(timed_out.arg(m_name).arg(wait));
        after_gate();
    });
    m_wait_timer.start(m_core->timings().ms(wait));
}

void WsLink::after_gate()
{
    log_debug(QStringLiteral("[%1] 连接中...").arg(m_name));
    m_core->set_state(m_url, ConnectionState::Connecting);
    // The phase must be set before pre_steps(), because the result of a dial step is accepted in
    // PreStep alone.
    m_phase = Phase::PreStep;
    pre_steps();
}

// Retries through begin_round() rather than pre_steps(), so the running flag, the switch and the
// gate are looked at again. The attempt counter is not touched.
void WsLink::pre_step_wait(double seconds)
{
    m_core->set_state(m_url, ConnectionState::Unconnected);
    m_phase = Phase::Backoff;
    wait_then(seconds, &WsLink::begin_round);
}

void WsLink::wait_then(double seconds, void (WsLink::*next)())
{
    // end_task() and cancel() raise m_generation, which turns a time-out from before them into a
    // no-op.
    const int gen = m_generation;
    m_wait_timer.disconnect();
    connect(&m_wait_timer, &QTimer::timeout, this, [this, gen, next] {
        if (gen == m_generation)
            (this->*next)();
    });
    m_wait_timer.start(m_core->timings().ms(seconds));
}

// Credentials are checked for all services before any plan is made. The first plan that is refused
// or has a step to run settles the attempt, and later services are not asked; with no such plan
// the link dials its own URL.
void WsLink::pre_steps()
{
    for (const auto& service : m_services) {
        if (service->lacks_credentials(*this)) {
            pre_step_wait(m_core->timings().missing_credential_retry);
            return;
        }
    }
    for (const auto& service : m_services) {
        WsDialPlan plan = service->plan_dial(*this);
        if (plan.refused) {
            pre_step_wait(plan.retry_seconds);
            return;
        }
        if (plan.run) {
            run_dial_step(service, std::move(plan));
            return;
        }
    }
    open_socket(m_url);
}

void WsLink::run_dial_step(std::shared_ptr<WsService> service, WsDialPlan plan)
{
    {
        // Known from now on, so a reload while the step or the opening
        // handshake is still running sees which server this attempt is for.
        QMutexLocker lock(&m_core->tables().mutex);
        m_connect_host = plan.host;
    }
    const int gen = m_generation;
    // The worker touches the link only through copied values and this guard, which is tested back
    // on the core's thread. The result is posted to the core rather than the link, as the link may
    // be deleted while the blocking step runs.
    QPointer<WsLink> guard(this);
    WsManagerCore* core = m_core;
    m_core->pool()->start([guard, core, gen, service, plan] {
        WsDialResult result;
        QString failure;
        try {
            result = plan.run();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            core,
            [guard, gen, service, plan, result, failure] {
                if (!guard || gen != guard->m_generation || guard->m_phase != Phase::PreStep)
                    return;
                WsLink* self = guard.data();
                if (!service->dial_step_done(*self, plan, result, failure)) {
                    self->pre_step_wait(plan.retry_seconds);
                    return;
                }
                {
                    QMutexLocker lock(&self->m_core->tables().mutex);
                    // The step may have settled on another host than planned; an empty host keeps
                    // the planned one.
                    self->m_connect_host = result.host.isEmpty() ? plan.host : result.host;
                }
                self->open_socket(result.dial_url);
            },
            Qt::QueuedConnection);
    });
}

void WsLink::open_socket(const QString& dial_url)
{
    m_phase = Phase::Opening;
    // These flags describe a single attempt, so they are cleared before the new socket can raise a
    // signal.
    m_opened = false;
    m_close_frame_seen = false;
    m_dropped_by_us = false;
    m_attempt_done = false;
    m_dialled_url = dial_url;
    // Also stops the handshake timer, so it has to come before that timer is started below.
    release_socket();
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // Both limits are 16 * 1024 * 1024 = 16777216 bytes, so one large unfragmented frame is
    // accepted just like a message split into several.
    m_socket->setMaxAllowedIncomingMessageSize(quint64(kMaxMessageBytes));
    m_socket->setMaxAllowedIncomingFrameSize(quint64(kMaxMessageBytes));
    connect(m_socket, &QWebSocket::connected, this, &WsLink::on_connected);
    connect(m_socket, &QWebSocket::disconnected, this, &WsLink::on_disconnected);
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
        &WsLink::on_socket_error);
    // Qt reports 1000 for a link lost without a closing handshake; only a
    // close frame makes its code meaningful.
    connect(m_socket, &QWebSocket::aboutToClose, this, [this] {
        if (!m_dropped_by_us)
            m_close_frame_seen = true;
    });
    connect(m_socket, &QWebSocket::textMessageReceived, this,
        [this](const QString& text) { enqueue_frame(FeedFrame::from_text(text)); });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this,
        [this](const QByteArray& data) { enqueue_frame(FeedFrame::from_bytes(data)); });
    connect(m_socket, &QWebSocket::pong, this, &WsLink::on_pong);
    m_handshake_timer.start(m_core->timings().ms(m_core->settings().connection_timeout));
    m_socket->open(QUrl(dial_url));
}

void WsLink::release_socket()
{
    m_handshake_timer.stop();
    m_ping_timer.stop();
    m_pong_timer.stop();
    m_idle_timer.stop();
    m_query_deadline.stop();
    if (!m_socket)
        return;
    QWebSocket* socket = m_socket;
    m_socket = nullptr;
    // Cuts the old socket off from the link, so its late signals cannot be taken for events of the
    // next attempt.
    socket->disconnect(this);
    // An open connection gets a closing handshake and deletes itself on disconnection, or is
    // aborted when the close time-out passes. The socket is the timer's context, so the timer
    // lapses if the socket is deleted first.
    if (socket->state() == QAbstractSocket::ConnectedState) {
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(m_core->timings().ms(m_core->settings().close_timeout), socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        socket->close();
    } else {
        socket->abort();
        socket->deleteLater();
    }
}

// Changes the tables only: the socket, the timers and the phase stay as they are. The mutex is
// released while the services run, because it is not recursive and a service that locks the tables
// would otherwise deadlock.
void WsLink::cleanup()
{
    {
        QMutexLocker lock(&m_core->tables().mutex);
        WsTables& t = m_core->tables();
        t.connections.remove(m_url);
        const int n = t.connections.size();
        lock.unlock();
        log_debug(QStringLiteral("[%1] 已从connections字典移除，当前连接数: %2").arg(m_name).arg(n));
    }
    for (const auto& service : m_services)
        service->cleaned_up(*this);
    QMutexLocker lock(&m_core->tables().mutex);
    WsTables& t = m_core->tables();
    t.states[m_url] = ConnectionState::Disconnected;
    t.health_of(m_url).heartbeat_state = QStringLiteral("disconnected");
}

void WsLink::end_task(ConnectionState state)
{
    // Makes a second call harmless, so task_ended is not emitted twice and a cancelled link keeps
    // its phase.
    if (m_phase == Phase::Ended || m_phase == Phase::Cancelled)
        return;
    ++m_generation;
    m_wait_timer.stop();
    release_socket();
    m_phase = Phase::Ended;
    {
        QMutexLocker lock(&m_core->tables().mutex);
        m_core->tables().states[m_url] = state;
        m_core->tables().tasks[m_url] = false;
    }
    // Emitted after the mutex is released, so a directly connected slot can lock the tables and
    // finds them up to date.
    Q_EMIT task_ended();
}

void WsLink::cancel(std::function<void()> done)
{
    // Remembered before the phase changes, because a link that has already ended has emitted
    // task_ended and must not do so again.
    const bool was_ended = m_phase == Phase::Ended || m_phase == Phase::Cancelled;
    ++m_generation;
    m_phase = Phase::Cancelled;
    m_wait_timer.stop();
    m_querying = false;
    m_draining = false;
    m_pending.clear();
    {
        QMutexLocker lock(&m_core->tables().mutex);
        m_core->tables().tasks[m_url] = false;
    }
    QWebSocket* socket = m_socket;
    m_socket = nullptr;
    m_handshake_timer.stop();
    m_ping_timer.stop();
    m_pong_timer.stop();
    m_idle_timer.stop();
    m_query_deadline.stop();
    // Both the disconnection and the close time-out call finish. The callback is moved out and
    // cleared before it runs, so a second or nested call does nothing.
    auto once = std::make_shared<std::function<void()>>(std::move(done));
    auto finish = [once] {
        if (*once) {
            auto f = std::move(*once);
            *once = nullptr;
            f();
        }
    };
    if (!was_ended)
        Q_EMIT task_ended();
    if (socket && socket->state() == QAbstractSocket::ConnectedState) {
        socket->disconnect(this);
        connect(socket, &QWebSocket::disconnected, this, [socket, finish] {
            socket->deleteLater();
            finish();
        });
        QTimer::singleShot(m_core->timings().ms(m_core->settings().close_timeout), this, [socket, finish] {
            socket->abort();
            finish();
        });
        socket->close();
        return;
    }
    if (socket) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    // With no open connection to wait for, the callback still runs from the event loop, after
    // cancel() has returned.
    QTimer::singleShot(0, this, finish);
}

void WsLink::on_connected()
{
    if (m_attempt_done || !m_socket)
        return;
    m_handshake_timer.stop();
    m_opened = true;
    for (const auto& service : m_services)
        service->connect_result(*this, true);
    log_info(QStringLiteral("[%1] 已连接到 %2").arg(m_name, without_query(m_dialled_url)));
    {
        QMutexLocker lock(&m_core->tables().mutex);
        WsTables& t = m_core->tables();
        // A successful handshake clears the count of failed attempts, so a later loss starts again
        // from 0.
        t.attempts[m_url] = 0;
        t.connections.insert(m_url);
        t.states[m_url] = ConnectionState::Connected;
        HealthEntry& h = t.health_of(m_url);
        h.source_name = m_name;
        h.heartbeat_state = QStringLiteral("connected");
        h.last_message_ts = clock::now_epoch();
        if (!m_connect_host.isEmpty())
            h.connect_host = m_connect_host;
        // A queue left from an earlier connection is kept with its contents; only a missing one is
        // created.
        if (!t.send_queues.contains(m_url))
            t.send_queues.insert(m_url, {});
    }
    m_core->link_connected();
    m_ping_timer.start(m_core->timings().ms(m_core->settings().ping_interval));

    // next_open_action() returns at once in another phase, so this comes first. Clearing the list
    // drops actions left over from an attempt that broke off half-way.
    m_phase = Phase::OpenActions;
    m_open_actions.clear();
    for (const auto& service : m_services)
        service->add_open_actions(*this, m_open_actions);
    next_open_action();
}

// Runs the opening actions as a chain: each one calls back here when it is done, perhaps much
// later. With actions A and B the calls run A, then B, then start the receive loop. A call that
// arrives after the socket has gone or the phase has changed is ignored.
void WsLink::next_open_action()
{
    if (m_phase != Phase::OpenActions || !m_socket)
        return;
    if (m_open_actions.isEmpty()) {
        start_receive_loop();
        return;
    }
    // Taken off the list before it runs, since the action may call next_open_action() directly and
    // must then find its successor. The local copy keeps the closure alive meanwhile.
    const std::function<void()> action = m_open_actions.takeFirst();
    action();
}

}
