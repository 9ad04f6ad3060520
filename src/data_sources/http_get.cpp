#include "data_sources/http_get.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <algorithm>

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

    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    for (const auto& header : options.headers)
        request.setRawHeader(header.first, header.second);
    if (scheme == QLatin1String("https") && !options.verify_tls) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        request.setSslConfiguration(ssl);
    }

    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool timed_out = false;
    bool too_large = false;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timed_out = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
        if (received > options.max_body_bytes || total > options.max_body_bytes) {
            too_large = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(int(std::max(1.0, options.timeout_seconds * 1000.0)));
    if (!reply->isFinished())
        loop.exec();
    timer.stop();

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

    delete reply;
    return result;
}

HttpGetResult http_get(const QString& url, const HttpGetOptions& options)
{
    QNetworkAccessManager manager;
    return http_get(manager, url, options);
}

}
