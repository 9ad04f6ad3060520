/*
 * Answers which audio tier a warning has, which file a sound uses and whether a record may sound;
 * playing is left to the caller. Record texts are compared trimmed and in lower case. The JMA rule
 * compares a record with the type stored for its event but does not update it, so the caller must
 * store the new type after asking, or the record would be compared with itself.
 */
#include "utils/alerts/alert_sound_rules.h"

#include "base/pycompat.h"
#include "base/resource_path.h"
#include "base/rule_values.h"
#include "utils/alerts/event_dedup.h"
#include "utils/scales/epi_intensity_estimate.h"
#include "utils/scales/jma_shindo.h"

#include <QFileInfo>

#include <algorithm>

namespace velmora {

namespace {

QString lower_text(const ParsedData& record, const QString& key)
{
    return rule_values::trimmed_text(record.value(key)).toLower();
}

}

std::optional<QString> classify_eew_audio_tier(const ParsedData& record, const AlertConfig& alert)
{
    // A missing, null or empty magnitude counts as 0, which normally falls below the minimum. Text
    // that is not a number ends without a tier.
    const QVariant raw = record.value(keys::magnitude);
    double mag = 0.0;
    if (raw.isValid() && !raw.isNull() && !(raw.type() == QVariant::String && raw.toString().isEmpty())) {
        const std::optional<double> m = py::to_float(raw);
        if (!m)
            return std::nullopt;
        mag = *m;
    }
    if (mag < alert.min_magnitude)
        return std::nullopt;
    // Either value is enough: magnitude 4.8 is critical, and so is 4.7 with intensity 7.0, while
    // 4.7 with 6.9 is felt. Intensity cannot rescue a magnitude below the minimum, which has
    // already returned.
    const std::optional<double> epi = effective_epi_for_alert(record);
    if (mag >= EEW_MAG_CRITICAL || (epi && *epi >= EEW_INTENSITY_CRITICAL))
        return QStringLiteral("critical");
    return QStringLiteral("felt");
}

std::optional<QString> resolve_sound_path(const QString& tier, const AlertConfig& alert)
{
    QString custom;
    QString fallback;
    if (tier == SOUND_TIER_NHK) {
        custom = alert.nhk_news_bell_path;
        fallback = QStringLiteral("media/NHK一級ニュースベル.wav");
    } else if (tier == SOUND_TIER_JMA_EEW_ALERT) {
        custom = alert.jma_eew_alert_sound_path;
        fallback = QStringLiteral("media/NHK緊急地震速報の音.wav");
    } else {
        return std::nullopt;
    }
    custom = custom.trimmed();
    // isFile() also turns down a directory, so a wrong or deleted path falls back to the bundled
    // sound.
    if (!custom.isEmpty() && QFileInfo(custom).isFile())
        return custom;
    const QString path = get_resource_path(fallback);
    if (QFileInfo(path).isFile())
        return path;
    return std::nullopt;
}

int clamp_repeat(const QVariant& value)
{
    // Clamped as long long before narrowing, so a huge number cannot wrap in int: 0 gives 1 and 25
    // gives 10.
    return int(std::clamp<long long>(py::to_int(value).value_or(1), 1, 10));
}

bool should_play_nhk_news_bell(const ParsedData& record, const AlertConfig& alert)
{
    if (!alert.nhk_news_bell_enabled || py::truthy(record.value(keys::cancel)))
        return false;
    // A record without a type passes; only a different type rules it out. The source type, in
    // contrast, must be present and match.
    const QString type = lower_text(record, keys::type);
    if (!type.isEmpty() && type != QLatin1String("report"))
        return false;
    if (lower_text(record, keys::source_type) != QLatin1String("p2pquake"))
        return false;
    return jma_shindo_meets_nhk_bell_threshold(record);
}

bool is_jma_eew_sound_candidate(const ParsedData& record)
{
    if (is_startup_sync_message(record) || py::truthy(record.value(keys::cancel)))
        return false;
    const QString type = lower_text(record, keys::type);
    if (!type.isEmpty() && type != QLatin1String("warning"))
        return false;
    const QString source = lower_text(record, keys::source_type);
    return source == QLatin1String("jma") || source == QLatin1String("wolfx_jma_eew");
}

QString JmaWarnState::stored(const QString& key) const
{
    // The lock covers this one call, so stored() followed by store() is two separate steps. The
    // result is a copy, and an unknown key gives an empty string.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_types.value(key);
}

void JmaWarnState::store(const QString& key, const QString& type)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_types.insert(key, type);
}

bool should_play_jma_eew_alert_sound(
    const ParsedData& record, const AlertConfig& alert, const JmaWarnState& state)
{
    // The switch and the candidate check come first, so backlog and cancellations never reach the
    // comparison.
    if (!alert.jma_eew_alert_sound_enabled || !is_jma_eew_sound_candidate(record))
        return false;
    // An event not stored yet is compared with an empty type. Callers must store under the same
    // event_key(record), or the lookup finds nothing.
    return jma_eew_upgraded_to_alert(record, state.stored(event_key(record)));
}

}
