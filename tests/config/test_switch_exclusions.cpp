// The two exclusions between source switches, run as the user would: one
// change after another, each followed by the switches the rule turns off.

#include "config/switch_exclusions.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

enum class Step
{
    On,
    Off
};

struct SequenceStep
{
    Step step;
    const char* name;
    const char* on_after; // the switches on afterwards, comma separated
};

QString on_switches(const SwitchStates& s)
{
    QStringList on;
    for (auto it = s.cbegin(); it != s.cend(); ++it) {
        if (it.value())
            on << it.key();
    }
    return on.join(QLatin1Char(','));
}

using Rule = QStringList (*)(const SwitchStates&, const QString&);

void run_sequence(
    const char* title, Rule rule, const QStringList& group, const std::vector<SequenceStep>& steps)
{
    SwitchStates states;
    for (const QString& name : group)
        states[name] = false;
    int i = 0;
    for (const SequenceStep& s : steps) {
        const QString name = QString::fromLatin1(s.name);
        states[name] = s.step == Step::On;
        turn_off_switches(states, rule(states, name));
        QStringList expected = QString::fromLatin1(s.on_after).split(QLatin1Char(','), Qt::SkipEmptyParts);
        expected.sort();
        EXPECT_EQ(on_switches(states), expected.join(QLatin1Char(','))) << title << ", step " << i;
        ++i;
    }
}

} // namespace

TEST(SwitchExclusions, theWeatherSourceSetLastWins)
{
    EXPECT_EQ(weather_exclusion_group(),
        (QStringList { "nerith_parse_weather", "vedad_parse_weatheralarm", "openquake_parse_cma" }));
    run_sequence("weather", &weather_exclusion_turn_off, weather_exclusion_group(),
        {
            { Step::On, "nerith_parse_weather", "nerith_parse_weather" },
            { Step::On, "vedad_parse_weatheralarm", "vedad_parse_weatheralarm" },
            // Turning the one source off leaves none on.
            { Step::Off, "vedad_parse_weatheralarm", "" },
            { Step::On, "openquake_parse_cma", "openquake_parse_cma" },
            { Step::On, "nerith_parse_weather", "nerith_parse_weather" },
            { Step::Off, "openquake_parse_cma", "nerith_parse_weather" },
        });
    // A switch outside the group, or one that went off, turns nothing off.
    const SwitchStates two_on { { "nerith_parse_weather", true }, { "vedad_parse_weatheralarm", true },
        { "nerith_parse_jma", true } };
    EXPECT_TRUE(weather_exclusion_turn_off(two_on, "nerith_parse_jma").isEmpty());
    EXPECT_TRUE(
        weather_exclusion_turn_off({ { "nerith_parse_weather", true } }, "openquake_parse_cma").isEmpty());
}

TEST(SwitchExclusions, theJmaReportComesFromOneSideOnly)
{
    run_sequence("jma", &jma_report_exclusion_turn_off, jma_report_exclusion_group(),
        {
            { Step::On, "nerith_parse_jma", "nerith_parse_jma" },
            { Step::On, "vedad_parse_jma", "nerith_parse_jma,vedad_parse_jma" },
            // P2PQuake 551 turns both main-side switches off...
            { Step::On, "p2pquake_parse_551", "p2pquake_parse_551" },
            // ...and one main-side switch turns it off again, leaving the other off.
            { Step::On, "vedad_parse_jma", "vedad_parse_jma" },
            { Step::On, "nerith_parse_jma", "nerith_parse_jma,vedad_parse_jma" },
            { Step::Off, "nerith_parse_jma", "vedad_parse_jma" },
        });
}

TEST(SwitchExclusions, settlingAfterABulkChangeKeepsTheMainSide)
{
    SwitchStates all_on { { "nerith_parse_jma", true }, { "vedad_parse_jma", true },
        { "p2pquake_parse_551", true } };
    turn_off_switches(all_on, jma_report_settle_turn_off(all_on));
    EXPECT_EQ(on_switches(all_on), "nerith_parse_jma,vedad_parse_jma");

    SwitchStates p2p_only { { "nerith_parse_jma", false }, { "vedad_parse_jma", false },
        { "p2pquake_parse_551", true } };
    EXPECT_TRUE(jma_report_settle_turn_off(p2p_only).isEmpty());
}
