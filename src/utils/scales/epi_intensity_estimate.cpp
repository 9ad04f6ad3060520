/*
 * Finds the intensity that a message states for itself and turns it into a positive number, or
 * into nothing. The parsed record is searched first, and the raw upstream map only when the record
 * has no usable field. The first field that is present decides: if its value then proves unusable,
 * no later field is tried.
 */
#include "utils/scales/epi_intensity_estimate.h"

#include "base/rule_values.h"
#include "config/source_types.h"
#include "record/record_keys.h"

#include <QStringList>
#include <cmath>

namespace velmora {

using namespace rule_values;

namespace {

bool present(const QVariant& v)
{
    return v.isValid() && !v.isNull() && !to_text(v).trimmed().isEmpty();
}

}

std::optional<double> effective_epi_for_alert(const ParsedData& parsed_data)
{
    if (source_types::on_jp_tw_scale(norm_source_type(parsed_data.value(keys::source_type))))
        return std::nullopt;
    static const QStringList keys { keys::intensity, keys::max_intensity, keys::epiIntensity,
        keys::epi_intensity, keys::maxIntensity, QStringLiteral("MaxIntensity") };
    QVariant raw_value;
    for (const QString& k : keys) {
        if (present(parsed_data.value(k))) {
            raw_value = parsed_data.value(k);
            break;
        }
    }
    if (!raw_value.isValid()) {
        const QVariant raw = parsed_data.value(keys::raw_data);
        if (raw.userType() == QMetaType::QVariantMap) {
            const QVariantMap m = raw.toMap();
            QStringList raw_keys = keys;
            // This capitalised spelling is looked for in the raw map alone, after the shared
            // names.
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
    // A boolean is refused whatever its text converts to; "6.5度" has lost its unit by now and
    // gives 6.5.
    if (raw_value.userType() == QMetaType::Bool || !v || *v <= 0)
        return std::nullopt;
    return v;
}

}
