/*
 * Builds the record and the repeat fingerprint for the EQSC source types. build_record picks the
 * builder; the builder finds its document or newest entry, starts from base_record so that the
 * common fields exist, fills in what the payload has, and returns both parts as Built. The caller
 * compares the fingerprint with the last one, so its parts decide which changes are delivered as
 * news. Builders also derive a substitute event id from identifying text when the payload gives
 * none. No state is kept between calls; the statics are constant tables and patterns.
 */
#include "adapters/eqsc_adapter.h"

#include "adapters/json_fields.h"
#include "adapters/wolfx_adapter.h"
#include "base/pycompat.h"
#include "base/time_utils.h"
#include "config/source_types.h"
#include "record/record_keys.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace velmora::eqsc {

namespace jf = json_fields;

namespace {

const QMap<QString, QString>& tsunami_grades()
{
    static const QMap<QString, QString> grades = {
        { QStringLiteral("Minor"), QStringLiteral("若干的海面变动") },
        { QStringLiteral("Watch"), QStringLiteral("海啸注意报") },
        { QStringLiteral("Warning"), QStringLiteral("海啸警报") },
        { QStringLiteral("MajorWarning"), QStringLiteral("大海啸警报") },
    };
    return grades;
}

// A map member, or nullptr (another kind of value counts as absent).
const Json* map_of(const Json* obj, const char* key)
{
    if (!obj)
        return nullptr;
    const Json* v = jf::member(*obj, key);
    return v && v->is_object() ? v : nullptr;
}

const Json* list_of(const Json* obj, const char* key)
{
    if (!obj)
        return nullptr;
    const Json* v = jf::member(*obj, key);
    return v && v->is_array() ? v : nullptr;
}

// The payload's own list, else the one under its `data`.
const Json* own_or_data_list(const Json& p, const char* key)
{
    const Json* list = list_of(&p, key);
    return list ? list : list_of(map_of(&p, "data"), key);
}

// Missing, null and the empty text are empty. 0 and false are not, so a depth of 0 survives.
bool empty_value(const Json* v)
{
    return !v || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty());
}

// The first present member among `keys` of `obj` (null counts as absent).
const Json* first_present(const Json* obj, std::initializer_list<const char*> keys)
{
    if (!obj)
        return nullptr;
    for (const char* key : keys)
        if (const Json* v = jf::present(*obj, key))
            return v;
    return nullptr;
}

// The first member that holds a non-empty text.
QString first_text(const Json* obj, std::initializer_list<const char*> keys)
{
    if (!obj)
        return QString();
    for (const char* key : keys) {
        const QString t = jf::trimmed_text(jf::present(*obj, key));
        if (!t.isEmpty())
            return t;
    }
    return QString();
}

double number(const Json* v, double fallback = 0.0)
{
    return empty_value(v) ? fallback : wolfx::to_float(v, fallback);
}

// 0 is a depth; a negative or unreadable candidate passes on to the next.
std::optional<double> depth_of(std::initializer_list<const Json*> candidates)
{
    for (const Json* v : candidates) {
        if (empty_value(v))
            continue;
        // With -1 as fallback an unreadable value fails the test below like a negative one; the
        // default of 0 would pass as a depth. Candidates null, -5 and 10 give 10.
        const double d = number(v, -1.0);
        if (d >= 0.0)
            return d;
    }
    return std::nullopt;
}

// The zone follows from the source type, not from the text: USGS and EMSC times are read as UTC,
// the JMA warning and report as JST, the rest as CST. A new source in another zone needs its own
// branch, or its times come out shifted.
QString time_text(const QString& text, const QString& source_type)
{
    if (text.isEmpty())
        return QString();
    if (source_type == QLatin1String("eqsc_usgs") || source_type == QLatin1String("eqsc_emsc"))
        return utc_to_display(text);
    if (source_type == QLatin1String("eqsc_jma_eew") || source_type == QLatin1String("eqsc_jma_report"))
        return jst_to_display(text);
    return cst_to_display(text);
}

// The common keys get neutral values, so a reader finds them even when the payload lacks the data.
// Depth is not among them: an earthquake record without that key has an unknown depth, whereas 0
// is a real one.
ParsedData base_record(const QString& source_type, const char* type)
{
    ParsedData r;
    r.insert(keys::source_type, source_type);
    QString org = source_types::organization(source_type);
    r.insert(keys::organization, org.isEmpty() ? QStringLiteral("EQSC") : org);
    r.insert(keys::orvane, false);
    r.insert(keys::vedad, false);
    r.insert(keys::eqsc, true);
    r.insert(keys::type, QString::fromLatin1(type));
    r.insert(keys::magnitude, 0.0);
    r.insert(keys::latitude, 0.0);
    r.insert(keys::longitude, 0.0);
    r.insert(keys::shock_time, QString());
    return r;
}

void set_depth(ParsedData& r, std::optional<double> depth)
{
    if (depth)
        r.insert(keys::depth, *depth);
}

// A blank value adds no key at all. Otherwise the value keeps its JSON type and goes under each of
// the names.
void set_intensity(ParsedData& r, const Json* value, std::initializer_list<QString> names)
{
    if (!value || jf::text(value).trimmed().isEmpty())
        return;
    for (const QString& name : names)
        r.insert(name, json_to_variant(*value));
}

// Three places are tried in turn: the type of the warned areas, the bracketed word in the title,
// then isWarn. The first that answers wins; an empty result means the grade is unknown, and the
// caller writes no key.
QString jma_grade(const Json& p)
{
    if (const Json* area = jf::member(p, "WarnArea")) {
        if (area->is_object()) {
            const QString t = first_text(area, { "Type", "type" });
            if (!t.isEmpty())
                return t;
        } else if (area->is_array()) {
            for (const Json& a : *area) {
                const QString t = a.is_object() ? first_text(&a, { "Type", "type" }) : QString();
                if (!t.isEmpty())
                    return t;
            }
        }
    }
    static const QRegularExpression in_title = py::re(QStringLiteral("[（(](警報|予報)[）)]"));
    const QRegularExpressionMatch m = in_title.match(jf::text(jf::member(p, "Title")));
    if (m.hasMatch())
        return m.captured(1);
    const Json* warn = jf::member(p, "isWarn");
    if (flag(warn))
        return QStringLiteral("警報");
    // Just an explicit false, as boolean or text, means 予報. A missing isWarn, or a value such as
    // 0, leaves the grade open.
    if (warn
        && ((warn->is_boolean() && !warn->get<bool>())
            || (warn->is_string()
                && py::str(*warn).compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)))
        return QStringLiteral("予報");
    return QString();
}

std::optional<Built> jma_eew(const QString& st, const Json& p)
{
    ParsedData r = base_record(st, "warning");
    const Json* magnitude = jf::member(p, "Magunitude");
    if (!magnitude)
        magnitude = first_present(&p, { "Magnitude", "magnitude" });
    r.insert(keys::magnitude, number(magnitude));
    QString place = first_text(&p, { "Hypocenter", "HypoCenter", "hypocenter" });
    if (place.isEmpty())
        if (const Json* areas = list_of(&p, "WarnArea"); areas && !areas->empty() && (*areas)[0].is_object())
            place = jf::trimmed_text(jf::present((*areas)[0], "Chiiki"));
    r.insert(keys::place_name, place.isEmpty() ? QStringLiteral("未知地区") : place);
    r.insert(keys::latitude, number(first_present(&p, { "Latitude", "latitude" })));
    r.insert(keys::longitude, number(first_present(&p, { "Longitude", "longitude" })));
    set_depth(r, depth_of({ jf::member(p, "Depth"), jf::member(p, "depth") }));
    const QString time = time_text(jf::trimmed_text(first_present(&p, { "OriginTime", "origin_time" })), st);
    r.insert(keys::shock_time, time);
    QString id = jf::trimmed_text(first_present(&p, { "EventID", "event_id" }));
    // The substitute is source type, underscore and origin time, so reports with the same time
    // share an id. Without a time either, the id stays empty.
    if (id.isEmpty() && !time.isEmpty())
        id = st + QLatin1Char('_') + time;
    r.insert(keys::event_id, id);
    // The first positive number wins; 0 or an unreadable value moves on to the next key. With
    // none, the record has no updates key and that part of the identity is empty.
    std::optional<long long> updates;
    for (const char* key : { "Serial", "ReportNum", "updates" }) {
        const std::optional<long long> n = jf::integer(jf::present(p, key));
        if (n && *n > 0) {
            updates = n;
            break;
        }
    }
    if (updates)
        r.insert(keys::updates, qlonglong(*updates));
    const Json* intensity = first_present(&p, { "MaxIntensity", "maxIntensity", "epiIntensity" });
    set_intensity(r, intensity, { keys::epiIntensity, keys::intensity });
    const QString grade = jma_grade(p);
    if (!grade.isEmpty())
        r.insert(keys::warn_area_type, grade);
    if (const Json* area = jf::member(p, "WarnArea")) {
        const QVariantList rows = wolfx::extract_warn_areas(*area);
        if (!rows.isEmpty())
            r.insert(keys::wolfx_warn_areas, rows);
    }
    r.insert(keys::final, flag(jf::member(p, "isFinal")));
    r.insert(keys::cancel, flag(jf::member(p, "isCancel")));
    r.insert(keys::raw_data, json_to_variant(p));
    // These five parts decide whether a warning is new. E1|3|5.2|4|T and E1|4|5.2|4|T differ in
    // the report number, so both are delivered though the event is the same. Absent parts stay as
    // empty fields, which keeps the others in place.
    const QString identity = QStringList { id, updates ? QString::number(*updates) : QString(),
        py::str(r.value(keys::magnitude)), intensity ? jf::text(intensity) : QString(),
        jf::text(jf::present(p, "AnnouncedTime")) }
                                 .join(QLatin1Char('|'));
    return Built { r, identity };
}

std::optional<Built> jma_report(const QString& st, const Json& p)
{
    // Each step accepts a null parent, so a report without Body or Earthquake runs through with
    // null pointers and ends up with the defaults.
    const Json* control = map_of(&p, "Control");
    const Json* head = map_of(&p, "Head");
    const Json* body = map_of(&p, "Body");
    const Json* quake = map_of(body, "Earthquake");
    const Json* hypocenter = map_of(quake, "Hypocenter");
    const Json* area = map_of(hypocenter, "Area");
    const Json* observation = map_of(map_of(body, "Intensity"), "Observation");

    ParsedData r = base_record(st, "report");
    QString title = first_text(head, { "Title" });
    if (title.isEmpty())
        title = first_text(control, { "Title" });
    // The place falls back step by step: area name, hypocentre name, head title, control title,
    // then the text for an unknown region. A report without a quake can therefore still have a
    // heading.
    QString place = first_text(area, { "Name" });
    if (place.isEmpty())
        place = first_text(hypocenter, { "Name" });
    if (place.isEmpty())
        place = first_text(head, { "Title" });
    if (place.isEmpty())
        place = title;
    if (place.isEmpty())
        place = QStringLiteral("未知地区");
    r.insert(keys::place_name, place);
    // Both coordinates come from one object. If the area has either of them it supplies both, and
    // a missing one becomes 0 rather than being filled in from the hypocentre.
    const Json* position
        = area && (jf::present(*area, "Latitude") || jf::present(*area, "Longitude")) ? area : hypocenter;
    r.insert(keys::latitude, number(first_present(position, { "Latitude", "latitude" })));
    r.insert(keys::longitude, number(first_present(position, { "Longitude", "longitude" })));
    set_depth(r,
        depth_of({ area ? jf::member(*area, "Depth") : nullptr,
            hypocenter ? jf::member(*hypocenter, "Depth") : nullptr,
            quake ? jf::member(*quake, "Depth") : nullptr }));
    const Json* magnitude = first_present(quake, { "Magnitude" });
    if (!magnitude)
        magnitude = first_present(map_of(quake, "MagnitudeInfo"), { "Magnitude" });
    r.insert(keys::magnitude, number(magnitude));
    QString raw_time = first_text(quake, { "OriginTime" });
    if (raw_time.isEmpty())
        raw_time = first_text(head, { "TargetDateTime", "ReportDateTime" });
    const QString time = time_text(raw_time, st);
    r.insert(keys::shock_time, time);
    QString id = first_text(head, { "EventID" });
    if (id.isEmpty())
        id = first_text(&p, { "EventID" });
    // The title is part of the text, so two kinds of report on the same event, with the same time
    // and magnitude, count as different. The text also serves as event id when neither Head nor
    // the payload has one.
    const QString fingerprint
        = QStringList { id, time, py::str(r.value(keys::magnitude)), place, title }.join(QLatin1Char('|'));
    r.insert(keys::event_id, id.isEmpty() ? fingerprint : id);
    const Json* max_int = first_present(observation, { "MaxInt", "maxInt" });
    if (max_int && !jf::trimmed_text(max_int).isEmpty()) {
        r.insert(keys::epiIntensity, jf::trimmed_text(max_int));
        r.insert(keys::intensity, jf::trimmed_text(max_int));
    }
    r.insert(keys::raw_data, json_to_variant(p));
    return Built { r, fingerprint };
}

std::optional<Built> jma_tsunami(const QString& st, const Json& p)
{
    const Json* areas = own_or_data_list(p, "areas");
    static const Json none = Json::array();
    QString text = tsunami_detail_text(areas ? *areas : none);
    if (text.isEmpty())
        text = QStringLiteral("海啸情报");
    // The first 120 characters decide on a repeat and, hashed, form the event id. Grade and height
    // stand at the front of the text, so a change in them gives a new record with a new id.
    const QString fingerprint = py::cp_left(text, 120);
    ParsedData r = base_record(st, "report");
    r.insert(keys::place_name, text);
    r.insert(keys::event_id, stable_event_id(QStringLiteral("eqsc_tsunami"), fingerprint));
    r.insert(keys::depth, 0.0);
    r.insert(keys::is_tsunami, true);
    r.insert(keys::raw_data, json_to_variant(p));
    return Built { r, fingerprint };
}

std::optional<Built> earthquake_list(const QString& st, const Json& p)
{
    const Json* entry = newest_entry(p);
    if (!entry) {
        // A single quake may come flat, without a numbered wrapper: one of these members is enough
        // to read the payload itself as the entry. With none of them there is no record.
        for (const char* key : { "eventID", "magnitude", "shockTime", "place", "location" })
            if (jf::member(p, key))
                entry = &p;
    }
    if (!entry)
        return std::nullopt;
    const Json& e = *entry;
    const QString fingerprint = entry_fingerprint(e);
    ParsedData r = base_record(st, "report");
    QString place = first_text(&e, { "location", "placeName", "place", "hypoCenterName" });
    r.insert(keys::place_name, place.isEmpty() ? QStringLiteral("未知地区") : place);
    r.insert(keys::magnitude, number(jf::member(e, "magnitude")));
    r.insert(keys::latitude, number(jf::member(e, "latitude")));
    r.insert(keys::longitude, number(jf::member(e, "longitude")));
    set_depth(r, depth_of({ jf::member(e, "depth") }));
    r.insert(keys::shock_time, time_text(first_text(&e, { "shockTime", "time" }), st));
    const QString id = first_text(&e, { "eventID", "eventId" });
    r.insert(keys::event_id, id.isEmpty() ? fingerprint : id);
    r.insert(keys::raw_data, json_to_variant(e));
    if (st == QLatin1String("eqsc_cenc")) {
        // Compared in lower case; a type other than these two leaves info_type unset.
        const QString kind = jf::trimmed_text(jf::present(e, "type")).toLower();
        if (kind == QLatin1String("reviewed"))
            r.insert(keys::info_type, QStringLiteral("正式测定"));
        else if (kind == QLatin1String("automatic"))
            r.insert(keys::info_type, QStringLiteral("自动测定"));
        set_intensity(r, jf::present(e, "intensity"), { keys::intensity, keys::epiIntensity });
    }
    return Built { r, fingerprint };
}

std::optional<Built> cenc_intensity_report(const QString& st, const Json& p)
{
    const Json* doc = &p;
    if (!map_of(doc, "eventInfo"))
        doc = map_of(&p, "data");
    const Json* info = map_of(doc, "eventInfo");
    if (!info)
        return std::nullopt;
    const Json* report = map_of(doc, "intensityReport");
    ParsedData r = base_record(st, "report");
    const QString place = first_text(info, { "placeName" });
    r.insert(keys::place_name, place.isEmpty() ? QStringLiteral("未知地区") : place);
    r.insert(keys::magnitude, number(jf::member(*info, "magnitude")));
    r.insert(keys::latitude, number(jf::member(*info, "latitude")));
    r.insert(keys::longitude, number(jf::member(*info, "longitude")));
    set_depth(r, depth_of({ jf::member(*info, "depth") }));
    QString time = jf::trimmed_text(jf::present(*info, "shockTime"));
    // Rewrites a date without separators: 20240115 10:20:30 matches with 2024, 01 and 15, mid(9)
    // keeps 10:20:30 after the eight digits and the blank, and the result is 2024/01/15 10:20:30.
    // A time in another form is passed on as it is.
    static const QRegularExpression compact = py::re(QStringLiteral("\\A(\\d{4})(\\d{2})(\\d{2})\\s\\d"));
    if (const QRegularExpressionMatch m = compact.match(time); m.hasMatch())
        time = QStringLiteral("%1/%2/%3 ").arg(m.captured(1), m.captured(2), m.captured(3)) + time.mid(9);
    r.insert(keys::shock_time, time_text(time, st));
    const Json* max_intensity = first_present(report, { "maxIntensity", "MaxIntensity" });
    set_intensity(r, max_intensity, { keys::max_intensity, keys::maxIntensity, keys::epiIntensity });
    const QString info_text = first_text(report, { "info" });
    if (!info_text.isEmpty())
        r.insert(keys::cenc_ir_intensity_info_text, info_text);
    r.insert(keys::raw_data, json_to_variant(*doc));
    QString id = first_text(info, { "eventID" });
    // The event id alone would hide later changes. With magnitude, maximum intensity and the first
    // 40 characters of the info text beside it, a revision in one of them is delivered again.
    const QString fingerprint = QStringList { id, py::str(r.value(keys::magnitude)),
        max_intensity ? jf::text(max_intensity) : QString(), py::cp_left(info_text, 40) }
                                    .join(QLatin1Char('|'));
    r.insert(keys::event_id, id.isEmpty() ? fingerprint : id);
    return Built { r, fingerprint };
}

std::optional<Built> typhoon(const QString& st, const Json& p)
{
    const Json* list = own_or_data_list(p, "typhoon");
    if (!list || list->empty())
        return std::nullopt;
    // Active storms are collected, however many there are; a missing isActive counts as inactive.
    // If none is active, the first three objects of the list stand in. The text below names five
    // at most, while raw_data holds all of shown.
    std::vector<const Json*> shown;
    for (const Json& t : *list)
        if (t.is_object() && py::truthy(jf::member(t, "isActive") ? *jf::member(t, "isActive") : Json()))
            shown.push_back(&t);
    if (shown.empty())
        for (const Json& t : *list)
            if (t.is_object() && shown.size() < 3)
                shown.push_back(&t);
    if (shown.empty())
        return std::nullopt;
    QStringList labels;
    for (std::size_t i = 0; i < shown.size() && i < 5; ++i) {
        const Json& t = *shown[i];
        const QString name = first_text(&t, { "nameCN", "nameEN" });
        const QString id = jf::trimmed_text(jf::present(t, "id"));
        // Name and id give name(id), as in A(2401); if one is missing the other stands alone. The
        // kind comes from the last track point, which is taken as the current one.
        QString label = id.isEmpty() ? name : name.isEmpty() ? id : QStringLiteral("%1(%2)").arg(name, id);
        if (const Json* track = list_of(&t, "historyTrack");
            track && !track->empty() && track->back().is_object()) {
            const QString kind = first_text(&track->back(), { "typeNameCN", "type" });
            if (!kind.isEmpty())
                label += QLatin1Char(' ') + kind;
        }
        labels << label;
    }
    const QString place = labels.join(QStringLiteral("；"));
    ParsedData r = base_record(st, "weather");
    r.insert(keys::place_name, place);
    // Position, time and event id describe the first storm shown. Its time is stored as sent,
    // without going through time_text.
    const Json& first = *shown.front();
    if (const Json* track = list_of(&first, "historyTrack");
        track && !track->empty() && track->back().is_object()) {
        const Json& last = track->back();
        r.insert(keys::latitude, number(jf::member(last, "latitude")));
        r.insert(keys::longitude, number(jf::member(last, "longitude")));
        r.insert(keys::shock_time, jf::text(jf::present(last, "time")));
    }
    const QString id = jf::trimmed_text(jf::present(first, "id"));
    r.insert(keys::event_id, id.isEmpty() ? place : id);
    r.insert(keys::depth, 0.0);
    r.insert(keys::is_typhoon, true);
    QVariantList shown_list;
    for (const Json* t : shown)
        shown_list << json_to_variant(*t);
    r.insert(keys::raw_data, QVariantMap { { QStringLiteral("typhoon"), shown_list } });
    // The label text is the fingerprint: a change in the names, ids or kinds it lists counts as
    // new, while a track point that only moves the position does not.
    return Built { r, place };
}

std::optional<Built> volcano(const QString& st, const Json& p)
{
    const Json* list = own_or_data_list(p, "volcanoes");
    if (!list || list->empty())
        return std::nullopt;
    auto name_of = [](const Json& v) { return first_text(map_of(&v, "volcanoInfo"), { "name" }); };
    // The first pass wants a name and a type code, and passes over code 11. If that leaves
    // nothing, the second pass takes the named ones among the first three, whatever their code.
    QList<QPair<QString, QString>> shown;
    for (const Json& v : *list) {
        const QString name = name_of(v);
        const QString code = jf::trimmed_text(jf::present(v, "typeCode"));
        if (name.isEmpty() || code.isEmpty() || code == QLatin1String("11"))
            continue;
        const QString type = jf::trimmed_text(jf::present(v, "typeName"));
        if (shown.size() < 5)
            shown.append({ name, type.isEmpty() ? code : type });
    }
    if (shown.isEmpty()) {
        for (std::size_t i = 0; i < list->size() && i < 3; ++i) {
            const QString name = name_of((*list)[i]);
            if (!name.isEmpty())
                shown.append({ name, jf::trimmed_text(jf::present((*list)[i], "typeName")) });
        }
    }
    QStringList pieces;
    QVariantList sample;
    for (const auto& pair : shown) {
        pieces << (pair.second.isEmpty()
                ? pair.first
                : pair.first + QStringLiteral("（") + pair.second + QStringLiteral("）"));
        sample << QVariant(QVariantList { pair.first, pair.second });
    }
    const QString place = pieces.join(QStringLiteral("；"));
    // The length of the whole list goes in front, so a volcano added outside the five shown still
    // changes the fingerprint and the event id hashed from it.
    const QString fingerprint = QString::number(list->size()) + QLatin1Char('|') + place;
    ParsedData r = base_record(st, "report");
    r.insert(keys::place_name, place);
    r.insert(keys::event_id, stable_event_id(QStringLiteral("eqsc_volcano"), fingerprint));
    if (!shown.isEmpty()) {
        for (const Json& v : *list) {
            // shown keeps names and not pointers, so the first name is looked up again for its
            // coordinates. A match has a non-empty name, which name_of reads from volcanoInfo;
            // info is therefore not null.
            if (name_of(v) != shown.first().first)
                continue;
            const Json* info = map_of(&v, "volcanoInfo");
            r.insert(keys::latitude, number(jf::member(*info, "lat")));
            r.insert(keys::longitude, number(jf::member(*info, "lng")));
            break;
        }
    }
    r.insert(keys::depth, 0.0);
    r.insert(keys::raw_data,
        QVariantMap {
            { QStringLiteral("count"), qlonglong(list->size()) }, { QStringLiteral("sample"), sample } });
    return Built { r, fingerprint };
}

}

// Other values are compared as lowered text, so the number 1 is true and 2 is false. Missing and
// null are false, which lets callers pass the result of jf::member straight in.
bool flag(const Json* v)
{
    if (!v || v->is_null())
        return false;
    if (v->is_boolean())
        return v->get<bool>();
    static const QStringList yes = { QStringLiteral("1"), QStringLiteral("true"), QStringLiteral("yes"),
        QStringLiteral("y"), QStringLiteral("on") };
    return yes.contains(py::str(*v).trimmed().toLower());
}

// Grade and height each come from the first area that has one, possibly different areas; regions
// are collected from the named areas, and eight at most are shown. An area with grade Warning,
// height value 3, name A and condition X gives 海啸警报。预计浪高约3m。A(X).
QString tsunami_detail_text(const Json& areas)
{
    if (!areas.is_array() || areas.empty())
        return QStringLiteral("海啸情报");
    QString grade;
    QString height;
    QStringList regions;
    for (const Json& a : areas) {
        if (!a.is_object())
            continue;
        if (grade.isEmpty()) {
            const QString g = jf::trimmed_text(jf::present(a, "grade"));
            if (!g.isEmpty())
                grade = tsunami_grades().value(g, g);
        }
        if (height.isEmpty()) {
            if (const Json* h = map_of(&a, "maxHeight"); h && !h->empty()) {
                height = first_text(h, { "description" });
                if (height.isEmpty() && !empty_value(jf::member(*h, "value")))
                    height = jf::trimmed_text(jf::member(*h, "value")) + QLatin1Char('m');
            }
        }
        const QString name = jf::trimmed_text(jf::present(a, "name"));
        // Tested after grade and height, so an area without a name can still supply those.
        if (name.isEmpty())
            continue;
        const Json* first = map_of(&a, "firstHeight");
        QString arrival = first_text(first, { "condition" });
        if (arrival.isEmpty())
            arrival = first_text(first, { "arrivalTime" });
        regions << (arrival.isEmpty() ? name : name + QLatin1Char('(') + arrival + QLatin1Char(')'));
    }
    QStringList pieces;
    if (!grade.isEmpty())
        pieces << grade;
    if (!height.isEmpty())
        pieces << QStringLiteral("预计浪高约") + height;
    if (!regions.isEmpty())
        pieces << regions.mid(0, 8).join(QStringLiteral("、"));
    return pieces.isEmpty() ? QStringLiteral("海啸情报") : pieces.join(QStringLiteral("。"));
}

// At each level No1 wins, then the lowest number, and only then does the search go into data: No3
// beside No_2 gives No_2. The pointer leads into doc, so doc must outlive it.
const Json* newest_entry(const Json& doc)
{
    static const QRegularExpression numbered
        = py::re(QStringLiteral("\\Ano_?([0-9]+)\\z"), QRegularExpression::CaseInsensitiveOption);
    const Json* current = &doc;
    // A bounded walk down `data`: bodies are depth-limited already.
    for (int level = 0; level < 8 && current && current->is_object(); ++level) {
        for (const char* key : { "No1", "No_1", "no1" })
            if (const Json* v = map_of(current, key))
                return v;
        const Json* best = nullptr;
        double best_no = 0;
        for (auto it = current->begin(); it != current->end(); ++it) {
            if (!it.value().is_object())
                continue;
            const QRegularExpressionMatch m = numbered.match(QString::fromStdString(it.key()));
            if (!m.hasMatch())
                continue;
            // As a double, a long run of digits can be compared without overflowing an integer.
            // The strict comparison keeps the first met of two equal numbers, such as No2 and
            // No_2.
            const double no = m.captured(1).toDouble();
            if (!best || no < best_no) {
                best = &it.value();
                best_no = no;
            }
        }
        if (best)
            return best;
        current = map_of(current, "data");
    }
    return nullptr;
}

// Empty fields are kept in the join, so A||T|P and A|T||P stay apart. Magnitude is used only when
// shockTime is missing; a new reportTime marks a revision of an entry whose other parts are the
// same.
QString entry_fingerprint(const Json& entry)
{
    auto pick = [&entry](std::initializer_list<const char*> keys) {
        for (const char* key : keys) {
            const QString t = jf::text(jf::present(entry, key));
            if (!t.isEmpty())
                return t;
        }
        return QString();
    };
    return QStringList { pick({ "eventID", "eventId", "id" }), pick({ "shockTime", "magnitude" }),
        pick({ "reportTime", "updatedTime" }), pick({ "placeName", "place", "location" }) }
        .join(QLatin1Char('|'));
}

// The hash depends on the text alone, so the same text gives the same id after a restart as well,
// and a long text becomes a short suffix of fixed length.
QString stable_event_id(const QString& prefix, const QString& fingerprint)
{
    const QByteArray digest = QCryptographicHash::hash(fingerprint.toUtf8(), QCryptographicHash::Sha256);
    return prefix + QLatin1Char('_') + QString::fromLatin1(digest.toHex().left(16));
}

// The source type is handed on because earthquake_list serves five of them and needs it for the
// organization, the time zone and the CENC extras. A type without an entry, or a payload that is
// no object, gives no record.
std::optional<Built> build_record(const QString& source_type, const Json& payload)
{
    using BuildFn = std::optional<Built> (*)(const QString&, const Json&);
    static const QMap<QString, BuildFn> builders = {
        { QStringLiteral("eqsc_jma_eew"), &jma_eew },
        { QStringLiteral("eqsc_jma_report"), &jma_report },
        { QStringLiteral("eqsc_jma_tsunami"), &jma_tsunami },
        { QStringLiteral("eqsc_cenc"), &earthquake_list },
        { QStringLiteral("eqsc_cenc_ir"), &cenc_intensity_report },
        { QStringLiteral("eqsc_cwa"), &earthquake_list },
        { QStringLiteral("eqsc_hko"), &earthquake_list },
        { QStringLiteral("eqsc_usgs"), &earthquake_list },
        { QStringLiteral("eqsc_emsc"), &earthquake_list },
        { QStringLiteral("eqsc_typhoon"), &typhoon },
        { QStringLiteral("eqsc_volcano"), &volcano },
    };
    const BuildFn fn = builders.value(source_type, nullptr);
    if (!fn || !payload.is_object())
        return std::nullopt;
    return fn(source_type, payload);
}

}
