#include "gui/settings/switch_exclusion_boxes.h"

#include "config/switch_exclusions.h"

#include <QCheckBox>

namespace velmora::settings {

namespace {

const QString kWeatherTip = QStringLiteral("气象预警全局仅能启用一个数据源（Nerith / DuDav / PancakesAPI 互斥）");
const QString kJmaTip
    = QStringLiteral("P2PQuake 地震情报（551）与主数据源 JMA 情报互斥，同时只能启用一侧，避免重复轮播。");

SwitchStates states_of(const QMap<QString, QPointer<QCheckBox>>& boxes)
{
    SwitchStates out;
    for (auto it = boxes.cbegin(); it != boxes.cend(); ++it) {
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

void SwitchExclusionBoxes::turn_off(const QMap<QString, QPointer<QCheckBox>>& boxes, const QStringList& names)
{
    for (const QString& name : names) {
        if (QCheckBox* box = boxes.value(name))
            box->setChecked(false);
    }
}

void SwitchExclusionBoxes::wire_weather_source_mutex(const QMap<QString, QCheckBox*>& boxes)
{
    m_weather_sync = false;
    for (const QPointer<QCheckBox>& old : qAsConst(m_weather)) {
        if (old)
            disconnect(old, nullptr, this, nullptr);
    }
    m_weather.clear();
    for (const QString& name : weather_exclusion_group()) {
        QCheckBox* box = boxes.value(name);
        if (!box)
            continue;
        m_weather.insert(name, box);
        box->setToolTip(kWeatherTip);
        connect(box, &QCheckBox::toggled, this, [this, name] { on_weather_changed(name); });
    }
}

void SwitchExclusionBoxes::wire_jma_report_mutex(const QMap<QString, QCheckBox*>& boxes)
{
    m_jma_sync = false;
    for (const QPointer<QCheckBox>& old : qAsConst(m_jma)) {
        if (old)
            disconnect(old, nullptr, this, nullptr);
    }
    m_jma.clear();
    for (const QString& name : jma_report_exclusion_group()) {
        QCheckBox* box = boxes.value(name);
        if (!box)
            continue;
        m_jma.insert(name, box);
        if (!box->toolTip().contains(kJmaTip))
            box->setToolTip(box->toolTip().isEmpty() ? kJmaTip : box->toolTip() + QLatin1Char('\n') + kJmaTip);
        connect(box, &QCheckBox::toggled, this, [this, name] { on_jma_changed(name); });
    }
}

void SwitchExclusionBoxes::on_weather_changed(const QString& name)
{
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
    const SyncGuard guard(m_jma_sync);
    turn_off(m_jma, jma_report_settle_turn_off(states_of(m_jma)));
}

} // namespace velmora::settings
