#pragma once

// The process-wide token cache the two token clients share in form (each has
// its own instance): bundles per cache key under one re-entrant lock, and at
// most one exchange in flight per key, whose result every concurrent caller
// of the same key receives.

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

struct TokenBundle
{
    QString refresh_token;
    double refresh_expire_at = 0; // 0: no end given
    QString access_token;
    double access_expire_at = 0;
};

struct TokenResult
{
    bool ok = false;
    QString token;
    QString message;
};

// Lifetime rules both services follow.
namespace token_rules {
inline constexpr double kRequestTimeoutSec = 15.0;
inline constexpr double kAccessRefreshSkewSec = 120.0;
inline constexpr double kRefreshFallbackTtlSec = 15552000.0;
inline constexpr double kMinAccessLifetimeSec = 60.0;
inline constexpr double kMinRefreshLifetimeSec = 3600.0;
inline constexpr double kServeAccessMarginSec = 5.0;
inline constexpr double kRenewRefreshMarginSec = 60.0;

// Seconds a refresh token lives, from the minutes a service reported.
double refresh_lifetime(long long minutes);
// Seconds an access token is served, from the seconds a service reported.
double cached_access_lifetime(long long seconds);
// How long a caller waits behind another caller's exchange.
double follower_wait(double timeout);
}

// One exchange request as both services expect it: no body, the credential
// as a bearer token, JSON accepted. `ok` false means no usable answer
// (transport error, time-out, a body that is no JSON); `error` says why. An
// empty body reads as an empty object.
struct TokenExchangeReply
{
    bool ok = false;
    QString error;
    int status = 0;
    nlohmann::ordered_json body;
};
TokenExchangeReply token_exchange_request(const QByteArray& method, const QString& url,
    const QString& credential, const QByteArray& user_agent, double timeout);

// Text of a JSON member the way the services' messages quote it ("" when absent or null).
QString token_json_text(const nlohmann::ordered_json& object, const char* key);

class TokenCache
{
public:
    // `log_tag` names the client in the exception line ("[EQSC]", "[Nerith]").
    explicit TokenCache(QString log_tag);

    std::optional<TokenBundle> get(const QString& key) const;
    // Replaces the key's bundle; a new key goes last in key order.
    void put(const QString& key, const TokenBundle& bundle);
    // Applies `edit` to the key's bundle (a fresh one when absent) under the lock.
    void edit(const QString& key, const std::function<void(TokenBundle&)>& edit);
    void remove(const QString& key);
    void clear();
    // Bundles in the order their keys were first stored.
    std::vector<std::pair<QString, TokenBundle>> ordered() const;

    // Serves a cached access token, or runs `exchange` once for every caller
    // of the key at the same time (see the client headers for the rules).
    TokenResult single_flight(const QString& key, bool force, double timeout,
        const std::function<TokenResult(bool force)>& exchange);

    // Test hook: number of exchanges in flight.
    int flights_in_progress() const;

private:
    struct Flight;

    QString m_log_tag;
    mutable std::recursive_mutex m_mutex;
    std::vector<std::pair<QString, TokenBundle>> m_bundles;
    std::vector<std::pair<QString, std::shared_ptr<Flight>>> m_flights;
};

}
