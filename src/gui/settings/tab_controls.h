#pragma once

// Small builders the appearance and display pages share: a titled card
// with a grid, styled labels and hints, a slider with its value label, and
// the choice of a combo item by its data.

#include <QString>
#include <QVariant>

#include <functional>

class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QSlider;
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

// A horizontal slider whose label shows `format(value)`.
QSlider* make_value_slider(
    const QString& name, int low, int high, QLabel** value_label, const std::function<QString(int)>& format);

// Index of the first item whose data equals `data`, or -1.
int combo_index_of_data(const QComboBox* combo, const QVariant& data);
// Selects that item; false (selection unchanged) when there is none.
bool select_combo_data(QComboBox* combo, const QVariant& data);

} // namespace velmora::settings
