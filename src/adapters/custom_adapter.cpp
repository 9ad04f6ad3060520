/*
 * Turns loosely structured JSON frames of a custom feed into records, accepting several key
 * spellings for most fields. Text is decoded first, then each object goes to build, which unwraps
 * an inner "Data" object and tries passthrough for frames that name a known type before falling
 * back to warning. Both paths share the helpers for place, time, organisation, report number and
 * event id. A frame without a usable place gives no record unless its type is weather. Apart from
 * compiled patterns, nothing is kept between calls.
 */
#include "adapters/custom_adapter.h"

#include "adapters/json_fields.h"
#include "base/bounded_json.h"
#include "base/pycompat.h"
#include "base/time_utils.h"
#include "record/record_keys.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cmath>

namespace velmora {

namespace jf = json_fields;

namespace {

const QRegularExpression& tag_pattern()
{
    static const QRegularExpression re = py::re(QStringLiteral("<[^>]+>"));
    return re;
}

// Not anchored, so a date-time inside a longer text is found too. Month, day and hour may have one
// digit; minute and second need two.
const QRegularExpression& date_time_pattern()
{
    static const QRegularExpression re = py::re(
        QStringLiteral("(\\d{4})[./-](\\d{1,2})[./-](\\d{1,2})[-\\sT]+(\\d{1,2}):(\\d{2}):(\\d{2})"));
    return re;
}

QString strip_tags(QString text)
{
    text.remove(tag_pattern());
    return text.trimmed();
}

QString stripped(const Json& obj, const char* key)
{
    return strip_tags(jf::text(jf::present(obj, key)));
}

// Key order is priority: a value that is empty once its tags are removed counts as missing, and
// the next key is tried.
QString first_stripped(const Json& obj, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const QString t = stripped(obj, key);
        if (!t.isEmpty())
            return t;
    }
    return QString();
}

// Null, booleans and empty strings give nothing rather than zero, so place_name can tell a missing
// coordinate from a real 0.
std::optional<double> read_number(const Json* v)
{
    if (!v || v->is_null() || v->is_boolean())
        return std::nullopt;
    if (v->is_string() && v->get_ref<const std::string&>().empty())
        return std::nullopt;
    return py::to_float(*v);
}

double number(const Json& obj, const char* key, double fallback = 0.0)
{
    return read_number(jf::member(obj, key)).value_or(fallback);
}

// Without a name the coordinates serve as the place, but only when both can be read. The pair 0, 0
// counts as not given.
QString place_name(const Json& rec)
{
    const QString named
        = first_stripped(rec, { "placeName", "place_name", "region", "title", "headline", "location" });
    if (!named.isEmpty())
        return named;
    const std::optional<double> lat = read_number(jf::member(rec, "latitude"));
    const std::optional<double> lon = read_number(jf::member(rec, "longitude"));
    if (!lat || !lon || (*lat == 0.0 && *lon == 0.0))
        return QString();
    const QString lon_text = py::fmt_f(*lon, 2) + QStringLiteral("°E");
    if (*lat >= 0)
        return py::fmt_f(*lat, 2) + QStringLiteral("°N, ") + lon_text;
    // The sign moves into the letter: latitude -33.5 with longitude 151.25 gives "33.50°S,
    // 151.25°E".
    return py::fmt_f(std::fabs(*lat), 2) + QStringLiteral("°S, ") + lon_text;
}

// "YYYY-MM-DD HH:MM:SS" from a date-time found anywhere in the text, else the
// text without tags.
QString normalise_time(const QString& text)
{
    const QString clean = strip_tags(text);
    const QRegularExpressionMatch m = date_time_pattern().match(clean);
    if (!m.hasMatch())
        return clean;
    // Pads the fields that may have one digit: "2024/1/5 3:04:05" becomes "2024-01-05 03:04:05".
    auto two = [&m](int i) { return m.captured(i).rightJustified(2, QLatin1Char('0')); };
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(m.captured(1), two(2), two(3), two(4), m.captured(5), m.captured(6));
}

// Accepts ASCII digits only, so a sign, a decimal point or an empty text fails and is not taken
// for epoch milliseconds.
bool digits_only(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Epoch milliseconds as Beijing wall-clock time, converted for display.
QString from_epoch_ms(double ms)
{
    // Past a few hundred thousand years QDateTime gives nothing usable.
    if (!std::isfinite(ms) || std::fabs(ms) > 8.0e15)
        return QString();
    // The fixed offset is 28800 seconds, independent of the machine's zone: 0 ms reads as
    // 1970-01-01 08:00:00 before the display conversion.
    const QDateTime instant = QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::OffsetFromUTC, 8 * 3600);
    if (!instant.isValid())
        return QString();
    return cst_to_display(instant.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

QString time_from_text(const QString& raw)
{
    const QString trimmed = raw.trimmed();
    // An ISO time that states its zone keeps it: normalising would drop the
    // offset and read a UTC time as Beijing time.
    static const QRegularExpression zoned
        = py::re(QStringLiteral("T\\d{1,2}:\\d{2}:\\d{2}(?:\\.\\d+)?(?:Z|[+-]\\d{2}:?\\d{2})\\z"));
    if (zoned.match(strip_tags(trimmed)).hasMatch()) {
        const QString shown = flexible_time_to_display(strip_tags(trimmed));
        if (!shown.isEmpty())
            return shown;
    }
    const QString normal = normalise_time(trimmed);
    // The normalised text is empty when the input held nothing but tags; the trimmed input then
    // stands in.
    const QString source = normal.isEmpty() ? trimmed : normal;
    const QString shown = flexible_time_to_display(source);
    return shown.isEmpty() ? cst_to_display(source) : shown;
}

// The first key with non-blank text decides the time, and later keys are not consulted even if
// that text turns out to be unreadable. The id and then reportTime are used only when none of the
// four keys has text.
QString shock_time(const Json& rec)
{
    for (const char* key : { "originTime", "shockTime", "shock_time", "effective" }) {
        const Json* v = jf::present(rec, key);
        if (!v)
            continue;
        const QString t = py::str(*v).trimmed();
        if (t.isEmpty())
            continue;
        // Numbers and all-digit texts are epoch milliseconds: 1700000000000 is 2023-11-15 06:13:20
        // in Beijing. A value from_epoch_ms cannot represent falls through to the text reading
        // below.
        if ((v->is_number() && !v->is_boolean()) || digits_only(t)) {
            const std::optional<double> ms = v->is_number() ? py::to_float(*v) : py::to_float(t);
            if (ms) {
                const QString shown = from_epoch_ms(std::trunc(*ms));
                if (!shown.isEmpty())
                    return shown;
            }
        }
        return time_from_text(t);
    }
    const QString id = stripped(rec, "id");
    // normalise_time picks out a date-time embedded in the id. Any non-empty id ends the search
    // here, so reportTime counts only for frames without one.
    if (!id.isEmpty())
        return cst_to_display(normalise_time(id));
    const QString report_time = stripped(rec, "reportTime");
    if (!report_time.isEmpty())
        return cst_to_display(report_time);
    return QString();
}

// Gives the first positive number among the keys; zero, negative or unreadable values move on to
// the next key. Fractions are cut, so 3.9 counts as 3 and 0.5 is skipped.
std::optional<long long> report_number(const Json& rec)
{
    for (const char* key : { "updates", "reportNum", "revisionId" }) {
        const Json* v = jf::present(rec, key);
        if (!v || v->is_boolean())
            continue;
        std::optional<long long> n;
        if (v->is_number()) {
            const std::optional<double> d = py::to_float(*v);
            // The bound keeps the cast defined, since converting a double outside the range of
            // long long is undefined behaviour. NaN fails the comparison as well.
            if (d && std::fabs(*d) < 9.0e15)
                n = static_cast<long long>(*d);
        } else {
            n = py::to_int(*v);
        }
        if (n && *n > 0)
            return n;
    }
    return std::nullopt;
}

QString organization(const Json& rec)
{
    const QString org = stripped(rec, "organization");
    if (!org.isEmpty())
        return org;
    const Json* source = jf::member(rec, "source");
    // An object is searched for a name inside it and is never turned into text itself; one without
    // a name leaves the choice to sourceName.
    if (source && source->is_object()) {
        const QString named = first_stripped(*source, { "name", "sourceName", "title" });
        if (!named.isEmpty())
            return named;
    } else {
        const QString s = stripped(rec, "source");
        if (!s.isEmpty())
            return s;
    }
    const Json* source_name = jf::member(rec, "sourceName");
    if (!(source_name && source_name->is_object())) {
        const QString s = stripped(rec, "sourceName");
        if (!s.isEmpty())
            return s;
    }
    return QStringLiteral("自定义");
}

// Prefers the sender's id, but one under four characters, with a leftover "<" or with the EE_
// prefix is replaced by a key made from place and time: id "12" becomes "custom:<place>:<time>".
// If place or time is missing, the weak id is returned after all, possibly empty, and callers then
// leave the field out.
QString event_id(const Json& rec, const QString& place, const QString& time)
{
    const QString id = first_stripped(rec, { "event_id", "id", "eventId", "eventID" });
    if (py::cp_len(id) >= 4 && !id.contains(QLatin1Char('<'))
        && !id.startsWith(QLatin1String("EE_"), Qt::CaseInsensitive))
        return id;
    if (!place.isEmpty() && !time.isEmpty())
        return QStringLiteral("custom:%1:%2").arg(place, time);
    return id;
}

// With `always`, a missing number is stored as an invalid QVariant, so the key is present in the
// record; otherwise the key is left out.
void set_report_number(ParsedData& r, const Json& rec, bool always)
{
    const std::optional<long long> n = report_number(rec);
    if (n)
        r.insert(keys::updates, qlonglong(*n));
    else if (always)
        r.insert(keys::updates, QVariant());
}

// Missing or unreadable values are stored as 0.0, so these four keys are present in every record
// built here.
void set_position(ParsedData& r, const Json& rec)
{
    r.insert(keys::magnitude, number(rec, "magnitude"));
    r.insert(keys::latitude, number(rec, "latitude"));
    r.insert(keys::longitude, number(rec, "longitude"));
    r.insert(keys::depth, number(rec, "depth"));
}

// Handles frames that state their own type. Returning nothing sends the frame on to warning, which
// needs a place as well, so a report without one is dropped there too.
std::optional<ParsedData> passthrough(const Json& rec, const Json& frame)
{
    const QString type = jf::trimmed_text(jf::present(rec, "type")).toLower();
    if (type != QLatin1String("report") && type != QLatin1String("warning")
        && type != QLatin1String("weather"))
        return std::nullopt;
    const bool weather = type == QLatin1String("weather");
    QString place = place_name(rec);
    if (place.isEmpty()) {
        if (!weather)
            return std::nullopt;
        place = first_stripped(rec, { "title", "headline" });
        if (place.isEmpty())
            place = QStringLiteral("气象预警");
    }
    // A time under this exact key is kept as sent, apart from trimming; only the fallback goes
    // through the display conversion.
    QString time = jf::trimmed_text(jf::present(rec, "shock_time"));
    if (time.isEmpty())
        time = shock_time(rec);
    ParsedData r;
    r.insert(keys::type, type);
    r.insert(keys::place_name, place);
    set_position(r, rec);
    r.insert(keys::shock_time, time);
    r.insert(keys::organization, organization(rec));
    const QString source_type = jf::trimmed_text(jf::present(rec, "source_type"));
    r.insert(keys::source_type, source_type.isEmpty() ? QStringLiteral("custom") : source_type);
    // Stores the whole frame, including any wrapper around "Data", not just the inner object the
    // fields were read from.
    r.insert(keys::raw_data, json_to_variant(frame));
    set_report_number(r, rec, false);
    // An explicit event_id is taken without the length and prefix checks of event_id(), which
    // apply only when this key is empty.
    QString id = jf::trimmed_text(jf::present(rec, "event_id"));
    if (id.isEmpty())
        id = event_id(rec, place, time);
    if (!id.isEmpty())
        r.insert(keys::event_id, id);
    // Copied under the sender's own names with their JSON types kept; nulls and empty strings are
    // left out, so a present key carries a value.
    for (const char* key : { "title", "headline", "description", "warning_type", "intensity", "epiIntensity",
             "mmi", "cancel", "final", "is_tsunami" }) {
        const Json* v = jf::present(rec, key);
        if (v && !(v->is_string() && v->get_ref<const std::string&>().empty()))
            r.insert(QString::fromLatin1(key), json_to_variant(*v));
    }
    // Weather records carry both title and description: the title falls back to the headline and
    // then to the place, while the description may be empty.
    if (weather) {
        QString title = jf::trimmed_text(jf::present(rec, "title"));
        if (title.isEmpty())
            title = jf::trimmed_text(jf::present(rec, "headline"));
        r.insert(keys::title, title.isEmpty() ? place : title);
        r.insert(keys::description, jf::trimmed_text(jf::present(rec, "description")));
    }
    return r;
}

// Reads a frame that passthrough declined as an earthquake warning, whatever type it states. A
// place is the one field it cannot do without.
std::optional<ParsedData> warning(const Json& rec, const Json& frame)
{
    const QString place = place_name(rec);
    if (place.isEmpty())
        return std::nullopt;
    const QString time = shock_time(rec);
    const QString org = organization(rec);
    QString source_type = jf::trimmed_text(jf::present(rec, "source_type"));
    // Without a stated source type, the organisation's text decides it, so organization() has to
    // run first.
    if (source_type.isEmpty())
        source_type = org.contains(QLatin1String("globalquake"), Qt::CaseInsensitive)
                || org.contains(QStringLiteral("地震预警"))
            ? QStringLiteral("globalquake")
            : QStringLiteral("custom");
    ParsedData r;
    r.insert(keys::type, QStringLiteral("warning"));
    r.insert(keys::place_name, place);
    set_position(r, rec);
    r.insert(keys::shock_time, time);
    r.insert(keys::organization, org);
    r.insert(keys::source_type, source_type);
    set_report_number(r, rec, true);
    r.insert(keys::raw_data, json_to_variant(frame));
    const QString id = event_id(rec, place, time);
    if (!id.isEmpty())
        r.insert(keys::event_id, id);
    // Only the first usable value is taken, and its form picks the target key, not the name it
    // came under: "mmi": 6.5 is stored as epiIntensity 6.5, while a text that is not a number goes
    // to intensity.
    for (const char* key : { "intensity", "epiIntensity", "mmi" }) {
        const Json* v = jf::present(rec, key);
        if (!v || (v->is_string() && v->get_ref<const std::string&>().empty()))
            continue;
        // 0 and false count as not given, and so do NaN and infinities (unreadable numbers).
        if ((v->is_number() && py::to_float(*v).value_or(0.0) == 0.0) || (v->is_boolean() && !v->get<bool>()))
            continue;
        const QString t = py::str(*v).trimmed();
        if (t.isEmpty())
            break;
        if (const std::optional<double> d = v->is_boolean() ? std::nullopt : py::to_float(*v))
            r.insert(keys::epiIntensity, *d);
        else
            r.insert(keys::intensity, t);
        break;
    }
    return r;
}

std::optional<ParsedData> build(const Json& frame)
{
    const Json* data = jf::member(frame, "Data");
    // A reference into the frame, not a copy; "Data" that is missing or not an object leaves the
    // frame itself as the record.
    const Json& rec = data && data->is_object() ? *data : frame;
    if (std::optional<ParsedData> r = passthrough(rec, frame))
        return r;
    return warning(rec, frame);
}

}

QString CustomAdapter::get_message_type(const ParsedData& record) const
{
    const QString type = record.value(keys::type).toString();
    return type.isEmpty() ? QStringLiteral("warning") : type;
}

ParsedDataList CustomAdapter::parse_all(const Json& raw)
{
    ParsedDataList out;
    try {
        if (raw.is_string()) {
            const std::optional<Json> doc
                = bounded_json::parse<Json>(raw.get_ref<const std::string&>(), bounded_json::peer_options());
            // A text that decodes to another string is refused, so the recursion goes one level
            // deep at most.
            return doc && !doc->is_string() ? parse_all(*doc) : out;
        }
        if (raw.is_object()) {
            if (std::optional<ParsedData> r = build(raw))
                out << *r;
        } else if (raw.is_array()) {
            // Elements that are not objects, or that build rejects, are skipped without affecting
            // the others.
            for (const Json& frame : raw)
                if (frame.is_object())
                    if (std::optional<ParsedData> r = build(frame))
                        out << *r;
        }
    } catch (const std::exception&) {
        // Unusable input gives nothing; the managers log an empty result.
    }
    // The list lives outside the try block, so records appended before an exception are still
    // returned.
    return out;
}

QVariant CustomAdapter::parse(const Json& raw)
{
    // Only the first record of an array comes back from here; callers that need the rest use
    // parse_all.
    const ParsedDataList all = parse_all(raw);
    return all.isEmpty() ? QVariant() : QVariant(all.first());
}

}
