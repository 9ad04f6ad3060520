/*
 * Runs the WebSocket feeds on a thread of their own: WebSocketManager, on the owner's thread,
 * queues calls to WsManagerCore, which creates and cancels one WsLink per URL. Both sides share
 * one WsTables behind its mutex, and the facade builds its status copies from it. Start-up goes
 * stage by stage and URL by URL; a reload stops links one after another and then starts the
 * missing ones; a stop cancels all links together and then quits the thread. These sequences are
 * chains of callbacks and timers, so the start-up steps check the running flag again each time,
 * since a stop may come in between.
 */
#include "data_sources/websocket_manager.h"

#include "base/clock.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "config/nerith_endpoint.h"
#include "data_sources/ws_link.h"
#include "data_sources/ws_url_rules.h"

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
    // The keys of switches count even when the switch is false, so a Nerith URL that was turned
    // off keeps its entries and can still be shown as unconnected.
    QSet<QString> keep;
    for (const QString& url : t.switches.keys())
        if (ws_rules::is_nerith(url))
            keep.insert(url);
    for (const QString& url : t.tasks.keys())
        if (ws_rules::is_nerith(url))
            keep.insert(url);
    // Without this fallback an empty set would make prune_nerith drop every Nerith entry, the
    // aggregate link's included.
    if (keep.isEmpty())
        keep.insert(ws_rules::nerith_project_all_url());
    return keep;
}

// Removes the Nerith entries outside the keep set from five tables; switches and tasks are left
// alone because they define that set. The caller must hold the tables' lock, as nothing is locked
// here.
void prune_nerith(WsTables& t)
{
    const QSet<QString> keep = nerith_keep_set(t);
    const auto orphan
        = [&keep](const QString& url) { return ws_rules::is_nerith(url) && !keep.contains(url); };
    // keys() returns a separate list, so entries can be removed from the table while looping; the
    // loops below rely on the same thing.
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
    : m_callback(std::move(callback))
    , m_access(config)
    , m_timings(timings)
    , m_hooks(std::move(hooks))
    , m_services(std::move(services))
    , m_tables(std::move(tables))
    , m_pool(new QThreadPool(this))
{
    // Read once, while the object is built on the owner's thread; reload_step does not refresh it.
    m_settings = m_access.connection_settings();
    const WsHooks builtin = builtin_ws_hooks(config);
    // Hooks are filled in one by one, so an owner may replace a single hook and keep the built-in
    // behaviour of the others.
    if (!m_hooks.nerith_prepare)
        m_hooks.nerith_prepare = builtin.nerith_prepare;
    if (!m_hooks.open_fetch)
        m_hooks.open_fetch = builtin.open_fetch;
    if (!m_hooks.p2pquake_history)
        m_hooks.p2pquake_history = builtin.p2pquake_history;
    // Members left empty by the owner get the real shared rules.
    const FrameServices real = FrameServices::defaults(config);
    if (!m_services.limit_bulk)
        m_services.limit_bulk = real.limit_bulk;
    if (!m_services.validity_remaining)
        m_services.validity_remaining = real.validity_remaining;
    // Only a starting size of at least four threads; create_link raises it as links are added. The
    // pool is a child of the core, so it moves to the WebSocket thread together with it.
    m_pool->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
}

WsManagerCore::~WsManagerCore() = default;

// Takes the tables' lock itself, so call it with the lock released; code that already holds the
// lock reads m_tables->running directly, as stop_all does.
bool WsManagerCore::running() const
{
    QMutexLocker lock(&m_tables->mutex);
    return m_tables->running;
}

void WsManagerCore::set_state(const QString& url, ConnectionState state)
{
    QMutexLocker lock(&m_tables->mutex);
    m_tables->states[url] = state;
}

void WsManagerCore::prune_nerith_keys()
{
    QMutexLocker lock(&m_tables->mutex);
    prune_nerith(*m_tables);
}

// Any fresh connection is a moment to drop Nerith entries no URL uses any more.
void WsManagerCore::link_connected()
{
    prune_nerith_keys();
}

// Gives null for a URL that has no adapter; both start paths test for that and skip the URL, so
// create_link is reached only with a real adapter.
std::shared_ptr<BaseAdapter> WsManagerCore::make_adapter(const QString& url)
{
    return ws_rules::create_ws_adapter(url, m_access.custom_data_source_url());
}

WsLink* WsManagerCore::create_link(
    const QString& url, const QString& name, std::shared_ptr<BaseAdapter> adapter)
{
    // An ended link can still sit in the map when its URL is started again. It is deleted through
    // the event loop, since one of its own calls may still be on the stack.
    if (WsLink* old = m_links.value(url))
        old->deleteLater();
    auto* link = new WsLink(this, url, name, std::move(adapter));
    m_links[url] = link;
    // A link keeps at most one task in the pool (a parse, a token exchange or a
    // fetch); a thread for each, plus one for the start-up history, means a slow
    // task on one link never waits behind another link's.
    const int wanted = int(m_links.size()) + 1;
    // The limit only grows. With 8 threads allowed, the eighth link makes wanted 9 and raises the
    // limit to 9; stopping links later does not lower it.
    if (m_pool->maxThreadCount() < wanted)
        m_pool->setMaxThreadCount(wanted);
    link->start();
    return link;
}

void WsManagerCore::start_all_connections()
{
    // An empty list is not an early exit: it logs the warnings below, leaves no stage names, and
    // run_stage(0) goes straight to finish_startup with a count of 0.
    const QStringList desired = m_access.collect_desired_ws_urls();
    {
        QMutexLocker lock(&m_tables->mutex);
        m_tables->nerith_mode = normalize_nerith_endpoint_mode(m_access.nerith_endpoint_mode());
        // Switches are turned on before any link exists, so the status calls list every wanted URL
        // as enabled while its stage is still waiting.
        for (const QString& url : desired)
            m_tables->switches[url] = true;
    }
    if (desired.isEmpty()) {
        log_warning(QStringLiteral("ws_urls为空，没有可连接的数据源！"));
        log_warning(QStringLiteral("config.ws_urls = %1").arg(list_text(m_access.ws_urls())));
        QStringList ws_keys;
        for (const QString& key : m_access.enabled_sources().keys())
            if (key.startsWith(QLatin1String("ws://")) || key.startsWith(QLatin1String("wss://")))
                ws_keys << key;
        log_warning(
            QStringLiteral("config.enabled_sources中包含的WebSocket URL: %1").arg(list_text(ws_keys)));
    } else {
        log_info(QStringLiteral("准备连接%1个数据源: %2").arg(desired.size()).arg(list_text(desired)));
    }
    m_stage_urls.clear();
    for (const QString& url : desired)
        m_stage_urls[ws_rules::startup_group(url)] << url;
    m_stage_names.clear();
    // Stages run in the order of startup_stage_order(), and empty ones are left out. A group that
    // order does not name is never started here, so a new group has to be added to it too.
    for (const QString& stage : ws_rules::startup_stage_order())
        if (!m_stage_urls.value(stage).isEmpty())
            m_stage_names << stage;
    m_stagger = m_access.startup_stagger_seconds();
    m_created = 0;
    run_stage(0);
}

// Runs one stage and is called again with the next index by run_stage_url once the stage's URLs
// are used up; an index past the end finishes the start-up.
void WsManagerCore::run_stage(int stage_index)
{
    if (!running())
        return;
    if (stage_index >= m_stage_names.size()) {
        finish_startup();
        return;
    }
    const QString stage = m_stage_names.at(stage_index);
    QStringList& urls = m_stage_urls[stage];

    // The part of the stage that creates links, kept apart because it runs either at once or only
    // after the P2PQuake history fetch.
    const auto begin = [this, stage_index, stage, &urls] {
        if (!running())
            return;
        log_info(QStringLiteral("启动阶段[%1]，准备创建 %2 个连接任务").arg(stage).arg(urls.size())
            + (m_stagger > 0 ? QStringLiteral("（相邻任务间隔 %1s）").arg(py::float_repr(m_stagger))
                             : QStringLiteral("（同时发起）")));
        if (stage == QLatin1String("wolfx")) {
            // Puts all_eew first, cwa_eew second and the rest after them by URL. The list is
            // sorted in place in m_stage_urls because run_stage_url takes its order from there.
            std::stable_sort(urls.begin(), urls.end(), [](const QString& a, const QString& b) {
                const auto rank = [](const QString& u) {
                    return ws_rules::is_wolfx_all_eew(u) ? 0 : ws_rules::is_wolfx_cwa_eew(u) ? 1 : 2;
                };
                if (rank(a) != rank(b))
                    return rank(a) < rank(b);
                return rank(a) == 2 && a < b;
            });
            m_gate = std::make_shared<WsGate>();
            const bool has_all = std::any_of(urls.begin(), urls.end(), ws_rules::is_wolfx_all_eew);
            // The first cwa_eew query waits on this gate for all_eew. With no all_eew in the stage
            // there is nothing to wait for, so the gate is opened at once.
            if (!has_all) {
                m_gate->set();
                log_debug(QStringLiteral("Wolfx 阶段未启用 all_eew，已放行 cwa_eew 首轮查询等待"));
            }
        }
        run_stage_url(stage_index, 0, false);
    };

    // The history is fetched before the live P2PQuake links are created, and only when the stage
    // holds a P2PQuake wss URL.
    const bool p2p_first = stage == QLatin1String("p2pquake") && m_hooks.p2pquake_history
        && std::any_of(urls.begin(), urls.end(), ws_rules::is_p2pquake_wss);
    if (!p2p_first) {
        begin();
        return;
    }
    auto history = m_hooks.p2pquake_history;
    auto callback = m_callback;
    // The fetch runs in the pool so that the links already open on this thread keep being served
    // while it lasts.
    m_pool->start([this, history, callback, begin] {
        try {
            history(callback);
        } catch (const std::exception& e) {
            log_debug(QStringLiteral("P2PQuake 历史补拉失败（可忽略）: %1").arg(QString::fromUtf8(e.what())));
        }
        // Queued back to the core's thread, where links and timers must be created. It is reached
        // after a caught failure too, so a failed fetch delays the stage but does not cancel it.
        QMetaObject::invokeMethod(this, begin, Qt::QueuedConnection);
    });
}

// Handles one URL and then calls itself for the next, directly when the URL is skipped or from a
// timer when a pause is due. The third argument has no effect.
void WsManagerCore::run_stage_url(int stage_index, int url_index, bool /*pause_first*/)
{
    if (!running())
        return;
    const QString stage = m_stage_names.at(stage_index);
    const QStringList urls = m_stage_urls.value(stage);
    if (url_index >= urls.size()) {
        // Let the tasks just created take their first step before the next stage.
        QTimer::singleShot(0, this, [this, stage_index] { run_stage(stage_index + 1); });
        return;
    }
    const QString url = urls.at(url_index);
    if (m_links.value(url) && !m_links.value(url)->ended()) {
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
    // May run from a timer after a stop has begun, hence the new running check before a link is
    // made.
    const auto create = [this, stage_index, url_index, stage, url, adapter] {
        if (!running())
            return;
        const QString name = m_access.source_name(url);
        log_debug(QStringLiteral("创建连接任务[%1]: %2 -> %3").arg(stage, url, name));
        create_link(url, name, adapter);
        ++m_created;
        run_stage_url(stage_index, url_index + 1, false);
    };
    // The pause falls between created links, not between list positions: the first link starts at
    // once, and skipped URLs cost no time. m_created counts across stages, so the first link of a
    // later stage also waits if an earlier stage created one.
    if (m_created > 0 && m_stagger > 0)
        QTimer::singleShot(m_timings.ms(m_stagger), this, create);
    else
        create();
}

void WsManagerCore::finish_startup()
{
    log_info(QStringLiteral("已创建%1个连接任务，按序异步建连中...").arg(m_created));
}

void WsManagerCore::reload_connections()
{
    if (!running()) {
        log_warning(QStringLiteral("WebSocket 管理器未运行，无法热重载连接"));
        return;
    }
    // Requests are counted, not merged: two calls during a running reload lead to two more passes,
    // each reading the configuration afresh. The running pass picks them up when it ends.
    ++m_pending_reloads;
    if (!m_reloading)
        reload_step();
}

void WsManagerCore::reload_step()
{
    // Once the manager has stopped, the waiting requests are dropped as well.
    if (m_pending_reloads == 0 || !running()) {
        m_reloading = false;
        m_pending_reloads = 0;
        return;
    }
    --m_pending_reloads;
    m_reloading = true;

    const QString mode = normalize_nerith_endpoint_mode(m_access.nerith_endpoint_mode());
    set_nerith_endpoint_mode(mode);
    const QString active_host = nerith_active_host(mode);
    {
        QMutexLocker lock(&m_tables->mutex);
        m_tables->nerith_mode = mode;
    }
    const QStringList desired = m_access.collect_desired_ws_urls();
    QSet<QString> forced;
    {
        QMutexLocker lock(&m_tables->mutex);
        // Every known URL gets a new value but keeps its key, so a source that was removed still
        // appears in the status, as disabled. The next loop adds the URLs seen for the first time.
        for (const QString& url : m_tables->switches.keys())
            m_tables->switches[url] = desired.contains(url);
        for (const QString& url : desired)
            m_tables->switches[url] = true;
        for (const QString& url : desired) {
            const QPointer<WsLink> link = m_links.value(url);
            if (!link || !ws_rules::is_nerith(url))
                continue;
            // The link's own attempt host: the health entry learns it only once
            // connected, and an attempt still opening would otherwise be kept.
            QString host = link->attempt_host();
            if (host.isEmpty())
                host = m_tables->health.value(url).connect_host;
            // A wanted Nerith link is restarted when it uses another host than the chosen one. If
            // no host is known yet, it is taken to be on the primary host: it stays when the
            // primary is chosen and restarts when another is.
            if ((!host.isEmpty() && host != active_host)
                || (host.isEmpty() && active_host != nerith_api_host_primary()))
                forced.insert(url);
        }
    }
    QStringList to_stop;
    for (auto it = m_links.constBegin(); it != m_links.constEnd(); ++it)
        if (it.value() && (!desired.contains(it.key()) || forced.contains(it.key())))
            to_stop << it.key();
    // The rest of the reload is passed on as a callback, because stopping links takes several
    // turns of the event loop. m_reloading stays true until then, which keeps a second reload from
    // overlapping.
    hot_stop_next(to_stop, forced, active_host, desired, [this, desired] {
        prune_nerith_keys();
        hot_start(desired);
        m_reloading = false;
        if (m_pending_reloads > 0)
            reload_step();
    });
}

// Stops the first URL of the list and continues with the rest from that link's cancel callback, so
// links end one at a time; `then` runs after the last one.
void WsManagerCore::hot_stop_next(QStringList urls, QSet<QString> forced, QString active_host,
    QStringList desired, std::function<void()> then)
{
    if (urls.isEmpty() || !running()) {
        then();
        return;
    }
    const QString url = urls.takeFirst();
    QPointer<WsLink> link = m_links.value(url);
    // The link may have been deleted while earlier ones were stopping; only its map entry is left
    // to remove.
    if (!link) {
        m_links.remove(url);
        hot_stop_next(urls, forced, active_host, desired, then);
        return;
    }
    {
        QMutexLocker lock(&m_tables->mutex);
        m_tables->switches[url] = false;
    }
    const QString name = link->name();
    link->cancel([this, link, url, name, urls, forced, active_host, desired, then] {
        // Removing the entry is what lets hot_start see a forced URL as missing and open it again
        // on the new host.
        m_links.remove(url);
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
        QPointer<WsLink> link = m_links.value(url);
        // Links still running are left untouched; a URL whose link has ended counts as missing and
        // gets a new one.
        if (link && !link->ended())
            continue;
        std::shared_ptr<BaseAdapter> adapter = make_adapter(url);
        if (!adapter) {
            log_debug(QStringLiteral("热重载跳过无适配器的数据源: %1").arg(url));
            continue;
        }
        start << Entry { url, adapter, ws_rules::reload_rank(ws_rules::startup_group(url)) };
    }
    // Orders by group rank, then all_eew ahead of other URLs of the same rank, then by URL, so the
    // order does not depend on the configuration's.
    std::stable_sort(start.begin(), start.end(), [](const Entry& a, const Entry& b) {
        if (a.rank != b.rank)
            return a.rank < b.rank;
        const bool a_all = ws_rules::is_wolfx_all_eew(a.url);
        const bool b_all = ws_rules::is_wolfx_all_eew(b.url);
        if (a_all != b_all)
            return a_all;
        return a.url < b.url;
    });
    const bool any_wolfx = std::any_of(
        start.begin(), start.end(), [](const Entry& e) { return ws_rules::is_wolfx_url(e.url); });
    // The gate is replaced only when a Wolfx link is about to start. It opens at once if all_eew
    // is not wanted or is already running, and stays closed while all_eew is among the links
    // starting now.
    if (any_wolfx) {
        m_gate = std::make_shared<WsGate>();
        QString all_url;
        for (const QString& url : desired)
            if (ws_rules::is_wolfx_all_eew(url))
                all_url = url;
        const bool all_starting = std::any_of(
            start.begin(), start.end(), [](const Entry& e) { return ws_rules::is_wolfx_all_eew(e.url); });
        if (all_url.isEmpty()) {
            m_gate->set();
            log_debug(QStringLiteral("热重载 Wolfx：未启用 all_eew，已放行 cwa_eew"));
        } else if (!all_starting && m_links.value(all_url) && !m_links.value(all_url)->ended()) {
            m_gate->set();
            log_debug(QStringLiteral("热重载 Wolfx：all_eew 已在运行，已放行 cwa_eew"));
        }
    }
    for (const Entry& e : start) {
        {
            // The switch is set again because hot_stop_next turned it off for a forced restart,
            // and the attempt count goes back to 0 before the new link starts.
            QMutexLocker lock(&m_tables->mutex);
            m_tables->switches[e.url] = true;
            m_tables->attempts[e.url] = 0;
        }
        const QString name = m_access.source_name(e.url);
        create_link(e.url, name, e.adapter);
        log_info(QStringLiteral("已热启动 WebSocket: %1 (%2)").arg(name, e.url));
    }
}

void WsManagerCore::stop_all(std::function<void()> done)
{
    {
        QMutexLocker lock(&m_tables->mutex);
        // A repeated stop reports done at once, without waiting for the first one to finish. The
        // lock is released first so that the callback runs outside it.
        if (!m_tables->running || m_stopping) {
            lock.unlock();
            if (done)
                done();
            return;
        }
        // Cleared before any link is cancelled, so that pending start-up timers and queued stages
        // give up instead of creating new links.
        m_tables->running = false;
    }
    m_stopping = true;
    log_info(QStringLiteral("正在停止所有 WebSocket 连接..."));
    // Works on a copy of the live links, so the loop below does not depend on m_links, which
    // finish clears.
    QList<QPointer<WsLink>> links;
    for (const QPointer<WsLink>& link : m_links)
        if (link)
            links << link;
    // Shared by all the cancel callbacks: with three links it goes 3, 2, 1, 0, and the callback
    // that reaches 0 runs finish.
    auto remaining = std::make_shared<int>(links.size());
    auto finish = [this, done] {
        for (const QPointer<WsLink>& link : m_links)
            if (link)
                link->deleteLater();
        m_links.clear();
        {
            QMutexLocker lock(&m_tables->mutex);
            m_tables->tasks.clear();
            m_tables->connections.clear();
        }
        log_info(QStringLiteral("所有 WebSocket 连接已停止"));
        if (done)
            done();
        // Ends the event loop, and with it the thread the owner waits for. The links given to
        // deleteLater are still deleted as the thread finishes.
        QThread::currentThread()->quit();
    };
    // With no link there would be no callback to bring the count to 0, so finish is called
    // directly.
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
    : QObject(parent)
    , m_tables(std::make_shared<WsTables>())
{
    // Written before the thread starts, so no lock is needed.
    m_tables->time_scale = timings.scale;
    // Neither object has a parent. Qt refuses to move an object with a parent to another thread,
    // and a child QThread would be destroyed with the manager even when the destructor has to
    // leave it running.
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("WebSocketThread"));
    m_core = new WsManagerCore(
        std::move(message_callback), config, timings, std::move(hooks), std::move(services), m_tables);
    m_core->moveToThread(m_thread);
}

WebSocketManager::~WebSocketManager()
{
    if (m_thread->isRunning()) {
        stop_all(1000);
        m_thread->wait(1000);
    }
    // Destroying a running QThread aborts the process, and the core may still be in use on it, so
    // both are left alone.
    if (m_thread->isRunning())
        return; // a thread still busy is left to end with the process
    delete m_core;
    delete m_thread;
}

void WebSocketManager::start_all_connections()
{
    // Works once per manager: m_started is not cleared by a stop, so a later call does nothing.
    if (m_started)
        return;
    m_started = true;
    m_thread->start();
    QMetaObject::invokeMethod(m_core, &WsManagerCore::start_all_connections, Qt::QueuedConnection);
}

void WebSocketManager::reload_connections()
{
    if (!is_running() || !m_thread->isRunning()) {
        log_warning(QStringLiteral("WebSocket 管理器未运行，无法热重载连接"));
        return;
    }
    QMetaObject::invokeMethod(m_core, &WsManagerCore::reload_connections, Qt::QueuedConnection);
}

// Blocks the calling thread until the core reports back, so it must not be called on
// WebSocketThread, which would then be waiting for itself.
bool WebSocketManager::stop_all(int wait_ms)
{
    if (!m_thread->isRunning()) {
        clear_running();
        return true;
    }
    // Shared with the queued call, so a stop that finishes after the wait has run out still
    // releases a living semaphore.
    auto done = std::make_shared<QSemaphore>(0);
    WsManagerCore* core = m_core;
    QMetaObject::invokeMethod(
        core, [core, done] { core->stop_all([done] { done->release(); }); }, Qt::QueuedConnection);
    const bool finished = done->tryAcquire(1, wait_ms);
    // The links have ended, but the thread still has to leave its event loop. This wait has its
    // own limit of at least 100 ms, and its result does not change the return value.
    if (finished)
        m_thread->wait(std::max(100, wait_ms));
    return finished;
}

bool WebSocketManager::is_running() const
{
    QMutexLocker lock(&m_tables->mutex);
    return m_tables->running;
}

void WebSocketManager::clear_running()
{
    QMutexLocker lock(&m_tables->mutex);
    m_tables->running = false;
}

bool WebSocketManager::send_message(const QString& url, const QString& text)
{
    try {
        // The check and the enqueue happen under one lock, so the connection cannot leave the
        // table between them. A true result means queued, not sent.
        QMutexLocker lock(&m_tables->mutex);
        if (!m_tables->connections.contains(url)) {
            lock.unlock();
            log_warning(QStringLiteral("连接不存在: %1").arg(url));
            return false;
        }
        m_tables->send_queues[url].enqueue(text);
        lock.unlock();
        log_debug(QStringLiteral("消息已添加到发送队列: %1").arg(url));
        return true;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("添加消息到发送队列失败: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
}

// Builds the answer in layers: the recorded states, then Connected for every open connection
// whatever its state says, then Unconnected for switches that appear in neither.
QMap<QString, QString> WebSocketManager::get_connection_status() const
{
    QMutexLocker lock(&m_tables->mutex);
    prune_nerith(*m_tables);
    const QSet<QString> keep = nerith_keep_set(*m_tables);
    QMap<QString, QString> out;
    for (auto it = m_tables->states.constBegin(); it != m_tables->states.constEnd(); ++it)
        out.insert(it.key(), connection_state_text(it.value()));
    for (const QString& url : m_tables->connections)
        out.insert(url, connection_state_text(ConnectionState::Connected));
    for (const QString& url : m_tables->switches.keys())
        if (!out.contains(url))
            out.insert(url, connection_state_text(ConnectionState::Unconnected));
    for (const QString& url : out.keys())
        if (ws_rules::is_nerith(url) && !keep.contains(url))
            out.remove(url);
    return out;
}

// Works on copies of the entries, so the corrections made here for display do not reach the
// tables. URLs that have a switch but no health entry yet are added in a second pass.
QMap<QString, QVariantMap> WebSocketManager::get_health_status() const
{
    QMutexLocker lock(&m_tables->mutex);
    prune_nerith(*m_tables);
    const QSet<QString> keep = nerith_keep_set(*m_tables);
    const double now = clock::now_epoch();
    const double scale = m_tables->time_scale;
    QMap<QString, QVariantMap> out;
    for (auto it = m_tables->health.constBegin(); it != m_tables->health.constEnd(); ++it) {
        const QString& url = it.key();
        if (ws_rules::is_nerith(url) && !keep.contains(url))
            continue;
        HealthSnapshot snap;
        snap.entry = it.value();
        snap.enabled = m_tables->switches.value(url, false);
        if (m_tables->states.contains(url))
            snap.connection_state = m_tables->states.value(url);
        else
            snap.connection_state = m_tables->connections.contains(url) ? ConnectionState::Connected
                                                                        : ConnectionState::Unconnected;
        // A source that is off is shown as unconnected even if its last state was another, and an
        // old timeout becomes a plain disconnect.
        if (!snap.enabled) {
            snap.connection_state = ConnectionState::Unconnected;
            if (snap.entry.heartbeat_state == QLatin1String("timeout"))
                snap.entry.heartbeat_state = QStringLiteral("disconnected");
        } else if (snap.connection_state == ConnectionState::Connected && snap.entry.timeout_seconds > 0
            && snap.entry.last_heartbeat_ts > 0
            && now - snap.entry.last_heartbeat_ts > snap.entry.timeout_seconds * scale) {
            // Timeouts are judged when the status is read. With a limit of 60 s and a scale of 1,
            // a heartbeat 61 s old gives timeout and one exactly 60 s old does not; a scale of
            // 0.01 brings the limit down to 0.6 s.
            snap.entry.heartbeat_state = QStringLiteral("timeout");
        }
        if (snap.entry.last_heartbeat_ts > 0)
            snap.heartbeat_age_seconds = now - snap.entry.last_heartbeat_ts;
        // Shows the host the current mode would use. The stored entry stays empty, which
        // reload_step relies on to tell that no host is known.
        if (ws_rules::is_nerith(url) && snap.entry.connect_host.isEmpty())
            snap.entry.connect_host = nerith_active_host(m_tables->nerith_mode);
        out.insert(url, snap.to_variant());
    }
    for (const QString& url : m_tables->switches.keys()) {
        if (m_tables->health.contains(url) || (ws_rules::is_nerith(url) && !keep.contains(url)))
            continue;
        HealthSnapshot snap;
        // No health has been recorded for this URL, so the kind and the timeout come from the URL
        // rules.
        const HeartbeatKind kind = ws_rules::heartbeat_kind(url);
        snap.entry.source_kind = kind.kind;
        snap.entry.timeout_seconds = kind.timeout_seconds;
        snap.enabled = m_tables->switches.value(url);
        snap.connection_state = snap.enabled ? m_tables->states.value(url, ConnectionState::Unconnected)
                                             : ConnectionState::Unconnected;
        out.insert(url, snap.to_variant());
    }
    return out;
}

AuthStatus WebSocketManager::get_eqsc_auth_status() const
{
    return AuthStatus { QStringLiteral("none"), QStringLiteral("EQSC 仅支持 HTTP 轮询") };
}

AuthStatus WebSocketManager::get_vedad_cea_auth_status() const
{
    QMutexLocker lock(&m_tables->mutex);
    QStringList open(m_tables->connections.begin(), m_tables->connections.end());
    // Sorted so that, with several endpoints open, repeated calls choose the same one.
    std::sort(open.begin(), open.end());
    // The first open endpoint decides, even when it has no status yet and the answer is none; a
    // status kept for a closed endpoint is used only when no endpoint is open.
    for (const QString& url : open)
        if (is_vedad_cea_endpoint(url))
            return m_tables->vedad_cea_status.value(url, AuthStatus { QStringLiteral("none"), QString() });
    for (auto it = m_tables->vedad_cea_status.constBegin(); it != m_tables->vedad_cea_status.constEnd(); ++it)
        if (is_vedad_cea_endpoint(it.key()))
            return it.value();
    return AuthStatus { QStringLiteral("none"), QString() };
}

}
