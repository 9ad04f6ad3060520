/*
 * Queues, replaces, evicts and rotates shared message items. The queue hands items out in arrival
 * order and weighs priority only when it is full. The buffer sorts by priority, display order and
 * add order, then rotates in rounds: a source once shown is passed over until no other eligible
 * one is left. Its list, add-order numbers, displayed item, index and shown sources describe one
 * state and change together under one mutex. Helpers ending in _locked, as well as index_of and
 * add_order_of, rely on the caller holding that non-recursive mutex.
 */
#include "ticker/message_manager.h"

#include "base/clock.h"
#include "base/logger.h"
#include "config/source_order.h"

#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <tuple>

namespace velmora {

namespace {

// A smaller number ranks higher: it sorts to the front of a buffer and can displace the head of a
// full queue.
int priority_of(const QString& source)
{
    return get_source_priority(source);
}

// Position in the fixed display order; unknown sources sort after all known ones.
int order_position(const QString& source)
{
    const auto it = SOURCE_FIXED_ORDER_INDEX.constFind(source);
    if (it != SOURCE_FIXED_ORDER_INDEX.constEnd())
        return it.value();
    // Unknown sources share this one position, so among those of equal priority the add order
    // decides.
    return SOURCE_FIXED_ORDER_INDEX.size() + 999;
}

// First n code points (never splits a surrogate pair).
QString first_code_points(const QString& text, int n)
{
    int units = 0;
    int count = 0;
    while (units < text.size() && count < n) {
        // A surrogate pair takes two units but counts once: for one letter, one emoji and another
        // letter, n = 2 gives 3 units.
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
        ++count;
    }
    return text.left(units);
}

QString prio_text(const MessageItemPtr& item)
{
    return item ? QString::number(priority_of(item->source)) : QStringLiteral("-1");
}

} // namespace

// ---------------------------------------------------------------- MessageItem

MessageItem::MessageItem(QString text_, QString color_, std::optional<double> timestamp_)
    : text(std::move(text_))
    , color(std::move(color_))
    , timestamp(timestamp_ ? *timestamp_ : clock::now_epoch())
{
}

MessageItemPtr MessageItem::create(const QString& text, const QString& color, std::optional<double> timestamp)
{
    return std::make_shared<MessageItem>(text, color, timestamp);
}

void MessageItem::inherit_display_meta_from(const MessageItemPtr& existing)
{
    if (existing && existing->first_displayed_at && !first_displayed_at)
        first_displayed_at = existing->first_displayed_at;
}

// Yields a comparison key, not display text: "第3报 M5.0，深度10km" becomes "M50深度10km", the same as
// for "第4报". Text made up only of counters, blanks and these marks comes out empty, which callers
// must not treat as a match.
QString normalize_warning_text(const QString& text)
{
    if (text.isEmpty())
        return QString();
    // With Unicode properties on, \d also matches full-width digits and \s the ideographic space,
    // both common in this text.
    static const QRegularExpression counter(
        QStringLiteral("第\\s*\\d+\\s*报"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression blanks(
        QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString s = text;
    s.remove(counter);
    s.remove(QStringLiteral("最终报"));
    s.remove(QStringLiteral("Final Report"));
    s.remove(QStringLiteral("final report"));
    s.remove(QStringLiteral("FINAL REPORT"));
    s.remove(blanks);
    for (const QString& p :
        { QStringLiteral(","), QStringLiteral("，"), QStringLiteral("。"), QStringLiteral(".") })
        s.remove(p);
    return s.trimmed();
}

// Tests run from strongest to weakest evidence. Event ids settle the matter when both items have
// one; text, shock time and arrival time count only when neither has.
bool MessageItem::is_same_event(const MessageItem& other) const
{
    if (source != other.source)
        return false;
    const bool mine = !event_id.isEmpty();
    const bool theirs = !other.event_id.isEmpty();
    if (mine && theirs)
        return event_id == other.event_id;
    // One id against none is treated as a different event, even if the texts agree.
    if (mine != theirs)
        return false;
    const QString a = normalize_warning_text(text);
    const QString b = normalize_warning_text(other.text);
    if (!a.isEmpty() && a == b)
        return true;
    // Empty shock times must not match each other, or unrelated items without a time would merge.
    if (shock_time && other.shock_time && !shock_time->isEmpty() && *shock_time == *other.shock_time)
        return true;
    // Last resort for texts that differ only late: arrival less than 30 s apart (29.9 matches,
    // 30.0 does not) and the same first 80 code points after normalizing.
    return !a.isEmpty() && !b.isEmpty() && std::abs(timestamp - other.timestamp) < 30.0
        && first_code_points(a, 80) == first_code_points(b, 80);
}

int eviction_priority(const QString& source)
{
    // Typhoon tracks are kept like mid-rank reports, weather and tsunami
    // warnings almost like early warnings.
    return get_evict_priority(source);
}

// --------------------------------------------------------------- MessageQueue

MessageQueue::MessageQueue(std::optional<int> maxsize)
    : m_capacity(std::max(10, (maxsize && *maxsize != 0) ? *maxsize : 10))
{
}

// Returns false when the new item was dropped. On a full queue only the head is compared: with a
// head of priority 3, a new item of 3 or 5 is refused, while one of 2 pushes the head out and
// joins at the back, not at the front.
bool MessageQueue::put(const MessageItemPtr& item)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (static_cast<int>(m_items.size()) < m_capacity) {
        m_items.push_back(item);
        return true;
    }
    // The capacity is at least 10, so a full queue has a front element.
    const MessageItemPtr& head = m_items.front();
    if (head && item && priority_of(item->source) >= priority_of(head->source)) {
        log_warning(QStringLiteral("消息队列已满，丢弃新消息"));
        return false;
    }
    log_warning(QStringLiteral("消息队列已满，丢弃最旧低优先级消息"));
    m_items.pop_front();
    m_items.push_back(item);
    return true;
}

// Does not wait: an empty queue gives a null pointer at once.
MessageItemPtr MessageQueue::get()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_items.empty())
        return nullptr;
    MessageItemPtr item = m_items.front();
    m_items.pop_front();
    return item;
}

int MessageQueue::qsize() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<int>(m_items.size());
}

// -------------------------------------------------------------- MessageBuffer

MessageBuffer::MessageBuffer(int max_size, bool use_priority)
    : m_max_size(max_size)
    , m_use_priority(use_priority)
{
}

// The mutex stays held until this object dies. Calling a public operation of the same buffer from
// the same thread meanwhile would lock it twice.
MessageBuffer::Locked::Locked(MessageBuffer& buffer)
    : m_buffer(buffer)
    , m_guard(buffer.m_lock)
{
}

// Touches only the list and the add-order numbers. The displayed item, the index and the shown
// sources stay as they were, so the caller has to bring them in line with the new list.
void MessageBuffer::Locked::set_items(std::vector<MessageItemPtr> items)
{
    for (const MessageItemPtr& old : m_buffer.m_items) {
        // Numbers are keyed by raw address. One left behind for a freed item could be taken over
        // by a new item allocated at the same address.
        if (std::find(items.begin(), items.end(), old) == items.end())
            m_buffer.m_add_order.erase(old.get());
    }
    m_buffer.m_items = std::move(items);
}

int MessageBuffer::index_of(const MessageItemPtr& item) const
{
    const auto it = std::find(m_items.begin(), m_items.end(), item);
    return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

std::optional<qint64> MessageBuffer::add_order_of(const MessageItem* item) const
{
    const auto it = m_add_order.find(item);
    if (it == m_add_order.end())
        return std::nullopt;
    return it->second;
}

void MessageBuffer::sort_locked()
{
    // Without priorities the list keeps its insertion order, and the index needs no correction.
    if (!m_use_priority)
        return;
    const auto key = [this](const MessageItemPtr& item) {
        const auto order = add_order_of(item.get());
        // An item without a number sorts behind its equals. For items of one source the first two
        // parts tie, so the older one comes first.
        return std::make_tuple(priority_of(item->source), order_position(item->source),
            order ? *order : std::numeric_limits<qint64>::max());
    };
    std::stable_sort(m_items.begin(), m_items.end(),
        [&key](const MessageItemPtr& a, const MessageItemPtr& b) { return key(a) < key(b); });
    // Sorting moves items, so the index is found again through the identity of the displayed item.
    const int pos = m_displaying ? index_of(m_displaying) : -1;
    if (pos >= 0) {
        m_current_index = pos;
        log_debug(
            QStringLiteral("排序后更新索引: 当前消息位置=%1, 数据源=%2").arg(pos).arg(m_displaying->source));
    } else if (m_current_index < 0 || m_current_index >= static_cast<int>(m_items.size())) {
        // Only an index outside the list is reset; a valid one stays, even though it may now point
        // to another item.
        m_current_index = 0;
        log_debug(QStringLiteral("排序后重置索引为0（当前消息不在缓冲区中）"));
    }
}

// Frees at most one place. It runs before the new item is appended, so the new item can never be
// its own victim.
void MessageBuffer::evict_if_full_locked()
{
    if (static_cast<int>(m_items.size()) < m_max_size || m_items.empty())
        return;
    int victim = 0;
    for (int i = 1; i < static_cast<int>(m_items.size()); ++i) {
        const int pv = eviction_priority(m_items[victim]->source);
        const int pi = eviction_priority(m_items[i]->source);
        // Example: eviction priorities 5, 9, 9 with add numbers 1, 4, 2. The second item beats the
        // first by priority, then the third beats the second by age and is dropped.
        if (pi > pv) {
            victim = i;
        } else if (pi == pv) {
            // Among equals the oldest goes; an item without a number counts as newest.
            const qint64 ov
                = add_order_of(m_items[victim].get()).value_or(std::numeric_limits<qint64>::max());
            const qint64 oi = add_order_of(m_items[i].get()).value_or(std::numeric_limits<qint64>::max());
            if (oi < ov)
                victim = i;
        }
    }
    const MessageItemPtr removed = m_items[victim];
    m_items.erase(m_items.begin() + victim);
    m_add_order.erase(removed.get());
    // Forgetting the source lets its next message appear in the running round.
    m_shown_sources.remove(removed->source);
    // Erasing an earlier element shifts the rest left: with victim 1 and index 3, the same item is
    // now at 2.
    if (victim < m_current_index) {
        --m_current_index;
    } else if (victim == m_current_index) {
        m_displaying.reset();
        if (m_current_index >= static_cast<int>(m_items.size()))
            m_current_index = 0;
    }
}

void MessageBuffer::append_locked(const MessageItemPtr& item)
{
    evict_if_full_locked();
    // A rising number records age; sorting and eviction both read it.
    m_add_order[item.get()] = ++m_add_order_counter;
    m_items.push_back(item);
}

// Does not look for an older item of the same source, so a source can be present more than once.
// batch_replace_by_source is the path that replaces.
void MessageBuffer::add(const MessageItemPtr& item)
{
    if (!item)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    append_locked(item);
    sort_locked();
}

// Merges a batch in three steps: pick one winner per source, replace or append it, then report per
// input. The result has one entry per input in input order, true when the source's stored item was
// replaced; a new source, an unchanged repeat and a null input give false. Inputs that lost to
// another of the same source share the winner's result.
std::vector<bool> MessageBuffer::batch_replace_by_source(const std::vector<MessageItemPtr>& items)
{
    std::lock_guard<std::mutex> guard(m_lock);

    // One item per source: the greatest (timestamp, event id, text) wins, a full tie keeps the earlier.
    QStringList source_order;
    // Iterating a QHash has no defined order, so source_order remembers first appearance and keeps
    // the add numbers predictable.
    QHash<QString, MessageItemPtr> kept;
    for (const MessageItemPtr& item : items) {
        if (!item)
            continue;
        auto it = kept.find(item->source);
        if (it == kept.end()) {
            source_order.append(item->source);
            kept.insert(item->source, item);
            continue;
        }
        const MessageItemPtr& cur = it.value();
        if (std::make_tuple(item->timestamp, item->event_id, item->text)
            > std::make_tuple(cur->timestamp, cur->event_id, cur->text))
            it.value() = item;
    }

    QHash<QString, bool> result_by_source;
    for (const QString& source : source_order) {
        const MessageItemPtr item = kept.value(source);
        int pos = -1;
        for (int i = 0; i < static_cast<int>(m_items.size()); ++i) {
            if (m_items[i]->source == source) {
                pos = i;
                break;
            }
        }
        if (pos < 0) {
            append_locked(item);
            result_by_source.insert(source, false);
            continue;
        }
        const MessageItemPtr old = m_items[pos];
        // A repeat leaves the old object in place, along with its timestamp, display time and add
        // number.
        if (old->text == item->text && old->image_path == item->image_path) {
            log_debug(QStringLiteral("忽略重复更新消息: %1").arg(source));
            result_by_source.insert(source, false);
            continue;
        }
        // Must happen while the old item is at hand, so that an update does not count as never
        // displayed.
        item->inherit_display_meta_from(old);
        const auto order = add_order_of(old.get());
        m_add_order.erase(old.get());
        // The replacement takes over the old number. A source that updates often thus keeps its
        // age for eviction and does not pass for new.
        m_add_order[item.get()] = order ? *order : ++m_add_order_counter;
        if (item->message_type == QLatin1String("weather")
            && (!item->image_path || item->image_path->isEmpty()) && old->image_path
            && !old->image_path->isEmpty()) {
            // A weather update that arrives without a picture keeps the one already known.
            item->image_path = old->image_path;
            log_debug(QStringLiteral("保留旧消息的图片路径: %1 -> %2").arg(source, *old->image_path));
        }
        m_items[pos] = item;
        // Items are compared by identity, so without this the displayed item would no longer be
        // found in the list and the rotation would lose its place.
        if (m_displaying == old)
            m_displaying = item;
        result_by_source.insert(source, true);
    }

    std::vector<bool> results;
    results.reserve(items.size());
    for (const MessageItemPtr& item : items)
        results.push_back(item && result_by_source.value(item->source, false));
    // Sorting waits until the whole batch is in, since positions are looked up and written during
    // the loop.
    sort_locked();
    return results;
}

MessageItemPtr MessageBuffer::find_by_source(const QString& source) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const MessageItemPtr& item : m_items) {
        if (item->source == source)
            return item;
    }
    return nullptr;
}

// Picks the next item, records it as displayed and marks its source as shown. With sources A, B, C
// in sorted order and A shown, B is next; once all three are shown, the set is cleared and A
// starts a new round. A null `excluded` means no exclusions.
MessageItemPtr MessageBuffer::rotate_locked(const QSet<QString>* excluded)
{
    if (m_items.empty()) {
        m_displaying.reset();
        return nullptr;
    }
    sort_locked();
    const MessageItemPtr prev = m_displaying;
    const QString prev_source = prev ? prev->source : QStringLiteral("None");
    const int prev_index = prev ? index_of(prev) : -1;
    const auto is_excluded
        = [excluded](const MessageItemPtr& item) { return excluded && excluded->contains(item->source); };
    const auto take = [&](int i) {
        const MessageItemPtr& item = m_items[i];
        m_displaying = item;
        m_current_index = i;
        m_shown_sources.insert(item->source);
        if (excluded) {
            log_debug(QStringLiteral("轮播顺序: %1(p=%2) -> %3(p=%4, idx=%5)")
                          .arg(prev_source, prio_text(prev), item->source)
                          .arg(priority_of(item->source))
                          .arg(i));
        } else {
            log_debug(QStringLiteral("轮播顺序: %1(p=%2, idx=%3) -> %4(p=%5, idx=%6)")
                          .arg(prev_source, prio_text(prev))
                          .arg(prev_index)
                          .arg(item->source)
                          .arg(priority_of(item->source))
                          .arg(i));
        }
        return item;
    };

    // Searching from the front instead of from the current index lets a newly arrived,
    // higher-ranked source go next in the middle of a round.
    for (int i = 0; i < static_cast<int>(m_items.size()); ++i) {
        if (!is_excluded(m_items[i]) && !m_shown_sources.contains(m_items[i]->source))
            return take(i);
    }
    // No eligible source is left unshown, so the round is over. Excluded sources do not hold it
    // open.
    m_shown_sources.clear();
    for (int i = 0; i < static_cast<int>(m_items.size()); ++i) {
        if (!is_excluded(m_items[i])) {
            log_debug(QStringLiteral("完成一轮轮播，从气象预警开始重复轮播"));
            return take(i);
        }
    }
    // Everything excluded: fall back to the first item without counting it as shown.
    m_displaying = m_items.front();
    m_current_index = 0;
    return m_displaying;
}

MessageItemPtr MessageBuffer::get_next()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return rotate_locked(nullptr);
}

MessageItemPtr MessageBuffer::get_next_excluding_sources(const QStringList& sources)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const QSet<QString> excluded(sources.begin(), sources.end());
    return rotate_locked(&excluded);
}

// Counts a source as shown without moving the rotation, so this round passes it over.
void MessageBuffer::mark_source_shown(const QString& source)
{
    if (source.isEmpty())
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_shown_sources.insert(source);
}

// Starts a fresh round in which the given item has already had its turn. A null item just empties
// the round and the displayed item.
void MessageBuffer::begin_round_with(const MessageItemPtr& item)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_shown_sources.clear();
    if (item && !item->source.isEmpty())
        m_shown_sources.insert(item->source);
    // Set even if the item is not in the buffer; the index then keeps its former value.
    m_displaying = item;
    const int pos = item ? index_of(item) : -1;
    if (pos >= 0)
        m_current_index = pos;
}

// The predicate runs with the lock held, so it must not call back into this buffer.
int MessageBuffer::remove_where(const std::function<bool(const MessageItemPtr&)>& predicate)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_items.empty())
        return 0;
    std::vector<MessageItemPtr> kept;
    kept.reserve(m_items.size());
    int removed = 0;
    bool displaying_removed = false;
    for (const MessageItemPtr& item : m_items) {
        if (!predicate(item)) {
            kept.push_back(item);
            continue;
        }
        ++removed;
        m_add_order.erase(item.get());
        if (m_displaying == item)
            displaying_removed = true;
        // A later message of a removed source may then be shown in the current round.
        m_shown_sources.remove(item->source);
    }
    if (removed == 0)
        return 0;
    m_items = std::move(kept);
    const int n = static_cast<int>(m_items.size());
    // With nothing left, n - 1 would be -1; the lower bound keeps the index at 0.
    if (m_current_index < 0 || m_current_index >= n)
        m_current_index = std::max(0, n - 1);
    if (m_displaying) {
        // If the displayed item is gone, the index goes back to 0; otherwise it follows the item
        // to its new position.
        const int pos = displaying_removed ? -1 : index_of(m_displaying);
        if (pos >= 0) {
            m_current_index = pos;
        } else {
            m_displaying.reset();
            m_current_index = 0;
        }
    }
    return removed;
}

int MessageBuffer::size() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_items.size());
}

void MessageBuffer::clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_items.clear();
    m_add_order.clear();
    m_shown_sources.clear();
    m_displaying.reset();
    m_current_index = 0;
    // Restarting the count is possible because the numbers given out so far were dropped above.
    m_add_order_counter = 0;
}

} // namespace velmora
