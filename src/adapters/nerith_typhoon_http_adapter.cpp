/*
 * Turns one polled typhoon document into a flat "report" record. parse first checks m_http_type,
 * then decodes a string body, drops the no-typhoon and error answers and steps into "Data" when it
 * is there. entry_of picks one typhoon entry; its name, id and centre come from the entry, while
 * time and measurements come from its first point, or from the entry when there is no usable
 * point. Lookups of record fields go through field, which tries several spellings of a key in
 * order. A refused document gives an invalid QVariant.
 */
#include "adapters/nerith_typhoon_http_adapter.h"

#include "adapters/json_fields.h"
#include "base/bounded_json.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "config/source_names.h"
#include "record/record_keys.h"

#include <cmath>
#include <initializer_list>

namespace velmora {

namespace {

// The first candidate that is present, not null and not blank, as trimmed text.
QString field(const Json& obj, std::initializer_list<const char*> keys)
{
    // The order of the keys is their priority. A blank value does not end the search: "name"
    // holding one space and "Name" holding "X" gives "X".
    for (const char* key : keys) {
        const Json* v = json_fields::present(obj, key);
        if (!v)
            continue;
        const QString text = py::str(*v).trimmed();
        if (!text.isEmpty())
            return text;
    }
    // Empty but not null: every typhoon field is text.
    return QStringLiteral("");
}

// Reads "isactive", and "active" only when the first is absent. An entry with no flag counts as
// active, but a flag that is null counts as inactive.
bool is_active(const Json& entry)
{
    const Json* v = json_fields::member(entry, "isactive");
    if (!v)
        v = json_fields::member(entry, "active");
    if (!v)
        return true;
    if (v->is_null())
        return false;
    // Comparing lower-case text lets 1, "1", true and " YES " pass alike. A blank string also
    // passes; 0 and false do not.
    const QString text = py::str(*v).trimmed().toLower();
    return text == QLatin1String("1") || text == QLatin1String("true") || text == QLatin1String("yes")
        || text.isEmpty();
}

// Builds the centre text from separate coordinates; parse calls it when the entry holds no ready
// position text. One missing coordinate gives an empty text, not half a position.
QString center_from_coordinates(const Json& entry)
{
    const QString lat = field(entry, { "latitude", "Latitude", "centerlat", "center_lat", "centerLat" });
    const QString lon = field(entry, { "longitude", "Longitude", "centerlng", "center_lng", "centerLng" });
    if (lat.isEmpty() || lon.isEmpty())
        return QStringLiteral("");
    const std::optional<double> la = py::to_float(lat);
    const std::optional<double> lo = py::to_float(lon);
    // Coordinates that are not both numbers are shown as they came, joined by a comma.
    if (!la || !lo)
        return lat + QStringLiteral("，") + lon;
    // The hemisphere word carries the sign, hence fabs: -12.5 and 130 give "南纬12.50°，东经130.00°".
    // Zero counts as north and east.
    return (*la >= 0 ? QStringLiteral("北纬") : QStringLiteral("南纬")) + py::fmt_f(std::fabs(*la), 2)
        + QStringLiteral("°，") + (*lo >= 0 ? QStringLiteral("东经") : QStringLiteral("西经"))
        + py::fmt_f(std::fabs(*lo), 2) + QStringLiteral("°");
}

// The typhoon entry of a document, or nullptr.
const Json* entry_of(const Json& doc)
{
    if (doc.is_array()) {
        for (const Json& item : doc)
            if (item.is_object() && is_active(item))
                return &item;
        // With no active object in the array the first element stands in, if it is an object, so a
        // list of ended typhoons still yields a report.
        return !doc.empty() && doc.front().is_object() ? &doc.front() : nullptr;
    }
    // A single object is taken as it is, without asking is_active.
    return doc.is_object() ? &doc : nullptr;
}

}

// The URL test ignores case. For another URL the source name becomes the type, and parse then goes
// on only if that name is exactly "typhoon".
NerithTyphoonHttpAdapter::NerithTyphoonHttpAdapter(const QString& source_name, const QString& source_url)
    : BaseAdapter(source_name, source_url)
    , m_http_type(source_url.toLower().contains(QLatin1String("typhoon.php")) ? QStringLiteral("typhoon")
                                                                              : source_name)
{
}

QString NerithTyphoonHttpAdapter::get_message_type(const ParsedData&) const
{
    return QStringLiteral("report");
}

QVariant NerithTyphoonHttpAdapter::parse(const Json& raw)
{
    if (m_http_type != QLatin1String("typhoon"))
        return {};
    try {
        // Declared outside the branch because doc, entry and point may all point into it; it has
        // to live until the record is filled.
        Json decoded;
        const Json* doc = &raw;
        if (raw.is_string()) {
            const std::string& text = raw.get_ref<const std::string&>();
            std::optional<Json> parsed = bounded_json::parse<Json>(text, bounded_json::peer_options());
            if (!parsed) {
                log_debug(QStringLiteral("[Typhoon HTTP] 非 JSON 字符串，跳过"));
                return {};
            }
            decoded = std::move(*parsed);
            doc = &decoded;
        }
        // Both refusals look at the outer object, so they must come before doc moves into "Data".
        if (doc->is_object()) {
            if (json_fields::text(json_fields::member(*doc, "msg")) == QStringLiteral("当前无台风"))
                return {};
            // Tested by truthiness: an "error" member that is an empty string, false or 0 does not
            // reject the document.
            if (const Json* error = json_fields::member(*doc, "error"); error && py::truthy(*error)) {
                log_debug(QStringLiteral("[Typhoon HTTP] 上游错误: %1").arg(py::str(*error)));
                return {};
            }
            if (const Json* data = json_fields::member(*doc, "Data"))
                doc = data;
        }
        const Json* entry = entry_of(*doc);
        if (!entry)
            return {};

        const Json* points = json_fields::member(*entry, "points");
        const Json* first_point
            = points && points->is_array() && !points->empty() && points->front().is_object()
            ? &points->front()
            : nullptr;
        // An empty point object counts as no point. The choice holds for the whole record: a field
        // missing from the chosen point is not looked up in the entry.
        const Json& point = first_point && !first_point->empty() ? *first_point : *entry;

        const QString time = field(point,
            { "updateTime", "UpdateTime", "Time", "time", "TimePoint", "time_point", "updated_at",
                "starttime" });
        const QString name = field(*entry, { "name", "Name", "typhoonName", "TyphoonName", "NameCn" });
        const QString enname
            = field(*entry, { "name_en", "Enname", "enname", "EngName", "EnglishName", "enName" });
        QString center = field(*entry,
            { "ckposition", "Ckposition", "centerPosition", "center_position", "center",
                "centerPositionText" });
        if (center.isEmpty())
            center = center_from_coordinates(*entry);
        const QString id = field(*entry, { "id", "tfid", "TyphoonID", "typhoon_id" });

        const QString source_type
            = m_source_name.isEmpty() ? QStringLiteral("nerith_typhoon") : m_source_name;
        ParsedData r;
        r.insert(keys::type, QStringLiteral("report"));
        r.insert(keys::source_type, source_type);
        r.insert(keys::organization, velmora::get_organization_name(source_type));
        r.insert(keys::place_name, name);
        r.insert(QStringLiteral("Name"), name);
        r.insert(keys::shock_time, time);
        r.insert(QStringLiteral("Time"), time);
        r.insert(QStringLiteral("Enname"), enname);
        r.insert(keys::raw_data, json_to_variant(*entry));
        r.insert(keys::nerith_typhoon, true);
        r.insert(keys::nerith, false);
        r.insert(keys::vedad, false);
        r.insert(keys::orvane, false);
        // The first identifier that is not empty wins: id, then name, then English name.
        const QString who = !id.isEmpty() ? id
            : !name.isEmpty()             ? name
            : !enname.isEmpty()           ? enname
                                          : QString();
        // The time is part of the id, so a new time makes a new event: id "2501" without a time
        // gives "nerith_typhoon:2501:unknown". Passing both values in one arg call keeps a percent
        // sign in the first from being taken as a place marker for the second.
        r.insert(keys::event_id,
            QStringLiteral("nerith_typhoon:%1:%2")
                .arg(who.isEmpty() ? QStringLiteral("unknown") : who,
                    time.isEmpty() ? QStringLiteral("unknown") : time));

        // Each typhoon field under both spellings the readers use.
        const auto both = [&r](const char* upper, const QString& value) {
            // "Ckposition" is stored as "Ckposition" and "ckposition"; an empty value is stored
            // too, so readers find the key either way.
            const QString key = QString::fromLatin1(upper);
            r.insert(key, value);
            r.insert(key.toLower(), value);
        };
        both("Ckposition", center);
        both("Power", field(point, { "Power", "power", "PowerLevel" }));
        both("Speed", field(point, { "windSpeed", "Speed", "speed", "WindSpeed" }));
        both("Strong", field(point, { "type", "Strong", "strong", "intensity" }));
        both("Pressure", field(point, { "Pressure", "pressure", "pressure_hpa" }));
        both("Movespeed", field(point, { "moveSpeed", "Movespeed", "movespeed", "move_speed" }));
        both("Movedirection",
            field(point, { "moveDirection", "Movedirection", "movedirection", "direction" }));
        both("Jl", field(point, { "Jl", "jl", "JlRemark", "remark", "备注" }));
        return r;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("[Typhoon HTTP] 解析数据失败: %1").arg(QString::fromUtf8(e.what())));
        return {};
    }
}

}
