/*
 * Builds one page of the settings window and ties its controls to configuration fields through the
 * window's shared binding table. build() makes the widgets group by group and registers the rows
 * last; loading and applying then only ask that table to move the values of this page's tab.
 * Colours are the exception among the controls: buttons hold no value, so the chosen colour waits
 * in m_colors until the table stores it. A save needs the display page built as well; it applies
 * display, audio and this page in that order, writes the file once, and announces the change only
 * after that write succeeded.
 */
#include "gui/settings/appearance_tab.h"

#include "gui/bar/scrolling_text_core.h"
#include "gui/images/builtin_backgrounds.h"
#include "gui/qt_light_theme.h"
#include "gui/settings/appearance_background.h"
#include "gui/settings/control_binding.h"
#include "gui/settings/display_tab.h"
#include "gui/settings/font_list.h"
#include "gui/settings/settings_style.h"
#include "gui/settings/settings_widgets.h"
#include "gui/settings/settings_window.h"
#include "gui/settings/tab_controls.h"

#include "base/logger.h"
#include "config/config.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

using namespace settings;

namespace {

const QString kWriteFailed = QStringLiteral("配置保存失败，请检查磁盘权限后重试。");

// Pairs of shown text and stored value, in the order the combo lists them. The values go into the
// configuration as they stand, and "diagonal" must stay among them because bind_rows() falls back
// to it for a position it cannot find.
const QVector<QPair<QString, QString>>& watermark_positions()
{
    static const QVector<QPair<QString, QString>> list {
        { QStringLiteral("斜向 45 度平铺（整屏）"), QStringLiteral("diagonal") },
        { QStringLiteral("左上角"), QStringLiteral("top_left") },
        { QStringLiteral("右上角"), QStringLiteral("top_right") },
        { QStringLiteral("左下角"), QStringLiteral("bottom_left") },
        { QStringLiteral("右下角"), QStringLiteral("bottom_right") },
    };
    return list;
}

// Seven tenths of the main font size, rounded down and never below 8, the spin box's minimum: 36
// gives 25.2 and so 25, while 10 gives 7 and is raised to 8.
int auto_watermark_size(int font_size)
{
    return std::max(8, int(std::floor(0.7 * font_size)));
}

// The button is made without a parent; the layout it is added to hands it to the widget that owns
// that layout.
QPushButton* make_button(const QString& name, const QString& text, int width)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setFixedWidth(width);
    button->setMinimumHeight(32);
    set_widget_style(button, STYLE_SECONDARY_BTN);
    return button;
}

// The item of the configured family, else of its base name, else the first.
int font_family_index(const QComboBox* combo, const QString& configured)
{
    // An empty or blank setting counts as SimSun, so the steps below have a name to look for in
    // either case.
    const QString family = configured.trimmed().isEmpty() ? QStringLiteral("SimSun") : configured.trimmed();
    // The item data holds the family, so an exact family match wins over a match on the shown
    // text, which is tried next with the base name.
    const int by_data = combo_index_of_data(combo, family);
    if (by_data >= 0)
        return by_data;
    const int by_name = combo->findText(font_base_name(family), Qt::MatchExactly);
    if (by_name >= 0)
        return by_name;
    // The Windows families of the defaults (SimSun...) are served here by the
    // fonts the bar substitutes for them; the first entry instead would turn
    // a plain save into a change of the bar's font.
    install_cjk_font_substitutions();
    // Qt hands substitutes back in lower case.
    for (const QString& substitute : QFont::substitutes(family)) {
        // Substitutes are tried in their listed order, and the first one that any item carries
        // decides the result, not the first item in the combo.
        for (int i = 0; i < combo->count(); ++i) {
            if (combo->itemData(i).toString().compare(substitute, Qt::CaseInsensitive) == 0)
                return i;
        }
    }
    // Index 0 is also the answer for an empty combo, where no such item exists; font_family_of()
    // checks the range and turns it into an empty string.
    return 0;
}

// What an item stores: its family, else its shown text.
QString font_family_of(const QComboBox* combo, int index)
{
    // A combo with no current item reports index -1, which ends here as an empty family.
    if (index < 0 || index >= combo->count())
        return QString();
    const QString family = combo->itemData(index).toString();
    return family.isEmpty() ? combo->itemText(index) : family;
}

// Items are appended and nothing is cleared first, so a caller can put an entry of its own in
// front, as the watermark font combo does.
void fill_font_items(QComboBox* combo)
{
    for (const FontEntry& entry : deduplicated_font_list())
        combo->addItem(entry.first, entry.second);
}

// The slider counts whole hundredths while the user reads a fraction: 45 is shown as "0.45" and 5
// as "0.05".
QString overlay_text(int hundredths)
{
    return QString::asprintf("%.2f", hundredths / 100.0);
}

}

// ---- building ---------------------------------------------------------------------------

QWidget* AppearanceTab::build()
{
    // The type is the key of a row: it picks the configuration field, forms the object names of
    // the row's widgets and is what the click handlers look up. The rows must be filled before
    // build_color_group(), which adds the widget pointers left null here.
    m_colors[0] = { QStringLiteral("report"), QStringLiteral("#00FFFF"), {}, nullptr, nullptr, nullptr };
    m_colors[1] = { QStringLiteral("warning"), QStringLiteral("#FF0000"), {}, nullptr, nullptr, nullptr };
    m_colors[2] = { QStringLiteral("custom_text"), QStringLiteral("#01FF00"), {}, nullptr, nullptr, nullptr };
    TabShell shell = make_settings_tab_shell();
    shell.layout->addWidget(build_font_group());
    shell.layout->addWidget(build_background_group());
    shell.layout->addWidget(build_watermark_group());
    shell.layout->addWidget(build_color_group());
    add_tab_save_row(shell.layout, [this] { save_page(); });
    shell.layout->addStretch();
    shell.scroll->setWidget(shell.body);
    // Must come after the groups are built: the rows take their names from the controls and read
    // combo items to choose values, so a control that is still null would be dereferenced here.
    bind_rows();
    return shell.scroll;
}

void AppearanceTab::bind_rows()
{
    using namespace settings;
    constexpr int TAB = SettingsWindow::APPEARANCE_TAB;
    // The table belongs to the window, not to this page. The tab number given to the rows is what
    // later lets load and store pick out this page's share.
    ControlBindingTable& table = table_of(&window());
    bind_font_and_picture_rows(table);
    // Sizes come in even steps; a stored odd size shows the step below it.
    QComboBox* sizes = m_font_size;
    // Built by hand because the combo stores numbers, not text. The lambdas capture the combo
    // pointer by value, since the local variable is gone when the table calls them.
    ControlBinding size_row
        = bare_row(sizes->objectName(), QStringLiteral("GUI_CONFIG.font_size"), TAB, sizes);
    size_row.from_config = [](const ConfigState& s) {
        // Clamping comes before rounding, so the result is one of the combo's entries, which run
        // from 10 to 100 in twos: 37 becomes 36, 5 becomes 10 and 120 becomes 100.
        const int size = std::clamp(s.gui_config.font_size, 10, 100);
        return QVariant(size - size % 2);
    };
    size_row.to_config = [](ConfigState& s, const QVariant& v) { s.gui_config.font_size = v.toInt(); };
    size_row.control_value = [sizes] { return QVariant(sizes->currentData().toInt()); };
    size_row.set_control
        = [sizes](const QVariant& v) { sizes->setCurrentIndex(combo_index_of_data(sizes, v.toInt())); };
    size_row.sample = 36;
    table.add(std::move(size_row));
    // The first item follows the main font; it stores an empty family.
    if (m_watermark_font->count() > 1)
        table.add(combo_row(
            m_watermark_font, m_watermark_font->objectName(),
            QStringLiteral("GUI_CONFIG.watermark_font_family"), TAB,
            [](const ConfigState& s) { return s.gui_config.watermark_font_family.trimmed(); },
            [](ConfigState& s, const QString& v) { s.gui_config.watermark_font_family = v; },
            m_watermark_font->itemData(1).toString()));
    table.add(check_row(
        m_font_bold, m_font_bold->objectName(), QStringLiteral("GUI_CONFIG.font_bold"), TAB,
        [](const ConfigState& s) { return s.gui_config.font_bold; },
        [](ConfigState& s, bool on) { s.gui_config.font_bold = on; }));
    table.add(check_row(
        m_font_italic, m_font_italic->objectName(), QStringLiteral("GUI_CONFIG.font_italic"), TAB,
        [](const ConfigState& s) { return s.gui_config.font_italic; },
        [](ConfigState& s, bool on) { s.gui_config.font_italic = on; }));
    // The clamp repeats the slider's range of 0 to 40, so a stored value outside it loads as the
    // nearest end. Change both together.
    table.add(slider_row(
        m_blur, m_blur->objectName(), QStringLiteral("GUI_CONFIG.background_blur_radius"), TAB,
        [](const ConfigState& s) { return std::clamp(s.gui_config.background_blur_radius, 0, 40); },
        [](ConfigState& s, int v) { s.gui_config.background_blur_radius = v; }, 13));
    table.add(slider_row(
        m_overlay, m_overlay->objectName(), QStringLiteral("GUI_CONFIG.background_overlay_opacity"), TAB,
        [](const ConfigState& s) {
            // The stored fraction becomes whole slider steps, at most 90. Rounding is needed
            // because a product such as 0.29 * 100 comes out just under 29 in floating point, and
            // a plain cast would cut it to 28. Storing divides by 100 again.
            return int(std::nearbyint(std::clamp(s.gui_config.background_overlay_opacity, 0.0, 0.9) * 100));
        },
        [](ConfigState& s, int v) { s.gui_config.background_overlay_opacity = v / 100.0; }, 45));
    // The text is taken as typed, without trimming, so leading and trailing spaces are kept.
    table.add(text_row(
        m_watermark_text, m_watermark_text->objectName(), QStringLiteral("GUI_CONFIG.watermark_text"), TAB,
        [](const ConfigState& s) { return s.gui_config.watermark_text; },
        [](ConfigState& s, const QString& v) { s.gui_config.watermark_text = v; }, QStringLiteral("水印")));
    // The angle follows the position; an unknown position shows "diagonal".
    QComboBox* position = m_watermark_position;
    table.add(combo_row(
        position, position->objectName(), QStringLiteral("GUI_CONFIG.watermark_position"), TAB,
        [position](const ConfigState& s) {
            // The stored text is trimmed before the lookup, so stray spaces around a known
            // position do not send it to the fallback.
            const QString stored = s.gui_config.watermark_position.trimmed();
            return position->findData(stored) >= 0 ? stored : QStringLiteral("diagonal");
        },
        [](ConfigState& s, const QString& v) {
            // One choice writes two fields. Picking "top_left" stores "horizontal" as the angle
            // and "diagonal" stores "45"; a stored angle is not read back by this row, so the
            // position decides it.
            s.gui_config.watermark_position = v;
            s.gui_config.watermark_angle
                = v == QLatin1String("diagonal") ? QStringLiteral("45") : QStringLiteral("horizontal");
        },
        QStringLiteral("top_left")));
    bind_watermark_size_row(table);
    for (ColorRow& color : m_colors)
        bind_color_row(table, color);
}

void AppearanceTab::bind_font_and_picture_rows(ControlBindingTable& table)
{
    constexpr int TAB = SettingsWindow::APPEARANCE_TAB;
    // A stored family the list lacks shows the item it falls back to.
    QComboBox* family = m_font_family;
    ControlBinding font
        = bare_row(family->objectName(), QStringLiteral("GUI_CONFIG.font_family"), TAB, family);
    // Loading and reading back both go through font_family_of(). When a stored family is missing
    // from the list, the row's value is therefore the family of the item really shown, not the
    // name in the configuration.
    font.from_config = [family](const ConfigState& s) {
        return QVariant(font_family_of(family, font_family_index(family, s.gui_config.font_family)));
    };
    font.to_config = [](ConfigState& s, const QVariant& v) { s.gui_config.font_family = v.toString(); };
    font.control_value = [family] { return QVariant(font_family_of(family, family->currentIndex())); };
    // Looks for the family in the item data, then for an item whose shown text matches, the form
    // font_family_of() returns when an item has no data. With neither found, the first item is
    // selected instead of leaving the combo blank.
    font.set_control = [family](const QVariant& v) {
        int index = combo_index_of_data(family, v);
        if (index < 0)
            index = std::max(0, family->findText(v.toString(), Qt::MatchExactly));
        family->setCurrentIndex(index);
    };
    // Finds the item the default font resolves to, so that the sample can be a different one: item
    // 1 when the default lands on item 0, otherwise item 0.
    const int usual = font_family_index(family, GUIConfig().font_family);
    font.sample = font_family_of(family, usual == 0 ? 1 : 0);
    table.add(std::move(font));

    // The path field holds the value; the preset combo only mirrors it.
    ControlBinding picture = bare_row(m_bg_path->objectName(),
        QStringLiteral("GUI_CONFIG.background_image_path"), TAB, m_bg_path, { m_bg_preset });
    picture.from_config
        = [](const ConfigState& s) { return QVariant(s.gui_config.background_image_path.trimmed()); };
    picture.to_config = [](ConfigState& s, const QVariant& v) {
        s.gui_config.background_image_path = v.toString().trimmed();
    };
    picture.control_value = [path = m_bg_path] { return QVariant(path->text()); };
    // The field is set first and the combo is then matched to the text the field holds, not to the
    // incoming value, so the two cannot disagree.
    picture.set_control = [this](const QVariant& v) {
        set_background_field(v.toString(), {});
        sync_bg_preset_combo(m_bg_path->text());
    };
    // More than two items means at least one shipped background lies between the plain entry and
    // the custom one, so item 1 carries a usable path. Otherwise the custom file name serves.
    picture.sample = m_bg_preset->count() > 2 ? m_bg_preset->itemData(1).toString() : CUSTOM_BACKGROUND_NAME;
    table.add(std::move(picture));
}

void AppearanceTab::bind_watermark_size_row(ControlBindingTable& table)
{
    // One stored size: 0 is the automatic size, which the spin box shows
    // greyed at the size it stands for.
    ControlBinding size
        = bare_row(m_watermark_size->objectName(), QStringLiteral("GUI_CONFIG.watermark_font_size"),
            SettingsWindow::APPEARANCE_TAB, m_watermark_size, { m_watermark_auto });
    // Zero and negative sizes both mean automatic and load as 0. A fixed size is brought into the
    // spin box's range, so 5 loads as 8 and 120 as 100.
    size.from_config = [](const ConfigState& s) {
        const int stored = s.gui_config.watermark_font_size;
        return QVariant(stored <= 0 ? 0 : std::clamp(stored, 8, 100));
    };
    size.to_config = [](ConfigState& s, const QVariant& v) {
        s.gui_config.watermark_font_size = v.toInt() <= 0 ? 0 : std::max(8, v.toInt());
    };
    // While the box is ticked the number in the spin box is only for show, so the row reports 0
    // and that number is not stored.
    size.control_value
        = [this] { return QVariant(m_watermark_auto->isChecked() ? 0 : m_watermark_size->value()); };
    // Sets both controls from the one value. The automatic size is worked out from the font size
    // in the configuration, not from an unsaved choice in the size combo: a configured 36 shows a
    // greyed 25.
    size.set_control = [this](const QVariant& v) {
        const bool automatic = v.toInt() <= 0;
        m_watermark_auto->setChecked(automatic);
        m_watermark_size->setValue(
            automatic ? auto_watermark_size(window().config().gui_config().font_size) : v.toInt());
        // Set outright because toggled fires only when the tick really changes; loading the same
        // state again would otherwise leave the enabled state to chance.
        m_watermark_size->setEnabled(!automatic);
    };
    size.sample = 27;
    table.add(std::move(size));
}

void AppearanceTab::bind_color_row(ControlBindingTable& table, ColorRow& color)
{
    // The row holds the value the picker chose until it is saved.
    QPushButton* change = color.change;
    // A pointer to member lets the same lambdas serve the three colours. A type that is neither
    // "report" nor "warning" ends up on the custom text field.
    QString MessageConfig::*field = color.type == QLatin1String("report") ? &MessageConfig::report_color
        : color.type == QLatin1String("warning")                          ? &MessageConfig::warning_color
                                                                          : &MessageConfig::custom_text_color;
    // The row is named after the change button, the control that stands for a colour here; swatch
    // and label are passed along as its companions.
    ControlBinding row = bare_row(change->objectName(),
        QStringLiteral("MESSAGE_CONFIG.") + color.type + QStringLiteral("_color"),
        SettingsWindow::APPEARANCE_TAB, change, { color.swatch, color.label });
    // Only the custom text has a colour when the file leaves it empty.
    const QString fallback = field == &MessageConfig::custom_text_color ? color.default_color : QString();
    // Colours are compared and shown in capitals, so a stored "#00ffff" loads as "#00FFFF". An
    // empty report or warning colour stays empty, while an empty custom text colour takes the
    // row's default.
    row.from_config = [field, fallback](const ConfigState& s) {
        const QString stored = s.message_config.*field;
        return QVariant(stored.isEmpty() ? fallback : stored.toUpper());
    };
    row.to_config = [field](ConfigState& s, const QVariant& v) { s.message_config.*field = v.toString(); };
    // The type is copied and the row looked up at each call, so the lambdas hold no reference to
    // the ColorRow passed in.
    const QString type = color.type;
    row.control_value = [this, type] { return QVariant(pending_color(type)); };
    row.set_control = [this, type](const QVariant& v) {
        if (ColorRow* shown = color_row(type)) {
            shown->pending = v.toString();
            show_color(*shown);
        }
    };
    row.sample = QStringLiteral("#12AB34");
    table.add(std::move(row));
}

QWidget* AppearanceTab::build_font_group()
{
    TabGroup g = make_tab_group(QStringLiteral("字体"));
    m_font_family = make_combo(QStringLiteral("font_family"));
    m_font_family->setMinimumWidth(100);
    m_font_family->setMaximumWidth(160);
    fill_font_items(m_font_family);
    g.grid->addWidget(make_label(QStringLiteral("字体:")), 0, 0);
    g.grid->addWidget(m_font_family, 0, 1, Qt::AlignLeft);

    m_font_size = make_combo(QStringLiteral("font_size"));
    m_font_size->setFixedWidth(108);
    // The number is kept as item data beside the "px" text. Loading rounds to the same even steps,
    // so a change of this range or step must be made in bind_rows() too.
    for (int size = 10; size <= 100; size += 2)
        m_font_size->addItem(QStringLiteral("%1px").arg(size), size);
    g.grid->addWidget(make_label(QStringLiteral("字体大小:")), 1, 0);
    g.grid->addWidget(m_font_size, 1, 1, Qt::AlignLeft);

    m_font_bold = make_check(QStringLiteral("font_bold"), QStringLiteral("字体加粗"));
    m_font_italic = make_check(QStringLiteral("font_italic"), QStringLiteral("字体倾斜"));
    auto* styles = new QHBoxLayout;
    styles->addWidget(m_font_bold);
    styles->addWidget(m_font_italic);
    styles->addStretch();
    g.grid->addLayout(styles, 2, 0, 1, 2);
    g.grid->setColumnStretch(1, 1);
    return g.box;
}

QWidget* AppearanceTab::build_background_group()
{
    TabGroup g = make_tab_group(QStringLiteral("自定义背景"));
    g.grid->setColumnMinimumWidth(0, 112);

    m_bg_preset = make_combo(QStringLiteral("background_preset"));
    // The plain entry carries an empty string, the same value the path field has when no picture
    // is set.
    m_bg_preset->addItem(QStringLiteral("纯色（无图片）"), QString());
    for (const auto& [file, label] : builtin_backgrounds())
        m_bg_preset->addItem(label, BUILTIN_BACKGROUND_PREFIX + file);
    // Its data is no value of the field, so it is never stored.
    m_bg_preset->addItem(QStringLiteral("自定义图片"), QVariant(int(-1)));
    // The popup list is at least 180 wide even when the combo itself is narrower, and may grow by
    // 48 beyond that.
    const int popup = std::max(m_bg_preset->sizeHint().width(), 180);
    m_bg_preset->view()->setMinimumWidth(popup);
    m_bg_preset->view()->setMaximumWidth(popup + 48);
    // Connected only after the items are in: adding the first item to an empty combo already
    // changes the current index, and the handler would run while m_bg_path is still null.
    QObject::connect(m_bg_preset, qOverload<int>(&QComboBox::currentIndexChanged), m_bg_preset,
        [this](int index) { on_bg_preset_changed(index); });
    g.grid->addWidget(make_label(QStringLiteral("内置背景:")), 0, 0);
    g.grid->addWidget(m_bg_preset, 0, 1, 1, 2);

    m_bg_path = new QLineEdit;
    m_bg_path->setObjectName(QStringLiteral("background_image_path"));
    // Read-only, so the path changes through the presets, the buttons or a load, and not by
    // typing.
    m_bg_path->setReadOnly(true);
    m_bg_path->setPlaceholderText(QStringLiteral("未选择（使用纯色背景）"));
    set_widget_style(m_bg_path, STYLE_LINEEDIT);
    auto* pick = make_button(QStringLiteral("background_pick_btn"), QStringLiteral("选择…"), 72);
    m_bg_crop = make_button(QStringLiteral("background_crop_btn"), QStringLiteral("裁切…"), 72);
    m_bg_crop->setToolTip(QStringLiteral("按当前字幕窗口尺寸裁切（内置与自定义均可）"));
    auto* clear = make_button(QStringLiteral("background_clear_btn"), QStringLiteral("清除"), 56);
    QObject::connect(pick, &QPushButton::clicked, m_bg_path, [this] { pick_background_image(); });
    QObject::connect(m_bg_crop, &QPushButton::clicked, m_bg_path, [this] { recrop_background_image(); });
    QObject::connect(clear, &QPushButton::clicked, m_bg_path, [this] { clear_background_image(); });
    // The window is about 500 wide: the buttons go under the field so the
    // path stays readable.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(pick);
    buttons->addWidget(m_bg_crop);
    buttons->addWidget(clear);
    buttons->addStretch();
    auto* path_rows = new QVBoxLayout;
    path_rows->setSpacing(6);
    path_rows->addWidget(m_bg_path);
    path_rows->addLayout(buttons);
    g.grid->addWidget(make_label(QStringLiteral("背景图片:")), 1, 0, Qt::AlignTop);
    g.grid->addLayout(path_rows, 1, 1, 1, 2);

    QLabel* blur_value = nullptr;
    // The call returns the slider and fills blur_value with the label that shows its number; both
    // have to be placed in the grid.
    m_blur = make_value_slider(QStringLiteral("background_blur_radius"), 0, 40, &blur_value,
        [](int v) { return QString::number(v); });
    const QString blur_tip = QStringLiteral("0 = 关闭模糊；数值越大毛玻璃越强");
    m_blur->setToolTip(blur_tip);
    g.grid->addWidget(make_label(QStringLiteral("毛玻璃模糊:"), blur_tip), 2, 0);
    g.grid->addWidget(m_blur, 2, 1);
    g.grid->addWidget(blur_value, 2, 2);

    QLabel* overlay_value = nullptr;
    // The slider works in hundredths from 0 to 90, matching the limit of 0.9 that bind_rows() puts
    // on the stored opacity.
    m_overlay = make_value_slider(
        QStringLiteral("background_overlay_opacity"), 0, 90, &overlay_value, overlay_text);
    const QString overlay_tip = QStringLiteral("半透明深色遮罩，保证字幕可读；0=无遮罩");
    m_overlay->setToolTip(overlay_tip);
    g.grid->addWidget(make_label(QStringLiteral("遮罩浓度:"), overlay_tip), 3, 0);
    g.grid->addWidget(m_overlay, 3, 1);
    g.grid->addWidget(overlay_value, 3, 2);

    g.grid->addWidget(make_hint(QStringLiteral("上传后裁切，再调模糊与遮罩（与整窗透明度独立）。"),
                          QStringLiteral("裁切比例随字幕窗口；液态玻璃效果与整窗不透明度相互独立。")),
        4, 0, 1, 3);
    g.grid->setColumnStretch(1, 1);
    return g.box;
}

QWidget* AppearanceTab::build_watermark_group()
{
    TabGroup g = make_tab_group(QStringLiteral("水印设置"));
    m_watermark_text = new QLineEdit;
    m_watermark_text->setObjectName(QStringLiteral("watermark_text"));
    m_watermark_text->setPlaceholderText(QStringLiteral("留空则不显示"));
    set_widget_style(m_watermark_text, STYLE_LINEEDIT);
    g.grid->addWidget(make_label(QStringLiteral("背景水印:")), 0, 0);
    g.grid->addWidget(m_watermark_text, 0, 1);
    g.grid->addWidget(make_hint(QStringLiteral("可单独设置水印字体、字号与位置。"),
                          QStringLiteral("自动字号按主字体大小缩放。")),
        1, 0, 1, 2);

    m_watermark_font = make_combo(QStringLiteral("watermark_font_family"));
    m_watermark_font->setMinimumWidth(120);
    // The name in the first item is read from the configuration when the page is built, with
    // SimSun for a blank setting, so it does not follow an unsaved choice in the main font combo.
    QString main_font = window().config().gui_config().font_family.trimmed();
    if (main_font.isEmpty())
        main_font = QStringLiteral("SimSun");
    m_watermark_font->addItem(QStringLiteral("跟随主字体（当前：%1）").arg(main_font), QString());
    // If this adds no font, the combo keeps only its first item and bind_rows() registers no row
    // for it; the watermark font setting is then neither loaded nor stored by this page.
    fill_font_items(m_watermark_font);
    g.grid->addWidget(make_label(QStringLiteral("水印字体:")), 2, 0);
    g.grid->addWidget(m_watermark_font, 2, 1, Qt::AlignLeft);

    m_watermark_auto = make_check(QStringLiteral("watermark_font_auto"), QStringLiteral("自动字号"));
    m_watermark_size = new QSpinBox;
    m_watermark_size->setObjectName(QStringLiteral("watermark_font_size"));
    // The lower bound of 8 is repeated in auto_watermark_size() and in both directions of the size
    // row; the upper bound of 100 is repeated where the row loads.
    m_watermark_size->setRange(8, 100);
    m_watermark_size->setFixedWidth(72);
    set_widget_style(m_watermark_size, STYLE_SPINBOX);
    // Ticking or unticking changes only whether the field can be edited. The number stays, so
    // leaving the automatic mode at a shown 25 starts the fixed size at 25.
    QObject::connect(m_watermark_auto, &QCheckBox::toggled, m_watermark_size,
        [this](bool on) { m_watermark_size->setEnabled(!on); });
    auto* size_row = new QHBoxLayout;
    size_row->addWidget(m_watermark_auto);
    size_row->addWidget(m_watermark_size);
    size_row->addStretch();
    g.grid->addWidget(make_label(QStringLiteral("水印字号:")), 3, 0);
    g.grid->addLayout(size_row, 3, 1);

    m_watermark_position = make_combo(QStringLiteral("watermark_position"));
    m_watermark_position->setMaximumWidth(200);
    for (const auto& [text, value] : watermark_positions())
        m_watermark_position->addItem(text, value);
    g.grid->addWidget(make_label(QStringLiteral("水印位置:")), 4, 0);
    g.grid->addWidget(m_watermark_position, 4, 1, Qt::AlignLeft);
    g.grid->setColumnStretch(1, 1);
    return g.box;
}

QWidget* AppearanceTab::build_color_group()
{
    TabGroup g = make_tab_group(QStringLiteral("颜色"));
    // The indexes follow the order build() gives m_colors; a swap there without one here would put
    // a caption beside the wrong colour.
    add_color_row(g.grid, 0, QStringLiteral("地震信息颜色:"), m_colors[0]);
    add_color_row(g.grid, 1, QStringLiteral("地震预警颜色:"), m_colors[1]);
    add_color_row(g.grid, 2, QStringLiteral("自定义文本颜色:"), m_colors[2]);
    // The window lets labels shrink to fit; the columns keep the rows' widths.
    g.grid->setColumnMinimumWidth(0, 120);
    g.grid->setColumnMinimumWidth(2, 80);
    // Five items share a row of the 500-wide window.
    g.grid->setHorizontalSpacing(4);
    // Column 5 holds no widget and takes all the spare width, which keeps the five items of a row
    // together on the left.
    g.grid->setColumnStretch(5, 1);
    return g.box;
}

// Makes the widgets of one colour row and records three of them in `color`. bind_color_row() and
// show_color() depend on those pointers, so this has to run before the rows are bound.
void AppearanceTab::add_color_row(QGridLayout* grid, int row, const QString& label, ColorRow& color)
{
    QLabel* name = make_label(label);
    name->setMinimumWidth(120);
    color.swatch = new QLabel;
    color.swatch->setObjectName(color.type + QStringLiteral("_color_preview"));
    color.swatch->setFixedSize(40, 25);
    color.label = new QLabel;
    color.label->setObjectName(color.type + QStringLiteral("_color_label"));
    color.label->setMinimumWidth(80);
    // A fixed-width font keeps the colour codes equally wide, so the label does not change size
    // with the digits.
    color.label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* change = new QPushButton(QStringLiteral("修改颜色"));
    color.change = change;
    change->setObjectName(color.type + QStringLiteral("_color_btn"));
    // The extra rule is appended because, of two equal selectors in a style sheet, the later one
    // wins; in front of the shared style its padding could be overridden.
    const QString narrow = STYLE_SECONDARY_BTN + QStringLiteral("QPushButton { padding: 6px 6px; }");
    set_widget_style(change, narrow);
    auto* reset = new QPushButton(QStringLiteral("恢复默认"));
    reset->setObjectName(color.type + QStringLiteral("_color_reset_btn"));
    set_widget_style(reset, narrow);
    const QString type = color.type;
    QObject::connect(change, &QPushButton::clicked, change, [this, type] { open_color_picker(type); });
    QObject::connect(reset, &QPushButton::clicked, reset, [this, type] { reset_color(type); });
    grid->addWidget(name, row, 0);
    grid->addWidget(color.swatch, row, 1);
    grid->addWidget(color.label, row, 2);
    grid->addWidget(change, row, 3);
    grid->addWidget(reset, row, 4);
}

// ---- configuration ----------------------------------------------------------------------

void AppearanceTab::load_from_config(const Config& config)
{
    // The font combo is the first control build() creates, so a null pointer means the page has
    // not been built and there is nothing to fill.
    if (!m_font_family)
        return;
    settings::table_of(&window()).load(config, SettingsWindow::APPEARANCE_TAB);
}

bool AppearanceTab::apply_to_config(Config& config, bool show_messages)
{
    Q_UNUSED(show_messages);
    // A page that was never built has no user input. It reports success and leaves the
    // configuration as it is.
    if (!m_font_family)
        return true;
    settings::table_of(&window()).store(config, SettingsWindow::APPEARANCE_TAB);
    // Applying this page marks the performance mode as custom whether or not a value changed. The
    // display page is asked to do it when it exists; the cast gives null for a missing tab, and
    // then the field is set directly.
    if (auto* display = dynamic_cast<DisplayTab*>(window().tab(SettingsWindow::DISPLAY_TAB)))
        display->mark_performance_mode_custom();
    else
        config.update([](ConfigState& st) { st.gui_config.performance_mode = PERFORMANCE_MODE_CUSTOM; });
    return true;
}

// True only when both pages have their controls. The cast also yields null for a missing tab, so
// save_page() can use the display tab without checking it again.
bool AppearanceTab::shared_save_ready() const
{
    const auto* display = dynamic_cast<const DisplayTab*>(window().tab(SettingsWindow::DISPLAY_TAB));
    return m_font_family && display && display->is_built();
}

// The return value is true on each path, including a refused or failed save; the outcome reaches
// the user through the message boxes and the log.
bool AppearanceTab::save_page()
{
    SettingsWindow& w = window();
    if (!shared_save_ready()) {
        log_warning(QStringLiteral("外观/显示设置未就绪，请先打开「外观」或「显示」页"));
        return true;
    }
    try {
        // This page is applied last, so the custom performance mode it sets is not overwritten by
        // the other two applies. The audio tab may be absent and is then skipped.
        w.tab(SettingsWindow::DISPLAY_TAB)->apply_to_config(w.config(), true);
        if (SettingsTab* audio = w.tab(SettingsWindow::AUDIO_TAB))
            audio->apply_to_config(w.config(), true);
        apply_to_config(w.config(), true);
        // On a failed write the configuration object already holds the new values, but the
        // listeners are not told and the page stays marked as changed, so the user can save again.
        if (!w.write_config()) {
            show_critical(&w, QStringLiteral("错误"), kWriteFailed);
            return true;
        }
        // Announced only once the file is written, so a listener does not act on settings that
        // failed to reach the disk.
        w.config().notify_config_changed();
        w.clear_settings_dirty();
        log_debug(QStringLiteral("外观/显示设置已保存"));
        show_info(&w, QStringLiteral("成功"), QStringLiteral("设置已保存！\n设置已立即生效，无需重启程序。"));
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        log_error(QStringLiteral("保存外观/显示设置失败: %1").arg(what));
        show_critical(&w, QStringLiteral("错误"), QStringLiteral("保存设置失败: %1").arg(what));
    }
    return true;
}

// ---- colours ----------------------------------------------------------------------------

AppearanceTab::ColorRow* AppearanceTab::color_row(const QString& color_type)
{
    // Returns a pointer into the member array, valid as long as the page lives, or null for an
    // unknown type; callers have to check it.
    for (ColorRow& row : m_colors) {
        if (row.type == color_type)
            return &row;
    }
    return nullptr;
}

QString AppearanceTab::pending_color(const QString& color_type) const
{
    for (const ColorRow& row : m_colors) {
        if (row.type == color_type)
            return row.pending;
    }
    return {};
}

void AppearanceTab::show_color(ColorRow& row)
{
    // The swatch and the label are created together in add_color_row(), so testing one covers both
    // when a row has no widgets yet.
    if (!row.swatch)
        return;
    row.swatch->setStyleSheet(
        QStringLiteral("background-color: %1; border: 1px solid #000; border-radius: 3px;").arg(row.pending));
    row.label->setText(row.pending);
}

// Runs the dialog from the pending colour, not the saved one, so a second visit continues from the
// last unsaved choice. A cancelled dialog or an empty pick_color leaves the row untouched.
void AppearanceTab::open_color_picker(const QString& color_type)
{
    ColorRow* row = color_row(color_type);
    if (!row) {
        log_error(QStringLiteral("未知的颜色类型: %1").arg(color_type));
        return;
    }
    try {
        const auto& pick = appearance_dialogs().pick_color;
        if (!pick)
            return;
        if (const std::optional<QString> chosen = pick(&window(), row->pending, row->default_color))
            on_color_selected(color_type, *chosen);
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        log_error(QStringLiteral("打开颜色选择器失败: %1").arg(what));
        show_critical(&window(), QStringLiteral("错误"), QStringLiteral("打开颜色选择器失败: %1").arg(what));
    }
}

void AppearanceTab::on_color_selected(const QString& color_type, const QString& color)
{
    ColorRow* row = color_row(color_type);
    if (!row)
        return;
    // Brings the choice into the form from_config uses before checking it: " #12ab34 " becomes
    // "#12AB34". Text that is no colour is logged and the previous pending colour stays.
    const QString upper = color.trimmed().toUpper();
    if (!QColor::isValidColor(upper)) {
        log_error(QStringLiteral("处理颜色选择失败: %1").arg(color));
        return;
    }
    row->pending = upper;
    show_color(*row);
    // The rows hold no watched control, so a colour change marks the window itself.
    window().mark_settings_dirty();
    log_debug(QStringLiteral("颜色已选择: %1 -> %2").arg(color_type, upper));
}

void AppearanceTab::reset_color(const QString& color_type)
{
    ColorRow* row = color_row(color_type);
    if (!row) {
        log_error(QStringLiteral("恢复默认颜色失败: %1").arg(color_type));
        return;
    }
    // Only the pending value changes here; the configuration keeps the old colour until the page
    // is applied. The window is marked as changed even if the row already showed its default.
    row->pending = row->default_color;
    show_color(*row);
    window().mark_settings_dirty();
    log_debug(QStringLiteral("颜色已恢复默认: %1 -> %2").arg(color_type, row->default_color));
}

} // namespace velmora
