/*
 * Fetches the update manifest into memory and the update package to disk, over https or, for
 * loopback hosts only, plain http. fetch_manifest() runs a blocking request on a worker thread,
 * while download_file() drives an asynchronous reply from its own loop. Both keep the calling
 * thread's events going without user input while they wait. Both collect the reason of a failure
 * in one error string, which is logged with its URLs redacted.
 */
#include "utils/update/update_download.h"

#include "base/blocking_http.h"
#include "base/logger.h"
#include "base/redact.h"
#include "base/url_utils.h"
#include "config/catalogue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <thread>

namespace velmora {

namespace {

constexpr qint64 kChunk = 262144;
constexpr qint64 kMaxManifestBytes = 1024 * 1024;

// Returns the reason for refusing, or an empty string when the address may be used.
QString url_refusal(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("无效的地址");
    if (scheme == QLatin1String("https"))
        return {};
    if (scheme == QLatin1String("http") && url::is_loopback_host(url.host()))
        return {};
    return QStringLiteral("仅允许 https 地址");
}

// Runs `work` on a worker thread while the calling thread keeps serving its
// events; the blocking request helper refuses the GUI thread.
BlockingHttpResult request_off_thread(const std::function<BlockingHttpResult()>& work)
{
    BlockingHttpResult result;
    QEventLoop loop;
    // Lets the queued call test whether the loop still exists before it touches it.
    QPointer<QEventLoop> guard(&loop);
    bool done = false;
    std::thread worker([&] {
        result = work();
        // Queued to the loop's thread, so done is written and read by the calling thread alone and
        // needs no atomic.
        QMetaObject::invokeMethod(
            &loop,
            [&done, guard] {
                done = true;
                if (guard)
                    guard->quit();
            },
            Qt::QueuedConnection);
    });
    // Something else may end the loop early, so it is entered again until the worker has reported.
    // Returning sooner would leave the worker with references to dead locals.
    while (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    return result;
}

}

QByteArray update_user_agent()
{
    return (QStringLiteral("Tremline/") + APP_VERSION).toUtf8();
}

std::optional<UpdateManifest> fetch_manifest(const QString& url, double timeout_seconds)
{
    const QString target = url.trimmed();
    QString error = url_refusal(QUrl(target));
    if (error.isEmpty()) {
        const BlockingHttpResult reply = request_off_thread([&] {
            return blocking_http_request(
                "GET", target, { { "User-Agent", update_user_agent() } }, timeout_seconds, kMaxManifestBytes);
        });
        if (!reply.ok)
            error = reply.error;
        else if (reply.status >= 400)
            error = QStringLiteral("HTTP %1").arg(reply.status);
        else if (std::optional<UpdateManifest> manifest = parse_update_manifest(reply.body, &error))
            return manifest;
    }
    log_warning(QStringLiteral("拉取更新清单失败: %1").arg(redact_urls(error)));
    return std::nullopt;
}

bool download_file(
    const QString& url, const QString& dest, double timeout_seconds, const DownloadProgress& progress)
{
    QString error;
    bool cancelled = false;
    QFile out(dest);
    const QUrl target(url.trimmed());
    error = url_refusal(target);
    // The address is checked before the file is opened, so a refused one does not truncate dest.
    if (error.isEmpty() && !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        error = out.errorString();
    if (error.isEmpty()) {
        QNetworkAccessManager nam;
        QNetworkRequest request(target);
        request.setRawHeader("User-Agent", update_user_agent());
        request.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(5);
        std::unique_ptr<QNetworkReply> reply(nam.get(request));
        // Caps what Qt buffers at 1 MiB, so a slow disk slows the transfer down instead of filling
        // memory.
        reply->setReadBufferSize(kChunk * 4);
        QEventLoop loop;
        QTimer idle;
        idle.setSingleShot(true);
        // Kept between one second and one hour: 0.2 gives 1000 ms and 7200 gives 3600000 ms. The
        // upper bound also keeps the conversion to int in range.
        const int idle_ms = std::max(1000, int(std::min(timeout_seconds, 3600.0) * 1000.0));
        bool timed_out = false;
        QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
            timed_out = true;
            reply->abort();
        });
        QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, &QEventLoop::quit);
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        qint64 written = 0;
        // -1 until a status has arrived, 0 when the length is unknown, otherwise the announced
        // length in bytes.
        qint64 total = -1;
        idle.start(idle_ms);
        // The event loop only waits; bytes are written and progress reported
        // out here, so the progress callback never runs inside a reply signal.
        for (;;) {
            // Waits only when nothing is buffered; with a full buffer no further readyRead might
            // come to wake the loop.
            if (reply->bytesAvailable() == 0 && !reply->isFinished())
                loop.exec(QEventLoop::ExcludeUserInputEvents);
            // Restarted on each pass, so the timeout limits silence between arrivals and not the
            // length of the whole download.
            idle.start(idle_ms);
            if (total < 0) {
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                if (status.isValid() && status.toInt() >= 400) {
                    error = QStringLiteral("HTTP %1").arg(status.toInt());
                    reply->abort();
                    break;
                }
                const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                if (status.isValid())
                    total = length.isValid() ? length.toLongLong() : 0;
            }
            while (reply->bytesAvailable() > 0) {
                const QByteArray chunk = reply->read(kChunk);
                if (chunk.isEmpty())
                    break;
                if (out.write(chunk) != chunk.size()) {
                    error = out.errorString();
                    break;
                }
                written += chunk.size();
                // Counts the bytes received, so the limit also holds when the server announces no
                // length.
                if (written > kMaxPackageBytes) {
                    error = QStringLiteral("更新包过大");
                    break;
                }
                // Capped at 99 because the final checks are still to come: 100 of 400 bytes report
                // 25, all 400 report 99. A callback that returns false cancels the download.
                if (total > 0 && progress && !progress(int(std::min<qint64>(99, written * 100 / total)))) {
                    cancelled = true;
                    break;
                }
            }
            if (!error.isEmpty() || cancelled) {
                reply->abort();
                break;
            }
            // A finished reply may still hold buffered bytes, so both conditions are needed before
            // leaving.
            if (reply->isFinished() && reply->bytesAvailable() == 0)
                break;
        }
        idle.stop();
        if (error.isEmpty() && !cancelled) {
            // The timeout comes first because abort() leaves a reply error of its own. The length
            // test catches a transfer that ended early without an error.
            if (timed_out)
                error = QStringLiteral("下载超时 (%1 s)").arg(timeout_seconds);
            else if (reply->error() != QNetworkReply::NoError)
                error = reply->errorString();
            else if (total > 0 && written != total)
                error = QStringLiteral("下载不完整 (%1/%2 字节)").arg(written).arg(total);
        }
        // close() writes out what is still buffered, so a full disk may show only now; hence the
        // error test after it.
        out.close();
        if (error.isEmpty() && !cancelled && out.error() != QFile::NoError)
            error = out.errorString();
    }
    if (error.isEmpty() && !cancelled) {
        if (progress)
            progress(100);
        return true;
    }
    if (cancelled)
        error = QStringLiteral("已取消");
    log_warning(QStringLiteral("下载更新文件失败: %1").arg(redact_urls(error)));
    // The file is closed before removal because some platforms refuse to delete an open one.
    // Removing it keeps a partial package from being taken for a complete one.
    out.close();
    if (QFile::exists(dest))
        QFile::remove(dest);
    return false;
}

}
