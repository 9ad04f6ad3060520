#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace velmora {

// A small map that keeps insertion order: the settings file lists switches and
// poll periods in the order they were added, and a merge must not reshuffle them.
template <typename V> class OrderedMap
{
public:
    using Entry = std::pair<QString, V>;

    bool contains(const QString& key) const { return find(key) != m_entries.end(); }
    bool empty() const { return m_entries.empty(); }
    int size() const { return static_cast<int>(m_entries.size()); }

    std::optional<V> get(const QString& key) const
    {
        auto it = find(key);
        if (it == m_entries.end())
            return std::nullopt;
        return it->second;
    }

    V value(const QString& key, const V& fallback = V()) const
    {
        auto it = find(key);
        return it == m_entries.end() ? fallback : it->second;
    }

    // Replaces in place when present, appends otherwise.
    void set(const QString& key, const V& value)
    {
        for (auto& e : m_entries) {
            if (e.first == key) {
                e.second = value;
                return;
            }
        }
        m_entries.emplace_back(key, value);
    }

    void set_if_missing(const QString& key, const V& value)
    {
        if (!contains(key))
            m_entries.emplace_back(key, value);
    }

    std::optional<V> take(const QString& key)
    {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->first == key) {
                V v = it->second;
                m_entries.erase(it);
                return v;
            }
        }
        return std::nullopt;
    }

    bool remove(const QString& key) { return take(key).has_value(); }

    QStringList keys() const
    {
        QStringList out;
        out.reserve(size());
        for (const auto& e : m_entries)
            out << e.first;
        return out;
    }

    const std::vector<Entry>& entries() const { return m_entries; }
    void clear() { m_entries.clear(); }

    bool operator==(const OrderedMap& o) const { return m_entries == o.m_entries; }
    bool operator!=(const OrderedMap& o) const { return !(*this == o); }

private:
    typename std::vector<Entry>::const_iterator find(const QString& key) const
    {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->first == key)
                return it;
        return m_entries.end();
    }

    std::vector<Entry> m_entries;
};

// enabled_sources: source key or URL -> switch.
class SourceSwitches : public OrderedMap<bool>
{
public:
    // A switch is on when the key is present with a true value.
    bool on(const QString& key) const { return value(key, false); }
};

// http_poll_intervals: HTTP URL (or "__custom_http__") -> whole seconds.
using PollIntervals = OrderedMap<qint64>;

}
