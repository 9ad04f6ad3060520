#pragma once

// The few message rules the formatter asks of the rule modules (place-name
// policy and correction, JMA intensity summary, weather level, validity),
// gathered in one place so the formatter depends on them through one seam.

#include "config/config_sections.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace velmora::rules_bridge {

bool keep_original_place_name(const QString& source_type);
bool should_translate_place_name(const QString& source_type, const QString& place_name);
bool place_name_fix_mode(const TranslationConfig& translation);

// The FE correction of a name, or nothing when no fixer exists or the source
// type does not take it. May throw; the caller logs and keeps the name.
std::optional<QString> fix_place_name(
    const QString& place_name, double latitude, double longitude, const QString& source_type);

QString jma_intensity_areas_detail(const QVariantList& areas);

// Intensity wording sets, keyed by the trimmed lower-case source type.
bool reports_max_shindo(const QString& source_type);
bool no_china_epi_estimate(const QString& source_type);

// "red", "orange", "yellow", "blue" or nothing.
std::optional<QString> extract_weather_level(const QVariantMap& record);

bool is_warning_valid(const QVariantMap& record, const MessageConfig& message);

}
