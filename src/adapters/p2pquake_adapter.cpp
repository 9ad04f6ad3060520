/*
 * Turns P2PQuake JSON, given as text or already decoded, into earthquake report records. Both
 * entry points go through decode_body for the text and parse_single_item for each object: parse
 * stops at the first element that yields a record, parse_all gathers them all. parse_single_item
 * catches its own exceptions, so a malformed element is logged and skipped while its neighbours
 * still come through. Nothing is remembered from one call to the next.
 */
#include "adapters/p2pquake_adapter.h"

#include "adapters/json_fields.h"
#include "base/bounded_json.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "base/time_utils.h"
#include "record/record_keys.h"
#include "utils/scales/jma_shindo.h"

#include <stdexcept>

namespace velmora {

namespace jf = json_fields;

namespace p2pquake {

// Signed and unsigned integers share "int", as Python has a single integer type; null and the
// kinds not listed, such as binary, answer "NoneType".
QString json_kind(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object:
        return QStringLiteral("dict");
    case Json::value_t::array:
        return QStringLiteral("list");
    case Json::value_t::string:
        return QStringLiteral("str");
    case Json::value_t::boolean:
        return QStringLiteral("bool");
    case Json::value_t::number_float:
        return QStringLiteral("float");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return QStringLiteral("int");
    default:
        return QStringLiteral("NoneType");
    }
}

}

namespace {

const Json& empty_object()
{
    // Static because map_member hands it out by reference; a local object would be gone before the
    // caller read it.
    static const Json object = Json::object();
    return object;
}

// A member that must be a map when present.
const Json& map_member(const Json& obj, const char* key)
{
    const Json* v = jf::present(obj, key);
    if (!v)
        return empty_object();
    // The exception ends in parse_single_item, which logs it and drops this one item.
    if (!v->is_object())
        throw std::runtime_error("'" + std::string(key) + "' is not a dict");
    return *v;
}

std::optional<double> number(const Json* v)
{
    // Only real JSON numbers count; a string such as "5.2" gives nullopt and is not converted.
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

QString four_decimals(double x)
{
    return py::fmt_f(x, 4);
}

// Whether a body failure should be logged: decoding the text first.
bool decode_body(const Json& raw, Json& out)
{
    // Anything that is not a string is taken as already decoded and copied as it is.
    if (!raw.is_string()) {
        out = raw;
        return true;
    }
    try {
        out = bounded_json::parse_or_throw<Json>(
            raw.get_ref<const std::string&>(), bounded_json::peer_options());
        return true;
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("【P2PQuake适配器】 JSON解析失败: %1").arg(QString::fromUtf8(e.what())));
        return false;
    }
}

}

QString P2PQuakeAdapter::get_message_type(const ParsedData& record) const
{
    const QString type = record.value(keys::type).toString();
    return type.isEmpty() ? QStringLiteral("report") : type;
}

std::optional<ParsedData> P2PQuakeAdapter::parse_single_item(const Json& item)
{
    try {
        if (!item.is_object())
            return std::nullopt;
        if (!jf::absent_or_int(item, "code", 551))
            return std::nullopt;
        const Json& earthquake = map_member(item, "earthquake");
        const Json& hypocenter = map_member(earthquake, "hypocenter");

        const std::optional<double> magnitude = number(jf::member(hypocenter, "magnitude"));
        // Magnitude is the one hypocenter value an item cannot do without. Zero passes, a negative
        // or non-numeric one drops the item.
        if (!magnitude || *magnitude < 0)
            return std::nullopt;
        // Missing coordinates become 0.0, whereas a missing depth stays unset so that it can be
        // left out below.
        const double latitude = number(jf::member(hypocenter, "latitude")).value_or(0.0);
        const double longitude = number(jf::member(hypocenter, "longitude")).value_or(0.0);
        const std::optional<double> depth = number(jf::member(hypocenter, "depth"));

        const Json* name = jf::member(hypocenter, "name");
        const QString place = name ? jf::text(name) : QStringLiteral("未知地区");
        const QString origin = jf::text(jf::member(earthquake, "time"));

        ParsedData r;
        r.insert(keys::type, QStringLiteral("report"));
        r.insert(keys::source_type, QStringLiteral("p2pquake"));
        r.insert(keys::magnitude, *magnitude);
        r.insert(keys::latitude, latitude);
        r.insert(keys::longitude, longitude);
        // An unknown or negative depth leaves the key out, which keeps it distinct from a real
        // depth of 0.
        if (depth && *depth >= 0)
            r.insert(keys::depth, *depth);
        r.insert(keys::place_name, place);
        r.insert(keys::shock_time, origin.isEmpty() ? QString() : jst_to_display(origin));
        r.insert(keys::organization, get_organization_name());
        const Json* id = jf::present(item, "id");
        // Without a usable id one is joined from place, raw origin time and coordinates, so the
        // same report gives the same id again. Latitude 37.5 enters as "37.5000"; a report with a
        // changed place or position gets a different id.
        if (id && !jf::text(id).trimmed().isEmpty())
            r.insert(keys::event_id, json_to_variant(*id));
        else
            r.insert(keys::event_id,
                QStringList { QStringLiteral("p2pquake"), place, origin, four_decimals(latitude),
                    four_decimals(longitude) }
                    .join(QLatin1Char(':')));
        r.insert(keys::raw_data, json_to_variant(item));

        const Json* scale = jf::present(earthquake, "maxScale");
        // Booleans are turned away first, so that true cannot pass as scale 1.
        const std::optional<long long> max_scale
            = scale && !scale->is_boolean() ? py::to_int(*scale) : std::optional<long long>();
        // A negative scale writes none of the three intensity keys. One without a shindo text
        // still stores the number, but neither text key.
        if (max_scale && *max_scale >= 0) {
            r.insert(keys::max_scale, qlonglong(*max_scale));
            const QString shindo = p2pquake_scale_to_shindo_text(qlonglong(*max_scale));
            if (!shindo.isEmpty()) {
                r.insert(keys::epiIntensity, shindo);
                r.insert(keys::epi_intensity, shindo);
            }
        }
        const Json* issue = jf::member(item, "issue");
        const QString issue_time
            = issue && issue->is_object() ? jf::text(jf::first_set(*issue, { "time" })) : QString();
        // The key is left out when there is no issue time, unlike shock_time, which is set even
        // when empty.
        if (!issue_time.isEmpty())
            r.insert(keys::issue_time, jst_to_display(issue_time));
        if (const Json* points = jf::member(item, "points"); points && points->is_array() && !points->empty())
            r.insert(keys::points, json_to_variant(*points));
        return r;
    } catch (const std::exception& e) {
        log_error(
            QStringLiteral("【P2PQuake适配器】 解析单个事件时出错: %1").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

QVariant P2PQuakeAdapter::parse(const Json& raw)
{
    Json body;
    if (!decode_body(raw, body))
        return {};
    try {
        if (body.is_object()) {
            const auto record = parse_single_item(body);
            return record ? QVariant(*record) : QVariant();
        }
        if (body.is_array()) {
            // Elements that are not objects need no check here: parse_single_item answers nullopt
            // for them.
            for (const Json& item : body)
                if (const auto record = parse_single_item(item))
                    return *record;
            return {};
        }
        log_warning(QStringLiteral("【P2PQuake适配器】 数据格式错误，期望数组，得到: %1")
                        .arg(p2pquake::json_kind(body)));
    } catch (const std::exception& e) {
        log_error(QStringLiteral("【P2PQuake适配器】 解析数据时出错: %1").arg(QString::fromUtf8(e.what())));
    }
    return {};
}

// Takes lists only: a single object, which parse accepts, gets the format warning and an empty
// result here.
ParsedDataList P2PQuakeAdapter::parse_all(const Json& raw)
{
    ParsedDataList records;
    Json body;
    if (!decode_body(raw, body))
        return records;
    try {
        if (!body.is_array()) {
            log_warning(QStringLiteral("【P2PQuake适配器】 数据格式错误，期望数组，得到: %1")
                            .arg(p2pquake::json_kind(body)));
            return records;
        }
        for (const Json& item : body)
            if (const auto record = parse_single_item(item))
                records << *record;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("【P2PQuake适配器】 解析数据时出错: %1").arg(QString::fromUtf8(e.what())));
        // Records gathered before the exception are dropped too, so the caller never gets a list
        // cut off halfway.
        records.clear();
    }
    return records;
}

}
