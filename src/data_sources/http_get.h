#pragma once

// One blocking HTTP GET for the feed threads (pollers, start-up fetches).
// It runs a private event loop on the calling thread, so it is for worker
// threads only; the GUI thread never calls it.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class QNetworkAccessManager;

namespace velmora {

// Largest body read; a longer one counts as unreadable.
inline constexpr qint64 kHttpBodyCapBytes = 8LL * 1024 * 1024;

struct HttpGetOptions
{
    double timeout_seconds = 15.0;
    // Off only for the user's own custom source, by its own setting; it
    // covers that URL's server, never a server it redirects to.
    bool verify_tls = true;
    QList<QPair<QByteArray, QByteArray>> headers;
    qint64 max_body_bytes = kHttpBodyCapBytes;
};

struct HttpGetResult
{
    bool answered = false; // an HTTP status arrived
    int status = 0;
    QByteArray body;
    QString error; // why there is no usable answer
};

// GET through `manager` (which must live on the calling thread; it is set to
// use no proxy). Only http and https URLs are fetched. Redirects are followed
// a few hops, never from https to http; a hop to another scheme, host or port
// goes without the Authorization header, credentials in its query and the
// certificate exception of `verify_tls`.
HttpGetResult http_get(QNetworkAccessManager& manager, const QString& url, const HttpGetOptions& options);

// The same with a manager of its own for one request.
HttpGetResult http_get(const QString& url, const HttpGetOptions& options);

}
