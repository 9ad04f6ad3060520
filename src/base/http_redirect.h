#pragma once

// Redirects are followed by hand rather than by Qt: Qt copies every header of
// the first request onto the next one whatever its host, so a sign-in token
// would be handed to any server a redirect names. The chain below decides
// each hop and what the request may still carry on it.

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QUrl>

class QNetworkReply;

namespace velmora {

using HttpHeaderList = QList<QPair<QByteArray, QByteArray>>;

class RedirectChain
{
public:
    // More hops than this count as a failure (a loop, or a server playing games).
    static constexpr int kMaxRedirects = 5;

    RedirectChain(const QUrl& url, const QByteArray& method, const HttpHeaderList& headers);

    // The request to send next.
    const QUrl& url() const { return m_url; }
    const QByteArray& method() const { return m_method; }
    const HttpHeaderList& headers() const { return m_headers; }
    int hops() const { return m_hops; }
    // True while no hop has left the first URL's scheme, host and port; what
    // was granted to that one server (a certificate exception) holds only then.
    bool on_first_origin() const { return m_on_first_origin; }

    // The next request: this hop's URL and headers, Qt's own redirects off.
    QNetworkRequest request() const;

    // 301, 302, 303, 307 and 308.
    static bool is_redirect(int status);

    // After a finished reply: true when it is a redirect with a Location and
    // the chain has moved to its target; false when it is the final answer,
    // or a refused redirect (error() set).
    bool follow_reply(const QNetworkReply& reply);

    // Moves to the target of a redirect answer. False, with error() set, when
    // the redirect is refused: no usable Location, a scheme other than http or
    // https, https to http, or too many hops. Leaving the current origin drops
    // the Authorization header and every credential in the target's query for
    // the rest of the chain.
    bool follow(int status, const QByteArray& location);
    QString error() const { return m_error; }

private:
    QUrl m_url;
    QByteArray m_method;
    HttpHeaderList m_headers;
    // Values that count as credentials wherever they turn up in a query.
    QStringList m_secrets;
    int m_hops = 0;
    bool m_on_first_origin = true;
    QString m_error;
};

}
