/*
 * Turns Qt's asynchronous request into a blocking GET: a local event loop runs until the reply
 * finishes, once per redirect hop. The timer and progress handlers abort a reply that is too slow
 * or too large and set a flag, which picks the error text afterwards. A reply with an HTTP status
 * counts as answered whatever that status is, so callers must check it.
 */
#include "data_sources/http_get.h"

#include "base/http_redirect.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace velmora {

HttpGetResult http_get(QNetworkAccessManager& manager, const QString& url, const HttpGetOptions& options)
{
    HttpGetResult result;
    const QUrl target(url);
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        result.error = QStringLiteral("unsupported URL: %1").arg(url);
        return result;
    }
    // The system proxy is never used for the feeds.
    manager.setProxy(QNetworkProxy::NoProxy);

    QEventLoop loop;
    // A time-out of 15.0 s becomes 15000 ms; the clamp turns zero or less into 1 ms and caps at
    // one day, which still fits an int.
    QTimer timer;
    timer.setSingleShot(true);
    bool timed_out = false;
    bool too_large = false;
    // One time-out for the whole fetch, redirects included.
    timer.start(int(std::clamp(options.timeout_seconds * 1000.0, 1.0, 24.0 * 3600 * 1000)));

    RedirectChain chain(target, "GET", options.headers);
    std::unique_ptr<QNetworkReply> reply;
    for (;;) {
        QNetworkRequest request = chain.request();
        // The custom source's certificate exception is for its own server only.
        if (chain.url().scheme() == QLatin1String("https") && !options.verify_tls
            && chain.on_first_origin()) {
            QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
            ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
            request.setSslConfiguration(ssl);
        }
        reply.reset(manager.get(request));
        // The reply is the receiver of this connection, so replacing it on the next hop also drops
        // its handler.
        QObject::connect(&timer, &QTimer::timeout, reply.get(), [&] {
            timed_out = true;
            reply->abort();
        });
        QObject::connect(
            reply.get(), &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
                // Qt gives a total of -1 when the length is unknown; the received count then
                // catches the excess.
                if (received > options.max_body_bytes || total > options.max_body_bytes) {
                    too_large = true;
                    reply->abort();
                }
            });
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        // The flags are tested first so that an aborted reply is not examined for a redirect.
        if (timed_out || too_large || !chain.follow_reply(*reply))
            break;
    }
    timer.stop();
    // A chain error takes precedence over whatever the last reply holds.
    if (!chain.error().isEmpty()) {
        result.error = chain.error();
        return result;
    }

    if (timed_out) {
        result.error = QStringLiteral("Read timed out. (read timeout=%1)").arg(options.timeout_seconds);
    } else if (too_large) {
        result.error = QStringLiteral("response body larger than %1 bytes").arg(options.max_body_bytes);
    } else {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            result.answered = true;
            result.status = status.toInt();
            result.body = reply->readAll();
            // Checks the bytes actually read as well; an oversized body is dropped whole, not
            // returned cut short.
            if (result.body.size() > options.max_body_bytes) {
                result.answered = false;
                result.body.clear();
                result.error
                    = QStringLiteral("response body larger than %1 bytes").arg(options.max_body_bytes);
            }
        } else {
            result.error = reply->errorString();
        }
    }

    return result;
}

HttpGetResult http_get(const QString& url, const HttpGetOptions& options)
{
    QNetworkAccessManager manager;
    return http_get(manager, url, options);
}

}
