/*
 * Turns intensity reports, pushed as frames or fetched over HTTP, into "report" records with
 * station rows and an optional contour map. fetch_latest_event asks for the newest id, gets that
 * event and hands it to parse, the same entry point a pushed frame uses. parse filters frames and
 * calls build_event, which compares the report with m_last_identity, the one piece of state,
 * before doing the costly work. build_event then uses station_row for the stations and
 * decode_forecast for the contour; a contour that cannot be read leaves the rest of the record
 * intact.
 */
#include "adapters/nowquake_cencint_adapter.h"

#include "adapters/json_fields.h"
#include "base/blocking_http.h"
#include "base/bounded_json.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "base/time_utils.h"
#include "base/zstd_frame.h"
#include "config/endpoints.h"
#include "record/record_keys.h"

#include <QUrl>

#include <stdexcept>

namespace velmora {

QString nowquake_cencint_http_base()
{
    return endpoints::http_url(Service::Nowquake, QString());
}

namespace {

const QString kLog = QStringLiteral("[cenc-ir/nowquake]");

// Goes through the bounded parser with the peer limits, because the text comes from the network; a
// refused text gives nullopt, not an exception to handle here.
std::optional<Json> decode_text(const std::string& text)
{
    return bounded_json::parse<Json>(text, bounded_json::peer_options());
}

// Empty but not null, so an absent text still reads as "" in the record.
QString trimmed_member(const Json& obj, const char* key)
{
    const QString text = json_fields::trimmed_text(json_fields::present(obj, key));
    return text.isNull() ? QStringLiteral("") : text;
}

// A figure that is missing becomes 0.0, so later code cannot tell it from a real zero.
double number(const Json& obj, const char* key)
{
    return json_fields::number_or(obj, key, 0.0);
}

// Only an absent member, a null and a zero-length string are empty. The number 0, false and a
// string of spaces count as values.
bool is_empty_value(const Json* v)
{
    return !v || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty());
}

// The JSON type picks the reading: a number is taken as UTC milliseconds since the epoch, other
// values as China Standard Time text. Text that cannot be converted is returned unchanged, so the
// record keeps what was sent.
QString origin_time(const Json& event)
{
    const Json* v = json_fields::member(event, "happen_time");
    if (is_empty_value(v))
        return QStringLiteral("");
    const QString text = py::str(*v);
    QString out;
    if (v->is_number())
        out = ms_timestamp_utc_to_display(json_to_variant(*v));
    else
        out = cst_to_display(text);
    return out.isEmpty() ? text : out;
}

// Python's base64 reading without validation: characters outside the
// alphabet are dropped, then the rest must decode cleanly.
std::optional<QByteArray> base64_lenient(const QString& text, QString* error)
{
    // Line breaks and spaces go here, but so do "-" and "_": the URL-safe alphabet is dropped, not
    // translated.
    QByteArray kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/'
            || u == '=')
            kept.append(char(u));
    }
    // Four characters carry three bytes, so a remainder of one is impossible: 5 characters give 30
    // bits, which is 3 bytes and 6 bits too few for a fourth. Padding is left out of the count.
    const int data_chars = kept.size() - kept.count('=');
    if (data_chars % 4 == 1) {
        *error = QStringLiteral("Invalid base64-encoded string");
        return std::nullopt;
    }
    // Qt skips bad input by default; the abort option makes it report misplaced padding through
    // the status instead of returning damaged bytes.
    const auto result = QByteArray::fromBase64Encoding(kept, QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        *error = QStringLiteral("Incorrect padding");
        return std::nullopt;
    }
    return result.decoded;
}

// Shared exit for the failed decoding steps: one debug line with the reason, then nullopt for the
// caller to return.
std::optional<QVariantMap> forecast_failed(const QString& error)
{
    log_debug(QStringLiteral("%1 forecast 解压失败: %2").arg(kLog, error));
    return std::nullopt;
}

}

namespace nowquake {

// Undoes the layers in order: optional quotes, Base64, Zstandard, JSON. Each step needs the whole
// output of the one before, and the first failure ends the work.
std::optional<QVariantMap> decode_forecast(const Json& value)
{
    if (is_empty_value(&value) || !value.is_string())
        return std::nullopt;
    // Decoded frames hold valid UTF-8 only (the decoder refuses the rest).
    QString text = QString::fromStdString(value.get<std::string>()).trimmed();

    // The value may be a JSON string inside a JSON string. Parsing it again resolves escapes, so a
    // "\/" becomes "/"; if that parse fails, just the outer quotes are cut off. The length test
    // keeps a lone quote from counting as a pair.
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'))) {
        const std::optional<Json> inner = decode_text(text.toStdString());
        text = inner && inner->is_string() ? QString::fromStdString(inner->get<std::string>())
                                           : text.mid(1, text.size() - 2);
    } else if (text.size() >= 2 && text.startsWith(QLatin1Char('\'')) && text.endsWith(QLatin1Char('\''))) {
        // Single quotes are not JSON, so there are no escapes to resolve here.
        text = text.mid(1, text.size() - 2);
    }
    if (text.isEmpty())
        return std::nullopt;

    QString error;
    const std::optional<QByteArray> compressed = base64_lenient(text, &error);
    if (!compressed)
        return forecast_failed(error);
    const std::optional<QByteArray> plain = zstd_decompress_frame(*compressed, &error);
    if (!plain)
        return forecast_failed(error);
    bounded_json::Failure failure;
    // The view borrows the bytes of plain and carries their length, so no terminating zero is
    // needed, but plain must outlive the call.
    const std::optional<Json> doc
        = bounded_json::parse<Json>(std::string_view(plain->constData(), std::size_t(plain->size())),
            bounded_json::peer_options(), &failure);
    if (!doc)
        return forecast_failed(QString::fromStdString(failure.reason));
    // A bare array is taken as the list of features and wrapped, so callers get a map in both
    // cases. A document that is neither array nor object gives nullopt without a log line.
    if (doc->is_array())
        return QVariantMap { { QStringLiteral("type"), QStringLiteral("FeatureCollection") },
            { QStringLiteral("features"), json_to_variant(*doc) } };
    if (doc->is_object())
        return json_to_variant(*doc).toMap();
    return std::nullopt;
}

// Copies the station's own members first and then fills gaps, which is why the order matters: a
// value the service sent under a reader key is not replaced.
QVariantMap station_row(const Json& station)
{
    QVariantMap row = json_to_variant(station).toMap();
    const auto add = [&row](const QString& key, const QVariant& value) {
        if (!row.contains(key))
            row.insert(key, value);
    };
    // Read once and added under two keys each. A station without a coordinate gets 0.0 there, not
    // a missing key.
    const double lon = number(station, "longitude");
    const double lat = number(station, "latitude");
    const double intensity = number(station, "int");
    add(station_keys::kStlo, lon);
    add(station_keys::kStla, lat);
    add(keys::longitude, lon);
    add(keys::latitude, lat);
    add(station_keys::kInt, intensity);
    add(station_keys::kEstimateInt, intensity);
    add(station_keys::kPga, number(station, "pga"));
    add(station_keys::kPgv, number(station, "pgv"));
    const Json* location = json_fields::member(station, "location_name");
    if (location && location->is_object()) {
        add(QStringLiteral("Province"), trimmed_member(*location, "province"));
        add(QStringLiteral("City"), trimmed_member(*location, "city"));
        add(QStringLiteral("County"), trimmed_member(*location, "county"));
        add(QStringLiteral("Town"), trimmed_member(*location, "town"));
        // Added only when not empty, unlike the four parts above, which are added as "" when
        // absent.
        const QString place = trimmed_member(*location, "placename");
        if (!place.isEmpty())
            add(QStringLiteral("placeName"), place);
    }
    return row;
}

}

// Falls back to "report" when the record carries no type.
QString NowquakeCencintAdapter::get_message_type(const ParsedData& record) const
{
    const QString type = parsed_text(record.value(keys::type));
    return type.isEmpty() ? QStringLiteral("report") : type;
}

// Accepts a decoded object or its JSON text. An invalid result means a frame of no interest, an
// unreadable one, or a report already delivered.
QVariant NowquakeCencintAdapter::parse(const Json& raw)
{
    // Holds the parsed text for as long as frame points into it.
    Json decoded;
    const Json* frame = &raw;
    if (raw.is_string()) {
        std::optional<Json> doc = decode_text(raw.get_ref<const std::string&>());
        if (!doc) {
            log_debug(QStringLiteral("%1 非 JSON 帧，跳过").arg(kLog));
            return {};
        }
        decoded = std::move(*doc);
        frame = &decoded;
    }
    if (!frame->is_object())
        return {};
    // A frame without a type passes like "data"; other types are dropped.
    const QString type = json_fields::trimmed_text(json_fields::member(*frame, "type")).toLower();
    if (!type.isEmpty() && type != QLatin1String("data"))
        return {};
    // An event needs an id or a place name; build_event then also wants a place or a time, so an
    // id alone gives no record.
    if (trimmed_member(*frame, "eq_id").isEmpty() && trimmed_member(*frame, "hypocenter").isEmpty())
        return {};
    const std::optional<ParsedData> record = build_event(*frame);
    return record ? QVariant(*record) : QVariant();
}

// Builds the record unless it matches the previous one. Calling it changes m_last_identity, so a
// second call with the same event returns nullopt.
std::optional<ParsedData> NowquakeCencintAdapter::build_event(const Json& event)
{
    const QString place = trimmed_member(event, "hypocenter");
    if (place.isEmpty() && is_empty_value(json_fields::member(event, "happen_time")))
        return std::nullopt;
    const double magnitude = number(event, "magnitude");
    const double latitude = number(event, "latitude");
    const double longitude = number(event, "longitude");
    const double depth = number(event, "depth");
    const double max_intensity = number(event, "maxintensity");
    const QString shock_time = origin_time(event);
    // Without an id one is made from time and position, so repeats of the same event share it:
    // latitude 31.5 and longitude 103.25 end it in "_31.5_103.25".
    QString event_id = trimmed_member(event, "eq_id");
    if (event_id.isEmpty())
        event_id = QStringLiteral("nowquake_%1_%2_%3")
                       .arg(shock_time, py::float_repr(latitude), py::float_repr(longitude));

    const Json* stations = json_fields::member(event, "stations");
    const int station_count = stations && stations->is_array() ? int(stations->size()) : 0;
    // These five values decide whether a report is new. Stations enter by number, so a changed
    // station reading counts only if another of the values changes with it. The separator is a
    // control character that keeps neighbours apart: "ab","c" and "a","bc" stay different.
    const QString identity = QStringList { event_id, trimmed_member(event, "update_time"),
        py::float_repr(magnitude), py::float_repr(max_intensity), QString::number(station_count) }
                                 .join(QChar(0x1f));
    if (identity == m_last_identity)
        return std::nullopt;
    // Just the latest identity is kept: reports A, B, A give three records, while A, A gives one.
    m_last_identity = identity;

    ParsedData r;
    r.insert(keys::type, QStringLiteral("report"));
    r.insert(keys::source_type, QStringLiteral("cenc-ir"));
    r.insert(keys::place_name, place.isEmpty() ? QStringLiteral("未知地区") : place);
    r.insert(keys::shock_time, shock_time);
    r.insert(keys::magnitude, magnitude);
    r.insert(keys::latitude, latitude);
    r.insert(keys::longitude, longitude);
    r.insert(keys::depth, depth);
    r.insert(keys::organization, NOWQUAKE_CENCINT_ORG);
    r.insert(keys::event_id, event_id);
    // Zero or less means no intensity is known. Both keys are still written, with an invalid
    // value, so readers do not show a zero.
    const QVariant max_value = max_intensity > 0 ? QVariant(max_intensity) : QVariant();
    r.insert(keys::max_intensity, max_value);
    r.insert(keys::maxIntensity, max_value);
    r.insert(keys::raw_data, json_to_variant(event));
    const QString info = trimmed_member(event, "info");
    if (!info.isEmpty())
        r.insert(keys::cenc_ir_intensity_info_text, info);
    QVariantList rows;
    // Elements that are not objects are skipped, so rows can be shorter than station_count.
    if (stations && stations->is_array())
        for (const Json& station : *stations)
            if (station.is_object())
                rows << nowquake::station_row(station);
    if (!rows.isEmpty())
        r.insert(keys::cenc_ir_instrument_intensity_json, rows);
    std::optional<QVariantMap> contour;
    if (const Json* forecast = json_fields::member(event, "forecast"))
        contour = nowquake::decode_forecast(*forecast);
    // Left out when there was no forecast or it could not be decoded; the report goes out either
    // way.
    if (contour)
        r.insert(QStringLiteral("cenc_ir_contour_geojson"), *contour);

    log_info(QStringLiteral("%1 解析: eq_id=%2 place=%3 M%4 stations=%5 contour=%6")
                 .arg(kLog, event_id, place, py::float_repr(magnitude), QString::number(rows.size()),
                     contour ? QStringLiteral("yes") : QStringLiteral("no")));
    return r;
}

namespace {

// A JSON body of a successful GET; throws with the reason otherwise.
Json get_json(const QString& url, double timeout_seconds)
{
    // Transport errors, statuses outside 200 to 299 and bad JSON all become exceptions, so the
    // caller handles them in one place.
    const BlockingHttpResult got = blocking_http_request("GET", url, {}, timeout_seconds);
    if (!got.ok)
        throw std::runtime_error(got.error.toStdString());
    if (got.status < 200 || got.status >= 300)
        throw std::runtime_error("HTTP " + std::to_string(got.status));
    bounded_json::Failure failure;
    std::optional<Json> doc
        = bounded_json::parse<Json>(std::string_view(got.body.constData(), std::size_t(got.body.size())),
            bounded_json::peer_options(), &failure);
    if (!doc)
        throw std::runtime_error(failure.reason);
    return std::move(*doc);
}

}

// Makes two requests in a row, and each gets the full timeout: with 12.0 the call may block for
// about 24 seconds.
std::optional<ParsedData> NowquakeCencintAdapter::fetch_latest_event(double timeout_seconds)
{
    try {
        const QString base = nowquake_cencint_http_base();
        const Json last = get_json(base + QStringLiteral("/lastid"), timeout_seconds);
        const QString id = last.is_object() ? trimmed_member(last, "eq_id") : QString();
        if (id.isEmpty()) {
            log_debug(QStringLiteral("%1 /lastid 无有效 eq_id").arg(kLog));
            return std::nullopt;
        }
        // The id comes from the network: encoded so it stays one path segment.
        Json event
            = get_json(base + QStringLiteral("/event/") + QString::fromLatin1(QUrl::toPercentEncoding(id)),
                timeout_seconds);
        if (!event.is_object())
            return std::nullopt;
        // A missing type is filled in as "data" before parse; a type the service did send is left
        // alone and can still get the event refused. The added member also ends up in raw_data.
        if (!event.contains("type"))
            event["type"] = "data";
        const QVariant parsed = parse(event);
        // parse gives an invalid QVariant for a refused event, which includes one already
        // delivered by a pushed frame, so nullopt here need not mean an error.
        if (parsed.type() != QVariant::Map)
            return std::nullopt;
        return parsed.toMap();
    } catch (const std::exception& e) {
        log_warning(QStringLiteral("%1 首连拉取最新烈度速报失败: %2").arg(kLog, QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

}
