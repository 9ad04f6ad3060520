#pragma once

#include "adapters/base_adapter.h"
#include "adapters/p2pquake_adapter.h"
#include "adapters/p2pquake_tsunami_adapter.h"

namespace velmora {

// The P2PQuake WebSocket link: applies the two parse switches and hands 551
// and 552 objects to their adapters.
class P2PQuakeWebSocketAdapter : public BaseAdapter
{
public:
    P2PQuakeWebSocketAdapter(const QString& source_name, const QString& source_url);

    QVariant parse(const Json& raw) override;
    QString get_message_type(const ParsedData& record) const override;

private:
    P2PQuakeAdapter m_earthquake;
    P2PQuakeTsunamiAdapter m_tsunami;
};

}
