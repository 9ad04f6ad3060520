/*
 * Creates styled Qt controls for settings pages and finds combo items by their data. The builders
 * pass no parent, so the caller takes ownership by placing the widget in a layout or giving it a
 * parent. Where a builder takes a name, it becomes the object name, by which the control can be
 * looked up. Nothing here reads or writes configuration.
 */
#include "gui/settings/tab_controls.h"

#include "gui/settings/settings_style.h"
#include "gui/settings/settings_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

namespace velmora::settings {

TabGroup make_tab_group(const QString& title)
{
    TabGroup g;
    g.box = prep_groupbox(new QGroupBox(title));
    // Passing the box as parent installs the grid as its layout and lets the box delete it.
    g.grid = new QGridLayout(g.box);
    g.grid->setContentsMargins(GROUP_MARGIN_LEFT, GROUP_MARGIN_TOP, GROUP_MARGIN_RIGHT, GROUP_MARGIN_BOTTOM);
    g.grid->setHorizontalSpacing(GROUP_SPACING);
    g.grid->setVerticalSpacing(GROUP_SPACING);
    return g;
}

QLabel* make_label(const QString& text, const QString& tooltip)
{
    auto* label = new QLabel(text);
    set_widget_style(label, STYLE_LABEL);
    if (!tooltip.isEmpty())
        label->setToolTip(tooltip);
    return label;
}

QLabel* make_hint(const QString& text, const QString& tooltip)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    set_widget_style(label, STYLE_HINT);
    if (!tooltip.isEmpty())
        label->setToolTip(tooltip);
    return label;
}

QSlider* make_value_slider(
    const QString& name, int low, int high, QLabel** value_label, const std::function<QString(int)>& format)
{
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(name);
    slider->setRange(low, high);
    set_widget_style(slider, STYLE_SLIDER);
    // The range must be set before this: a new slider stands at 0 and setRange moves it into
    // bounds, so a range of 5 to 20 gives the first text format(5). No signal is connected yet, so
    // this text has to be set here.
    auto* value = new QLabel(format(slider->value()));
    value->setObjectName(name + QStringLiteral("_value"));
    set_widget_style(value, STYLE_VALUE);
    // The label is the context object, so the connection ends with the label or the slider,
    // whichever goes first. `format` is captured by copy because the caller's function object may
    // be gone when the slider moves.
    QObject::connect(
        slider, &QSlider::valueChanged, value, [value, format](int v) { value->setText(format(v)); });
    *value_label = value;
    return slider;
}

QCheckBox* make_check(const QString& name, const QString& text, const QString& tooltip)
{
    auto* box = new QCheckBox(text);
    box->setObjectName(name);
    set_widget_style(box, STYLE_CHECKBOX);
    if (!tooltip.isEmpty())
        box->setToolTip(tooltip);
    return box;
}

QSpinBox* make_spin(const QString& name, int low, int high)
{
    auto* spin = new QSpinBox;
    spin->setObjectName(name);
    spin->setRange(low, high);
    set_widget_style(spin, STYLE_SPINBOX);
    return spin;
}

QDoubleSpinBox* make_real_spin(const QString& name, double low, double high, int decimals)
{
    auto* spin = new QDoubleSpinBox;
    spin->setObjectName(name);
    // Decimals come before the range because the spin box rounds its limits to the current
    // decimals. At the default of 2, a low limit of 0.001 would be stored as 0.00.
    spin->setDecimals(decimals);
    spin->setRange(low, high);
    set_widget_style(spin, STYLE_SPINBOX);
    return spin;
}

QComboBox* make_combo(const QString& name)
{
    auto* combo = new QComboBox;
    combo->setObjectName(name);
    set_widget_style(combo, STYLE_COMBOBOX);
    return combo;
}

QRadioButton* make_radio(const QString& name, const QString& text, const QString& tooltip)
{
    auto* radio = new QRadioButton(text);
    radio->setObjectName(name);
    set_widget_style(radio, STYLE_RADIO);
    if (!tooltip.isEmpty())
        radio->setToolTip(tooltip);
    return radio;
}

int combo_index_of_data(const QComboBox* combo, const QVariant& data)
{
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemData(i) == data)
            return i;
    }
    return -1;
}

bool select_combo_data(QComboBox* combo, const QVariant& data)
{
    const int index = combo_index_of_data(combo, data);
    // Stopping here keeps the selection; passing -1 to setCurrentIndex would clear it.
    if (index < 0)
        return false;
    combo->setCurrentIndex(index);
    return true;
}

} // namespace velmora::settings
