#pragma once

// One HTTP request that blocks its caller until the answer, the time-out or
// an error. It runs a private event loop on the calling thread, so it must
// be called from a worker thread (never the GUI thread, which would freeze
// the display for as long as the request takes).

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace velmora {

struct BlockingHttpResult
{
    bool ok = false; // an HTTP answer arrived (any status)
    int status = 0;
    QByteArray body;
    QByteArray content_type; // the answer's Content-Type header, as sent
    QString error; // why there is no answer
};

// Largest body read; a longer one counts as unreadable.
inline constexpr qint64 kMaxHttpBodyBytes = 8LL * 1024 * 1024;

// `method` is "GET" or "POST"; a POST carries `body` (empty: Content-Length 0),
// on its first server only, so a form with a secret never follows a redirect
// to another host.
// Cleartext http is refused unless the host is a loopback address or
// `cleartext_anywhere` is set (public pages that carry no credential);
// certificates are always verified. Redirects are followed a few hops; a hop
// to another scheme, host or port goes without the Authorization header and
// without credentials in its query.
BlockingHttpResult blocking_http_request(const QByteArray& method, const QString& url,
    const QList<QPair<QByteArray, QByteArray>>& headers, double timeout_seconds,
    qint64 max_body_bytes = kMaxHttpBodyBytes, const QByteArray& body = QByteArray(),
    bool cleartext_anywhere = false);

}
