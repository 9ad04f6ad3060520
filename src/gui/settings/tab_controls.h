#pragma once

// Small builders the appearance and display pages share: a titled card
// with a grid, styled labels and hints, a slider with its value label, and
// the choice of a combo item by its data.

#include <QString>
#include <QVariant>

#include <functional>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QRadioButton;
class QSlider;
class QSpinBox;
class QWidget;

namespace velmora::settings {

struct TabGroup
{
    QGroupBox* box = nullptr;
    QGridLayout* grid = nullptr;
};
TabGroup make_tab_group(const QString& title);
QLabel* make_label(const QString& text, const QString& tooltip = {});
QLabel* make_hint(const QString& text, const QString& tooltip = {});
// Controls named after the configuration field they edit, in the page style.
QCheckBox* make_check(const QString& name, const QString& text, const QString& tooltip = {});
QSpinBox* make_spin(const QString& name, int low, int high);
QDoubleSpinBox* make_real_spin(const QString& name, double low, double high, int decimals);
QComboBox* make_combo(const QString& name);
QRadioButton* make_radio(const QString& name, const QString& text, const QString& tooltip = {});

// A horizontal slider whose label shows `format(value)`.
QSlider* make_value_slider(
    const QString& name, int low, int high, QLabel** value_label, const std::function<QString(int)>& format);

// Index of the first item whose data equals `data`, or -1.
int combo_index_of_data(const QComboBox* combo, const QVariant& data);
// Selects that item; false (selection unchanged) when there is none.
bool select_combo_data(QComboBox* combo, const QVariant& data);

} // namespace velmora::settings
