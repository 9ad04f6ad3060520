/*
 * Checks the fixed source order and its priorities against a hand-written list, so that a change
 * to the built tables has to be repeated here on purpose. The first test walks the list row by
 * row; the second covers unknown names and the separate ranking used for eviction.
 */
#include "config/source_order.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// The display order with priorities, written out by hand.
const char* const kExpected
    = "cea 0;cea-pr 0;cwa-eew 0;jma 0;sa 0;kma-eew 0;early_est 0;wolfx_jma_eew 0;wolfx_sc_eew 0;wolfx_fj_eew "
      "0;"
      "wolfx_cenc_eew 0;wolfx_cq_eew 0;wolfx_cwa_eew 0;eqsc_jma_eew 0;weatheralarm 1;tsunami 2;海啸信息 "
      "3;ntwc 4;"
      "ptwc 5;incois 6;cat_tsunami 7;cenc 8;cenc-ir 9;wolfx_cenc 10;eqsc_cenc 11;eqsc_cenc_ir 12;ningxia 13;"
      "yunnan 14;shanxi 15;beijing 16;guangxi 17;fujian 18;sichuan 19;shaanxi 20;hubei 21;cwa 22;eqsc_cwa 23;"
      "cwa_tsunami 24;jma_eq 25;p2pquake 26;wolfx_jma_eqlist 27;eqsc_jma_report 28;jma_tsunami 29;"
      "p2pquake_tsunami 30;eqsc_jma_tsunami 31;hko 32;eqsc_hko 33;tmd 34;mmd 35;bmkg 36;geonet 37;usgs 38;"
      "eqsc_usgs 39;emsc 40;eqsc_emsc 41;gfz 42;bcsf 43;ingv 44;usp 45;afad 46;ipma 47;noa 48;sed 49;scsn 50;"
      "ipgp 51;infp 52;isc 53;knmi 54;ncedc 55;lmu 56;kma 57;koeri 58;gsras 59;csn 60;phivolcs 61;sgc 62;ssn "
      "63;"
      "ga 64;cenais 65;igepn 66;peru 67;jma_volcano 68;usgs_volcano 69;eqsc_volcano 70;usgs_tsunami 71;krel "
      "72;"
      "krel-cmt 73;cmt_usgs 74;cmt_emsc 75;cmt_cenc 76;cmt_ingv 77;nerith_typhoon 78;eqsc_typhoon 79;"
      "vedad_typhoon 80";

}

TEST(SourceOrder, builtOrderEqualsTheWrittenList)
{
    // The list has no closing semicolon, since that would add a 95th, empty row with no priority
    // to read.
    const QStringList rows = QString::fromUtf8(kExpected).split(QLatin1Char(';'));
    // Both sizes are asserted before the loop because it indexes the two lists with the same i.
    ASSERT_EQ(SOURCE_FIXED_ORDER.size(), 94);
    ASSERT_EQ(rows.size(), 94);
    for (int i = 0; i < rows.size(); ++i) {
        const QStringList parts = rows[i].split(QLatin1Char(' '));
        EXPECT_EQ(SOURCE_FIXED_ORDER.at(i), parts[0]) << i;
        EXPECT_EQ(SOURCE_FIXED_ORDER_INDEX.value(parts[0], -1), i);
        // Position and priority differ: the first 14 rows share priority 0, so weatheralarm has
        // index 14 but priority 1.
        EXPECT_EQ(get_source_priority(parts[0]), parts[1].toInt()) << parts[0].toStdString();
    }
    // A set drops duplicates, so 94 entries here means no name occurs twice.
    EXPECT_EQ(QSet<QString>(SOURCE_FIXED_ORDER.begin(), SOURCE_FIXED_ORDER.end()).size(), 94);
    EXPECT_EQ(warning_sources().size(), 14);
}

TEST(SourceOrder, unknownNamesAndEvictionRanks)
{
    EXPECT_EQ(get_source_priority(QStringLiteral("custom")), 999);
    EXPECT_EQ(get_source_priority(QStringLiteral("default")), 999);
    EXPECT_EQ(get_source_priority(QString()), 999);
    // Eviction can rank a source differently from display: nerith_typhoon is 20 here but 78 there,
    // while usgs is 38 in both.
    EXPECT_EQ(get_evict_priority(QStringLiteral("nerith_typhoon")), 20);
    EXPECT_EQ(get_source_priority(QStringLiteral("nerith_typhoon")), 78);
    EXPECT_EQ(get_evict_priority(QString::fromUtf8("海啸信息")), 2);
    EXPECT_EQ(get_evict_priority(QStringLiteral("usgs")), 38);
    EXPECT_EQ(get_evict_priority(QStringLiteral("nowhere")), 999);
}
