// The tray on a real X display: without a tray host a close ends the program;
// with one (trayer, started here) a close hides the window to the tray with
// the balloon, and the tray's "退出" ends the event loop with 0, stops the
// feeds and saves the geometry, also while the window is hidden.

#include "config/catalogue.h"
#include "config/config.h"
#include "gui/alert/desktop_notify.h"
#include "gui/main_window.h"

#include "support/env.h"
#include "support/qt_printers.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// A feed without any connection that only records being stopped. The factories in TrayRun give the
// same counter to both feeds, so a total of 2 after shut-down means two stop calls in all.
class CountingFeed : public FeedLink
{
public:
    explicit CountingFeed(int* stops)
        : m_stops(stops)
    {
    }
    void start() override { }
    void reload() override { }
    bool stop(int) override
    {
        ++*m_stops;
        return true;
    }

private:
    // Not owned. It points at the counter in TrayRun, which therefore has to stay in place for as
    // long as the feed can be stopped.
    int* m_stops;
};

// One window with its settings and stop counter. The window is declared after the config, so it is
// destroyed first, while the config it was built on still exists. The directory is kept so that a
// test can read the saved settings again.
struct TrayRun
{
    QString dir;
    std::unique_ptr<Config> config;
    std::unique_ptr<MainWindow> window;
    int stops = 0;

    void open()
    {
        dir = test::make_temp_dir();
        config = std::make_unique<Config>(dir);
        config->update([](ConfigState& st) {
            st.gui_config.minimize_to_tray = true;
            st.gui_config.last_seen_changelog_version = APP_VERSION;
            st.enabled_sources.set(NERITH_MASTER_KEY, false);
        });
        WindowServices services = default_window_services();
        // The lambda and the feeds it makes refer to this object, so a TrayRun must not be copied
        // or moved once open() has run.
        const auto feed = [this](FeedMessageCallback, Config&) {
            return std::unique_ptr<FeedLink>(new CountingFeed(&stops));
        };
        services.create_ws_manager = feed;
        services.create_http_poller = feed;
        WindowOptions options;
        // Autostart is off so that the background tasks begin at a known point, through the
        // explicit call after the window has been shown.
        options.timings.autostart = false;
        window = std::make_unique<MainWindow>(*config, services, options);
        window->show();
        window->start_background_tasks();
        QApplication::processEvents();
    }
};

// Runs the application's event loop as the program's main would, with `step`
// posted into it; the loop's exit code, or -1 when it did not end in time.
int run_main_loop(const std::function<void()>& step)
{
    // A zero timer fires only once the loop below is running. If the step ran before exec(), there
    // would be no loop yet for its close or quit to end.
    QTimer::singleShot(0, step);
    // A local timer, destroyed on return, so it cannot end a later loop. After 15 seconds it exits
    // with -1, which keeps a hang apart from the normal exit code 0.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    guard.start(15000);
    return QApplication::exec();
}

bool wait_for(const std::function<bool()>& ready, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!ready() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    // Asks once more after the loop, so a condition that became true during the last round of
    // events still counts although the time is up.
    return ready();
}

// Looks for the class by name because QBalloonTip is private to Qt and cannot be named as a type
// here. Hidden balloons are skipped, and null means that none is showing.
QWidget* visible_balloon()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && QLatin1String(w->metaObject()->className()) == QLatin1String("QBalloonTip"))
            return w;
    }
    return nullptr;
}

// Gives null when the window has created no tray icon, which the first test expects when there is
// no tray host.
QSystemTrayIcon* tray_of(MainWindow& window)
{
    return window.findChild<QSystemTrayIcon*>();
}

}

// Declared first: it must run before the tray host starts.
TEST(Tray, withoutATrayHostCloseEndsTheProgram)
{
    // Asserts the precondition, since a tray host left on this display would make the close below
    // hide the window instead of ending the loop.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "another tray host runs on this display";
    TrayRun run;
    run.open();
    EXPECT_FALSE(tray_of(*run.window));
    const int code = run_main_loop([&] { run.window->close(); });
    EXPECT_EQ(code, 0) << "closing the last window ends the event loop";
    EXPECT_FALSE(run.window->isVisible());
    EXPECT_FALSE(run.window->ticker().running()) << "the orderly shut-down ran despite minimize_to_tray";
    EXPECT_EQ(run.stops, 2);
}

TEST(Tray, closeHidesToTheTrayAndExitFromTheTrayShutsDown)
{
    QProcess host;
    host.start(QStringLiteral("trayer"),
        { "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200", "--height", "32" });
    ASSERT_TRUE(host.waitForStarted(5000)) << "trayer is installed by scripts/install-deps.sh";
    // A started process is not yet a working tray, so the wait is on what Qt reports. The window
    // must open after this, or it would find no tray.
    ASSERT_TRUE(wait_for([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));

    TrayRun run;
    run.open();
    QSystemTrayIcon* tray = tray_of(*run.window);
    ASSERT_TRUE(tray);
    EXPECT_TRUE(tray->isVisible());
    EXPECT_EQ(tray->toolTip(), QStringLiteral("岚汐"));

    // Puts the window at a chosen place before it is hidden. The end of the test compares the
    // saved position with the window's own x() and y(), not with these numbers.
    run.window->move(123, 145);
    QApplication::processEvents();
    run.window->close();
    EXPECT_FALSE(run.window->isVisible()) << "hidden to the tray";
    EXPECT_TRUE(run.window->ticker().running()) << "everything keeps running";
    EXPECT_EQ(run.stops, 0);
    EXPECT_TRUE(wait_for([] { return visible_balloon() != nullptr; }, 5000)) << "the balloon shows";
    // The first balloon has to go, or the next wait would find it at once and read its text in
    // place of the warning's.
    if (QWidget* balloon = visible_balloon())
        balloon->hide();

    // With a tray that shows messages, a warning's notification is its balloon.
    GUIConfig gui = run.config->gui_config();
    // This is a local copy of the settings, so the switch affects only the call below and is not
    // written to the config.
    gui.toast_notifications_enabled = true;
    EXPECT_EQ(
        show_event_notification(gui, QStringLiteral("地震预警"), QStringLiteral("四川泸定发生5.2级地震")),
        QStringLiteral("tray"));
    ASSERT_TRUE(wait_for([] { return visible_balloon() != nullptr; }, 5000)) << "the warning's balloon shows";
    QStringList balloon_texts;
    for (QLabel* label : visible_balloon()->findChildren<QLabel*>())
        balloon_texts << label->text();
    // The label texts are joined with a separator that the expected sentence does not contain, so
    // a match has to lie within a single label.
    EXPECT_TRUE(balloon_texts.join(QLatin1Char('|')).contains(QStringLiteral("四川泸定发生5.2级地震")))
        << balloon_texts.join(QLatin1Char('|')).toStdString();
    visible_balloon()->hide();

    ASSERT_TRUE(tray->contextMenu());
    QStringList entries;
    QAction* quit = nullptr;
    for (QAction* a : tray->contextMenu()->actions()) {
        entries << a->text();
        if (a->text() == QStringLiteral("退出"))
            quit = a;
    }
    EXPECT_EQ(entries, (QStringList { "显示窗口", "设置", "通知中心", "退出" }));
    ASSERT_TRUE(quit);
    // The window is already hidden, so there is no window left to close; the menu action itself
    // has to end the loop.
    const int code = run_main_loop([quit] { quit->trigger(); });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(run.window->ticker().running());
    EXPECT_EQ(run.stops, 2) << "both feed managers stopped";
    // A second Config on the same directory reads what was stored there, so the check covers the
    // saved file and not the values in memory.
    Config reread(run.dir);
    EXPECT_EQ(reread.gui_config().window_x, run.window->x()) << "geometry saved while hidden";
    EXPECT_EQ(reread.gui_config().window_y, run.window->y());
    // The tray host is ended and waited for, so that its QProcess is not destroyed while the
    // program still runs.
    host.kill();
    host.waitForFinished(3000);
}
