#include "utils/scales/epi_intensity_estimate.h"

#include "utils/base/rule_values.h"

#include <QStringList>
#include <cmath>

namespace velmora {

using namespace rule_values;

const QSet<QString>& SOURCE_JP_TW_REPORT_MAX_SHINDO()
{
    static const QSet<QString> set { QStringLiteral("cwa"), QStringLiteral("jma_eq"),
        QStringLiteral("p2pquake"), QStringLiteral("wolfx_jma_eqlist") };
    return set;
}

const QSet<QString>& SOURCE_NO_CHINA_EPI_ESTIMATE()
{
    static const QSet<QString> set { QStringLiteral("cwa"), QStringLiteral("jma"), QStringLiteral("jma_eq"),
        QStringLiteral("eqsc_cwa"), QStringLiteral("p2pquake"), QStringLiteral("eqsc_jma_eew"),
        QStringLiteral("wolfx_cwa_eew"), QStringLiteral("wolfx_jma_eew"), QStringLiteral("wolfx_jma_eqlist"),
        QStringLiteral("cwa-eew") };
    return set;
}

const QSet<QString>& SOURCE_TW_JP_ALERT_EXCLUDE()
{
    return SOURCE_NO_CHINA_EPI_ESTIMATE();
}

namespace {

bool present(const QVariant& v)
{
    return v.isValid() && !v.isNull() && !to_text(v).trimmed().isEmpty();
}

}

std::optional<double> effective_epi_for_alert(const ParsedData& parsed_data)
{
    if (SOURCE_TW_JP_ALERT_EXCLUDE().contains(
            norm_source_type(parsed_data.value(QStringLiteral("source_type")))))
        return std::nullopt;
    static const QStringList keys { QStringLiteral("intensity"), QStringLiteral("max_intensity"),
        QStringLiteral("epiIntensity"), QStringLiteral("epi_intensity"), QStringLiteral("maxIntensity"),
        QStringLiteral("MaxIntensity") };
    QVariant raw_value;
    for (const QString& k : keys) {
        if (present(parsed_data.value(k))) {
            raw_value = parsed_data.value(k);
            break;
        }
    }
    if (!raw_value.isValid()) {
        const QVariant raw = parsed_data.value(QStringLiteral("raw_data"));
        if (raw.userType() == QMetaType::QVariantMap) {
            const QVariantMap m = raw.toMap();
            QStringList raw_keys = keys;
            raw_keys << QStringLiteral("Intensity");
            for (const QString& k : raw_keys) {
                if (present(m.value(k))) {
                    raw_value = m.value(k);
                    break;
                }
            }
        }
    }
    if (!raw_value.isValid())
        return std::nullopt;
    if (is_number(raw_value)) {
        const double v = raw_value.toDouble();
        if (v > 0 && std::isfinite(v))
            return v;
        return std::nullopt;
    }
    QString text = to_text(raw_value).trimmed();
    text.remove(QStringLiteral("度"));
    const auto v = to_number(QVariant(text));
    if (raw_value.userType() == QMetaType::Bool || !v || *v <= 0)
        return std::nullopt;
    return v;
}

}
