/*
 * Opens a sign-in page in the desktop browser from any thread and reports whether that worked.
 * Work from another thread is posted to the application's thread, and the caller waits on a
 * semaphore.
 */
#include "gui/zivor_browser.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <memory>

namespace velmora {

bool open_in_desktop_browser(const QUrl& url, int wait_ms)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    // Posting from this thread and then waiting would block the very event loop that has to run
    // the call.
    if (QThread::currentThread() == app->thread())
        return QDesktopServices::openUrl(url);
    // Shared with the posted call, which may still run after we gave up.
    struct Outcome
    {
        QSemaphore done;
        std::atomic<bool> opened { false };
    };
    auto outcome = std::make_shared<Outcome>();
    QMetaObject::invokeMethod(
        app,
        [outcome, url] {
            outcome->opened = QDesktopServices::openUrl(url);
            outcome->done.release();
        },
        Qt::QueuedConnection);
    // A timeout skips reading `opened`, so a late success still counts as false.
    return outcome->done.tryAcquire(1, wait_ms) && outcome->opened;
}

ZIvorLoginResult login_with_desktop_browser(const Config& config, ZIvorLoginOptions options)
{
    if (!options.open_url)
        options.open_url = [](const QUrl& url) { return open_in_desktop_browser(url); };
    return login_with_browser(config, options);
}

}
