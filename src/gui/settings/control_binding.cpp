/*
 * Carries values between the controls of a settings tab and a ConfigState through rows of lambdas.
 * The typed builders wrap a control's getter and setter and the caller's read and write in
 * QVariant, so the table can run rows of different kinds in one loop. A tab gets its table from
 * table_of() and adds its rows first; load() then goes from from_config to set_control, and
 * store() from control_value to to_config. Rows watch their controls through QPointer, and both
 * directions pass over a row whose first control is gone.
 */
#include "gui/settings/control_binding.h"

#include "base/logger.h"
#include "config/config.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include <memory>

namespace velmora::settings {

namespace {

// The constructor and the lookup in table_of() must agree on this name, or table_of() would find
// nothing and create another table on each call.
const char* const kTableName = "settings_control_binding_table";

}

ControlBindingTable::ControlBindingTable(QObject* parent)
    : QObject(parent)
{
    setObjectName(QString::fromLatin1(kTableName));
}

QList<QWidget*> ControlBinding::widgets() const
{
    // A QPointer turns null when its widget is destroyed, so controls that are gone drop out here.
    QList<QWidget*> out;
    if (widget)
        out << widget.data();
    for (const QPointer<QWidget>& other : others) {
        if (other)
            out << other.data();
    }
    return out;
}

void ControlBinding::set_quietly(const QVariant& value) const
{
    // The blockers have to outlive set_control(). They go when the function returns, which gives
    // each control back the signal state it had before.
    std::vector<std::unique_ptr<QSignalBlocker>> blocks;
    for (QWidget* w : widgets())
        blocks.push_back(std::make_unique<QSignalBlocker>(w));
    set_control(value);
}

void ControlBindingTable::add(ControlBinding row)
{
    // A row of several controls leaves names its controls already have alone.
    if (row.widget && (row.others.isEmpty() || row.widget->objectName().isEmpty()))
        row.widget->setObjectName(row.name);
    // A replaced row keeps its old place, so the order in which load() sets the controls does not
    // shift. Appending a new row may move the others in memory, so a pointer from find() must not
    // be kept across add().
    for (ControlBinding& existing : m_rows) {
        if (existing.name == row.name) {
            existing = std::move(row);
            return;
        }
    }
    m_rows.push_back(std::move(row));
}

const ControlBinding* ControlBindingTable::find(const QString& name) const
{
    for (const ControlBinding& row : m_rows) {
        if (row.name == name)
            return &row;
    }
    return nullptr;
}

QStringList ControlBindingTable::names(int tab) const
{
    QStringList out;
    for (const ControlBinding& row : m_rows) {
        if (row.tab == tab)
            out << row.name;
    }
    return out;
}

void ControlBindingTable::load(const Config& config, int tab) const
{
    // One state serves the whole tab: a change signal fired by an earlier row may write to the
    // configuration without altering what the later rows show.
    const ConfigState state = config.snapshot();
    for (const ControlBinding& row : m_rows) {
        if (row.tab != tab || !row.widget)
            continue;
        const QVariant value = row.from_config(state);
        if (row.quiet)
            row.set_quietly(value);
        else
            row.set_control(value);
    }
}

void ControlBindingTable::store(Config& config, int tab, const QStringList& skip) const
{
    // The tab makes one update() for all its rows, not one per row. A row whose control is gone
    // leaves its stored value as it was.
    config.update([&](ConfigState& state) {
        for (const ControlBinding& row : m_rows) {
            if (row.tab == tab && row.widget && !skip.contains(row.name))
                row.to_config(state, row.control_value());
        }
    });
}

// Works on a state the caller already holds, so it fits inside a Config::update() callback, for
// instance for a row that store() was told to skip.
bool ControlBindingTable::store_one(ConfigState& state, const QString& name) const
{
    const ControlBinding* row = find(name);
    if (!row || !row->widget)
        return false;
    row->to_config(state, row->control_value());
    return true;
}

ControlBindingTable& table_of(QObject* window)
{
    // Walks up from the given object and takes the nearest table. The search comes before the
    // window test, so a table made on the window is found again from any page below it. A page
    // that has no parent yet counts as a window itself and would get its own table, so parent it
    // first.
    for (QObject* o = window; o; o = o->parent()) {
        if (auto* table
            = o->findChild<ControlBindingTable*>(QString::fromLatin1(kTableName), Qt::FindDirectChildrenOnly))
            return *table;
        if (o->isWidgetType() && static_cast<QWidget*>(o)->isWindow())
            return *new ControlBindingTable(o);
    }
    return *new ControlBindingTable(window);
}

// The four lambdas are still empty here. Fill them before the row is used, as load() and store()
// call them without a check.
ControlBinding bare_row(const QString& name, const QString& key, int tab, QWidget* widget,
    const QVector<QPointer<QWidget>>& others)
{
    ControlBinding row;
    row.name = name;
    row.key = key;
    row.tab = tab;
    row.widget = widget;
    row.others = others;
    return row;
}

namespace {

// The fields every kind of row shares; `T` is the value type of the control.
template <class T>
ControlBinding basic_row(QWidget* widget, const QString& name, const QString& key, int tab,
    std::function<T(const ConfigState&)> read, std::function<void(ConfigState&, T)> write,
    std::function<T()> get, std::function<void(const T&)> set, const QVariant& sample)
{
    ControlBinding row = bare_row(name, key, tab, widget);
    row.from_config = [read](const ConfigState& s) { return QVariant::fromValue(read(s)); };
    // value<T>() gives a default T when the variant cannot be converted, so a value of the wrong
    // type is written as 0, false or an empty text.
    row.to_config = [write](ConfigState& s, const QVariant& v) { write(s, v.value<T>()); };
    row.control_value = [get] { return QVariant::fromValue(get()); };
    row.set_control = [set](const QVariant& v) { set(v.value<T>()); };
    row.sample = sample;
    return row;
}

}

ControlBinding check_row(QCheckBox* box, const QString& name, const QString& key, int tab,
    std::function<bool(const ConfigState&)> read, std::function<void(ConfigState&, bool)> write)
{
    return basic_row<bool>(
        box, name, key, tab, std::move(read), std::move(write), [box] { return box->isChecked(); },
        [box](const bool& on) { box->setChecked(on); }, QVariant());
}

ControlBinding radio_pair_row(QRadioButton* on, QRadioButton* off, const QString& name, const QString& key,
    int tab, std::function<bool(const ConfigState&)> read, std::function<void(ConfigState&, bool)> write)
{
    // Setting checks the button that should be on, because Qt does not let the checked button of
    // an exclusive group be unchecked directly. Reading needs `on` alone.
    ControlBinding row = basic_row<bool>(
        on, name, key, tab, std::move(read), std::move(write), [on] { return on->isChecked(); },
        [on, off](const bool& v) { (v ? on : off)->setChecked(true); }, QVariant());
    // Listing `off` lets set_quietly() block both buttons, and makes add() keep an object name
    // that `on` already has.
    row.others = { off };
    return row;
}

ControlBinding spin_row(QSpinBox* spin, const QString& name, const QString& key, int tab,
    std::function<int(const ConfigState&)> read, std::function<void(ConfigState&, int)> write, int sample)
{
    // setValue() clamps to the spin box's range: a stored 150 in a box of 0 to 100 shows as 100,
    // and the next store writes 100. Set the range before the row is loaded.
    return basic_row<int>(
        spin, name, key, tab, std::move(read), std::move(write), [spin] { return spin->value(); },
        [spin](const int& v) { spin->setValue(v); }, sample);
}

ControlBinding real_spin_row(QDoubleSpinBox* spin, const QString& name, const QString& key, int tab,
    std::function<double(const ConfigState&)> read, std::function<void(ConfigState&, double)> write,
    double sample)
{
    // The box also rounds to its decimals: with two of them a stored 1.234 shows as 1.23 and is
    // stored back that way.
    return basic_row<double>(
        spin, name, key, tab, std::move(read), std::move(write), [spin] { return spin->value(); },
        [spin](const double& v) { spin->setValue(v); }, sample);
}

ControlBinding slider_row(QSlider* slider, const QString& name, const QString& key, int tab,
    std::function<int(const ConfigState&)> read, std::function<void(ConfigState&, int)> write, int sample)
{
    return basic_row<int>(
        slider, name, key, tab, std::move(read), std::move(write), [slider] { return slider->value(); },
        [slider](const int& v) { slider->setValue(v); }, sample);
}

ControlBinding text_row(QLineEdit* edit, const QString& name, const QString& key, int tab,
    std::function<QString(const ConfigState&)> read, std::function<void(ConfigState&, const QString&)> write,
    const QString& sample)
{
    // The text is trimmed on its way into the configuration only; control_value and the edit
    // itself keep the spaces.
    return basic_row<QString>(
        edit, name, key, tab, std::move(read),
        [write](ConfigState& s, QString text) { write(s, text.trimmed()); }, [edit] { return edit->text(); },
        [edit](const QString& text) { edit->setText(text); }, sample);
}

ControlBinding combo_row(QComboBox* combo, const QString& name, const QString& key, int tab,
    std::function<QString(const ConfigState&)> read, std::function<void(ConfigState&, const QString&)> write,
    const QString& sample)
{
    return basic_row<QString>(
        combo, name, key, tab, std::move(read), [write](ConfigState& s, QString v) { write(s, v); },
        [combo] { return combo->currentData().toString(); },
        [combo](const QString& v) {
            // findData() gives -1 for an unknown value, which would clear the selection. Falling
            // back to item 0 means that the next store replaces the unknown value with the first
            // item's data.
            const int index = combo->findData(v);
            combo->setCurrentIndex(index >= 0 ? index : 0);
        },
        sample);
}

} // namespace velmora::settings
