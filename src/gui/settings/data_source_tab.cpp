// Building the data-source page; reading and applying it lives in
// data_source_tab_apply.cpp.

#include "gui/settings/data_source_tab.h"

#include "gui/settings/data_source_rows.h"
#include "gui/settings/settings_style.h"
#include "gui/settings/settings_widgets.h"
#include "gui/settings/settings_window.h"
#include "gui/settings/sign_in_panels.h"
#include "gui/settings/switch_exclusion_boxes.h"

#include "config/catalogue.h"
#include "config/config.h"
#include "utils/signin/nerith_credentials.h"
#include "utils/signin/zivor_credentials.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>

namespace velmora {

using namespace settings;

namespace {

// Used here for the wording of hints, placeholder and tooltips; the page's building code does not
// check an entered token against it.
const QString kVedadTokenPrefix = QStringLiteral("wat_");
// The server choice reads like the source boxes around it.
// (Built on use: the source-box style lives in another file's statics.)
QString source_radio_style()
{
    // Works on a copy, so the shared style keeps its own selectors. The replacement also reaches
    // sub-controls: a rule for QCheckBox::indicator becomes one for QRadioButton::indicator.
    return QString(STYLE_CHECKBOX_SOURCE)
        .replace(QStringLiteral("QCheckBox"), QStringLiteral("QRadioButton"));
}
const QString STYLE_COMPACT_ACCENT_BTN = QStringLiteral(
    "QPushButton { background-color: #3B82F6; color: #FFFFFF; font-weight: bold; font-size: 15px; "
    "border: none; border-radius: 8px; padding: 5px 10px; min-height: 30px; }"
    "QPushButton:hover { background-color: #2563EB; } QPushButton:pressed { background-color: #1D4ED8; }"
    "QPushButton:disabled { background-color: #9CA3AF; }");

// Both parts are escaped because the result is placed in rich text. The two-argument arg() fills
// both markers in one pass, so a URL holding "%2Fprofile" keeps its "%2"; two chained arg() calls
// would put the caption there.
QString link(const QString& url, const QString& text)
{
    return QStringLiteral("<a href=\"%1\" style=\"color: #3B82F6;\">%2</a>")
        .arg(url.toHtmlEscaped(), text.toHtmlEscaped());
}

// With rich set, the text is read as HTML and a clicked link opens in the system's handler. The
// text is not escaped here, so the caller must pass ready markup, as link() returns.
QLabel* hint(const QString& text, const QString& tooltip = QString(), bool rich = false)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    set_widget_style(label, STYLE_HINT);
    if (!tooltip.isEmpty())
        label->setToolTip(tooltip);
    if (rich) {
        label->setTextFormat(Qt::RichText);
        label->setOpenExternalLinks(true);
    }
    return label;
}

QLabel* plain_label(const QString& text)
{
    auto* label = new QLabel(text);
    set_widget_style(label, STYLE_LABEL);
    return label;
}

// A titled box together with the layout its rows go into. The layout belongs to the box; the box
// has no parent until the caller adds it to a page or panel layout, which every make_group()
// caller has to do.
struct Group
{
    QGroupBox* box = nullptr;
    QVBoxLayout* layout = nullptr;
};

Group make_group(const QString& title)
{
    Group g;
    g.box = prep_groupbox(new QGroupBox(title));
    g.layout = new QVBoxLayout(g.box);
    g.layout->setContentsMargins(
        GROUP_MARGIN_LEFT, GROUP_MARGIN_TOP, GROUP_MARGIN_RIGHT, GROUP_MARGIN_BOTTOM);
    g.layout->setSpacing(GROUP_SPACING);
    return g;
}

// Returns a panel that can be shown or hidden as a whole. Its vertical layout is installed here,
// and callers reach it through layout().
QWidget* make_panel(const QString& name)
{
    auto* panel = new QWidget;
    panel->setObjectName(name);
    // Lets a plain QWidget paint the background given by its style sheet.
    panel->setAttribute(Qt::WA_StyledBackground, true);
    // The name doubles as the selector, which keeps the background to this panel instead of
    // passing it on to its children. It must therefore be usable as a style-sheet id, without
    // spaces.
    set_widget_style(panel, QStringLiteral("#%1 { background: #F3F1ED; }").arg(name));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(SPACING_BLOCK);
    return panel;
}

// Leaves the button unchecked and outside any group; the caller adds it to the QButtonGroup that
// makes the choice exclusive.
QRadioButton* radio(
    const QString& name, const QString& text, const QString& style, const QString& tooltip = {})
{
    auto* r = new QRadioButton(text);
    r->setObjectName(name);
    set_widget_style(r, style);
    if (!tooltip.isEmpty())
        r->setToolTip(tooltip);
    return r;
}

// Password mode masks the characters on screen, while text() still returns them as typed.
QLineEdit* secret_entry(const QString& name, const QString& placeholder, const QString& tooltip)
{
    auto* e = new QLineEdit;
    e->setObjectName(name);
    e->setEchoMode(QLineEdit::Password);
    e->setPlaceholderText(placeholder);
    e->setToolTip(tooltip);
    set_widget_style(e, STYLE_LINEEDIT);
    return e;
}

// No click handler is attached here. For the sign-in buttons the object name is the link: build()
// looks them up by it and passes them to SignInPanels, so a name changed here must change there as
// well.
QPushButton* button(const QString& name, const QString& text, const QString& style, const QString& tooltip)
{
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    set_widget_style(b, style);
    b->setToolTip(tooltip);
    return b;
}

// Starts empty and is found again by its object name in build(), in the same way as the sign-in
// buttons.
QLabel* status_line(const QString& name)
{
    auto* l = new QLabel;
    l->setObjectName(name);
    l->setWordWrap(true);
    set_widget_style(l, STYLE_HINT);
    return l;
}

}

// Creates no widgets; the member pointers to them are filled in by build().
DataSourceTab::DataSourceTab(SettingsWindow& window)
    : SettingsTab(window)
{
}

DataSourceTab::~DataSourceTab() = default;

// Builds the page from top to bottom, then connects it in a fixed order: find the sign-in widgets,
// bind the rows, load the configuration, create the sign-in panels, refresh the status labels. The
// later steps work on widgets and maps that the build_ methods have filled, so none of them can
// move ahead of those calls.
QWidget* DataSourceTab::build()
{
    TabShell shell = make_settings_tab_shell();
    shell.layout->setSpacing(SPACING_BLOCK);
    // Has to exist before build_aux_panels(), which calls it to wire the exclusions.
    m_exclusions = new SwitchExclusionBoxes(shell.body);
    build_provider_group(shell.layout);
    build_vedad_panel(shell.layout);
    build_nerith_panel(shell.layout);
    build_aux_panels(shell.layout);
    build_always_on_groups(shell.layout);
    shell.layout->addStretch();
    build_button_row(shell.layout);
    shell.scroll->setWidget(shell.body);
    m_page = shell.scroll;

    // The entries come from members, the buttons and status lines from a search by name.
    // findChild() looks through nested children, and by now the groups have been laid out below
    // the body, so the search reaches them. A misspelt name would give a null pointer here and no
    // compile error.
    SignInWidgets w;
    w.eqsc_entry = m_eqsc_entry;
    w.eqsc_button = shell.body->findChild<QPushButton*>(QStringLiteral("eqsc_auth_btn"));
    w.eqsc_status = shell.body->findChild<QLabel*>(QStringLiteral("eqsc_auth_status_label"));
    w.nerith_entry = m_nerith_entry;
    w.nerith_button = shell.body->findChild<QPushButton*>(QStringLiteral("nerith_auth_btn"));
    w.nerith_clear_button = shell.body->findChild<QPushButton*>(QStringLiteral("nerith_clear_token_btn"));
    w.nerith_status = shell.body->findChild<QLabel*>(QStringLiteral("nerith_auth_status_label"));
    w.vedad_entry = m_vedad_token_entry;
    w.vedad_button = shell.body->findChild<QPushButton*>(QStringLiteral("vedad_login_btn"));
    w.vedad_status = shell.body->findChild<QLabel*>(QStringLiteral("vedad_login_status"));
    bind_rows();
    // Entries first from the configuration, so the lines start from them.
    load_from_config(window().config());
    m_sign_in = new SignInPanels(window(), w);
    // Set once the rows are bound, the values loaded and the sign-in panels created; the status
    // labels are refreshed after it.
    m_built = true;
    update_parse_status_labels();
    return shell.scroll;
}

// Offers the choice between the two main providers, with neither checked at this point. The group
// ids are 0 for vedad and 1 for nerith.
void DataSourceTab::build_provider_group(QVBoxLayout* layout)
{
    Group g = make_group(QStringLiteral("主数据源"));
    auto* row = new QHBoxLayout;
    row->setSpacing(24);
    m_provider_vedad
        = radio(QStringLiteral("radio_provider_vedad"), QStringLiteral("DuDav"), STYLE_PROVIDER_RADIO);
    m_provider_nerith = radio(
        QStringLiteral("radio_provider_nerith"), QStringLiteral("Nerith Project"), STYLE_PROVIDER_RADIO);
    auto* group = new QButtonGroup(g.box);
    group->setExclusive(true);
    group->addButton(m_provider_vedad, 0);
    group->addButton(m_provider_nerith, 1);
    row->addWidget(m_provider_vedad);
    row->addWidget(m_provider_nerith);
    row->addStretch();
    g.layout->addLayout(row);
    g.layout->addWidget(hint(QStringLiteral("二者择一；选中并保存后启用该主源连接，并清空缓冲重连。"),
        QStringLiteral("保存后仅连接当前主提供者。Krel / Wolfx / EQSC / P2PQuake / PancakesAPI 为辅助源；"
                       "可用总开关整体启停（Krel 独立于总开关）。")));
    layout->addWidget(g.box);
    // A change of provider toggles both buttons, so the update may run twice. That does no harm,
    // because it reads the current state of both each time. The box as context object ends the
    // connection when the box is destroyed.
    QObject::connect(m_provider_vedad, &QRadioButton::toggled, g.box, [this] { update_panels_visible(); });
    QObject::connect(m_provider_nerith, &QRadioButton::toggled, g.box, [this] { update_panels_visible(); });
}

// Holds the host choice, the token entry with its login button, and the two columns of source
// switches. The whole panel is shown while its provider is checked.
void DataSourceTab::build_vedad_panel(QVBoxLayout* layout)
{
    m_panel_vedad = make_panel(QStringLiteral("ds_panel_vedad"));
    Group g = make_group(QStringLiteral("DuDav"));
    // The redirect path is already percent-encoded. It passes through link() and the hint below,
    // whose two-argument arg() calls leave its "%2" alone.
    const QString profile = zivor_issuer() + QStringLiteral("/login?redirect=%2Fprofile");
    g.layout->addWidget(hint(QStringLiteral("需 ZIvor 令牌。推荐「统一登录」，或%1复制 %2 令牌。")
                                 .arg(link(profile, QStringLiteral("个人中心")), kVedadTokenPrefix),
        QString(), true));
    g.layout->addWidget(hint(QStringLiteral("填写令牌后保存生效；子源由下方勾选控制。"),
        QStringLiteral("主数据源选中 DuDav 并保存后建连；建连后 5 秒内以纯文本发送令牌。JMA "
                       "预警/情报请用下方 P2PQuake。")));

    auto* hosts = new QHBoxLayout;
    hosts->setSpacing(16);
    hosts->addWidget(plain_label(QStringLiteral("API 主机：")));
    m_vedad_host_primary
        = radio(QStringLiteral("radio_vedad_host_primary"), QStringLiteral("国内站（推荐）"), STYLE_RADIO,
            VEDAD_HOST_PRIMARY.get() + QStringLiteral("：默认国内；/ws/all 含 CEA / CEA-PR，无二次鉴权"));
    m_vedad_host_backup = radio(QStringLiteral("radio_vedad_host_backup"), QStringLiteral("国外站"),
        STYLE_RADIO, VEDAD_HOST_BACKUP.get() + QStringLiteral("：国外备用；/ws/all 同样含 CEA / CEA-PR"));
    // A QButtonGroup is exclusive by default, so one host at a time can be checked: id 0 is the
    // primary, id 1 the backup.
    auto* host_group = new QButtonGroup(g.box);
    host_group->addButton(m_vedad_host_primary, 0);
    host_group->addButton(m_vedad_host_backup, 1);
    hosts->addWidget(m_vedad_host_primary);
    hosts->addWidget(m_vedad_host_backup);
    hosts->addStretch();
    g.layout->addLayout(hosts);

    g.layout->addWidget(plain_label(QStringLiteral("DuDav 令牌：")));
    m_vedad_token_entry = secret_entry(QStringLiteral("vedad_token_entry"),
        QStringLiteral("%1 开头的令牌").arg(kVedadTokenPrefix),
        QStringLiteral("建连后以纯文本首帧发送；5 秒内未发送则断开；鉴权失败关闭码 4401"));
    g.layout->addWidget(m_vedad_token_entry);
    auto* login = new QHBoxLayout;
    login->setSpacing(8);
    login->addWidget(
        button(QStringLiteral("vedad_login_btn"), QStringLiteral("DuDav 统一登录"), STYLE_SECONDARY_BTN,
            QStringLiteral("打开浏览器完成 ZIvor 登录，自动写入本应用专用 %1 令牌。开发者后台须登记回调：%2")
                .arg(kVedadTokenPrefix, ZIVOR_REDIRECT_URI)));
    // The stretch of 1 gives the status text the width left over by the button, so longer messages
    // have room before they wrap.
    login->addWidget(status_line(QStringLiteral("vedad_login_status")), 1);
    g.layout->addLayout(login);
    g.layout->addWidget(hint(
        QStringLiteral("CEA / CEA-PR 已随 /ws/all 推送，无需二次 App 鉴权；主机默认国内站，国外站为辅。")));

    const auto& rows = vedad_switch_rows();
    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    // Indexes 0 to 27 fill the left column and the rest go right. Both columns file their boxes in
    // the same maps, so the split affects nothing but the layout.
    for (int i = 0; i < rows.size(); ++i)
        add_switch_row(
            i < vedad_left_column_rows() ? left : right, rows[i], TOOLTIP_PARSED_INITIAL_ALL, false);
    // The columns differ in length, 28 rows against 32. The stretch takes up the spare height of
    // the shorter one, which keeps its rows packed at the top and level with the other column.
    left->addStretch();
    right->addStretch();
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    g.layout->addLayout(columns);
    m_panel_vedad->layout()->addWidget(g.box);
    layout->addWidget(m_panel_vedad);
}

// Holds the login key entry with its connect and clear buttons, the server choice and one switch
// per sub-source. The visible texts take their key prefixes from nerith_credentials, so they
// follow a change made there.
void DataSourceTab::build_nerith_panel(QVBoxLayout* layout)
{
    namespace nc = nerith_credentials;
    m_panel_nerith = make_panel(QStringLiteral("ds_panel_nerith"));
    Group g = make_group(QStringLiteral("Nerith Project"));
    const QString site = NERITH_AUTH_HOST_PRIMARY.get();
    // The four values go into one arg() call, so a percent sign inside a link is not mistaken for
    // a later marker. The inserted markup needs the rich flag at the end.
    g.layout->addWidget(hint(
        QStringLiteral(
            "公开 WebSocket 需鉴权。在 %1 用 QQ 邮箱申请，将邮件内 <b>%2</b> 登录密钥（约 5 分钟、用后作废）"
            "粘贴下方并点「连接」；软件换取 <b>%3</b> 长期 Token（约 180 "
            "天）并写入本地，之后建连自动用它换访问令牌。 文档：%4")
            .arg(link(QStringLiteral("https://%1").arg(site), site), nc::kLoginKeyPrefix, nc::kLongTermPrefix,
                link(QStringLiteral("https://%1/api/#auth").arg(site), QStringLiteral("连接鉴权"))),
        QString(), true));
    g.layout->addWidget(plain_label(QStringLiteral("Nerith 登录密钥（%1）：").arg(nc::kLoginKeyPrefix)));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_nerith_entry = secret_entry(QStringLiteral("nerith_login_token_entry"),
        QStringLiteral("粘贴邮件内 %1… 后点连接（用后作废）").arg(nc::kLoginKeyPrefix),
        QStringLiteral("仅填邮件登录密钥 %1；点「连接」后换取 %2 并本地保存约 180 天，无需每次收邮件")
            .arg(nc::kLoginKeyPrefix, nc::kLongTermPrefix));
    row->addWidget(m_nerith_entry, 1);
    row->addWidget(button(QStringLiteral("nerith_auth_btn"), QStringLiteral("连接"), STYLE_SECONDARY_BTN,
        QStringLiteral("用 %1 换取并保存 180 天长期 Token；已保存时可点此验证").arg(nc::kLoginKeyPrefix)));
    row->addWidget(
        button(QStringLiteral("nerith_clear_token_btn"), QStringLiteral("清除"), STYLE_SECONDARY_BTN,
            QStringLiteral("清除本地保存的长期 Token，需重新用邮件 %1 换票").arg(nc::kLoginKeyPrefix)));
    g.layout->addLayout(row);
    g.layout->addWidget(status_line(QStringLiteral("nerith_auth_status_label")));

    g.layout->addWidget(plain_label(QStringLiteral("服务器选择：")));
    auto* servers = new QHBoxLayout;
    m_nerith_ep_auto
        = radio(QStringLiteral("radio_nerith_ep_auto"), QStringLiteral("自动切换"), source_radio_style(),
            QStringLiteral("优先 %1；连续失败后切到 %2")
                .arg(NERITH_API_HOST_PRIMARY.get(), NERITH_API_HOST_BACKUP.get()));
    m_nerith_ep_primary = radio(QStringLiteral("radio_nerith_ep_primary"), QStringLiteral("主服务器"),
        source_radio_style(), NERITH_API_HOST_PRIMARY.get());
    m_nerith_ep_backup = radio(QStringLiteral("radio_nerith_ep_backup"), QStringLiteral("备服务器"),
        source_radio_style(), NERITH_API_HOST_BACKUP.get());
    auto* ep_group = new QButtonGroup(g.box);
    int id = 0;
    // Numbers the buttons in list order: 0 for automatic, 1 for the primary, 2 for the backup.
    // Reordering the list changes both the ids and the order on screen.
    for (QRadioButton* r : { m_nerith_ep_auto, m_nerith_ep_primary, m_nerith_ep_backup }) {
        ep_group->addButton(r, id++);
        servers->addWidget(r);
    }
    servers->addStretch();
    g.layout->addLayout(servers);
    // The rows are returned by value; the loop keeps that temporary list alive until it ends, so
    // the reference to a row stays valid.
    for (const SwitchRow& r : nerith_switch_rows())
        add_switch_row(g.layout, r, TOOLTIP_PARSED, false);
    m_panel_nerith->layout()->addWidget(g.box);
    layout->addWidget(m_panel_nerith);
}

// Creates a switch for a whole connection or section. Unlike the row helpers it files the box in
// none of the maps, so the caller has to keep the returned pointer in a member.
QCheckBox* DataSourceTab::master_box(const QString& object_name, const QString& text, const QString& tooltip)
{
    auto* box = new QCheckBox(text);
    box->setObjectName(object_name);
    set_widget_style(box, STYLE_CHECKBOX_SOURCE);
    if (!tooltip.isEmpty())
        box->setToolTip(tooltip);
    return box;
}

// Builds the auxiliary sources inside one container, so a single switch can hide them together.
// The group with that switch goes straight into the page layout; inside the container it would
// vanish when turned off and could not be turned on again.
void DataSourceTab::build_aux_panels(QVBoxLayout* layout)
{
    Group master = make_group(QStringLiteral("辅助数据源"));
    m_aux_master = master_box(QStringLiteral("aux_sources_master_cb"), QStringLiteral("启用辅助数据源"),
        QStringLiteral("关闭后隐藏下方辅助源分区，并停止连接 Wolfx、EQSC、P2PQuake、PancakesAPI。"));
    master.layout->addWidget(m_aux_master);
    master.layout->addWidget(hint(
        QStringLiteral("含 Wolfx、EQSC、P2PQuake、PancakesAPI；开启后各辅助源全部展示，可与任一主源并存。")));
    layout->addWidget(master.box);
    QObject::connect(m_aux_master, &QCheckBox::toggled, master.box, [this] { update_panels_visible(); });

    m_aux_container = make_panel(QStringLiteral("aux_panels_container"));
    // The cast relies on make_panel() having installed a QVBoxLayout.
    auto* aux = static_cast<QVBoxLayout*>(m_aux_container->layout());

    Group wolfx = make_group(QStringLiteral("Wolfx"));
    wolfx.layout->addWidget(hint(QStringLiteral("预警与列表经 all_eew；台湾走独立通道。"),
        QStringLiteral("中国地震台网/JMA 地震情報经 all_eew 推送，需同时勾选对应项。")));
    m_wolfx_connect = master_box(QStringLiteral("wolfx_all_connect_cb"), QStringLiteral("Wolfx"), QString());
    wolfx.layout->addWidget(m_wolfx_connect);
    for (const SwitchRow& r : wolfx_switch_rows())
        add_switch_row(wolfx.layout, r, TOOLTIP_PARSED_INITIAL_ALL, false);
    // Without a status key the row is just a box, filed under its URL and given no status label.
    add_source_checkbox(wolfx.layout, WOLFX_CWA_EEW_URL, QStringLiteral("台湾中央气象署"));
    // Shared by the two list sources below. Their "on" text is the parsed wording, so these rows
    // do not refresh their status when the box is toggled.
    const StatusTexts parsed_a { QStringLiteral("已解析"), QStringLiteral("未解析"),
        TOOLTIP_PARSED_INITIAL_ALL };
    add_source_checkbox(wolfx.layout, WOLFX_CENC_EQLIST_URL, QStringLiteral("中国地震台网地震信息"),
        WOLFX_CENC_EQLIST_URL, parsed_a);
    add_source_checkbox(
        wolfx.layout, WOLFX_JMA_EQLIST_URL, QStringLiteral("JMA 地震情報"), WOLFX_JMA_EQLIST_URL, parsed_a);
    aux->addWidget(wolfx.box);

    Group eqsc = make_group(QStringLiteral("EQSC"));
    const QString key_page = EQSC_BASE_URL.get() + QStringLiteral("/auth");
    eqsc.layout->addWidget(
        hint(QStringLiteral(
                 "HTTP 轮询（官方称 WebSocket 不稳定故不用）。登录密钥在 %1 申请；软件自动换取 AccessToken。")
                 .arg(link(key_page, EQSC_HOST.get() + QStringLiteral("/auth"))),
            QString(), true));
    eqsc.layout->addWidget(plain_label(QStringLiteral("EQSC 登录密钥：")));
    auto* eqsc_row = new QHBoxLayout;
    eqsc_row->setSpacing(8);
    m_eqsc_entry = secret_entry(QStringLiteral("eqsc_login_token_entry"),
        QStringLiteral("在 %1 申请的登录密钥").arg(key_page),
        QStringLiteral("仅填写登录密钥；软件内部自动换取 AccessToken 用于 HTTP 鉴权。"));
    eqsc_row->addWidget(m_eqsc_entry, 1);
    eqsc_row->addWidget(button(QStringLiteral("eqsc_auth_btn"), QStringLiteral("连接"),
        STYLE_COMPACT_ACCENT_BTN, QStringLiteral("测试登录密钥并换取 AccessToken")));
    eqsc.layout->addLayout(eqsc_row);
    eqsc.layout->addWidget(status_line(QStringLiteral("eqsc_auth_status_label")));
    // The "on" text given here makes add_source_checkbox() refresh the status labels as soon as
    // this box is toggled.
    add_source_checkbox(eqsc.layout, EQSC_HTTP_MASTER, QStringLiteral("EQSC HTTP 轮询"), EQSC_HTTP_MASTER,
        { QStringLiteral("已启用"), QStringLiteral("未启用"),
            QStringLiteral("启用状态：已启用 / 未启用（勾选后按下方子项 HTTP 轮询）") });
    // The fixed status column gives these labels one width, so they line up beneath each other.
    for (const SwitchRow& r : eqsc_switch_rows())
        add_switch_row(eqsc.layout, r, TOOLTIP_PARSED_INITIAL, true);
    // Copies the named rows into the plain pairs that add_poll_grid() takes: the URL as key first,
    // the caption second.
    QVector<QPair<QString, QString>> eqsc_polls;
    for (const PollRow& r : eqsc_poll_rows())
        eqsc_polls.push_back({ r.url, r.label });
    add_poll_grid(eqsc.layout, eqsc_polls);
    aux->addWidget(eqsc.box);

    Group p2p = make_group(QStringLiteral("P2PQuake"));
    p2p.layout->addWidget(hint(QStringLiteral("勾选后连接；启动时 HTTP 补拉，之后靠 WSS。"),
        QStringLiteral("下方两项决定地震情報 / 津波予報是否参与解析。")));
    m_p2pquake_connect = master_box(QStringLiteral("p2pquake_connect_cb"), QStringLiteral("P2PQuake"),
        QStringLiteral("启动 HTTP 补拉 + WebSocket"));
    p2p.layout->addWidget(m_p2pquake_connect);
    for (const SwitchRow& r : p2pquake_switch_rows())
        add_switch_row(p2p.layout, r, TOOLTIP_PARSED_INITIAL_ALL, true);
    aux->addWidget(p2p.box);

    Group oq = make_group(QStringLiteral("PancakesAPI"));
    // arg() fills the lowest-numbered marker, here %1, and leaves the encoded part of the path
    // alone although "%81" and "%90" also look like markers. A second arg() call would damage it,
    // starting with the "%9" of "%9A".
    const QString wiki
        = QStringLiteral("https://%1/wiki/PancakesAPI/%E8%81%9A%E5%90%88").arg(OPENQUAKE_HOST.get());
    oq.layout->addWidget(
        hint(QStringLiteral(
                 "经 %1 /api/v1/alert/ws/all 聚合推送：GlobalQuake、NMEFC 海啸/海浪/风暴潮、CMA 气象预警。")
                 .arg(link(wiki, QStringLiteral("PancakesAPI"))),
            QString(), true));
    m_openquake_connect = master_box(QStringLiteral("openquake_connect_cb"), QStringLiteral("PancakesAPI"),
        QStringLiteral("连接 %1").arg(OPENQUAKE_WS_ALL_URL.get()));
    oq.layout->addWidget(m_openquake_connect);
    const auto& oq_rows = openquake_switch_rows();
    // The first row stands apart from the loop below so that its magnitude threshold can follow
    // directly; the loop then continues at index 1.
    add_switch_row(oq.layout, oq_rows.first(), TOOLTIP_PARSED_EXPIRED, true);
    auto* gq = new QHBoxLayout;
    // The left indent of 24 pixels shows that the threshold belongs to the switch above it.
    gq->setContentsMargins(24, 0, 0, 0);
    gq->addWidget(plain_label(QStringLiteral("GQ 震级阈值：")));
    m_gq_spin = new QDoubleSpinBox;
    m_gq_spin->setObjectName(QStringLiteral("openquake_gq_min_magnitude_spin"));
    // Runs from 0.0 to 10.0 in steps of 0.1. Zero is a valid entry and means no limit, as the hint
    // beside it says.
    m_gq_spin->setRange(0.0, 10.0);
    m_gq_spin->setSingleStep(0.1);
    m_gq_spin->setDecimals(1);
    m_gq_spin->setToolTip(QStringLiteral(
        "仅作用于 GlobalQuake 地震预警；0 表示不限制。与「显示」页全局速报震级过滤相互独立。"));
    set_widget_style(m_gq_spin, STYLE_SPINBOX);
    gq->addWidget(m_gq_spin);
    gq->addWidget(hint(QStringLiteral("（0=不限制）")));
    gq->addStretch();
    oq.layout->addLayout(gq);
    for (int i = 1; i < oq_rows.size(); ++i)
        add_switch_row(oq.layout, oq_rows[i], TOOLTIP_PARSED_EXPIRED, true);
    aux->addWidget(oq.box);
    layout->addWidget(m_aux_container);

    // Runs last because the exclusions are wired between boxes found in the map, which by now
    // holds those of both main panels and of the auxiliary groups. The rows added later by
    // build_always_on_groups() are not in it yet, so a switch that is to take part has to be
    // created before this point.
    m_exclusions->wire_weather_source_mutex(m_parse_boxes);
    m_exclusions->wire_jma_report_mutex(m_parse_boxes);
}

// Adds its groups directly to the page layout, outside the provider panels and the auxiliary
// container, so update_panels_visible() does not hide them.
void DataSourceTab::build_always_on_groups(QVBoxLayout* layout)
{
    Group cenc = make_group(QStringLiteral("CENC 烈度速报"));
    cenc.layout->addWidget(hint(QStringLiteral("经 Nowquake 接入 CENC 烈度速报。"),
        QStringLiteral("WebSocket 推送；建连时 HTTP 拉取最新一条。数据仅供参考。")));
    add_source_checkbox(cenc.layout, NOWQUAKE_CENCINT_WSS_URL, QStringLiteral("CENC 烈度速报（Nowquake）"),
        NOWQUAKE_CENCINT_WSS_URL,
        { QStringLiteral("已启用"), QStringLiteral("未启用"), QStringLiteral("连接状态：已启用 / 未启用") });
    layout->addWidget(cenc.box);

    Group krel = make_group(QStringLiteral("Krel"));
    auto* krel_hint
        = hint(QStringLiteral("独立地震信息源。文档：%1").arg(link(KREL_DOCS_URL, KREL_API_DOMAIN)),
            QStringLiteral("连接 %1，与主数据源无关。").arg(KREL_ALL_URL.get()), true);
    krel.layout->addWidget(krel_hint);
    m_krel_connect
        = master_box(QStringLiteral("krel_connect_cb"), QStringLiteral("启用 Krel 连接"), QString());
    krel.layout->addWidget(m_krel_connect);
    // These rows ask for no status label, which is why the tooltip is empty: it would not be used.
    for (const SwitchRow& r : krel_switch_rows())
        add_switch_row(krel.layout, r, QString(), false, false);
    layout->addWidget(krel.box);

    Group typhoon = make_group(QStringLiteral("台风实时与历史数据"));
    typhoon.layout->addWidget(
        hint(QStringLiteral("经 %1 轮询台风实况（全局可用，无需令牌）。")
                 .arg(link(QStringLiteral("https://%1/get/#get-typhoon").arg(NERITH_AUTH_HOST_PRIMARY.get()),
                     QStringLiteral("Nerith Project GET"))),
            QStringLiteral("与主数据源提供者无关。"), true));
    // The same URL is the key of the box, of its status label and, through the grid below, of its
    // interval field. Each lives in its own map, so the entries do not collide.
    add_source_checkbox(typhoon.layout, NERITH_TYPHOON_HTTP, QStringLiteral("Nerith Project 台风实况"),
        NERITH_TYPHOON_HTTP, { QStringLiteral("已解析"), QStringLiteral("未解析"), TOOLTIP_PARSED });
    add_poll_grid(typhoon.layout, { { NERITH_TYPHOON_HTTP, QStringLiteral("Nerith Project 台风实况") } });
    layout->addWidget(typhoon.box);
}

// The stretches at both ends centre the two buttons. The click handlers use the button as context
// object, so they are disconnected when it is destroyed.
void DataSourceTab::build_button_row(QVBoxLayout* layout)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 10, 0, 0);
    row->addStretch();
    m_select_all_btn = new QPushButton(QStringLiteral("全选"));
    m_select_all_btn->setObjectName(QStringLiteral("select_all_btn"));
    m_select_all_btn->setMinimumSize(100, 35);
    set_widget_style(m_select_all_btn, STYLE_SELECT_ALL_BTN);
    QObject::connect(
        m_select_all_btn, &QPushButton::clicked, m_select_all_btn, [this] { toggle_select_all(); });
    row->addWidget(m_select_all_btn);
    row->addSpacing(10);
    auto* save = new QPushButton(QStringLiteral("保存"));
    save->setObjectName(QStringLiteral("data_source_save_btn"));
    save->setMinimumSize(120, 35);
    set_widget_style(save, STYLE_SAVE_BTN);
    QObject::connect(save, &QPushButton::clicked, save, [this] { save_data_source_settings(); });
    row->addWidget(save);
    row->addStretch();
    layout->addLayout(row);
}

// Creates the box of one switch and files it under the row's name. With a status it also files the
// label and its texts under that name, which lets a later update find the label and choose its
// wording. The row's default is not applied: the box starts unchecked.
QCheckBox* DataSourceTab::add_switch_row(QVBoxLayout* group, const SwitchRow& r, const QString& tooltip,
    bool fixed_status_column, bool with_status)
{
    auto* box = new QCheckBox(r.label);
    box->setObjectName(r.name + QStringLiteral("_cb"));
    set_widget_style(box, STYLE_CHECKBOX_SOURCE);
    // The name is the key, so a second row with the same name would replace this entry while both
    // boxes stayed on the page.
    m_parse_boxes.insert(r.name, box);
    if (!with_status) {
        group->addWidget(box);
        return box;
    }
    auto* row = new QHBoxLayout;
    if (fixed_status_column)
        row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(box);
    row->addStretch();
    auto* status = new QLabel(QStringLiteral("未解析"));
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status->setToolTip(tooltip);
    set_widget_style(status, STYLE_STATUS_NEUTRAL);
    // A fixed 88 pixels gives the labels the same left and right edges, whichever of the two texts
    // they show.
    if (fixed_status_column)
        status->setFixedWidth(88);
    row->addWidget(status);
    group->addLayout(row);
    m_status_labels.insert(r.name, status);
    m_status_texts.insert(r.name, { QStringLiteral("已解析"), QStringLiteral("未解析"), tooltip });
    return box;
}

// The counterpart of add_switch_row() for sources known by URL: the box is filed under the URL,
// the label and texts under status_key, which the callers here set to that same URL. An empty key
// means a box without status. The texts also decide behaviour, since the "已启用" wording is what
// connects the box to a status refresh.
QCheckBox* DataSourceTab::add_source_checkbox(QVBoxLayout* group, const QString& url, const QString& label,
    const QString& status_key, const StatusTexts& texts)
{
    auto* box = new QCheckBox(label);
    set_widget_style(box, STYLE_CHECKBOX_SOURCE);
    m_source_vars.insert(url, box);
    if (status_key.isEmpty()) {
        group->addWidget(box);
        return box;
    }
    auto* row = new QHBoxLayout;
    row->addWidget(box);
    row->addStretch();
    // Starts with the "off" text, matching the new box, which is unchecked.
    auto* status = new QLabel(texts.off);
    status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status->setToolTip(texts.tooltip);
    set_widget_style(status, STYLE_STATUS_NEUTRAL);
    row->addWidget(status);
    group->addLayout(row);
    m_status_labels.insert(status_key, status);
    m_status_texts.insert(status_key, texts);
    // The three enable-state rows follow their box at once.
    if (texts.on == QStringLiteral("已启用"))
        QObject::connect(box, &QCheckBox::toggled, box, [this] { update_parse_status_labels(); });
    return box;
}

// Lays out one interval field per source in a grid with a header, and files each field under its
// source URL. An empty list adds nothing, not even the header.
void DataSourceTab::add_poll_grid(QVBoxLayout* group, const QVector<QPair<QString, QString>>& rows)
{
    if (rows.isEmpty())
        return;
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 4, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    QFont font;
    font.setPixelSize(16);
    const QFontMetrics metrics(font);
    int name_width = 0;
    // The widest caption sets the width of the name column, with 12 pixels to spare: captions of
    // 40, 64 and 80 pixels give a minimum of 92.
    for (const auto& r : rows)
        name_width = std::max(name_width, metrics.horizontalAdvance(r.second));
    name_width += 12;
    const QString header_style = QStringLiteral("font-size: 14px; color: #666666; font-weight: bold;");
    int col = 0;
    for (const QString& text : { QStringLiteral("数据源"), QStringLiteral("Get 间隔") }) {
        auto* h = new QLabel(text);
        set_widget_style(h, header_style);
        grid->addWidget(h, 0, col++, Qt::AlignLeft | Qt::AlignVCenter);
    }
    for (int i = 0; i < rows.size(); ++i) {
        auto* name = plain_label(rows[i].second);
        name->setMinimumWidth(name_width);
        // Row 0 holds the header, so source i goes into row i + 1.
        grid->addWidget(name, i + 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
        auto* spin = new QSpinBox;
        // The lower bound of 1 keeps a zero or negative interval from being entered.
        spin->setRange(1, std::numeric_limits<int>::max());
        spin->setSuffix(QStringLiteral(" 秒"));
        spin->setToolTip(QStringLiteral("HTTP 数据源 Get 轮询间隔（秒）"));
        set_widget_style(spin, QStringLiteral("font-size: 14px; min-width: 90px;"));
        spin->setFixedWidth(110);
        m_poll_spins.insert(rows[i].first, spin);
        grid->addWidget(spin, i + 1, 1, Qt::AlignLeft | Qt::AlignVCenter);
    }
    // The empty third column takes up the spare width, so names and fields stay together on the
    // left.
    grid->setColumnStretch(2, 1);
    group->addLayout(grid);
}

// Sets the visibility of the three panels from the current state of the buttons. The null tests
// matter because the provider buttons are connected before the panels exist; a panel whose button
// is missing or unchecked is hidden. Hiding leaves the boxes inside with their values.
void DataSourceTab::update_panels_visible()
{
    if (m_panel_vedad)
        m_panel_vedad->setVisible(m_provider_vedad && m_provider_vedad->isChecked());
    if (m_panel_nerith)
        m_panel_nerith->setVisible(m_provider_nerith && m_provider_nerith->isChecked());
    if (m_aux_container)
        m_aux_container->setVisible(m_aux_master && m_aux_master->isChecked());
}

}
