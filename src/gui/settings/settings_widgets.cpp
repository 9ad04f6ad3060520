/*
 * Fixes the geometry and look of the tab bar, scrolling pages, cards and save buttons.
 * make_settings_tab_shell creates an unparented scroll area and a prepared body; the tab fills the
 * body's layout and hands the body to the scroll area, and from then on resizeEvent holds it to
 * the viewport's width. Sheets go through set_widget_style and so may be deferred, while the
 * palettes are applied directly.
 */
#include "gui/settings/settings_widgets.h"

#include "gui/qt_light_theme.h"
#include "gui/settings/settings_style.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace velmora::settings {

QSize ContentWidthTabBar::tabSizeHint(int index) const
{
    const QSize standard = QTabBar::tabSizeHint(index);
    const QString title = tabText(index);
    const QFontMetrics metrics(font());
    const int advance = metrics.horizontalAdvance(title);
    // Room for the bold face of the selected tab.
    const int slack = std::max(2, int(title.toUcs4().size()));
    // A three-character title 42px wide gives 42 + 20 + 4 + 3 = 69; a one-character title 8px wide
    // gives 34 and is raised to 36.
    const int width = std::max(36, advance + PAD_H + GAP + slack);
    const int height = std::max({ metrics.height() + PAD_V, 32, standard.height() });
    return { width, height };
}

SettingsNotebook::SettingsNotebook(QWidget* parent)
    : QTabWidget(parent)
{
    auto* bar = new ContentWidthTabBar(this);
    bar->setExpanding(false);
    bar->setUsesScrollButtons(true);
    bar->setElideMode(Qt::ElideNone);
    // setTabBar has to come before the first tab is added.
    setTabBar(bar);
    setDocumentMode(true);
}

FittingScrollArea::FittingScrollArea(QWidget* parent)
    : QScrollArea(parent)
{
    setWidgetResizable(true);
    // With no horizontal bar, content wider than the viewport could not be reached, which is why
    // resizeEvent caps the body's width.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    set_widget_style(this, QStringLiteral("QScrollArea { background-color: #F3F1ED; border: none; }"));
    apply_light_palette(viewport(), COLOR_PAGE_BG, COLOR_TEXT);
    set_widget_style(viewport(), QStringLiteral("background-color: #F3F1ED;"));
}

QSize FittingScrollArea::sizeHint() const
{
    return { SETTINGS_DEFAULT_WIDTH - 48, 480 };
}

QSize FittingScrollArea::minimumSizeHint() const
{
    return { 280, 200 };
}

void FittingScrollArea::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    QWidget* body = widget();
    const int width = viewport()->width();
    // There is no body until setWidget, and a zero width would collapse it.
    if (body && width > 0) {
        body->setMaximumWidth(width);
        body->setMinimumWidth(0);
    }
}

void prepare_scroll_body(QWidget* body)
{
    body->setMinimumWidth(0);
    body->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    body->setObjectName(QStringLiteral("settingsScrollBody"));
    body->setAttribute(Qt::WA_StyledBackground, true);
    apply_light_palette(body, COLOR_PAGE_BG, COLOR_TEXT);
    // Selecting by object name keeps this background from spreading to the child widgets.
    set_widget_style(body, QStringLiteral("#settingsScrollBody { background-color: #F3F1ED; }"));
}

TabShell make_settings_tab_shell()
{
    TabShell shell;
    shell.scroll = new FittingScrollArea;
    shell.body = new QWidget;
    prepare_scroll_body(shell.body);
    shell.layout = new QVBoxLayout(shell.body);
    shell.layout->setContentsMargins(MARGIN_TAB, MARGIN_TAB, MARGIN_TAB, MARGIN_TAB);
    shell.layout->setSpacing(SPACING_TAB);
    return shell;
}

QGroupBox* prep_groupbox(QGroupBox* group)
{
    group->setAttribute(Qt::WA_StyledBackground, true);
    apply_light_palette(group, COLOR_CARD_BG, COLOR_TEXT);
    set_widget_style(group, STYLE_GROUPBOX);
    return group;
}

QWidget* prep_card_block(QWidget* block)
{
    // A block made here has no parent; the caller has to place it in a layout.
    if (!block)
        block = new QWidget;
    block->setAttribute(Qt::WA_StyledBackground, true);
    apply_light_palette(block, COLOR_CARD_BG, COLOR_TEXT);
    set_widget_style(block, STYLE_INNER_BLOCK);
    return block;
}

QPushButton* add_tab_save_row(QBoxLayout* layout, const std::function<void()>& on_save)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 6, 0, 0);
    auto* button = new QPushButton(QStringLiteral("保存"));
    button->setMinimumSize(120, 36);
    set_widget_style(button, STYLE_SAVE_BTN);
    // The callback is copied and lives as long as the connection, so what it captures must outlive
    // the button; it must not be empty, since calling an empty std::function throws.
    QObject::connect(button, &QPushButton::clicked, button, [on_save] { on_save(); });
    row->addStretch();
    row->addWidget(button);
    row->addStretch();
    layout->addLayout(row);
    return button;
}

} // namespace velmora::settings
