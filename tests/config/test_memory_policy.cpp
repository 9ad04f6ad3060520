/*
 * Checks how the performance mode bounds what is processed and stored. Bulk lists are grouped by
 * source type, reduced to the last record of each group, put in a fixed order and then capped
 * according to the mode. Single records are slimmed to the keys needed for display, or rejected,
 * before storage, and a separate copy carries just the parse status. The two helpers at the top
 * build small records and print them as "type#id", so an expected list shows selection and order
 * together.
 */
#include "config/memory_policy.h"
#include "config/source_order.h"

#include <QVariantList>
#include <gtest/gtest.h>

using namespace velmora;

namespace {

// An empty source_type leaves the key out altogether instead of storing an empty string.
ParsedData rec(const QString& source_type, int id)
{
    ParsedData r;
    if (!source_type.isEmpty())
        r.insert(QStringLiteral("source_type"), source_type);
    r.insert(QStringLiteral("id"), id);
    return r;
}

// Falls back to "type" when "source_type" is absent, so a record prints as, for example, "cea#4".
QStringList ids(const QList<ParsedData>& list)
{
    QStringList out;
    for (const auto& r : list)
        out << r.value(QStringLiteral("source_type"), r.value(QStringLiteral("type"))).toString()
                + QLatin1Char('#') + r.value(QStringLiteral("id")).toString();
    return out;
}

}

TEST(BulkLimiter, mediumKeepsLastRecordPerSourceTypeInFixedOrder)
{
    const QList<ParsedData> snap { rec("usgs", 1), rec("cea", 2), rec("cea", 3), rec("cea", 4) };
    // The three cea records collapse to the last one, id 4. It comes before usgs although usgs
    // arrived first, because the fixed order wins over arrival.
    EXPECT_EQ(ids(limit_bulk_parsed_messages(snap, "medium")), (QStringList { "cea#4", "usgs#1" }));
    // "standard" and unknown words are medium.
    EXPECT_EQ(ids(limit_bulk_parsed_messages(snap, " Standard ")), (QStringList { "cea#4", "usgs#1" }));
    EXPECT_EQ(ids(limit_bulk_parsed_messages(snap, "turbo")), (QStringList { "cea#4", "usgs#1" }));
}

// The group key is source_type, then type, then "default". Listed types follow the fixed order,
// and the rest follow in the order in which their group was first seen.
TEST(BulkLimiter, groupsByTypeThenDefaultAndPutsUnlistedTypesLastInFirstSeenOrder)
{
    ParsedData by_type;
    by_type.insert("type", "cenc");
    by_type.insert("id", 1);
    ParsedData neither;
    neither.insert("id", 2);
    ParsedData blank;
    blank.insert("source_type", "");
    blank.insert("id", 3);
    // First sightings run zzz_unlisted, default, cenc, cea, aaa_unlisted. " CEA " is trimmed and
    // lowercased to match the listed name, and the blank source_type falls into the default group
    // already opened by the record without keys.
    const QList<ParsedData> snap { rec("zzz_unlisted", 4), neither, by_type, rec(" CEA ", 5),
        rec("aaa_unlisted", 6), blank };
    const QList<ParsedData> out = limit_bulk_parsed_messages(snap, "medium");
    // Six records make five groups. This has to be an ASSERT, since the lines below index into the
    // list.
    ASSERT_EQ(out.size(), 5);
    EXPECT_EQ(out[0].value("id").toInt(), 5); // cea leads the fixed order
    EXPECT_EQ(out[1].value("id").toInt(), 1); // cenc, grouped by its type
    EXPECT_EQ(out[2].value("id").toInt(), 4); // unlisted, first seen
    // A later record replaces the content of its group but not its place: id 3 stands where id 2
    // was first seen, ahead of aaa_unlisted.
    EXPECT_EQ(out[3].value("id").toInt(), 3); // "default": the blank one replaced the one without keys
    EXPECT_EQ(out[4].value("id").toInt(), 6);
}

TEST(BulkLimiter, highCapsAtTwentyEightOfTheSameOrderedSequence)
{
    // Forty distinct unlisted types plus cea give 41 groups, well over the cap of 28. Adding cea
    // last shows that ordering happens before the cut: if the cut came first, cea would be lost.
    QList<ParsedData> many;
    for (int i = 0; i < 40; ++i)
        many << rec(QStringLiteral("unlisted_%1").arg(i, 2, 10, QLatin1Char('0')), i);
    many << rec("cea", 99);
    const QList<ParsedData> high = limit_bulk_parsed_messages(many, "HIGH");
    const QList<ParsedData> medium = limit_bulk_parsed_messages(many, "medium");
    ASSERT_EQ(medium.size(), 41);
    ASSERT_EQ(high.size(), 28);
    // The capped modes return the head of the medium result, not a selection of their own.
    EXPECT_EQ(high, medium.mid(0, 28));
    EXPECT_EQ(high.first().value("id").toInt(), 99);
    for (const QString mode : { "extreme", "custom" })
        EXPECT_EQ(limit_bulk_parsed_messages(many, mode).size(), 28) << mode.toStdString();

    // Exactly 28 groups, the boundary at which nothing may be cut.
    const QList<ParsedData> few = many.mid(0, 28);
    EXPECT_EQ(limit_bulk_parsed_messages(few, "high").size(), 28);
}

// In low mode the size of the input decides: one record passes as it is, while two give an empty
// list, not a shortened one.
TEST(BulkLimiter, lowPassesOnlyASingleLivePush)
{
    const QList<ParsedData> one { rec("jma", 1) };
    EXPECT_EQ(limit_bulk_parsed_messages(one, "low"), one);
    EXPECT_TRUE(
        limit_bulk_parsed_messages(QList<ParsedData> { rec("jma", 1), rec("cea", 2) }, "low").isEmpty());
    EXPECT_TRUE(limit_bulk_parsed_messages(QList<ParsedData> {}, "medium").isEmpty());
}

TEST(BulkLimiter, variantListsSkipNonRecordsAndShareTheRecords)
{
    // The text and the number are skipped without error, and the two maps are ordered as in the
    // typed overload, so cea with id 2 comes first.
    const QVariantList items { QVariant(QStringLiteral("not a record")), QVariant(rec("usgs", 1)),
        QVariant(42), QVariant(rec("cea", 2)) };
    const QVariantList out = limit_bulk_parsed_messages(items, "medium");
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0].toMap().value("id").toInt(), 2);
    EXPECT_EQ(out[1].toMap().value("id").toInt(), 1);
    // A list without any record gives an empty list.
    EXPECT_TRUE(limit_bulk_parsed_messages(QVariantList { QVariant(1), QVariant("x") }, "high").isEmpty());
}

// Here "custom" does not count as a high mode, although the bulk limiter above caps it at 28 just
// as it does high. Unknown and empty modes do not fetch.
TEST(NerithHistoryList, fetchedOnlyInHighAndExtreme)
{
    EXPECT_TRUE(should_fetch_nerith_alllist("HIGH"));
    EXPECT_TRUE(should_fetch_nerith_alllist("extreme"));
    for (const QString mode : { "custom", "low", "medium", "standard", "fast", "" })
        EXPECT_FALSE(should_fetch_nerith_alllist(mode)) << mode.toStdString();
}

TEST(Slimming, warningKeepsDisplayKeysAndDropsRawData)
{
    ParsedData w;
    w.insert("type", "warning");
    w.insert("source_type", "wolfx_jma_eew");
    w.insert("magnitude", 6.1);
    w.insert("wolfx_warn_areas", QVariantList { QVariantMap { { "name", "area" } } });
    w.insert("raw_data", QVariantMap { { "x", 1 } });
    w.insert("unrelated", "y");
    const auto out = slim_parsed_for_storage(w);
    ASSERT_TRUE(out.has_value());
    // The keys come back sorted. raw_data and the unrelated key are gone, while the nested area
    // list is kept with its content unchanged.
    EXPECT_EQ(out->keys(), (QStringList { "magnitude", "source_type", "type", "wolfx_warn_areas" }));
    EXPECT_EQ(out->value("wolfx_warn_areas"), w.value("wolfx_warn_areas"));
}

// The kind is passed in explicitly here, trimmed and without regard to case, because the record
// has no type of its own.
TEST(Slimming, weatherKeepsOnlyTheDisplayedRawKeys)
{
    ParsedData w;
    w.insert("title", "暴雨蓝色预警");
    w.insert("raw_data", QVariantMap { { "icon", "a.png" }, { "other", 1 } });
    auto out = slim_parsed_for_storage(w, " Weather ");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->value("raw_data").toMap(), (QVariantMap { { "icon", "a.png" } }));

    // When none of the raw keys is kept, raw_data is left out entirely and not stored as an empty
    // map.
    w.insert("raw_data", QVariantMap { { "other", 1 } });
    out = slim_parsed_for_storage(w, "weather");
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->contains("raw_data"));
}

// Storage is for warnings and weather. No value comes back for a report, for an input that is not
// a map, or when no key of the record is worth keeping.
TEST(Slimming, otherKindsNonMapsAndEmptyResultsGiveNothing)
{
    ParsedData report;
    report.insert("type", "report");
    report.insert("magnitude", 5.0);
    EXPECT_FALSE(slim_parsed_for_storage(report).has_value());
    ParsedData untyped;
    untyped.insert("magnitude", 5.0);
    EXPECT_FALSE(slim_parsed_for_storage(untyped).has_value()); // counts as a report
    // With no kind argument, the record's own type decides.
    ParsedData by_record_type;
    by_record_type.insert("type", "warning");
    by_record_type.insert("magnitude", 5.0);
    EXPECT_TRUE(slim_parsed_for_storage(by_record_type).has_value());
    ParsedData nothing_kept;
    nothing_kept.insert("unrelated", 1);
    EXPECT_FALSE(slim_parsed_for_storage(nothing_kept, "warning").has_value());
    EXPECT_FALSE(slim_parsed_for_storage(QVariant(QStringLiteral("text")), "warning").has_value());
}

TEST(StatusCopy, holdsTheNamedMembersAndTheMarkerWhateverTheRecordHolds)
{
    // Built by appending in key order: it must equal the copy made by plain
    // inserts, for records holding all, some or none of the named members.
    const QVariantMap raw { { "source", "x" } };
    const ParsedData rows[] = {
        {},
        { { "place_name", "某地" }, { "raw_data", raw } },
        { { "source_type", "cenc" }, { "event_id", "e1" } },
        { { "event_id", "e2" }, { "krel", true }, { "nerith", false }, { "source_type", "jma" },
            { "vedad", 1 }, { "_a", 0 }, { "zz", 2 }, { "raw_data", raw } },
        { { "_parse_status_only", false }, { "nerith", true } },
    };
    for (const ParsedData& record : rows) {
        // The reference copy is built the slow way, with plain inserts. The marker goes in last,
        // so it ends up true even for the final row, whose record carries it as false.
        ParsedData expected;
        for (const QString& key : parse_status_copy_keys())
            if (record.contains(key))
                expected.insert(key, record.value(key));
        expected.insert(QStringLiteral("_parse_status_only"), true);
        const ParsedData copy = parse_status_copy(record);
        EXPECT_EQ(copy, expected) << QStringList(record.keys()).join(',').toStdString();
        EXPECT_EQ(copy.keys(), expected.keys());
    }
}

// Checks just that the call reports success; how much memory is released is not measured.
TEST(WorkingSet, trimRunsAndReportsSuccess)
{
    EXPECT_TRUE(trim_process_working_set());
}
