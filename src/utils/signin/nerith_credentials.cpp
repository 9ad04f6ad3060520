/*
 * Turns a pasted or saved credential into a short-lived access token and keeps the results in one
 * process-wide TokenCache. get_nerith_access_token sorts out its inputs, seeds the cache with a
 * saved long-term token and enters the cache's single flight, whose leader runs exchange to call
 * the service and store the new bundle. Cache keys join the credential with the sign-in host, so
 * seeding, lookup and removal must all build them through cache_key. test_nerith_auth drives the
 * same path after dropping the stored bundles, and append_nerith_ws_key puts a finished token into
 * a URL.
 */
#include "utils/signin/nerith_credentials.h"

#include "base/clock.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "config/catalogue.h"
#include "config/nerith_endpoint.h"

#include <QDateTime>
#include <QUrl>

#include <cmath>

namespace velmora::nerith_credentials {

namespace {

using Json = nlohmann::ordered_json;

const QByteArray kUserAgent = "Velmora-Nerith/1.0";

QString auth_host_for(const QString& api_host)
{
    const QString host = nerith_auth_host_for_api(api_host);
    return host.isEmpty() ? nerith_auth_host_primary() : host;
}

// With sign-in host H, " lt_abc " becomes "lt_abc|H". API hosts that map to the same sign-in host
// therefore share one bundle, and surrounding blanks never create a second one.
QString cache_key(const QString& credential, const QString& api_host = QString())
{
    return credential.trimmed() + QLatin1Char('|') + auth_host_for(api_host);
}

// Where a user asks for a new mailed key.
QString sign_in_page_host()
{
    return nerith_auth_host_primary();
}

QString first_text(const Json& body, std::initializer_list<const char*> keys)
{
    // The order of the keys is their priority: a key whose text comes back empty is passed over
    // for the next one.
    for (const char* key : keys) {
        const QString v = token_json_text(body, key);
        if (!v.isEmpty())
            return v;
    }
    return QString();
}

// Reads the service's answer; `want_minutes` picks the unit of the lifetime.
ExchangeResult read_reply(const TokenExchangeReply& reply, bool want_minutes)
{
    ExchangeResult r;
    const Json& body = reply.body;
    if (!body.is_object()) {
        r.message = QStringLiteral("响应格式无效");
        return r;
    }
    // Only an explicit boolean false counts as a refusal here. A missing or non-boolean `ok` goes
    // on to the token branch, where the token itself decides.
    auto ok = body.find("ok");
    if (ok != body.end() && ok->is_boolean() && !ok->get<bool>()) {
        r.message = first_text(body, { "error", "message" });
        if (r.message.isEmpty())
            r.message = QStringLiteral("鉴权失败");
        // exchange searches this message for numbers such as 4101 or 4201 to choose its advice, so
        // the code has to stay part of the text.
        if (body.contains("code"))
            r.message += QStringLiteral(" (code=%1)").arg(py::str(body["code"]));
    } else {
        const QString token = token_json_text(body, "token").trimmed();
        if (token.isEmpty()) {
            r.message = first_text(body, { "error", "message" });
            if (r.message.isEmpty())
                r.message = QStringLiteral("未返回令牌");
        } else {
            r.ok = true;
            r.token = token;
            r.message = QStringLiteral("OK");
            // Seconds win when both fields are present. For minutes, 5400 s gives 90, while 30 s
            // is raised to 1, because refresh_lifetime reads 0 as unknown and would grant the much
            // longer fallback. With neither field the lifetime stays 0.
            if (body.contains("expires_after_sec")) {
                const long long sec = py::to_int(body["expires_after_sec"]).value_or(0);
                r.lifetime = want_minutes ? std::max(1LL, sec / 60) : sec;
            } else if (body.contains("expires_after_min")) {
                const long long min = py::to_int(body["expires_after_min"]).value_or(0);
                r.lifetime = want_minutes ? min : std::max(60LL, min * 60);
            }
            return r;
        }
    }
    if (r.message.isEmpty())
        r.message = QStringLiteral("HTTP %1").arg(reply.status);
    return r;
}

TokenCache& cache()
{
    // A function-local static is built on first use, and the language makes that initialisation
    // thread-safe.
    static TokenCache c(QStringLiteral("[Nerith]"));
    return c;
}

// The exchange behind one cache key: long-term token (renewed when needed),
// then the access token, with one retry from the login key.
TokenResult exchange(const QString& key, const QString& login_key, const QString& seed_token,
    double seed_expire, bool force, double timeout, const QString& api_host)
{
    // Taken once, before the HTTP calls, so the expiry times below count from before the requests
    // and lean towards early renewal.
    const double now = clock::now_epoch();
    QString token = seed_token;
    double expire = seed_expire;
    // Under a login key the seed is empty, so a long-term token stored by an earlier exchange is
    // picked up here and the key is not spent again. A token given by the caller is never replaced
    // by a different cached one; only its cached expiry is adopted, unless that is 0.
    if (auto b = cache().get(key)) {
        if (!b->refresh_token.isEmpty() && (seed_token.isEmpty() || b->refresh_token == seed_token)) {
            token = b->refresh_token;
            if (b->refresh_expire_at != 0)
                expire = b->refresh_expire_at;
        }
    }
    // An expiry of 0 means unknown and is accepted. A known one must lie beyond the renewal
    // margin, so a token about to lapse is renewed first.
    const bool valid = !token.isEmpty() && classify_nerith_credential(token) == QLatin1String("refresh")
        && (expire == 0 || expire > now + token_rules::kRenewRefreshMarginSec);
    const bool have_login_key = classify_nerith_credential(login_key) == QLatin1String("login");
    if (force || !valid) {
        if (!have_login_key)
            return { false, QString(),
                QStringLiteral(
                    "请粘贴邮件内新的 %1 登录密钥（约 5 分钟有效）；换票成功后会本地保存 180 天长期 Token")
                    .arg(kLoginKeyPrefix) };
        const ExchangeResult r = create_refresh_token(login_key, timeout);
        if (!r.ok) {
            QString message = r.message.isEmpty() ? QStringLiteral("换取长期 Token 失败") : r.message;
            if (message.contains(QLatin1String("4101"))
                || message.contains(QLatin1String("invalid_login_key")))
                message += QStringLiteral("。%1 约 5 分钟有效且用后作废，请到 %2 重新申请邮件密钥")
                               .arg(kLoginKeyPrefix, sign_in_page_host());
            return { false, QString(), message };
        }
        token = r.token;
        expire = now + token_rules::refresh_lifetime(r.lifetime);
        // Stored before the access exchange because the login key is already spent: if the next
        // step fails, a later call can still use this long-term token. The empty access token
        // keeps single_flight from serving the unfinished bundle.
        cache().put(key, TokenBundle { token, expire, QString(), 0 });
    }

    ExchangeResult access = create_access_token(token, timeout, api_host);
    if (!access.ok) {
        // A long-term token that looks valid by date can still be refused, so a login key at hand
        // buys a replacement for one more try. If that purchase fails too, the first access error
        // is reported in preference to the renewal error.
        if (have_login_key) {
            const ExchangeResult renewed = create_refresh_token(login_key, timeout);
            if (!renewed.ok)
                return { false, QString(), access.message.isEmpty() ? renewed.message : access.message };
            token = renewed.token;
            expire = now + token_rules::refresh_lifetime(renewed.lifetime);
            access = create_access_token(token, timeout, api_host);
            if (!access.ok)
                return { false, QString(), access.message };
        } else {
            QString message
                = access.message.isEmpty() ? QStringLiteral("长期 Token 换取访问令牌失败") : access.message;
            if (message.contains(QLatin1String("4201")) || message.contains(QLatin1String("4202"))
                || message.contains(QLatin1String("invalid"), Qt::CaseInsensitive))
                message += QStringLiteral("。请重新申请邮件 %1 并点「连接」换取新的长期 Token")
                               .arg(kLoginKeyPrefix);
            return { false, QString(), message };
        }
    }
    // Replaces the whole bundle. An unknown expiry of 0 becomes a concrete time here, so later
    // validity checks have something to compare with.
    cache().put(key,
        TokenBundle { token, expire != 0 ? expire : now + token_rules::kRefreshFallbackTtlSec, access.token,
            now + token_rules::cached_access_lifetime(access.lifetime) });
    return { true, access.token, QStringLiteral("OK") };
}

// Edits only the two long-term fields, so an access token already cached under the key survives.
// get_nerith_access_token seeds on each call with a saved token; a full put here would wipe the
// access token and force an exchange every time. An expiry of 0 or less becomes now plus the
// fallback lifetime.
void seed_locked(const QString& key, const QString& token, double expire)
{
    const double e = expire > 0 ? expire : clock::now_epoch() + token_rules::kRefreshFallbackTtlSec;
    cache().edit(key, [&](TokenBundle& b) {
        b.refresh_token = token;
        b.refresh_expire_at = e;
    });
}

// Form encoding of one query part: letters, digits and "_.-~" stay, a blank is "+".
QString form_encode(const QString& text)
{
    QString out;
    // Works on UTF-8 bytes, so one non-ASCII letter gives several escapes: "é" becomes "%C3%A9".
    // The unsigned cast keeps bytes above 0x7F from turning negative in the hex conversion.
    for (const char c : text.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '.'
            || u == '-' || u == '~')
            out += QLatin1Char(char(u));
        else if (u == ' ')
            out += QLatin1Char('+');
        else
            out += QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

QString form_decode(const QString& text)
{
    QString t = text;
    // Must come before percent decoding: "a+b%2Bc" gives "a b+c", whereas the reverse order would
    // also turn the escaped plus into a blank.
    t.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(t.toUtf8());
}

} // namespace

TokenCache& nerith_token_cache()
{
    return cache();
}

// Callers compare the returned words literally, so a changed spelling would silently disable their
// branches.
QString classify_nerith_credential(const QString& text)
{
    const QString t = text.trimmed();
    if (t.startsWith(kLoginKeyPrefix))
        return QStringLiteral("login");
    if (t.startsWith(kLongTermPrefix))
        return QStringLiteral("refresh");
    if (t.startsWith(kAccessPrefix))
        return QStringLiteral("access");
    return QStringLiteral("unknown");
}

QString format_nerith_refresh_expire(const QVariant& expire_at)
{
    std::optional<double> v;
    if (expire_at.type() == QVariant::String)
        v = py::to_float(expire_at.toString());
    else
        v = py::to_float(expire_at);
    // The range check precedes the cast because converting NaN, infinity or an oversized double to
    // qint64 is undefined. At the upper bound the product is about 2.5e14, which fits easily.
    if (!v || !std::isfinite(*v) || *v <= 0 || *v > 253402300799.0)
        return QString();
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(*v * 1000.0), Qt::LocalTime);
    if (!t.isValid())
        return QString();
    return t.toString(QStringLiteral("yyyy-MM-dd"));
}

// Does not touch the cache: the caller must store the token, since the login key cannot buy
// another. A key without the login prefix is turned away before any request is made.
ExchangeResult create_refresh_token(const QString& login_key, double timeout)
{
    const QString key = login_key.trimmed();
    if (key.isEmpty())
        return { false, QString(),
            QStringLiteral("请先填写 Nerith 登录密钥（邮件内 %1…）").arg(kLoginKeyPrefix), 0 };
    if (classify_nerith_credential(key) != QLatin1String("login"))
        return { false, QString(),
            QStringLiteral("请填写邮件内 %1 开头的登录密钥（约 5 分钟有效、用后作废）").arg(kLoginKeyPrefix),
            0 };
    const TokenExchangeReply reply
        = token_exchange_request("POST", NERITH_REFRESH_URL, key, kUserAgent, timeout);
    // This covers only the request and the JSON parsing. Whether the service granted a token is
    // decided by read_reply from the body.
    if (!reply.ok) {
        log_warning(QStringLiteral("[Nerith] 获取长期 Token 失败: %1").arg(reply.error));
        return { false, QString(), QStringLiteral("获取长期 Token 失败: %1").arg(reply.error), 0 };
    }
    // `true` asks for minutes, the unit refresh_lifetime expects; create_access_token passes false
    // to get seconds for cached_access_lifetime.
    return read_reply(reply, true);
}

ExchangeResult create_access_token(const QString& long_term_token, double timeout, const QString& api_host)
{
    const QString token = long_term_token.trimmed();
    if (token.isEmpty())
        return { false, QString(), QStringLiteral("长期 Token 为空"), 0 };
    const TokenExchangeReply reply = token_exchange_request(
        "POST", nerith_auth_access_url(api_host.trimmed()), token, kUserAgent, timeout);
    if (!reply.ok) {
        log_warning(QStringLiteral("[Nerith] 获取访问令牌失败: %1").arg(reply.error));
        return { false, QString(), QStringLiteral("获取访问令牌失败: %1").arg(reply.error), 0 };
    }
    return read_reply(reply, false);
}

TokenResult get_nerith_access_token(const QString& login_key_in, const QString& refresh_token_in,
    double refresh_expire_at, bool force_refresh, double timeout, const QString& api_host_in)
{
    QString login_key = login_key_in.trimmed();
    QString token = refresh_token_in.trimmed();
    // A long-term token pasted into the login key field is moved to where it belongs, but only
    // when no separate token was given. Clearing login_key stops it from being treated as a key to
    // spend.
    if (token.isEmpty() && classify_nerith_credential(login_key) == QLatin1String("refresh")) {
        token = login_key;
        login_key.clear();
    }
    if (classify_nerith_credential(login_key) == QLatin1String("access"))
        return { false, QString(),
            QStringLiteral("请勿填写 %1 访问令牌；请填邮件 %2，由软件换取并保存 %3")
                .arg(kAccessPrefix, kLoginKeyPrefix, kLongTermPrefix) };
    // Resolved once, so the cache key and the exchange agree on the host even if the active host
    // changes during the call.
    const QString api_host = api_host_in.trimmed().isEmpty() ? nerith_active_host() : api_host_in.trimmed();
    QString key;
    // The saved token takes precedence as cache identity, so callers with the same token share a
    // bundle whichever login key they bring.
    if (!token.isEmpty()) {
        key = cache_key(token, api_host);
        seed_locked(key, token, refresh_expire_at);
    } else if (!login_key.isEmpty()) {
        key = cache_key(login_key, api_host);
    } else {
        return { false, QString(),
            QStringLiteral("请先填写邮件内 %1 登录密钥，或确认已保存长期 Token").arg(kLoginKeyPrefix) };
    }
    // A forced renewal needs a login key, and exchange would fail without one. Dropping the flag
    // lets such a caller use the saved token or a cached access token instead.
    if (force_refresh && classify_nerith_credential(login_key) != QLatin1String("login"))
        force_refresh = false;
    // Capturing locals by reference holds because single_flight runs the callback on this thread
    // before it returns. The callback must use its own `force` argument, which the cache may have
    // reset.
    return cache().single_flight(key, force_refresh, timeout, [&](bool force) {
        return exchange(key, login_key, token, refresh_expire_at, force, timeout, api_host);
    });
}

QString seed_nerith_refresh_cache(
    const QString& refresh_token, double refresh_expire_at, const QString& credential)
{
    const QString token = refresh_token.trimmed();
    if (token.isEmpty())
        return QString();
    // Filing the token under a login key lets later calls with that key find it; without a
    // credential the token is its own key.
    const QString cred = credential.trimmed().isEmpty() ? token : credential.trimmed();
    const QString key = cache_key(cred);
    seed_locked(key, token, refresh_expire_at);
    return key;
}

RefreshBundle peek_nerith_refresh_bundle(const QString& credential)
{
    const QString cred = credential.trimmed();
    const QString key = cred.isEmpty() ? QString() : cache_key(cred);
    const double now = clock::now_epoch();
    if (!key.isEmpty()) {
        // A direct hit is returned whatever its expiry; only the scan below checks dates.
        if (auto b = cache().get(key); b && !b->refresh_token.isEmpty())
            return { b->refresh_token, b->refresh_expire_at };
    }
    // Walks a copy in insertion order, so the cache may change meanwhile. Tokens with an unknown
    // expiry qualify, those inside the renewal margin do not.
    for (const auto& entry : cache().ordered()) {
        const TokenBundle& b = entry.second;
        const QString t = b.refresh_token.trimmed();
        if (classify_nerith_credential(t) == QLatin1String("refresh")
            && (b.refresh_expire_at == 0 || b.refresh_expire_at > now + token_rules::kRenewRefreshMarginSec))
            return { t, b.refresh_expire_at };
    }
    return {};
}

// A login key and the long-term token it bought can have separate bundles, so removing one leaves
// the other in place. That is why test_nerith_auth calls this for both.
void invalidate_nerith_token_cache(const QString& credential)
{
    if (credential.trimmed().isEmpty())
        cache().clear();
    else
        cache().remove(cache_key(credential));
}

AuthCheck test_nerith_auth(
    const QString& login_key_in, const QString& refresh_token_in, double refresh_expire_at, double timeout)
{
    QString login_key = login_key_in.trimmed();
    QString token = refresh_token_in.trimmed();
    if (classify_nerith_credential(login_key) == QLatin1String("login")) {
        invalidate_nerith_token_cache(login_key);
        if (!token.isEmpty())
            invalidate_nerith_token_cache(token);
        // The saved token is withheld and renewal forced, so the check exercises the login key
        // itself and spends it.
        const TokenResult r = get_nerith_access_token(login_key, QString(), 0, true, timeout);
        if (!r.ok)
            return { false, r.message.isEmpty() ? QStringLiteral("鉴权失败") : r.message, QString(), 0 };
        // The long-term token is not part of TokenResult, so it is read back from the bundle
        // exchange stored under the login key, or failing that from the first valid bundle.
        RefreshBundle b = peek_nerith_refresh_bundle(login_key);
        if (b.token.isEmpty())
            b = peek_nerith_refresh_bundle();
        if (b.token.isEmpty())
            return { false, QStringLiteral("未返回长期 Token"), QString(), 0 };
        const QString date = format_nerith_refresh_expire(b.expire_at);
        const QString tail
            = date.isEmpty() ? QStringLiteral("（约 180 天）") : QStringLiteral("，约有效至 %1").arg(date);
        return { true, QStringLiteral("鉴权成功，已换取并保存长期 Token") + tail, b.token, b.expire_at };
    }
    if (classify_nerith_credential(login_key) == QLatin1String("refresh")) {
        token = login_key;
        login_key.clear();
    }
    if (token.isEmpty())
        return { false, QStringLiteral("请先粘贴邮件内 %1 登录密钥").arg(kLoginKeyPrefix), QString(), 0 };
    // Removal must precede seeding: it discards the cached access token, so the unforced call
    // below has to reach the service, and the seed then restores the long-term token with its
    // expiry.
    invalidate_nerith_token_cache(token);
    seed_nerith_refresh_cache(token, refresh_expire_at);
    const TokenResult r = get_nerith_access_token(login_key, token, refresh_expire_at, false, timeout);
    if (!r.ok)
        return { false, r.message.isEmpty() ? QStringLiteral("鉴权失败") : r.message, QString(), 0 };
    RefreshBundle b = peek_nerith_refresh_bundle(token);
    if (b.token.isEmpty() && !login_key.isEmpty())
        b = peek_nerith_refresh_bundle(login_key);
    // Falls back to the caller's own token and expiry, so a successful check never hands back an
    // empty token to be saved.
    if (b.token.isEmpty())
        b = { token, refresh_expire_at };
    const QString date = format_nerith_refresh_expire(b.expire_at);
    return { true,
        QStringLiteral("长期 Token 有效，已换取访问令牌")
            + (date.isEmpty() ? QString() : QStringLiteral("，约有效至 %1").arg(date)),
        b.token, b.expire_at };
}

QString append_nerith_ws_key(const QString& url_in, const QString& access_token)
{
    const QString url = url_in.trimmed();
    const QString token = access_token.trimmed();
    if (url.isEmpty() || token.isEmpty())
        return url;
    QString base = url;
    QString fragment;
    bool has_fragment = false;
    // The fragment is cut off first because a '?' behind '#' belongs to the fragment and does not
    // start a query.
    if (const int hash = base.indexOf(QLatin1Char('#')); hash >= 0) {
        fragment = base.mid(hash + 1);
        base = base.left(hash);
        has_fragment = true;
    }
    QString query;
    if (const int q = base.indexOf(QLatin1Char('?')); q >= 0) {
        query = base.mid(q + 1);
        base = base.left(q);
    }
    QList<QPair<QString, QString>> items;
    // A repeated name keeps its first position but takes the last value: "a=1&b=2&a=3" becomes
    // a=3, b=2. A part without '=' gets an empty value and is written back as "name=".
    for (const QString& part : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const int eq = part.indexOf(QLatin1Char('='));
        const QString name = form_decode(eq < 0 ? part : part.left(eq));
        const QString value = eq < 0 ? QString() : form_decode(part.mid(eq + 1));
        bool replaced = false;
        for (auto& item : items) {
            if (item.first == name) {
                item.second = value;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            items.append({ name, value });
    }
    bool set = false;
    for (auto& item : items) {
        if (item.first == QLatin1String("key")) {
            item.second = token;
            set = true;
        }
    }
    if (!set)
        items.append({ QStringLiteral("key"), token });
    QStringList encoded;
    for (const auto& item : items)
        encoded << form_encode(item.first) + QLatin1Char('=') + form_encode(item.second);
    QString out = base + QLatin1Char('?') + encoded.join(QLatin1Char('&'));
    if (has_fragment && !fragment.isEmpty())
        out += QLatin1Char('#') + fragment;
    return out;
}

}
