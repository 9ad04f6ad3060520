// How a failed attempt is classified and logged, the drain of frames the
// peer sent before it went, and the back-off before the next round.

#include "data_sources/ws_link.h"

#include "base/clock.h"
#include "base/logger.h"

#include <QMutexLocker>
#include <QRegularExpression>
#include <QWebSocket>

#include <algorithm>

namespace velmora {

namespace {

// The HTTP status of a refused upgrade, from the client's error text.
int handshake_status(const QString& text)
{
    // Both patterns are static, so each is built once. The "status code:" wording is tried first,
    // and "HTTP nnn" only when that finds nothing.
    static const QRegularExpression status_code(
        QStringLiteral("status code:\\s*(\\d{3})"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression http(
        QStringLiteral("HTTP (\\d{3})"), QRegularExpression::UseUnicodePropertiesOption);
    QRegularExpressionMatch m = status_code.match(text);
    if (!m.hasMatch())
        m = http.match(text);
    // Zero stands for no status found, and callers test it as false. Text with "status code: 429"
    // gives 429, which later selects the longest back-off in after_attempt.
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

}

// Counts only while the attempt is still opening. A timer event that arrives after the open, or
// after another failure, must not fail the link again.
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

// Handles errors before the open only. Once the link is open, on_disconnected reports the end, so
// that received frames can be drained first.
void WsLink::on_socket_error(QAbstractSocket::SocketError error)
{
    if (m_opened || m_attempt_done || !m_socket)
        return;
    Failure f;
    f.text = m_socket->errorString();
    f.http_status = handshake_status(f.text);
    // A status in the text outranks the socket's error code, because after_attempt needs the
    // number to choose the wait.
    if (f.http_status) {
        f.kind = Failure::Kind::Other;
        f.type_name = QStringLiteral("InvalidStatus");
    } else {
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            // The error code alone does not settle this case: without "refused" in the text, the
            // failure is logged as a bad handshake instead of a reset.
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

// Before the open a disconnect is a failed attempt and ends at once. After it, frames may still be
// waiting, so the failure goes through the drain.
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

// Parks the failure until the frames already received have been handled. From here enqueue_frame
// only queues, and drain_step decides when the attempt really ends.
void WsLink::fail_after_drain(const Failure& f)
{
    if (m_draining || m_attempt_done)
        return;
    m_draining = true;
    m_drain_flushed = false;
    m_drain_failure = f;
    m_phase = Phase::Draining;
    // With query mode off, the remaining frames are parsed as ordinary messages and are no longer
    // tested as replies.
    m_querying = false;
    m_awaiting_reply = false;
    for (QTimer* t :
        { &m_handshake_timer, &m_ping_timer, &m_pong_timer, &m_idle_timer, &m_wait_timer, &m_query_deadline })
        t->stop();
    // Queued so that frames the socket has read but not yet decoded come first.
    const int gen = m_generation;
    QTimer::singleShot(0, this, [this, gen] {
        // The attempt may have ended before this queued call runs. The changed generation then
        // stops it from touching a newer attempt.
        if (gen != m_generation)
            return;
        m_drain_flushed = true;
        drain_step();
    });
}

// Handles one frame per call; frame_done calls back here after each. With two frames pending it
// runs three times, and the third finds the queue empty and reports the stored failure. While a
// frame is being parsed it returns, since frame_done will call again.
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

// The single exit for a failed attempt: it resets the state, logs by kind, tells the services,
// then hands over to after_attempt.
void WsLink::attempt_failed(const Failure& f)
{
    if (m_attempt_done)
        return;
    // Set before the socket is released, so a disconnect raised during the release is ignored by
    // on_disconnected.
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
            // A service may declare this close code final. The switch is then turned off and the
            // task ends here, with no back-off and no connect_result call. The inner block frees
            // the lock before cleanup runs.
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
    case Failure::Kind::Silent:
        log_warning(QStringLiteral(
            "[%1] 连续%2秒未收到任何业务消息（心跳周期%3秒的%4倍），断开连接，将按重连间隔重试")
                        .arg(m_name)
                        .arg(f.silent_seconds)
                        .arg(f.silent_seconds / kSilentHeartbeatPeriods)
                        .arg(kSilentHeartbeatPeriods));
        break;
    case Failure::Kind::Other: {
        const QString summary = f.type_name + QStringLiteral(": ") + f.text.left(120);
        const double t = clock::now_epoch();
        bool quiet = false;
        {
            QMutexLocker lock(&m_core->tables().mutex);
            auto& log = m_core->tables().error_log;
            const auto it = log.constFind(m_url);
            // The same summary for the same URL within 60 seconds goes to the debug log. A quiet
            // repeat does not renew the stored time, so an error recurring every 30 seconds is
            // logged loudly at 0, quietly at 30 and loudly again at 60.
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

// Decides between stopping, pausing and another round. The running flag is tested first, so a
// shutdown ends as Disconnected even if the switch is off too.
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
            // Unlocked by hand so that end_task does not run with the table lock held.
            lock.unlock();
            end_task(ConnectionState::Unconnected);
            return;
        }
        n = t.attempts.value(m_url, 0) + 1;
        t.attempts[m_url] = n;
    }
    const int limit = m_core->settings().max_reconnect_attempts;
    // A limit of zero or less means no limit. With a limit of 5, the fifth counted failure turns
    // the switch off and goes to begin_round without a wait.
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
    // The wait grows with the attempt number up to a cap. For 429 it is 90 seconds at n = 1 and
    // 300 from n = 8; for 503 and 521 it is 45 at first and 120 from n = 6; otherwise it is 2, 4,
    // 6 and so on, up to 30 from n = 15.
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

}
