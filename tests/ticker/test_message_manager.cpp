/*
 * Checks the hand-off queue, the rotating buffer and the message item on their own, without a
 * ticker or a bar. Items go into the queue with put() and come out in arrival order, while the
 * buffer sorts them by urgency and keeps one per source. The buffer also tracks which item is on
 * show and which sources have had their turn, and this state has to stay right through each
 * update, eviction and removal. Tests read it through a locked view in a short scope.
 */
#include "ticker/message_manager.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// The fixed default timestamp keeps items equal in age unless a test sets it. The type is not
// derived from the source, so a test that needs a warning has to pass "warning" itself.
MessageItemPtr item(const QString& source, const QString& text, double ts = 1000.0,
    const QString& type = QStringLiteral("report"))
{
    auto it = MessageItem::create(text, QStringLiteral("#00FFFF"), ts);
    it->source = source;
    it->message_type = type;
    return it;
}

// Returns the sources in the buffer's own order, which is the sorted order and not the order of
// arrival. The view ends with the function, so callers compare a plain copy.
QStringList sources_of(MessageBuffer& buffer)
{
    MessageBuffer::Locked view(buffer);
    QStringList out;
    for (const auto& it : view.items())
        out << it->source;
    return out;
}

} // namespace

// A missing, zero or small request is raised to 10, and larger ones are kept as they are.
TEST(MessageQueue, capacityHasFloorOfTen)
{
    const std::vector<std::pair<std::optional<int>, int>> cases
        = { { std::nullopt, 10 }, { 0, 10 }, { 5, 10 }, { 24, 24 }, { 100, 100 } };
    for (const auto& [request, expected] : cases) {
        MessageQueue q(request);
        int stored = 0;
        // Five puts more than fit. All items have the same priority, so the surplus is refused and
        // displaces nothing: for 24, 29 puts leave 24 stored.
        for (int i = 0; i < expected + 5; ++i)
            stored += q.put(item(QStringLiteral("usgs"), QString::number(i))) ? 1 : 0;
        EXPECT_EQ(q.qsize(), expected);
        // A missing request prints as -1, which keeps it apart from the real request of 0 in a
        // failure message.
        EXPECT_EQ(stored, expected) << "request " << request.value_or(-1);
    }
}

// When the queue is full, a newcomer is compared with the head alone. If it is more urgent the
// head is dropped and the newcomer joins at the tail, otherwise it is refused.
TEST(MessageQueue, fullQueueLetsOnlyMoreUrgentSourcesDisplaceTheHead)
{
    MessageQueue q(10);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(q.put(item(QStringLiteral("usgs"), QStringLiteral("r%1").arg(i))));

    // Displaces r0, so r1 is the new head. The next report has the same priority as r1 and is
    // refused, then the weather item displaces r1.
    EXPECT_TRUE(q.put(item(QStringLiteral("cea"), QStringLiteral("w"), 1, QStringLiteral("warning"))));
    EXPECT_FALSE(q.put(item(QStringLiteral("usgs"), QStringLiteral("same priority"))));
    EXPECT_TRUE(q.put(item(QStringLiteral("weatheralarm"), QStringLiteral("weather"))));
    EXPECT_EQ(q.qsize(), 10);

    // r0 and r1 were displaced; the newcomers are at the tail in arrival order.
    QStringList texts;
    // An empty queue returns null, which ends the loop.
    while (auto it = q.get())
        texts << it->text;
    EXPECT_EQ(texts.first(), QStringLiteral("r2"));
    // r2 to r9 fill places 0 to 7, so the two newcomers are found from place 8 on. Their urgency
    // won them a place in the queue but no earlier turn.
    EXPECT_EQ(texts.mid(8), (QStringList { QStringLiteral("w"), QStringLiteral("weather") }));
    EXPECT_EQ(q.get(), nullptr);
}

// The nine reports behind the warning do not matter, because only the head can be displaced.
// Neither another warning nor a weather item is more urgent than it, so both are refused.
TEST(MessageQueue, warningAtHeadRejectsEverything)
{
    MessageQueue q(10);
    ASSERT_TRUE(q.put(item(QStringLiteral("cea"), QStringLiteral("head"), 1, QStringLiteral("warning"))));
    for (int i = 1; i < 10; ++i)
        ASSERT_TRUE(q.put(item(QStringLiteral("usgs"), QString::number(i))));
    EXPECT_FALSE(q.put(item(QStringLiteral("jma"), QStringLiteral("w2"), 1, QStringLiteral("warning"))));
    EXPECT_FALSE(q.put(item(QStringLiteral("weatheralarm"), QStringLiteral("x"))));
    EXPECT_EQ(q.get()->text, QStringLiteral("head"));
}

// One batch may hold several items of the same source. The one with the latest timestamp is
// stored, wherever it stands in the list, and the result has one flag for each input in input
// order.
TEST(MessageBuffer, batchKeepsLatestItemPerSourceAndReportsPerInput)
{
    MessageBuffer buffer(40);
    auto older = item(QStringLiteral("cenc"), QStringLiteral("old"), 100);
    auto newer = item(QStringLiteral("cenc"), QStringLiteral("new"), 200);
    auto other = item(QStringLiteral("usgs"), QStringLiteral("u"), 150);
    EXPECT_EQ(
        buffer.batch_replace_by_source({ newer, other, older }), (std::vector<bool> { false, false, false }));
    EXPECT_EQ(buffer.find_by_source(QStringLiteral("cenc")), newer);
    EXPECT_EQ(buffer.size(), 2);

    auto a = item(QStringLiteral("cenc"), QStringLiteral("a"), 300);
    auto b = item(QStringLiteral("cenc"), QStringLiteral("b"), 250);
    // Both flags are true since "cenc" already had a stored item, even for b, which loses to a
    // within the batch (250 against 300).
    EXPECT_EQ(buffer.batch_replace_by_source({ b, a }), (std::vector<bool> { true, true }));
    EXPECT_EQ(buffer.find_by_source(QStringLiteral("cenc")), a);
    EXPECT_EQ(buffer.size(), 2);
}

// Some feeds repeat the same message. If a repeat replaced the stored item, its timestamp and
// first display time would start again, so equal text and image count as no change.
TEST(MessageBuffer, identicalResendLeavesStoredItemUntouched)
{
    MessageBuffer buffer(40);
    auto first = item(QStringLiteral("cenc"), QStringLiteral("M5.0 四川"), 100);
    first->image_path = QStringLiteral("/tmp/a.png");
    buffer.batch_replace_by_source({ first });
    // Set after storing: the buffer holds this same object and not a copy, so the change can be
    // seen through it.
    first->first_displayed_at = 150.0;

    auto again = item(QStringLiteral("cenc"), QStringLiteral("M5.0 四川"), 500);
    again->image_path = QStringLiteral("/tmp/a.png");
    EXPECT_EQ(buffer.batch_replace_by_source({ again }), std::vector<bool> { false });
    auto stored = buffer.find_by_source(QStringLiteral("cenc"));
    // Compares pointers, so an equal but new item would fail. The later timestamp of 500 is
    // ignored too.
    EXPECT_EQ(stored, first);
    EXPECT_EQ(stored->timestamp, 100.0);
    EXPECT_EQ(stored->first_displayed_at, 150.0);

    // A different image is an update even with the same text.
    auto newimg = item(QStringLiteral("cenc"), QStringLiteral("M5.0 四川"), 600);
    newimg->image_path = QStringLiteral("/tmp/b.png");
    EXPECT_EQ(buffer.batch_replace_by_source({ newimg }), std::vector<bool> { true });
}

// An update to the item on show has to take over its place, its add-order number and its first
// display time. Otherwise the rotation would lose its position and the display time would start
// again.
TEST(MessageBuffer, updateOfDisplayedSourceReplacesInPlace)
{
    // Unknown sources share priority and order position, so the add-order
    // number alone decides their order and their eviction.
    MessageBuffer buffer(3);
    auto x1 = item(QStringLiteral("x1"), QStringLiteral("one"));
    auto x2 = item(QStringLiteral("x2"), QStringLiteral("two"));
    buffer.batch_replace_by_source({ x1, x2 });
    // Puts x1 on show, so the update below hits the displayed item and not a waiting one.
    ASSERT_EQ(buffer.get_next(), x1);
    x1->first_displayed_at = 42.0;

    auto x1b = item(QStringLiteral("x1"), QStringLiteral("one, updated"), 2000);
    EXPECT_EQ(buffer.batch_replace_by_source({ x1b }), std::vector<bool> { true });
    EXPECT_EQ(sources_of(buffer), (QStringList { QStringLiteral("x1"), QStringLiteral("x2") }));
    EXPECT_EQ(x1b->first_displayed_at, 42.0);
    {
        MessageBuffer::Locked view(buffer);
        // The displayed item must now be the replacement, at the same index and still counted as
        // shown. Pointing to the old object would leave the rotation on an item that is no longer
        // in the buffer.
        EXPECT_EQ(view.displaying(), x1b);
        EXPECT_EQ(view.current_index(), 0);
        EXPECT_TRUE(view.shown_sources().contains(QStringLiteral("x1")));
    }
    // The replacement kept number 1, so it is still the oldest and goes first.
    buffer.batch_replace_by_source({ item(QStringLiteral("x3"), QStringLiteral("three")) });
    // x1, x2 and x3 fill the buffer of three, so x4 pushes one out. It is x1, despite the newer
    // timestamp of its update, and as x1 was on show the displayed item becomes null.
    buffer.batch_replace_by_source({ item(QStringLiteral("x4"), QStringLiteral("four")) });
    EXPECT_EQ(sources_of(buffer),
        (QStringList { QStringLiteral("x2"), QStringLiteral("x3"), QStringLiteral("x4") }));
    MessageBuffer::Locked view(buffer);
    EXPECT_EQ(view.displaying(), nullptr);
}

// A weather update without an image takes over the stored one, so the icon does not vanish. For a
// report the missing image is kept as missing, because the old one may not fit the new text.
TEST(MessageBuffer, weatherUpdateWithoutImageKeepsOldImage)
{
    struct Case
    {
        QString source, type;
        bool keeps;
    };
    for (const Case& c : { Case { QStringLiteral("weatheralarm"), QStringLiteral("weather"), true },
             Case { QStringLiteral("cenc"), QStringLiteral("report"), false } }) {
        // A new buffer for each case, so neither case can inherit anything from the other.
        MessageBuffer buffer(40);
        auto old = item(c.source, QStringLiteral("old"), 1, c.type);
        old->image_path = QStringLiteral("https://example.invalid/icon.png");
        buffer.batch_replace_by_source({ old });
        auto upd = item(c.source, QStringLiteral("new"), 2, c.type);
        buffer.batch_replace_by_source({ upd });
        EXPECT_EQ(upd->image_path.has_value(), c.keeps) << c.type.toStdString();
    }
}

// The buffer holds three items, so each insertion after that has to drop one. The custom text goes
// first although it was not the last in, and only then do feed items follow.
TEST(MessageBuffer, fullBufferDropsCustomTextFirst)
{
    MessageBuffer buffer(3);
    auto custom = item(
        QStringLiteral("__custom_text__"), QStringLiteral("系统运行中"), 1, QStringLiteral("custom_text"));
    buffer.add(custom);
    buffer.batch_replace_by_source({ item(QStringLiteral("usgs"), QStringLiteral("u")),
        item(QStringLiteral("weatheralarm"), QStringLiteral("w")) });
    // Four items for three places: the custom text goes, and the rest are in order of urgency, not
    // of arrival.
    buffer.batch_replace_by_source({ item(QStringLiteral("cenc"), QStringLiteral("c")) });
    EXPECT_EQ(sources_of(buffer),
        (QStringList { QStringLiteral("weatheralarm"), QStringLiteral("cenc"), QStringLiteral("usgs") }));

    // Next to go is the farthest source of the fixed order; early warnings stay.
    buffer.batch_replace_by_source(
        { item(QStringLiteral("cea"), QStringLiteral("w"), 1, QStringLiteral("warning")) });
    // The warning goes to the front and "usgs", the last in the order, is dropped.
    EXPECT_EQ(sources_of(buffer),
        (QStringList { QStringLiteral("cea"), QStringLiteral("weatheralarm"), QStringLiteral("cenc") }));
}

// A round gives each source one turn, and the next starts when all have been shown. The fourth
// call therefore returns to "weatheralarm".
TEST(MessageBuffer, rotationShowsEachSourceOncePerRoundMostUrgentFirst)
{
    MessageBuffer buffer(40);
    buffer.batch_replace_by_source({ item(QStringLiteral("usgs"), QStringLiteral("u")),
        item(QStringLiteral("cenc"), QStringLiteral("c")),
        item(QStringLiteral("weatheralarm"), QStringLiteral("w")) });
    QStringList seen;
    for (int i = 0; i < 4; ++i)
        seen << buffer.get_next()->source;
    EXPECT_EQ(seen,
        (QStringList { QStringLiteral("weatheralarm"), QStringLiteral("cenc"), QStringLiteral("usgs"),
            QStringLiteral("weatheralarm") }));

    // A more urgent source arriving mid-round is shown next, then the round continues.
    ASSERT_EQ(buffer.get_next()->source, QStringLiteral("cenc"));
    buffer.batch_replace_by_source({ item(QStringLiteral("tsunami"), QStringLiteral("t")) });
    EXPECT_EQ(buffer.get_next()->source, QStringLiteral("tsunami"));
    EXPECT_EQ(buffer.get_next()->source, QStringLiteral("usgs"));
    EXPECT_EQ(buffer.get_next()->source, QStringLiteral("weatheralarm"));

    // An empty buffer gives null, so callers must check before they use the item.
    MessageBuffer empty(40);
    EXPECT_EQ(empty.get_next(), nullptr);
}

// Exclusion is a preference and not a ban. If every item is excluded the first is returned all the
// same, so the bar is not left without text.
TEST(MessageBuffer, exclusionFallsBackToFirstItemWhenAllExcluded)
{
    const QStringList custom_only { QStringLiteral("__custom_text__") };
    MessageBuffer buffer(40);
    auto custom = item(
        QStringLiteral("__custom_text__"), QStringLiteral("系统运行中"), 1, QStringLiteral("custom_text"));
    buffer.add(custom);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(buffer.get_next_excluding_sources(custom_only), custom);

    buffer.batch_replace_by_source({ item(QStringLiteral("cenc"), QStringLiteral("c")),
        item(QStringLiteral("usgs"), QStringLiteral("u")) });
    QStringList seen;
    for (int i = 0; i < 3; ++i)
        seen << buffer.get_next_excluding_sources(custom_only)->source;
    // With other sources present the custom text is passed over: "cenc", "usgs", then "cenc"
    // again, which shows that an excluded source does not hold up the end of a round.
    EXPECT_EQ(seen, (QStringList { QStringLiteral("cenc"), QStringLiteral("usgs"), QStringLiteral("cenc") }));
}

// These two calls let the display change the round from outside, after it has shown something
// without asking for the next item.
TEST(MessageBuffer, beginRoundAndMarkShownSteerTheRotation)
{
    MessageBuffer buffer(40);
    auto w = item(QStringLiteral("weatheralarm"), QStringLiteral("w"));
    buffer.batch_replace_by_source({ w, item(QStringLiteral("cenc"), QStringLiteral("c")),
        item(QStringLiteral("usgs"), QStringLiteral("u")) });
    // The round now counts "weatheralarm" as shown and "cenc" is marked next, so "usgs" is the
    // only one left. The empty source name has no effect.
    buffer.begin_round_with(w);
    buffer.mark_source_shown(QStringLiteral("cenc"));
    buffer.mark_source_shown(QString());
    EXPECT_EQ(buffer.get_next()->source, QStringLiteral("usgs"));
    // All three have been shown by now, so this call opens a new round at the front of the order.
    EXPECT_EQ(buffer.get_next()->source, QStringLiteral("weatheralarm"));
}

// Removing the item on show must also clear the rotation's hold on it, and the remaining items
// keep their order.
TEST(MessageBuffer, removeWhereClearsDisplayedItemAndKeepsOrder)
{
    MessageBuffer buffer(40);
    buffer.batch_replace_by_source({ item(QStringLiteral("weatheralarm"), QStringLiteral("w")),
        item(QStringLiteral("cenc"), QStringLiteral("c")),
        item(QStringLiteral("usgs"), QStringLiteral("u")) });
    // One step first, so that "cenc" is shown from index 1. If it were at index 0, the reset of
    // the index below could not be seen.
    buffer.get_next();
    ASSERT_EQ(buffer.get_next()->source, QStringLiteral("cenc"));

    EXPECT_EQ(
        buffer.remove_where([](const MessageItemPtr& it) { return it->source == QLatin1String("cenc"); }), 1);
    {
        MessageBuffer::Locked view(buffer);
        EXPECT_EQ(view.displaying(), nullptr);
        EXPECT_EQ(view.current_index(), 0);
        // The source is forgotten as well, so if "cenc" comes back in the same round it gets a
        // turn.
        EXPECT_FALSE(view.shown_sources().contains(QStringLiteral("cenc")));
    }
    EXPECT_EQ(sources_of(buffer), (QStringList { QStringLiteral("weatheralarm"), QStringLiteral("usgs") }));
    EXPECT_EQ(buffer.remove_where([](const MessageItemPtr&) { return false; }), 0);

    buffer.clear();
    EXPECT_EQ(buffer.size(), 0);
    // Even a condition that matches everything removes nothing from an empty buffer and returns 0.
    EXPECT_EQ(buffer.remove_where([](const MessageItemPtr&) { return true; }), 0);
}

// If either item has an event id the ids decide, and the text counts only when both are empty.
// Texts are compared after report counters, punctuation and blanks have been removed, and two
// different sources never match.
TEST(MessageItem, sameEventRules)
{
    struct Case
    {
        const char* name;
        QString src_a, text_a, id_a;
        QString src_b, text_b, id_b;
        double dt;
        bool same;
    };
    const QString base = QStringLiteral("四川省宜宾市发生4.5级地震");
    // The two texts share 90 characters and differ only in the last one. They are not equal, but
    // their first 80 characters are, which is what the time-limited rule looks at.
    const QString long_a = QString(90, QChar(0x5730)) + QStringLiteral("甲");
    const QString long_b = QString(90, QChar(0x5730)) + QStringLiteral("乙");
    // Equal texts match even 100 seconds apart, while an equal prefix needs less than 30 seconds:
    // 29.9 matches and 30.0 does not. An id on one side only is enough to keep two items with the
    // same text apart.
    const std::vector<Case> cases = {
        { "counter vs final", "cea", base + QStringLiteral("第3报"), "", "cea",
            base + QStringLiteral("最终报"), "", 100, true },
        { "full-width counter", "cea", QStringLiteral("第３报 ") + base, "", "cea",
            QStringLiteral("第 12 报") + base, "", 100, true },
        { "punctuation and ideographic blank", "cea", base + QStringLiteral("。"), "", "cea",
            QStringLiteral("四川省宜宾市\u3000发生4.5级地震"), "", 100, true },
        { "two sources", "cea", base + QStringLiteral("第3报"), "", "jma", base + QStringLiteral("最终报"),
            "", 0, false },
        { "one event id", "cea", base, "e1", "cea", base, "", 0, false },
        { "equal ids, different text", "cea", QStringLiteral("a"), "e1", "cea", QStringLiteral("b"), "e1", 0,
            true },
        { "different ids, same text", "cea", base, "e1", "cea", base, "e2", 0, false },
        { "80-char prefix within 30 s", "cea", long_a, "", "cea", long_b, "", 29.9, true },
        { "80-char prefix 30 s apart", "cea", long_a, "", "cea", long_b, "", 30.0, false },
        { "Final Report spelling", "usgs", QStringLiteral("M5 Japan Final Report"), "", "usgs",
            QStringLiteral("M5 Japan"), "", 100, true },
        { "other spelling kept", "usgs", QStringLiteral("M5 Japan FINAL report"), "", "usgs",
            QStringLiteral("M5 Japan"), "", 100, false },
    };
    for (const Case& c : cases) {
        MessageItem a(c.text_a, QStringLiteral("#FF0000"), 1000.0);
        // The second item is dt seconds later than the first, so dt is the gap that the prefix
        // rule measures.
        MessageItem b(c.text_b, QStringLiteral("#FF0000"), 1000.0 + c.dt);
        a.source = c.src_a;
        a.event_id = c.id_a;
        b.source = c.src_b;
        b.event_id = c.id_b;
        EXPECT_EQ(a.is_same_event(b), c.same) << c.name;
    }
    // The "." removal makes "4.5" read "45" on both sides, so punctuation alone never separates.
    EXPECT_EQ(normalize_warning_text(QStringLiteral("四川 省，4.5级。")), QStringLiteral("四川省45级"));

    // Two empty texts are equal, but that says nothing about the event, so they do not match by
    // themselves. The same origin time from the same source is what makes them match.
    MessageItem s1(QString(), QStringLiteral("#FF0000"), 0);
    MessageItem s2(QString(), QStringLiteral("#FF0000"), 0);
    s1.source = s2.source = QStringLiteral("cea");
    EXPECT_FALSE(s1.is_same_event(s2));
    s1.shock_time = s2.shock_time = QStringLiteral("2026-01-01 10:00:00");
    EXPECT_TRUE(s1.is_same_event(s2));
}

// The timestamp is in seconds, and leaving it out takes the current time. Display data is passed
// on only where the new item has none of its own.
TEST(MessageItem, absentTimestampMeansNow)
{
    MessageItem it(QStringLiteral("x"), QStringLiteral("#FFFFFF"));
    // The bound is only there to tell a current time from zero or from the small values used
    // elsewhere in these tests.
    EXPECT_GT(it.timestamp, 1.6e9);
    auto keep = MessageItem::create(QStringLiteral("y"), QStringLiteral("#FFFFFF"), 5.0);
    auto shown = MessageItem::create(QStringLiteral("z"), QStringLiteral("#FFFFFF"), 6.0);
    shown->first_displayed_at = 7.0;
    keep->inherit_display_meta_from(shown);
    EXPECT_EQ(keep->first_displayed_at, 7.0);
    keep->first_displayed_at = 8.0;
    // The item already has 8.0, so the second call must not put back the 7.0 of the older one.
    keep->inherit_display_meta_from(shown);
    EXPECT_EQ(keep->first_displayed_at, 8.0);
}
