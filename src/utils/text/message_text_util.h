#pragma once

// Readers shared by the message text builders. Records come from many feeds
// with loosely typed values; these read them the way every builder must, so a
// number sent as text or a missing key never changes a text in two ways.

#include "base/pycompat.h"
#include "record/record_keys.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace velmora::msgtext {

inline QVariant get(const QVariantMap& map, const QString& key)
{
    auto it = map.constFind(key);
    return it == map.constEnd() ? QVariant() : it.value();
}

// A key that is present with a non-null value.
inline bool has(const QVariantMap& map, const QString& key)
{
    auto it = map.constFind(key);
    return it != map.constEnd() && !it.value().isNull();
}

// `value or ""` as text: empty for anything falsy, else str(value).
inline QString text(const QVariant& value)
{
    return py::truthy(value) ? py::str(value) : QString();
}

inline QString ttext(const QVariant& value)
{
    return text(value).trimmed();
}

inline QString text(const QVariantMap& map, const QString& key)
{
    return text(get(map, key));
}

inline QString ttext(const QVariantMap& map, const QString& key)
{
    return ttext(get(map, key));
}

// `a or b` over keys: the first truthy value.
inline QVariant first_truthy(const QVariantMap& map, const QStringList& keys)
{
    for (const QString& key : keys) {
        QVariant v = get(map, key);
        if (py::truthy(v))
            return v;
    }
    return QVariant();
}

// raw_data when it is a map, else an empty map.
inline QVariantMap raw_map(const QVariantMap& record)
{
    QVariant raw = get(record, keys::raw_data);
    return raw.type() == QVariant::Map ? raw.toMap() : QVariantMap();
}

inline bool is_map(const QVariant& v)
{
    return v.type() == QVariant::Map;
}

inline bool is_list(const QVariant& v)
{
    return v.type() == QVariant::List || v.type() == QVariant::StringList;
}

// float(value) with a fallback for unreadable values.
inline double number_or(const QVariant& value, double fallback)
{
    std::optional<double> n = py::to_float(value);
    return n ? *n : fallback;
}

inline bool flag(const QVariantMap& map, const QString& key)
{
    return py::truthy(get(map, key));
}

// Source types as most rules compare them.
inline QString norm_source_type(const QVariant& value)
{
    return text(value).trimmed().toLower();
}

// A magnitude with one decimal ("%.1f": 4.56 -> 4.6, 2.25 -> 2.2).
inline QString mag_text(double magnitude)
{
    return py::fmt_1f(magnitude);
}

// Whole kilometres, an exact half going to the even neighbour.
inline QString km_text(double km)
{
    return QString::number(py::round_int(km));
}

// Cut to `keep` code points, trailing blanks removed, "..." appended.
inline QString cut_with_ellipsis(const QString& s, int keep)
{
    QString cut = py::cp_left(s, keep);
    int end = cut.size();
    while (end > 0 && cut.at(end - 1).isSpace())
        --end;
    return cut.left(end) + QStringLiteral("...");
}

inline QString rstripped(const QString& s)
{
    int end = s.size();
    while (end > 0 && s.at(end - 1).isSpace())
        --end;
    return s.left(end);
}

inline bool ends_with_stop(const QString& s)
{
    return s.endsWith(QChar(0x3002)) || s.endsWith(QChar(0xFF01)) || s.endsWith(QChar(0xFF1F));
}

}
