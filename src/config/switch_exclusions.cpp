/*
 * Works out which source switches have to go off once others have come on. The two per-change
 * rules expect `changed` to be stored in the map already, while the settle rule looks at the map
 * alone. These rules only return names, and turn_off_switches is the step that writes them into a
 * map. A switch missing from the map reads as off throughout.
 */
#include "config/switch_exclusions.h"

#include "config/catalogue.h"

namespace velmora {

QStringList weather_exclusion_group()
{
    QStringList out;
    for (const auto& pair : WEATHER_SOURCE_FLAGS)
        out << pair.second;
    return out;
}

QStringList jma_report_exclusion_group()
{
    return MAIN_JMA_REPORT_PARSE_FLAGS + QStringList { P2P_JMA_REPORT_PARSE_FLAG };
}

QStringList weather_exclusion_turn_off(const SwitchStates& states, const QString& changed)
{
    const QStringList group = weather_exclusion_group();
    if (!group.contains(changed) || !states.value(changed, false))
        return {};
    QStringList out;
    for (const QString& name : group) {
        // Leaving out `changed` lets the newest choice win: with one source on and a second just
        // set, only the first is returned.
        if (name != changed && states.value(name, false))
            out << name;
    }
    return out;
}

QStringList jma_report_exclusion_turn_off(const SwitchStates& states, const QString& changed)
{
    if (!states.value(changed, false))
        return {};
    if (changed == P2P_JMA_REPORT_PARSE_FLAG) {
        QStringList out;
        for (const QString& name : MAIN_JMA_REPORT_PARSE_FLAGS) {
            if (states.value(name, false))
                out << name;
        }
        return out;
    }
    if (MAIN_JMA_REPORT_PARSE_FLAGS.contains(changed) && states.value(P2P_JMA_REPORT_PARSE_FLAG, false))
        return { P2P_JMA_REPORT_PARSE_FLAG };
    return {};
}

QStringList jma_report_settle_turn_off(const SwitchStates& states)
{
    bool main_on = false;
    for (const QString& name : MAIN_JMA_REPORT_PARSE_FLAGS)
        main_on = main_on || states.value(name, false);
    if (main_on && states.value(P2P_JMA_REPORT_PARSE_FLAG, false))
        return { P2P_JMA_REPORT_PARSE_FLAG };
    return {};
}

void turn_off_switches(SwitchStates& states, const QStringList& turn_off)
{
    // Assigning through operator[] would add a name the map lacks, but the rules above return only
    // names that are present and on.
    for (const QString& name : turn_off)
        states[name] = false;
}

} // namespace velmora
