/*
 * Polls the enabled HTTP feeds, one thread per URL, and passes their records to the message
 * callback. The manager gathers the URLs from the settings, picks an adapter for each and starts
 * the connections with staggered delays, after an optional token warm-up on a pool thread. A
 * connection fetches its URL, skips a body it has already seen, and lets the adapter turn the rest
 * into records. Stopping only signals the threads; a generation number makes a warm-up that ends
 * after a stop or reload harmless. The status query reads two atomics that the poller thread
 * writes.
 */
#include "data_sources/http_polling_manager.h"

#include "base/bounded_json.h"
#include "base/clock.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "base/url_utils.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "config/source_names.h"
#include "data_sources/http_get.h"
#include "record/record_keys.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velmora {

namespace {

constexpr double kErrorLogInterval = 60.0;

// The prefix test is case-sensitive and does not trim, so the custom URL is trimmed before it
// comes here.
bool is_http_scheme(const QString& url)
{
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

// Matches a listed document exactly or anything on the EQSC host, so an unlisted document there
// follows the same rules.
bool is_eqsc_document(const QString& url)
{
    return EQSC_HTTP_SOURCE_KEYS->contains(url) || url::on_host(url, EQSC_HOST);
}

bool is_p2pquake_http(const QString& url)
{
    return P2PQUAKE_HTTP_SOURCE_KEYS->contains(url) || url::on_host(url, P2PQUAKE_HOST);
}

// Trimmed, so a token of nothing but spaces counts as no login.
QString eqsc_login_key(const Config& config)
{
    return config.ws_config().eqsc_login_token.trimmed();
}

}

// The order decides: the custom test comes first, so a user's custom URL gets the custom adapter
// even when it lies on a host named further down. An empty class name means that no adapter fits,
// and `start_urls` then skips the URL.
HttpAdapterChoice http_adapter_choice(const Config& config, const QString& url)
{
    const QString scheme = QUrl(url.trimmed()).scheme().toLower();
    const bool http = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (http && config.is_custom_data_source_url(url))
        return { QStringLiteral("CustomAdapter"), QStringLiteral("custom") };
    // Both the document name and the host must match; `typhoon.php` on some other host falls
    // through to the tests below.
    if (url.contains(QLatin1String("typhoon.php"), Qt::CaseInsensitive)
        && (url::on_domain(url, NERITH_API_PRIMARY_DOMAIN) || url::on_domain(url, NERITH_BACKUP_DOMAIN)
            || url::on_host(url, url::host_of(NERITH_TYPHOON_HTTP))))
        return { QStringLiteral("NerithTyphoonHttpAdapter"), QStringLiteral("nerith_typhoon") };
    if (url::on_host(url, EQSC_HOST)) {
        // The adapter's source name is the document's token scope ("eqsc"
        // for a URL outside the table); the EQSC adapter asks for that scope.
        for (const auto& pair : EQSC_HTTP_URL_TO_SCOPE.get())
            if (url::without_trailing_slash(pair.first) == url::without_trailing_slash(url.trimmed()))
                return { QStringLiteral("EqscAdapter"), pair.second };
        return { QStringLiteral("EqscAdapter"), QStringLiteral("eqsc") };
    }
    return {};
}

// Does not report a parse failure: a body that is not acceptable JSON comes back as a JSON string
// holding its text, and it is left to the adapter to accept or drop it. `poll_once` relies on this
// string form when it hashes the content.
Json decode_http_body(const QByteArray& body)
{
    std::optional<Json> decoded = bounded_json::parse<Json>(
        std::string_view(body.constData(), std::size_t(body.size())), bounded_json::peer_options());
    return decoded ? std::move(*decoded) : Json(QString::fromUtf8(body).toStdString());
}

// Flattens the two adapter styles into one list of key and record. An adapter offering `parse_all`
// returns its list directly; the plain `parse` may return one map or a list of maps. Empty records
// are left out, so an empty result means the body held nothing usable.
QList<QPair<QString, ParsedData>> http_body_records(
    BaseAdapter& adapter, const Json& content, const QString& source_name)
{
    ParsedDataList records;
    if (ParseAllCapable* all = offers<ParseAllCapable>(&adapter)) {
        records = all->parse_all(content);
    } else {
        // Any other result type, an invalid QVariant included, adds no record, and list items that
        // are not maps are passed over.
        const QVariant result = adapter.parse(content);
        if (result.type() == QVariant::Map)
            records << result.toMap();
        else if (result.type() == QVariant::List)
            for (const QVariant& item : result.toList())
                if (item.type() == QVariant::Map)
                    records << item.toMap();
    }
    QList<QPair<QString, ParsedData>> out;
    for (const ParsedData& record : records) {
        if (record.isEmpty())
            continue;
        // A record without a source type, or with the generic "custom", is filed under the
        // connection's name. With the name "A", the types "", "custom" and "x" give the keys "A",
        // "A" and "x".
        QString key = record.value(keys::source_type).toString();
        if (key.isEmpty() || key == QLatin1String("custom"))
            key = source_name;
        out.append({ key, record });
    }
    return out;
}

QString custom_url_refusal(const QString& custom_url)
{
    const QString url = custom_url.trimmed();
    if (url.isEmpty())
        return QString();
    // The same prefixes the two managers pick their custom URL by.
    for (const char* taken : { "http://", "https://", "ws://", "wss://" })
        if (url.startsWith(QLatin1String(taken)))
            return QString();
    return QStringLiteral("自定义数据源 URL 仅支持 http/https/ws/wss，已忽略: %1").arg(url);
}

// Decides whether a URL may be polled continuously. The exclusions come first and hold even for a
// URL whose own switch is on; the custom URL is tested next, and the provider and switch rules
// apply to what remains.
bool is_http_source_enabled(const Config& config, const QString& url)
{
    if (url.isEmpty())
        return false;
    if (is_p2pquake_http(url))
        return false;
    // The EQSC master key and base URL are switches, not documents.
    if (url == EQSC_HTTP_MASTER.get()
        || url::without_trailing_slash(url) == url::without_trailing_slash(EQSC_BASE_URL))
        return false;
    // The custom URL counts as enabled by being set; it needs neither a switch nor an active
    // provider.
    if (config.custom_data_source_url().trimmed() == url)
        return true;
    if (!config.is_url_active_for_provider(url))
        return false;
    const SourceSwitches switches = config.enabled_sources();
    // An EQSC document needs three things at once: the master switch, its own switch and a login
    // token. Without the token it is not polled, whatever the switches say.
    if (is_eqsc_document(url))
        return switch_on(switches, EQSC_HTTP_MASTER.get()) && switch_on(switches, url)
            && !eqsc_login_key(config).isEmpty();
    return switch_on(switches, url);
}

// One polled URL: its adapter, its thread and what the status page reads.
class HttpPollingConnection : public std::enable_shared_from_this<HttpPollingConnection>
{
public:
    // The interval is floored at one second. The config is held by reference and read on the
    // poller thread at each poll, so it must outlive that thread.
    HttpPollingConnection(Config& config, const HttpPollTimings& timings, QString url, QString source_name,
        std::unique_ptr<BaseAdapter> adapter, int poll_interval)
        : m_url(std::move(url))
        , m_source_name(std::move(source_name))
        , m_adapter(std::move(adapter))
        , m_poll_interval(std::max(1, poll_interval))
        , m_config(config)
        , m_timings(timings)
    {
    }

    // The thread's lambda holds a shared pointer to the connection, so the connection survives
    // being removed from the manager's map until `run` returns. It must therefore already be owned
    // by a shared_ptr when this is called. The thread object deletes itself once finished, which
    // is why the member is a QPointer.
    void start(const MessageCallback& callback, double start_delay)
    {
        auto self = shared_from_this();
        QThread* thread
            = QThread::create([self, callback, start_delay] { self->run(callback, start_delay); });
        thread->setObjectName(QStringLiteral("HTTPPoll-") + m_source_name);
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        m_thread = thread;
        thread->start();
    }

    // Clears the flag under the mutex so that the change cannot fall between a sleeper's test and
    // its wait, where the notification would be lost and the full sleep would run. It does not
    // wait for the thread or interrupt a request in flight.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_wake_mutex);
            m_running.store(false);
        }
        m_wake.notify_all();
    }
    QThread* thread() const { return m_thread.data(); }

    bool last_request_ok() const { return m_last_request_ok.load(); }
    double last_request_time() const { return m_last_request_time.load(); }

private:
    bool running() const { return m_running.load(); }

    // Sleeps until the time is up or a stop wakes it; an idle poller costs no
    // wake-ups in between.
    void sleep_scaled(double seconds)
    {
        // The predicate ends the wait at once if the stop came before the sleep, and ignores
        // spurious wake-ups. The floor of 1 ms keeps a very small scale from turning the loop into
        // a busy one.
        std::unique_lock<std::mutex> lock(m_wake_mutex);
        m_wake.wait_for(lock, std::chrono::milliseconds(std::max<qint64>(1, m_timings.ms(seconds))),
            [this] { return !running(); });
    }

    // Waits out the staggered start, then polls until stopped. A stop during the initial delay
    // ends the thread without a request, as the loop condition is tested first.
    void run(const MessageCallback& callback, double start_delay)
    {
        if (start_delay > 0)
            sleep_scaled(start_delay);
        // The client lives on this thread for the connection's lifetime.
        QNetworkAccessManager client;
        QElapsedTimer since_poll;
        bool polled = false;
        while (running()) {
            if (!polled || since_poll.elapsed() >= m_timings.ms(m_poll_interval)) {
                // Restarted before the request, so the interval runs from start to start: with 5 s
                // and a request of 2 s, the next poll comes about 5 s after the last one began,
                // not 7, give or take one tick.
                since_poll.start();
                polled = true;
                // `poll_once` handles its own failures; this catches an exception raised inside
                // its handler, which would otherwise leave the thread function and end the
                // process.
                try {
                    poll_once(client, callback);
                } catch (const std::exception& e) {
                    log_error(QStringLiteral("[%1] 轮询循环异常: %2")
                                  .arg(m_source_name, QString::fromUtf8(e.what())));
                }
            }
            sleep_scaled(m_timings.tick);
        }
    }

    // Asked at each poll, so a changed setting applies from the next request without a restart. A
    // URL other than the custom one is always verified.
    bool verify_tls() const
    {
        if (m_config.is_custom_data_source_url(m_url))
            return !m_config.custom_data_source_insecure_ssl();
        return true;
    }

    // Fetch, compare, parse, deliver. Failures end in the handler below or in the status branch;
    // they are logged and noted for the status query, and the next poll goes ahead as usual.
    void poll_once(QNetworkAccessManager& client, const MessageCallback& callback)
    {
        try {
            HttpGetOptions options;
            options.verify_tls = verify_tls();
            options.timeout_seconds = m_timings.request_timeout * m_timings.scale;
            options.headers << qMakePair(
                QByteArray("User-Agent"), (QStringLiteral("Tremline/") + APP_VERSION).toUtf8());
            // Headers are asked for at each poll, so an adapter can supply a changed value. If
            // this throws, no request is sent and the poll counts as failed.
            if (HeaderProvider* provider = offers<HeaderProvider>(m_adapter.get())) {
                const QMap<QByteArray, QByteArray> extra = provider->fetch_headers();
                for (auto it = extra.begin(); it != extra.end(); ++it)
                    options.headers << qMakePair(it.key(), it.value());
            }
            const HttpGetResult got = http_get(client, m_url, options);
            // Stored for failed requests too, since a time above zero is what moves the status
            // from "unknown" to "ok" or "error".
            m_last_request_time.store(clock::now_epoch());
            m_last_request_ok.store(got.answered && got.status == 200);
            if (!got.answered)
                throw std::runtime_error(got.error.toStdString());
            // Leaves the stored hash alone: after a 500, a 200 with the same body as before the
            // failure is still unchanged and delivers nothing.
            if (got.status != 200) {
                log_error_throttled(QStringLiteral("HTTP %1").arg(got.status));
                return;
            }

            const Json content = decode_http_body(got.body);
            // Hashes the decoded form rather than the raw bytes, so JSON that differs only in the
            // spacing between its tokens does not count as new.
            const QByteArray form = content.is_string()
                ? QByteArray::fromStdString(content.get<std::string>())
                : QByteArray::fromStdString(content.dump());
            const QByteArray hash = QCryptographicHash::hash(form, QCryptographicHash::Sha256);
            if (m_has_hash && hash == m_last_body_hash)
                return;
            // Stored before the adapter runs, so a body that makes parsing throw is reported once
            // and not parsed again until it changes.
            m_last_body_hash = hash;
            m_has_hash = true;

            const QList<QPair<QString, ParsedData>> records
                = http_body_records(*m_adapter, content, m_source_name);
            // The adapters drop unreadable bodies quietly; the poller says so once per changed body.
            if (records.isEmpty())
                log_debug(QStringLiteral("[%1] 数据无效或被过滤").arg(m_source_name));
            for (const auto& [key, record] : records)
                callback(key, record);
        } catch (const std::exception& e) {
            // Also reached when the adapter or the callback throws after a 200, so a false value
            // can mean failed processing as well as a failed request. Records after the one that
            // threw are not delivered.
            m_last_request_ok.store(false);
            m_last_request_time.store(clock::now_epoch());
            log_error_throttled(QString::fromUtf8(e.what()));
        }
    }

    // One line per distinct failure text, repeated at most once a minute.
    void log_error_throttled(const QString& text)
    {
        // The same text at 0, 30 and 61 seconds is logged at 0 and 61, because a suppressed line
        // does not move the stored time. Only the latest text is remembered, so two alternating
        // failures are both logged each time.
        const double now = clock::now_epoch();
        if (text == m_last_error_text && m_has_error && now - m_last_error_time < kErrorLogInterval)
            return;
        log_error(QStringLiteral("[%1] 轮询失败: %2").arg(m_source_name, text));
        m_last_error_text = text;
        m_last_error_time = now;
        m_has_error = true;
    }

    const QString m_url;
    const QString m_source_name;
    std::unique_ptr<BaseAdapter> m_adapter;
    const int m_poll_interval;
    Config& m_config;
    const HttpPollTimings m_timings;
    QPointer<QThread> m_thread;

    // True from construction rather than set by the thread, so a stop that arrives before the
    // thread first runs is not overwritten.
    std::atomic<bool> m_running { true };
    std::mutex m_wake_mutex;
    std::condition_variable m_wake;
    // Written by the poller and read through the accessors from other threads, hence atomic. A
    // time of 0.0 means that no request has ended yet.
    std::atomic<bool> m_last_request_ok { false };
    std::atomic<double> m_last_request_time { 0.0 };

    // Poller thread only.
    QByteArray m_last_body_hash;
    bool m_has_hash = false;
    QString m_last_error_text;
    double m_last_error_time = 0.0;
    bool m_has_error = false;
};

HTTPPollingManager::HTTPPollingManager(MessageCallback message_callback, Config& config,
    HttpPollTimings timings, HttpPollHooks hooks, QObject* parent)
    : QObject(parent)
    , m_callback(std::move(message_callback))
    , m_config(config)
    , m_timings(timings)
    , m_hooks(std::move(hooks))
{
    const HttpPollHooks builtin = builtin_http_poll_hooks();
    if (!m_hooks.warm_eqsc_access_token)
        m_hooks.warm_eqsc_access_token = builtin.warm_eqsc_access_token;
    log_info(QStringLiteral("HTTP轮询管理器初始化完成"));
}

HTTPPollingManager::~HTTPPollingManager()
{
    // The thread handles must be collected before `stop_all`, which empties the map they come
    // from.
    QList<QPointer<QThread>> threads;
    for (const auto& connection : m_connections)
        threads << connection->thread();
    stop_all();
    // Pollers end within one sleep step unless a request is in flight; one
    // that is still busy is left to finish on its own.
    QElapsedTimer waited;
    // The one second is shared by all threads: if the first takes 700 ms, the next gets at most
    // 300, and once it is used up each remaining one gets 1 ms.
    waited.start();
    for (const QPointer<QThread>& thread : threads)
        if (thread)
            thread->wait(std::max<qint64>(1, 1000 - waited.elapsed()));
}

QStringList HTTPPollingManager::collect_desired_http_urls() const
{
    QStringList urls;
    const SourceSwitches switches = m_config.enabled_sources();
    for (const QString& key : switches.keys()) {
        if (!is_http_scheme(key))
            continue;
        // `is_http_source_enabled` would refuse these as well; testing here adds the log line that
        // says why.
        if (is_p2pquake_http(key)) {
            log_debug(QStringLiteral("跳过 P2PQuake HTTP 持续轮询（仅启动补拉）: %1").arg(key));
            continue;
        }
        if (is_http_source_enabled(m_config, key))
            urls << key;
    }
    // The custom URL need not appear among the switches, so it is added separately; the `contains`
    // test keeps a URL found in both places from being listed twice.
    const QString custom = m_config.custom_data_source_url().trimmed();
    if (is_http_scheme(custom) && !urls.contains(custom))
        urls << custom;
    return urls;
}

// Sets the running flag before anything else, because the delayed start after a warm-up checks it.
// The pollers start either directly or from the queued call at the end, not both.
void HTTPPollingManager::start_all_connections()
{
    m_running = true;
    const QString refusal = custom_url_refusal(m_config.custom_data_source_url());
    if (!refusal.isEmpty())
        log_warning(refusal);
    const QStringList urls = collect_desired_http_urls();
    if (urls.isEmpty()) {
        log_info(QStringLiteral("没有启用的HTTP数据源"));
        return;
    }
    // A warm-up is worth its wait only when a login token exists and at least one URL to be polled
    // is on the EQSC host.
    const QString login_key = eqsc_login_key(m_config);
    const bool warm = m_hooks.warm_eqsc_access_token && !login_key.isEmpty()
        && std::any_of(urls.begin(), urls.end(), [](const QString& u) { return url::on_host(u, EQSC_HOST); });
    if (!warm) {
        start_urls(urls);
        return;
    }
    // The warm-up can take up to a minute; the GUI thread carries the
    // message path, so it runs on a worker and the pollers follow it.
    m_warming = true;
    // Stop and reload raise the generation. If this run captures 3 and a reload makes it 4, the
    // late result of run 3 is dropped, and the reload's own start brings up the pollers.
    const int generation = m_generation;
    QPointer<HTTPPollingManager> guard(this);
    auto warm_up = m_hooks.warm_eqsc_access_token;
    // The application object is the target because the manager may be destroyed while the warm-up
    // runs. The queued call runs on the application's thread, where `guard` is tested before use;
    // the worker itself does not touch the manager.
    QObject* context = QCoreApplication::instance();
    QThreadPool::globalInstance()->start([guard, generation, warm_up, login_key, urls, context] {
        // The outcome affects only the log: after a failed warm-up the pollers are started all the
        // same.
        try {
            const std::pair<bool, QString> outcome = warm_up(login_key);
            if (outcome.first)
                log_info(QStringLiteral("EQSC AccessToken 预热成功"));
            else
                log_warning(QStringLiteral("EQSC AccessToken 预热失败: %1").arg(outcome.second));
        } catch (const std::exception& e) {
            log_warning(QStringLiteral("EQSC AccessToken 预热异常: %1").arg(QString::fromUtf8(e.what())));
        }
        QMetaObject::invokeMethod(
            context,
            [guard, generation, urls] {
                if (!guard || guard->m_generation != generation || !guard->m_running)
                    return;
                guard->m_warming = false;
                guard->start_urls(urls);
            },
            Qt::QueuedConnection);
    });
}

// Starts a connection for each URL that has an adapter and is not yet polled. The URLs left out
// take up no place in the stagger.
void HTTPPollingManager::start_urls(const QStringList& urls)
{
    log_info(QStringLiteral("开始启动 %1 个HTTP数据源（错开首包间隔 %2s）...")
                 .arg(urls.size())
                 .arg(py::float_repr(m_timings.startup_stagger)));
    const QString custom = m_config.custom_data_source_url().trimmed();
    // Counting starts after the existing connections: with 3 present and a stagger of 0.5 s, the
    // new ones wait 1.5 s, 2.0 s and so on.
    int index = m_connections.size();
    for (const QString& url : urls) {
        if (m_connections.contains(url))
            continue;
        const QString name = get_source_name(url, custom);
        const HttpAdapterChoice choice = http_adapter_choice(m_config, url);
        if (choice.class_name.isEmpty())
            continue;
        std::unique_ptr<BaseAdapter> adapter = create_adapter(choice.class_name, choice.source_name, url);
        if (!adapter)
            continue;
        const int interval = std::max(1, m_config.get_http_poll_interval(url));
        auto connection = std::make_shared<HttpPollingConnection>(
            m_config, m_timings, url, name, std::move(adapter), interval);
        // Entered in the map before the start, so every thread that runs can be reached by a stop.
        m_connections.insert(url, connection);
        const double delay = m_timings.startup_stagger * index;
        ++index;
        if (m_config.is_custom_data_source_url(url) && url.startsWith(QLatin1String("https://"))
            && m_config.custom_data_source_insecure_ssl())
            log_warning(QStringLiteral("[%1] 已关闭 TLS 证书校验（仅此自定义数据源）: %2").arg(name, url));
        connection->start(m_callback, delay);
        log_info(QStringLiteral("已启动HTTP轮询: %1（首包延迟 %2s）").arg(name, py::fmt_1f(delay)));
    }
}

// Stops everything and starts again from the current settings. The old threads are not waited for;
// one in the middle of a request ends after it. The generation must rise before the new start,
// which captures it for its own warm-up.
void HTTPPollingManager::reload_connections()
{
    for (const auto& connection : m_connections)
        connection->stop();
    m_connections.clear();
    ++m_generation;
    m_warming = false;
    if (m_callback)
        start_all_connections();
}

// Clears the running flag, unlike a reload, so a queued start stays without effect. Calling it
// again does no harm, and the destructor relies on it too.
void HTTPPollingManager::stop_all()
{
    for (const auto& connection : m_connections)
        connection->stop();
    m_connections.clear();
    m_running = false;
    m_warming = false;
    ++m_generation;
}

// Looks the URL up exactly as it was stored, which for the custom source is the trimmed form.
// "unknown" covers a URL that is not polled as well as one whose first request has not ended; a
// reload brings it back, as the connections are new.
QString HTTPPollingManager::get_custom_source_status(const QString& url) const
{
    const auto it = m_connections.find(url);
    if (it == m_connections.end() || (*it)->last_request_time() <= 0.0)
        return QStringLiteral("unknown");
    return (*it)->last_request_ok() ? QStringLiteral("ok") : QStringLiteral("error");
}

}
