#pragma once

// The one table that binds the settings window's controls to the
// configuration. Each row names a control (its object name is the
// configuration field it edits, "_cb" for check boxes), the tab it lives on,
// how the configuration's value is shown on the control and how the control's
// value goes back into the configuration. Reload, cancel and the tabs' saves
// all go through the rows, so a control can never be loaded one way and saved
// another. Every tab adds its rows while it builds; the table is a child of
// the window, found by table_of().

#include "config/config_state.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVector>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QRadioButton;
class QSlider;
class QSpinBox;

namespace velmora {

class Config;

namespace settings {

struct ControlBinding
{
    // Unique in the table. The control of a one-control row, and a first
    // control without a name of its own, are named after the row.
    QString name;
    // The settings file key it edits ("ALERT_CONFIG.tts_rate"), for logs and tests.
    QString key;
    // Tab index of the settings window.
    int tab = -1;
    QPointer<QWidget> widget;
    // The other controls of a row that stands for several (a radio group, a
    // box with the spin box it switches); `widget` is always the first.
    QVector<QPointer<QWidget>> others;
    // The stored value as the control shows it.
    std::function<QVariant(const ConfigState&)> from_config;
    // The control's value written into the configuration.
    std::function<void(ConfigState&, const QVariant&)> to_config;
    std::function<QVariant()> control_value;
    // Sets the control the way a user would, change signals included, unless
    // `quiet` (then with its signals blocked, so no dialog answers a reload).
    std::function<void(const QVariant&)> set_control;
    bool quiet = false;
    // A valid value that differs from a new configuration's (table tests);
    // check boxes leave it empty and take the opposite of what they show.
    QVariant sample;

    // `widget` and `others`, those that still exist.
    QList<QWidget*> widgets() const;
    // set_control with the signals of all the row's controls blocked.
    void set_quietly(const QVariant& value) const;
};

class ControlBindingTable : public QObject
{
    Q_OBJECT

public:
    explicit ControlBindingTable(QObject* parent = nullptr);

    // A row with the name of an existing row replaces it.
    void add(ControlBinding row);
    const std::vector<ControlBinding>& rows() const { return m_rows; }
    const ControlBinding* find(const QString& name) const;
    QStringList names(int tab) const;

    // Sets every control of `tab` that still exists from the configuration, in
    // the order the rows were added.
    void load(const Config& config, int tab) const;
    // Writes the controls of `tab` into the configuration in memory, skipping
    // the rows in `skip` (values a tab checks itself first).
    void store(Config& config, int tab, const QStringList& skip = {}) const;
    // One row's value written into `state`; false when the row is unknown or gone.
    bool store_one(ConfigState& state, const QString& name) const;

private:
    std::vector<ControlBinding> m_rows;
};

// The table of the window (or of any ancestor object); created on first use.
ControlBindingTable& table_of(QObject* window);

// A row's identity: `name`, `key`, `tab` and its controls; the caller adds
// the lambdas and the sample.
ControlBinding bare_row(const QString& name, const QString& key, int tab, QWidget* widget,
    const QVector<QPointer<QWidget>>& others = {});

// Rows for the common control kinds. `read` gives the stored value, `write`
// stores the control's value; the helpers name the control after `name`.
ControlBinding check_row(QCheckBox* box, const QString& name, const QString& key, int tab,
    std::function<bool(const ConfigState&)> read, std::function<void(ConfigState&, bool)> write);
ControlBinding spin_row(QSpinBox* spin, const QString& name, const QString& key, int tab,
    std::function<int(const ConfigState&)> read, std::function<void(ConfigState&, int)> write, int sample);
ControlBinding real_spin_row(QDoubleSpinBox* spin, const QString& name, const QString& key, int tab,
    std::function<double(const ConfigState&)> read, std::function<void(ConfigState&, double)> write,
    double sample);
ControlBinding text_row(QLineEdit* edit, const QString& name, const QString& key, int tab,
    std::function<QString(const ConfigState&)> read, std::function<void(ConfigState&, const QString&)> write,
    const QString& sample);
ControlBinding slider_row(QSlider* slider, const QString& name, const QString& key, int tab,
    std::function<int(const ConfigState&)> read, std::function<void(ConfigState&, int)> write, int sample);
// Two radio buttons standing for one switch: `on` checked means true, `off` false.
ControlBinding radio_pair_row(QRadioButton* on, QRadioButton* off, const QString& name, const QString& key,
    int tab, std::function<bool(const ConfigState&)> read, std::function<void(ConfigState&, bool)> write);
// A combo box whose items carry their stored value as data; a stored value
// that no item has selects the first item.
ControlBinding combo_row(QComboBox* combo, const QString& name, const QString& key, int tab,
    std::function<QString(const ConfigState&)> read, std::function<void(ConfigState&, const QString&)> write,
    const QString& sample);

} // namespace settings
} // namespace velmora
