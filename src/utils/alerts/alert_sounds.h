#pragma once

// The NHK news bell and the JMA early-warning alert sound: each request runs
// on a worker of its own, one sound at a time, through a SoundPlayer. Speech
// has its own lock, so a sound and an announcement may overlap.

#include "config/config_sections.h"
#include "record/parsed_data.h"
#include "utils/alerts/alert_sound_rules.h"
#include "utils/alerts/detached_workers.h"
#include "utils/alerts/event_dedup.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <mutex>

namespace velmora {

class SoundPlayer
{
public:
    virtual ~SoundPlayer() = default;
    // Plays the file `repeat` times and returns when done; false when nothing
    // was heard. Called on worker threads.
    virtual bool play_file(const QString& path, int repeat) = 0;
};

class RecordingSoundPlayer : public SoundPlayer
{
public:
    struct Play
    {
        QString path;
        int repeat = 0;
    };
    bool play_file(const QString& path, int repeat) override;
    QList<Play> plays() const;
    // Called inside play_file(), e.g. to keep the sound lock held.
    std::function<void()> on_play;

private:
    mutable QMutex m_lock;
    QList<Play> m_plays;
};

class AlertSounds
{
public:
    AlertSounds(SoundPlayer& player, FeedbackDedup& dedup);
    ~AlertSounds();

    // Return at once; `force` (the settings window's test) skips every rule
    // and is dropped while another sound plays.
    void play_nhk_news_bell(const AlertConfig& alert, const ParsedData& record, bool force = false);
    void play_jma_eew_alert_sound(const AlertConfig& alert, const ParsedData& record, bool force = false);
    void wait_idle();
    int running_workers() { return m_workers.running(); }

private:
    bool take_sound_lock(bool force);
    void bell(const AlertConfig& alert, const ParsedData& record, bool force);
    void jma_alert(const AlertConfig& alert, const ParsedData& record, bool force);
    void play(const QString& tier, const AlertConfig& alert, int repeat, const QString& failure);

    SoundPlayer& m_player;
    FeedbackDedup& m_dedup;
    JmaWarnState m_jma_state;
    std::mutex m_sound_lock;
    DetachedWorkers m_workers;
};

}
