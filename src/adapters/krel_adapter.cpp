/*
 * Turns messages from the feed into records for two sub-sources, "krel" reports and "krel-cmt"
 * moment tensors. parse() decodes text and gives each object to handle_frame(), which works out
 * the sub-source and the payload from the frame's type, its source or the channel. build() then
 * checks the sub-source's switch and calls report_record() or cmt_record(), which share
 * put_common() for the keys they have in common. The channel, taken from the URL at construction,
 * also decides which history lists are asked for on opening.
 */
#include "adapters/krel_adapter.h"

#include "adapters/json_fields.h"
#include "base/bounded_json.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "base/time_utils.h"
#include "config/config.h"
#include "config/source_names.h"
#include "record/record_keys.h"

#include <QRegularExpression>
#include <QUrl>

#include <stdexcept>

namespace velmora {

namespace {

// These two texts serve as sub-source names, frame types, URL segments and snapshot keys at once,
// so changing one changes what is matched in all those places.
const QString kKrel = QStringLiteral("krel");
const QString kCmt = QStringLiteral("krel-cmt");

// Only the last path segment counts, in any case: "/feed/KREL-CMT" gives "krel-cmt". A trailing
// slash leaves an empty segment, so "/krel/" gives "all".
QString channel_of(const QString& url)
{
    QString path = QUrl(url.trimmed()).path();
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QString segment = (slash < 0 ? path : path.mid(slash + 1)).toLower();
    return segment == kKrel || segment == kCmt ? segment : QStringLiteral("all");
}

QString lowered(const Json* v)
{
    return json_fields::trimmed_text(v).toLower();
}

// The frame's `Data`, else its `data`, the first that is set.
const Json* payload_of(const Json& frame)
{
    return json_fields::first_set(frame, { "Data", "data" });
}

// The result refers either to the caller's value or to a static empty object, so it can be kept as
// a reference as long as the frame lives.
const Json& map_or_empty(const Json* v)
{
    static const Json empty = Json::object();
    return v && v->is_object() ? *v : empty;
}

// A failed name lookup costs the record only its configured name, not the record itself.
QString organization_or(const QString& source_type, const QString& fallback)
{
    try {
        return get_organization_name(source_type);
    } catch (...) {
        return fallback;
    }
}

// The upstream id as trimmed text, else the composed one.
QString event_id_of(const Json& payload, const QString& source_type, const QString& time,
    const QString& place, double lat, double lon)
{
    // present() refuses only null, so a numeric id 0 is kept as "0", while a blank text moves on
    // to the next key.
    for (const char* key : { "id", "eventId", "event_id" }) {
        const QString text = json_fields::trimmed_text(json_fields::present(payload, key));
        if (!text.isEmpty())
            return text;
    }
    // The magnitude is left out, so a revised magnitude keeps the composed id; a changed place,
    // time or coordinate gives a new one.
    return QStringList { source_type, time, place, py::fmt_f(lat, 3), py::fmt_f(lon, 3) }.join(
        QLatin1Char(':'));
}

// Missing coordinates become 0.0, and the composed id uses those same values. Depth and
// organization are left to the two callers, which fill them differently.
void put_common(ParsedData& r, const Json& payload, const QString& source_type, const QString& place,
    const QString& time, double magnitude)
{
    const double lat = json_fields::number_or(payload, "latitude", 0.0);
    const double lon = json_fields::number_or(payload, "longitude", 0.0);
    r.insert(keys::type, QStringLiteral("report"));
    r.insert(keys::source_type, source_type);
    // Empty texts stay texts (a null QString would read as None).
    r.insert(keys::place_name, place.isNull() ? QStringLiteral("") : place);
    r.insert(keys::shock_time, time.isNull() ? QStringLiteral("") : time);
    r.insert(keys::magnitude, magnitude);
    r.insert(keys::latitude, lat);
    r.insert(keys::longitude, lon);
    r.insert(keys::event_id, event_id_of(payload, source_type, time, place, lat, lon));
    r.insert(keys::raw_data, json_to_variant(payload));
    r.insert(keys::krel, true);
}

std::optional<ParsedData> report_record(const Json& payload)
{
    const QString place = json_fields::first_text(payload, { "placeName_zh", "placeName", "title" });
    const QString raw_time = json_fields::first_text(payload, { "shockTime", "createTime" });
    // Either a place or a time is enough for a record; the one that is missing is stored as "".
    if (place.isEmpty() && raw_time.isEmpty())
        return std::nullopt;
    ParsedData r;
    put_common(r, payload, kKrel, place, cst_to_display(raw_time),
        json_fields::number_or(payload, "magnitude", 0.0));
    r.insert(keys::depth, json_fields::number_or(payload, "depth", 0.0));
    r.insert(keys::organization, organization_or(kKrel, QStringLiteral("KREL")));
    const QString info = json_fields::trimmed_text(json_fields::member(payload, "infoTypeName"));
    if (!info.isEmpty())
        r.insert(keys::info_type, info);
    return r;
}

// Kilometres: a number as it is, a text by its leading number ("33 km"),
// anything else the usual 10 km of a solution without depth.
double cmt_depth(const Json* v)
{
    // Missing, null and boolean depths share the default, but a numeric 0 is a real value and
    // stays 0.0.
    if (!v || v->is_null() || v->is_boolean())
        return 10.0;
    if (v->is_number())
        return py::to_float(*v).value_or(10.0);
    if (!v->is_string())
        return 10.0;
    // Only digits and points at the very start are taken: "33.5 km" gives 33.5, while "-5 km" and
    // "about 33" do not match and give 10.0.
    static const QRegularExpression leading(QStringLiteral("\\A[0-9.]+"));
    const QRegularExpressionMatch m = leading.match(QString::fromStdString(v->get<std::string>()).trimmed());
    if (!m.hasMatch())
        return 10.0;
    return py::to_float(m.captured(0)).value_or(10.0);
}

std::optional<ParsedData> cmt_record(const Json& payload)
{
    const QString place = json_fields::trimmed_text(json_fields::member(payload, "placeName"));
    const QString raw_time = json_fields::trimmed_text(json_fields::member(payload, "shockTime"));
    if (place.isEmpty() && raw_time.isEmpty())
        return std::nullopt;
    const Json* all = json_fields::present(payload, "allMagnitudes");
    // A missing or null map just leaves the magnitude at 0.0. The exception for other types passes
    // through build(), handle_frame() and parse(), so it reaches the caller of parse().
    if (all && !all->is_object())
        throw std::runtime_error("allMagnitudes is not a map");
    double magnitude = 0.0;
    // The order of the keys is the order of preference, and a zero counts as not set: {"Mww": 0,
    // "mb": 5.1} gives 5.1.
    if (all)
        if (const Json* m = json_fields::first_set(*all, { "Mww", "M", "mB", "mb", "Mwp" }))
            magnitude = m->is_boolean() ? 0.0 : py::to_float(*m).value_or(0.0);
    ParsedData r;
    put_common(r, payload, kCmt, place, cst_to_display(raw_time), magnitude);
    r.insert(keys::depth, cmt_depth(json_fields::member(payload, "depth")));
    r.insert(keys::organization, organization_or(kCmt, QStringLiteral("KREL 矩心矩张量解")));
    if (const Json* p = json_fields::first_set(payload, { "nodalPlane1" }))
        r.insert(keys::nodal_plane_1, json_to_variant(*p));
    if (const Json* p = json_fields::first_set(payload, { "nodalPlane2" }))
        r.insert(keys::nodal_plane_2, json_to_variant(*p));
    // present() is used here instead of first_set() because a tensor component of 0 is a valid
    // value and must be kept; only null and "" are dropped.
    for (const char* key : { "mnn", "mee", "mdd", "mne", "mnd", "med" }) {
        const Json* v = json_fields::present(payload, key);
        if (v && !(v->is_string() && v->get_ref<const std::string&>().empty()))
            r.insert(QString::fromLatin1(key), json_to_variant(*v));
    }
    return r;
}

// An unset flag or a failed read of the configuration counts as on, so a sub-source stops only
// when its flag is explicitly false.
bool sub_source_on(const QString& sub_source)
{
    try {
        const MessageConfig mc = Config::instance().message_config();
        const QString flag
            = sub_source == kKrel ? QStringLiteral("krel_parse_krel") : QStringLiteral("krel_parse_krel_cmt");
        return mc.bool_field(flag).value_or(true);
    } catch (...) {
        return true;
    }
}

// Must name the types for which handle_frame() gathers several records; for a type missing here,
// parse() would return only the first of them.
bool is_list_type(const QString& type)
{
    return type == QLatin1String("initial_all") || type == QLatin1String("krellist_response")
        || type == QLatin1String("cmtlist_response");
}

}

KrelAdapter::KrelAdapter(const QString& source_name, const QString& source_url)
    : BaseAdapter(source_name, source_url)
    , m_channel(channel_of(source_url))
{
}

QString KrelAdapter::get_message_type(const ParsedData& record) const
{
    const QString type = parsed_text(record.value(keys::type));
    return type.isEmpty() ? QStringLiteral("report") : type;
}

// A single channel asks for its own list only; "all" asks for both.
QStringList KrelAdapter::on_open_commands()
{
    if (m_channel == kCmt)
        return { QStringLiteral("cmtlist") };
    if (m_channel == kKrel)
        return { QStringLiteral("krellist") };
    return { QStringLiteral("krellist"), QStringLiteral("cmtlist") };
}

// Gives one record or none, as a list, so that callers can append the result directly. Unknown
// names, "all" included, and switched-off sub-sources give an empty list.
QVariantList KrelAdapter::build(const QString& sub_source, const Json& payload)
{
    if ((sub_source != kKrel && sub_source != kCmt) || !sub_source_on(sub_source))
        return {};
    // A payload that is no object is read as an empty one, which has neither place nor time and so
    // gives no record.
    const Json& map = payload.is_object() ? payload : map_or_empty(nullptr);
    const std::optional<ParsedData> record = sub_source == kKrel ? report_record(map) : cmt_record(map);
    return record ? QVariantList { *record } : QVariantList {};
}

QVariantList KrelAdapter::handle_frame(const Json& frame)
{
    const QString type = lowered(json_fields::member(frame, "type"));
    // The raw payload is kept beside its object form because list responses carry an array, which
    // `data` would turn into an empty object.
    const Json* payload = payload_of(frame);
    const Json& data = map_or_empty(payload);
    // "all" names no sub-source, so it becomes empty here and cannot stand in for a missing
    // source.
    const QString channel_source = m_channel == QLatin1String("all") ? QString() : m_channel;

    if (type == QLatin1String("heartbeat") || type == QLatin1String("pong")
        || type == QLatin1String("auth_ok") || type == QLatin1String("auth_fail"))
        return {};
    if (type == QLatin1String("error")) {
        log_warning(QStringLiteral("[KREL] 错误: %1").arg(py::str(frame.value("message", Json()))));
        return {};
    }
    if (type == QLatin1String("initial_all")) {
        // The two snapshots stand on the frame itself; some senders wrap
        // them in the payload instead.
        const Json& holder
            = frame.contains(kKrel.toStdString()) || frame.contains(kCmt.toStdString()) ? frame : data;
        QVariantList out;
        for (const QString& sub : { kKrel, kCmt }) {
            // Each snapshot is unwrapped once more, as in {"krel": {"Data": {...}}}. A missing one
            // ends as an empty object and adds nothing.
            const Json& member = map_or_empty(json_fields::member(holder, sub.toUtf8().constData()));
            out << build(sub, map_or_empty(payload_of(member)));
        }
        return out;
    }
    if (type == QLatin1String("krellist_response") || type == QLatin1String("cmtlist_response")) {
        if (!payload || !payload->is_array())
            return {};
        const QString sub = type == QLatin1String("krellist_response") ? kKrel : kCmt;
        QVariantList out;
        for (const Json& item : *payload)
            out << build(sub, item);
        return out;
    }
    if (type == kKrel || type == kCmt)
        return build(type, data);
    if (type == QLatin1String("initial") || type == QLatin1String("update")
        || type == QLatin1String("query_response")) {
        QString sub = lowered(json_fields::member(frame, "source"));
        if (sub.isEmpty())
            sub = channel_source;
        if (sub.isEmpty()) {
            log_debug(QStringLiteral("[KREL] %1 帧缺少 source，跳过").arg(type));
            return {};
        }
        return build(sub, data);
    }
    // Reached by frames with no type and by those with a type not handled above; they need an
    // object payload before their source is looked at.
    if (!payload || !payload->is_object())
        return {};
    QString sub = lowered(json_fields::member(frame, "source"));
    if (sub.isEmpty())
        sub = channel_source;
    if (sub.isEmpty() || sub == QLatin1String("all")) {
        log_debug(QStringLiteral("[KREL] 无 type 帧无法确定 source，跳过"));
        return {};
    }
    return build(sub, data);
}

QVariant KrelAdapter::parse(const Json& raw)
{
    Json decoded;
    const Json* frame = &raw;
    if (raw.is_string()) {
        // Keepalive words are plain text, so they are dropped before the JSON parser would reject
        // and log them.
        const QString text = QString::fromStdString(raw.get<std::string>()).trimmed();
        if (text.isEmpty() || text == QLatin1String("ping") || text == QLatin1String("pong"))
            return {};
        // The parser gets only a view of these bytes, so they need a variable that lives through
        // the call.
        const QByteArray bytes = text.toUtf8();
        std::optional<Json> doc = bounded_json::parse<Json>(
            std::string_view(bytes.constData(), std::size_t(bytes.size())), bounded_json::peer_options());
        if (!doc) {
            log_debug(QStringLiteral("[KREL] 非 JSON，跳过"));
            return {};
        }
        decoded = std::move(*doc);
        frame = &decoded;
    }
    // An array gives a list even for a single record, and nothing when no element yields one.
    // Elements that are not objects are passed over.
    if (frame->is_array()) {
        QVariantList out;
        for (const Json& item : *frame)
            if (item.is_object())
                out << handle_frame(item);
        return out.isEmpty() ? QVariant() : QVariant(out);
    }
    if (!frame->is_object())
        return {};
    const QVariantList records = handle_frame(*frame);
    if (records.isEmpty())
        return {};
    // The result's form follows the frame type, not the count: an "initial_all" with one snapshot
    // still returns a list, an "update" the bare record.
    if (is_list_type(lowered(json_fields::member(*frame, "type"))))
        return records;
    return records.first();
}

}
