#include "gui/settings/control_binding.h"

#include "base/logger.h"
#include "config/config.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>

namespace velmora::settings {

namespace {

const char* const kTableName = "settings_control_binding_table";

}

ControlBindingTable::ControlBindingTable(QObject* parent)
    : QObject(parent)
{
    setObjectName(QString::fromLatin1(kTableName));
}

void ControlBindingTable::add(ControlBinding row)
{
    if (row.widget)
        row.widget->setObjectName(row.name);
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
    const ConfigState state = config.snapshot();
    for (const ControlBinding& row : m_rows) {
        if (row.tab != tab || !row.widget)
            continue;
        const QVariant value = row.from_config(state);
        if (row.quiet) {
            const QSignalBlocker block(row.widget.data());
            row.set_control(value);
        } else {
            row.set_control(value);
        }
    }
}

void ControlBindingTable::store(Config& config, int tab, const QStringList& skip) const
{
    config.update([&](ConfigState& state) {
        for (const ControlBinding& row : m_rows) {
            if (row.tab == tab && row.widget && !skip.contains(row.name))
                row.to_config(state, row.control_value());
        }
    });
}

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
    for (QObject* o = window; o; o = o->parent()) {
        if (auto* table = o->findChild<ControlBindingTable*>(QString::fromLatin1(kTableName), Qt::FindDirectChildrenOnly))
            return *table;
        if (o->isWidgetType() && static_cast<QWidget*>(o)->isWindow())
            return *new ControlBindingTable(o);
    }
    return *new ControlBindingTable(window);
}

ControlBinding check_row(QCheckBox* box, const QString& name, const QString& key, int tab,
    std::function<bool(const ConfigState&)> read, std::function<void(ConfigState&, bool)> write)
{
    ControlBinding row;
    row.name = name;
    row.key = key;
    row.tab = tab;
    row.widget = box;
    row.from_config = [read](const ConfigState& s) { return QVariant(read(s)); };
    row.to_config = [write](ConfigState& s, const QVariant& v) { write(s, v.toBool()); };
    row.control_value = [box] { return QVariant(box->isChecked()); };
    row.set_control = [box](const QVariant& v) { box->setChecked(v.toBool()); };
    return row;
}

ControlBinding spin_row(QSpinBox* spin, const QString& name, const QString& key, int tab,
    std::function<int(const ConfigState&)> read, std::function<void(ConfigState&, int)> write, int sample)
{
    ControlBinding row;
    row.name = name;
    row.key = key;
    row.tab = tab;
    row.widget = spin;
    row.from_config = [read](const ConfigState& s) { return QVariant(read(s)); };
    row.to_config = [write](ConfigState& s, const QVariant& v) { write(s, v.toInt()); };
    row.control_value = [spin] { return QVariant(spin->value()); };
    row.set_control = [spin](const QVariant& v) { spin->setValue(v.toInt()); };
    row.sample = sample;
    return row;
}

ControlBinding real_spin_row(QDoubleSpinBox* spin, const QString& name, const QString& key, int tab,
    std::function<double(const ConfigState&)> read, std::function<void(ConfigState&, double)> write,
    double sample)
{
    ControlBinding row;
    row.name = name;
    row.key = key;
    row.tab = tab;
    row.widget = spin;
    row.from_config = [read](const ConfigState& s) { return QVariant(read(s)); };
    row.to_config = [write](ConfigState& s, const QVariant& v) { write(s, v.toDouble()); };
    row.control_value = [spin] { return QVariant(spin->value()); };
    row.set_control = [spin](const QVariant& v) { spin->setValue(v.toDouble()); };
    row.sample = sample;
    return row;
}

ControlBinding text_row(QLineEdit* edit, const QString& name, const QString& key, int tab,
    std::function<QString(const ConfigState&)> read, std::function<void(ConfigState&, const QString&)> write,
    const QString& sample)
{
    ControlBinding row;
    row.name = name;
    row.key = key;
    row.tab = tab;
    row.widget = edit;
    row.from_config = [read](const ConfigState& s) { return QVariant(read(s)); };
    row.to_config = [write](ConfigState& s, const QVariant& v) { write(s, v.toString().trimmed()); };
    row.control_value = [edit] { return QVariant(edit->text()); };
    row.set_control = [edit](const QVariant& v) { edit->setText(v.toString()); };
    row.sample = sample;
    return row;
}

ControlBinding combo_row(QComboBox* combo, const QString& name, const QString& key, int tab,
    std::function<QString(const ConfigState&)> read, std::function<void(ConfigState&, const QString&)> write,
    const QString& sample)
{
    ControlBinding row;
    row.name = name;
    row.key = key;
    row.tab = tab;
    row.widget = combo;
    row.from_config = [read](const ConfigState& s) { return QVariant(read(s)); };
    row.to_config = [write](ConfigState& s, const QVariant& v) { write(s, v.toString()); };
    row.control_value = [combo] { return combo->currentData(); };
    row.set_control = [combo](const QVariant& v) {
        const int index = combo->findData(v.toString());
        combo->setCurrentIndex(index >= 0 ? index : 0);
    };
    row.sample = sample;
    return row;
}

} // namespace velmora::settings
