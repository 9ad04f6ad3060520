/*
 * Checks how FeedbackDedup decides whether a message about an earthquake may be played. The helper
 * tests cover the parts first: the key taken from a record, the report number, and the search for
 * an earlier entry that is physically the same quake. The fixture tests then feed messages through
 * should_play under the two policies, and through register_seen for messages noted without
 * playing. Outcomes depend on what earlier calls stored and on the time since, so the tests move a
 * manual clock between steps and the order of calls matters.
 */
#include "base/clock.h"
#include "support/qt_printers.h"
#include "support/record_overrides.h"
#include "utils/alerts/event_dedup.h"

#include <QDateTime>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace velmora;

namespace {

const QDateTime kNow = QDateTime(QDate(2026, 6, 29), QTime(4, 0), Qt::UTC);

// A warning of one event near Tokyo; `extra` overrides fields.
ParsedData quake(const QString& id, const ParsedData& extra = {})
{
    ParsedData p { { keys::type, QStringLiteral("warning") }, { keys::source_type, QStringLiteral("jma") },
        { keys::event_id, id }, { keys::latitude, 35.0 }, { keys::longitude, 139.0 },
        { keys::magnitude, 5.1 }, { keys::shock_time, QStringLiteral("2026-06-29 12:00:00") },
        { keys::place_name, QStringLiteral("千叶县东方冲") } };
    return velmora::test::with(p, extra);
}

class Dedup : public ::testing::Test
{
protected:
    // The dedup is not handed this clock: a ManualClock takes over the time that the dedup reads,
    // so ages in these tests change only through advance_secs.
    clock::ManualClock m_clock { kNow };
    FeedbackDedup m_dedup;
    bool first(const ParsedData& p, const QString& tier = QStringLiteral("felt"))
    {
        return m_dedup.should_play(p, tier, POLICY_FIRST_RECEIVED);
    }
    bool smart(const ParsedData& p, const QString& tier = QStringLiteral("felt"))
    {
        return m_dedup.should_play(p, tier, POLICY_SMART);
    }
};

}

TEST(EventKey, NormalisesIdsAndFallsBackToPlaceAndTime)
{
    struct Case
    {
        ParsedData record;
        QString key;
    };
    const QString place = QStringLiteral("四川");
    const QString time = QStringLiteral("2026-01-01 12:00:00");
    // The id is trimmed and a suffix of underscore and digits is cut, as in 202606290012.0001_1.
    // abc_12 has no dot and keeps its suffix; x1 and an empty suffix are not numbers and stay too.
    // Without an id the key is place plus time, then place alone. A time alone identifies nothing
    // and gives an empty key.
    const std::vector<Case> cases {
        { { { keys::event_id, QStringLiteral("202606290012.0001_1") } },
            QStringLiteral("202606290012.0001") },
        { { { keys::event_id, QStringLiteral(" 202606290012.0001 ") } },
            QStringLiteral("202606290012.0001") },
        { { { keys::event_id, QStringLiteral("abc_12") } }, QStringLiteral("abc_12") },
        { { { keys::event_id, QStringLiteral("a.b_x1") } }, QStringLiteral("a.b_x1") },
        { { { keys::event_id, QStringLiteral("a.b_") } }, QStringLiteral("a.b_") },
        { { { keys::id, 4711 } }, QStringLiteral("4711") },
        { { { keys::event_id, QString() }, { keys::id, QStringLiteral("x") } }, QStringLiteral("x") },
        { { { keys::place_name, place }, { keys::shock_time, time } },
            QStringLiteral("pt|四川|2026-01-01 12:00:00") },
        { { { keys::place_name, place } }, QStringLiteral("pn|四川") },
        { { { keys::shock_time, time } }, QString() },
        { {}, QString() },
    };
    for (const Case& c : cases)
        EXPECT_EQ(event_key(c.record), c.key) << c.key.toStdString();
}

TEST(EventKey, PolicyNamesAndBacklogMark)
{
    for (const char* text : { "first_report_only", "first_only", " First_Received ", "", "other" })
        EXPECT_EQ(normalize_warning_feedback_policy(QString::fromUtf8(text)), POLICY_FIRST_RECEIVED) << text;
    EXPECT_EQ(normalize_warning_feedback_policy(QStringLiteral(" SMART")), POLICY_SMART);
    EXPECT_TRUE(is_startup_sync_message({ { control_keys::kSuppressTts, true } }));
    EXPECT_FALSE(is_startup_sync_message({ { keys::event_id, QStringLiteral("a") } }));
}

TEST(EventKey, ReportNumber)
{
    // A number is cut to its whole part, 3.7 to 3, but text must itself be a whole number. Zero
    // and negative values count as no number. Source sa gives 1 without any updates field.
    EXPECT_EQ(report_number({ { keys::updates, 3.7 } }), 3);
    EXPECT_EQ(report_number({ { keys::updates, QStringLiteral("4") } }), 4);
    EXPECT_EQ(report_number({ { keys::updates, QStringLiteral("4.5") } }), std::nullopt);
    EXPECT_EQ(report_number({ { keys::updates, 0 } }), std::nullopt);
    EXPECT_EQ(report_number({ { keys::updates, -2 } }), std::nullopt);
    EXPECT_EQ(report_number({ { keys::source_type, QStringLiteral("sa") } }), 1);
}

TEST(FindDuplicate, DistanceMagnitudeAndTimeLimitsAreInclusive)
{
    clock::ManualClock clock(kNow);
    const double now = kNow.toMSecsSinceEpoch() / 1000.0;
    const ParsedData base = quake(QStringLiteral("a"), { { keys::magnitude, 5.0 } });
    // 0.449661 degrees of latitude is 50.0 km.
    struct Case
    {
        const char* what;
        ParsedData entry;
        double received;
        bool match;
    };
    // The base has magnitude 5.0 and quake() gives 5.1, so cases that leave the magnitude alone
    // differ by 0.1. One degree of latitude is taken as 111.195 km, which puts 49.9 km at 0.4488
    // degrees. An unknown magnitude does not rule a match out, but missing coordinates do.
    const std::vector<Case> cases {
        { "same place", quake(QStringLiteral("b")), now, true },
        { "49.9 km", quake(QStringLiteral("b"), { { keys::latitude, 35.0 + 49.9 / 111.195 } }), now, true },
        { "50.5 km", quake(QStringLiteral("b"), { { keys::latitude, 35.0 + 50.5 / 111.195 } }), now, false },
        { "magnitude 0.5 apart", quake(QStringLiteral("b"), { { keys::magnitude, 5.5 } }), now, true },
        { "magnitude 0.6 apart", quake(QStringLiteral("b"), { { keys::magnitude, 5.6 } }), now, false },
        { "unknown magnitude", quake(QStringLiteral("b"), { { keys::magnitude, QVariant() } }), now, true },
        { "120 s apart",
            quake(QStringLiteral("b"), { { keys::shock_time, QStringLiteral("2026-06-29 12:02:00") } }), now,
            true },
        { "121 s apart",
            quake(QStringLiteral("b"), { { keys::shock_time, QStringLiteral("2026-06-29 12:02:01") } }), now,
            false },
        { "entry time unreadable", quake(QStringLiteral("b"), { { keys::shock_time, QStringLiteral("?") } }),
            now, true },
        { "no coordinates", quake(QStringLiteral("b"), { { keys::latitude, QVariant() } }), now, false },
    };
    for (const Case& c : cases) {
        const QList<DedupEntry> entries { DedupEntry { c.entry, c.received, {} } };
        EXPECT_EQ(find_duplicate_index(base, entries).has_value(), c.match) << c.what;
    }
    // Without a readable origin time, the entry's age decides.
    const ParsedData timeless = quake(QStringLiteral("a"), { { keys::shock_time, QVariant() } });
    EXPECT_TRUE(find_duplicate_index(timeless, { DedupEntry { quake(QStringLiteral("b")), now - 120, {} } }));
    EXPECT_FALSE(
        find_duplicate_index(timeless, { DedupEntry { quake(QStringLiteral("b")), now - 121, {} } }));
    // An arrival time of 0 is taken as unknown rather than as a very old entry, so it still
    // matches.
    EXPECT_TRUE(find_duplicate_index(timeless, { DedupEntry { quake(QStringLiteral("b")), 0, {} } }));
    // The newest match wins; a record without coordinates matches nothing.
    const QList<DedupEntry> two { DedupEntry { quake(QStringLiteral("b")), now, {} },
        DedupEntry { quake(QStringLiteral("c")), now, {} } };
    EXPECT_EQ(find_duplicate_index(base, two), 1);
    EXPECT_FALSE(find_duplicate_index(quake(QStringLiteral("a"), { { keys::longitude, QVariant() } }), two));
}

TEST_F(Dedup, FirstReceivedPlaysTheFirstMessageOfAnEventOnly)
{
    EXPECT_TRUE(first(quake(QStringLiteral("202606290012.0001_1"), { { keys::updates, 1 } })));
    EXPECT_FALSE(
        first(quake(QStringLiteral("202606290012.0001"), { { keys::source_type, QStringLiteral("cea") } })));
    EXPECT_FALSE(first(quake(QStringLiteral("202606290012.0001_2"), { { keys::updates, 2 } })));
    EXPECT_FALSE(
        first(quake(QStringLiteral("202606290012.0001_3"), { { keys::updates, 3 }, { keys::final, true } })));
    // The service's own number never decides.
    m_clock.advance_secs(5);
    // A distant place keeps this event from matching the first one physically, and the 5 s pause
    // keeps it out of the burst window.
    const ParsedData elsewhere { { keys::latitude, 20.0 }, { keys::place_name, QStringLiteral("菲律宾") } };
    ParsedData late = quake(QStringLiteral("late"), elsewhere);
    late.insert(keys::updates, 13);
    EXPECT_TRUE(first(late));
    late.insert(keys::updates, 14);
    EXPECT_FALSE(first(late));
}

TEST_F(Dedup, FirstReceivedLeavesStateAloneForTheSameMessageTwice)
{
    const ParsedData p = quake(QStringLiteral("e1"), { { keys::updates, 2 } });
    EXPECT_TRUE(first(p));
    m_clock.advance_secs(10);
    EXPECT_FALSE(first(p));
    EXPECT_EQ(m_dedup.stored_events(), 1);
    EXPECT_EQ(m_dedup.played_entries(), 1);
}

TEST_F(Dedup, SmartPlaysMaterialUpdatesOnly)
{
    const QString id = QStringLiteral("s1");
    struct Step
    {
        const char* what;
        ParsedData extra;
        QString tier;
        bool plays;
    };
    // Each step after the first repeats the fields of the one before and changes at most one
    // thing, so a play has a single cause. The magnitude step from 5.1 to 5.7 is 0.6 and plays;
    // from 5.7 to 5.9 it is 0.2 and does not.
    const std::vector<Step> steps {
        { "report 1", { { keys::updates, 1 } }, QStringLiteral("felt"), true },
        { "report 2", { { keys::updates, 2 } }, QStringLiteral("felt"), true },
        { "report 2 again", { { keys::updates, 2 } }, QStringLiteral("felt"), false },
        { "final after non-final", { { keys::updates, 2 }, { keys::final, true } }, QStringLiteral("felt"),
            true },
        { "felt to critical", { { keys::updates, 2 }, { keys::final, true } }, QStringLiteral("critical"),
            true },
        { "magnitude 5.1 to 5.7", { { keys::updates, 2 }, { keys::final, true }, { keys::magnitude, 5.7 } },
            QStringLiteral("critical"), true },
        { "magnitude 5.7 to 5.9", { { keys::updates, 2 }, { keys::final, true }, { keys::magnitude, 5.9 } },
            QStringLiteral("critical"), false },
    };
    for (const Step& s : steps) {
        EXPECT_EQ(smart(quake(id, s.extra), s.tier), s.plays) << s.what;
        // The steps are 1 s apart, closer than the burst window, which therefore does not hold
        // back updates of a known event.
        m_clock.advance_secs(1);
    }
}

TEST_F(Dedup, SmartMagnitudeChangeWithSameNumber)
{
    EXPECT_TRUE(smart(quake(QStringLiteral("m1"), { { keys::magnitude, 5.0 }, { keys::updates, 1 } })));
    EXPECT_FALSE(smart(quake(QStringLiteral("m1"), { { keys::magnitude, 5.4 }, { keys::updates, 1 } })));
    // The change is measured from the last played 5.0, giving 0.5. Measured from the rejected 5.4
    // it would be 0.1 and stay silent.
    EXPECT_TRUE(smart(quake(QStringLiteral("m1"), { { keys::magnitude, 5.5 }, { keys::updates, 1 } })));
    // A numbered report after a stored record without a number is an update.
    m_clock.advance_secs(5);
    const ParsedData far { { keys::latitude, 10.0 }, { keys::place_name, QStringLiteral("南海") } };
    EXPECT_TRUE(smart(quake(QStringLiteral("n1"), far)));
    ParsedData numbered = quake(QStringLiteral("n1"), far);
    numbered.insert(keys::updates, 3);
    EXPECT_TRUE(smart(numbered));
}

TEST_F(Dedup, PhysicalDuplicateOfANewKey)
{
    EXPECT_TRUE(first(quake(QStringLiteral("a"))));
    m_clock.advance_secs(60);
    // 40 km away, magnitude 5.4, origin 30 s later: the same earthquake.
    const ParsedData other = quake(QStringLiteral("b"),
        { { keys::latitude, 35.0 + 40.0 / 111.195 }, { keys::magnitude, 5.4 },
            { keys::shock_time, QStringLiteral("2026-06-29 12:00:30") } });
    // The key is new, so only the physical match can stop it: 40 km, 0.3 in magnitude and 30 s are
    // all within the limits. After 60 s the burst window no longer plays a part.
    EXPECT_FALSE(first(other));
    // Key b is stored although it was silent, so its later report 2 is seen as a follow-up and
    // adds no played entry.
    EXPECT_TRUE(m_dedup.has_event(QStringLiteral("b")));
    ParsedData later = other;
    later.insert(keys::updates, 2);
    EXPECT_FALSE(first(later));
    EXPECT_EQ(m_dedup.played_entries(), 1);
}

TEST_F(Dedup, PlaceAndTimeMatchWithoutCoordinates)
{
    const ParsedData no_coords { { keys::place_name, QStringLiteral("台湾花莲") },
        { keys::shock_time, QStringLiteral("2026-06-29 11:00:00") }, { keys::magnitude, 6.0 } };
    // The ids differ and no coordinates exist, so place name and origin time must link the two
    // records. That link still holds at 100 s and is gone at 130 s.
    for (const auto& [age, plays] : std::vector<std::pair<double, bool>> { { 100, false }, { 130, true } }) {
        FeedbackDedup dedup;
        clock::ManualClock clock(kNow);
        ParsedData a = no_coords;
        a.insert(keys::event_id, QStringLiteral("x1"));
        ASSERT_TRUE(dedup.should_play(a, QStringLiteral("felt"), POLICY_FIRST_RECEIVED));
        clock.advance_secs(age);
        ParsedData b = no_coords;
        b.insert(keys::event_id, QStringLiteral("x2"));
        EXPECT_EQ(dedup.should_play(b, QStringLiteral("felt"), POLICY_FIRST_RECEIVED), plays) << age;
    }
}

TEST_F(Dedup, BurstWindow)
{
    struct Case
    {
        double gap;
        double mag;
        bool plays;
    };
    // The second quake is 65 degrees of latitude away, so no physical match applies. Two seconds
    // after a 5.1, a 5.3 is held back as part of the burst; after 4 s it plays, and a 6.2, which
    // is 1.1 stronger, plays even at 2 s.
    for (const Case& c : std::vector<Case> { { 2, 5.3, false }, { 4, 5.3, true }, { 2, 6.2, true } }) {
        FeedbackDedup dedup;
        clock::ManualClock clock(kNow);
        ASSERT_TRUE(
            dedup.should_play(quake(QStringLiteral("p")), QStringLiteral("felt"), POLICY_FIRST_RECEIVED));
        clock.advance_secs(c.gap);
        const ParsedData distant = quake(QStringLiteral("q"),
            { { keys::latitude, -30.0 }, { keys::magnitude, c.mag },
                { keys::place_name, QStringLiteral("智利") } });
        EXPECT_EQ(dedup.should_play(distant, QStringLiteral("felt"), POLICY_FIRST_RECEIVED), c.plays)
            << c.gap << " " << c.mag;
    }
}

TEST_F(Dedup, NewsBellSharesThePlayedListWithWarnings)
{
    EXPECT_TRUE(first(quake(QStringLiteral("w")), QStringLiteral("critical")));
    m_clock.advance_secs(30);
    ParsedData report = quake(QStringLiteral("r"),
        { { keys::type, QStringLiteral("report") }, { keys::source_type, QStringLiteral("p2pquake") } });
    // Type, source, id and tier all differ from the warning. The bell is silent because the match
    // on place, time and magnitude ignores them.
    EXPECT_FALSE(first(report, QStringLiteral("nhk")));
}

TEST_F(Dedup, UnknownTiersNeverPlayNorStore)
{
    for (const char* tier : { "weather", "" }) {
        // An unknown tier must be turned away before any state is written, so that the call cannot
        // hold back a later valid one.
        EXPECT_FALSE(first(quake(QStringLiteral("t")), QString::fromUtf8(tier)));
        m_dedup.register_seen(quake(QStringLiteral("t")), QString::fromUtf8(tier), POLICY_SMART);
    }
    EXPECT_EQ(m_dedup.stored_events(), 0);
    EXPECT_EQ(m_dedup.played_entries(), 0);
}

TEST_F(Dedup, RecordsWithoutIdOrPlaceShareOneKey)
{
    const ParsedData a { { keys::magnitude, 4.0 } };
    const ParsedData b { { keys::magnitude, 6.0 } };
    // Neither record has an id or a place, so both get the empty key. The second is silent in
    // spite of 6.0 against 4.0.
    EXPECT_TRUE(first(a));
    m_clock.advance_secs(10);
    EXPECT_FALSE(first(b));
    EXPECT_TRUE(m_dedup.has_event(QString()));
}

TEST_F(Dedup, SeenMessagesCountOnlyUnderSmart)
{
    const ParsedData backlog = quake(QStringLiteral("bk"), { { keys::updates, 1 } });
    // Under first-received the backlog leaves no trace. Under smart it is stored, and its live
    // copy with the same report number then stays silent.
    m_dedup.register_seen(backlog, QStringLiteral("felt"), POLICY_FIRST_RECEIVED);
    EXPECT_EQ(m_dedup.stored_events(), 0);
    m_dedup.register_seen(backlog, QStringLiteral("felt"), POLICY_SMART);
    EXPECT_TRUE(m_dedup.has_event(QStringLiteral("bk")));
    m_clock.advance_secs(10);
    EXPECT_FALSE(smart(backlog));
}

TEST_F(Dedup, SizeLimits)
{
    // One record more than the limit pushes out the oldest, k0, and leaves k1. Records that are
    // only registered also fill the played list, which has its own limit.
    for (int i = 0; i < MAX_LAST_BY_EVENT + 1; ++i) {
        ParsedData p { { keys::event_id, QStringLiteral("k%1").arg(i) },
            { keys::magnitude, 1.0 + (i % 2) * 3 } };
        m_dedup.register_seen(p, QStringLiteral("felt"), POLICY_SMART);
        m_clock.advance_secs(1);
    }
    EXPECT_EQ(m_dedup.stored_events(), MAX_LAST_BY_EVENT);
    EXPECT_FALSE(m_dedup.has_event(QStringLiteral("k0")));
    EXPECT_TRUE(m_dedup.has_event(QStringLiteral("k1")));
    EXPECT_EQ(m_dedup.played_entries(), MAX_RECENT_PHYSICAL);
}

TEST(DedupThreads, EightThreadsAnnouncingOneEventGiveOnePlay)
{
    for (const QString& policy : { POLICY_FIRST_RECEIVED, POLICY_SMART }) {
        FeedbackDedup dedup;
        std::atomic<int> plays { 0 };
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&dedup, &plays, &policy, i] {
                // The suffixes _1 and _2 give the same key. No updates field is set, so under
                // smart no thread brings a newer report, and one play means that checking and
                // storing happen as one step.
                ParsedData p = quake(QStringLiteral("202606290012.0001_%1").arg(i % 2 + 1));
                if (dedup.should_play(p, QStringLiteral("critical"), policy))
                    ++plays;
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(plays.load(), 1) << policy.toStdString();
    }
}
