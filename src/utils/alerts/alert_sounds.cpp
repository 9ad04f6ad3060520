/*
 * Turns requests for the NHK bell and the JMA alert into blocking playback on worker threads. The
 * public calls drop unsuitable records on the caller's thread; the worker then takes m_sound_lock,
 * decides, and plays while still holding it. That one lock keeps sounds apart and also guards
 * m_jma_state, whereas the bell's memory lies in FeedbackDedup, which has its own lock.
 */
#include "utils/alerts/alert_sounds.h"

#include "base/logger.h"
#include "base/pycompat.h"
#include "base/rule_values.h"
#include "utils/scales/jma_shindo.h"

#include <QMutexLocker>

namespace velmora {

bool RecordingSoundPlayer::play_file(const QString& path, int repeat)
{
    // Runs before m_lock is taken, so a callback that blocks does not hold up plays(); the play is
    // listed only after it returns.
    if (on_play)
        on_play();
    QMutexLocker guard(&m_lock);
    m_plays.append(Play { path, repeat });
    return true;
}

QList<RecordingSoundPlayer::Play> RecordingSoundPlayer::plays() const
{
    QMutexLocker guard(&m_lock);
    return m_plays;
}

AlertSounds::AlertSounds(SoundPlayer& player, FeedbackDedup& dedup)
    : m_player(player)
    , m_dedup(dedup)
{
}

AlertSounds::~AlertSounds()
{
    // Queued work uses this object, the player and the dedup state, so all three must live until
    // the last worker ends.
    m_workers.wait_idle();
}

void AlertSounds::wait_idle()
{
    m_workers.wait_idle();
}

bool AlertSounds::take_sound_lock(bool force)
{
    if (force)
        return m_sound_lock.try_lock();
    m_sound_lock.lock();
    return true;
}

void AlertSounds::play(const QString& tier, const AlertConfig& alert, int repeat, const QString& failure)
{
    const std::optional<QString> path = resolve_sound_path(tier, alert);
    if (!path)
        return;
    // The repeat count is held to 1..10: 0 plays once, 25 plays ten times.
    if (!m_player.play_file(*path, std::clamp(repeat, 1, 10)))
        log_debug(failure + QStringLiteral(": ") + *path);
}

void AlertSounds::play_nhk_news_bell(const AlertConfig& alert, const ParsedData& record, bool force)
{
    if (!force && !should_play_nhk_news_bell(record, alert))
        return;
    m_workers.run(
        [this, alert, record, force] { bell(alert, record, force); }, QStringLiteral("播放 NHK 新闻铃失败"));
}

void AlertSounds::bell(const AlertConfig& alert, const ParsedData& record, bool force)
{
    if (!take_sound_lock(force))
        return;
    // The lock is already held; adopting it releases it on each return below and on an exception.
    std::lock_guard<std::mutex> held(m_sound_lock, std::adopt_lock);
    if (!force) {
        if (!should_play_nhk_news_bell(record, alert))
            return;
        if (!m_dedup.should_play(record, SOUND_TIER_NHK, alert.warning_feedback_policy)) {
            log_debug(QStringLiteral("跳过重复 NHK 新闻铃: event_id=%1 source_type=%2")
                          .arg(rule_values::trimmed_text(record.value(keys::event_id)),
                              rule_values::trimmed_text(record.value(keys::source_type))));
            return;
        }
    }
    play(SOUND_TIER_NHK, alert, alert.nhk_news_bell_repeat, QStringLiteral("播放 NHK 新闻铃失败"));
}

void AlertSounds::play_jma_eew_alert_sound(const AlertConfig& alert, const ParsedData& record, bool force)
{
    if (!force && !is_jma_eew_sound_candidate(record))
        return;
    m_workers.run([this, alert, record, force] { jma_alert(alert, record, force); },
        QStringLiteral("播放 JMA 警報提示音失败"));
}

void AlertSounds::jma_alert(const AlertConfig& alert, const ParsedData& record, bool force)
{
    if (!take_sound_lock(force))
        return;
    std::lock_guard<std::mutex> held(m_sound_lock, std::adopt_lock);
    const QString key = event_key(record);
    const QString current = jma_eew_warn_type(record);
    const bool upgraded = jma_eew_upgraded_to_alert(record, m_jma_state.stored(key));
    if (force || (upgraded && alert.jma_eew_alert_sound_enabled))
        play(SOUND_TIER_JMA_EEW_ALERT, alert, alert.jma_eew_alert_sound_repeat,
            QStringLiteral("播放 JMA 警報提示音失败"));
    // Stored after the comparison, and even when the sound is switched off, so the next report is
    // compared with this one. A test stores nothing.
    if (!force && !current.isEmpty())
        m_jma_state.store(key, current);
}

}
