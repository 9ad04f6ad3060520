/*
 * Keeps token bundles in memory by key and lets concurrent callers of one key share a single
 * exchange. single_flight answers from a bundle with enough life left; otherwise the first caller
 * leads and runs the supplied callback while the others wait on its Flight. The callback must
 * store the new bundle itself, as single_flight only passes the result on. One recursive mutex
 * guards both the bundles and the list of flights, while each Flight has its own mutex for its
 * result.
 */
#include "utils/signin/token_cache.h"

#include "base/blocking_http.h"
#include "base/bounded_json.h"
#include "base/clock.h"
#include "base/logger.h"
#include "base/pycompat.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>

namespace velmora {

namespace token_rules {

double refresh_lifetime(long long minutes)
{
    if (minutes <= 0)
        return kRefreshFallbackTtlSec;
    return std::max(kMinRefreshLifetimeSec, 60.0 * double(minutes));
}

double cached_access_lifetime(long long seconds)
{
    // An unknown lifetime counts as one hour. The skew retires a token before the service does,
    // and the floor keeps a very short lifetime from becoming zero or negative.
    const double s = seconds > 0 ? double(seconds) : 3600.0;
    return std::max(kMinAccessLifetimeSec, s - kAccessRefreshSkewSec);
}

double follower_wait(double timeout)
{
    // A timeout of 20 makes followers wait 30 seconds; the floor of 5 only matters for timeouts
    // below -5.
    return std::max(5.0, timeout + 10.0);
}

}

TokenExchangeReply token_exchange_request(const QByteArray& method, const QString& url,
    const QString& credential, const QByteArray& user_agent, double timeout)
{
    TokenExchangeReply reply;
    const QList<QPair<QByteArray, QByteArray>> headers = {
        { "Authorization", "Bearer " + credential.trimmed().toUtf8() },
        { "Accept", "application/json" },
        { "User-Agent", user_agent },
    };
    const BlockingHttpResult http = blocking_http_request(method, url, headers, timeout);
    if (!http.ok) {
        reply.error = http.error;
        return reply;
    }
    reply.status = http.status;
    // An empty body becomes an empty object, so the reader reports a missing token instead of a
    // JSON error.
    if (http.body.trimmed().isEmpty()) {
        reply.body = nlohmann::ordered_json::object();
        reply.ok = true;
        return reply;
    }
    std::optional<nlohmann::ordered_json> body = bounded_json::parse<nlohmann::ordered_json>(
        std::string_view(http.body.constData(), std::size_t(http.body.size())), bounded_json::peer_options());
    if (!body) {
        reply.error = QStringLiteral("响应不是有效的 JSON (HTTP %1)").arg(http.status);
        return reply;
    }
    reply.body = std::move(*body);
    reply.ok = true;
    return reply;
}

QString token_json_text(const nlohmann::ordered_json& object, const char* key)
{
    if (!object.is_object())
        return QString();
    auto it = object.find(key);
    // Null counts as absent, so it never reaches the conversion and cannot pass for a token.
    if (it == object.end() || it->is_null())
        return QString();
    return py::str(*it);
}

// Shared ownership lets followers read the result after the leader has taken the flight off the
// list.
struct TokenCache::Flight
{
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::optional<TokenResult> result;
};

TokenCache::TokenCache(QString log_tag)
    : m_log_tag(std::move(log_tag))
{
}

std::optional<TokenBundle> TokenCache::get(const QString& key) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const auto& entry : m_bundles)
        if (entry.first == key)
            return entry.second;
    return std::nullopt;
}

void TokenCache::put(const QString& key, const TokenBundle& bundle)
{
    edit(key, [&bundle](TokenBundle& b) { b = bundle; });
}

// The callback runs under the lock, so it should be brief and must not add or remove entries,
// which could invalidate its reference. Existing entries keep their position, which ordered()
// exposes.
void TokenCache::edit(const QString& key, const std::function<void(TokenBundle&)>& edit)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (auto& entry : m_bundles) {
        if (entry.first == key) {
            edit(entry.second);
            return;
        }
    }
    TokenBundle fresh;
    edit(fresh);
    m_bundles.emplace_back(key, fresh);
}

void TokenCache::remove(const QString& key)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_bundles.erase(
        std::remove_if(m_bundles.begin(), m_bundles.end(), [&key](const auto& e) { return e.first == key; }),
        m_bundles.end());
}

void TokenCache::clear()
{
    // Flights are left alone, so an exchange already running can store its bundle again
    // afterwards.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_bundles.clear();
}

std::vector<std::pair<QString, TokenBundle>> TokenCache::ordered() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_bundles;
}

int TokenCache::flights_in_progress() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return int(m_flights.size());
}

TokenResult TokenCache::single_flight(
    const QString& key, bool force, double timeout, const std::function<TokenResult(bool force)>& exchange)
{
    for (;;) {
        std::shared_ptr<Flight> flight;
        bool leader = false;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            if (!force) {
                for (const auto& entry : m_bundles) {
                    if (entry.first != key)
                        continue;
                    const TokenBundle& b = entry.second;
                    if (!b.access_token.isEmpty()
                        && b.access_expire_at > clock::now_epoch() + token_rules::kServeAccessMarginSec)
                        return { true, b.access_token, QStringLiteral("OK(cached)") };
                }
            }
            // A forced caller also joins a flight already under way, even an unforced one.
            for (const auto& entry : m_flights)
                if (entry.first == key)
                    flight = entry.second;
            // Lookup and registration happen under the same lock as the cache check; otherwise two
            // callers could both become leader.
            if (!flight) {
                flight = std::make_shared<Flight>();
                m_flights.emplace_back(key, flight);
                leader = true;
            }
        }

        if (!leader) {
            std::unique_lock<std::mutex> wait_lock(flight->mutex);
            const auto wait = std::chrono::duration<double>(token_rules::follower_wait(timeout));
            // The predicate handles spurious wakeups and a flight that finished before the wait
            // began. A follower that times out leaves the leader running.
            if (!flight->done_cv.wait_for(wait_lock, wait, [&flight] { return flight->done; }))
                return { false, QString(), QStringLiteral("等待鉴权超时") };
            if (flight->result)
                return *flight->result;
            force = false;
            continue;
        }

        TokenResult result;
        // Runs without the cache lock, so slow HTTP calls do not block other keys. Exceptions
        // become results, because one that escaped would leave the flight listed and later callers
        // waiting on it in vain.
        try {
            result = exchange(force);
        } catch (const std::exception& e) {
            const QString error = QString::fromUtf8(e.what());
            result = { false, QString(), QStringLiteral("鉴权异常: %1").arg(error) };
            log_warning(QStringLiteral("%1 AccessToken single-flight 异常: %2").arg(m_log_tag, error));
        } catch (...) {
            const QString error = QStringLiteral("未知错误");
            result = { false, QString(), QStringLiteral("鉴权异常: %1").arg(error) };
            log_warning(QStringLiteral("%1 AccessToken single-flight 异常: %2").arg(m_log_tag, error));
        }
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            m_flights.erase(std::remove_if(m_flights.begin(), m_flights.end(),
                                [&](const auto& e) { return e.first == key && e.second == flight; }),
                m_flights.end());
        }
        {
            // Setting the result under the flight's mutex keeps a follower from missing the
            // notification between its check and its sleep.
            std::lock_guard<std::mutex> done_lock(flight->mutex);
            flight->result = result;
            flight->done = true;
        }
        flight->done_cv.notify_all();
        return result;
    }
}

}
