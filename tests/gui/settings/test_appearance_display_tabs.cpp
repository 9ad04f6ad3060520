// The appearance and display pages against a real settings file in a
// temporary folder: what each control shows for a stored value, what a save
// writes back, the performance-mode flow with its announcements, and the
// confirmation of the beta option.

#include "config/config.h"
#include "gui/settings/appearance_background.h"
#include "gui/settings/appearance_tab.h"
#include "gui/settings/display_tab.h"
#include "gui/settings/font_list.h"
#include "gui/settings/settings_window.h"

#include "gui/settings/modal_boxes.h"
#include "support/env.h"
#include "support/log_capture.h"
#include "support/settings_files.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace velmora;
using velmora::test::LogCapture;
using velmora::test::ModalBoxes;

namespace {

// Drives the appearance and display pages of the settings window and compares three places: the
// controls, the configuration in memory and the settings file. A test opens a window through
// open(), often after editing the configuration in memory, finds controls by object name, changes
// them and saves through the appearance page, which needs the display page to exist as well.
// stored() then reads the file through a second configuration, so a value that stayed in memory
// cannot pass for a saved one. Two counters in the fixture record the announcements of the
// configuration and the window's signal that settings were written.
class TabsTest : public ::testing::Test
{
public:
    // The file is written before the callback is added, so this first save cannot reach
    // m_announced. The ASSERT stops a test whose folder cannot be written before its body runs;
    // the failed-write test also relies on the file being there to remove.
    void SetUp() override
    {
        m_dir = test::make_temp_dir();
        m_config = std::make_unique<Config>(m_dir, test::medium_machine());
        ASSERT_TRUE(m_config->save_config());
        // The tests expect this to fire for a save from the page, and not for update() or a direct
        // save_config(): one test makes both of those calls after this line and still expects a
        // count of 1.
        m_config->add_config_callback([this] { ++m_announced; });
    }

    void TearDown() override
    {
        // The window was built on a reference to the configuration, so it has to be destroyed
        // first.
        m_window.reset();
        m_config.reset();
    }

    // Applies the edit in memory and then builds a window on the result. The file is not touched,
    // so a test that needs the edited values on disk must call save_config() itself. With no edit
    // the window shows the configuration as it stands.
    SettingsWindow& open(
        const std::function<void(ConfigState&)>& edit = nullptr, SettingsWindowOptions options = {})
    {
        if (edit)
            m_config->update(edit);
        // The assignment builds the new window before it destroys the one from an earlier call.
        // References and control pointers taken from the earlier window are dead after this line.
        m_window = std::make_unique<SettingsWindow>(*m_config, nullptr, options);
        // The signal belongs to one window, so the connection is made again for each new one.
        // m_writes is not reset and adds up over the windows of a test.
        QObject::connect(m_window.get(), &SettingsWindow::settings_written, [this] { ++m_writes; });
        return *m_window;
    }

    // Searches all descendants of the window, so a name must be unique across the pages for its
    // type. A missing control is reported by name and null is returned, because ASSERT cannot be
    // used in a function that returns a value; callers dereference the result at once.
    template <typename T> T* find(const QString& name) const
    {
        T* w = m_window->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    QString combo_text(const QString& name) const { return find<QComboBox>(name)->currentText(); }
    AppearanceTab& appearance() const
    {
        // The page has to have been built already, since the result of the cast is dereferenced
        // unchecked. The appearance page is there even when the window is opened with its
        // secondary tabs deferred.
        return *dynamic_cast<AppearanceTab*>(m_window->tab(SettingsWindow::APPEARANCE_TAB));
    }
    DisplayTab& display() const
    {
        return *dynamic_cast<DisplayTab*>(m_window->tab(SettingsWindow::DISPLAY_TAB));
    }
    // For saves that are expected to succeed. The answer is given before save_page() because the
    // success box comes up inside that call, and a modal box would hold the test until somebody
    // pressed its button.
    void press_save(ModalBoxes& boxes)
    {
        boxes.answer(QStringLiteral("成功"), QStringLiteral("OK"));
        appearance().save_page();
    }
    // A separate configuration over the same folder and machine description. It knows what reached
    // the disk and nothing of what m_config holds in memory, so call it after the save under test.
    Config stored() const { return Config(m_dir, test::medium_machine()); }

    QString m_dir;
    std::unique_ptr<Config> m_config;
    std::unique_ptr<SettingsWindow> m_window;
    // Counts calls of the configuration callback, which is how the rest of the program would learn
    // of a save.
    int m_announced = 0;
    // Counts settings_written signals. Kept apart from m_announced because the signal comes from
    // the window and the callback from the configuration.
    int m_writes = 0;
};

// ---- what the controls show ---------------------------------------------------------------

struct ShownCase
{
    const char* name;
    std::function<void(ConfigState&)> edit;
    // Receives the fixture by its base type, which is why the fixture's members are public:
    // protected ones could not be reached through a TabsTest reference from inside a test body. It
    // reads the current window, so the same check serves both passes of the loop.
    std::function<void(TabsTest&)> check;
};

// Runs each row twice: once with the edit in place before the window is built, once with the edit
// made behind an open window that is then reloaded. Building and reloading have to agree, so a
// control filled in by one of the two alone fails here.
TEST_F(TabsTest, everyControlShowsTheStoredValueAtBuildAndAfterReload)
{
    // Taken from the list the settings code offers, so the row works with whatever fonts the
    // machine has. value(0) gives an empty pair instead of an invalid access when the list is
    // empty.
    const QString first_family = settings::deduplicated_font_list().value(0).second;
    const QVector<ShownCase> cases {
        { "odd font size goes to the even size below", [](ConfigState& s) { s.gui_config.font_size = 41; },
            [](TabsTest& t) { EXPECT_EQ(t.combo_text("font_size"), "40px"); } },
        { "font size below the list", [](ConfigState& s) { s.gui_config.font_size = 5; },
            [](TabsTest& t) { EXPECT_EQ(t.combo_text("font_size"), "10px"); } },
        { "font not installed selects the first entry",
            [](ConfigState& s) { s.gui_config.font_family = QStringLiteral("No Such Font 123"); },
            [](TabsTest& t) { EXPECT_EQ(t.find<QComboBox>("font_family")->currentIndex(), 0); } },
        { "a Windows family the bar substitutes selects the font that serves it",
            [](ConfigState& s) { s.gui_config.font_family = QStringLiteral("SimSun"); },
            [](TabsTest& t) {
                const QString shown = t.find<QComboBox>("font_family")->currentData().toString();
                // Qt keeps substitute names in lower case, hence the toLower() on the family that
                // the box holds as its data.
                EXPECT_EQ(shown.toLower(), QFont::substitutes(QStringLiteral("SimSun")).value(0));
            } },
        { "installed font", [first_family](ConfigState& s) { s.gui_config.font_family = first_family; },
            [first_family](TabsTest& t) {
                EXPECT_EQ(t.find<QComboBox>("font_family")->currentData().toString(), first_family);
            } },
        { "bold and italic",
            [](ConfigState& s) {
                s.gui_config.font_bold = true;
                s.gui_config.font_italic = true;
            },
            [](TabsTest& t) {
                auto& s = t;
                EXPECT_TRUE(s.find<QCheckBox>("font_bold")->isChecked());
                EXPECT_TRUE(s.find<QCheckBox>("font_italic")->isChecked());
            } },
        { "built-in background",
            [](ConfigState& s) {
                // The spaces around the path are deliberate input: the entry below has to show the
                // path without them, and the preset still has to be recognised.
                s.gui_config.background_image_path = QStringLiteral(" builtin:soft_clouds.jpg ");
            },
            [](TabsTest& t) {
                auto& s = t;
                EXPECT_EQ(s.combo_text("background_preset"), "云海远景");
                EXPECT_EQ(s.find<QLineEdit>("background_image_path")->text(), "builtin:soft_clouds.jpg");
                EXPECT_EQ(s.find<QLineEdit>("background_image_path")->toolTip(), "内置：云海远景");
                // Cropping is offered for a built-in picture as well; the next row shows it
                // disabled when there is no picture at all.
                EXPECT_TRUE(s.find<QPushButton>("background_crop_btn")->isEnabled());
            } },
        { "no background", [](ConfigState& s) { s.gui_config.background_image_path.clear(); },
            [](TabsTest& t) {
                auto& s = t;
                EXPECT_EQ(s.combo_text("background_preset"), "纯色（无图片）");
                EXPECT_FALSE(s.find<QPushButton>("background_crop_btn")->isEnabled());
            } },
        { "user picture",
            [](ConfigState& s) { s.gui_config.background_image_path = QStringLiteral("custom_bg.png"); },
            [](TabsTest& t) { EXPECT_EQ(t.combo_text("background_preset"), "自定义图片"); } },
        { "unknown built-in shows plain colour",
            [](ConfigState& s) { s.gui_config.background_image_path = QStringLiteral("builtin:gone.jpg"); },
            [](TabsTest& t) { EXPECT_EQ(t.combo_text("background_preset"), "纯色（无图片）"); } },
        { "blur and overlay beyond its end",
            [](ConfigState& s) {
                // The blur is within its range and shows unchanged. The overlay slider counts
                // hundredths and ends at 90, so a stored 0.95 shows as 90 and its label as 0.90.
                s.gui_config.background_blur_radius = 25;
                s.gui_config.background_overlay_opacity = 0.95;
            },
            [](TabsTest& t) {
                auto& s = t;
                EXPECT_EQ(s.find<QSlider>("background_blur_radius")->value(), 25);
                EXPECT_EQ(s.find<QSlider>("background_overlay_opacity")->value(), 90);
                EXPECT_EQ(s.find<QLabel>("background_overlay_opacity_value")->text(), "0.90");
            } },
        { "automatic watermark size",
            [](ConfigState& s) {
                // A stored size of 0 stands for automatic. The box then shows the size worked out
                // from the bar's font, 28 for a font of 40, and is disabled so that the number
                // cannot be mistaken for a manual choice.
                s.gui_config.watermark_font_size = 0;
                s.gui_config.font_size = 40;
            },
            [](TabsTest& t) {
                auto& s = t;
                EXPECT_TRUE(s.find<QCheckBox>("watermark_font_auto")->isChecked());
                EXPECT_EQ(s.find<QSpinBox>("watermark_font_size")->value(), 28);
                EXPECT_FALSE(s.find<QSpinBox>("watermark_font_size")->isEnabled());
            } },
        { "manual watermark size and corner",
            [](ConfigState& s) {
                s.gui_config.watermark_font_size = 30;
                s.gui_config.watermark_position = QStringLiteral("top_left");
                s.gui_config.watermark_text = QStringLiteral("水印");
            },
            [](TabsTest& t) {
                auto& s = t;
                EXPECT_FALSE(s.find<QCheckBox>("watermark_font_auto")->isChecked());
                EXPECT_EQ(s.find<QSpinBox>("watermark_font_size")->value(), 30);
                EXPECT_TRUE(s.find<QSpinBox>("watermark_font_size")->isEnabled());
                EXPECT_EQ(s.combo_text("watermark_position"), "左上角");
                EXPECT_EQ(s.find<QLineEdit>("watermark_text")->text(), "水印");
            } },
        { "unknown watermark position",
            [](ConfigState& s) { s.gui_config.watermark_position = QStringLiteral("middle"); },
            [](TabsTest& t) { EXPECT_EQ(t.combo_text("watermark_position"), "斜向 45 度平铺（整屏）"); } },
        { "colours in capitals",
            [](ConfigState& s) {
                // The stored colours are in lower case and the labels and the preview's style are
                // expected in capitals, so comparing a label with the stored text needs the same
                // conversion.
                s.message_config.report_color = QStringLiteral("#abcdef");
                s.message_config.custom_text_color = QStringLiteral("#123abc");
            },
            [](TabsTest& t) {
                auto& s = t;
                EXPECT_EQ(s.find<QLabel>("report_color_label")->text(), "#ABCDEF");
                EXPECT_EQ(s.find<QLabel>("custom_text_color_label")->text(), "#123ABC");
                EXPECT_TRUE(s.find<QLabel>("report_color_preview")->styleSheet().contains("#ABCDEF"));
            } },
        { "speed and opacity",
            [](ConfigState& s) {
                // Both sliders hold whole tenths: a speed of 4.0 is position 40, and an opacity of
                // 0.3 is position 3.
                s.gui_config.text_speed = 4.0;
                s.gui_config.opacity = 0.3;
            },
            [](TabsTest& t) {
                auto& s = t;
                EXPECT_EQ(s.find<QSlider>("speed")->value(), 40);
                EXPECT_EQ(s.find<QLabel>("speed_value")->text(), "4.0");
                EXPECT_EQ(s.find<QSlider>("opacity")->value(), 3);
            } },
        { "zone outside the list shows its offset's row",
            [](ConfigState& s) { s.gui_config.timezone = QStringLiteral("Asia/Hong_Kong"); },
            [](TabsTest& t) { EXPECT_EQ(t.combo_text("timezone"), "UTC+8 北京"); } },
        { "window size held to its range",
            [](ConfigState& s) {
                // The width lies below the spin box's range and the height above it, so they show
                // as the limits, 800 and 5000.
                s.gui_config.window_width = 500;
                s.gui_config.window_height = 9000;
            },
            [](TabsTest& t) {
                auto& s = t;
                EXPECT_EQ(s.find<QSpinBox>("width")->value(), 800);
                EXPECT_EQ(s.find<QSpinBox>("height")->value(), 5000);
            } },
        { "minutes fields",
            [](ConfigState& s) {
                // Stored in seconds, shown in minutes. 1000 seconds is about 16.7 minutes but
                // shows as 15, the most the field takes, and 30 seconds shows as 1, not as 0.
                s.message_config.warning_min_display_seconds = 1000;
                s.message_config.custom_text_return_seconds = 30;
            },
            [](TabsTest& t) {
                auto& s = t;
                EXPECT_EQ(s.find<QSpinBox>("warning_min_display_seconds")->value(), 15);
                EXPECT_EQ(s.find<QSpinBox>("custom_text_return_seconds")->value(), 1);
            } },
        { "zero return time counts as five minutes",
            [](ConfigState& s) { s.message_config.custom_text_return_seconds = 0; },
            [](TabsTest& t) { EXPECT_EQ(t.find<QSpinBox>("custom_text_return_seconds")->value(), 5); } },
        { "weather level written in capitals",
            [](ConfigState& s) { s.message_config.weather_level_filter = QStringLiteral("RED "); },
            [](TabsTest& t) { EXPECT_EQ(t.combo_text("weather_level_filter"), "红色预警"); } },
        { "filters",
            [](ConfigState& s) {
                s.message_config.geo_filter_enabled = true;
                s.message_config.geo_filter_latitude = 30.5;
                // The control holds whole kilometres and drops the fraction: 1234.9 shows as 1234,
                // not 1235.
                s.message_config.geo_filter_radius_km = 1234.9;
                s.message_config.min_report_magnitude = 3.5;
                s.message_config.weather_region_filter = QStringLiteral("阳江,江门");
            },
            [](TabsTest& t) {
                auto& s = t;
                EXPECT_TRUE(s.find<QCheckBox>("geo_filter_enabled")->isChecked());
                EXPECT_DOUBLE_EQ(s.find<QDoubleSpinBox>("geo_filter_latitude")->value(), 30.5);
                EXPECT_EQ(s.find<QSpinBox>("geo_filter_radius_km")->value(), 1234);
                EXPECT_DOUBLE_EQ(s.find<QDoubleSpinBox>("min_report_magnitude")->value(), 3.5);
                EXPECT_EQ(s.find<QLineEdit>("weather_region_filter")->text(), "阳江,江门");
            } },
        { "back end from the GPU switch when unset",
            [](ConfigState& s) {
                // With no back end stored, the older on/off value decides which radio is selected.
                // A stored name, as in the next row, is used directly.
                s.gui_config.render_backend.clear();
                s.gui_config.use_gpu_rendering = true;
            },
            [](TabsTest& t) { EXPECT_TRUE(t.find<QRadioButton>("opengl_radio")->isChecked()); } },
        { "software back end and frame rate",
            [](ConfigState& s) {
                s.gui_config.render_backend = QStringLiteral("cpu");
                s.gui_config.target_fps = 240;
                s.gui_config.vsync_enabled = false;
            },
            [](TabsTest& t) {
                auto& s = t;
                EXPECT_TRUE(s.find<QRadioButton>("cpu_radio")->isChecked());
                EXPECT_EQ(s.find<QSpinBox>("target_fps")->value(), 240);
                EXPECT_FALSE(s.find<QCheckBox>("vsync_enabled")->isChecked());
            } },
        { "performance mode", [](ConfigState& s) { s.gui_config.performance_mode = QStringLiteral("high"); },
            [](TabsTest& t) { EXPECT_EQ(t.combo_text("performance_mode_combo"), "高性能模式"); } },
        { "unknown performance mode",
            [](ConfigState& s) { s.gui_config.performance_mode = QStringLiteral("turbo"); },
            [](TabsTest& t) { EXPECT_EQ(t.combo_text("performance_mode_combo"), "自定义（未跟随预设）"); } },
        { "custom text mode and text",
            [](ConfigState& s) {
                s.message_config.use_custom_text = true;
                s.message_config.custom_text = QStringLiteral("欢迎");
            },
            [](TabsTest& t) {
                auto& s = t;
                EXPECT_TRUE(s.find<QRadioButton>("radio_custom_text")->isChecked());
                EXPECT_EQ(s.find<QPlainTextEdit>("custom_text_edit")->toPlainText(), "欢迎");
            } },
        { "beta option ticked without asking",
            [](ConfigState& s) { s.message_config.custom_text_return_after_warning = true; },
            [](TabsTest& t) {
                // Loading a stored true must not raise the question that a user's click raises.
                // The check on boxes after the loop is what proves it; here the return time only
                // has to be enabled along with the tick.
                auto& s = t;
                EXPECT_TRUE(s.find<QCheckBox>("custom_text_return_after_warning_checkbox")->isChecked());
                EXPECT_TRUE(s.find<QSpinBox>("custom_text_return_seconds")->isEnabled());
            } },
        { "window behaviour boxes",
            [](ConfigState& s) {
                s.gui_config.always_on_top = true;
                s.gui_config.borderless = true;
                s.gui_config.auto_update_check_on_startup = false;
                s.message_config.force_single_line = false;
                s.message_config.disable_warning_expiry_for_test = true;
            },
            [](TabsTest& t) {
                auto& s = t;
                EXPECT_TRUE(s.find<QCheckBox>("always_on_top")->isChecked());
                EXPECT_TRUE(s.find<QCheckBox>("borderless")->isChecked());
                EXPECT_FALSE(s.find<QCheckBox>("auto_update_check_on_startup")->isChecked());
                EXPECT_FALSE(s.find<QCheckBox>("force_single_line_checkbox")->isChecked());
                EXPECT_TRUE(s.find<QCheckBox>("disable_warning_expiry_test_cb")->isChecked());
            } },
    };
    ModalBoxes boxes;
    // Taken before any row has edited the configuration, and used to put everything back between
    // rows.
    const ConfigState defaults = m_config->snapshot();
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a row would inherit the edits of the one before it, and a check could pass
        // on a value it never set.
        m_config->update([&](ConfigState& s) { s = defaults; });
        open(c.edit);
        c.check(*this);
        // The same through the reload of a window built with the defaults.
        m_config->update([&](ConfigState& s) { s = defaults; });
        // No edit is passed, so this window is built on the defaults and only the reload below can
        // bring the row's values into its controls.
        open();
        m_config->update(c.edit);
        m_window->reload_controls_from_config();
        c.check(*this);
        // Filling controls from code changes their values just as a user does, so the reload has
        // to keep those changes from marking the window as edited.
        EXPECT_FALSE(m_window->is_settings_dirty());
    }
    // One check for all rows and both passes: neither building nor reloading may ask or report
    // anything.
    EXPECT_TRUE(boxes.seen().isEmpty()) << boxes.titles().join(',').toStdString();
}

// ---- what a save writes ------------------------------------------------------------------

TEST_F(TabsTest, saveWritesEveryControlAndLeavesThePresetModes)
{
    ModalBoxes boxes;
    // These two values are not touched by hand below, yet the save changes both: the zone becomes
    // the one its row stands for, and the performance mode leaves its preset.
    SettingsWindow& w = open([](ConfigState& s) {
        s.gui_config.timezone = QStringLiteral("Asia/Hong_Kong");
        s.gui_config.performance_mode = QStringLiteral("high");
    });
    find<QComboBox>("font_size")->setCurrentText(QStringLiteral("52px"));
    find<QCheckBox>("font_bold")->setChecked(true);
    find<QSlider>("background_overlay_opacity")->setValue(90);
    // Zero is a real value here and must be stored as 0, not taken as unset.
    find<QSlider>("background_blur_radius")->setValue(0);
    find<QLineEdit>("watermark_text")->setText(QStringLiteral("  演示  "));
    // The first entry stands for no family of its own and is stored as an empty string.
    find<QComboBox>("watermark_font_family")->setCurrentIndex(0);
    // Comes before the size, because with the automatic box ticked the save would not take the
    // number as a manual size. The 3 set next is below the smallest manual size and ends up as 8
    // in the file.
    find<QCheckBox>("watermark_font_auto")->setChecked(false);
    find<QSpinBox>("watermark_font_size")->setValue(3);
    find<QComboBox>("watermark_position")->setCurrentText(QStringLiteral("右下角"));
    // Position 200 is 200 tenths, stored as 20.0; the opacity position of 1 is stored as 0.1 in
    // the same way.
    find<QSlider>("speed")->setValue(200);
    find<QSlider>("opacity")->setValue(1);
    find<QSpinBox>("width")->setValue(1500);
    find<QSpinBox>("geo_filter_radius_km")->setValue(800);
    find<QComboBox>("weather_level_filter")->setCurrentText(QStringLiteral("红色预警"));
    // Minutes go back to seconds on a save: 60 becomes 3600 here, and the 15 set next becomes 900.
    find<QSpinBox>("custom_text_return_seconds")->setValue(60);
    find<QSpinBox>("warning_min_display_seconds")->setValue(15);
    find<QRadioButton>("opengl_radio")->setChecked(true);
    find<QSpinBox>("target_fps")->setValue(500);
    find<QRadioButton>("radio_custom_text")->setChecked(true);
    // The spaces and the line break at the ends are cut off on the way to the file; the stored
    // text is just the two characters.
    find<QPlainTextEdit>("custom_text_edit")->setPlainText(QStringLiteral("  你好  \n"));
    EXPECT_TRUE(w.is_settings_dirty());
    press_save(boxes);

    // ASSERT, because the next line takes the first box without checking that there is one.
    ASSERT_EQ(boxes.titles(), QStringList { "成功" });
    EXPECT_EQ(boxes.seen()[0].text, "设置已保存！\n设置已立即生效，无需重启程序。");
    // One press gives one signal and one announcement, however many controls were changed.
    EXPECT_EQ(m_writes, 1);
    EXPECT_EQ(m_announced, 1);
    EXPECT_FALSE(w.is_settings_dirty());
    // The page itself has to move to the custom entry. Nothing reloads it here, so a page left on
    // the old preset would contradict what was just stored.
    EXPECT_EQ(combo_text("performance_mode_combo"), "自定义（未跟随预设）");
    const Config file = stored();
    const GUIConfig g = file.gui_config();
    const MessageConfig m = file.message_config();
    EXPECT_EQ(g.font_size, 52);
    EXPECT_TRUE(g.font_bold);
    EXPECT_DOUBLE_EQ(g.background_overlay_opacity, 0.9);
    EXPECT_EQ(g.background_blur_radius, 0);
    EXPECT_EQ(g.watermark_text, "演示");
    EXPECT_EQ(g.watermark_font_family, "");
    EXPECT_EQ(g.watermark_font_size, 8) << "a manual size is never below 8";
    EXPECT_EQ(g.watermark_position, "bottom_right");
    // Derived from the position, not chosen by a control: a corner gives horizontal text, while
    // the diagonal position in the next test gives an angle of 45.
    EXPECT_EQ(g.watermark_angle, "horizontal");
    EXPECT_DOUBLE_EQ(g.text_speed, 20.0);
    EXPECT_DOUBLE_EQ(g.opacity, 0.1);
    EXPECT_EQ(g.window_width, 1500);
    EXPECT_EQ(g.timezone, "Asia/Shanghai") << "a zone outside the list is stored as the row it showed";
    EXPECT_EQ(g.render_backend, "opengl");
    // Written together with the back end, so that the older on/off value and the name agree.
    EXPECT_TRUE(g.use_gpu_rendering);
    EXPECT_EQ(g.target_fps, 240) << "the frame rate is held to 1..240";
    EXPECT_EQ(g.performance_mode, "custom");
    EXPECT_DOUBLE_EQ(m.geo_filter_radius_km, 800.0);
    EXPECT_EQ(m.weather_level_filter, "red");
    EXPECT_EQ(m.custom_text_return_seconds, 3600);
    EXPECT_EQ(m.warning_min_display_seconds, 900);
    EXPECT_TRUE(m.use_custom_text);
    EXPECT_EQ(m.custom_text, "你好");
}

// A save with no edits is still a full save. The values must survive the trip through sliders and
// minute fields, while the performance mode becomes custom, colours turn to capitals and the
// callback fires once.
TEST_F(TabsTest, saveWithoutChangesKeepsValuesButStillWritesCustomAndAnnounces)
{
    ModalBoxes boxes;
    const auto edit = [](ConfigState& s) {
        s.gui_config.font_size = 60;
        s.gui_config.background_image_path = QStringLiteral("builtin:blue_marble.jpg");
        // Passes through the slider as 42 hundredths and must come back as 0.42; the speed of 2.5
        // does the same as 25 tenths.
        s.gui_config.background_overlay_opacity = 0.42;
        s.gui_config.watermark_font_size = 20;
        s.gui_config.watermark_position = QStringLiteral("diagonal");
        s.gui_config.text_speed = 2.5;
        s.gui_config.performance_mode = QStringLiteral("low");
        s.message_config.warning_color = QStringLiteral("#00ff00");
        s.message_config.geo_filter_radius_km = 1000.0;
        s.message_config.min_report_magnitude = 4.2;
        // A whole number of minutes: 600 seconds shows as 10 and is stored as 600 again. A value
        // such as 630 could not survive the minutes field, so it would not suit this test.
        s.message_config.custom_text_return_seconds = 600;
    };
    open(edit);
    // Puts the edited values in the file too, so the save below really starts with controls,
    // memory and file in agreement.
    ASSERT_TRUE(m_config->save_config());
    press_save(boxes);
    const Config file = stored();
    const GUIConfig g = file.gui_config();
    const MessageConfig m = file.message_config();
    EXPECT_EQ(m_announced, 1);
    EXPECT_EQ(g.font_size, 60);
    EXPECT_EQ(g.background_image_path, "builtin:blue_marble.jpg");
    EXPECT_DOUBLE_EQ(g.background_overlay_opacity, 0.42);
    EXPECT_EQ(g.watermark_font_size, 20);
    EXPECT_EQ(g.watermark_angle, "45");
    EXPECT_DOUBLE_EQ(g.text_speed, 2.5);
    EXPECT_EQ(g.performance_mode, "custom");
    EXPECT_EQ(m.warning_color, "#00FF00");
    EXPECT_DOUBLE_EQ(m.geo_filter_radius_km, 1000.0);
    EXPECT_DOUBLE_EQ(m.min_report_magnitude, 4.2);
    EXPECT_EQ(m.custom_text_return_seconds, 600);
}

// When the file cannot be written, the new value stays in memory and the window stays marked as
// edited, so that the user can try again. The callback must not fire for settings that were not
// stored.
TEST_F(TabsTest, failedWriteKeepsTheMarkAndAnnouncesNothing)
{
    ModalBoxes boxes;
    SettingsWindow& w = open();
    find<QSpinBox>("target_fps")->setValue(45);
    const QString path = test::settings_path(m_dir);
    // A folder with the file's own name takes its place, so the write fails whatever rights the
    // test runs with.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path));
    // Called directly and not through press_save(), which prepares the answer to a success box
    // that must not appear here.
    appearance().save_page();
    EXPECT_EQ(boxes.titles(), QStringList { "错误" });
    EXPECT_EQ(boxes.seen().value(0).text, "配置保存失败，请检查磁盘权限后重试。");
    EXPECT_EQ(m_announced, 0);
    EXPECT_TRUE(w.is_settings_dirty());
    EXPECT_EQ(m_config->gui_config().target_fps, 45) << "the value stays in memory";
}

// The save gathers values from both pages. With the display page not built yet it has to stop
// before writing, and it says so in the log without a box.
TEST_F(TabsTest, saveBeforeTheDisplayPageExistsWritesNothing)
{
    ModalBoxes boxes;
    LogCapture log;
    SettingsWindowOptions deferred;
    deferred.defer_secondary_tabs = true;
    open(nullptr, deferred);
    appearance().save_page();
    EXPECT_TRUE(
        log.contains(LogLevel::Warning, QStringLiteral("外观/显示设置未就绪，请先打开「外观」或「显示」页")));
    EXPECT_EQ(m_writes, 0);
    EXPECT_TRUE(boxes.seen().isEmpty());
}

// ---- colours -------------------------------------------------------------------------------

TEST_F(TabsTest, colourRowsHoldThePendingColourUntilSave)
{
    ModalBoxes boxes;
    QStringList offered;
    // What the replaced picker returns. The lambda below reads it by reference, so changing it
    // changes the next answer; an empty optional stands for a cancelled picker.
    std::optional<QString> answer = QStringLiteral("#abcdef");
    // The dialogs are shared by the whole process, and this replacement refers to local variables.
    // It has to be put back before the test returns, which the last line does.
    settings::appearance_dialogs().pick_color
        = [&](QWidget*, const QString& initial, const QString& fallback) {
              // Records what the picker was opened with, the current colour and then the default,
              // so the calls can be counted and compared.
              offered << initial + QLatin1Char('/') + fallback;
              return answer;
          };
    open([](ConfigState& s) { s.message_config.warning_color = QStringLiteral("#112233"); });
    appearance().open_color_picker(QStringLiteral("warning"));
    EXPECT_EQ(offered, QStringList { "#112233/#FF0000" });
    EXPECT_EQ(find<QLabel>("warning_color_label")->text(), "#ABCDEF");
    EXPECT_TRUE(m_window->is_settings_dirty());
    // A picked colour is held by the page alone until the save at the end writes it.
    EXPECT_EQ(m_config->message_config().warning_color, "#112233") << "nothing reaches the configuration yet";

    answer.reset();
    appearance().open_color_picker(QStringLiteral("warning"));
    EXPECT_EQ(appearance().pending_color(QStringLiteral("warning")), "#ABCDEF")
        << "a cancelled picker changes nothing";

    appearance().reset_color(QStringLiteral("custom_text"));
    EXPECT_EQ(find<QLabel>("custom_text_color_label")->text(), "#01FF00");

    LogCapture log;
    // An unknown kind is logged and no picker opens: offered stays at two, one entry from the
    // accepted picker and one from the cancelled one.
    appearance().open_color_picker(QStringLiteral("info"));
    EXPECT_TRUE(log.contains(LogLevel::Error, QStringLiteral("未知的颜色类型: info")));
    EXPECT_EQ(offered.size(), 2);

    press_save(boxes);
    EXPECT_EQ(stored().message_config().warning_color, "#ABCDEF");
    settings::appearance_dialogs() = settings::default_appearance_dialogs();
}

// ---- the beta option and the update check ---------------------------------------------------

TEST_F(TabsTest, betaOptionAsksAndAnsweringCancelUnticksIt)
{
    struct Row
    {
        const char* answer;
        bool ticked;
    };
    // Each round has its own boxes and a new window. Nothing is saved, so the option starts
    // unticked again in the second round.
    for (const Row row : { Row { "取消", false }, Row { "确认", true } }) {
        SCOPED_TRACE(row.answer);
        ModalBoxes boxes;
        boxes.answer(QStringLiteral("请确认"), QString::fromUtf8(row.answer));
        open();
        auto* box = find<QCheckBox>("custom_text_return_after_warning_checkbox");
        // The question is asked inside this call, so the lines below already see the answered
        // state.
        box->setChecked(true);
        EXPECT_EQ(boxes.titles(), QStringList { "请确认" });
        EXPECT_TRUE(boxes.seen().value(0).text.contains("功能仅为 Beta 测试版本"));
        EXPECT_EQ(box->isChecked(), row.ticked);
        EXPECT_EQ(find<QSpinBox>("custom_text_return_seconds")->isEnabled(), row.ticked);
        // Cancelling unticks the box from code, which is another change of its state; that change
        // must not ask again.
        EXPECT_EQ(boxes.seen().size(), 1) << "the question does not come back";
    }
}

// The check itself is a replaceable function, so the button can be tried without a network. First
// it succeeds, then it throws, and the exception has to end in the log and a box instead of
// leaving the click handler.
TEST_F(TabsTest, updateButtonRunsTheHookAndReportsItsFailure)
{
    ModalBoxes boxes;
    LogCapture log;
    QWidget* parent_seen = nullptr;
    set_update_check_runner([&](QWidget* parent) { parent_seen = parent; });
    open();
    find<QPushButton>("auto_update_check_btn")->click();
    EXPECT_EQ(parent_seen, m_window.get());

    set_update_check_runner([](QWidget*) -> void { throw std::runtime_error("清单无法读取"); });
    find<QPushButton>("auto_update_check_btn")->click();
    EXPECT_TRUE(log.contains(LogLevel::Error, QStringLiteral("检查更新失败: 清单无法读取")));
    // Exactly one box over both clicks, so the successful run reported nothing.
    ASSERT_EQ(boxes.titles(), QStringList { "错误" });
    EXPECT_EQ(boxes.seen()[0].text, "清单无法读取");
    // The runner is set for the whole process; a harmless one is left behind so that later tests
    // do not meet the throwing one.
    set_update_check_runner([](QWidget*) {});
}

} // namespace
