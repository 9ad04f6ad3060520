/*
 * Builds a read-only page by appending blocks to one vertical layout from top to bottom: name and
 * version, declaration, bulleted sections, thanks and donation pictures. Small helpers create the
 * labels, separators and columns without a parent, and the layouts pass them to the widget that
 * owns the layout. The spacing is part of the order of calls, since each separator block also adds
 * the gaps around its line. The finished body goes into the scroll area, which is what build
 * returns.
 */
#include "gui/settings/about_tab.h"

#include "gui/settings/settings_style.h"
#include "gui/settings/settings_widgets.h"

#include "base/resource_path.h"
#include "config/catalogue.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace velmora {

using namespace settings;

namespace {

// The list is built on the first call and shared afterwards, so the reference stays valid until
// the program ends.
const QStringList& credited_sources()
{
    static const QStringList names { QStringLiteral("DuDav无界科技"), QStringLiteral("Nerith Project"),
        QStringLiteral("Wolfx Open API"), QStringLiteral("P2PQuake 地震情報"), QStringLiteral("EQSC"),
        QStringLiteral("Nowquake CENC 烈度速报"), QStringLiteral("PancakesAPI"),
        QStringLiteral("中国地震台网中心"), QStringLiteral("中国气象局"),
        QStringLiteral("国家海洋环境预报中心"), QStringLiteral("自然资源部海啸预警中心"),
        QStringLiteral("日本气象厅"), QStringLiteral("台湾中央气象署") };
    return names;
}

// The paddings come after the shared style, so they win over any padding set there.
QString item_style()
{
    return STYLE_ABOUT_ITEM + QStringLiteral(" padding-left: 10px; padding-bottom: 2px;");
}

// The visible line is the background colour of a frame at most 1 pixel high; the style sheet
// removes the border.
QFrame* separator()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setMaximumHeight(1);
    set_widget_style(line, QStringLiteral("background-color: #E5E2DC; border: none;"));
    return line;
}

// The Ignored horizontal policy with a minimum width of 0 lets the label shrink with the page and
// wrap. Without it a long text could force the page wider than its scroll area.
QLabel* wrapped(const QString& text, const QString& style)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setMinimumWidth(0);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    set_widget_style(label, style);
    return label;
}

QLabel* section_title(const QString& text)
{
    auto* label = new QLabel(text);
    set_widget_style(label, STYLE_SECTION_TITLE);
    return label;
}

// The caller chooses the gap above the line; the gap below is fixed at 4 pixels.
void add_separator_block(QVBoxLayout* layout, int before)
{
    layout->addSpacing(before);
    layout->addWidget(separator());
    layout->addSpacing(4);
}

void add_section(QVBoxLayout* layout, const QString& title, const QStringList& items)
{
    layout->addWidget(section_title(title));
    for (const QString& item : items)
        layout->addWidget(wrapped(QStringLiteral("• ") + item, item_style()));
    // The fixed 4 pixels below the line are taken off here, so the two gaps add up to
    // SPACING_BLOCK.
    add_separator_block(layout, SPACING_BLOCK - 4);
}

QWidget* donation_column(const QString& caption, const QString& file)
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    layout->addWidget(AboutTab::donation_picture(get_resource_path(file)), 0, Qt::AlignHCenter);
    auto* label = new QLabel(caption);
    label->setAlignment(Qt::AlignCenter);
    set_widget_style(label, STYLE_ABOUT_ITEM + QStringLiteral(" font-weight: bold;"));
    layout->addWidget(label, 0, Qt::AlignHCenter);
    return column;
}

}

// The field is 150 by 150 with or without a picture, so a missing file does not shift the row.
QLabel* AboutTab::donation_picture(const QString& path)
{
    auto* field = new QLabel;
    field->setFixedSize(150, 150);
    field->setAlignment(Qt::AlignCenter);
    QImageReader reader(path);
    const QImage image = reader.read();
    // The image is null both when the file is missing and when it cannot be decoded.
    if (image.isNull()) {
        field->setText(QStringLiteral("图片缺失"));
        set_widget_style(field,
            STYLE_ABOUT_ITEM
                + QStringLiteral(
                    " background-color: #F7F5F1; border: 1px dashed #E5E2DC; border-radius: 12px;"));
        return field;
    }
    // Fitting into 142 by 142 leaves at least 4 pixels on each side for the border and the rounded
    // corners. The proportions are kept: a picture of 300 by 600 becomes 71 by 142.
    field->setPixmap(
        QPixmap::fromImage(image.scaled(142, 142, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    set_widget_style(
        field, QStringLiteral("background-color: #FFFFFF; border: 1px solid #E5E2DC; border-radius: 12px;"));
    return field;
}

QWidget* AboutTab::build()
{
    TabShell shell = make_settings_tab_shell();
    QVBoxLayout* layout = shell.layout;
    layout->addSpacing(12);

    auto* name = new QLabel(QStringLiteral("岚汐"));
    set_widget_style(name,
        QStringLiteral("font-weight: bold; font-size: 22px; color: #1F2937; padding-bottom: 2px; "
                       "background: transparent;"));
    layout->addWidget(name);
    auto* version = new QLabel(QStringLiteral("版本 v%1").arg(APP_VERSION));
    set_widget_style(version,
        QStringLiteral("font-weight: bold; font-size: 14px; color: #3B82F6; padding-bottom: 6px; "
                       "background: transparent;"));
    layout->addWidget(version);
    add_separator_block(layout, 0);

    QLabel* declaration = wrapped(APP_DECLARATION_TEXT.join(QLatin1Char('\n')),
        QStringLiteral("color: #B22222; font-weight: bold; font-size: 14px; line-height: 1.55; "
                       "padding: 6px 0 2px 0; margin: 0; background: transparent;"));
    declaration->setObjectName(QStringLiteral("about_declaration"));
    declaration->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Lets the user select the text with the mouse and copy it.
    declaration->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(declaration);
    add_separator_block(layout, SPACING_BLOCK - 8);

    add_section(layout, QStringLiteral("数据源支持"), credited_sources());
    add_section(layout, QStringLiteral("开发者"), { QStringLiteral("岚汐项目组") });
    add_section(layout, QStringLiteral("用户交流群"), { QStringLiteral("暂未开放") });
    add_section(layout, QStringLiteral("源代码"), { QStringLiteral("随安装包一同提供") });

    layout->addWidget(section_title(QStringLiteral("特别致谢")));
    auto* thanks = new QWidget;
    // Asks Qt to paint the style sheet background on this plain container widget.
    thanks->setAttribute(Qt::WA_StyledBackground, true);
    set_widget_style(thanks,
        QStringLiteral(
            "QWidget { background-color: #F7F5F1; border: 1px solid #E5E2DC; border-radius: 12px; }"));
    auto* thanks_layout = new QVBoxLayout(thanks);
    thanks_layout->setContentsMargins(12, 10, 12, 10);
    thanks_layout->setSpacing(6);
    const QString thanks_style = STYLE_ABOUT_ITEM + QStringLiteral(" line-height: 1.4;");
    thanks_layout->addWidget(
        wrapped(QStringLiteral("感谢所有数据源提供方为地震监测事业做出的贡献。"), thanks_style));
    thanks_layout->addWidget(wrapped(QStringLiteral("感谢所有用户的支持与反馈。"), thanks_style));
    layout->addWidget(thanks);
    add_separator_block(layout, SPACING_BLOCK - 4);

    layout->addWidget(section_title(QStringLiteral("支持我们")));
    layout->addWidget(wrapped(QStringLiteral("欢迎扫码支持开发。"), item_style()));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(4, 8, 4, 4);
    row->setSpacing(16);
    row->addWidget(donation_column(QStringLiteral("支付宝"), QStringLiteral("logo/donate_alipay.png")));
    row->addWidget(donation_column(QStringLiteral("微信赞赏"), QStringLiteral("logo/donate_wechat.png")));
    // Takes the spare width, so both columns stay together on the left.
    row->addStretch();
    layout->addLayout(row);
    // Takes the spare height, so the blocks stay at the top when the page is taller than its
    // contents.
    layout->addStretch();
    // The scroll area takes ownership of the body, which is handed over after its layout has been
    // filled.
    shell.scroll->setWidget(shell.body);
    return shell.scroll;
}

} // namespace velmora
