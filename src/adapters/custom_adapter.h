#pragma once

#include "adapters/base_adapter.h"

namespace velmora {

// The user's own source, polled over HTTP or kept open over WebSocket. It
// reads loosely agreed JSON from any producer: one record or a list, flat or
// under `Data`, with our own keys or common foreign ones. Records already in
// our shape pass through; everything else becomes an early warning. No state.
class CustomAdapter : public BaseAdapter, public ParseAllCapable
{
public:
    using BaseAdapter::BaseAdapter;

    QVariant parse(const Json& raw) override;
    ParsedDataList parse_all(const Json& raw) override;
    QString get_message_type(const ParsedData& record) const override;
};

}
