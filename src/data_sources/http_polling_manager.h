#pragma once

#include "adapters/base_adapter.h"
#include "data_sources/frame_processing.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <limits>
#include <memory>
#include <utility>

namespace velmora {

class Config;

// Every wait of the pollers in seconds, so tests can shrink them. Log lines
// keep reporting the nominal figures.
struct HttpPollTimings
{
    // Multiplies every wait below and the poll periods of the settings.
    double scale = 1.0;

    double startup_stagger = 1.0; // between the first polls of two sources
    double tick = 0.5; // the poll loop's sleep
    double request_timeout = 15.0;

    // The longest wait is the longest poll period (what an int of seconds
    // holds); milliseconds of that need 64 bits.
    static constexpr qint64 kMaxWaitMs = qint64(std::numeric_limits<int>::max()) * 1000;

    qint64 ms(double seconds) const
    {
        const double v = seconds * scale * 1000.0;
        if (!(v >= 1.0)) // NaN too
            return 1;
        return v >= double(kMaxWaitMs) ? kMaxWaitMs : qint64(v);
    }
};

// Steps of other services the pollers call. An empty member is skipped.
struct HttpPollHooks
{
    // Blocking EQSC access-token warm-up for a login key: (ok, message).
    std::function<std::pair<bool, QString>(const QString& login_key)> warm_eqsc_access_token;
};

// The hooks this build offers (http_poll_builtin_hooks.cpp).
HttpPollHooks builtin_http_poll_hooks();

// Whether a URL of the switch map (or the custom source) is to be polled.
bool is_http_source_enabled(const Config& config, const QString& url);

// The adapter class and source name a polled URL gets; an empty class means
// the URL is not polled.
struct HttpAdapterChoice
{
    QString class_name;
    QString source_name;
};
HttpAdapterChoice http_adapter_choice(const Config& config, const QString& url);

// A response body as the adapters read it: the decoded JSON, or the text
// itself when it is not JSON.
Json decode_http_body(const QByteArray& body);

// The records of one body, each with the key it is handed on under (its
// source type, else the connection's source name).
QList<QPair<QString, ParsedData>> http_body_records(
    BaseAdapter& adapter, const Json& content, const QString& source_name);

// Why a custom source URL is neither polled nor connected ("" when it is
// empty or has a scheme the managers take).
QString custom_url_refusal(const QString& custom_url);

class HttpPollingConnection;

// Polls the HTTP sources, each on a thread of its own named
// "HTTPPoll-<source name>", and hands their records to the message callback
// on that thread. Its operations belong to the thread that created it.
class HTTPPollingManager : public QObject
{
    Q_OBJECT
public:
    explicit HTTPPollingManager(MessageCallback message_callback, Config& config,
        HttpPollTimings timings = {}, HttpPollHooks hooks = {}, QObject* parent = nullptr);
    ~HTTPPollingManager() override;

    // The URLs to poll, in switch-map order, the custom source last.
    QStringList collect_desired_http_urls() const;

    // Starts a poller per URL; with EQSC documents among them the access
    // token is warmed first on a worker and the pollers start after it.
    void start_all_connections();
    // Stops every poller and starts afresh (new adapters, empty body hashes).
    void reload_connections();
    // Asks every poller to stop; does not wait for their threads.
    void stop_all();

    // "ok", "error" or "unknown" for a polled URL.
    QString get_custom_source_status(const QString& url) const;

    bool is_running() const { return m_running; }
    QStringList polled_urls() const { return m_connections.keys(); }
    // Whether the EQSC warm-up is still running.
    bool warming_up() const { return m_warming; }

private:
    void start_urls(const QStringList& urls);

    MessageCallback m_callback;
    Config& m_config;
    HttpPollTimings m_timings;
    HttpPollHooks m_hooks;
    QMap<QString, std::shared_ptr<HttpPollingConnection>> m_connections;
    bool m_running = false;
    bool m_warming = false;
    // Bumped by every stop, so a warm-up that ends after it starts nothing.
    int m_generation = 0;
};

}
