// The source switch exclusions on real check boxes, ticked one after another
// as a user would, and wired twice as a rebuilt page would.

#include "gui/settings/switch_exclusion_boxes.h"

#include <QCheckBox>

#include <gtest/gtest.h>

#include <memory>

using namespace velmora;
using velmora::settings::SwitchExclusionBoxes;

namespace {

// Owns the check boxes for a test. The rule takes a map of plain pointers, so `owned` keeps the
// widgets alive while `map` points into it.
struct Boxes
{
    std::map<QString, std::unique_ptr<QCheckBox>> owned;
    QMap<QString, QCheckBox*> map;
    explicit Boxes(const QStringList& names)
    {
        for (const QString& n : names) {
            owned[n] = std::make_unique<QCheckBox>(n);
            map.insert(n, owned[n].get());
        }
    }
    QCheckBox* operator[](const char* name) { return map.value(QString::fromLatin1(name)); }
    // The ticked names joined by commas. QMap iterates in key order, so the text does not depend
    // on the order of ticking; with nothing ticked it is empty.
    QString on() const
    {
        QStringList out;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it.value()->isChecked())
                out << it.key();
        }
        return out.join(QLatin1Char(','));
    }
};

} // namespace

TEST(SwitchExclusionBoxes, weatherBoxTickedLastWinsAndWiringTwiceActsOnce)
{
    Boxes b({ "nerith_parse_weather", "vedad_parse_weatheralarm", "openquake_parse_cma" });
    SwitchExclusionBoxes ex;
    ex.wire_weather_source_mutex(b.map);
    ex.wire_weather_source_mutex(b.map);
    int toggles = 0;
    QObject::connect(b["nerith_parse_weather"], &QCheckBox::toggled, [&] { ++toggles; });
    b["nerith_parse_weather"]->setChecked(true);
    b["vedad_parse_weatheralarm"]->setChecked(true);
    EXPECT_EQ(b.on(), "vedad_parse_weatheralarm");
    EXPECT_EQ(toggles, 2) << "on, then off once by the rule";
    b["vedad_parse_weatheralarm"]->setChecked(false);
    // Unticking the winner does not bring back the box it displaced.
    EXPECT_EQ(b.on(), "");
    EXPECT_TRUE(b["openquake_parse_cma"]->toolTip().contains("互斥"));
}

TEST(SwitchExclusionBoxes, jmaReportSidesExcludeEachOtherAndSelectAllKeepsTheMainSide)
{
    Boxes b({ "nerith_parse_jma", "vedad_parse_jma", "p2pquake_parse_551" });
    // Set before wiring, because the rule adds its text below the tip it finds.
    b["vedad_parse_jma"]->setToolTip(QStringLiteral("DuDav JMA"));
    SwitchExclusionBoxes ex;
    ex.wire_jma_report_mutex(b.map);
    EXPECT_TRUE(b["vedad_parse_jma"]->toolTip().startsWith("DuDav JMA\nP2PQuake 地震情报（551）"));

    b["nerith_parse_jma"]->setChecked(true);
    b["vedad_parse_jma"]->setChecked(true);
    b["p2pquake_parse_551"]->setChecked(true);
    EXPECT_EQ(b.on(), "p2pquake_parse_551");
    b["vedad_parse_jma"]->setChecked(true);
    EXPECT_EQ(b.on(), "vedad_parse_jma");
    b["nerith_parse_jma"]->setChecked(true);
    EXPECT_EQ(b.on(), "nerith_parse_jma,vedad_parse_jma");

    // Select all ticks the boxes with the rule held off, then settles.
    for (QCheckBox* box : b.map) {
        // The blocker lives for one pass of the loop, so no toggled signal reaches the rule and
        // both sides are left ticked for the settling call.
        const QSignalBlocker block(box);
        box->setChecked(true);
    }
    ex.apply_jma_report_mutex_to_ui();
    EXPECT_EQ(b.on(), "nerith_parse_jma,vedad_parse_jma");
}
