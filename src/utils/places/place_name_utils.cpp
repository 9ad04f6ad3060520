#include "utils/places/place_name_utils.h"

#include "config/config.h"

#include <QVector>

namespace velmora {

namespace {

QString norm(const QString& source_type)
{
    return source_type.trimmed().toLower();
}

}

const QSet<QString>& CHINESE_SOURCE_TYPES()
{
    static const QSet<QString> set { QStringLiteral("cea"), QStringLiteral("cea-pr"), QStringLiteral("cwa"),
        QStringLiteral("cwa-eew"), QStringLiteral("hko"), QStringLiteral("cenc"), QStringLiteral("cenc-ir"),
        QStringLiteral("hubei"), QStringLiteral("fujian"), QStringLiteral("shanxi"), QStringLiteral("yunnan"),
        QStringLiteral("beijing"), QStringLiteral("guangxi"), QStringLiteral("ningxia"),
        QStringLiteral("shaanxi"), QStringLiteral("sichuan"), QStringLiteral("nmefc"),
        QStringLiteral("nmefc-tsunami"), QStringLiteral("tsunami"), QStringLiteral("海啸信息"),
        QStringLiteral("cwa_tsunami"), QStringLiteral("eqsc_cwa"), QStringLiteral("eqsc_hko"),
        QStringLiteral("eqsc_cenc"), QStringLiteral("eqsc_cenc_ir"), QStringLiteral("eqsc_typhoon"),
        QStringLiteral("wolfx_cq"), QStringLiteral("wolfx_fj"), QStringLiteral("wolfx_sc"),
        QStringLiteral("wolfx_cwa"), QStringLiteral("wolfx_cenc"), QStringLiteral("wolfx_cq_eew"),
        QStringLiteral("wolfx_fj_eew"), QStringLiteral("wolfx_sc_eew"), QStringLiteral("wolfx_cwa_eew"),
        QStringLiteral("wolfx_cenc_eew"), QStringLiteral("openquake_cma"), QStringLiteral("openquake_nmefc"),
        QStringLiteral("openquake_nmefc_wave"), QStringLiteral("openquake_nmefc_surge") };
    return set;
}

const QSet<QString>& JMA_ORIGINAL_PLACE_SOURCES()
{
    static const QSet<QString> set { QStringLiteral("jma"), QStringLiteral("jma_eq"),
        QStringLiteral("jma_tsunami"), QStringLiteral("jma_volcano"), QStringLiteral("p2pquake"),
        QStringLiteral("p2pquake_tsunami"), QStringLiteral("eqsc_jma_eew"), QStringLiteral("eqsc_jma_report"),
        QStringLiteral("eqsc_jma_tsunami"), QStringLiteral("eqsc_volcano"), QStringLiteral("wolfx_jma_eew"),
        QStringLiteral("wolfx_jma_eqlist") };
    return set;
}

const QSet<QString>& KEEP_ORIGINAL_PLACE_NAME_SOURCES()
{
    static const QSet<QString> set = CHINESE_SOURCE_TYPES() + JMA_ORIGINAL_PLACE_SOURCES();
    return set;
}

const QSet<QString>& FE_FIX_EXCLUDED_SOURCES()
{
    static const QSet<QString> set { QStringLiteral("sa"), QStringLiteral("kma"), QStringLiteral("kma-eew") };
    return set;
}

bool should_keep_original_place_name(const QString& source_type)
{
    return KEEP_ORIGINAL_PLACE_NAME_SOURCES().contains(norm(source_type));
}

bool should_apply_fe_place_fix(const QString& source_type)
{
    const QString st = norm(source_type);
    if (st.isEmpty())
        return false;
    return !KEEP_ORIGINAL_PLACE_NAME_SOURCES().contains(st) && !FE_FIX_EXCLUDED_SOURCES().contains(st);
}

bool place_name_has_chinese(const QString& text)
{
    for (uint cp : text.toUcs4())
        if (cp >= 0x4E00 && cp <= 0x9FFF)
            return true;
    return false;
}

bool place_name_has_foreign(const QString& text)
{
    for (uint cp : text.toUcs4()) {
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

}
