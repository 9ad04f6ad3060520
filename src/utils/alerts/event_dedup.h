#pragma once

// Whether the audible feedback of one message plays: one earthquake arrives
// from several services and in numbered updates, but the listener should hear
// it once (or, under the smart policy, again for a material update). The
// state is shared by speech and the alert sounds and lives in the process.

#include "record/parsed_data.h"

#include <QList>
#include <QString>

#include <QHash>
#include <mutex>
#include <optional>

namespace velmora {

inline const QString POLICY_FIRST_RECEIVED = QStringLiteral("first_received");
inline const QString POLICY_SMART = QStringLiteral("smart");

constexpr double DEDUP_DISTANCE_KM = 50.0;
constexpr double DEDUP_TIME_SEC = 120.0;
constexpr double DEDUP_MAG_TOLERANCE = 0.5;
constexpr double PHYSICAL_DEDUP_SEC = 120.0;
constexpr double BURST_WINDOW_SEC = 3.0;
constexpr int MAX_LAST_BY_EVENT = 500;
constexpr int MAX_RECENT_PHYSICAL = 64;

// "202606290012.0001_1" and "202606290012.0001" name one event.
QString normalize_event_id(const QString& raw_id);
// The normalised id, else "pt|place|time", else "pn|place", else "".
QString event_key(const ParsedData& record);
QString normalize_warning_feedback_policy(const QString& policy);
// Backlog records of the feed layer get neither sound nor speech.
bool is_startup_sync_message(const ParsedData& record);
// The record's report number; 0, negative or unreadable is none; "sa" counts 1.
std::optional<long long> report_number(const ParsedData& record);

struct DedupEntry
{
    ParsedData parsed_data;
    double received_at_ts = 0.0; // 0: unknown
    QString tier;
};

// Index of the newest entry that is the same physical event, or nothing.
std::optional<int> find_duplicate_index(const ParsedData& record, const QList<DedupEntry>& entries);

class FeedbackDedup
{
public:
    // Decides and records in one hold of the lock.
    bool should_play(const ParsedData& record, const QString& tier, const QString& policy);
    // A message whose feedback was skipped (backlog, too old).
    void register_seen(const ParsedData& record, const QString& tier, const QString& policy);

    int stored_events() const;
    int played_entries() const;
    bool has_event(const QString& key) const;

private:
    struct State
    {
        double time = 0.0;
        double mag = 0.0;
        QString tier;
        std::optional<long long> updates;
        int internal_seq = 0;
        bool played_feedback = false;
        bool final = false;
    };
    static State fresh_state(const ParsedData& record, const QString& tier, double now);
    void store(const QString& key, const State& state);
    void append_played(const ParsedData& record, const QString& tier, double now);
    bool physical_duplicate(const ParsedData& record, double now) const;
    bool burst_duplicate(const ParsedData& record, double now) const;

    mutable std::mutex m_lock;
    QHash<QString, State> m_last_by_event;
    QList<DedupEntry> m_recent_physical;
};

// Stores `value` under `key`, then drops the entries with the oldest `time`
// until at most `limit` remain.
template <class Entry>
void store_bounded(QHash<QString, Entry>& map, const QString& key, const Entry& value, int limit)
{
    map.insert(key, value);
    while (map.size() > limit) {
        auto oldest = map.begin();
        for (auto it = map.begin(); it != map.end(); ++it)
            if (it->time < oldest->time)
                oldest = it;
        map.erase(oldest);
    }
}

// The one state that speech and sounds share.
FeedbackDedup& feedback_dedup();

}
