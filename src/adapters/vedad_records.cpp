/*
 * Turns one message's `Data` map into a flat ParsedData of keyed values, with one builder for each
 * kind of record. A builder picks its texts and numbers from several alternative member names,
 * brings the time to display form, starts the record with common() and then adds what its kind
 * needs. Where the place is corrected or an id has to be made up, that happens after the raw
 * values are read and before they are stored, so the order of the steps matters. Builders keep
 * nothing between calls. warning() and weather() give a record even for a nearly empty map; the
 * others give nothing when their key texts are all empty.
 */
#include "adapters/json_fields.h"
#include "adapters/vedad_builders.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "base/time_utils.h"
#include "record/record_keys.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <stdexcept>

// The DuDav record builders for everything that is not a tsunami bulletin:
// early warnings, reports, moment tensors, intensity reports, hazard notices,
// offshore observations, weather warnings and volcano information.

namespace velmora::vedad {

namespace {

namespace jf = json_fields;

// Present, not nothing and not empty text.
bool has_text(const Json* v)
{
    // The string test must come before get_ref, which is valid only for a string value. Numbers
    // and booleans count as text here, so a 0 or false passes.
    return v && !v->is_null() && !(v->is_string() && v->get_ref<const std::string&>().empty());
}

// The value when the key exists, else the other key's; nullptr when neither exists.
const Json* key_or(const Json& d, const char* key, const char* fallback)
{
    // Existence decides, not content: an empty value under the first key still hides the fallback
    // key.
    if (const Json* v = jf::member(d, key))
        return v;
    return jf::member(d, fallback);
}

QString text_of(const Json* v)
{
    // A value that py::truthy rejects gives the same empty text as a missing one, so callers need
    // only test isEmpty().
    return v && py::truthy(*v) ? jf::text(v) : QString();
}

double number_of(const Json* v, double fallback)
{
    // Missing, null and unconvertible values all end in the fallback, so a bad number never stops
    // a record here.
    if (!v || v->is_null())
        return fallback;
    return py::to_float(*v).value_or(fallback);
}

// Epoch milliseconds as a UTC+9 wall-clock text.
QString utc9_from_ms(const Json* v)
{
    // A boolean is refused before the conversion so that true or false cannot pass as a count of
    // milliseconds.
    if (!v || v->is_boolean())
        return QString();
    const std::optional<double> ms = py::to_float(*v);
    // The bound keeps large values well inside the qint64 range (about 9.2e18); casting a double
    // beyond that range is undefined.
    if (!ms || std::fabs(*ms) > 1e17)
        return QString();
    // The fixed offset of 32400 seconds needs no time zone database and has no summer time. For
    // example, 0 gives "1970-01-01 09:00:00".
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(*ms), QTimeZone(9 * 3600));
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

// The start of every record built here: its kind, its internal source type and the whole upstream
// map, so members no builder picks out can still be found in the raw data.
ParsedData common(const QString& record_type, const QString& type, const Json& d)
{
    ParsedData r;
    r.insert(keys::type, record_type);
    r.insert(keys::source_type, type);
    r.insert(keys::raw_data, json_to_variant(d));
    return r;
}

// The time goes under shock_time whatever the record kind. Hazard notices, offshore observations
// and weather warnings have no magnitude or depth and pass 0.0 for both.
void put_place_and_position(ParsedData& r, const QString& place, const QString& time, double mag, double lat,
    double lon, double depth)
{
    r.insert(keys::place_name, place);
    r.insert(keys::shock_time, time);
    r.insert(keys::magnitude, mag);
    r.insert(keys::latitude, lat);
    r.insert(keys::longitude, lon);
    r.insert(keys::depth, depth);
}

// Takes the place from the first pair of ASCII round brackets, without the word 位於 in it: "花蓮縣政府東方
// 10 公里 (位於臺灣東部海域)" gives "臺灣東部海域". With no brackets, or nothing left inside them, the whole
// trimmed text is the place. A missing, non-text or empty location becomes "未知地区".
QString cwa_location(const Json& d)
{
    const Json* v = key_or(d, "loc", "placeName");
    QString text = (v && v->is_string() && !v->get_ref<const std::string&>().empty())
        ? QString::fromStdString(v->get<std::string>())
        : QStringLiteral("未知地区");
    const QString trimmed = text.trimmed();
    static const QRegularExpression inner(QStringLiteral("\\(([^)]*)\\)"));
    // Unicode properties let \s match wide blanks too, such as the ideographic space common in
    // Chinese text.
    static const QRegularExpression blanks(
        QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = inner.match(text);
    if (!m.hasMatch())
        return trimmed;
    QString place = m.captured(1);
    place.remove(QStringLiteral("位於"));
    place.replace(blanks, QStringLiteral(" "));
    place = place.trimmed();
    return place.isEmpty() ? trimmed : place;
}

// The number at the start of a depth text ("33 km" is 33).
double cmt_depth(const Json* v)
{
    // A missing value takes the text path as well, where it matches nothing. Text must begin with
    // a digit or a dot after trimming, so "10.5km" gives 10.5 while "about 10" and "-5" give the
    // default of 10.0. A plain number skips the pattern and is used as it is.
    if (!v || v->is_string()) {
        static const QRegularExpression lead(QStringLiteral("\\A[0-9.]+"));
        const QRegularExpressionMatch m = lead.match(jf::trimmed_text(v));
        if (!m.hasMatch())
            return 10.0;
        return py::to_float(m.captured(0)).value_or(10.0);
    }
    if (v->is_null())
        return 10.0;
    return py::to_float(*v).value_or(10.0);
}

// Splits a headline at the word 发布 into issuer and warning: "深圳市气象台发布暴雨黄色预警" becomes "深圳市气象台
// 暴雨黄色预警". Texts that name Hong Kong or Macao get the prefix in front, whether or not they could
// be split.
QString weather_display(const QString& raw)
{
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return text;
    bool hk_macao = false;
    for (const char* mark : { "香港", "澳門", "澳门", "HKO", "Hong Kong" })
        hk_macao = hk_macao || text.contains(QString::fromUtf8(mark));
    const QString prefix = QStringLiteral("【港澳气象预警】");
    const QString issued = QStringLiteral("发布");
    // Tries each occurrence in turn and splits at the first with text on both sides. One at the
    // very start or very end is passed over, since it would leave the issuer or the warning empty.
    for (int at = text.indexOf(issued); at >= 0; at = text.indexOf(issued, at + 1)) {
        if (at == 0 || at + issued.size() >= text.size())
            continue;
        const QString region = text.left(at).trimmed();
        const QString warning = text.mid(at + issued.size()).trimmed();
        bool region_hk = false;
        for (const char* mark : { "香港", "澳门", "澳門" })
            region_hk = region_hk || region.contains(QString::fromUtf8(mark));
        const QString line = region + QLatin1Char(' ') + warning;
        return (hk_macao || region_hk) ? prefix + line : line;
    }
    return hk_macao ? prefix + text : text;
}

QString shortened_description(const Json* v)
{
    static const QRegularExpression blanks(
        QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString t = jf::trimmed_text(v);
    t.replace(QLatin1Char('\r'), QLatin1Char(' '));
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    t.replace(blanks, QStringLiteral(" "));
    // 117 characters plus the three dots make exactly 120. Blanks left at the cut are removed
    // before the dots are added, so the result may be shorter.
    if (py::cp_len(t) > 120) {
        t = py::cp_left(t, 117);
        while (!t.isEmpty() && t.back().isSpace())
            t.chop(1);
        t += QStringLiteral("...");
    }
    return t;
}

} // namespace

// Builds an early warning. Type-specific members are read in two places: kma-eew fallbacks while
// the common values are gathered, and the extra fields of each type after the common ones are
// stored.
std::optional<ParsedData> warning(const Json& d, const QString& type, const Ctx& ctx)
{
    const bool kma = type == QLatin1String("kma-eew");
    const bool jma = type == QLatin1String("jma");
    QString place = text_of(
        jf::first_set(d, { "placeName", "place_name", "location", "loc", "epicenter", "locationDesc" }));
    if (kma && place.isEmpty())
        place = text_of(jf::member(d, "placeNameKo"));
    QString time
        = text_of(jf::first_set(d, { "shockTime", "shock_time", "createTime", "time", "timestamp" }));
    // originTime holds epoch milliseconds, not text, so it is turned into a wall-clock text first.
    // That text then takes the same conversion below as the other times, and whether it is read as
    // Japan time depends on the type being in VEDAD_UTC9_WARNING().
    if (kma && time.isEmpty())
        time = utc9_from_ms(jf::present(d, "originTime"));
    // Only logged: the warning is still built, with an empty place and time to start from, where
    // report() would give nothing.
    if (place.isEmpty() && time.isEmpty()) {
        const Json* id = jf::first_set(d, { "eventId", "id" });
        log_warning(QStringLiteral("[VEDAD] 预警缺少 placeName/shockTime: source_type=%1, eventId=%2")
                        .arg(type, id ? jf::text(id) : QStringLiteral("unknown")));
    }
    double mag = jf::number_or(d, "magnitude", 0.0);
    // Zero or less counts as no magnitude, and the per-scale members are tried in this order until
    // one is positive. With no "magnitude", an empty "mb" and an "Mw" of 5.6, the result is 5.6.
    if (mag <= 0) {
        for (const char* key : { "mb", "mB", "Mw", "mw", "Ms", "ms", "ML", "ml" }) {
            const Json* v = jf::member(d, key);
            if (!has_text(v))
                continue;
            mag = number_of(v, 0.0);
            if (mag > 0)
                break;
        }
    }
    const double lat = jf::number_or(d, "latitude", 0.0);
    const double lon = jf::number_or(d, "longitude", 0.0);
    const double depth = jf::number_or(d, "depth", 0.0);
    place = fix_place(place, lat, lon, type, true, ctx);
    // An empty time stays empty and is not given to a converter. The two converters assume
    // different source zones, so a type missing from the set has its time read as China time.
    if (!time.isEmpty())
        time = VEDAD_UTC9_WARNING().contains(type) ? jst_to_display(time) : cst_to_display(time);

    QString intensity;
    if (kma) {
        const Json* mmi = jf::member(d, "maxMmi");
        // has_text lets a numeric maxMmi of 0 stand as the intensity; the label is used only when
        // maxMmi is missing, null or empty.
        intensity = has_text(mmi) ? jf::text(mmi) : text_of(jf::member(d, "maxMmiLabel"));
    } else {
        intensity = text_of(jf::first_set(d, { "epiIntensity", "maxIntensity" }));
    }
    // The report number is 1 when absent. Text is turned into a number, so "3" gives 3 and
    // unreadable text gives 1; a value of another kind keeps its own type.
    QVariant updates = qlonglong(1);
    if (const Json* u = jf::member(d, "updates")) {
        if (u->is_string())
            updates = qlonglong(py::to_int(*u).value_or(1));
        else
            updates = json_to_variant(*u);
    }

    ParsedData r = common(QStringLiteral("warning"), type, d);
    put_place_and_position(r, place, time, mag, lat, lon, depth);
    r.insert(keys::organization, organization(type));
    // The upstream id keeps its JSON type and none is made up: with neither key the id is an empty
    // text. report() and cmt() go through resolve_event_id instead.
    const Json* id = key_or(d, "eventId", "id");
    r.insert(keys::event_id, id ? json_to_variant(*id) : QVariant(QString()));
    r.insert(keys::intensity, intensity);
    r.insert(keys::updates, updates);
    // cenc_int(), cheji() and jma_okiai() set this too, but report(), cmt(), weather() and
    // volcano() do not, so a record without it may still come from this adapter.
    r.insert(keys::vedad, true);

    if (jma) {
        if (const Json* v = jf::member(d, "infoTypeName"))
            r.insert(keys::info_type, json_to_variant(*v));
        // These flags are stored only when upstream sent them, so a reader can tell "not stated"
        // from false.
        if (const Json* v = key_or(d, "isFinal", "final"))
            r.insert(keys::final, py::truthy(*v));
        if (const Json* v = key_or(d, "isCancel", "cancel"))
            r.insert(keys::cancel, py::truthy(*v));
        const Json* is_warn = jf::member(d, "isWarn");
        if (is_warn)
            r.insert(keys::isWarn, py::truthy(*is_warn));
        if (const Json* v = jf::member(d, "isPLUM"))
            r.insert(keys::isPLUM, py::truthy(*v));
        const QString lg = jf::trimmed_text(jf::member(d, "lgIntensity"));
        // "0" and "不明" (unknown) carry no long-period intensity, so the key is left out rather
        // than stored with them.
        if (!lg.isEmpty() && lg != QLatin1String("0") && lg != QStringLiteral("不明"))
            r.insert(keys::lg_intensity, lg);
        const Json* areas = jf::first_set(d, { "warnArea", "WarnArea" });
        if (areas && areas->is_array() && !areas->empty()) {
            r.insert(keys::wolfx_warn_areas, json_to_variant(*areas));
            QString area_type;
            // One area type stands for the whole list: the first non-empty one found. Entries that
            // are not maps are skipped.
            for (const Json& item : *areas) {
                if (!item.is_object())
                    continue;
                area_type = jf::first_text(item, { "Type", "type" });
                if (!area_type.isEmpty())
                    break;
            }
            // Used when no area names its type. Only a real boolean counts here: true gives 警報 and
            // false gives 予報, while a number or text in isWarn leaves the area type unset.
            if (area_type.isEmpty() && is_warn && is_warn->is_boolean())
                area_type = is_warn->get<bool>() ? QStringLiteral("警報") : QStringLiteral("予報");
            if (!area_type.isEmpty())
                r.insert(keys::warn_area_type, area_type);
        }
    } else if (type == QLatin1String("cwa-eew")) {
        if (const Json* v = jf::member(d, "locationDesc"))
            r.insert(keys::location_desc, json_to_variant(*v));
    } else if (kma) {
        if (const Json* v = jf::first_set(d, { "maxAreasZh", "affectedAreas" }))
            r.insert(keys::affected_areas, json_to_variant(*v));
        if (const Json* v = jf::first_set(d, { "infoType" }))
            r.insert(keys::info_type, json_to_variant(*v));
    } else if (type == QLatin1String("cea-pr")) {
        const QString province = jf::trimmed_text(jf::member(d, "province"));
        if (!province.isEmpty())
            r.insert(keys::province, province);
    }
    return r;
}

// Builds an ordinary earthquake report. For "cwa" the place comes from cwa_location(), whose
// substitute text is not empty, so a report of that type with no location at all still gives a
// record.
std::optional<ParsedData> report(const Json& d, const QString& type, const Ctx& ctx)
{
    QString place = type == QLatin1String("cwa") ? cwa_location(d) : text_of(key_or(d, "placeName", "title"));
    QString time = text_of(key_or(d, "shockTime", "createTime"));
    if (place.isEmpty() && time.isEmpty())
        return std::nullopt;
    const Json* mag = jf::present(d, "magnitude");
    // The second spelling is read only when "magnitude" is not usable; if that is missing too,
    // number_of gives 0.0.
    if (!mag)
        mag = jf::member(d, "magnitudel");
    const double lat = jf::number_or(d, "latitude", 0.0);
    const double lon = jf::number_or(d, "longitude", 0.0);
    place = fix_place(place, lat, lon, type, false, ctx);
    time = cst_to_display(time);

    ParsedData r = common(QStringLiteral("report"), type, d);
    put_place_and_position(r, place, time, number_of(mag, 0.0), lat, lon, jf::number_or(d, "depth", 0.0));
    r.insert(keys::organization, organization(type));
    // A made-up id contains the place and time as passed here, after correction and conversion.
    // Moving this above those steps, or changing their output, changes the ids of records without
    // an upstream one.
    r.insert(keys::event_id, resolve_event_id(d, type, place, time, lat, lon));
    if (type != QLatin1String("hko") && type != QLatin1String("usgs"))
        if (const Json* v = jf::first_set(d, { "infoTypeName" }))
            r.insert(keys::info_type, json_to_variant(*v));
    // maxIntensity comes first here, the reverse of the order in warning().
    const Json* intensity = jf::first_set(d, { "maxIntensity", "epiIntensity" });
    if (has_text(intensity))
        r.insert(keys::intensity, jf::text(intensity));
    if (type == QLatin1String("hko")) {
        if (const Json* v = jf::member(d, "region"))
            r.insert(keys::region, json_to_variant(*v));
    } else if (type == QLatin1String("usgs")) {
        if (const Json* v = jf::member(d, "url"))
            r.insert(keys::url, json_to_variant(*v));
    }
    return r;
}

// Builds a moment tensor solution as a "report" record marked with is_cmt, which is what sets it
// apart from the records of report().
std::optional<ParsedData> cmt(const Json& d, const QString& type, const Ctx& ctx)
{
    QString place = jf::first_text(d, { "placeName", "title" });
    QString time = jf::first_text(d, { "shockTime", "createTime" });
    if (place.isEmpty() && time.isEmpty())
        return std::nullopt;
    const double lat = jf::number_or(d, "latitude", 0.0);
    const double lon = jf::number_or(d, "longitude", 0.0);
    const Json* all = jf::member(d, "allMagnitudes");
    // A non-empty value of the wrong kind is an error for the caller to handle, not a record
    // without magnitudes.
    if (all && py::truthy(*all) && !all->is_object())
        throw std::runtime_error("allMagnitudes is not a map");
    // A named empty map lets the choice below bind to an existing object. Both sides are const
    // Json, so nothing is copied and the pointer found stays valid inside `d`.
    const Json none = Json::object();
    // The order is the preference: a map with mb 5.8 and Mw 6.1 gives 6.1. The record's own
    // "magnitude" is used only when none of these is set.
    const Json* mag = jf::first_set(all ? *all : none, { "Mww", "Mw", "M", "mB", "mb", "Mwp" });
    if (!mag)
        mag = jf::first_set(d, { "magnitude" });
    place = fix_place(place, lat, lon, type, false, ctx);
    time = cst_to_display(time);

    ParsedData r = common(QStringLiteral("report"), type, d);
    r.insert(keys::is_cmt, true);
    // An unknown depth becomes 10.0 through cmt_depth, whereas the other builders use 0.0.
    put_place_and_position(r, place, time, number_of(mag, 0.0), lat, lon, cmt_depth(jf::member(d, "depth")));
    r.insert(keys::organization, organization(type));
    r.insert(keys::event_id, resolve_event_id(d, type, place, time, lat, lon));
    const QString np1 = jf::first_text(d, { "nodalPlane1", "np1" });
    const QString np2 = jf::first_text(d, { "nodalPlane2", "np2" });
    if (!np1.isEmpty())
        r.insert(keys::nodal_plane_1, np1);
    if (!np2.isEmpty())
        r.insert(keys::nodal_plane_2, np2);
    // Each tensor component has the same name upstream and in the record, so one key serves for
    // both. A component of 0 is kept; only missing, null and empty ones are left out.
    for (const QString* key : { &keys::mnn, &keys::mee, &keys::mdd, &keys::mne, &keys::mnd, &keys::med }) {
        const Json* v = jf::member(d, key->toLatin1().constData());
        if (has_text(v))
            r.insert(*key, json_to_variant(*v));
    }
    return r;
}

// Builds an intensity report. It takes no context, so the place is stored as upstream wrote it,
// without the coordinate correction.
std::optional<ParsedData> cenc_int(const Json& d)
{
    const QString type = QStringLiteral("cenc_int");
    const QString place = jf::first_text(d, { "placeName", "place", "title" });
    QString time = jf::first_text(d, { "shockTime", "originTime", "createTime" });
    if (place.isEmpty() && time.isEmpty())
        return std::nullopt;
    time = cst_to_display(time);
    const double lat = jf::number_or(d, "latitude", 0.0);
    const double lon = jf::number_or(d, "longitude", 0.0);
    ParsedData r = common(QStringLiteral("report"), type, d);
    put_place_and_position(
        r, place, time, jf::number_or(d, "magnitude", 0.0), lat, lon, jf::number_or(d, "depth", 0.0));
    r.insert(keys::organization, organization(type));
    r.insert(keys::event_id, resolve_event_id(d, type, place, time, lat, lon));
    r.insert(keys::vedad, true);
    const QString intensity = jf::text(jf::first_set(d, { "intensity", "maxIntensity", "epiIntensity" }));
    // Blank text is tested on a trimmed copy, but the stored intensity keeps its original blanks.
    if (!intensity.trimmed().isEmpty())
        r.insert(keys::intensity, intensity);
    return r;
}

// Builds a hazard notice as a "report" record marked with is_hazard. The title fills the place
// field and, when upstream gives no id, serves as the id too.
std::optional<ParsedData> cheji(const Json& d)
{
    const QString type = QStringLiteral("cheji");
    const QString title = jf::first_text(d, { "title", "headline", "placeName" });
    QString time = jf::first_text(d, { "shockTime", "publishTime", "createTime", "time" });
    if (title.isEmpty() && time.isEmpty())
        return std::nullopt;
    time = flexible_time_to_display(time);
    ParsedData r = common(QStringLiteral("report"), type, d);
    put_place_and_position(
        r, title, time, 0.0, jf::number_or(d, "latitude", 0.0), jf::number_or(d, "longitude", 0.0), 0.0);
    r.insert(keys::organization, organization(type));
    const Json* id = jf::first_set(d, { "id", "eventId" });
    r.insert(keys::event_id, id ? jf::text(id) : title);
    r.insert(keys::vedad, true);
    r.insert(keys::is_hazard, true);
    return r;
}

// Builds an offshore observation as a "report" record marked with is_tsunami. Times are read as
// Japan time.
std::optional<ParsedData> jma_okiai(const Json& d)
{
    const QString type = QStringLiteral("jma_okiai");
    QString place = jf::first_text(d, { "placeName", "pointName", "stationName", "title" });
    QString time = jf::first_text(d, { "shockTime", "observeTime", "originTime", "createTime" });
    if (place.isEmpty() && time.isEmpty())
        return std::nullopt;
    time = jst_to_display(time);
    const QString height = jf::first_text(d, { "height", "maxHeight", "waveHeight" });
    // The wave height has no field of its own and is joined to the place: "釜石沖" with "0.2m"
    // becomes "釜石沖 观测浪高0.2m".
    if (!height.isEmpty())
        place = place.isEmpty() ? QStringLiteral("观测浪高") + height
                                : place + QStringLiteral(" 观测浪高") + height;
    ParsedData r = common(QStringLiteral("report"), type, d);
    r.insert(keys::is_tsunami, true);
    put_place_and_position(
        r, place, time, 0.0, jf::number_or(d, "latitude", 0.0), jf::number_or(d, "longitude", 0.0), 0.0);
    r.insert(keys::organization, organization(type));
    const Json* id = jf::first_set(d, { "id", "eventId" });
    // The made-up id includes the joined height, so a new height for the same place and time gives
    // a new id.
    r.insert(keys::event_id, id ? jf::text(id) : QStringLiteral("jma_okiai:%1:%2").arg(time, place));
    r.insert(keys::vedad, true);
    return r;
}

// Builds a weather warning. The display text made from the headline serves as both place and
// title, and nothing is required of the map: an empty one still gives a record.
std::optional<ParsedData> weather(const Json& d)
{
    const QString type = QStringLiteral("weatheralarm");
    const QString headline = jf::first_text(d, { "headline", "title" });
    QString title = jf::first_text(d, { "title" });
    if (title.isEmpty())
        title = headline;
    // An "id" key that exists hides "eventId" even when its value is empty; the id is then made
    // below from headline and effective time, as "<headline>_<effective>".
    QString event_id = text_of(jf::member(d, "id") ? jf::member(d, "id") : jf::first_set(d, { "eventId" }));
    const Json* effective = jf::first_set(d, { "effective" });
    if (event_id.isEmpty() && !headline.isEmpty() && effective)
        event_id = headline + QLatin1Char('_') + jf::text(effective);
    const QString display = weather_display(headline.isEmpty() ? title : headline);
    QString time = flexible_time_to_display(text_of(effective));
    // When the time cannot be converted, the upstream text is shown as it came instead of an empty
    // time.
    if (time.isEmpty())
        time = jf::trimmed_text(jf::member(d, "effective"));

    ParsedData r = common(QStringLiteral("weather"), type, d);
    put_place_and_position(
        r, display, time, 0.0, jf::number_or(d, "latitude", 0.0), jf::number_or(d, "longitude", 0.0), 0.0);
    r.insert(keys::organization, organization(type));
    r.insert(keys::title, display);
    r.insert(keys::description, shortened_description(jf::member(d, "description")));
    r.insert(keys::warning_type, jf::text(jf::present(d, "type")));
    r.insert(keys::event_id, event_id);
    return r;
}

std::optional<ParsedData> volcano(const Json& d)
{
    const QString type = QStringLiteral("jma_volcano");
    const QString name = jf::trimmed_text(jf::member(d, "volcanoName"));
    const QString title = jf::first_text(d, { "kindName", "title", "infoKind" });
    const QString description = jf::first_text(d, { "observation", "headline", "activity" });
    QString office = jf::trimmed_text(jf::member(d, "publishingOffice"));
    if (office.isEmpty())
        office = QStringLiteral("日本气象厅");
    const QString time = jst_to_display(text_of(jf::first_set(d, { "reportTime", "targetTime" })));
    // The time and the office do not count here, so a notice that has only those gives nothing.
    if (name.isEmpty() && title.isEmpty() && description.isEmpty())
        return std::nullopt;

    // The fields are set one by one, not through put_place_and_position, so a volcano record has
    // no magnitude or depth key at all.
    ParsedData r = common(QStringLiteral("volcano"), type, d);
    r.insert(keys::title, title);
    r.insert(keys::volcano, name);
    r.insert(keys::description, description);
    r.insert(keys::name, office);
    r.insert(keys::shock_time, time);
    // A notice that names no volcano shows its title as the place, which may itself be empty when
    // only a description came.
    r.insert(keys::place_name, name.isEmpty() ? title : name);
    r.insert(keys::organization, organization(type));
    r.insert(keys::event_id, jf::text(jf::present(d, "id")));
    r.insert(keys::latitude, jf::number_or(d, "latitude", 0.0));
    r.insert(keys::longitude, jf::number_or(d, "longitude", 0.0));
    return r;
}

}
