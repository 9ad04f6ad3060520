/*
 * Brings in the events that happened before a feed's link was open, marked so that they are not
 * spoken. fetch_p2p_initial_http checks the answer, status, JSON and shape in that order and
 * passes the array to deliver_p2p_history, which sorts the items by code, parses them with one of
 * two adapters and hands them to the callback one at a time. nowquake_bootstrap_latest instead
 * returns its single record for the caller to deliver. Both fetching functions turn standard
 * exceptions into log lines, so a failed fetch costs the backlog and not the caller's start-up.
 */
#include "data_sources/startup_history.h"

#include "adapters/p2pquake_adapter.h"
#include "adapters/p2pquake_tsunami_adapter.h"
#include "base/bounded_json.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "data_sources/http_get.h"
#include "record/record_keys.h"

namespace velmora {

// Items are delivered in the order of the reply. A parser exception costs one item, while an
// exception from the callback leaves the loop and reaches the caller with the earlier records
// already delivered. For example, codes 551, 552 and 555 with both switches unset give at most (0,
// 1).
QPair<int, int> deliver_p2p_history(const Json& reply, Config& config, const MessageCallback& callback)
{
    int quakes = 0;
    int tsunamis = 0;
    const QString url = P2PQUAKE_HISTORY_AGGREGATE_URL;
    P2PQuakeAdapter earthquake_adapter(QStringLiteral("p2pquake"), url);
    P2PQuakeTsunamiAdapter tsunami_adapter(QStringLiteral("p2pquake_tsunami"), url);
    const MessageConfig mc = config.message_config();
    // The fallbacks differ on purpose of the switches: with no setting present, 551 items are
    // dropped and 552 items are parsed.
    const bool parse_551 = mc.bool_field(QStringLiteral("p2pquake_parse_551")).value_or(false);
    const bool parse_552 = mc.bool_field(QStringLiteral("p2pquake_parse_552")).value_or(true);

    for (const Json& item : reply) {
        if (!item.is_object())
            continue;
        const auto code_it = item.find("code");
        std::optional<long long> code;
        // A missing, null or boolean code leaves the optional empty. An empty optional equals
        // neither 551 nor 552, so such an item falls through both branches.
        if (code_it != item.end() && !code_it->is_boolean() && !code_it->is_null())
            code = py::to_int(*code_it);
        if (code == 551LL) {
            if (!parse_551)
                continue;
            std::optional<ParsedData> record;
            try {
                record = earthquake_adapter.parse_single_item(item);
            } catch (const std::exception& e) {
                log_exception(QStringLiteral("[p2pquake] 启动前 HTTP 解析地震情报单条失败: %1")
                                  .arg(QString::fromUtf8(e.what())));
                continue;
            }
            if (!record)
                continue;
            // The mark has to be in the record before the callback gets it. The count goes up only
            // after the callback has returned.
            record->insert(control_keys::kSuppressTts, true);
            callback(QStringLiteral("p2pquake"), *record);
            ++quakes;
        } else if (code == 552LL) {
            // Same steps as for 551, with the other adapter and source name; the two switches work
            // independently.
            if (!parse_552)
                continue;
            std::optional<ParsedData> record;
            try {
                record = tsunami_adapter.parse_single_item(item);
            } catch (const std::exception& e) {
                log_exception(QStringLiteral("[p2pquake_tsunami] 启动前 HTTP 解析海啸情报单条失败: %1")
                                  .arg(QString::fromUtf8(e.what())));
                continue;
            }
            if (!record)
                continue;
            record->insert(control_keys::kSuppressTts, true);
            callback(QStringLiteral("p2pquake_tsunami"), *record);
            ++tsunamis;
        }
    }
    return { quakes, tsunamis };
}

void fetch_p2p_initial_http(Config& config, const MessageCallback& callback, double timeout_seconds)
{
    try {
        log_info(
            QStringLiteral("P2PQuake WSS 启动前，先通过 HTTP 拉取一次最新地震/海啸情报（聚合 551/552）"));
        HttpGetOptions options;
        options.timeout_seconds = timeout_seconds;
        const HttpGetResult got = http_get(P2PQUAKE_HISTORY_AGGREGATE_URL.get(), options);
        QString error;
        Json reply;
        // The three kinds of failure end in one text and one log line: no answer at all, a status
        // outside 200 to 299 (404 becomes "HTTP 404"), or a body that does not decode.
        if (!got.answered)
            error = got.error;
        else if (got.status < 200 || got.status >= 300)
            error = QStringLiteral("HTTP %1").arg(got.status);
        else {
            // The view borrows the bytes of got.body, so got has to stay alive until the parse is
            // done.
            std::optional<Json> decoded = bounded_json::parse<Json>(
                std::string_view(got.body.constData(), std::size_t(got.body.size())),
                bounded_json::peer_options());
            if (decoded)
                reply = std::move(*decoded);
            else
                error = QStringLiteral("Expecting value: reply is not JSON");
        }
        if (!error.isEmpty()) {
            log_error(QStringLiteral("[p2pquake] 启动前 HTTP 获取地震/海啸情报失败: %1").arg(error));
            return;
        }
        // Having no history is normal and ends without a log line: both null and [] stop here,
        // while {} goes on to the format error below.
        if (reply.is_null() || (reply.is_array() && reply.empty()))
            return;
        if (!reply.is_array()) {
            log_error(QStringLiteral("[p2pquake] 启动前 HTTP 返回数据格式错误，期望 list，实际 %1")
                          .arg(p2pquake::json_kind(reply)));
            return;
        }
        const QPair<int, int> counts = deliver_p2p_history(reply, config, callback);
        log_info(QStringLiteral(
            "[p2pquake] 启动前 HTTP 推送 %1 条地震情报, %2 条海啸情报；后续由 WSS 长连接接收实时更新")
                     .arg(counts.first)
                     .arg(counts.second));
    } catch (const std::exception& e) {
        log_exception(
            QStringLiteral("P2PQuake 启动前 HTTP 拉取阶段异常: %1").arg(QString::fromUtf8(e.what())));
    }
}

// An adapter that offers no fetcher, a fetch without a result and an empty record all end in the
// same info line and an empty list; an exception gives a warning and an empty list.
ParsedDataList nowquake_bootstrap_latest(BaseAdapter& adapter, const QString& source_name)
{
    ParsedDataList records;
    try {
        LatestEventFetcher* fetcher = offers<LatestEventFetcher>(&adapter);
        std::optional<ParsedData> record = fetcher ? fetcher->fetch_latest_event() : std::nullopt;
        if (!record || record->isEmpty()) {
            log_info(QStringLiteral("[%1] Nowquake 首连无可用烈度速报").arg(source_name));
            return records;
        }
        // Marked here, so the caller can pass the list on like ordinary records and they still
        // stay silent.
        record->insert(control_keys::kSuppressTts, true);
        log_info(QStringLiteral("[%1] Nowquake 首连已拉取最新烈度速报: %2")
                     .arg(source_name, parsed_text(record->value(keys::event_id))));
        records << *record;
    } catch (const std::exception& e) {
        log_warning(
            QStringLiteral("[%1] Nowquake 首连拉取失败: %2").arg(source_name, QString::fromUtf8(e.what())));
    }
    return records;
}

}
