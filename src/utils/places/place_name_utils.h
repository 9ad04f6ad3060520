#pragma once

// Which place names are shown as delivered, corrected from coordinates with
// the region tables, or translated. Chinese and Japanese agencies already
// name places the way the user reads them; the rest are corrected or
// translated, never both. The policy of each source type is a column of
// config/source_types.h.

#include "config/config_sections.h"

#include <QString>

namespace velmora {

class Config;

bool should_keep_original_place_name(const QString& source_type);
bool should_apply_fe_place_fix(const QString& source_type);
bool place_name_has_chinese(const QString& text);
bool place_name_has_foreign(const QString& text);
bool should_translate_place_name(const QString& source_type, const QString& place_name);

// Correction mode: correction on and translation off.
bool should_apply_place_name_fix(bool use_place_name_fix, bool translation_enabled);
bool should_apply_place_name_fix(const TranslationConfig& translation_config);
bool should_apply_place_name_fix(const Config& config);

// The place corrected from its coordinates: ShakeAlert and KMA early
// warnings by their own region tables, other warnings not at all, every
// other record by the FE regions where the type's policy allows. The place
// unchanged when no table serves it; failures of the tables are thrown.
QString correct_place_from_coordinates(
    const QString& place, double lat, double lon, const QString& source_type, bool warning);

}
