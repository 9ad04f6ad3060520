#pragma once

// The two exclusions between source switches as the user edits them: at most
// one weather-warning source, and the P2PQuake JMA report never together with
// a JMA report switch of a main provider. Each rule takes the switches as they
// stand right after one change and names the switches to turn off, so the
// settings window and the tests run the same steps.

#include <QMap>
#include <QString>
#include <QStringList>

namespace velmora {

// Switch name -> on, as the boxes show them right now. A switch that has no
// box is simply absent.
using SwitchStates = QMap<QString, bool>;

// The weather-warning switches, in their order of preference.
QStringList weather_exclusion_group();
// The JMA report switches: both main-side switches, then the P2PQuake one.
QStringList jma_report_exclusion_group();

// `changed` was just set; when it is now on, every other switch of the
// weather group that is on goes off (the one set last wins). Nothing when it
// went off or is not in the group.
QStringList weather_exclusion_turn_off(const SwitchStates& states, const QString& changed);
// `changed` was just set; when the P2PQuake switch came on, the main-side
// switches that are on go off; when a main-side switch came on, the P2PQuake
// switch goes off. The two main-side switches never exclude each other.
QStringList jma_report_exclusion_turn_off(const SwitchStates& states, const QString& changed);
// After a bulk change (select all, the default selection): the main side wins.
QStringList jma_report_settle_turn_off(const SwitchStates& states);

// Applies `turn_off` to `states` (sequence tests and callers without boxes).
void turn_off_switches(SwitchStates& states, const QStringList& turn_off);

} // namespace velmora
