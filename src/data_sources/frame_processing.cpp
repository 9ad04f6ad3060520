/*
 * Turns one received frame into an ordered list of deliveries, then hands that list to the message
 * callback. process_frame sorts out heartbeats, pings, pongs and sign-in frames first and lets
 * business data through to the adapter only when the URL is enabled. Bulk frames yield status
 * copies, then the records the limit passes, and a Nerith snapshot ends with an order marker.
 * deliver_frame_result walks the finished list in that order, checking warnings for expiry on the
 * way. The functions at the end serve the Wolfx queries: which commands to send and which frames
 * count as answers.
 */
#include "data_sources/frame_processing.h"

#include "base/bounded_json.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "config/catalogue.h"
#include "config/memory_policy.h"
#include "config/source_types.h"
#include "record/record_keys.h"

#include <QRegularExpression>

#include <cmath>
#include <exception>

namespace velmora {

namespace {

QString what_of(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// The trimmed, lower-cased text of a frame that may be a bare control word
// (heartbeat, ping, pong); empty for anything longer, so a snapshot is not
// copied and lowered only to compare it with a word. Only ASCII capitals lower
// to the letters of those words, so the length before lowering decides.
QString control_word(const QString& text)
{
    const QString t = text.trimmed();
    // A longer control word added to the comparisons in process_frame needs a larger limit here,
    // or it would never match.
    constexpr int kLongestWord = 9; // "heartbeat"
    return t.size() <= kLongestWord ? t.toLower() : QString();
}

// Gives an empty string for a non-object or a missing `type`, so callers can compare without
// checking first. A `type` that is not a string is compared by its text: null becomes "none" and
// the number 1 becomes "1".
QString lowered_type(const Json& map)
{
    if (!map.is_object())
        return QString();
    const auto it = map.find("type");
    if (it == map.end())
        return QString();
    return json_scalar_text(*it).trimmed().toLower();
}

// int() of a `code` member: absent, null or empty counts as 0; a value that is
// not a whole number is simply not 555 (it must not cost the frame).
bool is_code_555(const Json& map)
{
    const auto it = map.find("code");
    if (it == map.end())
        return false;
    const Json& v = *it;
    if (v.is_number_integer())
        return v.get<std::int64_t>() == 555;
    if (v.is_number_unsigned())
        return v.get<std::uint64_t>() == 555;
    if (v.is_number_float()) {
        // The fraction is cut off before comparing, so 555.9 counts as 555 and 554.9 does not.
        const double d = v.get<double>();
        return std::isfinite(d) && std::trunc(d) == 555.0;
    }
    if (v.is_string()) {
        // Takes an optional sign and surrounding white space, so " +555 " matches and "555.0" does
        // not. A run of digits too long for 64 bits converts to 0 and therefore fails the
        // comparison.
        static const QRegularExpression whole(
            QStringLiteral("\\A\\s*([+-]?\\d+)\\s*\\z"), QRegularExpression::UseUnicodePropertiesOption);
        const QRegularExpressionMatch m = whole.match(QString::fromStdString(v.get<std::string>()));
        return m.hasMatch() && m.captured(1).toLongLong() == 555;
    }
    return false;
}

// Key of a single record outside the bulk paths.
QString single_record_key(const ParsedData& record, const Json& decoded, const QString& source_name)
{
    // The first rule that fits decides: a type that is its own key, a flagged family record that
    // has a type, an `update` frame by way of source_key_of, and otherwise the connection's name.
    const QString source_type = parsed_text(record.value(keys::source_type));
    if (source_types::is_own_source_key(source_type))
        return source_type;
    static const QStringList families { QStringLiteral("vedad"), QStringLiteral("nerith"),
        QStringLiteral("krel"), QStringLiteral("openquake") };
    // A flagged record without a type falls through to the rules below instead of being filed
    // under an empty key.
    for (const QString& flag : families)
        if (py::truthy(record.value(flag)) && !source_type.isEmpty())
            return source_type;
    if (decoded.is_object() && lowered_type(decoded) == QLatin1String("update"))
        return source_key_of(record, source_name);
    return source_name;
}

ParsedData marked_copy(const ParsedData& record, const QString& key)
{
    ParsedData copy = record;
    copy.insert(key, true);
    return copy;
}

// Steers two choices in bulk_delivery: every kind but Nerith gets the kSuppressTts mark on its
// records, and ListResponse takes its keys from single_record_key where the other two use
// source_key_of.
enum class BulkKind
{
    VedadArray,
    Nerith,
    ListResponse,
};

// Every record of a bulk frame is reported by a status copy made from its head;
// whole records are made only for those the limit passes on.
void bulk_delivery(FrameResult& result, const DeferredRecords& records, BulkKind kind, const Json& decoded,
    const FrameContext& ctx, const FrameServices& services)
{
    const ParsedDataList& heads = records.heads;
    result.deliveries.reserve(result.deliveries.size() + heads.size() + 1);
    // These copies are added before the limit is applied, so a record the limit holds back still
    // reports its status. With five filled heads of which two pass, the list gets five status
    // copies followed by two records.
    for (const ParsedData& head : heads)
        if (!head.isEmpty())
            result.deliveries << Delivery { Delivery::Kind::StatusCopy, source_key_of(head, ctx.source_name),
                parse_status_copy(head) };
    // The indexes count positions in `heads`, so `whole` has to use the same numbering. Without
    // `whole` the heads are already the complete records. A record that cannot be made comes back
    // empty and is skipped, though its status copy stays in the list.
    for (const int i : apply_bulk_dispatch_limit(heads, ctx.performance_mode, services)) {
        ParsedData record = records.whole ? records.whole(i).value_or(ParsedData()) : heads.value(i);
        if (record.isEmpty())
            continue;
        if (kind != BulkKind::Nerith)
            record.insert(control_keys::kSuppressTts, true);
        const QString key = kind == BulkKind::ListResponse
            ? single_record_key(record, decoded, ctx.source_name)
            : source_key_of(record, ctx.source_name);
        result.deliveries << Delivery { Delivery::Kind::Record, key, record };
    }
}

// Prefers the deferred parse, which gives light heads and a function that makes whole records on
// demand. If the adapter does not offer it, or declines this frame with nullopt, the full parse
// supplies complete records as heads and leaves `whole` unset. An adapter with neither ability
// yields an empty set.
DeferredRecords all_sources(BaseAdapter& adapter, const Json& decoded)
{
    if (auto* deferred = offers<DeferredBulkCapable>(&adapter))
        if (std::optional<DeferredRecords> records = deferred->parse_all_sources_deferred(decoded))
            return std::move(*records);
    if (auto* bulk = offers<ParseAllSourcesCapable>(&adapter))
        return { bulk->parse_all_sources(decoded), {} };
    return {};
}

// Brings both shapes of a parse result to one list: a map gives one entry, and a list gives its
// non-empty maps. Everything else, an invalid variant included, gives an empty list, which callers
// read as nothing usable.
ParsedDataList maps_of(const QVariant& result)
{
    ParsedDataList out;
    if (result.type() == QVariant::Map) {
        out << result.toMap();
    } else if (result.type() == QVariant::List) {
        for (const QVariant& item : result.toList())
            if (item.type() == QVariant::Map && !item.toMap().isEmpty())
                out << item.toMap();
    }
    return out;
}

// Tries the special paths before the general one, and each path taken returns, so a frame goes out
// by one path only. A vedad frame that is not an array falls through to the later tests. For
// nerith_all the adapter's results always go through bulk_delivery, even on a custom URL.
void process_business(FrameResult& result, const Json& decoded, BaseAdapter& adapter, const FrameContext& ctx,
    const FrameServices& services)
{
    const QString& name = ctx.source_name;
    const QString& mtype = ctx.manager_type;

    if (decoded.is_array() && mtype.startsWith(QLatin1String("vedad"))) {
        log_info(QStringLiteral("[%1] 收到 DuDav 首连数组，共 %2 帧").arg(name).arg(decoded.size()));
        bulk_delivery(result, all_sources(adapter, decoded), BulkKind::VedadArray, decoded, ctx, services);
        return;
    }

    if (mtype == QLatin1String("nerith_all")) {
        const QString type = lowered_type(decoded);
        // Set for an `all` object alone, so arrays and `_response` frames bring their records
        // without an order marker behind them.
        bool snapshot = false;
        DeferredRecords records;
        if (decoded.is_object() && type == QLatin1String("all")) {
            log_info(QStringLiteral("[%1] 收到 Nerith Project 聚合快照").arg(name));
            snapshot = true;
            records = all_sources(adapter, decoded);
        } else if (decoded.is_array()) {
            log_info(
                QStringLiteral("[%1] 收到 Nerith Project 批量帧，共 %2 条").arg(name).arg(decoded.size()));
            records = all_sources(adapter, decoded);
        } else if (decoded.is_object() && type.endsWith(QLatin1String("_response"))) {
            records = all_sources(adapter, decoded);
        } else {
            // A lone record becomes a batch of one, so it gets a status copy and passes the limit
            // like the rest of this feed.
            const QVariant one = adapter.parse(decoded);
            if (one.type() == QVariant::Map && !one.toMap().isEmpty())
                records.heads << one.toMap();
        }
        bulk_delivery(result, records, BulkKind::Nerith, decoded, ctx, services);
        // Has to follow bulk_delivery: the list is delivered in order, and the marker belongs
        // behind the snapshot's records. It is added even when the snapshot held no usable record.
        if (snapshot)
            result.deliveries << Delivery { Delivery::Kind::OrderGate, control_keys::kOrderGateSourceKey,
                make_order_gate_marker() };
        return;
    }

    if (ctx.custom_url) {
        // An adapter that does not offer parse_all continues with the plain parse below.
        if (auto* all = offers<ParseAllCapable>(&adapter)) {
            const ParsedDataList records = all->parse_all(decoded);
            bool any = false;
            for (const ParsedData& record : records) {
                if (record.isEmpty())
                    continue;
                any = true;
                const QString st = parsed_text(record.value(keys::source_type));
                // Filing by type lets one custom connection carry several sources. Records with no
                // type, or with the type `custom`, share the connection's name as their key.
                const QString key = (st.isEmpty() || st == QLatin1String("custom")) ? name : st;
                result.deliveries << Delivery { Delivery::Kind::Record, key, record };
            }
            if (!any)
                log_debug(QStringLiteral("[%1] 数据无效或被过滤").arg(name));
            return;
        }
    }

    const QVariant parsed = adapter.parse(decoded);
    const ParsedDataList records = maps_of(parsed);
    if (parsed.type() == QVariant::List) {
        const QString type = lowered_type(decoded);
        // Only these three frame types make a list a bulk response. A list parsed from another
        // frame goes out record by record at the end, with no status copies, no limit and no
        // kSuppressTts mark.
        const bool list_response = decoded.is_object()
            && (type == QLatin1String("krellist_response") || type == QLatin1String("cmtlist_response")
                || type == QLatin1String("initial_all"));
        if (list_response && !records.isEmpty()) {
            log_info(QStringLiteral("[%1] 收到列表响应，共 %2 条").arg(name).arg(records.size()));
            bulk_delivery(result, { records, {} }, BulkKind::ListResponse, decoded, ctx, services);
            return;
        }
    }
    if (records.isEmpty()) {
        log_debug(QStringLiteral("[%1] 数据无效或被过滤").arg(name));
        return;
    }
    for (const ParsedData& record : records)
        result.deliveries << Delivery { Delivery::Kind::Record, single_record_key(record, decoded, name),
            record };
}

}

// Null and booleans are spelled the Python way, as None, True and False, so text comparisons must
// expect those forms and not the JSON ones. Floats, arrays and objects fall to dump() and come out
// as JSON text.
QString json_scalar_text(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case Json::value_t::null:
        return QStringLiteral("None");
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    case Json::value_t::number_integer:
        return QString::number(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<std::uint64_t>());
    default:
        return QString::fromStdString(value.dump());
    }
}

QString sanitize_json_text(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // Control characters up to U+001F go everywhere, line breaks and tabs included. JSON forbids
    // them unescaped inside strings and does not need them between tokens.
    for (const QChar c : text)
        if (c.unicode() > 0x1f)
            out.append(c);
    // JSON does not allow leading zeros in a number, so `"updates": 007` becomes `"updates": 7`.
    // The lookahead demands a digit after the zeros removed, which leaves a single 0 alone and
    // turns 00 into 0.
    static const QRegularExpression leading_zeros(
        QStringLiteral("(\"(?:updates|Updates)\"\\s*:\\s*)0+(?=\\d)"),
        QRegularExpression::UseUnicodePropertiesOption);
    out.replace(leading_zeros, QStringLiteral("\\1"));
    return out;
}

std::optional<Json> decode_frame_json(const QString& text, bool allow_sanitize)
{
    const bounded_json::Options options = bounded_json::peer_options();
    bounded_json::Failure failure;
    // The decoder reads the UTF-8 bytes where they are; a copy into a std::string
    // would cost another allocation of the whole frame.
    const auto view
        = [](const QByteArray& bytes) { return std::string_view(bytes.constData(), bytes.size()); };
    // Text that parses as received is never altered; sanitising is only a second attempt. The
    // temporary byte array lives until the end of the full expression, so the view stays valid for
    // the whole parse.
    if (std::optional<Json> value = bounded_json::parse<Json>(view(text.toUtf8()), options, &failure))
        return value;
    // Sanitising mends stray characters, never a frame too deep or too big.
    if (!allow_sanitize || failure.over_limit)
        return std::nullopt;
    return bounded_json::parse<Json>(view(sanitize_json_text(text).toUtf8()), options);
}

// Looks from the record's own type to its raw data, then to the table row that files its
// organisation, and ends with `default_name`. In the raw data `source` goes before
// `_update_source`, and either is taken because it is present, whatever its value. An exception on
// the way is logged and also ends in `default_name`.
QString source_key_of(const ParsedData& record, const QString& default_name)
{
    try {
        const QVariant st = record.value(keys::source_type);
        if (py::truthy(st))
            return st.toString();
        const QVariant raw = record.value(keys::raw_data);
        if (raw.type() == QVariant::Map) {
            const QVariantMap raw_map = raw.toMap();
            if (raw_map.contains(QStringLiteral("source")))
                return parsed_text(raw_map.value(QStringLiteral("source")));
            if (raw_map.contains(QStringLiteral("_update_source")))
                return parsed_text(raw_map.value(QStringLiteral("_update_source")));
        }
        const QString organization = parsed_text(record.value(keys::organization));
        if (const source_types::SourceTypeInfo* row = source_types::find_filed_by(organization))
            return QString::fromUtf8(row->type);
    } catch (const std::exception& e) {
        log_error(QStringLiteral("获取数据源名称失败: %1").arg(what_of(e)));
    }
    return default_name;
}

// Returns positions rather than records, so that bulk_delivery builds whole records just for those
// chosen. Without a limiter, or when it throws, every position is returned: a failing limiter
// costs the saving but no record.
QList<int> apply_bulk_dispatch_limit(
    const ParsedDataList& records, const QString& mode, const FrameServices& services)
{
    if (records.isEmpty())
        return {};
    const auto every = [&records] {
        QList<int> all;
        all.reserve(records.size());
        for (int i = 0; i < records.size(); ++i)
            all << i;
        return all;
    };
    const QString effective = mode.isEmpty() ? QStringLiteral("standard") : mode;
    try {
        if (!services.limit_bulk)
            return every();
        QList<int> limited = services.limit_bulk(records, effective);
        if (limited.size() < records.size())
            log_info(QStringLiteral("批量快照已按性能模式限流: %1 -> %2 (mode=%3)")
                         .arg(records.size())
                         .arg(limited.size())
                         .arg(effective));
        return limited;
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("批量限流失败，使用原始列表: %1").arg(what_of(e)));
    }
    return every();
}

// The order of the steps matters: bare control words, JSON decoding, control objects, the enabled
// check, and business parsing last. Each early return hands back what is known by then, which is a
// health mark, a vedad control object or an empty result. Exceptions end here and are logged, so
// the caller gets a result either way.
FrameResult process_frame(
    const FeedFrame& frame, BaseAdapter& adapter, const FrameContext& ctx, const FrameServices& services)
{
    FrameResult result;
    const QString& name = ctx.source_name;
    try {
        QString text;
        // Bare words count as control only in text frames; in a binary frame just the JSON forms
        // further down are recognised.
        if (frame.binary) {
            text = QString::fromUtf8(frame.bytes);
        } else {
            text = frame.text;
            const QString word = control_word(text);
            if (word == QLatin1String("heartbeat")) {
                result.mark = HealthMark::Heartbeat;
                log_debug(QStringLiteral("[%1] 收到文本心跳消息").arg(name));
                return result;
            }
            if (word == QLatin1String("ping")) {
                result.mark = HealthMark::Ping;
                log_debug(QStringLiteral("[%1] 收到文本 ping").arg(name));
                return result;
            }
            if (word == QLatin1String("pong")) {
                result.mark = HealthMark::Pong;
                log_debug(QStringLiteral("[%1] 收到文本 pong").arg(name));
                return result;
            }
        }

        // Binary frames are never sanitised: bytes that are not JSON are dropped.
        std::optional<Json> decoded = decode_frame_json(text, !frame.binary);
        if (!decoded) {
            log_warning(QStringLiteral("[%1] JSON解析失败，跳过消息").arg(name));
            return result;
        }

        if (decoded->is_object()) {
            const QString type = lowered_type(*decoded);
            if (type == QLatin1String("heartbeat")) {
                result.mark = HealthMark::Heartbeat;
                log_debug(QStringLiteral("[%1] 收到心跳消息").arg(name));
                return result;
            }
            if (type == QLatin1String("ping")) {
                result.mark = HealthMark::Ping;
                log_debug(QStringLiteral("[%1] 收到 ping 消息").arg(name));
                return result;
            }
            if (type == QLatin1String("pong")) {
                result.mark = HealthMark::Pong;
                log_debug(QStringLiteral("[%1] 收到 pong 消息").arg(name));
                return result;
            }
            // On other connections these types are no control frames and go on to the adapter.
            // Here they stop in any case, whether or not the handler gets them.
            if (ctx.vedad_url
                && (type == QLatin1String("hello") || type == QLatin1String("auth_ok")
                    || type == QLatin1String("auth_fail") || type == QLatin1String("error"))) {
                bool to_handler = true;
                // Unless vedad_cea_endpoint is set, a hello reaches the handler only when
                // data.needAuth is the boolean true. A missing member or the string "true" does
                // not count, and that hello is dropped without a log line.
                if (type == QLatin1String("hello") && !ctx.vedad_cea_endpoint) {
                    const auto data = decoded->find("data");
                    to_handler = data != decoded->end() && data->is_object() && data->contains("needAuth")
                        && (*data)["needAuth"].is_boolean() && (*data)["needAuth"].get<bool>();
                }
                if (to_handler) {
                    result.vedad_control = true;
                    result.control = *decoded;
                }
                return result;
            }
            if (is_code_555(*decoded)) {
                result.mark = HealthMark::Heartbeat;
                log_debug(QStringLiteral("[%1] 收到 P2PQuake 心跳(code=555)").arg(name));
                return result;
            }
        }

        // Stands after the control handling, so a URL switched off in the configuration still
        // reports its heartbeats and its sign-in frames.
        if (!ctx.url_enabled) {
            log_debug(
                QStringLiteral("[%1] 该 WebSocket 已在配置中关闭，跳过业务消息: %2").arg(name, ctx.url));
            return result;
        }

        process_business(result, *decoded, adapter, ctx, services);
        bounded_json::release(*decoded);
    } catch (const std::exception& e) {
        log_exception(QStringLiteral("[%1] 处理消息时出错: %2").arg(name, what_of(e)));
        // Discards what was already collected, so a frame that fails halfway is not delivered in
        // part.
        result.deliveries.clear();
    } catch (...) {
        log_exception(QStringLiteral("[%1] 处理消息时出错: unknown error").arg(name));
        result.deliveries.clear();
    }
    return result;
}

// Expiry does not hold a warning back from the callback: it goes out as a copy marked kWsExpired,
// and the receiver decides by that mark. Other record types, and warnings when validity_remaining
// is not set, are passed on unmarked.
void dispatch_parsed_message(const ParsedData& record, const QString& key, const MessageCallback& callback,
    const FrameServices& services)
{
    if (record.value(keys::type).toString() == QLatin1String("warning") && services.validity_remaining) {
        const std::optional<double> remaining = services.validity_remaining(record);
        // No value means no verdict, and the warning goes out as usual. Exactly 0 seconds left
        // already counts as expired, while 0.5 does not.
        if (remaining && *remaining <= 0) {
            log_debug(QStringLiteral("[%1] 预警已过期，WebSocket 层丢弃展示: event_id=%2 place=%3")
                          .arg(key, parsed_text(record.value(keys::event_id)),
                              parsed_text(record.value(keys::place_name))));
            callback(key, marked_copy(record, control_keys::kWsExpired));
            return;
        }
    }
    const QVariant type = record.value(keys::type);
    log_info(QStringLiteral("[%1] %2消息")
                 .arg(key, type.isValid() ? parsed_text(type) : QStringLiteral("unknown")));
    callback(key, record);
}

// Keeps the order process_frame built, which the order marker relies on. An exception from the
// callback on a status copy or a record ends the walk, so later entries of the same frame are not
// delivered; it is logged here and does not reach the caller.
void deliver_frame_result(const FrameResult& result, const QString& source_name,
    const MessageCallback& callback, const FrameServices& services)
{
    try {
        for (const Delivery& d : result.deliveries) {
            switch (d.kind) {
            case Delivery::Kind::StatusCopy:
                // Status copies skip the expiry check and the log line that whole records get.
                callback(d.key, d.record);
                break;
            case Delivery::Kind::Record:
                dispatch_parsed_message(d.record, d.key, callback, services);
                break;
            case Delivery::Kind::OrderGate:
                // The marker has its own handler, so an ordinary exception from it is logged at
                // debug level and not as a processing error.
                try {
                    callback(d.key, d.record);
                } catch (const std::exception& e) {
                    log_debug(QStringLiteral("[%1] 通知轮播顺序就绪失败: %2").arg(source_name, what_of(e)));
                }
                break;
            }
        }
    } catch (const std::exception& e) {
        log_exception(QStringLiteral("[%1] 处理消息时出错: %2").arg(source_name, what_of(e)));
    } catch (...) {
        log_exception(QStringLiteral("[%1] 处理消息时出错: unknown error").arg(source_name));
    }
}

const QStringList& wolfx_all_eew_query_commands_base()
{
    static const QStringList commands { QStringLiteral("query_sceew"), QStringLiteral("query_jmaeew"),
        QStringLiteral("query_fjeew"), QStringLiteral("query_cqeew"), QStringLiteral("query_cenceew") };
    return commands;
}

const QStringList& wolfx_cwa_eew_query_commands()
{
    static const QStringList commands { QStringLiteral("query_cwaeew") };
    return commands;
}

// Adds to a copy, so the shared base list keeps its five commands. A URL missing from the map
// reads as off; with both list URLs on, the result has seven commands.
QStringList wolfx_all_eew_query_commands(const QVariantMap& enabled_sources)
{
    QStringList commands = wolfx_all_eew_query_commands_base();
    if (enabled_sources.value(WOLFX_CENC_EQLIST_URL).toBool())
        commands << QStringLiteral("query_cenceqlist");
    if (enabled_sources.value(WOLFX_JMA_EQLIST_URL).toBool())
        commands << QStringLiteral("query_jmaeqlist");
    return commands;
}

// Tells an answer to a query from other traffic on the same connection, so that a heartbeat
// arriving in between is not taken for one. Control words are ruled out both as bare text and as a
// JSON `type`, and an object without a `type` is no answer either.
bool wolfx_frame_is_query_response(const QString& text, BaseAdapter& adapter)
{
    const QString word = text.trimmed().toLower();
    if (word.isEmpty() || word == QLatin1String("heartbeat") || word == QLatin1String("ping")
        || word == QLatin1String("pong"))
        return false;
    const std::optional<Json> decoded = decode_frame_json(text);
    if (!decoded || !decoded->is_object())
        return false;
    const QString type = lowered_type(*decoded);
    if (type.isEmpty() || type == QLatin1String("heartbeat") || type == QLatin1String("ping")
        || type == QLatin1String("pong"))
        return false;
    if (is_code_555(*decoded))
        return false;
    // A frame type with a table row is enough by itself, without asking whether the adapter can
    // use the content.
    if (source_types::find_by_wolfx_frame(type))
        return true;
    try {
        // For types without a row the adapter decides: the frame counts if parsing yields a
        // record. The records are thrown away here, and an exception of whatever kind means no
        // answer.
        const QVariant parsed = adapter.parse(*decoded);
        return !maps_of(parsed).isEmpty();
    } catch (...) {
        return false;
    }
}

}
