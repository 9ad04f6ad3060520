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
    static const QRegularExpression status_code(QStringLiteral("status code:\\s*(\\d{3})"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression http(QStringLiteral("HTTP (\\d{3})"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    QRegularExpressionMatch m = status_code.match(text);
    if (!m.hasMatch())
        m = http.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

double now() { return clock::now_epoch(); }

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
    , core_(core)
    , url_(std::move(url))
    , name_(std::move(name))
    , adapter_(std::move(adapter))
    , kind_(ws_rules::heartbeat_kind(url_))
    , services_(ws_services_for(url_))
{
    for (QTimer* t : {&handshake_timer_, &pong_timer_, &idle_timer_, &wait_timer_, &query_deadline_})
        t->setSingleShot(true);
    connect(&handshake_timer_, &QTimer::timeout, this, &WsLink::on_handshake_timeout);
    connect(&ping_timer_, &QTimer::timeout, this, &WsLink::protocol_ping);
    connect(&pong_timer_, &QTimer::timeout, this, [this] {
        // No pong within the time-out: the link is dead; drop it without a
        // closing handshake (reported as 1006).
        if (socket_) {
            dropped_by_us_ = true;
            socket_->abort();
        }
    });
    connect(&idle_timer_, &QTimer::timeout, this, &WsLink::on_idle_tick);
    connect(&query_deadline_, &QTimer::timeout, this, [this] {
        if (busy_)
            query_deadline_hit_ = true;
        else
            query_done(false);
    });
}

WsLink::~WsLink()
{
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
    }
}

void WsLink::start()
{
    {
        QMutexLocker lock(&core_->tables().mutex);
        core_->tables().tasks[url_] = true;
    }
    begin_round();
}

void WsLink::begin_round()
{
    if (phase_ == Phase::Cancelled || phase_ == Phase::Ended)
        return;
    if (!core_->running()) {
        end_task(ConnectionState::Unconnected);
        return;
    }
    bool on;
    {
        QMutexLocker lock(&core_->tables().mutex);
        on = core_->tables().switch_on(url_);
    }
    if (!on) {
        end_task(ConnectionState::Unconnected);
        return;
    }
    for (const auto& service : services_) {
        if (const auto texts = service->gate_wait(*this)) {
            const std::shared_ptr<WsGate> gate = core_->gate();
            if (!gate) {
                log_warning(texts->unregistered.arg(name_));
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
    const std::shared_ptr<WsGate> gate = core_->gate();
    log_info(texts.waiting.arg(name_));
    phase_ = Phase::GateWait;
    const int gen = generation_;
    auto released = std::make_shared<QMetaObject::Connection>();
    *released = connect(gate.get(), &WsGate::released, this, [this, gen, released] {
        disconnect(*released);
        if (gen != generation_ || phase_ != Phase::GateWait)
            return;
        wait_timer_.stop();
        log_info(QStringLiteral("[%1] 已放行，开始连接 %2").arg(name_, url_));
        after_gate();
    });
    wait_timer_.disconnect();
    const double wait = texts.seconds;
    connect(&wait_timer_, &QTimer::timeout, this, [this, gen, released, timed_out = texts.timed_out, wait] {
        disconnect(*released);
        if (gen != generation_ || phase_ != Phase::GateWait)
            return;
        log_warning(timed_out.arg(name_).arg(wait));
        after_gate();
    });
    wait_timer_.start(core_->timings().ms(wait));
}

void WsLink::after_gate()
{
    log_debug(QStringLiteral("[%1] 连接中...").arg(name_));
    core_->set_state(url_, ConnectionState::Connecting);
    phase_ = Phase::PreStep;
    pre_steps();
}

void WsLink::pre_step_wait(double seconds)
{
    core_->set_state(url_, ConnectionState::Unconnected);
    phase_ = Phase::Backoff;
    wait_then(seconds, &WsLink::begin_round);
}

void WsLink::wait_then(double seconds, void (WsLink::*next)())
{
    const int gen = generation_;
    wait_timer_.disconnect();
    connect(&wait_timer_, &QTimer::timeout, this, [this, gen, next] {
        if (gen == generation_)
            (this->*next)();
    });
    wait_timer_.start(core_->timings().ms(seconds));
}

void WsLink::pre_steps()
{
    for (const auto& service : services_) {
        if (service->lacks_credentials(*this)) {
            pre_step_wait(core_->timings().missing_credential_retry);
            return;
        }
    }
    for (const auto& service : services_) {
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
    open_socket(url_);
}

void WsLink::run_dial_step(std::shared_ptr<WsService> service, WsDialPlan plan)
{
    {
        // Known from now on, so a reload while the step or the opening
        // handshake is still running sees which server this attempt is for.
        QMutexLocker lock(&core_->tables().mutex);
        connect_host_ = plan.host;
    }
    const int gen = generation_;
    QPointer<WsLink> guard(this);
    WsManagerCore* core = core_;
    core_->pool()->start([guard, core, gen, service, plan] {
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
                if (!guard || gen != guard->generation_ || guard->phase_ != Phase::PreStep)
                    return;
                WsLink* self = guard.data();
                if (!service->dial_step_done(*self, plan, result, failure)) {
                    self->pre_step_wait(plan.retry_seconds);
                    return;
                }
                {
                    QMutexLocker lock(&self->core_->tables().mutex);
                    self->connect_host_ = result.host.isEmpty() ? plan.host : result.host;
                }
                self->open_socket(result.dial_url);
            },
            Qt::QueuedConnection);
    });
}

void WsLink::open_socket(const QString& dial_url)
{
    phase_ = Phase::Opening;
    opened_ = false;
    close_frame_seen_ = false;
    dropped_by_us_ = false;
    attempt_done_ = false;
    dialled_url_ = dial_url;
    release_socket();
    socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket_->setMaxAllowedIncomingMessageSize(quint64(kMaxMessageBytes));
    socket_->setMaxAllowedIncomingFrameSize(quint64(kMaxMessageBytes));
    connect(socket_, &QWebSocket::connected, this, &WsLink::on_connected);
    connect(socket_, &QWebSocket::disconnected, this, &WsLink::on_disconnected);
    connect(socket_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &WsLink::on_socket_error);
    // Qt reports 1000 for a link lost without a closing handshake; only a
    // close frame makes its code meaningful.
    connect(socket_, &QWebSocket::aboutToClose, this, [this] {
        if (!dropped_by_us_)
            close_frame_seen_ = true;
    });
    connect(socket_, &QWebSocket::textMessageReceived, this,
            [this](const QString& text) { enqueue_frame(FeedFrame::from_text(text)); });
    connect(socket_, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray& data) { enqueue_frame(FeedFrame::from_bytes(data)); });
    connect(socket_, &QWebSocket::pong, this, &WsLink::on_pong);
    handshake_timer_.start(core_->timings().ms(core_->settings().connection_timeout));
    socket_->open(QUrl(dial_url));
}

void WsLink::release_socket()
{
    handshake_timer_.stop();
    ping_timer_.stop();
    pong_timer_.stop();
    idle_timer_.stop();
    query_deadline_.stop();
    if (!socket_)
        return;
    QWebSocket* socket = socket_;
    socket_ = nullptr;
    socket->disconnect(this);
    if (socket->state() == QAbstractSocket::ConnectedState) {
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(core_->timings().ms(core_->settings().close_timeout), socket, [socket] {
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
    if (opened_ || attempt_done_ || phase_ != Phase::Opening)
        return;
    Failure f;
    f.kind = Failure::Kind::HandshakeTimeout;
    f.type_name = QStringLiteral("TimeoutError");
    f.text = QStringLiteral("timed out during opening handshake");
    attempt_failed(f);
}

void WsLink::on_socket_error(QAbstractSocket::SocketError error)
{
    if (opened_ || attempt_done_ || !socket_)
        return;
    Failure f;
    f.text = socket_->errorString();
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
    if (attempt_done_)
        return;
    Failure f;
    if (!opened_) {
        f.kind = Failure::Kind::Reset;
        f.text = socket_ ? socket_->errorString() : QString();
    } else {
        f.kind = Failure::Kind::Closed;
        if (close_frame_seen_ && socket_) {
            f.close_code = int(socket_->closeCode());
            f.close_reason = socket_->closeReason();
        }
        fail_after_drain(f);
        return;
    }
    attempt_failed(f);
}

void WsLink::fail_after_drain(const Failure& f)
{
    if (draining_ || attempt_done_)
        return;
    draining_ = true;
    drain_flushed_ = false;
    drain_failure_ = f;
    phase_ = Phase::Draining;
    querying_ = false;
    awaiting_reply_ = false;
    for (QTimer* t : {&handshake_timer_, &ping_timer_, &pong_timer_, &idle_timer_, &wait_timer_, &query_deadline_})
        t->stop();
    // Queued so that frames the socket has read but not yet decoded come first.
    const int gen = generation_;
    QTimer::singleShot(0, this, [this, gen] {
        if (gen != generation_)
            return;
        drain_flushed_ = true;
        drain_step();
    });
}

void WsLink::drain_step()
{
    if (!draining_ || busy_ || !drain_flushed_)
        return;
    if (!pending_.isEmpty()) {
        process_next_frame();
        return;
    }
    draining_ = false;
    attempt_failed(drain_failure_);
}

void WsLink::attempt_failed(const Failure& f)
{
    if (attempt_done_)
        return;
    attempt_done_ = true;
    draining_ = false;
    querying_ = false;
    awaiting_reply_ = false;
    pending_.clear();
    busy_ = false;
    ++generation_;  // drop results of frames still being parsed
    release_socket();

    switch (f.kind) {
    case Failure::Kind::Closed:
        log_warning(QStringLiteral("[%1] 连接断开: code=%2, reason=%3").arg(name_).arg(f.close_code).arg(f.close_reason));
        for (const auto& service : services_) {
            if (service->ends_on_close(*this, f.close_code)) {
                {
                    QMutexLocker lock(&core_->tables().mutex);
                    core_->tables().switches[url_] = false;
                }
                cleanup();
                end_task(ConnectionState::Unconnected);
                return;
            }
        }
        break;
    case Failure::Kind::HandshakeTimeout:
        log_warning(QStringLiteral("[%1] 连接超时（握手阶段）: %2，将按重连间隔重试").arg(name_, f.text));
        break;
    case Failure::Kind::Reset:
        log_warning(QStringLiteral("[%1] 连接被重置或拒绝（握手/建连阶段）: %2，将按重连间隔重试").arg(name_, f.text));
        break;
    case Failure::Kind::Network:
        log_warning(QStringLiteral("[%1] 网络错误: %2，将按重连间隔重试").arg(name_, f.text));
        break;
    case Failure::Kind::Other: {
        const QString summary = f.type_name + QStringLiteral(": ") + f.text.left(120);
        const double t = now();
        bool quiet = false;
        {
            QMutexLocker lock(&core_->tables().mutex);
            auto& log = core_->tables().error_log;
            const auto it = log.constFind(url_);
            quiet = it != log.constEnd() && t - it->first < 60.0 && it->second == summary;
            if (!quiet)
                log.insert(url_, qMakePair(t, summary));
        }
        const QString error = f.type_name + QStringLiteral(": ") + f.text;
        if (quiet)
            log_debug(QStringLiteral("[%1] 连接错误（已降噪）: %2").arg(name_, error));
        else if (f.http_status)
            log_warning(QStringLiteral("[%1] 连接错误: %2，将按重连间隔重试").arg(name_, error));
        else
            log_error(QStringLiteral("[%1] 连接错误: %2").arg(name_, error));
        break;
    }
    }
    cleanup();
    for (const auto& service : services_)
        service->connect_result(*this, false);
    after_attempt(f.http_status);
}

void WsLink::after_attempt(int http_status)
{
    if (!core_->running()) {
        end_task(ConnectionState::Disconnected);
        return;
    }
    int n;
    {
        QMutexLocker lock(&core_->tables().mutex);
        WsTables& t = core_->tables();
        if (!t.switch_on(url_)) {
            lock.unlock();
            end_task(ConnectionState::Unconnected);
            return;
        }
        n = t.attempts.value(url_, 0) + 1;
        t.attempts[url_] = n;
    }
    const int limit = core_->settings().max_reconnect_attempts;
    if (limit > 0 && n >= limit) {
        log_warning(QStringLiteral("[%1] 重连失败%2次，暂停").arg(name_).arg(limit));
        {
            QMutexLocker lock(&core_->tables().mutex);
            core_->tables().switches[url_] = false;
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
    log_debug(QStringLiteral("[%1] %2秒后重连(第%3次)").arg(name_).arg(wait).arg(n));
    phase_ = Phase::Backoff;
    wait_then(wait, &WsLink::begin_round);
}

void WsLink::cleanup()
{
    {
        QMutexLocker lock(&core_->tables().mutex);
        WsTables& t = core_->tables();
        t.connections.remove(url_);
        const int n = t.connections.size();
        lock.unlock();
        log_debug(QStringLiteral("[%1] 已从connections字典移除，当前连接数: %2").arg(name_).arg(n));
    }
    for (const auto& service : services_)
        service->cleaned_up(*this);
    QMutexLocker lock(&core_->tables().mutex);
    WsTables& t = core_->tables();
    t.states[url_] = ConnectionState::Disconnected;
    t.health_of(url_).heartbeat_state = QStringLiteral("disconnected");
}

void WsLink::end_task(ConnectionState state)
{
    if (phase_ == Phase::Ended || phase_ == Phase::Cancelled)
        return;
    ++generation_;
    wait_timer_.stop();
    release_socket();
    phase_ = Phase::Ended;
    {
        QMutexLocker lock(&core_->tables().mutex);
        core_->tables().states[url_] = state;
        core_->tables().tasks[url_] = false;
    }
    Q_EMIT task_ended();
}

void WsLink::cancel(std::function<void()> done)
{
    const bool was_ended = phase_ == Phase::Ended || phase_ == Phase::Cancelled;
    ++generation_;
    phase_ = Phase::Cancelled;
    wait_timer_.stop();
    querying_ = false;
    draining_ = false;
    pending_.clear();
    {
        QMutexLocker lock(&core_->tables().mutex);
        core_->tables().tasks[url_] = false;
    }
    QWebSocket* socket = socket_;
    socket_ = nullptr;
    handshake_timer_.stop();
    ping_timer_.stop();
    pong_timer_.stop();
    idle_timer_.stop();
    query_deadline_.stop();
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
        QTimer::singleShot(core_->timings().ms(core_->settings().close_timeout), this, [socket, finish] {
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
    if (attempt_done_ || !socket_)
        return;
    handshake_timer_.stop();
    opened_ = true;
    for (const auto& service : services_)
        service->connect_result(*this, true);
    log_info(QStringLiteral("[%1] 已连接到 %2").arg(name_, without_query(dialled_url_)));
    {
        QMutexLocker lock(&core_->tables().mutex);
        WsTables& t = core_->tables();
        t.attempts[url_] = 0;
        t.connections.insert(url_);
        t.states[url_] = ConnectionState::Connected;
        HealthEntry& h = t.health_of(url_);
        h.source_name = name_;
        h.heartbeat_state = QStringLiteral("connected");
        h.last_message_ts = now();
        if (!connect_host_.isEmpty())
            h.connect_host = connect_host_;
        if (!t.send_queues.contains(url_))
            t.send_queues.insert(url_, {});
    }
    core_->link_connected();
    ping_timer_.start(core_->timings().ms(core_->settings().ping_interval));

    phase_ = Phase::OpenActions;
    open_actions_.clear();
    for (const auto& service : services_)
        service->add_open_actions(*this, open_actions_);
    next_open_action();
}

void WsLink::next_open_action()
{
    if (phase_ != Phase::OpenActions || !socket_)
        return;
    if (open_actions_.isEmpty()) {
        start_receive_loop();
        return;
    }
    const std::function<void()> action = open_actions_.takeFirst();
    action();
}

bool WsLink::send_text(const QString& text, QString* error)
{
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) {
        if (error)
            *error = QStringLiteral("连接未打开");
        return false;
    }
    const qint64 sent = socket_->sendTextMessage(text);
    if (sent < 0 || (sent == 0 && !text.isEmpty())) {
        if (error)
            *error = socket_->errorString();
        return false;
    }
    return true;
}

void WsLink::run_queries(const QString& label, const QStringList& commands, QueryTimes times,
    ReplyTest is_reply, std::function<void()> then)
{
    querying_ = true;
    query_label_ = label;
    query_times_ = times;
    query_reply_test_ = std::move(is_reply);
    query_commands_ = commands;
    query_index_ = 0;
    queries_then_ = std::move(then);
    query_send_next();
}

void WsLink::query_send_next()
{
    if (!socket_ || !querying_)
        return;
    if (query_index_ >= query_commands_.size()) {
        querying_ = false;
        awaiting_reply_ = false;
        const auto then = std::move(queries_then_);
        queries_then_ = nullptr;
        if (then)
            then();
        return;
    }
    const QString command = query_commands_.at(query_index_);
    QString error;
    if (!send_text(command, &error)) {
        log_warning(
            QStringLiteral("[%1] 发送 %2 查询指令失败(%3): %4").arg(name_, query_label_, command, error));
        query_done_after_send_failure();
        return;
    }
    log_info(QStringLiteral("[%1] 已发送 %2 查询指令: %3").arg(name_, query_label_, command));
    awaiting_reply_ = true;
    query_deadline_hit_ = false;
    query_deadline_.start(core_->timings().ms(query_times_.deadline));
    if (!busy_ && !pending_.isEmpty())
        process_next_frame();
}

void WsLink::query_done_after_send_failure()
{
    ++query_index_;
    stagger_then_next();
}

void WsLink::stagger_then_next()
{
    if (query_index_ >= query_commands_.size()) {
        query_send_next();
        return;
    }
    wait_then(query_times_.stagger, &WsLink::query_send_next);
}

void WsLink::query_done(bool replied)
{
    if (!awaiting_reply_)
        return;
    awaiting_reply_ = false;
    query_deadline_.stop();
    if (!replied)
        log_warning(QStringLiteral("[%1] 查询指令 '%2' 在等待业务回包时超时（%3s），继续下一条")
                        .arg(name_, query_commands_.value(query_index_))
                        .arg(query_times_.deadline));
    ++query_index_;
    stagger_then_next();
}

void WsLink::fetch_backlog(BacklogFetch fetch)
{
    const int gen = generation_;
    QPointer<WsLink> guard(this);
    WsManagerCore* core = core_;
    auto adapter = adapter_;
    const QString url = url_;
    const QString name = name_;
    core_->pool()->start([guard, core, gen, fetch, adapter, url, name] {
        ParsedDataList records;
        try {
            records = fetch(*adapter, url, name);
        } catch (const std::exception& e) {
            log_debug(QStringLiteral("[%1] 启动补拉失败（可忽略）: %2").arg(name, QString::fromUtf8(e.what())));
        }
        QMetaObject::invokeMethod(
            core,
            [guard, gen, records] {
                if (!guard || gen != guard->generation_)
                    return;
                WsLink* self = guard.data();
                for (ParsedData record : records) {
                    if (record.isEmpty())
                        continue;
                    record.insert(control_keys::kSuppressTts, true);
                    try {
                        dispatch_parsed_message(record, source_key_of(record, self->name_), self->core_->callback(),
                                                self->core_->services());
                    } catch (const std::exception& e) {
                        log_exception(QStringLiteral("[%1] 处理消息时出错: %2").arg(self->name_, QString::fromUtf8(e.what())));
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
    phase_ = Phase::Receiving;
    loop_iteration();
}

void WsLink::loop_iteration()
{
    if (phase_ != Phase::Receiving || !socket_)
        return;
    bool on;
    bool running = core_->running();
    {
        QMutexLocker lock(&core_->tables().mutex);
        on = core_->tables().switch_on(url_);
    }
    if (!running || !on) {
        if (!on)
            log_info(QStringLiteral("[%1] 数据源已禁用，主动断开连接").arg(name_));
        attempt_done_ = true;
        ++generation_;
        pending_.clear();
        busy_ = false;
        cleanup();
        release_socket();
        end_task(running ? ConnectionState::Unconnected : ConnectionState::Disconnected);
        return;
    }
    drain_send_queue();
    if (busy_)
        return;
    if (!pending_.isEmpty()) {
        process_next_frame();
        return;
    }
    idle_timer_.start(core_->timings().ms(core_->timings().idle_tick));
}

void WsLink::on_idle_tick()
{
    if (phase_ != Phase::Receiving || busy_)
        return;
    check_heartbeat();
    loop_iteration();
}

void WsLink::drain_send_queue()
{
    while (true) {
        QString text;
        {
            QMutexLocker lock(&core_->tables().mutex);
            auto it = core_->tables().send_queues.find(url_);
            if (it == core_->tables().send_queues.end() || it->isEmpty())
                return;
            text = it->dequeue();
        }
        QString error;
        if (send_text(text, &error))
            log_info(QStringLiteral("[%1] 已发送消息: %2...").arg(name_, text.left(100)));
        else
            log_error(QStringLiteral("[%1] 发送消息失败: %2").arg(name_, error));
    }
}

void WsLink::check_heartbeat()
{
    const double t = now();
    const double scale = core_->timings().scale;
    {
        QMutexLocker lock(&core_->tables().mutex);
        HealthEntry& h = core_->tables().health_of(url_);
        if (h.timeout_seconds <= 0 || h.last_heartbeat_ts <= 0 || t - h.last_heartbeat_ts <= h.timeout_seconds * scale)
            return;
        h.heartbeat_state = QStringLiteral("timeout");
        ++h.timeout_count;
        if (kind_.auto_ping.isEmpty())
            return;
        const double gap = std::max(10, h.timeout_seconds / 2) * scale;
        if (t - h.last_auto_ping_ts < gap)
            return;
    }
    QString error;
    if (send_text(kind_.auto_ping, &error)) {
        {
            QMutexLocker lock(&core_->tables().mutex);
            HealthEntry& h = core_->tables().health_of(url_);
            h.last_ping_ts = t;
            h.last_auto_ping_ts = t;
            ++h.auto_ping_count;
        }
        log_info(QStringLiteral("[%1] 心跳超时，已自动发送 ping").arg(name_));
    } else {
        log_warning(QStringLiteral("[%1] 心跳超时后发送 ping 失败: %2").arg(name_, error));
    }
}

void WsLink::enqueue_frame(const FeedFrame& frame)
{
    pending_.enqueue(frame);
    if (busy_ || draining_)
        return;
    if (phase_ == Phase::Receiving) {
        idle_timer_.stop();
        loop_iteration();
    } else if (querying_ && awaiting_reply_) {
        process_next_frame();
    }
}

void WsLink::process_next_frame()
{
    if (pending_.isEmpty() || busy_)
        return;
    FeedFrame frame = pending_.dequeue();
    busy_ = true;
    {
        QMutexLocker lock(&core_->tables().mutex);
        HealthEntry& h = core_->tables().health_of(url_);
        if (h.source_name.isEmpty())
            h.source_name = name_;
        h.last_message_ts = now();
    }
    const bool query_mode = querying_;
    if (query_mode) {
        // During the queries every frame is handled as text.
        if (frame.binary)
            frame = FeedFrame::from_text(QString::fromUtf8(frame.bytes));
    } else {
        log_debug(QStringLiteral("[%1] 收到消息，长度: %2").arg(name_).arg(frame.length()));
    }
    const int gen = generation_;
    QPointer<WsLink> guard(this);
    WsManagerCore* core = core_;
    auto adapter = adapter_;
    const WsConfigAccess access = core_->access();
    const FrameServices services = core_->services();
    const QString url = url_;
    const QString name = name_;
    const ReplyTest is_reply = query_mode ? query_reply_test_ : ReplyTest();
    core_->pool()->start([guard, core, gen, adapter, access, services, url, name, frame, is_reply] {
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
    QMutexLocker lock(&core_->tables().mutex);
    HealthEntry& h = core_->tables().health_of(url_);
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
    if (gen != generation_)
        return;
    busy_ = false;
    apply_health_mark(result.mark);
    for (const auto& service : services_)
        service->after_frame(*this, result);
    deliver_frame_result(result, name_, core_->callback(), core_->services());
    if (gen != generation_)
        return;  // the callback or the control handler ended the link
    if (draining_) {
        drain_step();
        return;
    }
    if (querying_) {
        if (awaiting_reply_ && query_reply) {
            query_done(true);
            return;
        }
        if (awaiting_reply_ && query_deadline_hit_) {
            query_done(false);
            return;
        }
        if (awaiting_reply_ && !pending_.isEmpty())
            process_next_frame();
        return;
    }
    if (phase_ == Phase::Receiving)
        loop_iteration();
}

void WsLink::protocol_ping()
{
    if (!socket_ || pong_timer_.isActive())
        return;
    socket_->ping();
    pong_timer_.start(core_->timings().ms(core_->settings().ping_timeout));
}

void WsLink::on_pong() { pong_timer_.stop(); }

}
