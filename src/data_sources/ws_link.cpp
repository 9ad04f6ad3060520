#include "data_sources/ws_link.h"

#include "data_sources/ws_url_rules.h"
#include "utils/base/clock.h"
#include "utils/base/logger.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QThreadPool>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Large deliveries stay below this; past it a message counts as unreadable.
constexpr qint64 kMaxMessageBytes = 16LL * 1024 * 1024;

QString without_query(const QString& url)
{
    const int q = url.indexOf(QLatin1Char('?'));
    return q < 0 ? url : url.left(q);
}

// The HTTP status of a refused upgrade, from the client's error text.
int handshake_status(const QString& text)
{
    static const QRegularExpression status_code(
        QStringLiteral("status code:\\s*(\\d{3})"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression http(
        QStringLiteral("HTTP (\\d{3})"), QRegularExpression::UseUnicodePropertiesOption);
    QRegularExpressionMatch m = status_code.match(text);
    if (!m.hasMatch())
        m = http.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

double now()
{
    return clock::now_epoch();
}

}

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
    for (QTimer* t : { &m_handshake_timer, &m_pong_timer, &m_idle_timer, &m_wait_timer, &m_query_deadline })
        t->setSingleShot(true);
    connect(&m_handshake_timer, &QTimer::timeout, this, &WsLink::on_handshake_timeout);
    connect(&m_ping_timer, &QTimer::timeout, this, &WsLink::protocol_ping);
    connect(&m_pong_timer, &QTimer::timeout, this, [this] {
        // No pong within the time-out: the link is dead; drop it without a
        // closing handshake (reported as 1006).
        if (m_socket) {
            m_dropped_by_us = true;
            m_socket->abort();
        }
    });
    connect(&m_idle_timer, &QTimer::timeout, this, &WsLink::on_idle_tick);
    connect(&m_query_deadline, &QTimer::timeout, this, [this] {
        if (m_busy)
            m_query_deadline_hit = true;
        else
            query_done(false);
    });
}

WsLink::~WsLink()
{
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
}

void WsLink::start()
{
    {
        QMutexLocker lock(&m_core->tables().mutex);
        m_core->tables().tasks[m_url] = true;
    }
    begin_round();
}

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
    m_phase = Phase::PreStep;
    pre_steps();
}

void WsLink::pre_step_wait(double seconds)
{
    m_core->set_state(m_url, ConnectionState::Unconnected);
    m_phase = Phase::Backoff;
    wait_then(seconds, &WsLink::begin_round);
}

void WsLink::wait_then(double seconds, void (WsLink::*next)())
{
    const int gen = m_generation;
    m_wait_timer.disconnect();
    connect(&m_wait_timer, &QTimer::timeout, this, [this, gen, next] {
        if (gen == m_generation)
            (this->*next)();
    });
    m_wait_timer.start(m_core->timings().ms(seconds));
}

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
    m_opened = false;
    m_close_frame_seen = false;
    m_dropped_by_us = false;
    m_attempt_done = false;
    m_dialled_url = dial_url;
    release_socket();
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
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
    socket->disconnect(this);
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

void WsLink::on_handshake_timeout()
{
    if (m_opened || m_attempt_done || m_phase != Phase::Opening)
        return;
    Failure f;
    f.kind = Failure::Kind::HandshakeTimeout;
    f.type_name = QStringLiteral("TimeoutError");
    f.text = QStringLiteral("timed out during opening handshake");
    attempt_failed(f);
}

void WsLink::on_socket_error(QAbstractSocket::SocketError error)
{
    if (m_opened || m_attempt_done || !m_socket)
        return;
    Failure f;
    f.text = m_socket->errorString();
    f.http_status = handshake_status(f.text);
    if (f.http_status) {
        f.kind = Failure::Kind::Other;
        f.type_name = QStringLiteral("InvalidStatus");
    } else {
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            if (f.text.contains(QLatin1String("refused"), Qt::CaseInsensitive)) {
                f.kind = Failure::Kind::Reset;
            } else {
                f.kind = Failure::Kind::Other;
                f.type_name = QStringLiteral("InvalidHandshake");
            }
            break;
        case QAbstractSocket::RemoteHostClosedError:
            f.kind = Failure::Kind::Reset;
            break;
        case QAbstractSocket::SocketTimeoutError:
            f.kind = Failure::Kind::HandshakeTimeout;
            break;
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            f.kind = Failure::Kind::Other;
            f.type_name = QStringLiteral("SSLError");
            break;
        case QAbstractSocket::UnknownSocketError:
            f.kind = Failure::Kind::Other;
            f.type_name = QStringLiteral("ConnectionError");
            break;
        default:
            f.kind = Failure::Kind::Network;
            break;
        }
    }
    attempt_failed(f);
}

void WsLink::on_disconnected()
{
    if (m_attempt_done)
        return;
    Failure f;
    if (!m_opened) {
        f.kind = Failure::Kind::Reset;
        f.text = m_socket ? m_socket->errorString() : QString();
    } else {
        f.kind = Failure::Kind::Closed;
        if (m_close_frame_seen && m_socket) {
            f.close_code = int(m_socket->closeCode());
            f.close_reason = m_socket->closeReason();
        }
        fail_after_drain(f);
        return;
    }
    attempt_failed(f);
}

void WsLink::fail_after_drain(const Failure& f)
{
    if (m_draining || m_attempt_done)
        return;
    m_draining = true;
    m_drain_flushed = false;
    m_drain_failure = f;
    m_phase = Phase::Draining;
    m_querying = false;
    m_awaiting_reply = false;
    for (QTimer* t :
        { &m_handshake_timer, &m_ping_timer, &m_pong_timer, &m_idle_timer, &m_wait_timer, &m_query_deadline })
        t->stop();
    // Queued so that frames the socket has read but not yet decoded come first.
    const int gen = m_generation;
    QTimer::singleShot(0, this, [this, gen] {
        if (gen != m_generation)
            return;
        m_drain_flushed = true;
        drain_step();
    });
}

void WsLink::drain_step()
{
    if (!m_draining || m_busy || !m_drain_flushed)
        return;
    if (!m_pending.isEmpty()) {
        process_next_frame();
        return;
    }
    m_draining = false;
    attempt_failed(m_drain_failure);
}

void WsLink::attempt_failed(const Failure& f)
{
    if (m_attempt_done)
        return;
    m_attempt_done = true;
    m_draining = false;
    m_querying = false;
    m_awaiting_reply = false;
    m_pending.clear();
    m_busy = false;
    ++m_generation; // drop results of frames still being parsed
    release_socket();

    switch (f.kind) {
    case Failure::Kind::Closed:
        log_warning(QStringLiteral("[%1] 连接断开: code=%2, reason=%3")
                        .arg(m_name)
                        .arg(f.close_code)
                        .arg(f.close_reason));
        for (const auto& service : m_services) {
            if (service->ends_on_close(*this, f.close_code)) {
                {
                    QMutexLocker lock(&m_core->tables().mutex);
                    m_core->tables().switches[m_url] = false;
                }
                cleanup();
                end_task(ConnectionState::Unconnected);
                return;
            }
        }
        break;
    case Failure::Kind::HandshakeTimeout:
        log_warning(QStringLiteral("[%1] 连接超时（握手阶段）: %2，将按重连间隔重试").arg(m_name, f.text));
        break;
    case Failure::Kind::Reset:
        log_warning(QStringLiteral("[%1] 连接被重置或拒绝（握手/建连阶段）: %2，将按重连间隔重试")
                        .arg(m_name, f.text));
        break;
    case Failure::Kind::Network:
        log_warning(QStringLiteral("[%1] 网络错误: %2，将按重连间隔重试").arg(m_name, f.text));
        break;
    case Failure::Kind::Other: {
        const QString summary = f.type_name + QStringLiteral(": ") + f.text.left(120);
        const double t = now();
        bool quiet = false;
        {
            QMutexLocker lock(&m_core->tables().mutex);
            auto& log = m_core->tables().error_log;
            const auto it = log.constFind(m_url);
            quiet = it != log.constEnd() && t - it->first < 60.0 && it->second == summary;
            if (!quiet)
                log.insert(m_url, qMakePair(t, summary));
        }
        const QString error = f.type_name + QStringLiteral(": ") + f.text;
        if (quiet)
            log_debug(QStringLiteral("[%1] 连接错误（已降噪）: %2").arg(m_name, error));
        else if (f.http_status)
            log_warning(QStringLiteral("[%1] 连接错误: %2，将按重连间隔重试").arg(m_name, error));
        else
            log_error(QStringLiteral("[%1] 连接错误: %2").arg(m_name, error));
        break;
    }
    }
    cleanup();
    for (const auto& service : m_services)
        service->connect_result(*this, false);
    after_attempt(f.http_status);
}

void WsLink::after_attempt(int http_status)
{
    if (!m_core->running()) {
        end_task(ConnectionState::Disconnected);
        return;
    }
    int n;
    {
        QMutexLocker lock(&m_core->tables().mutex);
        WsTables& t = m_core->tables();
        if (!t.switch_on(m_url)) {
            lock.unlock();
            end_task(ConnectionState::Unconnected);
            return;
        }
        n = t.attempts.value(m_url, 0) + 1;
        t.attempts[m_url] = n;
    }
    const int limit = m_core->settings().max_reconnect_attempts;
    if (limit > 0 && n >= limit) {
        log_warning(QStringLiteral("[%1] 重连失败%2次，暂停").arg(m_name).arg(limit));
        {
            QMutexLocker lock(&m_core->tables().mutex);
            m_core->tables().switches[m_url] = false;
        }
        begin_round();
        return;
    }
    int wait;
    if (http_status == 429)
        wait = std::min(300, 60 + 30 * n);
    else if (http_status == 503 || http_status == 521)
        wait = std::min(120, 30 + 15 * n);
    else
        wait = std::min(2 * n, 30);
    log_debug(QStringLiteral("[%1] %2秒后重连(第%3次)").arg(m_name).arg(wait).arg(n));
    m_phase = Phase::Backoff;
    wait_then(wait, &WsLink::begin_round);
}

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
    Q_EMIT task_ended();
}

void WsLink::cancel(std::function<void()> done)
{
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
        t.attempts[m_url] = 0;
        t.connections.insert(m_url);
        t.states[m_url] = ConnectionState::Connected;
        HealthEntry& h = t.health_of(m_url);
        h.source_name = m_name;
        h.heartbeat_state = QStringLiteral("connected");
        h.last_message_ts = now();
        if (!m_connect_host.isEmpty())
            h.connect_host = m_connect_host;
        if (!t.send_queues.contains(m_url))
            t.send_queues.insert(m_url, {});
    }
    m_core->link_connected();
    m_ping_timer.start(m_core->timings().ms(m_core->settings().ping_interval));

    m_phase = Phase::OpenActions;
    m_open_actions.clear();
    for (const auto& service : m_services)
        service->add_open_actions(*this, m_open_actions);
    next_open_action();
}

void WsLink::next_open_action()
{
    if (m_phase != Phase::OpenActions || !m_socket)
        return;
    if (m_open_actions.isEmpty()) {
        start_receive_loop();
        return;
    }
    const std::function<void()> action = m_open_actions.takeFirst();
    action();
}

bool WsLink::send_text(const QString& text, QString* error)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        if (error)
            *error = QStringLiteral("连接未打开");
        return false;
    }
    const qint64 sent = m_socket->sendTextMessage(text);
    if (sent < 0 || (sent == 0 && !text.isEmpty())) {
        if (error)
            *error = m_socket->errorString();
        return false;
    }
    return true;
}

void WsLink::run_queries(const QString& label, const QStringList& commands, QueryTimes times,
    ReplyTest is_reply, std::function<void()> then)
{
    m_querying = true;
    m_query_label = label;
    m_query_times = times;
    m_query_reply_test = std::move(is_reply);
    m_query_commands = commands;
    m_query_index = 0;
    m_queries_then = std::move(then);
    query_send_next();
}

void WsLink::query_send_next()
{
    if (!m_socket || !m_querying)
        return;
    if (m_query_index >= m_query_commands.size()) {
        m_querying = false;
        m_awaiting_reply = false;
        const auto then = std::move(m_queries_then);
        m_queries_then = nullptr;
        if (then)
            then();
        return;
    }
    const QString command = m_query_commands.at(m_query_index);
    QString error;
    if (!send_text(command, &error)) {
        log_warning(
            QStringLiteral("[%1] 发送 %2 查询指令失败(%3): %4").arg(m_name, m_query_label, command, error));
        query_done_after_send_failure();
        return;
    }
    log_info(QStringLiteral("[%1] 已发送 %2 查询指令: %3").arg(m_name, m_query_label, command));
    m_awaiting_reply = true;
    m_query_deadline_hit = false;
    m_query_deadline.start(m_core->timings().ms(m_query_times.deadline));
    if (!m_busy && !m_pending.isEmpty())
        process_next_frame();
}

void WsLink::query_done_after_send_failure()
{
    ++m_query_index;
    stagger_then_next();
}

void WsLink::stagger_then_next()
{
    if (m_query_index >= m_query_commands.size()) {
        query_send_next();
        return;
    }
    wait_then(m_query_times.stagger, &WsLink::query_send_next);
}

void WsLink::query_done(bool replied)
{
    if (!m_awaiting_reply)
        return;
    m_awaiting_reply = false;
    m_query_deadline.stop();
    if (!replied)
        log_warning(QStringLiteral("[%1] 查询指令 '%2' 在等待业务回包时超时（%3s），继续下一条")
                        .arg(m_name, m_query_commands.value(m_query_index))
                        .arg(m_query_times.deadline));
    ++m_query_index;
    stagger_then_next();
}

void WsLink::fetch_backlog(BacklogFetch fetch)
{
    const int gen = m_generation;
    QPointer<WsLink> guard(this);
    WsManagerCore* core = m_core;
    auto adapter = m_adapter;
    const QString url = m_url;
    const QString name = m_name;
    m_core->pool()->start([guard, core, gen, fetch, adapter, url, name] {
        ParsedDataList records;
        try {
            records = fetch(*adapter, url, name);
        } catch (const std::exception& e) {
            log_debug(
                QStringLiteral("[%1] 启动补拉失败（可忽略）: %2").arg(name, QString::fromUtf8(e.what())));
        }
        QMetaObject::invokeMethod(
            core,
            [guard, gen, records] {
                if (!guard || gen != guard->m_generation)
                    return;
                WsLink* self = guard.data();
                for (ParsedData record : records) {
                    if (record.isEmpty())
                        continue;
                    record.insert(control_keys::kSuppressTts, true);
                    try {
                        dispatch_parsed_message(record, source_key_of(record, self->m_name),
                            self->m_core->callback(), self->m_core->services());
                    } catch (const std::exception& e) {
                        log_exception(QStringLiteral("[%1] 处理消息时出错: %2")
                                          .arg(self->m_name, QString::fromUtf8(e.what())));
                        break;
                    }
                }
                self->next_open_action();
            },
            Qt::QueuedConnection);
    });
}

void WsLink::start_receive_loop()
{
    m_phase = Phase::Receiving;
    loop_iteration();
}

void WsLink::loop_iteration()
{
    if (m_phase != Phase::Receiving || !m_socket)
        return;
    bool on;
    bool running = m_core->running();
    {
        QMutexLocker lock(&m_core->tables().mutex);
        on = m_core->tables().switch_on(m_url);
    }
    if (!running || !on) {
        if (!on)
            log_info(QStringLiteral("[%1] 数据源已禁用，主动断开连接").arg(m_name));
        m_attempt_done = true;
        ++m_generation;
        m_pending.clear();
        m_busy = false;
        cleanup();
        release_socket();
        end_task(running ? ConnectionState::Unconnected : ConnectionState::Disconnected);
        return;
    }
    drain_send_queue();
    if (m_busy)
        return;
    if (!m_pending.isEmpty()) {
        process_next_frame();
        return;
    }
    m_idle_timer.start(m_core->timings().ms(m_core->timings().idle_tick));
}

void WsLink::on_idle_tick()
{
    if (m_phase != Phase::Receiving || m_busy)
        return;
    check_heartbeat();
    loop_iteration();
}

void WsLink::drain_send_queue()
{
    while (true) {
        QString text;
        {
            QMutexLocker lock(&m_core->tables().mutex);
            auto it = m_core->tables().send_queues.find(m_url);
            if (it == m_core->tables().send_queues.end() || it->isEmpty())
                return;
            text = it->dequeue();
        }
        QString error;
        if (send_text(text, &error))
            log_info(QStringLiteral("[%1] 已发送消息: %2...").arg(m_name, text.left(100)));
        else
            log_error(QStringLiteral("[%1] 发送消息失败: %2").arg(m_name, error));
    }
}

void WsLink::check_heartbeat()
{
    const double t = now();
    const double scale = m_core->timings().scale;
    {
        QMutexLocker lock(&m_core->tables().mutex);
        HealthEntry& h = m_core->tables().health_of(m_url);
        if (h.timeout_seconds <= 0 || h.last_heartbeat_ts <= 0
            || t - h.last_heartbeat_ts <= h.timeout_seconds * scale)
            return;
        h.heartbeat_state = QStringLiteral("timeout");
        ++h.timeout_count;
        if (m_kind.auto_ping.isEmpty())
            return;
        const double gap = std::max(10, h.timeout_seconds / 2) * scale;
        if (t - h.last_auto_ping_ts < gap)
            return;
    }
    QString error;
    if (send_text(m_kind.auto_ping, &error)) {
        {
            QMutexLocker lock(&m_core->tables().mutex);
            HealthEntry& h = m_core->tables().health_of(m_url);
            h.last_ping_ts = t;
            h.last_auto_ping_ts = t;
            ++h.auto_ping_count;
        }
        log_info(QStringLiteral("[%1] 心跳超时，已自动发送 ping").arg(m_name));
    } else {
        log_warning(QStringLiteral("[%1] 心跳超时后发送 ping 失败: %2").arg(m_name, error));
    }
}

void WsLink::enqueue_frame(const FeedFrame& frame)
{
    m_pending.enqueue(frame);
    if (m_busy || m_draining)
        return;
    if (m_phase == Phase::Receiving) {
        m_idle_timer.stop();
        loop_iteration();
    } else if (m_querying && m_awaiting_reply) {
        process_next_frame();
    }
}

void WsLink::process_next_frame()
{
    if (m_pending.isEmpty() || m_busy)
        return;
    FeedFrame frame = m_pending.dequeue();
    m_busy = true;
    {
        QMutexLocker lock(&m_core->tables().mutex);
        HealthEntry& h = m_core->tables().health_of(m_url);
        if (h.source_name.isEmpty())
            h.source_name = m_name;
        h.last_message_ts = now();
    }
    const bool query_mode = m_querying;
    if (query_mode) {
        // During the queries every frame is handled as text.
        if (frame.binary)
            frame = FeedFrame::from_text(QString::fromUtf8(frame.bytes));
    } else {
        log_debug(QStringLiteral("[%1] 收到消息，长度: %2").arg(m_name).arg(frame.length()));
    }
    const int gen = m_generation;
    QPointer<WsLink> guard(this);
    WsManagerCore* core = m_core;
    auto adapter = m_adapter;
    const WsConfigAccess access = m_core->access();
    const FrameServices services = m_core->services();
    const QString url = m_url;
    const QString name = m_name;
    const ReplyTest is_reply = query_mode ? m_query_reply_test : ReplyTest();
    m_core->pool()->start([guard, core, gen, adapter, access, services, url, name, frame, is_reply] {
        FrameResult result;
        bool reply = false;
        try {
            if (is_reply)
                reply = is_reply(frame.text, *adapter);
            const FrameContext ctx = access.frame_context(url, name, adapter->manager_source_type());
            result = process_frame(frame, *adapter, ctx, services);
        } catch (const std::exception& e) {
            log_exception(QStringLiteral("[%1] 处理消息时出错: %2").arg(name, QString::fromUtf8(e.what())));
        }
        QMetaObject::invokeMethod(
            core,
            [guard, gen, result, reply] {
                if (guard)
                    guard->frame_done(result, reply, gen);
            },
            Qt::QueuedConnection);
    });
}

void WsLink::apply_health_mark(HealthMark mark)
{
    if (mark == HealthMark::None)
        return;
    const double t = now();
    QMutexLocker lock(&m_core->tables().mutex);
    HealthEntry& h = m_core->tables().health_of(m_url);
    switch (mark) {
    case HealthMark::Heartbeat:
        h.last_heartbeat_ts = t;
        h.heartbeat_state = QStringLiteral("ok");
        break;
    case HealthMark::Ping:
        h.last_ping_ts = t;
        break;
    case HealthMark::Pong:
        h.last_pong_ts = t;
        h.heartbeat_state = QStringLiteral("ok");
        break;
    case HealthMark::None:
        break;
    }
}

void WsLink::frame_done(const FrameResult& result, bool query_reply, int gen)
{
    if (gen != m_generation)
        return;
    m_busy = false;
    apply_health_mark(result.mark);
    for (const auto& service : m_services)
        service->after_frame(*this, result);
    deliver_frame_result(result, m_name, m_core->callback(), m_core->services());
    if (gen != m_generation)
        return; // the callback or the control handler ended the link
    if (m_draining) {
        drain_step();
        return;
    }
    if (m_querying) {
        if (m_awaiting_reply && query_reply) {
            query_done(true);
            return;
        }
        if (m_awaiting_reply && m_query_deadline_hit) {
            query_done(false);
            return;
        }
        if (m_awaiting_reply && !m_pending.isEmpty())
            process_next_frame();
        return;
    }
    if (m_phase == Phase::Receiving)
        loop_iteration();
}

void WsLink::protocol_ping()
{
    if (!m_socket || m_pong_timer.isActive())
        return;
    m_socket->ping();
    m_pong_timer.start(m_core->timings().ms(m_core->settings().ping_timeout));
}

void WsLink::on_pong()
{
    m_pong_timer.stop();
}

}
