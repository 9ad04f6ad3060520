// The settings window against a real settings file in a temporary folder:
// its size on a range of screens, the deferred tabs, the save model (one
// write per burst of changes, the close prompt, a folder that cannot be
// written) and a save reaching the running bar through the hot reload.

#include "config/config.h"
#include "gui/main_window.h"
#include "gui/settings/font_list.h"
#include "gui/settings/settings_window.h"

#include "gui/settings/settings_test_support.h"
#include "support/env.h"
#include "support/offline_window.h"
#include "support/wait.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPointer>
#include <QSpinBox>
#include <QTabWidget>

#include <gtest/gtest.h>

using namespace velmora;
using velmora::test::answer_next_box;
using velmora::test::button_with_text;

namespace {

// Tests the settings window from its size rules up to its effect on a running bar. The size and
// font-list tests call plain functions on tables of input; the others use a fixture whose Config
// writes to a temporary folder. There, m_writes counts the window's settings_written signals and
// m_announced the configuration callbacks, so a test can tell a write from an announcement.
// Prompts are modal, so their answer has to be arranged before the call that opens them.
struct SizeRow
{
    const char* name;
    QRect screen;
    QSize current; // empty: the size at construction
    int min_width;
    int max_width;
    int max_height;
    QSize expected;
};

TEST(SettingsWindowSize, followsTheAvailableAreaOfTheScreen)
{
    // In these rows the height limit is the screen height less 40 (728 gives 688), and the first
    // height is the smaller of 800 and the screen height less 100 (728 gives 628). The 480 screen
    // is too narrow for the usual 460 to 520, so both width limits become 440. A width of 508 is
    // left alone, but 515 goes back to 500 although it is below the maximum.
    const SizeRow rows[] = {
        { "full HD", { 0, 0, 1920, 1040 }, {}, 460, 520, 1000, { 500, 800 } },
        { "small laptop", { 0, 0, 1366, 728 }, {}, 460, 520, 688, { 500, 628 } },
        // 3840 x 2160 at 200 % is 1920 x 1080 logical, less the panel.
        { "4K at 200 %", { 0, 0, 1920, 1032 }, {}, 460, 520, 992, { 500, 800 } },
        { "narrow screen", { 0, 0, 480, 800 }, {}, 440, 440, 760, { 440, 700 } },
        { "widened by the user", { 0, 0, 1920, 1040 }, { 515, 800 }, 460, 520, 1000, { 500, 800 } },
        { "just within the slack", { 0, 0, 1920, 1040 }, { 508, 900 }, 460, 520, 1000, { 508, 900 } },
        { "taller than the screen", { 0, 0, 1366, 728 }, { 500, 800 }, 460, 520, 688, { 500, 688 } },
        { "narrow, too wide", { 0, 0, 480, 800 }, { 500, 700 }, 440, 440, 760, { 440, 700 } },
    };
    for (const SizeRow& row : rows) {
        SettingsWindowSize s;
        // A default QSize counts as empty, which is how a row asks for the size at construction.
        if (row.current.isEmpty()) {
            const SettingsWindowSize first = initial_settings_window_size(row.screen);
            // Passing the first size through the adjustment also checks that a window that has
            // just been opened is not resized straight away.
            s = adjusted_settings_window_size(row.screen, first.size);
        } else {
            s = adjusted_settings_window_size(row.screen, row.current);
        }
        EXPECT_EQ(s.min_width, row.min_width) << row.name;
        EXPECT_EQ(s.max_width, row.max_width) << row.name;
        EXPECT_EQ(s.max_height, row.max_height) << row.name;
        EXPECT_EQ(s.size, row.expected) << row.name;
    }
}

TEST(SettingsFontList, oneEntryPerBaseNameInCodePointOrder)
{
    // Nine names shrink to four entries. The blank one is dropped, "Alpha" beats "Alpha Medium"
    // because it is itself the base name, and "宋体 中文" beats "宋体_GB2312" by being shorter.
    const QStringList families { "Noto Sans UI", "Noto Sans Light", "Zeta Thin", "Zeta Bold", "Alpha",
        "Alpha Medium", "   ", "宋体_GB2312", "宋体 中文" };
    const QVector<settings::FontEntry> list = settings::deduplicated_font_list(families);
    const QVector<settings::FontEntry> expected {
        { "Alpha", "Alpha" },
        { "Noto Sans", "Noto Sans UI" }, // neither is the base name: the shorter wins
        { "Zeta", "Zeta Bold" }, // equal lengths: code-point order
        { "宋体", "宋体 中文" },
    };
    EXPECT_EQ(list, expected);
    // Outer spaces go as well as the suffix, so what is left can serve as the grouping key.
    EXPECT_EQ(settings::font_base_name("  Foo 中文 "), "Foo");
    EXPECT_EQ(settings::font_base_name("Foo _GB18030"), "Foo") << "the longest suffix is cut";
}

class SettingsWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = test::make_temp_dir(QStringLiteral("settings"));
        m_config = std::make_unique<Config>(m_dir);
        // Written at once, so that there is a file to compare with and one for
        // make_settings_unwritable() to remove.
        m_config->save_config();
        // Added after the first save, so creating the file is not counted.
        m_config->add_config_callback([this] { ++m_announced; });
    }

    std::unique_ptr<SettingsWindow> open_window(bool auto_save = false)
    {
        // Changes the value in memory, before the window is built and reads it; the file keeps its
        // own until a save.
        m_config->update([auto_save](ConfigState& st) { st.gui_config.auto_save_settings = auto_save; });
        auto w = std::make_unique<SettingsWindow>(*m_config);
        // The slot refers to the fixture, so the window must not outlive it; the tests hold it in
        // a local variable.
        QObject::connect(w.get(), &SettingsWindow::settings_written, [this] { ++m_writes; });
        w->show();
        return w;
    }

    // The font size is chosen from a list of even pixel sizes.
    struct FontSizeBox
    {
        QComboBox* combo;
        int value() const { return combo->currentData().toInt(); }
        // findData() gives -1 for a size that isn't in the list, which would leave nothing
        // selected and make value() return 0. The tests therefore move in even steps.
        void setValue(int size) { combo->setCurrentIndex(combo->findData(size)); }
        // Returns the object itself, so that font_size(w)->value() reads like a call on a spin box
        // pointer.
        FontSizeBox* operator->() { return this; }
    };
    static FontSizeBox font_size(SettingsWindow& w)
    {
        return FontSizeBox { w.findChild<QComboBox*>(QStringLiteral("font_size")) };
    }

    // Reads the folder with a new Config, so values held just in memory don't show.
    int stored_font_size() const { return Config(m_dir).gui_config().font_size; }

    // Settings that can no longer be written: the file's place is taken by a folder.
    void make_settings_unwritable()
    {
        const QString path = QDir(m_dir).filePath(QStringLiteral("settings.json"));
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(QDir().mkpath(path));
    }

    QString m_dir;
    std::unique_ptr<Config> m_config;
    int m_writes = 0;
    int m_announced = 0;
};

TEST_F(SettingsWindowTest, deferredWindowShowsTheFirstTabThenAddsTheOtherSixInOrder)
{
    SettingsWindowOptions options;
    options.defer_secondary_tabs = true;
    SettingsWindow w(*m_config, nullptr, options);
    w.show();
    ASSERT_EQ(w.notebook()->count(), 1);
    EXPECT_EQ(w.notebook()->tabText(0), "外观");
    EXPECT_FALSE(w.secondary_tabs_ready());
    // Repeated after the tabs are complete: the same kind of change must leave no mark here and
    // set it there.
    font_size(w)->setValue(font_size(w)->value() + 2);
    EXPECT_FALSE(w.is_settings_dirty()) << "changes before the tabs are complete are not tracked";

    // Called directly, so the test does not depend on when the window would get to it by itself.
    w.complete_secondary_tabs();
    const QStringList titles { "外观", "显示", "音频", "数据源", "数据源状态", "高级", "关于" };
    ASSERT_EQ(w.notebook()->count(), titles.size());
    for (int i = 0; i < titles.size(); ++i)
        EXPECT_EQ(w.notebook()->tabText(i), titles.at(i));
    // Adding pages must not move the user away from the one in front.
    EXPECT_EQ(w.notebook()->currentIndex(), 0);
    EXPECT_TRUE(w.secondary_tabs_ready());
    font_size(w)->setValue(font_size(w)->value() + 2);
    EXPECT_TRUE(w.is_settings_dirty());
}

TEST_F(SettingsWindowTest, statusTimersRunOnlyForTheirShownPage)
{
    auto w = open_window();
    EXPECT_FALSE(w->status_refresh_active());
    // Selecting a page is what starts its refresh; the window opened on another page, so the check
    // before this finds it idle.
    w->notebook()->setCurrentIndex(SettingsWindow::STATUS_TAB);
    EXPECT_TRUE(w->status_refresh_active());
    w->notebook()->setCurrentIndex(SettingsWindow::ADVANCED_TAB);
    EXPECT_FALSE(w->status_refresh_active());
    EXPECT_TRUE(w->custom_source_refresh_active());
    w->hide();
    // Hiding the window stops the refresh although the advanced page is still the selected one.
    EXPECT_FALSE(w->custom_source_refresh_active());
    w->show();
    EXPECT_TRUE(w->custom_source_refresh_active()) << "showing again restarts the shown page's refresh";
}

TEST_F(SettingsWindowTest, threeChangesHalfASecondApartGiveOneAutomaticWrite)
{
    auto w = open_window(true);
    FontSizeBox spin = font_size(*w);
    const int start = spin->value();
    for (int i = 1; i <= 3; ++i) {
        // Checked before each change, so the second and third rounds also cover the 500 ms just
        // waited: the delay before a write has to be longer and has to start again with every
        // change.
        EXPECT_EQ(m_writes, 0) << "no write while changes keep coming";
        spin->setValue(start + 2 * i);
        // No pause follows the third change, so the wait for the write begins right at the last
        // edit.
        if (i < 3)
            test::run_for(500);
    }
    ASSERT_TRUE(test::run_until([&] { return m_writes > 0; }, 5000));
    // Goes on waiting after the first write, so a second one still queued would be counted.
    test::run_for(1200);
    EXPECT_EQ(m_writes, 1);
    EXPECT_EQ(m_announced, 1);
    // The last of the three values, start + 2 * 3, is the one stored, not the one that began the
    // burst.
    EXPECT_EQ(stored_font_size(), start + 6);
    EXPECT_FALSE(w->is_settings_dirty());
}

TEST_F(SettingsWindowTest, tickingAutoSaveWritesItsOwnStateOnce)
{
    auto w = open_window(false);
    // This tick is itself an unsaved change, and it switches on the automatic save that then
    // stores it.
    w->auto_save_checkbox()->setChecked(true);
    ASSERT_TRUE(test::run_until([&] { return m_writes > 0; }, 5000));
    EXPECT_TRUE(Config(m_dir).gui_config().auto_save_settings);
    w->auto_save_checkbox()->setChecked(false);
    test::run_for(1200);
    EXPECT_EQ(m_writes, 1) << "unticking marks the window and writes nothing";
    EXPECT_TRUE(w->is_settings_dirty());
}

TEST_F(SettingsWindowTest, closePromptBranches)
{
    struct Row
    {
        const char* button;
        bool written;
        bool closed;
        bool dirty_after;
    };
    const Row rows[] = {
        { "保存", true, true, false },
        { "不保存", false, true, false },
        { "取消", false, false, true },
    };
    for (const Row& row : rows) {
        // The fixture serves all three rows, so the counter starts again for each.
        m_writes = 0;
        auto w = open_window(false);
        // Read anew in each row, because the first one really stores a size 10 larger and the next
        // must start from that.
        const int before = stored_font_size();
        font_size(*w)->setValue(before + 10);
        // Must come before close(), which does not return until the prompt has been answered.
        const auto box = answer_next_box(QString::fromUtf8(row.button));
        const bool closed = w->close();
        EXPECT_TRUE(box->seen) << row.button;
        EXPECT_EQ(box->title, "未保存的修改") << row.button;
        EXPECT_EQ(box->text, "有未保存的设置，是否在关闭前保存？") << row.button;
        EXPECT_EQ(closed, row.closed) << row.button;
        EXPECT_EQ(w->isVisible(), !row.closed) << row.button;
        EXPECT_EQ(m_writes, row.written ? 1 : 0) << row.button;
        EXPECT_EQ(stored_font_size(), row.written ? before + 10 : before) << row.button;
        EXPECT_EQ(w->is_settings_dirty(), row.dirty_after) << row.button;
        if (!row.closed) {
            EXPECT_EQ(font_size(*w)->value(), before + 10) << "pending values stay";
        }
        // Restore the stored value for the next row.
        m_config->load_config();
    }
}

TEST_F(SettingsWindowTest, closeWithAutoSaveWritesWithoutAsking)
{
    auto w = open_window(true);
    font_size(*w)->setValue(font_size(*w)->value() + 4);
    const int wanted = font_size(*w)->value();
    // The write has to be finished when close() returns, without waiting for the delay, and the
    // waiting save must be gone afterwards so that it does not run a second time.
    EXPECT_TRUE(w->close());
    EXPECT_EQ(m_writes, 1);
    EXPECT_EQ(stored_font_size(), wanted);
    EXPECT_FALSE(w->auto_save_pending());
}

TEST_F(SettingsWindowTest, unwritableFolderKeepsPendingValuesAndTheMark)
{
    auto w = open_window(false);
    const int wanted = font_size(*w)->value() + 6;
    font_size(*w)->setValue(wanted);
    make_settings_unwritable();
    // From here on, only an announcement made by the failing save can raise the count.
    m_announced = 0;

    const auto box = answer_next_box();
    EXPECT_FALSE(w->save_all_settings(true));
    EXPECT_EQ(box->title, "错误");
    EXPECT_EQ(box->text, "配置保存失败，请检查磁盘权限后重试。");
    EXPECT_TRUE(w->is_settings_dirty());
    EXPECT_EQ(m_announced, 0) << "nothing is announced";
    EXPECT_EQ(font_size(*w)->value(), wanted);
    EXPECT_EQ(m_config->gui_config().font_size, wanted) << "the applied value stays in memory";

    // The prompt's "保存" fails the same way and keeps the window open.
    const auto prompt = answer_next_box(QStringLiteral("保存"));
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(prompt->seen);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->is_settings_dirty());
}

TEST_F(SettingsWindowTest, unwritableFolderDuringAutoSaveShowsNothingAndCloseAsks)
{
    auto w = open_window(true);
    make_settings_unwritable();
    font_size(*w)->setValue(font_size(*w)->value() + 2);
    // Waits for the pending flag to drop, since no write signal will come from a save that fails.
    ASSERT_TRUE(test::run_until([&] { return !w->auto_save_pending(); }, 5000));
    test::run_for(50);
    EXPECT_EQ(m_writes, 0);
    EXPECT_TRUE(w->is_settings_dirty());
    const auto prompt = answer_next_box(QStringLiteral("取消"));
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(prompt->seen) << "a failed automatic save leaves the prompt to ask";
}

TEST_F(SettingsWindowTest, saveCurrentPageOnReadOnlyPagesWritesNothing)
{
    auto w = open_window(false);
    // The status and about pages have nothing to store, so the button must say so and not report a
    // save.
    for (const int index : { int(SettingsWindow::STATUS_TAB), int(SettingsWindow::ABOUT_TAB) }) {
        w->notebook()->setCurrentIndex(index);
        const auto box = answer_next_box();
        button_with_text(w.get(), QStringLiteral("保存当前页"))->click();
        EXPECT_EQ(box->title, "提示") << index;
        EXPECT_EQ(box->text, "当前页无可保存的设置项。") << index;
    }
    EXPECT_EQ(m_writes, 0);
}

TEST_F(SettingsWindowTest, saveAllWritesOnceAnnouncesOnceAndStoresCustomMode)
{
    auto w = open_window(false);
    font_size(*w)->setValue(font_size(*w)->value() + 8);
    const auto box = answer_next_box();
    button_with_text(w.get(), QStringLiteral("保存全部"))->click();
    EXPECT_EQ(box->title, "成功");
    EXPECT_EQ(box->text, "所有设置已保存！\n设置已立即生效，无需重启。");
    EXPECT_EQ(m_writes, 1);
    EXPECT_EQ(m_announced, 1);
    EXPECT_FALSE(w->is_settings_dirty());
    EXPECT_EQ(Config(m_dir).gui_config().performance_mode, "custom");
}

TEST_F(SettingsWindowTest, cancelReadsTheFileAgainAndClosesWithoutAsking)
{
    auto w = open_window(false);
    const int stored = stored_font_size();
    // Sets up two unsaved values that differ, stored + 12 in the control and stored + 9 in the
    // configuration. Both must return to the stored size, which shows that cancelling reloads the
    // file and then the controls.
    font_size(*w)->setValue(stored + 12);
    m_config->update([stored](ConfigState& st) { st.gui_config.font_size = stored + 9; });
    button_with_text(w.get(), QStringLiteral("取消"))->click();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(m_config->gui_config().font_size, stored) << "values only in memory give way";
    EXPECT_EQ(font_size(*w)->value(), stored);
    EXPECT_EQ(m_writes, 0);
}

TEST_F(SettingsWindowTest, saveFromTheWindowChangesTheRunningBar)
{
    WindowServices services = test::offline_window_services();
    WindowOptions options;
    options.timings.autostart = false;
    MainWindow window(*m_config, services, options);
    window.show();
    window.start_background_tasks();

    open_settings_window(window);
    // A QPointer turns null when its object is destroyed, which is what the last check relies on.
    QPointer<SettingsWindow> settings = window.findChild<SettingsWindow*>();
    ASSERT_TRUE(settings);
    ASSERT_TRUE(settings->secondary_tabs_ready());
    // Picks whichever of the two sizes the bar is not using, so the later comparison can't succeed
    // without a change.
    const int wanted = window.scrolling_text()->core()->settings().font_size == 54 ? 56 : 54;
    font_size(*settings)->setValue(wanted);
    const auto box = answer_next_box();
    button_with_text(settings, QStringLiteral("保存全部"))->click();
    EXPECT_EQ(box->title, "成功");
    EXPECT_EQ(window.scrolling_text()->core()->settings().font_size, wanted);

    // Opening again reuses the window with its controls from the configuration.
    font_size(*settings)->setValue(wanted + 2);
    // The size wanted + 2 was chosen but not saved, so reopening must drop it along with the dirty
    // mark.
    open_settings_window(window);
    EXPECT_EQ(window.findChildren<SettingsWindow*>().size(), 1);
    EXPECT_EQ(font_size(*settings)->value(), wanted);
    EXPECT_FALSE(settings->is_settings_dirty());

    // The window is clean at this point, so closing it raises no prompt that would wait for an
    // answer.
    settings->close();
    // Deletion asked for with deleteLater() waits for the event loop; no loop runs here, so those
    // events are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(settings) << "a closed window is destroyed";
}

} // namespace
