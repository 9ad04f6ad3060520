/*
 * Sorts the frames of an aggregate feed by source and hands each frame's data to the builder for
 * that kind of message. parse and parse_all_sources decode the input and take one snapshot of the
 * switches through make_context; one_frame then finds the source name, translates it to the
 * internal one, filters, and calls build. The lookup tables are made on first use and constant
 * afterwards. Feed names and internal names overlap, so it matters at each step which of the two
 * is in hand.
 */
#include "adapters/vedad_adapter.h"

#include "adapters/json_fields.h"
#include "adapters/vedad_builders.h"
#include "base/bounded_json.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "config/source_names.h"
#include "config/source_types.h"
#include "record/record_keys.h"
#include "utils/places/place_name_utils.h"

#include <QHash>
#include <QUrl>

#include <cmath>
#include <exception>
#include <initializer_list>

namespace velmora {

namespace {

namespace jf = json_fields;

// A member whose name matches `lower` in any letter case; the first one in
// the frame's order when it is there in several spellings.
const Json* member_any_case(const Json& obj, const char* lower)
{
    // one_frame looks inside `data` before it has checked that it is an object, so other kinds
    // must simply find nothing.
    if (!obj.is_object())
        return nullptr;
    const std::size_t n = std::char_traits<char>::length(lower);
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string& key = it.key();
        if (key.size() != n)
            continue;
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i) {
            char c = key[i];
            // Only A to Z is folded, and only on the key's side, so `lower` must already be in
            // lower case. "Source" and "SOURCE" both match "source".
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            same = c == lower[i];
        }
        if (same)
            return &it.value();
    }
    return nullptr;
}

// The comparison is exact; the caller trims and lower-cases the type first.
bool is_control_type(const QString& type)
{
    static const QSet<QString> types = jf::name_set(
        { "heartbeat", "ping", "pong", "hello", "auth_ok", "auth_fail", "auth", "refresh", "error" });
    return types.contains(type);
}

// Every accepted spelling of a source name: itself, with "-" for "_" and
// with "_" for "-"; a spelling already taken keeps its first entry.
const QHash<QString, QString>& lookup_table()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const auto& pair : VEDAD_SOURCE_TO_INTERNAL()) {
            const QString name = pair.first.trimmed().toLower();
            QString dashed = name;
            dashed.replace(QLatin1Char('_'), QLatin1Char('-'));
            QString underscored = name;
            underscored.replace(QLatin1Char('-'), QLatin1Char('_'));
            // The row "jma_eew" enters as "jma_eew" and "jma-eew", both leading to "jma". Since
            // the first entry wins, the order of the rows decides whenever two of them share a
            // spelling.
            for (const QString& form : { name, dashed, underscored })
                if (!t.contains(form))
                    t.insert(form, pair.second);
        }
        return t;
    }();
    return table;
}

// Among numbers only 1 counts as set, so 0 and 2 do not; null, lists and maps are never set.
bool flag_set(const Json& v)
{
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_string()) {
        const QString t = QString::fromStdString(v.get<std::string>()).trimmed().toLower();
        return t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes")
            || t == QLatin1String("y");
    }
    if (v.is_number()) {
        const auto n = py::to_int(v);
        return n && *n == 1;
    }
    return false;
}

bool is_training(const Json& d)
{
    // A flag that is present but not set does not settle the matter: the other flags and then the
    // labels are still looked at.
    for (const char* key : { "isTraining", "is_training", "training", "isDrill", "is_drill", "drill" })
        if (const Json* v = jf::member(d, key); v && flag_set(*v))
            return true;
    static const QStringList marks { QStringLiteral("训练"), QStringLiteral("演習"), QStringLiteral("演习"),
        QStringLiteral("試驗"), QStringLiteral("试验"), QStringLiteral("drill"), QStringLiteral("training") };
    for (const char* key : { "infoTypeName", "infoType", "info_type", "typeName", "messageType" }) {
        const Json* v = jf::member(d, key);
        if (!v || v->is_null())
            continue;
        // Lower-casing lets "Drill" match the mark "drill"; the marks are searched as parts of the
        // label, so "training report" is caught as well.
        const QString label = py::str(*v).toLower();
        for (const QString& mark : marks)
            if (label.contains(mark))
                return true;
    }
    return false;
}

// Gives the last path segment in lower case: a path of "/ws/CENC/" yields "cenc". An address
// without a path is searched as plain text up to its query, and an empty result becomes "all".
// one_frame uses it as the last hint for the source.
QString endpoint_of(const QString& url)
{
    QString path = QUrl(url).path();
    if (path.isEmpty()) {
        path = url;
        const int q = path.indexOf(QLatin1Char('?'));
        if (q >= 0)
            path.truncate(q);
    }
    // A trailing slash would otherwise leave the last segment empty.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toLower();
    return last.isEmpty() ? QStringLiteral("all") : last;
}

} // namespace

// Feed name on the left, internal name on the right. The two sides overlap: "jma_eew" leads to
// "jma" while "jma" leads to "jma_eq", so a name that has been translated must not be looked up a
// second time.
const QVector<QPair<QString, QString>>& VEDAD_SOURCE_TO_INTERNAL()
{
    static const QVector<QPair<QString, QString>> table = [] {
        static const char* const rows[][2] = {
            { "jma_eew", "jma" },
            { "jma", "jma_eq" },
            { "cwa_eew", "cwa-eew" },
            { "sa_eew", "sa" },
            { "kma_eew", "kma-eew" },
            { "cea", "cea" },
            { "cea-pr", "cea-pr" },
            { "cea_pr", "cea-pr" },
            { "cenc", "cenc" },
            { "cwa", "cwa" },
            { "hko", "hko" },
            { "usgs", "usgs" },
            { "emsc", "emsc" },
            { "bcsf", "bcsf" },
            { "gfz", "gfz" },
            { "usp", "usp" },
            { "kma", "kma" },
            { "bmkg", "bmkg" },
            { "geonet", "geonet" },
            { "tmd", "tmd" },
            { "ingv", "ingv" },
            { "mmd", "mmd" },
            { "phivolcs", "phivolcs" },
            { "sgc", "sgc" },
            { "ga", "ga" },
            { "cenais", "cenais" },
            { "gsras", "gsras" },
            { "bgs", "bgs" },
            { "ipma", "ipma" },
            { "ssn", "ssn" },
            { "afad", "afad" },
            { "sed", "sed" },
            { "noa", "noa" },
            { "scsn", "scsn" },
            { "iag", "iag" },
            { "igp", "igp" },
            { "nepal", "nepal" },
            { "typhoon", "vedad_typhoon" },
            { "tsunami", "tsunami" },
            { "ntwc", "ntwc" },
            { "ptwc", "ptwc" },
            { "incois", "incois" },
            { "cat_tsunami", "cat_tsunami" },
            { "cwa_tsunami", "cwa_tsunami" },
            { "jma_tsunami", "jma_tsunami" },
            { "weatheralarm", "weatheralarm" },
            { "va", "jma_volcano" },
            { "early_est", "early_est" },
            { "cmt_usgs", "cmt_usgs" },
            { "cmt_emsc", "cmt_emsc" },
            { "cmt_cenc", "cmt_cenc" },
            { "cmt_ingv", "cmt_ingv" },
            { "cmt_gfz", "cmt_gfz" },
            { "cenc_int", "cenc_int" },
            { "funvisis", "funvisis" },
            { "cheji", "cheji" },
            { "nea", "nea" },
            { "jma_okiai", "jma_okiai" },
            // The provincial bureaus, under their own names.
            { "beijing", "beijing" },
            { "yunnan", "yunnan" },
            { "ningxia", "ningxia" },
        };
        QVector<QPair<QString, QString>> t;
        for (const auto& row : rows)
            t.append({ QString::fromLatin1(row[0]), QString::fromLatin1(row[1]) });
        return t;
    }();
    return table;
}

// Holds internal names, so "jma" here is what the feed calls "jma_eew". A name in this set goes to
// the warning builder instead of the report one.
const QSet<QString>& VEDAD_WARNING_INTERNAL()
{
    static const QSet<QString> s
        = jf::name_set({ "sa", "cea", "jma", "early_est", "cea-pr", "cwa-eew", "kma-eew" });
    return s;
}

const QSet<QString>& VEDAD_CMT_INTERNAL()
{
    static const QSet<QString> s
        = jf::name_set({ "cmt_usgs", "cmt_emsc", "cmt_cenc", "cmt_ingv", "cmt_gfz" });
    return s;
}

// The sources that share the overseas_tsunami builder; "tsunami" and "jma_tsunami" have builders
// of their own and must stay out, although build would test for "tsunami" first.
const QSet<QString>& VEDAD_FLAT_TSUNAMI_INTERNAL()
{
    static const QSet<QString> s = jf::name_set({ "ntwc", "ptwc", "incois", "cat_tsunami", "cwa_tsunami" });
    return s;
}

const QSet<QString>& VEDAD_UTC9_WARNING()
{
    static const QSet<QString> s = jf::name_set({ "jma", "kma-eew" });
    return s;
}

// Holds feed names in their dashed spelling, tested before the translation. "nrcan" has no row in
// the table, so without this set each of its frames would be logged at info level as unsupported.
const QSet<QString>& VEDAD_SKIP_SOURCES()
{
    static const QSet<QString> s = jf::name_set({ "nrcan" });
    return s;
}

QString normalize_vedad_source(const Json& value)
{
    // Null counts as no name, which lets one_frame go on to the next place where a source may
    // stand.
    if (value.is_null())
        return QString();
    return py::str(value).trimmed().toLower();
}

QString resolve_vedad_internal_source(const QString& short_name)
{
    const QString name = short_name.trimmed().toLower();
    if (name.isEmpty())
        return QString();
    // An unknown name gives an empty string, which one_frame takes as unsupported.
    return lookup_table().value(name);
}

namespace vedad {

QString organization(const QString& type)
{
    try {
        return get_organization_name(type);
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("[VEDAD] 获取机构名称失败: %1").arg(QString::fromUtf8(e.what())));
    }
    // When the lookup throws, the type itself serves as the name, so the failure does not cost the
    // record.
    return type;
}

QString fix_place(
    const QString& place, double lat, double lon, const QString& type, bool warning, const Ctx& ctx)
{
    // A coordinate of exactly 0.0 is taken as missing, and one such value is enough to keep the
    // place as it came.
    if (place.isEmpty() || lat == 0.0 || lon == 0.0 || !ctx.fix_place_names)
        return place;
    try {
        return correct_place_from_coordinates(place, lat, lon, type, warning);
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("[VEDAD] 地名修正失败: %1").arg(QString::fromUtf8(e.what())));
    }
    return place;
}

// The feed's own ids come first, in the order listed, and blank ones are passed over. Otherwise
// the id is joined from what is known: type "usgs", place "Fiji", no time and the position -17.5,
// 178 give "usgs:Fiji:-17.5000,178.0000".
QString resolve_event_id(
    const Json& d, const QString& type, const QString& place, const QString& time, double lat, double lon)
{
    for (const char* key : { "eventId", "uniEventId", "id" }) {
        const QString id = jf::trimmed_text(jf::member(d, key));
        if (!id.isEmpty())
            return id;
    }
    QStringList parts;
    for (const QString& part : { type, place.trimmed(), time.trimmed() })
        if (!part.isEmpty())
            parts << part;
    // Coordinates are left out only when both are zero; a point on the equator or the prime
    // meridian still counts.
    if (lat != 0.0 || lon != 0.0)
        parts << py::fmt_f(lat, 4) + QLatin1Char(',') + py::fmt_f(lon, 4);
    if (parts.isEmpty())
        return type + QStringLiteral(":unknown");
    return parts.join(QLatin1Char(':'));
}

}

// The endpoint is worked out once from the address. A null config is allowed: make_context then
// reads the global instance.
VedadAdapter::VedadAdapter(const QString& source_name, const QString& source_url, Config* config)
    : BaseAdapter(source_name.isEmpty() ? QStringLiteral("vedad_all") : source_name, source_url)
    , m_config(config)
    , m_endpoint(endpoint_of(source_url))
{
}

QString VedadAdapter::get_message_type(const ParsedData& record) const
{
    return record.value(keys::type, QStringLiteral("report")).toString();
}

// Collects the internal names that may be parsed. An empty set makes one_frame drop everything,
// which is the result when another data provider is active, the feed is switched off or the
// settings cannot be read. It is built anew for each call, so a changed switch counts from the
// next frame.
VedadAdapter::Context VedadAdapter::make_context() const
{
    Context ctx;
    try {
        Config& config = m_config ? *m_config : Config::instance();
        if (config.get_active_data_provider() != DATA_PROVIDER_VEDAD
            || !is_vedad_all_enabled(config.enabled_sources()))
            return ctx;
        const MessageConfig mc = config.message_config();
        for (const auto& pair : VEDAD_SOURCE_TO_INTERNAL()) {
            const std::optional<QString> flag = source_types::vedad_switch(pair.second);
            // A switch that is not set counts as on, but a source that has no switch at all stays
            // out.
            if (flag && mc.bool_field(*flag).value_or(true))
                ctx.enabled.insert(pair.second);
        }
        ctx.fix_place_names = should_apply_place_name_fix(config);
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("[VEDAD] 读取子源开关失败: %1").arg(QString::fromUtf8(e.what())));
        // Names added before the exception are removed again, so a half-read configuration enables
        // nothing.
        ctx.enabled.clear();
    }
    return ctx;
}

// No internal name matches two of the tests, so their order is free except for the last line:
// report takes every name without a branch of its own, such as "usgs" or "vedad_typhoon". A new
// source that needs another builder must get its test above it.
std::optional<ParsedData> VedadAdapter::build(
    const Json& d, const QString& internal, const Context& ctx) const
{
    if (internal == QLatin1String("weatheralarm"))
        return vedad::weather(d);
    if (internal == QLatin1String("tsunami"))
        return vedad::nmefc_tsunami(d);
    if (VEDAD_FLAT_TSUNAMI_INTERNAL().contains(internal))
        return vedad::overseas_tsunami(d, internal);
    if (internal == QLatin1String("jma_tsunami"))
        return vedad::jma_tsunami(d);
    if (internal == QLatin1String("jma_volcano"))
        return vedad::volcano(d);
    if (VEDAD_CMT_INTERNAL().contains(internal))
        return vedad::cmt(d, internal, ctx);
    if (internal == QLatin1String("cenc_int"))
        return vedad::cenc_int(d);
    if (internal == QLatin1String("cheji"))
        return vedad::cheji(d);
    if (internal == QLatin1String("jma_okiai"))
        return vedad::jma_okiai(d);
    if (VEDAD_WARNING_INTERNAL().contains(internal))
        return vedad::warning(d, internal, ctx);
    return vedad::report(d, internal, ctx);
}

std::optional<ParsedData> VedadAdapter::one_frame(const Json& frame, const Context& ctx) const
{
    if (!frame.is_object())
        return std::nullopt;
    // Control frames leave first, before a missing source could be logged for them.
    if (const Json* type = member_any_case(frame, "type");
        type && !type->is_null() && is_control_type(py::str(*type).trimmed().toLower()))
        return std::nullopt;
    const Json* data = member_any_case(frame, "data");
    if (!data || data->is_null())
        return std::nullopt;

    QString short_name;
    // The source is sought at the top of the frame, then inside the data, and last in the endpoint
    // of the address.
    if (const Json* top = member_any_case(frame, "source"))
        short_name = normalize_vedad_source(*top);
    if (short_name.isEmpty())
        if (const Json* inner = member_any_case(*data, "source"))
            short_name = normalize_vedad_source(*inner);
    if (short_name.isEmpty()) {
        // Only endpoints that carry a single source can name it; with "all" the frame stays
        // unidentified and is skipped.
        if (m_endpoint == QLatin1String("cenc") || m_endpoint == QLatin1String("cea"))
            short_name = m_endpoint;
        else if (m_endpoint == QLatin1String("cea-pr") || m_endpoint == QLatin1String("cea_pr"))
            short_name = QStringLiteral("cea-pr");
    }
    if (short_name.isEmpty()) {
        log_debug(QStringLiteral("[VEDAD] 无法识别 source，跳过"));
        return std::nullopt;
    }
    // The skip set is written with dashes, so the underscore spelling has to be turned before it
    // can match.
    QString dashed = short_name;
    dashed.replace(QLatin1Char('_'), QLatin1Char('-'));
    if (VEDAD_SKIP_SOURCES().contains(short_name) || VEDAD_SKIP_SOURCES().contains(dashed)) {
        log_debug(QStringLiteral("[VEDAD] source=%1 已下线/跳过，忽略").arg(short_name));
        return std::nullopt;
    }
    const QString internal = resolve_vedad_internal_source(short_name);
    if (internal.isEmpty()) {
        log_info(QStringLiteral("[VEDAD] 未支持的 source=%1，跳过").arg(short_name));
        return std::nullopt;
    }
    // The switches go by internal names, so this test has to follow the translation.
    if (!ctx.enabled.contains(internal)) {
        log_debug(QStringLiteral("[VEDAD] source=%1(%2) 未勾选解析，跳过").arg(short_name, internal));
        return std::nullopt;
    }
    if (!data->is_object() || data->empty())
        return std::nullopt;
    // Training messages are dropped before any builder sees them, so the builders called below get
    // none that is_training recognises.
    if (is_training(*data)) {
        log_debug(QStringLiteral("[VEDAD] 训练报跳过: source=%1(%2)").arg(short_name, internal));
        return std::nullopt;
    }
    std::optional<ParsedData> record = build(*data, internal, ctx);
    if (!record)
        return std::nullopt;
    // Set after the builder has run, so these two values replace whatever it may have stored under
    // the same keys.
    record->insert(keys::vedad, true);
    record->insert(keys::nerith, false);
    return jf::with_empty_texts(std::move(*record));
}

ParsedDataList VedadAdapter::parse_all_sources(const Json& raw)
{
    try {
        Json decoded;
        // The result is a pointer, so `decoded` has to live as long as `message` is used. parse
        // passes false as the last argument and deals with a null result itself.
        const Json* message = jf::decoded_frame(raw, decoded, true);
        // Taken once, so all elements of an array are judged by the same switches.
        const Context ctx = make_context();
        ParsedDataList out;
        if (message->is_array()) {
            for (const Json& element : *message) {
                if (!element.is_object())
                    continue;
                if (auto r = one_frame(element, ctx))
                    out << *r;
            }
            if (!out.isEmpty())
                log_info(QStringLiteral("[VEDAD] 首连数组解析出 %1 条").arg(out.size()));
        } else if (message->is_object()) {
            // A single object is accepted as well and gives a list of at most one record.
            if (auto r = one_frame(*message, ctx))
                out << *r;
        }
        return out;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("[VEDAD] parse_all_sources 失败: %1").arg(QString::fromUtf8(e.what())));
    }
    return {};
}

QVariant VedadAdapter::parse(const Json& raw)
{
    try {
        Json decoded;
        const Json* frame = jf::decoded_frame(raw, decoded, false);
        if (!frame) {
            log_debug(QStringLiteral("[VEDAD] 非 JSON 字符串，跳过"));
            return {};
        }
        if (frame->is_array()) {
            // The whole array is parsed but only its first record returned; a caller that wants
            // the others has to use parse_all_sources.
            const ParsedDataList list = parse_all_sources(*frame);
            return list.isEmpty() ? QVariant() : QVariant(list.first());
        }
        if (!frame->is_object())
            return {};
        if (auto r = one_frame(*frame, make_context()))
            return *r;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("[VEDAD] parse 失败: %1").arg(QString::fromUtf8(e.what())));
    }
    return {};
}

}
