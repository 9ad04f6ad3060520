/*
 * Passes each question straight to the rule module that decides it, changing only argument and
 * result types where the two sides differ, and keeps no state between calls.
 */
#include "utils/text/message_rules_bridge.h"

#include "config/source_types.h"
#include "utils/filters/geo_utils.h"
#include "utils/places/place_name_fixer.h"
#include "utils/places/place_name_utils.h"
#include "utils/scales/jma_shindo.h"
#include "utils/scales/warning_validity.h"

namespace velmora::rules_bridge {

bool keep_original_place_name(const QString& source_type)
{
    return should_keep_original_place_name(source_type);
}

bool should_translate_place_name(const QString& source_type, const QString& place_name)
{
    // The velmora:: prefix is required: without it the name finds this very function first and the
    // call recurses without end.
    return velmora::should_translate_place_name(source_type, place_name);
}

bool place_name_fix_mode(const TranslationConfig& translation)
{
    return should_apply_place_name_fix(translation.use_place_name_fix, translation.enabled);
}

std::optional<QString> fix_place_name(
    const QString& place_name, double latitude, double longitude, const QString& source_type)
{
    // Holding the shared_ptr locally keeps the fixer alive through both the support check and the
    // correction.
    std::shared_ptr<PlaceNameFixer> fixer = get_place_name_fixer();
    if (!fixer || !fixer->is_supported(source_type))
        return std::nullopt;
    return fixer->fix_place_name(place_name, latitude, longitude, source_type);
}

QString jma_intensity_areas_detail(const QVariantList& areas)
{
    return format_jma_intensity_areas_detail(QVariant(areas));
}

bool reports_max_shindo(const QString& source_type)
{
    return source_types::reports_max_shindo(source_type);
}

bool no_china_epi_estimate(const QString& source_type)
{
    return source_types::on_jp_tw_scale(source_type);
}

std::optional<QString> extract_weather_level(const QVariantMap& record)
{
    QString level = velmora::extract_weather_level(QVariant(record));
    // The rule module reports "no level" as an empty string; turning it into nullopt means a
    // returned level is never empty.
    if (level.isEmpty())
        return std::nullopt;
    return level;
}

bool is_warning_valid(const QVariantMap& record, const MessageConfig& message)
{
    return velmora::is_warning_valid(record, message);
}

}
