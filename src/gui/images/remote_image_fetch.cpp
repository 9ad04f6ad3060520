/*
 * Downloads one picture over http or https on the calling thread, with a size cap, a read time-out
 * and retries. fetch_remote_image checks the address and then runs fetch_once up to the configured
 * number of times, sleeping in between. Each try follows redirects in its own loop and returns an
 * Attempt that holds either a body, the over-cap mark or an error text. The over-cap result ends
 * the work at once, while other failures are logged and tried again.
 */
#include "gui/images/remote_image_fetch.h"

#include "base/http_redirect.h"
#include "base/logger.h"
#include "base/redact.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace velmora {

namespace {

// Result of one try. The body is set on success, and an empty answer still counts as one because
// the optional is then filled. over_cap is kept apart from kind and error since it must not lead
// to another try; total is the number of bytes received by then.
struct Attempt
{
    std::optional<QByteArray> body;
    bool over_cap = false;
    qint64 total = 0;
    QString kind;
    QString error;
};

QString error_kind(QNetworkReply::NetworkError e)
{
    switch (e) {
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("SSLError");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("Timeout");
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::UnknownNetworkError:
        return QStringLiteral("ConnectionError");
    default:
        return QStringLiteral("RequestException");
    }
}

Attempt fetch_once(const QUrl& target, double timeout_seconds, qint64 max_bytes)
{
    Attempt out;
    QNetworkAccessManager nam;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool timed_out = false;
    // A read time-out: the wait for the answer and then for each further
    // piece of the body, so that a large icon on a slow line still arrives.
    const int timeout_ms = int(std::clamp(timeout_seconds * 1000.0, 1.0, 3600.0 * 1000));
    timer.start(timeout_ms);

    RedirectChain chain(target, "GET", { { "User-Agent", "Mozilla/5.0" } });
    std::unique_ptr<QNetworkReply> reply;
    QByteArray body;
    for (;;) {
        reply.reset(nam.get(chain.request()));
        // Qt would otherwise buffer the whole body before the cap is seen.
        reply->setReadBufferSize(kRemoteImageChunkBytes);
        // Each hop starts with an empty body, so the page sent along with a redirect does not end
        // up in front of the picture.
        body.clear();
        const auto drain = [&] {
            // Reading in chunks frees the limited read buffer so that Qt can receive more. The
            // time-out restarts with each piece, and the cap is checked after appending, so the
            // body can exceed max_bytes by at most one chunk.
            while (!out.over_cap && reply->bytesAvailable() > 0) {
                const QByteArray chunk = reply->read(kRemoteImageChunkBytes);
                if (chunk.isEmpty())
                    break;
                body += chunk;
                timer.start(timeout_ms);
                if (body.size() > max_bytes) {
                    out.over_cap = true;
                    out.total = body.size();
                    reply->abort();
                }
            }
        };
        // The reply is the context object, so this connection goes away with it when the next hop
        // replaces the reply, and the time-out then aborts the current one.
        QObject::connect(&timer, &QTimer::timeout, reply.get(), [&] {
            timed_out = true;
            reply->abort();
        });
        QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A reply that has already finished will not emit finished again, and waiting for it would
        // block the thread.
        if (!reply->isFinished())
            loop.exec();
        if (out.over_cap)
            return out;
        // Bytes that were still buffered when the reply finished are collected here, before the
        // reply is replaced or judged.
        drain();
        if (out.over_cap)
            return out;
        // A true result from follow_reply means another hop, for which the loop sends the chain's
        // next request.
        if (timed_out || !chain.follow_reply(*reply))
            break;
    }
    if (!chain.error().isEmpty()) {
        out.kind = QStringLiteral("InvalidRedirect");
        out.error = chain.error();
        return out;
    }
    if (timed_out) {
        out.kind = QStringLiteral("Timeout");
        out.error = QStringLiteral("Read timed out. (read timeout=%1)").arg(timeout_seconds);
        return out;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without an HTTP status there was no answer to judge, so the network error is reported. A 404
    // also sets a reply error in Qt, but it has a status and goes on to the check below.
    if (reply->error() != QNetworkReply::NoError && !status.isValid()) {
        out.kind = error_kind(reply->error());
        out.error = redact_urls(reply->errorString());
        return out;
    }
    if (status.toInt() >= 400) {
        out.kind = QStringLiteral("HTTPError");
        out.error
            = QStringLiteral("%1 for url: %2").arg(status.toInt()).arg(redact_urls(chain.url().toString()));
        return out;
    }
    out.body = body;
    return out;
}

} // namespace

std::optional<QByteArray> fetch_remote_image(
    const QString& url, const RemoteFetchTimings& timings, qint64 max_bytes)
{
    if (url.trimmed().isEmpty())
        return std::nullopt;
    const QUrl target(url.trimmed());
    // The address is redacted before it is cut to 60 characters; cutting first could split the
    // part that the redaction has to recognise.
    const QString shown = redact_urls(url).left(60);
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || target.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        log_warning(
            QStringLiteral("从 URL 加载图片失败(已重试 %1 次): %2..., InvalidURL: 仅支持 http/https 地址")
                .arg(timings.attempts)
                .arg(shown));
        return std::nullopt;
    }
    // Zero or negative settings still give one try. With the defaults there are three tries and
    // two pauses of 2 seconds, as no pause follows the last one.
    const int attempts = std::max(1, timings.attempts);
    for (int n = 1; n <= attempts; ++n) {
        const Attempt a = fetch_once(target, timings.timeout_seconds, max_bytes);
        if (a.over_cap) {
            log_warning(
                QStringLiteral("远程图片超过大小上限已中止: %1... (%2 bytes)").arg(shown).arg(a.total));
            return std::nullopt;
        }
        if (a.body)
            return a.body;
        log_warning(
            QStringLiteral("从 URL 加载图片失败(第%1次): %2..., %3: %4").arg(n).arg(shown, a.kind, a.error));
        if (n < attempts) {
            QThread::msleep(static_cast<unsigned long>(std::max(0.0, timings.retry_gap_seconds) * 1000));
        } else {
            log_warning(QStringLiteral("从 URL 加载图片失败(已重试 %1 次): %2..., %3: %4")
                            .arg(attempts)
                            .arg(shown, a.kind, a.error));
        }
    }
    return std::nullopt;
}

} // namespace velmora
