#pragma once

// The message store between the intake and the bar: the item record, the
// bounded hand-off queue and the rotating per-source buffers. Qt Core only,
// so it can be exercised without any widget or application object.

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace velmora {

struct MessageItem;
// Items are shared by reference between queue, buffers and display; two items
// are the same item only by identity.
using MessageItemPtr = std::shared_ptr<MessageItem>;

struct MessageItem
{
    QString text;
    QString color;
    double timestamp = 0.0;
    QString message_type = QStringLiteral("report");
    QString source;
    std::optional<QString> image_path;
    std::optional<QString> fallback_image_path;
    QString event_id;
    std::optional<QString> shock_time;
    std::optional<QVariantMap> parsed_data;
    std::optional<double> first_displayed_at;
    bool image_after_text = false;

    // An absent timestamp means "now" on the shared clock.
    MessageItem(QString text, QString color, std::optional<double> timestamp = std::nullopt);

    static MessageItemPtr create(
        const QString& text, const QString& color, std::optional<double> timestamp = std::nullopt);

    // Keeps the first display time of an event across updates.
    void inherit_display_meta_from(const MessageItemPtr& existing);
    bool is_same_event(const MessageItem& other) const;
};

// Report counters, final-report marks, blanks and punctuation removed, so
// that successive reports of one event compare equal.
QString normalize_warning_text(const QString& text);

// Priority used when a full buffer has to drop an item (larger goes first).
int eviction_priority(const QString& source);

class MessageQueue
{
public:
    explicit MessageQueue(std::optional<int> maxsize = 100);

    bool put(const MessageItemPtr& item);
    MessageItemPtr get();
    int qsize() const;
    int capacity() const { return m_capacity; }

private:
    int m_capacity;
    mutable std::mutex m_mutex;
    std::deque<MessageItemPtr> m_items;
};

class MessageBuffer
{
public:
    explicit MessageBuffer(int max_size = 40, bool use_priority = true);

    void add(const MessageItemPtr& item);
    std::vector<bool> batch_replace_by_source(const std::vector<MessageItemPtr>& items);
    MessageItemPtr find_by_source(const QString& source) const;
    MessageItemPtr get_next();
    MessageItemPtr get_next_excluding_sources(const QStringList& sources);
    void mark_source_shown(const QString& source);
    void begin_round_with(const MessageItemPtr& item);
    int remove_where(const std::function<bool(const MessageItemPtr&)>& predicate);
    int size() const;
    void clear();

    int max_size() const { return m_max_size; }
    bool use_priority() const { return m_use_priority; }

    // Direct access for the display state machine: holds the buffer's lock for
    // its lifetime and works on the fields as the public operations do.
    class Locked
    {
    public:
        explicit Locked(MessageBuffer& buffer);
        const std::vector<MessageItemPtr>& items() const { return m_buffer.m_items; }
        // Replaces the list by a (filtered) copy; items no longer present lose
        // their add-order number.
        void set_items(std::vector<MessageItemPtr> items);
        int current_index() const { return m_buffer.m_current_index; }
        void set_current_index(int index) { m_buffer.m_current_index = index; }
        MessageItemPtr displaying() const { return m_buffer.m_displaying; }
        void set_displaying(const MessageItemPtr& item) { m_buffer.m_displaying = item; }
        const QSet<QString>& shown_sources() const { return m_buffer.m_shown_sources; }

    private:
        MessageBuffer& m_buffer;
        std::lock_guard<std::mutex> m_guard;
    };

private:
    int index_of(const MessageItemPtr& item) const;
    std::optional<qint64> add_order_of(const MessageItem* item) const;
    void sort_locked();
    void evict_if_full_locked();
    void append_locked(const MessageItemPtr& item);
    MessageItemPtr rotate_locked(const QSet<QString>* excluded);

    int m_max_size;
    bool m_use_priority;
    mutable std::mutex m_lock;
    std::vector<MessageItemPtr> m_items;
    qint64 m_add_order_counter = 0;
    std::unordered_map<const MessageItem*, qint64> m_add_order;
    MessageItemPtr m_displaying;
    int m_current_index = 0;
    QSet<QString> m_shown_sources;
};

} // namespace velmora
