#pragma once

// Which place names are shown as delivered, corrected from coordinates with
// the region tables, or translated. Chinese and Japanese agencies already
// name places the way the user reads them; the rest are corrected or
// translated, never both.

#include "config/config_sections.h"

#include <QSet>
#include <QString>

namespace velmora {

class Config;

const QSet<QString>& CHINESE_SOURCE_TYPES();
const QSet<QString>& JMA_ORIGINAL_PLACE_SOURCES();
const QSet<QString>& KEEP_ORIGINAL_PLACE_NAME_SOURCES();
// Sources with region tables of their own, left alone by the FE correction.
const QSet<QString>& FE_FIX_EXCLUDED_SOURCES();

bool should_keep_original_place_name(const QString& source_type);
bool should_apply_fe_place_fix(const QString& source_type);
bool place_name_has_chinese(const QString& text);
bool place_name_has_foreign(const QString& text);
bool should_translate_place_name(const QString& source_type, const QString& place_name);

// Correction mode: correction on and translation off.
bool should_apply_place_name_fix(bool use_place_name_fix, bool translation_enabled);
bool should_apply_place_name_fix(const TranslationConfig& translation_config);
bool should_apply_place_name_fix(const Config& config);

}
