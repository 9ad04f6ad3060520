/*
 * Builds the display page of the settings window and ties its controls to the configuration.
 * Building creates the groups first and then registers rows in the window's binding table, through
 * which later loads and stores move the values. Saving is handed to the appearance page, while a
 * performance preset goes the other way: it changes the configuration first and the controls are
 * reloaded from it. A loading flag keeps the beta confirmation from appearing during a reload, and
 * null control pointers mark a page that is not built yet.
 */
#include "gui/settings/display_tab.h"

#include "gui/qt_light_theme.h"
#include "gui/settings/control_binding.h"
#include "gui/settings/settings_style.h"
#include "gui/settings/settings_widgets.h"
#include "gui/settings/settings_window.h"
#include "gui/settings/tab_controls.h"

#include "base/logger.h"
#include "base/time_utils.h"
#include "config/config.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace velmora {

using namespace settings;

namespace {

// Holds one runner for the whole process, created on first use. Until set_update_check_runner
// replaces it through the returned reference, a check only writes a log line.
UpdateCheckRunner& update_check_runner()
{
    static UpdateCheckRunner runner = [](QWidget*) { log_info(QStringLiteral("检查更新尚不可用")); };
    return runner;
}

// Pairs of shown text and stored value, in the order of the drop-down. Stored values must stay
// lower case, because the binding row lowers the configured text before it looks for a match.
const QVector<QPair<QString, QString>>& weather_levels()
{
    static const QVector<QPair<QString, QString>> list {
        { QStringLiteral("不过滤"), QStringLiteral("none") },
        { QStringLiteral("黄色预警及以上"), QStringLiteral("yellow_up") },
        { QStringLiteral("橙色预警及以上"), QStringLiteral("orange_up") },
        { QStringLiteral("红色预警"), QStringLiteral("red") },
    };
    return list;
}

// A stored number of seconds as whole minutes within the field's range.
int minutes_of(int seconds, int high)
{
    // Zero or negative seconds count as 300, which gives 5 minutes. The division drops the
    // remainder before the clamp: 359 gives 5, 45 gives 0 and is raised to 1, and 7200 with a high
    // of 60 gives 120 and is cut to 60.
    return std::clamp((seconds > 0 ? seconds : 300) / 60, 1, high);
}

QString true_false(bool on)
{
    return on ? QStringLiteral("True") : QStringLiteral("False");
}

// Turns a slider position into the number beside it: 37 reads "3.7". The slider rows in bind_rows
// divide by the same 10, so both must change together.
QString tenths_text(int value)
{
    return QString::asprintf("%.1f", value / 10.0);
}

}

// Replaces the runner for later checks. An empty runner is accepted and makes run_update_check do
// nothing.
void set_update_check_runner(UpdateCheckRunner runner)
{
    update_check_runner() = std::move(runner);
}

// ---- building ---------------------------------------------------------------------------

QWidget* DisplayTab::build()
{
    // The order of these calls is the order of the groups on screen. bind_rows does not depend on
    // that order, only on all groups being there.
    TabShell shell = make_settings_tab_shell();
    shell.layout->addWidget(build_basic_group());
    shell.layout->addWidget(build_window_group());
    shell.layout->addWidget(build_filter_group());
    shell.layout->addWidget(build_render_group());
    shell.layout->addWidget(build_warning_group());
    shell.layout->addWidget(build_update_group());
    shell.layout->addWidget(build_idle_group());
    shell.layout->addWidget(build_custom_text_group());
    add_tab_save_row(shell.layout, [this] { save_page(); });
    shell.layout->addStretch();
    shell.scroll->setWidget(shell.body);
    // Must follow the groups: the rows read object names from the controls, and the time zone row
    // also reads items of the filled combo box.
    bind_rows();
    return shell.scroll;
}

// Registers how each value travels between its control and its configuration field. Plain fields
// go through the small helpers below; values that need a conversion or a fallback spell out their
// own functions.
void DisplayTab::bind_rows()
{
    using namespace settings;
    constexpr int TAB = SettingsWindow::DISPLAY_TAB;
    ControlBindingTable& table = table_of(&window());
    // The pointer to member lets one argument serve both reading and writing, so the two cannot
    // end up on different fields. The helper captures by reference because it is used only inside
    // this function, while the stored functions copy the field pointer since they outlive it.
    const auto gui_check = [&](QCheckBox* box, const char* key, bool GUIConfig::*field) {
        table.add(check_row(
            box, box->objectName(), QStringLiteral("GUI_CONFIG.") + QLatin1String(key), TAB,
            [field](const ConfigState& s) { return s.gui_config.*field; },
            [field](ConfigState& s, bool on) { s.gui_config.*field = on; }));
    };
    const auto msg_check = [&](QCheckBox* box, const char* key, bool MessageConfig::*field) {
        table.add(check_row(
            box, box->objectName(), QStringLiteral("MESSAGE_CONFIG.") + QLatin1String(key), TAB,
            [field](const ConfigState& s) { return s.message_config.*field; },
            [field](ConfigState& s, bool on) { s.message_config.*field = on; }));
    };
    const auto gui_spin = [&](QSpinBox* spin, const char* key, int GUIConfig::*field, int sample) {
        table.add(spin_row(
            spin, spin->objectName(), QStringLiteral("GUI_CONFIG.") + QLatin1String(key), TAB,
            [field](const ConfigState& s) { return s.gui_config.*field; },
            [field](ConfigState& s, int v) { s.gui_config.*field = v; }, sample));
    };
    const auto msg_real
        = [&](QDoubleSpinBox* spin, const char* key, double MessageConfig::*field, double sample) {
              table.add(real_spin_row(
                  spin, spin->objectName(), QStringLiteral("MESSAGE_CONFIG.") + QLatin1String(key), TAB,
                  [field](const ConfigState& s) { return s.message_config.*field; },
                  [field](ConfigState& s, double v) { s.message_config.*field = v; }, sample));
          };
    // Sliders show tenths of the stored value.
    const auto tenths = [&](QSlider* slider, const char* key, double GUIConfig::*field, int sample) {
        // Rounds to the nearest tenth instead of cutting off. A stored 3.78 becomes 37.8 and puts
        // the slider at 38, and the next store writes 3.8, so a finer value does not survive a
        // save.
        table.add(slider_row(
            slider, slider->objectName(), QStringLiteral("GUI_CONFIG.") + QLatin1String(key), TAB,
            [field](const ConfigState& s) { return int(std::nearbyint(s.gui_config.*field * 10)); },
            [field](ConfigState& s, int v) { s.gui_config.*field = v / 10.0; }, sample));
    };

    tenths(m_speed, "text_speed", &GUIConfig::text_speed, 37);
    gui_spin(m_width, "window_width", &GUIConfig::window_width, 1234);
    gui_spin(m_height, "window_height", &GUIConfig::window_height, 321);
    tenths(m_opacity, "opacity", &GUIConfig::opacity, 7);
    gui_check(m_always_on_top, "always_on_top", &GUIConfig::always_on_top);
    gui_check(m_borderless, "borderless", &GUIConfig::borderless);
    gui_check(m_minimize_to_tray, "minimize_to_tray", &GUIConfig::minimize_to_tray);
    gui_check(m_toast, "toast_notifications_enabled", &GUIConfig::toast_notifications_enabled);

    msg_real(m_min_magnitude, "min_report_magnitude", &MessageConfig::min_report_magnitude, 4.5);
    msg_check(m_geo_enabled, "geo_filter_enabled", &MessageConfig::geo_filter_enabled);
    msg_real(m_geo_latitude, "geo_filter_latitude", &MessageConfig::geo_filter_latitude, 12.3456);
    msg_real(m_geo_longitude, "geo_filter_longitude", &MessageConfig::geo_filter_longitude, -65.4321);
    table.add(spin_row(
        m_geo_radius, m_geo_radius->objectName(), QStringLiteral("MESSAGE_CONFIG.geo_filter_radius_km"), TAB,
        [](const ConfigState& s) {
            // A radius that is not finite or lies below 1 shows as 1000, and larger ones are
            // capped at 20000, the top of the spin box. Both tests come before the conversion,
            // because turning NaN or a huge double into an int is undefined. Fractions are
            // dropped: 250.9 shows as 250.
            const double radius = s.message_config.geo_filter_radius_km;
            return std::isfinite(radius) && radius >= 1.0 ? int(std::min(radius, 20000.0)) : 1000;
        },
        [](ConfigState& s, int v) { s.message_config.geo_filter_radius_km = double(v); }, 777));
    msg_check(m_weather_region_enabled, "weather_region_filter_enabled",
        &MessageConfig::weather_region_filter_enabled);
    table.add(text_row(
        m_weather_region, m_weather_region->objectName(),
        QStringLiteral("MESSAGE_CONFIG.weather_region_filter"), TAB,
        [](const ConfigState& s) { return s.message_config.weather_region_filter; },
        [](ConfigState& s, const QString& v) { s.message_config.weather_region_filter = v; },
        QStringLiteral("广东")));
    // The stored level is trimmed and lowered so that text such as " Red " still finds the item
    // whose data is "red".
    table.add(combo_row(
        m_weather_level, m_weather_level->objectName(), QStringLiteral("MESSAGE_CONFIG.weather_level_filter"),
        TAB, [](const ConfigState& s) { return s.message_config.weather_level_filter.trimmed().toLower(); },
        [](ConfigState& s, const QString& v) {
            // An empty value, as from a combo box without a current item, is stored as "none",
            // which is the item for no filtering.
            s.message_config.weather_level_filter = v.isEmpty() ? QStringLiteral("none") : v.toLower();
        },
        QStringLiteral("red")));

    gui_check(m_vsync, "vsync_enabled", &GUIConfig::vsync_enabled);
    gui_spin(m_target_fps, "target_fps", &GUIConfig::target_fps, 48);

    msg_check(m_show_one_alert, "show_one_alert_per_received", &MessageConfig::show_one_alert_per_received);
    msg_check(m_force_single_line, "force_single_line", &MessageConfig::force_single_line);
    msg_check(m_return_after_warning, "custom_text_return_after_warning",
        &MessageConfig::custom_text_return_after_warning);
    // The configuration keeps seconds while the spin box shows minutes: 17 is stored as 1020.
    // Whole minutes are all the control can hold, so a stored 359 shows as 5 and a save turns it
    // into 300.
    table.add(spin_row(
        m_return_minutes, m_return_minutes->objectName(),
        QStringLiteral("MESSAGE_CONFIG.custom_text_return_seconds"), TAB,
        [](const ConfigState& s) { return minutes_of(s.message_config.custom_text_return_seconds, 60); },
        [](ConfigState& s, int v) {
            s.message_config.custom_text_return_seconds = std::clamp(v * 60, 60, 3600);
        },
        17));
    // The store sets only the lower bound of 60 seconds. The upper one comes from the spin box,
    // whose maximum of 15 minutes gives 900 seconds, the same 15 that the load passes to
    // minutes_of.
    table.add(spin_row(
        m_warning_min_minutes, m_warning_min_minutes->objectName(),
        QStringLiteral("MESSAGE_CONFIG.warning_min_display_seconds"), TAB,
        [](const ConfigState& s) { return minutes_of(s.message_config.warning_min_display_seconds, 15); },
        [](ConfigState& s, int v) { s.message_config.warning_min_display_seconds = std::max(60, v * 60); },
        9));
    msg_check(
        m_disable_expiry, "disable_warning_expiry_for_test", &MessageConfig::disable_warning_expiry_for_test);
    gui_check(m_update_on_startup, "auto_update_check_on_startup", &GUIConfig::auto_update_check_on_startup);
    bind_choice_rows(table);
}

// Adds the rows for values picked from a list or a pair of radios, and for the multi-line text.
// The combo boxes must already be filled, since item data is read here as well as later.
void DisplayTab::bind_choice_rows(ControlBindingTable& table)
{
    constexpr int TAB = SettingsWindow::DISPLAY_TAB;
    // A zone the list lacks shows the item of its display name, else Beijing.
    QComboBox* zones = m_timezone;
    ControlBinding zone = bare_row(zones->objectName(), QStringLiteral("GUI_CONFIG.timezone"), TAB, zones);
    zone.from_config = [zones](const ConfigState& s) {
        // A blank setting is treated as Asia/Shanghai. The search then goes by item id, by display
        // name and finally by the Beijing item, with index 0 as the last resort.
        const QString stored = s.gui_config.timezone.trimmed();
        const QString id = stored.isEmpty() ? QStringLiteral("Asia/Shanghai") : stored;
        int index = combo_index_of_data(zones, id);
        if (index < 0)
            index = zones->findText(iana_to_display(id), Qt::MatchExactly);
        if (index < 0)
            index = std::max(0, zones->findText(QStringLiteral("UTC+8 北京"), Qt::MatchExactly));
        // Hands back the id of the item found, not the stored one, so that set_control can find
        // the same item by its data.
        return zones->itemData(index);
    };
    // An item without an id falls back to the option of the shown text; no
    // zone at all keeps the stored one.
    zone.to_config = [](ConfigState& s, const QVariant& v) {
        if (!v.toString().isEmpty())
            s.gui_config.timezone = v.toString();
    };
    zone.control_value = [zones] {
        QString id = zones->currentData().toString();
        if (id.isEmpty()) {
            for (const auto& [text, option] : get_tz_options()) {
                if (text == zones->currentText()) {
                    id = option;
                    break;
                }
            }
        }
        return QVariant(id);
    };
    // A lookup that finds nothing gives a negative index, which would clear the selection; the
    // maximum turns it into the first item.
    zone.set_control
        = [zones](const QVariant& v) { zones->setCurrentIndex(std::max(0, combo_index_of_data(zones, v))); };
    // Picks an item other than Asia/Shanghai, the zone a blank setting stands for: item 1 when
    // that zone sits at index 0, otherwise item 0.
    zone.sample = zones->itemData(combo_index_of_data(zones, QStringLiteral("Asia/Shanghai")) == 0 ? 1 : 0);
    table.add(std::move(zone));

    // Every save leaves the presets behind, so "custom" is what a save stores.
    QComboBox* modes = m_performance_mode;
    table.add(combo_row(
        modes, modes->objectName(), QStringLiteral("GUI_CONFIG.performance_mode"), TAB,
        [modes](const ConfigState& s) {
            // A blank mode shows as medium, and a name the list does not contain shows as custom.
            // Neither case changes the stored text until a store.
            const QString mode = s.gui_config.performance_mode.trimmed().isEmpty()
                ? PERFORMANCE_MODE_MEDIUM
                : s.gui_config.performance_mode;
            return combo_index_of_data(modes, mode) >= 0 ? mode : PERFORMANCE_MODE_CUSTOM;
        },
        [](ConfigState& s, const QString& v) { s.gui_config.performance_mode = v; },
        PERFORMANCE_MODE_CUSTOM));

    // The two render radios stand for the backend and the GPU switch
    // together; the row's value is whether OpenGL draws.
    table.add(radio_pair_row(
        m_opengl_radio, m_cpu_radio, QStringLiteral("render_backend"),
        QStringLiteral("GUI_CONFIG.render_backend+use_gpu_rendering"), TAB,
        [](const ConfigState& s) {
            // A stored backend name decides by itself, and any name other than "opengl" means CPU.
            // Only a blank name lets the GPU switch decide.
            const QString stored = s.gui_config.render_backend.trimmed();
            return stored.isEmpty() ? s.gui_config.use_gpu_rendering : stored == QLatin1String("opengl");
        },
        [](ConfigState& s, bool opengl) {
            // Both fields are written together, so they agree whichever of them is read
            // afterwards.
            s.gui_config.render_backend = opengl ? QStringLiteral("opengl") : QStringLiteral("cpu");
            s.gui_config.use_gpu_rendering = opengl;
        }));

    // What the bar shows while no warning runs: the two radios are one switch.
    table.add(radio_pair_row(
        m_radio_custom_text, m_radio_report, QStringLiteral("use_custom_text"),
        QStringLiteral("MESSAGE_CONFIG.use_custom_text"), TAB,
        [](const ConfigState& s) { return s.message_config.use_custom_text; },
        [](ConfigState& s, bool on) { s.message_config.use_custom_text = on; }));

    QPlainTextEdit* editor = m_custom_text;
    ControlBinding text
        = bare_row(editor->objectName(), QStringLiteral("MESSAGE_CONFIG.custom_text"), TAB, editor);
    text.from_config = [](const ConfigState& s) { return QVariant(s.message_config.custom_text); };
    // Blanks and line breaks around the text are dropped on the way into the configuration, not in
    // the editor. After a store the two can differ until the next load, which then replaces the
    // editor's text.
    text.to_config
        = [](ConfigState& s, const QVariant& v) { s.message_config.custom_text = v.toString().trimmed(); };
    text.control_value = [editor] { return QVariant(editor->toPlainText()); };
    // Setting the same text again would move the cursor to the start.
    text.set_control = [editor](const QVariant& v) {
        if (editor->toPlainText() != v.toString())
            editor->setPlainText(v.toString());
    };
    text.sample = QStringLiteral("自定义滚动文本");
    table.add(std::move(text));
}

QWidget* DisplayTab::build_basic_group()
{
    TabGroup g = make_tab_group(QStringLiteral("基本显示"));
    QLabel* speed_value = nullptr;
    // Positions 1 to 200 stand for speeds 0.1 to 20.0. The helper also creates the value label and
    // returns it through speed_value, which must be added to the grid afterwards.
    m_speed = make_value_slider(QStringLiteral("speed"), 1, 200, &speed_value, tenths_text);
    g.grid->addWidget(make_label(QStringLiteral("滚动速度:")), 0, 0);
    g.grid->addWidget(m_speed, 0, 1);
    g.grid->addWidget(speed_value, 0, 2);

    m_timezone = make_combo(QStringLiteral("timezone"));
    m_timezone->setMinimumWidth(140);
    // The zone id travels as item data beside the shown text. The binding row searches by that
    // data first, and falls back to the text only when an id is missing.
    for (const auto& [text, zone] : get_tz_options())
        m_timezone->addItem(text, zone);
    g.grid->addWidget(make_label(QStringLiteral("显示时区:")), 1, 0);
    g.grid->addWidget(m_timezone, 1, 1, 1, 2, Qt::AlignLeft);
    g.grid->addWidget(make_hint(QStringLiteral("修改时区后立即生效（新消息按新时区显示）。")), 2, 0, 1, 3);
    g.grid->setColumnStretch(1, 1);
    return g.box;
}

QWidget* DisplayTab::build_window_group()
{
    TabGroup g = make_tab_group(QStringLiteral("窗口"));
    // These limits also bound what a load can show: a stored width below 800 appears as 800, and a
    // later save stores that.
    m_width = make_spin(QStringLiteral("width"), 800, 20000);
    m_height = make_spin(QStringLiteral("height"), 100, 5000);
    g.grid->addWidget(make_label(QStringLiteral("窗口宽度:")), 0, 0);
    g.grid->addWidget(m_width, 0, 1, 1, 2, Qt::AlignLeft);
    g.grid->addWidget(make_label(QStringLiteral("窗口高度:")), 1, 0);
    g.grid->addWidget(m_height, 1, 1, 1, 2, Qt::AlignLeft);

    QLabel* opacity_value = nullptr;
    // Positions 1 to 10 stand for 0.1 to 1.0. Because the scale starts at 1, the slider cannot
    // make the window fully transparent.
    m_opacity = make_value_slider(QStringLiteral("opacity"), 1, 10, &opacity_value, tenths_text);
    const QString opacity_tip = QStringLiteral("1.0 = 完全不透明；数值越小窗口越透明");
    m_opacity->setToolTip(opacity_tip);
    g.grid->addWidget(make_label(QStringLiteral("窗口不透明度:"), opacity_tip), 2, 0);
    g.grid->addWidget(m_opacity, 2, 1);
    g.grid->addWidget(opacity_value, 2, 2);

    m_always_on_top = make_check(QStringLiteral("always_on_top"), QStringLiteral("窗口置顶"),
        QStringLiteral("开启后主窗口始终置于其他窗口之上"));
    m_borderless = make_check(QStringLiteral("borderless"), QStringLiteral("无边框模式"),
        QStringLiteral("隐藏系统标题栏与边框；左键拖拽可移动窗口，右键打开菜单"));
    m_minimize_to_tray
        = make_check(QStringLiteral("minimize_to_tray"), QStringLiteral("关闭窗口时最小化到系统托盘"));
    m_toast = make_check(QStringLiteral("toast_notifications_enabled"), QStringLiteral("预警时显示系统通知"));
    // Rows 0 to 2 hold the width, height and opacity, so the check boxes start at row 3 and take
    // one row each.
    int row = 3;
    for (QCheckBox* box : { m_always_on_top, m_borderless, m_minimize_to_tray, m_toast })
        g.grid->addWidget(box, row++, 0, 1, 3);
    g.grid->setColumnStretch(1, 1);
    return g.box;
}

QWidget* DisplayTab::build_filter_group()
{
    TabGroup g = make_tab_group(QStringLiteral("消息过滤"));
    const QString magnitude_tip
        = QStringLiteral("仅过滤地震速报。0 表示不限制。\n预警、气象、海啸、台风、火山不受此阈值约束。");
    // One decimal place matches the step of 0.1. The range starts at 0 because that value means no
    // limit, as the tooltip tells the user.
    m_min_magnitude = make_real_spin(QStringLiteral("min_report_magnitude"), 0.0, 10.0, 1);
    m_min_magnitude->setSingleStep(0.1);
    m_min_magnitude->setSuffix(QStringLiteral(" M"));
    m_min_magnitude->setFixedWidth(110);
    m_min_magnitude->setToolTip(magnitude_tip);
    g.grid->addWidget(make_label(QStringLiteral("速报最低震级："), magnitude_tip), 0, 0);
    g.grid->addWidget(m_min_magnitude, 0, 1, 1, 3, Qt::AlignLeft);

    m_geo_enabled = make_check(QStringLiteral("geo_filter_enabled"), QStringLiteral("关注区域过滤"),
        QStringLiteral("开启后仅显示圆心半径内的地震速报与预警。\n气象预警请用下方「气象地区过滤」；海啸/"
                       "台风不套用此圆。"));
    g.grid->addWidget(m_geo_enabled, 1, 0, 1, 4);
    // Four decimals resolve about 11 metres of latitude, far finer than the smallest radius of 1
    // km.
    m_geo_latitude = make_real_spin(QStringLiteral("geo_filter_latitude"), -90.0, 90.0, 4);
    m_geo_longitude = make_real_spin(QStringLiteral("geo_filter_longitude"), -180.0, 180.0, 4);
    for (QDoubleSpinBox* spin : { m_geo_latitude, m_geo_longitude }) {
        spin->setMinimumWidth(100);
        spin->setMaximumWidth(120);
    }
    auto* circle = new QHBoxLayout;
    circle->setContentsMargins(18, 0, 0, 0);
    circle->addWidget(make_label(QStringLiteral("圆心纬度：")));
    circle->addWidget(m_geo_latitude);
    circle->addWidget(make_label(QStringLiteral("经度：")));
    circle->addWidget(m_geo_longitude);
    circle->addStretch();
    g.grid->addLayout(circle, 2, 0, 1, 4);
    // The upper limit is the same 20000 that the radius row in bind_rows caps at; change both
    // together.
    m_geo_radius = make_spin(QStringLiteral("geo_filter_radius_km"), 1, 20000);
    m_geo_radius->setMinimumWidth(90);
    m_geo_radius->setMaximumWidth(110);
    auto* radius = new QHBoxLayout;
    radius->setContentsMargins(18, 0, 0, 0);
    radius->addWidget(make_label(QStringLiteral("半径 km：")));
    radius->addWidget(m_geo_radius);
    radius->addStretch();
    g.grid->addLayout(radius, 3, 0, 1, 4);

    m_weather_region_enabled = make_check(QStringLiteral("weather_region_filter_enabled"),
        QStringLiteral("气象地区过滤"),
        QStringLiteral("开启后仅显示标题/"
                       "描述中包含所填地区名的气象预警。\n多个地区用逗号、顿号或空格分隔，如：阳江,江门 或 "
                       "海淀区、朝阳区。"));
    g.grid->addWidget(m_weather_region_enabled, 4, 0, 1, 4);
    m_weather_region = new QLineEdit;
    // bind_rows names the table row after this object name, so it has to be set before the rows
    // are added.
    m_weather_region->setObjectName(QStringLiteral("weather_region_filter"));
    m_weather_region->setPlaceholderText(QStringLiteral("例如：阳江市,海淀区（留空则不过滤）"));
    set_widget_style(m_weather_region, STYLE_LINEEDIT);
    auto* region = new QHBoxLayout;
    region->setContentsMargins(18, 0, 0, 0);
    region->addWidget(make_label(QStringLiteral("关注地区：")));
    region->addWidget(m_weather_region, 1);
    g.grid->addLayout(region, 5, 0, 1, 4);

    m_weather_level = make_combo(QStringLiteral("weather_level_filter"));
    m_weather_level->setMinimumWidth(160);
    m_weather_level->setMaximumWidth(220);
    m_weather_level->setToolTip(
        QStringLiteral("不过滤：显示全部等级；\n黄色预警及以上：黄/橙/红；\n橙色预警及以上：橙/红；\n红色"
                       "预警：仅红色。\n启用过滤后，无法识别等级的预警将被丢弃。"));
    // The second value of the pair becomes the item data, and that is what the row compares and
    // stores. The shown text can be reworded freely.
    for (const auto& [text, value] : weather_levels())
        m_weather_level->addItem(text, value);
    g.grid->addWidget(make_label(QStringLiteral("气象等级过滤：")), 6, 0);
    g.grid->addWidget(m_weather_level, 6, 1, 1, 3, Qt::AlignLeft);
    g.grid->setColumnStretch(3, 1);
    return g.box;
}

QWidget* DisplayTab::build_render_group()
{
    TabGroup g = make_tab_group(QStringLiteral("性能与渲染"));
    m_performance_mode = make_combo(QStringLiteral("performance_mode_combo"));
    // The mode name is stored as item data, and both the binding row and apply_performance_preset
    // read that data, not the label.
    for (const QString& mode : PERFORMANCE_MODES)
        m_performance_mode->addItem(performance_mode_label(mode), mode);
    m_performance_mode->setToolTip(
        QStringLiteral("低性能：约 CPU≤2%、RSS≤100MB，30fps CPU 渲染；\n中性能：约 CPU≤3%、RSS≤160MB，30fps "
                       "CPU 渲染；\n高性能：约 "
                       "CPU≤4%、RSS≤210MB，30fps OpenGL；\n极致：约 CPU≤5%、RSS≤220MB，60fps "
                       "OpenGL。\n优先保证滚动刷新流畅不卡顿。首次启动按本机自动匹配。"));
    auto* apply = new QPushButton(QStringLiteral("应用性能模式"));
    apply->setObjectName(QStringLiteral("apply_preset_btn"));
    apply->setToolTip(QStringLiteral("按所选模式批量调整渲染、数据源与告警等设置"));
    set_widget_style(apply, STYLE_SECONDARY_BTN);
    // The button is also the context object, so the connection ends when the button is destroyed.
    // The lambda uses the tab itself, which must live as long as the button can be clicked.
    QObject::connect(apply, &QPushButton::clicked, apply, [this] { apply_performance_preset(); });
    auto* mode_row = new QHBoxLayout;
    mode_row->addWidget(m_performance_mode);
    mode_row->addWidget(apply);
    mode_row->addStretch();
    g.grid->addWidget(make_label(QStringLiteral("性能模式:")), 0, 0);
    g.grid->addLayout(mode_row, 0, 1);
    g.grid->addWidget(make_hint(QStringLiteral("切换后覆盖渲染、数据源与告警等设置，立即生效。"),
                          QStringLiteral("会覆盖相关设置；预警显示能力保留，应用后热重载。")),
        1, 0, 1, 2);

    m_cpu_radio = make_radio(QStringLiteral("cpu_radio"), QStringLiteral("CPU 渲染（软件）"),
        QStringLiteral("兼容性更好，修改后立即热切换生效"));
    m_opengl_radio = make_radio(QStringLiteral("opengl_radio"), QStringLiteral("GPU 渲染（OpenGL）"),
        QStringLiteral("硬件加速（OpenGL），修改后立即热切换生效"));
    // The group makes the two radios exclusive, which their shared row relies on to treat them as
    // one on/off value. Being a child of the first radio, it is deleted along with it.
    auto* backends = new QButtonGroup(m_cpu_radio);
    backends->addButton(m_cpu_radio);
    backends->addButton(m_opengl_radio);
    auto* radios = new QHBoxLayout;
    radios->addWidget(m_cpu_radio);
    radios->addWidget(m_opengl_radio);
    radios->addStretch();
    g.grid->addLayout(radios, 2, 0, 1, 2);

    m_vsync = make_check(QStringLiteral("vsync_enabled"), QStringLiteral("启用垂直同步"));
    g.grid->addWidget(m_vsync, 3, 0, 1, 2);
    m_target_fps = make_spin(QStringLiteral("target_fps"), 1, 240);
    const QString fps_tip = QStringLiteral("1–240 fps。开启 VSync 时实际帧率跟随显示器。");
    m_target_fps->setToolTip(fps_tip);
    auto* fps = new QHBoxLayout;
    fps->addWidget(m_target_fps);
    fps->addWidget(make_label(QStringLiteral("fps")));
    fps->addStretch();
    g.grid->addWidget(make_label(QStringLiteral("目标帧率:"), fps_tip), 4, 0);
    g.grid->addLayout(fps, 4, 1);
    g.grid->setColumnStretch(1, 1);
    return g.box;
}

// Besides creating the controls, this group links the return option to its minutes field: the
// field can be edited only while the option is ticked.
QWidget* DisplayTab::build_warning_group()
{
    TabGroup g = make_tab_group(QStringLiteral("预警/消息更新"));
    m_show_one_alert = make_check(QStringLiteral("show_one_alert_per_received_checkbox"),
        QStringLiteral("收到预警更新报立即切换"),
        QStringLiteral(
            "开启后，收到预警更新报时立即切换并显示最新内容；关闭时仅后台替换，不打断当前滚动。默认关闭。"));
    m_force_single_line = make_check(QStringLiteral("force_single_line_checkbox"), QStringLiteral("强制单行"),
        QStringLiteral("开启后，将数据源中的换行符替换为空格，保证滚动字幕始终单行显示。关闭则保留多行（由数"
                       "据源决定）。"));
    m_return_after_warning = make_check(QStringLiteral("custom_text_return_after_warning_checkbox"),
        QStringLiteral("预警后限时显示速报（beta）"),
        QStringLiteral("仅在「数据源」为「自定义文本」时生效。开启后：默认显示自定义文本；有预警时优先显示预"
                       "警；预警结束且有速"
                       "报或在无预警时直接收到速报时，将限时显示速报，超时（默认 5 "
                       "分钟，可在配置中调整）后自动恢复为仅显示自定义文本。"));
    g.grid->addWidget(m_show_one_alert, 0, 0, 1, 2);
    g.grid->addWidget(m_force_single_line, 1, 0, 1, 2);
    g.grid->addWidget(m_return_after_warning, 2, 0, 1, 2);

    // The object name speaks of seconds, but the control holds minutes from 1 to 60. The row in
    // bind_rows multiplies by 60 on the way into the configuration.
    m_return_minutes = make_spin(QStringLiteral("custom_text_return_seconds"), 1, 60);
    m_return_minutes->setToolTip(QStringLiteral("默认 5 分钟；越大则速报展示越久再切回自定义文本。"));
    // Matches the check box, which starts unticked. From then on the toggle handler and
    // load_from_config keep the two in step.
    m_return_minutes->setEnabled(false);
    // The toggled signal also fires when code changes the box, not only on a click. That is why
    // the handler tests m_loading before it asks the user anything.
    QObject::connect(m_return_after_warning, &QCheckBox::toggled, m_return_after_warning,
        [this](bool on) { on_custom_text_return_after_warning_toggled(on); });
    g.grid->addWidget(make_label(QStringLiteral("速报最多显示（分钟）:")), 3, 0);
    g.grid->addWidget(m_return_minutes, 3, 1, Qt::AlignLeft);

    // Minutes again, despite the name. The limit of 15 is the same one minutes_of gets when this
    // value is loaded.
    m_warning_min_minutes = make_spin(QStringLiteral("warning_min_display_seconds"), 1, 15);
    m_warning_min_minutes->setToolTip(QStringLiteral(
        "发震有效期已过后的短宽限（分钟），且实际宽限不会超过该源的发震有效期窗口。不会单独把预警拖到超过发震"
        "有效期很久。默认 5 分钟。"));
    g.grid->addWidget(make_label(QStringLiteral("预警最少展示时长（分钟）:")), 4, 0);
    g.grid->addWidget(m_warning_min_minutes, 4, 1, Qt::AlignLeft);

    m_disable_expiry = make_check(QStringLiteral("disable_warning_expiry_test_cb"),
        QStringLiteral("关闭预警有效期（测试用）"),
        QStringLiteral("开启后：不按发震时间丢弃入队预警；缓冲区也不按发震时间或展示宽限移出预警。便于用历史"
                       "报文测试告警条与分阶段"
                       "文案。"));
    g.grid->addWidget(m_disable_expiry, 5, 0, 1, 2);
    g.grid->addWidget(make_hint(QStringLiteral("保存后立即生效，无需重启。")), 6, 0, 1, 2);
    g.grid->setColumnStretch(1, 1);
    return g.box;
}

QWidget* DisplayTab::build_update_group()
{
    TabGroup g = make_tab_group(QStringLiteral("自动更新"));
    m_update_on_startup
        = make_check(QStringLiteral("auto_update_check_on_startup"), QStringLiteral("启动时检查更新"));
    auto* check = new QPushButton(QStringLiteral("检查更新"));
    check->setObjectName(QStringLiteral("auto_update_check_btn"));
    set_widget_style(check, STYLE_SECONDARY_BTN);
    // The click goes through run_update_check, so it uses whatever runner is installed at that
    // moment, not the one present when the page was built.
    QObject::connect(check, &QPushButton::clicked, check, [this] { run_update_check(); });
    g.grid->addWidget(m_update_on_startup, 0, 0);
    g.grid->addWidget(check, 0, 1, Qt::AlignLeft);
    g.grid->setColumnStretch(1, 1);
    return g.box;
}

// The two radios stand for a single stored switch: custom text on or off. Their row in
// bind_choice_rows reads and writes them as a pair.
QWidget* DisplayTab::build_idle_group()
{
    TabGroup g = make_tab_group(QStringLiteral("非预警时显示"));
    m_radio_report = make_radio(QStringLiteral("radio_report"), QStringLiteral("地震速报"));
    m_radio_custom_text = make_radio(QStringLiteral("radio_custom_text"), QStringLiteral("自定义文本"));
    auto* group = new QButtonGroup(m_radio_report);
    group->setObjectName(QStringLiteral("report_mode_group"));
    group->addButton(m_radio_report);
    group->addButton(m_radio_custom_text);
    auto* radios = new QHBoxLayout;
    radios->addWidget(m_radio_report);
    radios->addWidget(m_radio_custom_text);
    radios->addStretch();
    g.grid->addLayout(radios, 0, 0);
    g.grid->addWidget(make_hint(QStringLiteral("切换后立即生效；自定义文本在下方编辑。")), 1, 0);
    return g.box;
}

QWidget* DisplayTab::build_custom_text_group()
{
    TabGroup g = make_tab_group(QStringLiteral("自定义文本"));
    g.grid->addWidget(make_hint(QStringLiteral("数据源选「自定义文本」后，非预警时显示此处内容。"),
                          QStringLiteral("修改并保存后立即生效，无需重启。")),
        0, 0);
    // A plain-text editor drops the formatting of pasted text, so what is stored is what the user
    // sees. Its object name becomes the name of its table row.
    m_custom_text = new QPlainTextEdit;
    m_custom_text->setObjectName(QStringLiteral("custom_text_edit"));
    m_custom_text->setPlaceholderText(QStringLiteral("输入要滚动显示的自定义文本..."));
    m_custom_text->setMinimumHeight(100);
    m_custom_text->setMaximumWidth(360);
    g.grid->addWidget(m_custom_text, 1, 0);
    return g.box;
}

// ---- configuration ----------------------------------------------------------------------

QSize DisplayTab::pending_window_size() const
{
    // Gives the size in the spin boxes even if it has not been saved. Before the page is built it
    // returns a default QSize, which isValid() reports as invalid. One test covers both boxes,
    // since they are created together.
    return m_width ? QSize(m_width->value(), m_height->value()) : QSize();
}

// Nothing is loaded before build(), and m_speed serves as the test because it is the first control
// created there.
void DisplayTab::load_from_config(const Config& config)
{
    if (!m_speed)
        return;
    // Loading may tick the return-after-warning box and so fire its handler. The flag stops the
    // handler from asking for confirmation of a setting that was already stored.
    m_loading = true;
    settings::table_of(&window()).load(config, SettingsWindow::DISPLAY_TAB);
    // Set explicitly because a box that already has the loaded state emits no signal, and the
    // handler would then not run.
    m_return_minutes->setEnabled(m_return_after_warning->isChecked());
    m_loading = false;
}

// Stores all rows of this page. A page that was never built has nothing to store and counts as
// success.
bool DisplayTab::apply_to_config(Config& config, bool show_messages)
{
    Q_UNUSED(show_messages);
    if (!m_speed)
        return true;
    settings::table_of(&window()).store(config, SettingsWindow::DISPLAY_TAB);
    // Has to come after the store, which writes the mode the combo box shows and would otherwise
    // put a preset's name back.
    mark_performance_mode_custom();
    return true;
}

// This page has no save of its own: the appearance page's save does the work and gives the result.
// Without that page the answer is false.
bool DisplayTab::save_page()
{
    SettingsTab* appearance = window().tab(SettingsWindow::APPEARANCE_TAB);
    return appearance && appearance->save_page();
}

// Sets the stored mode and then moves the combo box along, so the page does not go on showing a
// preset after its values may have been edited.
void DisplayTab::mark_performance_mode_custom()
{
    window().config().update(
        [](ConfigState& st) { st.gui_config.performance_mode = PERFORMANCE_MODE_CUSTOM; });
    if (m_performance_mode)
        select_combo_data(m_performance_mode, PERFORMANCE_MODE_CUSTOM);
}

// ---- actions ----------------------------------------------------------------------------

void DisplayTab::on_custom_text_return_after_warning_toggled(bool checked)
{
    // Comes before the early return, because the field must follow the box during a load too. Only
    // the question below is limited to ticks made outside a load.
    m_return_minutes->setEnabled(checked);
    if (!checked || m_loading)
        return;
    // The pointer deletes the dialog when the function ends, instead of leaving it to its parent
    // window, where one would pile up for each tick.
    std::unique_ptr<QMessageBox> box(styled_message_box(&window()));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("请确认"));
    box->setTextFormat(Qt::RichText);
    box->setText(QStringLiteral(
        "<p style=\"font-weight: bold; color: #000000;\">功能仅为 Beta "
        "测试版本，仅供测试与评估使用，不建议在直播场景中使用；开发者不提供任何明示或默示的适用性、稳"
        "定性保证，由此产生的一切后果及相关责任均由用户自行承担！</p>"));
    QPushButton* confirm = box->addButton(QStringLiteral("确认"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // Cancel is the default, so pressing Enter without reading does not switch the option on.
    box->setDefaultButton(cancel);
    box->exec();
    // Only the confirm button keeps the tick. Cancel, Escape and closing the dialog all lead to
    // the code below, which takes it back.
    if (box->clickedButton() == confirm)
        return;
    {
        // Unticking would emit toggled and run this handler again. With the signal blocked,
        // nothing disables the minutes field either, so that is done by hand after the block.
        const QSignalBlocker block(m_return_after_warning);
        m_return_after_warning->setChecked(false);
    }
    m_return_minutes->setEnabled(false);
}

bool DisplayTab::confirm_extreme_mode()
{
    std::unique_ptr<QMessageBox> box(styled_message_box(&window()));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("开启极致模式"));
    box->setText(QStringLiteral("极致模式将显著提高 CPU 与内存占用，以换取最佳渲染与数据处理能力。"));
    box->setInformativeText(
        QStringLiteral("目标资源上限：%1。\n\n若本机配置较低，可能出现卡顿或内存不足。是否继续开启？")
            .arg(performance_mode_budget_hint(PERFORMANCE_MODE_EXTREME)));
    QPushButton* accept = box->addButton(QStringLiteral("开启极致模式"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box->exec();
    // Compares the clicked button because exec() returns no meaningful standard code for custom
    // buttons. Closing the dialog therefore counts as a refusal.
    return box->clickedButton() == accept;
}

// Puts the chosen preset into the configuration, reloads the controls, writes and announces. It
// does not call apply_to_config, which would set the mode to custom right after the preset was
// applied.
void DisplayTab::apply_performance_preset()
{
    if (!m_performance_mode)
        return;
    SettingsWindow& w = window();
    const QString mode = m_performance_mode->currentData().toString();
    // Custom describes settings that follow no preset, so there is nothing to apply and the user
    // is asked to pick a real mode.
    if (mode.isEmpty() || mode == PERFORMANCE_MODE_CUSTOM) {
        show_info(&w, QStringLiteral("提示"),
            QStringLiteral(
                "请在下拉框中选择「低性能模式」「中性能模式」「高性能模式」或「极致模式」后再点击应用。"));
        return;
    }
    // The question is asked for the extreme mode alone. Declining returns before anything has
    // changed, and the combo box keeps the choice.
    if (mode == PERFORMANCE_MODE_EXTREME && !confirm_extreme_mode())
        return;
    try {
        // The main window's hot reload runs inside this call.
        const PresetApplyResult result = w.config().apply_performance_preset(mode);
        // The controls show the preset, so the data-source sync below writes it back unchanged.
        w.reload_controls_from_config();
        // When the write fails, the configuration in memory and the controls already hold the
        // preset, but no change notice or success message follows.
        if (!w.write_config()) {
            show_critical(&w, QStringLiteral("错误"), QStringLiteral("配置保存失败，请检查磁盘权限后重试。"));
            return;
        }
        w.config().notify_config_changed();
        show_info(&w, QStringLiteral("成功"),
            QStringLiteral("已应用%1，相关设置已保存并立即生效。").arg(performance_mode_label(mode)));
        // Logged after the write, so the line stands for a preset that was saved. The two flags
        // come from the preset call and tell whether the renderer or the sources changed.
        log_info(
            QStringLiteral("用户已应用性能模式: %1 (render_changed=%2, sources_changed=%3)")
                .arg(mode, true_false(result.render_backend_changed), true_false(result.sources_changed)));
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        log_exception(QStringLiteral("应用性能模式失败: %1").arg(what));
        show_critical(&w, QStringLiteral("错误"), QStringLiteral("应用性能模式失败：%1").arg(what));
    }
}

// Runs the installed check with the settings window as its parent argument. A standard exception
// ends in the log and a dialog here, so it does not travel on into Qt's event handling.
void DisplayTab::run_update_check()
{
    try {
        // An empty runner is skipped, because calling an empty std::function would throw.
        if (const UpdateCheckRunner& runner = update_check_runner())
            runner(&window());
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        log_error(QStringLiteral("检查更新失败: %1").arg(what));
        show_critical(&window(), QStringLiteral("错误"), what);
    }
}

} // namespace velmora
