#pragma once

#include "adapters/base_adapter.h"

#include <QString>

#include <optional>

namespace velmora {

inline const QString NOWQUAKE_CENCINT_ORG = QStringLiteral("中国地震台网中心地震烈度速报");

// The HTTPS base of the service's HTTP interface (GET /lastid, /event/<id>).
QString nowquake_cencint_http_base();

// CENC intensity reports republished by Nowquake: live WebSocket events and,
// after each open, the latest event fetched over HTTP. Both go through one
// identity test, so an unchanged report is delivered once per adapter life.
class NowquakeCencintAdapter : public BaseAdapter, public LatestEventFetcher
{
public:
    using BaseAdapter::BaseAdapter;

    QVariant parse(const Json& raw) override;
    QString get_message_type(const ParsedData& record) const override;
    QString get_organization_name() const { return NOWQUAKE_CENCINT_ORG; }

    // Blocking; worker threads only.
    std::optional<ParsedData> fetch_latest_event() override { return fetch_latest_event(12.0); }
    std::optional<ParsedData> fetch_latest_event(double timeout_seconds);

private:
    std::optional<ParsedData> build_event(const Json& event);

    QString m_last_identity;
};

namespace nowquake {

// The forecast member decoded (Base64 of one Zstandard frame of JSON) as a
// GeoJSON map; nothing (with its DEBUG line) when it cannot be read.
std::optional<QVariantMap> decode_forecast(const Json& value);

// One station map with the reader keys added where the service sent none.
QVariantMap station_row(const Json& station);

}

}
