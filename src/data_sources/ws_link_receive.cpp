// The receive loop: queued outgoing messages, frames parsed on a worker and
// handed on in order, and the heartbeat watch with the protocol ping.

#include "data_sources/ws_link.h"

#include "base/clock.h"
#include "base/logger.h"

#include <QMutexLocker>
#include <QThreadPool>
#include <QWebSocket>

#include <algorithm>

namespace velmora {

// Returns false with the reason in error, which may be null when the caller does not need it.
bool WsLink::send_text(const QString& text, QString* error)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        if (error)
            *error = QStringLiteral("连接未打开");
        return false;
    }
    const qint64 sent = m_socket->sendTextMessage(text);
    // Zero bytes sent is a failure only for non-empty text.
    if (sent < 0 || (sent == 0 && !text.isEmpty())) {
        if (error)
            *error = m_socket->errorString();
        return false;
    }
    return true;
}

void WsLink::start_receive_loop()
{
    m_phase = Phase::Receiving;
    loop_iteration();
}

// One pass of the loop: check for a stop, send what is queued, then start one frame or the idle
// timer. It never blocks; frame_done, enqueue_frame and on_idle_tick each start the next pass.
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
        // A deliberate stop bypasses attempt_failed, so it adds no failed attempt and no back-off.
        // The flag is set before the socket is released, to keep on_disconnected from reporting a
        // failure.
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
    // frame_done will start the next pass once the current frame is finished.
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
    // False means the attempt has just been failed for silence and its socket released, so the
    // loop must not continue.
    if (check_heartbeat())
        loop_iteration();
}

// The lock covers only the removal of one message and is free during the send, so other threads
// can add to the queue meanwhile. The queue is looked up again each time because an iterator must
// not outlive the lock.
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

// Watches two limits: a long silence of the service fails the attempt, while a late heartbeat only
// marks the entry and may send a ping. Returns false only in the first case. A timeout of zero
// turns both off.
bool WsLink::check_heartbeat()
{
    const double t = clock::now_epoch();
    const double scale = m_core->timings().scale;
    {
        QMutexLocker lock(&m_core->tables().mutex);
        HealthEntry& h = m_core->tables().health_of(m_url);
        // A peer that answers protocol pings but sends nothing of its service
        // would otherwise look healthy for good: protocol pongs never reach
        // last_message_ts, which the open and every service frame set.
        const int silent_limit = kSilentHeartbeatPeriods * h.timeout_seconds;
        if (h.timeout_seconds > 0 && t - h.last_message_ts > silent_limit * scale) {
            ++h.silence_count;
            // Released first because attempt_failed goes on to take the same lock.
            lock.unlock();
            Failure f;
            f.kind = Failure::Kind::Silent;
            f.silent_seconds = silent_limit;
            attempt_failed(f);
            return false;
        }
        // A link that has never had a heartbeat is not counted as late; only the silence limit
        // applies to it.
        if (h.timeout_seconds <= 0 || h.last_heartbeat_ts <= 0
            || t - h.last_heartbeat_ts <= h.timeout_seconds * scale)
            return true;
        h.heartbeat_state = QStringLiteral("timeout");
        ++h.timeout_count;
        if (m_kind.auto_ping.isEmpty())
            return true;
        // Spaces the automatic pings by half the timeout, but at least 10 seconds: a timeout of 60
        // gives 30, and one of 15 gives 10.
        const double gap = std::max(10, h.timeout_seconds / 2) * scale;
        if (t - h.last_auto_ping_ts < gap)
            return true;
    }
    QString error;
    if (send_text(m_kind.auto_ping, &error)) {
        {
            QMutexLocker lock(&m_core->tables().mutex);
            // The entry is fetched again, since the earlier reference was only valid under the
            // first lock. The ping time is stored only after a successful send, so a failed one
            // can be retried on the next tick.
            HealthEntry& h = m_core->tables().health_of(m_url);
            h.last_ping_ts = t;
            h.last_auto_ping_ts = t;
            ++h.auto_ping_count;
        }
        log_info(QStringLiteral("[%1] 心跳超时，已自动发送 ping").arg(m_name));
    } else {
        log_warning(QStringLiteral("[%1] 心跳超时后发送 ping 失败: %2").arg(m_name, error));
    }
    return true;
}

// A frame is always queued first. It starts work at once only in the receive loop or while a query
// awaits its reply; otherwise it waits for frame_done, the drain, the next query or the start of
// the loop.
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

// Takes one frame to a pool thread. The busy flag allows one at a time, which keeps results in
// arrival order.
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
        // Counted on arrival at the parser, so even a frame that fails to parse ends the silence.
        h.last_message_ts = clock::now_epoch();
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
            // The reply test runs before the parsing, so a later parse error does not lose a
            // recognised reply.
            if (is_reply)
                reply = is_reply(frame.text, *adapter);
            const FrameContext ctx = access.frame_context(url, name, adapter->manager_source_type());
            result = process_frame(frame, *adapter, ctx, services);
        } catch (const std::exception& e) {
            log_exception(QStringLiteral("[%1] 处理消息时出错: %2").arg(name, QString::fromUtf8(e.what())));
        }
        // Posted after an exception as well; without it the busy flag would stay set and the loop
        // would stall.
        QMetaObject::invokeMethod(
            core,
            [guard, gen, result, reply] {
                if (guard)
                    guard->frame_done(result, reply, gen);
            },
            Qt::QueuedConnection);
    });
}

// Called from frame_done. Of these marks, only Heartbeat moves the time that check_heartbeat
// measures lateness from.
void WsLink::apply_health_mark(HealthMark mark)
{
    if (mark == HealthMark::None)
        return;
    const double t = clock::now_epoch();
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
    // A stale result must leave the busy flag alone, as it may belong to a frame of the newer
    // attempt.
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
        // The deadline passed while this frame was being parsed. The frame had its chance to be
        // the reply, and only now is the command given up.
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
    // While a pong is outstanding no new ping is sent, as that would restart the timer and
    // postpone the timeout.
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
