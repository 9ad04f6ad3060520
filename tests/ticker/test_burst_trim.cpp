// The ticker asks for the heap to be trimmed once a burst of records has been
// taken in and the queue is empty again, and never for a trickle of pushes.

#include "config/memory_policy.h"
#include "ticker/ticker.h"

#include "support/ticker_rig.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

const char* const kTypes[] = { "cenc", "usgs", "jma", "emsc", "cwa", "kma" };

class BurstTrimTest : public TickerTest
{
protected:
    void open_counting()
    {
        open();
        m_ticker->set_trim_request([this] { ++m_trims; });
    }
    // Ticks until the queue is empty, then `quiet` more.
    void settle(int quiet)
    {
        for (int guard = 0; m_ticker->message_queue().qsize() > 0 && guard < 1000; ++guard)
            tick();
        for (int i = 0; i < quiet; ++i)
            tick();
    }

    // A first-connect delivery as the feed layer hands it over: a status-only
    // copy of every record, then one record per source type.
    void deliver_burst()
    {
        for (int i = 0; i < TRIM_AFTER_BURST_RECORDS; ++i) {
            const QString st = QString::fromLatin1(kTypes[i % 6]);
            ParsedData r = report(st, QStringLiteral("地点%1").arg(i));
            r.insert(QStringLiteral("nerith"), true);
            deliver(st, parse_status_copy(r));
        }
        for (const char* st : kTypes)
            deliver(QString::fromLatin1(st), report(QString::fromLatin1(st), QStringLiteral("某地")));
    }

    int m_trims = 0;
};

}

TEST_F(BurstTrimTest, settledBurstAsksForExactlyOneTrim)
{
    open_counting();
    deliver_burst();
    ASSERT_GT(m_ticker->message_queue().qsize(), 0);
    // Ticks that still find records in the queue, or records that arrived
    // since the tick before, are not settled.
    tick();
    EXPECT_EQ(m_trims, 0);
    settle(1);
    EXPECT_EQ(m_trims, 1);
    settle(5);
    EXPECT_EQ(m_trims, 1) << "one trim per burst";
    EXPECT_TRUE(m_ticker->get_parsed_status_keys().contains("nerith_parse_usgs"));

    // A second burst trims again; a tick in its middle does not.
    for (int i = 0; i < TRIM_AFTER_BURST_RECORDS / 2; ++i)
        deliver("usgs", parse_status_copy(report("usgs", "某地")));
    tick();
    tick();
    EXPECT_EQ(m_trims, 1) << "half a burst has settled";
    deliver_burst();
    settle(1);
    EXPECT_EQ(m_trims, 2);
}

TEST_F(BurstTrimTest, trickleOfPushesNeverAsksForATrim)
{
    open_counting();
    for (int i = 0; i < 2 * TRIM_AFTER_BURST_RECORDS; ++i) {
        const QString st = QString::fromLatin1(kTypes[i % 6]);
        deliver(st, parse_status_copy(report(st, QStringLiteral("某地"))));
        deliver(st, report(st, QStringLiteral("地点%1").arg(i)));
        settle(1);
    }
    EXPECT_EQ(m_trims, 0);
}
