#pragma once

#include "record/record_keys.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace velmora {

// The common record every adapter returns. A QVariantMap is copy-on-write, so a
// record is cheap to hand across threads; integers are qlonglong, reals double.
using ParsedData = QVariantMap;
using ParsedDataList = QList<ParsedData>;

// The marker record that tells the display the report rotation may begin.
inline ParsedData make_order_gate_marker()
{
    return ParsedData { { control_keys::kOrderGate, control_keys::kOrderGateNerithSnapshot } };
}

// One row of a JMA forecast-area list under `wolfx_warn_areas`. Values are
// copied as delivered; an invalid QVariant means the field holds nothing.
struct WarnAreaRow
{
    QVariant chiiki;
    QVariant shindo1;
    QVariant shindo2;
    QVariant time;
    QVariant arrive;
    QVariant warn_type;

    QVariantMap to_variant() const
    {
        QVariantMap row;
        const auto put = [&row](const char* key, const QVariant& value) {
            if (value.isValid())
                row.insert(QString::fromLatin1(key), value);
        };
        put("chiiki", chiiki);
        put("shindo1", shindo1);
        put("shindo2", shindo2);
        put("time", time);
        put("arrive", arrive);
        put("warn_type", warn_type);
        return row;
    }
};

// Text of a value the way readers compare ids: numbers as digits, text as is.
inline QString parsed_text(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    return value.toString();
}

}
