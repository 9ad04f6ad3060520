#include "data_sources/websocket_manager.h"

#include "config/catalogue.h"
#include "config/config.h"
#include "data_sources/ws_link.h"
#include "data_sources/ws_url_rules.h"
#include "utils/base/clock.h"
#include "utils/base/logger.h"
#include "config/nerith_endpoint.h"
#include "utils/base/pycompat.h"

#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace velmora {

namespace {

// Python's text of a list of texts: ['a', 'b'].
QString list_text(const QStringList& items)
{
    QStringList quoted;
    for (const QString& item : items)
        quoted << py::repr_string(item);
    return QStringLiteral("[") + quoted.join(QStringLiteral(", ")) + QStringLiteral("]");
}

// Nerith URLs the status may show: those configured or running, else the
// aggregate link alone. Callers hold the tables' lock.
QSet<QString> nerith_keep_set(const WsTables& t)
{
    QSet<QString> keep;
    for (const QString& url : t.switches.keys())
        if (ws_rules::is_nerith(url))
            keep.insert(url);
    for (const QString& url : t.tasks.keys())
        if (ws_rules::is_nerith(url))
            keep.insert(url);
    if (keep.isEmpty())
        keep.insert(ws_rules::nerith_project_all_url());
    return keep;
}

void prune_nerith(WsTables& t)
{
    const QSet<QString> keep = nerith_keep_set(t);
    const auto orphan = [&keep](const QString& url) { return ws_rules::is_nerith(url) && !keep.contains(url); };
    for (const QString& url : t.states.keys())
        if (orphan(url))
            t.states.remove(url);
    for (const QString& url : t.health.keys())
        if (orphan(url))
            t.health.remove(url);
    for (const QString& url : t.attempts.keys())
        if (orphan(url))
            t.attempts.remove(url);
    for (const QString& url : t.error_log.keys())
        if (orphan(url))
            t.error_log.remove(url);
    for (const QString& url : t.connections.values())
        if (orphan(url))
            t.connections.remove(url);
}

}

// ---------------------------------------------------------------------------
// Core, on "WebSocketThread"

WsManagerCore::WsManagerCore(MessageCallback callback, Config& config, FeedTimings timings, WsHooks hooks,
                             FrameServices services, std::shared_ptr<WsTables> tables)
    : callback_(std::move(callback)), access_(config), timings_(timings), hooks_(std::move(hooks)),
      services_(std::move(services)), tables_(std::move(tables)), pool_(new QThreadPool(this))
{
    settings_ = access_.connection_settings();
    const WsHooks builtin = builtin_ws_hooks(config);
    if (!hooks_.nerith_prepare)
        hooks_.nerith_prepare = builtin.nerith_prepare;
    if (!hooks_.vedad_open_frames)
        hooks_.vedad_open_frames = builtin.vedad_open_frames;
    if (!hooks_.vedad_control)
        hooks_.vedad_control = builtin.vedad_control;
    if (!hooks_.vedad_cleanup)
        hooks_.vedad_cleanup = builtin.vedad_cleanup;
    if (!hooks_.open_fetch)
        hooks_.open_fetch = builtin.open_fetch;
    if (!hooks_.p2pquake_history)
        hooks_.p2pquake_history = builtin.p2pquake_history;
    // Members left empty by the owner get the real shared rules.
    const FrameServices real = FrameServices::defaults(config);
    if (!services_.limit_bulk)
        services_.limit_bulk = real.limit_bulk;
    if (!services_.validity_remaining)
        services_.validity_remaining = real.validity_remaining;
    pool_->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
}

WsManagerCore::~WsManagerCore() = default;

bool WsManagerCore::running() const
{
    QMutexLocker lock(&tables_->mutex);
    return tables_->running;
}

void WsManagerCore::set_state(const QString& url, ConnectionState state)
{
    QMutexLocker lock(&tables_->mutex);
    tables_->states[url] = state;
}

void WsManagerCore::prune_nerith_keys()
{
    QMutexLocker lock(&tables_->mutex);
    prune_nerith(*tables_);
}

// Any fresh connection is a moment to drop Nerith entries no URL uses any more.
void WsManagerCore::link_connected()
{
    prune_nerith_keys();
}

std::shared_ptr<BaseAdapter> WsManagerCore::make_adapter(const QString& url)
{
    return ws_rules::create_ws_adapter(url, access_.custom_data_source_url());
}

WsLink* WsManagerCore::create_link(const QString& url, const QString& name, std::shared_ptr<BaseAdapter> adapter)
{
    if (WsLink* old = links_.value(url))
        old->deleteLater();
    auto* link = new WsLink(this, url, name, std::move(adapter));
    links_[url] = link;
    // A link keeps at most one task in the pool (a parse, a token exchange or a
    // fetch); a thread for each, plus one for the start-up history, means a slow
    // task on one link never waits behind another link's.
    const int wanted = int(links_.size()) + 1;
    if (pool_->maxThreadCount() < wanted)
        pool_->setMaxThreadCount(wanted);
    link->start();
    return link;
}

void WsManagerCore::start_all_connections()
{
    const QStringList desired = access_.collect_desired_ws_urls();
    {
        QMutexLocker lock(&tables_->mutex);
        tables_->nerith_mode = normalize_nerith_endpoint_mode(access_.nerith_endpoint_mode());
        for (const QString& url : desired)
            tables_->switches[url] = true;
    }
    if (desired.isEmpty()) {
        log_warning(QStringLiteral("ws_urls为空，没有可连接的数据源！"));
        log_warning(QStringLiteral("config.ws_urls = %1").arg(list_text(access_.ws_urls())));
        QStringList ws_keys;
        for (const QString& key : access_.enabled_sources().keys())
            if (key.startsWith(QLatin1String("ws://")) || key.startsWith(QLatin1String("wss://")))
                ws_keys << key;
        log_warning(QStringLiteral("config.enabled_sources中包含的WebSocket URL: %1").arg(list_text(ws_keys)));
    } else {
        log_info(QStringLiteral("准备连接%1个数据源: %2").arg(desired.size()).arg(list_text(desired)));
    }
    stage_urls_.clear();
    for (const QString& url : desired)
        stage_urls_[ws_rules::startup_group(url)] << url;
    stage_names_.clear();
    for (const QString& stage : ws_rules::startup_stage_order())
        if (!stage_urls_.value(stage).isEmpty())
            stage_names_ << stage;
    stagger_ = access_.startup_stagger_seconds();
    created_ = 0;
    run_stage(0);
}

void WsManagerCore::run_stage(int stage_index)
{
    if (!running())
        return;
    if (stage_index >= stage_names_.size()) {
        finish_startup();
        return;
    }
    const QString stage = stage_names_.at(stage_index);
    QStringList& urls = stage_urls_[stage];

    const auto begin = [this, stage_index, stage, &urls] {
        if (!running())
            return;
        log_info(QStringLiteral("启动阶段[%1]，准备创建 %2 个连接任务").arg(stage).arg(urls.size()) +
                 (stagger_ > 0 ? QStringLiteral("（相邻任务间隔 %1s）").arg(py::float_repr(stagger_)) : QStringLiteral("（同时发起）")));
        if (stage == QLatin1String("wolfx")) {
            std::stable_sort(urls.begin(), urls.end(), [](const QString& a, const QString& b) {
                const auto rank = [](const QString& u) {
                    return ws_rules::is_wolfx_all_eew(u) ? 0 : ws_rules::is_wolfx_cwa_eew(u) ? 1 : 2;
                };
                if (rank(a) != rank(b))
                    return rank(a) < rank(b);
                return rank(a) == 2 && a < b;
            });
            gate_ = std::make_shared<WsGate>();
            const bool has_all = std::any_of(urls.begin(), urls.end(), ws_rules::is_wolfx_all_eew);
            if (!has_all) {
                gate_->set();
                log_debug(QStringLiteral("Wolfx 阶段未启用 all_eew，已放行 cwa_eew 首轮查询等待"));
            }
        }
        run_stage_url(stage_index, 0, false);
    };

    const bool p2p_first = stage == QLatin1String("p2pquake") && hooks_.p2pquake_history &&
                           std::any_of(urls.begin(), urls.end(), ws_rules::is_p2pquake_wss);
    if (!p2p_first) {
        begin();
        return;
    }
    auto history = hooks_.p2pquake_history;
    auto callback = callback_;
    pool_->start([this, history, callback, begin] {
        try {
            history(callback);
        } catch (const std::exception& e) {
            log_debug(QStringLiteral("P2PQuake 历史补拉失败（可忽略）: %1").arg(QString::fromUtf8(e.what())));
        }
        QMetaObject::invokeMethod(this, begin, Qt::QueuedConnection);
    });
}

void WsManagerCore::run_stage_url(int stage_index, int url_index, bool /*pause_first*/)
{
    if (!running())
        return;
    const QString stage = stage_names_.at(stage_index);
    const QStringList urls = stage_urls_.value(stage);
    if (url_index >= urls.size()) {
        // Let the tasks just created take their first step before the next stage.
        QTimer::singleShot(0, this, [this, stage_index] { run_stage(stage_index + 1); });
        return;
    }
    const QString url = urls.at(url_index);
    if (links_.value(url) && !links_.value(url)->ended()) {
        // A reload during start-up already started it.
        run_stage_url(stage_index, url_index + 1, false);
        return;
    }
    std::shared_ptr<BaseAdapter> adapter = make_adapter(url);
    if (!adapter) {
        log_debug(QStringLiteral("跳过无适配器的数据源: %1").arg(url));
        run_stage_url(stage_index, url_index + 1, false);
        return;
    }
    const auto create = [this, stage_index, url_index, stage, url, adapter] {
        if (!running())
            return;
        const QString name = access_.source_name(url);
        log_debug(QStringLiteral("创建连接任务[%1]: %2 -> %3").arg(stage, url, name));
        create_link(url, name, adapter);
        ++created_;
        run_stage_url(stage_index, url_index + 1, false);
    };
    if (created_ > 0 && stagger_ > 0)
        QTimer::singleShot(timings_.ms(stagger_), this, create);
    else
        create();
}

void WsManagerCore::finish_startup()
{
    log_info(QStringLiteral("已创建%1个连接任务，按序异步建连中...").arg(created_));
}

void WsManagerCore::reload_connections()
{
    if (!running()) {
        log_warning(QStringLiteral("WebSocket 管理器未运行，无法热重载连接"));
        return;
    }
    ++pending_reloads_;
    if (!reloading_)
        reload_step();
}

void WsManagerCore::reload_step()
{
    if (pending_reloads_ == 0 || !running()) {
        reloading_ = false;
        pending_reloads_ = 0;
        return;
    }
    --pending_reloads_;
    reloading_ = true;

    const QString mode = normalize_nerith_endpoint_mode(access_.nerith_endpoint_mode());
    set_nerith_endpoint_mode(mode);
    const QString active_host = nerith_active_host(mode);
    {
        QMutexLocker lock(&tables_->mutex);
        tables_->nerith_mode = mode;
    }
    const QStringList desired = access_.collect_desired_ws_urls();
    QSet<QString> forced;
    {
        QMutexLocker lock(&tables_->mutex);
        for (const QString& url : tables_->switches.keys())
            tables_->switches[url] = desired.contains(url);
        for (const QString& url : desired)
            tables_->switches[url] = true;
        for (const QString& url : desired) {
            const QPointer<WsLink> link = links_.value(url);
            if (!link || !ws_rules::is_nerith(url))
                continue;
            // The link's own attempt host: the health entry learns it only once
            // connected, and an attempt still opening would otherwise be kept.
            QString host = link->attempt_host();
            if (host.isEmpty())
                host = tables_->health.value(url).connect_host;
            if ((!host.isEmpty() && host != active_host) ||
                (host.isEmpty() && active_host != nerith_api_host_primary()))
                forced.insert(url);
        }
    }
    QStringList to_stop;
    for (auto it = links_.constBegin(); it != links_.constEnd(); ++it)
        if (it.value() && (!desired.contains(it.key()) || forced.contains(it.key())))
            to_stop << it.key();
    hot_stop_next(to_stop, forced, active_host, desired, [this, desired] {
        prune_nerith_keys();
        hot_start(desired);
        reloading_ = false;
        if (pending_reloads_ > 0)
            reload_step();
    });
}

void WsManagerCore::hot_stop_next(QStringList urls, QSet<QString> forced, QString active_host, QStringList desired,
                                  std::function<void()> then)
{
    if (urls.isEmpty() || !running()) {
        then();
        return;
    }
    const QString url = urls.takeFirst();
    QPointer<WsLink> link = links_.value(url);
    if (!link) {
        links_.remove(url);
        hot_stop_next(urls, forced, active_host, desired, then);
        return;
    }
    {
        QMutexLocker lock(&tables_->mutex);
        tables_->switches[url] = false;
    }
    const QString name = link->name();
    link->cancel([this, link, url, name, urls, forced, active_host, desired, then] {
        links_.remove(url);
        if (link) {
            link->cleanup();
            link->deleteLater();
        }
        if (forced.contains(url))
            log_info(QStringLiteral("已按 Nerith 服务器选择重启 WebSocket: %1 → %2").arg(name, active_host));
        else
            log_info(QStringLiteral("已热停止 WebSocket: %1 (%2)").arg(name, url));
        hot_stop_next(urls, forced, active_host, desired, then);
    });
}

void WsManagerCore::hot_start(const QStringList& desired)
{
    struct Entry
    {
        QString url;
        std::shared_ptr<BaseAdapter> adapter;
        int rank;
    };
    QList<Entry> start;
    for (const QString& url : desired) {
        QPointer<WsLink> link = links_.value(url);
        if (link && !link->ended())
            continue;
        std::shared_ptr<BaseAdapter> adapter = make_adapter(url);
        if (!adapter) {
            log_debug(QStringLiteral("热重载跳过无适配器的数据源: %1").arg(url));
            continue;
        }
        start << Entry{url, adapter, ws_rules::reload_rank(ws_rules::startup_group(url))};
    }
    std::stable_sort(start.begin(), start.end(), [](const Entry& a, const Entry& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        const bool a_all = ws_rules::is_wolfx_all_eew(a.url);
        const bool b_all = ws_rules::is_wolfx_all_eew(b.url);
        if (a_all != b_all)
            return a_all;
        return a.url < b.url;
    });
    const bool any_wolfx = std::any_of(start.begin(), start.end(), [](const Entry& e) { return ws_rules::is_wolfx_url(e.url); });
    if (any_wolfx) {
        gate_ = std::make_shared<WsGate>();
        QString all_url;
        for (const QString& url : desired)
            if (ws_rules::is_wolfx_all_eew(url))
                all_url = url;
        const bool all_starting = std::any_of(start.begin(), start.end(), [](const Entry& e) {
            return ws_rules::is_wolfx_all_eew(e.url);
        });
        if (all_url.isEmpty()) {
            gate_->set();
            log_debug(QStringLiteral("热重载 Wolfx：未启用 all_eew，已放行 cwa_eew"));
        } else if (!all_starting && links_.value(all_url) && !links_.value(all_url)->ended()) {
            gate_->set();
            log_debug(QStringLiteral("热重载 Wolfx：all_eew 已在运行，已放行 cwa_eew"));
        }
    }
    for (const Entry& e : start) {
        {
            QMutexLocker lock(&tables_->mutex);
            tables_->switches[e.url] = true;
            tables_->attempts[e.url] = 0;
        }
        const QString name = access_.source_name(e.url);
        create_link(e.url, name, e.adapter);
        log_info(QStringLiteral("已热启动 WebSocket: %1 (%2)").arg(name, e.url));
    }
}

void WsManagerCore::stop_all(std::function<void()> done)
{
    {
        QMutexLocker lock(&tables_->mutex);
        if (!tables_->running || stopping_) {
            lock.unlock();
            if (done)
                done();
            return;
        }
        tables_->running = false;
    }
    stopping_ = true;
    log_info(QStringLiteral("正在停止所有 WebSocket 连接..."));
    QList<QPointer<WsLink>> links;
    for (const QPointer<WsLink>& link : links_)
        if (link)
            links << link;
    auto remaining = std::make_shared<int>(links.size());
    auto finish = [this, done] {
        for (const QPointer<WsLink>& link : links_)
            if (link)
                link->deleteLater();
        links_.clear();
        {
            QMutexLocker lock(&tables_->mutex);
            tables_->tasks.clear();
            tables_->connections.clear();
        }
        log_info(QStringLiteral("所有 WebSocket 连接已停止"));
        if (done)
            done();
        QThread::currentThread()->quit();
    };
    if (links.isEmpty()) {
        finish();
        return;
    }
    for (const QPointer<WsLink>& link : links) {
        link->cancel([remaining, finish] {
            if (--*remaining == 0)
                finish();
        });
    }
}

// ---------------------------------------------------------------------------
// Facade, on the owner's thread

WebSocketManager::WebSocketManager(MessageCallback message_callback, Config& config, FeedTimings timings,
                                   WsHooks hooks, FrameServices services, QObject* parent)
    : QObject(parent), tables_(std::make_shared<WsTables>())
{
    tables_->time_scale = timings.scale;
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("WebSocketThread"));
    core_ = new WsManagerCore(std::move(message_callback), config, timings, std::move(hooks), std::move(services),
                              tables_);
    core_->moveToThread(thread_);
}

WebSocketManager::~WebSocketManager()
{
    if (thread_->isRunning()) {
        stop_all(1000);
        thread_->wait(1000);
    }
    if (thread_->isRunning())
        return;  // a thread still busy is left to end with the process
    delete core_;
    delete thread_;
}

void WebSocketManager::start_all_connections()
{
    if (started_)
        return;
    started_ = true;
    thread_->start();
    QMetaObject::invokeMethod(core_, &WsManagerCore::start_all_connections, Qt::QueuedConnection);
}

void WebSocketManager::reload_connections()
{
    if (!is_running() || !thread_->isRunning()) {
        log_warning(QStringLiteral("WebSocket 管理器未运行，无法热重载连接"));
        return;
    }
    QMetaObject::invokeMethod(core_, &WsManagerCore::reload_connections, Qt::QueuedConnection);
}

bool WebSocketManager::stop_all(int wait_ms)
{
    if (!thread_->isRunning()) {
        clear_running();
        return true;
    }
    auto done = std::make_shared<QSemaphore>(0);
    WsManagerCore* core = core_;
    QMetaObject::invokeMethod(
        core, [core, done] { core->stop_all([done] { done->release(); }); }, Qt::QueuedConnection);
    const bool finished = done->tryAcquire(1, wait_ms);
    if (finished)
        thread_->wait(std::max(100, wait_ms));
    return finished;
}

bool WebSocketManager::is_running() const
{
    QMutexLocker lock(&tables_->mutex);
    return tables_->running;
}

void WebSocketManager::clear_running()
{
    QMutexLocker lock(&tables_->mutex);
    tables_->running = false;
}

bool WebSocketManager::send_message(const QString& url, const QString& text)
{
    try {
        QMutexLocker lock(&tables_->mutex);
        if (!tables_->connections.contains(url)) {
            lock.unlock();
            log_warning(QStringLiteral("连接不存在: %1").arg(url));
            return false;
        }
        tables_->send_queues[url].enqueue(text);
        lock.unlock();
        log_debug(QStringLiteral("消息已添加到发送队列: %1").arg(url));
        return true;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("添加消息到发送队列失败: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
}

QMap<QString, QString> WebSocketManager::get_connection_status() const
{
    QMutexLocker lock(&tables_->mutex);
    prune_nerith(*tables_);
    const QSet<QString> keep = nerith_keep_set(*tables_);
    QMap<QString, QString> out;
    for (auto it = tables_->states.constBegin(); it != tables_->states.constEnd(); ++it)
        out.insert(it.key(), connection_state_text(it.value()));
    for (const QString& url : tables_->connections)
        out.insert(url, connection_state_text(ConnectionState::Connected));
    for (const QString& url : tables_->switches.keys())
        if (!out.contains(url))
            out.insert(url, connection_state_text(ConnectionState::Unconnected));
    for (const QString& url : out.keys())
        if (ws_rules::is_nerith(url) && !keep.contains(url))
            out.remove(url);
    return out;
}

QMap<QString, QVariantMap> WebSocketManager::get_health_status() const
{
    QMutexLocker lock(&tables_->mutex);
    prune_nerith(*tables_);
    const QSet<QString> keep = nerith_keep_set(*tables_);
    const double now = clock::now_epoch();
    const double scale = tables_->time_scale;
    QMap<QString, QVariantMap> out;
    for (auto it = tables_->health.constBegin(); it != tables_->health.constEnd(); ++it) {
        const QString& url = it.key();
        if (ws_rules::is_nerith(url) && !keep.contains(url))
            continue;
        HealthSnapshot snap;
        snap.entry = it.value();
        snap.enabled = tables_->switches.value(url, false);
        if (tables_->states.contains(url))
            snap.connection_state = tables_->states.value(url);
        else
            snap.connection_state = tables_->connections.contains(url) ? ConnectionState::Connected
                                                                       : ConnectionState::Unconnected;
        if (!snap.enabled) {
            snap.connection_state = ConnectionState::Unconnected;
            if (snap.entry.heartbeat_state == QLatin1String("timeout"))
                snap.entry.heartbeat_state = QStringLiteral("disconnected");
        } else if (snap.connection_state == ConnectionState::Connected && snap.entry.timeout_seconds > 0 &&
                   snap.entry.last_heartbeat_ts > 0 &&
                   now - snap.entry.last_heartbeat_ts > snap.entry.timeout_seconds * scale) {
            snap.entry.heartbeat_state = QStringLiteral("timeout");
        }
        if (snap.entry.last_heartbeat_ts > 0)
            snap.heartbeat_age_seconds = now - snap.entry.last_heartbeat_ts;
        if (ws_rules::is_nerith(url) && snap.entry.connect_host.isEmpty())
            snap.entry.connect_host = nerith_active_host(tables_->nerith_mode);
        out.insert(url, snap.to_variant());
    }
    for (const QString& url : tables_->switches.keys()) {
        if (tables_->health.contains(url) || (ws_rules::is_nerith(url) && !keep.contains(url)))
            continue;
        HealthSnapshot snap;
        const HeartbeatKind kind = ws_rules::heartbeat_kind(url);
        snap.entry.source_kind = kind.kind;
        snap.entry.timeout_seconds = kind.timeout_seconds;
        snap.enabled = tables_->switches.value(url);
        snap.connection_state = snap.enabled ? tables_->states.value(url, ConnectionState::Unconnected)
                                             : ConnectionState::Unconnected;
        out.insert(url, snap.to_variant());
    }
    return out;
}

AuthStatus WebSocketManager::get_eqsc_auth_status() const
{
    return AuthStatus{QStringLiteral("none"), QStringLiteral("EQSC 仅支持 HTTP 轮询")};
}

AuthStatus WebSocketManager::get_vedad_cea_auth_status() const
{
    QMutexLocker lock(&tables_->mutex);
    return tables_->vedad_cea_status;
}

void WebSocketManager::set_vedad_cea_auth_status(const AuthStatus& status)
{
    QMutexLocker lock(&tables_->mutex);
    tables_->vedad_cea_status = status;
}

}
