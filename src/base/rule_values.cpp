/*
 * Reads loosely typed values by leaving conversion to the Python-style helpers and adding type
 * checks, trimming and lower-casing on top.
 */
#include "base/rule_values.h"

#include "base/pycompat.h"

namespace velmora::rule_values {

bool is_number(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    // Numeric text lands here too, so "5" is not a number even where to_number() can read it.
    default:
        return false;
    }
}

std::optional<double> to_number(const QVariant& value)
{
    return py::to_float(value);
}

QString to_text(const QVariant& value)
{
    return py::str(value);
}

QString trimmed_text(const QVariant& value)
{
    // Checked before the conversion, which would turn a null into the text "None".
    if (!py::truthy(value))
        return QString();
    return py::str(value).trimmed();
}

QString norm_source_type(const QVariant& value)
{
    return trimmed_text(value).toLower();
}

}
