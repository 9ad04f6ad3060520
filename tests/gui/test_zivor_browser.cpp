// The sign-in runs on a worker thread, but the desktop services belong to the
// GUI thread: the opener must hand the address over and wait, boundedly.
#include "gui/zivor_browser.h"

#include "support/wait.h"

#include <QDesktopServices>
#include <QObject>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velmora;

namespace {

// Stands in for the user's browser: records what it was asked to open, and on which thread.
class RecordingBrowser : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
    QList<QThread*> threads;

public Q_SLOTS:
    void open(const QUrl& url)
    {
        urls << url;
        threads << QThread::currentThread();
    }
};

}

TEST(DesktopBrowserOpener, workerCallsReachTheDesktopOnTheGuiThread)
{
    RecordingBrowser browser;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    const QUrl url(QStringLiteral("https://zivor.invalid/oauth2/authorize?state=x"));

    std::atomic<bool> done { false };
    std::atomic<bool> opened { false };
    std::thread worker([&] {
        opened = open_in_desktop_browser(url);
        done = true;
    });
    EXPECT_TRUE(test::run_until([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(opened);
    ASSERT_EQ(browser.urls, QList<QUrl> { url });
    EXPECT_EQ(browser.threads.first(), QThread::currentThread());

    // Nobody serving the GUI thread: the worker gives up after its bound.
    done = false;
    std::thread stuck([&] {
        opened = open_in_desktop_browser(url, 50);
        done = true;
    });
    stuck.join();
    EXPECT_FALSE(opened);
    // The late call still lands here, never at a real browser.
    EXPECT_TRUE(test::run_until([&] { return browser.urls.size() == 2; }));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

#include "test_zivor_browser.moc"
