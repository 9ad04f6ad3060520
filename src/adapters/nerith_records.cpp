/*
 * Each builder takes one JSON item and its sub-source type, picks the first usable value among
 * alternative field names and turns the time into display text through parse_origin_time. It
 * returns nothing when the item has too little to show; otherwise it fills a flat record that also
 * carries the source JSON under raw_data. Reports go through report_identity first, so the light
 * head and the full record agree on the id and on whether a record exists. Place corrections need
 * the switch in Context and non-zero coordinates, and a failed lookup is logged without losing the
 * record. The helpers share no state beyond constant tables and patterns built on first use.
 */
#include "adapters/nerith_adapter.h"

#include "adapters/json_fields.h"
#include "adapters/nerith_context.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "base/time_utils.h"
#include "config/source_names.h"
#include "record/record_keys.h"
#include "utils/places/place_name_fixer.h"
#include "utils/places/place_name_utils.h"
#include "utils/places/region_name_fixer.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <exception>

// The per-kind record builders of the Nerith adapter (early warning, report,
// weather, tsunami, volcano) and the origin-time and place-name rules they share.

namespace velmora {

namespace {

namespace jf = json_fields;

// Folds text to a single line for display. A positive max_len is the limit with the dots included:
// 120 keeps at most 117 characters and adds "...". The default of -1 means no limit.
QString clean_text(const Json* v, int max_len = -1)
{
    // The Unicode option makes \s match the ideographic space (U+3000) as well, which is common in
    // Chinese and Japanese bulletins.
    static const QRegularExpression spaces(
        QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString t = jf::text(v).trimmed();
    t.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    t.replace(QLatin1Char('\n'), QLatin1Char(' '));
    t.replace(QLatin1Char('\r'), QLatin1Char(' '));
    t.replace(spaces, QStringLiteral(" "));
    t = t.trimmed();
    if (max_len > 0 && py::cp_len(t) > max_len) {
        t = py::cp_left(t, max_len - 3);
        // Spaces left at the cut are dropped so that the dots follow a visible character.
        while (!t.isEmpty() && t.back().isSpace())
            t.chop(1);
        t += QStringLiteral("...");
    }
    return t;
}

// Looked up with the exact orgUnit text. A miss yields an empty string, which tsunami_record takes
// as the signal to try its other names.
const QHash<QString, QString>& tsunami_org_units()
{
    static const QHash<QString, QString> t = {
        { QStringLiteral("NTWC"), QStringLiteral("美国国家海啸预警中心 (NTWC)") },
        { QStringLiteral("PTWC"), QStringLiteral("太平洋海啸预警中心 (PTWC)") },
        { QStringLiteral("NWS"), QStringLiteral("美国国家气象局 (NWS)") },
        { QStringLiteral("気象庁"), QStringLiteral("日本气象厅海啸预警") },
        { QStringLiteral("氣象署"), QStringLiteral("台湾气象署海啸信息") },
        { QStringLiteral("中央氣象署"), QStringLiteral("台湾气象署海啸信息") },
    };
    return t;
}

// Maps English, Japanese and traditional Chinese levels to simplified Chinese. The match is on the
// whole text and is case-sensitive, and a level missing from the table comes back unchanged, so a
// new wording is still shown.
QString localize_tsunami_level(const QString& level)
{
    static const QHash<QString, QString> t = {
        { QStringLiteral("信息"), QStringLiteral("信息") },
        { QStringLiteral("Information"), QStringLiteral("信息") },
        { QStringLiteral("藍色"), QStringLiteral("蓝色") },
        { QStringLiteral("Tsunami Warning"), QStringLiteral("海啸警报") },
        { QStringLiteral("蓝色"), QStringLiteral("蓝色") },
        { QStringLiteral("Warning"), QStringLiteral("警报") },
        { QStringLiteral("黃色"), QStringLiteral("黄色") },
        { QStringLiteral("Advisory"), QStringLiteral("注意报") },
        { QStringLiteral("黄色"), QStringLiteral("黄色") },
        { QStringLiteral("Watch"), QStringLiteral("监视") },
        { QStringLiteral("橙色"), QStringLiteral("橙色") },
        { QStringLiteral("津波予報"), QStringLiteral("海啸预报") },
        { QStringLiteral("紅色"), QStringLiteral("红色") },
        { QStringLiteral("津波注意報"), QStringLiteral("海啸注意报") },
        { QStringLiteral("红色"), QStringLiteral("红色") },
        { QStringLiteral("津波警報"), QStringLiteral("海啸警报") },
        { QStringLiteral("綠色"), QStringLiteral("绿色") },
        { QStringLiteral("大津波警報"), QStringLiteral("大海啸警报") },
        { QStringLiteral("绿色"), QStringLiteral("绿色") },
    };
    return t.value(level, level);
}

// Tells bulletin codes from readable titles. Six or more digits count as a code, and so do three
// to six Latin letters with up to four digits after them, such as "WEPA40" or "PTWC". Blank text
// counts too, so callers that need a real code must check for emptiness themselves.
bool is_tsunami_product_code(const QString& text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{6,}$"));
    static const QRegularExpression code(QStringLiteral("^[A-Za-z]{3,6}[0-9]{0,4}$"));
    const QString t = text.trimmed();
    return t.isEmpty() || digits.match(t).hasMatch() || code.match(t).hasMatch();
}

// Splits a headline at the first "发布" into region and warning: "北京市发布暴雨蓝色预警" becomes "北京市 暴雨蓝色预警".
// Text that names Hong Kong or Macao also gets the prefix. Empty text stays empty, without a
// prefix, because weather_record tests the result for emptiness.
QString format_weather_display(const QString& text)
{
    if (text.isEmpty())
        return text;
    bool hk_macao = false;
    for (const char* mark : { "香港", "澳門", "澳门", "HKO", "Hong Kong" })
        if (text.contains(QString::fromUtf8(mark)))
            hk_macao = true;
    const QString prefix = QStringLiteral("【港澳气象预警】");
    const int at = text.indexOf(QStringLiteral("发布"));
    // There must be text on both sides of the two-character "发布"; if it opens or ends the
    // headline, or is absent (index -1), the text is kept whole.
    if (at >= 1 && at + 2 < text.size()) {
        const QString region = text.left(at).trimmed();
        const QString warning = text.mid(at + 2).trimmed();
        return hk_macao ? prefix + region + QLatin1Char(' ') + warning : region + QLatin1Char(' ') + warning;
    }
    return hk_macao ? prefix + text : text;
}

// Fourteen digits that form a date and a time (20240101120000) are a compact
// wall-clock time for the zone rules below, not an epoch: read as epoch
// milliseconds they would lie past the year 2286.
bool is_compact_date_time(const QString& digits)
{
    // "20240101120000" passes as 20240101 and 120000. "20241301120000" fails on month 13, and a
    // thirteen-digit epoch such as 1704067200000 fails on length; both are then handled as plain
    // numbers.
    return digits.size() == 14 && QDate::fromString(digits.left(8), QStringLiteral("yyyyMMdd")).isValid()
        && QTime::fromString(digits.mid(8), QStringLiteral("HHmmss")).isValid();
}

// Falls back to the type itself, so an unlisted sub-source still shows something as its
// organization.
QString organization_of(const QString& type)
{
    const QString org = get_organization_name(type);
    return org.isEmpty() ? type : org;
}

// `chars` is a set, not a substring: any of its characters is removed from either end, in whatever
// order they occur. Characters inside the text stay.
QString strip_chars(QString s, const QString& chars)
{
    while (!s.isEmpty() && chars.contains(s.front()))
        s.remove(0, 1);
    while (!s.isEmpty() && chars.contains(s.back()))
        s.chop(1);
    return s;
}

} // namespace

// Picks one time value, then decides how to read it: plain numbers as epochs, text with an
// explicit zone by that zone, and the rest by the zone rule of the source. The order of the tests
// matters because later ones accept text that earlier ones must claim. An empty result means there
// is no usable time, and the builders rely on that.
QString NerithProjectAdapter::parse_origin_time(const Json& d, const QString& internal)
{
    const Json* v = nullptr;
    // A present originTime is final: the other keys are not tried, even if it turns out to be
    // unreadable.
    if (jf::present(d, "originTime")) {
        v = jf::member(d, "originTime");
    } else {
        // The first key with non-blank text wins, so the order here is the order of preference.
        for (const char* key : { "shockTime", "shock_time", "reportTime", "createTime", "effective" }) {
            const Json* c = jf::member(d, key);
            if (!jf::trimmed_text(c).isEmpty()) {
                v = c;
                break;
            }
        }
    }
    if (!v)
        return QString();
    QString text;
    if (v->is_number() && !v->is_boolean()) {
        const auto seconds = py::to_int(*v);
        if (!seconds)
            return QString();
        const QString digits = QString::number(*seconds);
        // Only an integer can be a compact date. 20240101120000 goes on as text to the zone rules,
        // while 1704067200 or any fractional number is an epoch.
        if (!v->is_number_integer() || !is_compact_date_time(digits))
            return timestamp_to_display(QVariant(qlonglong(*seconds)));
        text = digits;
    } else {
        text = jf::text(v).trimmed();
    }
    if (text.isEmpty())
        return QString();
    // Compares with ASCII digits on purpose: QChar::isDigit would also accept digits of other
    // scripts.
    const bool all_digits = std::all_of(
        text.cbegin(), text.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    // Epochs sent as strings are handled like numbers. A run of digits too long for 64 bits fails
    // the conversion and gives an empty time.
    if (all_digits && !is_compact_date_time(text)) {
        bool ok = false;
        const qlonglong n = text.toLongLong(&ok);
        return ok ? timestamp_to_display(QVariant(n)) : QString();
    }
    // Must come before the UTC+9 rule, or "2024-01-01T07:10:00Z" from such a source would be
    // treated as local Japanese time. The search for '+' starts at index 10, just past the ten
    // characters of the date. If the conversion yields nothing, the rules below still get their
    // turn.
    if (text.contains(QLatin1Char('T'))
        && (text.mid(10).contains(QLatin1Char('+')) || text.endsWith(QLatin1Char('Z'))
            || text.endsWith(QLatin1Char('z')))) {
        const QString iso = flexible_time_to_display(text);
        if (!iso.isEmpty())
            return iso;
    }
    // Text without a zone reaches this point, including compact dates, and is read by the clock of
    // its source. The "+09:00" test also catches forms without a 'T', such as "2024-01-01
    // 16:10:00+09:00".
    if (NERITH_UTC9_SOURCES().contains(internal) || text.contains(QLatin1String("+09:00")))
        return jst_to_display(text);
    const QString flexible = flexible_time_to_display(text);
    // cst_to_display is the last resort, used only when the flexible parser returns nothing.
    return flexible.isEmpty() ? cst_to_display(text) : flexible;
}

// Returns the name as given when it is empty, when the switch is off, when both coordinates are
// zero or when the lookup throws. The builders use 0.0 for a missing coordinate, so 0/0 means no
// position; a single zero is still looked up. `warning` is true from warning_record and false from
// the report and tsunami builders.
QString NerithProjectAdapter::fix_place(
    const QString& name, double lat, double lon, const QString& type, bool warning, const Context& ctx) const
{
    if (name.isEmpty() || (lat == 0.0 && lon == 0.0) || !ctx.fix_place_names)
        return name;
    try {
        return correct_place_from_coordinates(name, lat, lon, type, warning);
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("[Nerith] 地名修正失败: %1").arg(QString::fromUtf8(e.what())));
    }
    return name;
}

// Unlike fix_place, this gives an empty string when it has no answer, so the caller can tell a
// found Chinese name from none and choose its own fallback.
QString NerithProjectAdapter::kma_zh_name(double lat, double lon, const Context& ctx) const
{
    if ((lat == 0.0 && lon == 0.0) || !ctx.fix_place_names)
        return QString();
    try {
        auto fixer = get_kma_region_fixer();
        if (!fixer || !fixer->is_supported())
            return QString();
        return fixer->lookup_zh_name(lat, lon).trimmed();
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("[Nerith] KMA placename_zh 查表失败: %1").arg(QString::fromUtf8(e.what())));
    }
    return QString();
}

// Builds an early warning. A place or a time alone is enough for a record; with neither, the item
// is dropped. Optional keys are inserted only when the source supplied them, so readers can tell a
// missing value from a zero or false one.
std::optional<ParsedData> NerithProjectAdapter::warning_record(
    const Json& d, const QString& type, const Context& ctx)
{
    QString place = jf::trimmed_text(jf::first_set(d, { "placeName", "place_name", "location" }));
    const QString time = parse_origin_time(d, type);
    if (place.isEmpty() && time.isEmpty())
        return std::nullopt;
    // Missing numbers become 0.0. For the coordinates this also turns off the place lookups below.
    const double mag = jf::number_or(d, "magnitude", 0.0);
    const double lat = jf::number_or(d, "latitude", 0.0);
    const double lon = jf::number_or(d, "longitude", 0.0);
    const double depth = jf::number_or(d, "depth", 0.0);
    const bool kma = type == QLatin1String("kma-eew");
    const bool jma = type == QLatin1String("jma");
    // Training messages are dropped here, before any record exists, whichever spelling of the flag
    // they use. The check applies to the "jma" type only.
    if (jma) {
        for (const char* key : { "isTraining", "is_training" }) {
            if (jf::is_true(jf::member(d, key))) {
                log_debug(QStringLiteral("[Nerith] JMA 训练报 isTraining，跳过"));
                return std::nullopt;
            }
        }
    }
    // For kma-eew the Chinese name replaces the place: first the one in the message, then one
    // looked up by coordinates, and only then the corrected original. `zh` stays empty in that
    // last case, so placename_zh is not written.
    QString zh;
    if (kma) {
        zh = jf::trimmed_text(jf::first_set(d, { "placename_zh", "placeName_zh" }));
        if (zh.isEmpty())
            zh = kma_zh_name(lat, lon, ctx);
        place = zh.isEmpty() ? fix_place(place, lat, lon, type, true, ctx) : zh;
    } else {
        place = fix_place(place, lat, lon, type, true, ctx);
    }
    const Json* intensity = jf::first_set(d, { "intensity", "epiIntensity" });
    // maxMMI stands in for the intensity only when both regular fields are unset. It is also
    // stored under its own key further down.
    if (!intensity && kma)
        intensity = jf::first_set(d, { "maxMMI" });
    const auto updates = jf::integer(jf::first_set(d, { "number", "updates", "serial" }));
    const Json* id = jf::first_set(d, { "id", "eventId" });

    ParsedData r;
    r.insert(keys::type, QStringLiteral("warning"));
    r.insert(keys::magnitude, mag);
    r.insert(keys::latitude, lat);
    r.insert(keys::longitude, lon);
    r.insert(keys::depth, depth);
    r.insert(keys::place_name, place);
    r.insert(keys::shock_time, time);
    r.insert(keys::organization, organization_of(type));
    r.insert(keys::event_id, jf::trimmed_text(id));
    r.insert(keys::source_type, type);
    r.insert(keys::raw_data, json_to_variant(d));
    r.insert(keys::nerith, true);
    if (!zh.isEmpty())
        r.insert(keys::placename_zh, zh);
    if (updates)
        r.insert(keys::updates, qlonglong(*updates));
    if (intensity)
        r.insert(keys::intensity, jf::text(intensity));
    // Written only if the source sent one of the two flags, so a missing key means "not stated"
    // rather than "not cancelled". Either flag being truthy is enough.
    if (jf::present(d, "isCancel") || jf::present(d, "cancel")) {
        const Json* a = jf::member(d, "isCancel");
        const Json* b = jf::member(d, "cancel");
        r.insert(keys::cancel, (a && py::truthy(*a)) || (b && py::truthy(*b)));
    }
    if (type == QLatin1String("cea-pr")) {
        const QString province = jf::trimmed_text(jf::member(d, "province"));
        if (!province.isEmpty())
            r.insert(keys::province, province);
    }
    const QString info_type = jf::trimmed_text(jf::member(d, "infoTypeName"));
    if (kma) {
        if (!info_type.isEmpty())
            r.insert(keys::info_type, info_type);
        if (const Json* w = jf::member(d, "isWarn"))
            r.insert(keys::isWarn, py::truthy(*w));
        if (jf::present(d, "phase"))
            if (auto p = jf::integer(jf::member(d, "phase")))
                r.insert(keys::phase, qlonglong(*p));
        // A value that does not convert to an integer is kept as sent, whereas an unusable phase
        // above is left out.
        if (jf::present(d, "maxMMI")) {
            const Json* m = jf::member(d, "maxMMI");
            if (auto v = jf::integer(m))
                r.insert(keys::max_mmi, qlonglong(*v));
            else
                r.insert(keys::max_mmi, json_to_variant(*m));
        }
        const Json* areas = jf::member(d, "maxIntensityArea");
        if (areas && areas->is_array() && !areas->empty()) {
            QStringList names;
            for (const Json& item : *areas) {
                const QString t = jf::text(&item).trimmed();
                if (!t.isEmpty())
                    names << t;
            }
            r.insert(keys::affected_areas, names);
        }
    }
    if (jma) {
        // These go in under their names in the message with their values as sent. The inserts
        // below add plain truth values under keys::final and keys::cancel.
        for (const char* key : { "infoTypeName", "isFinal", "isCancel", "isPLUM", "isWarn" })
            if (const Json* v = jf::member(d, key))
                r.insert(QString::fromLatin1(key), json_to_variant(*v));
        if (jf::present(d, "isFinal"))
            r.insert(keys::final, py::truthy(d["isFinal"]));
        if (jf::present(d, "isCancel"))
            r.insert(keys::cancel, py::truthy(d["isCancel"]));
        if (!info_type.isEmpty())
            r.insert(keys::info_type, info_type);
        // A boolean isWarn decides the area type: true gives "警報", false gives "予報". If it is
        // missing or not a boolean, the first area in the list that states a type supplies it.
        QString warn_area_type;
        if (const Json* w = jf::member(d, "isWarn"); w && w->is_boolean())
            warn_area_type = w->get<bool>() ? QStringLiteral("警報") : QStringLiteral("予報");
        const QString lg = jf::trimmed_text(jf::member(d, "lgIntensity"));
        // "0" and "不明" (unknown) carry no intensity to show, so the key is left out for them.
        if (!lg.isEmpty() && lg != QLatin1String("0") && lg != QStringLiteral("不明"))
            r.insert(keys::lg_intensity, lg);
        // Both list names end up under wolfx_warn_areas, so readers need to know only one key.
        const Json* areas = jf::first_set(d, { "warnArea" });
        if (!areas)
            areas = jf::member(d, "wolfx_warn_areas");
        if (areas && areas->is_array() && !areas->empty()) {
            r.insert(keys::wolfx_warn_areas, json_to_variant(*areas));
            QStringList names;
            for (const Json& item : *areas) {
                if (!item.is_object())
                    continue;
                const QString name = jf::trimmed_text(jf::first_set(item, { "name", "Chiiki", "chiiki" }));
                const QString level
                    = jf::trimmed_text(jf::first_set(item, { "intensityFrom", "intensity", "Shindo1" }));
                // An area with a level reads like "石川県能登(5強)"; one without a level is just its
                // name. Unnamed areas are left out of the text but can still supply the type
                // below.
                if (!name.isEmpty())
                    names << (level.isEmpty() ? name : name + QLatin1Char('(') + level + QLatin1Char(')'));
                if (warn_area_type.isEmpty())
                    warn_area_type = jf::trimmed_text(jf::first_set(item, { "Type", "type" }));
            }
            if (!names.isEmpty()) {
                // The text shows at most twelve areas: with thirteen, the first twelve are joined
                // and "等" is added. The whole list remains available under wolfx_warn_areas.
                QString joined = names.mid(0, 12).join(QStringLiteral("、"));
                if (names.size() > 12)
                    joined += QStringLiteral("等");
                r.insert(keys::warning_areas, joined);
            }
        }
        if (!warn_area_type.isEmpty())
            r.insert(keys::warn_area_type, warn_area_type);
    }
    return r;
}

// Shared by report_head and report_record, which must reach the same id and the same verdict.
// Skipping the time cannot change either, since it is skipped only when both a place and an id are
// already there.
std::optional<NerithProjectAdapter::ReportIdentity> NerithProjectAdapter::report_identity(
    const Json& d, const QString& type, bool with_time)
{
    ReportIdentity id;
    id.place = jf::trimmed_text(jf::first_set(d, { "placeName", "title" }));
    id.event_id = jf::trimmed_text(jf::first_set(d, { "id", "eventId" }));
    // A head with a place and an id of its own does not need the time.
    if (with_time || id.place.isEmpty() || id.event_id.isEmpty())
        id.time = parse_origin_time(d, type);
    if (id.place.isEmpty() && id.time.isEmpty())
        return std::nullopt;
    // The made-up id joins type and time, as in "kma:" plus the display time. It is repeatable for
    // the same report, but two reports of one source with equal times and no ids share it.
    if (id.event_id.isEmpty())
        id.event_id = type + QLatin1Char(':') + id.time;
    return id;
}

// Avoids the costly parts of report_record, namely the place lookup and the copy of the source
// JSON. Its id, source type and nerith flag must stay equal to those report_record writes, or a
// head would no longer match its full record.
std::optional<ParsedData> NerithProjectAdapter::report_head(const Json& d, const QString& type)
{
    std::optional<ReportIdentity> id = report_identity(d, type, false);
    if (!id)
        return std::nullopt;
    ParsedData head;
    head.insert(keys::event_id, id->event_id);
    head.insert(keys::source_type, type);
    head.insert(keys::nerith, true);
    return jf::with_empty_texts(std::move(head));
}

// Builds the full earthquake report. Time is always requested here, unlike in report_head, because
// the record displays it.
std::optional<ParsedData> NerithProjectAdapter::report_record(
    const Json& d, const QString& type, const Context& ctx)
{
    std::optional<ReportIdentity> id = report_identity(d, type, true);
    if (!id)
        return std::nullopt;
    QString place = std::move(id->place);
    // Refers into `id`, which lives until the function returns; only the place was moved out of
    // it.
    const QString& time = id->time;
    const double lat = jf::number_or(d, "latitude", 0.0);
    const double lon = jf::number_or(d, "longitude", 0.0);
    QString zh;
    // For kma the place stays as sent and the Chinese name goes only into placename_zh, whereas
    // warning_record replaces the place with it.
    if (type == QLatin1String("kma")) {
        zh = jf::trimmed_text(jf::first_set(d, { "placename_zh", "placeName_zh" }));
        if (zh.isEmpty())
            zh = kma_zh_name(lat, lon, ctx);
    } else {
        place = fix_place(place, lat, lon, type, false, ctx);
    }
    ParsedData r;
    r.insert(keys::type, QStringLiteral("report"));
    r.insert(keys::magnitude, jf::number_or(d, "magnitude", 0.0));
    r.insert(keys::latitude, lat);
    r.insert(keys::longitude, lon);
    r.insert(keys::depth, jf::number_or(d, "depth", 0.0));
    r.insert(keys::place_name, place);
    r.insert(keys::shock_time, time);
    r.insert(keys::organization, organization_of(type));
    r.insert(keys::event_id, id->event_id);
    r.insert(keys::source_type, type);
    r.insert(keys::raw_data, json_to_variant(d));
    r.insert(keys::nerith, true);
    if (!zh.isEmpty())
        r.insert(keys::placename_zh, zh);
    const QString info_type = jf::trimmed_text(jf::member(d, "infoTypeName"));
    if (!info_type.isEmpty())
        r.insert(keys::info_type, info_type);
    const QString intensity = jf::text(jf::first_set(d, { "intensity", "maxIntensity" }));
    // Blank text is left out, but a value that passes is stored untrimmed.
    if (!intensity.trimmed().isEmpty())
        r.insert(keys::intensity, intensity);
    const Json* areas = jf::member(d, "intensityAreas");
    if (areas && areas->is_array() && !areas->empty())
        r.insert(keys::intensity_areas, json_to_variant(*areas));
    return r;
}

// Builds a weather warning. The context is unnamed because no place lookup takes place: the place
// shown is the formatted headline itself.
std::optional<ParsedData> NerithProjectAdapter::weather_record(const Json& d, const Context&)
{
    if (!py::truthy(d))
        return std::nullopt;
    const QString type = QStringLiteral("weatheralarm");
    QString event_id = jf::trimmed_text(jf::first_set(d, { "id", "eventId" }));
    const QString headline = clean_text(jf::first_set(d, { "headline", "title" }));
    QString title = clean_text(jf::first_set(d, { "title" }));
    if (title.isEmpty())
        title = headline;
    // Without an id of its own, the alarm is identified by its headline and the originTime text as
    // sent, not by the parsed display time. Changing either part changes the id.
    if (event_id.isEmpty() && !headline.isEmpty())
        event_id = headline + QLatin1Char('_') + jf::text(jf::member(d, "originTime"));
    const QString display = format_weather_display(headline.isEmpty() ? title : headline);
    const QString time = parse_origin_time(d, type);
    const QString description = clean_text(jf::member(d, "description"), 120);
    // A headline, a title or a time is enough. An item with only a description is dropped.
    if (display.isEmpty() && time.isEmpty())
        return std::nullopt;
    const QString shown = display.isEmpty() ? title : display;
    ParsedData r;
    r.insert(keys::type, QStringLiteral("weather"));
    // Magnitude and depth have no meaning for weather; the zeros give the record the same numeric
    // keys as the earthquake kinds.
    r.insert(keys::magnitude, 0.0);
    r.insert(keys::latitude, jf::number_or(d, "latitude", 0.0));
    r.insert(keys::longitude, jf::number_or(d, "longitude", 0.0));
    r.insert(keys::depth, 0.0);
    r.insert(keys::place_name, shown);
    r.insert(keys::title, shown);
    r.insert(keys::shock_time, time);
    r.insert(keys::organization, organization_of(type));
    r.insert(keys::description, description);
    r.insert(keys::warning_type, jf::trimmed_text(jf::member(d, "type")));
    r.insert(keys::event_id, event_id);
    r.insert(keys::source_type, type);
    r.insert(keys::raw_data, json_to_variant(d));
    r.insert(keys::nerith, true);
    return r;
}

// Builds a tsunami bulletin. Much of the work is finding something readable for the place and the
// issuer, because bulletins may carry codes where a title is expected.
std::optional<ParsedData> NerithProjectAdapter::tsunami_record(
    const Json& d, const QString& type, const Context& ctx)
{
    if (!py::truthy(d))
        return std::nullopt;
    const QString time = parse_origin_time(d, type);
    const QString title = clean_text(jf::member(d, "title"));
    const QString level_raw = jf::trimmed_text(jf::member(d, "level"));
    const QString level = localize_tsunami_level(level_raw);
    QString place = clean_text(jf::first_set(d, { "place", "placeName" }));
    // Without a place field the title supplies it. "海啸信息·日本海" gives "日本海", the part after the
    // first dot; a title without a dot is used whole unless it looks like a product code.
    if (place.isEmpty()) {
        const QString dot = QStringLiteral("·");
        if (!title.isEmpty() && !title.contains(dot) && !is_tsunami_product_code(title))
            place = title;
        else if (title.contains(dot))
            place = title.mid(title.indexOf(dot) + dot.size()).trimmed();
    }
    const QString headline = clean_text(jf::member(d, "headline"));
    const QString description = clean_text(jf::member(d, "description"), 220);
    const QString area = clean_text(jf::member(d, "area"), 200);
    // The level, headline and area do not count here: a bulletin with only those is dropped.
    if (time.isEmpty() && title.isEmpty() && place.isEmpty() && description.isEmpty())
        return std::nullopt;
    const auto updates = jf::integer(jf::first_set(d, { "number", "updates" }));
    const QString unit = jf::trimmed_text(jf::member(d, "orgUnit"));
    QString header = tsunami_org_units().value(unit);
    // The issuer comes from the unit table, then the configured name of the source, then the unit
    // as sent, then a general label. A configured name equal to the type says nothing new and is
    // passed over. With unit "PTWC", number 2 and level "Warning" the finished header is
    // "太平洋海啸预警中心 (PTWC) 第2报 警报".
    if (header.isEmpty()) {
        const QString org = velmora::get_organization_name(type);
        header
            = (!org.isEmpty() && org != type) ? org : (!unit.isEmpty() ? unit : QStringLiteral("海啸预警"));
    }
    if (updates)
        header += QStringLiteral(" 第%1报").arg(*updates);
    if (!level.isEmpty())
        header += QLatin1Char(' ') + level;
    header = header.trimmed();
    const double lat = jf::number_or(d, "latitude", 0.0);
    const double lon = jf::number_or(d, "longitude", 0.0);
    // Only usgs_tsunami places are corrected by coordinates. An empty correction is ignored, so a
    // known place is not lost.
    if (type == QLatin1String("usgs_tsunami") && !place.isEmpty()) {
        const QString fixed = fix_place(place, lat, lon, type, false, ctx);
        if (!fixed.isEmpty())
            place = fixed;
    }
    // A headline like "WEPA40" is moved to tsunami_product_code and the headline key is left
    // blank, which keeps codes out of the readable text.
    const bool headline_is_code = !headline.isEmpty() && is_tsunami_product_code(headline);
    ParsedData r;
    // Earthquake reports use the type "report" as well; is_tsunami is what tells the two apart.
    r.insert(keys::type, QStringLiteral("report"));
    r.insert(keys::is_tsunami, true);
    r.insert(keys::source_type, type);
    // The place shown is never empty: it falls back to the level, then to a general label.
    r.insert(
        keys::place_name, !place.isEmpty() ? place : (!level.isEmpty() ? level : QStringLiteral("海啸信息")));
    r.insert(keys::shock_time, time);
    r.insert(keys::organization, header);
    r.insert(keys::magnitude, jf::number_or(d, "magnitude", 0.0));
    r.insert(keys::depth, jf::number_or(d, "depth", 0.0));
    r.insert(keys::latitude, lat);
    r.insert(keys::longitude, lon);
    r.insert(keys::event_id, jf::trimmed_text(jf::member(d, "id")));
    r.insert(keys::tsunami_level, level);
    // Both level keys hold the same localized text; the wording of the source is kept in
    // tsunami_level_raw.
    r.insert(keys::tsunami_warning_level, level);
    r.insert(keys::tsunami_level_raw, level_raw);
    r.insert(keys::tsunami_headline, headline_is_code ? QString() : headline);
    r.insert(keys::tsunami_description, description);
    r.insert(keys::tsunami_warning_title, title);
    r.insert(keys::raw_data, json_to_variant(d));
    r.insert(keys::nerith, true);
    if (!area.isEmpty())
        r.insert(keys::tsunami_area, area);
    if (headline_is_code)
        r.insert(keys::tsunami_product_code, headline);
    const QString url = jf::trimmed_text(jf::first_set(d, { "htmlUrl", "url" }));
    if (!url.isEmpty())
        r.insert(keys::detail_url, url);
    if (const Json* telegram = jf::first_set(d, { "telegram" }))
        r.insert(keys::telegram, jf::trimmed_text(telegram));
    return r;
}

// Builds a volcano bulletin. Some text is required (volcano name, headline or description); a time
// alone does not make a record, unlike in the other builders.
std::optional<ParsedData> NerithProjectAdapter::volcano_record(const Json& d, const QString& type)
{
    if (!py::truthy(d))
        return std::nullopt;
    const QString volcano = clean_text(jf::first_set(d, { "title", "volcanoName" }));
    const QString headline = clean_text(jf::member(d, "headline"));
    // The headline closes the list, so a bulletin without a longer text repeats it as its
    // description.
    const QString description
        = clean_text(jf::first_set(d, { "description", "observation", "headline" }), 200);
    const QString time = parse_origin_time(d, type);
    if (volcano.isEmpty() && headline.isEmpty() && description.isEmpty())
        return std::nullopt;
    const QString alert = jf::trimmed_text(jf::member(d, "alertLevel"));
    const QString colour = jf::trimmed_text(jf::member(d, "colorCode"));
    QString org = organization_of(type);
    if (type == QLatin1String("usgs_volcano")) {
        const QString observatory = jf::trimmed_text(jf::member(d, "observatory"));
        if (!observatory.isEmpty())
            org += QStringLiteral(" (") + observatory + QLatin1Char(')');
        if (!colour.isEmpty() || !alert.isEmpty())
            org += QLatin1Char(' ') + colour + QLatin1Char('/') + alert;
        // With colour "ORANGE" and no alert level, the text ends in " ORANGE/" and this removes
        // the loose slash.
        org = strip_chars(org, QStringLiteral(" /"));
    }
    QString title = headline;
    // Falls back to the alert level ("3" gives "警戒级别 3"), then the colour code, then a general
    // label. The title is therefore never empty, and place_name below can rely on it when the
    // volcano has no name.
    if (title.isEmpty())
        title = !alert.isEmpty() ? QStringLiteral("警戒级别 %1").arg(alert)
                                 : (!colour.isEmpty() ? colour : QStringLiteral("火山情报"));
    ParsedData r;
    r.insert(keys::type, QStringLiteral("volcano"));
    r.insert(keys::source_type, type);
    r.insert(keys::title, title);
    r.insert(keys::volcano, volcano);
    r.insert(keys::description, description);
    r.insert(keys::name, org);
    r.insert(keys::organization, org);
    r.insert(keys::shock_time, time);
    r.insert(keys::place_name, volcano.isEmpty() ? title : volcano);
    r.insert(keys::event_id, jf::trimmed_text(jf::member(d, "id")));
    r.insert(keys::latitude, jf::number_or(d, "latitude", 0.0));
    r.insert(keys::longitude, jf::number_or(d, "longitude", 0.0));
    r.insert(keys::raw_data, json_to_variant(d));
    r.insert(keys::nerith, true);
    return r;
}

}
