#pragma once

// Decides on a worker thread whether a warning, report, tsunami report or
// weather warning is spoken, builds its sentence and speaks it, one
// announcement at a time. The caller never waits.

#include "config/config_sections.h"
#include "record/parsed_data.h"
#include "utils/alerts/detached_workers.h"
#include "utils/alerts/event_dedup.h"
#include "utils/alerts/speech_engine.h"

#include <QHash>
#include <QList>
#include <QString>

#include <mutex>

namespace velmora {

constexpr int REPORT_TTS_MAX_AGE_SECONDS = 600;
constexpr int WARNING_TTS_MAX_AGE_SECONDS = 300;
constexpr int SPOKEN_REPORTS_MAX = 300;
constexpr int TTS_LAST_BY_EVENT_MAX = 500;

// The settings one announcement reads, copied on the caller's thread.
struct SpeechInputs
{
    AlertConfig alert;
    MessageConfig message;
    bool has_message_section = true;
};

class SpeechAnnouncer
{
public:
    SpeechAnnouncer(SpeechEngine& engine, FeedbackDedup& dedup);
    ~SpeechAnnouncer();

    // Starts the announcement on a worker thread and returns at once.
    void trigger(const SpeechInputs& inputs, const QString& message_type, const ParsedData& record,
        const QString& display_text);
    // The announcement logic itself, on the calling thread.
    void announce(const SpeechInputs& inputs, const QString& message_type, const ParsedData& record,
        const QString& display_text);
    // A built-in sample of "warning", "report", "weather" or "tsunami", ignoring
    // every switch and memory; false for another kind.
    bool test_from_latest(const SpeechInputs& inputs, const QString& kind);
    // Waits until no worker of this announcer runs (tests, shut-down).
    void wait_idle();

private:
    struct EventEntry
    {
        double time = 0.0;
        double mag = 0.0;
        QString tier;
        std::optional<long long> updates;
        bool final = false;
    };
    void speak_blocking(const QString& text, const AlertConfig& alert, int repeat);
    void register_seen(const QString& kind, const ParsedData& record, const AlertConfig& alert,
        const QString& tier = QString());
    bool remember_report(const ParsedData& record);
    bool should_speak_event(const ParsedData& record, const AlertConfig& alert, const QString& tier);
    void store_event(const QString& key, const EventEntry& entry);

    SpeechEngine& m_engine;
    FeedbackDedup& m_dedup;
    std::mutex m_play_lock;
    std::mutex m_state_lock;
    QList<ParsedData> m_spoken_reports;
    QHash<QString, EventEntry> m_last_by_event;
    // Last member: its destructor waits for the workers that use the rest.
    DetachedWorkers m_workers;
};

// Whether a report repeats one already spoken (CENC determinations apart).
bool is_same_report_event(const ParsedData& fresh, const ParsedData& spoken);
// Seconds since the record's origin time, or nothing when unreadable.
std::optional<double> message_age_seconds(const ParsedData& record);

}
