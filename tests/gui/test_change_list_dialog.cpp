// The change list: sized to the screen it opens on, shown once per version
// however it is closed, and remembered in the settings file.

#include "config/catalogue.h"
#include "config/config.h"
#include "gui/change_list_dialog.h"

#include "support/env.h"
#include "support/qt_printers.h"

#include <QApplication>
#include <QDialog>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Builds n numbered change lines without a trailing line break; 200 of them overflow a 600 px
// screen, 4 do not.
QString lines(int n)
{
    QStringList out;
    for (int i = 1; i <= n; ++i)
        out << QStringLiteral("%1、修复了一个问题").arg(i);
    return out.join('\n');
}

}

TEST(ChangeList, dialogFitsTheScreenItOpensOn)
{
    struct Case
    {
        const char* name;
        QRect screen;
        int changes;
        int width;
        bool scrolls;
    };
    // The narrow screen lies left of the origin, so a dialog placed by size alone would miss it;
    // its 380 px also force the width below the usual 560.
    const Case cases[] = {
        { "short list, wide screen", QRect(0, 0, 1920, 1080), 4, 560, false },
        { "long list, 600 px high", QRect(0, 0, 1920, 600), 200, 560, true },
        { "narrow screen", QRect(-1024, 0, 380, 700), 4, 360, false },
    };
    for (const Case& c : cases) {
        std::unique_ptr<QDialog> dialog(
            build_change_list_dialog(nullptr, c.screen, "9.9.9", "声明一\n声明二", lines(c.changes)));
        dialog->show();
        // Lets the layout settle, so the sizes and the scroll range read below are the real ones.
        QApplication::processEvents();
        EXPECT_EQ(dialog->width(), c.width) << c.name;
        // At most 92 % of the screen: 1080 px allow 993, 600 px allow 552.
        EXPECT_LE(dialog->height(), int(c.screen.height() * 0.92)) << c.name;
        auto* scroll = dialog->findChild<QScrollArea*>("changeListScroll");
        ASSERT_TRUE(scroll) << c.name;
        // A short list may be lower than 100 px, so the bound is the smaller of 100 and the
        // content plus 16.
        EXPECT_GE(scroll->height(), std::min(100, scroll->widget()->height() + 16)) << c.name;
        EXPECT_EQ(scroll->verticalScrollBar()->maximum() > 0, c.scrolls) << c.name;
        EXPECT_TRUE(c.screen.contains(dialog->geometry().center())) << c.name << ": centred on that screen";
    }
}

TEST(ChangeList, shownOncePerVersionHoweverItIsClosed)
{
    const QString dir = test::make_temp_dir();
    {
        Config config(dir);
        ASSERT_TRUE(config.gui_config().last_seen_changelog_version.isEmpty());
        // Closed with Escape, as by the window frame.
        QTimer::singleShot(0, [] {
            // The call below blocks in the dialog's own event loop, so the key press is queued
            // first and runs once that loop turns.
            if (QWidget* modal = QApplication::activeModalWidget())
                QTest::keyClick(modal, Qt::Key_Escape);
        });
        EXPECT_TRUE(show_changelog_if_needed(nullptr, config));
        EXPECT_EQ(config.gui_config().last_seen_changelog_version, APP_VERSION);
    }
    // The first Config is gone by now, so the version can only come from the file.
    Config reopened(dir);
    EXPECT_EQ(reopened.gui_config().last_seen_changelog_version, APP_VERSION) << "kept in the settings file";
    // No key press is queued this time: a dialog that opened here would keep the call from
    // returning.
    EXPECT_FALSE(show_changelog_if_needed(nullptr, reopened));
}
