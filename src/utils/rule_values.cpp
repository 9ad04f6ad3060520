/*
 * Turns QVariant values of mixed types into numbers, flags and text by testing userType(), and
 * keeps no state. to_number() parses text and reports unreadable input as nullopt, while truthy()
 * mostly asks whether a value is empty or zero. trimmed_text() and norm_source_type() run truthy()
 * before to_text(), so null becomes "" and not "None".
 */
#include "utils/rule_values.h"

#include <QLocale>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <cmath>

namespace velmora::rule_values {

namespace {

bool is_integer_type(int t)
{
    return t == QMetaType::Int || t == QMetaType::UInt || t == QMetaType::LongLong || t == QMetaType::ULongLong
        || t == QMetaType::Long || t == QMetaType::ULong || t == QMetaType::Short || t == QMetaType::UShort;
}

bool is_real_type(int t) { return t == QMetaType::Double || t == QMetaType::Float; }

}

// Judges the stored type alone: the text "4.5" is no number here, though to_number() reads it as
// 4.5.
bool is_number(const QVariant& value)
{
    const int t = value.userType();
    return is_integer_type(t) || is_real_type(t);
}

std::optional<double> to_number(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    const int t = value.userType();
    double d = 0.0;
    if (t == QMetaType::Bool) {
        d = value.toBool() ? 1.0 : 0.0;
    } else if (is_integer_type(t) || is_real_type(t)) {
        d = value.toDouble();
    } else if (t == QMetaType::QString || t == QMetaType::QByteArray) {
        const QString s = value.toString().trimmed();
        if (s.isEmpty())
            return std::nullopt;
        bool ok = false;
        // The C locale keeps the decimal point a dot whatever the system settings are.
        d = QLocale::c().toDouble(s, &ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // The text "nan" or "inf" can parse successfully, so this test serves text as well as stored
    // reals.
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

bool truthy(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return false;
    const int t = value.userType();
    if (t == QMetaType::Bool)
        return value.toBool();
    if (is_integer_type(t))
        return value.toLongLong() != 0;
    // NaN differs from 0.0 and is therefore true, although to_number() refuses it.
    if (is_real_type(t))
        return value.toDouble() != 0.0;
    if (t == QMetaType::QString)
        return !value.toString().isEmpty();
    if (t == QMetaType::QByteArray)
        return !value.toByteArray().isEmpty();
    if (t == QMetaType::QVariantList || t == QMetaType::QStringList)
        return !value.toList().isEmpty();
    if (t == QMetaType::QVariantMap)
        return !value.toMap().isEmpty();
    if (t == QMetaType::QVariantHash)
        return !value.toHash().isEmpty();
    // A valid, non-null value of a type not listed above counts as true.
    return true;
}

QString float_text(double value)
{
    // Handled first, as "nan" and "inf" hold neither a dot nor an "e" and would gain ".0" below.
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // 5.0 comes out as "5" and gets its ".0" back below; 0.1 stays "0.1".
    QString s = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Qt writes large/small magnitudes as 1e+20 where the shown form keeps
    // plain digits up to 1e16; only values a feed can carry matter here.
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e')))
        s += QStringLiteral(".0");
    return s;
}

QString to_text(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return QStringLiteral("None");
    const int t = value.userType();
    if (t == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (is_integer_type(t))
        return QString::number(value.toLongLong());
    if (is_real_type(t))
        return float_text(value.toDouble());
    if (t == QMetaType::QVariantList || t == QMetaType::QStringList) {
        QStringList parts;
        for (const QVariant& item : value.toList()) {
            // Strings are quoted only inside a list, and nested lists recurse: a, 1 and true give
            // ['a', 1, True].
            if (item.userType() == QMetaType::QString)
                parts << QStringLiteral("'") + item.toString() + QStringLiteral("'");
            else
                parts << to_text(item);
        }
        return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    return value.toString();
}

QString trimmed_text(const QVariant& value)
{
    // The number 0 gives "" here, while the text "0" stays "0".
    if (!truthy(value))
        return QString();
    return to_text(value).trimmed();
}

QString norm_source_type(const QVariant& value)
{
    if (!truthy(value))
        return QString();
    return to_text(value).trimmed().toLower();
}

}
