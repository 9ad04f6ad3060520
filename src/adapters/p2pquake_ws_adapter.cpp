/*
 * Routes each decoded WebSocket frame by its code: 551 goes to the earthquake adapter, 552 to the
 * tsunami adapter, and everything else is dropped silently. The two inner adapters do the actual
 * parsing through parse_single_item, so a frame must hold one object and not a list.
 */
#include "adapters/p2pquake_ws_adapter.h"

#include "adapters/json_fields.h"
#include "base/bounded_json.h"
#include "base/logger.h"
#include "base/pycompat.h"
#include "config/config.h"
#include "record/record_keys.h"

namespace velmora {

// The inner adapters get fixed source names of their own and share only the address with the link.
P2PQuakeWebSocketAdapter::P2PQuakeWebSocketAdapter(const QString& source_name, const QString& source_url)
    : BaseAdapter(source_name, source_url)
    , m_earthquake(QStringLiteral("p2pquake"), source_url)
    , m_tsunami(QStringLiteral("p2pquake_tsunami"), source_url)
{
}

QString P2PQuakeWebSocketAdapter::get_message_type(const ParsedData& record) const
{
    return type_or(record, QStringLiteral("report"));
}

QVariant P2PQuakeWebSocketAdapter::parse(const Json& raw)
{
    const std::optional<Json> decoded = decoded_frame(raw, QStringLiteral("[P2PQuake WSS]"));
    if (!decoded)
        return {};
    const Json& frame = *decoded;
    try {
        if (!frame.is_object())
            return {};
        const Json* code_member = json_fields::present(frame, "code");
        // A boolean code is refused before the integer conversion.
        const std::optional<long long> code
            = code_member && !code_member->is_boolean() ? py::to_int(*code_member) : std::nullopt;
        if (!code || (*code != 551 && *code != 552))
            return {};
        // Switches are read at every frame so a change applies at once.
        const MessageConfig mc = Config::instance().message_config();
        if (*code == 551) {
            // The defaults differ when a switch is not set: earthquake frames are dropped, tsunami
            // frames further down are parsed.
            if (!mc.bool_field(QStringLiteral("p2pquake_parse_551")).value_or(false))
                return {};
            std::optional<ParsedData> record = m_earthquake.parse_single_item(frame);
            if (!record)
                return {};
            record->insert(keys::source_type, QStringLiteral("p2pquake"));
            return *record;
        }
        if (!mc.bool_field(QStringLiteral("p2pquake_parse_552")).value_or(true))
            return {};
        const std::optional<ParsedData> record = m_tsunami.parse_single_item(frame);
        return record ? QVariant(*record) : QVariant();
    } catch (const std::exception& e) {
        log_debug(QStringLiteral("[P2PQuake WSS] 解析跳过: %1").arg(QString::fromUtf8(e.what())));
        return {};
    }
}

}
