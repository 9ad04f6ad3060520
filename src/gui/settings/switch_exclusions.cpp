/*
 * Enforces the two exclusions directly on lists of check boxes, with the rules written out in the
 * toggle handlers. Wiring stores the boxes and connects them; ticking one then unticks its rivals
 * while a sync flag makes the handlers ignore the changes this causes. settle_jma_main_preferred()
 * resolves a conflict that is already there, without a toggle to start from.
 */
#include "gui/settings/switch_exclusions.h"

#include <QCheckBox>

namespace velmora::settings {

namespace {

const QString kWeatherTip
    = QStringLiteral("气象预警全局仅能启用一个数据源（Nerith / DuDav / PancakesAPI 互斥）");
const QString kJmaTip
    = QStringLiteral("P2PQuake 地震情报（551）与主数据源 JMA 情报互斥，同时只能启用一侧，避免重复轮播。");

// Resets the flag also when a handler throws, so later changes are handled again.
struct FlagGuard
{
    explicit FlagGuard(bool& f)
        : flag(f)
    {
        flag = true;
    }
    ~FlagGuard() { flag = false; }
    bool& flag;
};

}

void SwitchExclusions::wire_weather(const QList<QCheckBox*>& boxes)
{
    for (QCheckBox* old : m_weather)
        if (old)
            disconnect(old, nullptr, this, nullptr);
    m_weather_sync = false;
    m_weather.clear();
    for (QCheckBox* box : boxes) {
        if (!box)
            continue;
        m_weather << box;
        box->setToolTip(kWeatherTip);
        connect(box, &QCheckBox::toggled, this, [this, box](bool on) { on_weather_toggled(box, on); });
    }
}

void SwitchExclusions::wire_jma(const QList<QCheckBox*>& main_boxes, QCheckBox* p2p)
{
    m_jma_sync = false;
    m_jma_main.clear();
    m_jma_p2p = p2p;
    // p2p may be null; the loop skips it, and the main boxes are still wired.
    QList<QCheckBox*> all = main_boxes;
    all << p2p;
    for (QCheckBox* box : all) {
        if (!box)
            continue;
        if (box != p2p)
            m_jma_main << box;
        // Removing this object's earlier connection first leaves one handler per box, also when a
        // box is wired again or appears twice in the list.
        disconnect(box, &QCheckBox::toggled, this, nullptr);
        const QString tip = box->toolTip();
        if (!tip.contains(kJmaTip))
            box->setToolTip(tip.isEmpty() ? kJmaTip : tip + QLatin1Char('\n') + kJmaTip);
        connect(box, &QCheckBox::toggled, this, [this, box](bool on) { on_jma_toggled(box, on); });
    }
}

void SwitchExclusions::on_weather_toggled(QCheckBox* box, bool on)
{
    // Unticking needs no answer, so a group may end with every box off.
    if (m_weather_sync || !on)
        return;
    FlagGuard guard(m_weather_sync);
    for (QCheckBox* other : m_weather)
        if (other != box && other->isChecked())
            other->setChecked(false);
}

void SwitchExclusions::on_jma_toggled(QCheckBox* box, bool on)
{
    if (m_jma_sync || !on)
        return;
    FlagGuard guard(m_jma_sync);
    // The rule is between the two sides: ticking p2p clears all main boxes, while ticking a main
    // box clears p2p alone, so several main boxes can be on together.
    if (box == m_jma_p2p) {
        for (QCheckBox* main : m_jma_main)
            if (main->isChecked())
                main->setChecked(false);
    } else if (m_jma_p2p && m_jma_p2p->isChecked()) {
        m_jma_p2p->setChecked(false);
    }
}

void SwitchExclusions::settle_jma_main_preferred()
{
    if (!m_jma_p2p)
        return;
    FlagGuard guard(m_jma_sync);
    // One ticked main box is enough to untick p2p. With no main box on, p2p keeps its state.
    bool main_on = false;
    for (QCheckBox* main : m_jma_main)
        main_on = main_on || main->isChecked();
    if (main_on && m_jma_p2p->isChecked())
        m_jma_p2p->setChecked(false);
}

}
