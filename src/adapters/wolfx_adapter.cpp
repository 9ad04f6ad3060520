/*
 * Turns earthquake frames, given as JSON or as text still to be decoded, into warning or report
 * records. parse() is the gate: it drops frames of ignored or unknown types, of the other
 * endpoint, of sources that are switched off, and training frames. What passes goes to
 * parse_report for earthquake lists or to parse_warning for early warnings, as the frame type's
 * row in kTypes says. parse_report remembers the last fingerprint of each list source, so the same
 * list handed in twice in a row yields a record only the first time; parse_warning keeps nothing
 * between frames.
 */
#include "adapters/wolfx_adapter.h"

#include "adapters/json_fields.h"
#include "base/bounded_json.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "base/time_utils.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "record/record_keys.h"
#include "utils/scales/jma_eew_special.h"

#include <QRegularExpression>

#include <optional>

namespace velmora {

namespace jf = json_fields;

namespace {

// The endpoint a frame type belongs to; parse() compares it with the adapter's manager source
// type.
enum class Endpoint
{
    AllEew,
    CwaEew,
};

// Ties a frame type to its source type, parser, shown name and clock. The organization is not
// ASCII and must be read with fromUtf8; the two type names are ASCII and are compared as Latin-1.
struct TypeRow
{
    const char* frame_type;
    const char* source_type;
    bool report;
    const char* organization;
    bool japan_time;
    Endpoint endpoint;
};

// A new row with report set needs more than this table: parse() and parse_report() treat every
// list other than wolfx_cenc as the JMA list.
const TypeRow kTypes[] = {
    { "jma_eew", "wolfx_jma_eew", false, "日本气象厅（Wolfx）", true, Endpoint::AllEew },
    { "sc_eew", "wolfx_sc_eew", false, "四川省地震局（Wolfx）", false, Endpoint::AllEew },
    { "fj_eew", "wolfx_fj_eew", false, "福建省地震局（Wolfx）", false, Endpoint::AllEew },
    { "cenc_eew", "wolfx_cenc_eew", false, "中国地震台网（Wolfx）", false, Endpoint::AllEew },
    { "cq_eew", "wolfx_cq_eew", false, "重庆市地震局（Wolfx）", false, Endpoint::AllEew },
    { "cwa_eew", "wolfx_cwa_eew", false, "台湾中央气象署（Wolfx）", false, Endpoint::CwaEew },
    { "cenc_eqlist", "wolfx_cenc", true, "中国地震台网中心（Wolfx）", false, Endpoint::AllEew },
    { "jma_eqlist", "wolfx_jma_eqlist", true, "日本气象厅地震情报（Wolfx）", true, Endpoint::AllEew },
};

const TypeRow* row_by_frame_type(const QString& type)
{
    for (const TypeRow& row : kTypes)
        if (type == QLatin1String(row.frame_type))
            return &row;
    return nullptr;
}

// Both parsers use the result without a null check, so the source type handed to them must come
// from this table; parse() takes it from the row it has just found.
const TypeRow* row_by_source_type(const QString& type)
{
    for (const TypeRow& row : kTypes)
        if (type == QLatin1String(row.source_type))
            return &row;
    return nullptr;
}

// These types are dropped without a log line, unlike unknown ones. The empty string is in the list
// so that a frame without a type counts among them.
bool ignored_type(const QString& type)
{
    static const QStringList ignored = { QStringLiteral("heartbeat"), QStringLiteral("pong"),
        QStringLiteral("ping"), QStringLiteral("initial_all"), QStringLiteral("update"), QString() };
    return ignored.contains(type);
}

// Empty text stays empty instead of going through a conversion; parse_warning relies on this when
// it decides whether a time can serve as an event id.
QString display_time(const QString& text, bool japan_time)
{
    if (text.isEmpty())
        return QString();
    return japan_time ? jst_to_display(text) : cst_to_display(text);
}

// Depth only when the member holds something and reads as 0 or more.
std::optional<double> read_depth(const Json* value)
{
    if (!value || value->is_null() || jf::text(value).trimmed().isEmpty())
        return std::nullopt;
    // The fallback of -1.0 marks an unreadable value, and the test below rejects it together with
    // real negative depths. "10km" gives 10, and a depth of 0 is kept.
    const double d = wolfx::to_float(value, -1.0);
    if (d >= 0.0)
        return d;
    return std::nullopt;
}

// A positive report number; a text must be a whole numeral.
std::optional<long long> read_updates(const Json* value)
{
    if (!value || value->is_null())
        return std::nullopt;
    const std::optional<long long> n = py::to_int(*value);
    if (n && *n > 0)
        return n;
    return std::nullopt;
}

QString warn_area_type_of(const Json& area)
{
    return jf::first_text(area, { "Type", "type" });
}

// Tries three sources in turn and takes the first that answers: the type of a warned area, the
// bracketed word in the title, and the isWarn flag. Callers must expect an empty result when none
// of them does.
QString infer_jma_warn_area_type(const Json& frame)
{
    if (const Json* areas = jf::member(frame, "WarnArea")) {
        if (areas->is_object()) {
            const QString t = warn_area_type_of(*areas);
            if (!t.isEmpty())
                return t;
        } else if (areas->is_array()) {
            for (const Json& area : *areas) {
                const QString t = warn_area_type_of(area);
                if (!t.isEmpty())
                    return t;
            }
        }
    }
    // The word counts only inside brackets, full or half width, and is captured without them:
    // "緊急地震速報（警報）" gives 警報.
    static const QRegularExpression in_title = py::re(QStringLiteral("[（(](警報|予報)[）)]"));
    const QRegularExpressionMatch m = in_title.match(jf::text(jf::member(frame, "Title")));
    if (m.hasMatch())
        return m.captured(1);
    // Only a real boolean is accepted here; a number or a text leaves the type empty.
    if (const Json* warn = jf::member(frame, "isWarn"); warn && warn->is_boolean())
        return warn->get<bool>() ? QStringLiteral("警報") : QStringLiteral("予報");
    return QString();
}

// The first list entry: No1 (any of its spellings), else the lowest "NoNN".
const Json* extract_list_entry(const Json& frame)
{
    // The entry returned lies inside frame, so it must not be used after frame is gone. A key
    // whose value is not an object is passed over in both searches.
    for (const char* key : { "No1", "no1", "1" }) {
        const Json* v = jf::member(frame, key);
        if (v && v->is_object())
            return v;
    }
    static const QRegularExpression numbered = py::re(QStringLiteral("\\A[Nn][Oo]([0-9]+)\\z"));
    const Json* best = nullptr;
    long long best_no = 0;
    // Entries are compared by number, since as text No10 would come before No2.
    for (auto it = frame.begin(); it != frame.end(); ++it) {
        if (!it.value().is_object())
            continue;
        const QRegularExpressionMatch m = numbered.match(QString::fromStdString(it.key()).trimmed());
        if (!m.hasMatch())
            continue;
        const long long no = m.captured(1).toLongLong();
        if (!best || no < best_no) {
            best = &it.value();
            best_no = no;
        }
    }
    return best;
}

// The md5 of the frame is preferred to that of the entry. Without either, id, time and magnitude
// are joined, as in "abc|12:00|4.5", and a change in other members then goes unnoticed.
// parse_report also uses the result as an event id when the entry has none.
QString list_fingerprint(const Json& frame, const Json& entry)
{
    QString md5 = jf::first_text(frame, { "md5", "MD5" });
    if (md5.isEmpty())
        md5 = jf::first_text(entry, { "md5", "MD5" });
    if (!md5.isEmpty())
        return md5;
    return QStringList { jf::first_text(entry, { "EventID", "event_id" }),
        jf::first_text(entry, { "time", "time_full" }), jf::trimmed_text(jf::member(entry, "magnitude")) }
        .join(QLatin1Char('|'));
}

// The first set member of a map-valued member.
QString sub_text(const Json& frame, const char* map_key, std::initializer_list<const char*> keys)
{
    const Json* map = jf::member(frame, map_key);
    if (!map || !map->is_object())
        return QString();
    return jf::first_text(*map, keys);
}

}

namespace wolfx {

// Pairs a source type with the configuration field that switches its parsing. wolfx_cwa_eew has no
// pair, so parse() lets it pass without asking for a field.
const QVector<QPair<QString, QString>>& parse_flags()
{
    static const QVector<QPair<QString, QString>> flags = {
        { QStringLiteral("wolfx_jma_eew"), QStringLiteral("ali_all_parse_nied") },
        { QStringLiteral("wolfx_sc_eew"), QStringLiteral("ali_all_parse_early_est") },
        { QStringLiteral("wolfx_fj_eew"), QStringLiteral("ali_all_parse_jma_volcano") },
        { QStringLiteral("wolfx_cenc_eew"), QStringLiteral("ali_all_parse_bmkg") },
        { QStringLiteral("wolfx_cq_eew"), QStringLiteral("ali_all_parse_cq_eew") },
    };
    return flags;
}

const QStringList& report_types()
{
    static const QStringList types = { QStringLiteral("wolfx_cenc"), QStringLiteral("wolfx_jma_eqlist") };
    return types;
}

// Reads the number at the start of a text and ignores what follows, so "10 KM" gives 10 and "abc"
// gives the fallback. A null pointer is allowed, which lets callers pass the result of a lookup
// straight on.
double to_float(const Json* value, double fallback)
{
    if (!value || value->is_null())
        return fallback;
    if (value->is_string() && value->get_ref<const std::string&>().empty())
        return fallback;
    QString t = py::str(*value).trimmed().toLower();
    t.remove(QStringLiteral("km"));
    t = t.trimmed();
    static const QRegularExpression leading = py::re(QStringLiteral("\\A[+-]?[0-9]+(?:\\.[0-9]+)?"));
    const QRegularExpressionMatch m = leading.match(t);
    if (m.hasMatch()) {
        if (const auto d = py::to_float(m.captured(0)))
            return *d;
    }
    // Reached by spellings the pattern does not match, such as ".5", which are left to
    // py::to_float.
    if (const auto d = py::to_float(*value))
        return *d;
    return fallback;
}

// A single object is treated like a list with one entry, and entries that are not objects are
// skipped. Any other kind of value gives an empty list.
QVariantList extract_warn_areas(const Json& warn_area)
{
    QVariantList rows;
    auto add = [&rows](const Json& area) {
        if (!area.is_object())
            return;
        auto first = [&area](const char* a, const char* b) -> QVariant {
            const Json* v = jf::first_set(area, { a, b });
            return v ? json_to_variant(*v) : QVariant();
        };
        // arrive is left untouched when the area has neither spelling, which differs from an
        // explicit null, stored as a null pointer value.
        WarnAreaRow row;
        row.chiiki = first("Chiiki", "chiiki");
        row.shindo1 = first("Shindo1", "shindo1");
        row.shindo2 = first("Shindo2", "shindo2");
        row.time = first("Time", "time");
        // Arrive is copied even when false or null: false means "not yet".
        if (const Json* arrive = jf::member(area, "Arrive"))
            row.arrive = arrive->is_null() ? QVariant::fromValue(nullptr) : json_to_variant(*arrive);
        else if (const Json* lower = jf::member(area, "arrive"))
            row.arrive = lower->is_null() ? QVariant::fromValue(nullptr) : json_to_variant(*lower);
        const Json* type = jf::member(area, "Type");
        if (!type)
            type = jf::member(area, "type");
        const QString warn_type = jf::trimmed_text(type);
        if (!warn_type.isEmpty())
            row.warn_type = warn_type;
        rows << row.to_variant();
    };
    if (warn_area.is_object())
        add(warn_area);
    else if (warn_area.is_array())
        for (const Json& area : warn_area)
            add(area);
    return rows;
}

}

// A record without a type counts as a warning.
QString WolfxAdapter::get_message_type(const ParsedData& record) const
{
    const QString type = record.value(keys::type).toString();
    return type.isEmpty() ? QStringLiteral("warning") : type;
}

// Returns an invalid QVariant for every frame that is dropped, so callers must test the result
// before they read a record from it.
QVariant WolfxAdapter::parse(const Json& raw)
{
    // Declared outside the branch because frame may point to it until the end of the function.
    Json decoded;
    const Json* frame = &raw;
    if (raw.is_string()) {
        std::optional<Json> text
            = bounded_json::parse<Json>(raw.get_ref<const std::string&>(), bounded_json::peer_options());
        if (!text)
            return {};
        decoded = std::move(*text);
        frame = &decoded;
    }
    if (!frame->is_object())
        return {};

    // The names in kTypes are lower case and compared exactly, so the type is brought into that
    // form first.
    const QString type = jf::text(jf::member(*frame, "type")).trimmed().toLower();
    if (ignored_type(type))
        return {};
    const TypeRow* row = row_by_frame_type(type);
    if (!row) {
        log_debug(QStringLiteral("WolfxAdapter: 未支持的 type='%1'，跳过").arg(type));
        return {};
    }
    const QString source_type = QString::fromLatin1(row->source_type);

    // Each of these two managers takes only its own endpoint's types, so a type that arrives on
    // both is not parsed twice. With any other manager type both endpoints pass.
    const QString& manager = manager_source_type();
    if (manager == QLatin1String("wolfx_cwa_eew") && row->endpoint != Endpoint::CwaEew)
        return {};
    if (manager == QLatin1String("wolfx_all_eew") && row->endpoint == Endpoint::CwaEew)
        return {};

    // If reading the switches throws, the frame is parsed all the same: a configuration that
    // cannot be read must not silence a warning.
    try {
        Config& config = Config::instance();
        if (row->report) {
            // Lists are switched by the address they come from, warnings by a field in the message
            // configuration. A field without a value counts as on.
            const QString key = source_type == QLatin1String("wolfx_cenc") ? WOLFX_CENC_EQLIST_URL.get()
                                                                           : WOLFX_JMA_EQLIST_URL.get();
            if (!switch_on(config.enabled_sources(), key))
                return {};
        } else {
            for (const auto& flag : wolfx::parse_flags()) {
                if (flag.first == source_type
                    && !config.message_config().bool_field(flag.second).value_or(true))
                    return {};
            }
        }
    } catch (const std::exception& e) {
        log_debug(
            QStringLiteral("WolfxAdapter: 读取解析开关失败，继续解析: %1").arg(QString::fromUtf8(e.what())));
    }

    // This stands before the dispatch, so a training list does not leave its fingerprint behind in
    // parse_report.
    if (jf::is_true(jf::member(*frame, "isTraining")) || jf::is_true(jf::member(*frame, "is_training"))) {
        log_debug(QStringLiteral("WolfxAdapter: 训练报 isTraining，跳过"));
        return {};
    }

    if (row->report) {
        const std::optional<ParsedData> record = parse_report(*frame, source_type);
        return record ? QVariant(*record) : QVariant();
    }
    return parse_warning(*frame, source_type);
}

// Builds a record from one entry of the list, the one extract_list_entry picks; the others are
// ignored. nullopt means that there was no usable entry or that the list has not changed.
std::optional<ParsedData> WolfxAdapter::parse_report(const Json& frame, const QString& source_type)
{
    const TypeRow* row = row_by_source_type(source_type);
    const Json* entry = extract_list_entry(frame);
    if (!entry) {
        log_debug(QStringLiteral("WolfxAdapter: %1 无 No1 条目，跳过").arg(source_type));
        return std::nullopt;
    }
    const QString fp = list_fingerprint(frame, *entry);
    // Nothing is stored for a source before its first list, so that one always gets past this
    // check.
    if (m_last_list_fp.contains(source_type) && m_last_list_fp.value(source_type) == fp) {
        log_debug(
            QStringLiteral("WolfxAdapter: %1 列表未变化（%2…），跳过").arg(source_type, py::cp_left(fp, 16)));
        return std::nullopt;
    }
    // Stored per source type, so the two lists do not overwrite each other's fingerprint.
    m_last_list_fp.insert(source_type, fp);

    ParsedData r;
    r.insert(keys::type, QStringLiteral("report"));
    r.insert(keys::source_type, source_type);
    r.insert(keys::magnitude, wolfx::to_float(jf::member(*entry, "magnitude"), 0.0));
    r.insert(keys::latitude, wolfx::to_float(jf::member(*entry, "latitude"), 0.0));
    r.insert(keys::longitude, wolfx::to_float(jf::member(*entry, "longitude"), 0.0));
    r.insert(keys::place_name, jf::first_text(*entry, { "location", "placeName", "place_name" }));
    r.insert(keys::shock_time,
        display_time(jf::first_text(*entry, { "time_full", "time", "ReportTime" }), row->japan_time));
    r.insert(keys::organization, QString::fromUtf8(row->organization));
    QString event_id = jf::trimmed_text(jf::member(*entry, "EventID"));
    if (event_id.isEmpty())
        event_id = jf::trimmed_text(jf::member(*entry, "event_id"));
    r.insert(keys::event_id, event_id.isEmpty() ? fp : event_id);
    r.insert(keys::raw_data, json_to_variant(*entry));
    r.insert(keys::orvane, false);
    r.insert(keys::vedad, false);
    // An unknown depth leaves the key out, whereas an unreadable magnitude or coordinate above is
    // stored as 0.0.
    if (const auto depth = read_depth(jf::member(*entry, "depth")))
        r.insert(keys::depth, *depth);

    // The two lists differ in what they carry: this one has a review state and an intensity, the
    // other a shindo, a title and a tsunami note. A review state other than these two leaves
    // info_type out.
    if (source_type == QLatin1String("wolfx_cenc")) {
        const QString kind = jf::trimmed_text(jf::member(*entry, "type")).toLower();
        if (kind == QLatin1String("reviewed"))
            r.insert(keys::info_type, QStringLiteral("正式测定"));
        else if (kind == QLatin1String("automatic"))
            r.insert(keys::info_type, QStringLiteral("自动测定"));
        const Json* intensity = jf::present(*entry, "intensity");
        if (intensity && !jf::text(intensity).trimmed().isEmpty()) {
            r.insert(keys::intensity, json_to_variant(*intensity));
            r.insert(keys::epiIntensity, json_to_variant(*intensity));
        }
    } else {
        const QString shindo = jf::trimmed_text(jf::member(*entry, "shindo"));
        if (!shindo.isEmpty()) {
            r.insert(keys::epiIntensity, shindo);
            r.insert(keys::intensity, shindo);
        }
        const QString title = jf::first_text(*entry, { "Title", "title" });
        if (!title.isEmpty())
            r.insert(keys::wolfx_jma_eqlist_title, title);
        const QString info = jf::trimmed_text(jf::member(*entry, "info"));
        if (!info.isEmpty())
            r.insert(keys::tsunami_info, info);
    }
    return r;
}

// Always returns a record: gaps are filled with fallbacks or left out, and no frame is refused
// here. The source type must have a row in kTypes.
ParsedData WolfxAdapter::parse_warning(const Json& frame, const QString& source_type)
{
    const TypeRow* row = row_by_source_type(source_type);
    const bool jma = source_type == QLatin1String("wolfx_jma_eew");

    // Magunitude is the spelling tried first; the regular ones are used only if it is not present.
    const Json* mag_member = jf::present(frame, "Magunitude");
    if (!mag_member)
        mag_member = jf::first_set(frame, { "Magnitude", "magnitude" });
    double magnitude = wolfx::to_float(mag_member, 0.0);

    QString place = jf::first_text(frame, { "HypoCenter", "Hypocenter", "hypocenter", "place_name" });
    const Json* warn_area = jf::member(frame, "WarnArea");
    // A JMA frame without a hypocentre name borrows the name of its first warned area; other
    // sources keep an empty place.
    if (jma && place.isEmpty() && warn_area) {
        if (warn_area->is_object())
            place = jf::first_text(*warn_area, { "Chiiki", "chiiki" });
        else if (warn_area->is_array() && !warn_area->empty())
            place = jf::first_text(warn_area->front(), { "Chiiki", "chiiki" });
    }

    const double latitude = wolfx::to_float(jf::first_set(frame, { "Latitude", "latitude" }), 0.0);
    const double longitude = wolfx::to_float(jf::first_set(frame, { "Longitude", "longitude" }), 0.0);
    const Json* depth_member = jf::present(frame, "Depth");
    if (!depth_member)
        depth_member = jf::member(frame, "depth");
    std::optional<double> depth = read_depth(depth_member);

    const QString shock_time
        = display_time(jf::first_text(frame, { "OriginTime", "origin_time", "ReportTime" }), row->japan_time);
    // Without an id, source type and time form one, such as "wolfx_sc_eew_<time>". Later reports
    // then share it only as long as that time stays the same; with no time either, the id stays
    // empty.
    QString event_id = jf::first_text(frame, { "EventID", "event_id", "ID" });
    if (event_id.isEmpty() && !shock_time.isEmpty())
        event_id = source_type + QLatin1Char('_') + shock_time;

    const Json* updates_member = jf::present(frame, "ReportNum");
    if (!updates_member)
        updates_member = jf::first_set(frame, { "Serial", "updates" });
    const std::optional<long long> updates = read_updates(updates_member);

    const Json* intensity = jf::present(frame, "MaxIntensity");
    if (!intensity)
        intensity = jf::first_set(frame, { "maxIntensity", "epiIntensity" });

    // Either spelling is enough. Json::value throws when called on anything but an object, so this
    // depends on the check in parse().
    const bool final = py::truthy(frame.value("isFinal", Json())) || py::truthy(frame.value("final", Json()));
    const bool cancel
        = py::truthy(frame.value("isCancel", Json())) || py::truthy(frame.value("cancel", Json()));

    QString warn_area_type;
    // JMA frames have further places to infer the type from; for the other sources only the first
    // area is looked at.
    if (jma) {
        warn_area_type = infer_jma_warn_area_type(frame);
    } else if (warn_area) {
        if (warn_area->is_object())
            warn_area_type = warn_area_type_of(*warn_area);
        else if (warn_area->is_array() && !warn_area->empty())
            warn_area_type = warn_area_type_of(warn_area->front());
    }
    const QVariantList areas = warn_area ? wolfx::extract_warn_areas(*warn_area) : QVariantList();

    QString issue_source;
    QString issue_status;
    if (const Json* issue = jf::member(frame, "Issue"); issue && issue->is_object()) {
        issue_source = jf::first_text(*issue, { "Source", "source" });
        issue_status = jf::first_text(*issue, { "Status", "status" });
    }

    // Converted before the corrections below, so raw_data keeps the magnitude and depth as sent
    // even where the record's own fields are reset.
    const QVariant raw = json_to_variant(frame);
    QString method;
    bool omit_depth = false;
    if (jma) {
        const JmaEewSpecial special = classify_jma_eew_special(raw.toMap());
        method = special.method;
        // PLUM and Level warnings carry placeholder hypocentres; a single
        // station's depth is a placeholder too.
        if (method == QLatin1String("PLUM") || method == QLatin1String("Level")) {
            // PLUM and Level lose both magnitude and depth, IPF only the depth. Latitude and
            // longitude stay in the record in all three cases.
            magnitude = 0.0;
            omit_depth = true;
        } else if (method == QLatin1String("IPF")) {
            omit_depth = true;
        }
        // The method is put in front of the place, as in "（PLUM）X". The startsWith test keeps it
        // from appearing twice, and an empty place stays empty.
        const QString prefix = QStringLiteral("（") + method + QStringLiteral("）");
        if (!method.isEmpty() && !place.isEmpty() && !place.startsWith(prefix))
            place = prefix + place;
        if (omit_depth)
            depth.reset();
    }

    ParsedData r;
    r.insert(keys::type, QStringLiteral("warning"));
    r.insert(keys::source_type, source_type);
    r.insert(keys::magnitude, magnitude);
    r.insert(keys::latitude, latitude);
    r.insert(keys::longitude, longitude);
    r.insert(keys::place_name, place);
    r.insert(keys::shock_time, shock_time);
    r.insert(keys::organization, QString::fromUtf8(row->organization));
    r.insert(keys::event_id, event_id);
    // The key is present even without a usable report number; its value is then an invalid
    // QVariant.
    r.insert(keys::updates, updates ? QVariant(qlonglong(*updates)) : QVariant());
    r.insert(keys::raw_data, raw);
    r.insert(keys::final, final);
    r.insert(keys::cancel, cancel);
    r.insert(keys::orvane, false);
    r.insert(keys::vedad, false);
    // A missing depth alone does not tell why it is missing; jma_omit_depth further down marks the
    // case where it was dropped on purpose.
    if (depth)
        r.insert(keys::depth, *depth);
    if (!method.isEmpty())
        r.insert(keys::jma_method, method);
    if (omit_depth)
        r.insert(keys::jma_omit_depth, true);
    // An intensity that does not pass intensity_valid is left out of the record; raw_data still
    // holds it.
    if (intensity) {
        const QVariant value = json_to_variant(*intensity);
        if (intensity_valid(value))
            r.insert(keys::epiIntensity, value);
    }
    if (!warn_area_type.isEmpty())
        r.insert(keys::warn_area_type, warn_area_type);
    if (!areas.isEmpty())
        r.insert(keys::wolfx_warn_areas, areas);
    if (!issue_source.isEmpty())
        r.insert(keys::wolfx_issue_source, issue_source);
    if (!issue_status.isEmpty())
        r.insert(keys::wolfx_issue_status, issue_status);

    if (jma) {
        // Leaves out empty values, so a missing key means that the frame gave nothing for it.
        const auto put = [&r](const char* key, const QString& value) {
            if (!value.isEmpty())
                r.insert(QString::fromLatin1(key), value);
        };
        put("wolfx_jma_code_type", jf::first_text(frame, { "CodeType", "codeType" }));
        put("wolfx_jma_title", jf::first_text(frame, { "Title", "title" }));
        put("wolfx_jma_accuracy_epicenter", sub_text(frame, "Accuracy", { "Epicenter", "epicenter" }));
        put("wolfx_jma_accuracy_depth", sub_text(frame, "Accuracy", { "Depth", "depth" }));
        put("wolfx_jma_accuracy_magnitude", sub_text(frame, "Accuracy", { "Magnitude", "magnitude" }));
        // The two texts are stored together as soon as one of them is set, so a reader may find
        // the other empty.
        const QString change = sub_text(frame, "MaxIntChange", { "String", "string" });
        const QString reason = sub_text(frame, "MaxIntChange", { "Reason", "reason" });
        if (!change.isEmpty() || !reason.isEmpty())
            r.insert(keys::wolfx_jma_max_int_change,
                QVariantMap { { QStringLiteral("string"), change }, { QStringLiteral("reason"), reason } });
    }
    return r;
}

}
