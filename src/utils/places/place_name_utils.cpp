/*
 * Decides from the source type and the characters of a name whether it stays, is translated or is
 * replaced from its coordinates. The type is normalised before the policy table is asked, except
 * in the warning branch. The coordinate path picks a shared fixer by warning flag and type, and
 * returns the given name when none serves.
 */
#include "utils/places/place_name_utils.h"

#include "utils/places/place_name_fixer.h"
#include "utils/places/region_name_fixer.h"

#include "config/config.h"
#include "config/source_types.h"

namespace velmora {

namespace {

QString norm(const QString& source_type)
{
    return source_type.trimmed().toLower();
}

}

bool should_keep_original_place_name(const QString& source_type)
{
    return source_types::keeps_original_place_name(norm(source_type));
}

bool should_apply_fe_place_fix(const QString& source_type)
{
    const QString st = norm(source_type);
    // An empty type is refused before the policy table is asked, so a record without a source
    // keeps its name.
    if (st.isEmpty())
        return false;
    return !source_types::keeps_original_place_name(st) && !source_types::has_own_region_tables(st);
}

bool place_name_has_chinese(const QString& text)
{
    // Kanji lie in this range too, so a Japanese name written only in kanji counts as Chinese.
    for (uint cp : text.toUcs4())
        if (cp >= 0x4E00 && cp <= 0x9FFF)
            return true;
    return false;
}

bool place_name_has_foreign(const QString& text)
{
    for (uint cp : text.toUcs4()) {
        // Hangul syllables, hiragana, katakana with the long-vowel mark, and ASCII letters. Digits
        // and accented Latin letters do not count.
        if ((cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0x3041 && cp <= 0x3096) || (cp >= 0x30A1 && cp <= 0x30FA)
            || cp == 0x30FC || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'))
            return true;
    }
    return false;
}

bool should_translate_place_name(const QString& source_type, const QString& place_name)
{
    if (place_name.isEmpty() || place_name == QStringLiteral("未知地点"))
        return false;
    if (should_keep_original_place_name(source_type))
        return false;
    // Mixed names still go to translation: "东京" alone stays, while "东京 Bay" holds both kinds and
    // is translated.
    if (place_name_has_chinese(place_name) && !place_name_has_foreign(place_name))
        return false;
    return true;
}

bool should_apply_place_name_fix(bool use_place_name_fix, bool translation_enabled)
{
    return use_place_name_fix && !translation_enabled;
}

bool should_apply_place_name_fix(const TranslationConfig& translation_config)
{
    return should_apply_place_name_fix(translation_config.use_place_name_fix, translation_config.enabled);
}

bool should_apply_place_name_fix(const Config& config)
{
    return should_apply_place_name_fix(config.translation_config());
}

QString correct_place_from_coordinates(
    const QString& place, double lat, double lon, const QString& source_type, bool warning)
{
    if (warning) {
        std::shared_ptr<RegionNameFixer> fixer;
        // An exact match: the type must arrive trimmed and in lower case, since "SA" would leave
        // the place unchanged.
        if (source_type == QLatin1String("sa"))
            fixer = get_sa_region_fixer();
        else if (source_type == QLatin1String("kma") || source_type == QLatin1String("kma-eew"))
            fixer = get_kma_region_fixer();
        if (fixer && fixer->is_supported())
            return fixer->fix_place_name(place, lat, lon);
        return place;
    }
    if (should_apply_fe_place_fix(source_type)) {
        auto fixer = get_place_name_fixer();
        if (fixer && fixer->is_supported(source_type))
            return fixer->fix_place_name(place, lat, lon, source_type);
    }
    return place;
}

}
