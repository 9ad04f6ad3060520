#pragma once

// The rules of the two alert sounds and the warning tier that speech uses:
// which records sound, which file plays, and the issue type each JMA early
// warning had last, so that only its upgrade to 警報 sounds.

#include "config/config_sections.h"
#include "record/parsed_data.h"

#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace velmora {

constexpr double EEW_MAG_CRITICAL = 4.8;
constexpr double EEW_INTENSITY_CRITICAL = 7.0;

inline const QString SOUND_TIER_NHK = QStringLiteral("nhk");
inline const QString SOUND_TIER_JMA_EEW_ALERT = QStringLiteral("jma_eew_alert");

// "felt", "critical", or nothing below `min_magnitude` or for an unreadable magnitude.
std::optional<QString> classify_eew_audio_tier(const ParsedData& record, const AlertConfig& alert);
// The configured file when it exists, else the tier's default under the resources, else nothing.
std::optional<QString> resolve_sound_path(const QString& tier, const AlertConfig& alert);
// Repeat settings are clamped to 1..10; unreadable counts 1.
int clamp_repeat(const QVariant& value);
bool should_play_nhk_news_bell(const ParsedData& record, const AlertConfig& alert);
// A JMA early warning that may sound (not backlog, not a cancellation).
bool is_jma_eew_sound_candidate(const ParsedData& record);

// Last issue type ("警報" / "予報") per event key.
class JmaWarnState
{
public:
    QString stored(const QString& key) const;
    void store(const QString& key, const QString& type);

private:
    mutable std::mutex m_lock;
    QHash<QString, QString> m_types;
};

// Read-only: whether this record would sound now, given the stored state.
bool should_play_jma_eew_alert_sound(
    const ParsedData& record, const AlertConfig& alert, const JmaWarnState& state);

}
