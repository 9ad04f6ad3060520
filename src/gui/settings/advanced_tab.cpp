/*
 * Builds a settings page of four cards and moves their values between the controls and the Config
 * through rows in the window's ControlBindingTable. Each card adds its rows under TAB,
 * load_from_config fills the controls from them, and apply_advanced_settings_to_config stores them
 * back, checks them and corrects some. The alert rows have their own path, save_alert_settings,
 * because the simulation also needs them in memory without a disk write. save_advanced_settings
 * adds the audio page's values, writes the file and then announces the change. Nothing is stored
 * before build has finished.
 */
#include "gui/settings/advanced_tab.h"

#include "gui/main_window.h"
#include "gui/qt_light_theme.h"
#include "gui/settings/audio_tab.h"
#include "gui/settings/control_binding.h"
#include "gui/settings/settings_style.h"
#include "gui/settings/settings_widgets.h"
#include "gui/settings/settings_window.h"
#include "gui/settings/status_queries.h"
#include "gui/settings/tab_parts.h"

#include "base/logger.h"
#include "config/config.h"
#include "config/source_rules.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace velmora {

using namespace settings;

namespace {

// Tags the rows of this page; the same value is passed when the table is loaded and stored.
constexpr int TAB = SettingsWindow::ADVANCED_TAB;
// The poll interval is read and written under this one key, so both sides have to keep using the
// same constant.
const QString kCustomPollKey = QStringLiteral("__custom_http__");
const QString kBaiduPlatform = QStringLiteral("https://fanyi-api.baidu.com/");

const QString kExampleFlat = QStringLiteral(R"(格式一（平铺预警，推荐）：
{
  "eventID": "00ee54c1-a2d8-8e93-064e-1c9c3cca630a",
  "placeName": "offshore Chiapas, Mexico",
  "latitude": 14.267749,
  "longitude": -93.034294,
  "depth": 10,
  "reportTime": "2026/08/24 03:39:36",
  "shockTime": "2026/08/24 03:33:59",
  "reportNum": 14,
  "magnitude": "4.6050143",
  "sourceName": "GlobalQuake地震预警"
})");
const QString kExampleNested = QStringLiteral(R"(格式二（嵌套 Data）：
{
  "Data": {
    "id": "CWA_202601190730",
    "updates": 4,
    "shockTime": "2026-01-19 07:30:00",
    "latitude": 23.33,
    "longitude": 120.82,
    "depth": 10.0,
    "magnitude": 4.5,
    "placeName": "高雄市桃源區"
  }
})");

bool has_custom_source_scheme(const QString& url)
{
    static const QRegularExpression scheme(QStringLiteral("^(https?|wss?)://"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return scheme.match(url).hasMatch();
}

QLabel* subhead(const QString& text)
{
    return styled_label(text, STYLE_CARD_SUBHEAD);
}

// Labels go in column 0 and fields in column 1. Column 2 is left for the stretch, which takes the
// spare width so that the fields keep their own size; wide rows span all three columns.
QGridLayout* field_grid()
{
    auto* g = new QGridLayout;
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(8);
    g->setVerticalSpacing(5);
    g->setColumnStretch(2, 1);
    return g;
}

void add_field_row(QGridLayout* g, int row, QLabel* label, QWidget* w)
{
    // A common minimum width lines the fields up across the separate grids of a card.
    label->setMinimumWidth(108);
    g->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    g->addWidget(w, row, 1, Qt::AlignLeft);
}

QPlainTextEdit* example_box(const QString& text)
{
    auto* box = new QPlainTextEdit(text);
    box->setReadOnly(true);
    box->setMaximumHeight(145);
    set_widget_style(box,
        QStringLiteral("QPlainTextEdit { font-family: Consolas, Monaco, monospace; font-size: 11px; "
                       "background-color: #F3F1ED; border: 1px solid #E5E2DC; border-radius: 8px; "
                       "padding: 6px; color: #1F2937; }"));
    return box;
}

// The text goes into the style sheet as it is, so it has to be a colour that Qt style sheets can
// read, such as #FF0000.
QString color_button_style(const QString& colour)
{
    return QStringLiteral(
        "QPushButton { color: white; font-size: 13px; background-color: %1; border-radius: 8px; "
        "padding: 6px 10px; border: 1px solid #E5E2DC; }")
        .arg(colour);
}

// Joins the two parts with a dot: "LOG_CONFIG" and "max_log_size" give "LOG_CONFIG.max_log_size".
QString key_of(const char* section, const char* field)
{
    return QString::fromLatin1(section) + QLatin1Char('.') + QString::fromLatin1(field);
}

} // namespace

QWidget* AdvancedTab::build()
{
    TabShell shell = make_settings_tab_shell();
    shell.layout->addWidget(build_place_name_card());
    shell.layout->addWidget(build_alert_card());
    shell.layout->addWidget(build_log_card());
    shell.layout->addWidget(build_custom_source_card());
    shell.layout->addStretch();

    shell.layout->addSpacing(4);
    QPushButton* save = add_tab_save_row(shell.layout, [this] { save_advanced_settings(true); });
    save->setText(QStringLiteral("保存高级设置"));
    save->setMinimumSize(120, 35);
    shell.scroll->setWidget(shell.body);
    // Set only when all cards exist, because the saving methods read controls and rows that the
    // cards create; until then they return early.
    m_built = true;
    // The default radio button was checked before its signal was connected, so the first
    // visibility has to be set by hand.
    update_baidu_api_visible();
    return shell.scroll;
}

// Offers two exclusive ways of handling place names and shows the account fields only for the
// second. The two radio buttons share one binding row, since their flags in the config are always
// written as opposites.
QWidget* AdvancedTab::build_place_name_card()
{
    ControlBindingTable& table = table_of(&window());
    QVBoxLayout* v = nullptr;
    QGroupBox* card = make_card(QStringLiteral("地名处理方式"), &v, 6);
    v->addWidget(wrapped_hint(QStringLiteral("二选一，不可同时启用。")));
    auto* fix = new QRadioButton(QStringLiteral("地名修正"));
    fix->setObjectName(QStringLiteral("fix_radio"));
    fix->setToolTip(QStringLiteral("CENC、CWA、JMA、HKO、P2PQuake 使用原始地名，无需 API 密钥。"));
    set_widget_style(fix, STYLE_RADIO);
    auto* baidu = new QRadioButton(QStringLiteral("百度翻译"));
    baidu->setToolTip(QStringLiteral("CENC、CWA、JMA、HKO、P2PQuake 仍使用原始地名。"));
    set_widget_style(baidu, STYLE_RADIO);
    // The ids matter: update_baidu_api_visible shows the account fields when the checked id is 1.
    m_place_group = new QButtonGroup(card);
    m_place_group->addButton(fix, 0);
    m_place_group->addButton(baidu, 1);
    fix->setChecked(true);
    v->addWidget(fix);
    v->addWidget(indented(wrapped_hint(QStringLiteral("按经纬度用 FE 区域库修正国外地名。")), 22));
    v->addWidget(baidu);
    v->addWidget(indented(wrapped_hint(QStringLiteral("将非中文地名译为中文，需 API 密钥。")), 22));

    // Both entries, their labels and the link sit in one container, so a single setVisible call
    // covers them all.
    m_baidu_fields = new QWidget;
    auto* fields = new QVBoxLayout(m_baidu_fields);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(4);
    auto* app_id = new QLineEdit;
    app_id->setPlaceholderText(QStringLiteral("在百度翻译开放平台申请"));
    set_widget_style(app_id, STYLE_LINEEDIT);
    auto* secret = new QLineEdit;
    secret->setEchoMode(QLineEdit::Password);
    secret->setPlaceholderText(QStringLiteral("与 AppID 对应的密钥"));
    set_widget_style(secret, STYLE_LINEEDIT);
    fields->addWidget(styled_label(QStringLiteral("百度翻译 AppID："), STYLE_LABEL));
    fields->addWidget(app_id);
    fields->addWidget(styled_label(QStringLiteral("百度翻译密钥："), STYLE_LABEL));
    fields->addWidget(secret);
    auto* link = new QLabel(
        QStringLiteral("获取 API 密钥：<a href=\"%1\" style=\"color: #3B82F6;\">百度翻译开放平台</a>")
            .arg(kBaiduPlatform));
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);
    set_widget_style(link, STYLE_HINT);
    fields->addWidget(indented(link, 22));
    v->addWidget(m_baidu_fields);
    // One switch fires both signals. The slot reads the group's checked id and not the signal's
    // argument, so the second call repeats the first one's result. With card as context the
    // connections end when the card is destroyed.
    QObject::connect(fix, &QRadioButton::toggled, card, [this] { update_baidu_api_visible(); });
    QObject::connect(baidu, &QRadioButton::toggled, card, [this] { update_baidu_api_visible(); });

    // The id and key rows come first, so that the choice is applied after them.
    table.add(text_row(
        app_id, QStringLiteral("baidu_app_id_entry"), key_of("TRANSLATION_CONFIG", "baidu_app_id"), TAB,
        [](const ConfigState& s) { return s.translation_config.baidu_app_id; },
        [](ConfigState& s, const QString& text) { s.translation_config.baidu_app_id = text; },
        QStringLiteral("20260101000123456")));
    table.add(text_row(
        secret, QStringLiteral("baidu_secret_entry"), key_of("TRANSLATION_CONFIG", "baidu_secret"), TAB,
        [](const ConfigState& s) { return s.translation_config.baidu_secret; },
        [](ConfigState& s, const QString& text) { s.translation_config.baidu_secret = text; },
        QStringLiteral("密钥-sample")));
    // One row covers two config fields, which is why its key names both. With the second button
    // on, enabled becomes true and use_place_name_fix false; with it off, the other way round.
    ControlBinding choice = radio_pair_row(
        baidu, fix, QStringLiteral("baidu_radio"),
        key_of("TRANSLATION_CONFIG", "enabled") + QStringLiteral("+use_place_name_fix"), TAB,
        [](const ConfigState& s) { return s.translation_config.enabled; },
        [](ConfigState& s, bool on) {
            s.translation_config.enabled = on;
            s.translation_config.use_place_name_fix = !on;
        });
    choice.sample = true;
    table.add(std::move(choice));
    return card;
}

// Holds the switch, threshold, flash interval and colour of the alert sequence, and a button to
// try them out. The rows added at the end are stored by save_alert_settings and not by the general
// store of the page.
QWidget* AdvancedTab::build_alert_card()
{
    ControlBindingTable& table = table_of(&window());
    QVBoxLayout* v = nullptr;
    QGroupBox* card = make_card(QStringLiteral("预警闪烁与有感提示"), &v, 6);
    m_alert_enable = styled_check(QStringLiteral("启用预警闪烁与有感提示"), STYLE_CHECKBOX,
        QStringLiteral(
            "收到地震预警且满足最低震级与烈度条件时，先展示带安全提示的预警全文（提示期），再切回纯预警条文；"
            "日台类源不拼接提示、不进入本序列。有感/强有感阈值：烈度小于 5 与大于等于 6（5≤烈度<6 "
            "不拼接提示）。"));
    v->addWidget(m_alert_enable);
    // Ticking the box opens the risk dialog, which can untick it again.
    QObject::connect(
        m_alert_enable, &QCheckBox::toggled, card, [this](bool on) { on_alert_enable_toggled(on); });

    v->addWidget(subhead(QStringLiteral("触发条件")));
    QGridLayout* g = field_grid();
    auto* min_mag = new QDoubleSpinBox;
    min_mag->setRange(0.0, 10.0);
    min_mag->setDecimals(1);
    min_mag->setSingleStep(0.1);
    min_mag->setSuffix(QStringLiteral(" M"));
    min_mag->setFixedWidth(100);
    set_widget_style(min_mag, STYLE_SPINBOX);
    add_field_row(g, 0,
        styled_label(
            QStringLiteral("最低震级"), STYLE_LABEL, QStringLiteral("低于该震级的预警不进入告警序列。")),
        min_mag);
    v->addLayout(g);

    v->addWidget(subhead(QStringLiteral("闪烁与颜色")));
    // The first grid already belongs to the card's layout, so the pointer can be reused for the
    // second.
    g = field_grid();
    QLabel* period = wrapped_hint(QStringLiteral("提示期随预警有效期；滚完一周可提前结束。"),
        QStringLiteral("与「预警/消息更新」中的发震时间有效期（及 JMA/四川单独窗口）一致。"));
    // This hint takes row 0 across all columns, so the fields of this grid start at row 1.
    g->addWidget(period, 0, 0, 1, 3);
    auto* interval = new QSpinBox;
    interval->setRange(50, 2000);
    interval->setSingleStep(50);
    interval->setSuffix(QStringLiteral(" 毫秒"));
    interval->setFixedWidth(120);
    set_widget_style(interval, STYLE_SPINBOX);
    add_field_row(g, 1, styled_label(QStringLiteral("闪烁间隔"), STYLE_LABEL), interval);
    // The button's text is the colour value itself: the binding row reads it, and the colour
    // picker and the loading code write it. Any change of text needs a matching
    // restyle_color_button call, or the button shows a different colour from the one saved.
    m_color_btn = new QPushButton(QStringLiteral("#FF0000"));
    m_color_btn->setFixedWidth(140);
    m_color_btn->setCursor(Qt::PointingHandCursor);
    restyle_color_button(m_color_btn->text());
    add_field_row(g, 2,
        styled_label(QStringLiteral("告警色"), STYLE_LABEL, QStringLiteral("点击选择左侧标识闪烁颜色。")),
        m_color_btn);
    v->addLayout(g);
    QObject::connect(m_color_btn, &QPushButton::clicked, card, [this] { on_pick_color(); });

    v->addWidget(subhead(QStringLiteral("模拟")));
    auto* simulate = new QPushButton(QStringLiteral("模拟预警"));
    simulate->setObjectName(QStringLiteral("simulate_alert_btn"));
    simulate->setCursor(Qt::PointingHandCursor);
    set_widget_style(simulate, STYLE_SELECT_ALL_BTN);
    v->addWidget(simulate);
    QObject::connect(simulate, &QPushButton::clicked, card, [this] { simulate_alert(); });

    // The names of the four alert rows are repeated in save_alert_settings and in the skip list of
    // apply_advanced_settings_to_config. A renamed row has to be changed there too, or it is no
    // longer stored by the right path.
    ControlBinding enable = check_row(
        m_alert_enable, QStringLiteral("alert_enable_cb"), key_of("ALERT_CONFIG", "enabled"), TAB,
        [](const ConfigState& s) { return s.alert_config.enabled; },
        [](ConfigState& s, bool on) { s.alert_config.enabled = on; });
    // Set from the stored value without the risk dialog.
    enable.quiet = true;
    table.add(enable);
    table.add(real_spin_row(
        min_mag, QStringLiteral("min_mag_spin"), key_of("ALERT_CONFIG", "min_magnitude"), TAB,
        [](const ConfigState& s) { return s.alert_config.min_magnitude; },
        [](ConfigState& s, double m) { s.alert_config.min_magnitude = m; }, 4.5));
    // The limits of the spin box are applied on both sides, so a value from a hand-edited file is
    // brought into range before it is shown: 10 becomes 50 and 5000 becomes 2000.
    table.add(spin_row(
        interval, QStringLiteral("flash_interval_spin"), key_of("ALERT_CONFIG", "flash_interval_ms"), TAB,
        [](const ConfigState& s) { return std::clamp(s.alert_config.flash_interval_ms, 50, 2000); },
        [](ConfigState& s, int ms) { s.alert_config.flash_interval_ms = std::clamp(ms, 50, 2000); }, 650));
    // Filled in by hand because the value lives in a button's text, with separate functions for
    // each direction.
    ControlBinding colour;
    colour.name = QStringLiteral("flash_color_btn");
    colour.key = key_of("ALERT_CONFIG", "flash_color");
    colour.tab = TAB;
    colour.widget = m_color_btn;
    colour.from_config = [](const ConfigState& s) { return QVariant(s.alert_config.flash_color); };
    colour.to_config = [](ConfigState& s, const QVariant& text) {
        const QString c = text.toString().trimmed();
        // A blank text leaves the stored colour as it was.
        if (!c.isEmpty())
            s.alert_config.flash_color = c;
    };
    // The lambda holds a plain pointer to the button, so the button has to exist for as long as
    // the row is used.
    colour.control_value = [btn = m_color_btn] { return QVariant(btn->text()); };
    colour.set_control = [this](const QVariant& text) {
        m_color_btn->setText(text.toString());
        restyle_color_button(text.toString());
    };
    colour.sample = QStringLiteral("#00C853");
    table.add(colour);
    return card;
}

// The three check boxes differ only in their texts and in the LogConfig flag behind them, so they
// come from a table; the size limit is added by hand below.
QWidget* AdvancedTab::build_log_card()
{
    ControlBindingTable& table = table_of(&window());
    QVBoxLayout* v = nullptr;
    QGroupBox* card = make_card(QStringLiteral("日志设置"), &v, 4);
    // Describes one check box; member points to the bool in LogConfig that the box reads and
    // writes.
    struct LogBox
    {
        const char* name;
        const char* text;
        const char* hint;
        const char* field;
        bool LogConfig::*member;
    };
    const LogBox boxes[] = {
        { "output_file_checkbox", "输出日志到文件", "保存到 log.txt", "output_to_file",
            &LogConfig::output_to_file },
        { "clear_log_checkbox", "每次程序启动前清空日志", "每次启动时清空", "clear_log_on_startup",
            &LogConfig::clear_log_on_startup },
        { "split_date_checkbox", "按日期分割日志", "按日期命名（log_YYYYMMDD.txt）", "split_by_date",
            &LogConfig::split_by_date },
    };
    for (const LogBox& b : boxes) {
        // The visible texts are Chinese in UTF-8 and need fromUtf8, while row names and field
        // names are plain ASCII and go through fromLatin1.
        QCheckBox* box = styled_check(QString::fromUtf8(b.text), STYLE_CHECKBOX_LOG);
        v->addWidget(box);
        v->addWidget(indented(wrapped_hint(QString::fromUtf8(b.hint)), 22));
        // The row's lambdas outlive the loop and the local array, so they capture a copy of the
        // member pointer and not the reference b.
        const auto member = b.member;
        table.add(check_row(
            box, QString::fromLatin1(b.name), key_of("LOG_CONFIG", b.field), TAB,
            [member](const ConfigState& s) { return s.log_config.*member; },
            [member](ConfigState& s, bool on) { s.log_config.*member = on; }));
    }
    auto* size = new QSpinBox;
    size->setRange(1, 1000);
    size->setSuffix(QStringLiteral(" MB"));
    set_widget_style(size, STYLE_SPINBOX);
    auto* row = new QHBoxLayout;
    row->addWidget(styled_label(QStringLiteral("日志文件最大大小（MB）："), STYLE_LABEL));
    row->addWidget(size);
    row->addStretch();
    v->addLayout(row);
    v->addWidget(wrapped_hint(QStringLiteral("达此大小后自动备份（未按日分割时）")));
    // Reading clamps the stored value, so 0 is shown as 1 and 5000 as 1000. Writing needs no
    // clamp, because the spin box cannot leave 1 to 1000.
    table.add(spin_row(
        size, QStringLiteral("log_size_spinbox"), key_of("LOG_CONFIG", "max_log_size"), TAB,
        [](const ConfigState& s) { return std::clamp(s.log_config.max_log_size, 1, 1000); },
        [](ConfigState& s, int mb) { s.log_config.max_log_size = mb; }, 25));
    return card;
}

// Collects the address, certificate switch and poll interval of a user's own source, shows its
// state and gives two sample messages.
QWidget* AdvancedTab::build_custom_source_card()
{
    ControlBindingTable& table = table_of(&window());
    QVBoxLayout* v = nullptr;
    QGroupBox* card = make_card(QStringLiteral("自定义数据源"), &v, 6);
    QGridLayout* g = field_grid();
    auto* url = new QLineEdit;
    url->setPlaceholderText(QStringLiteral("输入 http/https/ws/wss URL，留空则关闭"));
    set_widget_style(url, STYLE_LINEEDIT);
    g->addWidget(styled_label(QStringLiteral("自定义数据源 URL："), STYLE_LABEL), 0, 0, 1, 3);
    g->addWidget(url, 1, 0, 1, 3);
    v->addLayout(g);
    QCheckBox* insecure = styled_check(QStringLiteral("跳过 SSL 证书校验"), STYLE_CHECKBOX_SMALL,
        QStringLiteral("适用于自签名证书等场景；会降低 HTTPS 连接安全性，请仅在信任的数据源上开启。"));
    v->addWidget(insecure);
    auto* poll = new QSpinBox;
    // The lower limit of one second matches the std::max calls in the row below; there is no
    // practical upper limit.
    poll->setRange(1, INT_MAX);
    poll->setSuffix(QStringLiteral(" 秒"));
    poll->setToolTip(QStringLiteral("自定义 HTTP 数据源轮询间隔（仅 http/https 生效）"));
    set_widget_style(poll, STYLE_SPINBOX);
    auto* row = new QHBoxLayout;
    row->addWidget(styled_label(QStringLiteral("HTTP Get 间隔（秒）："), STYLE_LABEL));
    row->addWidget(poll);
    row->addStretch();
    v->addLayout(row);
    // Starts with a placeholder; refresh_status replaces the text while the page is in view.
    m_status_label = styled_label(QStringLiteral("状态：—"), STYLE_HINT);
    m_status_label->setObjectName(QStringLiteral("custom_source_status_label"));
    v->addWidget(m_status_label);
    v->addWidget(wrapped_hint(
        QStringLiteral("HTTP 按间隔轮询；WS 实时推送。按上方格式推送预警 JSON。发震时间超过「预警有效期」"
                       "（默认约 5 分钟）的报文会被丢弃。留空关闭。")));
    QLabel* examples = styled_label(QStringLiteral("预警源数据格式示例（二选一）："), STYLE_LABEL);
    examples->setContentsMargins(0, 4, 0, 0);
    v->addWidget(examples);
    v->addWidget(example_box(kExampleFlat));
    v->addWidget(example_box(kExampleNested));

    // The row passes the text on unchecked. The scheme is tested in
    // apply_advanced_settings_to_config, which leaves this row out when the address is not
    // acceptable.
    table.add(text_row(
        url, QStringLiteral("custom_url_entry"), QStringLiteral("CUSTOM_DATA_SOURCE_URL"), TAB,
        [](const ConfigState& s) { return s.custom_data_source_url; },
        [](ConfigState& s, const QString& text) { s.custom_data_source_url = text; },
        QStringLiteral("https://127.0.0.1:8443/自定义/feed")));
    table.add(check_row(
        insecure, QStringLiteral("custom_insecure_ssl_cb"), QStringLiteral("CUSTOM_DATA_SOURCE_INSECURE_SSL"),
        TAB, [](const ConfigState& s) { return s.custom_data_source_insecure_ssl; },
        [](ConfigState& s, bool on) { s.custom_data_source_insecure_ssl = on; }));
    // Reading goes through source_rules and writing goes straight into the interval table. Both
    // raise the value to at least 1, so a result of 0 is shown as 1.
    table.add(spin_row(
        poll, QStringLiteral("custom_http_poll_spinbox"),
        QStringLiteral("HTTP_POLL_INTERVALS.") + kCustomPollKey, TAB,
        [](const ConfigState& s) {
            return std::max(1, source_rules::get_http_poll_interval(s, kCustomPollKey));
        },
        [](ConfigState& s, int seconds) { s.http_poll_intervals.set(kCustomPollKey, std::max(1, seconds)); },
        30));
    return card;
}

void AdvancedTab::update_baidu_api_visible()
{
    // Both pointers are set by the place name card; before that there is nothing to show or hide.
    if (m_baidu_fields && m_place_group)
        m_baidu_fields->setVisible(m_place_group->checkedId() == 1);
}

void AdvancedTab::restyle_color_button(const QString& colour)
{
    set_widget_style(m_color_btn, color_button_style(colour));
}

// Changes only the button. The new colour reaches the config when the alert rows are next stored,
// by a save or by a simulation.
void AdvancedTab::on_pick_color()
{
    const QString current = m_color_btn->text().trimmed();
    const QColor chosen
        = QColorDialog::getColor(QColor(current.isEmpty() ? QStringLiteral("#FF0000") : current), &window(),
            QStringLiteral("选择闪烁颜色"));
    // The dialog returns an invalid colour when the user cancels, and the old one then stays.
    if (!chosen.isValid())
        return;
    // HexRgb leaves out the alpha channel, and upper case keeps the form of the default text: pure
    // green becomes "#00FF00".
    const QString text = chosen.name(QColor::HexRgb).toUpper();
    m_color_btn->setText(text);
    restyle_color_button(text);
}

// Runs after the box has already changed, so consent is asked for afterwards: accepting leaves the
// tick in place, and any other way of closing the dialog takes it back. Unticking needs no consent
// and returns at once.
void AdvancedTab::on_alert_enable_toggled(bool on)
{
    if (!on || m_reverting_alert_enable)
        return;
    QDialog dialog(&window());
    dialog.setObjectName(QStringLiteral("alert_risk_dialog"));
    dialog.setModal(true);
    dialog.setWindowTitle(QStringLiteral("功能风险提示"));
    dialog.setMinimumWidth(460);
    dialog.setMaximumWidth(520);
    apply_light_palette(&dialog, QStringLiteral("#FFFFFF"));
    dialog.setStyleSheet(light_dialog_stylesheet(QStringLiteral("#FFFFFF")));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(24, 22, 24, 22);
    layout->setSpacing(20);
    auto* top = new QHBoxLayout;
    top->setSpacing(18);
    auto* icon = new QLabel;
    icon->setFixedWidth(52);
    icon->setPixmap(dialog.style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(10);
    texts->setContentsMargins(0, 2, 0, 0);
    texts->addWidget(new QLabel(QStringLiteral("在开启本功能前，请阅读以下说明。")));
    auto* body
        = new QLabel(QStringLiteral("<p style=\"margin:0; line-height:1.7; font-size:14px; color:#1F2937;\">"
                                    "启用后，满足震级与烈度条件的地震预警将先展示带安全提示的全文，滚动完成后"
                                    "切回纯预警条文；日台类数据源不进入本序列。</p>"));
    body->setTextFormat(Qt::RichText);
    body->setWordWrap(true);
    texts->addWidget(body);
    top->addLayout(texts, 1);
    layout->addLayout(top);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->addStretch();
    auto* accept = new QPushButton(QStringLiteral("我已知晓并继续开启"));
    accept->setMinimumSize(200, 40);
    // With this button out of the automatic defaults and cancel set as the default, pressing Enter
    // does not switch the feature on by accident.
    accept->setAutoDefault(false);
    accept->setCursor(Qt::PointingHandCursor);
    accept->setStyleSheet(STYLE_SAVE_BTN);
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    cancel->setMinimumSize(96, 40);
    cancel->setDefault(true);
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setStyleSheet(STYLE_SECONDARY_BTN);
    buttons->addWidget(accept);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    QObject::connect(accept, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    // Escape and the window's close button count as a rejection, just like the cancel button.
    if (dialog.exec() == QDialog::Accepted)
        return;
    m_reverting_alert_enable = true;
    {
        // With the signals blocked, neither this slot nor any other listener of the box hears
        // about the revert. The inner scope lifts the block before the flag is cleared.
        const QSignalBlocker block(m_alert_enable);
        m_alert_enable->setChecked(false);
    }
    m_reverting_alert_enable = false;
}

void AdvancedTab::load_from_config(const Config& config)
{
    table_of(&window()).load(config, TAB);
    // A loaded choice equal to the current one changes no radio button and sends no signal, so the
    // fields are brought into line here.
    update_baidu_api_visible();
}

// Copies the four alert rows into the config in memory, without writing the file. Both the page's
// save and the simulation use it.
void AdvancedTab::save_alert_settings()
{
    if (!m_built)
        return;
    const ControlBindingTable& table = table_of(&window());
    window().config().update([&](ConfigState& s) {
        for (const char* name :
            { "alert_enable_cb", "min_mag_spin", "flash_interval_spin", "flash_color_btn" })
            table.store_one(s, QString::fromLatin1(name));
        // Runs inside the same update and after all four values are in, so the check sees the new
        // values together.
        s.alert_config.validate();
    });
}

// Moves the page into the config in memory and returns false only when the page is not built or
// the log settings fail their check. A bad address or missing translation credentials do not stop
// the save: the first keeps its old value and the second falls back to the other place name mode.
bool AdvancedTab::apply_advanced_settings_to_config(bool show_url_warning)
{
    if (!m_built)
        return false;
    Config& config = window().config();
    const ControlBindingTable& table = table_of(&window());
    const ControlBinding* url_row = table.find(QStringLiteral("custom_url_entry"));
    const QString url = url_row ? url_row->control_value().toString().trimmed() : QString();
    // An empty address is valid, since that is how the source is switched off.
    const bool url_ok = url.isEmpty() || has_custom_source_scheme(url);
    if (!url_ok && show_url_warning)
        show_warning(&window(), QStringLiteral("警告"),
            QStringLiteral("自定义数据源 URL 格式不正确，已保留原 URL；其余高级设置仍将保存。"));

    // The alert rows are left out here because save_alert_settings stores them further down,
    // together with their check.
    QStringList skip { QStringLiteral("alert_enable_cb"), QStringLiteral("min_mag_spin"),
        QStringLiteral("flash_interval_spin"), QStringLiteral("flash_color_btn") };
    if (!url_ok)
        skip << QStringLiteral("custom_url_entry");
    table.store(config, TAB, skip);

    // Read back after the store, so the test covers the values just entered.
    const TranslationConfig tc = config.translation_config();
    if (tc.enabled && (tc.baidu_app_id.isEmpty() || tc.baidu_secret.isEmpty())) {
        if (show_url_warning)
            show_warning(&window(), QStringLiteral("警告"),
                QStringLiteral("启用百度翻译需要 AppID 与密钥，翻译功能将保持禁用。"));
        // The two flags are set as opposites here too, as in the radio buttons' row.
        config.update([](ConfigState& s) {
            s.translation_config.enabled = false;
            s.translation_config.use_place_name_fix = true;
        });
    }
    // An exception from the alert settings is only logged, so it does not keep the log check and
    // the rest of the save from running.
    try {
        save_alert_settings();
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("保存告警设置失败（忽略）: %1").arg(QString::fromUtf8(e.what())));
    }
    bool log_ok = false;
    try {
        // validate runs inside the update and reports through the captured flag. The flag starts
        // as false, so an exception counts as a failed check.
        config.update([&](ConfigState& s) { log_ok = s.log_config.validate(); });
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("日志配置验证失败: %1").arg(QString::fromUtf8(e.what())));
        log_ok = false;
    }
    // The values stored above stay in memory at this point. The mode change below is left out, and
    // save_advanced_settings ends without writing the file.
    if (!log_ok)
        return false;
    // A manual save leaves the presets behind.
    config.update([](ConfigState& s) { s.gui_config.performance_mode = PERFORMANCE_MODE_CUSTOM; });
    return true;
}

bool AdvancedTab::apply_to_config(Config& config, bool show_messages)
{
    (void)config;
    return apply_advanced_settings_to_config(show_messages);
}

// Applies the page, adds the audio settings, writes the file, clears the unsaved mark and tells
// listeners, in that order. Each failure returns before the later steps, so the unsaved mark is
// cleared only after a successful write.
bool AdvancedTab::save_advanced_settings(bool show_message)
{
    try {
        if (!apply_advanced_settings_to_config(show_message)) {
            if (show_message)
                show_warning(
                    &window(), QStringLiteral("警告"), QStringLiteral("日志配置验证失败，请检查设置"));
            return false;
        }
        // The audio page's values go into the same write. The cast gives null when that slot holds
        // no AudioTab, and the step is then skipped.
        if (auto* audio = dynamic_cast<AudioTab*>(window().tab(SettingsWindow::AUDIO_TAB)))
            audio->save_audio_settings();
        if (!window().write_config()) {
            if (show_message)
                show_critical(&window(), QStringLiteral("错误"),
                    QStringLiteral("配置保存失败，请检查磁盘权限后重试。"));
            return false;
        }
        window().clear_settings_dirty();
        // Sent after the write, so listeners react to settings that are already on disk.
        window().config().notify_config_changed();
        if (show_message)
            show_info(&window(), QStringLiteral("成功"),
                QStringLiteral("高级设置已保存！\n设置已立即生效，无需重启程序。"));
        log_debug(QStringLiteral("高级设置已保存"));
        return true;
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        log_error(QStringLiteral("保存高级设置失败: %1").arg(what));
        // Shown even when show_message is false, unlike the other messages of this method.
        show_critical(&window(), QStringLiteral("错误"), QStringLiteral("保存设置失败: %1").arg(what));
        return false;
    }
}

bool AdvancedTab::save_page()
{
    save_advanced_settings(true);
    return true;
}

// Updates the state line of the custom source, but only while the window is visible and this page
// is the current one, so calls at other times cost almost nothing.
void AdvancedTab::refresh_status()
{
    if (!m_status_label || !window().isVisible()
        || window().notebook()->currentIndex() != SettingsWindow::ADVANCED_TAB)
        return;
    try {
        const ControlBinding* url_row = table_of(&window()).find(QStringLiteral("custom_url_entry"));
        // The text in the entry comes first, so the line follows an address that is typed but not
        // yet saved. The stored address is used when the row or its widget is missing.
        const QString url = url_row && url_row->widget ? url_row->control_value().toString().trimmed()
                                                       : window().config().custom_data_source_url().trimmed();
        MainWindow* main = window().main_window();
        // The poller's own answer unless a test or tool put in another.
        const std::function<QString(const QString&)> http_status
            = m_http_status ? m_http_status : status_queries_for(window()).custom_source_status;
        // Without a main window the status text is worked out from an empty status map.
        m_status_label->setText(custom_source_status_text(url, main != nullptr, http_status,
            main ? main->get_data_source_status() : QMap<QString, QString>()));
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("更新自定义数据源状态失败: %1").arg(QString::fromUtf8(e.what())));
        m_status_label->setText(QStringLiteral("状态：未连接"));
    }
}

// Picks what runs a simulation: the function set in m_simulation, else the main window's own. With
// neither it returns an empty function, which the caller has to test before calling. The returned
// lambda holds a plain pointer to the main window, so it is meant to be used at once.
AlertSimulation AdvancedTab::simulation() const
{
    if (m_simulation)
        return m_simulation;
    MainWindow* main = window().main_window();
    if (!main)
        return {};
    return [main](const QString& place, double magnitude, double epi) {
        return main->trigger_alert_simulation(place, magnitude, epi);
    };
}

// Runs a test alert and, when it does not start, explains the likeliest reason from the current
// settings.
void AdvancedTab::simulate_alert()
{
    try {
        const AlertSimulation simulate = simulation();
        if (!simulate) {
            show_info(&window(), QStringLiteral("提示"), QStringLiteral("未找到主窗口接口，无法模拟预警。"));
            return;
        }
        // The simulation runs with the values on screen; they stay in memory, unsaved.
        try {
            // Exceptions from these two calls are dropped, so the simulation still runs with
            // whatever the config then holds.
            save_alert_settings();
            if (auto* audio = dynamic_cast<AudioTab*>(window().tab(SettingsWindow::AUDIO_TAB)))
                audio->save_audio_settings();
        } catch (const std::exception&) {
        }
        // The magnitude of 5.0 is compared with the user's threshold below and quoted in the
        // message there, so all three places have to change together.
        if (simulate(QStringLiteral("测试地点"), 5.0, 7.0)) {
            show_info(&window(), QStringLiteral("模拟预警"),
                QStringLiteral(
                    "已触发模拟预警：字幕将展示带安全提示的预警全文，左侧标识会闪烁。\n若已配置音频/TTS，"
                    "应同时听到一次告警反馈。"));
            return;
        }
        const AlertConfig alert = window().config().alert_config();
        // The box on screen decides; the stored flag is used only when the box does not exist.
        const bool enabled = m_alert_enable ? m_alert_enable->isChecked() : alert.enabled;
        QString text;
        // The reasons are tried in order: feature off, threshold too high, anything else. A
        // threshold of 5.5 gives the second message with "5.5 M", while exactly 5.0 is still met
        // and falls through to the last.
        if (!enabled)
            text = QStringLiteral("请先勾选「启用预警闪烁与有感/"
                                  "强有感提示」并保存高级设置，或再次点击模拟（未启用时仍会尝试播放音频反馈，"
                                  "但无闪烁序列）。");
        else if (alert.min_magnitude > 5.0)
            text = QStringLiteral("当前最低震级阈值为 %1 M，模拟震级 5.0 未达阈值，无法进入告警序列。")
                       .arg(QString::asprintf("%.1f", alert.min_magnitude));
        else
            text = QStringLiteral("告警序列未能启动（可能正有其他告警进行中）。已尝试播放音频反馈。");
        show_warning(&window(), QStringLiteral("模拟预警"), text);
    } catch (const std::exception& e) {
        log_error(QStringLiteral("模拟预警失败: %1").arg(QString::fromUtf8(e.what())));
    }
}

} // namespace velmora
