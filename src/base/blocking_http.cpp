/*
 * Sends one HTTP request through a private network manager and runs a local event loop until the
 * final answer, the time-out or a refusal. Each pass sends one hop as the redirect chain describes
 * it, gathers its body under the size limit and lets the chain decide whether another hop follows.
 * The signal handlers only set flags, collect bytes and abort the reply; the flags become error
 * texts after the last hop, before the status is looked at.
 */
#include "base/blocking_http.h"

#include "base/http_redirect.h"
#include "base/url_utils.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace velmora {

BlockingHttpResult blocking_http_request(const QByteArray& method, const QString& url,
    const QList<QPair<QByteArray, QByteArray>>& headers, double timeout_seconds, qint64 max_body_bytes,
    const QByteArray& request_body, bool cleartext_anywhere)
{
    BlockingHttpResult result;
    QCoreApplication* app = QCoreApplication::instance();
    // The class is tested by name, so no GUI header is needed here; under a plain QCoreApplication
    // the main thread may block.
    if (app && app->inherits("QGuiApplication") && QThread::currentThread() == app->thread()) {
        result.error = QStringLiteral("网络请求不可在界面线程上执行");
        return result;
    }
    const QUrl target(url);
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || target.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        result.error = QStringLiteral("无效的地址");
        return result;
    }
    const auto cleartext_refused = [cleartext_anywhere](const QUrl& hop) {
        return !cleartext_anywhere && hop.scheme().toLower() == QLatin1String("http")
            && !url::is_loopback_host(hop.host());
    };
    if (cleartext_refused(target)) {
        result.error = QStringLiteral("明文 HTTP 仅允许回环地址");
        return result;
    }

    QNetworkAccessManager nam;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool timed_out = false;
    // One time-out for the whole exchange, redirects included.
    timer.start(std::max(1, int(std::min(timeout_seconds * 1000.0, 24.0 * 3600 * 1000))));

    RedirectChain chain(target, method, headers);
    std::unique_ptr<QNetworkReply> reply;
    QByteArray body;
    bool too_large = false;
    for (;;) {
        QNetworkRequest request = chain.request();
        const QByteArray sent
            = chain.method() == "POST" && chain.on_first_origin() ? request_body : QByteArray();
        // Front ends commonly refuse a bodiless POST without a length (411).
        if (chain.method() == "POST")
            request.setHeader(QNetworkRequest::ContentLengthHeader, sent.size());
        // Replacing the reply destroys the previous hop's one together with its connections, so
        // the timer aborts only the current request.
        reply.reset(nam.sendCustomRequest(request, chain.method(), sent));

        body.clear();
        QObject::connect(&timer, &QTimer::timeout, reply.get(), [&] {
            timed_out = true;
            reply->abort();
        });
        QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
            body += reply->readAll();
            if (body.size() > max_body_bytes) {
                too_large = true;
                reply->abort();
            }
        });
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A reply that has already finished emits no further signal, and the loop would then never
        // quit.
        if (!reply->isFinished())
            loop.exec();
        if (!too_large)
            body += reply->readAll();
        if (timed_out || too_large || !chain.follow_reply(*reply))
            break;
        // Checked before the next pass sends anything, so an https address cannot lead to
        // cleartext on a remote host.
        if (cleartext_refused(chain.url())) {
            result.error = QStringLiteral("明文 HTTP 仅允许回环地址");
            return result;
        }
    }
    timer.stop();
    if (!chain.error().isEmpty()) {
        result.error = chain.error();
        return result;
    }

    // Tested before the status: an aborted reply may already have one from its headers, and its
    // partial body would pass as an answer.
    if (timed_out) {
        result.error = QStringLiteral("请求超时 (%1 s)").arg(timeout_seconds);
        return result;
    }
    if (too_large || body.size() > max_body_bytes) {
        result.error = QStringLiteral("响应过大");
        return result;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        result.error = reply->errorString();
        return result;
    }
    // An HTTP error status still carries a body the caller reads.
    result.ok = true;
    result.status = status.toInt();
    result.body = body;
    result.content_type = reply->rawHeader("Content-Type");
    return result;
}

}
