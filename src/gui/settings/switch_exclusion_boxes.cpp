/*
 * Applies the source exclusions to the check boxes. Wiring fills a group with the boxes found by
 * switch name and connects their toggles; a toggle then collects the group's states, asks the rule
 * functions which names must go off and unticks those boxes. Each group has its own sync flag,
 * which keeps the unticking from starting another round.
 */
#include "gui/settings/switch_exclusion_boxes.h"

#include "config/switch_exclusions.h"

#include <QCheckBox>

namespace velmora::settings {

namespace {

const QString kWeatherTip
    = QStringLiteral("气象预警全局仅能启用一个数据源（Nerith / DuDav / PancakesAPI 互斥）");
const QString kJmaTip
    = QStringLiteral("P2PQuake 地震情报（551）与主数据源 JMA 情报互斥，同时只能启用一侧，避免重复轮播。");

SwitchStates states_of(const QMap<QString, QPointer<QCheckBox>>& boxes)
{
    SwitchStates out;
    for (auto it = boxes.cbegin(); it != boxes.cend(); ++it) {
        // A box destroyed since the wiring reads as null and is left out of the states.
        if (it.value())
            out[it.key()] = it.value()->isChecked();
    }
    return out;
}

// Clears the flag also when a handler fails, so later changes are handled.
struct SyncGuard
{
    explicit SyncGuard(bool& flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    ~SyncGuard() { m_flag = false; }
    bool& m_flag;
};

}

SwitchExclusionBoxes::SwitchExclusionBoxes(QObject* parent)
    : QObject(parent)
{
}

// Names without a living box are skipped. setChecked() emits toggled at once when the state
// changes, so callers hold the sync flag; other listeners still hear the change.
void SwitchExclusionBoxes::turn_off(const QMap<QString, QPointer<QCheckBox>>& boxes, const QStringList& names)
{
    for (const QString& name : names) {
        if (QCheckBox* box = boxes.value(name))
            box->setChecked(false);
    }
}

void SwitchExclusionBoxes::wire(Group& group, const QStringList& names,
    const QMap<QString, QCheckBox*>& boxes, const std::function<void(QCheckBox*)>& tip,
    void (SwitchExclusionBoxes::*handler)(const QString&))
{
    // Connections of the earlier wiring are cut before the group is cleared; otherwise a box wired
    // twice would run its handler twice per toggle.
    for (const QPointer<QCheckBox>& old : qAsConst(group)) {
        if (old)
            disconnect(old, nullptr, this, nullptr);
    }
    group.clear();
    for (const QString& name : names) {
        QCheckBox* box = boxes.value(name);
        if (!box)
            continue;
        group.insert(name, box);
        tip(box);
        connect(box, &QCheckBox::toggled, this, [this, name, handler] { (this->*handler)(name); });
    }
}

void SwitchExclusionBoxes::wire_weather_source_mutex(const QMap<QString, QCheckBox*>& boxes)
{
    m_weather_sync = false;
    wire(
        m_weather, weather_exclusion_group(), boxes, [](QCheckBox* box) { box->setToolTip(kWeatherTip); },
        &SwitchExclusionBoxes::on_weather_changed);
}

void SwitchExclusionBoxes::wire_jma_report_mutex(const QMap<QString, QCheckBox*>& boxes)
{
    m_jma_sync = false;
    wire(
        m_jma, jma_report_exclusion_group(), boxes,
        [](QCheckBox* box) {
            // Keeps the box's own tip and adds this one on a new line. The check stops a second
            // wiring from adding it again.
            if (!box->toolTip().contains(kJmaTip))
                box->setToolTip(
                    box->toolTip().isEmpty() ? kJmaTip : box->toolTip() + QLatin1Char('\n') + kJmaTip);
        },
        &SwitchExclusionBoxes::on_jma_changed);
}

void SwitchExclusionBoxes::on_weather_changed(const QString& name)
{
    // Runs for ticking and unticking alike, after the box has changed, so the states passed on
    // already hold the new value; the rule function decides what follows.
    if (m_weather_sync || !m_weather.value(name))
        return;
    const SyncGuard guard(m_weather_sync);
    turn_off(m_weather, weather_exclusion_turn_off(states_of(m_weather), name));
}

void SwitchExclusionBoxes::on_jma_changed(const QString& name)
{
    if (m_jma_sync || !m_jma.value(name))
        return;
    const SyncGuard guard(m_jma_sync);
    turn_off(m_jma, jma_report_exclusion_turn_off(states_of(m_jma), name));
}

void SwitchExclusionBoxes::apply_jma_report_mutex_to_ui()
{
    // The flag is held here too, so the unticking does not count as a user's choice in
    // on_jma_changed().
    const SyncGuard guard(m_jma_sync);
    turn_off(m_jma, jma_report_settle_turn_off(states_of(m_jma)));
}

} // namespace velmora::settings
