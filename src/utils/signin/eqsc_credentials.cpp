/*
 * Obtains EQSC access tokens in two steps: the login key is exchanged for a refresh token, and
 * that for the access token sent with requests. Tokens are kept in one cache under the trimmed
 * login key, and get_eqsc_access_token reaches exchange through that cache's single_flight.
 * Warming, testing and building headers go through get_eqsc_access_token; failures come back as a
 * result with ok false and a message.
 */
#include "utils/signin/eqsc_credentials.h"

#include "base/clock.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "config/catalogue.h"
#include "record/record_keys.h"

namespace velmora::eqsc_credentials {

namespace {

using Json = nlohmann::ordered_json;

const QByteArray kUserAgent = "Velmora-EQSC/1.0";

TokenCache& cache()
{
    static TokenCache c(QStringLiteral("[EQSC]"));
    return c;
}

ExchangeResult read_reply(const TokenExchangeReply& reply)
{
    ExchangeResult r;
    const Json& body = reply.body;
    if (!body.is_object()) {
        r.message = QStringLiteral("响应格式无效");
        return r;
    }
    const QString description = token_json_text(body, "description").trimmed();
    const QString token = token_json_text(body, "token").trimmed();
    std::optional<long long> code;
    if (auto it = body.find("code"); it != body.end())
        code = py::to_int(*it);
    // Success needs both a code of 0 and a token that is not blank; a missing or unreadable code
    // is a failure.
    if (code && *code == 0 && !token.isEmpty()) {
        r.ok = true;
        r.token = token;
        r.message = description.isEmpty() ? QStringLiteral("OK") : description;
        for (const char* key : { "expiresAfterSec", "expiresAfterMin" }) {
            // The first of the two fields found ends the search, and a value that cannot be read
            // as an integer leaves the lifetime at 0.
            if (auto it = body.find(key); it != body.end()) {
                r.lifetime = py::to_int(*it).value_or(0);
                break;
            }
        }
        return r;
    }
    r.message = description;
    if (r.message.isEmpty()) {
        const auto it = body.find("code");
        r.message = QStringLiteral("鉴权失败(code=%1)")
                        .arg(it == body.end() ? QStringLiteral("None") : py::str(*it));
    }
    return r;
}

TokenResult exchange(const QString& login_key, bool force, double timeout)
{
    // Taken before any request, so the time spent waiting makes the computed expiries earlier
    // rather than later.
    const double now = clock::now_epoch();
    QString refresh;
    double expire = 0;
    if (auto b = cache().get(login_key)) {
        refresh = b->refresh_token;
        expire = b->refresh_expire_at;
    }
    // An expiry of 0 means unknown, not expired: such a refresh token is still tried.
    const bool needed
        = force || refresh.isEmpty() || (expire != 0 && expire <= now + token_rules::kRenewRefreshMarginSec);
    if (needed) {
        const ExchangeResult r = create_refresh_token(login_key, timeout);
        if (!r.ok)
            return { false, QString(), r.message };
        refresh = r.token;
        expire = now + token_rules::refresh_lifetime(r.lifetime);
        // Stored before the access token is asked for, so the fresh refresh token is not lost if
        // that step fails.
        cache().put(login_key, TokenBundle { refresh, expire, QString(), 0 });
    }
    ExchangeResult access = create_access_token(refresh, timeout);
    if (!access.ok) {
        // A failed access request gets one more try with a new refresh token, since a cached one
        // may have stopped working before its noted expiry. The worst case is four requests, each
        // with the full timeout.
        const ExchangeResult renewed = create_refresh_token(login_key, timeout);
        if (!renewed.ok)
            return { false, QString(), access.message.isEmpty() ? renewed.message : access.message };
        access = create_access_token(renewed.token, timeout);
        if (!access.ok)
            return { false, QString(), access.message };
        refresh = renewed.token;
        expire = now + token_rules::refresh_lifetime(renewed.lifetime);
    }
    // Written once both tokens are known, so the cache pairs the access token with the refresh
    // token that produced it.
    cache().put(login_key,
        TokenBundle { refresh, expire != 0 ? expire : now + token_rules::kRefreshFallbackTtlSec, access.token,
            now + token_rules::cached_access_lifetime(access.lifetime) });
    return { true, access.token, access.message.isEmpty() ? QStringLiteral("OK") : access.message };
}

} // namespace

TokenCache& eqsc_token_cache()
{
    return cache();
}

ExchangeResult create_refresh_token(const QString& login_key, double timeout)
{
    const QString key = login_key.trimmed();
    if (key.isEmpty())
        return { false, QString(), QStringLiteral("请先填写 EQSC 登录密钥"), 0 };
    const TokenExchangeReply reply = token_exchange_request(
        "GET", EQSC_BASE_URL + QStringLiteral("/createRefreshToken/v1"), key, kUserAgent, timeout);
    if (!reply.ok) {
        log_warning(QStringLiteral("[EQSC] 获取 RefreshToken 失败: %1").arg(reply.error));
        return { false, QString(), QStringLiteral("获取 RefreshToken 失败: %1").arg(reply.error), 0 };
    }
    ExchangeResult r = read_reply(reply);
    if (!r.ok && r.message.isEmpty())
        r.message = QStringLiteral("HTTP %1").arg(reply.status);
    return r;
}

ExchangeResult create_access_token(const QString& refresh_token, double timeout)
{
    const QString token = refresh_token.trimmed();
    if (token.isEmpty())
        return { false, QString(), QStringLiteral("RefreshToken 为空"), 0 };
    const TokenExchangeReply reply = token_exchange_request(
        "GET", EQSC_BASE_URL + QStringLiteral("/createAccessToken/v1"), token, kUserAgent, timeout);
    if (!reply.ok) {
        log_warning(QStringLiteral("[EQSC] 获取 AccessToken 失败: %1").arg(reply.error));
        return { false, QString(), QStringLiteral("获取 AccessToken 失败: %1").arg(reply.error), 0 };
    }
    ExchangeResult r = read_reply(reply);
    if (!r.ok && r.message.isEmpty())
        r.message = QStringLiteral("HTTP %1").arg(reply.status);
    return r;
}

TokenResult get_eqsc_access_token(const QString& login_key, bool force_refresh, double timeout)
{
    // Trimmed before it becomes the cache key, so a stray blank does not create a second entry.
    const QString key = login_key.trimmed();
    if (key.isEmpty())
        return { false, QString(), QStringLiteral("请先填写 EQSC 登录密钥") };
    // The callback gets its own force value from the cache and itself calls get and put on that
    // cache. It holds key and timeout by reference, so it must not outlive this call.
    return cache().single_flight(
        key, force_refresh, timeout, [&](bool force) { return exchange(key, force, timeout); });
}

Outcome warm_eqsc_access_token(const QString& login_key, double timeout)
{
    const TokenResult r = get_eqsc_access_token(login_key, false, timeout);
    QString message = r.message;
    if (message.isEmpty())
        message = r.ok ? QStringLiteral("OK") : QStringLiteral("鉴权失败");
    return { r.ok, message };
}

Headers eqsc_auth_headers(const QString& login_key)
{
    const TokenResult r = get_eqsc_access_token(login_key);
    // On failure the header map is empty; callers must check ok before sending.
    if (!r.ok)
        return { false, {}, r.message };
    QMap<QByteArray, QByteArray> headers;
    headers.insert("Authorization", "Bearer " + r.token.toUtf8());
    headers.insert("Accept", "application/json");
    headers.insert("User-Agent", kUserAgent);
    return { true, headers, r.message };
}

Outcome test_eqsc_auth(const QString& login_key, double timeout)
{
    const QString key = login_key.trimmed();
    if (key.isEmpty())
        return { false, QStringLiteral("请先填写 EQSC 登录密钥") };
    // The old entry is dropped and the exchange forced, so the answer reflects the login key and
    // not a stored token. A success leaves the new tokens in the cache.
    cache().remove(key);
    const TokenResult r = get_eqsc_access_token(key, true, timeout);
    if (!r.ok)
        return { false, r.message.isEmpty() ? QStringLiteral("鉴权失败") : r.message };
    return { true, QStringLiteral("鉴权成功，已换取 AccessToken") };
}

void invalidate_eqsc_token_cache(const QString& login_key)
{
    // A blank key drops the tokens of every login key, not of none.
    if (login_key.trimmed().isEmpty())
        cache().clear();
    else
        cache().remove(login_key.trimmed());
}

}
