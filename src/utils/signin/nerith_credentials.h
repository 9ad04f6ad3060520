#pragma once

// Token client of the Nerith data service: a login key mailed to the user
// (usable once, about 5 minutes) buys a long-term token (about 180 days,
// persisted by the callers), which buys short-lived access tokens for the
// WebSocket URL. Every operation blocks its caller for as long as its HTTP
// calls take (worker threads only) and never throws.

#include "utils/signin/token_cache.h"

#include <QString>
#include <QVariant>

namespace velmora::nerith_credentials {

// Prefixes the service gives its three kinds of credential.
inline const QString kLoginKeyPrefix = QStringLiteral("lk_");
inline const QString kLongTermPrefix = QStringLiteral("lt_");
inline const QString kAccessPrefix = QStringLiteral("at_");

// "login", "refresh", "access" or "unknown" by prefix (trimmed, case-sensitive).
QString classify_nerith_credential(const QString& text);

// "YYYY-MM-DD" in local time; empty for 0, negatives, non-numbers and dates out of range.
QString format_nerith_refresh_expire(const QVariant& expire_at);

struct ExchangeResult
{
    bool ok = false;
    QString token;
    QString message;
    long long lifetime = 0; // minutes for a long-term token, seconds for an access token
};

ExchangeResult create_refresh_token(
    const QString& login_key, double timeout = token_rules::kRequestTimeoutSec);
// `api_host` empty: the active API host.
ExchangeResult create_access_token(const QString& long_term_token,
    double timeout = token_rules::kRequestTimeoutSec, const QString& api_host = QString());

// A cached access token, or one exchange shared by every concurrent caller
// of the same credential and sign-in host. A persisted long-term token is
// tried first; the login key is spent only when no valid long-term token
// exists, on a forced renewal, or for the one retry after a failed access
// exchange.
TokenResult get_nerith_access_token(const QString& login_key = QString(),
    const QString& refresh_token = QString(), double refresh_expire_at = 0, bool force_refresh = false,
    double timeout = token_rules::kRequestTimeoutSec, const QString& api_host = QString());

// Puts a long-term token into the cache (for the active API host); returns the key, empty for no token.
QString seed_nerith_refresh_cache(
    const QString& refresh_token, double refresh_expire_at = 0, const QString& credential = QString());

struct RefreshBundle
{
    QString token;
    double expire_at = 0;
};
// The long-term token cached for a credential, else the first still valid one.
RefreshBundle peek_nerith_refresh_bundle(const QString& credential = QString());

// Drops one credential's bundle (for the active API host); without a
// credential (empty or blank) every bundle.
void invalidate_nerith_token_cache(const QString& credential = QString());

struct AuthCheck
{
    bool ok = false;
    QString message;
    QString refresh_token;
    double refresh_expire_at = 0;
};
// The settings window's check; it never answers from a cached access token.
AuthCheck test_nerith_auth(const QString& login_key = QString(), const QString& refresh_token = QString(),
    double refresh_expire_at = 0, double timeout = token_rules::kRequestTimeoutSec);

// The URL with the query member `key` set to the access token (in place when present, else last).
QString append_nerith_ws_key(const QString& url, const QString& access_token);

// The cache itself (tests).
TokenCache& nerith_token_cache();

}
