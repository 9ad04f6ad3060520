/*
 * Decides whether a message is heard, by comparing it with what is remembered about its event and
 * about recent plays. should_play() first looks up the event key in m_last_by_event and applies
 * the policy; a key seen for the first time must then also pass the checks against
 * m_recent_physical, which catch the same earthquake arriving under another id. Both containers
 * are bounded and guarded by m_lock, which the public methods take and the private helpers expect
 * to be held already.
 */
#include "utils/alerts/event_dedup.h"

#include "base/clock.h"
#include "base/pycompat.h"
#include "base/rule_values.h"
#include "base/time_utils.h"
#include "utils/filters/geo_utils.h"

#include <QRegularExpression>

#include <cmath>

namespace velmora {

namespace {

double magnitude_of(const ParsedData& record)
{
    // 0.0 stands for a missing or unreadable magnitude; the duplicate checks below skip the
    // magnitude test when either side is 0.
    return py::to_float(record.value(keys::magnitude)).value_or(0.0);
}

QString trimmed(const ParsedData& record, const QString& key)
{
    return rule_values::trimmed_text(record.value(key));
}

std::optional<double> origin_epoch(const ParsedData& record)
{
    const QString text = trimmed(record, keys::shock_time);
    if (text.isEmpty())
        return std::nullopt;
    const std::optional<QDateTime> t = parse_display_time(text);
    if (!t || !t->isValid())
        return std::nullopt;
    return t->toMSecsSinceEpoch() / 1000.0;
}

bool known_tier(const QString& tier)
{
    return tier == QLatin1String("felt") || tier == QLatin1String("critical") || tier == QLatin1String("nhk");
}

ParsedData snapshot(const ParsedData& record)
{
    // Keeps the fields the duplicate checks read, plus id and source, instead of the whole record.
    // Absent keys stay absent.
    ParsedData out;
    for (const QString* key : { &keys::latitude, &keys::longitude, &keys::magnitude, &keys::shock_time,
             &keys::place_name, &keys::event_id, &keys::source_type })
        if (record.contains(*key))
            out.insert(*key, record.value(*key));
    return out;
}

}

QString normalize_event_id(const QString& raw_id)
{
    const int cut = raw_id.lastIndexOf(QLatin1Char('_'));
    if (cut < 0)
        return raw_id;
    const QString head = raw_id.left(cut);
    const QString tail = raw_id.mid(cut + 1);
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    // Only a numeric tail after a head with a dot is cut: "ab_12" stays whole because "ab" has no
    // dot, and "1.5_x" because its tail is not a number.
    if (!tail.isEmpty() && digits.match(tail).hasMatch() && head.contains(QLatin1Char('.')))
        return head;
    return raw_id;
}

QString event_key(const ParsedData& record)
{
    QString raw = trimmed(record, keys::event_id);
    if (raw.isEmpty())
        raw = trimmed(record, keys::id);
    const QString id = normalize_event_id(raw);
    if (!id.isEmpty())
        return id;
    const QString place = trimmed(record, keys::place_name);
    const QString time = trimmed(record, keys::shock_time);
    // Without an id, place and time together identify the event. The prefixes keep the two
    // fallback forms apart.
    if (!place.isEmpty() && !time.isEmpty())
        return QStringLiteral("pt|") + place + QLatin1Char('|') + time;
    if (!place.isEmpty())
        return QStringLiteral("pn|") + place;
    return QString();
}

QString normalize_warning_feedback_policy(const QString& policy)
{
    const QString p = policy.trimmed().toLower();
    if (p == POLICY_SMART)
        return POLICY_SMART;
    // Anything but "smart", including an empty or misspelt setting, falls back to the
    // first-received policy.
    return POLICY_FIRST_RECEIVED;
}

bool is_startup_sync_message(const ParsedData& record)
{
    return py::truthy(record.value(control_keys::kSuppressTts));
}

std::optional<long long> report_number(const ParsedData& record)
{
    const std::optional<long long> n = py::to_int(record.value(keys::updates));
    if (n && *n > 0)
        return n;
    if (rule_values::norm_source_type(record.value(keys::source_type)) == QLatin1String("sa"))
        return 1;
    return std::nullopt;
}

std::optional<int> find_duplicate_index(const ParsedData& record, const QList<DedupEntry>& entries)
{
    // Without coordinates there is no match here; physical_duplicate() then falls back to
    // comparing the texts.
    const auto here = event_coordinates(record);
    if (!here)
        return std::nullopt;
    const std::optional<double> origin = origin_epoch(record);
    const double mag = magnitude_of(record);
    const double now = clock::now_epoch();
    for (int i = entries.size() - 1; i >= 0; --i) {
        const DedupEntry& entry = entries.at(i);
        const auto there = event_coordinates(entry.parsed_data);
        if (!there)
            continue;
        if (haversine_km(here->first, here->second, there->first, there->second) > DEDUP_DISTANCE_KM)
            continue;
        const double other_mag = magnitude_of(entry.parsed_data);
        // Differences up to and including the tolerance still match: 5.0 and 5.5 are one event,
        // 5.0 and 5.6 are not. An unknown magnitude rules nothing out.
        if (mag > 0 && other_mag > 0 && std::fabs(mag - other_mag) > DEDUP_MAG_TOLERANCE)
            continue;
        // Origin times are compared when both are known. If only the entry lacks one, distance and
        // magnitude decide alone; if the record lacks one, the entry's age since receipt is used,
        // provided that is known.
        if (origin) {
            const std::optional<double> other = origin_epoch(entry.parsed_data);
            if (other && std::fabs(*origin - *other) > DEDUP_TIME_SEC)
                continue;
        } else if (entry.received_at_ts > 0 && now - entry.received_at_ts > DEDUP_TIME_SEC) {
            continue;
        }
        return i;
    }
    return std::nullopt;
}

FeedbackDedup::State FeedbackDedup::fresh_state(const ParsedData& record, const QString& tier, double now)
{
    // internal_seq and played_feedback keep their defaults; should_play() fills them in under the
    // first-received policy.
    State s;
    s.time = now;
    s.mag = magnitude_of(record);
    s.tier = tier;
    s.updates = report_number(record);
    s.final = py::truthy(record.value(keys::final));
    return s;
}

void FeedbackDedup::store(const QString& key, const State& state)
{
    store_bounded(m_last_by_event, key, state, MAX_LAST_BY_EVENT);
}

void FeedbackDedup::append_played(const ParsedData& record, const QString& tier, double now)
{
    // Newest entries go to the back, so the scans run backwards and trimming takes the oldest from
    // the front.
    m_recent_physical.append(DedupEntry { snapshot(record), now, tier });
    while (m_recent_physical.size() > MAX_RECENT_PHYSICAL)
        m_recent_physical.removeFirst();
}

bool FeedbackDedup::physical_duplicate(const ParsedData& record, double now) const
{
    if (find_duplicate_index(record, m_recent_physical))
        return true;
    const QString place = trimmed(record, keys::place_name);
    const QString time = trimmed(record, keys::shock_time);
    if (place.isEmpty() || time.isEmpty())
        return false;
    for (int i = m_recent_physical.size() - 1; i >= 0; --i) {
        const DedupEntry& e = m_recent_physical.at(i);
        if (trimmed(e.parsed_data, keys::place_name) == place
            && trimmed(e.parsed_data, keys::shock_time) == time
            && now - e.received_at_ts <= PHYSICAL_DEDUP_SEC)
            return true;
    }
    return false;
}

// Treats a message as a repeat when something was played within the last 3 seconds, without
// comparing places. After an M5.0 played at second 100, an M5.3 at 102 is a repeat; an M6.0 at 102
// is not, and neither is an M5.3 at 104. The first entry outside the window ends the search, since
// those before it are older.
bool FeedbackDedup::burst_duplicate(const ParsedData& record, double now) const
{
    const double mag = magnitude_of(record);
    for (int i = m_recent_physical.size() - 1; i >= 0; --i) {
        const DedupEntry& e = m_recent_physical.at(i);
        if (e.received_at_ts <= 0 || now - e.received_at_ts > BURST_WINDOW_SEC)
            return false;
        const double other = magnitude_of(e.parsed_data);
        if (mag > 0 && other > 0 && std::fabs(mag - other) > DEDUP_MAG_TOLERANCE)
            continue;
        return true;
    }
    return false;
}

bool FeedbackDedup::should_play(const ParsedData& record, const QString& tier, const QString& policy_text)
{
    if (!known_tier(tier))
        return false;
    const QString policy = normalize_warning_feedback_policy(policy_text);
    const QString key = event_key(record);
    const double now = clock::now_epoch();

    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_last_by_event.constFind(key);
    const State* stored = found == m_last_by_event.cend() ? nullptr : &found.value();
    State fresh = fresh_state(record, tier, now);

    bool play = false;
    if (policy == POLICY_FIRST_RECEIVED) {
        // An identical copy returns before the sequence number is touched.
        const bool same_again = stored && stored->tier == tier && std::fabs(stored->mag - fresh.mag) < 0.01
            && stored->updates == fresh.updates && stored->final == fresh.final;
        if (same_again)
            return false;
        fresh.internal_seq = stored ? stored->internal_seq + 1 : 1;
        fresh.played_feedback = stored ? stored->played_feedback : false;
        // Only the first report of a key can play: it gets sequence 1, the next changed one gets 2
        // and stays silent.
        if (!fresh.played_feedback && fresh.internal_seq == 1) {
            fresh.played_feedback = true;
            play = true;
        }
    } else if (!stored) {
        play = true;
    } else {
        // Under the smart policy an update is the first final report, or a report number above 1
        // that exceeds the stored one. With 2 stored, 3 plays and another 2 does not.
        bool update = false;
        if (fresh.final && !stored->final)
            update = true;
        else if (fresh.updates && *fresh.updates > 1)
            update = !stored->updates || *fresh.updates > *stored->updates;
        play = update || (!stored->tier.isEmpty() && stored->tier != tier)
            || std::fabs(fresh.mag - stored->mag) >= DEDUP_MAG_TOLERANCE;
    }

    if (!play) {
        // The smart policy leaves the stored state alone on silence, so small changes add up
        // against the last stored report: without report numbers, 5.0 then 5.3 is silent, but a
        // following 5.5 differs from 5.0 by 0.5 and plays.
        if (policy == POLICY_FIRST_RECEIVED && stored)
            store(key, fresh);
        return false;
    }
    // Only a key without state is checked against recent plays, as an update to a known event
    // would match its own earlier play. The key is stored even when silenced, so its later reports
    // are judged by the policy alone.
    if (!stored && (physical_duplicate(record, now) || burst_duplicate(record, now))) {
        store(key, fresh);
        return false;
    }
    store(key, fresh);
    append_played(record, tier, now);
    return true;
}

void FeedbackDedup::register_seen(const ParsedData& record, const QString& tier, const QString& policy)
{
    // Under the first-received policy a skipped message leaves no trace here. Under the smart one
    // it counts as played, so a copy from another service is silenced too.
    if (!known_tier(tier) || normalize_warning_feedback_policy(policy) != POLICY_SMART)
        return;
    const double now = clock::now_epoch();
    std::lock_guard<std::mutex> guard(m_lock);
    store(event_key(record), fresh_state(record, tier, now));
    append_played(record, tier, now);
}

int FeedbackDedup::stored_events() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_last_by_event.size();
}

int FeedbackDedup::played_entries() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_recent_physical.size();
}

bool FeedbackDedup::has_event(const QString& key) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_last_by_event.contains(key);
}

FeedbackDedup& feedback_dedup()
{
    // A local static is initialised once, on first use, even when several threads call at the same
    // time.
    static FeedbackDedup instance;
    return instance;
}

}
