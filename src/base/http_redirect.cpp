/*
 * Walks a chain of HTTP redirects one hop at a time, deciding whether each target is acceptable
 * and what the next request may carry. The constructor collects the secret values of the first
 * request; follow() checks a target, strips credentials when it lies off the current or first
 * origin, and only then moves on. request() builds the request for wherever the chain stands, so
 * it belongs after a successful follow.
 */
#include "base/http_redirect.h"

#include <QNetworkReply>
#include <QSet>
#include <QUrlQuery>

namespace velmora {

namespace {

// Query names under which the services and the custom feeds pass keys.
bool is_credential_name(const QString& name)
{
    static const QSet<QString> names {
        QStringLiteral("token"),
        QStringLiteral("access_token"),
        QStringLiteral("refresh_token"),
        QStringLiteral("id_token"),
        QStringLiteral("key"),
        QStringLiteral("apikey"),
        QStringLiteral("api_key"),
        QStringLiteral("appkey"),
        QStringLiteral("app_key"),
        QStringLiteral("app_secret"),
        QStringLiteral("client_secret"),
        QStringLiteral("secret"),
        QStringLiteral("auth"),
        QStringLiteral("authorization"),
        QStringLiteral("password"),
        QStringLiteral("passwd"),
        QStringLiteral("signature"),
        QStringLiteral("sig"),
    };
    return names.contains(name.toLower());
}

bool is_credential_header(const QByteArray& name)
{
    const QByteArray n = name.toLower();
    return n == "authorization" || n == "proxy-authorization" || n == "cookie";
}

int default_port(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

bool same_origin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(default_port(a)) == b.port(default_port(b));
}

// Query items are judged decoded but kept as the server wrote them.
QUrl without_credentials(QUrl url, const QStringList& secrets)
{
    // User info goes before the early return, so a target without a query loses it too.
    url.setUserInfo(QString());
    if (!url.hasQuery())
        return url;
    QList<QByteArray> kept;
    // The split is done on the encoded text: an encoded "&" or "=" inside a value would otherwise
    // be taken for a separator.
    for (const QByteArray& item : url.query(QUrl::FullyEncoded).toUtf8().split('&')) {
        const int eq = item.indexOf('=');
        const QString name = QUrl::fromPercentEncoding(eq < 0 ? item : item.left(eq));
        const QString value = eq < 0 ? QString() : QUrl::fromPercentEncoding(item.mid(eq + 1));
        // An item is dropped for its name or for its value, so a known secret is caught even when
        // the server repeats it under a harmless name.
        if (is_credential_name(name) || (!value.isEmpty() && secrets.contains(value)))
            continue;
        kept << item;
    }
    // A null string removes the "?" as well. StrictMode keeps the percent-encoding of the
    // remaining items as it is.
    url.setQuery(kept.isEmpty() ? QString() : QString::fromUtf8(kept.join('&')), QUrl::StrictMode);
    return url;
}

}

RedirectChain::RedirectChain(const QUrl& url, const QByteArray& method, const HttpHeaderList& headers)
    : m_url(url)
    , m_method(method)
    , m_headers(headers)
{
    for (const auto& header : headers) {
        if (!is_credential_header(header.first))
            continue;
        const QByteArray value = header.second.trimmed();
        // Skips the scheme word: "Bearer abc" yields "abc", while a value without a blank is taken
        // whole.
        const int blank = value.indexOf(' ');
        m_secrets << QString::fromUtf8(blank < 0 ? value : value.mid(blank + 1).trimmed());
    }
    for (const auto& item : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        if (is_credential_name(item.first))
            m_secrets << item.second;
    m_secrets.removeAll(QString());
}

QNetworkRequest RedirectChain::request() const
{
    QNetworkRequest request(m_url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& header : m_headers)
        request.setRawHeader(header.first, header.second);
    return request;
}

bool RedirectChain::follow_reply(const QNetworkReply& reply)
{
    // A reply that never got a status gives 0 here, which is no redirect.
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!is_redirect(status) || !reply.hasRawHeader("Location"))
        return false;
    return follow(status, reply.rawHeader("Location"));
}

bool RedirectChain::is_redirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool RedirectChain::follow(int status, const QByteArray& location)
{
    // Tested before the hop is counted: five redirects succeed and the sixth is refused.
    if (m_hops >= kMaxRedirects) {
        m_error = QStringLiteral("重定向次数过多");
        return false;
    }
    const QUrl relative = QUrl::fromEncoded(location.trimmed(), QUrl::TolerantMode);
    if (location.trimmed().isEmpty() || !relative.isValid()) {
        m_error = QStringLiteral("重定向地址无效");
        return false;
    }
    // A relative Location has no scheme or host of its own, so it is resolved against the current
    // URL before the checks below.
    QUrl next = m_url.resolved(relative);
    const QString scheme = next.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || next.host().isEmpty()) {
        m_error = QStringLiteral("拒绝重定向到非 HTTP 地址");
        return false;
    }
    // The comparison is with the current hop, not the first URL, so a chain that moved up from
    // http to https cannot go back down.
    if (m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && scheme == QLatin1String("http")) {
        m_error = QStringLiteral("拒绝从 HTTPS 重定向到 HTTP");
        return false;
    }
    // From here on the redirect is accepted; the refusals above leave URL, method and headers
    // untouched.
    if (!same_origin(m_url, next)) {
        m_on_first_origin = false;
        HttpHeaderList kept;
        for (const auto& header : m_headers)
            if (!is_credential_header(header.first))
                kept << header;
        // The reduced list replaces the original, so returning to the first origin does not
        // restore the removed headers.
        m_headers = kept;
        next = without_credentials(next, m_secrets);
    } else if (!m_on_first_origin) {
        // Once off the first server, a later hop never gets the credentials back.
        next = without_credentials(next, m_secrets);
    }
    // Only 303 changes the method; 301, 302, 307 and 308 repeat it as it was.
    if (status == 303 && m_method != "HEAD")
        m_method = "GET";
    m_url = next;
    ++m_hops;
    return true;
}

}
