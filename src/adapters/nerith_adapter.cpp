/*
 * Turns the feed's frames into records by resolving the source name in a frame to an internal
 * source type, checking it against the enabled set in a Context, and building by kind: report,
 * warning, weather, tsunami or volcano. parse() returns at most one record per message,
 * parse_all_sources() the full list. parse_all_sources_deferred() returns short heads for list
 * reports and builds the whole record on request. Both list forms share collect_frame_list() and
 * its Collector, and whole records come from build(). The Context is cached until the
 * configuration changes.
 */
#include "adapters/nerith_adapter.h"

#include "adapters/json_fields.h"
#include "adapters/nerith_context.h"
#include "base/bounded_json.h"
#include "base/logger.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "record/record_keys.h"
#include "utils/places/place_name_utils.h"

#include <QRegularExpression>
#include <QVector>

#include <exception>
#include <initializer_list>
#include <memory>

namespace velmora {

namespace {

namespace jf = json_fields;

QString type_of(const Json& frame)
{
    return jf::trimmed_text(jf::member(frame, "type")).toLower();
}

bool is_control_type(const QString& type)
{
    return type == QLatin1String("heartbeat") || type == QLatin1String("ping")
        || type == QLatin1String("pong") || type == QLatin1String("error");
}

bool is_list_response(const QString& type)
{
    return type.endsWith(QLatin1String("list_response"));
}

// Expects a type that passed is_list_response(), since the ending is cut without a check:
// "jmalist_response" becomes "jmalist", then "jma". The volcano types need the table because
// cutting alone would give "jmavolcano", without the dash.
QString list_response_short(const QString& type)
{
    static const QHash<QString, QString> fixed = {
        { QStringLiteral("jmavolcanolist_response"), QStringLiteral("jma-volcano") },
        { QStringLiteral("usgsvolcanolist_response"), QStringLiteral("usgs-volcano") },
        { QStringLiteral("weatherlist_response"), QStringLiteral("weather") },
    };
    if (auto it = fixed.constFind(type); it != fixed.constEnd())
        return *it;
    QString s = type;
    s.chop(int(qstrlen("_response")));
    if (s.endsWith(QLatin1String("list")))
        s.chop(4);
    return s;
}

} // namespace

// build_record() picks the builder by this set and the tsunami and volcano sets. A new source of
// one of these kinds must be added to its set, or it is built as an earthquake report.
const QSet<QString>& NERITH_WARNING_INTERNAL()
{
    static const QSet<QString> s
        = jf::name_set({ "sa", "cea", "jma", "early_est", "cea-pr", "cwa-eew", "kma-eew" });
    return s;
}

const QSet<QString>& NERITH_TSUNAMI_INTERNAL()
{
    static const QSet<QString> s = jf::name_set({ "tsunami", "cwa_tsunami", "jma_tsunami", "usgs_tsunami" });
    return s;
}

const QSet<QString>& NERITH_VOLCANO_INTERNAL()
{
    static const QSet<QString> s = jf::name_set({ "jma_volcano", "usgs_volcano" });
    return s;
}

const QSet<QString>& NERITH_UTC9_SOURCES()
{
    static const QSet<QString> s = jf::name_set({ "jma", "jma_eq", "jma_tsunami", "jma_volcano" });
    return s;
}

// A null `config` means the global instance, looked up whenever a context is made. An empty source
// name becomes "nerith".
NerithProjectAdapter::NerithProjectAdapter(
    const QString& source_name, const QString& source_url, Config* config)
    : BaseAdapter(source_name.isEmpty() ? QStringLiteral("nerith") : source_name, source_url)
    , m_config(config)
{
}

QString NerithProjectAdapter::get_message_type(const ParsedData& record) const
{
    return record.value(keys::type, QStringLiteral("report")).toString();
}

NerithProjectAdapter::Context NerithProjectAdapter::make_context() const
{
    Config& config = m_config ? *m_config : Config::instance();
    // Read before the switches, so a write during the read makes the next frame read again.
    const std::uint64_t revision = config.revision();
    // The cache holds for one configuration object at one revision; a change of either leads to a
    // fresh read.
    if (m_context && m_context_config == &config && m_context_revision == revision)
        return *m_context;
    Context ctx;
    try {
        const QString provider = config.data_provider();
        const auto switches = config.enabled_sources();
        const MessageConfig mc = config.message_config();
        // The table lists short names while the set holds internal ones, so short names that lead
        // to the same internal type merge into one entry.
        for (const auto& pair : NERITH_SHORT_TO_PARSE_FLAG.get()) {
            const QString internal = nerith_short_to_internal(pair.first);
            if (nerith_internal_enabled(provider, switches, mc, internal))
                ctx.enabled.insert(internal);
        }
        ctx.fix_place_names = should_apply_place_name_fix(config);
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("[Nerith] 读取子源开关失败: %1").arg(QString::fromUtf8(e.what())));
        // A failed read leaves no source enabled for this call. Returning before the cache is
        // written lets the next call try again.
        ctx.enabled.clear();
        return ctx;
    }
    m_context = std::make_shared<const Context>(ctx);
    m_context_config = &config;
    m_context_revision = revision;
    return ctx;
}

// Tries the name as written, then with dashes, then with underscores, so "JMA_Volcano" also finds
// an entry spelled "jma-volcano". An empty result means unknown, and callers skip the item.
QString NerithProjectAdapter::resolve_short_name(const QString& short_name)
{
    try {
        const QString name = short_name.trimmed().toLower();
        if (name.isEmpty())
            return QString();
        QString dashed = name;
        dashed.replace(QLatin1Char('_'), QLatin1Char('-'));
        QString underscored = name;
        underscored.replace(QLatin1Char('-'), QLatin1Char('_'));
        for (const QString& form : { name, dashed, underscored }) {
            for (const auto& pair : NERITH_SHORT_TO_PARSE_FLAG.get())
                if (pair.first == form)
                    return nerith_short_to_internal(form);
        }
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("[Nerith] 解析短名映射失败: %1").arg(QString::fromUtf8(e.what())));
    }
    return QString();
}

// Whole records are made through here and not by build_record() directly, so that their null texts
// become "" in the list, single and deferred ways alike.
std::optional<ParsedData> NerithProjectAdapter::build(
    const Json& d, const QString& internal, const Context& ctx)
{
    std::optional<ParsedData> record = build_record(d, internal, ctx);
    if (record)
        return jf::with_empty_texts(std::move(*record));
    return record;
}

// The records of a frame in order. When deferring, the report items of list
// responses stay heads beside their item; every other record is whole at once.
struct NerithProjectAdapter::Collector
{
    // Must be set before the first add: while it is true, `heads` and `items` grow together and
    // share their indexes; otherwise `items` stays empty.
    bool defer = false;
    ParsedDataList heads;
    // Beside each head when deferring: its item (nullptr when the head is the
    // whole record) and the item's internal source type.
    struct Item
    {
        // Points into the frame being read and owns nothing, so the frame must outlive its use.
        const Json* item = nullptr;
        QString internal;
    };
    QVector<Item> items;

    void add_whole(ParsedData record)
    {
        heads << std::move(record);
        // The empty entry keeps the indexes in step and marks the head as already complete.
        if (defer)
            items << Item {};
    }
    void add_whole(const ParsedDataList& records)
    {
        for (const ParsedData& r : records)
            add_whole(r);
    }
    // For deferring collectors only, since it adds an item without looking at `defer`.
    void add_head(ParsedData head, const Json* item, const QString& internal)
    {
        heads << std::move(head);
        items << Item { item, internal };
    }
};

namespace {

void log_bulk_failure(const std::exception& e)
{
    log_error(QStringLiteral("[Nerith] parse_all_sources 失败: %1").arg(QString::fromUtf8(e.what())));
}

// The internal source types whose items are earthquake reports.
bool builds_report(const QString& internal)
{
    // Defined by exclusion: an internal type in none of the sets, and not "weatheralarm", counts
    // as a report.
    return !NERITH_WARNING_INTERNAL().contains(internal) && internal != QLatin1String("weatheralarm")
        && !NERITH_TSUNAMI_INTERNAL().contains(internal) && !NERITH_VOLCANO_INTERNAL().contains(internal);
}

}

std::optional<ParsedData> NerithProjectAdapter::build_record(
    const Json& d, const QString& internal, const Context& ctx)
{
    if (!d.is_object())
        return std::nullopt;
    if (builds_report(internal))
        return report_record(d, internal, ctx);
    if (NERITH_WARNING_INTERNAL().contains(internal))
        return warning_record(d, internal, ctx);
    if (internal == QLatin1String("weatheralarm"))
        return weather_record(d, ctx);
    if (NERITH_TSUNAMI_INTERNAL().contains(internal))
        return tsunami_record(d, internal, ctx);
    // Only volcano types are left here, because builds_report() is false just for the four kinds
    // and the other three have returned above.
    return volcano_record(d, internal);
}

// The collector's `defer` stays false, so the records are whole and the item pointers are not
// needed.
ParsedDataList NerithProjectAdapter::list_response(const Json& frame, const Context& ctx)
{
    Collector out;
    collect_list_response(frame, ctx, out);
    return out.heads;
}

void NerithProjectAdapter::collect_list_response(const Json& frame, const Context& ctx, Collector& out)
{
    const QString type = type_of(frame);
    if (type.isEmpty())
        return;
    const QString internal = resolve_short_name(list_response_short(type));
    if (internal.isEmpty() || !ctx.enabled.contains(internal))
        return;
    const Json* data = jf::member(frame, "Data");
    if (!data || !data->is_array())
        return;
    // Only reports have a short head; in the same deferred run, other kinds are still built at
    // once.
    const bool heads_only = out.defer && builds_report(internal);
    // The collector may already hold records from earlier elements of an array, so the new size is
    // added to the present one.
    out.heads.reserve(out.heads.size() + int(data->size()));
    for (const Json& item : *data) {
        if (!item.is_object())
            continue;
        if (heads_only) {
            // An item without a head is dropped here, so it never gets an index and is not offered
            // for a later build.
            if (auto head = report_head(item, internal))
                out.add_head(std::move(*head), &item, internal);
        } else if (auto r = build(item, internal, ctx)) {
            out.add_whole(std::move(*r));
        }
    }
}

ParsedDataList NerithProjectAdapter::snapshot(const Json& frame, const Context& ctx)
{
    // Takes an ASCII or a full-width colon, in any letter case and with spaces around it: "Source
    // : JMA" captures "JMA", which resolve_short_name() lowers.
    static const QRegularExpression source_key(QStringLiteral("^source\\s*[:：]\\s*(.+)$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    ParsedDataList out;
    if (!frame.is_object())
        return out;
    for (auto it = frame.begin(); it != frame.end(); ++it) {
        const auto m = source_key.match(QString::fromStdString(it.key()).trimmed());
        if (!m.hasMatch())
            continue;
        const QString internal = resolve_short_name(m.captured(1));
        if (internal.isEmpty() || !ctx.enabled.contains(internal))
            continue;
        const Json& value = it.value();
        if (!value.is_object())
            continue;
        const Json* data = jf::member(value, "Data");
        // The record may be wrapped in "Data" or be the value itself; an empty object in either
        // place is skipped.
        const Json& record = (data && data->is_object()) ? *data : value;
        if (record.empty())
            continue;
        if (auto r = build(record, internal, ctx))
            out << *r;
    }
    return out;
}

// Gives one record at most: of a list response or a snapshot, only the first is kept.
// collect_frame_list() therefore takes those two types apart itself.
std::optional<ParsedData> NerithProjectAdapter::one_frame(const Json& frame, const Context& ctx)
{
    if (!frame.is_object())
        return std::nullopt;
    const QString type = type_of(frame);
    if (is_control_type(type))
        return std::nullopt;
    if (is_list_response(type)) {
        const ParsedDataList list = list_response(frame, ctx);
        return list.isEmpty() ? std::nullopt : std::optional<ParsedData>(list.first());
    }
    if (type == QLatin1String("all")) {
        const ParsedDataList list = snapshot(frame, ctx);
        return list.isEmpty() ? std::nullopt : std::optional<ParsedData>(list.first());
    }
    // The list type has to be dealt with before this test, because its "Data" is an array and
    // would be refused here.
    const Json* data = jf::member(frame, "Data");
    if (!data || !data->is_object() || data->empty())
        return std::nullopt;
    QString short_name = jf::trimmed_text(jf::member(frame, "source")).toLower();
    // Without a source, the type can name it: {"type": "jma", "Data": {...}} is read as "jma".
    // Types ending in "_response" describe an answer and are not used that way.
    if (short_name.isEmpty() && !type.isEmpty() && type != QLatin1String("all") && !is_control_type(type)
        && !type.endsWith(QLatin1String("_response")))
        short_name = type;
    if (short_name.isEmpty())
        return std::nullopt;
    const QString internal = resolve_short_name(short_name);
    if (internal.isEmpty() || !ctx.enabled.contains(internal))
        return std::nullopt;
    return build(*data, internal, ctx);
}

// `handled` becomes false only when the frame is neither an array nor an object; an empty result
// with true means that nothing in it gave a record. Exceptions are left to the caller.
ParsedDataList NerithProjectAdapter::parse_frame_list(const Json& frame, bool* handled)
{
    Collector out;
    collect_frame_list(frame, make_context(), out, handled);
    return out.heads;
}

// One context serves the whole frame, so the elements of an array are judged by the same switches
// even if the configuration changes meanwhile.
void NerithProjectAdapter::collect_frame_list(
    const Json& frame, const Context& ctx, Collector& out, bool* handled)
{
    *handled = true;
    if (frame.is_array()) {
        for (const Json& element : frame) {
            if (!element.is_object())
                continue;
            const QString type = type_of(element);
            if (is_list_response(type))
                collect_list_response(element, ctx, out);
            else if (type == QLatin1String("all"))
                out.add_whole(snapshot(element, ctx));
            else if (auto r = one_frame(element, ctx))
                out.add_whole(std::move(*r));
        }
        if (!out.heads.isEmpty())
            log_info(QStringLiteral("[Nerith] 批量解析 %1 条").arg(out.heads.size()));
        return;
    }
    if (frame.is_object()) {
        const QString type = type_of(frame);
        if (type == QLatin1String("all"))
            out.add_whole(snapshot(frame, ctx));
        else if (is_list_response(type))
            collect_list_response(frame, ctx, out);
        else if (auto r = one_frame(frame, ctx))
            out.add_whole(std::move(*r));
        return;
    }
    *handled = false;
}

// Text that is not JSON throws in the strict decoding and is logged as an error. An exception from
// one item also ends the run, and the records gathered before it are not returned.
ParsedDataList NerithProjectAdapter::parse_all_sources(const Json& raw)
{
    try {
        Json decoded;
        const Json* frame = jf::decoded_frame(raw, decoded, true);
        bool handled = false;
        return parse_frame_list(*frame, &handled);
    } catch (const std::exception& e) {
        log_bulk_failure(e);
    }
    return {};
}

std::optional<DeferredRecords> NerithProjectAdapter::parse_all_sources_deferred(const Json& raw)
{
    // A frame still in text form would have to stay decoded here; it takes the one-step way.
    if (raw.is_string())
        return std::nullopt;
    DeferredRecords out;
    try {
        // Shared with the callback below, which needs the heads and items after this function has
        // returned.
        auto collected = std::make_shared<Collector>();
        collected->defer = true;
        const Context ctx = make_context();
        bool handled = false;
        collect_frame_list(raw, ctx, *collected, &handled);
        out.heads = collected->heads;
        // The captured context makes later builds use the same switches as the heads. The adapter
        // and `raw` are only pointed to, so the caller must keep both alive, and `raw` unchanged,
        // while `whole` is in use.
        out.whole = [this, collected, ctx](int i) -> std::optional<ParsedData> {
            if (i < 0 || i >= collected->heads.size())
                return std::nullopt;
            const Collector::Item& pending = collected->items[i];
            // No item means that the head was built whole from the start, so it is returned as it
            // is.
            if (!pending.item)
                return collected->heads[i];
            try {
                // Can give nothing although the head exists, so callers must allow for an empty
                // result. A failure here affects this one record, not the others.
                return build(*pending.item, pending.internal, ctx);
            } catch (const std::exception& e) {
                log_bulk_failure(e);
            }
            return std::nullopt;
        };
    } catch (const std::exception& e) {
        log_bulk_failure(e);
        // A fresh object is returned so that no heads go out without the callback that completes
        // them.
        return DeferredRecords {};
    }
    return out;
}

QVariant NerithProjectAdapter::parse(const Json& raw)
{
    try {
        Json decoded;
        // Decoding is lenient here, unlike in parse_all_sources(): text that is not JSON gives
        // nothing and no error in the log.
        const Json* frame = jf::decoded_frame(raw, decoded, false);
        if (!frame)
            return {};
        if (frame->is_array()) {
            // The whole array is built although only its first record is returned.
            // parse_all_sources() makes its own context, which is why the one below comes after
            // this branch.
            const ParsedDataList list = parse_all_sources(*frame);
            return list.isEmpty() ? QVariant() : QVariant(list.first());
        }
        if (!frame->is_object())
            return {};
        const Context ctx = make_context();
        if (auto r = one_frame(*frame, ctx))
            return *r;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("[Nerith] parse 失败: %1").arg(QString::fromUtf8(e.what())));
    }
    return {};
}

}
