// The performance modes of the display page and the render back end, with
// the settings window over a running bar window: applying a mode announces
// the preset, reloads the controls, saves and announces again; a saved back
// end swaps the bar at once; every later save stores "custom".

#include "config/config.h"
#include "gui/bar/scrolling_text.h"
#include "gui/main_window.h"
#include "gui/settings/appearance_tab.h"
#include "gui/settings/display_tab.h"
#include "gui/settings/settings_window.h"

#include "gui/settings/modal_boxes.h"
#include "support/env.h"
#include "support/log_capture.h"
#include "support/settings_files.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <memory>

using namespace velmora;
using velmora::test::LogCapture;
using velmora::test::ModalBoxes;

namespace {

// Runs a real main window and a settings window on one shared Config, with IdleFeed in place of
// both network feeds. The fixture stores a known "high" OpenGL setup, then builds the main window
// and the settings window in that order. The tests pick a radio or a mode, call the display page's
// save or apply method, and look at three results: which kind of bar is running, how often the
// configuration announced a change, and what a second Config reads from the folder.
class IdleFeed : public FeedLink
{
public:
    void start() override { }
    void reload() override { }
    bool stop(int) override { return true; }
};

class ModesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = test::make_temp_dir();
        m_config = std::make_unique<Config>(m_dir, test::medium_machine());
        // The frame rate of 50 is neither the 30 of the low mode nor the 60 of the extreme one, so
        // applying either of them visibly changes it.
        m_config->update([](ConfigState& s) {
            s.gui_config.render_backend = QStringLiteral("opengl");
            s.gui_config.use_gpu_rendering = true;
            s.gui_config.performance_mode = QStringLiteral("high");
            s.gui_config.target_fps = 50;
        });
        // A failure here ends SetUp early and the test body is not run; TearDown still is, and
        // resetting empty pointers does no harm.
        ASSERT_TRUE(m_config->save_config());
        WindowServices services = default_window_services();
        // The display's own renderer is not under test: a software one would
        // turn the OpenGL bar into the software bar.
        services.opengl_renderer = [] { return QString(); };
        services.create_ws_manager
            = [](FeedMessageCallback, Config&) { return std::make_unique<IdleFeed>(); };
        services.create_http_poller
            = [](FeedMessageCallback, Config&) { return std::make_unique<IdleFeed>(); };
        WindowOptions options;
        options.timings.autostart = false;
        // The bar takes its time from m_mono, so a test moves time forward by raising that number
        // instead of waiting.
        options.bar_env.monotonic_seconds = [this] { return m_mono; };
        m_main = std::make_unique<MainWindow>(*m_config, services, options);
        m_main->show();
        // Added after the starting values are in place, so those are not counted as announcements.
        m_config->add_config_callback([this] { ++m_announced; });
        m_settings = std::make_unique<SettingsWindow>(*m_config, m_main.get());
    }

    void TearDown() override
    {
        // The settings window refers to the main window and both refer to the Config, so they are
        // taken down in the reverse order of their creation.
        m_settings.reset();
        m_main.reset();
        m_config.reset();
    }

    template <typename T> T* find(const QString& name) const
    {
        T* w = m_settings->findChild<T*>(name);
        // ASSERT_NE returns without a value and so cannot be used in a function that returns a
        // pointer; EXPECT_NE at least names the missing widget.
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    DisplayTab& display() const
    {
        return *dynamic_cast<DisplayTab*>(m_settings->tab(SettingsWindow::DISPLAY_TAB));
    }
    bool bar_is_software() const
    {
        // The back end is told from the class of the bar object, not from the setting, so this
        // reports what is really running.
        return dynamic_cast<ScrollingTextCPU*>(m_main->scrolling_text()) != nullptr;
    }
    void choose_mode(const QString& label)
    {
        find<QComboBox>("performance_mode_combo")->setCurrentText(label);
    }
    // Loads the folder afresh with the same machine description as SetUp, so the answer shows what
    // is stored and does not depend on the computer running the test.
    GUIConfig stored_gui() const { return Config(m_dir, test::medium_machine()).gui_config(); }

    QString m_dir;
    std::unique_ptr<Config> m_config;
    std::unique_ptr<MainWindow> m_main;
    std::unique_ptr<SettingsWindow> m_settings;
    int m_announced = 0;
    double m_mono = 0.0;
};

TEST_F(ModesTest, savedBackEndSwapsTheBarAtOnce)
{
    ModalBoxes boxes;
    ASSERT_FALSE(bar_is_software());
    // The order matters: the fixture starts on OpenGL, so choosing the software bar first makes
    // both rounds a real swap.
    for (const char* radio : { "cpu_radio", "opengl_radio" }) {
        SCOPED_TRACE(radio);
        // Kept for comparing addresses and not dereferenced after the save, since the swap
        // replaces the object.
        ScrollingBar* before = m_main->scrolling_text();
        find<QRadioButton>(QString::fromLatin1(radio))->setChecked(true);
        EXPECT_EQ(m_main->scrolling_text(), before) << "nothing happens before the save";
        display().save_page();
        EXPECT_NE(m_main->scrolling_text(), before);
        EXPECT_EQ(bar_is_software(), QByteArray(radio) == "cpu_radio");
    }
    EXPECT_EQ(stored_gui().render_backend, "opengl");
    EXPECT_EQ(boxes.titles(), (QStringList { "成功", "成功" }));
}

TEST_F(ModesTest, savedCustomTextModeTakesTheBarAtOnce)
{
    ModalBoxes boxes;
    m_main->start_background_tasks();
    find<QRadioButton>("radio_custom_text")->setChecked(true);
    // The trailing space is deliberate: the bar is expected to show the text without it.
    find<QPlainTextEdit>("custom_text_edit")->setPlainText(QStringLiteral("今日演练 "));
    display().save_page();
    // The loading line finishes its pass, then the custom text takes the bar.
    auto* core = m_main->scrolling_text()->core();
    // The limit stops a bar that never switches from hanging the test. 100000 ticks of 0.1 s are
    // 10000 s of simulated time, after which the check below fails.
    for (int i = 0; i < 100000 && m_main->scrolling_text()->current_text() != "今日演练"; ++i) {
        m_mono += 0.1;
        core->scroll_tick();
    }
    EXPECT_EQ(m_main->scrolling_text()->current_text(), "今日演练");
}

TEST_F(ModesTest, applyingAModeAnnouncesTwiceReloadsAndSaves)
{
    ModalBoxes boxes;
    LogCapture log;
    choose_mode(QStringLiteral("低性能模式"));
    display().apply_performance_preset();

    EXPECT_EQ(m_announced, 2) << "once by the preset, once after the write";
    // Has to be fatal, because the next line takes element 0 of the list.
    ASSERT_EQ(boxes.titles(), QStringList { "成功" });
    EXPECT_EQ(boxes.seen()[0].text, "已应用低性能模式，相关设置已保存并立即生效。");
    EXPECT_TRUE(bar_is_software()) << "the bar was swapped inside the preset's announcement";
    EXPECT_TRUE(find<QRadioButton>("cpu_radio")->isChecked());
    EXPECT_EQ(find<QSpinBox>("target_fps")->value(), 30);
    EXPECT_FALSE(find<QCheckBox>("vsync_enabled")->isChecked());
    EXPECT_EQ(find<QComboBox>("performance_mode_combo")->currentText(), "低性能模式");
    EXPECT_FALSE(m_settings->is_settings_dirty());
    // Matches the line only up to "sources_changed=", leaving open whether the preset altered the
    // sources.
    EXPECT_TRUE(log.contains(
        LogLevel::Info, QStringLiteral("用户已应用性能模式: low (render_changed=True, sources_changed=")));
    const GUIConfig g = stored_gui();
    EXPECT_EQ(g.performance_mode, "low");
    EXPECT_EQ(g.render_backend, "cpu");
    EXPECT_EQ(g.target_fps, 30);

    // A save right afterwards leaves the preset although nothing was edited.
    display().save_page();
    // The mode name changes but the values do not: the frame rate remains the 30 set by the
    // preset.
    EXPECT_EQ(stored_gui().performance_mode, "custom");
    EXPECT_EQ(stored_gui().target_fps, 30);
    EXPECT_EQ(m_announced, 3);
}

TEST_F(ModesTest, customOrUnconfirmedExtremeChangesNothing)
{
    struct Row
    {
        const char* label;
        const char* title;
        const char* answer;
    };
    // The first row has no preset behind it and just gets a notice, while the second asks for
    // confirmation and is refused. Both run on one fixture, so the announcement count must still
    // be 0 after the second.
    for (const Row row :
        { Row { "自定义（未跟随预设）", "提示", "OK" }, Row { "极致模式", "开启极致模式", "取消" } }) {
        SCOPED_TRACE(row.label);
        ModalBoxes boxes;
        boxes.answer(QString::fromUtf8(row.title), QString::fromUtf8(row.answer));
        // Comparing raw bytes also catches a rewrite that stores the same values in another form.
        const QByteArray before = test::read_bytes(test::settings_path(m_dir));
        choose_mode(QString::fromUtf8(row.label));
        display().apply_performance_preset();
        EXPECT_EQ(boxes.titles(), QStringList { QString::fromUtf8(row.title) });
        EXPECT_EQ(m_announced, 0);
        EXPECT_EQ(test::read_bytes(test::settings_path(m_dir)), before);
        EXPECT_EQ(m_config->gui_config().performance_mode, "high");
    }
}

TEST_F(ModesTest, confirmedExtremeModeTurnsOnItsBudget)
{
    ModalBoxes boxes;
    // The first text is the title of the box to answer and the second the button to press; here
    // both happen to read the same.
    boxes.answer(QStringLiteral("开启极致模式"), QStringLiteral("开启极致模式"));
    choose_mode(QStringLiteral("极致模式"));
    display().apply_performance_preset();
    ASSERT_EQ(boxes.titles(), (QStringList { "开启极致模式", "成功" }));
    EXPECT_EQ(boxes.seen()[0].informative,
        "目标资源上限：CPU 占用不大于 5%，内存占用不高于 "
        "220MB。\n\n若本机配置较低，可能出现卡顿或内存不足。是否继续开启？");
    const GUIConfig g = stored_gui();
    EXPECT_EQ(g.performance_mode, "extreme");
    EXPECT_EQ(g.target_fps, 60);
    EXPECT_EQ(g.render_backend, "opengl");
    EXPECT_EQ(g.opengl_msaa_samples, 2);
    EXPECT_EQ(m_announced, 2);
}

TEST_F(ModesTest, unwritableFileAfterAPresetAnnouncesOnce)
{
    ModalBoxes boxes;
    const QString path = test::settings_path(m_dir);
    ASSERT_TRUE(QFile::remove(path));
    // A folder at the file's path blocks the write even for a user whom file permissions would not
    // stop.
    ASSERT_TRUE(QDir().mkpath(path));
    choose_mode(QStringLiteral("中性能模式"));
    display().apply_performance_preset();
    EXPECT_EQ(boxes.titles(), QStringList { "错误" });
    // value(0) gives an empty entry if no box appeared, where [0] would be out of range; the check
    // above does not stop the test.
    EXPECT_EQ(boxes.seen().value(0).text, "配置保存失败，请检查磁盘权限后重试。");
    // The preset announces itself before the write, so that one stands; the announcement that
    // follows a successful write is missing.
    EXPECT_EQ(m_announced, 1);
    EXPECT_EQ(m_config->gui_config().performance_mode, "medium") << "the preset stays in force in memory";
}

TEST_F(ModesTest, changingAPresetValueByHandTurnsTheModeCustom)
{
    ModalBoxes boxes;
    // The window was loaded with 50, so 31 is a change, and the mode shown must stay as it is
    // until the page is saved.
    find<QSpinBox>("target_fps")->setValue(31);
    EXPECT_EQ(find<QComboBox>("performance_mode_combo")->currentText(), "高性能模式")
        << "choosing is not yet saving";
    display().save_page();
    EXPECT_EQ(find<QComboBox>("performance_mode_combo")->currentText(), "自定义（未跟随预设）");
    EXPECT_EQ(stored_gui().performance_mode, "custom");
    EXPECT_EQ(stored_gui().target_fps, 31);
    EXPECT_FALSE(m_settings->is_settings_dirty());
}

} // namespace
