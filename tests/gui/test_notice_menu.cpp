// The window's "通知中心" entry opens the notice centre of the window's own
// notice controller.

#include "config/config.h"
#include "gui/main_window.h"
#include "gui/official_notice_ui.h"

#include "support/env.h"
#include "support/wait.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTimer>
#include <gtest/gtest.h>

using namespace velmora;

// Builds a main window with its feeds switched off, gives the window's own controller one notice
// and triggers the menu entry. A repeating timer reads the visible centre's title and card count
// into locals, then closes it. The expectations look only at those locals, so the centre must have
// been opened and closed by the time trigger() returns.
TEST(NoticeMenu, contextMenuEntryOpensTheNoticeCentre)
{
    Config config(test::make_temp_dir());
    WindowServices services = default_window_services();
    // No feeds and no alert sequence in this test.
    services.create_ws_manager = nullptr;
    services.create_http_poller = nullptr;
    services.create_alert_controller = nullptr;
    WindowOptions options;
    options.timings.autostart = false;
    MainWindow window(config, services, options);
    window.show();
    window.start_background_tasks();
    ASSERT_TRUE(window.notices());
    OfficialNotice n;
    n.id = 4;
    n.title = QStringLiteral("服务公告");
    n.type = QStringLiteral("NOTICE");
    // Marked read before the fetch delivers it, so notice 4 arrives already read; an unread one
    // could bring up a popup of its own.
    window.notices()->controller().mark_read(4);
    window.notices()->controller().apply_fetched({ n });

    QAction* entry = nullptr;
    for (QMenu* menu : window.findChildren<QMenu*>())
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("通知中心"))
                entry = a;
    ASSERT_TRUE(entry);
    QString seen_title;
    // Starts at -1 so that a centre never seen differs from one seen with 0 cards.
    int cards = -1;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("officialNoticeCenter") && w->isVisible()) {
                seen_title = w->windowTitle();
                cards = w->findChildren<QWidget*>(QStringLiteral("noticeCard")).size();
                w->close();
            }
    });
    // Must run before trigger(): if the centre blocks there, only the timer can close it.
    closer.start(5);
    entry->trigger();
    EXPECT_EQ(seen_title, QStringLiteral("通知中心"));
    EXPECT_EQ(cards, 1);
}
