#pragma once

// Small readers for upstream JSON objects, spelled the way the feeds are
// read: "set" means present and truthy, texts are Python str() of a value.

#include "adapters/base_adapter.h"
#include "base/bounded_json.h"
#include "base/pycompat.h"

#include <QString>

#include <QSet>

#include <initializer_list>
#include <optional>
#include <stdexcept>

namespace velmora::json_fields {

// The member, or nullptr when `obj` is no object or lacks it.
inline const Json* member(const Json& obj, const char* key)
{
    if (!obj.is_object())
        return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Present and not null.
inline const Json* present(const Json& obj, const char* key)
{
    const Json* v = member(obj, key);
    return v && !v->is_null() ? v : nullptr;
}

// The first member that is present and truthy.
inline const Json* first_set(const Json& obj, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const Json* v = member(obj, key);
        if (v && py::truthy(*v))
            return v;
    }
    return nullptr;
}

// str() of a value; "" for nothing.
inline QString text(const Json* v)
{
    return v && !v->is_null() ? py::str(*v) : QString();
}

inline QString trimmed_text(const Json* v)
{
    return text(v).trimmed();
}

// The first set member as trimmed text.
inline QString first_text(const Json& obj, std::initializer_list<const char*> keys)
{
    return trimmed_text(first_set(obj, keys));
}

// float() of the member: numbers and numeric text; `fallback` for booleans,
// null, NaN, infinities and anything else.
inline double number_or(const Json& obj, const char* key, double fallback)
{
    const Json* v = member(obj, key);
    if (!v || v->is_boolean())
        return fallback;
    return py::to_float(*v).value_or(fallback);
}

// int() of a number (cut towards zero) or of a whole-number text; nothing for
// booleans and the rest.
inline std::optional<long long> integer(const Json* v)
{
    if (!v || v->is_boolean())
        return std::nullopt;
    return py::to_int(*v);
}

inline bool is_true(const Json* v)
{
    return v && v->is_boolean() && v->get<bool>();
}

// False when `key` is present and read as an integer (as Python's int())
// is not `wanted`; a value int() refuses throws.
inline bool absent_or_int(const Json& obj, const char* key, long long wanted)
{
    const Json* v = present(obj, key);
    if (!v)
        return true;
    const std::optional<long long> n = v->is_boolean() ? std::nullopt : py::to_int(*v);
    if (!n)
        throw std::runtime_error("invalid literal for int(): " + py::str(*v).toStdString());
    return *n == wanted;
}

// Empty texts stay texts (never null), so that readers and the wire form see "".
inline ParsedData with_empty_texts(ParsedData record)
{
    for (auto it = record.begin(); it != record.end(); ++it)
        if (it.value().type() == QVariant::String && it.value().toString().isNull())
            it.value() = QString(QLatin1String(""));
    return record;
}

// The frame `raw` stands for: itself, or what its text decodes to (kept in
// `storage`). Text that is not JSON gives nullptr, or throws when `strict`.
inline const Json* decoded_frame(const Json& raw, Json& storage, bool strict)
{
    if (!raw.is_string())
        return &raw;
    const std::string& text = raw.get_ref<const std::string&>();
    if (strict) {
        storage = bounded_json::parse_or_throw<Json>(text, bounded_json::peer_options());
        return &storage;
    }
    std::optional<Json> decoded = bounded_json::parse<Json>(text, bounded_json::peer_options());
    if (!decoded)
        return nullptr;
    storage = std::move(*decoded);
    return &storage;
}

// A set of names written as a list of literals.
inline QSet<QString> name_set(std::initializer_list<const char*> names)
{
    QSet<QString> s;
    for (const char* n : names)
        s.insert(QString::fromUtf8(n));
    return s;
}

}
