/*
 * Builds titled cards, labels and check boxes for settings pages and hands them over without a
 * parent. wrapped_hint adds wrapping to a styled_label, and indented puts a finished widget into a
 * holder with a left margin.
 */
#include "gui/settings/tab_parts.h"

#include "gui/settings/settings_style.h"
#include "gui/settings/settings_widgets.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velmora::settings {

QGroupBox* make_card(const QString& title, QVBoxLayout** layout, int spacing)
{
    auto* card = prep_groupbox(new QGroupBox(title));
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(GROUP_MARGIN_LEFT, GROUP_MARGIN_TOP, GROUP_MARGIN_RIGHT, GROUP_MARGIN_BOTTOM);
    v->setSpacing(spacing);
    *layout = v;
    return card;
}

QLabel* styled_label(const QString& text, const QString& style, const QString& tooltip)
{
    auto* label = new QLabel(text);
    set_widget_style(label, style);
    if (!tooltip.isEmpty())
        label->setToolTip(tooltip);
    return label;
}

QLabel* wrapped_hint(const QString& text, const QString& tooltip)
{
    QLabel* label = styled_label(text, STYLE_HINT, tooltip);
    label->setWordWrap(true);
    label->setMinimumWidth(0);
    // An Ignored horizontal policy makes the layout disregard the label's preferred width, so a
    // long text wraps within the width it gets.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QCheckBox* styled_check(const QString& text, const QString& style, const QString& tooltip)
{
    auto* box = new QCheckBox(text);
    set_widget_style(box, style);
    if (!tooltip.isEmpty())
        box->setToolTip(tooltip);
    return box;
}

QWidget* indented(QWidget* child, int indent)
{
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(indent, 0, 0, 0);
    // The layout moves `child` under `holder`, which then owns it, so callers must place the
    // returned holder and not the child.
    row->addWidget(child, 1);
    return holder;
}

} // namespace velmora::settings
