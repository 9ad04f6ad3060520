/*
 * Builds the audio page and moves its values to and from the alert configuration through a binding
 * table shared with the window. build() and its card helpers create the controls and register a
 * row for each setting, saying how its field is read and written; loading and saving then run the
 * table over this tab's rows. Test buttons save into memory first and then call the functions held
 * in m_feedback. Saving does nothing until build() has finished, and only
 * save_audio_settings_and_persist writes the configuration file.
 */
#include "gui/settings/audio_tab.h"

#include "gui/alert/feedback_services.h"
#include "gui/qt_light_theme.h"
#include "gui/settings/control_binding.h"
#include "gui/settings/settings_style.h"
#include "gui/settings/settings_widgets.h"
#include "gui/settings/settings_window.h"
#include "gui/settings/tab_parts.h"

#include "config/config.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

using namespace settings;

namespace {

constexpr int TAB = SettingsWindow::AUDIO_TAB;
// Dynamic property that holds the full configured path, since the button's text is only a
// shortened file name. An empty value means the built-in sound.
const char* const kSoundPath = "_sound_path";

const QString STYLE_AUDIO_COMPACT_BTN = QStringLiteral(
    "QPushButton { background-color: #3B82F6; color: white; font-weight: bold; font-size: 15px; "
    "border-radius: 8px; padding: 5px 10px; min-height: 30px; border: none; }"
    "QPushButton:hover { background-color: #2563EB; } QPushButton:pressed { background-color: #1D4ED8; }");
const QString STYLE_AUDIO_FILE_BTN = QStringLiteral(
    "QPushButton { background-color: #FFFEFC; color: #1F2937; border: 1px solid #E5E2DC; border-radius: 8px; "
    "font-size: 15px; text-align: left; padding: 5px 8px; min-height: 28px; }"
    "QPushButton:hover { border: 1px solid #3B82F6; background-color: #F8FAFC; }"
    "QPushButton:pressed { background-color: #EFF6FF; }");

// Names and texts for one alert sound. The enable name belongs to the switch that build() places
// outside the cards; the others serve build_sound_card.
struct SoundKind
{
    const char* enable_name;
    const char* path_name;
    const char* repeat_name;
    const char* test_name;
    const char* builtin; // relative to the resource folder
    const char* title;
    const char* hint;
    const char* hint_tip;
    const char* row_tip;
};

// The order is fixed: build_sound_card takes the NHK configuration fields for index 0 and the JMA
// fields otherwise, and build() picks the two switch names by the same indices.
const SoundKind kSounds[] = {
    { "nhk_news_bell_cb", "nhk_path_btn", "nhk_repeat_spin", "nhk_test_btn", "media/NHK一級ニュースベル.wav",
        "NHK 一级新闻铃", "仅地震情报，震度 6 弱及以上时播放。", "不含地震预警；与 JMA 警报音无关。",
        "仅 P2PQuake 日本气象厅地震情报（code 551），不含緊急地震速報。" },
    { "jma_eew_alert_cb", "jma_eew_path_btn", "jma_eew_repeat_spin", "jma_eew_test_btn",
        "media/NHK緊急地震速報の音.wav", "JMA 紧急地震速报警报音", "予报升为警报时播放（含首报即为警报）。",
        "与 NHK 一级新闻铃无关；一级新闻铃仅用于地震情报。",
        "JMA / Wolfx JMA 緊急地震速報升级为警報时播放。" },
};

// Shown text first, stored value second. The value travels as item data, so the text can be
// reworded without touching saved configurations.
const std::pair<const char*, const char*> kPolicies[] = {
    { "智能（首报/变化）", "smart" },
    { "仅首报", "first_only" },
    { "每次更新", "always" },
};

// Builds the key of an alert field, for example "ALERT_CONFIG.tts_rate" from "tts_rate".
QString key_of(const char* field)
{
    return QStringLiteral("ALERT_CONFIG.") + QString::fromLatin1(field);
}

// A stored zero shows the field's default, as speech counts it.
int shown(int stored, int fallback, int lo, int hi)
{
    // With a fallback of 150 and a range of 80 to 300, a stored 0 gives 150, 20 gives 80 and 500
    // gives 300. Zero is tested before clamping, otherwise it would come out as the lower bound.
    return stored == 0 ? fallback : std::clamp(stored, lo, hi);
}

// Shows the sound file's name, elided in the middle to its own width, and
// elides again whenever that width changes.
class SoundFileButton : public QPushButton
{
public:
    void show_path(const QString& path, const QString& builtin, int fallback_width)
    {
        // The untouched path is kept for saving; everything below only prepares the display.
        setProperty(kSoundPath, path);
        QString name = path.isEmpty() ? builtin : path;
        // Both separators must work, so backslashes are unified first: "C:\snd\bell.wav" and
        // "media/bell.wav" both end up as "bell.wav".
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        m_name = name.section(QLatin1Char('/'), -1);
        setToolTip(path.isEmpty() ? builtin : path);
        // Before its first layout the button has no meaningful width, so the caller's estimate is
        // used. Once it has been sized or is visible, 0 selects the real width.
        elide(testAttribute(Qt::WA_Resized) || isVisible() ? 0 : fallback_width);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QPushButton::resizeEvent(event);
        elide(0);
    }

private:
    void elide(int fallback_width)
    {
        // Leaves 12 pixels of the button's width free but never elides to less than 40: a width of
        // 160 gives 148, a width of 30 gives 40.
        const int width = fallback_width > 0 ? fallback_width : std::max(40, this->width() - 12);
        // Only the text is shortened; m_name keeps the whole name, so a wider button can show more
        // of it again.
        setText(fontMetrics().elidedText(m_name, Qt::ElideMiddle, width));
    }
    QString m_name;
};

// The range matches the clamping to 1 to 10 in the repeat rows, so the control cannot offer a
// count that saving would change.
QSpinBox* repeat_spin()
{
    auto* spin = new QSpinBox;
    spin->setRange(1, 10);
    spin->setFixedWidth(64);
    set_widget_style(spin, STYLE_SPINBOX);
    return spin;
}

QPushButton* compact_button(const QString& text)
{
    auto* b = new QPushButton(text);
    set_widget_style(b, STYLE_AUDIO_COMPACT_BTN);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// Label of fixed width, 12 px, then the control.
QHBoxLayout* form_row(const QString& label, QWidget* control, Qt::Alignment label_align = Qt::AlignVCenter)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    QLabel* l = styled_label(label, STYLE_LABEL);
    // One fixed label width lines up the controls of all form rows; the indented hint in the
    // speech card depends on this number too.
    l->setFixedWidth(72);
    row->addWidget(l, 0, label_align);
    row->addWidget(control, 1);
    return row;
}

// Describes one integer alert field and its spin box. The member pointer lets add_ranged_spin
// serve different fields with the same code.
struct RangedSpin
{
    const char* label;
    const char* name;
    const char* field;
    const char* suffix;
    int AlertConfig::*member;
    int lo;
    int hi;
    int fallback; // shown for a stored zero
    int sample;
};

// A form row with a spin box over one alert field, and its table row.
void add_ranged_spin(QVBoxLayout* v, ControlBindingTable& table, const RangedSpin& r)
{
    auto* spin = new QSpinBox;
    spin->setRange(r.lo, r.hi);
    spin->setSuffix(QString::fromUtf8(r.suffix));
    set_widget_style(spin, STYLE_SPINBOX);
    v->addLayout(form_row(QString::fromUtf8(r.label), spin));
    // The lambdas below run long after this call, while r refers to a temporary at the call sites,
    // so they capture plain copies.
    const auto member = r.member;
    const int lo = r.lo, hi = r.hi, fallback = r.fallback;
    // Reading goes through shown() and writing only clamps, so a stored zero is replaced by its
    // fallback once the page is saved: a tts_rate of 0 is displayed as 150 and then saved as 150.
    table.add(spin_row(
        spin, QString::fromLatin1(r.name), key_of(r.field), TAB,
        [=](const ConfigState& s) { return shown(s.alert_config.*member, fallback, lo, hi); },
        [=](ConfigState& s, int value) { s.alert_config.*member = std::clamp(value, lo, hi); }, r.sample));
}

} // namespace

AudioFeedback real_audio_feedback()
{
    AudioFeedback f;
    // A test has no event behind it, so an empty ParsedData is passed in place of a report.
    f.nhk_news_bell = [](Config& config) { sound_nhk_news_bell(config, ParsedData(), true); };
    f.jma_eew_alert = [](Config& config) { sound_jma_eew_alert(config, ParsedData(), true); };
    // The result is handed on because run_speech_test tells the user when no sample could be
    // played.
    f.speech_sample = [](Config& config, const QString& kind) { return speak_speech_sample(config, kind); };
    return f;
}

AudioTab::AudioTab(SettingsWindow& window)
    : SettingsTab(window)
    , m_feedback(real_audio_feedback())
{
}

// Creates the controls and registers their rows along the way, and returns the scroll area that
// holds the page. Loading and saving depend on these rows.
QWidget* AudioTab::build()
{
    ControlBindingTable& table = table_of(&window());
    TabShell shell = make_settings_tab_shell();

    QVBoxLayout* v = nullptr;
    shell.layout->addWidget(make_card(QStringLiteral("音频设置"), &v, 4));
    v->addWidget(wrapped_hint(QStringLiteral(
        "有感/强震内置音已移除。通用预警/速报反馈为 TTS；NHK 一级新闻铃与 JMA 警報音可单独启用。")));

    // Speech switches: the early-warning box stands for both warning levels.
    shell.layout->addWidget(make_card(QStringLiteral("语音播报开关"), &v, 4));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(0, 1);
    // One line of the switch grid. A null field marks the early-warning switch, which stands for
    // two flags and therefore needs its own reading and writing.
    struct Tier
    {
        const char* name;
        const char* label;
        const char* tip;
        const char* field_name;
        bool AlertConfig::*field;
    };
    const Tier tiers[] = {
        { "tier_eew_cb", "地震预警", "同时控制有感地震与强震预警的语音播报。", nullptr, nullptr },
        { "tier_report_cb", "地震速报", "", "report_tts_enabled", &AlertConfig::report_tts_enabled },
        { "tier_weather_cb", "气象预警", "朗读内容与滚动字幕一致（不含左侧图标）。", "weather_tts_enabled",
            &AlertConfig::weather_tts_enabled },
        { "tier_tsunami_cb", "海啸预警", "朗读内容与滚动字幕一致。", "tsunami_tts_enabled",
            &AlertConfig::tsunami_tts_enabled },
    };
    int r = 0;
    for (const Tier& t : tiers) {
        const QString tip = QString::fromUtf8(t.tip);
        grid->addWidget(styled_label(QString::fromUtf8(t.label), STYLE_LABEL, tip), r, 0);
        QCheckBox* box = styled_check(QString(), STYLE_CHECKBOX, tip);
        grid->addWidget(box, r, 1, Qt::AlignRight);
        ++r;
        const QString name = QString::fromLatin1(t.name);
        if (!t.field) {
            ControlBinding row = check_row(
                box, name, key_of("felt_tts_enabled") + QStringLiteral("+critical_tts_enabled"), TAB,
                [](const ConfigState& s) {
                    // The box is checked only if both flags are on. A configuration with just one
                    // of them set shows an unchecked box, and saving the page then switches both
                    // off.
                    return s.alert_config.felt_tts_enabled && s.alert_config.critical_tts_enabled;
                },
                [](ConfigState& s, bool on) {
                    s.alert_config.felt_tts_enabled = on;
                    s.alert_config.critical_tts_enabled = on;
                });
            row.quiet = true;
            table.add(row);
            continue;
        }
        // Copied out of the loop's local table, which is gone by the time the binding row is used.
        const auto field = t.field;
        table.add(check_row(
            box, name, key_of(t.field_name), TAB,
            [field](const ConfigState& s) { return s.alert_config.*field; },
            [field](ConfigState& s, bool on) { s.alert_config.*field = on; }));
    }
    v->addLayout(grid);

    // The two sound switches, outside any card.
    auto* switches = new QHBoxLayout;
    switches->setSpacing(16);
    QCheckBox* nhk_cb = styled_check(QStringLiteral("NHK 一级新闻铃"), STYLE_CHECKBOX_SOURCE,
        QStringLiteral("仅地震情报：震度 6 弱及以上时播放（不含预警）。"));
    QCheckBox* jma_cb = styled_check(QStringLiteral("JMA 警報音"), STYLE_CHECKBOX_SOURCE,
        QStringLiteral("JMA 緊急地震速報由「予報」升级为「警報」时播放。"));
    switches->addWidget(nhk_cb);
    switches->addWidget(jma_cb);
    switches->addStretch();
    shell.layout->addLayout(switches);
    table.add(check_row(
        nhk_cb, QString::fromLatin1(kSounds[0].enable_name), key_of("nhk_news_bell_enabled"), TAB,
        [](const ConfigState& s) { return s.alert_config.nhk_news_bell_enabled; },
        [](ConfigState& s, bool on) { s.alert_config.nhk_news_bell_enabled = on; }));
    table.add(check_row(
        jma_cb, QString::fromLatin1(kSounds[1].enable_name), key_of("jma_eew_alert_sound_enabled"), TAB,
        [](const ConfigState& s) { return s.alert_config.jma_eew_alert_sound_enabled; },
        [](ConfigState& s, bool on) { s.alert_config.jma_eew_alert_sound_enabled = on; }));

    // The page body is passed along as the context object for the cards' signal connections.
    shell.layout->addWidget(build_sound_card(0, shell.body));
    shell.layout->addWidget(build_sound_card(1, shell.body));
    shell.layout->addWidget(build_speech_card());

    QPushButton* save = add_tab_save_row(shell.layout, [this] { save_audio_settings_and_persist(); });
    save->setText(QStringLiteral("保存音频设置"));
    save->setMinimumSize(120, 35);
    shell.layout->addStretch();
    // From here on the scroll area owns the body, so returning the scroll area hands over the
    // whole page.
    shell.scroll->setWidget(shell.body);
    // Set last, because save_audio_settings must not run over a page whose controls are only
    // partly registered.
    m_built = true;
    return shell.scroll;
}

// Builds the card for one entry of kSounds: file button, repeat count and test button. The kind is
// used as an array index without a check, so it must be 0 or 1.
QWidget* AudioTab::build_sound_card(int kind, QWidget* page)
{
    const SoundKind& k = kSounds[kind];
    ControlBindingTable& table = table_of(&window());
    QVBoxLayout* v = nullptr;
    QGroupBox* card = make_card(QString(), &v, 8);
    v->addWidget(styled_label(QString::fromUtf8(k.title), STYLE_SECTION_TITLE));
    v->addWidget(wrapped_hint(QString::fromUtf8(k.hint), QString::fromUtf8(k.hint_tip)));

    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(12);
    // Minimum widths for the label, the file button, the repeat label, the spin box and the test
    // button. Only the file column stretches, so extra room goes to the file name.
    const int widths[] = { 56, 160, 40, 64, 72 };
    for (int c = 0; c < 5; ++c)
        grid->setColumnMinimumWidth(c, widths[c]);
    grid->setColumnStretch(1, 1);
    grid->addWidget(styled_label(QStringLiteral("提示音"), STYLE_LABEL, QString::fromUtf8(k.row_tip)), 0, 0);
    auto* file_btn = new SoundFileButton;
    file_btn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    file_btn->setCursor(Qt::PointingHandCursor);
    set_widget_style(file_btn, STYLE_AUDIO_FILE_BTN);
    grid->addWidget(file_btn, 0, 1);
    grid->addWidget(styled_label(QStringLiteral("重复"), STYLE_LABEL), 0, 2);
    QSpinBox* repeat = repeat_spin();
    grid->addWidget(repeat, 0, 3);
    QPushButton* test = compact_button(QStringLiteral("测试"));
    test->setFixedWidth(72);
    test->setObjectName(QString::fromLatin1(k.test_name));
    grid->addWidget(test, 0, 4);
    v->addLayout(grid);

    const QString builtin = QString::fromUtf8(k.builtin);
    // Shows the built-in name until a configuration is loaded; 144 is the estimated text width
    // before the first layout.
    file_btn->show_path(QString(), builtin, 144);
    // With the page as context, Qt drops the connection when the page is destroyed, so the lambda
    // cannot run after that.
    QObject::connect(
        file_btn, &QPushButton::clicked, page, [this, file_btn] { choose_sound_file(file_btn); });
    QObject::connect(test, &QPushButton::clicked, page, [this, kind] {
        save_audio_settings();
        // Looked up at the click and not when the card is built, so functions installed later
        // through set_feedback are the ones called. An empty function just makes the button
        // silent.
        auto& play = kind == 0 ? m_feedback.nhk_news_bell : m_feedback.jma_eew_alert;
        if (play)
            play(window().config());
    });

    QString AlertConfig::*path_field
        = kind == 0 ? &AlertConfig::nhk_news_bell_path : &AlertConfig::jma_eew_alert_sound_path;
    int AlertConfig::*repeat_field
        = kind == 0 ? &AlertConfig::nhk_news_bell_repeat : &AlertConfig::jma_eew_alert_sound_repeat;
    // Shown for a stored zero: the NHK bell then plays once and the JMA sound twice.
    const int fallback = kind == 0 ? 1 : 2;

    // Filled in by hand because the value lives in a property of the button and not in a standard
    // input control.
    ControlBinding path_row;
    path_row.name = QString::fromLatin1(k.path_name);
    path_row.key = key_of(kind == 0 ? "nhk_news_bell_path" : "jma_eew_alert_sound_path");
    path_row.tab = TAB;
    path_row.widget = file_btn;
    path_row.from_config
        = [path_field](const ConfigState& s) { return QVariant(s.alert_config.*path_field); };
    // Surrounding blanks are trimmed on the way into the configuration, so a path of blanks is
    // stored as empty and selects the built-in sound.
    path_row.to_config = [path_field](ConfigState& s, const QVariant& value) {
        s.alert_config.*path_field = value.toString().trimmed();
    };
    path_row.control_value = [file_btn] { return file_btn->property(kSoundPath); };
    // Goes through show_path so that property, text and tooltip change together; setting the
    // property alone would leave the old name on the button.
    path_row.set_control
        = [file_btn, builtin](const QVariant& value) { file_btn->show_path(value.toString(), builtin, 120); };
    path_row.sample = QStringLiteral("/tmp/声音/bell.wav");
    table.add(path_row);
    table.add(spin_row(
        repeat, QString::fromLatin1(k.repeat_name),
        key_of(kind == 0 ? "nhk_news_bell_repeat" : "jma_eew_alert_sound_repeat"), TAB,
        [repeat_field, fallback](
            const ConfigState& s) { return shown(s.alert_config.*repeat_field, fallback, 1, 10); },
        [repeat_field](
            ConfigState& s, int value) { s.alert_config.*repeat_field = std::clamp(value, 1, 10); },
        5));
    return card;
}

QWidget* AudioTab::build_speech_card()
{
    ControlBindingTable& table = table_of(&window());
    QVBoxLayout* v = nullptr;
    QGroupBox* card = make_card(QStringLiteral("语音播报 (TTS)"), &v, 6);
    v->addWidget(wrapped_hint(QStringLiteral("预警/速报精简朗读；气象/海啸与字幕一致。"),
        QStringLiteral("需 espeak-ng 及其中文语音。气象/海啸不含左侧图标。")));

    add_ranged_spin(v, table,
        { "语速", "tts_rate_spin", "tts_rate", " 字/分", &AlertConfig::tts_rate, 80, 300, 150, 200 });

    // "连播": one repeat count per kind; the warning count governs both levels.
    struct Repeat
    {
        const char* name;
        const char* label;
        const char* field;
        int AlertConfig::*member;
    };
    // The table's "预警" entry names only the felt count; the critical count is kept equal to it
    // when the row is written.
    const Repeat repeats[] = {
        { "warning_tts_repeat_spin", "预警", "felt_tts_repeat", &AlertConfig::felt_tts_repeat },
        { "report_tts_repeat_spin", "速报", "report_tts_repeat", &AlertConfig::report_tts_repeat },
        { "weather_tts_repeat_spin", "气象", "weather_tts_repeat", &AlertConfig::weather_tts_repeat },
        { "tsunami_tts_repeat_spin", "海啸", "tsunami_tts_repeat", &AlertConfig::tsunami_tts_repeat },
    };
    auto* cells = new QGridLayout;
    cells->setHorizontalSpacing(24);
    cells->setVerticalSpacing(4);
    int i = 0;
    for (const Repeat& rep : repeats) {
        auto* cell = new QHBoxLayout;
        cell->setSpacing(2);
        cell->addWidget(styled_label(QString::fromUtf8(rep.label), STYLE_LABEL));
        QSpinBox* spin = repeat_spin();
        cell->addWidget(spin);
        // Fills two columns row by row: the third entry, with i at 2, lands in row 1, column 0.
        cells->addLayout(cell, i / 2, i % 2);
        ++i;
        const auto member = rep.member;
        // Comparing member pointers picks out the one row that has to write a second field.
        const bool warning = member == &AlertConfig::felt_tts_repeat;
        table.add(spin_row(
            spin, QString::fromLatin1(rep.name), key_of(rep.field), TAB,
            [member](const ConfigState& s) { return shown(s.alert_config.*member, 1, 1, 10); },
            [member, warning](ConfigState& s, int value) {
                s.alert_config.*member = std::clamp(value, 1, 10);
                // Copied after the clamp, so both warning levels get the same valid count. The
                // critical count is never read back for display, so a differing stored value is
                // replaced on the next save.
                if (warning)
                    s.alert_config.critical_tts_repeat = s.alert_config.felt_tts_repeat;
            },
            3));
    }
    // form_row accepts a widget and not a layout, so the cells are wrapped in one. The trailing
    // stretch keeps them to the left.
    auto* cells_holder = new QWidget;
    auto* holder_layout = new QHBoxLayout(cells_holder);
    holder_layout->setContentsMargins(0, 0, 0, 0);
    holder_layout->addLayout(cells);
    holder_layout->addStretch();
    v->addLayout(form_row(QStringLiteral("连播"), cells_holder));

    auto* policy = new QComboBox;
    for (const auto& [text, value] : kPolicies)
        policy->addItem(QString::fromUtf8(text), QString::fromLatin1(value));
    set_widget_style(policy, STYLE_COMBOBOX);
    v->addLayout(form_row(QStringLiteral("重复策略"), policy));
    table.add(combo_row(
        policy, QStringLiteral("tts_policy_combo"), key_of("tts_repeat_policy"), TAB,
        [](const ConfigState& s) { return s.alert_config.tts_repeat_policy; },
        [](ConfigState& s, const QString& value) {
            // An empty value, as from a combo without a selection, is stored as "smart" so that
            // the policy is not left blank.
            s.alert_config.tts_repeat_policy = value.isEmpty() ? QStringLiteral("smart") : value;
        },
        QStringLiteral("always")));

    add_ranged_spin(v, table,
        { "最短间隔", "tts_cooldown_spin", "tts_cooldown_seconds", " 秒", &AlertConfig::tts_cooldown_seconds,
            0, 600, 60, 120 });
    // The indent of 84 is form_row's label width of 72 plus its spacing of 12, which puts the hint
    // under the controls.
    v->addWidget(
        indented(wrapped_hint(QStringLiteral("最短间隔仅作用于气象/海啸。"),
                     QStringLiteral("预警更新报即朗读；速报按同事件去重（CENC 自动/正式测定分别朗读）。")),
            84));

    // "测试": four speech samples in two lines.
    const std::pair<const char*, const char*> tests[]
        = { { "warning", "预警" }, { "report", "速报" }, { "weather", "气象" }, { "tsunami", "海啸" } };
    auto* test_grid = new QGridLayout;
    test_grid->setHorizontalSpacing(8);
    test_grid->setVerticalSpacing(6);
    // The counter is shared with the repeat cells above and must start again at 0, or the buttons
    // would begin in a lower row.
    i = 0;
    for (const auto& [kind, label] : tests) {
        const QString text = QString::fromUtf8(label);
        QPushButton* b = compact_button(text);
        // The kind serves both as the name's prefix, as in "warning_tts_test_btn", and as the
        // argument that selects the speech sample.
        b->setObjectName(QString::fromLatin1(kind) + QStringLiteral("_tts_test_btn"));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        const QString k = QString::fromLatin1(kind);
        QObject::connect(b, &QPushButton::clicked, card, [this, k, text] { run_speech_test(k, text); });
        test_grid->addWidget(b, i / 2, i % 2);
        ++i;
    }
    auto* tests_holder = new QWidget;
    tests_holder->setLayout(test_grid);
    test_grid->setContentsMargins(0, 0, 0, 0);
    v->addLayout(form_row(QStringLiteral("测试"), tests_holder, Qt::AlignTop));
    return card;
}

void AudioTab::choose_sound_file(QPushButton* button)
{
    const QString stored = button->property(kSoundPath).toString();
    // Opens the dialog in the folder of the current custom sound. The built-in sound has no such
    // folder, so the start stays empty and Qt chooses one.
    const QString start = stored.isEmpty() ? QString() : QFileInfo(stored).absolutePath();
    const QString chosen = QFileDialog::getOpenFileName(&window(), QStringLiteral("选择提示音"), start,
        QStringLiteral("音频文件 (*.wav *.mp3);;所有文件 (*.*)"));
    if (chosen.isEmpty())
        return;
    // The row's set_control updates the path, the name and the tooltip in one go. The
    // configuration is not changed here; that happens when the page is next saved or tested.
    if (const ControlBinding* row = table_of(&window()).find(button->objectName()))
        row->set_control(chosen);
}

void AudioTab::run_speech_test(const QString& kind, const QString& label)
{
    save_audio_settings();
    // The message appears only if a function is set and reports that it has no sample; without a
    // function the click passes quietly.
    if (m_feedback.speech_sample && !m_feedback.speech_sample(window().config(), kind))
        show_info(
            &window(), QStringLiteral("测试朗读"), QStringLiteral("暂无%1样例，请稍后再试。").arg(label));
}

void AudioTab::load_from_config(const Config& config)
{
    // The table belongs to the window, so the tab number limits loading to this page's rows.
    table_of(&window()).load(config, TAB);
}

void AudioTab::save_audio_settings()
{
    // Before build() there are no controls to read, and the configuration must stay as it is.
    if (!m_built)
        return;
    Config& config = window().config();
    // The page has no control for the feedback mode, so each save fixes it to speech.
    config.update([](ConfigState& s) { s.alert_config.alert_feedback_mode = QStringLiteral("tts"); });
    table_of(&window()).store(config, TAB);
    // Comes last so that validation sees the values just copied from the controls and not the
    // previous ones.
    config.update([](ConfigState& s) { s.alert_config.validate(); });
}

bool AudioTab::apply_to_config(Config& config, bool show_messages)
{
    (void)config;
    (void)show_messages;
    save_audio_settings();
    return true;
}

bool AudioTab::save_audio_settings_and_persist()
{
    save_audio_settings();
    // On failure the values stay in memory and the method returns before clearing the dirty mark,
    // so the window still counts the changes as unsaved.
    if (!window().config().save_config()) {
        show_warning(&window(), QStringLiteral("错误"), QStringLiteral("音频设置保存失败"));
        return false;
    }
    window().clear_settings_dirty();
    show_info(&window(), QStringLiteral("成功"), QStringLiteral("音频设置已保存"));
    return true;
}

bool AudioTab::save_page()
{
    save_audio_settings_and_persist();
    return true;
}

} // namespace velmora
