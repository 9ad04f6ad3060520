#pragma once

#include "adapters/base_adapter.h"

namespace velmora {

// JMA tsunami forecasts (code 552) of the P2PQuake service.
class P2PQuakeTsunamiAdapter : public BaseAdapter, public SingleItemParser
{
public:
    using BaseAdapter::BaseAdapter;

    QVariant parse(const Json& raw) override;
    std::optional<ParsedData> parse_single_item(const Json& item) override;
    QString get_message_type(const ParsedData& record) const override;
};

namespace p2pquake {

// "注意报 预计浪高约1m。北海道太平洋沿岸中部(11:10)、…": grade, height and
// the first six areas with their arrival times; `fallback` when nothing.
QString build_tsunami_detail(const Json& areas, const QString& fallback);

}

}
