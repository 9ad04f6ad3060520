/*
 * Checks the rules that decide, from a source type and a delivered name, whether the name is kept,
 * corrected from tables or translated. Source types match whatever their case and surrounding
 * blanks. A type that keeps its names is neither corrected nor translated, and the correction also
 * needs its own switch on and translation off.
 */
#include "utils/places/place_name_utils.h"

#include "config/source_types.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(PlaceNamePolicy, keptCorrectedAndExcludedSourceTypes)
{
    const struct
    {
        QString source_type;
        // Both flags can be false: sa, kma and the empty type are neither kept nor sent to this
        // correction. An unknown type such as some_new_feed is corrected by default.
        bool keep, fe_fix;
    } cases[] = {
        { "jma", true, false },
        { "  JMA ", true, false },
        { "cea", true, false },
        { "海啸信息", true, false },
        { "wolfx_jma_eqlist", true, false },
        { "usgs", false, true },
        { "some_new_feed", false, true },
        { "sa", false, false },
        { " KMA-EEW", false, false },
        { "kma", false, false },
        { "", false, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(should_keep_original_place_name(c.source_type), c.keep) << c.source_type.toStdString();
        EXPECT_EQ(should_apply_fe_place_fix(c.source_type), c.fe_fix) << c.source_type.toStdString();
    }
    using source_types::SourceTypeInfo;
    EXPECT_EQ(source_types::types_where([](const SourceTypeInfo& r) {
        return r.places == source_types::PlaceNames::ChineseSource;
    }).size(),
        40);
    EXPECT_EQ(source_types::types_where([](const SourceTypeInfo& r) {
        return r.places == source_types::PlaceNames::JmaOriginal;
    }).size(),
        12);
    // The lookup by type name has to agree with the table: 40 Chinese types plus 12 JMA types make
    // 52. Adding a type of either kind changes these totals.
    EXPECT_EQ(source_types::types_where([](const SourceTypeInfo& r) {
        return source_types::keeps_original_place_name(QString::fromUtf8(r.type));
    }).size(),
        52);
}

TEST(PlaceNamePolicy, whichNamesAreTranslated)
{
    const struct
    {
        QString source_type, name;
        // For a source that does not keep its names, a known name is translated when it lacks
        // Chinese characters or mixes in foreign ones: 123 has no Chinese, while 东京x has both.
        bool translate;
    } cases[] = {
        { "usgs", "未知地点", false },
        { "usgs", "", false },
        { "usgs", "Southern Alaska", true },
        { "usgs", "阿拉斯加南部", false },
        { "usgs", "阿拉斯加ア", true }, // katakana
        { "usgs", "阿拉斯加ー", true }, // prolonged sound mark
        { "usgs", "서울", true },
        { "usgs", "东京x", true },
        { "usgs", "Камчатка", true }, // no Chinese at all
        { "usgs", "123", true },
        { "jma", "Tokyo", false },
        { "cea", "Sichuan", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(should_translate_place_name(c.source_type, c.name), c.translate) << c.name.toStdString();
    EXPECT_FALSE(place_name_has_chinese(QString()));
    EXPECT_FALSE(place_name_has_foreign(QStringLiteral("一二三")));
    EXPECT_FALSE(place_name_has_foreign(QStringLiteral("ゟ"))); // hiragana block beyond U+3096
}

TEST(PlaceNamePolicy, correctionOnlyWhileTranslationIsOff)
{
    auto translation = [](bool fix, bool enabled) {
        TranslationConfig t;
        t.use_place_name_fix = fix;
        t.enabled = enabled;
        return t;
    };
    EXPECT_TRUE(should_apply_place_name_fix(translation(true, false)));
    EXPECT_FALSE(should_apply_place_name_fix(translation(true, true)));
    EXPECT_FALSE(should_apply_place_name_fix(translation(false, true)));
    EXPECT_FALSE(should_apply_place_name_fix(translation(false, false)));
}
