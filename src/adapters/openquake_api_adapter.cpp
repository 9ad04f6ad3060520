/*
 * Turns frames of several hazard feeds into records of one common shape. parse drops noise, finds
 * the row of kSources that matches the frame's source and type, checks that row's switch in the
 * configuration and passes a Context to dispatch. dispatch picks the builder; the builders start
 * from base_record and overwrite its defaults with what the payload holds. The adapter code here
 * keeps no state between frames, so repeats are not filtered, and builders put stable parts of the
 * payload into event_id.
 */
#include "adapters/openquake_api_adapter.h"

#include "adapters/json_fields.h"
#include "base/bounded_json.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "base/time_utils.h"
#include "config/config.h"
#include "record/record_keys.h"

#include <QRegularExpression>

#include <cmath>

namespace velmora {

namespace jf = json_fields;

namespace {

// Borrows all three objects and owns none. parse keeps them alive on its stack or in a static, so
// a Context must not outlive that call.
struct Context
{
    const Json& frame;
    const Json& payload;
    const MessageConfig& mc;
};

// Ties a source and type pair to its configuration switch and to the source type written to
// records.
struct SourceRow
{
    const char* source;
    const char* type;
    const char* parse_flag;
    const char* source_type;
};

// Source and type are compared with lower-cased text, so entries must be lower case. A new row
// also needs a branch in dispatch, or it falls through to build_cma.
const SourceRow kSources[] = {
    { "gq", "earthquake", "openquake_parse_gq", "openquake_gq" },
    { "nmefc", "tsunami", "openquake_parse_nmefc", "openquake_nmefc" },
    { "nmefc-wave", "alert", "openquake_parse_nmefc_wave", "openquake_nmefc_wave" },
    { "nmefc-surge", "alert", "openquake_parse_nmefc_surge", "openquake_nmefc_surge" },
    { "cma", "weather", "openquake_parse_cma", "openquake_cma" },
};

QString lower_text(const Json& frame, const char* key)
{
    return jf::trimmed_text(jf::member(frame, key)).toLower();
}

// Absent or empty gives 0; unreadable gives 0.
double number(const Json& obj, const char* key)
{
    const Json* v = jf::member(obj, key);
    // Booleans are ruled out by hand: Python-style conversion would turn true into 1.0.
    if (!v || v->is_null() || v->is_boolean())
        return 0.0;
    if (v->is_string() && v->get_ref<const std::string&>().empty())
        return 0.0;
    return py::to_float(*v).value_or(0.0);
}

QString text(const Json& obj, const char* key)
{
    return jf::trimmed_text(jf::member(obj, key));
}

// For members that may hold markup; tags go and runs of white space shrink to one space.
QString html(const Json& obj, const char* key)
{
    return openquake::html_to_text(jf::text(jf::member(obj, key)));
}

// Epoch seconds or milliseconds; empty for no value or one that is no integer.
QString epoch_time(const Json* v)
{
    if (!v || v->is_null() || v->is_boolean())
        return QString();
    if (v->is_string() && v->get_ref<const std::string&>().empty())
        return QString();
    // Takes numbers and numeric text. A value that does not convert gives an empty time, which the
    // callers store as it is.
    const std::optional<long long> n = py::to_int(*v);
    if (!n)
        return QString();
    return timestamp_to_display(QVariant(qlonglong(*n)));
}

// The frame's own stamp, the last resort when the payload names no time.
QString frame_time(const Json& frame)
{
    return epoch_time(jf::member(frame, "timestampMs"));
}

// flexible_time_to_display, or `fallback` when that gives nothing.
QString flexible_or(const QString& text, const QString& fallback)
{
    const QString shown = flexible_time_to_display(text);
    return shown.isEmpty() ? fallback : shown;
}

// Gives the figures a zero default so every record has them. raw_data takes the whole frame, not
// just the payload.
ParsedData base_record(const Context& c, const char* source_type, const char* type)
{
    ParsedData r;
    r.insert(keys::openquake, true);
    r.insert(keys::source_type, QString::fromLatin1(source_type));
    r.insert(keys::type, QString::fromLatin1(type));
    r.insert(keys::magnitude, 0.0);
    r.insert(keys::latitude, 0.0);
    r.insert(keys::longitude, 0.0);
    r.insert(keys::depth, 0.0);
    r.insert(keys::raw_data, json_to_variant(c.frame));
    return r;
}

// The id is required, since updates and cancellation of one quake share the event_id built from
// it.
std::optional<ParsedData> build_globalquake(const Context& c)
{
    const QString id = text(c.payload, "id");
    if (id.isEmpty())
        return std::nullopt;
    const QString action = lower_text(c.frame, "action");
    QString shock_time;
    // The ISO text wins over the milliseconds whenever it is present, even if it cannot be read.
    // The frame stamp is used when the payload has neither.
    if (const Json* iso = jf::present(c.payload, "originTimeIso")) {
        const QString t = jf::text(iso);
        shock_time = flexible_or(t, utc_to_display(t));
    } else if (jf::present(c.payload, "originTimeMs")) {
        shock_time = epoch_time(jf::member(c.payload, "originTimeMs"));
    } else {
        shock_time = frame_time(c.frame);
    }
    ParsedData r = base_record(c, "openquake_gq", "warning");
    r.insert(keys::shock_time, shock_time);
    r.insert(keys::organization, QStringLiteral("GlobalQuake地震预警"));
    r.insert(keys::event_id, QStringLiteral("openquake_gq:") + id);
    if (action == QLatin1String("cancelled")) {
        // A withdrawal whatever the magnitude floor says.
        r.insert(keys::cancel, true);
        r.insert(keys::place_name, QStringLiteral("GlobalQuake地震取消"));
        return r;
    }
    // An empty action counts as an update; an unknown one is dropped. Cancellations have already
    // returned above, with magnitude and position left at zero.
    if (!action.isEmpty() && action != QLatin1String("update") && action != QLatin1String("archived"))
        return std::nullopt;
    const double magnitude = number(c.payload, "magnitude");
    // A floor of 0 or less turns the filter off. With 4.5, a quake of 4.4 is dropped and one of
    // 4.5 passes; a missing magnitude reads as 0 and is dropped.
    const double floor = c.mc.openquake_gq_min_magnitude;
    if (floor > 0 && magnitude < floor)
        return std::nullopt;
    const QString region = text(c.payload, "region");
    r.insert(keys::magnitude, magnitude);
    r.insert(keys::place_name, region.isEmpty() ? QStringLiteral("未知区域") : region);
    r.insert(keys::latitude, number(c.payload, "latitude"));
    r.insert(keys::longitude, number(c.payload, "longitude"));
    r.insert(keys::depth, number(c.payload, "depth"));
    // Read as a double, so the range must be tested before the cast, which is undefined for a
    // value qlonglong cannot hold. 3.7 becomes 3, and NaN fails the comparison and becomes 0.
    const double revision = number(c.payload, "revisionId");
    // Integer part; a figure past the integer range counts as none.
    r.insert(keys::updates, std::abs(revision) < 9.0e15 ? qlonglong(revision) : qlonglong(0));
    const QString intensity = text(c.payload, "intensity");
    if (!intensity.isEmpty())
        r.insert(keys::intensity, intensity);
    return r;
}

// Lists the first stations as text for the tsunami remarks; an empty result makes build_tsunami
// leave the part out.
QString water_levels(const Json& payload)
{
    const Json* levels = jf::member(payload, "waterLevels");
    if (!levels || !levels->is_array())
        return QString();
    QStringList pieces;
    int seen = 0;
    for (const Json& station : *levels) {
        if (!station.is_object())
            continue;
        // The limit counts station objects, not printed pieces: one without a name still uses up a
        // place, so fewer than six may appear.
        if (++seen > 6)
            break;
        const QString name = text(station, "stationName");
        const QString amplitude = text(station, "maxAmplitudeCm");
        // A name with amplitude 35 ends in "最大振幅35厘米"; a name alone is listed bare, and an
        // amplitude without a name is skipped.
        if (!name.isEmpty() && !amplitude.isEmpty())
            pieces << QStringLiteral("%1最大振幅%2厘米").arg(name, amplitude);
        else if (!name.isEmpty())
            pieces << name;
    }
    if (pieces.isEmpty())
        return QString();
    return QStringLiteral("水位观测：") + pieces.join(QStringLiteral("；"));
}

// Has no refusal of its own: a payload with no usable member still gives a record with the default
// title and the frame's time.
std::optional<ParsedData> build_tsunami(const Context& c)
{
    QString title = text(c.payload, "title");
    if (title.isEmpty())
        title = QStringLiteral("海啸预警");
    const QString level = text(c.payload, "level");
    const QString location = text(c.payload, "location");
    QString code = text(c.payload, "code");
    if (code.isEmpty())
        code = text(c.payload, "id");
    const QString issue_time = text(c.payload, "issueTime");

    ParsedData r = base_record(c, "openquake_nmefc", "report");
    r.insert(keys::is_tsunami, true);
    r.insert(
        keys::shock_time, issue_time.isEmpty() ? frame_time(c.frame) : flexible_or(issue_time, issue_time));
    QString org = text(c.payload, "orgUnit");
    if (org.isEmpty())
        org = QStringLiteral("国家海洋环境预报中心");
    // With no unit and the level "黄色" this gives "国家海洋环境预报中心海啸预警（黄色）".
    org += QStringLiteral("海啸预警");
    if (!level.isEmpty())
        org += QStringLiteral("（") + level + QStringLiteral("）");
    r.insert(keys::organization, org);
    QStringList remarks;
    // The order of the list is the order of the sentences shown; empty pieces are skipped so that
    // no doubled full stops appear.
    for (const QString& piece : { title, location, html(c.payload, "earthquakeDescription"),
             html(c.payload, "assessment"), html(c.payload, "followUpNote"), water_levels(c.payload) })
        if (!piece.isEmpty())
            remarks << piece;
    r.insert(keys::tsunami_remarks, remarks.join(QStringLiteral("。")));
    r.insert(keys::tsunami_warning_level, level);
    r.insert(keys::tsunami_warning_title, title);
    r.insert(keys::magnitude, number(c.payload, "magnitude"));
    r.insert(keys::latitude, number(c.payload, "latitude"));
    r.insert(keys::longitude, number(c.payload, "longitude"));
    r.insert(keys::depth, number(c.payload, "depthKm"));
    r.insert(keys::place_name, location.isEmpty() ? title : location);
    // The issue time goes in as sent, so a later bulletin under the same code counts as a new
    // event. Without code and id the title takes their place.
    r.insert(keys::event_id,
        QStringLiteral("openquake_nmefc:") + (code.isEmpty() ? title : code) + QLatin1Char(':') + issue_time);
    return r;
}

// Serves waves and storm surges, which differ here in source type and default kind. The record
// type is "weather" although the frame says "alert".
std::optional<ParsedData> build_marine(const Context& c, bool wave)
{
    const char* source_type = wave ? "openquake_nmefc_wave" : "openquake_nmefc_surge";
    QString kind = text(c.payload, "warnType");
    if (kind.isEmpty())
        kind = wave ? QStringLiteral("海浪") : QStringLiteral("风暴潮");
    const QString level = text(c.payload, "level");
    QString title = text(c.payload, "title");
    // A missing title is put together: "海浪" and "黄色" give "海浪黄色警报".
    if (title.isEmpty())
        title = kind + level + QStringLiteral("警报");
    const QString subtitle = text(c.payload, "subtitle");
    QString shown = title;
    // The subtitle is added only if the title does not already contain it, which avoids saying the
    // same thing twice.
    if (!subtitle.isEmpty() && !title.contains(subtitle))
        shown += QStringLiteral("：") + subtitle;
    // The update date comes first, and since issued is part of event_id, an updated warning gets a
    // new id.
    QString issued = text(c.payload, "updateDate");
    if (issued.isEmpty())
        issued = text(c.payload, "alarmDate");
    QString org = text(c.payload, "orgUnit");
    if (org.isEmpty())
        org = text(c.payload, "author");
    if (org.isEmpty())
        org = QStringLiteral("国家海洋环境预报中心");
    QString code = text(c.payload, "code");
    if (code.isEmpty())
        code = text(c.payload, "id");
    // The shown text is the last substitute, so two warnings without a code stay apart as long as
    // their texts or dates differ.
    if (code.isEmpty())
        code = shown;

    ParsedData r = base_record(c, source_type, "weather");
    r.insert(keys::warning_type, kind);
    r.insert(keys::place_name, shown);
    r.insert(keys::title, shown);
    r.insert(keys::description, html(c.payload, "description"));
    r.insert(keys::weather_level, level);
    r.insert(keys::shock_time, issued.isEmpty() ? frame_time(c.frame) : flexible_or(issued, issued));
    r.insert(keys::organization, org);
    r.insert(keys::event_id,
        QString::fromLatin1(source_type) + QLatin1Char(':') + code + QLatin1Char(':') + issued);
    return r;
}

std::optional<ParsedData> build_cma(const Context& c)
{
    // Headline and title stand in for each other, so after these steps both are filled or both are
    // empty.
    QString headline = text(c.payload, "headline");
    if (headline.isEmpty())
        headline = text(c.payload, "title");
    QString title = text(c.payload, "title");
    if (title.isEmpty())
        title = headline;
    const QString description = html(c.payload, "description");
    // A description alone is enough for a record; its titles are then empty.
    if (headline.isEmpty() && title.isEmpty() && description.isEmpty())
        return std::nullopt;
    const QString effective_raw = jf::text(jf::present(c.payload, "effective"));
    QString effective = effective_raw.trimmed();
    // Slashes become dashes for the time conversion only. The untouched text is kept for display
    // when conversion fails and for the substitute id below.
    effective.replace(QLatin1Char('/'), QLatin1Char('-'));

    ParsedData r = base_record(c, "openquake_cma", "weather");
    r.insert(keys::headline, headline);
    r.insert(keys::title, headline.isEmpty() ? title : headline);
    r.insert(keys::place_name, headline.isEmpty() ? title : headline);
    r.insert(keys::description, description);
    r.insert(
        keys::shock_time, effective.isEmpty() ? frame_time(c.frame) : flexible_or(effective, effective_raw));
    r.insert(keys::organization, QStringLiteral("中国气象局"));
    r.insert(keys::warning_type, text(c.payload, "type"));
    r.insert(keys::latitude, number(c.payload, "latitude"));
    r.insert(keys::longitude, number(c.payload, "longitude"));
    const QString id = text(c.payload, "id");
    // Without an id, title and raw time together identify the warning, so the same title at
    // another time is another event.
    r.insert(keys::event_id,
        QStringLiteral("openquake_cma:") + (id.isEmpty() ? title + QLatin1Char('_') + effective_raw : id));
    return r;
}

// The final return has no test of its own: it serves "cma" and whatever row has no branch above.
std::optional<ParsedData> dispatch(const SourceRow& row, const Context& c)
{
    const QString source = QString::fromLatin1(row.source);
    if (source == QLatin1String("gq"))
        return build_globalquake(c);
    if (source == QLatin1String("nmefc"))
        return build_tsunami(c);
    if (source == QLatin1String("nmefc-wave"))
        return build_marine(c, true);
    if (source == QLatin1String("nmefc-surge"))
        return build_marine(c, false);
    return build_cma(c);
}

// One match is enough, in either type or action. Because it runs before the source lookup, a
// listed action drops a frame even from a known source.
bool is_noise(const Json& frame)
{
    static const QStringList noise_types
        = { QStringLiteral("station"), QStringLiteral("status"), QStringLiteral("cluster") };
    static const QStringList noise_actions = { QStringLiteral("connected"), QStringLiteral("disconnected"),
        QStringLiteral("info"), QStringLiteral("intensity"), QStringLiteral("remove") };
    return noise_types.contains(lower_text(frame, "type"))
        || noise_actions.contains(lower_text(frame, "action"));
}

}

namespace openquake {

// Built once from kSources, in table order, so the list follows the table without a second copy to
// maintain.
const QStringList& direct_source_types()
{
    static const QStringList types = [] {
        QStringList out;
        for (const SourceRow& row : kSources)
            out << QString::fromLatin1(row.source_type);
        return out;
    }();
    return types;
}

// Tags go first and leave no space behind, so "a<br>b" becomes "ab", while a line break between
// two paragraphs becomes one space. Entities such as "&amp;" stay as they are.
QString html_to_text(const QString& text)
{
    static const QRegularExpression tag = py::re(QStringLiteral("<[^>]*>"));
    static const QRegularExpression space = py::re(QStringLiteral("\\s+"));
    QString out = text;
    out.remove(tag);
    out.replace(space, QStringLiteral(" "));
    return out.trimmed();
}

}

QString OpenQuakeApiAdapter::get_message_type(const ParsedData& record) const
{
    return type_or(record, QStringLiteral("report"));
}

// Returns an invalid QVariant for noise, unknown pairs, switched-off sources and frames a builder
// refuses.
QVariant OpenQuakeApiAdapter::parse(const Json& raw)
{
    const std::optional<Json> decoded = decoded_frame(raw, QStringLiteral("[PancakesAPI]"));
    if (!decoded)
        return {};
    const Json& frame = *decoded;
    try {
        if (!frame.is_object() || is_noise(frame))
            return {};
        const QString source = lower_text(frame, "source");
        const QString type = lower_text(frame, "type");
        const SourceRow* row = nullptr;
        // Both parts must match: "cma" with the type "alert" finds no row. The pairs in the table
        // are distinct, so at most one row fits.
        for (const SourceRow& r : kSources)
            if (source == QLatin1String(r.source) && type == QLatin1String(r.type))
                row = &r;
        if (!row)
            return {};
        // Switches are read at every frame so a change applies at once.
        const MessageConfig mc = Config::instance().message_config();
        // A switch the configuration does not know counts as on.
        if (!mc.bool_field(QString::fromLatin1(row->parse_flag)).value_or(true))
            return {};
        // Static because Context keeps a reference to it. A missing payload, or one that is no
        // object, reads as an object without members, so builders need no null checks and fall
        // back to their defaults.
        static const Json empty = Json::object();
        const Json* payload = jf::member(frame, "payload");
        const Context c { frame, payload && payload->is_object() ? *payload : empty, mc };
        const std::optional<ParsedData> record = dispatch(*row, c);
        return record ? QVariant(*record) : QVariant();
    } catch (const std::exception& e) {
        // One bad frame ends here with a debug line and does not reach the caller as an exception.
        log_debug(QStringLiteral("[PancakesAPI] 解析跳过: %1").arg(QString::fromUtf8(e.what())));
        return {};
    }
}

}
