#pragma once

// Token client of the EQSC service: the user's login key (reusable) buys a
// refresh token, which buys short-lived access tokens for the HTTP polls.
// Every operation blocks its caller for as long as its HTTP calls take
// (worker threads only) and never throws.

#include "utils/signin/token_cache.h"

#include <QByteArray>
#include <QMap>
#include <QString>

namespace velmora::eqsc_credentials {

struct ExchangeResult
{
    bool ok = false;
    QString token;
    QString message;
    long long lifetime = 0; // minutes for a refresh token, seconds for an access token
};

ExchangeResult create_refresh_token(
    const QString& login_key, double timeout = token_rules::kRequestTimeoutSec);
ExchangeResult create_access_token(
    const QString& refresh_token, double timeout = token_rules::kRequestTimeoutSec);

// A cached access token, or one exchange shared by every concurrent caller of the key.
TokenResult get_eqsc_access_token(
    const QString& login_key, bool force_refresh = false, double timeout = token_rules::kRequestTimeoutSec);

struct Outcome
{
    bool ok = false;
    QString message;
};
Outcome warm_eqsc_access_token(const QString& login_key, double timeout = token_rules::kRequestTimeoutSec);

struct Headers
{
    bool ok = false;
    QMap<QByteArray, QByteArray> headers;
    QString message;
};
Headers eqsc_auth_headers(const QString& login_key);

// The settings window's check (always a fresh exchange).
Outcome test_eqsc_auth(const QString& login_key, double timeout = token_rules::kRequestTimeoutSec);

// Drops the key's bundle; without a key (empty or blank) every bundle.
void invalidate_eqsc_token_cache(const QString& login_key = QString());

TokenCache& eqsc_token_cache();

}
